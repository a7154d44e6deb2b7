// The RAR 2.9 compressor: every level, solid or not, with and without
// encrypted headers, back through the archive reader; plain archives
// through bsdtar, a decoder written by others; updates of solid archives;
// data that does not compress; and the Huffman code lengths.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <tuple>

#include "archiver_harness.h"
#include "rar_compress.h"
#include "rar_format.h"
#include "rar_reader.h"

namespace pv::rar::test {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(gen() & 0xFF);
  return data;
}

// Rows such as a document's tables hold: fixed words, Czech letters
// (CP1250), numbers that change from row to row, a field repeated from the
// row before now and then.
std::string Rows(size_t size, unsigned seed) {
  static const char* const kWords[] = {"\xDAkol", "oprava", "chyba", "modul", "ulo\x9E" "en\xED", "z\xE1mek",
                                       "sou\xE8\xE1st", "verze", "u\x9Eivatel", "pozn\xE1mka", "stav", "\xE8" "eka"};
  std::mt19937 gen(seed);
  std::string text, previous;
  while (text.size() < size) {
    std::string row = std::to_string(gen() % 100000) + ";" + kWords[gen() % 12] + " " + kWords[gen() % 12] + ";";
    row += (gen() % 3 == 0 && !previous.empty()) ? previous : std::to_string(gen() % 1000) + kWords[gen() % 12];
    previous = row.substr(row.size() / 2);
    text += row + "\r\n";
  }
  text.resize(size);
  return text;
}

// Runs (a single byte, then a two-byte pattern) and one block of random
// bytes repeated: matches of the longest length at short and long
// distances.
std::string LongMatches() {
  std::string data(300000, 'a');
  for (int i = 0; i < 50000; ++i) data += "ab";
  const std::string block = RandomBytes(3000, 7);
  for (int i = 0; i < 100; ++i) data += block;
  return data + "end";
}

// A random block, random filler, and the block again at a distance just
// short of the dictionary: the longest distances.
std::string FarRepeat(size_t distance) {
  const std::string block = RandomBytes(64 * 1024, 11);
  return block + RandomBytes(distance - block.size(), 12) + block;
}

// The small members of every configuration, in archive order: a member
// that is stored (binary) sits between compressed ones.
const Members& SmallMembers() {
  static const Members members = {
      {"empty.dat", ""},
      {"one.dat", "x"},
      {"two.dat", "xy"},
      {"text.txt", Rows(200000, 1)},
      {"binary.bin", RandomBytes(70000, 2)},
      {"runs.dat", LongMatches()},
      {"tail.txt", Rows(5000, 3) + "\x9E\xE1"},
  };
  return members;
}

struct Config {
  int level;
  bool solid;
  bool encrypted;  // -hp
};

void PrintTo(const Config& c, std::ostream* os) {
  *os << "m" << c.level << (c.solid ? " solid" : "") << (c.encrypted ? " -hp" : "");
}

WriterOptions OptionsFor(const Config& c) {
  WriterOptions options;
  options.level = c.level;
  options.solid = c.solid;
  if (c.encrypted) {
    options.password = "heslo";
    options.encrypt_headers = true;
  }
  return options;
}

// Decodes every member; each must come out whole.
Members ReadBack(const std::string& archive, const std::string& password) {
  ArchiveReader reader(archive, password);
  Members out;
  reader.Decode([](const Member&) { return true; },
                [&](DecodedMember& d) {
                  EXPECT_TRUE(d.ok()) << d.message;
                  out.emplace_back(d.member->path, d.data);
                });
  return out;
}

class CompressorLevels : public ::testing::TestWithParam<Config> {};

TEST_P(CompressorLevels, MembersComeBackWholeAndCompressedWhereThatHelps) {
  const Config c = GetParam();
  const WriterOptions options = OptionsFor(c);
  const std::string archive = ArchiveInMemory(SmallMembers(), options);
  EXPECT_EQ(ReadBack(archive, options.password), SmallMembers());

  ArchiveReader reader(archive, options.password);
  ASSERT_EQ(reader.members().size(), SmallMembers().size());
  EXPECT_EQ(reader.solid(), c.solid);
  bool stream_started = false;
  for (const Member& m : reader.members()) {
    SCOPED_TRACE(m.path);
    const FileHeader& h = m.header;
    EXPECT_EQ(h.unp_ver, 29);
    // Empty members have no packed data; random bytes would grow.
    const bool stored = m.path == "empty.dat" || m.path == "one.dat" || m.path == "two.dat" || m.path == "binary.bin";
    EXPECT_EQ(h.method, stored ? kMethodStore : kMethodStore + c.level);
    if (!stored) {
      EXPECT_LT(h.pack_size, h.unp_size * 7 / 10);
    } else if (!c.encrypted) {
      EXPECT_EQ(h.pack_size, h.unp_size) << "stored, never grown";
    }
    // Only a compressed member that continues the stream carries the flag.
    EXPECT_EQ((h.flags & kFileSolid) != 0, c.solid && !stored && stream_started);
    if (!stored) stream_started = true;
  }
}

std::vector<Config> AllConfigs() {
  std::vector<Config> configs;
  for (int level = 1; level <= 5; ++level) {
    for (bool solid : {false, true}) {
      for (bool encrypted : {false, true}) configs.push_back({level, solid, encrypted});
    }
  }
  return configs;
}

INSTANTIATE_TEST_SUITE_P(All, CompressorLevels, ::testing::ValuesIn(AllConfigs()),
                         [](const auto& info) {
                           const Config& c = info.param;
                           return "m" + std::to_string(c.level) + (c.solid ? "Solid" : "") +
                                  (c.encrypted ? "Encrypted" : "");
                         });

// Higher levels never do worse on text, and the best level beats the
// fastest clearly.
TEST(Compressor, LevelsTradeSpeedForSize) {
  const std::string text = Rows(300000, 4);
  std::vector<size_t> sizes;
  for (int level = 1; level <= 5; ++level) {
    Compressor compressor(level, 0x400000);
    sizes.push_back(compressor.Compress(text, false).size());
  }
  for (size_t i = 1; i < sizes.size(); ++i) EXPECT_LE(sizes[i], sizes[i - 1] + sizes[i - 1] / 100) << "m" << i + 1;
  EXPECT_LT(sizes.back(), sizes.front() * 95 / 100);
}

// 10 MB members, and a match reaching back almost the whole dictionary:
// a few configurations only, they take a while under the sanitizers.
// Ten slightly different copies of 1 MB of rows: quick to make, and full
// of long matches, also across the 4 MB steps of the dictionary.
const std::string& TenMegabytes() {
  static const std::string rows = [] {
    const std::string block = Rows(1024 * 1024, 5);
    std::string all;
    for (char copy = '0'; copy <= '9'; ++copy) all += copy + block;
    return all;
  }();
  return rows;
}

TEST(Compressor, LargeMembersAndTheLongestDistances) {
  const Members members = {{"rows.txt", TenMegabytes()}, {"far.bin", FarRepeat(0x400000 - 1000)}};
  {
    const WriterOptions options = OptionsFor({1, true, false});
    const std::string archive = ArchiveInMemory({members[0]}, options);
    EXPECT_EQ(ReadBack(archive, options.password), Members{members[0]});
    EXPECT_LT(ArchiveReader(archive, options.password).members()[0].header.pack_size, TenMegabytes().size() / 8);
  }
  // The best level finds the repeated block across almost 4 MB (the
  // fastest searches too little of its chains to get there).
  for (const Config& c : {Config{5, true, true}}) {
    SCOPED_TRACE(::testing::PrintToString(c));
    const WriterOptions options = OptionsFor(c);
    const std::string archive = ArchiveInMemory({members[1]}, options);
    EXPECT_EQ(ReadBack(archive, options.password), Members{members[1]});
    const FileHeader far = ArchiveReader(archive, options.password).members()[0].header;
    EXPECT_EQ(far.method, kMethodStore + c.level);
    EXPECT_LT(far.pack_size + 60000, far.unp_size);
  }
}

// No distance reaches beyond the dictionary: with 64 KB, a block repeated
// 100 KB later cannot be found, and the member stays stored.
TEST(Compressor, TheDictionarySizeBoundsTheDistances) {
  const Members members = {{"far.bin", FarRepeat(100 * 1024)}};
  WriterOptions small;
  small.level = 5;
  small.dictionary_flags = 0x0000;  // 64 KB
  const std::string archive = ArchiveInMemory(members, small);
  EXPECT_EQ(ReadBack(archive, ""), members);
  EXPECT_EQ(ArchiveReader(archive, "").members()[0].header.method, kMethodStore);

  WriterOptions large = small;
  large.dictionary_flags = 0x00C0;  // 4 MB
  EXPECT_EQ(ArchiveReader(ArchiveInMemory(members, large), "").members()[0].header.method, kMethodStore + 5);
}

// libarchive decodes RAR 2.9 on its own: plain, non-solid archives of every
// level (it reads neither solid nor encrypted ones).
TEST(Compressor, BsdtarExtractsEveryLevel) {
  ASSERT_EQ(std::system("command -v bsdtar >/dev/null 2>&1"), 0) << "bsdtar (libarchive-tools) is not installed";
  ScratchDir dir;
  for (const auto& [name, data] : SmallMembers()) WriteFile(dir / "src" / name, data);
  for (int level = 1; level <= 5; ++level) {
    SCOPED_TRACE(level);
    const fs::path archive = dir / ("m" + std::to_string(level) + ".rar");
    const fs::path out = dir / ("out" + std::to_string(level));
    fs::create_directories(out);
    auto packed = RunPvrar(dir / "src", {"a", "-r", "-md4096", "-m" + std::to_string(level), archive.string(), "*.*"});
    ASSERT_EQ(packed.code, 0) << packed.err;
    const std::string command = "cd '" + out.string() + "' && bsdtar -xf '" + archive.string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Snapshot(out), Snapshot(dir / "src"));
  }
  // A member larger than the dictionary (fastest level), and one that
  // reaches back almost the whole dictionary (a level that finds it).
  const std::vector<std::tuple<std::string, std::string, std::string>> large = {
      {"rows.txt", "-m1", TenMegabytes()}, {"far.bin", "-m3", FarRepeat(0x400000 - 1000)}};
  for (const auto& [name, level, data] : large) {
    SCOPED_TRACE(name);
    const fs::path src = dir / ("src-" + name), out = dir / ("out-" + name), archive = dir / (name + ".rar");
    WriteFile(src / name, data);
    auto packed = RunPvrar(src, {"a", "-r", "-md4096", level, archive.string(), "*.*"});
    ASSERT_EQ(packed.code, 0) << packed.err;
    EXPECT_LT(ReadFile(archive).size() + 50000, data.size()) << "compressed";
    fs::create_directories(out);
    const std::string command = "cd '" + out.string() + "' && bsdtar -xf '" + archive.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(ReadFile(out / name) == data);
  }
}

void SetTime(const fs::path& path, std::time_t t) {
  const timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// What a document's save does to its solid archive: "a -u" with one member
// changed, one added and the others unchanged writes the whole stream
// again, still solid, and every member reads back.
TEST(Compressor, UpdatingASolidArchiveWritesItsStreamAgain) {
  for (const std::string password : {"", "-hpheslo"}) {
    SCOPED_TRACE(password);
    ScratchDir dir;
    const fs::path src = dir / "src", archive = dir / "doc.pelmar";
    const std::time_t old_time = std::time(nullptr) - 3600;
    const Members before = {{"a.txt", Rows(50000, 6)},
                            {"b.bin", RandomBytes(20000, 7)},
                            {"c.txt", Rows(40000, 8)},
                            {"d.txt", LongMatches()}};
    for (const auto& [name, data] : before) {
      WriteFile(src / name, data);
      SetTime(src / name, old_time);
    }
    auto args = [&](std::vector<std::string> a) {
      if (!password.empty()) a.insert(a.begin() + 1, password);
      a.insert(a.end(), {archive.string(), "*.*"});
      return a;
    };
    ASSERT_EQ(RunPvrar(src, args({"a", "-r", "-md4096", "-tl", "-m5", "-s"})).code, 0);

    WriteFile(src / "c.txt", Rows(45000, 9));
    SetTime(src / "c.txt", old_time + 60);
    WriteFile(src / "e.txt", Rows(30000, 10));
    auto updated = RunPvrar(src, args({"a", "-u", "-r", "-md4096", "-tl", "-m5"}));
    ASSERT_EQ(updated.code, 0) << updated.err;

    const std::string extract_password = password.empty() ? "-p-" : "-pheslo";
    fs::create_directories(dir / "out");
    auto extracted = RunPvrar(dir / "out", {"x", extract_password, archive.string(), "*.*"});
    ASSERT_EQ(extracted.code, 0) << extracted.err;
    EXPECT_EQ(Snapshot(dir / "out"), Snapshot(src));

    ArchiveReader reader(ReadFile(archive), password.empty() ? "" : "heslo");
    EXPECT_TRUE(reader.solid());
    size_t continuing = 0;
    for (const Member& m : reader.members()) {
      if (m.header.flags & kFileSolid) ++continuing;
      if (m.path != "b.bin") {
        EXPECT_EQ(m.header.method, kMethodStore + 5) << m.path;
      }
    }
    EXPECT_EQ(continuing, 3u) << "a, c, d and e share one stream";
  }
}

// A document written stored (by an older version) is compressed by its next
// update, unchanged members included.
TEST(Compressor, AnUpdateCompressesAStoredArchive) {
  ScratchDir dir;
  WriteFile(dir / "src" / "Main.dat", Rows(30000, 11));
  WriteFile(dir / "src" / "Main.ini", "[ID]\r\nMain=1\r\n");
  const std::string archive = (dir / "doc.pelmar").string();
  ASSERT_EQ(RunPvrar(dir / "src", {"a", "-r", "-m0", archive, "*.*"}).code, 0);
  WriteFile(dir / "src" / "MainNotes.dat", Rows(20000, 12));
  ASSERT_EQ(RunPvrar(dir / "src", {"a", "-u", "-r", "-m5", archive, "*.*"}).code, 0);
  ArchiveReader reader(ReadFile(archive), "");
  ASSERT_EQ(reader.members().size(), 3u);
  for (const Member& m : reader.members()) {
    EXPECT_EQ(m.header.method, m.path == "Main.ini" ? kMethodStore : kMethodStore + 5) << m.path;
  }
}

// Code lengths stay within 15 bits even for frequencies that make a
// Huffman tree deeper, and always fill the code space (Kraft sum 1).
TEST(Compressor, HuffmanLengthsAreLimitedAndComplete) {
  std::vector<uint32_t> fibonacci(40);
  fibonacci[0] = fibonacci[1] = 1;
  for (size_t i = 2; i < fibonacci.size(); ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  const std::vector<std::vector<uint32_t>> cases = {
      fibonacci, {0, 0, 5, 0}, {0, 0, 0, 0}, {7, 7, 7, 7, 7}, std::vector<uint32_t>(299, 1)};
  for (const auto& freq : cases) {
    const std::vector<uint8_t> lengths = HuffmanLengths(freq, 15);
    ASSERT_EQ(lengths.size(), freq.size());
    uint64_t kraft = 0;
    size_t used = 0;
    for (size_t s = 0; s < lengths.size(); ++s) {
      EXPECT_LE(lengths[s], 15);
      if (freq[s] > 0) {
        EXPECT_GT(lengths[s], 0) << "symbol " << s;
      }
      if (lengths[s] > 0) {
        kraft += uint64_t{1} << (15 - lengths[s]);
        ++used;
      }
    }
    EXPECT_GE(used, 2u);
    EXPECT_EQ(kraft, uint64_t{1} << 15);
  }
}

}  // namespace
}  // namespace pv::rar::test
