// TRARFileSystem against the real archiver embedded in the test program:
// the command lines it builds, round trips through real archives, passwords,
// the archiver copies and what a failed pack leaves behind.
#include "resources/rarfs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>

#include "foundation/filesystem.h"
#include "foundation/text.h"
#include "../test_support.h"
#include "resource_fixture.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// Exposes the command-line pieces, and can fake the archiver's exit for
// packing ("a" commands) to inject a failure.
class TTestRARFileSystem : public TRARFileSystem {
 public:
  TTestRARFileSystem(const std::string& name, const std::string& password, int mode, int fake_pack_exit = 0)
      : TRARFileSystem(name, password, mode), fake_pack_exit_(fake_pack_exit) {}
  ~TTestRARFileSystem() override { FinalClose(); }

  using TRARFileSystem::BuildCommand;
  using TRARFileSystem::CommandLine;
  using TRARFileSystem::PackCommand;
  using TRARFileSystem::UnpackCommand;
  using TRARFileSystem::UpdatesArchive;

  bool in_memory = true;

 protected:
  int RunArchiver(const std::string& archive, const std::string& dir, const std::string& command,
                  int password_fd) override {
    if (fake_pack_exit_ != 0 && command.rfind("a ", 0) == 0) return fake_pack_exit_;
    return TRARFileSystem::RunArchiver(archive, dir, command, password_fd);
  }
  bool PreferInMemoryArchiver() const override { return in_memory; }

 private:
  int fake_pack_exit_;
};

void WriteMember(TFileSystem& fs, const std::string& name, const std::string& data) {
  fs.OpenStream(name, fmCreate)->WriteString(data);
}

std::string ReadMember(TFileSystem& fs, const std::string& name) {
  auto stream = fs.OpenStream(name, fmOpenRead);
  return stream->ReadRest();
}

// Every file under dir, by relative path (UTF-8), with its bytes.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = ReadFileBytes(entry.path());
  }
  return files;
}

// Passwords in CP1250.
const std::string kCzechPassword = "\x9Elu\x9Dou\xE8k\xFD k\xF9\xF2";  // žluťoučký kůň
const std::string kQuotePassword = "say \"yes\"";

class RarFsTest : public testing::ScratchTest {
 protected:
  std::string Archive(const std::string& name = "doc.pelmar") const { return (root() / name).string(); }

  // Packs a small document (two members, one in a folder, one with a
  // Czech name) into a new archive.
  void CreateDocument(const std::string& archive, const std::string& password) {
    FileSystemRef rar(new TRARFileSystem(archive, password, fmCreate));
    static_cast<TRARFileSystem&>(*rar).SetCompression(3);
    WriteMember(*rar, "Main.ini", "[ID]\r\nMain=1\r\n");
    ASSERT_TRUE(rar->CreateDir("/notes"));
    WriteMember(*rar, "/notes/\xDAkoly.txt", std::string("bytes\0\xFF", 7));
    rar->Commit();
  }
};

// ---- Command lines ------------------------------------------------------

class RarCommandTest : public RarFsTest {
 protected:
  // A read-only object on a missing archive: nothing is unpacked or packed.
  std::unique_ptr<TTestRARFileSystem> Make(const std::string& password) {
    return std::make_unique<TTestRARFileSystem>(Archive("none.pelmar"), password, fmOpenRead);
  }
};

TEST_F(RarCommandTest, UnpackGivesThePasswordThroughADescriptorOrNever) {
  EXPECT_EQ(Make("")->UnpackCommand(-1), "x -p-");
  EXPECT_EQ(Make("secret")->UnpackCommand(7), "x -pfd:7");
}

TEST_F(RarCommandTest, PackOptionsFollowCompressionPasswordAndUpdate) {
  struct Case {
    uint8_t compression;
    const char* password;
    bool update;
    const char* command;
  } cases[] = {
      {3, "pw", true, "a -u -r -md4096 -tl -m5 -hpfd:9"},
      {3, "pw", false, "a -r -md4096 -tl -m5 -hpfd:9 -s"},
      {3, "", false, "a -r -md4096 -tl -m5 -s"},
      {3, "", true, "a -u -r -md4096 -tl -m5"},
      {2, "", false, "a -r -md4096 -tl -m3"},
      {1, "pw", true, "a -u -r -md4096 -tl -m0 -hpfd:9"},
      // No method switch: the options begin with a space.
      {0, "pw", true, "a -u -r -md4096 -tl  -hpfd:9"},
      {0, "pw", false, "a -r -md4096 -tl  -hpfd:9"},
      {7, "", false, "a -r -md4096 -tl "},
  };
  for (const Case& c : cases) {
    auto rar = Make(c.password);
    rar->SetCompression(c.compression);
    EXPECT_EQ(rar->PackCommand(c.update, 9), c.command)
        << "compression " << int(c.compression) << ", password \"" << c.password << "\", update " << c.update;
  }
}

TEST_F(RarCommandTest, ArgumentsKeepTheirOrderAndSkipDoubleSpaces) {
  EXPECT_EQ(TTestRARFileSystem::BuildCommand("a -u -r -md4096 -tl -m5 -hpfd:4", "/d/a b.pelmar"),
            (std::vector<std::string>{"a", "-u", "-r", "-md4096", "-tl", "-m5", "-hpfd:4", "/d/a b.pelmar", "*.*"}));
  EXPECT_EQ(TTestRARFileSystem::BuildCommand("a -r -md4096 -tl -m5 -hpfd:4 -s", "x"),
            (std::vector<std::string>{"a", "-r", "-md4096", "-tl", "-m5", "-hpfd:4", "-s", "x", "*.*"}));
  EXPECT_EQ(TTestRARFileSystem::BuildCommand("a -r -md4096 -tl  -hpfd:4", "x"),
            (std::vector<std::string>{"a", "-r", "-md4096", "-tl", "-hpfd:4", "x", "*.*"}));
}

TEST_F(RarCommandTest, CommandLineTextQuotesArchiverAndArchive) {
  auto rar = Make("");
  EXPECT_EQ(rar->CommandLine("x -p-", "/d/doc.pelmar"), "\"\" x -p- \"/d/doc.pelmar\" *.*");
}

// Update only when asked, with the password unchanged and an archive that
// is not an empty file; a missing archive (size -1) keeps the update.
TEST_F(RarCommandTest, PasswordChangeAndEmptyArchiveForceAPackFromScratch) {
  WriteFileBytes(root() / "empty.pelmar", "");
  WriteFileBytes(root() / "full.pelmar", "Rar!...");
  auto rar = Make("old");
  EXPECT_TRUE(rar->UpdatesArchive(Archive("full.pelmar"), true));
  EXPECT_TRUE(rar->UpdatesArchive(Archive("missing.pelmar"), true));
  EXPECT_FALSE(rar->UpdatesArchive(Archive("empty.pelmar"), true));
  EXPECT_FALSE(rar->UpdatesArchive(Archive("full.pelmar"), false));
  rar->SetPassword("new");
  EXPECT_FALSE(rar->UpdatesArchive(Archive("full.pelmar"), true));
  EXPECT_EQ(rar->PackCommand(false, 5), "a -r -md4096 -tl  -hpfd:5");
  rar->SetPassword("old");
  EXPECT_TRUE(rar->UpdatesArchive(Archive("full.pelmar"), true));
}

// ---- Round trips ----------------------------------------------------------

TEST_F(RarFsTest, MembersComeBackExactlyWithAnyPassword) {
  for (const std::string& password : {std::string(), std::string("secret"), kCzechPassword, kQuotePassword}) {
    SCOPED_TRACE("password \"" + password + "\"");
    const std::string archive = Archive("doc" + std::to_string(password.size()) + ".pelmar");
    CreateDocument(archive, password);
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(archive + ".lck"));
    EXPECT_TRUE(TmpIsEmpty()) << "the working directory is removed";

    TTestRARFileSystem rar(archive, password, fmOpenRead);
    EXPECT_TRUE(rar.IsArchive(archive));
    EXPECT_EQ(Tree(rar.WorkDir()), (std::map<std::string, std::string>{
                                       {"Main.ini", "[ID]\r\nMain=1\r\n"},
                                       {"notes/\xC3\x9Akoly.txt", std::string("bytes\0\xFF", 7)}}));
    EXPECT_EQ(ReadMember(rar, "/notes/\xDAkoly.txt"), std::string("bytes\0\xFF", 7));
  }
}

TEST_F(RarFsTest, EncryptedArchiveNeedsItsExactPassword) {
  CreateDocument(Archive(), kCzechPassword);
  for (const std::string& wrong : {std::string(), std::string("\x9Elu\x9Dou\xE8k\xFD k\xF9"), std::string("x")}) {
    for (int mode : {fmOpenRead, fmOpenReadWrite}) {
      try {
        TRARFileSystem rar(Archive(), wrong, mode);
        ADD_FAILURE() << "opened with the wrong password \"" << wrong << "\"";
      } catch (const EBadPassword& e) {
        EXPECT_STREQ(e.what(), "Incorrect password");
      }
      EXPECT_TRUE(TmpIsEmpty()) << "no working directory is left behind";
      EXPECT_FALSE(fs::exists(Archive() + ".lck"));
    }
  }
}

// Damaged member data (archiver exit 12) is never taken for a wrong
// password: opening for writing fails with the archiver's code; a
// read-only open that asks for it keeps the members that could be read.
TEST_F(RarFsTest, DamagedMembersAreNotAWrongPassword) {
  CreateDocument(Archive(), "");
  std::string bytes = ReadFileBytes(Archive());
  bytes[bytes.size() - 7 - 3] ^= 0x01;  // the last member's data, before the end block
  WriteFileBytes(Archive(), bytes);
  for (int mode : {fmOpenReadWrite, fmOpenRead}) {
    try {
      TRARFileSystem rar(Archive(), "", mode);
      ADD_FAILURE() << "damage accepted in mode " << mode;
    } catch (const EArchiveError& e) {
      EXPECT_EQ(e.ExitCode(), 12) << e.what();
      EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
    }
  }
  FileSystemRef rar(new TRARFileSystem(Archive(), "", fmOpenRead, true));
  EXPECT_EQ(ReadMember(*rar, "Main.ini"), "[ID]\r\nMain=1\r\n");
  EXPECT_FALSE(rar->FileExists("/notes/\xDAkoly.txt"));
  const std::string report = static_cast<TRARFileSystem&>(*rar).DamageReport();
  EXPECT_NE(report.find("koly.txt"), std::string::npos) << report;
  EXPECT_EQ(ReadFileBytes(Archive()), bytes);
}

TEST_F(RarFsTest, ReadOnlyOpenNeverRewritesTheArchive) {
  CreateDocument(Archive(), "pw");
  const std::string before = ReadFileBytes(Archive());
  const auto time_before = fs::last_write_time(Archive());
  {
    FileSystemRef rar(new TRARFileSystem(Archive(), "pw", fmOpenRead));
    EXPECT_FALSE(fs::exists(Archive() + ".lck")) << "readers take no lock";
    WriteMember(*rar, "Main.ini", "changed");
    WriteMember(*rar, "new.txt", "new");
    static_cast<TRARFileSystem&>(*rar).SetPassword("other");
  }
  EXPECT_EQ(ReadFileBytes(Archive()), before);
  EXPECT_EQ(fs::last_write_time(Archive()), time_before);
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(RarFsTest, ReadWriteOpenOfAMissingFileCreatesTheArchive) {
  {
    FileSystemRef rar(new TRARFileSystem(Archive(), "pw", fmOpenReadWrite));
    EXPECT_TRUE(fs::exists(Archive() + ".lck"));
    EXPECT_TRUE(fs::is_empty(static_cast<TRARFileSystem&>(*rar).WorkDir()));
    WriteMember(*rar, "Main.ini", "first");
    EXPECT_FALSE(fs::exists(Archive())) << "written only when released";
  }
  EXPECT_FALSE(fs::exists(Archive() + ".lck"));
  TRARFileSystem rar(Archive(), "pw", fmOpenRead);
  EXPECT_EQ(ReadMember(rar, "Main.ini"), "first");
}

TEST_F(RarFsTest, UpdateReplacesChangedMembersAndAddsNewOnes) {
  CreateDocument(Archive(), "pw");
  {
    FileSystemRef rar(new TRARFileSystem(Archive(), "pw", fmOpenReadWrite));
    // Rewritten at once, within the same two-second step of the DOS time
    // the archive holds: the update must see the change all the same.
    WriteMember(*rar, "Main.ini", "[ID]\r\nMain=2\r\n");
    WriteMember(*rar, "/notes/extra.txt", "extra");
  }
  TRARFileSystem rar(Archive(), "pw", fmOpenRead);
  EXPECT_EQ(ReadMember(rar, "Main.ini"), "[ID]\r\nMain=2\r\n");
  EXPECT_EQ(ReadMember(rar, "/notes/extra.txt"), "extra");
  EXPECT_EQ(ReadMember(rar, "/notes/\xDAkoly.txt"), std::string("bytes\0\xFF", 7));
}

TEST_F(RarFsTest, CommitPacksNowAndAnUnchangedArchiveIsNotRewritten) {
  CreateDocument(Archive(), "pw");
  const std::string created = ReadFileBytes(Archive());
  {
    FileSystemRef rar(new TRARFileSystem(Archive(), "pw", fmOpenReadWrite));
    (void)ReadMember(*rar, "Main.ini");
  }
  // Encryption salts are fresh on every pack: equal bytes mean no pack ran.
  EXPECT_EQ(ReadFileBytes(Archive()), created);

  FileSystemRef rar(new TRARFileSystem(Archive(), "pw", fmOpenReadWrite));
  WriteMember(*rar, "Main.ini", "[ID]\r\nMain=3\r\n");
  static_cast<TPackFileSystem&>(*rar).Commit();
  const std::string committed = ReadFileBytes(Archive());
  EXPECT_NE(committed, created);
  {
    TRARFileSystem reader(Archive(), "pw", fmOpenRead);
    EXPECT_EQ(ReadMember(reader, "Main.ini"), "[ID]\r\nMain=3\r\n");
  }
  rar.Reset();  // nothing written since the commit: no second pack
  EXPECT_EQ(ReadFileBytes(Archive()), committed);
}

TEST_F(RarFsTest, NewPasswordRepacksFromScratchAndKeepsTheFileMode) {
  CreateDocument(Archive(), "old");
  fs::permissions(Archive(), fs::perms(0640));
  {
    FileSystemRef rar(new TRARFileSystem(Archive(), "old", fmOpenReadWrite));
    auto& rarfs = static_cast<TRARFileSystem&>(*rar);
    rarfs.SetCompression(3);
    EXPECT_TRUE(rarfs.SetPassword(kQuotePassword));
  }
  EXPECT_THROW(TRARFileSystem(Archive(), "old", fmOpenRead), EBadPassword);
  TRARFileSystem rar(Archive(), kQuotePassword, fmOpenRead);
  EXPECT_EQ(ReadMember(rar, "Main.ini"), "[ID]\r\nMain=1\r\n");
  EXPECT_EQ(fs::status(Archive()).permissions() & fs::perms::all, fs::perms(0640));
  // Nothing is left beside the archive but the archive itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 2) << "archive and tmp/";
}

// The archiver runs in the working directory, where a relative archive
// name would point elsewhere: names are made absolute, in the letter case
// of the file that exists.
TEST_F(RarFsTest, ArchiveNamesAreMadeAbsoluteInTheCaseOfTheFile) {
  const fs::path before = fs::current_path();
  fs::current_path(root());
  std::string created, reopened, other_case, read_back, read_other_case;
  try {
    {
      FileSystemRef rar(new TRARFileSystem("Rel.pelmar", "pw", fmCreate));
      created = static_cast<TRARFileSystem&>(*rar).FileName();
      WriteMember(*rar, "Main.ini", "relative");
      rar->Commit();
    }
    TRARFileSystem rar("Rel.pelmar", "pw", fmOpenReadWrite);
    reopened = rar.FileName();
    read_back = ReadMember(rar, "Main.ini");
    TRARFileSystem upper("REL.PELMAR", "pw", fmOpenRead);
    other_case = upper.FileName();
    read_other_case = ReadMember(upper, "Main.ini");
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  fs::current_path(before);
  EXPECT_EQ(created, Archive("Rel.pelmar"));
  EXPECT_EQ(reopened, Archive("Rel.pelmar"));
  EXPECT_EQ(other_case, Archive("Rel.pelmar"));
  EXPECT_EQ(read_back, "relative");
  EXPECT_EQ(read_other_case, "relative");
  EXPECT_FALSE(fs::exists(Archive("REL.PELMAR")));
}

// ---- An independent reader ------------------------------------------------------

// Lists an archive with Debian's python3-rarfile, which derives the keys on
// its own (emulating the original archiver for long passwords), and
// decrypts each stored member with the key it derived. One line per file:
// its name, a tab and its bytes in hex ("bad CRC" when they do not check).
const char kRarfileCheck[] = R"(import sys, zlib, rarfile
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
path, password = sys.argv[1], sys.argv[2]
rf = rarfile.RarFile(path, errors="strict")
rf.setpassword(password)
with open(path, 'rb') as f:
    for inf in rf.infolist():
        if inf.isdir():
            continue
        f.seek(inf.data_offset)
        data = f.read(inf.compress_size)
        if inf.flags & rarfile.RAR_FILE_PASSWORD:
            key, iv = rarfile.rar3_s2k(password, inf.salt)
            d = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
            data = d.update(data) + d.finalize()
        data = data[:inf.file_size]
        if inf.compress_type != rarfile.RAR_M0:
            print(inf.filename + "\tcompressed")
        elif zlib.crc32(data) & 0xFFFFFFFF != inf.CRC:
            print(inf.filename + "\tbad CRC")
        else:
            print(inf.filename + "\t" + data.hex())
)";

// The reader's lines for archive, or its error output.
std::string ListWithRarfile(const fs::path& script, const std::string& archive, const std::string& password) {
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + archive + "' '" +
                              Cp1250ToUtf8(password) + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Passwords of 28 characters and more fill a whole hash block, where the
// original archiver's key derivation differs from plain SHA-1.
TEST_F(RarFsTest, AnIndependentReaderOpensArchivesWithLongPasswords) {
  const fs::path script = root() / "rarfile_check.py";
  WriteFileBytes(script, kRarfileCheck);
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  const std::string passwords[] = {
      letters.substr(0, 26), letters.substr(0, 27), letters.substr(0, 28), letters.substr(0, 40),
      kCzechPassword,
      "\x9Elu\x9Dou\xE8k\xFD k\xF9\xF2 \xFAp\xECl \xEF\xE1" "belsk\xE9 \xF3" "dy",  // 31 characters
  };
  const std::string content = "[ID]\r\nMain=1\r\n";
  for (const std::string& password : passwords) {
    SCOPED_TRACE(Cp1250ToUtf8(password) + " (" + std::to_string(password.size()) + " characters)");
    fs::remove(Archive());
    {
      FileSystemRef rar(new TRARFileSystem(Archive(), password, fmCreate));
      static_cast<TRARFileSystem&>(*rar).SetCompression(1);  // stored: the reader decrypts, needs no unpacker
      WriteMember(*rar, "Main.ini", content);
      WriteMember(*rar, "notes.txt", std::string(100, 'n'));
      rar->Commit();
    }
    EXPECT_EQ(ListWithRarfile(script, Archive(), password),
              "Main.ini\t" + Hex(content) + "\nnotes.txt\t" + Hex(std::string(100, 'n')) + "\n");
    // A wrong password fails to decrypt the headers: the reader raises or
    // (when the garbage looks like no header at all) lists nothing.
    const std::string wrong = ListWithRarfile(script, Archive(), password + "x");
    EXPECT_EQ(wrong.find("Main.ini"), std::string::npos) << wrong;
  }
}

// ---- The archiver copies -------------------------------------------------------

TEST_F(RarFsTest, EachObjectRunsItsOwnArchiverCopy) {
  CreateDocument(Archive(), "");
  for (bool in_memory : {true, false}) {
    SCOPED_TRACE(in_memory ? "in memory" : "on disk");
    auto a = std::make_unique<TTestRARFileSystem>(Archive("none.pelmar"), "", fmOpenRead);
    auto b = std::make_unique<TTestRARFileSystem>(Archive("none.pelmar"), "", fmOpenRead);
    a->in_memory = b->in_memory = in_memory;
    EXPECT_TRUE(a->ArchiverPath().empty()) << "written at the first run";
    ASSERT_EQ(a->Unpack(Archive(), a->WorkDir()), 0);
    ASSERT_EQ(b->Unpack(Archive(), b->WorkDir()), 0);
    const std::string path_a = a->ArchiverPath(), path_b = b->ArchiverPath();
    EXPECT_NE(path_a, path_b);
    EXPECT_TRUE(fs::exists(path_a));
    EXPECT_TRUE(fs::exists(path_b));
    if (in_memory) {
      EXPECT_EQ(path_a.rfind("/proc/self/fd/", 0), 0u) << path_a;
    } else {
      EXPECT_EQ(fs::path(path_a).parent_path(), tmp());
      EXPECT_EQ(fs::status(path_a).permissions() & fs::perms::all, fs::perms(0700));
    }
    a.reset();
    if (!in_memory) {
      EXPECT_FALSE(fs::exists(path_a)) << "the copy goes with its object";
    }
    EXPECT_EQ(b->Unpack(Archive(), b->WorkDir()), 0) << "the other copy still runs";
    b.reset();
    if (!in_memory) {
      EXPECT_FALSE(fs::exists(path_b));
    }
  }
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(RarFsTest, ArchiverThatCannotStartGivesTheExecMessage) {
  CreateDocument(Archive(), "");
  TTestRARFileSystem rar(Archive("none.pelmar"), "", fmOpenRead);
  try {
    rar.Unpack(Archive(), (root() / "no such folder").string());
    ADD_FAILURE() << "ran in a missing folder";
  } catch (const EArchiveError& e) {
    const std::string expected = "Exec(\"\"" + rar.ArchiverPath() + "\" x -p- \"" + Archive() + "\" *.*\")=2\r\r";
    EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
  }
}

// ---- Signature ------------------------------------------------------------------

TEST_F(RarFsTest, IsArchiveChecksTheSevenByteSignature) {
  CreateDocument(Archive(), "pw");
  WriteFileBytes(root() / "six", std::string("Rar!\x1A\x07", 6));
  WriteFileBytes(root() / "seven", std::string("Rar!\x1A\x07\x00", 7));
  WriteFileBytes(root() / "rar5", std::string("Rar!\x1A\x07\x01\x00", 8));
  TTestRARFileSystem rar(Archive("none.pelmar"), "", fmOpenRead);
  EXPECT_TRUE(rar.IsArchive(Archive()));
  EXPECT_TRUE(rar.IsArchive((root() / "seven").string()));
  EXPECT_FALSE(rar.IsArchive((root() / "six").string()));
  EXPECT_FALSE(rar.IsArchive((root() / "rar5").string()));
  EXPECT_FALSE(rar.IsArchive((root() / "missing").string()));
  EXPECT_FALSE(rar.IsArchive(root().string()));
}

// ---- A failed pack loses nothing ---------------------------------------------------

// What a failed pack must leave: the old archive as it was, the working
// directory with the user's changes (named in the error), no lock.
class RarPackFailureTest : public RarFsTest {
 protected:
  void ExpectDataKept(const std::function<void(TRARFileSystem&)>& change, int fake_exit = 0) {
    CreateDocument(Archive(), "pw");
    const std::string before = ReadFileBytes(Archive());
    auto* rar = new TTestRARFileSystem(Archive(), "pw", fmOpenReadWrite, fake_exit);
    FileSystemRef ref(rar);
    const std::string work_dir = rar->WorkDir();
    WriteMember(*rar, "Main.ini", "precious");
    change(*rar);
    try {
      ref->Commit();
      ADD_FAILURE() << "the pack did not fail";
    } catch (const EArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find(work_dir), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(Archive()), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFileBytes(Archive()), before);
    // Released without a successful commit: the last-resort pack fails
    // the same way, and only the operator log hears of it.
    LogCapture log;
    ref.Reset();
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find(work_dir), std::string::npos) << log.Lines()[0];
    EXPECT_EQ(ReadFileBytes(Archive()), before);
    EXPECT_EQ(ReadFileBytes(fs::path(work_dir) / "Main.ini"), "precious");
    EXPECT_FALSE(fs::exists(Archive() + ".lck"));
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 2)
        << "no temporary archive is left beside the archive";
  }
};

TEST_F(RarPackFailureTest, ArchiverFailureOnUpdate) {
  ExpectDataKept([](TRARFileSystem&) {}, 5);
}

TEST_F(RarPackFailureTest, ArchiverFailureOnPackFromScratch) {
  ExpectDataKept([](TRARFileSystem& rar) { rar.SetPassword("new"); }, 5);
}

// A real failure of the real archiver half-way through writing: the file
// size limit makes its writes fail (EFBIG; SIGXFSZ is ignored and so stays
// ignored in the child).
TEST_F(RarPackFailureTest, ArchiverRunningOutOfSpaceOnPackFromScratch) {
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  void (*old_handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ExpectDataKept([&](TRARFileSystem& rar) {
    rar.SetPassword("new");
    // Bytes that do not compress, so the archive outgrows the limit.
    std::string noise(256 * 1024, '\0');
    uint32_t state = 12345;
    for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    WriteMember(rar, "big.bin", noise);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  });
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
}

TEST_F(RarPackFailureTest, ArchivePathThatIsAFolder) {
  const std::string archive = Archive("folder.pelmar");
  fs::create_directories(archive);
  auto* rar = new TRARFileSystem(archive, "", fmCreate);
  FileSystemRef ref(rar);
  const std::string work_dir = rar->WorkDir();
  WriteMember(*rar, "Main.ini", "precious");
  try {
    ref->Commit();
    ADD_FAILURE() << "packed into a folder";
  } catch (const EArchiveError& e) {
    EXPECT_EQ(e.ExitCode(), 9);
    EXPECT_NE(std::string(e.what()).find(work_dir), std::string::npos) << e.what();
  }
  LogCapture log;
  ref.Reset();
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(fs::is_directory(archive));
  EXPECT_EQ(ReadFileBytes(fs::path(work_dir) / "Main.ini"), "precious");
  EXPECT_FALSE(fs::exists(archive + ".lck"));
}

}  // namespace
}  // namespace pv
