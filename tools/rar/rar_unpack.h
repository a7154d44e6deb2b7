// The RAR 2.9 decompressor (file headers with UNP_VER 29 and 36, methods
// 0x31-0x35): LZ77 over a 4 MB window with Huffman-coded symbols, PPMd
// blocks, and the standard filters.
//
// In a solid archive every compressed member continues the stream of the
// one before it: the window, the last distances, the Huffman tables, the
// PPMd model and the pending filters all carry over. One Unpacker is
// therefore fed the members of a solid archive in archive order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rar_bits.h"
#include "rar_buffer.h"
#include "rar_filters.h"
#include "rar_huffman.h"
#include "rar_lzcodes.h"
#include "rar_ppmd.h"

namespace pv::rar {

class Unpacker {
 public:
  Unpacker();
  ~Unpacker();
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  // Decompresses one member's packed data (decrypted, padding included)
  // into exactly unpacked_size bytes. With `solid` (the file header's
  // solid flag) the member continues the previous one's stream; without
  // it everything starts afresh. Throws EBadCompressedData when the data
  // does not decode. After a throw only a non-solid member can follow.
  std::string Unpack(std::string_view packed, uint64_t unpacked_size, bool solid);

 private:
  struct FilterDefinition {
    FilterKind kind = FilterKind::kUnknown;
    uint32_t exec_count = 0;
    uint32_t last_length = 0;
  };
  struct PendingFilter {
    FilterCall call;
    uint64_t start = 0;  // position in the decoded stream
    uint32_t length = 0;
  };

  void Reset();
  void ReadTables();
  void StartPpmBlock();
  void ReadLzTables(uint32_t header_bits);
  bool ReadEndOfBlock();
  bool DecodeLz();
  bool DecodePpm();
  int PpmByte();
  void DecodeMatch(uint32_t symbol);
  void DecodeRepeat(uint32_t symbol);
  void ReadFilterFromLz();
  void ReadFilterFromPpm();
  void AddFilter(uint8_t flags, std::string_view code);

  void PutByte(uint8_t b) { window_[unp_pos_++ & kWindowMask] = b; }
  void CopyString(uint32_t length, uint32_t distance);
  void InsertOldDistance(uint32_t distance);

  void WriteBuffered();
  void WriteWindow(uint64_t from, uint64_t to);
  void Emit(const uint8_t* data, size_t size);
  void RunFilters(size_t index);

  static constexpr uint32_t kWindowSize = 0x400000;
  static constexpr uint32_t kWindowMask = kWindowSize - 1;

  ZeroedBuffer window_;
  uint64_t unp_pos_ = 0;  // decoded so far, over all members of the stream
  uint64_t wr_pos_ = 0;   // of which handed out (filtered) so far

  BitReader in_;
  std::string out_;
  uint64_t out_limit_ = 0;
  uint64_t written_ = 0;  // bytes of this member handed out, also past the limit

  HuffmanDecoder main_code_, dist_code_, low_dist_code_, length_code_;
  std::array<uint8_t, lz::kTableSize> old_table_{};
  bool tables_read_ = false;
  std::array<uint32_t, 4> old_dist_{};
  uint32_t last_length_ = 0;
  uint32_t prev_low_dist_ = 0;
  uint32_t low_dist_repeat_ = 0;

  bool ppm_block_ = false;
  int ppm_escape_ = 2;
  std::unique_ptr<PpmModel> ppm_;
  RarRangeDecoder ppm_coder_;  // reads from in_

  std::vector<FilterDefinition> filters_;
  std::vector<PendingFilter> pending_;
  size_t last_filter_ = 0;
};

}  // namespace pv::rar
