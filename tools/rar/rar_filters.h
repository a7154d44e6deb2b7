// The filters of the RAR 2.9 format. The archiver stores each filter as a
// small program for its virtual machine, but it only ever writes the same
// six programs; they are recognised by their length and CRC32 and run as
// native code here. Any other program is refused.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pv::rar {

enum class FilterKind {
  kUnknown,
  kE8,       // x86 CALL targets made relative
  kE8E9,     // x86 CALL and JMP targets
  kItanium,  // IA-64 branch targets
  kDelta,    // bytes stored as differences, per channel
  kRgb,      // 24-bit pictures, predicted from neighbours
  kAudio,    // sound samples, adaptive prediction per channel
};

// The size of the filter machine's memory, and where its global area
// begins: no block handed to a filter may reach it.
inline constexpr uint32_t kFilterMemorySize = 0x40000;
inline constexpr uint32_t kFilterGlobalAddress = 0x3C000;

FilterKind IdentifyFilter(std::string_view program);

// What one filter invocation gets: the registers the archive sets (r[4]
// is the block length, r[6] is filled in with the file offset).
struct FilterCall {
  FilterKind kind = FilterKind::kUnknown;
  std::array<uint32_t, 7> r{};
};

// Filters block (whose size is r[4]) and returns its filtered form, of the
// same size. Throws EBadCompressedData when the registers make no sense.
void ApplyFilter(const FilterCall& call, std::vector<uint8_t>& block);

}  // namespace pv::rar
