#!/usr/bin/env bash
# Runs the browser tests: installs playwright-core from the npm registry
# when it is missing (the lock file pins it), then node's test runner.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d node_modules/playwright-core ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --silent
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# Arguments name the test files to run; without them the desktop's.
if [ $# -eq 0 ]; then set -- *.test.mjs; fi
exec node --test --test-concurrency=1 --test-reporter=spec "$@"
