#!/usr/bin/env bash
# install_test.sh DIR NEXT_DIR: installs the packages pelmar and vostrel of
# DIR on this machine, checks the service's account and files, starts the
# installed server the way vostrel.service starts it (no systemd runs here:
# the test's own socket stands in for systemd's notification socket),
# administers it as root, upgrades to the rebuilt packages of NEXT_DIR
# (a higher version) and purges both. Needs root; exits 77 (skipped) when
# not root or when the machine has the packages or their data already, so
# a developer's installation is never touched. Whatever happens, the
# machine is put back as it was: the packages purged, and the account, the
# state folder and the PAM file removed or restored when the test made
# them.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
next=$2
if [ "$(id -u)" -ne 0 ]; then echo "skipped: installing packages needs root"; exit 77; fi
for p in pelmar vostrel; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qv "not-installed"; then
    echo "skipped: the package $p is on this machine already"; exit 77
  fi
done
if [ -e /var/lib/vostrel ] || [ -e /etc/vostrel ]; then
  echo "skipped: /var/lib/vostrel or /etc/vostrel exists already"; exit 77
fi

work=$(mktemp -d)
chmod 755 "$work"
had_account=""; getent passwd vostrel >/dev/null && had_account=1
had_pam=""; [ -e /etc/pam.d/vostrel ] && { had_pam=1; cp -a /etc/pam.d/vostrel "$work/pam.saved"; }
server=""
restore() {
  [ -n "$server" ] && kill -KILL "$server" 2>/dev/null
  dpkg --purge pelmar vostrel >/dev/null 2>&1
  [ -z "$had_account" ] && getent passwd vostrel >/dev/null && userdel vostrel
  [ -z "$had_account" ] && getent group vostrel >/dev/null && groupdel vostrel
  rm -rf /var/lib/vostrel /etc/vostrel
  [ -n "$had_pam" ] && cp -a "$work/pam.saved" /etc/pam.d/vostrel
  rm -rf "$work"
}
trap restore EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
# Stops at a failure the later steps depend on.
need() { [ "$failures" -eq 0 ] || { echo "stopping after the failures above"; exit 1; }; }

install_packages() {
  DEBIAN_FRONTEND=noninteractive dpkg --force-confold -i "$@" </dev/null >"$work/dpkg.log" 2>&1 ||
    fail "dpkg -i $*: $(cat "$work/dpkg.log")"
}

# The unit's command and environment, taken from the installed unit.
unit=/lib/systemd/system/vostrel.service
unit_user=""
start_server() {
  local unit_env exec_start
  read -r -a unit_env < <(sed -n 's/^Environment=//p' "$unit")
  read -r -a exec_start < <(sed -n 's/^ExecStart=//p' "$unit")
  unit_user=$(sed -n 's/^User=//p' "$unit")
  local unit_group
  unit_group=$(sed -n 's/^Group=//p' "$unit")
  rm -f "$work/notify" "$work/listener"
  mkfifo "$work/listener"
  "$here/notify_listen.py" "$work/notify" 120 >"$work/listener" &
  local listener=$!
  local line
  exec 3<"$work/listener"
  read -r line <&3
  [ "$line" = "listening" ] || { fail "the notification socket: '$line'"; return; }
  (cd / && exec setpriv --reuid="$unit_user" --regid="$unit_group" --init-groups \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin NOTIFY_SOCKET="$work/notify" "${unit_env[@]}" "${exec_start[@]}") \
    >"$work/server.log" 2>&1 &
  server=$!
  local messages
  messages=$(cat <&3)
  exec 3<&-
  if wait "$listener"; then
    ok "READY=1 ($messages)"
    grep -q "STATUS=Serving http://" <<<"$messages" || fail "no STATUS line: $messages"
  else
    fail "no READY=1: $messages; the server wrote: $(cat "$work/server.log")"
  fi
}
stop_server() {
  kill -TERM "$server"
  wait "$server"
  local code=$?
  server=""
  [ "$code" -eq 0 ] && ok "the server stopped cleanly" || fail "the server's status at SIGTERM: $code: $(cat "$work/server.log")"
}
status_of() {  # status_of [curl options]: the HTTP status of the index page
  curl -s --max-time 30 -o /dev/null -w '%{http_code}' "$@" "http://127.0.0.1:$port/pelmar/index.htm"
}

# ---- install ----
install_packages "$dir"/pelmar_*.deb "$dir"/vostrel_*.deb
need
ok "installed: $(dpkg-query -W -f='${Package} ${Version}, ' pelmar vostrel)"
entry=$(getent passwd vostrel) || fail "no account vostrel"
need
IFS=: read -r _ _ uid _ _ home shell <<<"$entry"
[ "$home" = /var/lib/vostrel ] || fail "the account's home is $home"
[ "$uid" -lt 1000 ] || fail "vostrel is no system account (uid $uid)"
case "$shell" in */nologin | */false) ;; *) fail "the account has the shell $shell" ;; esac
[ "$(stat -c %U:%a /var/lib/vostrel)" = "vostrel:750" ] || fail "/var/lib/vostrel is $(stat -c %U:%a /var/lib/vostrel)"
[ "$(stat -c %U:%G:%a /etc/vostrel/vostrel.ini)" = "root:vostrel:640" ] ||
  fail "/etc/vostrel/vostrel.ini is $(stat -c %U:%G:%a /etc/vostrel/vostrel.ini)"
[ -L /etc/systemd/system/multi-user.target.wants/vostrel.service ] || fail "the service is not enabled"
[ -e /usr/share/mime/packages/pelmar.xml ] && [ -e /usr/share/applications/pelmar.desktop ] || fail "pelmar's files"
grep -q "application/x-pelmar" /usr/share/mime/globs2 || fail "the system's MIME database lacks the type"
man -w vostrel >/dev/null 2>&1 || fail "man vostrel finds no page"
[ "$(vostrel --version)" = "vostrel $(dpkg-query -W -f='${Version}' vostrel)" ] || fail "vostrel --version: $(vostrel --version)"

# A port of this test's own (the setting is kept over the upgrade below).
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -i "s/^;Port=8081$/Port=$port/" /etc/vostrel/vostrel.ini
grep -q "^Port=$port$" /etc/vostrel/vostrel.ini || fail "could not set the port"
need

# ---- the service's first start ----
start_server
need
[ "$(status_of)" = 401 ] && ok "401 without credentials" || fail "without credentials: $(status_of)"
grep -q "no users yet" "$work/server.log" || fail "the log does not say that there is no user: $(cat "$work/server.log")"
[ -f /var/lib/vostrel/vostrel.fdb ] || fail "no database /var/lib/vostrel/vostrel.fdb"

# ---- administration as root and as another user ----
out=$(printf 'secret\n' | vostrel user add jana 2>&1) || fail "vostrel user add jana as root: $out"
out=$(vostrel group add Web 2>&1) || fail "vostrel group add Web as root: $out"
[ "$(status_of -u jana:secret)" = 200 ] && ok "200 for jana" || fail "jana: $(status_of -u jana:secret)"
[ "$(status_of -u jana:wrong)" = 401 ] || fail "a wrong password: $(status_of -u jana:wrong)"
strays=$(find /var/lib/vostrel ! -user vostrel)
[ -z "$strays" ] && ok "everything under /var/lib/vostrel is the account's" || fail "files not the account's: $strays"
out=$(setpriv --reuid=vostrel --regid=vostrel --init-groups vostrel user list 2>&1) && grep -q jana <<<"$out" &&
  ok "the account itself lists the users" || fail "vostrel user list as the account: $out"
out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups vostrel user list 2>&1)
code=$?
[ "$code" -eq 1 ] && grep -q "sudo -u vostrel" <<<"$out" && ok "another user is refused" ||
  fail "another user: status $code, '$out'"
stop_server

# ---- upgrade to a higher version ----
old=$(dpkg-query -W -f='${Version}' vostrel)
install_packages "$next"/pelmar_*.deb "$next"/vostrel_*.deb
new=$(dpkg-query -W -f='${Version}' vostrel)
dpkg --compare-versions "$new" gt "$old" && ok "upgraded $old -> $new" || fail "not upgraded: $old -> $new"
grep -q "^Port=$port$" /etc/vostrel/vostrel.ini || fail "the upgrade lost the changed setting"
users=$(vostrel user list 2>&1) && grep -q "jana" <<<"$users" || fail "after the upgrade, users: $users"
groups=$(vostrel group list 2>&1) && grep -q "Web" <<<"$groups" || fail "after the upgrade, groups: $groups"
start_server
[ "$(status_of -u jana:secret)" = 200 ] && ok "200 for jana after the upgrade" || fail "jana after the upgrade: $(status_of -u jana:secret)"
stop_server
need

# ---- purge ----
out=$(dpkg --purge pelmar vostrel 2>&1) || fail "dpkg --purge: $out"
grep -q "/var/lib/vostrel" <<<"$out" || fail "the purge does not say that the database stays: $out"
for gone in /usr/bin/vostrel /usr/bin/pelmar /etc/vostrel /etc/pam.d/vostrel /lib/systemd/system/vostrel.service \
  /etc/systemd/system/multi-user.target.wants/vostrel.service /usr/share/mime/packages/pelmar.xml \
  /var/lib/vostrel/firebird; do
  [ -e "$gone" ] && fail "$gone is still there after the purge"
done
[ -f /var/lib/vostrel/vostrel.fdb ] || fail "the purge removed the database"
getent passwd vostrel >/dev/null || fail "the purge removed the account"
grep -q "application/x-pelmar" /usr/share/mime/globs2 && fail "the MIME database still has the type"

[ "$failures" -eq 0 ] && echo "all checks passed"
exit $((failures > 0))
