#!/usr/bin/env bash
# build_packages.sh BUILD OUT NEXT: the packages of this tree into OUT and,
# rebuilt from the same build folder with a higher version, into NEXT (for
# the upgrade). The checking and installing tests share them.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
out=$2
next=$3
rm -rf "$out" "$next"
"$top/scripts/package.sh" --build "$build" --out "$out"
"$top/scripts/package.sh" --build "$build" --out "$next" --version-suffix +1
