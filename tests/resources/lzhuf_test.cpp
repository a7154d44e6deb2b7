#include "resources/lzhuf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "classic_lzhuf.h"

namespace pv {
namespace {

std::string RandomBytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() % alphabet);
  return s;
}

std::string Text(size_t n) {
  static const char kWords[] =
      "Úkol byl vyřešen, ale chyba se znovu objevila při ukládání úkolníku. ";
  std::string s;
  while (s.size() < n) s += kWords;
  s.resize(n);
  return s;
}

struct Sample {
  std::string name;
  std::string data;
};

// Inputs that exercise the edges of the format: the empty stream, single
// codes, runs (the longest matches), data without matches, sizes around
// the look-ahead (60) and the ring (4096), and enough codes to make the
// Huffman counts reach their limit and be halved.
std::vector<Sample> Corpus() {
  std::vector<Sample> v = {
      {"empty", ""},
      {"one byte", "A"},
      {"one space", " "},
      {"two bytes", "xy"},
      {"three equal", "aaa"},
      {"run of spaces", std::string(5000, ' ')},
      {"long run", std::string(100000, 'q')},
      {"zero bytes", std::string(3000, '\0')},
      {"random", RandomBytes(20000, 1)},
      {"small alphabet", RandomBytes(50000, 2, 3)},
      {"text", Text(30000)},
      {"many codes", RandomBytes(150000, 3, 16)},
  };
  for (size_t n : {59, 60, 61, 119, 120, 121, 4035, 4036, 4037, 4095, 4096, 4097, 8192, 8253}) {
    v.push_back({"text " + std::to_string(n), Text(n)});
    v.push_back({"random " + std::to_string(n), RandomBytes(n, static_cast<uint32_t>(n))});
  }
  return v;
}

TEST(Lzhuf, EncodesOneLiteralWithTheInitialTree) {
  // 'A' is leaf 65 of the balanced start tree: nine bits 111001101 from
  // the root, padded with zeros.
  EXPECT_EQ(LzhufEncode("A"), "\xE6\x80");
  EXPECT_EQ(LzhufEncode(""), "");
  EXPECT_EQ(LzhufDecode("\xE6\x80", 1), "A");
}

TEST(Lzhuf, MatchesTheClassicCodecBitForBit) {
  for (const auto& sample : Corpus()) {
    SCOPED_TRACE(sample.name);
    const std::string packed = LzhufEncode(sample.data);
    ASSERT_EQ(packed, classic::Encode(sample.data));
    ASSERT_EQ(classic::Decode(packed, sample.data.size()), sample.data);
    ASSERT_EQ(LzhufDecode(packed, sample.data.size()), sample.data);
  }
}

TEST(Lzhuf, CompressesWhatRepeats) {
  EXPECT_LT(LzhufEncode(std::string(100000, 'q')).size(), 3000u);
  EXPECT_LT(LzhufEncode(Text(30000)).size(), 2000u);
}

TEST(Lzhuf, RoundTripsEveryAsset) {
  const std::filesystem::path assets = std::filesystem::path(PV_TESTDATA_DIR) / ".." / ".." / "assets";
  int count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(assets)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string data = buffer.str();
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(DecompressPayload(CompressPayload(data)), data);
    count++;
  }
  EXPECT_GE(count, 28);  // the icons and the about text
}

TEST(LzhufPayload, CarriesTagAndSize) {
  const std::string payload = CompressPayload("hello hello hello");
  ASSERT_GE(payload.size(), 8u);
  EXPECT_EQ(payload.substr(0, 8), std::string("\x21\x48\x5A\x4C\x11\x00\x00\x00", 8));
  EXPECT_EQ(DecompressPayload(payload), "hello hello hello");
  EXPECT_EQ(DecompressPayload(CompressPayload("")), "");
}

TEST(LzhufPayload, RefusesWhatItCannotDecode) {
  const std::string good = CompressPayload(Text(500));
  struct Case {
    std::string name;
    std::string payload;
    std::string message;  // a part of the expected message
  };
  const std::vector<Case> cases = {
      {"unknown tag", "XXXX" + good.substr(4), "Lzrw1 decompression : input stream contains no valid header !"},
      {"too short for a header", good.substr(0, 6), "Lzrw1 decompression : input stream contains no valid header !"},
      {"nothing", "", "Lzrw1 decompression : input stream contains no valid header !"},
      {"LZRW1/KH tag", std::string("\x57\x52\x5A\x4C", 4) + good.substr(4), "not supported"},
      {"truncated data", good.substr(0, good.size() / 2), "ends too early"},
      {"size beyond the data", good.substr(0, 4) + std::string("\xFF\xFF\xFF\x7F", 4) + good.substr(8), "too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      DecompressPayload(c.payload);
      ADD_FAILURE() << "no exception";
    } catch (const EReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Damaged streams: flipped bits, truncations and garbage must end in a
// read error or a result of exactly the stated size, never in a crash or
// an access outside the buffers (the sanitizers watch this).
TEST(LzhufFuzz, SurvivesDamagedStreams) {
  std::mt19937 rng(20240601);
  const std::vector<std::string> sources = {Text(3000), RandomBytes(2000, 9), std::string(5000, 'z'),
                                            RandomBytes(6000, 10, 4)};
  std::vector<std::string> encoded;
  for (const auto& source : sources) encoded.push_back(LzhufEncode(source));
  int errors = 0;
  for (int round = 0; round < 1500; round++) {
    const std::string& source = sources[round % sources.size()];
    std::string packed = encoded[round % sources.size()];
    switch (rng() % 3) {
      case 0:
        for (int flips = 1 + rng() % 4; flips > 0; flips--) packed[rng() % packed.size()] ^= static_cast<char>(1 << (rng() % 8));
        break;
      case 1:
        packed.resize(rng() % packed.size());
        break;
      default:
        packed = RandomBytes(rng() % 400, rng());
        break;
    }
    const size_t size = (rng() % 4 == 0) ? rng() % 20000 : source.size();
    try {
      EXPECT_EQ(LzhufDecode(packed, size).size(), size);
    } catch (const EReadError&) {
      errors++;
    }
  }
  EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace pv
