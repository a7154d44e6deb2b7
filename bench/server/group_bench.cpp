// A todo document of 10,000 tasks with 30,000 notes as a task group on the
// embedded Firebird engine, beside the same document as a ".pelmar" file in
// the same run: opening it as a document (with its sorted task lists), the
// overview page once open, adding one task with a note, and reading it
// with all its note texts (as the search over every group reads a group).
// Targets: opening within 3x the file, the overview within 1.5x the file's,
// one task with its note under 5 ms; reading with the note texts at least
// twice as fast as the engine reads the rows with their texts as blobs.
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/document/bench_fixture.h"
#include "bench/server/bench_folder.h"
#include "dbbackends/ibstore.h"
#include "document/pelmar.h"
#include "document/taskenums.h"
#include "document/tasklists.h"
#include "document/todobook.h"
#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "resources/cfgreader.h"
#include "server/dbpelmar.h"
#include "server/todoapp.h"
#include "server/vostrel.h"
#include "webui/pagegen.h"

namespace pv {
namespace {

// The generator of one open document: its tables, lists and enumerations
// are pointed at by the caller.
class TBenchGenerator : public TPageGenerator {
 public:
  // Fills the view of every page with the benchmark's document.
  std::function<void(TDocumentView&)> Fill;

  std::string SelectDocument(const std::string& name, const std::string&, const std::string&,
                             TDocumentView& view) override {
    Fill(view);
    return name;
  }
  std::string HomeUrl() override { return "/pelmar/index.htm"; }
  std::string DocumentFileBase() override { return ""; }
  std::string DefaultDocName() override { return "index.htm"; }
  int FontSize() override { return 0; }
  TCfgReader& ResourceReader() override { throw Exception("no resources"); }
  TTodoBook& Book() override { return book_; }

  std::string Overview() {
    std::string page;
    Generate({{"bench", "todo", "index.htm"}, "bench,todo,index.htm", {}, "", ""}, page);
    return page;
  }

 private:
  TTodoBook book_;
};

struct TSetup {
  TBenchFolder removal;
  std::string folder;
  std::string file;  // the ".pelmar" document
  std::unique_ptr<TSelvoIBStore> store;
  std::unique_ptr<TTodoApp> app;
  TTaskEnums enums;
  int32_t group = 0;
  std::string groupPath;
};

// The benchmark document as a file and as a group, once per program.
TSetup& Setup() {
  static std::unique_ptr<TSetup> setup = [] {
    ReadTimeZoneOnce();  // as the server program does
    auto s = std::make_unique<TSetup>();
    s->folder = (std::filesystem::temp_directory_path() / "pvgroupbench.XXXXXX").string();
    if (!::mkdtemp(s->folder.data())) throw std::runtime_error("no temporary folder");
    s->removal.path = s->folder;
    // The engine as the server program runs it (processes sharing the
    // database, its page cache), unless FIREBIRD names another.
    UseSharedDatabaseEngine(s->folder + "/firebird");
    s->store = std::make_unique<TSelvoIBStore>();
    s->store->DatabaseName = s->folder + "/todo.fdb";
    if (const char* mode = std::getenv("PV_BENCH_WRITES"); mode && std::string(mode) == "async") {
      // The engine's forced writes off (gfix -write async), for comparison:
      // every commit then returns before the disk has the pages.
      s->store->Connect();
      s->store->Disconnect();
      const std::string command = "gfix -write async -user SYSDBA " + s->store->DatabaseName;
      if (std::system(command.c_str()) != 0) throw std::runtime_error("gfix failed");
    }
    s->app = std::make_unique<TTodoApp>(*s->store, PV_SOURCE_DIR "/assets/server/dotazy/todo/");
    s->app->SetActive(true);
    s->enums = s->app->ReadTaskEnums();

    // The file, in the server's numbering like an exported group.
    s->file = s->folder + "/bench.pelmar";
    {
      TPelmar file;
      if (!file.Open(s->file, true, false)) throw std::runtime_error("cannot create the file");
      AssignTaskEnums(file, s->enums);
      file.LoadData();
      FillDocument(file);
      file.Close();
    }
    // The group: the same rows, written straight into the tables.
    TPelmar source;
    source.Open(s->file, false, true);
    AssignTaskEnums(source, s->enums);
    source.LoadData();
    s->group = s->app->NewGroup("bench");
    s->groupPath = GroupPath(s->group, "bench");
    TStoreTransaction transaction(*s->store);
    TDataSet& tasks = *source.Main();
    for (tasks.First(); !tasks.Eof(); tasks.Next()) {
      auto value = [&](const char* field) {
        const TField& f = tasks.FieldByName(field);
        return f.IsNull() ? TVariant::Null() : f.Value();
      };
      auto row = s->app->Execute("select * from Task where TaskID=0", 0);
      row->Append();
      row->FieldByName("TaskID").SetAsInteger(s->app->NextValue("\\Task"));
      row->FieldByName("GroupID").SetAsInteger(s->group);
      row->FieldByName("Num").SetValue(value("ID"));
      for (const char* f : {"Module", "Created", "Resolved", "Closed", "Priority", "Category", "Status", "Activity",
                            "Milestone"})
        row->FieldByName(f).SetValue(value(f));
      row->FieldByName("Notes").SetValue(value("Note"));
      row->Post();
      const int task = row->FieldByName("TaskID").AsInteger();
      TDataSet& notes = *source.MainNotes();
      for (int key : source.NoteKeysOf(source.TaskKey())) {
        notes.Locate("ID", TVariant(key));
        s->app->Execute("insert into TaskNote (NoteID, TaskID, GroupID, Created, Notes) values (%d, %d, %d, '%s', '%s')",
                        efNoResult,
                        {TVariant(s->app->NextValue("\\TaskNote")), TVariant(task), TVariant(s->group),
                         TVariant(FormatDateTime("yyyy-mm-dd hh:nn:ss", notes.FieldByName("Created").AsDateTime())),
                         TVariant(notes.FieldByName("Note").AsString())});
      }
    }
    transaction.Commit();
    return s;
  }();
  return *setup;
}

// A file document opened as the desktop opens one: lists attached, data
// loaded, lists sorted.
struct TOpenFile {
  explicit TOpenFile(TSetup& s) : lists(nullptr) {
    if (!doc.Open(s.file, false, false)) throw std::runtime_error("cannot open the file");
    lists = std::make_unique<TTaskLists>(doc, s.enums);
    lists->Attach();
    AssignTaskEnums(doc, s.enums);
    doc.LoadData();
    lists->SortAll();
  }
  void Attach(TBenchGenerator& g, TSetup& s) {
    g.Fill = [this, &s](TDocumentView& view) {
      view.SetTaskEnums(s.enums);
      view.SetDocument(&doc, lists.get());
    };
  }
  TPelmar doc;
  std::unique_ptr<TTaskLists> lists;
};

void BM_File_Open(benchmark::State& state) {
  TSetup& s = Setup();
  for (auto _ : state) {
    auto open = std::make_unique<TOpenFile>(s);
    benchmark::DoNotOptimize(open->lists->ActiveList.Count());
    state.PauseTiming();
    open.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_File_Open)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Group_Open(benchmark::State& state) {
  TSetup& s = Setup();
  for (auto _ : state) {
    auto group = std::make_unique<TGroupDocument>(*s.app, s.enums);
    group->Open(s.groupPath);
    benchmark::DoNotOptimize(group->Lists().ActiveList.Count());
    state.PauseTiming();
    group.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Group_Open)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_File_Overview(benchmark::State& state) {
  TSetup& s = Setup();
  TOpenFile open(s);
  TBenchGenerator g;
  open.Attach(g, s);
  const size_t size = g.Overview().size();
  for (auto _ : state) benchmark::DoNotOptimize(g.Overview().size());
  state.counters["KB"] = static_cast<double>(size) / 1024.0;
}
BENCHMARK(BM_File_Overview)->Unit(benchmark::kMillisecond);

void BM_Group_Overview(benchmark::State& state) {
  TSetup& s = Setup();
  TGroupDocument group(*s.app, s.enums);
  group.Open(s.groupPath);
  TBenchGenerator g;
  g.Fill = [&group](TDocumentView& view) { group.FillView(view); };
  const size_t size = g.Overview().size();
  for (auto _ : state) benchmark::DoNotOptimize(g.Overview().size());
  state.counters["KB"] = static_cast<double>(size) / 1024.0;
}
BENCHMARK(BM_Group_Overview)->Unit(benchmark::kMillisecond);

template <typename Doc>
void AddTaskWithNote(Doc& doc, int i) {
  TDataSet& tasks = *doc.Main();
  tasks.Append();
  tasks.FieldByName("Module").SetAsString("bench");
  tasks.FieldByName(doc.MainTextField()).SetAsString("A task added by the benchmark " + std::to_string(i));
  tasks.FieldByName("Created").SetAsDateTime(Now());
  tasks.FieldByName("Category").SetAsInteger(1);
  doc.PostRecord(tasks);
  TDataSet& notes = *doc.MainNotes();
  notes.Append();
  notes.FieldByName(doc.NoteTextField()).SetAsString("Its note");
  notes.FieldByName("Created").SetAsDateTime(Now());
  doc.PostRecord(notes);
}

void BM_File_AddTaskWithNote(benchmark::State& state) {
  TSetup& s = Setup();
  TOpenFile open(s);
  int i = 0;
  for (auto _ : state) AddTaskWithNote(open.doc, ++i);
  open.doc.Close();  // not saved by the benchmark's measure; a real save follows later
}
BENCHMARK(BM_File_AddTaskWithNote)->Unit(benchmark::kMicrosecond);

void BM_Group_AddTaskWithNote(benchmark::State& state) {
  TSetup& s = Setup();
  TGroupDocument group(*s.app, s.enums);
  group.Open(s.groupPath);
  int i = 0;
  for (auto _ : state) AddTaskWithNote(group.Document(), ++i);
}
BENCHMARK(BM_Group_AddTaskWithNote)->Unit(benchmark::kMicrosecond)->Iterations(200);

// References for the engine: the group's rows with and without their
// texts (text blobs, which the engine reads one by one).
void BM_Engine_ReadRowsWithTexts(benchmark::State& state) {
  TSetup& s = Setup();
  for (auto _ : state) {
    auto a = s.app->Execute("select * from Task where GroupID=%d", efReadOnly | efForwardOnly, {TVariant(s.group)});
    auto b = s.app->Execute("select * from TaskNote where GroupID=%d", efReadOnly | efForwardOnly, {TVariant(s.group)});
    benchmark::DoNotOptimize(a->RecordCount() + b->RecordCount());
  }
}
BENCHMARK(BM_Engine_ReadRowsWithTexts)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Engine_ReadRowsWithoutTexts(benchmark::State& state) {
  TSetup& s = Setup();
  for (auto _ : state) {
    auto a = s.app->Execute("select TaskID, Num, Module, Created, Activity from Task where GroupID=%d",
                            efReadOnly | efForwardOnly, {TVariant(s.group)});
    auto b = s.app->Execute("select NoteID, TaskID, Created from TaskNote where GroupID=%d", efReadOnly | efForwardOnly,
                            {TVariant(s.group)});
    benchmark::DoNotOptimize(a->RecordCount() + b->RecordCount());
  }
}
BENCHMARK(BM_Engine_ReadRowsWithoutTexts)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Engine_ReadTaskRowsWithTexts(benchmark::State& state) {
  TSetup& s = Setup();
  for (auto _ : state) {
    auto a = s.app->Execute("select * from Task where GroupID=%d", efReadOnly | efForwardOnly, {TVariant(s.group)});
    benchmark::DoNotOptimize(a->RecordCount());
  }
}
BENCHMARK(BM_Engine_ReadTaskRowsWithTexts)->Unit(benchmark::kMillisecond)->Iterations(3);

// References of opening a group: plain QSqlQuery on a connection of its
// own reads the rows that opening reads (every column of the group's
// tasks, their texts included; the notes without their texts, which wait
// for a page that lists them), each value taken once as Qt gives it: the
// texts as blobs, as opening read them before, and with the statements
// opening runs (the texts inline, TDBPelmar::kInlineTextBytes).
void ReadWithQSqlQuery(benchmark::State& state, const std::function<std::vector<QString>(TSetup&)>& statements) {
  TSetup& s = Setup();
  const QString connection = QStringLiteral("bench-reference");
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), connection);
    db.setDatabaseName(QString::fromStdString(s.store->DatabaseName));
    db.setUserName(QStringLiteral("SYSDBA"));  // as the store connects
    if (!db.open()) throw std::runtime_error("reference connection: " + db.lastError().text().toStdString());
    const std::vector<QString> queries = statements(s);
    for (auto _ : state) {
      int64_t values = 0;
      for (const QString& sql : queries) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(sql)) throw std::runtime_error(query.lastError().text().toStdString());
        const int columns = query.record().count();
        while (query.next())
          for (int i = 0; i < columns; ++i) values += query.value(i).isNull() ? 0 : 1;
      }
      benchmark::DoNotOptimize(values);
    }
  }
  QSqlDatabase::removeDatabase(connection);
}

void BM_Engine_QSqlQuerySameRowsAsOpening(benchmark::State& state) {
  ReadWithQSqlQuery(state, [](TSetup& s) {
    const QString group = QString::number(s.group);
    return std::vector<QString>{"select * from Task where GroupID=" + group,
                                "select NoteID, TaskID, GroupID, Created, ReporterID from TaskNote where GroupID=" + group};
  });
}
BENCHMARK(BM_Engine_QSqlQuerySameRowsAsOpening)->Unit(benchmark::kMillisecond)->Iterations(5);

// The texts inline: the group's own statements, so few long texts that
// no second statement follows.
std::string InlineText(TSetup& s, const char* column) {
  return s.store->Expand(Format("{db.memo.inline(%s,%d)}, {db.memo.length(%s)}",
                                {std::string(column), TDBPelmar::kInlineTextBytes, std::string(column)}));
}

void BM_Engine_QSqlQuerySameStatementsAsOpening(benchmark::State& state) {
  ReadWithQSqlQuery(state, [](TSetup& s) {
    const QString group = QString::number(s.group);
    return std::vector<QString>{
        QString::fromStdString("select TaskID, GroupID, Num, Module, Created, Resolved, Closed, " + InlineText(s, "Notes") +
                               ", Priority, Category, Status, Activity, Milestone, ReporterID, SolverID from Task "
                               "where GroupID=") + group,
        "select NoteID, TaskID, GroupID, Created, ReporterID from TaskNote where GroupID=" + group};
  });
}
BENCHMARK(BM_Engine_QSqlQuerySameStatementsAsOpening)->Unit(benchmark::kMillisecond)->Iterations(5);

// What the search over every group reads of a group: opened, then the
// texts of all its notes. Beside the engine's reading of every row with its
// texts (BM_Engine_ReadRowsWithTexts: the texts as blobs, as the group was
// read before) and the notes' texts alone both ways.
void BM_Group_OpenWithNoteTexts(benchmark::State& state) {
  TSetup& s = Setup();
  for (auto _ : state) {
    auto group = std::make_unique<TDBPelmar>(*s.app);
    AssignTaskEnums(*group, s.enums);
    group->Open(s.groupPath, false, false);
    group->LoadNoteTexts();
    benchmark::DoNotOptimize(group->MainNotes()->RecordCount());
    state.PauseTiming();
    group.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Group_OpenWithNoteTexts)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Engine_QSqlQueryNoteTexts(benchmark::State& state) {
  const bool inlined = state.range(0) == 1;
  ReadWithQSqlQuery(state, [inlined](TSetup& s) {
    const QString group = QString::number(s.group);
    return std::vector<QString>{
        QString::fromStdString("select NoteID, " + (inlined ? InlineText(s, "Notes") : std::string("Notes")) +
                               " from TaskNote where GroupID=") + group};
  });
}
BENCHMARK(BM_Engine_QSqlQueryNoteTexts)->Arg(0)->Arg(1)->ArgName("inline")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace pv
