#!/usr/bin/env bash
# Installs every Debian package listed in scripts/packages.txt that is not
# installed yet, the server's PAM service file when /etc/pam.d has none and
# no package owns it, and the Firebird server program the tests start
# privately. Does nothing (and needs no network) when all are present.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
updated=""
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  updated=1
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The PAM service through which the server checks the system's accounts,
# for the programs of the build tree. The vostrel package owns the file
# where it is installed (also when the administrator removed it); a file
# that is already there (perhaps changed by the administrator) stays.
if [ ! -e /etc/pam.d/vostrel ] && ! dpkg-query -S /etc/pam.d/vostrel >/dev/null 2>&1; then
  echo "Installing /etc/pam.d/vostrel"
  $sudo install -m 644 "$here/../packaging/pam.d/vostrel" /etc/pam.d/vostrel
fi

# The tests run a private Firebird server on the loopback interface. Its
# program comes from Debian's firebird3.0-server, unpacked into the build
# folder: installing the package would create a system user and start a
# daemon, which the tests do not want.
server_dir="$here/../build/firebird-server"
if [ ! -x "$server_dir/usr/sbin/firebird" ]; then
  echo "Unpacking firebird3.0-server into build/firebird-server"
  tmp=$(mktemp -d)
  chmod 777 "$tmp"  # apt-get fetches as its own user
  if ! (cd "$tmp" && apt-get download firebird3.0-server >/dev/null 2>&1); then
    # A fresh machine may have no package lists yet.
    [ -n "$updated" ] || $sudo apt-get update -qq
    (cd "$tmp" && apt-get download firebird3.0-server >/dev/null)
  fi
  mkdir -p "$server_dir"
  dpkg-deb -x "$tmp"/firebird3.0-server_*.deb "$server_dir"
  rm -rf "$tmp"
fi
