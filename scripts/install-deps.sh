#!/usr/bin/env bash
# Installs every Debian package listed in scripts/packages.txt that is not
# installed yet, and the server's PAM service file when /etc/pam.d has none.
# Does nothing (and needs no network) when all are present.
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
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The PAM service through which the server checks the system's accounts;
# a file that is already there (perhaps changed by the administrator) stays.
if [ ! -e /etc/pam.d/vostrel ]; then
  echo "Installing /etc/pam.d/vostrel"
  $sudo install -m 644 "$here/pam.d/vostrel" /etc/pam.d/vostrel
fi
