#!/usr/bin/env bash
# screenshot.sh [OUTPUT.png]: a picture of Pelmar's window with the demo
# document open, taken under a virtual X display (Xvfb) with settings and
# documents of its own, so the user's are not touched. Builds the program
# (optimised) first, in build/release or in the tree PELMAR_BUILD names.
# Default output: docs/pelmar-window.png.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$top/docs/pelmar-window.png}")
build=${PELMAR_BUILD:-$top/build/release}
if [ -f "$build/build.ninja" ]; then
  cmake --build "$build" --target pelmar >/dev/null
else
  "$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DPV_TESTS=OFF
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work"
mkdir -p "$XDG_CONFIG_HOME/pelmar"
# A normal window: without a window manager nothing would maximize it.
printf '[Options]\r\nWindowState=Normal\r\n' >"$XDG_CONFIG_HOME/pelmar/pelmar.ini"
run() {
  xvfb-run -a -s "-screen 0 1280x900x24" "$build/desktop/app/pelmar" --port 0 --screenshot "$@" 2>"$work/log" ||
    { cat "$work/log" >&2; exit 1; }
}
# The first run makes the demo document; the second shows it.
run "$work/first.png"
run "$out" "$XDG_DATA_HOME/pelmar/Ukázka.pelmar"
echo "$out"
