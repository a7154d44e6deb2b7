// The search over every task group (server/groupsearch.h) on the embedded
// Firebird engine: ten groups of the benchmark document (10,000 tasks,
// 30,000 notes each). The first search, which reads every group, and its
// memory; the three queries of the document's search benchmark once the
// groups are read; a search after a task of one group was edited through
// the pages' document (followed, not read again) and after a note was
// deleted (that group read again); the change feed of all groups from the
// same copies. Reference in the same run: opening one group as the pages
// open it.
// Target: a search under 100 ms once the groups are read.
// Run alone: bench_server --benchmark_filter=GroupSearch (the engine of one
// process keeps the databases of one folder).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/document/bench_fixture.h"
#include "bench/server/bench_folder.h"
#include "dbbackends/ibstore.h"
#include "document/changefeed.h"
#include "document/pelmar.h"
#include "document/tasksearch.h"
#include "foundation/datetime.h"
#include "server/dbpelmar.h"
#include "server/groupsearch.h"
#include "server/todoapp.h"
#include "server/vostrel.h"

namespace pv {
namespace {

constexpr int kGroups = 10;

struct TSetup {
  TBenchFolder removal;
  std::unique_ptr<TVostrelServer> server;
  std::unique_ptr<TGroupSearch> search;
};

// Ten groups, once per program: the document imported into the first,
// its rows copied inside the database to the other nine.
TSetup& Setup() {
  static std::unique_ptr<TSetup> setup = [] {
    ReadTimeZoneOnce();  // as the server program does
    auto s = std::make_unique<TSetup>();
    std::string folder = (std::filesystem::temp_directory_path() / "pvgroupsearchbench.XXXXXX").string();
    if (!::mkdtemp(folder.data())) throw std::runtime_error("no temporary folder");
    s->removal.path = folder;
    UseSharedDatabaseEngine(folder + "/firebird");
    const std::string settings = folder + "/vostrel.ini";
    std::ofstream(settings) << "[Options]\r\nDBName=" << folder << "/vostrel.fdb\r\nPort=0\r\n";
    s->server = std::make_unique<TVostrelServer>(settings);
    TVostrelServer& server = *s->server;
    server.ResourceDir = PV_SOURCE_DIR "/assets/server/";
    server.CreateDatabase();

    const std::string file = folder + "/bench.pelmar";
    {
      TPelmar doc;
      if (!doc.Open(file, true, false)) throw std::runtime_error("cannot create the file");
      AssignTaskEnums(doc, server.Enums());
      doc.LoadData();
      FillDocument(doc);
      doc.Close();
    }
    const int32_t first = server.AddGroup("Skupina0").ID;
    server.ImportGroup(first, file);
    TTodoApp& app = server.App();
    for (int g = 1; g < kGroups; ++g) {
      const int32_t id = server.AddGroup("Skupina" + std::to_string(g)).ID;
      const int offset = g * 1000000;
      TStoreTransaction transaction(server.Store());
      app.Execute(
          "insert into Task (TaskID, GroupID, Num, Module, Created, Resolved, Closed, Notes, Priority, Category, Status, "
          "Activity, Milestone, ReporterID, SolverID) select TaskID+%0:d, %1:d, Num, Module, Created, Resolved, Closed, "
          "Notes, Priority, Category, Status, Activity, Milestone, ReporterID, SolverID from Task where GroupID=%2:d",
          efNoResult, {TVariant(offset), TVariant(id), TVariant(first)});
      app.Execute(
          "insert into TaskNote (NoteID, TaskID, GroupID, Created, Notes, ReporterID) select NoteID+%0:d, "
          "TaskID+%0:d, %1:d, Created, Notes, ReporterID from TaskNote where GroupID=%2:d",
          efNoResult, {TVariant(offset), TVariant(id), TVariant(first)});
      transaction.Commit();
    }
    s->search = std::make_unique<TGroupSearch>(server);
    return s;
  }();
  return *setup;
}

// The queries of the document's search benchmark: three words (every task
// holds the first two, about one in 40 the module); all three words of the
// common text (every task matches); a phrase and a qualifier, confirmed on
// the tasks' fields.
const char* QueryOf(const benchmark::State& state) {
  static const char* const queries[] = {"zamek souboru modul17", "ulozeni sitovy zamek",
                                        "\"sitovy disk\" modul:modul17"};
  return queries[state.range(0)];
}

// The first search: every group read and indexed; the memory it holds.
void BM_GroupSearch_FirstSearch(benchmark::State& state) {
  TSetup& s = Setup();
  const TSearchQuery query = ParseSearchQuery("zamek souboru modul17");
  size_t held = 0, hits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.search->Forget();
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    state.ResumeTiming();
    hits = s.search->Search(query).size();
    held = mallinfo2().uordblks - before;
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["MB"] = static_cast<double>(held) / (1024.0 * 1024.0);
}
BENCHMARK(BM_GroupSearch_FirstSearch)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_GroupSearch_ThreeWords(benchmark::State& state) {
  TSetup& s = Setup();
  const TSearchQuery query = ParseSearchQuery(QueryOf(state));
  s.search->Search(query);  // the groups read
  size_t hits = 0;
  for (auto _ : state) {
    hits = s.search->Search(query).size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_GroupSearch_ThreeWords)->Arg(0)->Arg(1)->Arg(2)->ArgName("query")->Unit(benchmark::kMillisecond);

// The change feed of all groups once they are read: the ages of the
// groups' regions, then the newest events of the ten copies (what a
// request of "/pelmar/zmeny.atom" costs besides writing the Atom text).
void BM_GroupSearch_FeedOfAllGroups(benchmark::State& state) {
  TSetup& s = Setup();
  s.search->ChangeSources();  // the groups read
  size_t events = 0;
  for (auto _ : state) {
    events = NewestChanges(s.search->ChangeSources()).size();
    benchmark::DoNotOptimize(events);
  }
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_GroupSearch_FeedOfAllGroups)->Unit(benchmark::kMillisecond);

// A search after each change of one group through the pages' document
// (the change itself is not measured).
void SearchAfter(benchmark::State& state, const char* group, const std::function<void(TDBPelmar&, int)>& change) {
  TSetup& s = Setup();
  TVostrelServer& server = *s.server;
  const TSearchQuery query = ParseSearchQuery(QueryOf(state));
  s.search->Search(query);
  server.SelectDocument(group);
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    change(*server.Document(), ++i);
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.search->Search(query).size());
  }
  server.CloseDocument();
}

// A task edited: the copy took the edit as it happened.
void BM_GroupSearch_AfterAnEdit(benchmark::State& state) {
  SearchAfter(state, "Skupina3", [](TDBPelmar& doc, int i) {
    TDataSet& tasks = *doc.Main();
    tasks.First();
    tasks.Edit();
    tasks.FieldByName("Module").SetAsString("upraveno" + std::to_string(i));
    doc.PostRecord(tasks);
  });
}
BENCHMARK(BM_GroupSearch_AfterAnEdit)->Arg(0)->ArgName("query")->Unit(benchmark::kMillisecond)->Iterations(3);

// A note deleted: that group is read again.
void BM_GroupSearch_AfterADeletion(benchmark::State& state) {
  SearchAfter(state, "Skupina4", [](TDBPelmar& doc, int) {
    doc.MainNotes()->First();
    doc.MainNotes()->Delete();
  });
}
BENCHMARK(BM_GroupSearch_AfterADeletion)->Arg(0)->ArgName("query")->Unit(benchmark::kMillisecond)->Iterations(2);

// Reference: one group opened as the pages open it (without the notes'
// texts, which the pages read per task).
void BM_GroupSearch_ReferenceOpenOneGroup(benchmark::State& state) {
  TSetup& s = Setup();
  for (auto _ : state) {
    auto group = std::make_unique<TGroupDocument>(s.server->App(), s.server->Enums());
    group->Open(GroupPath(s.server->FindGroup("Skupina5"), "Skupina5"));
    benchmark::DoNotOptimize(group->Lists().ActiveList.Count());
    state.PauseTiming();
    group.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GroupSearch_ReferenceOpenOneGroup)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace pv
