#include "rar_unpack.h"

#include <algorithm>

#include "rar_errors.h"
#include "rar_lzcodes.h"

namespace pv::rar {

namespace {

using namespace lz;

// Decoding stops to hand out data when fewer bytes than this are left
// between the decoded end and the first byte not yet handed out; the
// longest single copy (a PPMd match) is 287 bytes.
constexpr uint32_t kFlushMargin = 0x1000;
constexpr size_t kMaxFilterDefinitions = 1024;
constexpr size_t kMaxPendingFilters = 8192;

[[noreturn]] void Damaged() { throw EBadCompressedData("Damaged compressed data"); }

// Numbers in filter parameters: 4, 8, 16 or 32 bits after a 2-bit tag.
uint32_t ReadFilterNumber(BitReader& in) {
  const uint32_t data = in.Peek16();
  switch (data & 0xC000) {
    case 0:
      in.Skip(6);
      return (data >> 10) & 0xF;
    case 0x4000:
      if ((data & 0x3C00) == 0) {
        in.Skip(14);
        return 0xFFFFFF00 | ((data >> 2) & 0xFF);
      }
      in.Skip(10);
      return (data >> 6) & 0xFF;
    case 0x8000:
      in.Skip(2);
      return in.Read(16);
    default: {
      in.Skip(2);
      const uint32_t high = in.Read(16);
      return (high << 16) | in.Read(16);
    }
  }
}

}  // namespace

Unpacker::Unpacker() : window_(AllocateZeroed(kWindowSize)) { ppm_coder_.SetInput(in_); }
Unpacker::~Unpacker() = default;

void Unpacker::Reset() {
  unp_pos_ = wr_pos_ = 0;
  old_table_.fill(0);
  tables_read_ = false;
  old_dist_.fill(0);
  last_length_ = prev_low_dist_ = low_dist_repeat_ = 0;
  ppm_block_ = false;
  ppm_escape_ = 2;
  ppm_.reset();
  filters_.clear();
  pending_.clear();
  last_filter_ = 0;
}

std::string Unpacker::Unpack(std::string_view packed, uint64_t unpacked_size, bool solid) {
  // An empty file has no data at all, not even tables; it leaves a solid
  // stream as it was.
  if (packed.empty() && unpacked_size == 0) return {};
  if (!solid) Reset();
  in_ = BitReader(packed);
  out_.clear();
  out_limit_ = unpacked_size;
  written_ = 0;
  if (!tables_read_) ReadTables();
  // The archiver ends every member with an end-of-file code; a stream
  // without one ends when its data runs out.
  for (bool more = true; more && !in_.Overrun();) {
    if (unp_pos_ - wr_pos_ > kWindowSize - kFlushMargin) {
      WriteBuffered();
      if (written_ > out_limit_) break;
    }
    more = ppm_block_ ? DecodePpm() : DecodeLz();
  }
  WriteBuffered();
  if (out_.size() != unpacked_size) Damaged();
  return std::move(out_);
}

// ------------------------------------------------------------- tables

void Unpacker::ReadTables() {
  in_.AlignToByte();
  const uint32_t bits = in_.Peek16();
  if (bits & 0x8000) return StartPpmBlock();
  ReadLzTables(bits);
}

// A PPMd block starts with a byte of flags (bit 7 marks the block, bit 6 a
// new escape symbol, bit 5 a new model, bits 0-4 its order) at a byte
// boundary. Without a new model the block goes on with the last one.
void Unpacker::StartPpmBlock() {
  ppm_block_ = true;
  const unsigned flags = in_.ReadByte();
  const bool new_model = (flags & 0x20) != 0;
  const unsigned megabytes = new_model ? in_.ReadByte() + 1u : 0;
  if (!new_model && !(ppm_ && ppm_->started())) Damaged();
  if (flags & 0x40) ppm_escape_ = in_.ReadByte();
  ppm_coder_.Init();
  if (!new_model) return;
  unsigned order = (flags & 0x1F) + 1;
  if (order > 16) order = 16 + (order - 16) * 3;
  if (order == 1) {
    ppm_.reset();
    Damaged();
  }
  if (!ppm_) ppm_ = std::make_unique<PpmModel>();
  ppm_->Start(order, megabytes << 20);
}

// The code lengths of the four Huffman tables, themselves Huffman-coded,
// each as a difference to the previous table unless the block says to
// start from zero.
void Unpacker::ReadLzTables(uint32_t header_bits) {
  ppm_block_ = false;
  prev_low_dist_ = low_dist_repeat_ = 0;
  if (!(header_bits & 0x4000)) old_table_.fill(0);
  in_.Skip(2);

  uint8_t bit_lengths[kBitLengthCodes];
  for (size_t i = 0; i < kBitLengthCodes;) {
    const uint8_t length = static_cast<uint8_t>(in_.Read(4));
    if (length != 15) {
      bit_lengths[i++] = length;
      continue;
    }
    const uint32_t zeros = in_.Read(4);
    if (zeros == 0) {
      bit_lengths[i++] = 15;
      continue;
    }
    for (uint32_t n = zeros + 2; n > 0 && i < kBitLengthCodes; --n) bit_lengths[i++] = 0;
  }
  HuffmanDecoder length_coder;
  length_coder.Build(bit_lengths, kBitLengthCodes);

  std::array<uint8_t, kTableSize> table{};
  for (size_t i = 0; i < kTableSize;) {
    const uint32_t number = length_coder.Decode(in_);
    if (number < 16) {
      table[i] = static_cast<uint8_t>((number + old_table_[i]) & 0xF);
      ++i;
      continue;
    }
    const uint32_t count = (number & 1) == 0 ? in_.Read(3) + 3 : in_.Read(7) + 11;
    if (number < 18 && i == 0) Damaged();
    for (uint32_t n = count; n > 0 && i < kTableSize; --n, ++i) table[i] = number < 18 ? table[i - 1] : 0;
  }
  if (in_.Overrun()) Damaged();
  tables_read_ = true;
  main_code_.Build(&table[0], kMainCodes);
  dist_code_.Build(&table[kMainCodes], kDistCodes);
  low_dist_code_.Build(&table[kMainCodes + kDistCodes], kLowDistCodes);
  length_code_.Build(&table[kMainCodes + kDistCodes + kLowDistCodes], kLengthCodes);
  old_table_ = table;
}

// Symbol 256: the end of a block of this member (new tables follow) or
// the end of the member (new tables may start the next one).
bool Unpacker::ReadEndOfBlock() {
  const uint32_t bits = in_.Peek16();
  bool new_table = true;
  bool new_file = false;
  if (bits & 0x8000) {
    in_.Skip(1);
  } else {
    new_file = true;
    new_table = (bits & 0x4000) != 0;
    in_.Skip(2);
  }
  tables_read_ = !new_table;
  if (new_file) return false;
  ReadTables();
  return true;
}

// ----------------------------------------------------------------- LZ

bool Unpacker::DecodeLz() {
  const uint32_t symbol = main_code_.Decode(in_);
  if (symbol < 256) {
    PutByte(static_cast<uint8_t>(symbol));
  } else if (symbol >= 271) {
    DecodeMatch(symbol - 271);
  } else if (symbol == 256) {
    return ReadEndOfBlock();
  } else if (symbol == 257) {
    ReadFilterFromLz();
  } else {
    DecodeRepeat(symbol);
  }
  return true;
}

// A new match: length slot from the main symbol, distance from the
// distance code, with the low four bits of long distances coded apart.
void Unpacker::DecodeMatch(uint32_t length_slot) {
  uint32_t length = kLengthBase[length_slot] + 3u;
  if (kLengthBits[length_slot] > 0) length += in_.Read(kLengthBits[length_slot]);
  const uint32_t slot = dist_code_.Decode(in_);
  if (slot >= kDistCodes) Damaged();
  uint32_t distance = kDistance.base[slot] + 1;
  const unsigned bits = kDistance.bits[slot];
  if (bits > 0 && slot > 9) {
    if (bits > 4) distance += in_.Read(bits - 4) << 4;
    if (low_dist_repeat_ > 0) {
      --low_dist_repeat_;
      distance += prev_low_dist_;
    } else {
      const uint32_t low = low_dist_code_.Decode(in_);
      if (low == 16) {
        low_dist_repeat_ = kLowDistRepeat - 1;
        distance += prev_low_dist_;
      } else {
        distance += low;
        prev_low_dist_ = low;
      }
    }
  } else if (bits > 0) {
    distance += in_.Read(bits);
  }
  if (distance >= 0x2000) {
    ++length;
    if (distance >= 0x40000) ++length;
  }
  InsertOldDistance(distance);
  last_length_ = length;
  CopyString(length, distance);
}

// Symbols 258-270: the last match again, one of the four last distances
// with a new length, or a short match of length 2.
void Unpacker::DecodeRepeat(uint32_t symbol) {
  if (symbol == 258) {
    if (last_length_ != 0) CopyString(last_length_, old_dist_[0]);
    return;
  }
  if (symbol < 263) {
    const size_t index = symbol - 259;
    const uint32_t distance = old_dist_[index];
    for (size_t i = index; i > 0; --i) old_dist_[i] = old_dist_[i - 1];
    old_dist_[0] = distance;
    const uint32_t slot = length_code_.Decode(in_);
    if (slot >= kLengthCodes) Damaged();
    uint32_t length = kLengthBase[slot] + 2u;
    if (kLengthBits[slot] > 0) length += in_.Read(kLengthBits[slot]);
    last_length_ = length;
    CopyString(length, distance);
    return;
  }
  const size_t slot = symbol - 263;
  uint32_t distance = kShortBase[slot] + 1u;
  if (kShortBits[slot] > 0) distance += in_.Read(kShortBits[slot]);
  InsertOldDistance(distance);
  last_length_ = 2;
  CopyString(2, distance);
}

void Unpacker::InsertOldDistance(uint32_t distance) {
  old_dist_[3] = old_dist_[2];
  old_dist_[2] = old_dist_[1];
  old_dist_[1] = old_dist_[0];
  old_dist_[0] = distance;
}

// Byte by byte, since source and destination may overlap.
void Unpacker::CopyString(uint32_t length, uint32_t distance) {
  uint64_t from = unp_pos_ - distance;
  while (length-- > 0) PutByte(window_[from++ & kWindowMask]);
}

// --------------------------------------------------------------- PPMd

int Unpacker::PpmByte() {
  const int c = ppm_->DecodeChar(ppm_coder_);
  if (c < 0) Damaged();
  return c;
}

// Inside a PPMd block the escape symbol introduces commands: new tables,
// end of file, a filter, or a match.
bool Unpacker::DecodePpm() {
  const int c = PpmByte();
  if (c != ppm_escape_) {
    PutByte(static_cast<uint8_t>(c));
    return true;
  }
  switch (PpmByte()) {
    case 0:
      ReadTables();
      return true;
    case 2:
      return false;
    case 3:
      ReadFilterFromPpm();
      return true;
    case 4: {
      uint32_t distance = 0;
      for (int i = 0; i < 3; ++i) distance = (distance << 8) | static_cast<uint32_t>(PpmByte());
      const uint32_t length = static_cast<uint32_t>(PpmByte());
      CopyString(length + 32, distance + 2);
      return true;
    }
    case 5:
      CopyString(static_cast<uint32_t>(PpmByte()) + 4, 1);
      return true;
    default:  // 1 and anything else: the escape byte itself
      PutByte(static_cast<uint8_t>(c));
      return true;
  }
}

// ------------------------------------------------------------ filters

void Unpacker::ReadFilterFromLz() {
  const auto flags = static_cast<uint8_t>(in_.Read(8));
  uint32_t length = (flags & 7) + 1u;
  if (length == 7) {
    length = in_.Read(8) + 7;
  } else if (length == 8) {
    length = in_.Read(16);
  }
  std::string code(length, '\0');
  for (char& b : code) b = static_cast<char>(in_.Read(8));
  if (in_.Overrun()) Damaged();
  AddFilter(flags, code);
}

void Unpacker::ReadFilterFromPpm() {
  const auto flags = static_cast<uint8_t>(PpmByte());
  uint32_t length = (flags & 7) + 1u;
  if (length == 7) {
    length = static_cast<uint32_t>(PpmByte()) + 7;
  } else if (length == 8) {
    length = static_cast<uint32_t>(PpmByte()) << 8;
    length |= static_cast<uint32_t>(PpmByte());
  }
  std::string code(length, '\0');
  for (char& b : code) b = static_cast<char>(PpmByte());
  AddFilter(flags, code);
}

// A filter record: which filter (a new program or one seen before), where
// its block starts relative to the decoding position, how long it is, and
// register values. The block is filtered when it has been decoded.
void Unpacker::AddFilter(uint8_t flags, std::string_view code) {
  BitReader in(code);
  size_t index = last_filter_;
  if (flags & 0x80) {
    index = ReadFilterNumber(in);
    if (index == 0) {
      filters_.clear();
      pending_.clear();
    } else {
      --index;
    }
  }
  if (index > filters_.size() || index >= kMaxFilterDefinitions || pending_.size() >= kMaxPendingFilters) Damaged();
  last_filter_ = index;
  const bool is_new = index == filters_.size();
  if (is_new) {
    filters_.emplace_back();
  } else {
    ++filters_[index].exec_count;
  }
  FilterDefinition& definition = filters_[index];

  PendingFilter f;
  uint32_t block_start = ReadFilterNumber(in);
  if (flags & 0x40) block_start += 258;
  f.start = unp_pos_ + block_start;
  f.length = (flags & 0x20) ? ReadFilterNumber(in) : definition.last_length;
  definition.last_length = f.length;
  if (f.length >= kFilterGlobalAddress) Damaged();
  f.call.r[3] = kFilterGlobalAddress;
  f.call.r[4] = f.length;
  f.call.r[5] = definition.exec_count;
  if (flags & 0x10) {
    const uint32_t mask = in.Read(7);
    for (unsigned i = 0; i < 7; ++i) {
      if (mask & (1u << i)) f.call.r[i] = ReadFilterNumber(in);
    }
  }
  if (is_new) {
    const uint32_t size = ReadFilterNumber(in);
    if (size == 0 || size >= 0x10000) Damaged();
    std::string program(size, '\0');
    for (char& b : program) b = static_cast<char>(in.Read(8));
    if (in.Overrun()) Damaged();
    definition.kind = IdentifyFilter(program);
  }
  // Programs other than the standard filters are never written by the
  // archiver; meeting one means the data is not what it should be.
  if (definition.kind == FilterKind::kUnknown) Damaged();
  f.call.kind = definition.kind;
  pending_.push_back(f);
}

// ------------------------------------------------------------- output

void Unpacker::Emit(const uint8_t* data, size_t size) {
  if (written_ < out_limit_) {
    const size_t room = static_cast<size_t>(std::min<uint64_t>(size, out_limit_ - written_));
    out_.append(reinterpret_cast<const char*>(data), room);
  }
  written_ += size;
}

void Unpacker::WriteWindow(uint64_t from, uint64_t to) {
  while (from < to) {
    const uint32_t offset = static_cast<uint32_t>(from & kWindowMask);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(to - from, kWindowSize - offset));
    Emit(&window_[offset], n);
    from += n;
  }
}

// Filters pending_[index] and every later filter on the same block, and
// hands out the result.
void Unpacker::RunFilters(size_t index) {
  const uint64_t start = pending_[index].start;
  const uint32_t length = pending_[index].length;
  std::vector<uint8_t> block(length);
  for (uint32_t i = 0; i < length; ++i) block[i] = window_[(start + i) & kWindowMask];
  size_t end = index;
  do {
    FilterCall call = pending_[end].call;
    call.r[6] = static_cast<uint32_t>(written_);
    ApplyFilter(call, block);
    ++end;
  } while (end < pending_.size() && pending_[end].start == start && pending_[end].length == block.size());
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index),
                 pending_.begin() + static_cast<std::ptrdiff_t>(end));
  Emit(block.data(), block.size());
}

// Hands out everything decoded so far, filtering the blocks whose filters
// are due, and stops before a filter block that is not yet complete.
void Unpacker::WriteBuffered() {
  uint64_t border = wr_pos_;
  for (size_t i = 0; i < pending_.size();) {
    const PendingFilter& f = pending_[i];
    if (f.start < border) {
      // Overlaps data already handed out: it can never run.
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (f.start >= unp_pos_) {
      ++i;
      continue;
    }
    WriteWindow(border, f.start);
    border = f.start;
    if (f.length > unp_pos_ - border) {
      wr_pos_ = border;
      return;
    }
    border += f.length;
    RunFilters(i);
  }
  WriteWindow(border, unp_pos_);
  wr_pos_ = unp_pos_;
}

}  // namespace pv::rar
