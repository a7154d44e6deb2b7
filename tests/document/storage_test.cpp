#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "foundation/enums.h"
#include "foundation/errors.h"
#include "foundation/passwordhash.h"
#include "resources/rarfs.h"
#include "../test_support.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// The database numbering of statuses: from featureDuplicate on it differs
// from the desktop's; "retired" is a code the desktop does not know.
const TEnum kDatabaseStatus(
    "active=1,bugFixed,bugNoReproduce,bugDuplicate,bugPostponed,bugWontFix,bugNotBug,taskFixed,"
    "taskDuplicate,taskWontFix,taskAlreadyImplemented,featureImplemented,featureWontImplement,"
    "featureAlreadyImplemented,questionResponded,questionWontRespond,questionSPAM,questionWaitingForInfo,"
    "featureDuplicate,retired");

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "storagetest.XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static void UseDesktopEnums(TPelmar& doc) {
    const TTaskEnums& e = DesktopTaskEnums();
    AssignTaskEnums(doc, e);
  }

  static int AddTask(TPelmar& doc, const std::string& module, int status = 1) {
    doc.Main()->Insert();
    doc.Main()->FieldByName("Module").SetAsString(module);
    doc.Main()->FieldByName("Status").SetAsInteger(status);
    doc.PostRecord(*doc.Main());
    return doc.TaskKey();
  }

  static void AddNote(TPelmar& doc, const std::string& text) {
    doc.MainNotes()->Insert();
    doc.MainNotes()->FieldByName("Note").SetAsString(text);
    doc.PostRecord(*doc.MainNotes());
  }

  // A document with tasks "a" .. and one note on the first.
  void MakeDocument(const std::string& path, int tasks, const std::string& password = "") {
    TPelmar doc;
    UseDesktopEnums(doc);
    doc.SetPassword(password);
    ASSERT_TRUE(doc.Open(path, true, false));
    doc.LoadData();
    for (int i = 0; i < tasks; ++i) {
      AddTask(doc, std::string(1, static_cast<char>('a' + i)));
      if (i == 0) AddNote(doc, "first note");
    }
    doc.Close();
  }

  static std::vector<std::string> Modules(TPelmar& doc) {
    std::vector<std::string> modules;
    for (doc.Main()->First(); !doc.Main()->Eof(); doc.Main()->Next())
      modules.push_back(doc.Main()->FieldByName("Module").AsString());
    return modules;
  }

  std::string dir_;
};

TEST_F(StorageTest, ANewDocumentIsSavedAndReadBack) {
  {
    TPelmar doc;
    UseDesktopEnums(doc);
    ASSERT_TRUE(doc.Open(Path("plan"), true, false));
    EXPECT_EQ(doc.Name(), Path("plan"));
    EXPECT_EQ(doc.FileName(), Path("plan.pelmar"));
    EXPECT_TRUE(doc.Modified());
    doc.LoadData();  // no table members yet: two empty tables
    EXPECT_EQ(doc.Main()->RecordCount(), 0);
    EXPECT_EQ(AddTask(doc, "core"), 1);
    AddNote(doc, "n");
    EXPECT_EQ(doc.MainNotes()->FieldByName("ID").AsInteger(), 1);
    doc.Close();
    EXPECT_EQ(doc.Main(), nullptr);
    EXPECT_EQ(doc.Name(), "");
  }
  std::ifstream in(Path("plan.pelmar"), std::ios::binary);
  std::string signature(7, '\0');
  in.read(signature.data(), 7);
  EXPECT_EQ(signature, std::string("Rar!\x1A\x07\x00", 7));

  TPelmar doc;
  UseDesktopEnums(doc);
  fs::rename(Path("plan.pelmar"), Path("PLAN.PELMAR"));  // the extension matches in any letter case
  ASSERT_TRUE(doc.Open(Path("PLAN.PELMAR"), false, false));
  EXPECT_EQ(doc.Name(), Path("PLAN"));
  EXPECT_FALSE(doc.Modified());
  EXPECT_EQ(doc.Settings()->ReadString("ID", "Main", ""), "1");
  EXPECT_EQ(doc.Settings()->ReadString("ID", "MainNotes", ""), "1");
  EXPECT_EQ(doc.Settings()->ReadString("Enums", "Category", ""), "bug=1,feature=3,question=4,task=2");
  doc.LoadData();
  EXPECT_EQ(Modules(doc), std::vector<std::string>{"core"});
  EXPECT_EQ(doc.MainNotes()->RecordCount(), 1);
  EXPECT_EQ(AddTask(doc, "next"), 2);
}

TEST_F(StorageTest, OpeningNamesAndMissingFiles) {
  MakeDocument(Path("x"), 1);
  TPelmar doc;
  UseDesktopEnums(doc);
  EXPECT_FALSE(doc.Open("", false, false));
  EXPECT_FALSE(doc.Open(Path("missing"), false, false));
  EXPECT_EQ(doc.Main(), nullptr);
  ASSERT_TRUE(doc.Open(Path("x"), false, false));  // found with ".pelmar" appended
  EXPECT_EQ(doc.Name(), Path("x"));
  EXPECT_FALSE(doc.ReadOnly());
}

// A project file without its document yet ("Projekt.dpr" beside no
// "Projekt.dpr.pelmar"): opening it makes the document, and closing it
// must write the file even when nothing was added.
TEST_F(StorageTest, ADocumentMadeBesideAProjectFileIsWrittenOnClose) {
  { std::ofstream(Path("Projekt.dpr")) << "program Projekt;"; }
  {
    TPelmar doc;
    UseDesktopEnums(doc);
    ASSERT_TRUE(doc.Open(Path("Projekt.dpr"), false, false));
    EXPECT_FALSE(doc.ReadOnly());
    doc.LoadData();
    doc.Close();
  }
  ASSERT_TRUE(fs::exists(Path("Projekt.dpr.pelmar")));
  TPelmar again;
  UseDesktopEnums(again);
  ASSERT_TRUE(again.Open(Path("Projekt.dpr"), false, false));
  again.LoadData();
  EXPECT_TRUE(Modules(again).empty());
  std::ifstream project(Path("Projekt.dpr"));
  std::string text((std::istreambuf_iterator<char>(project)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "program Projekt;");
}

// A file that is no document archive at all is refused, in either mode,
// and left as it was: it must never pass for an empty document.
TEST_F(StorageTest, AFileThatIsNoArchiveIsRefusedAndKept) {
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "read-write");
    { std::ofstream(Path("notes.pelmar")) << "just some text, not an archive"; }
    {
      TPelmar doc;
      UseDesktopEnums(doc);
      EXPECT_ANY_THROW({
        doc.Open(Path("notes.pelmar"), false, readOnly);
        doc.LoadData();
        doc.Close();
      });
    }
    std::ifstream in(Path("notes.pelmar"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "just some text, not an archive");
  }
}

TEST_F(StorageTest, PasswordsProtectTheArchive) {
  MakeDocument(Path("secret"), 2, "tajn\xE9 \"heslo\"");
  TPelmar doc;
  UseDesktopEnums(doc);
  try {
    doc.Open(Path("secret"), false, false);
    FAIL() << "opened without the password";
  } catch (const EBadPassword& e) {
    EXPECT_STREQ(e.what(), "Incorrect password");
  }
  EXPECT_EQ(doc.Main(), nullptr);
  doc.SetPassword("tajn\xE9 \"heslo\"");
  ASSERT_TRUE(doc.Open(Path("secret"), false, false));
  doc.LoadData();
  EXPECT_EQ(Modules(doc), (std::vector<std::string>{"a", "b"}));
  doc.SetPassword("new");  // re-packed with the new password at Close
  EXPECT_TRUE(doc.Modified());
  doc.Close();

  TPelmar again;
  again.SetPassword("tajn\xE9 \"heslo\"");
  EXPECT_THROW(again.Open(Path("secret"), false, false), EBadPassword);
  again.SetPassword("new");
  ASSERT_TRUE(again.Open(Path("secret"), false, false));
  again.LoadData();
  EXPECT_EQ(again.Main()->RecordCount(), 2);
}

TEST_F(StorageTest, StatusesWrittenUnderTheDatabaseNumberingAreConverted) {
  {
    TPelmar doc;
    UseDesktopEnums(doc);
    doc.StatusEnum = &kDatabaseStatus;
    ASSERT_TRUE(doc.Open(Path("db"), true, false));
    doc.LoadData();
    for (const char* code : {"featureDuplicate", "questionResponded", "retired", "bugFixed"})
      AddTask(doc, code, kDatabaseStatus.ValueOf(code, -1));
    doc.Main()->Insert();
    doc.Main()->FieldByName("Module").SetAsString("null");
    doc.PostRecord(*doc.Main());
    doc.Close();
  }
  TPelmar doc;
  UseDesktopEnums(doc);
  ASSERT_TRUE(doc.Open(Path("db"), false, false));
  doc.LoadData();
  const TEnum& desktop = DesktopTaskEnums().Status.Enum();
  struct Case { const char* module; int status; };
  for (const Case& c : {Case{"featureDuplicate", desktop.ValueOf("featureDuplicate", -1)},
                        Case{"questionResponded", desktop.ValueOf("questionResponded", -1)},
                        Case{"retired", 0}, Case{"bugFixed", 2}}) {
    ASSERT_TRUE(doc.Main()->Locate("Module", TVariant(c.module)));
    EXPECT_EQ(doc.Main()->FieldByName("Status").AsInteger(), c.status) << c.module;
  }
  ASSERT_TRUE(doc.Main()->Locate("Module", TVariant("null")));
  EXPECT_TRUE(doc.Main()->FieldByName("Status").IsNull());
}

TEST_F(StorageTest, WithoutStoredEnumerationsNumbersLoadUnchanged) {
  {
    TPelmar doc;  // no enumerations assigned: none is written
    ASSERT_TRUE(doc.Open(Path("plain"), true, false));
    doc.LoadData();
    AddTask(doc, "x", 19);
    doc.Close();
  }
  TPelmar doc;
  UseDesktopEnums(doc);
  ASSERT_TRUE(doc.Open(Path("plain"), false, false));
  EXPECT_FALSE(doc.Settings()->SectionExists("Enums"));
  doc.LoadData();
  doc.Main()->First();
  EXPECT_EQ(doc.Main()->FieldByName("Status").AsInteger(), 19);
}

TEST_F(StorageTest, ParametersAreWrittenOnlyWhenTheyChange) {
  MakeDocument(Path("p"), 1);
  TPelmar doc;
  ASSERT_TRUE(doc.Open(Path("p"), false, false));
  EXPECT_EQ(doc.GetParam("Module", "none"), "none");
  doc.SetParam("Module", "ui");
  EXPECT_TRUE(doc.Settings()->Modified());
  doc.Settings()->UpdateFile();
  doc.SetParam("Module", "ui");
  EXPECT_FALSE(doc.Settings()->Modified());
  EXPECT_EQ(doc.GetParam("Module", ""), "ui");
  doc.Close();
  EXPECT_EQ(doc.GetParam("Module", "closed"), "closed");
  doc.SetParam("Module", "ignored");  // no settings while closed: nothing happens
}

TEST_F(StorageTest, LogonChecksTheDocumentsUserList) {
  MakeDocument(Path("team"), 1);
  TPelmar doc;
  ASSERT_TRUE(doc.Open(Path("team"), false, false));
  EXPECT_EQ(doc.Logon("anyone", "anything"), "");  // no list: anyone works, unnamed
  doc.SetParam("Users", "alice=" + PasswordHash("a-pass") + ",bob=" + PasswordHash("b-pass"));
  EXPECT_EQ(doc.Logon("ALICE", "a-pass"), "alice");
  EXPECT_EQ(doc.Logon("bob", "b-pass"), "bob");
  // The same user twice: the first entry decides, whichever order, so a
  // stale entry left behind never lets anyone in.
  for (auto [list, good, stale] :
       {std::tuple{"eva=" + PasswordHash("new") + ",Eva=" + PasswordHash("old"), "new", "old"},
        std::tuple{"EVA=" + PasswordHash("old") + ",eva=" + PasswordHash("new"), "old", "new"}}) {
    SCOPED_TRACE(list);
    doc.SetParam("Users", list);
    EXPECT_EQ(doc.Logon("Eva", good), list.substr(0, 3));
    EXPECT_THROW(doc.Logon("eva", stale), EBadPassword);
  }
  doc.SetParam("Users", "eva,eva=" + PasswordHash("pw"));
  EXPECT_THROW(doc.Logon("eva", "pw"), EBadPassword) << "an entry without a password decides too";
  for (auto [user, password] : {std::pair{"alice", "b-pass"}, std::pair{"carol", "a-pass"}, std::pair{"", ""}}) {
    try {
      doc.Logon(user, password);
      FAIL() << user;
    } catch (const EBadPassword& e) {
      EXPECT_STREQ(e.what(), "") << user;
    }
  }
}

// A list written by the server holds old hashes and Argon2id ones side by
// side; the desktop program checks both.
TEST_F(StorageTest, LogonAcceptsBothStoredPasswordForms) {
  MakeDocument(Path("mixed"), 1);
  TPelmar doc;
  ASSERT_TRUE(doc.Open(Path("mixed"), false, false));
  const std::string czech = "tajn\xE9";  // "tajné" in CP1250
  doc.SetParam("Users", "jan=" + PasswordHash("old-pass") + ",\x8E" "aneta=" +
                            StoredPasswordHash(czech, kTestPasswordCost));
  EXPECT_EQ(doc.Logon("JAN", "old-pass"), "jan");
  EXPECT_EQ(doc.Logon("\x9E" "aneta", czech), "\x8E" "aneta");  // "žaneta" finds "Žaneta"
  for (auto [user, password] : {std::pair{"jan", "tajn\xE9"}, std::pair{"jan", "OLD-PASS"},
                                std::pair{"\x8E" "aneta", "old-pass"}, std::pair{"\x8E" "aneta", "tajne"},
                                std::pair{"\x8E" "aneta", ""}}) {
    EXPECT_THROW(doc.Logon(user, password), EBadPassword) << user << " / " << password;
  }
  // A pair checked before holds only while the stored hash does: the list
  // written anew (another password) refuses the old one at once.
  EXPECT_EQ(doc.Logon("\x9E" "aneta", czech), "\x8E" "aneta");
  doc.SetParam("Users", "\x8E" "aneta=" + StoredPasswordHash("nove", kTestPasswordCost));
  EXPECT_THROW(doc.Logon("\x8E" "aneta", czech), EBadPassword);
  EXPECT_EQ(doc.Logon("\x8E" "aneta", "nove"), "\x8E" "aneta");
}

// ---- Finding and opening the file -------------------------------------------------

// CRC-32 as the archive headers use it (low 16 bits of it).
uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Sets the stored time of every member of an archive without encrypted
// headers to `dos_time`, keeping the header checksums right.
void SetMemberTimes(const std::string& path, uint32_t dos_time) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    bytes = buffer.str();
  }
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  auto put = [&](size_t at, uint32_t value, int size) {
    for (int k = 0; k < size; ++k) bytes[at + k] = static_cast<char>(value >> (8 * k));
  };
  int members = 0;
  for (size_t pos = 7; pos + 7 <= bytes.size();) {
    const uint32_t type = static_cast<unsigned char>(bytes[pos + 2]);
    const uint32_t flags = u16(pos + 3);
    const uint32_t size = u16(pos + 5);
    const uint32_t data = type == 0x74 || (flags & 0x8000) ? u32(pos + 7) : 0;
    if (type == 0x74) {
      put(pos + 20, dos_time, 4);
      put(pos, Crc32(bytes.substr(pos + 2, size - 2)) & 0xFFFF, 2);
      ++members;
    }
    pos += size + data;
  }
  ASSERT_GT(members, 0);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Members whose stored time has no calendar date (0: month 0) come out of
// the archive with a file time before 1980; they are there all the same.
TEST_F(StorageTest, MembersWithAnImpossibleTimeAreRead) {
  MakeDocument(Path("old"), 3);
  SetMemberTimes(Path("old.pelmar"), 0);
  {
    TPelmar doc;
    UseDesktopEnums(doc);
    ASSERT_TRUE(doc.Open(Path("old"), false, false));
    EXPECT_TRUE(doc.FileSystem()->FileExists("Main.dat"));
    doc.LoadData();
    EXPECT_EQ(Modules(doc), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(doc.MainNotes()->RecordCount(), 1);
    AddTask(doc, "d");
    doc.Close();
  }
  TPelmar doc;
  UseDesktopEnums(doc);
  ASSERT_TRUE(doc.Open(Path("old"), false, false));
  doc.LoadData();
  EXPECT_EQ(Modules(doc), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// A name that differs from the file in letter case finds the file, and
// then existence, age and opening all mean that file.
TEST_F(StorageTest, ANameInAnotherLetterCaseOpensTheFile) {
  MakeDocument(Path("Plan"), 2);
  for (const std::string& name : {Path("plan"), Path("PLAN.pelmar"), Path("plan.PELMAR")}) {
    SCOPED_TRACE(name);
    const std::string file = name.ends_with("plan") ? name + ".pelmar" : name;
    EXPECT_TRUE(OSFileSystem().FileExists(file));
    EXPECT_EQ(OSFileSystem().FileAge(file), OSFileSystem().FileAge(Path("Plan.pelmar")));
    TPelmar doc;
    UseDesktopEnums(doc);
    ASSERT_TRUE(doc.Open(name, false, false));
    EXPECT_EQ(doc.FileName(), Path("Plan.pelmar"));
    EXPECT_FALSE(doc.ReadOnly());
    doc.LoadData();
    EXPECT_EQ(Modules(doc), (std::vector<std::string>{"a", "b"}));
  }
  EXPECT_FALSE(fs::exists(Path("plan.pelmar"))) << "no second file";
}

// The archiver runs in the working folder: a relative name is made
// absolute before it gets there.
TEST_F(StorageTest, ARelativeNameIsCreatedSavedAndOpened) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  MakeDocument("relative", 2);
  {
    TPelmar doc;
    UseDesktopEnums(doc);
    ASSERT_TRUE(doc.Open("relative", false, false));
    EXPECT_EQ(doc.FileName(), Path("relative.pelmar"));
    doc.LoadData();
    AddTask(doc, "c");
    doc.Close();
  }
  fs::current_path(before);
  TPelmar doc;
  UseDesktopEnums(doc);
  ASSERT_TRUE(doc.Open(Path("relative"), false, false));
  doc.LoadData();
  EXPECT_EQ(Modules(doc), (std::vector<std::string>{"a", "b", "c"}));
}

// A document file its user may not write opens read-only: the tasks are
// all there, a save is refused with a clear error, the file stays as it
// was. Root may write any file, so this runs as an unprivileged user.
TEST_F(StorageTest, ADocumentTheUserMayNotWriteOpensReadOnly) {
  MakeDocument(Path("readonly"), 2);
  const std::string file = Path("readonly.pelmar");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir_, fs::perms::all);
  std::string before;
  {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    before = buffer.str();
  }
  const int result = testing::AsUnprivilegedUser([&] {
    int failures = 0;
    TPelmar doc;
    UseDesktopEnums(doc);
    if (!doc.Open(Path("readonly"), false, false)) return 1;
    if (!doc.ReadOnly()) failures |= 2;
    doc.LoadData();
    if (Modules(doc) != std::vector<std::string>{"a", "b"}) failures |= 4;
    AddTask(doc, "c");
    try {
      doc.Save();
      failures |= 8;
    } catch (const Exception& e) {
      if (std::string(e.what()).find("read-only") == std::string::npos) failures |= 16;
    }
    if (Modules(doc) != std::vector<std::string>{"a", "b", "c"}) failures |= 32;
    testing::LogCapture log;
    doc.Close();
    if (log.Lines().size() != 1) failures |= 64;
    return failures;
  });
  EXPECT_EQ(result, 0) << "1 not opened, 2 writable, 4 tasks missing, 8 saved, 16 unclear error, "
                          "32 edit lost in memory, 64 closing logged nothing";
  std::ifstream in(file, std::ios::binary);
  std::stringstream after;
  after << in.rdbuf();
  EXPECT_EQ(after.str(), before);
}

// A child process holds the document for writing while this one opens it.
TEST_F(StorageTest, ADocumentLockedByAnotherProcessOpensReadOnly) {
  MakeDocument(Path("shared"), 1);
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 1;
    {
      TPelmar holder;
      if (holder.Open(Path("shared"), false, false) && !holder.ReadOnly()) code = 0;
      char c = 'r';
      (void)!write(ready[1], &c, 1);
      (void)!read(release[0], &c, 1);
    }
    _exit(code);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  {
    TPelmar doc;
    UseDesktopEnums(doc);
    ASSERT_TRUE(doc.Open(Path("shared"), false, false));
    EXPECT_TRUE(doc.ReadOnly());
    doc.LoadData();
    EXPECT_EQ(doc.Main()->RecordCount(), 1);
  }
  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  TPelmar after;
  ASSERT_TRUE(after.Open(Path("shared"), false, false));
  EXPECT_FALSE(after.ReadOnly());
}

TEST_F(StorageTest, ADamagedTableIsReportedAndNeverOverwritten) {
  MakeDocument(Path("damaged"), 5);
  std::string original;
  {
    // Cut Main.dat short inside the archive.
    FileSystemRef rar(new TRARFileSystem(Path("damaged.pelmar"), "", fmOpenReadWrite));
    auto in = rar->OpenStream("Main.dat", fmOpenRead);
    original = in->ReadRest();
    in.reset();
    auto out = rar->OpenStream("Main.dat", fmCreate);
    out->WriteString(original.substr(0, original.size() - 30));
    out.reset();
    rar->Commit();
  }
  int readBefore = -1;
  for (int round = 0; round < 2; ++round) {
    TPelmar doc;
    UseDesktopEnums(doc);
    ASSERT_TRUE(doc.Open(Path("damaged"), false, false));
    EXPECT_FALSE(doc.ReadOnly());
    doc.LoadData();
    EXPECT_TRUE(doc.ReadOnly());
    EXPECT_NE(doc.LoadProblems().find("Main.dat"), std::string::npos) << doc.LoadProblems();
    // The complete records before the damage, the same both times.
    EXPECT_LT(doc.Main()->RecordCount(), 5);
    EXPECT_GT(doc.Main()->RecordCount(), 0);
    if (round == 1) {
      EXPECT_EQ(doc.Main()->RecordCount(), readBefore);
    }
    readBefore = doc.Main()->RecordCount();
    if (round == 0) {
      AddTask(doc, "late");  // a change, which must not replace the stored table
      doc.Close();
    }
  }
}

// A document whose last member (MainNotes.dat) is damaged inside the
// archive opens read-only with the members before it and says what was
// lost; the damage is never taken for a wrong password.
TEST_F(StorageTest, ADamagedArchiveMemberOpensReadOnlyWithTheRest) {
  for (const std::string password : {"", "pw"}) {
    SCOPED_TRACE("password \"" + password + "\"");
    const std::string path = Path("member" + std::to_string(password.size()));
    MakeDocument(path, 3, password);
    auto file_bytes = [&] {
      std::ifstream in(path + ".pelmar", std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::string bytes = file_bytes();
    // The end-of-archive block (encrypted: salt and one AES block) follows
    // the last member's data.
    const size_t end_block = password.empty() ? 7 : 8 + 16;
    bytes[bytes.size() - end_block - 5] ^= 0x20;
    std::ofstream(path + ".pelmar", std::ios::binary | std::ios::trunc) << bytes;

    TPelmar doc;
    UseDesktopEnums(doc);
    doc.SetPassword(password);
    ASSERT_TRUE(doc.Open(path, false, false));
    EXPECT_TRUE(doc.ReadOnly());
    doc.LoadData();
    EXPECT_EQ(Modules(doc), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(doc.MainNotes()->RecordCount(), 0);
    EXPECT_NE(doc.LoadProblems().find("MainNotes.dat"), std::string::npos) << doc.LoadProblems();
    doc.Close();
    EXPECT_EQ(file_bytes(), bytes) << "a damaged archive is never rewritten";
  }
}

// The file system of a document, failing to create members on request.
bool failCreates = false;
class FailingFileSystem : public TRARFileSystem {
 public:
  using TRARFileSystem::TRARFileSystem;
  std::unique_ptr<TStream> OpenStream(const std::string& name, int mode) override {
    if (failCreates && mode == fmCreate) throw EFOpenError("Cannot create file \"" + name + "\". Disk full");
    return TRARFileSystem::OpenStream(name, mode);
  }
};
class FailingDocument : public TPelmar {
 protected:
  TFileSystem* CreateFileSystem(int mode) override {
    return new FailingFileSystem(FileName(), Password(), mode);
  }
};

TEST_F(StorageTest, AFailedSaveKeepsTheDocumentOpenAndCanBeRepeated) {
  MakeDocument(Path("retry"), 1);
  {
    FailingDocument doc;
    UseDesktopEnums(doc);
    ASSERT_TRUE(doc.Open(Path("retry"), false, false));
    doc.LoadData();
    AddTask(doc, "unsaved");
    failCreates = true;
    EXPECT_THROW(doc.Close(), EFOpenError);
    failCreates = false;
    ASSERT_NE(doc.Main(), nullptr);
    EXPECT_TRUE(doc.Modified());
    EXPECT_EQ(Modules(doc), (std::vector<std::string>{"a", "unsaved"}));
    doc.Close();
  }
  TPelmar doc;
  ASSERT_TRUE(doc.Open(Path("retry"), false, false));
  doc.LoadData();
  EXPECT_EQ(Modules(doc), (std::vector<std::string>{"a", "unsaved"}));
}

// Kills a process that keeps saving the document at random moments: every
// time, the document that is left opens and holds a whole number of saves.
TEST_F(StorageTest, KillingTheProgramDuringASaveLeavesAWholeDocument) {
  MakeDocument(Path("killed"), 1);
  std::mt19937 rng(2026);
  for (int round = 0; round < 8; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        TPelmar doc;
        UseDesktopEnums(doc);
        if (!doc.Open(Path("killed"), false, false) || doc.ReadOnly()) _exit(3);
        doc.LoadData();
        AddTask(doc, "t");
        doc.Close();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 400));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process stopped by itself";
    // The archiver it started may still be finishing; give it a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::remove(Path("killed.pelmar.lck"));  // a crashed writer's lock file stays behind
    TPelmar doc;
    UseDesktopEnums(doc);
    ASSERT_TRUE(doc.Open(Path("killed"), false, true)) << "round " << round;
    doc.LoadData();
    EXPECT_EQ(doc.LoadProblems(), "") << "round " << round;
    const int count = doc.Main()->RecordCount();
    ASSERT_GE(count, 1);
    doc.Main()->Last();
    EXPECT_EQ(doc.Main()->FieldByName("ID").AsInteger(), count) << "round " << round;
  }
  // Working directories of the killed processes stay in the temporary
  // folder, as after any crash; they hold nothing the archive lacks.
}

}  // namespace
}  // namespace pv
