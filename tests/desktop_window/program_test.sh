#!/usr/bin/env bash
# program_test.sh PELMAR: which face the program shows. With a display it
# opens its window (which alone writes the window's settings) and makes the
# document type known, without one or with --serve it runs headless and
# registers nothing;
# SIGTERM ends either cleanly, or with exit code 1 and the working folder
# kept when the document cannot be written; an unknown option fails with
# the usage.
set -uo pipefail
pelmar=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME WRAPPER... -- ARGS...: starts the program with fresh XDG folders,
# waits for PATTERN in its output, stops it with SIGTERM and leaves the
# folder in $work.
run_case() {
  local name=$1 mode=$2 pattern=$3; shift 3
  work=$(mktemp -d)
  # The system's own data folders stay out: a file type installed there (a
  # package, or the package test meanwhile) would rightly stop registration.
  export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work" \
    XDG_DATA_DIRS="$work/system-data"
  local display_env=()
  case "$mode" in
    nodisplay) display_env=(env -u DISPLAY -u WAYLAND_DISPLAY) ;;
    xvfb) display_env=(xvfb-run -a -s "-screen 0 1024x768x24") ;;
  esac
  "${display_env[@]}" "$pelmar" --port 0 "$@" >"$work/out" 2>"$work/err" &
  local pid=$! i
  for i in $(seq 1 6000); do
    grep -q "$pattern" "$work/out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  if ! grep -q "$pattern" "$work/out"; then
    fail "$name: no '$pattern' in the output"; cat "$work/out" "$work/err"
  fi
  # Under xvfb-run the program is its child: the signal goes to the program,
  # and xvfb-run ends with the program's exit code.
  local target
  target=$(pgrep -P "$pid" -x pelmar || echo "$pid")
  kill -TERM "$target" 2>/dev/null || true
  wait "$pid"
  local code=$?
  [ "$code" -eq 0 ] || fail "$name: exit code $code"; true
}

ini() { cat "$work/config/pelmar/pelmar.ini" 2>/dev/null; }

# name | display | what the output shows | window settings expected
while IFS='|' read -r name mode pattern window extra; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  run_case "$name" "$mode" "$pattern" $extra
  if [ "$window" = yes ]; then
    ini | grep -q '^WindowState=' || fail "$name: the window's settings were not written"
  else
    ini | grep -q '^WindowState=' && fail "$name: headless wrote the window's settings"
    grep -q '^Pelmar: http://127.0.0.1:' "$work/out" || fail "$name: headless printed no address"
  fi
  ini | grep -q '^LastURL=/pelmar/index.htm' || fail "$name: no LastURL written at the end"
  if [ "$window" = yes ]; then
    [ -f "$work/data/applications/pelmar.desktop" ] || fail "$name: the document type was not registered"
  else
    for made in data/applications data/mime data/icons config/mimeapps.list; do
      [ -e "$work/$made" ] && fail "$name: headless registered the document type ($made)"
    done
  fi
  rm -rf "$work"
done <<'CASES'
no display: headless|nodisplay|^Pelmar: http|no|
display: the window|xvfb|first page painted|yes|--report-painted
display with --serve: headless|xvfb|^Pelmar: http|no|--serve
CASES

# SIGTERM while the open document cannot be written (its folder replaced by
# a file, which not even root can write into): exit code 1, and the working
# folder the log names keeps the changes. A project file's new document is
# a change from the start.
for mode in nodisplay xvfb; do
  work=$(mktemp -d)
  # The system's own data folders stay out: a file type installed there (a
  # package, or the package test meanwhile) would rightly stop registration.
  export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work" \
    XDG_DATA_DIRS="$work/system-data"
  mkdir "$work/proj" && : >"$work/proj/Projekt.dpr"
  case "$mode" in
    nodisplay) env -u DISPLAY -u WAYLAND_DISPLAY "$pelmar" --port 0 "$work/proj/Projekt.dpr" >"$work/out" 2>"$work/err" & ;;
    xvfb) xvfb-run -a -s "-screen 0 1024x768x24" "$pelmar" --port 0 --report-painted "$work/proj/Projekt.dpr" \
            >"$work/out" 2>"$work/err" & ;;
  esac
  pid=$!
  for i in $(seq 1 6000); do
    grep -q 'first page painted\|^Pelmar: http.*/todo/' "$work/out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  mv "$work/proj" "$work/proj.gone" && echo "not a folder" >"$work/proj"
  target=$(pgrep -P "$pid" -x pelmar || echo "$pid")
  kill -TERM "$target" 2>/dev/null || true
  wait "$pid"
  code=$?
  [ "$code" -eq 1 ] || { fail "unwritable document at SIGTERM ($mode): exit code $code"; cat "$work/out" "$work/err"; }
  folder=$(sed -n 's/.*its working folder \(.*\) keeps its changes.*/\1/p' "$work/err" | head -n 1)
  if [ -z "$folder" ] || [ ! -f "$folder/Main.dat" ]; then
    fail "unwritable document at SIGTERM ($mode): no working folder with the changes ('$folder')"; cat "$work/err"
  fi
  [ -n "$folder" ] && rm -rf "$folder"
  rm -rf "$work"
done

out=$(env -u DISPLAY "$pelmar" --bogus 2>&1)
code=$?
[ "$code" -eq 1 ] || fail "unknown option: exit code $code"
grep -q 'usage: pelmar' <<<"$out" || fail "unknown option: no usage in '$out'"

[ "$failures" -eq 0 ] && echo "all cases passed"
exit "$failures"
