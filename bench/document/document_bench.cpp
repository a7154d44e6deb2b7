// A document of 10,000 tasks with 30,000 notes: building it, handing out
// keys, filing and sorting the three task lists, walking every task's
// notes, and saving and loading both table packets.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <random>
#include <string>

#include "bench/document/bench_fixture.h"
#include "document/navigator.h"
#include "document/pelmar.h"
#include "document/tablecopy.h"
#include "document/taskenums.h"
#include "foundation/datetime.h"
#include "foundation/memtable.h"
#include "foundation/text.h"

namespace pv {
namespace {

TPelmar& Document() {
  static std::unique_ptr<TPelmar> doc = BuildDocument();
  return *doc;
}

// The three lists the programs keep: open tasks by rank and age, resolved
// by resolution time, closed by closing time (newest first).
struct TaskLists {
  TDataNavigator active, resolved, closed;

  explicit TaskLists(TPelmar& doc) {
    for (TDataNavigator* n : {&active, &resolved, &closed}) {
      n->SetDataSet(doc.Main());
      n->SetKeyField("ID");
    }
    active.OnGetKey = [](TDataNavigator&, TDataSet& t, std::string& key) {
      const int rank = (6 - t.FieldByName("Activity").AsInteger()) * 100 +
                       t.FieldByName("Priority").AsInteger() * 10 + t.FieldByName("Category").AsInteger();
      key = Format("%.5d", {rank}) + FormatDateTime("yyyymmddhhnnss", t.FieldByName("Created").AsDateTime());
    };
    resolved.OnGetKey = [](TDataNavigator&, TDataSet& t, std::string& key) {
      key = FormatDateTime("yyyymmddhhnnss", t.FieldByName("Resolved").AsDateTime());
    };
    closed.OnGetKey = [](TDataNavigator&, TDataSet& t, std::string& key) {
      key = FormatDateTime("yyyymmddhhnnss", t.FieldByName("Closed").AsDateTime());
    };
    closed.Ascending = false;
  }

  void File(TPelmar& doc) {
    switch (doc.TaskState()) {
      case TPelmar::tsOpen: active.Add(); break;
      case TPelmar::tsComplete: resolved.Add(); break;
      case TPelmar::tsClosed: closed.Add(); break;
      default: break;
    }
  }

  void Sort() {
    active.Sort();
    resolved.Sort();
    closed.Sort();
  }
};

std::string SavePacket(TDataSet& table) {
  TMemoryStream stream;
  static_cast<TMemTable&>(table).SaveToStream(stream);
  return stream.Bytes();
}

void BM_BuildDocument(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BuildDocument());
}
BENCHMARK(BM_BuildDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MemoryOfDocument(benchmark::State& state) {
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    auto doc = BuildDocument();
    const size_t after = mallinfo2().uordblks;
    state.counters["MB"] = static_cast<double>(after - before) / (1024.0 * 1024.0);
  }
}
BENCHMARK(BM_MemoryOfDocument)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_NewKey(benchmark::State& state) {
  TPelmar& doc = Document();
  for (auto _ : state) benchmark::DoNotOptimize(doc.NewKey(*doc.Main()));
}
BENCHMARK(BM_NewKey);

void BM_FileAndSortTaskLists(benchmark::State& state) {
  TPelmar& doc = Document();
  for (auto _ : state) {
    TaskLists lists(doc);
    for (doc.Main()->First(); !doc.Main()->Eof(); doc.Main()->Next()) lists.File(doc);
    lists.Sort();
    benchmark::DoNotOptimize(lists.active.Count());
  }
}
BENCHMARK(BM_FileAndSortTaskLists)->Unit(benchmark::kMillisecond);

// Loading as a document does it: read both packets into temporary tables,
// copy the records by name into fresh live tables, file every task, sort.
void BM_LoadAndSortDocument(benchmark::State& state) {
  TPelmar& source = Document();
  const std::string mainPacket = SavePacket(*source.Main());
  const std::string notesPacket = SavePacket(*source.MainNotes());
  for (auto _ : state) {
    TPelmar doc;
    doc.OpenInMemory("/bench/loaded");
    AttachEnums(doc);
    TaskLists lists(doc);
    for (auto [packet, live] : {std::pair{&mainPacket, doc.Main()}, std::pair{&notesPacket, doc.MainNotes()}}) {
      TMemoryStream stream(*packet);
      TMemTable stored;
      stored.LoadFromStream(stream);
      CopyRecords(stored, *live, {}, [&](TDataSet& t) {
        if (t.Tag() == TPelmar::kMainTable) lists.File(doc);
      });
    }
    doc.StartTracking();
    lists.Sort();
    benchmark::DoNotOptimize(lists.active.Count());
  }
}
BENCHMARK(BM_LoadAndSortDocument)->Unit(benchmark::kMillisecond);

void BM_WalkNotesOfEveryTask(benchmark::State& state) {
  TPelmar& doc = Document();
  for (auto _ : state) {
    int64_t seen = 0;
    TDataSet& main = *doc.Main();
    for (main.First(); !main.Eof(); main.Next()) {
      TDataNavigator& notes = doc.Notes();
      for (notes.First(); !notes.Eof(); notes.Next()) ++seen;
    }
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(BM_WalkNotesOfEveryTask)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SavePackets(benchmark::State& state) {
  TPelmar& doc = Document();
  for (auto _ : state) {
    benchmark::DoNotOptimize(SavePacket(*doc.Main()));
    benchmark::DoNotOptimize(SavePacket(*doc.MainNotes()));
  }
}
BENCHMARK(BM_SavePackets)->Unit(benchmark::kMillisecond);

void BM_LoadPackets(benchmark::State& state) {
  TPelmar& doc = Document();
  const std::string mainPacket = SavePacket(*doc.Main());
  const std::string notesPacket = SavePacket(*doc.MainNotes());
  for (auto _ : state) {
    for (const std::string* packet : {&mainPacket, &notesPacket}) {
      TMemoryStream stream(*packet);
      TMemTable table;
      table.LoadFromStream(stream);
      benchmark::DoNotOptimize(table.RecordCount());
    }
  }
}
BENCHMARK(BM_LoadPackets)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pv
