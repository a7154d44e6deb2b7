// The RAR 2.9 compressor: LZ77 over the dictionary with Huffman-coded
// symbols, in the form Unpacker (rar_unpack.h) decodes. It writes literals,
// new matches (with the low four bits of long distances coded apart), the
// four last distances again, and the last match again; never PPMd blocks or
// filters.
//
// Levels 1 to 5 trade speed for size: hash chains searched deeper as the
// level rises, and from level 3 on lazy matching (a match is held back for
// one byte when the next position starts a better one).
//
// In a solid archive one Compressor writes the whole stream: the dictionary,
// the last distances and the last length carry over from one member to the
// next, exactly as the decompressor keeps them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rar_buffer.h"

namespace pv::rar {

class Compressor {
 public:
  // level 1..5; dictionary_size a power of two from 64 KB to 4 MB: no
  // distance reaches further back.
  Compressor(int level, uint32_t dictionary_size);
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // One member's packed data, ending with the end-of-file code (the next
  // member starts with new tables). With `solid` the member continues the
  // stream of the previous Compress, as a member with the file header's
  // solid flag does; without it everything starts afresh. `data` must not
  // be empty: an empty member has no packed data at all.
  std::string Compress(std::string_view data, bool solid);

  // Forgets the last Compress, for a member that is stored after all: the
  // stream goes on as if that member had never been compressed.
  void Undo();

 private:
  struct Token {
    uint8_t kind;       // a TokenKind
    uint16_t length;    // literal: the byte
    uint32_t distance;  // new match: the distance; repeat: the index 0..3
  };
  struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;  // new match: the distance; repeat: unused
    int repeat = -1;        // 0..3 for one of the last distances
    int score = 0;          // bits saved against literals, estimated
  };
  struct StreamState {
    uint64_t end;
    std::array<uint32_t, 4> old_dist;
    uint32_t last_length;
  };

  void Restart();
  void TrimHistory();
  const uint8_t* At(uint64_t pos) const { return reinterpret_cast<const uint8_t*>(history_.data()) + (pos - base_); }
  void InsertUpTo(uint64_t pos);
  Match FindMatch(uint64_t pos) const;
  void Take(const Match& m);
  void Literal(uint8_t byte);
  void FlushBlock(bool last);

  int level_;
  uint32_t dictionary_;
  uint32_t max_chain_;
  uint32_t good_length_;
  uint32_t nice_length_;
  uint32_t lazy_limit_;  // lazy matching only below this length; 0: greedy
  uint32_t hash_bits_;

  // The stream: history_ holds its bytes from base_ on (at least the last
  // dictionary's worth before the current member); positions count from
  // the first byte the Compressor ever saw, so chain entries of an earlier
  // stream are told apart by stream_start_.
  std::string history_;
  uint64_t base_ = 0;
  uint64_t stream_start_ = 0;
  uint64_t member_start_ = 0;
  uint64_t end_ = 0;      // one past the last byte in history_
  uint64_t inserted_ = 0;  // positions below this are in the hash chains
  std::vector<uint32_t> head_;  // hash -> position + 1 (0: none)
  ZeroedBuffer prev_;           // position & window mask -> earlier position + 1
  uint32_t prev_mask_ = 0;

  std::array<uint32_t, 4> old_dist_{};
  uint32_t last_length_ = 0;
  StreamState before_last_{};

  std::vector<Token> tokens_;  // the current block
  std::string out_;
  uint64_t bit_buffer_ = 0;
  unsigned bit_count_ = 0;
};

// Code lengths (at most max_bits, every used symbol at least 1) of a
// Huffman code for these frequencies. The code is always complete: with
// fewer than two used symbols, symbols 0 and 1 stand in.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& freq, unsigned max_bits);

}  // namespace pv::rar
