// What the tests of the todo application share: the two back ends every
// test runs on (the embedded Firebird engine and the Access store on the
// SQLite ODBC driver), a todo database on one of them, its groups opened as
// documents, a page generator over an open group, and readers that put a
// group's rows into comparable text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbframework/selvousers.h"
#include "document/taskenums.h"
#include "foundation/text.h"
#include "resources/cfgreader.h"
#include "server/dbpelmar.h"
#include "server/todoapp.h"
#include "tests/dbbackends/fb_fixture.h"
#include "tests/dbbackends/odbc_fixture.h"
#include "webui/pagegen.h"

namespace pv::servertest {

using pv::testing::NewDatabasePath;
using pv::testing::NewStore;

// The databases of the test program live in one folder, removed at the end.
[[maybe_unused]] inline auto* const kFirebirdFolder =
    ::testing::AddGlobalTestEnvironment(new pv::testing::TFirebirdFolder);

// A back end of the tests: its databases, and the few statements that the
// engines write differently (the catalogue, triggers, failing columns).
struct TTodoBackend {
  const char* name;
  // A new database file name (the file is made by the first store).
  std::function<std::string(const std::string& stem)> newPath;
  // A connected store on the file.
  std::function<std::unique_ptr<TSelvoStore>(const std::string& path)> newStore;
  // The physical names of the enumeration tables: prefix + upper-case name.
  const char* enumPrefix;
  // One row "INDEX(TABLE)", upper case, per index of Task and TaskNote in
  // name order.
  const char* indexQuery;
  // Statements after which the database refuses `event` (INSERT, DELETE)
  // of a row of `table` for which `condition` holds (NEW. names the new
  // row), with an error holding `message`; "DROP TRIGGER <name>" ends it.
  std::function<std::vector<std::string>(const std::string& name, const std::string& table, const std::string& event,
                                         const std::string& condition, const std::string& message)>
      refuse;
  // Statements after which reading USERFLAGS of the users fails, and a
  // part of the error.
  std::vector<std::string> breakUserFlags;
  const char* brokenUserFlags;
};

inline const TTodoBackend kFirebird{
    "Firebird",
    [](const std::string& stem) { return NewDatabasePath(stem); },
    [](const std::string& path) -> std::unique_ptr<TSelvoStore> { return NewStore(path); },
    "TODO$",
    "SELECT TRIM(RDB$INDEX_NAME) || '(' || TRIM(RDB$RELATION_NAME) || ')' FROM RDB$INDICES "
    "WHERE RDB$RELATION_NAME IN ('TASK','TASKNOTE') AND RDB$INDEX_NAME NOT STARTING WITH 'RDB$' ORDER BY 1",
    [](const std::string& name, const std::string& table, const std::string& event, const std::string& condition,
       const std::string& message) {
      return std::vector<std::string>{
          "CREATE EXCEPTION " + name + "_X '" + message + "'",
          "SET TERM ##;CREATE TRIGGER " + name + " FOR " + table + " BEFORE " + event + " AS BEGIN IF (" + condition +
              ") THEN EXCEPTION " + name + "_X; END"};
    },
    {"ALTER TABLE SLV$USERS ALTER COLUMN USERFLAGS TO STOREDFLAGS",
     "ALTER TABLE SLV$USERS ADD USERFLAGS COMPUTED BY (1/0)"},
    "divide"};

inline const TTodoBackend kSqliteOdbc{
    "SqliteOdbc",
    [](const std::string& stem) { return pv::testing::NewOdbcPath(stem); },
    [](const std::string& path) -> std::unique_ptr<TSelvoStore> { return pv::testing::NewSqliteStore(path); },
    "TODO_",
    "SELECT UPPER(name) || '(' || UPPER(tbl_name) || ')' FROM sqlite_master WHERE type = 'index' AND "
    "UPPER(tbl_name) IN ('TASK','TASKNOTE') AND name NOT LIKE 'sqlite_autoindex%' ORDER BY 1",
    [](const std::string& name, const std::string& table, const std::string& event, const std::string& condition,
       const std::string& message) {
      return std::vector<std::string>{"SET TERM ##;CREATE TRIGGER " + name + " BEFORE " + event + " ON " + table +
                                      " FOR EACH ROW WHEN " + condition + " BEGIN SELECT RAISE(ABORT, '" + message +
                                      "'); END"};
    },
    // abs() of the smallest integer is SQLite's one failing expression.
    {"ALTER TABLE SLV_USERS RENAME COLUMN USERFLAGS TO STOREDFLAGS",
     "ALTER TABLE SLV_USERS ADD COLUMN USERFLAGS INTEGER GENERATED ALWAYS AS (abs(-9223372036854775807 - 1)) VIRTUAL"},
    "integer overflow"};

// A test on each back end.
class TTodoTest : public ::testing::TestWithParam<const TTodoBackend*> {
 protected:
  const TTodoBackend& Backend() const { return *GetParam(); }
};

// The back ends as values of a parameterised test, named by their names.
#define PV_ON_EVERY_TODO_BACKEND(suite)                                                                     \
  INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::Values(&kFirebird, &kSqliteOdbc),                  \
                           [](const ::testing::TestParamInfo<const TTodoBackend*>& info) { return std::string(info.param->name); })

// The application's files in the source tree.
inline std::string AssetFolder() { return std::string(PV_SOURCE_DIR) + "/assets/server/dotazy/todo/"; }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// CP1250 from the UTF-8 of the test sources.
inline std::string Cz(std::string_view utf8) { return Utf8ToCp1250(utf8); }

// A todo database on a back end: its store and the application, active.
struct TTodoDatabase {
  explicit TTodoDatabase(const TTodoBackend& on, const std::string& folder = AssetFolder(), std::string file = {})
      : backend(on), path(file.empty() ? on.newPath("todo") : std::move(file)), store(on.newStore(path)) {
    app = std::make_unique<TTodoApp>(*store, folder);
    app->SetActive(true);
  }
  // The first column of every row of a query, as text.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    auto rows = app->Execute(sql, efReadOnly | efForwardOnly);
    for (; rows && !rows->Eof(); rows->Next()) values.push_back(rows->Fields(0).AsString());
    return values;
  }
  int Count(const std::string& sql) { return app->Execute(sql, efReadOnly)->RecordCount(); }
  // Runs the back end's statements of a refusal (TTodoBackend::refuse).
  void Refuse(const std::string& name, const std::string& table, const std::string& event,
              const std::string& condition, const std::string& message) {
    for (const std::string& sql : backend.refuse(name, table, event, condition, message)) app->Execute(sql, efNoResult);
  }
  // Another store on the same file, as a second connection sees it.
  std::unique_ptr<TSelvoStore> NewConnection() const { return backend.newStore(path); }

  const TTodoBackend& backend;
  std::string path;
  std::unique_ptr<TSelvoStore> store;
  std::unique_ptr<TTodoApp> app;
};

// Every row of a result as "name=value|..." in its column order, with the
// given columns left out (keys that differ between databases).
inline std::vector<std::string> Rows(TDataSet& table, const std::vector<std::string>& skip = {}) {
  std::vector<std::string> rows;
  for (table.First(); !table.Eof(); table.Next()) {
    std::string row;
    for (int i = 0; i < table.FieldCount(); ++i) {
      const TField& f = table.Fields(i);
      bool skipped = false;
      for (const std::string& s : skip) skipped |= SameText(s, f.FieldName());
      if (skipped) continue;
      row += UpperCase(f.FieldName()) + "=" + (f.IsNull() ? std::string("<null>") : f.AsString()) + "|";
    }
    rows.push_back(row);
  }
  return rows;
}

// The rows of a group's tasks and notes as the database holds them, in key
// order.
inline std::vector<std::string> GroupRows(TTodoApp& app, int32_t group, const std::vector<std::string>& skip = {}) {
  std::vector<std::string> rows;
  for (const char* sql : {"select * from Task where GroupID=%d order by TaskID",
                          "select * from TaskNote where GroupID=%d order by NoteID"}) {
    auto data = app.Execute(sql, efReadOnly, {TVariant(group)});
    for (const std::string& row : Rows(*data, skip)) rows.push_back(row);
  }
  return rows;
}

// A page generator over one open group, named as the group: the server's
// enumerations, users identified by their numbers, a fixed clock.
class TGroupGenerator : public TPageGenerator {
 public:
  TGroupGenerator(TGroupDocument& group, TTodoApp& app) : group_(group), app_(app), book_(app) {}

  std::string SelectDocument(const std::string& name, const std::string&, const std::string&,
                             TDocumentView& view) override {
    const std::string& path = group_.Document().Name();
    if (!SameText(name, path.substr(path.rfind('/') + 1))) {
      view.SetDocument(nullptr, nullptr);
      return "";
    }
    group_.FillView(view);
    return name;
  }
  std::string HomeUrl() override { return "/pelmar/index.htm"; }
  std::string DocumentFileBase() override { return ""; }
  std::string DefaultDocName() override { return "index.htm"; }
  int FontSize() override { return 0; }
  TCfgReader& ResourceReader() override {
    if (!reader_) reader_ = std::make_unique<TCfgReader>();
    return *reader_;
  }
  TTodoBook& Book() override { return book_; }
  bool ListUsers(TUserList& users) override {
    TSelvoUsers& list = app_.Users();
    for (int i = 0; i < list.Count(); ++i) users.push_back({list.Items(i).Name(), list.Items(i).ID()});
    return true;
  }
  std::string UserDisplayName(const TField& field) override {
    const TSelvoUser* user = field.IsNull() ? nullptr : app_.Users().FindByID(field.AsInteger());
    return user ? user->Name() : std::string();
  }
  TDateTime CurrentTime() override { return Clock; }

  // The update action's redirect.
  std::string Update(const std::string& document, const TQueryParams& params) {
    try {
      Generate({{document, "todo", "update.exe"}, document + ",todo,update.exe", params, "", ""});
    } catch (const ERedirect& e) {
      return e.what();
    }
    ADD_FAILURE() << "no redirect";
    return "";
  }
  // page: "index.htm", "1/index.htm" ...
  std::string Page(const std::string& document, const std::string& page) {
    std::vector<std::string> segments{document, "todo"};
    for (std::string_view part : SplitList(page, '/')) segments.emplace_back(part);
    std::string pathText;
    for (const std::string& s : segments) pathText += (pathText.empty() ? "" : ",") + s;
    return Generate({segments, pathText, {}, "", ""});
  }

  TDateTime Clock = EncodeDateTime({2026, 3, 2, 9, 30, 0, 0});

 private:
  TGroupDocument& group_;
  TTodoApp& app_;
  TDBTodoBook book_;
  std::unique_ptr<TCfgReader> reader_;
};

}  // namespace pv::servertest
