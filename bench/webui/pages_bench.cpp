// Page generation on a large document: 10,000 tasks with 3 notes each, the
// three task lists kept by TTaskLists as the programs keep them. Measures
// the overview (plain, and with a web link in every task text), the
// resolved and closed lists, detail pages and the update action (an edit
// followed by its redirect).
#include <benchmark/benchmark.h>

#include "bench/document/bench_fixture.h"

#include <cstdint>
#include <memory>
#include <optional>

#include <string>
#include <vector>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "document/tasklists.h"
#include "document/todobook.h"
#include "foundation/dataset.h"
#include "foundation/datetime.h"
#include "foundation/text.h"
#include "webui/pagegen.h"

namespace pv {
namespace {

constexpr int kTasks = 10000;

// The benchmark document (bench/document/bench_fixture.h), its tasks filed
// into the lists as if loaded, sorted once.
void Fill(TPelmar& doc, TTaskLists& lists, bool webLinks) {
  auto filed = doc.OnAddRecord;
  doc.OnAddRecord = [&](TDataSet& t, bool) { filed(t, true); };
  FillDocument(doc, webLinks);
  doc.OnAddRecord = filed;
  lists.SortAll();
}

class BenchGenerator : public TPageGenerator {
 public:
  BenchGenerator(TPelmar& doc, TTaskLists& lists) : doc_(doc), lists_(lists) {}

  std::string SelectDocument(const std::string&, const std::string&, const std::string&, TDocumentView& view) override {
    const TTaskEnums& e = DesktopTaskEnums();
    view.SetDocument(&doc_, &lists_);
    view.Categories = &e.Category.Enum();
    view.Statuses = &e.Status.Enum();
    view.Activities = &e.Activity.Enum();
    view.Priorities = &e.Priority.Enum();
    view.SetEnumTexts(Utf8ToCp1250("bug=chyba,task=úkol,feature=námět,question=otázka"),
                      Utf8ToCp1250("active=aktivní,bugFixed=opraveno,bugNoReproduce=neopakovatelné"),
                      Utf8ToCp1250("notStarted=čeká,developing=ve výrobě,complete=hotovo,closed=uzavřeno"),
                      Utf8ToCp1250("highFix=musí se vyřešit !!,highWhenIdle=až bude čas !!"));
    view.DefaultCategory = e.Category.DefaultCode();
    view.DefaultStatus = e.Status.DefaultCode();
    view.DefaultActivity = e.Activity.DefaultCode();
    view.DefaultPriority = e.Priority.DefaultCode();
    return "bench";
  }
  // The pages are alice's.
  std::string LogonUser() override { return "alice"; }
  std::string HomeUrl() override { return "/pelmar/index.htm"; }
  std::string DocumentFileBase() override { return doc_.Name(); }
  std::string DefaultDocName() override { return "index.htm"; }
  int FontSize() override { return 10; }
  // Set: the list pages keep their rows between requests, as the desktop
  // program's do.
  std::optional<uint64_t> RowsStamp;
  std::optional<uint64_t> ListRowsStamp() override { return RowsStamp; }
  TCfgReader& ResourceReader() override { throw Exception("no resources"); }
  TTodoBook& Book() override { return book_; }
  // A fixed clock: the footer's time stays the same, and so does the digest.
  TDateTime CurrentTime() override { return EncodeDateTime({2026, 12, 15, 9, 30, 0, 0}); }

 private:
  TPelmar& doc_;
  TTaskLists& lists_;
  TTodoBook book_;
};

struct World {
  TPelmar doc;
  std::unique_ptr<TTaskLists> lists;
  std::unique_ptr<BenchGenerator> gen;

  explicit World(bool webLinks) {
    const TTaskEnums& e = DesktopTaskEnums();
    AssignTaskEnums(doc, e);
    doc.OpenInMemory("/bench/web");
    doc.StartTracking();
    lists = std::make_unique<TTaskLists>(doc, e);
    lists->Attach();
    Fill(doc, *lists, webLinks);
    gen = std::make_unique<BenchGenerator>(doc, *lists);
  }

  std::string Get(std::vector<std::string> segments, const TQueryParams& params = {}) {
    std::string pathText;
    for (const std::string& s : segments) pathText += (pathText.empty() ? "" : ",") + s;
    return gen->Generate({std::move(segments), std::move(pathText), params, "", ""});
  }
};

World& TheWorld() {
  static World world(false);
  return world;
}

// The same document with a web link at the start of every task text.
World& LinkWorld() {
  static World world(true);
  return world;
}

// FNV-1a of the page: a change of the generator that should not change
// the pages shows as another digest.
uint32_t Digest(const std::string& page) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : page) hash = (hash ^ c) * 16777619u;
  return hash;
}

void RunPage(benchmark::State& state, std::vector<std::string> segments, World& w = TheWorld()) {
  std::string page;
  for (auto _ : state) {
    page = w.Get(segments);
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_bytes"] = static_cast<double>(page.size());
  state.counters["page_digest"] = static_cast<double>(Digest(page));
}

void BM_Overview(benchmark::State& state) { RunPage(state, {"web", "todo", "index.htm"}); }
void BM_OverviewWebLinks(benchmark::State& state) { RunPage(state, {"web", "todo", "index.htm"}, LinkWorld()); }
// The overview as the web server builds it: into the buffer of the page
// before, so the page needs no new memory.
void RunOverviewIntoBuffer(benchmark::State& state) {
  World& w = TheWorld();
  const std::vector<std::string> segments = {"web", "todo", "index.htm"};
  std::string page;
  for (auto _ : state) {
    page.clear();
    w.gen->Generate({segments, "web,todo,index.htm", {}, "", ""}, page);
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_bytes"] = static_cast<double>(page.size());
  state.counters["page_digest"] = static_cast<double>(Digest(page));
}
void BM_OverviewReusedBuffer(benchmark::State& state) { RunOverviewIntoBuffer(state); }
// The desktop program's case: the list's rows kept from the request before
// (nothing changed in between), the page around them written afresh.
void BM_OverviewKeptRows(benchmark::State& state) {
  TheWorld().gen->RowsStamp = 0;
  RunOverviewIntoBuffer(state);
  TheWorld().gen->RowsStamp.reset();
}
void BM_ResolvedPage(benchmark::State& state) { RunPage(state, {"web", "todo", "resolved.htm"}); }
void BM_HistoryPage(benchmark::State& state) { RunPage(state, {"web", "todo", "history.htm"}); }
void BM_DetailPage(benchmark::State& state) { RunPage(state, {"web", "todo", "5000", "index.htm"}); }
// Another task each time, as a user reading tasks one after the other.
void BM_DetailPageNextTask(benchmark::State& state) {
  World& w = TheWorld();
  int task = 0;
  for (auto _ : state) {
    task = task % kTasks + 1;
    std::string page = w.Get({"web", "todo", std::to_string(task), "index.htm"});
    benchmark::DoNotOptimize(page);
  }
}
// Reference: the same pages plus the walk over all notes that each detail
// page made before the document kept an index of the notes of every task.
void BM_DetailPageNextTask_ReferenceScan(benchmark::State& state) {
  World& w = TheWorld();
  TDataSet& notes = *w.doc.MainNotes();
  TField& parent = notes.FieldByName("PID");
  TDataNavigator list;
  list.SetDataSet(&notes);
  list.SetKeyField("ID");
  int task = 0;
  for (auto _ : state) {
    task = task % kTasks + 1;
    std::string page = w.Get({"web", "todo", std::to_string(task), "index.htm"});
    list.Clear();
    for (notes.First(); !notes.Eof(); notes.Next())
      if (!parent.IsNull() && parent.AsInteger() == task) list.Add();
    list.Sort();
    benchmark::DoNotOptimize(page);
  }
}
void BM_EditForm(benchmark::State& state) { RunPage(state, {"web", "todo", "5000", "edit.htm"}); }

// An edit of one open task's module and text, ending in its redirect.
void BM_UpdateEdit(benchmark::State& state) {
  World& w = TheWorld();
  int i = 0;
  for (auto _ : state) {
    const TQueryParams params{{"ID", "4999"}, {"Module", "modul" + std::to_string(++i % 40)}, {"Note", "text"}};
    try {
      w.Get({"web", "todo", "update.exe"}, params);
    } catch (const ERedirect& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
}

BENCHMARK(BM_Overview)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OverviewWebLinks)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OverviewReusedBuffer)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OverviewKeptRows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ResolvedPage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_HistoryPage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DetailPage)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DetailPageNextTask)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DetailPageNextTask_ReferenceScan)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EditForm)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_UpdateEdit)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace pv
