// The RAR 2.9 decompressor's parts where a fault would not show on the
// small archives of the RAR archiver we have: the PPMd model against an
// independent encoder, the standard filters against their definitions,
// and damaged streams.

#include <gtest/gtest.h>

#include <random>

#include "archiver_harness.h"
#include "rar_errors.h"
#include "rar_filters.h"
#include "rar_ppmd.h"
#include "rar_unpack.h"

namespace pv::rar::test {
namespace {

std::string DecompressorData(const std::string& name) {
  return ReadFile(std::string(PV_ARCHIVER_TESTDATA_DIR) + "/" + name);
}

// The text compressed into the PPMd fixtures (see data/README.md): words
// drawn from a fixed list, with the byte 0xE8 among them.
std::string PpmdText() {
  static const char* const kWords[] = {
      "issue",  "task",    "tracker", "the",     "of",       "and",     "to",     "a",      "in",
      "is",     "for",     "on",      "with",    "as",       "project", "deadline", "priority", "status",
      "open",   "closed",  "assigned", "comment", "report",  "user",    "document", "archive", "password",
      "member", "window",  "filter",  "table",   "model",    "context", "symbol",  "escape", "order",
      "memory", "file",    "Pelmar",  "Vostrel", "\xE8",     "version"};
  constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
  std::string text;
  uint64_t state = 2024;
  for (int i = 0; i < 12000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const uint64_t r = state >> 33;
    text += kWords[r % kWordCount];
    const uint64_t separator = (r >> 8) % 10;
    text += separator == 0 ? ".\n" : separator == 1 ? ", " : " ";
  }
  return text;
}

// 7-Zip's range coder for PPMd (a leading zero byte, then a coder without
// the carry-less trick of RAR's).
class SevenZipRangeDecoder : public PpmRangeDecoder {
 public:
  explicit SevenZipRangeDecoder(std::string data) : data_(std::move(data)) {
    if (NextByte() != 0) ADD_FAILURE() << "not a 7-Zip PPMd stream";
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | NextByte();
  }
  uint32_t Threshold(uint32_t total) override { return code_ / (range_ /= total); }
  void Decode(uint32_t start, uint32_t size) override {
    code_ -= start * range_;
    range_ *= size;
    Normalize();
  }
  uint32_t DecodeBit(uint32_t size0) override {
    const uint32_t bound = (range_ >> 14) * size0;
    uint32_t bit = 0;
    if (code_ < bound) {
      range_ = bound;
    } else {
      code_ -= bound;
      range_ -= bound;
      bit = 1;
    }
    Normalize();
    return bit;
  }
  bool Failed() const override { return false; }

 private:
  void Normalize() {
    while (range_ < (1u << 24)) {
      code_ = (code_ << 8) | NextByte();
      range_ <<= 8;
    }
  }
  uint32_t NextByte() { return pos_ < data_.size() ? static_cast<uint8_t>(data_[pos_++]) : 0; }

  std::string data_;
  size_t pos_ = 0;
  uint32_t code_ = 0, range_ = 0xFFFFFFFF;
};

struct PpmdCase {
  const char* label;
  const char* fixture;
  unsigned order;
  uint32_t memory;
};

void PrintTo(const PpmdCase& c, std::ostream* os) { *os << c.label; }

class PpmdModel : public ::testing::TestWithParam<PpmdCase> {};

// The small model restarts many times over the text and merges its free
// blocks; the large one keeps contexts of up to 32 bytes.
TEST_P(PpmdModel, DecodesWhatAnIndependentEncoderWrote) {
  const std::string expected = PpmdText();
  ASSERT_EQ(expected.size(), 75256u);
  PpmModel model;
  model.Start(GetParam().order, GetParam().memory);
  SevenZipRangeDecoder coder(DecompressorData(GetParam().fixture));
  for (size_t i = 0; i < expected.size(); ++i) {
    const int c = model.DecodeChar(coder);
    ASSERT_EQ(c, static_cast<uint8_t>(expected[i])) << "at byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(SevenZip, PpmdModel,
                         ::testing::Values(PpmdCase{"Order6In64K", "ppmd7z_o6.bin", 6, 64 << 10},
                                           PpmdCase{"Order32In16M", "ppmd7z_o32.bin", 32, 16 << 20}),
                         [](const auto& info) { return std::string(info.param.label); });

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

struct FilterCase {
  const char* label;
  FilterKind kind;
  uint32_t r0;
  uint32_t file_offset;
  std::vector<uint8_t> stored;
  std::vector<uint8_t> original;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.label; }

class StandardFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(StandardFilter, RestoresTheOriginalBytes) {
  const FilterCase& c = GetParam();
  FilterCall call;
  call.kind = c.kind;
  call.r[0] = c.r0;
  call.r[4] = static_cast<uint32_t>(c.stored.size());
  call.r[6] = c.file_offset;
  std::vector<uint8_t> block = c.stored;
  ApplyFilter(call, block);
  EXPECT_EQ(block, c.original);
}

// x86: the operand of a CALL at file offset p (p = offset of the byte
// after the opcode) was stored as target + p while that lies in [0, 16 MB),
// and negative targets were wrapped into the top of that range.
INSTANTIATE_TEST_SUITE_P(
    Definitions, StandardFilter,
    ::testing::Values(
        FilterCase{"E8",
                   FilterKind::kE8,
                   0,
                   0x100,
                   Bytes({0xE8, 0x10, 0, 0, 0, 0xE9, 0x10, 0, 0, 0, 0xE8, 0xF0, 0xFF, 0xFF, 0xFF, 0xE8, 0, 0, 0, 2, 0}),
                   Bytes({0xE8, 0x0F, 0xFF, 0xFF, 0xFF, 0xE9, 0x10, 0, 0, 0, 0xE8, 0xF0, 0xFF, 0xFF, 0x00, 0xE8, 0,
                          0, 0, 2, 0})},
        FilterCase{"E8E9",
                   FilterKind::kE8E9,
                   0,
                   0x100,
                   Bytes({0xE8, 0x10, 0, 0, 0, 0xE9, 0x10, 0, 0, 0, 0}),
                   Bytes({0xE8, 0x0F, 0xFF, 0xFF, 0xFF, 0xE9, 0x0A, 0xFF, 0xFF, 0xFF, 0})},
        // Two channels, each stored as (previous - value), channel after
        // channel.
        FilterCase{"Delta",
                   FilterKind::kDelta,
                   2,
                   0,
                   Bytes({0xF6, 0xFE, 0xFD, 0x9C, 0xFD, 0x04}),
                   Bytes({10, 100, 12, 103, 15, 99})}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StandardFilterCheck, RefusesParametersThatDoNotFitTheBlock) {
  std::vector<uint8_t> block(16);
  FilterCall call;
  call.kind = FilterKind::kE8;
  call.r[4] = 17;  // longer than the block
  EXPECT_THROW(ApplyFilter(call, block), EBadCompressedData);
  call.kind = FilterKind::kRgb;
  call.r[4] = 16;
  call.r[0] = 3;  // a row of no bytes
  EXPECT_THROW(ApplyFilter(call, block), EBadCompressedData);
}

// Random streams, and random streams that announce a PPMd block, decoded
// as chains of solid members: each either decodes to its declared size or
// is refused; nothing reads or writes out of bounds (the sanitizers
// watch).
TEST(Unpacker, DamagedStreamsAreRefusedCleanly) {
  std::mt19937 gen(4711);
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    Unpacker unpacker;
    bool solid = false;
    for (int member = 0; member < 3; ++member) {
      std::string packed(1 + gen() % 600, '\0');
      for (char& b : packed) b = static_cast<char>(gen());
      if (round % 2 == 1 && member == 0) {
        packed[0] = static_cast<char>(0xA0 | (gen() & 0x5F));  // PPMd, new model
        if (packed.size() > 1) packed[1] = static_cast<char>(gen() % 2);  // of 1 or 2 MB
      }
      const uint64_t size = gen() % 3000;
      try {
        EXPECT_EQ(unpacker.Unpack(packed, size, solid).size(), size);
        solid = true;
      } catch (const EBadCompressedData&) {
        ++refused;
        solid = false;
      }
    }
  }
  EXPECT_GT(refused, 0);
}

// The corpus of the decompressor's fuzz target (tests/fuzz/rar_unpack_fuzz.cpp,
// same input layout): members written by our compressor and the RAR
// archiver decode to their declared size; inputs kept from fuzzing
// (crash-*, timeout-*, oom-*) decode or are refused.
TEST(Unpacker, FuzzCorpusDecodesOrIsRefused) {
  const fs::path corpus = fs::path(PV_RAR_TESTDATA_DIR).parent_path() / "fuzz" / "rar_unpack";
  int seeds = 0;
  Unpacker unpacker;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const std::string input = ReadFile(entry.path());
    if (input.size() < 4) continue;
    const auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<uint8_t>(input[i])); };
    const uint64_t size = byte(0) | byte(1) << 8 | byte(2) << 16;
    const std::string_view packed = std::string_view(input).substr(4);
    const bool kept_from_fuzzing = name.rfind("crash-", 0) == 0 || name.rfind("timeout-", 0) == 0 ||
                                   name.rfind("oom-", 0) == 0 || name.rfind("slow-", 0) == 0;
    try {
      EXPECT_EQ(unpacker.Unpack(packed, size, false).size(), size);
      if (byte(3) & 1) {
        EXPECT_EQ(unpacker.Unpack(packed, size, true).size(), size);
      }
    } catch (const ArchiverError& e) {
      EXPECT_TRUE(kept_from_fuzzing) << "a seed does not decode: " << e.what();
    }
    if (!kept_from_fuzzing) ++seeds;
  }
  EXPECT_GE(seeds, 10);
}

}  // namespace
}  // namespace pv::rar::test
