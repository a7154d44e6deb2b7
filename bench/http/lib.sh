# Helpers of the HTTP benchmarks, sourced by the scripts beside it: the
# optimised build, the programs started in private homes on ports the
# system chooses, nginx as a reference file server, and wrk runs.
# A script sets `work` (a temporary folder it removes) before starting
# anything, and calls bench_stop_all on exit.
#
# The machine is shared: servers run on the CPUs of BENCH_SERVER_CPUS,
# clients on those of BENCH_CLIENT_CPUS (two each by default, four in all).
BENCH_SERVER_CPUS=${BENCH_SERVER_CPUS:-0-1}
BENCH_CLIENT_CPUS=${BENCH_CLIENT_CPUS:-2-3}
bench_pids=()

# bench_build SOURCE_DIR BUILD_DIR TARGETS...: an optimised build of only
# the targets named.
bench_build() {
  local src=$1 dir=$2
  shift 2
  local launcher=()
  if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPV_TESTS=ON -DPV_BENCH=ON \
    "${launcher[@]}" > /dev/null
  cmake --build "$dir" --target "$@" > /dev/null
}

bench_need() {  # COMMAND PACKAGE
  command -v "$1" > /dev/null && return
  echo "$1 is not installed: apt-get install -y $2 (a benchmark tool, not needed by the build or tests)" >&2
  exit 1
}

bench_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# bench_start NAME OUT COMMAND...: starts a program that prints
# "NAME: http://127.0.0.1:PORT/..." on the server CPUs; sets `pid` and
# `base` (http://127.0.0.1:PORT).
bench_start() {
  local name=$1 out=$2
  shift 2
  env DISPLAY= WAYLAND_DISPLAY= taskset -c "$BENCH_SERVER_CPUS" "$@" > "$out" 2>&1 &
  pid=$!
  bench_pids+=("$pid")
  for _ in $(seq 600); do grep -qs "$name: http" "$out" && break; sleep 0.1; done
  grep -qs "$name: http" "$out" || { echo "$name did not start:" >&2; cat "$out" >&2; exit 1; }
  base=$(grep -o 'http://127.0.0.1:[0-9]*' "$out" | head -1)
}

bench_stop() {  # PID
  kill "$1" 2> /dev/null || true
  wait "$1" 2> /dev/null || true
}

bench_stop_all() {
  local p
  for p in "${bench_pids[@]}"; do bench_stop "$p"; done
}

# bench_pelmar HOME DOCUMENT...: Pelmar serving the ".pelmar" files given
# (copied into HOME, which it creates), opened as the recent files.
bench_pelmar() {
  local home=$1 doc mru=
  shift
  mkdir -p "$home/.config/pelmar" "$home/.local/share/pelmar"
  for doc in "$@"; do
    cp "$doc" "$home/.local/share/pelmar/"
    mru+="${mru:+;}$home/.local/share/pelmar/$(basename "$doc" .pelmar)"
  done
  printf '[Files]\r\nMRU=%s\r\n' "$mru" > "$home/.config/pelmar/pelmar.ini"
  bench_start Pelmar "$home/out" env HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" "$build/desktop/app/pelmar" --serve --port 0
}

# bench_vostrel HOME GROUP FILE USER PASSWORD: Vostrel with an embedded
# database in HOME holding FILE imported as GROUP and the user given.
bench_vostrel() {
  local home=$1 group=$2 file=$3 user=$4 password=$5
  mkdir -p "$home"
  printf '[Options]\r\nDBName=%s\r\n' "$home/todo.fdb" > "$home/vostrel.ini"
  local run=(env HOME="$home" XDG_DATA_HOME="$home/share" XDG_CACHE_HOME="$home/cache"
             "$build/server/app/vostrel" --settings "$home/vostrel.ini")
  "${run[@]}" db create > /dev/null
  "${run[@]}" user add "$user" <<< "$password" > /dev/null
  "${run[@]}" group import "$group" "$file" > /dev/null
  bench_start Vostrel "$home/out" "${run[@]}" --serve --port 0
}

# bench_nginx ROOT: nginx serving the folder ROOT (".gz" files beside the
# plain ones for gzip_static), one worker per server CPU, with its
# configuration, logs and temporary files in $work/nginx; sets `pid` and
# `base`. Started by hand, no system service.
bench_nginx() {
  local root=$1 dir=$work/nginx port workers
  bench_need nginx nginx
  mkdir -p "$dir/tmp"
  port=$(bench_free_port)
  workers=$(taskset -c "$BENCH_SERVER_CPUS" nproc)
  {
    [[ $(id -u) == 0 ]] && echo "user root;"
    cat << EOF
worker_processes $workers;
daemon off;
master_process on;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  types { text/html htm; image/gif gif; }
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:$port;
    root $root;
    gzip_static on;
  }
}
EOF
  } > "$dir/nginx.conf"
  taskset -c "$BENCH_SERVER_CPUS" nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" \
    > "$dir/out" 2>&1 &
  pid=$!
  bench_pids+=("$pid")
  base=http://127.0.0.1:$port
  for _ in $(seq 100); do
    [[ $(curl -so /dev/null -w '%{http_code}' "$base/") != 000 ]] && return
    sleep 0.1
  done
  echo "nginx did not start:" >&2
  cat "$dir/out" "$dir/error.log" >&2
  exit 1
}

# bench_cpu_ticks PID: the CPU time of a process and its children so far
# (user + system, in clock ticks of 10 ms).
bench_cpu_ticks() {
  local p total=0 t
  for p in "$1" $(pgrep -P "$1"); do
    t=$(awk '{print $14 + $15}' "/proc/$p/stat" 2> /dev/null) || t=0
    total=$((total + t))
  done
  echo "$total"
}

# bench_wrk PID CONNECTIONS URL [HEADER...]: one wrk run of $seconds on the
# client CPUs against the server PID; sets `rate` (requests/s), `cpu` (the
# server's CPU ms per request) and `status` (the status line of a request
# made with the same headers). Fails on socket errors, and on answers other
# than 2xx unless BENCH_EXPECT is set to the status expected (304, 401).
bench_wrk() {
  local server=$1 connections=$2 url=$3 threads out ticks count h args=()
  shift 3
  for h in "$@"; do args+=(-H "$h"); done
  threads=$((connections < 2 ? 1 : 2))
  ticks=$(bench_cpu_ticks "$server")
  out=$(taskset -c "$BENCH_CLIENT_CPUS" wrk -t"$threads" -c"$connections" -d"${seconds}s" "${args[@]}" "$url")
  ticks=$(($(bench_cpu_ticks "$server") - ticks))
  count=$(awk '/requests in/ {print $1}' <<< "$out")
  rate=$(awk '/Requests\/sec/ {print $2}' <<< "$out")
  cpu=$(bc -l <<< "$ticks * 10 / $count")
  status=$(curl -sS -o /dev/null -w '%{http_code}' "${args[@]}" "$url")
  if grep -q 'Socket errors' <<< "$out" ||
     { [[ -z ${BENCH_EXPECT:-} ]] && grep -q 'Non-2xx' <<< "$out"; } ||
     [[ -n ${BENCH_EXPECT:-} && $status != "$BENCH_EXPECT" ]]; then
    echo "wrk: $url answered with errors (status $status):" >&2
    echo "$out" >&2
    exit 1
  fi
}
