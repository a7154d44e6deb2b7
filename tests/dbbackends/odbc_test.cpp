// The ODBC store and the Access store's generators, commands and system
// tables against a real ODBC driver: Debian's SQLite ODBC driver through
// unixODBC, with the tests' own small SQLite dialect (odbc_fixture.h).
#include <gtest/gtest.h>
#include <locale.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <fstream>
#include <functional>
#include <iterator>

#include "dbframework/selvousers.h"
#include "dbframework/storeregistry.h"
#include "foundation/passwordhash.h"
#include "foundation/text.h"
#include "odbc_fixture.h"
#include "store_cases.h"

namespace pv {
namespace {

using testing::NewOdbcPath;
using testing::NewSqliteStore;
using testing::TSqliteJetStore;

// Test texts are written in UTF-8; the system's text is code page 1250.
std::string W(const char* utf8) { return Utf8ToCp1250(utf8); }

int CountRows(TSelvoStore& store, const std::string& sql, const TSelvoArgs& args = {}) {
  auto data = store.Execute(sql, efReadOnly, args);
  return data ? data->RecordCount() : -1;
}

bool TableExists(TSelvoStore& store, const std::string& name) {
  return store.Exists("{db.table.exists(" + name + ")}");
}

// A second connection to the same file that bypasses the store: what
// another program sees, and a way to change the database behind its back.
class TDirect {
 public:
  explicit TDirect(const std::string& path) : name_(QStringLiteral("direct-%1").arg(++counter_)) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name_);
    db.setDatabaseName(QString::fromStdString(std::string("DRIVER=") + testing::kSqliteDriverName + ";Database=" + path));
    open_ = db.open();
  }
  ~TDirect() {
    QSqlDatabase::database(name_, false).close();
    QSqlDatabase::removeDatabase(name_);
  }
  bool Open() const { return open_; }
  bool Run(const char* sql) {
    QSqlQuery query(QSqlDatabase::database(name_, false));
    return query.exec(QString::fromUtf8(sql));
  }
  // The first column of the first row as UTF-8 text.
  std::string Scalar(const char* sql) {
    QSqlQuery query(QSqlDatabase::database(name_, false));
    if (!query.exec(QString::fromUtf8(sql)) || !query.next()) return "<none>";
    return query.value(0).toString().toStdString();
  }

 private:
  static inline int counter_ = 0;
  QString name_;
  bool open_ = false;
};

TEST(OdbcStore, ConnectsDrawsSessionsAndIsFoundByTheFactory) {
  TSqliteJetStore::Register();
  const std::string path = NewOdbcPath("connect");
  int32_t first = 0;
  {
    auto store = NewSqliteStore(path);
    EXPECT_TRUE(store->Connected());
    EXPECT_TRUE(store->Database().isOpen());
    first = store->SessionID();
    EXPECT_EQ(first, 1);
    // The file is open exclusively: this is always the only connection.
    EXPECT_TRUE(store->IsSoleConnection());
    EXPECT_EQ(CountRows(*store, "SELECT * FROM SLV_SESSIONS WHERE APPID='SLV'"), 1);
  }
  {
    auto again = NewSqliteStore(path);
    EXPECT_EQ(again->SessionID(), first + 1) << "session numbers come from the generator row SLV.SESSION";
    EXPECT_EQ(CountRows(*again, "SELECT * FROM SLV_SESSIONS"), 1) << "the closed session's row is gone";
  }
  auto byExtension = CreateStore(path);
  EXPECT_STREQ(byExtension->ClassName(), "TSqliteJetStore");
  const std::string renamed = testing::TOdbcFolder::Path() + "/renamed.dat";
  std::filesystem::copy_file(path, renamed);
  auto byHeader = CreateStore(renamed);
  ASSERT_STREQ(byHeader->ClassName(), "TSqliteJetStore");
  byHeader->Connect();
  EXPECT_TRUE(TableExists(*byHeader, "SLV_SESSIONS"));
}

TEST(OdbcStore, FailedConnectionsLeaveTheStoreDisconnected) {
  const std::string folder = testing::TOdbcFolder::Path();
  // A file that is no database: the driver opens it, the first statement
  // fails, and the store closes again without writing to it.
  const std::string garbage = folder + "/garbage.sqlite";
  const std::string junk(9000, 'x');
  std::ofstream(garbage) << junk;
  struct Case {
    std::string name;
    std::string expected;  // part of the message
  } cases[] = {
      {"", "No database file is given"},
      {"db=;user=eva", "No database file is given"},
      {"db=" + folder + "/x.sqlite;driver=No Such Driver", "Cannot open the database " + folder + "/x.sqlite"},
      {folder + "/missing/folder/x.sqlite", "Cannot open the database"},
      {folder, "Cannot open the database"},
      // Qt's driver would take the name for a file data source.
      {folder + "/my.DSN/x.sqlite", "cannot use a connection string holding \".dsn\""},
      {garbage, "not a database"},
  };
  for (const auto& tc : cases) {
    TSqliteJetStore store;
    store.DatabaseName = tc.name;
    try {
      store.Connect();
      ADD_FAILURE() << "connected to " << tc.name;
    } catch (const ESelvoError& e) {
      EXPECT_NE(std::string(e.what()).find(tc.expected), std::string::npos) << e.what();
    }
    EXPECT_FALSE(store.Connected()) << tc.name;
    EXPECT_FALSE(store.Database().isValid()) << "no connection object is kept: " << tc.name;
    EXPECT_THROW(store.TableExists(TVariant(std::vector<TVariant>{TVariant("X")})), ESelvoError);
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
  std::ifstream in(garbage);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk) << "a file that is no database is not touched";
}

TEST(OdbcStore, RefusesALocaleThatWouldLoseLetters) {
  const std::string before = ::setlocale(LC_CTYPE, nullptr);
  ::setlocale(LC_CTYPE, "C");
  TSqliteJetStore store;
  store.DatabaseName = NewOdbcPath("locale");
  try {
    store.Connect();
    ADD_FAILURE() << "connected under the C locale";
  } catch (const ESelvoError& e) {
    EXPECT_NE(std::string(e.what()).find("not UTF-8"), std::string::npos) << e.what();
  }
  ::setlocale(LC_CTYPE, before.c_str());
  EXPECT_FALSE(store.Connected());
  store.Connect();
  EXPECT_TRUE(store.Connected()) << "the same store connects once the locale is UTF-8";
}

TEST(OdbcStore, TableNamesAreCachedUntilCreateOrDrop) {
  const std::string path = NewOdbcPath("cache");
  auto store = NewSqliteStore(path);
  TDirect other(path);
  ASSERT_TRUE(other.Open());

  EXPECT_FALSE(TableExists(*store, "{slv.table.name(REGIONS)}"));
  EXPECT_TRUE(store->TableNamesCached());
  store->Execute("CREATE TABLE MixedCase (ID INTEGER)", efNoResult);
  EXPECT_FALSE(store->TableNamesCached()) << "CREATE drops the list";
  // Any case finds it; the answer spells it as the database does.
  EXPECT_EQ(VarToStr(store->ExecuteScalar("{db.table.exists(MIXEDCASE)}")), "MixedCase");
  EXPECT_TRUE(TableExists(*store, "mixedcase"));

  // A table made behind the store's back is not seen until the list is
  // read again: after the store's own next CREATE or DROP.
  ASSERT_TRUE(other.Run("CREATE TABLE BEHIND (ID INTEGER)"));
  EXPECT_FALSE(TableExists(*store, "BEHIND"));
  store->Execute("{db.table.drop(MixedCase)}", efNoResult);
  EXPECT_TRUE(TableExists(*store, "BEHIND"));
  EXPECT_FALSE(TableExists(*store, "MixedCase"));

  // The statement kinds that drop the list, whatever their case and
  // leading blanks; other statements keep it.
  struct Case {
    const char* sql;
    bool drops;
  } cases[] = {
      {"create table C1 (ID INTEGER)", true},
      {"  DROP TABLE C1", true},
      {"CREATE INDEX I1 ON BEHIND (ID)", true},
      {"ALTER TABLE BEHIND ADD COLUMN X INTEGER", true},
      {"INSERT INTO BEHIND (ID) VALUES (1)", false},
      {"UPDATE BEHIND SET ID = 2", false},
      {"DELETE FROM BEHIND", false},
  };
  for (const auto& tc : cases) {
    TableExists(*store, "BEHIND");
    ASSERT_TRUE(store->TableNamesCached());
    store->Execute(tc.sql, efNoResult);
    EXPECT_EQ(store->TableNamesCached(), !tc.drops) << tc.sql;
  }
  // A table made through a script's keyword is found by the next statement.
  store->Execute("CREATE TABLE {slv.table.name(REGIONS)} (ID INTEGER); INSERT INTO SLV_REGIONS (ID) VALUES (1)",
                 efNoResult);
  EXPECT_TRUE(TableExists(*store, "{slv.table.name(REGIONS)}"));
  // Disconnecting drops the list.
  store->Disconnect();
  EXPECT_FALSE(store->TableNamesCached());
  ASSERT_TRUE(other.Run("DROP TABLE BEHIND"));
  store->Connect();
  EXPECT_FALSE(TableExists(*store, "BEHIND"));
}

TEST(OdbcStore, SingleTableResultsAreEditable) {
  const std::string path = NewOdbcPath("edit");
  auto store = NewSqliteStore(path);
  store->Execute(
      "CREATE TABLE E (ID INTEGER NOT NULL PRIMARY KEY, S {db.type.string(20)}, N {db.type.memo}, B {db.type.blob});"
      "CREATE TABLE NOKEY (A INTEGER, S {db.type.string(20)})",
      efNoResult);
  auto data = store->Execute("SELECT * FROM E", 0);
  auto* rw = dynamic_cast<TRWQuery*>(data.get());
  ASSERT_NE(rw, nullptr) << "a result without efReadOnly is a TRWQuery";
  EXPECT_EQ(rw->TableName(), "E");
  EXPECT_TRUE(data->CanModify());
  const std::string bytes("\0\x01\xFF\x80 x", 6);
  for (int id : {1, 2}) {
    data->Append();
    data->FieldByName("ID").SetAsInteger(id);
    data->FieldByName("S").SetAsString(W("první"));
    data->FieldByName("N").SetAsString(W("O'Brien říká: \"ano\"; -- ne"));
    data->FieldByName("B").SetAsString(bytes);
    data->Post();
  }
  data->First();
  data->Edit();
  data->FieldByName("S").SetAsString(W("druhý"));
  data->Post();
  {
    // What another connection reads back.
    TDirect other(path);
    EXPECT_EQ(other.Scalar("SELECT S FROM E WHERE ID=1"), "druhý");
    EXPECT_EQ(other.Scalar("SELECT N FROM E WHERE ID=2"), "O'Brien říká: \"ano\"; -- ne");
    EXPECT_EQ(other.Scalar("SELECT length(B) FROM E WHERE ID=2"), "6");
  }
  auto fresh = NewSqliteStore(path);
  auto back = fresh->Execute("SELECT * FROM E ORDER BY ID", efReadOnly);
  ASSERT_EQ(back->RecordCount(), 2);
  EXPECT_EQ(back->FieldByName("S").AsString(), W("druhý"));
  EXPECT_EQ(back->FieldByName("N").DataType(), TFieldType::Memo);
  EXPECT_EQ(back->FieldByName("B").AsString(), bytes);
  back->Next();
  EXPECT_EQ(back->FieldByName("S").AsString(), W("první"));
  fresh.reset();

  data->First();
  data->Delete();
  EXPECT_EQ(CountRows(*store, "SELECT * FROM E"), 1);
  EXPECT_EQ(VarToStr(store->ExecuteScalar("SELECT ID FROM E")), "2");

  // A table without a key: a row is found by the old values of its columns.
  auto keyless = store->Execute("SELECT A, S FROM NOKEY", 0);
  keyless->Append();
  keyless->FieldByName("A").SetAsInteger(7);
  keyless->FieldByName("S").SetAsString("O'Brien");
  keyless->Post();
  keyless->Append();
  keyless->FieldByName("A").SetAsInteger(8);
  keyless->Post();
  keyless->First();
  keyless->Edit();
  keyless->FieldByName("S").SetAsString("changed");
  keyless->Post();
  EXPECT_EQ(VarToStr(store->ExecuteScalar("SELECT S FROM NOKEY WHERE A=7")), "changed");
  EXPECT_EQ(store->ExecuteScalar("SELECT S FROM NOKEY WHERE A=8").IsNull(), true);

  // Read-only results and joins cannot be changed; the database keeps its rows.
  auto readOnly = store->Execute("SELECT * FROM E", efReadOnly);
  EXPECT_EQ(dynamic_cast<TRWQuery*>(readOnly.get()), nullptr);
  EXPECT_FALSE(readOnly->CanModify());
  auto join = store->Execute("SELECT E.ID, NOKEY.A FROM E, NOKEY", 0);
  EXPECT_EQ(dynamic_cast<TRWQuery&>(*join).TableName(), "");
  EXPECT_EQ(join->RecordCount(), 2);
  join->First();
  EXPECT_THROW({
    join->Edit();
    join->Fields(0).SetAsInteger(99);
    join->Post();
  }, std::exception);
  join->Cancel();
  EXPECT_EQ(CountRows(*store, "SELECT * FROM E WHERE ID=99"), 0);
  // A statement that fails to open passes its error on and leaves nothing.
  EXPECT_THROW(store->Execute("SELECT * FROM NOWHERE", 0), ESelvoError);
  EXPECT_THROW(store->Execute("INSERT INTO NOWHERE VALUES (1)", efNoResult), ESelvoError);
  // Names that need the driver's quotes.
  store->Execute("CREATE TABLE \"Odd Table\" (\"Key Col\" INTEGER NOT NULL PRIMARY KEY, \"Value\" {db.type.string(10)})",
                 efNoResult);
  auto odd = store->Execute("SELECT * FROM \"Odd Table\"", 0);
  EXPECT_EQ(dynamic_cast<TRWQuery&>(*odd).TableName(), "Odd Table");
  odd->Append();
  odd->FieldByName("Key Col").SetAsInteger(1);
  odd->FieldByName("Value").SetAsString("a");
  odd->Post();
  odd->Edit();
  odd->FieldByName("Value").SetAsString("b");
  odd->Post();
  EXPECT_EQ(VarToStr(store->ExecuteScalar("SELECT \"Value\" FROM \"Odd Table\" WHERE \"Key Col\"=1")), "b");
  odd->Delete();
  EXPECT_EQ(CountRows(*store, "SELECT * FROM \"Odd Table\""), 0);
  // efNoOpen: the statement has not run yet.
  auto later = store->Execute("SELECT * FROM E", efNoOpen);
  ASSERT_NE(later, nullptr);
  EXPECT_FALSE(later->Active());
  later->Open();
  EXPECT_EQ(later->RecordCount(), 1);
}

TEST(OdbcStore, TypedValuesRoundTrip) {
  // The column types of the dialect through an editable result and back
  // from a fresh connection: what the todo tables keep (times, flags,
  // numbers, long text).
  const std::string path = NewOdbcPath("types");
  const TDateTime when = EncodeDate(2004, 2, 29) + EncodeTime(10, 20, 30, 0);
  const TDateTime day = EncodeDate(1999, 12, 31);
  const std::string longText = W("Poznámka ") + std::string(5000, 'x');
  {
    auto store = NewSqliteStore(path);
    store->Execute(
        "CREATE TABLE TY (ID {db.type.integer} NOT NULL PRIMARY KEY, WHEN_ {db.type.datetime}, DAY_ {db.type.date}, "
        "FLAG {db.type.boolean}, AMOUNT {db.type.double}, NOTE {db.type.memo}, EMPTY_ {db.type.string(10)})",
        efNoResult);
    auto data = store->Execute("SELECT * FROM TY", 0);
    data->Append();
    data->FieldByName("ID").SetAsInteger(1);
    data->FieldByName("WHEN_").SetAsDateTime(when);
    data->FieldByName("DAY_").SetAsDateTime(day);
    data->FieldByName("FLAG").SetAsBoolean(true);
    data->FieldByName("AMOUNT").SetAsFloat(1234.5);
    data->FieldByName("NOTE").SetAsString(longText);
    data->Post();
  }
  auto store = NewSqliteStore(path);
  auto back = store->Execute("SELECT * FROM TY", efReadOnly);
  ASSERT_EQ(back->RecordCount(), 1);
  EXPECT_DOUBLE_EQ(back->FieldByName("WHEN_").AsDateTime(), when);
  EXPECT_DOUBLE_EQ(back->FieldByName("DAY_").AsDateTime(), day);
  EXPECT_TRUE(back->FieldByName("FLAG").AsBoolean());
  EXPECT_DOUBLE_EQ(back->FieldByName("AMOUNT").AsFloat(), 1234.5);
  EXPECT_EQ(back->FieldByName("NOTE").AsString(), longText);
  EXPECT_TRUE(back->FieldByName("EMPTY_").IsNull());
}

TEST(OdbcStore, AnEditFindsItsRowByTheKeyOrByAllOldValues) {
  const std::string path = NewOdbcPath("rowid");
  auto store = NewSqliteStore(path);
  TDirect other(path);
  ASSERT_TRUE(other.Open());
  // A row changed by another connection after it was read: a table with a
  // primary key (whatever the case of its name) still finds the row by the
  // key; without a key the old values no longer match and the edit fails
  // instead of changing some other row.
  struct Case {
    const char* create;
    const char* select;
    bool found;
  } cases[] = {
      {"CREATE TABLE MixedKey (Id INTEGER NOT NULL PRIMARY KEY, S VARCHAR(20), T VARCHAR(20))",
       "SELECT * FROM MixedKey", true},
      {"CREATE TABLE NoKey2 (Id INTEGER NOT NULL, S VARCHAR(20), T VARCHAR(20))", "SELECT * FROM NoKey2", false},
  };
  for (const auto& tc : cases) {
    store->Execute(tc.create, efNoResult);
    const std::string table = std::string(tc.select).substr(14);
    ASSERT_TRUE(other.Run(("INSERT INTO " + table + " VALUES (1, 'old', 'old')").c_str()));
    auto data = store->Execute(tc.select, 0);
    ASSERT_EQ(data->RecordCount(), 1);
    ASSERT_TRUE(other.Run(("UPDATE " + table + " SET S = 'theirs'").c_str()));
    data->Edit();
    data->FieldByName("T").SetAsString("mine");
    if (tc.found) {
      data->Post();
      EXPECT_EQ(other.Scalar(("SELECT T FROM " + table).c_str()), "mine") << tc.select;
    } else {
      try {
        data->Post();
        ADD_FAILURE() << "an edit without a key ignored another's change";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("changed or deleted by another user"), std::string::npos) << e.what();
      }
      data->Cancel();
      EXPECT_EQ(other.Scalar(("SELECT S || T FROM " + table).c_str()), "theirsold") << tc.select;
    }
  }
}

TEST(OdbcStore, GeneratorsLiveInATable) {
  const std::string path = NewOdbcPath("gen");
  {
    auto store = NewSqliteStore(path);
    EXPECT_TRUE(TableExists(*store, "SLV_GENERATORS")) << "created at connect, for the session number";
    EXPECT_EQ(store->NextValue("TODO.Task"), 1) << "a new generator's row starts at 0";
    EXPECT_EQ(store->NextValue("TODO.Task"), 2);
    EXPECT_EQ(store->NextValue("\\TODO.Task"), 3);
    EXPECT_EQ(store->ExecuteScalar("SELECT GENERATORVALUE FROM SLV_GENERATORS WHERE GENERATORNAME='TODO.TASK'").AsInteger(),
              3);
    // A script reaching the command through its keyword gets the new value.
    EXPECT_EQ(store->ExecuteScalar("{db.generator.increment(TODO.TASK)}").AsInteger(), 4);
    EXPECT_EQ(store->ExecuteScalar("{db.generator.increment}", {TVariant("TODO.TASK")}).AsInteger(), 5);
    const std::string longName = "APPLICATION.A_VERY_LONG_GENERATOR_NAME_INDEED";
    EXPECT_EQ(store->GeneratorName(longName), "APPLICATION.A_VERY_LONG_GENERA");
    EXPECT_EQ(store->NextValue(longName), 1);
    EXPECT_EQ(store->NextValue("other"), 1) << "generators count on their own";
    // Named locks are granted without a row: the file is open exclusively.
    EXPECT_EQ(store->AcquireLock("GENID.TODO.TASK"), nullptr);
    EXPECT_EQ(CountRows(*store, "SELECT * FROM SLV_LOCKS"), 0);
  }
  {
    auto store = NewSqliteStore(path);
    EXPECT_EQ(store->NextValue("TODO.Task"), 6) << "a fresh connection continues";
    store->ResetGenerator("TODO.Task");
    EXPECT_EQ(store->NextValue("TODO.Task"), 1);
    EXPECT_EQ(CountRows(*store, "SELECT * FROM SLV_GENERATORS"), 4)
        << "SLV.SESSION, TODO.TASK, the long one and OTHER";
    // A generator without a row gives no value: an error, not a zero.
    EXPECT_THROW(store->GeneratorNext("NO.SUCH.ROW"), ESelvoError);
  }
}

TEST(OdbcStore, ValuesFromOutsideAreStoredAsWritten) {
  auto store = NewSqliteStore(NewOdbcPath("values"));
  testing::ExpectValuesStoredAsWritten(*store);
}

// An application whose schema has one table per version.
class TTableApp : public TSelvoApp {
 public:
  explicit TTableApp(TSelvoStore& store) : TSelvoApp(&store) {
    SetAppID("todo");
    Version = 1;
  }
  int32_t Upgrade(int32_t from) override {
    Execute("CREATE TABLE {app.table.name(PriorityEnum)} (ID INTEGER NOT NULL PRIMARY KEY, NAME {db.type.string(20)})",
            efNoResult);
    NextValue("Task");
    return from + 2;
  }
};

TEST(OdbcStore, SystemTablesApplicationsPropertiesAndUsers) {
  const std::string path = NewOdbcPath("system");
  {
    auto store = NewSqliteStore(path);
    TTableApp app(*store);
    app.SetActive(true);
    EXPECT_TRUE(TableExists(*store, "TODO_PriorityEnum")) << "application tables are named {app.id}_name";
    EXPECT_EQ(store->Expand("{app.table.name(TODO,Notes)}"), "Notes") << "outside an application: the generic keyword";
    EXPECT_EQ(app.Expand("{app.table.name(X,Notes)}"), "X_Notes");
    EXPECT_EQ(app.Expand("{app.generator.name(Task)}"), "TODO.Task");
    EXPECT_EQ(store->ExecuteScalar("SELECT VERSION FROM SLV_APPS WHERE APPID='TODO'").AsInteger(), 1);
    EXPECT_EQ(store->ExecuteScalar("SELECT GENERATORVALUE FROM SLV_GENERATORS WHERE GENERATORNAME='TODO.TASK'").AsInteger(),
              1);
    app.Props().SetByName("kept", W("žluťoučký"));
    store->Keywords().SetByName("my.setting", "O'Brien");
    app.SetActive(false);

    store->Users().SetUser("O'Brien", W("tajné"), true);
    store->Users().SetUser(W("Šťěpán"), "x", false);
  }
  auto store = NewSqliteStore(path);
  EXPECT_EQ(VarToStr(store->Keywords().GetByName("my.setting")), "O'Brien");
  TTableApp app(*store);
  app.SetActive(true);
  EXPECT_EQ(VarToStr(app.Props().GetByName("kept")), W("žluťoučký"));
  EXPECT_EQ(CountRows(*store, "SELECT * FROM SLV_PROPS"), 2) << "the store's keywords and the application's";
  EXPECT_EQ(CountRows(*store, "SELECT * FROM SLV_LOCKS"), 0);
  int32_t id = 0;
  EXPECT_TRUE(store->Users().Login("O'Brien", W("tajné"), id));
  EXPECT_GT(id, 0);
  EXPECT_FALSE(store->Users().Login("O'Brien", "wrong", id));
  ASSERT_NE(store->Users().FindByName(W("Šťěpán")), nullptr);
  EXPECT_FALSE(store->Users().FindByName(W("Šťěpán"))->Enabled());
  EXPECT_TRUE(CheckStoredPassword(
      store->ExecuteScalar("SELECT USERPWD FROM SLV_USERS WHERE USERNAME='%s'", {TVariant("O'Brien")}).AsString(),
      W("tajné")));
}

// What another connection sees is what is committed: the store's work
// inside a transaction shows only after the outermost commit, and a
// rollback, a failed commit or a disconnect leaves nothing of it.
TEST(OdbcStore, TransactionsNestAndCommitOrUndoAsAWhole) {
  struct {
    const char* what;
    std::function<void(TSqliteJetStore&)> run;  // leaves the store outside a transaction
    const char* seen;                            // the rows another connection sees afterwards
  } const kCases[] = {
      {"committed",
       [](TSqliteJetStore& s) {
         s.StartTransaction();
         s.Execute("INSERT INTO T (ID) VALUES (2)", efNoResult);
         s.Commit();
       },
       "1,2"},
      {"rolled back: insert, update, delete and a new table undone",
       [](TSqliteJetStore& s) {
         s.StartTransaction();
         s.Execute("INSERT INTO T (ID) VALUES (2)", efNoResult);
         s.Execute("UPDATE T SET ID = 5 WHERE ID = 1", efNoResult);
         s.Execute("DELETE FROM T WHERE ID = 2", efNoResult);
         s.Execute("CREATE TABLE GONE (ID INTEGER)", efNoResult);
         EXPECT_TRUE(TableExists(s, "GONE")) << "the table list is read inside the transaction";
         s.Rollback();
         EXPECT_FALSE(TableExists(s, "GONE")) << "and not kept after it";
       },
       "1"},
      {"a failing statement, then the rollback of the caller",
       [](TSqliteJetStore& s) {
         s.StartTransaction();
         s.Execute("INSERT INTO T (ID) VALUES (2)", efNoResult);
         EXPECT_THROW(s.Execute("INSERT INTO NO_SUCH_TABLE (ID) VALUES (3)", efNoResult), std::exception);
         s.Rollback();
       },
       "1"},
      {"nested: the inner commit commits nothing, the outer one all",
       [](TSqliteJetStore& s) {
         s.StartTransaction();
         s.Execute("INSERT INTO T (ID) VALUES (2)", efNoResult);
         s.StartTransaction();
         s.Execute("INSERT INTO T (ID) VALUES (3)", efNoResult);
         s.Commit();
         EXPECT_TRUE(s.InTransaction());
         TDirect other(s.DatabaseName);
         EXPECT_EQ(other.Scalar("SELECT COUNT(*) FROM T"), "1") << "nothing is committed yet";
         s.Commit();
       },
       "1,2,3"},
      {"nested: a rollback inside undoes everything since the outermost start",
       [](TSqliteJetStore& s) {
         s.StartTransaction();
         s.Execute("INSERT INTO T (ID) VALUES (2)", efNoResult);
         s.StartTransaction();
         s.Execute("INSERT INTO T (ID) VALUES (3)", efNoResult);
         s.Rollback();
         EXPECT_FALSE(s.InTransaction());
         s.Commit();  // the outer caller's commit finds nothing to do
         s.Execute("INSERT INTO T (ID) VALUES (4)", efNoResult);  // committed by itself again
       },
       "1,4"},
      {"a commit the database refuses ends the transaction",
       [](TSqliteJetStore& s) {
         s.Execute("PRAGMA foreign_keys = ON", efNoResult);
         s.StartTransaction();
         s.Execute("INSERT INTO T (ID) VALUES (2)", efNoResult);
         s.Execute("INSERT INTO CHILD (ID, PARENT) VALUES (1, 99)", efNoResult);  // checked at the commit
         EXPECT_THROW(s.Commit(), std::exception);
         EXPECT_FALSE(s.InTransaction());
         s.Execute("INSERT INTO T (ID) VALUES (4)", efNoResult);
       },
       "1,4"},
      {"a disconnect undoes what is not committed",
       [](TSqliteJetStore& s) {
         s.StartTransaction();
         s.Execute("INSERT INTO T (ID) VALUES (2)", efNoResult);
         s.Disconnect();
         EXPECT_FALSE(s.InTransaction());
         s.Connect();
       },
       "1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto store = NewSqliteStore(NewOdbcPath("tx"));
    store->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)", efNoResult);
    store->Execute("CREATE TABLE CHILD (ID INTEGER, PARENT INTEGER REFERENCES T (ID) DEFERRABLE INITIALLY DEFERRED)",
                   efNoResult);
    store->Execute("INSERT INTO T (ID) VALUES (1)", efNoResult);
    c.run(*store);
    EXPECT_FALSE(store->InTransaction());
    TDirect other(store->DatabaseName);
    ASSERT_TRUE(other.Open());
    EXPECT_EQ(other.Scalar("SELECT GROUP_CONCAT(ID) FROM (SELECT ID FROM T ORDER BY ID)"), c.seen);
    EXPECT_EQ(other.Scalar("SELECT COUNT(*) FROM CHILD"), "0");
  }
}

}  // namespace
}  // namespace pv
