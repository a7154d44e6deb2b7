#!/usr/bin/env bash
# The web server under hostile load. wrk (100 keep-alive connections from
# 127.0.0.1, the legitimate clients) fetches the about page and then the
# overview of a 10,000-task document from the program (optimised build),
# first alone ("quiet"), then while slow_clients.py holds 600 connections
# open from 127.0.0.2 that trickle requests and never finish them
# ("hostile"). Per case: requests/s, errors (socket errors, timeouts and
# replies other than 2xx/3xx), the 99th-percentile latency, the server's
# CPU time per request, and under hostile load how many connections from
# 127.0.0.2 the kernel holds for the server halfway through; at the end
# the about page's hostile rate as a share of the quiet one. Halfway
# through each run a new client (curl, a fresh connection from 127.0.0.1)
# fetches the about page: how long until it was connected, and until it
# had the page.
#   bench/http/hostile_load.sh [BUILD_DIR] [SECONDS]
# SLOW (600), SLOW_BYTE_MS (500) and SLOW_RECONNECT_MS (1000) shape the
# slow clients; ROUNDS=n repeats both runs in turn; PROGRAM=path measures
# another build of the program (an older one, for comparison).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/bench}
seconds=${2:-10}

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPV_TESTS=ON >/dev/null
cmake --build "$build" --target pelmar pelmar_testdoc >/dev/null

work=$(mktemp -d)
pid=
slow=
cleanup() {
  [[ -n $slow ]] && kill "$slow" 2>/dev/null
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program, with the test document as its only recent file.
home=$work/home
data=$home/.local/share/pelmar
mkdir -p "$home/.config/pelmar" "$data"
"$build/tests/browser/pelmar_testdoc" "$data/Bench" --tasks=10000
printf '[Files]\r\nMRU=%s\r\n' "$data/Bench" > "$home/.config/pelmar/pelmar.ini"
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  "${PROGRAM:-$build/desktop/app/pelmar}" --port 0 > "$work/out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -qs 'Pelmar: http' "$work/out" && break; sleep 0.1; done
base=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/out" | head -1)
port=${base##*:}
about=$base/pelmar/about.htm
overview=$base/pelmar/bench/todo/index.htm
curl -sf -o /dev/null "$overview"  # opens the document
curl -sf -o /dev/null "$about"

# The server's CPU time (user + system) in clock ticks of 10 ms.
serverTicks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# Connections from 127.0.0.2 the kernel holds for the server (those not
# accepted yet included).
slowHeld() { ss -Htn state established "( sport = :$port and dst 127.0.0.2 )" | wc -l; }

# A new client halfway through a run, and the connections from 127.0.0.2.
probe() {
  sleep "$((seconds / 2))"
  slowHeld > "$work/held"
  curl -s -o /dev/null -w '%{time_connect} %{time_total} %{http_code}' --max-time 60 "$about" \
    > "$work/probe" || true
}

# measure LABEL PAGE URL: one wrk run, two lines; the rate is kept in $rate.
rate=0
measure() {
  local out ticks held=
  ticks=$(serverTicks)
  probe &
  local prober=$!
  out=$(wrk -t2 -c100 -d"${seconds}s" --timeout 30s --latency "$3")
  ticks=$(($(serverTicks) - ticks))
  wait $prober
  if [[ -n $slow ]]; then held=", $(cat "$work/held") held from 127.0.0.2"; fi
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  local requests errors p99
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  # "Socket errors: connect 0, read 0, write 0, timeout 0" and
  # "Non-2xx or 3xx responses: 3" appear only when there are any.
  errors=$(awk '/Socket errors:/ {gsub(/,/, ""); n += $4 + $6 + $8 + $10}
                /Non-2xx or 3xx responses:/ {n += $5} END {print n + 0}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  printf '%-8s %-9s %9s requests/s  %3s errors  p99 %8s  server CPU %5s us/request%s\n' \
    "$1" "$2" "$rate" "$errors" "$p99" \
    "$(awk -v t="$ticks" -v n="$requests" 'BEGIN {if (n > 0) printf "%.0f", t * 10000 / n; else print "-"}')" \
    "$held"
  read -r connect total code < "$work/probe" || true
  printf '%-18s a new client: connected after %.3f s, the about page (%s) after %.3f s\n' \
    "" "${connect:-0}" "${code:-none}" "${total:-0}"
}

for _ in $(seq "${ROUNDS:-1}"); do
  measure quiet about "$about"
  quietRate=$rate
  measure quiet overview "$overview"

  python3 "$top/bench/http/slow_clients.py" 127.0.0.1 "$port" 127.0.0.2 "${SLOW:-600}" \
    "${SLOW_BYTE_MS:-500}" "${SLOW_RECONNECT_MS:-1000}" > "$work/slow" &
  slow=$!
  sleep 3  # the slow connections are open (or refused) by now
  measure hostile about "$about"
  hostileRate=$rate
  measure hostile overview "$overview"
  kill -TERM "$slow"
  wait "$slow" || true
  slow=
  cat "$work/slow"
  awk -v q="$quietRate" -v h="$hostileRate" \
    'BEGIN {printf "about page under hostile load: %.0f%% of the quiet rate\n", 100 * h / q}'
done
