#!/usr/bin/env bash
# The overview of a 10,000-task group over authenticated HTTP, served by
# Vostrel from its embedded database, beside the same overview served by
# Pelmar from a ".pelmar" file with the same user list, in the same run
# (optimised build, wrk with an Authorization header, keep-alive):
#   overview  c1 / c4 - one and four clients on the group's overview
#   form      c1      - the small form of a new task in the group: a
#                       request that is mostly the authentication
#   refused   c1      - the same form with a wrong password, answered 401
#   static    c1      - an icon, no authentication at all (the floor)
# with the server's CPU time per request. The cost of one authentication
# by itself (hash path and the cache of the system's accounts) is measured
# in-process by bench_server (http_auth_bench.cpp) when it is built.
#   bench/server/http_auth.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/bench}
seconds=${2:-5}
command -v wrk > /dev/null || { echo "wrk is not installed (scripts/install-deps.sh)" >&2; exit 1; }

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPV_TESTS=ON -DPV_BENCH=ON > /dev/null
cmake --build "$build" --target vostrel pelmar pelmar_testdoc > /dev/null

work=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill $pid 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"' EXIT
user=bench
password=bench-heslo
auth="Authorization: Basic $(printf '%s:%s' "$user" "$password" | base64)"
wrong="Authorization: Basic $(printf '%s:%s' "$user" wrong | base64)"
"$build/tests/browser/pelmar_testdoc" "$work/Bench" --tasks=10000 "$user:$password"

# wrk_line LABEL CASE CONNECTIONS URL [HEADER]: one line of the table.
wrk_line() {
  local label=$1 name=$2 connections=$3 url=$4 header=${5:-} threads cpu0 cpu1 out count rate
  threads=$((connections < 2 ? 1 : 2))
  cpu0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  if [[ -n $header ]]; then
    out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" -H "$header" "$url")
  else
    out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" "$url")
  fi
  cpu1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  count=$(awk '/requests in/ {print $1}' <<< "$out")
  rate=$(awk '/Requests\/sec/ {print $2}' <<< "$out")
  if [[ $name != refused* ]] && grep -q 'Non-2xx' <<< "$out"; then
    echo "wrk: $url answered with errors" >&2
    exit 1
  fi
  printf '%-8s %-12s %9.1f requests/s, server CPU %.2f ms each\n' "$label" "$name c$connections" "$rate" \
    "$(bc -l <<< "($cpu1 - $cpu0) * 10 / $count")"
}

# serve_cases LABEL BASE_URL DOCUMENT: the cases against a running program.
serve_cases() {
  local label=$1 base=$2 doc=$3
  curl -fsS -o /dev/null -H "$auth" "$base/pelmar/$doc/todo/index.htm"  # opens the group
  wrk_line "$label" overview 1 "$base/pelmar/$doc/todo/index.htm" "$auth"
  wrk_line "$label" overview 4 "$base/pelmar/$doc/todo/index.htm" "$auth"
  wrk_line "$label" form 1 "$base/pelmar/$doc/todo/0/bug.htm" "$auth"
  wrk_line "$label" refused 1 "$base/pelmar/$doc/todo/0/bug.htm" "$wrong"
  wrk_line "$label" static 1 "$base/images/bug.gif"
}

# measure LABEL NAME HOME COMMAND...: starts the program (which prints
# "NAME: http://..."), runs the cases against it and stops it.
measure() {
  local label=$1 name=$2 home=$3
  shift 3
  env DISPLAY= WAYLAND_DISPLAY= "$@" --serve --port 0 > "$home/out" 2>&1 &
  pid=$!
  for _ in $(seq 600); do grep -qs "$name: http" "$home/out" && break; sleep 0.1; done
  grep -qs "$name: http" "$home/out" || { echo "$name did not start:" >&2; cat "$home/out" >&2; exit 1; }
  serve_cases "$label" "$(grep -o 'http://127.0.0.1:[0-9]*' "$home/out" | head -1)" Bench
  kill $pid
  wait $pid 2> /dev/null || true
  pid=
}

# Vostrel: the file imported as a group of its embedded database.
home=$work/vostrel
mkdir -p "$home"
printf '[Options]\r\nDBName=%s\r\n' "$home/todo.fdb" > "$home/vostrel.ini"
vostrel=("$build/server/app/vostrel" --settings "$home/vostrel.ini")
env HOME="$home" XDG_DATA_HOME="$home/share" XDG_CACHE_HOME="$home/cache" \
  "${vostrel[@]}" db create > /dev/null
env HOME="$home" XDG_DATA_HOME="$home/share" XDG_CACHE_HOME="$home/cache" \
  "${vostrel[@]}" user add "$user" <<< "$password" > /dev/null
env HOME="$home" XDG_DATA_HOME="$home/share" XDG_CACHE_HOME="$home/cache" \
  "${vostrel[@]}" group import Bench "$work/Bench.pelmar" > /dev/null
measure vostrel Vostrel "$home" HOME="$home" XDG_DATA_HOME="$home/share" XDG_CACHE_HOME="$home/cache" "${vostrel[@]}"

# Pelmar: the same file, its user list checked on every request.
home=$work/pelmar
mkdir -p "$home/.config/pelmar" "$home/.local/share/pelmar"
cp "$work/Bench.pelmar" "$home/.local/share/pelmar/"
printf '[Files]\r\nMRU=%s\r\n' "$home/.local/share/pelmar/Bench" > "$home/.config/pelmar/pelmar.ini"
measure pelmar Pelmar "$home" HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  "$build/desktop/app/pelmar"

# One process per benchmark file: the engine of a process keeps the
# databases of one folder.
if [[ -x $build/bench/bench_server ]]; then
  "$build/bench/bench_server" --benchmark_filter='BM_Vostrel_' --benchmark_min_time=1
  "$build/bench/bench_server" --benchmark_filter='BM_Authenticate_' --benchmark_min_time=1
fi
