// The numbers of the RAR 2.9 LZ format that the decompressor and the
// compressor share: the sizes of the four Huffman tables, and how lengths
// and distances split into a coded slot and extra bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pv::rar::lz {

// Main table: 256 literals, 256 end of block, 257 filter, 258 the last
// match again, 259-262 one of the four last distances, 263-270 a short
// match (length 2, distance up to 256), 271-298 a new match by length slot.
inline constexpr size_t kMainCodes = 299, kDistCodes = 60, kLowDistCodes = 17, kLengthCodes = 28;
inline constexpr size_t kTableSize = kMainCodes + kDistCodes + kLowDistCodes + kLengthCodes;
// The code lengths of the four tables are themselves coded with a code of
// this many symbols: 0-15 a length, 16/17 repeat the previous one, 18/19
// a run of zeros.
inline constexpr size_t kBitLengthCodes = 20;
inline constexpr unsigned kMaxCodeLength = 15;

inline constexpr uint32_t kEndOfBlock = 256;
inline constexpr uint32_t kRepeatLast = 258;
inline constexpr uint32_t kFirstOldDistance = 259;
inline constexpr uint32_t kFirstShortMatch = 263;
inline constexpr uint32_t kFirstMatch = 271;
// A low distance symbol that repeats the previous low bits 16 times.
inline constexpr uint32_t kLowDistRepeat = 16;

inline constexpr uint8_t kLengthBase[kLengthCodes] = {0,  1,  2,  3,  4,  5,  6,  7,   8,   10,  12,  14,  16,  20,
                                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t kLengthBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
inline constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots: 4 of 0 extra bits, 2 each of 1 to 15, 14 of 16 and 12
// of 18. Together they reach 4 MB.
struct DistanceSlots {
  std::array<uint32_t, kDistCodes> base{};
  std::array<uint8_t, kDistCodes> bits{};
  constexpr DistanceSlots() {
    constexpr uint8_t kSlotsPerBitCount[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    uint32_t distance = 0;
    size_t slot = 0;
    for (uint8_t bit_count = 0; bit_count < 19; ++bit_count) {
      for (uint8_t j = 0; j < kSlotsPerBitCount[bit_count]; ++j, ++slot) {
        base[slot] = distance;
        bits[slot] = bit_count;
        distance += 1u << bit_count;
      }
    }
  }
};
inline constexpr DistanceSlots kDistance;

// New matches at these distances are coded one and two bytes shorter than
// they are.
inline constexpr uint32_t kLongDistance = 0x2000, kVeryLongDistance = 0x40000;

}  // namespace pv::rar::lz
