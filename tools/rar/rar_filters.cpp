/*
 * Runs the six recognised RAR 2.9 filters as native code on one decoded block at a time.
 * IdentifyFilter turns a filter program into a FilterKind by its length and CRC32; ApplyFilter
 * checks the block against r[4] and the global-area bound, then dispatches on that kind with the
 * registers as parameters. The x86 and IA-64 filters rewrite the block in place, while the delta,
 * RGB and audio filters build a new buffer and swap it into block. No state lasts between calls.
 */
#include "rar_filters.h"

#include <cstdlib>

#include "foundation/littleendian.h"
#include "rar_crc32.h"
#include "rar_errors.h"

namespace pv::rar {

namespace {

[[noreturn]] void BadFilter() { throw EBadCompressedData("Damaged compressed data (filter parameters)"); }

uint32_t Get32Le(const uint8_t* p) {
  return ReadLittleEndian32(p);
}

void Put32Le(uint8_t* p, uint32_t v) {
  WriteLittleEndian(p, v, 4);
}

// x86 CALL (and JMP) operands were made absolute by the archiver so that
// repeated calls to one function compress well; this makes them relative
// again. Addresses wrap within a 16 MB "file".
void X86Filter(std::vector<uint8_t>& data, uint32_t file_offset, bool with_jumps) {
  constexpr uint32_t kFileSize = 0x1000000;
  const size_t size = data.size();
  // Each hit needs an opcode plus a four-byte operand, and this check also keeps size - 4 from
  // wrapping below zero.
  if (size < 5) return;
  for (size_t pos = 0; pos < size - 4;) {
    const uint8_t op = data[pos++];
    if (op != 0xE8 && !(with_jumps && op == 0xE9)) continue;
    const uint32_t offset = static_cast<uint32_t>(pos) + file_offset;
    const uint32_t addr = Get32Le(&data[pos]);
    // An operand below zero becomes positive if adding offset brings it to zero or above: with
    // offset 0x100, 0xFFFFFF80 becomes 0x00FFFF80. An operand from 0 to 0xFFFFFF loses offset, so
    // 0x500 becomes 0x400. Other operands stay as they are.
    if (addr & 0x80000000) {
      if (((addr + offset) & 0x80000000) == 0) Put32Le(&data[pos], addr + kFileSize);
    } else if ((addr - kFileSize) & 0x80000000) {
      Put32Le(&data[pos], addr - offset);
    }
    // The operand's bytes are skipped, so they are never taken for an opcode.
    pos += 4;
  }
}

uint32_t ItaniumBits(const uint8_t* bundle, unsigned bit_pos, unsigned count) {
  const uint8_t* p = bundle + bit_pos / 8;
  // Four bytes are read from the byte holding bit_pos, so bit_pos & 7 plus count must not pass 32;
  // the callers use counts of 4 and 20.
  const uint32_t field = Get32Le(p) >> (bit_pos & 7);
  return field & (0xFFFFFFFFu >> (32 - count));
}

void SetItaniumBits(uint8_t* bundle, uint32_t value, unsigned bit_pos, unsigned count) {
  uint8_t* p = bundle + bit_pos / 8;
  const unsigned shift = bit_pos & 7;
  uint32_t keep = ~((0xFFFFFFFFu >> (32 - count)) << shift);
  value <<= shift;
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>((p[i] & keep) | value);
    // keep shifts along with value, so each later byte clears only the field bits it holds, and
    // its top is refilled with ones to preserve the bits past the field.
    keep = (keep >> 8) | 0xFF000000;
    value >>= 8;
  }
}

// IA-64 bundles of 16 bytes: branch targets in the slots the template
// marks were made absolute.
void ItaniumFilter(std::vector<uint8_t>& data, uint32_t file_offset) {
  static constexpr uint8_t kSlotMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  uint32_t bundle_index = file_offset >> 4;
  // Bit reads reach at most byte 18 of a bundle (slot 2's field at bit 124 is read from byte 15),
  // and this bound keeps them inside data.
  for (size_t pos = 0; pos + 21 < data.size(); pos += 16, ++bundle_index) {
    uint8_t* bundle = &data[pos];
    const int kind = (bundle[0] & 0x1F) - 0x10;
    if (kind < 0) continue;
    const uint8_t mask = kSlotMasks[kind];
    for (unsigned slot = 0; slot < 3; ++slot) {
      if (!(mask & (1u << slot))) continue;
      const unsigned start = slot * 41 + 5;
      if (ItaniumBits(bundle, start + 37, 4) != 5) continue;
      const uint32_t target = ItaniumBits(bundle, start + 13, 20);
      // Targets count 16-byte bundles, so subtracting bundle_index makes them relative, kept to 20
      // bits: target 0x100 in bundle 0x40 becomes 0xC0.
      SetItaniumBits(bundle, (target - bundle_index) & 0xFFFFF, start + 13, 20);
    }
  }
}

// Each channel's bytes were stored one after the other as differences.
void DeltaFilter(std::vector<uint8_t>& data, uint32_t channels) {
  const size_t size = data.size();
  std::vector<uint8_t> out(size);
  size_t src = 0;
  for (size_t channel = 0; channel < channels && channel < size; ++channel) {
    uint8_t prev = 0;
    // Stored bytes hold each channel's run in turn, as negated differences: with 2 channels,
    // stored {FF, FF, FE, 01} gives out {1, 2, 2, 1}.
    for (size_t dst = channel; dst < size; dst += channels) out[dst] = prev = static_cast<uint8_t>(prev - data[src++]);
  }
  data.swap(out);
}

uint32_t Paeth(uint32_t left, uint32_t up, uint32_t up_left) {
  const uint32_t predicted = left + up - up_left;
  const int pa = std::abs(static_cast<int>(predicted - left));
  const int pb = std::abs(static_cast<int>(predicted - up));
  const int pc = std::abs(static_cast<int>(predicted - up_left));
  if (pa <= pb && pa <= pc) return left;
  return pb <= pc ? up : up_left;
}

// 24-bit pixels, rows of `width` bytes; each byte was predicted from its
// left, upper and upper-left neighbours, and red and blue were stored
// relative to green (pos_r says where red is).
void RgbFilter(std::vector<uint8_t>& data, uint32_t row_bytes_plus_3, uint32_t pos_r) {
  const size_t size = data.size();
  if (row_bytes_plus_3 < 4 || row_bytes_plus_3 - 3 > size || pos_r > 2 || size < 3) BadFilter();
  const size_t width = row_bytes_plus_3 - 3;
  std::vector<uint8_t> out(size);
  size_t src = 0;
  for (size_t channel = 0; channel < 3; ++channel) {
    uint32_t prev = 0;
    for (size_t i = channel; i < size; i += 3) {
      uint32_t predicted = prev;
      // Upper neighbours exist only from the second row on: with width 6, byte 9 uses left byte 6,
      // upper byte 3 and upper-left byte 0.
      if (i >= width + 3) predicted = Paeth(prev, out[i - width], out[i - width - 3]);
      out[i] = static_cast<uint8_t>(predicted - data[src++]);
      prev = out[i];
    }
  }
  // Green sits right after pos_r, and red and blue get it added back; pos_r 0 means the order red,
  // green, blue.
  for (size_t i = pos_r; i + 2 < size; i += 3) {
    const uint8_t green = out[i + 1];
    out[i] = static_cast<uint8_t>(out[i] + green);
    out[i + 2] = static_cast<uint8_t>(out[i + 2] + green);
  }
  data.swap(out);
}

// The predictor of one sound channel: a linear combination of the last
// deltas whose weights adapt every 32 samples.
struct AudioChannel {
  uint32_t prev_byte = 0;
  int32_t prev_delta = 0;
  int32_t d1 = 0, d2 = 0, d3 = 0;
  int32_t k1 = 0, k2 = 0, k3 = 0;
  std::array<uint32_t, 7> dif{};
  uint32_t count = 0;

  uint8_t Decode(uint8_t stored) {
    d3 = d2;
    d2 = prev_delta - d1;
    d1 = prev_delta;
    uint32_t predicted = 8 * prev_byte + k1 * d1 + k2 * d2 + k3 * d3;
    predicted = ((predicted >> 3) & 0xFF) - stored;
    const uint8_t value = static_cast<uint8_t>(predicted);
    prev_delta = static_cast<int8_t>(value - prev_byte);
    prev_byte = value;
    // dif[0] sums the stored error on the predictor's scale of eight, and the other six sum it
    // with each recent delta added or subtracted; Adapt compares these totals.
    const int32_t d = static_cast<int8_t>(stored) * 8;
    const int32_t candidates[7] = {d, d - d1, d + d1, d - d2, d + d2, d - d3, d + d3};
    for (int j = 0; j < 7; ++j) dif[j] += static_cast<uint32_t>(std::abs(candidates[j]));
    // count starts at 0, so the first sample adapts at once and every 32nd one after it.
    if ((count++ & 0x1F) == 0) Adapt();
    return value;
  }

  void Adapt() {
    uint32_t min_dif = dif[0];
    int best = 0;
    dif[0] = 0;
    for (int j = 1; j < 7; ++j) {
      if (dif[j] < min_dif) min_dif = dif[j], best = j;
      dif[j] = 0;
    }
    int32_t* weights[3] = {&k1, &k2, &k3};
    if (best == 0) return;
    // The smallest total picks one weight: j 1 and 2 act on k1, 3 and 4 on k2, 5 and 6 on k3. Odd
    // j lowers it, down to -17 at most; even j raises it, up to 16 at most; j 0 changes nothing.
    // Every total then starts again from zero.
    int32_t& k = *weights[(best - 1) / 2];
    if (best % 2 == 1) {
      if (k >= -16) --k;
    } else if (k < 16) {
      ++k;
    }
  }
};

void AudioFilter(std::vector<uint8_t>& data, uint32_t channels) {
  const size_t size = data.size();
  std::vector<uint8_t> out(size);
  size_t src = 0;
  for (size_t channel = 0; channel < channels && channel < size; ++channel) {
    AudioChannel state;
    for (size_t i = channel; i < size; i += channels) out[i] = state.Decode(data[src++]);
  }
  data.swap(out);
}

}  // namespace

FilterKind IdentifyFilter(std::string_view program) {
  struct Known {
    size_t size;
    uint32_t crc;
    FilterKind kind;
  };
  static constexpr Known kKnown[] = {
      {53, 0xAD576887, FilterKind::kE8},    {57, 0x3CD7E57E, FilterKind::kE8E9},
      {120, 0x3769893F, FilterKind::kItanium}, {29, 0x0E06077D, FilterKind::kDelta},
      {149, 0x1C2C5DC8, FilterKind::kRgb},  {216, 0xBC85E701, FilterKind::kAudio},
  };
  const uint32_t crc = Crc32(program);
  for (const Known& k : kKnown) {
    // Both length and CRC must match; any other program, empty ones included, yields kUnknown.
    if (k.size == program.size() && k.crc == crc) return k.kind;
  }
  return FilterKind::kUnknown;
}

void ApplyFilter(const FilterCall& call, std::vector<uint8_t>& block) {
  // r[4] must equal the block length, and the block must end before the filter machine's global
  // area.
  if (call.r[4] != block.size() || block.size() >= kFilterGlobalAddress) BadFilter();
  switch (call.kind) {
    case FilterKind::kE8:
    case FilterKind::kE8E9:
      return X86Filter(block, call.r[6], call.kind == FilterKind::kE8E9);
    case FilterKind::kItanium:
      return ItaniumFilter(block, call.r[6]);
    case FilterKind::kDelta:
      if (block.size() >= kFilterGlobalAddress / 2) BadFilter();
      return DeltaFilter(block, call.r[0]);
    case FilterKind::kRgb:
      if (block.size() >= kFilterGlobalAddress / 2) BadFilter();
      return RgbFilter(block, call.r[0], call.r[1]);
    case FilterKind::kAudio:
      if (block.size() >= kFilterGlobalAddress / 2) BadFilter();
      return AudioFilter(block, call.r[0]);
    case FilterKind::kUnknown:
      break;
  }
  BadFilter();
}

}  // namespace pv::rar
