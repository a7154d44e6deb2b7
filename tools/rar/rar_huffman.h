// The canonical Huffman codes of the RAR 2.9 format, built from a table of
// code lengths (0 means the symbol is unused, at most 15 bits).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "rar_bits.h"

namespace pv::rar {

class HuffmanDecoder {
 public:
  // Builds the code for lengths.size() symbols. Codes that do not fill
  // the whole code space are accepted as the RAR archiver writes them; a
  // bit pattern outside every code decodes as symbol 0 of the table.
  void Build(const uint8_t* lengths, size_t count);
  uint32_t Decode(BitReader& in) const;

 private:
  // limit_[n]: one past the largest 16-bit left-aligned code of n bits.
  std::array<uint32_t, 16> limit_{};
  // first_[n]: index in symbols_ of the first code of n bits.
  std::array<uint32_t, 16> first_{};
  std::vector<uint16_t> symbols_;  // sorted by code length, then value
};

}  // namespace pv::rar
