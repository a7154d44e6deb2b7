// Hostile or broken input: member names that leave the target folder,
// symbolic links planted in it, random damage to archives, bad command
// lines.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "archiver_harness.h"
#include "rar_dostime.h"
#include "rar_reader.h"
#include "rar_writer.h"

namespace pv::rar::test {
namespace {

TEST(Safety, RefusesMembersThatLeaveTheTargetFolder) {
  ScratchDir dir;
  fs::create_directories(dir / "target");
  WriteFile(dir / "evil.rar", ArchiveInMemory({{"..\\evil.txt", "x"},
                                               {"\\abs.txt", "x"},
                                               {"/abs2.txt", "x"},
                                               {"C:\\drive.txt", "x"},
                                               {"sub\\..\\..\\up.txt", "x"},
                                               {"ok\\good.txt", "good"}}));
  auto r = RunPvrar(dir / "target", {"x", "-p-", (dir / "evil.rar").string(), "*.*"});
  EXPECT_EQ(r.code, 2) << "refused members make the run fail: " << r.err;
  EXPECT_NE(r.err.find("../evil.txt"), std::string::npos) << r.err;
  const std::map<std::string, std::string> expected = {
      {"target", "<dir>"}, {"target/ok", "<dir>"}, {"target/ok/good.txt", "good"}, {"evil.rar", ReadFile(dir / "evil.rar")}};
  EXPECT_EQ(Snapshot(dir.path()), expected);
  EXPECT_FALSE(fs::exists("/abs.txt") && ReadFile("/abs.txt") == "x");
}

TEST(Safety, NeverWritesThroughSymbolicLinksInTheTarget) {
  ScratchDir dir;
  fs::create_directories(dir / "target");
  fs::create_directories(dir / "outside");
  WriteFile(dir / "outside" / "victim.txt", "original");
  fs::create_directory_symlink(dir / "outside", dir / "target" / "linkdir");
  fs::create_symlink(dir / "outside" / "victim.txt", dir / "target" / "victim.txt");
  WriteFile(dir / "a.rar", ArchiveInMemory({{"linkdir\\planted.txt", "x"}, {"victim.txt", "replaced"}}));

  auto r = RunPvrar(dir / "target", {"x", "-p-", (dir / "a.rar").string(), "*.*"});
  EXPECT_NE(r.code, 0);
  EXPECT_FALSE(fs::exists(dir / "outside" / "planted.txt"));
  EXPECT_EQ(ReadFile(dir / "outside" / "victim.txt"), "original");
  // The link itself is replaced by the member, not written through.
  EXPECT_FALSE(fs::is_symlink(dir / "target" / "victim.txt"));
  EXPECT_EQ(ReadFile(dir / "target" / "victim.txt"), "replaced");
}

// The members that decode (their check values match), by path: only the
// archiver's own errors may escape, and a member decoded after them is kept.
std::map<std::string, std::string> DecodeAll(const std::string& bytes, const std::string& password) {
  std::map<std::string, std::string> decoded;
  try {
    ArchiveReader reader(bytes, password);
    reader.Decode([](const Member&) { return true; }, [&](DecodedMember& d) {
      if (d.ok()) decoded.emplace(d.member->path, d.data);
    });
  } catch (const ArchiverError&) {
  }
  return decoded;
}

// Damaged archives are read without a crash, and what is read from one is
// what the intact archive holds: each member that decodes is one of its
// members with its data.
TEST(Safety, RandomDamageNeverCrashesTheReader) {
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {ArchiveInMemory({{"a.txt", "alpha"}, {"dir\\b.txt", std::string(300, 'b')}, {"c", ""}}), ""},
      // Compressed members go through the decompressor; rar4_solid.rar
      // continues one stream from member to member.
      {ReadFile(TestData("rar_encryption_partially.rar")), ""},
      {ReadFile(std::string(PV_ARCHIVER_TESTDATA_DIR) + "/rar4_solid.rar"), ""},
      {ReadFile(TestData("rar4_encrypted.rar")), ""},
  };
  std::mt19937 gen(20240611);
  for (const auto& [good, password] : inputs) {
    const std::map<std::string, std::string> intact = DecodeAll(good, password);
    ASSERT_FALSE(intact.empty()) << "the intact archive has members that decode";
    auto check = [&](const std::string& bytes, const std::string& damage) {
      for (const auto& [path, data] : DecodeAll(bytes, password)) {
        const auto it = intact.find(path);
        if (it == intact.end())
          ADD_FAILURE() << damage << ": a member the archive does not hold: " << path;
        else if (it->second != data)
          ADD_FAILURE() << damage << ": " << path << " decoded to other data";
      }
    };
    for (int round = 0; round < 1500; ++round) {
      std::string bytes = good;
      const int flips = 1 + static_cast<int>(gen() % 4);
      for (int k = 0; k < flips; ++k) bytes[gen() % bytes.size()] = static_cast<char>(gen() & 0xFF);
      check(bytes, "round " + std::to_string(round));
    }
    for (size_t cut = 0; cut < good.size(); ++cut) check(good.substr(0, cut), "cut at " + std::to_string(cut));
  }
}

TEST(Safety, EncryptedHeaderDamageIsReportedAsFailedCheck) {
  WriterOptions options;
  options.password = "pw";
  options.encrypt_headers = true;
  std::string bytes = ArchiveInMemory({{"a.txt", "alpha"}}, options);
  bytes[20 + 8 + 3] ^= 0x10;  // inside the first encrypted header
  try {
    ArchiveReader reader(bytes, "pw");
    FAIL() << "damaged encrypted header accepted";
  } catch (const ArchiverError& e) {
    EXPECT_EQ(e.code(), kExitBadPassword);
  }
}

struct BadCommand {
  std::vector<std::string> args;
  int code;
};

TEST(CommandLine, BadInputGivesItsExitStatusAndAMessage) {
  ScratchDir dir;
  WriteFile(dir / "not.rar", "this is not an archive at all");
  fs::create_directories(dir / "empty");
  const std::vector<BadCommand> cases = {
      {{}, 7},
      {{"q", "a.rar"}, 7},
      {{"x"}, 7},
      {{"x", "-zz", "a.rar"}, 7},
      {{"x", "-p", "a.rar"}, 7},
      {{"a", "-md5000", "a.rar"}, 7},
      {{"x", "-pfd:notanumber", "a.rar"}, 7},
      {{"x", "-p-", (dir / "missing.rar").string()}, 6},
      {{"x", "-p-", (dir / "not.rar").string()}, 2},
      {{"a", "-r", (dir / "new.rar").string(), "*.*"}, 10},  // run in the empty folder
      {{"x", "-p-", TestData("rar_encryption_partially.rar"), "nothing.*"}, 10},
  };
  for (const BadCommand& c : cases) {
    auto r = RunPvrar(dir / "empty", c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.code, c.code) << joined << r.err;
    EXPECT_FALSE(r.err.empty()) << joined;
  }
  EXPECT_FALSE(fs::exists(dir / "new.rar"));
  EXPECT_TRUE(fs::is_empty(dir / "empty"));
}

}  // namespace
}  // namespace pv::rar::test
