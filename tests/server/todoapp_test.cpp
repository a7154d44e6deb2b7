// The todo application on each back end (the embedded Firebird engine and
// the SQLite ODBC store): installation and upgrades from its script files
// (also as the server's resource archive carries them), and the group
// operations.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "resources/cfgreader.h"
#include "tests/server/todo_fixture.h"

namespace pv::servertest {
namespace {

// ---- Installation ----------------------------------------------------------------------

const std::vector<std::string> kIndexes{"TASKNOTE_1(TASKNOTE)", "TASK_1(TASK)", "TASK_2(TASK)"};

using TodoInstall = TTodoTest;

// A new database gets the whole schema in one activation: the APPS row reads 4, and every table,
// index and enumeration row is in place.
TEST_P(TodoInstall, AnEmptyDatabaseGetsTheWholeSchemaAtVersionFour) {
  TTodoDatabase db(Backend());
  EXPECT_EQ(db.store->ExecuteScalar("SELECT VERSION FROM {slv.table.name(APPS)} WHERE APPID='TODO'").AsInteger(), 4);
  std::vector<std::string> tables{"TASKGROUP", "TASK", "TASKNOTE"};
  for (const char* e : {"PRIORITYENUM", "CATEGORYENUM", "STATUSENUM", "ACTIVITYENUM"})
    tables.push_back(Backend().enumPrefix + std::string(e));
  for (const std::string& table : tables) EXPECT_TRUE(db.store->Exists("{db.table.exists(" + table + ")}")) << table;
  EXPECT_EQ(db.Column(Backend().indexQuery), kIndexes);
  // Each entry gives a table's row count and one row by Num; StatusEnum appears twice so both 15
  // and 19 are checked, 19 being the row VersionZeroScript removes and the fourth step brings.
  struct {
    const char* table;
    int rows;
    int number;
    const char* code;
    const char* text;
  } const kEnums[] = {{"PriorityEnum", 7, 4, "highWhenIdle", "až bude čas !!"},
                      {"CategoryEnum", 5, 5, "event", "událost"},
                      {"StatusEnum", 19, 15, "questionResponded", "zodpovězena"},
                      {"StatusEnum", 19, 19, "featureDuplicate", "duplicitní požadavek"},
                      {"ActivityEnum", 8, 3, "developing", "ve výrobě"}};
  for (const auto& e : kEnums) {
    SCOPED_TRACE(e.table);
    const std::string table = "{app.table.name(" + std::string(e.table) + ")}";
    EXPECT_EQ(db.Count("select * from " + table), e.rows);
    auto row = db.app->Execute("select NumCode, Description from " + table + " where Num=%d", efReadOnly,
                               {TVariant(e.number)});
    ASSERT_FALSE(row->Eof());
    EXPECT_EQ(row->Fields(0).AsString(), e.code);
    // The database holds CP1250, so the UTF-8 literal of the source is converted before comparing.
    EXPECT_EQ(row->Fields(1).AsString(), Cz(e.text));
  }
  db.app->SetActive(false);
  TPropSet stored;
  db.store->LoadProps("TODO", stored, 0);
  EXPECT_EQ(VarToStr(stored.GetByName("type.userID")), "INTEGER");
}

// Each script must start with its header line, CRLF included; rfind from position 0 finds it only
// at the very start. The install script makes version 4, step N makes version N.
TEST(TodoScripts, EveryScriptNamesTheApplicationAndTheVersionItMakes) {
  const std::pair<const char*, int> kScripts[] = {{"instalace4.sql", 4}, {"aktualizace1.sql", 1},
                                                  {"aktualizace2.sql", 2}, {"aktualizace3.sql", 3},
                                                  {"aktualizace4.sql", 4}};
  for (const auto& [name, version] : kScripts) {
    const std::string text = ReadFile(AssetFolder() + name);
    EXPECT_EQ(text.rfind("/* AppID = \"TODO\", AppVersion = " + std::to_string(version) + "\r\n", 0), 0u) << name;
  }
}

// The scripts as the server carries them: the resource archive appended to
// this test program, like the server's.
TEST_P(TodoInstall, TheResourceArchiveCarriesTheScriptsAndInstallsFromThem) {
  TCfgReader reader;
  // The scripts and the description in the resource archive must equal the source tree's byte for
  // byte, and a database must install from that folder too.
  const std::string folder = reader.ResourceDir() + "dotazy/todo/";
  for (const char* name : {"instalace4.sql", "aktualizace1.sql", "aktualizace2.sql", "aktualizace3.sql",
                           "aktualizace4.sql", "dbdoc.xml"})
    EXPECT_EQ(ReadFile(folder + name), ReadFile(AssetFolder() + name)) << name;
  TTodoDatabase db(Backend(), folder);
  EXPECT_EQ(db.Count("select * from {app.table.name(StatusEnum)}"), 19);
  EXPECT_NE(db.app->GetDocument("dbdoc").find("<application id=\"TODO\" version=\"4\">"), std::string::npos);
}

// ---- Upgrades --------------------------------------------------------------------------

// The schema of version 0, which the upgrade steps start from: what the
// installation creates without the four steps.
std::string VersionZeroScript() {
  // Built from the install script by undoing the four steps' effects: the header says version 0,
  // TaskNote loses GroupID and gets a date Created, the three indexes go, and status 19 is
  // dropped.
  std::string text = ReadFile(AssetFolder() + "instalace4.sql");
  text = ReplaceAll(text, "AppVersion = 4", "AppVersion = 0");
  const size_t note = text.find("create table TaskNote (");
  // Searched from the start of TaskNote, so the closing ");" found is that table's.
  const size_t end = text.find(");", note);
  std::string table = text.substr(note, end - note);
  // The patterns carry the script's two-space indent and CRLF, so they must match its text
  // exactly.
  table = ReplaceAll(table, "  GroupID {db.type.generator},\r\n", "");
  table = ReplaceAll(table, "Created {db.type.datetime}", "Created {db.type.date}");
  text.replace(note, end - note, table);
  for (const char* index : {"create index Task_1 on Task (Num);\r\n", "create index Task_2 on Task (GroupID);\r\n",
                            "create index TaskNote_1 on TaskNote (GroupID);\r\n"})
    text = ReplaceAll(text, index, "");
  const size_t row = text.find("{@insert} (19,");
  // Erases the whole line of status 19, its CRLF included (the +2).
  text.erase(row, text.find("\r\n", row) + 2 - row);
  return text;
}

// A folder with the version 0 installation and the upgrade steps; a step
// may be replaced.
std::string UpgradeFolder(const std::string& name, int brokenStep = 0, const std::string& brokenText = {}) {
  // Under the test program's database folder; a name is rewritten on each call, so later calls
  // overwrite the files of earlier ones.
  const std::string folder = pv::testing::TFirebirdFolder::Path() + "/" + name + "/";
  std::filesystem::create_directories(folder);
  WriteFile(folder + "instalace0.sql", VersionZeroScript());
  for (int step = 1; step <= 4; ++step) {
    const std::string file = "aktualizace" + std::to_string(step) + ".sql";
    // Steps run from 1 to 4, so the default brokenStep 0 replaces none.
    WriteFile(folder + file, step == brokenStep ? brokenText : ReadFile(AssetFolder() + file));
  }
  return folder;
}

// A database at `version` with two groups, a task in each and two notes
// on the first task, one on the second, written as that version's schema
// allows.
std::string DatabaseAtVersion(const TTodoBackend& backend, int version) {
  const std::string path = backend.newPath("v" + std::to_string(version) + "_");
  auto store = backend.newStore(path);
  const std::string folder = UpgradeFolder("upgrade");
  {
    // The first activation, at Version 0, creates the version-zero schema from instalace0.sql, the
    // folder's only install script; its scope ends the app before the next one.
    TTodoApp app(*store, folder);
    app.Version = 0;
    app.SetActive(true);
  }
  // A second activation at the target version runs the steps up to it; for version 0 there is
  // nothing to run.
  if (version > 0) {
    TTodoApp app(*store, folder);
    app.Version = version;
    app.SetActive(true);
  }
  // This app is never activated; it only executes the inserts against the schema as it now stands.
  TTodoApp app(*store, folder);
  app.Version = version;
  app.Execute("insert into TaskGroup (GroupID, Description, NumSeed) values (1, 'Web', 1)", efNoResult);
  app.Execute("insert into TaskGroup (GroupID, Description, NumSeed) values (2, 'Sklad', 1)", efNoResult);
  app.Execute("insert into Task (TaskID, GroupID, Num, Notes, Activity) values (10, 1, 1, 'web task', 1)",
              efNoResult);
  app.Execute("insert into Task (TaskID, GroupID, Num, Notes, Activity) values (20, 2, 1, 'stock task', 2)",
              efNoResult);
  // At version 0 TaskNote has no GroupID, so that insert leaves it out; later ones take it from
  // the task, %1:d repeating the second argument (10 or 20).
  const char* note = version == 0 ? "insert into TaskNote (NoteID, TaskID, Created, Notes) values (%d, %d, '%s', '%s')"
                                  : "insert into TaskNote (NoteID, TaskID, Created, Notes, GroupID) values "
                                    "(%d, %d, '%s', '%s', (select GroupID from Task where TaskID = %1:d))";
  // Dates are given without a time, so after the upgrade they read as midnight.
  app.Execute(note, efNoResult, {TVariant(100), TVariant(10), TVariant("2020-05-06"), TVariant("first")});
  app.Execute(note, efNoResult, {TVariant(101), TVariant(10), TVariant("2020-05-07"), TVariant("second")});
  app.Execute(note, efNoResult, {TVariant(200), TVariant(20), TVariant("2021-01-02"), TVariant("stock note")});
  return path;
}

class TodoUpgrade : public ::testing::TestWithParam<std::tuple<const TTodoBackend*, int>> {};

TEST_P(TodoUpgrade, BringsTheSchemaToVersionFourAndKeepsTheData) {
  const TTodoBackend& backend = *std::get<0>(GetParam());
  // The real scripts upgrade the database of the chosen version to 4 when the fixture activates
  // the app.
  TTodoDatabase db(backend, AssetFolder(), DatabaseAtVersion(backend, std::get<1>(GetParam())));
  EXPECT_EQ(db.store->ExecuteScalar("SELECT VERSION FROM {slv.table.name(APPS)} WHERE APPID='TODO'").AsInteger(), 4);
  EXPECT_EQ(db.Column("select Notes from Task order by TaskID"), (std::vector<std::string>{"web task", "stock task"}));
  // The notes know their group, and their dates are kept.
  EXPECT_EQ(db.Column("select NoteID || ':' || GroupID || ':' || Notes from TaskNote order by NoteID"),
            (std::vector<std::string>{"100:1:first", "101:1:second", "200:2:stock note"}));
  auto created = db.app->Execute("select Created from TaskNote order by NoteID", efReadOnly);
  std::vector<std::string> dates;
  for (; !created->Eof(); created->Next()) dates.push_back(FormatDateTime("yyyy-mm-dd hh:nn", created->Fields(0).AsDateTime()));
  EXPECT_EQ(dates, (std::vector<std::string>{"2020-05-06 00:00", "2020-05-07 00:00", "2021-01-02 00:00"}));
  // Created is a date-time now, and the column of the copy is gone.
  auto notes = db.app->Execute("select * from TaskNote", efReadOnly | efNoOpen);
  notes->Open();
  std::vector<std::string> columns;
  for (int i = 0; i < notes->FieldCount(); ++i) columns.push_back(UpperCase(notes->Fields(i).FieldName()));
  EXPECT_EQ(columns, (std::vector<std::string>{"NOTEID", "TASKID", "NOTES", "REPORTERID", "GROUPID", "CREATED"}))
      << "as the steps leave them";
  EXPECT_EQ(notes->FieldByName("Created").DataType(), TFieldType::DateTime);
  EXPECT_EQ(db.Column(backend.indexQuery), kIndexes);
  // The fourth step added featureDuplicate as Num 19, giving 19 status rows in all.
  EXPECT_EQ(db.Column("select Num from {app.table.name(StatusEnum)} where NumCode = 'featureDuplicate'"),
            std::vector<std::string>{"19"});
  EXPECT_EQ(db.Count("select * from {app.table.name(StatusEnum)}"), 19);

  // The group as a document shows its notes.
  const TTaskEnums enums = db.app->ReadTaskEnums();
  TGroupDocument group(*db.app, enums);
  // GroupPath(1, "Web") gives "//1/Web.pelmar"; the opened document must reach task 10's notes
  // through their GroupID.
  group.Open(GroupPath(1, "Web"));
  ASSERT_TRUE(group.Document().Main()->Locate("TaskID", TVariant(10)));
  EXPECT_EQ(group.Document().NoteKeysOf(10), (std::vector<int>{100, 101}));
}

// Each back end from versions 0 to 3, eight cases named like Firebird_0 or SqliteOdbc_3.
INSTANTIATE_TEST_SUITE_P(FromVersion, TodoUpgrade,
                         ::testing::Combine(::testing::Values(&kFirebird, &kSqliteOdbc), ::testing::Values(0, 1, 2, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<const TTodoBackend*, int>>& info) {
                           return std::string(std::get<0>(info.param)->name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

using TodoUpgradeSteps = TTodoTest;

// A status row edited at version 3 must survive the upgrade: the fourth step adds row 19 and
// leaves the other rows as they are.
TEST_P(TodoUpgradeSteps, VersionThreeGetsOnlyTheStatusOfDuplicateFeatures) {
  const std::string path = DatabaseAtVersion(Backend(), 3);
  {
    auto store = Backend().newStore(path);
    // Not activated: at Version 3 it only runs the edit, and the scope closes store and app before
    // the upgrade opens the file.
    TTodoApp app(*store, UpgradeFolder("upgrade"));
    app.Version = 3;
    app.Execute("update {app.table.name(StatusEnum)} set Description = 'mine' where Num = 1", efNoResult);
  }
  TTodoDatabase db(Backend(), AssetFolder(), path);
  EXPECT_EQ(db.Column("select Description from {app.table.name(StatusEnum)} where Num in (1, 19) order by Num"),
            (std::vector<std::string>{"mine", Cz("duplicitní požadavek")}));
}

TEST_P(TodoUpgradeSteps, AScriptFailingHalfWayLeavesTheVersionAndNamesScriptAndStatement) {
  const std::string path = DatabaseAtVersion(Backend(), 1);
  // Step 2 is replaced by one that adds and fills a column, then fails on a column that does not
  // exist before it can drop what it added.
  const std::string broken = UpgradeFolder("broken",  2,
                                           "/* AppID = \"TODO\", AppVersion = 2 */\r\n"
                                           "alter table TaskNote add OldCreated {db.type.date};\r\n"
                                           "update TaskNote set OldCreated = Created;\r\n"
                                           "alter table TaskNote drop NoSuchColumn;\r\n"
                                           "alter table TaskNote drop OldCreated;\r\n");
  auto store = Backend().newStore(path);
  TTodoApp app(*store, broken);
  try {
    // Activation from version 1 runs the broken step 2; the error must name the script file and
    // the failing statement.
    app.SetActive(true);
    ADD_FAILURE() << "the upgrade succeeded";
  } catch (const std::exception& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("aktualizace2.sql"), std::string::npos) << message;
    EXPECT_NE(message.find("alter table TaskNote drop NoSuchColumn"), std::string::npos) << message;
  }
  // After the failure the app stays inactive, the recorded version is still 1 and TaskNote can
  // still be read.
  EXPECT_FALSE(app.Active());
  EXPECT_EQ(store->ExecuteScalar("SELECT VERSION FROM {slv.table.name(APPS)} WHERE APPID='TODO'").AsInteger(), 1);
  EXPECT_TRUE(store->Exists("SELECT * FROM TaskNote"));
}

PV_ON_EVERY_TODO_BACKEND(TodoInstall);
PV_ON_EVERY_TODO_BACKEND(TodoUpgradeSteps);

// ---- Group operations ------------------------------------------------------------------

class TodoGroups : public TTodoTest {
 protected:
  int32_t AddTask(int32_t group, int32_t num, int activity, const TVariant& solver, int notes = 0) {
    // The task's number comes from the Task generator; a cleared solver is written as the SQL
    // literal null through %s, and Notes reads 'task <num>'.
    const int32_t task = db.app->NextValue("\\Task");
    db.app->Execute("insert into Task (TaskID, GroupID, Num, Activity, SolverID, Notes) values (%d, %d, %d, %d, %s, "
                    "'task %d')",
                    efNoResult,
                    {TVariant(task), TVariant(group), TVariant(num), TVariant(activity),
                     TVariant(solver.IsClear() ? std::string("null") : solver.AsString()), TVariant(num)});
    // Each note takes its own number from the TaskNote generator and carries the task's group.
    for (int i = 0; i < notes; ++i)
      db.app->Execute("insert into TaskNote (NoteID, TaskID, GroupID, Notes) values (%d, %d, %d, 'n')", efNoResult,
                      {TVariant(db.app->NextValue("\\TaskNote")), TVariant(task), TVariant(group)});
    return task;
  }
  int Rows(const char* table, int32_t group) {
    // Counts only one group's rows, so rows of other groups or of earlier passes do not count.
    return db.Count(Format("select * from %s where GroupID=%d", {table, group}));
  }

  // Each test gets a new database from the default path stem.
  TTodoDatabase db{Backend()};
};

TEST_P(TodoGroups, DeletingAGroupRemovesItsTasksAndNotesOnly) {
  struct {
    bool keep;
    int groupRows;
  } const kCases[] = {{true, 1}, {false, 0}};
  // Both passes share one database; each makes its own two groups, so the group kept by the first
  // pass does not disturb the second.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.keep ? "group kept" : "group removed");
    const int32_t doomed = db.app->NewGroup("Web");
    const int32_t other = db.app->NewGroup("Sklad");
    AddTask(doomed, 1, 1, {}, 2);
    AddTask(other, 1, 1, {}, 1);
    // The seed is set so the kept group's row can be shown to keep it.
    db.app->SetNumSeed(doomed, 12);
    db.app->DeleteGroup(doomed, c.keep);
    EXPECT_EQ(Rows("Task", doomed) + Rows("TaskNote", doomed), 0);
    EXPECT_EQ(Rows("TaskGroup", doomed), c.groupRows);
    if (c.keep) {
      EXPECT_EQ(db.app->GetNumSeed(doomed), 12);
    }
    EXPECT_EQ(Rows("Task", other), 1);
    EXPECT_EQ(Rows("TaskNote", other), 1);
  }
}

TEST_P(TodoGroups, ADeletionThatFailsLeavesNoOrphans) {
  const int32_t group = db.app->NewGroup("Web");
  AddTask(group, 1, 1, {}, 2);
  const int32_t other = db.app->NewGroup("Sklad");
  AddTask(other, 1, 1, {}, 1);
  // The notes refuse to go: the tasks, deleted first, must come back.
  db.Refuse("KEEP_NOTES", "TaskNote", "DELETE", "1 = 1", "notes stay");
  try {
    db.app->DeleteGroup(group, false);
    ADD_FAILURE() << "deleted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("notes stay"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Rows("Task", group), 1);
  EXPECT_EQ(Rows("TaskNote", group), 2);
  EXPECT_EQ(Rows("TaskGroup", group), 1);
  // Nothing of the failed deletion stays open: the next one commits.
  db.app->Execute("DROP TRIGGER KEEP_NOTES", efNoResult);
  db.app->DeleteGroup(group, false);
  // A separate connection on the same file must find one task and one note, both of the other
  // group, and no name for the deleted group.
  auto fresh = db.NewConnection();
  TTodoApp app(*fresh, AssetFolder());
  EXPECT_EQ(app.Execute("select * from Task", efReadOnly)->RecordCount(), 1);
  EXPECT_EQ(app.Execute("select * from TaskNote", efReadOnly)->RecordCount(), 1);
  EXPECT_EQ(app.GroupName(group), "");
  EXPECT_EQ(app.GroupName(other), "Sklad");
}

TEST_P(TodoGroups, SeedAndStampReadTheirDefaultsAndRoundTrip) {
  const int32_t group = db.app->NewGroup("Web");
  // A NULL seed reads as 0 and an unset stamp as -1, as do both values of a group that does not
  // exist (9999).
  db.app->Execute("update TaskGroup set NumSeed = null where GroupID=%d", efNoResult, {TVariant(group)});
  EXPECT_EQ(db.app->GetNumSeed(group), 0);
  EXPECT_EQ(db.app->GetGroupModified(group), -1);
  EXPECT_EQ(db.app->GetNumSeed(9999), 0);
  EXPECT_EQ(db.app->GetGroupModified(9999), -1);
  db.app->SetNumSeed(group, 41);
  EXPECT_EQ(db.app->GetNumSeed(group), 41);
  // The stamp is a DOS date-time; -1 written back returns it to the unset reading.
  const int32_t stamp = DateTimeToDosTime(EncodeDateTime({2024, 2, 29, 13, 45, 10, 0}));
  db.app->SetGroupModified(group, stamp);
  EXPECT_EQ(db.app->GetGroupModified(group), stamp);
  db.app->SetGroupModified(group, -1);
  EXPECT_EQ(db.app->GetGroupModified(group), -1);
}

// Pending here means a solver that is neither null nor 0 and an activity among 1, 2, 3 and 5; 6, 7
// and 8 are left out. Rows of every group are listed together.
TEST_P(TodoGroups, PendingTasksAreTheUnfinishedTasksWithASolverOfEveryGroup) {
  const int32_t a = db.app->NewGroup("Alfa"), b = db.app->NewGroup("O'Brien"), c = db.app->NewGroup("Gama");
  AddTask(a, 1, 5, TVariant(7), 2);  // testing, with a solver: listed
  AddTask(a, 2, 5, {});              // no solver
  AddTask(a, 3, 5, TVariant(0));     // solver 0
  AddTask(b, 1, 1, TVariant(7));
  AddTask(b, 2, 6, TVariant(7));     // complete
  AddTask(b, 3, 7, TVariant(7));     // closed
  AddTask(b, 4, 8, TVariant(7));     // deleted
  AddTask(c, 5, 3, TVariant(8), 1);
  AddTask(c, 2, 2, TVariant(8));
  TOwningNavigator pending(db.app->PendingTasks());
  TDataSet& table = *pending.DataSet();
  pending.SetKeyField("TaskID");
  // The sort key is the group's description plus Num padded to five places, so Gama 2 sorts before
  // Gama 5 and groups follow in text order: Alfa, Gama, O'Brien.
  pending.OnGetKey = [](TDataNavigator&, TDataSet& t, std::string& key) {
    key = t.FieldByName("Description").AsString() + Format("%5d", {t.FieldByName("Num").AsInteger()});
  };
  for (table.First(); !table.Eof(); table.Next()) pending.Add();
  pending.Sort();
  std::vector<std::string> listed;
  // NotesCount comes from the query: Alfa 1 has two notes, Gama 5 one, the others none.
  for (pending.First(); !pending.Eof(); pending.Next())
    listed.push_back(table.FieldByName("Description").AsString() + " " + table.FieldByName("Num").AsString() + " (" +
                     table.FieldByName("NotesCount").AsString() + ")");
  EXPECT_EQ(listed, (std::vector<std::string>{"Alfa 1 (2)", "Gama 2 (0)", "Gama 5 (1)", "O'Brien 1 (0)"}));
}

TEST_P(TodoGroups, ALoggedOnUserIsTheRequestsUser) {
  TSelvoUsers& users = db.app->Users();
  // SetUser's last argument enables the user; mallory is added disabled.
  const int32_t obrien = users.SetUser("O'Brien", "secret", true).ID();
  users.SetUser("mallory", "pw", false);
  db.app->LogonUserName = "before";
  struct {
    const char* name;
    const char* password;
    bool accepted;
    int32_t id;
    const char* userName;
  } const kCases[] = {
      {"o'brien", "secret", true, obrien, "O'Brien"},  // spelled as the list spells it
      {"O'Brien", "wrong", false, 0, "O'Brien"},       // the name stays
      {"mallory", "pw", false, 0, "O'Brien"},          // disabled
      {"nobody", "", false, 0, "O'Brien"},
  };
  // The cases run in order: a name in any case logs on and takes the list's spelling; failures set
  // the ID to 0 but keep the last accepted name, so "before" is replaced only by the first case.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db.app->LogonUser(c.name, c.password), c.accepted);
    EXPECT_EQ(db.app->LogonUserID, c.id);
    EXPECT_EQ(db.app->LogonUserName, c.userName);
  }
  // Logging off clears both the ID and the name.
  db.app->LogoffUser();
  EXPECT_EQ(db.app->LogonUserID, 0);
  EXPECT_EQ(db.app->LogonUserName, "");
}

TEST_P(TodoGroups, TheServersEnumerationsComeFromTheTablesWithoutEvents) {
  // The database's text is changed first, so Priority's texts can be shown to come from the table.
  db.app->Execute("update {app.table.name(PriorityEnum)} set Description = 'hned' where Num = 1", efNoResult);
  const TTaskEnums enums = db.app->ReadTaskEnums();
  // AsText lists the codes in alphabetical order here, not by number.
  EXPECT_EQ(enums.Category.Enum().AsText(), "bug=1,feature=3,question=4,task=2");
  EXPECT_EQ(enums.Status.Enum().ValueOf("featureDuplicate", 0), 19);
  EXPECT_EQ(enums.Status.Enum().ValueOf("questionResponded", 0), 15);
  EXPECT_EQ(enums.Status.Text("questionSPAM"), Cz("šum"));
  EXPECT_EQ(enums.Priority.Text("highFix"), "hned") << "texts are the database's, not the desktop's";
  EXPECT_EQ(enums.Activity.TextOf(8), Cz("smazáno"));
  EXPECT_EQ(enums.Category.DefaultCode(), "bug");
  EXPECT_EQ(enums.Priority.DefaultCode(), "highWhenIdle");
}

TEST_P(TodoGroups, AGroupNamedWithAnApostropheIsStoredAsWritten) {
  // The apostrophe must survive insertion and reading as is.
  const int32_t group = db.app->NewGroup("O'Brien");
  EXPECT_EQ(db.app->GroupName(group), "O'Brien");
  TDBTodoBook book(*db.app);
  // The stamp is set before LoadGroups, so the book's FileAge of the group's path must equal it.
  db.app->SetGroupModified(group, DateTimeToDosTime(EncodeDateTime({2025, 1, 2, 3, 4, 6, 0})));
  book.LoadGroups();
  ASSERT_EQ(book.Count(), 1);
  EXPECT_EQ(book.Items(0).Path(), GroupPath(group, "O'Brien"));
  EXPECT_EQ(book.Items(0).Name(), "O'Brien");
  EXPECT_TRUE(book.Items(0).Exists());
  EXPECT_EQ(book.FileAge(book.Items(0).Path()), db.app->GetGroupModified(group));
  // FindByName ignores case and returns the book's own item.
  EXPECT_EQ(book.FindByName("o'brien"), &book.Items(0));
}

TEST_P(TodoGroups, TheGroupsAsATableProvider) {
  // The full view has NUMSEED and MODIFIED besides the key and the description.
  struct {
    bool full;
    std::vector<std::string> columns;
  } const kCases[] = {{true, {"GROUPID", "DESCRIPTION", "NUMSEED", "MODIFIED"}}, {false, {"GROUPID", "DESCRIPTION"}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.full ? "full" : "short");
    auto groups = db.app->GroupData(c.full);
    // The title and labels are CP1250 texts, compared through Cz.
    EXPECT_EQ(groups->Title(), Cz("Úkolník"));
    EXPECT_TRUE(SameText(groups->KeyField(), "GroupID")) << "from the description";
    groups->Open();
    TDataSet& data = *groups->Data();
    std::vector<std::string> columns;
    for (int i = 0; i < data.FieldCount(); ++i) columns.push_back(UpperCase(data.Fields(i).FieldName()));
    EXPECT_EQ(columns, c.columns);
    EXPECT_EQ(data.FieldByName("Description").DisplayLabel, Cz("Název"));
    // A new group gets its number from the generator of the groups.
    const int32_t before = db.app->NextValue("\\TaskGroup");
    data.Append();
    data.FieldByName("Description").SetAsString("O'Brien");
    data.Post();
    const int32_t id = data.FieldByName("GroupID").AsInteger();
    EXPECT_EQ(id, before + 1);
    EXPECT_EQ(db.app->GroupName(id), "O'Brien");
    AddTask(id, 1, 1, {}, 2);
    const int32_t other = db.app->NewGroup("kept");
    AddTask(other, 1, 1, {}, 1);
    groups->Refresh();
    ASSERT_TRUE(groups->Data()->Locate("GroupID", TVariant(id)));
    // Deleting the record through the provider removes the group's tasks and notes too; the other
    // group's row, task and note, 3 rows, stay.
    groups->DeleteRecord();
    EXPECT_EQ(Rows("TaskGroup", id) + Rows("Task", id) + Rows("TaskNote", id), 0);
    EXPECT_EQ(Rows("TaskGroup", other) + Rows("Task", other) + Rows("TaskNote", other), 3);
  }
}

PV_ON_EVERY_TODO_BACKEND(TodoGroups);

using TodoDescription = TTodoTest;

TEST_P(TodoDescription, ADamagedDescriptionFailsTheActivation) {
  // The scripts are copied intact and only dbdoc.xml is cut in half, so activation can fail only
  // on the description.
  const std::string folder = pv::testing::TFirebirdFolder::Path() + "/damaged-dbdoc/";
  std::filesystem::create_directories(folder);
  for (const char* name : {"instalace4.sql", "aktualizace1.sql", "aktualizace2.sql", "aktualizace3.sql",
                           "aktualizace4.sql"})
    std::filesystem::copy_file(AssetFolder() + name, folder + name, std::filesystem::copy_options::overwrite_existing);
  const std::string description = ReadFile(AssetFolder() + "dbdoc.xml");
  WriteFile(folder + "dbdoc.xml", description.substr(0, description.size() / 2));
  auto store = Backend().newStore(Backend().newPath("dbdoc"));
  TTodoApp app(*store, folder);
  // The failure leaves the app inactive.
  EXPECT_THROW(app.SetActive(true), std::exception);
  EXPECT_FALSE(app.Active());
}

PV_ON_EVERY_TODO_BACKEND(TodoDescription);

TEST(TodoGroupNames, TheGroupOfAPathIsTheNumberAfterTheDoubleSlash) {
  // The path must start with //, then the number and a slash; a single slash, a non-number or no
  // slash after the number give 0, and a negative number is read as is.
  const std::pair<const char*, int32_t> kCases[] = {{"//7/Web", 7},          {"//7/Web.pelmar", 7},
                                                    {"//12/O'Brien", 12},    {"/7/Web", 0},
                                                    {"//x/Web", 0},          {"//7", 0},
                                                    {"Web", 0},              {"//-3/a", -3}};
  for (const auto& [name, id] : kCases) EXPECT_EQ(GroupIDOfName(name), id) << name;
  // GroupPath writes the form back, adding the .pelmar suffix.
  EXPECT_EQ(GroupPath(7, "O'Brien"), "//7/O'Brien.pelmar");
}

}  // namespace
}  // namespace pv::servertest
