#include "document/changefeed.h"

#include <algorithm>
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
    } catch (...) {
      LogError(std::string("The current record of ") + table_.Name() + " was not restored");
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

// What places an event in the feed, without its texts: the heap's element.
struct TCandidate {
  TDateTime Time;
  int Number;
  TChangeKind Kind;
  int Note;
  int Task;
  size_t Source;
};

template <typename A, typename B>
bool Newer(const A& a, const B& b) {
  if (a.Time != b.Time) return a.Time > b.Time;
  if (a.Number != b.Number) return a.Number > b.Number;
  if (a.Kind != b.Kind) return a.Kind > b.Kind;
  if (a.Note != b.Note) return a.Note > b.Note;
  return a.Source < b.Source;
}

// The newest `count` events offered, the oldest of them on top.
class TNewestEvents {
 public:
  explicit TNewestEvents(size_t count) : count_(count) { heap_.reserve(count); }
  // Whether an event of this time could still be kept (a cheap test before
  // the rest of the event is read).
  bool MayKeep(TDateTime time) const {
    return count_ > 0 && (heap_.size() < count_ || time >= heap_.front().Time);
  }
  void Offer(const TCandidate& event) {
    if (count_ == 0) return;
    if (heap_.size() == count_) {
      if (!Newer(event, heap_.front())) return;
      std::pop_heap(heap_.begin(), heap_.end(), Newer<TCandidate, TCandidate>);
      heap_.back() = event;
    } else {
      heap_.push_back(event);
    }
    std::push_heap(heap_.begin(), heap_.end(), Newer<TCandidate, TCandidate>);
  }
  // The kept events, newest first.
  std::vector<TCandidate> Take() {
    std::sort_heap(heap_.begin(), heap_.end(), Newer<TCandidate, TCandidate>);
    return std::move(heap_);
  }

 private:
  size_t count_;
  // A heap with "newer" as its "less": the oldest kept is at the front.
  std::vector<TCandidate> heap_;
};

// The two tables of a source and their keys, the current records kept
// while it lives.
struct TSourceTables {
  explicit TSourceTables(const TChangeSource& source)
      : doc(*source.Document),
        tasks(*doc.Main()),
        notes(*doc.MainNotes()),
        taskKey(tasks.FieldByName(doc.KeyFieldName(TPelmar::kMainTable))),
        noteKey(notes.FieldByName(doc.KeyFieldName(TPelmar::kNotesTable))),
        keepTask(tasks, taskKey),
        keepNote(notes, noteKey) {}
  TPelmar& doc;
  TDataSet& tasks;
  TDataSet& notes;
  const TField& taskKey;
  const TField& noteKey;
  TCursorKeeper keepTask, keepNote;
};

// Walks a table from its last record to its first: the newest records of
// a document are mostly its last ones, so the heap fills with them first
// and hardly any record after them needs more than its time read.
template <typename F>
void WalkBackwards(TDataSet& table, F&& visit) {
  if (table.IsEmpty()) return;
  for (table.Last();; table.Prior()) {
    if (table.Bof()) break;
    visit();
  }
}

// One pass over both tables of a source, offering its events.
void OfferEvents(const TChangeSource& source, size_t index, TNewestEvents& newest) {
  TSourceTables t(source);
  const TField& number = t.tasks.FieldByName(source.Fields.TaskNumber);
  const TField& activity = t.tasks.FieldByName("Activity");
  const TField& created = t.tasks.FieldByName("Created");
  const TField& resolved = t.tasks.FieldByName("Resolved");
  const TField& closed = t.tasks.FieldByName("Closed");
  TDeletedActivities deleted(t.doc.ActivityEnum);
  WalkBackwards(t.tasks, [&] {
    const bool isClosed = !closed.IsNull();
    const TDateTime closedAt = isClosed ? closed.AsDateTime() : 0;
    const bool isResolved = !resolved.IsNull();
    const TDateTime resolvedAt = isResolved ? resolved.AsDateTime() : 0;
    const bool isCreated = !created.IsNull();
    const TDateTime createdAt = isCreated ? created.AsDateTime() : 0;
    // A resolution at the very time of the closing is the closing.
    const bool resolvedEvent = isResolved && !(isClosed && resolvedAt == closedAt);
    if (!(isClosed && newest.MayKeep(closedAt)) && !(resolvedEvent && newest.MayKeep(resolvedAt)) &&
        !(isCreated && newest.MayKeep(createdAt)))
      return;
    if (deleted.Deleted(activity)) return;
    const int key = t.taskKey.AsInteger();
    const int n = number.AsInteger();
    if (isClosed) newest.Offer({closedAt, n, TChangeKind::Closed, 0, key, index});
    if (resolvedEvent) newest.Offer({resolvedAt, n, TChangeKind::Resolved, 0, key, index});
    if (isCreated) newest.Offer({createdAt, n, TChangeKind::Created, 0, key, index});
  });

  const TField& parent = t.notes.FieldByName(t.doc.NoteParentField());
  const TField& noteCreated = t.notes.FieldByName("Created");
  WalkBackwards(t.notes, [&] {
    if (noteCreated.IsNull()) return;
    const TDateTime at = noteCreated.AsDateTime();
    if (!newest.MayKeep(at)) return;
    const int task = parent.AsInteger();
    // A note of a task that is deleted, or that the document does not hold.
    if (!t.tasks.LocateKey(t.taskKey, task) || deleted.Deleted(activity)) return;
    newest.Offer({at, number.AsInteger(), TChangeKind::NoteAdded, t.noteKey.AsInteger(), task, index});
  });
}

std::string PersonOf(const TField* field, const TPersonName& person) {
  if (!field || field->IsNull() || field->AsStringView().empty()) return {};
  return person ? person(*field) : field->AsString();
}

// The texts and persons of the kept events of one source.
void FillEvents(const TChangeSource& source, std::vector<TChangeEvent*>& events, const TPersonName& person) {
  TSourceTables t(source);
  std::vector<int> noteTasks;
  for (const TChangeEvent* e : events)
    if (e->Kind == TChangeKind::NoteAdded) noteTasks.push_back(e->Task);
  std::sort(noteTasks.begin(), noteTasks.end());
  noteTasks.erase(std::unique(noteTasks.begin(), noteTasks.end()), noteTasks.end());
  for (int task : noteTasks) t.doc.NoteTextsNeeded(task);

  const TField& taskText = t.tasks.FieldByName(source.Fields.TaskText);
  const TField& noteText = t.notes.FieldByName(source.Fields.NoteText);
  const TField* reporter = t.tasks.FindField("ReporterID");
  const TField* solver = t.tasks.FindField("SolverID");
  const TField* author = t.notes.FindField("ReporterID");
  for (TChangeEvent* e : events) {
    e->Document = source.Name;
    if (t.tasks.LocateKey(t.taskKey, e->Task)) e->TaskText = taskText.AsString();
    switch (e->Kind) {
      case TChangeKind::Created: e->Person = PersonOf(reporter, person); break;
      case TChangeKind::Resolved:
      case TChangeKind::Closed: e->Person = PersonOf(solver, person); break;
      case TChangeKind::NoteAdded:
        if (t.notes.LocateKey(t.noteKey, e->Note)) {
          e->NoteText = noteText.AsString();
          e->Person = PersonOf(author, person);
        }
        break;
    }
  }
}

}  // namespace

bool ChangeIsNewer(const TChangeEvent& a, const TChangeEvent& b) { return Newer(a, b); }

std::vector<TChangeEvent> NewestChanges(std::span<const TChangeSource> sources, size_t count,
                                        const TPersonName& person) {
  for (const TChangeSource& source : sources)
    if (!source.Document || !source.Document->Main() || !source.Document->MainNotes())
      throw Exception("The changes of a document that is not open cannot be read");
  TNewestEvents newest(count);
  for (size_t i = 0; i < sources.size(); ++i) OfferEvents(sources[i], i, newest);
  std::vector<TChangeEvent> events;
  for (const TCandidate& c : newest.Take()) {
    TChangeEvent& e = events.emplace_back();
    e.Kind = c.Kind;
    e.Time = c.Time;
    e.Number = c.Number;
    e.Task = c.Task;
    e.Note = c.Note;
    e.Source = c.Source;
  }
  std::vector<std::vector<TChangeEvent*>> bySource(sources.size());
  for (TChangeEvent& e : events) bySource[e.Source].push_back(&e);
  for (size_t i = 0; i < sources.size(); ++i)
    if (!bySource[i].empty()) FillEvents(sources[i], bySource[i], person);
  return events;
}

}  // namespace pv
