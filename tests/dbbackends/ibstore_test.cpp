// The store on the real embedded Firebird engine: databases created on
// first use, keywords, scripts, generators, properties, applications,
// users, locks and bad input.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "dbframework/selvousers.h"
#include "dbframework/storeregistry.h"
#include "fb_fixture.h"
#include "store_cases.h"
#include "foundation/passwordhash.h"
#include "foundation/process.h"
#include "foundation/text.h"

namespace pv {
namespace {

using testing::NewDatabasePath;
using testing::NewStore;

// Registers the folder environment with gtest so that its TearDown removes every database this
// process made; the variable exists only to run the registration during static initialisation.
[[maybe_unused]] auto* const kFolder = ::testing::AddGlobalTestEnvironment(new testing::TFirebirdFolder);

// Returns up to the first 32 bytes of the file; gcount trims the buffer, so a shorter file gives
// fewer bytes and a file that cannot be opened gives an empty string.
std::string ReadHeader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(32, '\0');
  in.read(bytes.data(), 32);
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Test texts are written in UTF-8; the system's text is code page 1250.
std::string W(const char* utf8) { return Utf8ToCp1250(utf8); }

// The number of rows a read-only query returns, or -1 when Execute gives no result object.
int CountRows(TSelvoStore& store, const std::string& sql, const TSelvoArgs& args = {}) {
  auto data = store.Execute(sql, efReadOnly, args);
  return data ? data->RecordCount() : -1;
}

// Where a name gives none, the user is SYSDBA and the password "lanterned", also when keys are
// present but empty as in "password=;USER=". A colon separates a host only in front of a path such
// as "C:\\" or "/srv", not inside "/data/a:b.fdb". With a db key its value stays whole
// ("h:/x.fdb") and the host comes from the host key. Spaces around keys and values are dropped.
TEST(FirebirdSettings, ParsingAndHostInPath) {
  struct Case {
    const char* name;
    const char* host;
    int port;
    const char* path;
    const char* user;
    const char* password;
  } cases[] = {
      {"/data/todo.fdb", "", 0, "/data/todo.fdb", "SYSDBA", "lanterned"},
      {"C:\\data\\todo.fdb", "", 0, "C:\\data\\todo.fdb", "SYSDBA", "lanterned"},
      {"server:C:\\data\\todo.fdb", "server", 0, "C:\\data\\todo.fdb", "SYSDBA", "lanterned"},
      {"server:\\\\share\\todo.fdb", "server", 0, "\\\\share\\todo.fdb", "SYSDBA", "lanterned"},
      {"db.example.org:/srv/todo.fdb", "db.example.org", 0, "/srv/todo.fdb", "SYSDBA", "lanterned"},
      {"localhost/3051:/srv/todo.fdb", "localhost", 3051, "/srv/todo.fdb", "SYSDBA", "lanterned"},
      {"/data/a:b.fdb", "", 0, "/data/a:b.fdb", "SYSDBA", "lanterned"},
      {"protocol=firebird-1.0;db=C:\\x.fdb;user=admin", "", 0, "C:\\x.fdb", "admin", "lanterned"},
      {"db=/x.fdb;host=h;password=;USER=", "h", 0, "/x.fdb", "SYSDBA", "lanterned"},
      {"db=h:/x.fdb;host=other", "other", 0, "h:/x.fdb", "SYSDBA", "lanterned"},
      {"db = /x.fdb ; password = secret ", "", 0, "/x.fdb", "SYSDBA", "secret"},
  };
  for (const auto& tc : cases) {
    const TFirebirdSettings s = ParseFirebirdSettings(tc.name);
    EXPECT_EQ(s.Host, tc.host) << tc.name;
    EXPECT_EQ(s.Port, tc.port) << tc.name;
    EXPECT_EQ(s.Path, tc.path) << tc.name;
    EXPECT_EQ(s.User, tc.user) << tc.name;
    EXPECT_EQ(s.Password, tc.password) << tc.name;
  }
}

TEST(FirebirdStore, CreatesTheDatabaseOnFirstUseAndRecognisesItsHeader) {
  // Register makes the Firebird store known to CreateStore, which the later calls rely on; the
  // scoped block closes the first store before its file is read and copied.
  TSelvoIBStore::Register();
  const std::string path = NewDatabasePath("create");
  {
    auto store = NewStore(path);
    EXPECT_TRUE(store->Connected());
    EXPECT_GT(store->SessionID(), 0);
    EXPECT_TRUE(store->IsSoleConnection());
  }
  EXPECT_TRUE(IsFirebirdHeader(ReadHeader(path)));
  // By extension, and by header under another extension.
  auto byExt = CreateStore(path);
  EXPECT_STREQ(byExt->ClassName(), "TSelvoIBStore");
  const std::string other = testing::TFirebirdFolder::Path() + "/renamed.dat";
  // The copy has an unknown extension, so CreateStore can find the Firebird store only by the
  // file's header.
  std::filesystem::copy_file(path, other);
  auto byHeader = CreateStore(other);
  EXPECT_STREQ(byHeader->ClassName(), "TSelvoIBStore");
  byHeader->Connect();
  EXPECT_TRUE(byHeader->Exists("{db.table.exists({slv.table.name(SESSIONS)})}"));
  byHeader->Disconnect();
  // An unknown extension and an unknown header: no store, an error that
  // says so (a store that did nothing would hide the missing back end).
  const std::string text = testing::TFirebirdFolder::Path() + "/plain.txt";
  std::ofstream(text) << "not a database";
  try {
    CreateStore(text);
    ADD_FAILURE() << "a store for a text file";
  } catch (const ESelvoError& e) {
    EXPECT_NE(std::string(e.what()).find("No database back end knows"), std::string::npos) << e.what();
  }
  // An extension map sends "x" to the Firebird store.
  EXPECT_STREQ(CreateStore("/nowhere/a.x", "y=mdb,x=fdb")->ClassName(), "TSelvoIBStore");
}

TEST(FirebirdStore, BadFilesAndPathsLeaveTheStoreDisconnected) {
  const std::string folder = testing::TFirebirdFolder::Path();
  const std::string garbage = folder + "/garbage.fdb";
  // The garbage file is 9000 bytes of 'x'. The damaged file is a real database whose first 16
  // bytes are overwritten below.
  std::ofstream(garbage) << std::string(9000, 'x');
  const std::string damaged = NewDatabasePath("damaged");
  // NewStore creates the database, and reset closes it at once so that the file can be rewritten.
  NewStore(damaged).reset();
  {
    // Overwrite the header page: the file is no database any more.
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.write("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
  }
  struct Case {
    std::string name;
    const char* expected;  // part of the message
  } cases[] = {
      {garbage, "Cannot open the database"},
      {damaged, "Cannot open the database"},
      {folder + "/missing/x.fdb", "does not exist"},
      {folder, "is a folder"},
      {"db=" + garbage + ";password=TopSecret99", "Cannot open the database"},
      // No server listens on port 1 of the loopback interface.
      {"127.0.0.1/1:" + folder + "/remote.fdb", "Cannot open the database 127.0.0.1:"},
      {"db=" + folder + "/remote.fdb;host=127.0.0.1;port=1;password=TopSecret99", "Cannot open the database"},
  };
  // Each case uses a fresh store. Besides the expected part, the message must contain neither the
  // password given in the name nor the default "lanterned".
  for (const auto& tc : cases) {
    TSelvoIBStore store;
    store.DatabaseName = tc.name;
    try {
      store.Connect();
      ADD_FAILURE() << "connected to " << tc.name;
    } catch (const ESelvoError& e) {
      EXPECT_NE(std::string(e.what()).find(tc.expected), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("TopSecret99"), std::string::npos) << "a password in " << e.what();
      EXPECT_EQ(std::string(e.what()).find("lanterned"), std::string::npos) << "a password in " << e.what();
    }
    EXPECT_FALSE(store.Connected());
    EXPECT_FALSE(store.Database().isValid()) << "no connection object is kept";
  }
  // Opening failed without writing to the garbage file: its first 32 bytes are still all 'x'.
  EXPECT_EQ(ReadHeader(garbage), std::string(32, 'x')) << "a file that is no database is not touched";
}

TEST(FirebirdStore, TablesCreatedByOneStatementAreSeenByTheNext) {
  auto store = NewStore(NewDatabasePath("ddl"));
  // The store expands placeholders such as {db.type.integer} and fills the %s markers from the
  // arguments in order. Both statements run in one call, and the INSERT sees the table the CREATE
  // made.
  store->Execute(
      "CREATE TABLE T1 (ID {db.type.integer} NOT NULL PRIMARY KEY, NAME {db.type.string(40)}, NOTE {db.type.memo}, "
      "FLAG {db.type.boolean({db.const.true})});"
      "INSERT INTO T1 (ID, NAME, NOTE) VALUES (1, '%s', '%s');",
      efNoResult, {TVariant(W("Žluťoučký kůň")), TVariant(W("řádek"))});
  EXPECT_TRUE(store->Exists("{db.table.exists(T1)}"));
  auto data = store->Execute("SELECT * FROM T1", efReadOnly);
  ASSERT_NE(data, nullptr);
  ASSERT_FALSE(data->Eof());
  EXPECT_EQ(data->FieldByName("NAME").AsString(), W("Žluťoučký kůň"));
  // The size is the declared length 40 of NAME, not the length of the stored text.
  EXPECT_EQ(data->FieldByName("NAME").Size(), 40);
  EXPECT_EQ(data->FieldByName("NOTE").AsString(), W("řádek"));
  // FLAG was not inserted, so it holds its default {db.const.true}, which reads back as "T".
  EXPECT_EQ(data->FieldByName("FLAG").AsString(), "T");
  // A join and a sub-select: text columns still come back as text.
  store->Execute("CREATE TABLE T2 (ID {db.type.integer} NOT NULL PRIMARY KEY, T1ID {db.type.integer});"
                 "INSERT INTO T2 (ID, T1ID) VALUES (7, 1);",
                 efNoResult);
  // The first query is a plain join; the second adds a correlated sub-select. NOTE must stay text
  // in both.
  for (const char* sql : {"SELECT a.NOTE AS NOTE, b.ID AS ID FROM T1 a, T2 b WHERE a.ID = b.T1ID",
                          "SELECT a.NOTE AS NOTE, (SELECT COUNT(*) FROM T2 c WHERE c.T1ID = a.ID) AS N "
                          "FROM T2 b JOIN T1 a ON a.ID = b.T1ID"}) {
    SCOPED_TRACE(sql);
    auto joined = store->Execute(sql, efReadOnly);
    ASSERT_FALSE(joined->Eof());
    EXPECT_EQ(joined->FieldByName("NOTE").AsString(), W("řádek"));
  }
  store->Execute("DROP TABLE T2", efNoResult);
  store->Execute("DROP TABLE T1", efNoResult);
  // After both drops the table check reports T1 gone.
  EXPECT_FALSE(store->Exists("{db.table.exists(T1)}"));
}

TEST(FirebirdStore, ScriptsWithSetTermAndComments) {
  auto store = NewStore(NewDatabasePath("script"));
  store->Execute(
      "/* a script */\r\n"
      "CREATE TABLE LOG (MSG {db.type.string(50)}); // the table\r\n"
      "SET TERM ##;\r\n"
      "CREATE PROCEDURE ADDLOG(M VARCHAR(50)) AS BEGIN INSERT INTO LOG (MSG) VALUES (:M); "
      "INSERT INTO LOG (MSG) VALUES ('second;'); END##\r\n"
      "SET TERM ;##\r\n"
      "EXECUTE PROCEDURE ADDLOG('a // b');\r\n",
      efNoResult);
  auto data = store->Execute("SELECT MSG FROM LOG ORDER BY MSG", efReadOnly);
  // The procedure inserted two rows; ordering by MSG puts "a // b" before "second;".
  ASSERT_EQ(data->RecordCount(), 2);
  EXPECT_EQ(data->Fields(0).AsString(), "a // b");
  data->Next();
  EXPECT_EQ(data->Fields(0).AsString(), "second;");
}

TEST(FirebirdStore, FailingScriptKeepsWhatRanBefore) {
  auto store = NewStore(NewDatabasePath("fail"));
  const std::string file = testing::TFirebirdFolder::Path() + "/broken.sql";
  // The third statement fails. The first two take effect, and the fourth never runs.
  std::ofstream(file) << "CREATE TABLE A1 (X INTEGER);\r\nINSERT INTO A1 VALUES (1);\r\nINSERT INTO NOWHERE VALUES (2);\r\n"
                         "INSERT INTO A1 VALUES (3);\r\n";
  TPropSet target;
  try {
    store->RunScriptFile(file, target);
    ADD_FAILURE() << "the script ran through";
  } catch (const ESelvoError& e) {
    const std::string message = e.what();
    // The error names both the script file and the statement that failed.
    EXPECT_NE(message.find("broken.sql"), std::string::npos) << message;
    EXPECT_NE(message.find("INSERT INTO NOWHERE VALUES (2)"), std::string::npos) << message;
  }
  // A1 holds one row: the insert before the failure is kept, and the insert after it did not run.
  EXPECT_EQ(CountRows(*store, "SELECT * FROM A1"), 1);
  // A missing script file raises EFOpenError, not ESelvoError.
  EXPECT_THROW(store->RunScriptFile(testing::TFirebirdFolder::Path() + "/none.sql", target), EFOpenError);
}

TEST(FirebirdStore, Generators) {
  auto store = NewStore(NewDatabasePath("gen"));
  EXPECT_EQ(store->NextValue("TODO.Task"), 1);
  EXPECT_EQ(store->NextValue("\\TODO.Task"), 2);
  EXPECT_TRUE(store->Exists("SELECT 1 FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = 'TODO$TASK'"));
  const std::string longName = "APPLICATION.A_VERY_LONG_GENERATOR_NAME_INDEED";
  // Names are cut to 30 characters: "APPLICATION$" is 12 and "A_VERY_LONG_GENERA" is 18.
  EXPECT_EQ(store->GeneratorName(longName), "APPLICATION$A_VERY_LONG_GENERA");
  EXPECT_EQ(store->NextValue(longName), 1);
  store->ResetGenerator("TODO.Task");
  // After the reset the generator starts again at 1.
  EXPECT_EQ(store->NextValue("TODO.Task"), 1);
  // Sessions draw their numbers from SLV$SESSION.
  const int32_t first = store->SessionID();
  store->Disconnect();
  store->Connect();
  // Each Connect draws a new session number, so reconnecting gives first + 1.
  EXPECT_EQ(store->SessionID(), first + 1);
}

TEST(FirebirdStore, ValuesFromOutsideAreStoredAsWritten) {
  auto store = NewStore(NewDatabasePath("values"));
  testing::ExpectValuesStoredAsWritten(*store);
}

// The back end's hook that writes a property row, in the test's reach.
class TPropsWritingStore : public TSelvoIBStore {
 public:
  using TSelvoIBStore::WriteProps;
};

TEST(FirebirdStore, PropertiesPersist) {
  const std::string path = NewDatabasePath("props");
  {
    auto store = NewStore(path);
    // This block writes a keyword, element 2 of a list keyword and an application's property set,
    // then closes the store; the second connection must read them back.
    store->Keywords().SetByName("my.setting", "kept");
    store->Keywords().SetElementByName("my.list", 2, 42);
    TPropSet app;
    app.SetByName("x", 1.5);
    store->SaveProps("someapp", app);
    // SaveProps clears Modified once the set is written.
    EXPECT_FALSE(app.Modified);
    // An identifier without a row leaves a set as it was.
    TPropSet other;
    other.SetByName("mine", 1);
    store->LoadProps("nothing", other, 0);
    EXPECT_EQ(other.Count(), 0) << "mode 0 clears even when no row exists";
  }
  auto store = std::make_unique<TPropsWritingStore>();
  store->DatabaseName = path;
  store->Connect();
  EXPECT_EQ(VarToStr(store->Keywords().GetByName("my.setting")), "kept");
  EXPECT_EQ(store->Keywords().GetByName("my.list", 2).AsInteger(), 42);
  // The identifier "someapp" is stored upper-cased, and LoadProps with "SomeApp" finds the same
  // row.
  EXPECT_TRUE(store->Exists("SELECT * FROM SLV$PROPS WHERE PROPID='SOMEAPP'"));
  TPropSet app;
  store->LoadProps("SomeApp", app, 0);
  EXPECT_EQ(app.GetByName("x").AsFloat(), 1.5);
  // An empty set stores a row of four bytes; no stream deletes it.
  TPropSet empty;
  empty.Modified = true;
  store->SaveProps("empty", empty);
  EXPECT_TRUE(store->Exists("SELECT * FROM SLV$PROPS WHERE PROPID='EMPTY'"));
  store->WriteProps("EMPTY", nullptr);
  EXPECT_FALSE(store->Exists("SELECT * FROM SLV$PROPS WHERE PROPID='EMPTY'"));
}

// An application whose install and upgrade steps are scripts in memory.
class TScriptedApp : public TSelvoApp {
 public:
  TScriptedApp(TSelvoStore& store, int32_t version) : TSelvoApp(&store) {
    SetAppID("todo");
    Version = version;
  }
  // The steps that ran, in order: -1 for Install, and the version reached by each Upgrade.
  std::vector<int> Ran;
  void Install() override {
    Ran.push_back(-1);
    // The text after the CREATE TABLE sets the application property type.userID; a later test
    // reads it back as "INTEGER".
    Execute("CREATE TABLE {app.table.name(Items)} (ID {db.type.integer}); type.userID = '{db.type.integer}'",
            efNoResult);
  }
  // Each call advances one version and adds column C<n>, returning the version reached. Going from
  // 2 to 4, Upgrade(2) then Upgrade(3) run and record 3 and 4.
  int32_t Upgrade(int32_t from) override {
    Ran.push_back(from + 1);
    Execute("ALTER TABLE {app.table.name(Items)} ADD C" + std::to_string(from + 1) + " INTEGER", efNoResult);
    return from + 1;
  }
};

TEST(FirebirdStore, ApplicationsInstallAndUpgradeFromEveryOlderVersion) {
  // For each start version a fresh database is installed at that version, which runs Install only.
  // It is then reopened at version 4, where only the upgrades start+1..4 may run; start 4 runs
  // none.
  for (int start = 1; start <= 4; ++start) {
    const std::string path = NewDatabasePath("app");
    {
      auto store = NewStore(path);
      TScriptedApp app(*store, start);
      app.SetActive(true);
      EXPECT_EQ(app.Ran, std::vector<int>{-1});
      EXPECT_TRUE(store->Exists("{db.table.exists(TODO$Items)}"));
    }
    auto store = NewStore(path);
    TScriptedApp app(*store, 4);
    app.SetActive(true);
    std::vector<int> expected;
    for (int v = start + 1; v <= 4; ++v) expected.push_back(v);
    EXPECT_EQ(app.Ran, expected) << "from " << start;
    EXPECT_EQ(store->ExecuteScalar("SELECT VERSION FROM SLV$APPS WHERE APPID='TODO'").AsInteger(), 4);
    EXPECT_EQ(VarToStr(app.Props().GetByName("type.userID")), "INTEGER") << "kept from the installation";
    // Activation adds one session row for this application and this connection's session;
    // deactivation removes it.
    EXPECT_EQ(CountRows(*store, "SELECT * FROM SLV$SESSIONS WHERE APPID='TODO' AND SESSIONID=%d",
                        {TVariant(store->SessionID())}),
              1);
    app.SetActive(false);
    EXPECT_EQ(CountRows(*store, "SELECT * FROM SLV$SESSIONS WHERE APPID='TODO'"), 0);
  }
}

TEST(FirebirdStore, ApplicationVersionChecks) {
  const std::string path = NewDatabasePath("appver");
  auto store = NewStore(path);
  {
    TScriptedApp app(*store, 5);
    app.SetActive(true);
  }
  // A newer database: the application stays inactive.
  TScriptedApp old(*store, 4);
  try {
    old.SetActive(true);
    ADD_FAILURE();
  } catch (const ESelvoError& e) {
    EXPECT_STREQ(e.what(), ":TSelvoApp error: DB Version 5 ( expected version 4)");
  }
  EXPECT_FALSE(old.Active());
  EXPECT_TRUE(store->Apps().empty());
  // Equal: nothing runs, the session row is added.
  TScriptedApp same(*store, 5);
  same.SetActive(true);
  EXPECT_TRUE(same.Ran.empty());
  // Another connection using the application blocks an upgrade.
  auto other = NewStore(path);
  // The second connection asks for version 6 while `same` still has its session row, so the
  // upgrade is refused. Once `same` deactivates, Upgrade(5) runs and records 6.
  TScriptedApp newer(*other, 6);
  try {
    newer.SetActive(true);
    ADD_FAILURE();
  } catch (const ESelvoError& e) {
    EXPECT_STREQ(e.what(), ":TSelvoIBStore error: Can not upgrade: TODO in use");
  }
  EXPECT_FALSE(newer.Active());
  same.SetActive(false);
  newer.SetActive(true);
  EXPECT_EQ(newer.Ran, std::vector<int>{6});
  // Generators of an application carry its id.
  EXPECT_EQ(newer.NextValue("Task"), 1);
  EXPECT_TRUE(other->Exists("SELECT 1 FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = 'TODO$TASK'"));
}

// Writes an application's session row only after asking another
// connection for the lock "slv.apps": whether the row is written while the
// lock that checked for sessions is still held.
class TLockProbingStore : public TSelvoIBStore {
 public:
  TSelvoIBStore* Other = nullptr;
  std::vector<std::string> Seen;
  void AddSession(std::string_view appID, int32_t userID) override {
    if (Other && appID == "TODO") {
      try {
        auto lock = Other->AcquireLock("slv.apps");
        Seen.push_back("free");
      } catch (const std::exception&) {
        Seen.push_back("held");
      }
    }
    TSelvoIBStore::AddSession(appID, userID);
  }
};

TEST(FirebirdStore, AnApplicationsSessionRowIsWrittenUnderTheLockThatCheckedForSessions) {
  // Released before the row, the lock would let a newer process find no
  // session and upgrade the tables under the application just starting.
  const std::string path = NewDatabasePath("appslock");
  auto other = NewStore(path);
  // A 300 ms timeout makes each probe of a held lock fail quickly.
  other->LockTimeoutMs = 300;
  TLockProbingStore store;
  store.DatabaseName = path;
  store.Connect();
  store.Other = other.get();
  {
    TScriptedApp installing(store, 1);
    installing.SetActive(true);
  }
  TScriptedApp upgrading(store, 2);
  upgrading.SetActive(true);
  EXPECT_EQ(upgrading.Ran, std::vector<int>{2});
  // Both the installation and the upgrade wrote their session rows while "slv.apps" was still
  // held.
  EXPECT_EQ(store.Seen, (std::vector<std::string>{"held", "held"})) << "installed, then upgraded";
  // And released once the row is there.
  EXPECT_NE(other->AcquireLock("slv.apps"), nullptr);
  TScriptedApp newer(*other, 3);
  EXPECT_THROW(newer.SetActive(true), ESelvoError) << "the running application's row blocks the upgrade";
}

TEST(FirebirdStore, Users) {
  const std::string path = NewDatabasePath("users");
  int32_t obrienID = 0;
  {
    auto store = NewStore(path);
    TSelvoUsers& users = store->Users();
    EXPECT_EQ(users.Count(), 0);
    // Quotes in names and passwords must survive the SQL. Lookups ignore case but keep the name as
    // written, so "o'brien" logs in as O'Brien.
    TSelvoUser& obrien = users.SetUser("O'Brien", "pa'ss", true);
    obrienID = obrien.ID();
    users.SetUser("empty", "", true);
    users.SetUser("off", "secret", false);
    int32_t id = 0;
    EXPECT_TRUE(users.Login("o'brien", "pa'ss", id));
    EXPECT_EQ(id, obrienID);
    EXPECT_FALSE(users.Login("O'Brien", "wrong", id));
    // A failed login resets id to 0.
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(users.Login("EMPTY", "", id));
    EXPECT_FALSE(users.Login("off", "secret", id)) << "a disabled user cannot log in";
    EXPECT_FALSE(users.Login("nobody", "", id));
    // A rename to a name that differs only in case from another user throws, but a user may change
    // the case of its own name.
    EXPECT_THROW(users.FindByName("empty")->SetName("O'BRIEN"), ESelvoError);
    users.FindByName("empty")->SetName("EMPTY");  // only case: nothing changes
  }
  auto store = NewStore(path);
  TSelvoUsers& users = store->Users();
  ASSERT_EQ(users.Count(), 3);
  const std::string text = users.AsText();
  // AsText joins "name=hash" pairs with commas; a disabled user's hash is shown as "*".
  EXPECT_EQ(text, "O'Brien=" + users.FindByName("O'Brien")->PasswordHash() + ",empty=" +
                      users.FindByName("empty")->PasswordHash() + ",off=*");
  EXPECT_TRUE(CheckStoredPassword(users.FindByName("O'Brien")->PasswordHash(), "pa'ss"));
  EXPECT_TRUE(CheckStoredPassword(users.FindByName("empty")->PasswordHash(), ""));
  TSelvoUser* obrien = users.FindByName("O'BRIEN");
  ASSERT_NE(obrien, nullptr);
  EXPECT_EQ(obrien->Name(), "O'Brien");
  EXPECT_EQ(users.FindByID(obrienID), obrien);
  // These changes are written at once: after Disconnect, Users() reads the new password and the
  // enabled user back from the database.
  obrien->SetPassword("new");
  users.FindByName("off")->SetEnabled(true);
  store->Disconnect();
  int32_t id = 0;
  EXPECT_TRUE(store->Users().Login("o'brien", "new", id));
  EXPECT_TRUE(store->Users().Login("off", "secret", id));
}

TEST(FirebirdStore, FailedUserSaveReachesTheCaller) {
  auto store = NewStore(NewDatabasePath("usersave"));
  TSelvoUsers& users = store->Users();
  users.SetUser("jan", "x", true);
  // A name longer than the column: both the update and the insert fail.
  EXPECT_THROW(users.FindByName("jan")->SetName(std::string(30, 'n')), ESelvoError);
  EXPECT_THROW(users.SetUser(std::string(30, 'm'), "x", true), ESelvoError);
  store->Disconnect();
  EXPECT_EQ(store->Users().Count(), 1);
  EXPECT_EQ(store->Users().Items(0).Name(), "jan");
}

TEST(FirebirdStore, AccountCheckAndItsCache) {
  auto store = NewStore(NewDatabasePath("accounts"));
  TSelvoUsers& users = store->Users();
  users.SetUser("eva", "stored", true);
  int asked = 0;
  // With Windows accounts on, Login asks this callback instead of checking the stored hash; 0
  // means success and any other value failure. The default domain is ".".
  users.AccountCheck = [&](std::string_view user, std::string_view password, std::string_view domain) {
    ++asked;
    EXPECT_EQ(domain, ".");
    return (user == "eva" && password == "system") ? 0 : 1326;
  };
  users.SetWindowsAccounts(true);
  int32_t id = 0;
  EXPECT_FALSE(users.Login("eva", "stored", id)) << "the stored hash plays no part";
  EXPECT_TRUE(users.Login("eva", "system", id));
  const int before = asked;
  // A successful check is cached: the same password under the name in another case is answered
  // without calling the callback.
  EXPECT_TRUE(users.Login("EVA", "system", id));
  EXPECT_EQ(id, users.FindByName("eva")->ID());
  EXPECT_EQ(asked, before) << "answered from the cache";
  // An empty domain reads back as ".". Setting another domain clears the cache, so the next login
  // asks the callback again.
  users.SetDomain("");
  EXPECT_EQ(users.Domain(), ".");
  users.SetDomain("corp");
  users.AccountCheck = [&](std::string_view, std::string_view, std::string_view) {
    ++asked;
    return 0;
  };
  EXPECT_TRUE(users.Login("eva", "system", id));
  EXPECT_EQ(asked, before + 1) << "a new domain empties the cache";
}

TEST(FirebirdStore, EditableResultsAndTransactions) {
  auto store = NewStore(NewDatabasePath("edit"));
  store->Execute("CREATE TABLE E (ID INTEGER NOT NULL PRIMARY KEY, S {db.type.string(20)}, B {db.type.blob})", efNoResult);
  // Flags 0 give an editable result: Append with Post inserts a row, and Edit with Post updates
  // it.
  auto data = store->Execute("SELECT * FROM E", 0);
  data->Append();
  data->FieldByName("ID").SetAsInteger(1);
  data->FieldByName("S").SetAsString(W("první"));
  data->FieldByName("B").SetAsString(std::string("\0\x01\xFF", 3));
  data->Post();
  data->Edit();
  data->FieldByName("S").SetAsString(W("druhý"));
  data->Post();
  EXPECT_EQ(VarToStr(store->ExecuteScalar("SELECT S FROM E WHERE ID=1")), W("druhý"));
  // The blob keeps its NUL and 0xFF bytes unchanged.
  EXPECT_EQ(VarToStr(store->ExecuteScalar("SELECT B FROM E WHERE ID=1")), std::string("\0\x01\xFF", 3));
  auto readOnly = store->Execute("SELECT * FROM E", efReadOnly);
  EXPECT_FALSE(readOnly->CanModify());
  readOnly->First();
  // A read-only result throws when it is edited.
  EXPECT_THROW({
    readOnly->Edit();
    readOnly->FieldByName("S").SetAsString("x");
    readOnly->Post();
  }, std::exception);
  auto one = store->OneValueTable("abc");
  EXPECT_EQ(one->FieldByName("HODNOTA").AsString(), "abc");
  EXPECT_EQ(one->FieldByName("HODNOTA").Size(), 4);
  // Delete removes the current row, which is the only one.
  data->Delete();
  EXPECT_FALSE(store->Exists("SELECT * FROM E"));

  // Transactions nest. The inner Commit only closes its level, so the outer Rollback discards both
  // inserts 5 and 6.
  store->StartTransaction();
  store->Execute("INSERT INTO E (ID) VALUES (5)", efNoResult);
  store->StartTransaction();
  store->Execute("INSERT INTO E (ID) VALUES (6)", efNoResult);
  store->Commit();  // inner: nothing committed yet
  store->Rollback();
  EXPECT_FALSE(store->Exists("SELECT * FROM E"));
  store->StartTransaction();
  store->Execute("INSERT INTO E (ID) VALUES (7)", efNoResult);
  store->Commit();
  EXPECT_TRUE(store->Exists("SELECT * FROM E WHERE ID=7"));
}

TEST(FirebirdStore, LocksWaitAndDeadHoldersAreCleared) {
  const std::string path = NewDatabasePath("locks");
  auto first = NewStore(path);
  auto second = NewStore(path);
  // Two connections to one file: neither is the sole connection.
  EXPECT_FALSE(first->IsSoleConnection());
  auto held = first->AcquireLock("job");
  second->LockTimeoutMs = 600;
  // Lock names ignore case. The second store waits up to 600 ms and then throws, and it gets the
  // lock once the holder's handle is reset.
  EXPECT_THROW(second->AcquireLock("JOB"), ESelvoError) << "a live holder keeps its lock";
  held.reset();
  auto taken = second->AcquireLock("job");
  EXPECT_NE(taken, nullptr);
  taken.reset();
  // A lock and session left by a process that no longer exists.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  second->Execute(
      "INSERT INTO SLV$SESSIONS (APPID, USERID, SESSIONID, ATTACHID, ATTACHPID, PIDNS) VALUES ('SLV', 0, 99999, 987654, %d, '%s')",
      efNoResult, {TVariant(static_cast<int>(gone)), TVariant(OwnPidNamespace())});
  second->Execute("INSERT INTO SLV$LOCKS (LOCKNAME, SESSIONID) VALUES ('JOB', 99999)", efNoResult);
  // AcquireLock finds the holder's process gone, deletes its session and takes the lock; the
  // longer timeout gives it time to do so.
  second->LockTimeoutMs = 10000;
  auto regained = second->AcquireLock("job");
  EXPECT_NE(regained, nullptr);
  EXPECT_FALSE(second->Exists("SELECT * FROM SLV$SESSIONS WHERE SESSIONID=99999"));
  // Both live sessions are listed.
  EXPECT_EQ(CountRows(*second, "SELECT * FROM SLV$SESSIONS WHERE APPID='SLV'"), 2);
}

TEST(FirebirdStore, DirectQueryAndStoreSeeTheSameRows) {
  auto store = NewStore(NewDatabasePath("direct"));
  store->Execute("CREATE TABLE D (ID INTEGER, S {db.type.string(10)})", efNoResult);
  store->Execute("INSERT INTO D VALUES (1, '%s')", efNoResult, {TVariant(W("Čau"))});
  // A plain QSqlQuery on the store's connection reads text written through the store: the
  // code-page-1250 value comes back as the same characters in Qt's Unicode string.
  QSqlQuery query(store->Database());
  ASSERT_TRUE(query.exec("SELECT S FROM D"));
  ASSERT_TRUE(query.next());
  EXPECT_EQ(query.value(0).toString(), QString::fromUtf8("Čau"));
}

}  // namespace
}  // namespace pv
