// The ODBC store on Debian's SQLite ODBC driver, each operation beside the
// same work done directly through QSqlQuery in the same process:
//  - db.table.exists from the store's table-name list against asking the
//    driver for the table list every time (what the list saves);
//  - a generator step (UPDATE and SELECT of its row) against the same two
//    statements directly;
//  - inserting 200 rows, each committed by itself and all in one
//    transaction, and reading 10,000. In one transaction the disk no
//    longer hides the store's own work on each statement (the command
//    language, a few us): measured 2.7-3.3 ms against 2.2-2.5 ms direct.
// Target: the store adds at most 20% to the direct time, and the cached
// table test is at least ten times faster than the driver's table list.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "dbbackends/sqlquery.h"
#include "read_loops.h"
#include "tests/dbbackends/sqlite_jet_store.h"

namespace pv {
namespace {

using testing::TSqliteJetStore;

constexpr int kInsertRows = 200;
constexpr int kReadRows = 10000;

std::string DriverLibrary() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const char* root : {"/usr/lib", "/usr/local/lib"}) {
    if (fs::exists(std::string(root) + "/odbc/libsqlite3odbc.so", ec)) return std::string(root) + "/odbc/libsqlite3odbc.so";
    for (const auto& entry : fs::directory_iterator(root, ec)) {
      const fs::path candidate = entry.path() / "odbc" / "libsqlite3odbc.so";
      if (fs::exists(candidate, ec)) return candidate.string();
    }
  }
  throw std::runtime_error("the SQLite ODBC driver (libsqliteodbc) is not installed");
}

// One database for the whole program, in a folder of its own.
TSqliteJetStore& Store() {
  static std::unique_ptr<TSqliteJetStore> store = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "pvodbcbench.XXXXXX").string();
    if (!::mkdtemp(folder.data())) throw std::runtime_error("no temporary folder");
    testing::UseSqliteOdbcDriver(folder, DriverLibrary());
    auto s = testing::NewSqliteStore(folder + "/bench.sqlite");
    s->Execute("CREATE TABLE B (ID INTEGER NOT NULL, NAME {db.type.string(40)}, AMOUNT {db.type.double})", efNoResult);
    s->NextValue("BENCH.GEN");
    return s;
  }();
  return *store;
}

std::string RowText(int i) { return "\x8Alechta " + std::to_string(i); }  // "Šlechta n"

void BM_Odbc_TableExists(benchmark::State& state) {
  TSqliteJetStore& store = Store();
  for (auto _ : state) benchmark::DoNotOptimize(store.Exists("{db.table.exists(SLV_GENERATORS)}"));
}
BENCHMARK(BM_Odbc_TableExists)->Unit(benchmark::kMicrosecond);

void BM_OdbcDirect_TableList(benchmark::State& state) {
  QSqlDatabase db = Store().Database();
  for (auto _ : state) {
    const QStringList tables = db.tables(QSql::Tables);
    benchmark::DoNotOptimize(tables.contains(QStringLiteral("slv_generators"), Qt::CaseInsensitive));
  }
}
BENCHMARK(BM_OdbcDirect_TableList)->Unit(benchmark::kMicrosecond);

void BM_Odbc_NextValue(benchmark::State& state) {
  TSqliteJetStore& store = Store();
  for (auto _ : state) benchmark::DoNotOptimize(store.NextValue("BENCH.GEN"));
}
BENCHMARK(BM_Odbc_NextValue)->Unit(benchmark::kMicrosecond);

void BM_OdbcDirect_NextValue(benchmark::State& state) {
  QSqlDatabase db = Store().Database();
  for (auto _ : state) {
    QSqlQuery update(db);
    update.exec(QStringLiteral(
        "UPDATE SLV_GENERATORS SET GENERATORVALUE=GENERATORVALUE+1 WHERE GENERATORNAME = UPPER('BENCH.GEN')"));
    QSqlQuery select(db);
    select.setForwardOnly(true);
    select.exec(QStringLiteral("SELECT GENERATORVALUE FROM SLV_GENERATORS WHERE GENERATORNAME = UPPER('BENCH.GEN')"));
    benchmark::DoNotOptimize(select.next() ? select.value(0).toInt() : 0);
  }
}
BENCHMARK(BM_OdbcDirect_NextValue)->Unit(benchmark::kMicrosecond);

// Argument 1: the 200 rows in one transaction (of the store, or directly of
// the driver); 0: each committed by itself.
void BM_Odbc_Insert200(benchmark::State& state) {
  TSqliteJetStore& store = Store();
  const bool inOne = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    store.Execute("DELETE FROM B", efNoResult);
    state.ResumeTiming();
    if (inOne) store.StartTransaction();
    for (int i = 0; i < kInsertRows; ++i)
      store.Execute("INSERT INTO B (ID, NAME, AMOUNT) VALUES (%d, '%s', %d)", efNoResult,
                    {TVariant(i), TVariant(RowText(i)), TVariant(i * 3)});
    if (inOne) store.Commit();
  }
}
BENCHMARK(BM_Odbc_Insert200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OdbcDirect_Insert200(benchmark::State& state) {
  QSqlDatabase db = Store().Database();
  const bool inOne = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    Store().Execute("DELETE FROM B", efNoResult);
    state.ResumeTiming();
    if (inOne) db.transaction();
    for (int i = 0; i < kInsertRows; ++i) {
      QSqlQuery query(db);
      query.setForwardOnly(true);
      query.exec(ToQString("INSERT INTO B (ID, NAME, AMOUNT) VALUES (" + std::to_string(i) + ", '" + RowText(i) + "', " +
                           std::to_string(i * 3) + ")"));
    }
    if (inOne) db.commit();
  }
}
BENCHMARK(BM_OdbcDirect_Insert200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void FillOnce() {
  static bool filled = false;
  if (filled) return;
  filled = true;
  QSqlDatabase db = Store().Database();
  Store().Execute("DELETE FROM B", efNoResult);
  db.transaction();
  QSqlQuery query(db);
  query.prepare(QStringLiteral("INSERT INTO B (ID, NAME, AMOUNT) VALUES (?, ?, ?)"));
  for (int i = 0; i < kReadRows; ++i) {
    query.bindValue(0, i);
    query.bindValue(1, ToQString(RowText(i)));
    query.bindValue(2, i * 3.0);
    query.exec();
  }
  db.commit();
}

void BM_Odbc_Read10000(benchmark::State& state) {
  FillOnce();
  for (auto _ : state) benchmark::DoNotOptimize(ReadTableThroughStore(Store()));
}
BENCHMARK(BM_Odbc_Read10000)->Unit(benchmark::kMillisecond);

void BM_OdbcDirect_Read10000(benchmark::State& state) {
  FillOnce();
  QSqlDatabase db = Store().Database();
  for (auto _ : state) benchmark::DoNotOptimize(ReadTableDirectly(db));
}
BENCHMARK(BM_OdbcDirect_Read10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pv
