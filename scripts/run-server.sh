#!/usr/bin/env bash
# Installs what is missing, builds the programs (optimised) and runs Vostrel,
# the team server, on its default database (~/.local/share/vostrel/vostrel.fdb,
# created on the first start). Without arguments it serves headless
# (vostrel --serve); arguments go to the program instead, so the same script
# administers the database:
#   ./scripts/run-server.sh user add jana    # asks for jana's password
#   ./scripts/run-server.sh                  # serves http://127.0.0.1:8081/pelmar/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" >&2
build="$top/build/release"
"$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DPV_TESTS=OFF >&2
if [ $# -eq 0 ]; then set -- --serve; fi
exec "$build/server/app/vostrel" "$@"
