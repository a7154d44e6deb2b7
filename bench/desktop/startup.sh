#!/usr/bin/env bash
# startup.sh [BUILD_DIR]: how fast Pelmar's window shows its first page and
# how much memory it holds then, with a document of 10,000 tasks (three notes
# each) open, beside two reference runs on the same document:
#   - the headless program (--serve): start until the document is open, then
#     one request of the same page (curl);
#   - Debian's headless Chromium loading that page from the headless program
#     (the browser engine on its own, without our window).
# Times are wall clock from the start of the process; memory is the resident
# set (VmRSS) and the proportional set (Pss, which shares libraries fairly)
# of the program and all its child processes (the QtWebEngineProcess
# renderers), taken a second after the first page was painted.
#
# BUILD_DIR (default build/bench-desktop) is configured Release with the
# tests' document maker and only pelmar and pelmar_testdoc are built.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$top/build/bench-desktop}")
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPV_TESTS=ON >/dev/null
fi
cmake --build "$build" --target pelmar pelmar_testdoc >/dev/null
pelmar="$build/desktop/app/pelmar"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work"
mkdir -p "$XDG_CONFIG_HOME/pelmar"
printf '[Options]\r\nWindowState=Normal\r\n' >"$XDG_CONFIG_HOME/pelmar/pelmar.ini"
doc="$work/Velky"
"$build/tests/browser/pelmar_testdoc" "$doc" --tasks=10000 >/dev/null
echo "document: 10,000 tasks, $(du -k "$doc.pelmar" | cut -f1) kB"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# The process and every descendant.
tree() {
  local p=$1
  echo "$p"
  for c in $(ps -o pid= --ppid "$p" 2>/dev/null); do tree "$c"; done
}
# "rss_kB pss_kB processes" of a process tree.
memory() {
  local rss=0 pss=0 n=0 p r s
  for p in $(tree "$1"); do
    r=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || true)
    s=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || true)
    [ -n "$r" ] || continue
    rss=$((rss + r)); pss=$((pss + ${s:-0})); n=$((n + 1))
  done
  echo "$rss $pss $n"
}
# Waits (up to 120 s) until FILE has a line matching PATTERN; prints it.
await_line() {
  local file=$1 pattern=$2 i
  for i in $(seq 1 12000); do
    if grep -q "$pattern" "$file" 2>/dev/null; then grep -m1 "$pattern" "$file"; return 0; fi
    sleep 0.01
  done
  echo "timed out waiting for '$pattern' in $file" >&2
  cat "$file" >&2
  return 1
}
mb() { awk -v k="$1" 'BEGIN {printf "%.0f MB", k / 1024}'; }

# A virtual display of our own.
display=""
for n in $(seq 120 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for i in $(seq 1 500); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.01; done
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

# --- The window ---------------------------------------------------------------
# window DOCUMENT: "ms rss pss processes" of the window showing DOCUMENT.
window() {
  local start line painted pid
  start=$(now_ms)
  DISPLAY=":$display" "$pelmar" --port 0 --report-painted "$1" >"$work/window.out" 2>"$work/window.err" &
  pid=$!
  pids+=($pid)
  line=$(await_line "$work/window.out" "first page painted")
  painted=$(( $(now_ms) - start ))
  case "$line" in *failed*) echo "the window's first page failed to load" >&2; exit 1 ;; esac
  sleep 1
  echo "$painted $(memory "$pid")"
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
}
read -r painted wrss wpss wn < <(window "$doc.pelmar")
# The same with a document of one task: what the engine costs by itself.
"$build/tests/browser/pelmar_testdoc" "$work/Maly" >/dev/null
read -r small srss spss sn < <(window "$work/Maly.pelmar")

# --- Reference: the headless program and headless Chromium ----------------------
start=$(now_ms)
"$pelmar" --serve --port 0 "$doc.pelmar" >"$work/serve.out" 2>"$work/serve.err" &
serve=$!
pids+=($serve)
# The document's page (closing the none open before names the index first).
url=$(await_line "$work/serve.out" "^Pelmar: http.*/todo/" | sed 's/^Pelmar: //')
opened=$(( $(now_ms) - start ))
t0=$(now_ms)
bytes=$(curl -sf -o "$work/page.htm" -w '%{size_download}' "$url")
served=$(( $(now_ms) - t0 ))
read -r hrss hpss hn < <(memory "$serve")

t0=$(now_ms)
/usr/bin/time -f "%M" -o "$work/chromium.max" \
  chromium --headless --no-sandbox --disable-gpu --user-data-dir="$work/chromium" --dump-dom "$url" \
  >"$work/chromium.dom" 2>/dev/null || true
chromium_ms=$(( $(now_ms) - t0 ))
kill -TERM "$serve"; wait "$serve" 2>/dev/null || true

echo
printf '%-58s %10s %14s %14s\n' "run" "time" "RSS" "PSS"
printf '%-58s %7d ms %14s %14s\n' "window: start to first page painted ($wn processes)" "$painted" "$(mb "$wrss")" "$(mb "$wpss")"
printf '%-58s %7d ms %14s %14s\n' "window, a document of one task ($sn processes)" "$small" "$(mb "$srss")" "$(mb "$spss")"
printf '%-58s %7d ms %14s %14s\n' "reference, headless: start to document open" "$opened" "$(mb "$hrss")" "$(mb "$hpss")"
printf '%-58s %7d ms %14s %14s\n' "reference, headless: the page served ($((bytes / 1024)) kB)" "$served" "" ""
printf '%-58s %7d ms %14s %14s\n' "reference, headless Chromium: the page loaded" "$chromium_ms" \
  "max $(mb "$(cat "$work/chromium.max" 2>/dev/null || echo 0)")" ""
