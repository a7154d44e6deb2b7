#!/usr/bin/env python3
"""Holds COUNT connections open to the web server from one source address,
each sending a request one byte at a time and never finishing it; a
connection the server closes is opened again after RECONNECT_MS.
Prints what happened when stopped (SIGTERM or SIGINT):
  slow clients: <opened> connections opened, <refused> closed before a byte
  of theirs was sent, <cut> closed while trickling, <failed> connects failed.
(A connection the server has not accepted yet looks open to the client:
how many the server really holds is better asked of the kernel.)
  slow_clients.py HOST PORT SOURCE COUNT [BYTE_INTERVAL_MS] [RECONNECT_MS]
"""
import asyncio
import signal
import sys

host, port, source, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
interval = (int(sys.argv[5]) if len(sys.argv) > 5 else 500) / 1000
reconnect = (int(sys.argv[6]) if len(sys.argv) > 6 else 1000) / 1000
start = f"GET /pelmar/about.htm HTTP/1.1\r\nHost: {host}:{port}\r\nX-Slow: ".encode()
stats = dict(opened=0, failed=0, refused=0, cut=0)


async def client():
    while True:
        writer = None
        sent = False
        try:
            reader, writer = await asyncio.open_connection(host, port, local_addr=(source, 0))
            stats["opened"] += 1
            # The server closes a refused connection at once: give it a
            # moment to show before the first byte.
            await asyncio.sleep(0.05)
            if not reader.at_eof():
                writer.write(start)
                await writer.drain()
                sent = True
                while not reader.at_eof():
                    writer.write(b"x")
                    await writer.drain()
                    try:
                        if await asyncio.wait_for(reader.read(4096), interval) == b"":
                            break
                    except asyncio.TimeoutError:
                        pass
        except (ConnectionError, OSError):
            if writer is None:
                stats["failed"] += 1
        finally:
            if writer is not None:
                stats["cut" if sent else "refused"] += 1
                writer.close()
        await asyncio.sleep(reconnect)


async def main():
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    tasks = [asyncio.create_task(client()) for _ in range(count)]
    await stop.wait()
    for t in tasks:
        t.cancel()
    print(f"slow clients: {stats['opened']} connections opened, {stats['refused']} closed before a "
          f"byte of theirs was sent, {stats['cut']} closed while trickling, {stats['failed']} connects "
          f"failed", flush=True)


asyncio.run(main())
