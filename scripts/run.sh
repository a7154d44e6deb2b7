#!/usr/bin/env bash
# Installs what is missing, builds the programs (optimised) and starts Pelmar:
# with its window when there is a display (DISPLAY or WAYLAND_DISPLAY),
# headless (the web server alone, as with --serve) when there is none.
# Arguments are passed on to the program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build="$top/build/release"
"$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DPV_TESTS=OFF
exec "$build/desktop/app/pelmar" "$@"
