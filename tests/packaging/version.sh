#!/usr/bin/env bash
# version.sh VERSION PROGRAM...: each program's --version prints exactly
# "<name> VERSION" on one line, nothing on standard error, status 0.
set -uo pipefail
version=$1; shift
failed=0
for program in "$@"; do
  name=$(basename "$program")
  err=$(mktemp)
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version 2>"$err")
  code=$?
  if [ "$code" -ne 0 ] || [ "$out" != "$name $version" ] || [ -s "$err" ]; then
    echo "FAIL: $program --version: status $code, output '$out', errors '$(cat "$err")'; wanted '$name $version'"
    failed=1
  else
    echo "ok: $out"
  fi
  rm -f "$err"
done
exit $failed
