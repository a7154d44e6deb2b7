/*
 * Holds a task document as two tables, tasks and their notes. The tables are told apart by their
 * tag and use slots 0 and 1 of the per-table arrays. StartTracking hooks the tables' events, after
 * which inserts receive new keys and a deleted task takes its notes with it. Each post or delete
 * also updates an index from tasks to their sorted note keys, marks the document modified and
 * calls the owner's handlers. Notes() serves the current task's notes as a navigator, refilled
 * from that index whenever the task or the index version changes. Overridable members let a
 * derived document rename fields, read note texts on demand or need a reopen after an insert.
 */
#include "document/pelmar.h"

#include <algorithm>

#include "document/taskcodes.h"

#include "foundation/enums.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memtable.h"
#include "foundation/text.h"

namespace pv {

TPelmar::TPelmar() = default;

// Closing saves; a failure here can only be reported, since a destructor
// must not throw. Programs close their documents explicitly to see errors.
TPelmar::~TPelmar() noexcept {
  try {
    Close();
  } catch (const std::exception& e) {
    LogError("Closing document " + fileName_ + " failed: " + e.what());
    try {
      // Close failed part way, so the tables and storage are dropped anyway. A second failure is
      // swallowed.
      FreeTables();
      ReleaseStorage();
    } catch (const std::exception&) {
    }
  }
}

size_t TPelmar::Slot(int table) {
  if (table != kMainTable && table != kNotesTable)
    throw Exception(Format("Unknown document table %d", {table}));
  // The slot is table - 1 and indexes the two-element per-table arrays.
  return static_cast<size_t>(table - 1);
}

int TPelmar::TableNumber(const TDataSet& table) const {
  const int t = table.Tag();
  // Called only for its check: a table carrying any other tag raises here.
  Slot(t);
  return t;
}

// A derived document's field names must be in force from the start; C++
// cannot call its overrides from our constructor, so they are taken on
// first use instead.
const std::string& TPelmar::KeyFieldName(int table) {
  if (!keyFieldNamesTaken_) {
    keyFieldName_[0] = MainKeyField();
    keyFieldName_[1] = NoteKeyField();
    keyFieldNamesTaken_ = true;
  }
  return keyFieldName_[Slot(table)];
}

// ---- Virtual operations --------------------------------------------------------

void TPelmar::BeforePostRecord(TDataSet&, int) {}

int TPelmar::NewKey(TDataSet& table) {
  const int t = TableNumber(table);
  const std::string& keyField = KeyFieldName(t);
  // Once a key has been assigned on insert, the search starts at that key and steps past every key
  // already present. For example, with a last key of 7 and keys 7 and 8 in the table, the result
  // is 9.
  if (lastKey_[Slot(t)] != 0) {
    int n = lastKey_[Slot(t)];
    while (table.Locate(keyField, TVariant(n))) ++n;
    return n;
  }
  // No counter yet: one past the largest key in the table.
  TField& key = table.FieldByName(keyField);
  int largest = 0;
  // This walks the whole table, which moves its current record. An empty table gives key 1.
  for (table.First(); !table.Eof(); table.Next()) largest = std::max(largest, key.AsInteger());
  return largest + 1;
}

void TPelmar::SetModified() {
  modified_ = true;
  // OnChange is called on every change, not only the first.
  if (OnChange) OnChange(*this);
}

bool TPelmar::PostKeepsRecord() { return true; }
void TPelmar::NoteTextsNeeded(int) {}
std::string TPelmar::MainKeyField() { return "ID"; }
std::string TPelmar::NoteKeyField() { return "ID"; }
std::string TPelmar::NoteParentField() { return "PID"; }
std::string TPelmar::MainTextField() { return "Note"; }
std::string TPelmar::NoteTextField() { return "Note"; }

// ---- Tables ---------------------------------------------------------------------

void TPelmar::CreateTables() {
  FreeTables();
  auto main = std::make_unique<TMemTable>("Main");
  main->SetTag(kMainTable);
  main->AddFieldDef("ID", TFieldType::Integer, 0, true);
  main->AddFieldDef("Module", TFieldType::String, 40);
  main->AddFieldDef("Created", TFieldType::DateTime);
  main->AddFieldDef("Resolved", TFieldType::DateTime);
  main->AddFieldDef("Closed", TFieldType::DateTime);
  main->AddFieldDef("Note", TFieldType::Memo);
  main->AddFieldDef("Priority", TFieldType::Integer);
  main->AddFieldDef("Category", TFieldType::Integer);
  main->AddFieldDef("Status", TFieldType::Integer);
  main->AddFieldDef("Activity", TFieldType::Integer);
  main->AddFieldDef("Milestone", TFieldType::Date);
  main->AddFieldDef("ReporterID", TFieldType::String, 40);
  main->AddFieldDef("SolverID", TFieldType::String, 40);
  main->SetPrimaryIndex("ID", "ID");
  main->CreateDataSet();

  auto notes = std::make_unique<TMemTable>("MainNotes");
  notes->SetTag(kNotesTable);
  notes->AddFieldDef("ID", TFieldType::Integer, 0, true);
  notes->AddFieldDef("PID", TFieldType::Integer);
  notes->AddFieldDef("Created", TFieldType::DateTime);
  notes->AddFieldDef("Note", TFieldType::Memo);
  notes->AddFieldDef("ReporterID", TFieldType::String, 40);
  notes->SetPrimaryIndex("ID", "ID");
  notes->CreateDataSet();

  main_ = std::move(main);
  notes_ = std::move(notes);
}

void TPelmar::FreeTables() {
  notesNav_.reset();
  notesOfTask_.clear();
  taskOfNote_.clear();
  ++noteIndexVersion_;
  mainKeyField_ = nullptr;
  main_.reset();
  notes_.reset();
}

void TPelmar::SetTables(std::unique_ptr<TDataSet> main, std::unique_ptr<TDataSet> notes) {
  FreeTables();
  main_ = std::move(main);
  notes_ = std::move(notes);
}

void TPelmar::OpenInMemory(const std::string& name) {
  Close();
  CreateTables();
  name_ = name;
  // The counters are reset so that NewKey scans the fresh tables.
  lastKey_[0] = lastKey_[1] = 0;
}

TField& TPelmar::MainKey() {
  if (!main_) throw Exception("No document is open");
  // The field is cached. FreeTables and PostRecord clear it when the field object may have been
  // replaced.
  if (!mainKeyField_) mainKeyField_ = &main_->FieldByName(KeyFieldName(kMainTable));
  return *mainKeyField_;
}

int TPelmar::TaskKey() { return MainKey().AsInteger(); }

TDataNavigator& TPelmar::Notes() {
  if (!notes_) throw Exception("No document is open");
  // Asked first, so a derived document can read the current task's note texts before they are
  // walked.
  NoteTextsNeeded(TaskKey());
  if (!notesNav_) {
    notesNav_ = std::make_unique<TDataNavigator>();
    notesNav_->SetDataSet(notes_.get());
    notesNav_->SetKeyField(NoteKeyField());
    // One less than the index version forces the fill below on first use.
    notesNavVersion_ = noteIndexVersion_ - 1;
  }
  const int task = TaskKey();
  // The list is refilled when the current task differs from the one kept in Tag, or when the note
  // index has changed since the last fill. Sort keys come from the note keys, so notes are shown
  // in key order.
  if (task != notesNav_->Tag || notesNavVersion_ != noteIndexVersion_) {
    notesNav_->Clear();
    notesNav_->Tag = task;
    for (int note : NoteKeysOf(task)) notesNav_->AddKey(note, TDataNavigator::DefaultSortKey(note));
    notesNavVersion_ = noteIndexVersion_;
  }
  return *notesNav_;
}

// ---- Index of the notes ------------------------------------------------------------

const std::vector<int>& TPelmar::NoteKeysOf(int task) const {
  // A task without notes gets a shared empty list, and no map entry is created for it.
  static const std::vector<int> kNone;
  auto it = notesOfTask_.find(task);
  return it == notesOfTask_.end() ? kNone : it->second;
}

void TPelmar::IndexNote(int note, int task) {
  // A note moved from another task leaves its old list first, so no note is ever listed twice.
  UnindexNote(note);
  std::vector<int>& keys = notesOfTask_[task];
  // lower_bound keeps each task's list sorted, which the binary search in UnindexNote relies on.
  keys.insert(std::lower_bound(keys.begin(), keys.end(), note), note);
  taskOfNote_[note] = task;
  ++noteIndexVersion_;
}

void TPelmar::UnindexNote(int note) {
  auto it = taskOfNote_.find(note);
  if (it == taskOfNote_.end()) return;
  auto list = notesOfTask_.find(it->second);
  if (list != notesOfTask_.end()) {
    std::vector<int>& keys = list->second;
    auto at = std::lower_bound(keys.begin(), keys.end(), note);
    if (at != keys.end() && *at == note) keys.erase(at);
    // Empty lists are dropped, so NoteKeysOf answers them with the shared empty list.
    if (keys.empty()) notesOfTask_.erase(list);
  }
  taskOfNote_.erase(it);
  ++noteIndexVersion_;
}

// The current record of the note table, as posted: indexed under its task,
// or under none when it has no task.
void TPelmar::IndexPostedNote(TDataSet& notes) {
  const int note = notes.FieldByName(KeyFieldName(kNotesTable)).AsInteger();
  const TField& parent = notes.FieldByName(NoteParentField());
  // A null parent means the note belongs to no task, so it is taken out of the index.
  if (parent.IsNull())
    UnindexNote(note);
  else
    IndexNote(note, parent.AsInteger());
}

void TPelmar::RebuildNoteIndex() {
  notesOfTask_.clear();
  taskOfNote_.clear();
  ++noteIndexVersion_;
  // Without a notes table the index simply stays empty.
  if (!notes_) return;
  TField& key = notes_->FieldByName(KeyFieldName(kNotesTable));
  TField& parent = notes_->FieldByName(NoteParentField());
  for (notes_->First(); !notes_->Eof(); notes_->Next()) {
    // A note without a parent is left out, as IndexPostedNote does.
    if (parent.IsNull()) continue;
    const int note = key.AsInteger();
    taskOfNote_[note] = parent.AsInteger();
    notesOfTask_[parent.AsInteger()].push_back(note);
  }
  // The table keeps key order, so each list is sorted already unless a
  // derived document's table keeps another order.
  for (auto& [task, keys] : notesOfTask_)
    if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
}

int TPelmar::TaskState() {
  if (!main_) throw Exception("No document is open");
  TField& activity = main_->FieldByName("Activity");
  // A null activity, or no enum to read it by, counts as open.
  if (activity.IsNull() || !ActivityEnum) return tsOpen;
  // An activity number the enum does not know falls back to the enum's first code.
  const std::string fallback = ActivityEnum->Count() > 0 ? ActivityEnum->Code(0) : std::string();
  const std::string code = ActivityEnum->NameOf(activity.AsInteger(), fallback);
  return ActivityState(code);
}

// ---- Posting --------------------------------------------------------------------

void TPelmar::PostRecord(TDataSet& table) {
  // Most posts go straight through. Only an insert in a document whose PostKeepsRecord is false
  // takes the longer path.
  if (PostKeepsRecord() || table.State() != TDataSetState::Insert) {
    table.Post();
    return;
  }
  // The table shows a new record only after it was reopened: post without
  // the tracking step, reopen, find the new record, then run the tracking
  // step with that record current.
  const int t = TableNumber(table);
  TField& key = table.FieldByName(KeyFieldName(t));
  // AfterPost is moved out so that Post cannot run it. It is put back on every path, including a
  // failed post.
  TDataSet::TEvent afterPost = std::move(table.AfterPost);
  table.AfterPost = nullptr;
  try {
    table.Post();
  } catch (...) {
    // Nothing was stored: nothing to report as added.
    table.AfterPost = std::move(afterPost);
    throw;
  }
  // The key is read before the table is closed, while the fields still hold the posted record.
  const int posted = key.AsInteger();
  auto finish = [&] {
    table.AfterPost = afterPost;
    if (table.AfterPost) table.AfterPost(table);
  };
  try {
    table.Close();
    table.Open();
    table.Locate(KeyFieldName(t), TVariant(posted));
    // Reopening may replace field objects, so cached fields are dropped: the main key field, or
    // the notes navigator's field.
    if (t == kMainTable)
      mainKeyField_ = nullptr;
    else if (notesNav_)
      notesNav_->ResetField();
    if (OnReopen) OnReopen(table);
  } catch (...) {
    // Even when the reopen fails, the handler is restored and run before the error is rethrown.
    finish();
    throw;
  }
  finish();
}

// ---- Change tracking ------------------------------------------------------------

void TPelmar::StartTracking() {
  if (!main_ || !notes_) throw Exception("No document is open");
  for (TDataSet* table : {main_.get(), notes_.get()}) {
    // Both tables get the same handlers, which tell the tables apart by TableNumber.
    table->BeforeInsert = [this](TDataSet& t) { TrackBeforeInsert(t); };
    table->BeforeEdit = [this](TDataSet& t) { TrackBeforeEdit(t); };
    table->BeforeDelete = [this](TDataSet& t) { TrackBeforeDelete(t); };
    table->OnNewRecord = [this](TDataSet& t) { TrackNewRecord(t); };
    table->BeforePost = [this](TDataSet& t) { TrackBeforePost(t); };
    table->AfterPost = [this](TDataSet& t) { TrackAfterChange(t); };
    table->AfterDelete = [this](TDataSet& t) { TrackAfterChange(t); };
  }
  // The index is built from what the tables hold now. After that, the handlers keep it current.
  RebuildNoteIndex();
  loaded_ = true;
}

void TPelmar::TrackBeforeInsert(TDataSet& table) {
  const size_t s = Slot(TableNumber(table));
  recordState_[s] = rsInserting;
  // The key is worked out before the new record exists, because NewKey moves through the table.
  pendingKey_[s] = NewKey(table);
}

void TPelmar::TrackBeforeEdit(TDataSet& table) {
  const int t = TableNumber(table);
  recordState_[Slot(t)] = rsEditing;
  // The note's key is kept before the edit, so its old index entry can still be removed after the
  // key or parent has changed.
  if (t == kNotesTable) changingNoteKey_ = table.FieldByName(KeyFieldName(t)).AsInteger();
}

void TPelmar::TrackBeforeDelete(TDataSet& table) {
  const int t = TableNumber(table);
  recordState_[Slot(t)] = rsDeleting;
  if (t == kNotesTable) changingNoteKey_ = table.FieldByName(KeyFieldName(t)).AsInteger();
  if (OnDeleteRecord) OnDeleteRecord(table);
  // The owner's handler runs before the notes go, while the task is still current. Notes() depends
  // on that current task.
  if (t == kMainTable) DeleteTaskNotes();
}

// A task's notes go before the task itself, each through the normal
// deletion of MainNotes (with its own events).
void TPelmar::DeleteTaskNotes() {
  TDataNavigator& notes = Notes();
  while (!notes.IsEmpty()) {
    notes.First();
    // A listed note that the table cannot locate would never be removed, and the loop would not
    // end, so it raises instead.
    if (notes.Eof()) throw Exception(Format("Note %d of task %d is missing", {notes.KeyAt(0), TaskKey()}));
    // Taking the key off the navigator first makes the loop progress. The table delete then goes
    // through its own tracking, which unindexes the note.
    notes.Remove();
    notes_->Delete();
  }
}

void TPelmar::TrackNewRecord(TDataSet& table) {
  // A new note belongs to the main table's current task.
  if (TableNumber(table) == kNotesTable) table.FieldByName(NoteParentField()).SetAsInteger(TaskKey());
}

void TPelmar::TrackBeforePost(TDataSet& table) {
  const int t = TableNumber(table);
  const size_t s = Slot(t);
  if (recordState_[s] == rsInserting) {
    TField& key = table.FieldByName(KeyFieldName(t));
    // A key the caller has set is kept. Only a null or zero key takes the pending key, and only
    // then does the counter move.
    if (key.IsNull() || key.AsInteger() == 0) {
      key.SetAsInteger(pendingKey_[s]);
      lastKey_[s] = pendingKey_[s];
    }
  }
  BeforePostRecord(table, recordState_[s]);
}

void TPelmar::TrackAfterChange(TDataSet& table) {
  const int t = TableNumber(table);
  const uint8_t state = recordState_[Slot(t)];
  // The index first: the handlers below may already ask for notes.
  if (t == kNotesTable) {
    // An edit removes the old entry and indexes the record as posted, so a changed parent moves
    // the note. A delete only removes, and an insert only indexes.
    if (state == rsEditing || state == rsDeleting) UnindexNote(changingNoteKey_);
    if (state == rsEditing || state == rsInserting) IndexPostedNote(table);
  }
  SetModified();
  if (state == rsInserting && OnAddRecord) OnAddRecord(table, false);
  if (state == rsEditing && OnChangeRecord) OnChangeRecord(table);
}

}  // namespace pv
