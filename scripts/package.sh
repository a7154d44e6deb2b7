#!/usr/bin/env bash
# package.sh [--build DIR] [--out DIR] [--version-suffix SUFFIX]
#
# Builds the Debian packages pelmar and vostrel: an optimised build with
# Debian's hardening flags in its own folder (default build/package), then
# CPack's DEB generator. The packages land in --out (default build/packages)
# and their names are printed, one a line. --version-suffix makes a rebuild
# of the same tree a higher version (1.0.0+1); tests use it for upgrades.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/package"
out="$top/build/packages"
suffix=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --version-suffix) suffix=$2; shift 2 ;;
    *) echo "usage: package.sh [--build DIR] [--out DIR] [--version-suffix SUFFIX]" >&2; exit 2 ;;
  esac
done
"$top/scripts/install-deps.sh" >&2
# Debian's flags with every hardening feature, without debugging
# information (the programs are linked stripped: their resource archive
# sits behind the ELF image, where a later strip would cut it off).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1" | sed -e 's/\(^\| \)-g\( \|$\)/ /g'; }
"$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DPV_TESTS=OFF -DPV_BENCH=OFF -DPV_SANITIZE=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  "-DCMAKE_C_FLAGS=$(flags CFLAGS) $(flags CPPFLAGS)" \
  "-DCMAKE_CXX_FLAGS=$(flags CXXFLAGS) $(flags CPPFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS) -s" \
  "-DPV_PACKAGE_VERSION_SUFFIX=$suffix" >&2
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$build/cpack" >&2)
version=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
for p in pelmar vostrel; do
  deb=$(ls "$build/cpack/${p}_${version}_"*.deb)
  mv -f "$deb" "$out/"
  echo "$out/$(basename "$deb")"
done
