// PPMd variant H (Dmitry Shkarin's context model): the text compression of
// RAR 2.9, used for the blocks the archiver finds better modelled than
// matched.
//
// The model lives in one heap of (order of) megabytes that the archive
// asks for. Contexts and their symbol statistics are carved out of it in
// 12-byte units and refer to one another by 32-bit offsets; when the heap
// is full the model starts again, exactly as the compressor's does.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "rar_bits.h"
#include "rar_buffer.h"

namespace pv::rar {

// The arithmetic decoder under the model. The RAR archiver and 7-Zip code
// the same model with different range coders.
class PpmRangeDecoder {
 public:
  static constexpr uint32_t kBinScale = 1u << 14;  // the total of binary contexts

  virtual ~PpmRangeDecoder() = default;
  // The count that the coded value falls on, out of `total`.
  virtual uint32_t Threshold(uint32_t total) = 0;
  // Takes the interval [start, start + size) of the last Threshold's total.
  virtual void Decode(uint32_t start, uint32_t size) = 0;
  // One decision of a binary context: 0 with probability size0 / kBinScale.
  virtual uint32_t DecodeBit(uint32_t size0) = 0;
  // True once the coder met data it cannot follow (only damaged data).
  virtual bool Failed() const = 0;
};

// The RAR archiver's coder (Subbotin's carry-less range coder), reading
// whole bytes from a BitReader.
class RarRangeDecoder : public PpmRangeDecoder {
 public:
  void SetInput(BitReader& in) { in_ = &in; }
  void Init();
  uint32_t Threshold(uint32_t total) override;
  void Decode(uint32_t start, uint32_t size) override;
  uint32_t DecodeBit(uint32_t size0) override;
  bool Failed() const override { return range_ == 0; }

 private:
  BitReader* in_ = nullptr;
  uint32_t low_ = 0, code_ = 0, range_ = 0xFFFFFFFF;
};

class PpmModel {
 public:
  PpmModel();
  ~PpmModel();
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Starts a fresh model of the given order (2 to 64) in a heap of
  // memory_bytes (at most 256 MB + 1 MB).
  void Start(unsigned max_order, uint32_t memory_bytes);
  bool started() const { return size_ != 0; }

  // The next byte, or -1 when the data cannot be decoded.
  int DecodeChar(PpmRangeDecoder& coder);

 private:
  struct State;
  struct Context;
  struct See;

  // Heap and allocator.
  uint8_t* Ptr(uint32_t ref) const { return heap_.get() + ref; }
  uint32_t Ref(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - heap_.get()); }
  Context* Ctx(uint32_t ref) const;
  State* Stats(const Context* c) const;
  static State* OneState(Context* c);
  void Allocate(uint32_t size);
  void InsertNode(void* node, unsigned index);
  void* RemoveNode(unsigned index);
  void SplitBlock(void* ptr, unsigned old_index, unsigned new_index);
  void GlueFreeBlocks();
  void* AllocUnitsRare(unsigned index);
  void* AllocUnits(unsigned index);
  void* ShrinkUnits(void* old_ptr, unsigned old_nu, unsigned new_nu);
  Context* AllocContext();

  // Model.
  void RestartModel();
  Context* CreateSuccessors(bool skip);
  void UpdateSuffixFrequency();
  bool AddSymbolToContexts(uint32_t successor, uint32_t f_successor);
  void UpdateModel();
  void Rescale();
  See* MakeEscFreq(unsigned num_masked, uint32_t& esc_freq);
  void NextContext();
  void Update1();
  void Update1_0();
  void UpdateBin();
  void Update2();
  int DecodeInContext(PpmRangeDecoder& rc, std::array<bool, 256>& masked);
  int DecodeBinary(PpmRangeDecoder& rc, std::array<bool, 256>& masked);
  int DecodeAfterEscape(PpmRangeDecoder& rc, std::array<bool, 256>& masked);

  ZeroedBuffer heap_;
  uint32_t size_ = 0;          // usable heap bytes, 0 before Start
  uint32_t align_offset_ = 0;  // where the usable part begins
  uint32_t text_ = 0, units_start_ = 0, lo_unit_ = 0, hi_unit_ = 0;
  uint32_t glue_count_ = 0;
  std::array<uint32_t, 38> free_list_{};
  std::array<uint8_t, 38> index_to_units_{};
  std::array<uint8_t, 128> units_to_index_{};

  Context* min_context_ = nullptr;
  Context* max_context_ = nullptr;
  State* found_state_ = nullptr;
  unsigned order_fall_ = 0, init_esc_ = 0, prev_success_ = 0, max_order_ = 0, hi_bits_flag_ = 0;
  int32_t run_length_ = 0, init_rl_ = 0;
  std::array<uint8_t, 256> ns_to_index_{};
  std::array<uint8_t, 256> ns_to_bs_index_{};
  std::array<uint8_t, 256> hb_to_flag_{};
  std::unique_ptr<See[]> see_;  // 25 x 16
  std::unique_ptr<See> dummy_see_;
  std::array<std::array<uint16_t, 64>, 128> bin_summ_{};
};

}  // namespace pv::rar
