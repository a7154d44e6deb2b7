// The Access store where it needs no Access driver: its connection string,
// its dialect's keywords, recognising Access files by their header, and
// what happens when the driver is missing (it always is on Linux).
#include <gtest/gtest.h>

#include <QSqlDatabase>

#include <filesystem>
#include <fstream>

#include "dbbackends/ibstore.h"
#include "dbframework/selvolang.h"
#include "dbframework/storeregistry.h"
#include "odbc_fixture.h"

namespace pv {
namespace {

constexpr const char* kAccessDriver = "DRIVER=Microsoft Access Driver (*.mdb);";

TEST(JetStore, ConnectionString) {
  struct Case {
    const char* databaseName;
    std::string expected;
  } cases[] = {
      {"C:\\data\\todo.mdb", "UID=Admin;ReadOnly=0;FIL=MS Access;Exclusive=1;DBQ=C:\\data\\todo.mdb"},
      {"/srv/todo.mdb", "UID=Admin;ReadOnly=0;FIL=MS Access;Exclusive=1;DBQ=/srv/todo.mdb"},
      {"db=/srv/todo.mdb;user=eva", "UID=eva;ReadOnly=0;FIL=MS Access;Exclusive=1;DBQ=/srv/todo.mdb"},
      {" USER = eva ; DB = /srv/todo.mdb ", "UID=eva;ReadOnly=0;FIL=MS Access;Exclusive=1;DBQ=/srv/todo.mdb"},
      // An empty user is Admin; a password is never sent.
      {"db=/srv/todo.mdb;user=;password=Secret77", "UID=Admin;ReadOnly=0;FIL=MS Access;Exclusive=1;DBQ=/srv/todo.mdb"},
      // Values the connection string would misread go in braces.
      {"/srv/a;b.mdb", "UID=Admin;ReadOnly=0;FIL=MS Access;Exclusive=1;DBQ={/srv/a;b.mdb}"},
      {"db=/srv/{x}.mdb;user=a=b", "UID={a=b};ReadOnly=0;FIL=MS Access;Exclusive=1;DBQ={/srv/{x}}.mdb}"},
  };
  for (const auto& tc : cases) {
    TSelvoJetStore store;
    store.DatabaseName = tc.databaseName;
    const std::string text = store.ConnectionString();
    EXPECT_EQ(text, kAccessDriver + tc.expected) << tc.databaseName;
    EXPECT_EQ(text.find("Secret77"), std::string::npos);
  }
  TSelvoJetStore none;
  for (const char* name : {"", " ; ", "user=eva", "db=;user=eva"}) {
    none.DatabaseName = name;
    try {
      none.ConnectionString();
      ADD_FAILURE() << "a connection string without a file: " << name;
    } catch (const ESelvoError& e) {
      EXPECT_NE(std::string(e.what()).find("No database file is given"), std::string::npos) << e.what();
    }
  }
}

TEST(JetStore, WithoutTheAccessDriverTheStoreStaysDisconnected) {
  // Microsoft's driver does not exist here: the driver manager's error
  // reaches the caller, naming the file; no connection object is kept.
  TSelvoJetStore store;
  store.DatabaseName = testing::NewOdbcPath("access", ".mdb");
  try {
    store.Connect();
    ADD_FAILURE() << "connected without the Access driver";
  } catch (const ESelvoError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open the database " + store.DatabaseName), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(store.Connected());
  EXPECT_FALSE(store.Database().isValid());
  EXPECT_FALSE(std::filesystem::exists(store.DatabaseName));
}

TEST(JetStore, KeywordExpansion) {
  TPropSet dialect;
  TSelvoJetStore::DefineJetKeywords(dialect);
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{slv.table.name(APPS)}", "SLV_APPS"},
      {"{db.operator.upper}('x')", "UCase('x')"},
      {"{db.operator.strcat(A,B)}", "(CStr(A) + CStr(B))"},
      {"{db.operator.strcomp(NAME,'x')}", "(StrComp(NAME,'x',0)=0)"},
      {"{db.operator.stricomp(NAME,'x')}", "(NAME='x')"},
      {"WHERE {db.operator.istrue(DONE)}", "WHERE DONE"},
      {"{db.const.true},{db.const.false}", "True,False"},
      {"{db.type.string(40)}", "VARCHAR(40)"},
      {"{db.type.generator} {db.type.integer}", "INTEGER INTEGER"},
      {"{db.type.date} {db.type.time} {db.type.datetime}", "DATE TIME TIMESTAMP"},
      {"{db.type.memo} {db.type.blob}", "MEMO LONGBINARY"},
      {"{db.type.double} {db.type.money}", "DOUBLE MONEY"},
      // A boolean is BIT with or without a default.
      {"{db.type.boolean}", "BIT"},
      {"{db.type.boolean({db.const.true})}", "BIT"},
      // Two keywords that the store answers in code, not in SQL.
      {"{db.table.exists({slv.table.name(LOCKS)})}", "db.table.exists('SLV_LOCKS')"},
      {"{db.generator.increment(TODO.TASK)}", "db.generator.increment('TODO.TASK')"},
      {"{db.table.drop(X)}", "DROP TABLE X"},
      {"{db.generator.exists(TODO.TASK)}",
       "SELECT GENERATORNAME FROM SLV_GENERATORS WHERE GENERATORNAME = UCase('TODO.TASK')"},
      {"{db.generator.create(TODO.TASK)}",
       "INSERT INTO SLV_GENERATORS(GENERATORNAME, GENERATORVALUE) VALUES (UCase('TODO.TASK'), 0)"},
      {"{db.generator.drop(TODO.TASK)}", "DELETE FROM SLV_GENERATORS WHERE GENERATORNAME = UCase('TODO.TASK')"},
      {"{db.generator.value(TODO.TASK)}",
       "SELECT GENERATORVALUE FROM SLV_GENERATORS WHERE GENERATORNAME = UCase('TODO.TASK')"},
      {"{db.generator.incrementValue(TODO.TASK)}",
       "UPDATE SLV_GENERATORS SET GENERATORVALUE=GENERATORVALUE+1 WHERE GENERATORNAME = UCase('TODO.TASK')"},
      {"{db.generator.setValue(TODO.TASK,7)}",
       "UPDATE SLV_GENERATORS SET GENERATORVALUE=7 WHERE GENERATORNAME = UCase('TODO.TASK')"},
      // Without arguments a template stays open for the caller's values.
      {"{db.generator.setValue}",
       "UPDATE SLV_GENERATORS SET GENERATORVALUE=%1:d WHERE GENERATORNAME = UCase('%0:s')"},
      {"{db.generator.increment}", "db.generator.increment('%s')"},
      // The upgrade scripts' schema changes in the form Access takes.
      {"ALTER TABLE T {db.column.add} C INTEGER", "ALTER TABLE T ADD COLUMN C INTEGER"},
      {"ALTER TABLE T {db.column.drop} C", "ALTER TABLE T DROP COLUMN C"},
      {"{db.update.lookup(TaskNote, Task)}",
       "UPDATE TaskNote INNER JOIN Task ON Task.TaskID = TaskNote.TaskID SET TaskNote.GroupID = Task.GroupID"},
  };
  // What a script defines for db.update.lookup.
  dialect.SetByName("update.column", "GroupID");
  dialect.SetByName("update.key", "TaskID");
  for (const auto& tc : cases) EXPECT_EQ(ExpandKeywords(tc.text, dialect), tc.expected) << tc.text;
  EXPECT_THROW(ExpandKeywords("{db.type.varchar(10)}", dialect), ESelvoError) << "no such keyword";
}

// The first bytes of files. An Access 97 (Jet 3) and an Access 2000 (Jet 4)
// file begin with a page of type 0x00 0x01, two zero bytes and the format's
// name; Access 2007 (ACE) names its own format.
std::string Header(std::string_view start, size_t size = 256) {
  std::string bytes(start);
  bytes.resize(std::max(size, bytes.size()), '\0');
  return bytes;
}

TEST(JetStore, RecognisesAccessFilesByTheirHeader) {
  using namespace std::string_view_literals;
  struct Case {
    const char* name;
    std::string bytes;
    bool jet;
  } cases[] = {
      {"Jet 3 (.mdb)", Header("\x00\x01\x00\x00Standard Jet DB\x00\x00\x00\x00\x00"sv), true},
      {"Jet 4 (.mdb)", Header("\x00\x01\x00\x00Standard Jet DB\x00\x01\x00\x00\x00\xb5\x6e\x03\x62"sv), true},
      {"just the signature", std::string("\x00\x01\x00\x00Standard Jet DB"sv), true},
      {"ACE (.accdb), another driver", Header("\x00\x01\x00\x00Standard ACE DB\x00\x02\x00\x00\x00"sv), false},
      {"signature cut short", std::string("\x00\x01\x00\x00Standard Jet D"sv), false},
      {"signature one byte late", Header("\x00\x01\x00\x00\x00Standard Jet DB"sv), false},
      {"signature in lower case", Header("\x00\x01\x00\x00standard jet db"sv), false},
      {"Firebird", Header("\x01\x00\x39\x30\x00\x00\x00\x00"sv), false},
      {"SQLite", Header("SQLite format 3\x00"sv), false},
      {"empty", std::string(), false},
  };
  for (const auto& tc : cases) EXPECT_EQ(TSelvoJetStore::RecognizesFile(tc.bytes), tc.jet) << tc.name;

  // The factory: by extension, else by header, after the Firebird store.
  TSelvoJetStore::Register();
  const std::string folder = testing::TOdbcFolder::Path();
  EXPECT_STREQ(CreateStore(folder + "/nowhere/todo.mdb")->ClassName(), "TSelvoJetStore");
  EXPECT_STREQ(CreateStore(folder + "/nowhere/todo.MDB")->ClassName(), "TSelvoJetStore");
  EXPECT_STREQ(CreateStore(folder + "/nowhere/todo.db", "db=mdb")->ClassName(), "TSelvoJetStore");
  for (const auto& tc : cases) {
    const std::string file = folder + "/header-" + std::to_string(&tc - cases) + ".dat";
    std::ofstream(file, std::ios::binary) << tc.bytes;
    const std::string expected = tc.jet ? "TSelvoJetStore" : tc.bytes.substr(0, 4) == "\x01\x00\x39\x30"sv ? "TSelvoIBStore" : "";
    if (expected.empty()) {
      // No back end knows the file: the factory says so.
      EXPECT_THROW(CreateStore(file), ESelvoError) << tc.name;
      continue;
    }
    auto store = CreateStore(file);
    EXPECT_EQ(store->ClassName(), expected) << tc.name;
    EXPECT_EQ(store->DatabaseName, file);
  }
}

}  // namespace
}  // namespace pv
