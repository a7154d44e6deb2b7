#!/usr/bin/env bash
# Installs every Debian package listed in scripts/packages.txt that is not
# installed yet. Does nothing (and needs no network) when all are present.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests run a private Firebird server on the loopback interface. Its
# program comes from Debian's firebird3.0-server, unpacked into the build
# folder: installing the package would create a system user and start a
# daemon, which the tests do not want.
server_dir="$here/../build/firebird-server"
if [ ! -x "$server_dir/usr/sbin/firebird" ]; then
  tmp=$(mktemp -d)
  chmod 777 "$tmp"  # apt-get fetches as its own user
  (cd "$tmp" && apt-get download firebird3.0-server >/dev/null)
  mkdir -p "$server_dir"
  dpkg-deb -x "$tmp"/firebird3.0-server_*.deb "$server_dir"
  rm -rf "$tmp"
fi
