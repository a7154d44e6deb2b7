// The command language and the user list without a database (USERS in
// memory). Targets: expanding a typical statement well under 50
// microseconds; a known user's login (its row read, the pair found in the
// credential cache) under 20 microseconds, a system account's from the
// same cache alike. The reference beside them: formatting the same statement
// once without keywords (what the text work costs at least).
#include <benchmark/benchmark.h>

#include "dbframework/selvosql.h"
#include "dbframework/selvousers.h"
#include "foundation/passwordhash.h"
#include "foundation/text.h"

namespace pv {
namespace {

// A store with the Firebird keywords of the system tables and no back end.
class TDialectStore : public TSelvoSQLStore {
 public:
  void DefineKeywords() override {
    TSelvoSQLStore::DefineKeywords();
    TPropSet& d = *Dialect();
    d.SetByName("db.operator.upper", "UPPER");
    d.SetElementByName("db.operator.stricomp", 2, "(UPPER(%s)=UPPER(%s))");
    d.SetElementByName("db.type.string", 1, "VARCHAR(%s) CHARACTER SET WIN1250");
    d.SetByName("db.type.generator", "INTEGER");
    d.SetElementByName("slv.table.name", 1, "SLV$%s");
  }
  int32_t GeneratorNext(const std::string&) override { return 1; }
  void CreateSessionsTable() override {}
  void AddSession(std::string_view, int32_t) override {}
  void RemoveSession(std::string_view) override {}
  void CreatePropsTable() override {}
  void ReadProps(std::string_view, TStream&) override {}
  void WriteProps(std::string_view, TStream*) override {}
  void CreateLocksTable() override {}
  void CreateAppsTable() override {}
  void UpgradeSystemTables() override {}
  void ClearDeadSessions() override {}
  void ClearForeignSessions() override {}
  void ReleaseSessionLocks() override {}
  std::unique_ptr<TSelvoLock> DoLock(std::string_view) override { return nullptr; }

  // USERS in memory: the log-on reads the user's row at every call, as it
  // does from the database.
  std::vector<TSelvoUserRow> Rows;
  std::vector<TSelvoUserRow> ReadUserRows() override { return Rows; }
  std::optional<TSelvoUserRow> ReadUserRow(const std::string& name, int32_t id, const std::vector<std::string>&,
                                           std::vector<TVariant>*, int32_t* usersAge) override {
    if (usersAge) *usersAge = -1;
    for (const TSelvoUserRow& row : Rows)
      if (name.empty() ? row.ID == id : SameText(row.Name, name)) return row;
    return std::nullopt;
  }
  void InsertUserRow(const TSelvoUserRow& row) override { Rows.push_back(row); }
  void UpdateUserRow(const TSelvoUserRow& row, unsigned columns) override {
    for (TSelvoUserRow& r : Rows)
      if (r.ID == row.ID) {
        if (columns & ucName) r.Name = row.Name;
        if (columns & ucFlags) r.Flags = row.Flags;
        if (columns & ucPassword) r.PasswordHash = row.PasswordHash;
      }
  }
  std::unique_ptr<TRegionCloser> EnterUsersRegion() override { return nullptr; }
  int32_t UsersRegionAge() override { return -1; }
};

constexpr const char* kStatement =
    "UPDATE {slv.table.name(APPS)} SET VERSION=%1:d WHERE {db.operator.stricomp(APPID,'%0:s')}";

void BM_ExpandTypicalStatement(benchmark::State& state) {
  TDialectStore store;
  store.Connect();
  for (auto _ : state) benchmark::DoNotOptimize(store.Expand(kStatement, {TVariant("TODO"), TVariant(4)}));
}
BENCHMARK(BM_ExpandTypicalStatement);

void BM_Reference_FormatOnly(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(Format("UPDATE SLV$APPS SET VERSION=%1:d WHERE (UPPER(APPID)=UPPER('%0:s'))", {"TODO", 4}));
}
BENCHMARK(BM_Reference_FormatOnly);

// 100 users stored with the old hash (the cheapest check there is), read
// into the list.
void FillUsers(TDialectStore& store) {
  for (int i = 0; i < 100; ++i)
    store.Rows.push_back({i + 1, "user" + std::to_string(i), 0, PasswordHash("pw" + std::to_string(i))});
  store.Users().PasswordCost = kTestPasswordCost;
  store.Users().Count();
}

void BM_LoginByHash(benchmark::State& state) {
  TDialectStore store;
  store.Connect();
  FillUsers(store);
  int32_t id = 0;
  for (auto _ : state) benchmark::DoNotOptimize(store.Users().Login("USER50", "pw50", id));
  if (id != 51) state.SkipWithError("login failed");
}
BENCHMARK(BM_LoginByHash);

void BM_LoginFromAccountCache(benchmark::State& state) {
  TDialectStore store;
  store.Connect();
  FillUsers(store);
  store.Users().AccountCheck = [](std::string_view, std::string_view, std::string_view) { return 0; };
  store.Users().SetWindowsAccounts(true);
  int32_t id = 0;
  store.Users().Login("user50", "system", id);
  store.Users().AccountCheck = [](std::string_view, std::string_view, std::string_view) { return 1; };
  for (auto _ : state) benchmark::DoNotOptimize(store.Users().Login("user50", "system", id));
  if (id != 51) state.SkipWithError("login did not come from the cache");
}
BENCHMARK(BM_LoginFromAccountCache);

}  // namespace
}  // namespace pv
