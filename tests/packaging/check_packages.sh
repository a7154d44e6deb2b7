#!/usr/bin/env bash
# check_packages.sh VERSION DIR: the packages pelmar and vostrel of VERSION
# in DIR pass lintian (with the overrides they carry), and unpacked into a
# throw-away folder their files are sound: both programs run and print the
# version, the desktop entry, the MIME package, the AppStream metainfo, the
# manual pages and the systemd unit pass their checkers.
set -uo pipefail
version=$1
dir=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

debs=("$dir/pelmar_${version}_"*.deb "$dir/vostrel_${version}_"*.deb)
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || { echo "FAIL: no package $deb"; exit 1; }
done

# lintian: no error, warning or information apart from the explained overrides.
if out=$(lintian --info --fail-on error,warning,info "${debs[@]}" 2>&1); then
  ok "lintian"
else
  fail "lintian: $out"
fi
[ -n "$(grep -v 'running with root privileges' <<<"$out")" ] && echo "$out"

for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x $deb"; done

# What each package must hold (and a file type's icons at every size).
expected=(
  usr/bin/pelmar usr/bin/vostrel
  usr/share/applications/pelmar.desktop usr/share/applications/vostrel.desktop usr/share/mime/packages/pelmar.xml
  usr/share/metainfo/cz.pelmar.Pelmar.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/pelmar.svg usr/share/icons/hicolor/scalable/mimetypes/application-x-pelmar.svg
  usr/share/man/man1/pelmar.1.gz usr/share/man/man1/vostrel.1.gz
  lib/systemd/system/vostrel.service usr/lib/sysusers.d/vostrel.conf
  etc/vostrel/vostrel.ini etc/pam.d/vostrel usr/share/doc/vostrel/examples/system-accounts.conf
  usr/share/doc/pelmar/copyright usr/share/doc/vostrel/copyright
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/pelmar.png")
  expected+=("usr/share/icons/hicolor/${size}x${size}/mimetypes/application-x-pelmar.png")
done
for f in "${expected[@]}"; do [ -e "$root/$f" ] || fail "missing /$f"; done
# A rendered icon has the size of its folder.
if ! file "$root/usr/share/icons/hicolor/48x48/apps/pelmar.png" | grep -q "PNG image data, 48 x 48"; then
  fail "the 48x48 icon: $(file "$root/usr/share/icons/hicolor/48x48/apps/pelmar.png")"
fi

# The programs run from the unpacked tree (their resource archive intact).
for p in pelmar vostrel; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$p" --version 2>&1)
  [ "$out" = "$p $version" ] && ok "$p --version" || fail "$p --version said '$out'"
done
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/vostrel" user frobnicate 2>&1)
grep -q "usage: vostrel" <<<"$out" || fail "vostrel usage: '$out'"

for entry in pelmar vostrel; do
  if out=$(desktop-file-validate "$root/usr/share/applications/$entry.desktop" 2>&1) && [ -z "$out" ]; then
    ok "desktop-file-validate $entry.desktop"
  else
    fail "desktop-file-validate $entry.desktop: $out"
  fi
done

# The MIME package parses, and the type has its glob and its magic.
if out=$(update-mime-database "$root/usr/share/mime" 2>&1 | grep -v "not in the search path\|XDG_DATA\|environment variables\|applications may not\|until you set them\|directories currently searched\|^- \|^$"); [ -z "$out" ]; then
  ok "update-mime-database"
else
  fail "update-mime-database: $out"
fi
grep -q "application/x-pelmar:\*\.pelmar" "$root/usr/share/mime/globs2" || fail "no glob *.pelmar in globs2"
grep -aq "application/x-pelmar" "$root/usr/share/mime/magic" || fail "no magic for application/x-pelmar"
grep -q "application/x-pelmar application/vnd.rar" "$root/usr/share/mime/subclasses" || fail "not a subclass of application/vnd.rar"

if out=$(appstreamcli validate --no-net --explain "$root/usr/share/metainfo/cz.pelmar.Pelmar.metainfo.xml" 2>&1); then
  ok "appstreamcli validate"
else
  fail "appstreamcli validate: $out"
fi

# The manual pages format without a warning.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  if out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) && [ -z "$out" ]; then
    ok "man --warnings $(basename "$page")"
  else
    fail "man --warnings $(basename "$page"): $out"
  fi
done

# The unit, with the program where it was unpacked (this machine has no
# /usr/bin/vostrel), and its documentation found among the unpacked pages.
unit="$root/vostrel.service"
sed "s|/usr/bin/vostrel|$root/usr/bin/vostrel|g" "$root/lib/systemd/system/vostrel.service" >"$unit"
if out=$(MANPATH="$root/usr/share/man" systemd-analyze verify "$unit" 2>&1) && [ -z "$out" ]; then
  ok "systemd-analyze verify"
else
  fail "systemd-analyze verify: $out"
fi
grep -q "^Type=notify$" "$unit" || fail "the unit is not Type=notify"

# The settings: every line but the section is a comment or empty, and each
# key is there with its default and described in the manual.
if grep -v '^\s*;' "$root/etc/vostrel/vostrel.ini" | grep -v '^\s*$' | grep -qv '^\[Options\]$'; then
  fail "vostrel.ini has a setting that is not commented out"
fi
for key in DBName Port WindowsAuthentication WindowsAuthenticationDomain CertificateFile KeyFile \
  PasswordMemoryKiB PasswordIterations PasswordParallelism; do
  grep -q "^;$key=" "$root/etc/vostrel/vostrel.ini" || fail "vostrel.ini lacks ;$key="
  zcat "$root/usr/share/man/man1/vostrel.1.gz" | grep -q "$key" || fail "vostrel(1) does not describe $key"
done

# The configuration files are conffiles.
ctl=$(mktemp -d)
dpkg-deb -e "$dir/vostrel_${version}_"*.deb "$ctl"
for f in /etc/vostrel/vostrel.ini /etc/pam.d/vostrel; do
  grep -qx "$f" "$ctl/conffiles" || fail "$f is no conffile"
done
rm -rf "$ctl"

[ "$failures" -eq 0 ] && echo "all checks passed"
exit $((failures > 0))
