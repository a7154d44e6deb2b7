// A document of 10,000 tasks with 30,000 notes: building it, handing out
// keys, filing and sorting the three task lists, walking every task's
// notes, saving and loading both table packets, and searching it through
// its word index beside a scan of every task.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <functional>
#include <memory>
#include <vector>
#include <random>
#include <string>

#include "bench/document/bench_fixture.h"
#include "document/navigator.h"
#include "document/pelmar.h"
#include "document/searchindex.h"
#include "document/tablecopy.h"
#include "document/taskenums.h"
#include "document/tasklists.h"
#include "document/tasksearch.h"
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

// Reads the benchmark document's packets as a document reads its file:
// into temporary tables, then copied by name into the document's fresh
// live tables, each record handed to onRecord.
void ReadPackets(TPelmar& doc, const std::function<void(TDataSet&)>& onRecord) {
  static const std::string mainPacket = SavePacket(*Document().Main());
  static const std::string notesPacket = SavePacket(*Document().MainNotes());
  for (auto [packet, live] : {std::pair{&mainPacket, doc.Main()}, std::pair{&notesPacket, doc.MainNotes()}}) {
    TMemoryStream stream(*packet);
    TMemTable stored;
    stored.LoadFromStream(stream);
    CopyRecords(stored, *live, {}, onRecord);
  }
}

// Loading as a document does it: read both packets, file every task, sort.
void BM_LoadAndSortDocument(benchmark::State& state) {
  for (auto _ : state) {
    TPelmar doc;
    doc.OpenInMemory("/bench/loaded");
    AttachEnums(doc);
    TTaskLists lists(doc, DesktopTaskEnums());
    ReadPackets(doc, [&](TDataSet& t) { lists.TaskFiled(t, true); });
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

// ---- Search -------------------------------------------------------------------------------

// The benchmark document's index, built once.
TSearchIndex& Index() {
  static std::unique_ptr<TSearchIndex> index = [] {
    auto i = std::make_unique<TSearchIndex>(Document(), DesktopTaskEnums());
    i->Build();
    return i;
  }();
  return *index;
}

// Three words: every task holds the first two, about one in 40 the module;
// all three words of the common text (every task matches); a phrase and a
// qualifier, which the index confirms on the tasks' fields.
const char* QueryOf(const benchmark::State& state) {
  static const char* const queries[] = {"zamek souboru modul17", "ulozeni sitovy zamek",
                                        "\"sitovy disk\" modul:modul17"};
  return queries[state.range(0)];
}

void BM_SearchThreeWords(benchmark::State& state) {
  TSearchIndex& index = Index();
  size_t hits = 0;
  for (auto _ : state) {
    const TSearchQuery q = ParseSearchQuery(QueryOf(state));
    hits = index.Search(q).size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SearchThreeWords)->Arg(0)->Arg(1)->Arg(2)->ArgName("query")->Unit(benchmark::kMicrosecond);

// Reference: the same queries as a scan of every task of the document,
// read from its tables and matched one by one.
void BM_SearchThreeWords_ReferenceScan(benchmark::State& state) {
  TPelmar& doc = Document();
  size_t hits = 0;
  for (auto _ : state) {
    const TSearchQuery q = ParseSearchQuery(QueryOf(state));
    hits = 0;
    TDataSet& main = *doc.Main();
    for (main.First(); !main.Eof(); main.Next())
      if (TaskMatches(q, SearchFieldsOfTask(doc, DesktopTaskEnums(), true).View(doc.TaskKey()))) ++hits;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SearchThreeWords_ReferenceScan)->Arg(0)->Arg(1)->Arg(2)->ArgName("query")->Unit(benchmark::kMillisecond);

// Building the index of the whole document (at open) and its memory.
void BM_BuildSearchIndex(benchmark::State& state) {
  TPelmar& doc = Document();
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    TSearchIndex index(doc, DesktopTaskEnums());
    index.Build();
    state.counters["MB"] = static_cast<double>(mallinfo2().uordblks - before) / (1024.0 * 1024.0);
    state.counters["words"] = static_cast<double>(index.WordCount());
  }
}
BENCHMARK(BM_BuildSearchIndex)->Unit(benchmark::kMillisecond);

// Reading the document's packets into fresh tables as a document reads
// its file, without and with the word index following (its words wait
// for the first search, the third case).
void BM_ReadPacketsWithIndex(benchmark::State& state) {
  for (auto _ : state) {
    TPelmar doc;
    doc.OpenInMemory("/bench/read");
    AttachEnums(doc);
    std::unique_ptr<TSearchIndex> index;
    if (state.range(0)) index = std::make_unique<TSearchIndex>(doc, DesktopTaskEnums());
    ReadPackets(doc, [&](TDataSet& t) {
      if (doc.OnAddRecord) doc.OnAddRecord(t, true);
    });
    doc.StartTracking();
    if (state.range(0) == 2) benchmark::DoNotOptimize(index->Search(ParseSearchQuery("zamek souboru modul17")));
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReadPacketsWithIndex)->Arg(0)->Arg(1)->Arg(2)->ArgName("index")->Unit(benchmark::kMillisecond);

// An edit of one task's text, as the index follows it.
void BM_EditTaskWithIndex(benchmark::State& state) {
  TPelmar& doc = Document();
  Index();
  int task = 0;
  for (auto _ : state) {
    task = task % 10000 + 1;
    doc.Main()->Locate("ID", TVariant(task));
    doc.Main()->Edit();
    doc.Main()->FieldByName("Module").SetAsString("modul" + std::to_string(task % 40));
    doc.PostRecord(*doc.Main());
  }
}
BENCHMARK(BM_EditTaskWithIndex)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pv
