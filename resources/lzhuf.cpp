#include "resources/lzhuf.h"

#include <algorithm>
#include <array>
#include <memory>

#include "foundation/littleendian.h"

namespace pv {

namespace {

// The classic parameters. Changing any of them changes the stream format.
constexpr int kRingSize = 4096;                  // N
constexpr int kLookAhead = 60;                   // F
constexpr int kThreshold = 2;                    // shorter matches are literals
constexpr int kNil = kRingSize;                  // "no node" in the match trees
constexpr int kCodes = 256 - kThreshold + kLookAhead;  // literals + lengths: 314
constexpr int kTableSize = kCodes * 2 - 1;       // nodes of the Huffman tree (T)
constexpr int kRoot = kTableSize - 1;            // R
constexpr unsigned kMaxFreq = 0x8000;            // halve the counts at this root count
constexpr int kRingStart = kRingSize - kLookAhead;  // first write position: 4036

// Match positions: the upper 6 bits are Huffman coded with a fixed table,
// the lower 6 bits follow verbatim.
constexpr std::array<uint8_t, 64> kPosLen = {
    3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
constexpr std::array<uint8_t, 64> kPosCode = {
    0x00, 0x20, 0x30, 0x40, 0x50, 0x58, 0x60, 0x68,
    0x70, 0x78, 0x80, 0x88, 0x90, 0x94, 0x98, 0x9C,
    0xA0, 0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC,
    0xC0, 0xC2, 0xC4, 0xC6, 0xC8, 0xCA, 0xCC, 0xCE,
    0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDC, 0xDE,
    0xE0, 0xE2, 0xE4, 0xE6, 0xE8, 0xEA, 0xEC, 0xEE,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
    0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

// The decoding tables (d_code, d_len) are the inverse of the two above:
// for every possible first byte of a position code, the upper 6 bits it
// stands for and the length of its prefix.
struct PositionDecodeTables {
  std::array<uint8_t, 256> upper{};
  std::array<uint8_t, 256> length{};
};

constexpr PositionDecodeTables MakePositionDecodeTables() {
  PositionDecodeTables t;
  for (int i = 0; i < 64; i++) {
    const int span = 1 << (8 - kPosLen[i]);
    for (int b = kPosCode[i]; b < kPosCode[i] + span; b++) {
      t.upper[b] = static_cast<uint8_t>(i);
      t.length[b] = kPosLen[i];
    }
  }
  return t;
}
constexpr PositionDecodeTables kPosDecode = MakePositionDecodeTables();
static_assert(kPosDecode.upper[0x1F] == 0 && kPosDecode.upper[0x20] == 1 &&
              kPosDecode.upper[0x50] == 4 && kPosDecode.upper[0x8F] == 11 &&
              kPosDecode.upper[0xC0] == 24 && kPosDecode.upper[0xFF] == 63);
static_assert(kPosDecode.length[0x4F] == 4 && kPosDecode.length[0x90] == 6 &&
              kPosDecode.length[0xEF] == 7 && kPosDecode.length[0xF0] == 8);

// The adaptive Huffman tree shared by both directions (StartHuff, update,
// reconst). Nodes sit in pairs (2m, 2m+1) ordered by frequency; a leaf's
// son entry is its code + kTableSize.
class HuffmanModel {
 public:
  HuffmanModel() {
    for (int i = 0; i < kCodes; i++) {
      freq_[i] = 1;
      son_[i] = i + kTableSize;
      parent_[i + kTableSize] = i;
    }
    for (int i = 0, j = kCodes; j <= kRoot; i += 2, j++) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = i;
      parent_[i] = parent_[i + 1] = j;
    }
    freq_[kTableSize] = 0xFFFF;  // sentinel: stops the search in Update
    parent_[kRoot] = 0;
  }

  // The bits of `code` from the root down, each 0 or 1, into `path`;
  // returns how many.
  int PathOf(int code, std::array<uint8_t, kCodes>& path) const {
    int depth = 0;
    int k = parent_[code + kTableSize];
    do {
      path[depth++] = static_cast<uint8_t>(k & 1);
    } while ((k = parent_[k]) != kRoot);
    std::reverse(path.begin(), path.begin() + depth);
    return depth;
  }

  int RootChildren() const { return son_[kRoot]; }
  // The child pair of an inner node, or code + kTableSize for a leaf.
  int Son(int node) const { return son_[node]; }

  // Counts one more occurrence of `code` and restores the ordering.
  void Update(int code) {
    if (freq_[kRoot] == kMaxFreq) Reconstruct();
    int c = parent_[code + kTableSize];
    do {
      const unsigned k = ++freq_[c];
      int l = c + 1;
      if (k > freq_[l]) {
        while (k > freq_[++l]) {
        }
        l--;
        SwapNodes(c, l, k);
        c = l;
      }
    } while ((c = parent_[c]) != 0);
  }

 private:
  // Node c just got count k, which is larger than that of l; c and l trade
  // places (and subtrees).
  void SwapNodes(int c, int l, unsigned k) {
    freq_[c] = freq_[l];
    freq_[l] = k;
    const int i = son_[c];
    parent_[i] = l;
    if (i < kTableSize) parent_[i + 1] = l;
    const int j = son_[l];
    son_[l] = i;
    parent_[j] = c;
    if (j < kTableSize) parent_[j + 1] = c;
    son_[c] = j;
  }

  // Halves all counts and rebuilds the tree from the leaves.
  void Reconstruct() {
    int j = 0;
    for (int i = 0; i < kTableSize; i++) {
      if (son_[i] >= kTableSize) {
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        j++;
      }
    }
    for (int i = 0, n = kCodes; n < kTableSize; i += 2, n++) {
      const unsigned f = freq_[i] + freq_[i + 1];
      int k = n - 1;
      while (k >= 0 && f < freq_[k]) k--;
      k++;
      std::copy_backward(freq_.begin() + k, freq_.begin() + n, freq_.begin() + n + 1);
      freq_[k] = f;
      std::copy_backward(son_.begin() + k, son_.begin() + n, son_.begin() + n + 1);
      son_[k] = i;
    }
    for (int i = 0; i < kTableSize; i++) {
      const int k = son_[i];
      if (k >= kTableSize) {
        parent_[k] = i;
      } else {
        parent_[k] = parent_[k + 1] = i;
      }
    }
  }

  std::array<unsigned, kTableSize + 1> freq_{};
  std::array<int, kTableSize + kCodes> parent_{};
  std::array<int, kTableSize> son_{};
};

// Bits, most significant first, packed into bytes; the last byte is padded
// with zero bits.
class BitWriter {
 public:
  explicit BitWriter(std::string& out) : out_(out) {}
  void PutBit(unsigned bit) {
    acc_ = static_cast<uint8_t>((acc_ << 1) | (bit & 1));
    if (++count_ == 8) Flush();
  }
  void PutBits(unsigned value, int bits) {
    for (int i = bits - 1; i >= 0; i--) PutBit((value >> i) & 1);
  }
  void Finish() {
    if (count_ > 0) {
      acc_ = static_cast<uint8_t>(acc_ << (8 - count_));
      Flush();
    }
  }

 private:
  void Flush() {
    out_.push_back(static_cast<char>(acc_));
    acc_ = 0;
    count_ = 0;
  }
  std::string& out_;
  uint8_t acc_ = 0;
  int count_ = 0;
};

// The reading side. The classic decoder silently read zero bits past the
// end of its input; here running out means the stream is damaged.
class BitReader {
 public:
  explicit BitReader(std::string_view data) : data_(data) {}
  unsigned GetBit() {
    if (pos_ >= data_.size() * 8) throw EDecompressError("LZH decompression: the compressed data ends too early");
    const auto byte = static_cast<uint8_t>(data_[pos_ >> 3]);
    const unsigned bit = (byte >> (7 - (pos_ & 7))) & 1;
    pos_++;
    return bit;
  }
  unsigned GetBits(int bits) {
    unsigned value = 0;
    for (int i = 0; i < bits; i++) value = (value << 1) | GetBit();
    return value;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// The LZSS side of the encoder: binary search trees over the ring buffer
// that find the longest (and, among equals, the nearest) earlier match of
// the look-ahead (InitTree, InsertNode, DeleteNode).
class MatchFinder {
 public:
  MatchFinder() {
    std::fill(right_.begin() + kRingSize + 1, right_.end(), kNil);
    std::fill(parent_.begin(), parent_.end(), kNil);
  }

  uint8_t* Ring() { return ring_.data(); }
  int MatchLength() const { return matchLength_; }
  int MatchPosition() const { return matchPosition_; }
  void LimitMatchLength(int len) { matchLength_ = std::min(matchLength_, len); }

  // Inserts the string at r; sets the match found on the way.
  void Insert(int r) {
    int cmp = 1;
    const uint8_t* key = &ring_[r];
    int p = kRingSize + 1 + key[0];
    right_[r] = left_[r] = kNil;
    matchLength_ = 0;
    for (;;) {
      if (cmp >= 0) {
        if (right_[p] == kNil) {
          right_[p] = r;
          parent_[r] = p;
          return;
        }
        p = right_[p];
      } else {
        if (left_[p] == kNil) {
          left_[p] = r;
          parent_[r] = p;
          return;
        }
        p = left_[p];
      }
      int i = 1;
      for (; i < kLookAhead; i++) {
        if ((cmp = key[i] - ring_[p + i]) != 0) break;
      }
      if (i > kThreshold) {
        const int distance = ((r - p) & (kRingSize - 1)) - 1;
        if (i > matchLength_) {
          matchPosition_ = distance;
          if ((matchLength_ = i) >= kLookAhead) break;
        }
        if (i == matchLength_ && distance < matchPosition_) matchPosition_ = distance;
      }
    }
    ReplaceNode(p, r);
  }

  void Delete(int p) {
    if (parent_[p] == kNil) return;
    int q;
    if (right_[p] == kNil) {
      q = left_[p];
    } else if (left_[p] == kNil) {
      q = right_[p];
    } else {
      q = left_[p];
      if (right_[q] != kNil) {
        do {
          q = right_[q];
        } while (right_[q] != kNil);
        right_[parent_[q]] = left_[q];
        parent_[left_[q]] = parent_[q];
        left_[q] = left_[p];
        parent_[left_[p]] = q;
      }
      right_[q] = right_[p];
      parent_[right_[p]] = q;
    }
    parent_[q] = parent_[p];
    if (right_[parent_[p]] == p) {
      right_[parent_[p]] = q;
    } else {
      left_[parent_[p]] = q;
    }
    parent_[p] = kNil;
  }

 private:
  // A full-length match: r takes p's place in the tree (p is older).
  void ReplaceNode(int p, int r) {
    parent_[r] = parent_[p];
    left_[r] = left_[p];
    right_[r] = right_[p];
    parent_[left_[p]] = r;
    parent_[right_[p]] = r;
    if (right_[parent_[p]] == p) {
      right_[parent_[p]] = r;
    } else {
      left_[parent_[p]] = r;
    }
    parent_[p] = kNil;
  }

  // The ring plus a copy of its first F-1 bytes, so comparisons need no wrap.
  std::array<uint8_t, kRingSize + kLookAhead - 1> ring_{};
  // Nodes 0..N-1 are ring positions, N is "nil", N+1..N+256 the tree roots,
  // one per first byte. All three arrays cover every index so that no
  // sequence of operations can step outside them.
  std::array<int, kRingSize + 257> left_{};
  std::array<int, kRingSize + 257> right_{};
  std::array<int, kRingSize + 257> parent_{};
  int matchPosition_ = 0;
  int matchLength_ = 0;
};

class Encoder {
 public:
  Encoder(std::string_view input, std::string& out) : input_(input), bits_(out) {}

  void Run() {
    if (input_.empty()) return;
    uint8_t* ring = finder_.Ring();
    int s = 0;
    int r = kRingStart;
    std::fill(ring, ring + r, ' ');
    int len = 0;
    while (len < kLookAhead && next_ < input_.size()) ring[r + len++] = NextByte();
    for (int i = 1; i <= kLookAhead; i++) finder_.Insert(r - i);
    finder_.Insert(r);
    do {
      finder_.LimitMatchLength(len);
      int matched = finder_.MatchLength();
      if (matched <= kThreshold) {
        matched = 1;
        EncodeCode(ring[r]);
      } else {
        EncodeCode(255 - kThreshold + matched);
        EncodePosition(finder_.MatchPosition());
      }
      int i = 0;
      for (; i < matched && next_ < input_.size(); i++) {
        finder_.Delete(s);
        const uint8_t c = NextByte();
        ring[s] = c;
        if (s < kLookAhead - 1) ring[s + kRingSize] = c;
        s = (s + 1) & (kRingSize - 1);
        r = (r + 1) & (kRingSize - 1);
        finder_.Insert(r);
      }
      for (; i < matched; i++) {
        finder_.Delete(s);
        s = (s + 1) & (kRingSize - 1);
        r = (r + 1) & (kRingSize - 1);
        if (--len) finder_.Insert(r);
      }
    } while (len > 0);
    bits_.Finish();
  }

 private:
  uint8_t NextByte() { return static_cast<uint8_t>(input_[next_++]); }

  void EncodeCode(int code) {
    std::array<uint8_t, kCodes> path;
    const int depth = huffman_.PathOf(code, path);
    for (int i = 0; i < depth; i++) bits_.PutBit(path[i]);
    huffman_.Update(code);
  }

  void EncodePosition(int position) {
    const int upper = position >> 6;
    bits_.PutBits(kPosCode[upper] >> (8 - kPosLen[upper]), kPosLen[upper]);
    bits_.PutBits(position & 0x3F, 6);
  }

  std::string_view input_;
  size_t next_ = 0;
  BitWriter bits_;
  HuffmanModel huffman_;
  MatchFinder finder_;
};

class Decoder {
 public:
  explicit Decoder(std::string_view data) : bits_(data) {}

  void Run(size_t size, std::string& out) {
    std::fill(ring_.begin(), ring_.begin() + kRingStart, ' ');
    int r = kRingStart;
    while (out.size() < size) {
      const int c = DecodeCode();
      if (c < 256) {
        out.push_back(static_cast<char>(c));
        ring_[r] = static_cast<uint8_t>(c);
        r = (r + 1) & (kRingSize - 1);
        continue;
      }
      const int from = (r - DecodePosition() - 1) & (kRingSize - 1);
      const int length = c - 255 + kThreshold;
      for (int k = 0; k < length && out.size() < size; k++) {
        const uint8_t b = ring_[(from + k) & (kRingSize - 1)];
        out.push_back(static_cast<char>(b));
        ring_[r] = b;
        r = (r + 1) & (kRingSize - 1);
      }
    }
  }

 private:
  int DecodeCode() {
    int c = huffman_.RootChildren();
    while (c < kTableSize) c = huffman_.Son(c + static_cast<int>(bits_.GetBit()));
    c -= kTableSize;
    huffman_.Update(c);
    return c;
  }

  int DecodePosition() {
    unsigned first = bits_.GetBits(8);
    const unsigned upper = kPosDecode.upper[first];
    const int more = kPosDecode.length[first] - 2;
    for (int i = 0; i < more; i++) first = (first << 1) | bits_.GetBit();
    return static_cast<int>((upper << 6) | (first & 0x3F));
  }

  BitReader bits_;
  HuffmanModel huffman_;
  std::array<uint8_t, kRingSize> ring_{};
};

// Every code costs at least one bit and a match at least nine more, so one
// input byte can never produce more than this many output bytes. A larger
// claimed size means the payload is damaged; checking it first keeps a
// corrupted size field from reserving gigabytes.
constexpr size_t kMaxExpansion = 8 * kLookAhead / 10 + 1;

uint32_t ReadDword(std::string_view data, size_t at) {
  return ReadLittleEndian32(data.data() + at);
}

void AppendDword(std::string& out, uint32_t v) {
  AppendLittleEndian(out, v, 4);
}

}  // namespace

std::string LzhufEncode(std::string_view data) {
  std::string out;
  auto encoder = std::make_unique<Encoder>(data, out);
  encoder->Run();
  return out;
}

std::string LzhufDecode(std::string_view data, size_t uncompressedSize) {
  if (uncompressedSize / kMaxExpansion > data.size()) {
    throw EDecompressError("LZH decompression: the compressed data is too short for the stated size");
  }
  std::string out;
  out.reserve(uncompressedSize);
  auto decoder = std::make_unique<Decoder>(data);
  decoder->Run(uncompressedSize, out);
  return out;
}

std::string CompressPayload(std::string_view data) {
  if (data.size() > UINT32_MAX) throw EWriteError("LZH compression: the file is larger than 4 GB");
  std::string out;
  AppendDword(out, kLzhufTag);
  AppendDword(out, static_cast<uint32_t>(data.size()));
  out += LzhufEncode(data);
  return out;
}

std::string DecompressPayload(std::string_view payload) {
  const uint32_t tag = payload.size() >= 4 ? ReadDword(payload, 0) : 0;
  if (tag == kLzrwTag) {
    throw EDecompressError("Lzrw1 decompression : the LZRW1/KH method is not supported");
  }
  if (tag != kLzhufTag || payload.size() < 8) {
    throw EDecompressError("Lzrw1 decompression : input stream contains no valid header !");
  }
  return LzhufDecode(payload.substr(8), ReadDword(payload, 4));
}

}  // namespace pv
