#include "rar_compress.h"

#include <algorithm>
#include <cstring>
#include <queue>

#include "rar_errors.h"
#include "rar_lzcodes.h"

namespace pv::rar {

namespace {

using namespace lz;

enum TokenKind : uint8_t { kLiteral, kRepeatLastMatch, kOldDistance, kNewMatch };

// Every match is at most this long: new matches may be 258 plus the extra
// length of long distances, repeats 257.
constexpr uint32_t kMaxLength = 257;
// Symbols per block: each block brings its own Huffman tables.
constexpr size_t kBlockTokens = 0x20000;
// Positions are kept as 32-bit numbers (plus one) in the hash chains.
constexpr uint64_t kMaxPosition = 0xF0000000ull;
// Positions in a row without a match before the search thins out.
constexpr uint32_t kSparseAfter = 256;
// What a literal costs in the estimate of a match's worth, in bits.
constexpr int kLiteralBits = 7;

struct LevelSettings {
  uint32_t max_chain;
  uint32_t good_length;  // with a match this long, a quarter of the chain is enough
  uint32_t nice_length;  // a match this long ends the search
  uint32_t lazy_limit;   // below this, try the next position too (0: never)
  uint32_t hash_bits;
};
constexpr LevelSettings kLevels[6] = {
    {0, 0, 0, 0, 16},  // -m0 stores; never used here
    {2, 8, 16, 0, 16},
    {4, 8, 32, 0, 17},
    {8, 8, 64, 16, 18},
    {16, 16, 128, 32, 19},
    {32, 16, kMaxLength, 64, 20},
};

// The chains index four bytes: three-byte matches are rarely worth their
// distance, and four make the chains much shorter.
inline uint32_t HashAt(const uint8_t* p, uint32_t bits) {
  uint32_t key;
  std::memcpy(&key, p, 4);
  return (key * 0x9E3779B1u) >> (32 - bits);
}

constexpr std::array<uint8_t, 256> MakeLengthSlots() {
  std::array<uint8_t, 256> slots{};
  for (uint32_t v = 0, slot = 0; v < 256; ++v) {
    while (slot + 1 < kLengthCodes && kLengthBase[slot + 1] <= v) ++slot;
    slots[v] = static_cast<uint8_t>(slot);
  }
  return slots;
}
constexpr std::array<uint8_t, 256> kLengthSlot = MakeLengthSlots();

uint32_t DistanceSlot(uint32_t value) {
  const auto it = std::upper_bound(kDistance.base.begin(), kDistance.base.end(), value);
  return static_cast<uint32_t>(it - kDistance.base.begin()) - 1;
}

uint32_t LongDistanceBonus(uint32_t distance) {
  return (distance >= kLongDistance ? 1u : 0u) + (distance >= kVeryLongDistance ? 1u : 0u);
}

// Estimated bits of a new match and of a repeated distance.
int NewMatchBits(uint32_t length, uint32_t distance) {
  const uint32_t coded = length - 3 - LongDistanceBonus(distance);
  return 13 + kLengthBits[kLengthSlot[coded]] + kDistance.bits[DistanceSlot(distance - 1)];
}
int OldDistanceBits(uint32_t length, int index) {
  return 9 + (index > 0 ? 1 : 0) + kLengthBits[kLengthSlot[length - 2]];
}

uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<uint32_t>(__builtin_ctzll(x ^ y) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// How one token is written: the main symbol, then (each where present)
// extra length bits, a length symbol with its extra bits, a distance
// symbol, raw distance bits and the low distance symbol.
struct Parts {
  uint32_t main = 0;
  uint32_t length_extra = 0, length_extra_bits = 0;  // after the main symbol
  int length_symbol = -1;                            // old distances: from the length table
  uint32_t repeat_extra = 0, repeat_extra_bits = 0;  // after the length symbol
  int distance_symbol = -1;
  uint32_t raw = 0, raw_bits = 0;  // distance bits written as they are
  int low_symbol = -1;
};

}  // namespace

// ------------------------------------------------------ Huffman code lengths

std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& freq_in, unsigned max_bits) {
  std::vector<uint32_t> freq = freq_in;
  const size_t n = freq.size();
  std::vector<uint8_t> lengths(n, 0);
  size_t used = static_cast<size_t>(std::count_if(freq.begin(), freq.end(), [](uint32_t f) { return f > 0; }));
  for (size_t s = 0; used < 2 && s < n; ++s) {
    if (freq[s] == 0) {
      freq[s] = 1;
      ++used;
    }
  }
  for (;;) {
    // Nodes: the used symbols, then the inner nodes as they are made.
    std::vector<uint64_t> weight;
    std::vector<int> parent;
    std::vector<size_t> leaf_of_symbol(n, SIZE_MAX);
    using Entry = std::pair<uint64_t, size_t>;  // weight, node; ties by node for a fixed result
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (size_t s = 0; s < n; ++s) {
      if (freq[s] == 0) continue;
      leaf_of_symbol[s] = weight.size();
      queue.emplace(freq[s], weight.size());
      weight.push_back(freq[s]);
      parent.push_back(-1);
    }
    while (queue.size() > 1) {
      const Entry a = queue.top();
      queue.pop();
      const Entry b = queue.top();
      queue.pop();
      const size_t node = weight.size();
      weight.push_back(a.first + b.first);
      parent.push_back(-1);
      parent[a.second] = parent[b.second] = static_cast<int>(node);
      queue.emplace(a.first + b.first, node);
    }
    // Parents come after their children: depths from the root down.
    std::vector<unsigned> depth(weight.size(), 0);
    for (size_t i = weight.size(); i-- > 0;) {
      if (parent[i] >= 0) depth[i] = depth[static_cast<size_t>(parent[i])] + 1;
    }
    unsigned deepest = 0;
    for (size_t s = 0; s < n; ++s) {
      if (leaf_of_symbol[s] == SIZE_MAX) continue;
      lengths[s] = static_cast<uint8_t>(std::min(depth[leaf_of_symbol[s]], 255u));
      deepest = std::max(deepest, depth[leaf_of_symbol[s]]);
    }
    if (deepest <= max_bits) return lengths;
    // Too deep: flatten the frequencies and build again.
    for (uint32_t& f : freq) {
      if (f > 0) f = std::max<uint32_t>(1, f >> 1);
    }
  }
}

namespace {

// Canonical codes, as the decoder assigns them: by length, then symbol.
std::vector<uint16_t> CodesFor(const std::vector<uint8_t>& lengths) {
  std::array<uint32_t, 16> count{};
  for (uint8_t l : lengths) ++count[l];
  count[0] = 0;
  std::array<uint32_t, 16> next{};
  uint32_t code = 0;
  for (unsigned l = 1; l < 16; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  std::vector<uint16_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s]) codes[s] = static_cast<uint16_t>(next[lengths[s]]++);
  }
  return codes;
}

Parts PartsOf(uint8_t kind, uint32_t length, uint32_t distance) {
  Parts p;
  switch (kind) {
    case kLiteral:
      p.main = length;
      break;
    case kRepeatLastMatch:
      p.main = kRepeatLast;
      break;
    case kOldDistance: {
      p.main = kFirstOldDistance + distance;
      const uint32_t v = length - 2u;
      const uint32_t slot = kLengthSlot[v];
      p.length_symbol = static_cast<int>(slot);
      p.repeat_extra = v - kLengthBase[slot];
      p.repeat_extra_bits = kLengthBits[slot];
      break;
    }
    default: {
      const uint32_t v = length - 3u - LongDistanceBonus(distance);
      const uint32_t slot = kLengthSlot[v];
      p.main = kFirstMatch + slot;
      p.length_extra = v - kLengthBase[slot];
      p.length_extra_bits = kLengthBits[slot];
      const uint32_t d = distance - 1;
      const uint32_t dslot = DistanceSlot(d);
      p.distance_symbol = static_cast<int>(dslot);
      const uint32_t bits = kDistance.bits[dslot];
      const uint32_t extra = d - kDistance.base[dslot];
      if (bits > 0 && dslot > 9) {
        p.raw = extra >> 4;
        p.raw_bits = bits - 4;
        p.low_symbol = static_cast<int>(extra & 0xF);
      } else {
        p.raw = extra;
        p.raw_bits = bits;
      }
      break;
    }
  }
  return p;
}

}  // namespace

// --------------------------------------------------------------- Compressor

Compressor::Compressor(int level, uint32_t dictionary_size)
    : level_(std::clamp(level, 1, 5)), dictionary_(dictionary_size) {
  const LevelSettings& s = kLevels[level_];
  max_chain_ = s.max_chain;
  good_length_ = s.good_length;
  nice_length_ = s.nice_length;
  lazy_limit_ = s.lazy_limit;
  hash_bits_ = s.hash_bits;
  head_.assign(size_t{1} << hash_bits_, 0);
  prev_mask_ = dictionary_ - 1;
  prev_ = AllocateZeroed(size_t{dictionary_} * sizeof(uint32_t));
}

Compressor::~Compressor() = default;

void Compressor::Restart() {
  if (end_ > kMaxPosition / 2) {
    // Positions would soon overflow the chains: start them from zero.
    std::fill(head_.begin(), head_.end(), 0);
    end_ = 0;
  }
  history_.clear();
  base_ = stream_start_ = inserted_ = end_;
  old_dist_.fill(0);
  last_length_ = 0;
}

// Keeps the last dictionary's worth of the stream: no match reaches further.
void Compressor::TrimHistory() {
  if (history_.size() <= dictionary_) return;
  const size_t drop = history_.size() - dictionary_;
  history_.erase(0, drop);
  base_ += drop;
}

std::string Compressor::Compress(std::string_view data, bool solid) {
  if (data.empty()) throw ArchiverError(kExitFatal, "An empty member has no compressed data");
  if (solid) {
    if (end_ + data.size() > kMaxPosition) throw ArchiverError(kExitFatal, "Solid stream too large");
    TrimHistory();
  } else {
    Restart();
    if (end_ + data.size() > kMaxPosition) throw ArchiverError(kExitFatal, "File too large to compress");
  }
  before_last_ = {end_, old_dist_, last_length_};
  const uint64_t start = member_start_ = end_;
  history_.append(data);
  end_ += data.size();
  out_.clear();
  bit_buffer_ = 0;
  bit_count_ = 0;
  tokens_.clear();

  uint64_t pos = start;
  Match current;
  bool have_current = false;
  uint32_t misses = 0;  // positions in a row without a match
  while (pos < end_) {
    InsertUpTo(pos);
    if (!have_current) current = FindMatch(pos);
    have_current = false;
    if (current.score <= 0) {
      // Data without matches (compressed, random) is searched ever more
      // sparsely: after kSparseAfter misses, one position in 2, 3, ... 32.
      const uint64_t step = misses < kSparseAfter ? 1 : std::min<uint64_t>(32, misses / kSparseAfter + 1);
      for (uint64_t n = std::min(step, end_ - pos); n > 0; --n, ++pos) Literal(*At(pos));
      misses += static_cast<uint32_t>(step);
      continue;
    }
    misses = 0;
    if (current.length < lazy_limit_ && pos + 1 < end_) {
      InsertUpTo(pos + 1);
      const Match next = FindMatch(pos + 1);
      if (next.score > current.score) {
        Literal(*At(pos));
        ++pos;
        current = next;
        have_current = true;
        continue;
      }
    }
    Take(current);
    pos += current.length;
    // The fastest level does not index the inside of long matches.
    if (level_ == 1 && current.length > 16) inserted_ = std::max(inserted_, pos);
  }
  FlushBlock(true);
  return std::move(out_);
}

void Compressor::Undo() {
  history_.resize(static_cast<size_t>(before_last_.end - base_));
  end_ = before_last_.end;
  inserted_ = std::min(inserted_, end_);
  old_dist_ = before_last_.old_dist;
  last_length_ = before_last_.last_length;
  // Chain entries of the forgotten bytes stay: a match is always checked
  // against the bytes, and positions not yet written again are skipped.
}

void Compressor::InsertUpTo(uint64_t pos) {
  uint32_t* prev = reinterpret_cast<uint32_t*>(prev_.get());
  const uint64_t last = std::min(pos, end_ >= 3 ? end_ - 3 : 0);  // four bytes needed
  for (; inserted_ < last; ++inserted_) {
    const uint32_t h = HashAt(At(inserted_), hash_bits_);
    prev[inserted_ & prev_mask_] = head_[h];
    head_[h] = static_cast<uint32_t>(inserted_ + 1);
  }
}

Compressor::Match Compressor::FindMatch(uint64_t pos) const {
  Match best;
  // No match runs across a multiple of the dictionary size into the
  // member: libarchive up to 3.7.3 decodes a window's worth at a time and
  // lets a match that overruns that end overwrite the window's first
  // bytes before it hands them out (its CRC check then fails).
  const uint64_t to_boundary = dictionary_ - (pos - member_start_) % dictionary_;
  const uint64_t available = std::min(end_ - pos, to_boundary);
  if (available < 2) return best;
  const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(available, kMaxLength));
  const uint8_t* p = At(pos);
  // No distance beyond the dictionary (kept a little short of it, so no
  // reader's window wraps onto the byte being written).
  const uint64_t reach = std::min<uint64_t>(pos - stream_start_, dictionary_ - 4);

  for (int i = 0; i < 4; ++i) {
    const uint32_t d = old_dist_[static_cast<size_t>(i)];
    if (d == 0 || d > reach) continue;
    const uint32_t length = CommonLength(p, p - d, limit);
    if (length < 2) continue;
    const int score = static_cast<int>(length) * kLiteralBits - OldDistanceBits(length, i);
    if (score > best.score) best = {length, d, i, score};
  }
  if (best.length >= nice_length_ || end_ - pos < 4) return best;

  const uint32_t* prev = reinterpret_cast<const uint32_t*>(prev_.get());
  uint32_t candidate = head_[HashAt(p, hash_bits_)];
  const uint64_t lowest = pos - reach;
  uint32_t chain = best.length >= good_length_ ? max_chain_ / 4 + 1 : max_chain_;
  for (; candidate != 0 && chain > 0; --chain) {
    const uint64_t c = candidate - 1u;
    if (c >= pos || c < lowest) break;
    const uint8_t* q = At(c);
    if (best.length < limit && q[best.length] == p[best.length]) {
      const uint32_t length = CommonLength(p, q, limit);
      const uint32_t d = static_cast<uint32_t>(pos - c);
      if (length > best.length && length >= 3 + LongDistanceBonus(d)) {
        const int score = static_cast<int>(length) * kLiteralBits - NewMatchBits(length, d);
        if (score > best.score) {
          if (best.length < good_length_ && length >= good_length_) chain = chain / 4 + 1;
          best = {length, d, -1, score};
          if (length >= nice_length_) break;
        }
      }
    }
    candidate = prev[c & prev_mask_];
    if (candidate - 1u >= c) break;  // an entry overwritten by a newer position
  }
  return best;
}

void Compressor::Take(const Match& m) {
  if (m.repeat >= 0) {
    const auto index = static_cast<size_t>(m.repeat);
    if (index == 0 && m.length == last_length_) {
      tokens_.push_back({kRepeatLastMatch, 0, 0});
    } else {
      tokens_.push_back({kOldDistance, static_cast<uint16_t>(m.length), static_cast<uint32_t>(index)});
      for (size_t i = index; i > 0; --i) old_dist_[i] = old_dist_[i - 1];
      old_dist_[0] = m.distance;
      last_length_ = m.length;
    }
  } else {
    tokens_.push_back({kNewMatch, static_cast<uint16_t>(m.length), m.distance});
    old_dist_ = {m.distance, old_dist_[0], old_dist_[1], old_dist_[2]};
    last_length_ = m.length;
  }
  if (tokens_.size() >= kBlockTokens) FlushBlock(false);
}

void Compressor::Literal(uint8_t byte) {
  tokens_.push_back({kLiteral, byte, 0});
  if (tokens_.size() >= kBlockTokens) FlushBlock(false);
}

// ------------------------------------------------------------ bit output

namespace {

class BitSink {
 public:
  BitSink(std::string& out, uint64_t& buffer, unsigned& count) : out_(out), buffer_(buffer), count_(count) {}
  // Up to 32 bits, most significant first.
  void Put(uint32_t value, unsigned bits) {
    if (bits == 0) return;
    buffer_ = (buffer_ << bits) | (value & ((uint64_t{1} << bits) - 1));
    count_ += bits;
    while (count_ >= 8) {
      count_ -= 8;
      out_.push_back(static_cast<char>(buffer_ >> count_));
    }
  }
  void AlignToByte() {
    if (count_ > 0) Put(0, 8 - count_);
  }

 private:
  std::string& out_;
  uint64_t& buffer_;
  unsigned& count_;
};

struct Code {
  std::vector<uint8_t> lengths;
  std::vector<uint16_t> codes;
  void Put(BitSink& out, size_t symbol) const { out.Put(codes[symbol], lengths[symbol]); }
};

Code MakeCode(const std::vector<uint32_t>& freq) {
  Code c;
  c.lengths = HuffmanLengths(freq, kMaxCodeLength);
  c.codes = CodesFor(c.lengths);
  return c;
}

// The code lengths of a block, run-length coded: (number, extra bits).
struct LengthItem {
  uint8_t number;
  uint8_t extra;
};

std::vector<LengthItem> RunLengths(const std::vector<uint8_t>& table) {
  std::vector<LengthItem> items;
  for (size_t i = 0; i < table.size();) {
    const uint8_t l = table[i];
    size_t run = 1;
    if (l == 0 || i > 0) {
      const uint8_t same = l == 0 ? 0 : table[i - 1];
      if (l == same) {
        run = 0;
        while (i + run < table.size() && table[i + run] == same && run < 138) ++run;
      }
    }
    if (run >= 11) {
      items.push_back({static_cast<uint8_t>(l == 0 ? 19 : 17), static_cast<uint8_t>(run - 11)});
    } else if (run >= 3) {
      items.push_back({static_cast<uint8_t>(l == 0 ? 18 : 16), static_cast<uint8_t>(run - 3)});
    } else {
      run = 1;
      items.push_back({l, 0});
    }
    i += run;
  }
  return items;
}

}  // namespace

void Compressor::FlushBlock(bool last) {
  std::vector<uint32_t> main_freq(kMainCodes), dist_freq(kDistCodes), low_freq(kLowDistCodes),
      len_freq(kLengthCodes);
  std::vector<Parts> parts;
  parts.reserve(tokens_.size());
  for (const auto& t : tokens_) {
    parts.push_back(PartsOf(t.kind, t.length, t.distance));
    const Parts& p = parts.back();
    ++main_freq[p.main];
    if (p.length_symbol >= 0) ++len_freq[static_cast<size_t>(p.length_symbol)];
    if (p.distance_symbol >= 0) ++dist_freq[static_cast<size_t>(p.distance_symbol)];
    if (p.low_symbol >= 0) ++low_freq[static_cast<size_t>(p.low_symbol)];
  }
  ++main_freq[kEndOfBlock];
  const Code main = MakeCode(main_freq), dist = MakeCode(dist_freq), low = MakeCode(low_freq),
             len = MakeCode(len_freq);

  std::vector<uint8_t> table;
  table.reserve(kTableSize);
  for (const Code* c : {&main, &dist, &low, &len}) table.insert(table.end(), c->lengths.begin(), c->lengths.end());
  const std::vector<LengthItem> items = RunLengths(table);
  std::vector<uint32_t> bl_freq(kBitLengthCodes);
  for (const LengthItem& item : items) ++bl_freq[item.number];
  const Code bit_lengths = MakeCode(bl_freq);

  BitSink out(out_, bit_buffer_, bit_count_);
  out.AlignToByte();
  out.Put(0, 2);  // an LZ block; lengths not relative to the previous tables
  for (size_t i = 0; i < kBitLengthCodes;) {
    const uint8_t l = bit_lengths.lengths[i];
    if (l == 0) {
      size_t run = 0;
      while (i + run < kBitLengthCodes && bit_lengths.lengths[i + run] == 0 && run < 17) ++run;
      if (run >= 3) {
        out.Put(15, 4);
        out.Put(static_cast<uint32_t>(run - 2), 4);
        i += run;
        continue;
      }
    }
    out.Put(l, 4);
    if (l == 15) out.Put(0, 4);
    ++i;
  }
  for (const LengthItem& item : items) {
    bit_lengths.Put(out, item.number);
    if (item.number == 16 || item.number == 18) out.Put(item.extra, 3);
    if (item.number == 17 || item.number == 19) out.Put(item.extra, 7);
  }

  for (const Parts& p : parts) {
    main.Put(out, p.main);
    out.Put(p.length_extra, p.length_extra_bits);
    if (p.length_symbol >= 0) {
      len.Put(out, static_cast<size_t>(p.length_symbol));
      out.Put(p.repeat_extra, p.repeat_extra_bits);
    }
    if (p.distance_symbol >= 0) {
      dist.Put(out, static_cast<size_t>(p.distance_symbol));
      out.Put(p.raw, p.raw_bits);
      if (p.low_symbol >= 0) low.Put(out, static_cast<size_t>(p.low_symbol));
    }
  }
  main.Put(out, kEndOfBlock);
  if (last) {
    out.Put(1, 2);  // end of the file; the next one starts with new tables
    out.AlignToByte();
  } else {
    out.Put(1, 1);  // new tables follow
  }
  tokens_.clear();
}

}  // namespace pv::rar
