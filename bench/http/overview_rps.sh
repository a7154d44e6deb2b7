#!/usr/bin/env bash
# Requests per second for the overview of a 10,000-task document served
# over HTTP by the program (optimised build), one keep-alive client.
#   bench/http/overview_rps.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/bench}
seconds=${2:-5}
"$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DPV_TESTS=ON >/dev/null
home=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/.config/pelmar" "$home/.local/share/pelmar"
"$build/tests/browser/pelmar_testdoc" "$home/.local/share/pelmar/Bench" --tasks=10000
printf '[Files]\r\nMRU=%s\r\n' "$home/.local/share/pelmar/Bench" > "$home/.config/pelmar/pelmar.ini"
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  "$build/desktop/app/pelmar" --port 0 > "$home/out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q 'Pelmar: http' "$home/out" && break; sleep 0.1; done
base=$(grep -o 'http://127.0.0.1:[0-9]*' "$home/out" | head -1)
node - "$base/pelmar/Bench/todo/index.htm" "$seconds" <<'JS'
const [url, seconds] = process.argv.slice(2);
(async () => {
  await fetch(url).then((r) => r.arrayBuffer());  // opens the document
  const end = Date.now() + Number(seconds) * 1000;
  let count = 0, bytes = 0;
  const start = Date.now();
  while (Date.now() < end) {
    const body = await fetch(url).then((r) => r.arrayBuffer());
    bytes += body.byteLength;
    count++;
  }
  const elapsed = (Date.now() - start) / 1000;
  console.log(`overview: ${(count / elapsed).toFixed(1)} requests/s, ${(1000 * elapsed / count).toFixed(2)} ms each, ${(bytes / count / 1024).toFixed(0)} KiB per page`);
})();
JS
