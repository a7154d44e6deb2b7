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
#include <vector>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "foundation/enums.h"
#include "foundation/errors.h"
#include "foundation/passwordhash.h"
#include "resources/rarfs.h"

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
  for (auto [user, password] : {std::pair{"alice", "b-pass"}, std::pair{"carol", "a-pass"}, std::pair{"", ""}}) {
    try {
      doc.Logon(user, password);
      FAIL() << user;
    } catch (const EBadPassword& e) {
      EXPECT_STREQ(e.what(), "") << user;
    }
  }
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
