// The in-memory tables at the size of a large document: 10,000 tasks and
// 30,000 notes. Targets: saving and loading the packets of both tables
// under 50 ms each; the tables together under 40 MB (reported as counters).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>

#include "foundation/memtable.h"
#include "foundation/stream.h"

namespace pv {
namespace {

// kNotes' loop also uses kTasks to pick each note's PID, so every note points at a task ID between
// 1 and kTasks.
constexpr int kTasks = 10000;
constexpr int kNotes = 30000;

// Field definitions and the primary index on ID are set up before CreateDataSet, the order both
// table builders keep.
std::unique_ptr<TMemTable> TaskTable() {
  auto t = std::make_unique<TMemTable>("Main");
  t->AddFieldDef("ID", TFieldType::Integer, 0, true);
  t->AddFieldDef("Module", TFieldType::String, 40);
  t->AddFieldDef("Created", TFieldType::DateTime);
  t->AddFieldDef("Resolved", TFieldType::DateTime);
  t->AddFieldDef("Closed", TFieldType::DateTime);
  t->AddFieldDef("Note", TFieldType::Memo);
  t->AddFieldDef("Priority", TFieldType::Integer);
  t->AddFieldDef("Category", TFieldType::Integer);
  t->AddFieldDef("Status", TFieldType::Integer);
  t->AddFieldDef("Activity", TFieldType::Integer);
  t->AddFieldDef("Milestone", TFieldType::Date);
  t->AddFieldDef("ReporterID", TFieldType::String, 40);
  t->AddFieldDef("SolverID", TFieldType::String, 40);
  t->SetPrimaryIndex("ID", "ID");
  t->CreateDataSet();
  return t;
}

std::unique_ptr<TMemTable> NoteTable() {
  auto t = std::make_unique<TMemTable>("MainNotes");
  t->AddFieldDef("ID", TFieldType::Integer, 0, true);
  t->AddFieldDef("PID", TFieldType::Integer);
  t->AddFieldDef("Created", TFieldType::DateTime);
  t->AddFieldDef("Note", TFieldType::Memo);
  t->AddFieldDef("ReporterID", TFieldType::String, 40);
  t->SetPrimaryIndex("ID", "ID");
  t->CreateDataSet();
  return t;
}

// A task description of a typical length (about 200 bytes of CP1250 text).
std::string Text(int i) {
  // CP1250: "Po uložení dokumentu se neobnoví seznam úkolů ..."
  return "Po ulo\x9E" "en\xED dokumentu se neobnov\xED seznam \xFA" "kol\xF9 (" + std::to_string(i) +
         "). Postup: otev\xF8\xED" "t \xFA" "koln\xED" "k, zm\xEC" "nit \xFA" "kol, ulo\x9E" "it a znovu na\xE8\xED" "st str\xE1nku.";
}

// The fields are looked up once, before the loop; each Append and Post pair then writes one
// record. Resolved, Closed, Milestone and SolverID are left unset.
void FillTasks(TMemTable& t) {
  TField& id = t.FieldByName("ID");
  TField& module = t.FieldByName("Module");
  TField& created = t.FieldByName("Created");
  TField& note = t.FieldByName("Note");
  TField& priority = t.FieldByName("Priority");
  TField& category = t.FieldByName("Category");
  TField& status = t.FieldByName("Status");
  TField& activity = t.FieldByName("Activity");
  TField& reporter = t.FieldByName("ReporterID");
  for (int i = 1; i <= kTasks; ++i) {
    t.Append();
    id.SetAsInteger(i);
    module.SetAsString("Modul " + std::to_string(i % 20));
    // Created advances by a tenth per task: task 1 gets 45000.1 and task 10000 gets 46000.
    created.SetAsDateTime(45000 + i / 10.0);
    note.SetAsString(Text(i));
    priority.SetAsInteger(i % 7 + 1);
    category.SetAsInteger(i % 4 + 1);
    status.SetAsInteger(1);
    activity.SetAsInteger(i % 8 + 1);
    reporter.SetAsString("alice");
    t.Post();
  }
}

// PID cycles over the tasks as i % kTasks + 1, so each task gets three notes. Note 1 goes to task
// 2, note 9999 to task 10000, and note 10000 wraps to task 1. Each note keeps only the first 120
// bytes of Text(i).
void FillNotes(TMemTable& t) {
  TField& id = t.FieldByName("ID");
  TField& pid = t.FieldByName("PID");
  TField& created = t.FieldByName("Created");
  TField& note = t.FieldByName("Note");
  TField& reporter = t.FieldByName("ReporterID");
  for (int i = 1; i <= kNotes; ++i) {
    t.Append();
    id.SetAsInteger(i);
    pid.SetAsInteger(i % kTasks + 1);
    created.SetAsDateTime(45000 + i / 30.0);
    note.SetAsString(Text(i).substr(0, 120));
    reporter.SetAsString("bob");
    t.Post();
  }
}

// uordblks is glibc's count of bytes in allocated heap chunks. Blocks that malloc maps separately
// are counted in hblkhd instead, so they are not included here.
size_t HeapInUse() { return mallinfo2().uordblks; }

// Both tables are destroyed at the end of each iteration, so every iteration measures its growth
// from a similar heap. The counter reports the growth of the last iteration only.
void BM_AppendTasksAndNotes(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    size_t before = HeapInUse();
    auto tasks = TaskTable();
    auto notes = NoteTable();
    FillTasks(*tasks);
    FillNotes(*notes);
    // The growth is read while both tables are still alive, before the unique_ptrs release them at
    // the end of the loop body.
    bytes = HeapInUse() - before;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["heap_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_AppendTasksAndNotes)->Unit(benchmark::kMillisecond);

void BM_LocateByKey(benchmark::State& state) {
  auto notes = NoteTable();
  FillNotes(*notes);
  int key = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(notes->Locate("ID", key));
    // Keys step by 7 and wrap on kNotes: 1, 8, 15, and so on.
    key = key % kNotes + 7;
  }
}
BENCHMARK(BM_LocateByKey);

// Building and filling both tables here keeps that work outside the timed loops of the packet
// benchmarks.
struct Packets {
  std::unique_ptr<TMemTable> tasks = TaskTable();
  std::unique_ptr<TMemTable> notes = NoteTable();
  Packets() {
    FillTasks(*tasks);
    FillNotes(*notes);
  }
};

void BM_SavePackets(benchmark::State& state) {
  Packets p;
  size_t size = 0;
  for (auto _ : state) {
    // Fresh streams in each iteration make the reported size that of a single save of both tables.
    TMemoryStream a, b;
    p.tasks->SaveToStream(a);
    p.notes->SaveToStream(b);
    size = static_cast<size_t>(a.Size() + b.Size());
  }
  state.counters["packet_MB"] = static_cast<double>(size) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SavePackets)->Unit(benchmark::kMillisecond);

void BM_LoadPackets(benchmark::State& state) {
  Packets p;
  // The packets are saved once, outside the loop; only the loading is timed.
  TMemoryStream a, b;
  p.tasks->SaveToStream(a);
  p.notes->SaveToStream(b);
  for (auto _ : state) {
    TMemTable tasks, notes;
    // Each load reads from the stream's current position, and after the first iteration that
    // position is at the end. Rewinding to 0 makes every iteration read the whole packet.
    a.SetPosition(0);
    b.SetPosition(0);
    tasks.LoadFromStream(a);
    notes.LoadFromStream(b);
    benchmark::DoNotOptimize(tasks.RecordCount() + notes.RecordCount());
  }
}
BENCHMARK(BM_LoadPackets)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pv
