#!/usr/bin/env bash
# Requests per second for the overview of a 10,000-task document, each
# case beside its reference measured in the same run (optimised build, wrk,
# keep-alive, 1 and 4 connections):
#   overview          Pelmar's plain overview beside nginx serving the same
#                     bytes from a file (the page saved once with curl)
#   overview gzip     the same with "Accept-Encoding: gzip" beside nginx's
#                     gzip_static (the file compressed with gzip -6)
#   links             the document whose tasks and notes carry web links (a
#                     larger page), beside nginx the same way
#   vostrel overview  Vostrel's authenticated overview of a 10,000-task
#                     group, plain and gzip, beside Pelmar's authenticated
#                     overview of the same ".pelmar" file
#   ... revalidated   a GET with If-None-Match: the ETag of the first
#                     answer, expected to be answered 304 (beside nginx's 304
#                     for the file); a page without an ETag is reported as
#                     such
# Per line: requests/s and the server's CPU time per request, the same of
# the reference, the ratio of the rates and the goal (with one connection
# and a page of megabytes, wrk's own reading can bound both rates: the CPU
# times tell the servers apart). The machine is shared: the figures are
# noisy, ROUNDS=n repeats the table (the best round tells). With --reference
# COMMIT, Pelmar of that commit (built into BUILD_DIR-ref-COMMIT) is
# measured beside nginx on the plain and gzip overview too.
# Needs wrk and nginx (apt-get install -y wrk nginx; nginx is started by
# this script on a free port with its own configuration, no root needed).
#   bench/http/overview_rps.sh [--reference COMMIT] [BUILD_DIR] [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/bench/http/lib.sh"
reference=
if [[ ${1:-} == --reference ]]; then
  reference=$2
  shift 2
fi
build=${1:-$top/build/bench}
seconds=${2:-3}
bench_need wrk wrk
bench_need nginx nginx

bench_build "$top" "$build" pelmar vostrel pelmar_testdoc
if [[ -n $reference ]]; then
  refbuild=$build-ref-$(git -C "$top" rev-parse --short "$reference")
  if [[ ! -x $refbuild/desktop/app/pelmar ]]; then
    refsrc=$(mktemp -d)
    git -C "$top" archive "$reference" | tar -x -C "$refsrc"
    bench_build "$refsrc" "$refbuild" pelmar
    rm -rf "$refsrc"
  fi
fi

work=$(mktemp -d)
trap 'bench_stop_all; rm -rf "$work"' EXIT
user=bench
password=bench-heslo
auth="Authorization: Basic $(printf '%s:%s' "$user" "$password" | base64)"
gzip="Accept-Encoding: gzip"
testdoc=$build/tests/browser/pelmar_testdoc
"$testdoc" "$work/Bench" --tasks=10000
"$testdoc" "$work/Links" --tasks=10000 --links
"$testdoc" "$work/Auth" --tasks=10000 "$user:$password"

bench_pelmar "$work/pelmar" "$work/Bench.pelmar" "$work/Links.pelmar" "$work/Auth.pelmar"
pelmar_pid=$pid pelmar=$base
if [[ -n $reference ]]; then
  build=$refbuild bench_pelmar "$work/reference" "$work/Bench.pelmar"
  ref_pid=$pid ref=$base
fi
bench_vostrel "$work/vostrel" Bench "$work/Auth.pelmar" "$user" "$password"
vostrel_pid=$pid vostrel=$base

# The pages as files for nginx, saved once from Pelmar (which opens the
# documents with it).
mkdir -p "$work/www"
for doc in Bench Links; do
  curl -fsS -o "$work/www/$doc.htm" "$pelmar/pelmar/$doc/todo/index.htm"
  gzip -6 -k -n "$work/www/$doc.htm"
done
curl -fsS -o /dev/null -H "$auth" "$pelmar/pelmar/Auth/todo/index.htm"
curl -fsS -o /dev/null -H "$auth" "$vostrel/pelmar/Bench/todo/index.htm"
bench_nginx "$work/www"
nginx_pid=$pid nginx=$base

size() { printf '%.0f KiB' "$(bc -l <<< "$(curl -fsS "$@" | wc -c) / 1024")"; }
echo "overview: $(size "$pelmar/pelmar/Bench/todo/index.htm"), with gzip from Pelmar" \
  "$(size -H "$gzip" "$pelmar/pelmar/Bench/todo/index.htm"), with gzip -6 $(size -H "$gzip" "$nginx/Bench.htm");" \
  "links: $(size "$pelmar/pelmar/Links/todo/index.htm")"
printf '%-32s %4s %10s %9s   %-18s %10s %9s %7s  %s\n' case conn requests/s "server ms" reference requests/s \
  "server ms" ratio goal

# line CASE CONNECTIONS PID URL REF_NAME REF_PID REF_URL GOAL [HEADER...]:
# the reference's run, then the case's, and one line of the table.
line() {
  local name=$1 connections=$2 server=$3 url=$4 ref_name=$5 ref_server=$6 ref_url=$7 goal=$8
  shift 8
  local ref_rate ref_cpu ratio verdict
  bench_wrk "$ref_server" "$connections" "$ref_url" "$@"
  ref_rate=$rate ref_cpu=$cpu
  bench_wrk "$server" "$connections" "$url" "$@"
  ratio=$(bc -l <<< "$rate / $ref_rate")
  verdict=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (g == "" ? "" : (r >= g ? "met" : "NOT met")) }')
  printf '%-32s %4d %10.1f %9.2f   %-18s %10.1f %9.2f %6.2fx  %s\n' "$name" "$connections" "$rate" "$cpu" \
    "$ref_name" "$ref_rate" "$ref_cpu" "$ratio" "${goal:+>= ${goal}x $verdict}"
}

# revalidated CASE PID URL REF_NAME REF_PID REF_URL [HEADER...]: the page
# asked for again with the ETag of its first answer.
revalidated() {
  local name=$1 server=$2 url=$3 ref_name=$4 ref_server=$5 ref_url=$6 tag ref_tag h args=()
  shift 6
  for h in "$@"; do args+=(-H "$h"); done
  etag() { curl -fsS -D - -o /dev/null "$@" | tr -d '\r' | awk 'tolower($1) == "etag:" { print $2 }'; }
  tag=$(etag "${args[@]}" "$url")
  if [[ -z $tag ]]; then
    printf '%-32s %4d %10s\n' "$name" 1 "no ETag on the page"
    return
  fi
  ref_tag=$(etag "${args[@]}" "$ref_url")
  if [[ -z $ref_tag ]]; then
    BENCH_EXPECT=304 bench_wrk "$server" 1 "$url" "$@" "If-None-Match: $tag"
    printf '%-32s %4d %10.1f %9.2f   %-18s\n' "$name" 1 "$rate" "$cpu" "($ref_name: no ETag)"
    return
  fi
  local ref_rate ref_cpu
  BENCH_EXPECT=304 bench_wrk "$ref_server" 1 "$ref_url" "$@" "If-None-Match: $ref_tag"
  ref_rate=$rate ref_cpu=$cpu
  BENCH_EXPECT=304 bench_wrk "$server" 1 "$url" "$@" "If-None-Match: $tag"
  printf '%-32s %4d %10.1f %9.2f   %-18s %10.1f %9.2f %6.2fx  304 answered\n' "$name" 1 "$rate" "$cpu" \
    "$ref_name 304" "$ref_rate" "$ref_cpu" "$(bc -l <<< "$rate / $ref_rate")"
}

overview=pelmar/Bench/todo/index.htm
for _ in $(seq "${ROUNDS:-1}"); do
  for c in 1 4; do
    line "pelmar overview" $c "$pelmar_pid" "$pelmar/$overview" \
      "nginx file" "$nginx_pid" "$nginx/Bench.htm" 0.8
    if [[ -n $reference ]]; then
      line "$(git -C "$top" rev-parse --short "$reference") pelmar overview" $c \
        "$ref_pid" "$ref/$overview" "nginx file" "$nginx_pid" "$nginx/Bench.htm" 0.8
    fi
  done
  for c in 1 4; do
    line "pelmar overview gzip" $c "$pelmar_pid" "$pelmar/$overview" \
      "nginx gzip_static" "$nginx_pid" "$nginx/Bench.htm" 0.3 "$gzip"
    if [[ -n $reference ]]; then
      line "$(git -C "$top" rev-parse --short "$reference") pelmar overview gzip" $c \
        "$ref_pid" "$ref/$overview" "nginx gzip_static" "$nginx_pid" "$nginx/Bench.htm" 0.3 "$gzip"
    fi
  done
  line "pelmar links" 1 "$pelmar_pid" "$pelmar/pelmar/Links/todo/index.htm" \
    "nginx file" "$nginx_pid" "$nginx/Links.htm" 0.8
  for c in 1 4; do
    line "vostrel overview, authenticated" $c "$vostrel_pid" "$vostrel/$overview" \
      "pelmar" "$pelmar_pid" "$pelmar/pelmar/Auth/todo/index.htm" 0.8 "$auth"
  done
  for c in 1 4; do
    line "vostrel overview gzip, auth." $c "$vostrel_pid" "$vostrel/$overview" \
      "pelmar" "$pelmar_pid" "$pelmar/pelmar/Auth/todo/index.htm" 0.8 "$auth" "$gzip"
  done
  revalidated "pelmar overview revalidated" "$pelmar_pid" "$pelmar/$overview" \
    "nginx" "$nginx_pid" "$nginx/Bench.htm"
  revalidated "pelmar overview gzip revalidated" "$pelmar_pid" "$pelmar/$overview" \
    "nginx gzip_static" "$nginx_pid" "$nginx/Bench.htm" "$gzip"
  revalidated "vostrel overview revalidated" "$vostrel_pid" "$vostrel/$overview" \
    "pelmar" "$pelmar_pid" "$pelmar/pelmar/Auth/todo/index.htm" "$auth"
done
