/*
 * Keeps a word index of the document's tasks and answers searches with it, following the document
 * through the three record events it listens to. Each event copies the current record's fields
 * into an entry per task, storing the texts in large shared blocks. Reindex or AddNoteWords then
 * posts the words of the task's text, module and notes to per-word task lists. Words sit in an
 * open-addressed hash table for whole-word lookups and in a list sorted by text for prefix ranges;
 * Order merges newly added words into that list only when a search needs it. Records read while
 * loading wait in a queue that Complete indexes before a search, and WaitForTheFirstSearch defers
 * all reading to a Build at the first use.
 */
#include "document/searchindex.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "foundation/dataset.h"
#include "foundation/text.h"
#include "foundation/variant.h"

namespace pv {
namespace {

// FindWord's answer for an absent word; word ids index words_, and a slot holds id + 1 so that 0
// marks it empty.
constexpr uint32_t kNoWord = UINT32_MAX;

// Eight bytes at a time, mixed by multiplying (a short word's bytes read
// in pieces that overlap rather than copied, which would stall the load):
// words are short, and this is much of what finding one costs.
uint32_t HashOf(std::string_view word) {
  constexpr uint64_t kMix = 0xff51afd7ed558ccdull;
  const char* p = word.data();
  const size_t n = word.size();
  auto load = [](const char* at, auto value) {
    std::memcpy(&value, at, sizeof value);
    return static_cast<uint64_t>(value);
  };
  // Seeding with the length keeps "a" and "aaa" apart even though the short branch reads the same
  // three bytes from both.
  uint64_t h = n * 0x9e3779b97f4a7c15ull;
  if (n >= 8) {
    // Every whole 8-byte chunk except the last is mixed in; the tail then reads the last 8 bytes,
    // overlapping. For n = 12 the loop takes bytes 0..7 and the tail bytes 4..11; for n = 8 the
    // loop is skipped and the tail reads bytes 0..7.
    for (size_t i = 0; i + 8 < n; i += 8) {
      h = (h ^ load(p + i, uint64_t())) * kMix;
      h ^= h >> 32;
    }
    h ^= load(p + n - 8, uint64_t());
  } else if (n >= 4) {
    // For 4 to 7 bytes, the first four and the last four bytes overlap: for n = 5 they are bytes
    // 0..3 in the high half and 1..4 in the low half.
    h ^= load(p, uint32_t()) << 32 | load(p + n - 4, uint32_t());
  } else if (n > 0) {
    h ^= static_cast<uint64_t>(static_cast<unsigned char>(p[0])) << 16 |
         static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 | static_cast<unsigned char>(p[n - 1]);
  }
  // The final mixing spreads every input bit into the low bits, which the table's mask uses,
  // before folding to 32 bits.
  h *= kMix;
  h ^= h >> 29;
  h *= 0xc4ceb9fe1a85ec53ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// Equal bytes, for a word whose hash and length matched: mostly equal and
// short, where a call of memcmp costs more than the comparing.
bool SameBytes(const char* a, const char* b, size_t n) {
  auto load = [](const char* at, auto value) {
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  // Uses the same overlapping reads as HashOf. The caller has already matched the lengths, so
  // together the reads cover every byte of both words.
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (load(a + i, uint64_t()) != load(b + i, uint64_t())) return false;
    return load(a + n - 8, uint64_t()) == load(b + n - 8, uint64_t());
  }
  if (n >= 4) return load(a, uint32_t()) == load(b, uint32_t()) && load(a + n - 4, uint32_t()) == load(b + n - 4, uint32_t());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Task state to text, built once. tsDeleted and any unknown state give the empty text, which
// ReadTask takes as the deleted mark.
const std::string& StateTextOf(int taskState) {
  static const std::string open = Utf8ToCp1250("aktuální"), resolved = Utf8ToCp1250("vyřešené"),
                           closed = Utf8ToCp1250("uzavřené"), none;
  switch (taskState) {
    case TPelmar::tsOpen: return open;
    case TPelmar::tsComplete: return resolved;
    case TPelmar::tsClosed: return closed;
    default: return none;
  }
}

// Both inputs must be ascending, as set_intersection requires; the result is ascending too.
std::vector<int> Intersect(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<int> both;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
  return both;
}

}  // namespace

// Reads the current task's fields straight from the tables, without using the index.
TSearchTaskFields SearchFieldsOfTask(TPelmar& document, const TTaskEnums& enums, bool withNotes,
                                     const TUserNameOf& userName) {
  TDataSet& tasks = *document.Main();
  TSearchTaskFields f;
  f.Text = tasks.FieldByName(document.MainTextField()).AsString();
  f.Module = tasks.FieldByName("Module").AsString();
  auto user = [&](const char* name) {
    const TField& field = tasks.FieldByName(name);
    // The name function is applied only to non-empty ids; an empty id, or a missing name function,
    // gives the field's own text.
    return userName && !field.AsStringView().empty() ? userName(field) : field.AsString();
  };
  f.Solver = user("SolverID");
  f.Reporter = user("ReporterID");
  const TField& category = tasks.FieldByName("Category");
  f.Category = category.IsNull() ? enums.Category.Text(enums.Category.DefaultCode())
                                 : enums.Category.TextOf(category.AsInteger());
  const TField& priority = tasks.FieldByName("Priority");
  f.Priority = priority.IsNull() ? enums.Priority.DefaultNumber() : priority.AsInteger();
  f.State = TaskStateText(document.TaskState());
  if (withNotes) {
    TDataSet& notes = *document.MainNotes();
    const std::string& key = document.KeyFieldName(TPelmar::kNotesTable);
    const std::string textField = document.NoteTextField();
    // Locate moves the note table's current record to each note; a key it cannot find is skipped.
    for (int note : document.NoteKeysOf(document.TaskKey()))
      if (notes.Locate(key, TVariant(note))) f.Notes.push_back(notes.FieldByName(textField).AsString());
  }
  return f;
}

std::string TaskStateText(int taskState) { return StateTextOf(taskState); }

// Tries the cached position first and accepts the field there if it is the same object or has the
// same name. Otherwise it finds the field by name again and caches the new position, so replaced
// or reordered tables are still read correctly.
const TField& TSearchIndex::TFieldSlot::Of(TDataSet& table) {
  if (Index >= 0 && Index < table.FieldCount()) {
    const TField& field = table.Fields(Index);
    if (&field == Field || field.FieldName() == Name) {
      Field = &field;
      return field;
    }
  }
  const TField& field = table.FieldByName(Name);
  Index = field.Index();
  Field = &field;
  return field;
}

// The field names are asked of the document once, here, as are the default category text and
// default priority used for null fields.
TSearchIndex::TSearchIndex(TPelmar& document, const TTaskEnums& enums, TUserNameOf userName)
    : document_(document),
      enums_(enums),
      userName_(std::move(userName)),
      taskKey_{document.KeyFieldName(TPelmar::kMainTable)},
      taskText_{document.MainTextField()},
      module_{"Module"},
      solver_{"SolverID"},
      reporter_{"ReporterID"},
      category_{"Category"},
      priority_{"Priority"},
      activity_{"Activity"},
      noteKey_{document.KeyFieldName(TPelmar::kNotesTable)},
      noteParent_{document.NoteParentField()},
      noteText_{document.NoteTextField()},
      defaultCategory_(enums.Category.Text(enums.Category.DefaultCode())),
      defaultPriority_(enums.Priority.DefaultNumber()) {
  // -1 in stateOf_ means the document has not yet been asked about that activity value.
  std::fill(std::begin(stateOf_), std::end(stateOf_), -1);
  stateEnum_ = document_.ActivityEnum;
  // Registered as listeners, so the handlers the task lists assign stay in place. The numbers are
  // kept so the destructor can remove exactly these three. The loading flag decides whether
  // indexing waits for the first search.
  listeners_[0] = document_.OnAddRecord.Listen([this](TDataSet& t, bool loading) {
    if (loading)
      RecordRead(t);
    else
      RecordAdded(t);
  });
  listeners_[1] = document_.OnChangeRecord.Listen([this](TDataSet& t) { RecordChanged(t); });
  listeners_[2] = document_.OnDeleteRecord.Listen([this](TDataSet& t) { RecordDeleting(t); });
}

// Removes the listeners; the lambdas capture this, so without this the document's events would
// call into a destroyed index.
TSearchIndex::~TSearchIndex() noexcept {
  document_.OnAddRecord.Unlisten(listeners_[0]);
  document_.OnChangeRecord.Unlisten(listeners_[1]);
  document_.OnDeleteRecord.Unlisten(listeners_[2]);
}

// Frees all entries, words and text blocks. categoryTexts_ stays because it depends only on the
// enumerations, and waiting_ is left to the caller.
void TSearchIndex::Clear() {
  tasks_.clear();
  blocks_.clear();
  next_ = nullptr;
  room_ = kept_ = dropped_ = 0;
  taskOfNote_.clear();
  words_.clear();
  liveWords_ = 0;
  slots_.clear();
  ordered_.clear();
  unordered_.clear();
  goneOrdered_ = false;
  mark_.clear();
  markNumber_ = 0;
  marked_ = false;
  unindexed_.clear();
}

// From here on the record events are ignored, and the first query builds the index from the tables
// as they are then.
void TSearchIndex::WaitForTheFirstSearch() {
  Clear();
  waiting_ = true;
}

// Const queries build lazily, so the cast lets them run Build.
void TSearchIndex::Ready() const {
  if (waiting_) const_cast<TSearchIndex*>(this)->Build();
}

// Queued loaded records have no words posted yet, so they are indexed before counting.
size_t TSearchIndex::WordCount() const {
  Ready();
  Complete();
  return liveWords_;
}

void TSearchIndex::Complete() const {
  if (!unindexed_.empty()) const_cast<TSearchIndex*>(this)->IndexTheRead();
}

void TSearchIndex::IndexTheRead() {
  std::vector<int> tasks;
  // Swapping empties the queue before the loop runs. A task that was dropped, or already reindexed
  // by a later event (Unindexed cleared), is skipped.
  tasks.swap(unindexed_);
  for (int task : tasks) {
    auto it = tasks_.find(task);
    if (it == tasks_.end() || !it->second.Unindexed) continue;
    it->second.Unindexed = false;
    Reindex(task, it->second);
  }
}

// Counts only tasks read from the task table. Entries created only by notes whose task has not
// been seen are left out. Words are not needed here, so Complete is not called.
size_t TSearchIndex::TaskCount() const {
  Ready();
  return static_cast<size_t>(std::count_if(tasks_.begin(), tasks_.end(), [](const auto& t) { return t.second.Present; }));
}

void TSearchIndex::Build() {
  Clear();
  waiting_ = false;
  TDataSet* tasks = document_.Main();
  TDataSet* notes = document_.MainNotes();
  if (!tasks || !notes) return;
  // Walking the table moves its current record, so the current task's key is saved here and
  // located again afterwards.
  const bool hadTask = !tasks->IsEmpty();
  const int current = hadTask ? taskKey_.Of(*tasks).AsInteger() : 0;
  tasks_.reserve(static_cast<size_t>(tasks->RecordCount()));
  taskOfNote_.reserve(static_cast<size_t>(notes->RecordCount()));
  for (tasks->First(); !tasks->Eof(); tasks->Next()) ReadTask(*tasks);
  // Notes come after all tasks, so each one joins an entry that has already been read; their words
  // are added at once, not queued.
  for (notes->First(); !notes->Eof(); notes->Next()) ReadNote(*notes, true);
  if (hadTask) tasks->Locate(taskKey_.Name, TVariant(current));
  // Sorts all words now so that the first prefix search does not have to.
  Order();
}

// ---- Following the document ----------------------------------------------------------

void TSearchIndex::RecordRead(TDataSet& table) {
  if (waiting_) return;  // the first search reads the tables as they are then
  // The record is the one being read while the document loads: its entry is filled in, but its
  // words are queued for Complete.
  if (table.Tag() == TPelmar::kMainTable)
    ReadTask(table, true);
  else
    ReadNote(table, true, true);
}

void TSearchIndex::RecordAdded(TDataSet& table) {
  if (waiting_) return;  // the first search reads the tables as they are then
  if (table.Tag() == TPelmar::kMainTable)
    ReadTask(table);
  else
    ReadNote(table, true);
}

void TSearchIndex::RecordChanged(TDataSet& table) {
  if (waiting_) return;  // the first search reads the tables as they are then
  if (table.Tag() == TPelmar::kMainTable)
    ReadTask(table);
  else
    ReadNote(table, false);
}

void TSearchIndex::RecordDeleting(TDataSet& table) {
  if (waiting_) return;  // the first search reads the tables as they are then
  // The record is still current, so its key can be read before it disappears.
  if (table.Tag() == TPelmar::kMainTable)
    DropTask(taskKey_.Of(table).AsInteger());
  else
    DropNote(noteKey_.Of(table).AsInteger());
}

const std::string& TSearchIndex::CategoryText(int number) {
  auto it = categoryTexts_.find(number);
  // unordered_map keeps element references valid across rehashing, so TEntry::Category can point
  // at these cached texts.
  if (it == categoryTexts_.end()) it = categoryTexts_.emplace(number, enums_.Category.TextOf(number)).first;
  return it->second;
}

// The current task record (the task table is the document's Main, so its
// state is the document's TaskState).
void TSearchIndex::ReadTask(TDataSet& tasks, bool later) {
  const int task = taskKey_.Of(tasks).AsInteger();
  // This may reuse an entry that notes created earlier with Present false, and marks it as a real
  // task.
  TEntry& e = tasks_[task];
  e.Present = true;
  Hold(e.Text, taskText_.Of(tasks).AsStringView());
  Hold(e.Module, module_.Of(tasks).AsStringView());
  HoldUser(e.Solver, solver_.Of(tasks));
  HoldUser(e.Reporter, reporter_.Of(tasks));
  const TField& category = category_.Of(tasks);
  e.Category = category.IsNull() ? &defaultCategory_ : &CategoryText(category.AsInteger());
  const TField& priority = priority_.Of(tasks);
  e.Priority = priority.IsNull() ? defaultPriority_ : priority.AsInteger();
  e.State = StateOf(tasks);
  // Deleted tasks keep their words and notes, but Search and the exact path skip them.
  e.Deleted = StateTextOf(e.State).empty();
  if (later)
    IndexLater(task, e);
  else
    Reindex(task, e);
  // Replacing fields may have dropped old texts, so the blocks are checked for compaction.
  CompactSometimes();
}

// The document's TaskState of the current task, asked once for each value
// of its activity (for as long as the document keeps its enumeration).
int TSearchIndex::StateOf(TDataSet& tasks) {
  // A new activity enumeration can map values to states differently, so the cache is reset when
  // the document's pointer changes.
  if (stateEnum_ != document_.ActivityEnum) {
    std::fill(std::begin(stateOf_), std::end(stateOf_), -1);
    stateEnum_ = document_.ActivityEnum;
  }
  const TField& activity = activity_.Of(tasks);
  // A null activity uses slot 0, so activity 2 is cached in slot 3. Values outside the array ask
  // the document every time.
  const int number = activity.IsNull() ? -1 : activity.AsInteger();
  if (number < -1 || number + 1 >= static_cast<int>(std::size(stateOf_))) return document_.TaskState();
  int& state = stateOf_[number + 1];
  if (state < 0) state = document_.TaskState();
  return state;
}

// Each task is queued at most once, however many of its records are read before the first search.
void TSearchIndex::IndexLater(int task, TEntry& e) {
  if (e.Unindexed) return;
  e.Unindexed = true;
  unindexed_.push_back(task);
}

// The current note record: added (its words join its task's) or changed
// (its text, or moved to another task); a note read again is a change.
void TSearchIndex::ReadNote(TDataSet& notes, bool added, bool later) {
  const int note = noteKey_.Of(notes).AsInteger();
  const TField& parent = noteParent_.Of(notes);
  const std::string_view text = noteText_.Of(notes).AsStringView();
  // First case: a newly added note with a parent that is not yet in the index simply joins that
  // task.
  if (added && !parent.IsNull()) {
    const int task = parent.AsInteger();
    if (taskOfNote_.try_emplace(note, task).second) {
      AddNote(task, note, text, later);
      return;
    }
  }
  // Second case: a known note still under the same task only gets its text replaced; the whole
  // task is then reindexed so that words found only in the old text are released.
  auto was = taskOfNote_.find(note);
  if (was != taskOfNote_.end() && !parent.IsNull() && was->second == parent.AsInteger()) {
    TEntry& e = tasks_[was->second];
    for (TNote& n : e.Notes)
      if (n.Key == note) Hold(n.Text, text);
    if (later)
      IndexLater(was->second, e);
    else
      Reindex(was->second, e);
    CompactSometimes();
    return;
  }
  // Third case: the note moved, lost its parent, or was read again under a different parent. It
  // leaves its old task, and rejoins only if it has a parent; a note without a parent is not
  // indexed.
  DropNote(note);
  if (parent.IsNull()) return;
  taskOfNote_.emplace(note, parent.AsInteger());
  AddNote(parent.AsInteger(), note, text, later);
}

void TSearchIndex::AddNote(int task, int note, std::string_view text, bool later) {
  TEntry& e = tasks_[task];
  // Reserving a small capacity up front avoids several small reallocations for tasks that have a
  // few notes.
  if (e.Notes.capacity() == 0) e.Notes.reserve(4);
  auto at = e.Notes.end();
  // Keys usually arrive in ascending order and are appended; a lower key is inserted by binary
  // search, so Notes stays sorted by key.
  if (!e.Notes.empty() && e.Notes.back().Key > note)
    at = std::lower_bound(e.Notes.begin(), e.Notes.end(), note, [](const TNote& n, int key) { return n.Key < key; });
  e.Notes.insert(at, TNote{note, Keep(text)});
  // A queued task gets all its words rebuilt from every text later, so the note only queues it.
  // Otherwise the note's words are added to those the task already holds, without a full Reindex.
  if (later || e.Unindexed)
    IndexLater(task, e);
  else
    AddNoteWords(task, e, text);
}

void TSearchIndex::DropNote(int note) {
  auto it = taskOfNote_.find(note);
  if (it == taskOfNote_.end()) return;
  const int task = it->second;
  taskOfNote_.erase(it);
  auto entry = tasks_.find(task);
  // Removing the entry for a task that has no notes left and was never read from the task table
  // leaves no trace of it. A read task is reindexed so that words found only in this note are
  // released.
  if (entry == tasks_.end()) return;
  std::vector<TNote>& notes = entry->second.Notes;
  auto gone = std::find_if(notes.begin(), notes.end(), [note](const TNote& n) { return n.Key == note; });
  if (gone != notes.end()) {
    Drop(gone->Text);
    notes.erase(gone);
  }
  if (!entry->second.Present && notes.empty()) {
    DropTask(task);
    return;
  }
  Reindex(task, entry->second);
  CompactSometimes();
}

void TSearchIndex::DropTask(int task) {
  auto it = tasks_.find(task);
  if (it == tasks_.end()) return;
  // Each word the task held releases it; a word left without any task is forgotten.
  for (uint32_t word : it->second.Words) Unpost(word, task);
  // Its notes are deleted after it, each with its own event; until then
  // they name no task.
  for (const TNote& note : it->second.Notes) {
    taskOfNote_.erase(note.Key);
    Drop(note.Text);
  }
  for (std::string_view field : {it->second.Text, it->second.Module, it->second.Solver, it->second.Reporter})
    Drop(field);
  tasks_.erase(it);
  // AddNoteWords trusts the current marks only for markedTask_, and this entry is gone.
  if (markedTask_ == task) marked_ = false;
}

// ---- The texts kept -------------------------------------------------------------------

std::string_view TSearchIndex::Keep(std::string_view text) {
  // Texts share blocks of 256 KiB; a text longer than 32 KiB (for example 40,000 bytes) gets a
  // block of its own. When a text does not fit, the rest of the old block stays unused.
  constexpr size_t kBlock = 256 * 1024;
  // An empty text takes no space and returns an empty view.
  if (text.empty()) return {};
  kept_ += text.size();
  char* at;
  if (text.size() > kBlock / 8) {
    at = blocks_.emplace_back(std::unique_ptr<char[]>(new char[text.size()])).get();
  } else {
    if (text.size() > room_) {
      next_ = blocks_.emplace_back(std::unique_ptr<char[]>(new char[kBlock])).get();
      room_ = kBlock;
    }
    at = next_;
    next_ += text.size();
    room_ -= text.size();
  }
  // The views handed out stay valid until CompactSometimes moves every text into fresh blocks.
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

void TSearchIndex::Hold(std::string_view& held, std::string_view text) {
  // An unchanged field keeps its copy, so posting a record again does not grow the blocks.
  if (held == text) return;
  Drop(held);
  held = Keep(text);
}

void TSearchIndex::HoldUser(std::string_view& held, const TField& field) {
  // A non-empty id is stored as the name the name function returns; Keep copies that name into a
  // block.
  if (!userName_ || field.AsStringView().empty()) return Hold(held, field.AsStringView());
  Hold(held, userName_(field));
}

// Only the counts change; the bytes stay in their block until compaction.
void TSearchIndex::Drop(std::string_view text) {
  kept_ -= text.size();
  dropped_ += text.size();
}

// Edits leave their old texts behind in the blocks; once those outweigh
// the texts still held, everything held is copied into fresh blocks.
void TSearchIndex::CompactSometimes() {
  // Compaction needs at least 1 MiB dropped and no less dropped than kept. For example, 1.2 MB
  // dropped against 0.9 MB kept compacts, while 0.5 MB dropped never does.
  if (dropped_ < (1u << 20) || dropped_ < kept_) return;
  // The old blocks stay alive in old while every text is copied out of them, and are freed only
  // when the function returns.
  std::vector<std::unique_ptr<char[]>> old;
  old.swap(blocks_);
  next_ = nullptr;
  room_ = kept_ = dropped_ = 0;
  for (auto& [task, e] : tasks_) {
    for (std::string_view* field : {&e.Text, &e.Module, &e.Solver, &e.Reporter}) *field = Keep(*field);
    for (TNote& note : e.Notes) note.Text = Keep(note.Text);
  }
}

// ---- The words ------------------------------------------------------------------------

uint32_t TSearchIndex::FindWord(std::string_view word) const {
  if (slots_.empty()) return kNoWord;
  const uint32_t hash = HashOf(word);
  // The table size is always a power of two (Rehash makes it 1024 times a power of two), so
  // masking gives the home slot.
  const size_t mask = slots_.size() - 1;
  // Linear probing stops at the first empty slot. The stored hash and the length are compared
  // before any bytes.
  for (size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
    const TWord& w = words_[slots_[i] - 1];
    if (w.Hash == hash && w.Text.size() == word.size() && SameBytes(w.Text.data(), word.data(), word.size()))
      return slots_[i] - 1;
  }
  return kNoWord;
}

uint32_t TSearchIndex::WordOf(std::string_view word) {
  const uint32_t hash = HashOf(word);
  // The table grows before inserting, so at most half the slots are used and a probe always
  // reaches an empty one. With 1024 slots, the 512th live word makes the test 1026 > 1024 and
  // doubles the table to 2048.
  if ((liveWords_ + 1) * 2 > slots_.size()) Rehash(std::max<size_t>(1024, slots_.size() * 2));
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  for (; slots_[i] != 0; i = (i + 1) & mask) {
    const TWord& w = words_[slots_[i] - 1];
    if (w.Hash == hash && w.Text.size() == word.size() && SameBytes(w.Text.data(), word.data(), word.size()))
      return slots_[i] - 1;
  }
  // Ids are never reused: a forgotten word keeps its place in words_ with its text and tasks
  // freed.
  const auto id = static_cast<uint32_t>(words_.size());
  // A new word starts with no tasks and counts as sorted. mark_ grows alongside words_, and
  // unordered_ takes the word until Order places it by text.
  words_.push_back(TWord{std::string(word), {}, hash, true});
  mark_.push_back(0);
  slots_[i] = id + 1;
  ++liveWords_;
  unordered_.push_back(id);
  return id;
}

void TSearchIndex::Rehash(size_t slots) {
  // The zero-filled new table becomes slots_, and the previous one is walked to put each id back
  // at its home under the new mask.
  std::vector<uint32_t> old(slots, 0);
  old.swap(slots_);
  const size_t mask = slots - 1;
  for (uint32_t s : old) {
    if (s == 0) continue;
    size_t i = words_[s - 1].Hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

// The word leaves the slots; the ones after it in its run move back where
// their own place allows, so that every run stays unbroken.
void TSearchIndex::Forget(uint32_t word) {
  const size_t mask = slots_.size() - 1;
  size_t i = words_[word].Hash & mask;
  while (slots_[i] != word + 1) i = (i + 1) & mask;
  // Backward-shift deletion moves an entry at j into the hole at i when its home does not lie
  // cyclically in (i, j]. With mask 7 and the hole at 3: an entry at 4 whose home is 4 stays (0 <
  // 1); an entry at 5 whose home is 3 moves to 3 (2 >= 2), and the hole moves to 5.
  for (size_t j = (i + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
    const size_t home = words_[slots_[j] - 1].Hash & mask;
    if (((j - home) & mask) >= ((j - i) & mask)) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = 0;
  --liveWords_;
  // Order will remove the word from the sorted list, where an empty task list marks it as gone.
  goneOrdered_ = true;
  std::string().swap(words_[word].Text);
  std::vector<int>().swap(words_[word].Tasks);
}

uint32_t TSearchIndex::NextMark() {
  // Marks are generation numbers, so mark_ never has to be cleared between passes. When the
  // counter wraps, all marks are reset to 0 so that no stale mark can equal the new number 1.
  if (++markNumber_ == 0) {
    std::fill(mark_.begin(), mark_.end(), 0);
    markNumber_ = 1;
  }
  return markNumber_;
}

void TSearchIndex::Post(uint32_t word, int task) {
  TWord& w = words_[word];
  // Appending keeps posting cheap; an out-of-order task only clears Sorted, and TasksOfWord sorts
  // later.
  if (!w.Tasks.empty() && w.Tasks.back() > task) w.Sorted = false;
  w.Tasks.push_back(task);
}

void TSearchIndex::Unpost(uint32_t word, int task) {
  // The list must be sorted for the binary search below.
  TasksOfWord(word);  // sorted
  std::vector<int>& tasks = words_[word].Tasks;
  auto at = std::lower_bound(tasks.begin(), tasks.end(), task);
  if (at != tasks.end() && *at == task) tasks.erase(at);
  if (tasks.empty()) Forget(word);
}

// Sorts on demand, even from const queries, so every list returned is ascending.
const std::vector<int>& TSearchIndex::TasksOfWord(uint32_t word) const {
  TWord& w = words_[word];
  if (!w.Sorted) {
    std::sort(w.Tasks.begin(), w.Tasks.end());
    w.Sorted = true;
  }
  return w.Tasks;
}

// The task's words anew from its fields and notes: the words it no longer
// holds let it go, the new ones take it.
void TSearchIndex::Reindex(int task, TEntry& e) {
  e.Unindexed = false;
  // Two generations: before marks the words the task held, and now marks the words seen in this
  // pass. If the task held {a, b} and its text is now "b c", b is kept without posting, c is
  // posted, a is still marked before and is unposted, and Words becomes [b, c].
  const uint32_t before = NextMark();
  for (uint32_t word : e.Words) mark_[word] = before;
  const uint32_t now = NextMark();
  ids_.clear();
  auto take = [&](std::string_view text) {
    FoldWordsInto(text, folded_, foldedWords_);
    for (std::string_view w : foldedWords_) {
      const uint32_t word = WordOf(w);
      if (mark_[word] == now) continue;
      const bool held = mark_[word] == before;
      mark_[word] = now;
      ids_.push_back(word);
      if (!held) Post(word, task);
    }
  };
  take(e.Text);
  take(e.Module);
  // Only the text, the module and the notes are split into words; the other fields are checked
  // only through Searchable in Search.
  for (const TNote& note : e.Notes) take(note.Text);
  for (uint32_t word : e.Words)
    if (mark_[word] == before) Unpost(word, task);
  e.Words.assign(ids_.begin(), ids_.end());
  // The task's words now carry the current mark, which AddNoteWords can reuse for this task.
  markedTask_ = task;
  marked_ = true;
}

void TSearchIndex::AddNoteWords(int task, TEntry& e, std::string_view text) {
  // Re-marking is needed only when the current mark belongs to another task. Consecutive notes of
  // one task share a single marking pass.
  if (!marked_ || markedTask_ != task) {
    const uint32_t mark = NextMark();
    for (uint32_t word : e.Words) mark_[word] = mark;
    markedTask_ = task;
    marked_ = true;
  }
  FoldWordsInto(text, folded_, foldedWords_);
  for (std::string_view w : foldedWords_) {
    const uint32_t word = WordOf(w);
    // A word the task already holds, or that appeared earlier in this note, is skipped, so no task
    // is posted twice to a word.
    if (mark_[word] == markNumber_) continue;
    mark_[word] = markNumber_;
    e.Words.push_back(word);
    Post(word, task);
  }
}

// The words added since the last search join the ordered ones; the gone
// ones leave.
void TSearchIndex::Order() const {
  if (unordered_.empty() && !goneOrdered_) return;
  auto gone = [this](uint32_t word) { return words_[word].Tasks.empty(); };
  // Only words whose task lists are empty are removed, which is how Forget leaves them.
  if (goneOrdered_) ordered_.erase(std::remove_if(ordered_.begin(), ordered_.end(), gone), ordered_.end());
  unordered_.erase(std::remove_if(unordered_.begin(), unordered_.end(), gone), unordered_.end());
  auto byText = [this](uint32_t a, uint32_t b) { return words_[a].Text < words_[b].Text; };
  std::sort(unordered_.begin(), unordered_.end(), byText);
  const auto middle = static_cast<std::ptrdiff_t>(ordered_.size());
  ordered_.insert(ordered_.end(), unordered_.begin(), unordered_.end());
  // Sorting only the new words and merging costs far less than sorting the whole list again.
  std::inplace_merge(ordered_.begin(), ordered_.begin() + middle, ordered_.end(), byText);
  unordered_.clear();
  goneOrdered_ = false;
}

// ---- Searching -------------------------------------------------------------------------

std::vector<int> TSearchIndex::TasksOf(const std::string& prefix, bool whole) const {
  // A whole word comes straight from the hash table; the sorted list is not needed.
  if (whole) {
    const uint32_t word = FindWord(prefix);
    return word == kNoWord ? std::vector<int>() : TasksOfWord(word);
  }
  Order();
  std::vector<int> tasks;
  size_t ranges = 0;
  auto it = std::lower_bound(ordered_.begin(), ordered_.end(), prefix,
                             [this](uint32_t word, const std::string& p) { return words_[word].Text < p; });
  // Every word starting with the prefix lies in one run after lower_bound; an empty prefix matches
  // every word.
  for (; it != ordered_.end() && words_[*it].Text.starts_with(prefix); ++it, ++ranges) {
    const std::vector<int>& holders = TasksOfWord(*it);
    tasks.insert(tasks.end(), holders.begin(), holders.end());
  }
  // A single list is already ascending and has no duplicates. Several lists can share tasks:
  // "table" [4, 9] and "task" [1, 4] join as [4, 9, 1, 4] and become [1, 4, 9].
  if (ranges > 1) {
    std::sort(tasks.begin(), tasks.end());
    tasks.erase(std::unique(tasks.begin(), tasks.end()), tasks.end());
  }
  return tasks;
}

// A task where the term matches holds each of its words: the last as a
// prefix, the others whole.
std::vector<int> TSearchIndex::TasksOfTerm(const TSearchTerm& term) const {
  // The term must hold at least one word. Word order is not checked here; phrases are matched
  // later in Search.
  std::vector<int> tasks = TasksOf(term.Words.back(), false);
  for (size_t i = 0; i + 1 < term.Words.size() && !tasks.empty(); ++i)
    tasks = Intersect(tasks, TasksOf(term.Words[i], true));
  return tasks;
}

bool TSearchIndex::Searchable(int task, TSearchableTask& out) const {
  Ready();
  auto it = tasks_.find(task);
  // Tasks known only through their notes give false. Deleted tasks are filled in, and Search skips
  // them itself.
  if (it == tasks_.end() || !it->second.Present) return false;
  const TEntry& e = it->second;
  out.Number = task;
  out.Text = e.Text;
  out.Module = e.Module;
  out.Solver = e.Solver;
  out.Reporter = e.Reporter;
  out.Category = *e.Category;
  out.State = StateTextOf(e.State);
  out.Priority = e.Priority;
  out.Notes.clear();
  out.Notes.reserve(e.Notes.size());
  for (const TNote& note : e.Notes) out.Notes.push_back(note.Text);
  return true;
}

std::vector<int> TSearchIndex::Search(const TSearchQuery& query) const {
  // Ready and Complete come first so that the word lists include every record read so far.
  if (query.Terms.empty() && query.Qualifiers.empty()) return {};
  Ready();
  Complete();
  // The candidates: the tasks every word and phrase, and every module
  // qualifier, names (the module's words are indexed).
  std::vector<std::vector<int>> sets;
  // Excluded terms and qualifiers other than module do not narrow the candidates here.
  for (const TSearchTerm& term : query.Terms)
    if (!term.Exclude) sets.push_back(TasksOfTerm(term));
  for (const TSearchQualifier& q : query.Qualifiers)
    if (!q.Exclude && q.Field == TSearchField::Module) sets.push_back(TasksOfTerm(q.Value));
  std::vector<int> candidates;
  // With no positive term, every entry is a candidate, sorted because set_difference below needs
  // ascending input.
  if (sets.empty()) {
    for (const auto& [task, e] : tasks_) candidates.push_back(task);
    std::sort(candidates.begin(), candidates.end());
  } else {
    // Starting from the smallest set keeps each intersection as short as possible and lets the
    // loop stop early once nothing is left.
    std::sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    candidates = std::move(sets[0]);
    for (size_t i = 1; i < sets.size() && !candidates.empty(); ++i) candidates = Intersect(candidates, sets[i]);
  }
  // Single words, taken or excluded, are what the index holds: a task
  // holds a word starting so exactly when the word's range names it. Only
  // phrases and qualifiers need the task's fields.
  const bool exact =
      query.Qualifiers.empty() &&
      std::all_of(query.Terms.begin(), query.Terms.end(), [](const TSearchTerm& t) { return t.Words.size() == 1; });
  if (exact)
    for (const TSearchTerm& term : query.Terms)
      if (term.Exclude) {
        const std::vector<int> excluded = TasksOfTerm(term);
        std::vector<int> rest;
        // For example, "print -draft" keeps the tasks with a word starting "print" and removes
        // those with a word starting "draft".
        std::set_difference(candidates.begin(), candidates.end(), excluded.begin(), excluded.end(),
                            std::back_inserter(rest));
        candidates = std::move(rest);
      }
  std::vector<int> found;
  TSearchableTask task;
  for (int number : candidates) {
    auto it = tasks_.find(number);
    // Entries created only by notes, and deleted tasks, never appear in the results, which stay
    // ascending.
    if (it == tasks_.end() || !it->second.Present || it->second.Deleted) continue;
    if (!exact) {
      Searchable(number, task);
      if (!TaskMatches(query, task)) continue;
    }
    found.push_back(number);
  }
  return found;
}

}  // namespace pv
