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
#include "document/tasklists.h"
#include "foundation/datetime.h"
#include "foundation/memtable.h"
#include "foundation/text.h"

namespace pv {
namespace {

TPelmar& Document() {
  static std::unique_ptr<TPelmar> doc = BuildDocument();
  return *doc;
}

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
    TTaskLists lists(doc, DesktopTaskEnums());
    for (doc.Main()->First(); !doc.Main()->Eof(); doc.Main()->Next()) lists.TaskFiled(*doc.Main(), true);
    lists.SortAll();
    benchmark::DoNotOptimize(lists.ActiveList.Count());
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
    TTaskLists lists(doc, DesktopTaskEnums());
    for (auto [packet, live] : {std::pair{&mainPacket, doc.Main()}, std::pair{&notesPacket, doc.MainNotes()}}) {
      TMemoryStream stream(*packet);
      TMemTable stored;
      stored.LoadFromStream(stream);
      CopyRecords(stored, *live, {}, [&](TDataSet& t) { lists.TaskFiled(t, true); });
    }
    doc.StartTracking();
    lists.SortAll();
    benchmark::DoNotOptimize(lists.ActiveList.Count());
  }
}
BENCHMARK(BM_LoadAndSortDocument)->Unit(benchmark::kMillisecond);

// Every task's notes through the document, each note made current as the
// detail page does.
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
BENCHMARK(BM_WalkNotesOfEveryTask)->Unit(benchmark::kMillisecond);

// Reference: finding a task's notes by walking the whole note table, as
// the document did before it kept an index of them.
void ScanNotesOfTask(TPelmar& doc, TDataNavigator& list) {
  TDataSet& notes = *doc.MainNotes();
  TField& parent = notes.FieldByName("PID");
  const int task = doc.TaskKey();
  list.Clear();
  for (notes.First(); !notes.Eof(); notes.Next())
    if (!parent.IsNull() && parent.AsInteger() == task) list.Add();
  list.Sort();
}

void BM_WalkNotesOfEveryTask_ReferenceScan(benchmark::State& state) {
  TPelmar& doc = Document();
  TDataNavigator list;
  list.SetDataSet(doc.MainNotes());
  list.SetKeyField("ID");
  for (auto _ : state) {
    int64_t seen = 0;
    TDataSet& main = *doc.Main();
    for (main.First(); !main.Eof(); main.Next()) {
      ScanNotesOfTask(doc, list);
      for (list.First(); !list.Eof(); list.Next()) ++seen;
    }
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(BM_WalkNotesOfEveryTask_ReferenceScan)->Unit(benchmark::kMillisecond)->Iterations(1);

// The notes of one task after another, as the detail pages of different
// tasks ask for them.
void BM_NotesOfNextTask(benchmark::State& state) {
  TPelmar& doc = Document();
  int task = 0;
  for (auto _ : state) {
    task = task % 10000 + 1;
    doc.Main()->Locate("ID", TVariant(task));
    TDataNavigator& notes = doc.Notes();
    for (notes.First(); !notes.Eof(); notes.Next()) benchmark::DoNotOptimize(notes.Index());
  }
}
BENCHMARK(BM_NotesOfNextTask)->Unit(benchmark::kMicrosecond);

void BM_NotesOfNextTask_ReferenceScan(benchmark::State& state) {
  TPelmar& doc = Document();
  TDataNavigator list;
  list.SetDataSet(doc.MainNotes());
  list.SetKeyField("ID");
  int task = 0;
  for (auto _ : state) {
    task = task % 10000 + 1;
    doc.Main()->Locate("ID", TVariant(task));
    ScanNotesOfTask(doc, list);
    for (list.First(); !list.Eof(); list.Next()) benchmark::DoNotOptimize(list.Index());
  }
}
BENCHMARK(BM_NotesOfNextTask_ReferenceScan)->Unit(benchmark::kMicrosecond);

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
