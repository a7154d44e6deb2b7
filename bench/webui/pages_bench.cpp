// Page generation on a large document: 10,000 tasks with 3 notes each, the
// three task lists kept as the desktop program keeps them. Measures the
// overview, the resolved and closed lists, one task's detail page and the
// update action (an edit followed by its redirect).
#include <benchmark/benchmark.h>

#include "bench/document/bench_fixture.h"

#include <memory>

#include <string>
#include <vector>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "document/todobook.h"
#include "foundation/dataset.h"
#include "foundation/datetime.h"
#include "foundation/text.h"
#include "webui/pagegen.h"

namespace pv {
namespace {

constexpr int kTasks = 10000;

std::string TimeKey(const TDataSet& t, const char* field) {
  return FormatDateTime("yyyymmddhhnnss", t.FieldByName(field).AsDateTime());
}

int Rank(const std::string& code, std::initializer_list<const char*> order) {
  int rank = 1;
  for (const char* c : order) {
    if (SameText(code, c)) return rank;
    ++rank;
  }
  return 1;
}

// The desktop's lists: open tasks by activity, priority, category and age;
// resolved by resolution time; closed newest first.
struct TaskLists {
  TDataNavigator Active, Resolved, Closed;

  explicit TaskLists(TPelmar& doc) {
    const TTaskEnums& e = DesktopTaskEnums();
    for (TDataNavigator* list : {&Active, &Resolved, &Closed}) {
      list->SetDataSet(doc.Main());
      list->SetKeyField("ID");
    }
    Active.OnGetKey = [&e](TDataNavigator&, TDataSet& t, std::string& key) {
      auto code = [&](const char* f, const TTaskEnum& en) {
        const TField& field = t.FieldByName(f);
        return field.IsNull() ? en.DefaultCode() : en.Enum().NameOf(field.AsInteger(), "");
      };
      const int rank =
          Rank(code("Activity", e.Activity),
               {"testing", "developing", "scheduledTesting", "scheduledDevelopment", "notStarted"}) * 100 +
          Rank(code("Priority", e.Priority),
               {"highFix", "mediumFix", "lowFix", "highWhenIdle", "mediumWhenIdle", "lowWhenIdle", "dontFix"}) * 10 +
          Rank(code("Category", e.Category), {"bug", "question", "task", "feature"});
      const std::string digits = std::to_string(rank);
      key = std::string(5 - digits.size(), '0') + digits + TimeKey(t, "Created");
    };
    Resolved.OnGetKey = [](TDataNavigator&, TDataSet& t, std::string& key) { key = TimeKey(t, "Resolved"); };
    Closed.OnGetKey = [](TDataNavigator&, TDataSet& t, std::string& key) { key = TimeKey(t, "Closed"); };
    Closed.Ascending = false;
    doc.OnAddRecord = [this, &doc](TDataSet& t, bool loading) {
      if (&t != doc.Main()) return;
      if (TDataNavigator* list = ListOf(doc.TaskState())) {
        list->Add();
        if (!loading) list->Sort();
      }
    };
    doc.OnChangeRecord = [this, &doc](TDataSet& t) {
      if (&t != doc.Main()) return;
      TDataNavigator* target = ListOf(doc.TaskState());
      if (!target) return;
      for (TDataNavigator* other : {&Active, &Resolved, &Closed}) {
        if (other != target && other->Remove()) {
          target->Add();
          target->Sort();
          return;
        }
      }
      target->Update();
    };
  }

  TDataNavigator* ListOf(int state) {
    return state == 0 ? &Active : state == 1 ? &Resolved : state == 2 ? &Closed : nullptr;
  }
  void SortAll() {
    for (TDataNavigator* list : {&Active, &Resolved, &Closed}) list->Sort();
  }
};

// The benchmark document (bench/document/bench_fixture.h), its tasks filed
// into the lists as if loaded, sorted once.
void Fill(TPelmar& doc, TaskLists& lists) {
  auto filed = doc.OnAddRecord;
  doc.OnAddRecord = [&](TDataSet& t, bool) { filed(t, true); };
  FillDocument(doc);
  doc.OnAddRecord = filed;
  lists.SortAll();
}

class BenchGenerator : public TPageGenerator {
 public:
  BenchGenerator(TPelmar& doc, TaskLists& lists) : doc_(doc), lists_(lists) {}

  std::string SelectDocument(const std::string&, const std::string&, const std::string&) override {
    const TTaskEnums& e = DesktopTaskEnums();
    Document = &doc_;
    Tasks = doc_.Main();
    TaskNotes = doc_.MainNotes();
    ActiveList = &lists_.Active;
    ResolvedList = &lists_.Resolved;
    ClosedList = &lists_.Closed;
    Categories = &e.Category.Enum();
    Statuses = &e.Status.Enum();
    Activities = &e.Activity.Enum();
    Priorities = &e.Priority.Enum();
    CategoryTexts = Utf8ToCp1250("bug=chyba,task=úkol,feature=námět,question=otázka");
    StatusTexts = Utf8ToCp1250("active=aktivní,bugFixed=opraveno,bugNoReproduce=neopakovatelné");
    ActivityTexts = Utf8ToCp1250("notStarted=čeká,developing=ve výrobě,complete=hotovo,closed=uzavřeno");
    PriorityTexts = Utf8ToCp1250("highFix=musí se vyřešit !!,highWhenIdle=až bude čas !!");
    DefaultCategory = e.Category.DefaultCode();
    DefaultStatus = e.Status.DefaultCode();
    DefaultActivity = e.Activity.DefaultCode();
    DefaultPriority = e.Priority.DefaultCode();
    return "bench";
  }
  std::string HomeUrl() override { return "/pelmar/index.htm"; }
  std::string DocumentFileBase() override { return doc_.Name(); }
  std::string DefaultDocName() override { return "index.htm"; }
  int FontSize() override { return 10; }
  TCfgReader& ResourceReader() override { throw Exception("no resources"); }
  TTodoBook& Book() override { return book_; }

 private:
  TPelmar& doc_;
  TaskLists& lists_;
  TTodoBook book_;
};

struct World {
  TPelmar doc;
  std::unique_ptr<TaskLists> lists;
  std::unique_ptr<BenchGenerator> gen;

  World() {
    const TTaskEnums& e = DesktopTaskEnums();
    AssignTaskEnums(doc, e);
    doc.OpenInMemory("/bench/web");
    doc.StartTracking();
    lists = std::make_unique<TaskLists>(doc);
    Fill(doc, *lists);
    gen = std::make_unique<BenchGenerator>(doc, *lists);
    gen->SetUser("alice");
  }

  std::string Get(std::vector<std::string> segments, const TQueryParams& params = {}) {
    std::string pathText;
    for (const std::string& s : segments) pathText += (pathText.empty() ? "" : ",") + s;
    return gen->Generate(segments, pathText, params, "", "");
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void RunPage(benchmark::State& state, std::vector<std::string> segments) {
  World& w = TheWorld();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string page = w.Get(segments);
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}

void BM_Overview(benchmark::State& state) { RunPage(state, {"web", "todo", "index.htm"}); }
void BM_ResolvedPage(benchmark::State& state) { RunPage(state, {"web", "todo", "resolved.htm"}); }
void BM_HistoryPage(benchmark::State& state) { RunPage(state, {"web", "todo", "history.htm"}); }
void BM_DetailPage(benchmark::State& state) { RunPage(state, {"web", "todo", "5000", "index.htm"}); }
// Another task each time, as a user reading tasks one after the other:
// the document finds a task's notes by walking all notes.
void BM_DetailPageNextTask(benchmark::State& state) {
  World& w = TheWorld();
  int task = 0;
  for (auto _ : state) {
    task = task % kTasks + 1;
    std::string page = w.Get({"web", "todo", std::to_string(task), "index.htm"});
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
BENCHMARK(BM_ResolvedPage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_HistoryPage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DetailPage)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DetailPageNextTask)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EditForm)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_UpdateEdit)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace pv
