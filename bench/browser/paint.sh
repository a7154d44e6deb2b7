#!/usr/bin/env bash
# The paint benchmark (paint.mjs beside this script) on an optimised build:
# builds the programs into BUILD_DIR (build/bench by default), installs the
# browser tests' playwright-core when it is missing (tests/browser's lock
# file) and runs it on four CPUs (BENCH_CPUS) with Debian's chromium.
#   bench/browser/paint.sh OUT_DIR [--runs N] [--compare OLD_DIR]
#   bench/browser/paint.sh --compare-only OLD_DIR NEW_DIR
# BUILD_DIR=... chooses the build folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/bench/http/lib.sh"
build=${BUILD_DIR:-$top/build/bench}
if [[ ${1:-} != --compare-only ]]; then
  bench_need "${CHROMIUM:-chromium}" chromium
  bench_build "$top" "$build" pelmar vostrel pelmar_testdoc
  (cd "$top/tests/browser" &&
   if [[ ! -d node_modules/playwright-core || package-lock.json -nt node_modules/.package-lock.json ]]; then
     npm ci --no-audit --no-fund --silent
   fi)
fi
export PELMAR=$build/desktop/app/pelmar PELMAR_TESTDOC=$build/tests/browser/pelmar_testdoc
export VOSTREL=$build/server/app/vostrel CHROMIUM=${CHROMIUM:-$(command -v chromium || echo /usr/bin/chromium)}
exec taskset -c "${BENCH_CPUS:-0-3}" node "$top/bench/browser/paint.mjs" "$@"
