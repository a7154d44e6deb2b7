#!/usr/bin/env python3
"""notify_listen.py SOCKET SECONDS: stands in for systemd's notification
socket. Binds a datagram socket at SOCKET that any account may write to,
prints "listening", then prints each message it receives; exits 0 at the
first message holding READY=1, 1 when none came within SECONDS."""
import os
import socket
import sys

path, seconds = sys.argv[1], float(sys.argv[2])
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.bind(path)
os.chmod(path, 0o777)
sock.settimeout(seconds)
print("listening", flush=True)
try:
    while True:
        message = sock.recv(4096).decode("utf-8", "replace")
        print("message: " + message.replace("\n", " | "), flush=True)
        if "READY=1" in message.split("\n"):
            sys.exit(0)
except socket.timeout:
    print("no READY=1 within %g seconds" % seconds, flush=True)
    sys.exit(1)
