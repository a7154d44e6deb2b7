#!/usr/bin/env bash
# Requests per second for the overview of a 10,000-task document served
# over HTTP by the program (optimised build), one keep-alive client:
#   overview  - the plain test document (some 2.7 MB of page)
#   links     - its tasks and notes carry web links (some 5 MB of page)
# both without Accept-Encoding, and the overview once more with
# "Accept-Encoding: gzip" (compressed size shown). With --reference COMMIT
# the program of that commit is built too (into BUILD_DIR-ref-COMMIT) and
# measured on the same documents in the same run, before this tree's;
# ROUNDS=n repeats both in turn (on a busy machine the best round tells).
# Where wrk is installed, both pages are measured with it as well.
#   bench/http/overview_rps.sh [--reference COMMIT] [BUILD_DIR] [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
reference=
if [[ ${1:-} == --reference ]]; then
  reference=$2
  shift 2
fi
build=${1:-$top/build/bench}
seconds=${2:-5}

# Only the two programs the measurement runs.
build_programs() {  # SOURCE_DIR BUILD_DIR TARGETS...
  local src=$1 dir=$2
  shift 2
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPV_TESTS=ON >/dev/null
  cmake --build "$dir" --target "$@" >/dev/null
}
build_programs "$top" "$build" pelmar pelmar_testdoc
if [[ -n $reference ]]; then
  refbuild=$build-ref-$(git -C "$top" rev-parse --short "$reference")
  if [[ ! -x $refbuild/desktop/app/pelmar ]]; then
    refsrc=$(mktemp -d)
    git -C "$top" archive "$reference" | tar -x -C "$refsrc"
    build_programs "$refsrc" "$refbuild" pelmar
    rm -rf "$refsrc"
  fi
fi

work=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill $pid 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"' EXIT
docs=$work/docs
mkdir -p "$docs"
"$build/tests/browser/pelmar_testdoc" "$docs/Bench" --tasks=10000
"$build/tests/browser/pelmar_testdoc" "$docs/Links" --tasks=10000 --links

# measure LABEL PROGRAM: serves both documents with PROGRAM and prints one
# line per case.
measure() {
  local label=$1 program=$2 home=$work/home
  rm -rf "$home"
  mkdir -p "$home/.config/pelmar" "$home/.local/share/pelmar"
  cp "$docs"/* "$home/.local/share/pelmar/"
  printf '[Files]\r\nMRU=%s;%s\r\n' "$home/.local/share/pelmar/Bench" "$home/.local/share/pelmar/Links" \
    > "$home/.config/pelmar/pelmar.ini"
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    "$program" --port 0 > "$home/out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do grep -qs 'Pelmar: http' "$home/out" && break; sleep 0.1; done
  local base
  base=$(grep -o 'http://127.0.0.1:[0-9]*' "$home/out" | head -1)
  node - "$label" "$base/pelmar" "$seconds" "$pid" <<'JS'
// node's http client sends no Accept-Encoding unless told to (fetch would
// ask for gzip and inflate), and reads the body without keeping it.
const http = require('http');
const zlib = require('zlib');
const fs = require('fs');
const [label, base, seconds, pid] = process.argv.slice(2);
// The server's CPU time (user + system) in ms: less at the mercy of other
// work on the machine than the request rate.
function serverCpuMs() {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) * 10;  // clock ticks of 10 ms
}
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
function get(url, headers) {
  return new Promise((resolve, reject) => {
    http.get(url, { agent, headers }, (res) => {
      const keep = [];
      let bytes = 0;
      res.on('data', (chunk) => { bytes += chunk.length; if (keepBody) keep.push(chunk); });
      res.on('end', () => resolve({ status: res.statusCode, bytes, headers: res.headers,
                                    body: keepBody ? Buffer.concat(keep) : null }));
      res.on('error', reject);
    }).on('error', reject);
  });
}
let keepBody = false;
async function run(name, doc, headers) {
  const url = `${base}/${doc}/todo/index.htm`;
  keepBody = true;
  const first = await get(url, headers);  // opens the document
  keepBody = false;
  if (first.status !== 200) throw new Error(`${url}: ${first.status}`);
  let note = '';
  if (first.headers['content-encoding'] === 'gzip')
    note = `, inflates to ${(zlib.gunzipSync(first.body).length / 1024).toFixed(0)} KiB`;
  const end = Date.now() + Number(seconds) * 1000;
  let count = 0, bytes = 0;
  const start = Date.now(), cpuStart = serverCpuMs();
  while (Date.now() < end) {
    bytes += (await get(url, headers)).bytes;
    count++;
  }
  const elapsed = (Date.now() - start) / 1000;
  const cpu = (serverCpuMs() - cpuStart) / count;
  console.log(`${label.padEnd(9)} ${name.padEnd(14)} ${(count / elapsed).toFixed(1).padStart(7)} requests/s, ` +
              `${(1000 * elapsed / count).toFixed(2)} ms each, server CPU ${cpu.toFixed(1)} ms each, ` +
              `${(bytes / count / 1024).toFixed(0)} KiB per reply${note}`);
}
(async () => {
  await run('overview', 'Bench', {});
  await run('links', 'Links', {});
  await run('overview gzip', 'Bench', { 'Accept-Encoding': 'gzip' });
  agent.destroy();
})().catch((e) => { console.error(e); process.exit(1); });
JS
  # The same two pages with wrk, a client that spends far less time per
  # reply than node: on a busy machine the node client alone can hold the
  # rate down, and the target is about the server.
  if command -v wrk > /dev/null; then
    local doc
    for doc in Bench Links; do
      local url=$base/pelmar/$doc/todo/index.htm cpu0 cpu1 out count rate
      cpu0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
      out=$(wrk -t1 -c1 -d"${seconds}s" "$url")
      cpu1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
      count=$(awk '/requests in/ {print $1}' <<< "$out")
      rate=$(awk '/Requests\/sec/ {print $2}' <<< "$out")
      if grep -q 'Non-2xx' <<< "$out"; then echo "wrk: $url answered with errors" >&2; exit 1; fi
      printf '%-9s %-14s %7.1f requests/s (wrk), server CPU %.1f ms each\n' "$label" \
        "$([[ $doc == Bench ]] && echo overview || echo links)" "$rate" "$(bc -l <<< "($cpu1 - $cpu0) * 10 / $count")"
    done
  fi
  kill $pid
  wait $pid 2>/dev/null || true
  pid=
}

for _ in $(seq "${ROUNDS:-1}"); do
  [[ -n $reference ]] && measure "$(git -C "$top" rev-parse --short "$reference")" "$refbuild/desktop/app/pelmar"
  measure "this tree" "$build/desktop/app/pelmar"
done
