// pvrar packing a folder and extracting it again, as the document code
// does, with the switch sets it uses.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "archiver_harness.h"
#include "rar_dostime.h"
#include "rar_format.h"

namespace pv::rar::test {
namespace {

// The same seed always gives the same bytes, so big.bin has identical contents in every run and
// every test; only the low byte of each 32-bit draw is kept.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(gen() & 0xFF);
  return data;
}

// Sets access and modification time to t with zero nanoseconds. A failed ASSERT here only returns
// from this helper, so the calling test goes on after recording the failure.
void SetTime(const fs::path& path, std::time_t t) {
  const timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function; only whole
// seconds of the modification time are returned.
std::time_t TimeOf(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtime;
}

// A tree with what documents hold and what tends to break archivers:
// subfolders, an empty file, a name without a dot, a few MB of binary data
// and Czech names.
class RoundTrip : public ::testing::Test {
 protected:
  // Each test gets a fresh src and out under its own scratch folder; 3 MB plus 7 bytes keeps
  // big.bin's length off any power-of-two boundary, and Main.ini keeps CRLF line ends with a
  // non-ASCII value.
  void SetUp() override {
    fs::create_directories(src());
    fs::create_directories(out());
    WriteFile(src() / "Main.ini", "[Options]\r\nName=Úkolník\r\n");
    WriteFile(src() / "empty.dat", "");
    WriteFile(src() / "README", "no dot in this name");
    WriteFile(src() / "sub" / "deep" / "big.bin", RandomBytes(3 * 1024 * 1024 + 7, 42));
    WriteFile(src() / "příliš žluťoučký kůň.txt", "Příliš žluťoučký kůň úpěl ďábelské ódy");
    WriteFile(src() / "Čeština" / "řeřicha.txt", "ř");
  }

  // The archive sits beside src and out rather than inside them, so packing "*.*" in src never
  // picks up the archive itself, and Snapshot(out()) sees only extracted files.
  fs::path src() const { return dir_ / "src"; }
  fs::path out() const { return dir_ / "out"; }
  fs::path archive() const { return dir_ / "doc.pelmar"; }

  ScratchDir dir_;
};

struct RoundTripCase {
  const char* name;
  // Switches go between the command letter and the archive name, in the order given.
  std::vector<std::string> pack_switches;
  std::vector<std::string> extract_switches;
  const char* fd_password;  // handed on descriptor 3 when not null
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture's tree to the parameter, so every parameterized case packs the same folder
// built by SetUp.
class RoundTripCases : public RoundTrip, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripCases, ExtractsWhatWasPacked) {
  const RoundTripCase& c = GetParam();
  // The password string is only read when fd_password is set; otherwise RunPvrar gets nullptr and
  // nothing is sent on descriptor 3.
  const std::string password = c.fd_password ? c.fd_password : "";
  std::vector<std::string> pack = {"a"};
  pack.insert(pack.end(), c.pack_switches.begin(), c.pack_switches.end());
  pack.insert(pack.end(), {archive().string(), "*.*"});
  // Packing runs with src as working folder and extraction with out, so "*.*" with -r yields
  // relative member names and the two trees can be compared directly.
  auto packed = RunPvrar(src(), pack, c.fd_password ? &password : nullptr);
  ASSERT_EQ(packed.code, 0) << packed.err;

  std::vector<std::string> extract = {"x"};
  extract.insert(extract.end(), c.extract_switches.begin(), c.extract_switches.end());
  extract.insert(extract.end(), {archive().string(), "*.*"});
  auto extracted = RunPvrar(out(), extract, c.fd_password ? &password : nullptr);
  ASSERT_EQ(extracted.code, 0) << extracted.err;
  EXPECT_EQ(Snapshot(out()), Snapshot(src()));
}

// -p- on extraction refuses any password prompt; the EncryptedHeaders password carries a double
// quote and Czech letters, handed over as a single argument without shell quoting.
INSTANTIATE_TEST_SUITE_P(
    Switches, RoundTripCases,
    ::testing::Values(
        RoundTripCase{"Plain", {"-r", "-md4096", "-tl", "-m5"}, {"-p-"}, nullptr},
        RoundTripCase{"SolidStored", {"-r", "-md4096", "-tl", "-m5", "-s"}, {"-p-"}, nullptr},
        RoundTripCase{"EncryptedHeaders", {"-r", "-m3", "-hpTajné\"heslo"}, {"-pTajné\"heslo"}, nullptr},
        RoundTripCase{"DataOnlyPassword", {"-r", "-pdata"}, {"-pdata"}, nullptr},
        // CP1250 "heslo šč ř ě" followed by a line end, which is part of it.
        RoundTripCase{"CzechPasswordByDescriptor", {"-r", "-hpfd:3"}, {"-pfd:3"}, "heslo\x9a\xe8\xf8\xec\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// With encrypted headers every listing or extraction lacking the exact password must exit with 3,
// print an error and list nothing; the "-pSECRET" attempt shows that letter case counts.
TEST_F(RoundTrip, ArchiveWithEncryptedHeadersNeedsTheRightPassword) {
  ASSERT_EQ(RunPvrar(src(), {"a", "-r", "-hpsecret", archive().string(), "*.*"}).code, 0);
  const std::vector<std::vector<std::string>> attempts = {
      {"l", "-pwrong", archive().string()},
      {"l", "-p-", archive().string()},
      {"x", "-pwrong", archive().string(), "*.*"},
      {"x", "-p-", archive().string(), "*.*"},
      {"x", "-pSECRET", archive().string(), "*.*"},
  };
  for (const auto& args : attempts) {
    auto r = RunPvrar(out(), args);
    EXPECT_EQ(r.code, 3) << args[1] << " " << args[0];
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(r.out.empty()) << "nothing may be listed: " << r.out;
  }
  // No failed attempt may leave even an empty folder or partial file in out.
  EXPECT_TRUE(fs::is_empty(out()));
}

// A plain -p encrypts only member data, so the listing works with -p-, while extraction with
// another password exits with 3.
TEST_F(RoundTrip, DataOnlyPasswordListsButDoesNotExtractWithoutIt) {
  ASSERT_EQ(RunPvrar(src(), {"a", "-r", "-psecret", archive().string(), "*.*"}).code, 0);
  auto listed = RunPvrar(out(), {"l", "-p-", archive().string()});
  EXPECT_EQ(listed.code, 0);
  EXPECT_NE(listed.out.find("Main.ini"), std::string::npos);
  EXPECT_EQ(RunPvrar(out(), {"x", "-pother", archive().string(), "*.*"}).code, 3);
  EXPECT_FALSE(fs::exists(out() / "Main.ini")) << "a member that fails its check is not written";
}

TEST_F(RoundTrip, LongPasswordUsesRarsKeyDerivationQuirkConsistently) {
  // 40 characters: the UTF-16 password and salt exceed one SHA-1 block.
  const std::string password = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  // Replaces the whole tree with one small file so that the run only checks the key derivation.
  fs::remove_all(src());
  WriteFile(src() / "one.txt", "one");
  ASSERT_EQ(RunPvrar(src(), {"a", "-p" + password, archive().string(), "*.*"}).code, 0);
  ASSERT_EQ(RunPvrar(out(), {"x", "-p" + password, archive().string(), "*.*"}).code, 0);
  EXPECT_EQ(ReadFile(out() / "one.txt"), "one");
}

TEST_F(RoundTrip, UpdateKeepsUnchangedReplacesNewerAddsNewKeepsRemoved) {
  fs::remove_all(src());
  // An hour back, so that the later settings of plus and minus 60 seconds all stay in the past.
  const std::time_t old_time = std::time(nullptr) - 3600;
  for (const char* name : {"keep.txt", "change.txt", "gone.txt", "quick.txt"}) {
    WriteFile(src() / name, std::string("old ") + name);
    SetTime(src() / name, old_time);
  }
  // The update below must pass the same header password -hpx, or it could not read the existing
  // headers.
  ASSERT_EQ(RunPvrar(src(), {"a", "-r", "-hpx", archive().string(), "*.*"}).code, 0);

  // keep.txt is older than its archived copy: -u keeps the archived copy.
  WriteFile(src() / "keep.txt", "changed but older");
  SetTime(src() / "keep.txt", old_time - 60);
  // quick.txt changed within the same two-second step of the DOS time: its
  // bytes differ, so it is replaced (a save right after opening).
  WriteFile(src() / "quick.txt", "changed at once");
  SetTime(src() / "quick.txt", old_time);
  WriteFile(src() / "change.txt", "new contents");
  SetTime(src() / "change.txt", old_time + 60);
  WriteFile(src() / "added.txt", "added");
  // Removed only from disk; an update with -u never deletes members, so gone.txt still comes out
  // of the archive.
  fs::remove(src() / "gone.txt");
  auto updated = RunPvrar(src(), {"a", "-u", "-r", "-md4096", "-tl", "-hpx", archive().string(), "*.*"});
  ASSERT_EQ(updated.code, 0) << updated.err;

  ASSERT_EQ(RunPvrar(out(), {"x", "-px", archive().string(), "*.*"}).code, 0);
  const std::map<std::string, std::string> expected = {
      {"keep.txt", "old keep.txt"},
      {"quick.txt", "changed at once"},
      {"change.txt", "new contents"},
      {"added.txt", "added"},
      {"gone.txt", "old gone.txt"},
  };
  EXPECT_EQ(Snapshot(out()), expected);
}

TEST_F(RoundTrip, FailedUpdateLeavesTheOldArchiveUntouched) {
  ASSERT_EQ(RunPvrar(src(), {"a", "-r", "-hpright", archive().string(), "*.*"}).code, 0);
  const std::string before = ReadFile(archive());
  WriteFile(src() / "more.txt", "more");
  // A wrong header password makes the update exit with 3 before anything is replaced.
  EXPECT_EQ(RunPvrar(src(), {"a", "-u", "-r", "-hpwrong", archive().string(), "*.*"}).code, 3);
  EXPECT_EQ(ReadFile(archive()), before);
  // Only the archive and the src and out folders may remain in the scratch folder; a temporary
  // archive left next to it would show up here.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_TRUE(entry.path() == archive() || entry.is_directory()) << "left behind: " << entry.path();
  }
}

TEST_F(RoundTrip, TimesSurviveAndTlDatesTheArchiveByItsNewestMember) {
  const std::time_t newest = std::time(nullptr) - 86400 * 3 + 1;  // an odd second on purpose
  const std::time_t older = newest - 86400 * 30;
  // Every regular file gets the older time, and only README is then made the newest, so -tl must
  // take README's time.
  for (const auto& entry : fs::recursive_directory_iterator(src())) {
    if (entry.is_regular_file()) SetTime(entry.path(), older);
  }
  SetTime(src() / "README", newest);
  ASSERT_EQ(RunPvrar(src(), {"a", "-r", "-tl", archive().string(), "*.*"}).code, 0);
  // DOS time keeps only even seconds, so an odd second comes back one lower; the units test turns
  // 12:34:57 into t - 1.
  const std::time_t stored_newest = FromDosTime(ToDosTime(newest));  // DOS times count in 2 s
  EXPECT_EQ(TimeOf(archive()), stored_newest);
  EXPECT_LE(newest - stored_newest, 1);

  ASSERT_EQ(RunPvrar(out(), {"x", "-p-", archive().string(), "*.*"}).code, 0);
  EXPECT_EQ(TimeOf(out() / "README"), stored_newest);
  EXPECT_EQ(TimeOf(out() / "sub" / "deep" / "big.bin"), FromDosTime(ToDosTime(older)));
}

// Damaged member data gives its own status (12), apart from a wrong
// password (3) and from an archive whose structure is broken (2); the
// undamaged members of a non-solid archive are still extracted.
TEST_F(RoundTrip, DamagedArchivesFailClearlyWithoutWritingBadData) {
  fs::remove_all(src());
  std::string a_text;
  // Each line holds i * 7919 % 1000, so the text is varied but repetitive enough to compress under
  // -m3; the loop stops at the first size of 1000 bytes or more.
  for (int i = 0; a_text.size() < 1000; ++i) a_text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  WriteFile(src() / "a.txt", a_text);
  WriteFile(src() / "b.txt", std::string(1000, 'b'));
  // Each damage is checked once with stored data (-m0) and once with compressed data (-m3).
  for (const char* level : {"-m0", "-m3"}) {
    SCOPED_TRACE(level);
    fs::remove(archive());
    ASSERT_EQ(RunPvrar(src(), {"a", level, archive().string(), "*.*"}).code, 0);
    const std::string good = ReadFile(archive());
    // Signature (7), archive header (13), then a.txt's header of 32 bytes
    // and its name; its packed data follows.
    const size_t a_header = 7 + 13, a_data = a_header + 32 + 5;
    const size_t a_packed = Get32(good, a_header + 7);
    // The data must end before the archive does, so b.txt's member follows and can still be
    // extracted after a.txt fails.
    ASSERT_LT(a_data + a_packed, good.size());

    struct Damage {
      const char* name;
      std::string bytes;
      int code;
      bool b_extracted;
    };
    std::string flipped_data = good, flipped_header = good;
    // One bit in the middle of a.txt's data spoils only its check value: status 12, and b.txt,
    // being in a non-solid archive, is still written.
    flipped_data[a_data + a_packed / 2] ^= 0x01;
    // A flipped bit in a.txt's header breaks the archive's structure, so the status is 2 and
    // nothing is extracted.
    flipped_header[a_header + 20] ^= 0x40;
    const std::vector<Damage> damages = {
        {"flipped data byte", flipped_data, 12, true},
        {"flipped header byte", flipped_header, 2, false},
        {"truncated in data", good.substr(0, a_data + a_packed / 2), 2, false},
        {"truncated in signature", good.substr(0, 5), 2, false},
    };
    for (const Damage& d : damages) {
      // A fresh target for each damage, so files from an earlier run cannot satisfy or spoil the
      // checks.
      ScratchDir target;
      WriteFile(dir_ / "bad.rar", d.bytes);
      auto r = RunPvrar(target.path(), {"x", "-p-", (dir_ / "bad.rar").string(), "*.*"});
      EXPECT_EQ(r.code, d.code) << d.name << ": " << r.err;
      EXPECT_FALSE(r.err.empty()) << d.name;
      EXPECT_FALSE(fs::exists(target / "a.txt")) << d.name << ": damaged data was written";
      EXPECT_EQ(fs::exists(target / "b.txt"), d.b_extracted) << d.name;
    }
  }
}

// libarchive reads neither solid nor encrypted RAR archives: a plain one.
TEST_F(RoundTrip, BsdtarReadsWhatPvrarWrites) {
  // A missing bsdtar fails the test rather than skipping it.
  ASSERT_EQ(std::system("command -v bsdtar >/dev/null 2>&1"), 0) << "bsdtar (libarchive-tools) is not installed";
  ASSERT_EQ(RunPvrar(src(), {"a", "-r", "-md4096", "-tl", "-m5", archive().string(), "*.*"}).code, 0);
  // Paths are single-quoted for the shell, bsdtar runs in a UTF-8 locale, and its error output is
  // merged into the command's output.
  const std::string command = "cd '" + out().string() + "' && LC_ALL=C.UTF-8 bsdtar -xf '" +
                              archive().string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(Snapshot(out()), Snapshot(src()));
}

}  // namespace
}  // namespace pv::rar::test
