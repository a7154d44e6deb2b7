#!/usr/bin/env bash
# fuzz.sh TARGET [SECONDS]: builds the libFuzzer target tests/fuzz/TARGET_fuzz.cpp
# with clang++ (fuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) together
# with every foundation source, and runs it for SECONDS (default 60) on its
# corpus tests/data/fuzz/TARGET/. Inputs that crash are saved into that folder
# (the gtest suites replay every file there); inputs that merely reach new
# code collect in a working corpus under the build folder, so the repository
# keeps only seeds and findings.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: fuzz.sh TARGET [SECONDS]}
seconds=${2:-60}
src="$top/tests/fuzz/${target}_fuzz.cpp"
corpus="$top/tests/data/fuzz/$target"
[ -f "$src" ] || { echo "no fuzz target $src" >&2; exit 2; }
mkdir -p "$corpus"

out="${PV_FUZZ_BUILD:-$top/build-fuzz}"
mkdir -p "$out"
bin="$out/${target}_fuzz"
# The foundation sources; a target needing more lists further sources in
# FUZZ_SOURCES and libraries (as -l options) in FUZZ_LIBS.
sources=("$top"/foundation/*.cpp)
# shellcheck disable=SC2206
extra=(${FUZZ_SOURCES:-})
# shellcheck disable=SC2206
libs=(${FUZZ_LIBS:-})
flags=()
case "$target" in
  # The archiver's decompressor; its PPMd model reuses heap units as
  # different types (see tools/rar/CMakeLists.txt).
  rar_unpack) extra+=("$top"/tools/rar/rar_*.cpp); flags+=(-fno-strict-aliasing) ;;
  # The XML reader of the database framework.
  xml) extra+=("$top"/dbframework/xmldoc.cpp) ;;
esac
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer "${flags[@]}" \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top" "$src" "${sources[@]}" "${extra[@]}" -lcrypto "${libs[@]}" -o "$bin"

work="$out/corpus-$target"
mkdir -p "$work"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$bin" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -timeout=10 -artifact_prefix="$corpus/" "$work" "$corpus"
