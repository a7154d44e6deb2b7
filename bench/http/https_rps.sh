#!/usr/bin/env bash
# The overview of a 10,000-task document over HTTPS beside plain HTTP,
# served by the desktop program's pages (pelmar_https, optimised build),
# plain and TLS in the same run on the same document:
#   overview     - the page (some 2.7 MB), keep-alive, 1 and 4 connections
#   overview gz  - the same with "Accept-Encoding: gzip", 1 connection
#   about close  - the small about page on a new connection per request
#                  ("Connection: close"): what a handshake costs
# Per line: requests/s (wrk) and the server's CPU time per request. The
# certificate is a throw-away one (EC P-256, made with openssl here).
# ROUNDS=n repeats the whole comparison (on a busy machine the best round
# tells).
#   bench/http/https_rps.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/bench}
seconds=${2:-5}

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPV_TESTS=ON -DPV_BENCH=ON >/dev/null
cmake --build "$build" --target pelmar_https pelmar_testdoc >/dev/null

work=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill $pid 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=IP:127.0.0.1,DNS:localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
home=$work/home
data=$home/.local/share/pelmar
mkdir -p "$home/.config/pelmar" "$data"
"$build/tests/browser/pelmar_testdoc" "$data/Bench" --tasks=10000
printf '[Files]\r\nMRU=%s\r\n' "$data/Bench" > "$home/.config/pelmar/pelmar.ini"

# wrk_line LABEL CASE CONNECTIONS URL [HEADER]: one wrk run, one line.
wrk_line() {
  local label=$1 case=$2 connections=$3 url=$4 header=${5:-} out ticks count rate
  ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  if [[ -n $header ]]; then
    out=$(wrk -t1 -c"$connections" -d"${seconds}s" -H "$header" "$url")
  else
    out=$(wrk -t1 -c"$connections" -d"${seconds}s" "$url")
  fi
  ticks=$(($(awk '{print $14 + $15}' "/proc/$pid/stat") - ticks))
  count=$(awk '/requests in/ {print $1}' <<< "$out")
  rate=$(awk '/Requests\/sec/ {print $2}' <<< "$out")
  if grep -q 'Non-2xx\|Socket errors' <<< "$out"; then
    echo "wrk: $url answered with errors:" >&2
    echo "$out" >&2
    exit 1
  fi
  printf '%-6s %-12s %d conn %8.1f requests/s, server CPU %.2f ms each\n' "$label" "$case" \
    "$connections" "$rate" "$(bc -l <<< "$ticks * 10 / $count")"
}

# measure LABEL [CERTIFICATE KEY]: the program plain or with TLS.
measure() {
  local label=$1
  shift
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    "$build/bench/pelmar_https" --port 0 "$@" > "$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do grep -qs 'Pelmar: http' "$work/out" && break; sleep 0.1; done
  local base
  base=$(grep -o 'https\?://127.0.0.1:[0-9]*' "$work/out" | head -1)
  [[ -n $base ]] || { cat "$work/out" >&2; exit 1; }
  local overview=$base/pelmar/bench/todo/index.htm
  curl -sf --cacert "$work/cert.pem" -o /dev/null "$overview"  # opens the document
  wrk_line "$label" overview 1 "$overview"
  wrk_line "$label" overview 4 "$overview"
  wrk_line "$label" "overview gz" 1 "$overview" "Accept-Encoding: gzip"
  wrk_line "$label" "about close" 1 "$base/pelmar/about.htm" "Connection: close"
  kill $pid
  wait $pid 2>/dev/null || true
  pid=
}

for _ in $(seq "${ROUNDS:-1}"); do
  measure http
  measure https "$work/cert.pem" "$work/key.pem"
done
