// The change feed's events of the benchmark document (10,000 tasks, 30,000
// notes): the newest 50 from one pass over both tables, beside a plain
// walk of the two tables reading the same fields and beside gathering every
// event and sorting them all; and of ten such documents at once, as over
// Vostrel's groups (ten sources of the one document: every event ties
// ten times, the worst case of ties).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/document/bench_fixture.h"
#include "document/changefeed.h"
#include "document/pelmar.h"
#include "foundation/dataset.h"

namespace pv {
namespace {

TPelmar& FeedDocument() {
  static std::unique_ptr<TPelmar> doc = BuildDocument();
  return *doc;
}

void BM_NewestChanges(benchmark::State& state) {
  TPelmar& doc = FeedDocument();
  const std::vector<TChangeSource> sources(static_cast<size_t>(state.range(0)), TChangeSource{&doc, "bench", {}});
  for (auto _ : state) benchmark::DoNotOptimize(NewestChanges(sources));
}
BENCHMARK(BM_NewestChanges)->Arg(1)->Arg(10)->ArgName("documents")->Unit(benchmark::kMillisecond);

// Reference: one walk of both tables reading the fields the feed reads,
// nothing kept.
void BM_NewestChanges_ReferenceWalk(benchmark::State& state) {
  TPelmar& doc = FeedDocument();
  TDataSet& tasks = *doc.Main();
  TDataSet& notes = *doc.MainNotes();
  for (auto _ : state) {
    double sum = 0;
    const TField& activity = tasks.FieldByName("Activity");
    const TField& created = tasks.FieldByName("Created");
    const TField& resolved = tasks.FieldByName("Resolved");
    const TField& closed = tasks.FieldByName("Closed");
    for (tasks.First(); !tasks.Eof(); tasks.Next())
      sum += activity.AsInteger() + created.AsDateTime() + resolved.AsDateTime() + closed.AsDateTime();
    const TField& parent = notes.FieldByName("PID");
    const TField& noteCreated = notes.FieldByName("Created");
    for (notes.First(); !notes.Eof(); notes.Next()) sum += parent.AsInteger() + noteCreated.AsDateTime();
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_NewestChanges_ReferenceWalk)->Unit(benchmark::kMillisecond);

// Reference: every event gathered, then all of them sorted.
void BM_NewestChanges_ReferenceSortAll(benchmark::State& state) {
  TPelmar& doc = FeedDocument();
  TDataSet& tasks = *doc.Main();
  TDataSet& notes = *doc.MainNotes();
  for (auto _ : state) {
    std::vector<TChangeEvent> all;
    const TField& id = tasks.FieldByName("ID");
    for (tasks.First(); !tasks.Eof(); tasks.Next())
      for (auto [kind, name] : {std::pair{TChangeKind::Created, "Created"}, {TChangeKind::Resolved, "Resolved"},
                                {TChangeKind::Closed, "Closed"}}) {
        const TField& field = tasks.FieldByName(name);
        if (field.IsNull()) continue;
        TChangeEvent e;
        e.Kind = kind;
        e.Time = field.AsDateTime();
        e.Number = e.Task = id.AsInteger();
        all.push_back(std::move(e));
      }
    const TField& note = notes.FieldByName("ID");
    const TField& parent = notes.FieldByName("PID");
    const TField& created = notes.FieldByName("Created");
    for (notes.First(); !notes.Eof(); notes.Next()) {
      TChangeEvent e;
      e.Kind = TChangeKind::NoteAdded;
      e.Time = created.AsDateTime();
      e.Number = e.Task = parent.AsInteger();
      e.Note = note.AsInteger();
      all.push_back(std::move(e));
    }
    std::sort(all.begin(), all.end(), ChangeIsNewer);
    all.resize(kChangeFeedLength);
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_NewestChanges_ReferenceSortAll)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pv
