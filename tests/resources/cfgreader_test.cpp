/*
 * Tests the resource archive readers. TCfgArrayReader reads records from a stream it owns and
 * unpacks them during construction into a fresh folder under the scratch folder tmp(), which it
 * removes when destroyed. Damaged or hostile input raises and leaves tmp() empty. TCfgReader looks
 * for such an archive appended to an executable and otherwise falls back to the side folder, named
 * after the executable plus ".dat/". ResourcePath then picks a file from the side folder or the
 * unpacked one, by mode. The ScratchTest fixture supplies root(), tmp() and TmpIsEmpty, and Record
 * and BuildResourceArchive write archive bytes directly.
 */
#include "resources/cfgreader.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "foundation/filesystem.h"
#include "resource_fixture.h"
#include "resources/archive_builder.h"
#include "resources/lzhuf.h"

namespace pv {
namespace {

using testing::kSomeDosTime;
using testing::ReadFileBytes;
using testing::Record;
using testing::WriteFileBytes;
namespace fs = std::filesystem;

class CfgReaderTest : public testing::ScratchTest {
 protected:
  // The reader takes ownership of a memory stream over the bytes and unpacks during construction,
  // so any read error surfaces from this call.
  std::unique_ptr<TCfgArrayReader> ReadArchive(const std::string& bytes) {
    return std::make_unique<TCfgArrayReader>(std::make_unique<TMemoryStream>(bytes));
  }

  // A copy of the test program with `files` appended as its archive.
  fs::path ProgramWith(const std::vector<TResourceFile>& files) {
    const fs::path exe = CopyOfTestProgram("prog");
    AttachResources(exe, files);
    return exe;
  }

  // For "/x/prog" the side folder is "/x/prog.dat/".
  std::string SideDir(const fs::path& exe) const { return exe.string() + ".dat/"; }
};

// Backslashes in record names become subfolders, a record's DOS time becomes the file's time, an
// empty payload still creates the file, and a CP1250 name is written as UTF-8.
TEST_F(CfgReaderTest, UnpacksRecordsIntoSubfoldersWithTheirTimes) {
  const std::string gif = "GIF89a\x10\x00\x10\x00 pixels";
  auto reader = ReadArchive(BuildResourceArchive({{"about.txt", "O aplikaci\r\n", static_cast<int32_t>(kSomeDosTime)},
                                                  {"images\\bug.gif", gif, static_cast<int32_t>(kSomeDosTime)},
                                                  {"dotazy\\todo\\empty.sql", "", static_cast<int32_t>(kSomeDosTime)},
                                                  {"n\xE1pov\xEC" "da.txt", "help", 0}}));  // CP1250 "nápověda.txt"
  EXPECT_FALSE(reader->NoArchive());
  const std::string dir = reader->ExtractDir();
  ASSERT_EQ(dir.back(), '/');
  // The folder ends in "/", so the first parent_path only drops the empty last part; the second
  // gives the folder that contains it, which must be tmp().
  EXPECT_EQ(fs::path(dir).parent_path().parent_path(), tmp());
  EXPECT_EQ(ReadFileBytes(dir + "about.txt"), "O aplikaci\r\n");
  EXPECT_EQ(ReadFileBytes(dir + "images/bug.gif"), gif);
  EXPECT_TRUE(fs::is_regular_file(dir + "dotazy/todo/empty.sql"));
  EXPECT_EQ(fs::file_size(dir + "dotazy/todo/empty.sql"), 0u);
  EXPECT_EQ(OSFileSystem().FileAge(dir + "images/bug.gif"), static_cast<int32_t>(kSomeDosTime));
  EXPECT_EQ(ReadFileBytes(dir + "n\u00e1pov\u011bda.txt"), "help");  // UTF-8 on disk
  EXPECT_EQ(reader->ResourceDir(), dir);
  EXPECT_EQ(reader->ResourcePath("images/bug.gif", 7), dir + "images/bug.gif");

  // Destroying the reader removes the unpacked folder and leaves tmp() empty.
  reader.reset();
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(TmpIsEmpty());
}

// Record's second argument is the size word: the high bit marks a compressed payload and the low
// bits hold its length, so 5 means five stored bytes.
TEST_F(CfgReaderTest, ReadsStoredPayloadsAndEmptyCompressedOnes) {
  // 0x80000000: compressed with length 0, an empty file that reads no
  // payload; the next record must follow directly.
  const std::string archive = Record("empty.txt", 0x80000000u, kSomeDosTime, "") +
                              Record("stored.txt", 5, kSomeDosTime, "plain") +
                              Record("zero.txt", 0, kSomeDosTime, "");  // no end marker: the file just ends
  auto reader = ReadArchive(archive);
  const std::string dir = reader->ExtractDir();
  EXPECT_EQ(ReadFileBytes(dir + "empty.txt"), "");
  EXPECT_EQ(ReadFileBytes(dir + "stored.txt"), "plain");
  EXPECT_TRUE(fs::is_regular_file(dir + "zero.txt"));
}

TEST_F(CfgReaderTest, WithoutRecordsThereIsNoArchiveButAFolder) {
  // An empty stream and a lone zero byte both hold no record: NoArchive is true, yet an empty
  // extraction folder exists.
  for (const std::string& bytes : {std::string(), std::string(1, '\0')}) {
    auto reader = ReadArchive(bytes);
    EXPECT_TRUE(reader->NoArchive());
    EXPECT_TRUE(fs::is_directory(reader->ExtractDir()));
    EXPECT_TRUE(fs::is_empty(reader->ExtractDir()));
  }
  // A reader with no stream at all creates no folder and answers an empty ExtractDir.
  TCfgArrayReader none(nullptr);
  EXPECT_TRUE(none.NoArchive());
  EXPECT_EQ(none.ExtractDir(), "");
  EXPECT_TRUE(TmpIsEmpty());
}

// A damaged archive fails the construction and leaves nothing behind.
TEST_F(CfgReaderTest, DamagedArchivesRaiseAndLeaveNothing) {
  const std::string good = BuildResourceArchive({{"a.txt", "first file", 0}, {"b.txt", std::string(300, 'b'), 0}});
  // Cutting two bytes off this payload gives a compressed stream that ends early.
  const std::string payload = CompressPayload(std::string(300, 'b') + "end");
  const std::string cutStream = payload.substr(0, payload.size() - 2);
  // 0x80000010 is a compressed payload of 16 bytes ("XXXX" plus 12) whose method is unknown, while
  // 0xFFFFFFFF claims far more than the five bytes present. Every case must make the constructor
  // raise EReadError and remove whatever it had unpacked so far.
  const std::pair<const char*, std::string> cases[] = {
      {"cut in a name", good.substr(0, 3)},
      {"cut in the size", good.substr(0, 8)},
      {"cut in the payload", good.substr(0, good.size() - 10)},
      {"payload stream cut short", Record("a.txt", 0x80000000u | cutStream.size(), 0, cutStream)},
      {"unknown method", Record("a.txt", 0x80000010u, 0, "XXXX" + std::string(12, 'x'))},
      {"huge payload length", Record("a.txt", 0xFFFFFFFFu, 0, "short")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(ReadArchive(bytes), EReadError);
    EXPECT_TRUE(TmpIsEmpty());
  }
}

// Every file under dir, by relative path with "/" (UTF-8), with its bytes.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  // Directories are skipped, so only files appear, keyed by their path relative to dir.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_directory()) files[fs::relative(entry.path(), dir).generic_string()] = ReadFileBytes(entry.path());
  }
  return files;
}

// Random damage to a whole archive: every outcome is either an unpacked
// folder or an exception of the system, and nothing is left behind. A
// shortened archive that still reads gives whole files of the original,
// never a cut one; flipped bytes never write outside the folder.
TEST_F(CfgReaderTest, SurvivesDamagedArchives) {
  const std::map<std::string, std::string> original = {{"images/a.gif", std::string(200, 'a') + "GIF"},
                                                       {"b.txt", "bbb bbb bbb bbb"}};
  const std::string good = BuildResourceArchive(
      {{"images\\a.gif", original.at("images/a.gif"), 0}, {"b.txt", original.at("b.txt"), static_cast<int32_t>(kSomeDosTime)}});
  // The fixed seed makes all 120 rounds repeat exactly. Odd rounds cut the archive to a random
  // shorter length; even rounds overwrite one to three random bytes with random values.
  std::mt19937 rng(77);
  int read = 0, raised = 0;
  for (int round = 0; round < 120; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string bytes = good;
    const bool cut = round % 2 != 0;
    if (cut) {
      bytes.resize(rng() % bytes.size());
    } else {
      for (int flips = 1 + rng() % 3; flips > 0; flips--) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    }
    try {
      auto reader = ReadArchive(bytes);
      ++read;
      const fs::path dir = reader->ExtractDir();
      for (const auto& [name, data] : Tree(dir)) {
        // No extracted path may contain "..", whatever bytes were flipped.
        EXPECT_EQ(name.find(".."), std::string::npos) << name;
        if (cut) {
          // A cut archive may lose files, but each file it yields must be in the original with all
          // its bytes.
          ASSERT_EQ(original.count(name), 1u) << name;
          EXPECT_EQ(data, original.at(name)) << name;
        }
      }
    } catch (const Exception& e) {
      ++raised;
      EXPECT_NE(std::string(e.what()), "");
    }
    ASSERT_TRUE(TmpIsEmpty());
    // Nothing was written beside the scratch folder's own entries.
    for (const auto& entry : fs::directory_iterator(root())) EXPECT_EQ(entry.path(), tmp());
  }
  // Both outcomes must occur at least once, so the damage exercises both reading and raising.
  EXPECT_GT(read, 0);
  EXPECT_GT(raised, 0);
}

TEST_F(CfgReaderTest, RefusesNamesThatLeaveTheFolder) {
  // A valid record comes first, so the test also shows that a later bad name discards files
  // already unpacked.
  const std::string first = Record("ok.txt", 2, 0, "ok");
  // Rejected names: parent references, leading separators, drive letters, doubled separators, a
  // trailing separator and an embedded NUL.
  for (const std::string& name : std::vector<std::string>{"..\\evil.txt", "../evil.txt", "a\\..\\..\\evil.txt", "\\evil.txt", "/evil.txt",
                                 "C:\\evil.txt", "c:evil.txt", "a\\\\evil.txt", "dir\\", "..", "a\\..\\evil.txt",
                                 std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(ReadArchive(first + Record(name, 4, 0, "evil")), EResourceError);
    EXPECT_TRUE(TmpIsEmpty());
    // Nothing may land beside root() either.
    EXPECT_FALSE(fs::exists(root() / "evil.txt"));
  }
}

TEST_F(CfgReaderTest, ExecutableWithAnArchive) {
  // The side folder gets a file of the same name, but while an archive is present every mode still
  // answers the unpacked copy.
  const fs::path exe = ProgramWith({{"about.txt", "from the archive", static_cast<int32_t>(kSomeDosTime)}});
  WriteFileBytes(SideDir(exe) + "about.txt", "from the side folder, newer");
  TCfgReader reader(exe.string());
  EXPECT_FALSE(reader.NoArchive());
  const std::string extracted = reader.ExtractDir() + "about.txt";
  EXPECT_EQ(reader.ResourceDir(), reader.ExtractDir());
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(reader.ResourcePath("about.txt", mode), extracted);
  }
  EXPECT_EQ(ReadFileBytes(extracted), "from the archive");
}

TEST_F(CfgReaderTest, ExecutableWithoutAnArchiveUsesTheSideFolder) {
  const fs::path exe = CopyOfTestProgram("prog");
  TCfgReader reader(exe.string());
  EXPECT_TRUE(reader.NoArchive());
  EXPECT_EQ(reader.ResourceDir(), SideDir(exe));
  const std::string side = SideDir(exe) + "about.txt";
  const std::string packed = reader.ExtractDir() + "about.txt";
  ASSERT_TRUE(fs::is_directory(reader.ExtractDir()));

  // No side folder yet: every mode answers the (empty) extraction folder.
  EXPECT_EQ(reader.ResourcePath("about.txt", 0), packed);
  EXPECT_EQ(reader.ResourcePath("about.txt", 1), packed);
  EXPECT_EQ(reader.ResourcePath("about.txt", 2), packed);

  WriteFileBytes(side, "side");
  EXPECT_EQ(reader.ResourcePath("about.txt", 0), side);
  EXPECT_EQ(reader.ResourcePath("about.txt", 1), packed);
  EXPECT_EQ(reader.ResourcePath("about.txt", 2), side);  // nothing unpacked is older than anything

  // An unpacked file newer than the side folder's wins in mode 2.
  WriteFileBytes(packed, "packed");
  // The side file gets kSomeDosTime, which is older than the packed file just written, so mode 2
  // picks the packed file.
  ASSERT_EQ(OSFileSystem().SetFileAge(side, static_cast<int32_t>(kSomeDosTime)), 0);
  EXPECT_EQ(reader.ResourcePath("about.txt", 2), packed);
  // A DOS time keeps the date in its high 16 bits, so subtracting 1 << 16 lowers the day by one.
  ASSERT_EQ(OSFileSystem().SetFileAge(packed, static_cast<int32_t>(kSomeDosTime - (1u << 16))), 0);  // a day older
  EXPECT_EQ(reader.ResourcePath("about.txt", 2), side);
}

TEST_F(CfgReaderTest, ResourcePathEdges) {
  TCfgReader reader(ProgramWith({{"a.txt", "a", 0}}).string());
  // An absolute path is returned as given. A mode outside 0 to 2 raises EResourceError.
  EXPECT_EQ(reader.ResourcePath("/etc/hosts", 1), "/etc/hosts");
  for (int mode : {-1, 3, 0xFFFF}) {
    SCOPED_TRACE(mode);
    EXPECT_THROW(reader.ResourcePath("a.txt", mode), EResourceError);
  }
}

TEST_F(CfgReaderTest, ExtractionFolderIsRemovedWhenTheReaderGoes) {
  std::string dir;
  {
    // The backslashes create two nested folders, and both go away with the reader.
    TCfgReader reader(ProgramWith({{"images\\x\\y.gif", "y", 0}}).string());
    dir = reader.ExtractDir();
    ASSERT_TRUE(fs::is_regular_file(dir + "images/x/y.gif"));
  }
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(CfgReaderTest, FilesThatAreNotExecutables) {
  // A shell script carries no archive and, unlike an empty archive stream, gets no extraction
  // folder; its side folder is still derived from its name. A missing file makes the constructor
  // raise EFOpenError.
  const fs::path text = root() / "prog";
  WriteFileBytes(text, "#!/bin/sh\necho a script\n");
  TCfgReader reader(text.string());
  EXPECT_TRUE(reader.NoArchive());
  EXPECT_EQ(reader.ExtractDir(), "");
  EXPECT_EQ(reader.ResourceDir(), SideDir(text));
  EXPECT_THROW(TCfgReader((root() / "missing").string()), EFOpenError);
}

TEST_F(CfgReaderTest, OwnExecutable) {
  // The default constructor reads the running program, which /proc/self/exe resolves to on Linux.
  TCfgReader reader;
  EXPECT_TRUE(reader.NoArchive());  // the test program carries no archive
  EXPECT_EQ(reader.ExeName(), OwnExeName());
  EXPECT_EQ(reader.ResourceDir(), OwnExeName() + ".dat/");
  EXPECT_TRUE(fs::equivalent(OwnExeName(), "/proc/self/exe"));
}

}  // namespace
}  // namespace pv
