// The command language and the user list without a database. Targets:
// expanding a typical statement well under 50 microseconds; a login
// through the password hash under 20 microseconds, from the account cache
// faster still. The reference beside them: formatting the same statement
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
  std::unique_ptr<TSelvoLock> DoLock(std::string_view) override { return nullptr; }
  void SaveUser(TSelvoUser&, bool) override {}
  void LoadUsers() override {}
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

void FillUsers(TSelvoUsers& users) {
  users.Count();  // loaded (empty)
  for (int i = 0; i < 100; ++i) users.AddUser(i + 1, "user" + std::to_string(i), 0, PasswordHash("pw" + std::to_string(i)));
}

void BM_LoginByHash(benchmark::State& state) {
  TDialectStore store;
  store.Connect();
  FillUsers(store.Users());
  int32_t id = 0;
  for (auto _ : state) benchmark::DoNotOptimize(store.Users().Login("USER50", "pw50", id));
  if (id != 51) state.SkipWithError("login failed");
}
BENCHMARK(BM_LoginByHash);

void BM_LoginFromAccountCache(benchmark::State& state) {
  TDialectStore store;
  store.Connect();
  FillUsers(store.Users());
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
