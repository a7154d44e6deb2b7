// Applications whose schema lives in script files, installed and upgraded
// on the embedded Firebird engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dbframework/selvoapp.h"
#include "fb_fixture.h"
#include "foundation/errors.h"

namespace pv {
namespace {

using testing::NewDatabasePath;
using testing::NewStore;

class TTodoLikeApp : public TSelvoScriptApp {
 public:
  // version_ is set in the initialiser list, so it already holds the wanted version while
  // AttachStore runs.
  TTodoLikeApp(TSelvoStore& store, int32_t version, const std::string& folder) : version_(version) {
    AttachStore(store, folder);
  }

 protected:
  void DefineApp() override {
    SetAppID("todo");
    Version = version_;
  }

 private:
  int32_t version_;
};

// A folder of scripts: installations of versions 2 and 4 and the upgrade
// steps 1 to 4, each step logging its number; names in mixed case.
std::string ScriptFolder() {
  const std::string folder = testing::TFirebirdFolder::Path() + "/scripts";
  // The folder is written once per run of the tests and reused after that, so changed script text
  // only takes effect in a new test folder.
  if (std::filesystem::exists(folder)) return folder;
  std::filesystem::create_directories(folder);
  // The stream is a temporary, so each file is closed and complete before the next one is written.
  auto write = [&](const std::string& name, const std::string& text) { std::ofstream(folder + "/" + name) << text; };
  // Lines end in CRLF. The userID type is kept among the stored properties, while @insert is a
  // local of the script. The "; //" inside a quoted value must not end the statement or start a
  // comment.
  const std::string install =
      "/* TODO, version %d */\r\n"
      "type.userID = \"{db.type.integer}\";\r\n"
      "@insert = \"INSERT INTO {app.table.name(PriorityEnum)} (CODE, NAME) VALUES\";\r\n"
      "CREATE TABLE {app.table.name(PriorityEnum)} (CODE {db.type.integer}, NAME {db.type.string(40)}, "
      "OWNER {type.userID});\r\n"
      "{@insert} (1, 'low; // not a comment');\r\n"
      "{@insert} (2, 'high');\r\n"
      "CREATE TABLE {app.table.name(Log)} (STEP INTEGER);\r\n";
  // Upper- and lower-case names: the tests expect both installations to be found.
  write("INSTALACE4.SQL", install);
  write("instalace2.sql", install);
  for (int n = 1; n <= 4; ++n)
    write("Aktualizace" + std::to_string(n) + ".sql",
          "/* step " + std::to_string(n) + " */\r\nINSERT INTO {app.table.name(Log)} (STEP) VALUES (" +
              std::to_string(n) + ");\r\n");
  write("dbdoc.xml", "<application><table id='Log' key='STEP'/></application>");
  return folder;
}

TEST(ScriptApp, InstallsTheCurrentVersionIntoAnEmptyDatabase) {
  auto store = NewStore(NewDatabasePath("todo"));
  TTodoLikeApp app(*store, 4, ScriptFolder());
  // The files property is the folder with a trailing slash.
  EXPECT_EQ(VarToStr(app.Props().GetByName("app.files")), ScriptFolder() + "/");
  app.SetActive(true);
  EXPECT_EQ(store->ExecuteScalar("SELECT VERSION FROM SLV$APPS WHERE APPID='TODO'").AsInteger(), 4);
  EXPECT_EQ(VarToStr(store->ExecuteScalar("SELECT NAME FROM TODO$PRIORITYENUM WHERE CODE=1")), "low; // not a comment");
  EXPECT_FALSE(store->Exists("SELECT * FROM TODO$LOG")) << "no upgrade step runs at installation";
  app.SetActive(false);
  TPropSet stored;
  store->LoadProps("TODO", stored, 0);
  EXPECT_EQ(VarToStr(stored.GetByName("type.userID")), "INTEGER");
  EXPECT_EQ(stored.IndexOf("insert"), -1) << "a local of the script is not kept";
  EXPECT_EQ(app.GetDocument("dbdoc"), "<application><table id='Log' key='STEP'/></application>");
  // Document names heed case, unlike the script names.
  EXPECT_EQ(app.GetDocument("DBDOC"), "");
  EXPECT_EQ(app.ReadAppFile("none.txt"), "");
}

TEST(ScriptApp, UpgradesStepByStep) {
  const std::string path = NewDatabasePath("todo");
  {
    auto store = NewStore(path);
    TTodoLikeApp app(*store, 2, ScriptFolder());
    app.SetActive(true);
  }
  auto store = NewStore(path);
  TTodoLikeApp app(*store, 4, ScriptFolder());
  app.SetActive(true);
  auto log = store->Execute("SELECT STEP FROM TODO$LOG", efReadOnly);
  std::vector<int> steps;
  for (; !log->Eof(); log->Next()) steps.push_back(log->Fields(0).AsInteger());
  EXPECT_EQ(steps, (std::vector<int>{3, 4}));
  EXPECT_EQ(store->ExecuteScalar("SELECT VERSION FROM SLV$APPS WHERE APPID='TODO'").AsInteger(), 4);
  app.SetActive(false);
  // A database at version 4 is refused to an application of version 3.
  TTodoLikeApp older(*store, 3, ScriptFolder());
  try {
    older.SetActive(true);
    ADD_FAILURE();
  } catch (const ESelvoError& e) {
    EXPECT_STREQ(e.what(), ":TSelvoApp error: DB Version 4 ( expected version 3)");
  }
}

TEST(ScriptApp, MissingOrFailingScriptsLeaveTheApplicationInactive) {
  auto store = NewStore(NewDatabasePath("todo"));
  // No script instalace7.sql exists, so opening it throws and no version row is written.
  TTodoLikeApp missing(*store, 7, ScriptFolder());
  EXPECT_THROW(missing.SetActive(true), EFOpenError);
  EXPECT_FALSE(missing.Active());
  EXPECT_FALSE(store->Exists("SELECT * FROM SLV$APPS WHERE APPID='TODO'"));

  const std::string broken = testing::TFirebirdFolder::Path() + "/broken";
  std::filesystem::create_directories(broken);
  // The second identical CREATE TABLE fails. The error must name the file and the statement with
  // its keywords expanded.
  std::ofstream(broken + "/instalace1.sql") << "CREATE TABLE {app.table.name(A)} (X INTEGER);\r\n"
                                               "CREATE TABLE {app.table.name(A)} (X INTEGER);\r\n";
  TTodoLikeApp failing(*store, 1, broken);
  try {
    failing.SetActive(true);
    ADD_FAILURE();
  } catch (const ESelvoError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("instalace1.sql"), std::string::npos) << message;
    EXPECT_NE(message.find("CREATE TABLE TODO$A"), std::string::npos) << message;
  }
  EXPECT_FALSE(failing.Active());
  // The first statement is not rolled back when a later one in the script fails.
  EXPECT_TRUE(store->Exists("{db.table.exists(TODO$A)}")) << "the statements before the failure stay applied";
  EXPECT_FALSE(store->Exists("SELECT * FROM SLV$APPS WHERE APPID='TODO'")) << "the version is not stored";
}

}  // namespace
}  // namespace pv
