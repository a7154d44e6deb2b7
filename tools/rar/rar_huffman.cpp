/*
 * Builds canonical Huffman decode tables from per-symbol code lengths. Decode compares the next 16
 * bits with each length's limit and maps the code to its symbol, so Build must run before Decode.
 */
#include "rar_huffman.h"

namespace pv::rar {

void HuffmanDecoder::Build(const uint8_t* lengths, size_t count) {
  std::array<uint32_t, 16> per_length{};
  for (size_t i = 0; i < count; ++i) ++per_length[lengths[i] & 0xF];
  per_length[0] = 0;

  std::array<uint32_t, 16> next{};
  uint32_t codes = 0;
  limit_[0] = first_[0] = next[0] = 0;
  for (unsigned n = 1; n < 16; ++n) {
    codes = 2 * (codes + per_length[n]);
    const uint32_t limit = codes << (15 - n);
    limit_[n] = limit > 0xFFFF ? 0xFFFF : limit;
    first_[n] = next[n] = first_[n - 1] + per_length[n - 1];
  }
  symbols_.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    if (lengths[i] & 0xF) symbols_[next[lengths[i] & 0xF]++] = static_cast<uint16_t>(i);
  }
}

uint32_t HuffmanDecoder::Decode(BitReader& in) const {
  const uint32_t bits = in.Peek16() & 0xFFFE;
  unsigned n = 1;
  while (n < 15 && bits >= limit_[n]) ++n;
  in.Skip(n);
  // The code's offset above the previous limit, shifted down to n bits, counts from the first
  // symbol of length n.
  const uint32_t index = first_[n] + ((bits - limit_[n - 1]) >> (16 - n));
  return index < symbols_.size() ? symbols_[index] : symbols_.empty() ? 0 : symbols_[0];
}

}  // namespace pv::rar
