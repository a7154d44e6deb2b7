/*
 * Decodes bytes with an adaptive PPM context model driven by a range decoder. DecodeChar tries the
 * current context, through DecodeInContext for several symbols or DecodeBinary for one. On an
 * escape, DecodeAfterEscape climbs the suffix chain, masking the symbols already ruled out. Each
 * decoded symbol goes through an Update routine that adjusts frequencies, then NextContext or
 * UpdateModel moves to the context that follows. Contexts, symbol arrays and seen text share one
 * heap addressed by 32-bit offsets: text grows up from the start, symbol arrays up from
 * units_start_ (lo_unit_), contexts down from the end (hi_unit_), and freed blocks go to per-size
 * free lists. Start must run before DecodeChar, and a full heap makes RestartModel begin again.
 */
#include "rar_ppmd.h"

#include <algorithm>
#include <cstring>

namespace pv::rar {

namespace {

constexpr unsigned kMaxOrder = 64;
// Above this frequency Rescale halves the context's counts; UpdateSuffixFrequency and
// AddSymbolToContexts also cap against fractions of it.
constexpr unsigned kMaxFreq = 124;
constexpr uint32_t kUnitSize = 12;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr uint32_t kBinScale = PpmRangeDecoder::kBinScale;
static_assert(kBinScale == 1u << (kIntBits + kPeriodBits));
// Unit size classes: 1-4 units in steps of 1, then steps of 2 up to 12, steps of 3 up to 24 and
// steps of 4 up to 128, so 38 classes.
constexpr unsigned kNumIndexes = 38;
// Decode shifts in a new byte while the top 8 bits of low and low + range agree, or while range is
// below kBottom.
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBottom = 1u << 15;

constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// Rounded division by 128, e.g. summ 16384 gives (16384 + 32) >> 7 = 128.
uint32_t GetMean(uint32_t summ) { return (summ + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

// A symbol of a context: its byte, its frequency, and the context that
// follows it (or, while that context is not yet built, the place in the
// text area where the symbol was seen).
struct PpmModel::State {
  uint8_t symbol;
  uint8_t freq;
  // The successor is stored as two 16-bit halves so State stays 6 bytes and two states fit in one
  // 12-byte unit, e.g. 0x12345 is stored as low 0x2345 and high 0x0001.
  uint16_t successor_low;
  uint16_t successor_high;

  uint32_t successor() const { return successor_low | (static_cast<uint32_t>(successor_high) << 16); }
  void set_successor(uint32_t v) {
    successor_low = static_cast<uint16_t>(v & 0xFFFF);
    successor_high = static_cast<uint16_t>(v >> 16);
  }
};

// A context with one symbol keeps that symbol's state in place of
// summ_freq and stats (see OneState).
struct PpmModel::Context {
  uint16_t num_stats;
  uint16_t summ_freq;
  // Offset of the symbol array, ordered by falling frequency where the code keeps it so; the array
  // holds num_stats states in (num_stats + 1) / 2 units.
  uint32_t stats;
  uint32_t suffix;
};

// Secondary escape estimation: an adaptive escape frequency per class of
// contexts.
struct PpmModel::See {
  // The escape estimate scaled by 2^shift; MakeEscFreq takes summ >> shift from it, and an escape
  // adds the coded total back.
  uint16_t summ;
  uint8_t shift;
  uint8_t count;

  void Update() {
    // The adaptation period grows: when count runs out, summ doubles and shift rises, so with
    // shift 3 the next count is 24 and the shift becomes 4. It stops at shift 7.
    if (shift < kPeriodBits && --count == 0) {
      summ = static_cast<uint16_t>(summ << 1);
      count = static_cast<uint8_t>(3 << shift++);
    }
  }
};

namespace {

// A free block while free blocks are merged; laid over the units.
struct FreeNode {
  uint16_t stamp;  // 0 for a free block; a used unit never starts with 0
  // Block size in units; 16 bits, which is why merging stops below 0x10000.
  uint16_t nu;
  uint32_t next;
  uint32_t prev;
};

}  // namespace

static_assert(sizeof(FreeNode) == kUnitSize);

PpmModel::PpmModel() : see_(new See[25 * 16]), dummy_see_(new See{}) {
  static_assert(sizeof(State) == 6 && sizeof(Context) == kUnitSize);
  // units_to_index_[n - 1] rounds n units up to a class, and index_to_units_ gives a class's size;
  // for example classes 4 (6 units) covers 5 and 6 units.
  for (unsigned i = 0, k = 0; i < kNumIndexes; ++i) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    do units_to_index_[k++] = static_cast<uint8_t>(i);
    while (--step);
    index_to_units_[i] = static_cast<uint8_t>(k);
  }
  // Column offset of a binary context by its suffix's symbol count minus one: 0 for 1 symbol, 2
  // for 2, 4 for 3 to 11, 6 for 12 or more.
  ns_to_bs_index_[0] = 0;
  ns_to_bs_index_[1] = 2;
  std::fill(ns_to_bs_index_.begin() + 2, ns_to_bs_index_.begin() + 11, 4);
  std::fill(ns_to_bs_index_.begin() + 11, ns_to_bs_index_.end(), 6);
  unsigned i = 0;
  for (; i < 3; ++i) ns_to_index_[i] = static_cast<uint8_t>(i);
  // Row of the See table by unmasked symbol count minus one: 0, 1 and 2 map to themselves, then
  // runs of 1, 2, 3 and more entries share a row. The 253 entries from 3 end at row 24, matching
  // the 25 rows of see_.
  for (unsigned m = i, k = 1; i < 256; ++i) {
    ns_to_index_[i] = static_cast<uint8_t>(m);
    if (--k == 0) k = (++m) - 2;
  }
  // Flag that adds 8 to a column when a byte is 0x40 or above.
  std::fill(hb_to_flag_.begin(), hb_to_flag_.begin() + 0x40, 0);
  std::fill(hb_to_flag_.begin() + 0x40, hb_to_flag_.end(), 8);
  // A shift of kPeriodBits makes Update leave this entry unchanged; it serves the 256-symbol
  // context.
  dummy_see_->shift = kPeriodBits;
  dummy_see_->count = 64;
}

PpmModel::~PpmModel() = default;

// ---------------------------------------------------------------- heap

PpmModel::Context* PpmModel::Ctx(uint32_t ref) const { return reinterpret_cast<Context*>(Ptr(ref)); }

PpmModel::State* PpmModel::Stats(const Context* c) const { return reinterpret_cast<State*>(Ptr(c->stats)); }

PpmModel::State* PpmModel::OneState(Context* c) { return reinterpret_cast<State*>(&c->summ_freq); }

void PpmModel::Allocate(uint32_t size) {
  // The heap of the same size is reused; RestartModel reinitialises its contents.
  if (heap_ && size_ == size) return;
  // The usable part ends on a 4-byte boundary, so that the units carved
  // downwards from its end are aligned; one unit past it serves as the
  // sentinel when free blocks are merged.
  align_offset_ = 4 - (size & 3);
  heap_ = AllocateZeroed(align_offset_ + size + kUnitSize);
  size_ = size;
}

void PpmModel::InsertNode(void* node, unsigned index) {
  // Free lists are LIFO stacks linked through each block's first 4 bytes. Offset 0 ends a list and
  // is never handed out, because the usable part starts at align_offset_, which is at least 1.
  std::memcpy(node, &free_list_[index], 4);
  free_list_[index] = Ref(node);
}

void* PpmModel::RemoveNode(unsigned index) {
  // The list must not be empty; callers check free_list_ first.
  uint8_t* node = Ptr(free_list_[index]);
  std::memcpy(&free_list_[index], node, 4);
  return node;
}

void PpmModel::SplitBlock(void* ptr, unsigned old_index, unsigned new_index) {
  // Returns the tail past new_index's size to the free lists. A tail that is not itself a class is
  // cut into the next smaller class plus a remainder. Classes differ by at most 4 units, so the
  // remainder is 1-3 units, and classes 0-2 hold exactly that. For example 12 units cut to 1
  // leaves 11, which goes as 10 units plus 1.
  const unsigned nu = index_to_units_[old_index] - index_to_units_[new_index];
  uint8_t* rest = static_cast<uint8_t*>(ptr) + index_to_units_[new_index] * kUnitSize;
  unsigned i = units_to_index_[nu - 1];
  if (index_to_units_[i] != nu) {
    const unsigned k = index_to_units_[--i];
    InsertNode(rest + k * kUnitSize, nu - k - 1);
  }
  InsertNode(rest, i);
}

void PpmModel::GlueFreeBlocks() {
  // The spare unit past the usable part ends the merged list and stops merging at the heap's end.
  const uint32_t head = align_offset_ + size_;
  auto node = [this](uint32_t ref) { return reinterpret_cast<FreeNode*>(Ptr(ref)); };
  uint32_t n = head;
  // After a glue, AllocUnitsRare carves from the text boundary 255 times before gluing again.
  glue_count_ = 255;

  // Chain every free block into one doubly linked list.
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    const uint16_t nu = index_to_units_[i];
    uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      FreeNode* current = node(next);
      current->next = n;
      node(n)->prev = next;
      n = next;
      // The list link lies in the same 4 bytes as stamp and nu, so it must be read before they are
      // written.
      std::memcpy(&next, current, 4);
      current->stamp = 0;
      current->nu = nu;
    }
  }
  node(head)->stamp = 1;
  node(head)->next = n;
  node(n)->prev = head;
  // The unused gap from lo_unit_ up to hi_unit_ is on no free list, so its first unit is stamped
  // to stop merges into it.
  if (lo_unit_ != hi_unit_) node(lo_unit_)->stamp = 1;

  // Merge each free block with the free blocks right after it.
  while (n != head) {
    FreeNode* current = node(n);
    uint32_t nu = current->nu;
    for (;;) {
      // nu already includes every block absorbed so far, so this looks at the block just past the
      // grown one. An absorbed block is unlinked, so the outer walk visits only survivors.
      FreeNode* after = node(n + nu * kUnitSize);
      nu += after->nu;
      if (after->stamp != 0 || nu >= 0x10000) break;
      node(after->prev)->next = after->next;
      node(after->next)->prev = after->prev;
      current->nu = static_cast<uint16_t>(nu);
    }
    n = current->next;
  }

  // Hand the merged blocks back to the free lists.
  for (n = node(head)->next; n != head;) {
    FreeNode* current = node(n);
    const uint32_t next = current->next;
    uint8_t* block = Ptr(n);
    unsigned nu = current->nu;
    // Blocks over the largest class go back in 128-unit pieces, and the rest is rounded as in
    // SplitBlock.
    for (; nu > 128; nu -= 128, block += 128 * kUnitSize) InsertNode(block, kNumIndexes - 1);
    unsigned i = units_to_index_[nu - 1];
    if (index_to_units_[i] != nu) {
      const unsigned k = index_to_units_[--i];
      InsertNode(block + k * kUnitSize, nu - k - 1);
    }
    InsertNode(block, i);
    n = next;
  }
}

void* PpmModel::AllocUnitsRare(unsigned index) {
  // glue_count_ is 0 after a restart, so the first rare allocation merges first.
  if (glue_count_ == 0) {
    GlueFreeBlocks();
    if (free_list_[index] != 0) return RemoveNode(index);
  }
  unsigned i = index;
  // Otherwise the block comes from the smallest larger free class, split down to size.
  do {
    if (++i == kNumIndexes) {
      const uint32_t bytes = index_to_units_[index] * kUnitSize;
      --glue_count_;
      // With no free block at all, units are taken downwards from units_start_ until that would
      // reach the text; nullptr tells the caller the heap is full, and the caller restarts the
      // model.
      if (units_start_ - text_ <= bytes) return nullptr;
      units_start_ -= bytes;
      return Ptr(units_start_);
    }
  } while (free_list_[i] == 0);
  void* block = RemoveNode(i);
  SplitBlock(block, i, index);
  return block;
}

void* PpmModel::AllocUnits(unsigned index) {
  if (free_list_[index] != 0) return RemoveNode(index);
  const uint32_t bytes = index_to_units_[index] * kUnitSize;
  // Symbol arrays grow upwards from lo_unit_ while the gap to the contexts allows.
  if (bytes <= hi_unit_ - lo_unit_) {
    void* block = Ptr(lo_unit_);
    lo_unit_ += bytes;
    return block;
  }
  return AllocUnitsRare(index);
}

void* PpmModel::ShrinkUnits(void* old_ptr, unsigned old_nu, unsigned new_nu) {
  // Sizes in units are rounded to classes, so a shrink within one class keeps the block.
  const unsigned i0 = units_to_index_[old_nu - 1];
  const unsigned i1 = units_to_index_[new_nu - 1];
  if (i0 == i1) return old_ptr;
  if (free_list_[i1] != 0) {
    void* ptr = RemoveNode(i1);
    std::memmove(ptr, old_ptr, new_nu * kUnitSize);
    InsertNode(old_ptr, i0);
    return ptr;
  }
  SplitBlock(old_ptr, i0, i1);
  return old_ptr;
}

PpmModel::Context* PpmModel::AllocContext() {
  if (hi_unit_ != lo_unit_) {
    // Contexts take single units from the top of the gap, downwards.
    hi_unit_ -= kUnitSize;
    return Ctx(hi_unit_);
  }
  if (free_list_[0] != 0) return static_cast<Context*>(RemoveNode(0));
  return static_cast<Context*>(AllocUnitsRare(0));
}

// --------------------------------------------------------------- model

void PpmModel::RestartModel() {
  free_list_.fill(0);
  text_ = align_offset_;
  hi_unit_ = text_ + size_;
  // The units region takes 7/8 of the heap in whole units and the text the rest. For example size
  // 1000000 gives 1000000 / 8 / 12 = 10416, times 7 is 72912 units or 874944 bytes.
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glue_count_ = 0;

  order_fall_ = max_order_;
  // For example max order 6 starts run_length_ at -7; DecodeBinary uses its sign.
  run_length_ = init_rl_ = -static_cast<int32_t>(std::min(max_order_, 12u)) - 1;
  prev_success_ = 0;

  hi_unit_ -= kUnitSize;
  min_context_ = max_context_ = Ctx(hi_unit_);
  min_context_->suffix = 0;
  // The root context holds all 256 bytes with frequency 1 in 128 units, so it never escapes by
  // itself.
  min_context_->num_stats = 256;
  min_context_->summ_freq = 256 + 1;
  found_state_ = reinterpret_cast<State*>(Ptr(lo_unit_));
  min_context_->stats = lo_unit_;
  lo_unit_ += 256 / 2 * kUnitSize;
  for (unsigned i = 0; i < 256; ++i) {
    State& s = found_state_[i];
    s.symbol = static_cast<uint8_t>(i);
    s.freq = 1;
    s.set_successor(0);
  }
  for (unsigned i = 0; i < 128; ++i) {
    for (unsigned k = 0; k < 8; ++k) {
      // The 8 initial values are repeated across the 64 columns. Dividing by i + 2 makes the
      // escape share shrink as the frequency row i grows.
      const auto value = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      for (unsigned m = 0; m < 64; m += 8) bin_summ_[i][k + m] = value;
    }
  }
  for (unsigned i = 0; i < 25; ++i) {
    for (unsigned k = 0; k < 16; ++k) {
      See& s = see_[i * 16 + k];
      s.shift = kPeriodBits - 4;
      // Initial estimate summ >> shift is 5 * i + 10, e.g. 10 for row 0.
      s.summ = static_cast<uint16_t>((5 * i + 10) << s.shift);
      s.count = 4;
    }
  }
}

// Builds the chain of contexts that the symbol just coded leads to, from
// the longest context that already has one down to the current context.
PpmModel::Context* PpmModel::CreateSuccessors(bool skip) {
  Context* c = min_context_;
  // Until its context is built, the successor is a text offset just past the symbol.
  const uint32_t up_branch = found_state_->successor();
  State* chain[kMaxOrder];
  unsigned count = 0;
  if (!skip) chain[count++] = found_state_;
  // Suffix states still pointing at the same text place need the new context too; the walk stops
  // at the first state with its own successor. The search loops rely on each suffix holding every
  // symbol its longer contexts hold.
  while (c->suffix) {
    c = Ctx(c->suffix);
    State* s;
    if (c->num_stats != 1) {
      for (s = Stats(c); s->symbol != found_state_->symbol; ++s) {
      }
    } else {
      s = OneState(c);
    }
    const uint32_t successor = s->successor();
    if (successor != up_branch) {
      c = Ctx(successor);
      if (count == 0) return c;
      break;
    }
    chain[count++] = s;
  }

  State up{};
  // The byte at up_branch is what followed this context last time; it becomes the single symbol of
  // every new context.
  up.symbol = *Ptr(up_branch);
  up.set_successor(up_branch + 1);
  if (c->num_stats == 1) {
    up.freq = OneState(c)->freq;
  } else {
    State* s;
    for (s = Stats(c); s->symbol != up.symbol; ++s) {
    }
    const uint32_t cf = s->freq - 1u;
    // The new symbol's frequency comes from its share against the others. For example cf 3 and s0
    // 10 give 2 * 3 <= 10 and 15 > 10, so freq is 2. cf 9 and s0 4 give (18 + 12 - 1) / 8 = 3, so
    // freq is 4.
    const uint32_t s0 = c->summ_freq - c->num_stats - cf;
    // s0 > 0 in every consistent model; the guard keeps damage from dividing by zero.
    up.freq = static_cast<uint8_t>(
        1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / std::max(2 * s0, 1u))));
  }
  // Contexts are built from the shortest upwards, each the suffix of the next, and each collected
  // state gets its child.
  do {
    Context* child = AllocContext();
    if (!child) return nullptr;
    child->num_stats = 1;
    *OneState(child) = up;
    child->suffix = Ref(c);
    chain[--count]->set_successor(Ref(child));
    c = child;
  } while (count != 0);
  return c;
}

// The symbol also becomes more likely in the next shorter context.
void PpmModel::UpdateSuffixFrequency() {
  // Skips once the symbol has reached kMaxFreq / 4 (31), and skips at the root.
  if (found_state_->freq >= kMaxFreq / 4 || min_context_->suffix == 0) return;
  Context* c = Ctx(min_context_->suffix);
  if (c->num_stats == 1) {
    State* s = OneState(c);
    if (s->freq < 32) ++s->freq;
    return;
  }
  State* s = Stats(c);
  if (s->symbol != found_state_->symbol) {
    do ++s;
    while (s->symbol != found_state_->symbol);
    // Moves the symbol one place forward if it has caught up, keeping the array roughly sorted.
    if (s[0].freq >= s[-1].freq) {
      std::swap(s[0], s[-1]);
      --s;
    }
  }
  if (s->freq < kMaxFreq - 9) {
    s->freq = static_cast<uint8_t>(s->freq + 2);
    c->summ_freq = static_cast<uint16_t>(c->summ_freq + 2);
  }
}

// Adds the symbol to every context from the longest one down to (not
// including) the one where it was found. False when the heap is full.
bool PpmModel::AddSymbolToContexts(uint32_t successor, uint32_t f_successor) {
  const unsigned ns = min_context_->num_stats;
  // Sum of the other symbols' frequencies in the context where the symbol was found, with 1 taken
  // off each.
  const uint32_t s0 = min_context_->summ_freq - ns - (found_state_->freq - 1u);
  for (Context* c = max_context_; c != min_context_; c = Ctx(c->suffix)) {
    const unsigned ns1 = c->num_stats;
    if (ns1 != 1) {
      // An even count means the array fills its units. For example 10 states use 5 units in a
      // 6-unit class, so no move is needed, while 12 states fill 6 units and move to the 8-unit
      // class.
      if ((ns1 & 1) == 0) {
        const unsigned old_nu = ns1 >> 1;
        const unsigned i = units_to_index_[old_nu - 1];
        if (i != units_to_index_[old_nu]) {
          void* ptr = AllocUnits(i + 1);
          if (!ptr) return false;
          void* old_ptr = Stats(c);
          std::memcpy(ptr, old_ptr, old_nu * kUnitSize);
          InsertNode(old_ptr, i);
          c->stats = Ref(ptr);
        }
      }
      // Raises the escape weight of contexts with few symbols next to the found one. For example
      // ns1 2 and ns 10 add 1, plus 2 more if summ_freq is at most 16.
      c->summ_freq = static_cast<uint16_t>(c->summ_freq + (2 * ns1 < ns) +
                                           2 * ((4 * ns1 <= ns) & (c->summ_freq <= 8 * ns1)));
    } else {
      // A one-symbol context becomes an array: its state moves into a fresh unit, with its
      // frequency doubled below 30 and set to 120 otherwise.
      auto* s = static_cast<State*>(AllocUnits(0));
      if (!s) return false;
      *s = *OneState(c);
      c->stats = Ref(s);
      s->freq = static_cast<uint8_t>(s->freq < kMaxFreq / 4 - 1 ? s->freq * 2 : kMaxFreq - 4);
      c->summ_freq = static_cast<uint16_t>(s->freq + init_esc_ + (ns > 3));
    }
    // For example freq 2, summ 20 and s0 30 give cf 104 and sf 50; that is below 300, so the new
    // frequency is 1 + 1 = 2 and summ rises by 3.
    uint32_t cf = 2u * found_state_->freq * (c->summ_freq + 6u);
    const uint32_t sf = s0 + c->summ_freq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->summ_freq = static_cast<uint16_t>(c->summ_freq + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      c->summ_freq = static_cast<uint16_t>(c->summ_freq + cf);
    }
    State* s = Stats(c) + ns1;
    s->set_successor(successor);
    s->symbol = found_state_->symbol;
    s->freq = static_cast<uint8_t>(cf);
    c->num_stats = static_cast<uint16_t>(ns1 + 1);
  }
  max_context_ = min_context_ = Ctx(f_successor);
  return true;
}

void PpmModel::UpdateModel() {
  uint32_t f_successor = found_state_->successor();
  UpdateSuffixFrequency();

  // At the maximum order no symbol is added; only the missing contexts on the chain are built.
  if (order_fall_ == 0) {
    min_context_ = max_context_ = CreateSuccessors(true);
    if (!min_context_) return RestartModel();
    found_state_->set_successor(Ref(min_context_));
    return;
  }

  *Ptr(text_++) = found_state_->symbol;
  uint32_t successor = text_;
  if (text_ >= units_start_) return RestartModel();

  if (f_successor) {
    // Contexts lie above units_start_ and text below it, so a successor at or below the text
    // position is still a text pointer.
    if (f_successor <= successor) {
      Context* cs = CreateSuccessors(false);
      if (!cs) return RestartModel();
      f_successor = Ref(cs);
    }
    if (--order_fall_ == 0) {
      successor = f_successor;
      // The current context is reached without storing text, so the stored byte is taken back.
      if (max_context_ != min_context_) --text_;
    }
  } else {
    // A symbol first seen here records the text place after it for later context building.
    found_state_->set_successor(successor);
    f_successor = Ref(min_context_);
  }
  if (!AddSymbolToContexts(successor, f_successor)) RestartModel();
}

// Halves the frequencies of the current context when one grows too large,
// dropping the symbols that fall to zero.
void PpmModel::Rescale() {
  State* stats = Stats(min_context_);
  State* s = found_state_;
  {
    // The found state moves to the front so it stays the largest after halving.
    const State found = *s;
    for (; s != stats; --s) s[0] = s[-1];
    *s = found;
  }
  // Escape weight: summ_freq minus every symbol's frequency, taken off as they are visited.
  uint32_t esc_freq = min_context_->summ_freq - s->freq;
  s->freq = static_cast<uint8_t>(s->freq + 4);
  const unsigned adder = order_fall_ != 0;
  // Adds 1 before halving away from the maximum order so counts round up; for example 125 + 4 =
  // 129 becomes 64, or 65 with the adder.
  s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
  uint32_t sum_freq = s->freq;

  unsigned i = min_context_->num_stats - 1;
  do {
    esc_freq -= (++s)->freq;
    s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
    sum_freq += s->freq;
    // Insertion sort keeps frequencies descending as they are halved.
    if (s[0].freq > s[-1].freq) {
      State* s1 = s;
      const State moved = *s1;
      do s1[0] = s1[-1];
      while (--s1 != stats && moved.freq > s1[-1].freq);
      *s1 = moved;
    }
  } while (--i);

  // Symbols halved to zero sit at the end and are dropped, each adding 1 to the escape weight.
  if (s->freq == 0) {
    const unsigned num_stats = min_context_->num_stats;
    do ++i;
    while ((--s)->freq == 0);
    esc_freq += i;
    min_context_->num_stats = static_cast<uint16_t>(min_context_->num_stats - i);
    // With one symbol left its frequency is halved as often as the escape weight, the array is
    // freed, and the state moves into the context.
    if (min_context_->num_stats == 1) {
      State only = *stats;
      do {
        only.freq = static_cast<uint8_t>(only.freq - (only.freq >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      InsertNode(stats, units_to_index_[((num_stats + 1) >> 1) - 1]);
      *(found_state_ = OneState(min_context_)) = only;
      return;
    }
    const unsigned n0 = (num_stats + 1) >> 1;
    const unsigned n1 = (min_context_->num_stats + 1) >> 1;
    if (n0 != n1) min_context_->stats = Ref(ShrinkUnits(stats, n0, n1));
  }
  // The escape weight is halved, rounded up.
  min_context_->summ_freq = static_cast<uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
  found_state_ = Stats(min_context_);
}

PpmModel::See* PpmModel::MakeEscFreq(unsigned num_masked, uint32_t& esc_freq) {
  const unsigned num_stats = min_context_->num_stats;
  if (num_stats == 256) {
    esc_freq = 1;
    return dummy_see_.get();
  }
  const unsigned non_masked = num_stats - num_masked;
  const unsigned row = ns_to_index_[non_masked - 1];
  // The column combines four tests: 1 if fewer unmasked symbols than the suffix has beyond this
  // context, 2 if summ_freq is under 11 per symbol, 4 if more are masked than not, and the
  // high-byte flag 0 or 8.
  const unsigned column = (non_masked < static_cast<unsigned>(Ctx(min_context_->suffix)->num_stats) - num_stats) +
                          2 * (min_context_->summ_freq < 11 * num_stats) + 4 * (num_masked > non_masked) +
                          hi_bits_flag_;
  See* see = &see_[row * 16 + column];
  const uint32_t r = see->summ >> see->shift;
  see->summ = static_cast<uint16_t>(see->summ - r);
  // The estimate is at least 1, so the escape interval is never empty.
  esc_freq = r + (r == 0);
  return see;
}

void PpmModel::NextContext() {
  const uint32_t successor = found_state_->successor();
  // At the maximum order a successor above the text is a built context and can be entered
  // directly.
  if (order_fall_ == 0 && successor > text_) {
    min_context_ = max_context_ = Ctx(successor);
  } else {
    UpdateModel();
  }
}

void PpmModel::Update1() {
  State* s = found_state_;
  s->freq = static_cast<uint8_t>(s->freq + 4);
  min_context_->summ_freq = static_cast<uint16_t>(min_context_->summ_freq + 4);
  // The raised symbol swaps ahead if it now outweighs its neighbour.
  if (s[0].freq > s[-1].freq) {
    std::swap(s[0], s[-1]);
    found_state_ = --s;
    if (s->freq > kMaxFreq) Rescale();
  }
  NextContext();
}

void PpmModel::Update1_0() {
  // A first symbol holding over half the total counts as a success for the binary contexts.
  prev_success_ = 2u * found_state_->freq > min_context_->summ_freq;
  run_length_ += static_cast<int32_t>(prev_success_);
  min_context_->summ_freq = static_cast<uint16_t>(min_context_->summ_freq + 4);
  found_state_->freq = static_cast<uint8_t>(found_state_->freq + 4);
  if (found_state_->freq > kMaxFreq) Rescale();
  NextContext();
}

void PpmModel::UpdateBin() {
  // The cap at 128 keeps freq - 1 inside the 128 rows of bin_summ_.
  found_state_->freq = static_cast<uint8_t>(found_state_->freq + (found_state_->freq < 128 ? 1 : 0));
  prev_success_ = 1;
  ++run_length_;
  NextContext();
}

void PpmModel::Update2() {
  min_context_->summ_freq = static_cast<uint16_t>(min_context_->summ_freq + 4);
  found_state_->freq = static_cast<uint8_t>(found_state_->freq + 4);
  if (found_state_->freq > kMaxFreq) Rescale();
  run_length_ = init_rl_;
  // A symbol found after an escape is missing from the longer contexts, so the model is always
  // updated.
  UpdateModel();
}

// ------------------------------------------------------------ decoding

void PpmModel::Start(unsigned max_order, uint32_t memory_bytes) {
  Allocate(memory_bytes);
  max_order_ = max_order;
  RestartModel();
}

int PpmModel::DecodeInContext(PpmRangeDecoder& rc, std::array<bool, 256>& masked) {
  State* s = Stats(min_context_);
  // Symbols are tried in array order against cumulative frequencies; whatever is left above the
  // last symbol is the escape.
  uint32_t count = rc.Threshold(min_context_->summ_freq);
  uint32_t hi_cnt = s->freq;
  if (count < hi_cnt) {
    rc.Decode(0, s->freq);
    found_state_ = s;
    const uint8_t symbol = s->symbol;
    Update1_0();
    return symbol;
  }
  prev_success_ = 0;
  unsigned i = min_context_->num_stats - 1;
  do {
    if ((hi_cnt += (++s)->freq) > count) {
      rc.Decode(hi_cnt - s->freq, s->freq);
      found_state_ = s;
      const uint8_t symbol = s->symbol;
      Update1();
      return symbol;
    }
  } while (--i);
  // Only a failed coder (Threshold of 0xFFFFFFFF) gets here.
  if (count >= min_context_->summ_freq) return -1;
  // found_state_ still holds the previous symbol, whose high bits select the See column.
  hi_bits_flag_ = hb_to_flag_[found_state_->symbol];
  rc.Decode(hi_cnt, min_context_->summ_freq - hi_cnt);
  // Every symbol of this context is masked for the shorter contexts.
  masked.fill(false);
  masked[s->symbol] = true;
  i = min_context_->num_stats - 1;
  do masked[(--s)->symbol] = true;
  while (--i);
  return -2;  // escape
}

int PpmModel::DecodeBinary(PpmRangeDecoder& rc, std::array<bool, 256>& masked) {
  State* s = OneState(min_context_);
  hi_bits_flag_ = hb_to_flag_[found_state_->symbol];
  // The column adds prev_success_ (0 or 1), the suffix size class (0-6), the previous byte's flag
  // (8), this symbol's flag doubled (16), and 32 while run_length_ is negative through the
  // arithmetic shift. The maximum is 63, within the 64 columns.
  uint16_t& prob = bin_summ_[s->freq - 1][prev_success_ + ns_to_bs_index_[Ctx(min_context_->suffix)->num_stats - 1] +
                                         hi_bits_flag_ + 2 * hb_to_flag_[s->symbol] +
                                         ((run_length_ >> 26) & 0x20)];
  if (rc.DecodeBit(prob) == 0) {
    // Moves prob about 1/128 of the way towards kBinScale; for example 8192 has mean 64 and
    // becomes 8256, or 8128 on an escape.
    prob = static_cast<uint16_t>(prob + (1u << kIntBits) - GetMean(prob));
    found_state_ = s;
    const uint8_t symbol = s->symbol;
    UpdateBin();
    return symbol;
  }
  prob = static_cast<uint16_t>(prob - GetMean(prob));
  // prob is below 2^14, so the index is 0 to 15.
  init_esc_ = kExpEscape[prob >> 10];
  masked.fill(false);
  masked[s->symbol] = true;
  prev_success_ = 0;
  return -2;  // escape
}

int PpmModel::DecodeAfterEscape(PpmRangeDecoder& rc, std::array<bool, 256>& masked) {
  for (;;) {
    const unsigned num_masked = min_context_->num_stats;
    do {
      // A suffix with no more symbols than are masked offers nothing new, so it is skipped; each
      // step adds one order of fall.
      ++order_fall_;
      if (!min_context_->suffix) return -1;
      min_context_ = Ctx(min_context_->suffix);
    } while (min_context_->num_stats == num_masked);

    State* candidates[256];
    uint32_t hi_cnt = 0;
    State* s = Stats(min_context_);
    const unsigned num = min_context_->num_stats - num_masked;
    // Unmasked states are collected in array order; exactly num of them are expected.
    for (unsigned i = 0; i != num; ++s) {
      if (masked[s->symbol]) continue;
      hi_cnt += s->freq;
      candidates[i++] = s;
    }
    uint32_t freq_sum;
    See* see = MakeEscFreq(num_masked, freq_sum);
    freq_sum += hi_cnt;
    const uint32_t count = rc.Threshold(freq_sum);
    if (count < hi_cnt) {
      State** pick = candidates;
      for (hi_cnt = 0; (hi_cnt += (*pick)->freq) <= count; ++pick) {
      }
      s = *pick;
      rc.Decode(hi_cnt - s->freq, s->freq);
      // The estimate adapts only on a success; on an escape the whole total is added back to it.
      see->Update();
      found_state_ = s;
      const uint8_t symbol = s->symbol;
      Update2();
      return symbol;
    }
    if (count >= freq_sum) return -1;
    rc.Decode(hi_cnt, freq_sum - hi_cnt);
    see->summ = static_cast<uint16_t>(see->summ + freq_sum);
    // The symbols just rejected are masked as the climb continues.
    for (unsigned i = 0; i < num; ++i) masked[candidates[i]->symbol] = true;
  }
}

int PpmModel::DecodeChar(PpmRangeDecoder& coder) {
  // Before Start there is no model to decode with.
  if (size_ == 0) return -1;
  std::array<bool, 256> masked;
  const int symbol = min_context_->num_stats != 1 ? DecodeInContext(coder, masked) : DecodeBinary(coder, masked);
  const int result = symbol == -2 ? DecodeAfterEscape(coder, masked) : symbol;
  // A damaged stream may still yield a symbol, so the coder state decides.
  return coder.Failed() ? -1 : result;
}

// --------------------------------------------------------- range coder

void RarRangeDecoder::Init() {
  low_ = code_ = 0;
  range_ = 0xFFFFFFFF;
  // The first 4 bytes fill code_, big-endian.
  for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | in_->ReadByte();
}

// A frequency total larger than the range only comes from damaged data;
// the range becomes 0, which Failed() reports.
uint32_t RarRangeDecoder::Threshold(uint32_t total) {
  range_ /= total;
  return range_ == 0 ? 0xFFFFFFFF : (code_ - low_) / range_;
}

void RarRangeDecoder::Decode(uint32_t start, uint32_t size) {
  low_ += start * range_;
  range_ *= size;
  while (range_ != 0) {
    if ((low_ ^ (low_ + range_)) >= kTop) {
      if (range_ >= kBottom) break;
      // When the range is small but the top bytes differ, range is cut to reach the next 2^15
      // boundary. For example low 0x12347000 gives 0x1000.
      range_ = (0u - low_) & (kBottom - 1);
    }
    code_ = (code_ << 8) | in_->ReadByte();
    range_ <<= 8;
    low_ <<= 8;
  }
}

uint32_t RarRangeDecoder::DecodeBit(uint32_t size0) {
  // 0 takes the low part [0, size0) of kBinScale.
  if (Threshold(kBinScale) < size0) {
    Decode(0, size0);
    return 0;
  }
  Decode(size0, kBinScale - size0);
  return 1;
}

}  // namespace pv::rar
