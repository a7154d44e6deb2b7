#include "document/searchindex.h"

#include <algorithm>
#include <iterator>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "foundation/dataset.h"
#include "foundation/text.h"
#include "foundation/variant.h"

namespace pv {
namespace {

void InsertSorted(std::vector<int>& tasks, int task) {
  if (tasks.empty() || tasks.back() < task) {
    tasks.push_back(task);
    return;
  }
  auto at = std::lower_bound(tasks.begin(), tasks.end(), task);
  if (at == tasks.end() || *at != task) tasks.insert(at, task);
}

std::vector<int> Intersect(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<int> both;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
  return both;
}

}  // namespace

TSearchTaskFields SearchFieldsOfTask(TPelmar& document, const TTaskEnums& enums, bool withNotes) {
  TDataSet& tasks = *document.Main();
  TSearchTaskFields f;
  f.Text = tasks.FieldByName(document.MainTextField()).AsString();
  f.Module = tasks.FieldByName("Module").AsString();
  f.Solver = tasks.FieldByName("SolverID").AsString();
  f.Reporter = tasks.FieldByName("ReporterID").AsString();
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
    for (int note : document.NoteKeysOf(document.TaskKey()))
      if (notes.Locate(key, TVariant(note))) f.Notes.push_back(notes.FieldByName(textField).AsString());
  }
  return f;
}

std::string TaskStateText(int taskState) {
  static const std::string open = Utf8ToCp1250("aktuální"), resolved = Utf8ToCp1250("vyřešené"),
                           closed = Utf8ToCp1250("uzavřené");
  switch (taskState) {
    case TPelmar::tsOpen: return open;
    case TPelmar::tsComplete: return resolved;
    case TPelmar::tsClosed: return closed;
    default: return {};
  }
}

TSearchIndex::TSearchIndex(TPelmar& document, const TTaskEnums& enums)
    : document_(document),
      enums_(enums),
      taskKey_(document.KeyFieldName(TPelmar::kMainTable)),
      noteKey_(document.KeyFieldName(TPelmar::kNotesTable)),
      noteParent_(document.NoteParentField()),
      noteText_(document.NoteTextField()) {
  listeners_[0] = document_.OnAddRecord.Listen([this](TDataSet& t, bool) { RecordAdded(t); });
  listeners_[1] = document_.OnChangeRecord.Listen([this](TDataSet& t) { RecordChanged(t); });
  listeners_[2] = document_.OnDeleteRecord.Listen([this](TDataSet& t) { RecordDeleting(t); });
}

TSearchIndex::~TSearchIndex() noexcept {
  document_.OnAddRecord.Unlisten(listeners_[0]);
  document_.OnChangeRecord.Unlisten(listeners_[1]);
  document_.OnDeleteRecord.Unlisten(listeners_[2]);
}

void TSearchIndex::Clear() {
  tasks_.clear();
  taskOfNote_.clear();
  wordOf_.clear();
  words_.clear();
}

size_t TSearchIndex::TaskCount() const {
  return static_cast<size_t>(std::count_if(tasks_.begin(), tasks_.end(), [](const auto& t) { return t.second.Present; }));
}

void TSearchIndex::Build() {
  Clear();
  TDataSet* tasks = document_.Main();
  TDataSet* notes = document_.MainNotes();
  if (!tasks || !notes) return;
  const bool hadTask = !tasks->IsEmpty();
  const int current = hadTask ? tasks->FieldByName(taskKey_).AsInteger() : 0;
  for (tasks->First(); !tasks->Eof(); tasks->Next()) ReadTask(*tasks);
  for (notes->First(); !notes->Eof(); notes->Next()) ReadNote(*notes, true);
  if (hadTask) tasks->Locate(taskKey_, TVariant(current));
}

// ---- Following the document ----------------------------------------------------------

void TSearchIndex::RecordAdded(TDataSet& table) {
  if (table.Tag() == TPelmar::kMainTable)
    ReadTask(table);
  else
    ReadNote(table, true);
}

void TSearchIndex::RecordChanged(TDataSet& table) {
  if (table.Tag() == TPelmar::kMainTable)
    ReadTask(table);
  else
    ReadNote(table, false);
}

void TSearchIndex::RecordDeleting(TDataSet& table) {
  if (table.Tag() == TPelmar::kMainTable)
    DropTask(table.FieldByName(taskKey_).AsInteger());
  else
    DropNote(table.FieldByName(noteKey_).AsInteger());
}

// The current task record (the task table is the document's Main, so its
// state is the document's TaskState).
void TSearchIndex::ReadTask(TDataSet& tasks) {
  const int task = tasks.FieldByName(taskKey_).AsInteger();
  TEntry& e = tasks_[task];
  e.Present = true;
  e.Fields = SearchFieldsOfTask(document_, enums_, false);
  e.Deleted = e.Fields.State.empty();  // TaskStateText of a deleted task
  Reindex(task, e);
}

// The current note record: added (its words join its task's) or changed
// (perhaps moved to another task).
void TSearchIndex::ReadNote(TDataSet& notes, bool added) {
  const int note = notes.FieldByName(noteKey_).AsInteger();
  if (!added) DropNote(note);
  const TField& parent = notes.FieldByName(noteParent_);
  if (parent.IsNull()) return;
  const int task = parent.AsInteger();
  TEntry& e = tasks_[task];
  std::string& text = e.Notes[note];
  text = notes.FieldByName(noteText_).AsString();
  taskOfNote_[note] = task;
  std::vector<TWord*> words;
  AddWordsOf(text, words);
  Normalize(words);
  AddWords(task, e, std::move(words));
}

void TSearchIndex::DropNote(int note) {
  auto it = taskOfNote_.find(note);
  if (it == taskOfNote_.end()) return;
  const int task = it->second;
  taskOfNote_.erase(it);
  auto entry = tasks_.find(task);
  if (entry == tasks_.end()) return;
  entry->second.Notes.erase(note);
  if (!entry->second.Present && entry->second.Notes.empty()) {
    DropTask(task);
    return;
  }
  Reindex(task, entry->second);
}

void TSearchIndex::DropTask(int task) {
  auto it = tasks_.find(task);
  if (it == tasks_.end()) return;
  for (TWord* word : it->second.Words) Unindex(task, word);
  // Its notes are deleted after it, each with its own event; until then
  // they name no task.
  for (const auto& [note, text] : it->second.Notes) taskOfNote_.erase(note);
  tasks_.erase(it);
}

// ---- The words ------------------------------------------------------------------------

void TSearchIndex::AddWordsOf(const std::string& text, std::vector<TWord*>& words) {
  const std::string folded = FoldForSearch(text);
  for (std::string_view w : FoldedWords(folded)) {
    auto known = wordOf_.find(w);
    if (known != wordOf_.end()) {
      words.push_back(known->second);
      continue;
    }
    TWord* word = &*words_.emplace(std::string(w), std::vector<int>()).first;
    wordOf_.emplace(word->first, word);
    words.push_back(word);
  }
}

void TSearchIndex::Normalize(std::vector<TWord*>& words) {
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
}

void TSearchIndex::Unindex(int task, TWord* word) {
  std::vector<int>& tasks = word->second;
  auto at = std::lower_bound(tasks.begin(), tasks.end(), task);
  if (at != tasks.end() && *at == task) tasks.erase(at);
  if (!tasks.empty()) return;
  wordOf_.erase(word->first);
  words_.erase(words_.find(word->first));
}

void TSearchIndex::AddWords(int task, TEntry& e, std::vector<TWord*> added) {
  std::vector<TWord*> fresh;
  std::set_difference(added.begin(), added.end(), e.Words.begin(), e.Words.end(), std::back_inserter(fresh));
  if (fresh.empty()) return;
  for (TWord* word : fresh) InsertSorted(word->second, task);
  std::vector<TWord*> all;
  all.reserve(e.Words.size() + fresh.size());
  std::merge(e.Words.begin(), e.Words.end(), fresh.begin(), fresh.end(), std::back_inserter(all));
  e.Words = std::move(all);
}

void TSearchIndex::Reindex(int task, TEntry& e) {
  std::vector<TWord*> now;
  AddWordsOf(e.Fields.Text, now);
  AddWordsOf(e.Fields.Module, now);
  for (const auto& [note, text] : e.Notes) AddWordsOf(text, now);
  Normalize(now);
  std::vector<TWord*> gone, kept;
  std::set_difference(e.Words.begin(), e.Words.end(), now.begin(), now.end(), std::back_inserter(gone));
  std::set_intersection(e.Words.begin(), e.Words.end(), now.begin(), now.end(), std::back_inserter(kept));
  e.Words = std::move(kept);
  for (TWord* word : gone) Unindex(task, word);
  AddWords(task, e, std::move(now));
}

// ---- Searching -------------------------------------------------------------------------

std::vector<int> TSearchIndex::TasksOf(const std::string& prefix, bool whole) const {
  if (whole) {
    auto it = words_.find(prefix);
    return it == words_.end() ? std::vector<int>() : it->second;
  }
  std::vector<int> tasks;
  size_t ranges = 0;
  for (auto it = words_.lower_bound(prefix); it != words_.end() && it->first.starts_with(prefix); ++it, ++ranges)
    tasks.insert(tasks.end(), it->second.begin(), it->second.end());
  if (ranges > 1) {
    std::sort(tasks.begin(), tasks.end());
    tasks.erase(std::unique(tasks.begin(), tasks.end()), tasks.end());
  }
  return tasks;
}

// A task where the term matches holds each of its words: the last as a
// prefix, the others whole.
std::vector<int> TSearchIndex::TasksOfTerm(const TSearchTerm& term) const {
  std::vector<int> tasks = TasksOf(term.Words.back(), false);
  for (size_t i = 0; i + 1 < term.Words.size() && !tasks.empty(); ++i)
    tasks = Intersect(tasks, TasksOf(term.Words[i], true));
  return tasks;
}

bool TSearchIndex::Searchable(int task, TSearchableTask& out) const {
  auto it = tasks_.find(task);
  if (it == tasks_.end() || !it->second.Present) return false;
  const TEntry& e = it->second;
  out = e.Fields.View(task);
  out.Notes.reserve(e.Notes.size());
  for (const auto& [note, text] : e.Notes) out.Notes.push_back(text);
  return true;
}

std::vector<int> TSearchIndex::Search(const TSearchQuery& query) const {
  if (query.Terms.empty() && query.Qualifiers.empty()) return {};
  // The candidates: the tasks every word and phrase, and every module
  // qualifier, names (the module's words are indexed).
  std::vector<std::vector<int>> sets;
  for (const TSearchTerm& term : query.Terms)
    if (!term.Exclude) sets.push_back(TasksOfTerm(term));
  for (const TSearchQualifier& q : query.Qualifiers)
    if (!q.Exclude && q.Field == TSearchField::Module) sets.push_back(TasksOfTerm(q.Value));
  std::vector<int> candidates;
  if (sets.empty()) {
    for (const auto& [task, e] : tasks_) candidates.push_back(task);
    std::sort(candidates.begin(), candidates.end());
  } else {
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
        std::set_difference(candidates.begin(), candidates.end(), excluded.begin(), excluded.end(),
                            std::back_inserter(rest));
        candidates = std::move(rest);
      }
  std::vector<int> found;
  TSearchableTask task;
  for (int number : candidates) {
    auto it = tasks_.find(number);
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
