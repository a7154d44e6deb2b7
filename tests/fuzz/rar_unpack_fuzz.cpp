// Fuzz target: the RAR 2.9 decompressor on damaged compressed members.
// Input: three bytes of unpacked size (little-endian, so at most 16 MB), a
// flag byte, then one member's packed data. With bit 0 of the flag the same
// data is decoded again as the next member of a solid stream. Any input
// must decode or raise the archiver's error; the sanitizers catch crashes
// and overruns, libFuzzer's -timeout an endless loop and -rss_limit_mb
// unbounded memory. The seeds are members our compressor and the RAR
// archiver wrote (tests/data/fuzz/rar_unpack).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/rar/rar_errors.h"
#include "tools/rar/rar_unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint64_t unpacked = data[0] | (uint64_t{data[1]} << 8) | (uint64_t{data[2]} << 16);
  const bool again = (data[3] & 1) != 0;
  const std::string_view packed(reinterpret_cast<const char*>(data + 4), size - 4);
  // One decompressor for all inputs (it holds a 4 MB window); a member
  // that is not solid starts it afresh.
  static pv::rar::Unpacker& unpacker = *new pv::rar::Unpacker;
  try {
    (void)unpacker.Unpack(packed, unpacked, false);
    if (again) (void)unpacker.Unpack(packed, unpacked, true);
  } catch (const pv::rar::ArchiverError&) {
  }
  return 0;
}
