// Inserting and then reading 10,000 rows on the embedded Firebird engine,
// through the store and, as the reference in the same process, the same
// statements directly through QSqlQuery. Target: the store adds at most
// 20% to the direct time (compare each Store_* line with its Direct_* line).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <filesystem>
#include <memory>

#include "dbbackends/ibstore.h"
#include "dbbackends/sqlquery.h"
#include "read_loops.h"

namespace pv {
namespace {

constexpr int kRows = 10000;

// One database for the whole program, in a folder of its own.
TSelvoIBStore& Store() {
  static std::unique_ptr<TSelvoIBStore> store = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "pvbench.XXXXXX").string();
    if (!::mkdtemp(folder.data())) throw std::runtime_error("no temporary folder");
    auto s = std::make_unique<TSelvoIBStore>();
    s->DatabaseName = folder + "/bench.fdb";
    s->Connect();
    s->Execute("CREATE TABLE B (ID INTEGER NOT NULL, NAME {db.type.string(40)}, AMOUNT {db.type.double})", efNoResult);
    return s;
  }();
  return *store;
}

std::string RowText(int i) { return "\x8Alechta " + std::to_string(i); }  // "Šlechta n"

void Empty() { Store().Execute("DELETE FROM B", efNoResult); }

void BM_Store_Insert10000(benchmark::State& state) {
  TSelvoIBStore& store = Store();
  for (auto _ : state) {
    state.PauseTiming();
    Empty();
    state.ResumeTiming();
    store.StartTransaction();
    for (int i = 0; i < kRows; ++i)
      store.Execute("INSERT INTO B (ID, NAME, AMOUNT) VALUES (%d, '%s', %d)", efNoResult,
                    {TVariant(i), TVariant(RowText(i)), TVariant(i * 3)});
    store.Commit();
  }
}
BENCHMARK(BM_Store_Insert10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Direct_Insert10000(benchmark::State& state) {
  TSelvoIBStore& store = Store();
  QSqlDatabase db = store.Database();
  for (auto _ : state) {
    state.PauseTiming();
    Empty();
    state.ResumeTiming();
    db.transaction();
    for (int i = 0; i < kRows; ++i) {
      QSqlQuery query(db);
      query.setForwardOnly(true);
      query.exec(ToQString("INSERT INTO B (ID, NAME, AMOUNT) VALUES (" + std::to_string(i) + ", '" + RowText(i) + "', " +
                           std::to_string(i * 3) + ")"));
    }
    db.commit();
  }
}
BENCHMARK(BM_Direct_Insert10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void FillOnce() {
  static bool filled = false;
  if (filled) return;
  Empty();
  TSelvoIBStore& store = Store();
  store.StartTransaction();
  for (int i = 0; i < kRows; ++i)
    store.Execute("INSERT INTO B (ID, NAME, AMOUNT) VALUES (%d, '%s', %d)", efNoResult,
                  {TVariant(i), TVariant(RowText(i)), TVariant(i * 3)});
  store.Commit();
  filled = true;
}

void BM_Store_Read10000(benchmark::State& state) {
  FillOnce();
  for (auto _ : state) benchmark::DoNotOptimize(ReadTableThroughStore(Store()));
}
BENCHMARK(BM_Store_Read10000)->Unit(benchmark::kMillisecond);

void BM_Direct_Read10000(benchmark::State& state) {
  FillOnce();
  QSqlDatabase db = Store().Database();
  for (auto _ : state) benchmark::DoNotOptimize(ReadTableDirectly(db));
}
BENCHMARK(BM_Direct_Read10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pv
