#include "document/changefeed.h"

#include <algorithm>
#include <queue>
#include <unordered_map>
#include <utility>

#include "document/pelmar.h"
#include "document/taskcodes.h"
#include "foundation/dataset.h"
#include "foundation/enums.h"
#include "foundation/errors.h"
#include "foundation/log.h"

namespace pv {
namespace {

// Puts a table's current record back where it was when the keeper was
// made: located by its key, then Eof or Bof as they were.
class TCursorKeeper {
 public:
  TCursorKeeper(TDataSet& table, const TField& key) : table_(table), key_(key) {
    if (table.State() != TDataSetState::Browse)
      table.DatabaseError("The changes cannot be read while a record is being edited");
    had_ = !table.IsEmpty();
    if (!had_) return;
    value_ = key.AsInt64();
    eof_ = table.Eof();
    bof_ = table.Bof();
  }
  ~TCursorKeeper() noexcept {
    if (!had_) return;
    try {
      if (table_.State() != TDataSetState::Browse || !table_.LocateKey(key_, value_)) return;
      if (eof_)
        table_.Next();
      else if (bof_)
        table_.Prior();
    } catch (const std::exception& e) {
      LogError(std::string("The current record of ") + table_.Name() + " was not restored: " + e.what());
    }
  }
  TCursorKeeper(const TCursorKeeper&) = delete;
  TCursorKeeper& operator=(const TCursorKeeper&) = delete;

 private:
  TDataSet& table_;
  const TField& key_;
  bool had_ = false;
  int64_t value_ = 0;
  bool eof_ = false;
  bool bof_ = false;
};

// Whether an activity number says deleted, as TPelmar::TaskState decides,
// remembered per number.
class TDeletedActivities {
 public:
  explicit TDeletedActivities(const TEnum* activities) : activities_(activities) {
    if (activities && activities->Count() > 0) fallback_ = activities->Code(0);
  }
  bool Deleted(const TField& activity) {
    if (!activities_ || activity.IsNull()) return false;
    const int number = activity.AsInteger();
    auto [at, added] = known_.try_emplace(number, false);
    if (added) at->second = ActivityState(activities_->NameOf(number, fallback_)) == TPelmar::tsDeleted;
    return at->second;
  }

 private:
  const TEnum* activities_;
  std::string fallback_;
  std::unordered_map<int, bool> known_;
};

// The newest `count` events offered, the oldest of them on top.
class TNewestEvents {
 public:
  explicit TNewestEvents(size_t count) : count_(count) {}
  // Whether an event of this time could still be kept (a cheap test before
  // the event is made).
  bool MayKeep(TDateTime time) const {
    return count_ > 0 && (heap_.size() < count_ || time >= heap_.top().Time);
  }
  void Offer(TChangeEvent event) {
    if (count_ == 0) return;
    if (heap_.size() < count_) {
      heap_.push(std::move(event));
    } else if (ChangeIsNewer(event, heap_.top())) {
      heap_.pop();
      heap_.push(std::move(event));
    }
  }
  // The kept events, newest first.
  std::vector<TChangeEvent> Take() {
    std::vector<TChangeEvent> events;
    events.reserve(heap_.size());
    while (!heap_.empty()) {
      events.push_back(heap_.top());
      heap_.pop();
    }
    std::reverse(events.begin(), events.end());
    return events;
  }

 private:
  struct TNewerFirst {
    bool operator()(const TChangeEvent& a, const TChangeEvent& b) const { return ChangeIsNewer(a, b); }
  };
  size_t count_;
  // With "newer" as the heap's "less", the top is the oldest kept.
  std::priority_queue<TChangeEvent, std::vector<TChangeEvent>, TNewerFirst> heap_;
};

TChangeEvent MakeEvent(TChangeKind kind, TDateTime time, int number, int task, int note, size_t source) {
  TChangeEvent e;
  e.Kind = kind;
  e.Time = time;
  e.Number = number;
  e.Task = task;
  e.Note = note;
  e.Source = source;
  return e;
}

// One pass over both tables of a source, offering its events.
void OfferEvents(const TChangeSource& source, size_t index, TNewestEvents& newest) {
  TPelmar& doc = *source.Document;
  TDataSet& tasks = *doc.Main();
  TDataSet& notes = *doc.MainNotes();
  const TField& taskKey = tasks.FieldByName(doc.KeyFieldName(TPelmar::kMainTable));
  const TField& noteKey = notes.FieldByName(doc.KeyFieldName(TPelmar::kNotesTable));
  TCursorKeeper keepTask(tasks, taskKey);
  TCursorKeeper keepNote(notes, noteKey);

  const TField& number = tasks.FieldByName(source.Fields.TaskNumber);
  const TField& activity = tasks.FieldByName("Activity");
  const TField& created = tasks.FieldByName("Created");
  const TField& resolved = tasks.FieldByName("Resolved");
  const TField& closed = tasks.FieldByName("Closed");
  TDeletedActivities deleted(doc.ActivityEnum);
  // The tasks that are not deleted: key -> number, ascending by key.
  std::vector<std::pair<int, int>> live;
  live.reserve(static_cast<size_t>(tasks.RecordCount()));
  for (tasks.First(); !tasks.Eof(); tasks.Next()) {
    if (deleted.Deleted(activity)) continue;
    const int key = taskKey.AsInteger();
    const int n = number.AsInteger();
    live.emplace_back(key, n);
    const bool isClosed = !closed.IsNull();
    const TDateTime closedAt = isClosed ? closed.AsDateTime() : 0;
    if (isClosed && newest.MayKeep(closedAt))
      newest.Offer(MakeEvent(TChangeKind::Closed, closedAt, n, key, 0, index));
    if (!resolved.IsNull()) {
      const TDateTime at = resolved.AsDateTime();
      if (!(isClosed && at == closedAt) && newest.MayKeep(at))
        newest.Offer(MakeEvent(TChangeKind::Resolved, at, n, key, 0, index));
    }
    if (!created.IsNull() && newest.MayKeep(created.AsDateTime()))
      newest.Offer(MakeEvent(TChangeKind::Created, created.AsDateTime(), n, key, 0, index));
  }
  if (!std::is_sorted(live.begin(), live.end())) std::sort(live.begin(), live.end());

  const TField& parent = notes.FieldByName(doc.NoteParentField());
  const TField& noteCreated = notes.FieldByName("Created");
  for (notes.First(); !notes.Eof(); notes.Next()) {
    if (noteCreated.IsNull()) continue;
    const TDateTime at = noteCreated.AsDateTime();
    if (!newest.MayKeep(at)) continue;
    const int task = parent.AsInteger();
    auto found = std::lower_bound(live.begin(), live.end(), std::make_pair(task, INT32_MIN));
    if (found == live.end() || found->first != task) continue;  // deleted or missing
    newest.Offer(MakeEvent(TChangeKind::NoteAdded, at, found->second, task, noteKey.AsInteger(), index));
  }
}

std::string PersonOf(const TField* field, const TPersonName& person) {
  if (!field || field->IsNull() || field->AsStringView().empty()) return {};
  return person ? person(*field) : field->AsString();
}

// The texts and persons of the kept events of one source.
void FillEvents(const TChangeSource& source, std::vector<TChangeEvent*>& events, const TPersonName& person) {
  TPelmar& doc = *source.Document;
  TDataSet& tasks = *doc.Main();
  TDataSet& notes = *doc.MainNotes();
  const TField& taskKey = tasks.FieldByName(doc.KeyFieldName(TPelmar::kMainTable));
  const TField& noteKey = notes.FieldByName(doc.KeyFieldName(TPelmar::kNotesTable));
  TCursorKeeper keepTask(tasks, taskKey);
  TCursorKeeper keepNote(notes, noteKey);

  std::vector<int> noteTasks;
  for (const TChangeEvent* e : events)
    if (e->Kind == TChangeKind::NoteAdded) noteTasks.push_back(e->Task);
  std::sort(noteTasks.begin(), noteTasks.end());
  noteTasks.erase(std::unique(noteTasks.begin(), noteTasks.end()), noteTasks.end());
  for (int task : noteTasks) doc.NoteTextsNeeded(task);

  const TField& taskText = tasks.FieldByName(source.Fields.TaskText);
  const TField& noteText = notes.FieldByName(source.Fields.NoteText);
  const TField* reporter = tasks.FindField("ReporterID");
  const TField* solver = tasks.FindField("SolverID");
  const TField* author = notes.FindField("ReporterID");
  for (TChangeEvent* e : events) {
    e->Document = source.Name;
    if (tasks.LocateKey(taskKey, e->Task)) e->TaskText = taskText.AsString();
    switch (e->Kind) {
      case TChangeKind::Created: e->Person = PersonOf(reporter, person); break;
      case TChangeKind::Resolved:
      case TChangeKind::Closed: e->Person = PersonOf(solver, person); break;
      case TChangeKind::NoteAdded:
        if (notes.LocateKey(noteKey, e->Note)) {
          e->NoteText = noteText.AsString();
          e->Person = PersonOf(author, person);
        }
        break;
    }
  }
}

}  // namespace

bool ChangeIsNewer(const TChangeEvent& a, const TChangeEvent& b) {
  if (a.Time != b.Time) return a.Time > b.Time;
  if (a.Number != b.Number) return a.Number > b.Number;
  if (a.Kind != b.Kind) return a.Kind > b.Kind;
  if (a.Note != b.Note) return a.Note > b.Note;
  return a.Source < b.Source;
}

std::vector<TChangeEvent> NewestChanges(std::span<const TChangeSource> sources, size_t count,
                                        const TPersonName& person) {
  for (const TChangeSource& source : sources)
    if (!source.Document || !source.Document->Main() || !source.Document->MainNotes())
      throw Exception("The changes of a document that is not open cannot be read");
  TNewestEvents newest(count);
  for (size_t i = 0; i < sources.size(); ++i) OfferEvents(sources[i], i, newest);
  std::vector<TChangeEvent> events = newest.Take();
  std::vector<std::vector<TChangeEvent*>> bySource(sources.size());
  for (TChangeEvent& e : events) bySource[e.Source].push_back(&e);
  for (size_t i = 0; i < sources.size(); ++i)
    if (!bySource[i].empty()) FillEvents(sources[i], bySource[i], person);
  return events;
}

}  // namespace pv
