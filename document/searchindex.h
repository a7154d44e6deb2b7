// The word index of one open document: every folded word of a task's text,
// module and notes -> the numbers of the tasks that hold it, kept in step
// with the document through its record events. A search looks its words
// up (a word of the query as a prefix: a range of the sorted words), takes
// the tasks every word names and leaves out those an excluded word names;
// where the query has phrases or qualifiers, which the words alone do not
// decide, it confirms each of those tasks with TaskMatches on the task's
// fields as the index keeps them. The answer is the one a scan of every
// task gives, without reading the document.
//
// Tasks whose activity says deleted are in no list and found by no search.
// The index keeps its own copy of the searched fields, so neither a search
// nor a change moves the tables' cursors. While the document is read, it
// keeps the fields of each record and leaves the words to the first search.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/tasksearch.h"

namespace pv {

class TPelmar;
class TDataSet;
class TField;
class TEnum;
struct TTaskEnums;

// The display texts of a task's state as the search's "stav:" qualifier
// matches them (code page 1250): open, resolved, closed; "" for deleted.
std::string TaskStateText(int taskState);

// The searched fields of the document's current task, read from its
// tables (an empty category or priority as the enumeration's default);
// with its notes, read through the note table, whose current record moves.
// The display name of a user field (solver, reporter): what "řešitel:" and
// "zadal:" match and the hits show. A document that stores user numbers
// names them so; without one the field's text is the name.
using TUserNameOf = std::function<std::string(const TField&)>;

TSearchTaskFields SearchFieldsOfTask(TPelmar& document, const TTaskEnums& enums, bool withNotes,
                                     const TUserNameOf& userName = {});

class TSearchIndex {
 public:
  // Follows the document's record events until destroyed. An index
  // created before the document is read is filled by the reading; one
  // created later is filled by Build. The enumerations give the category's
  // display text (read once for each category) and the default priority;
  // `userName`, when given, the names of the solver and reporter fields
  // (asked when a task is read; a change of names is taken by Build).
  TSearchIndex(TPelmar& document, const TTaskEnums& enums, TUserNameOf userName = {});
  ~TSearchIndex() noexcept;
  TSearchIndex(const TSearchIndex&) = delete;
  TSearchIndex& operator=(const TSearchIndex&) = delete;

  // Reads every task and note of the document anew (walks both tables;
  // the current task stays current).
  void Build();
  // Reads nothing until it is asked: the reading of the document and every
  // change before the first question (Search, Searchable, TaskCount,
  // WordCount) pass by, and that question builds the index (Build), so
  // opening a document costs the index nothing and the first search pays
  // the build once. Call it before the document is read.
  void WaitForTheFirstSearch();

  // The tasks that match the query, ascending by number; none for an
  // empty query or one that only jumps to a task. It finishes what waits
  // for a search (the words of a reading, the order of new words), so,
  // like the document, an index serves one thread.
  std::vector<int> Search(const TSearchQuery& query) const;

  // The task as search sees it, pointing into the index (valid until the
  // next change); false when the index holds no such task.
  bool Searchable(int task, TSearchableTask& out) const;
  // Tasks held (deleted ones included) and distinct words.
  size_t TaskCount() const;
  size_t WordCount() const;

  // The handlers of the record events (public for documents that fire
  // them some other way). RecordRead takes a record the document is being
  // read with: its fields are kept at once, its words are indexed by the
  // first search after the reading (a change indexes its own task at once).
  void RecordRead(TDataSet& table);
  void RecordAdded(TDataSet& table);
  void RecordChanged(TDataSet& table);
  void RecordDeleting(TDataSet& table);

 private:
  // A field of a table found by its name once, then at its position for
  // as long as the table has it there (the same field, or one of the same
  // name).
  struct TFieldSlot {
    std::string Name;
    int Index = -1;
    const TField* Field = nullptr;  // compared, never read through
    const TField& Of(TDataSet& table);
  };

  struct TNote {
    int Key = 0;
    std::string_view Text;  // kept by the index
  };

  struct TEntry {
    bool Present = false;  // the task's record was read (notes may come first)
    bool Deleted = false;
    bool Unindexed = false;  // read, its words not indexed yet (in unindexed_)
    int State = 0;  // TPelmar's task state
    int Priority = 0;
    std::string_view Text, Module, Solver, Reporter;  // kept by the index
    const std::string* Category = nullptr;  // the display text, held by the index
    std::vector<TNote> Notes;               // ascending by key
    std::vector<uint32_t> Words;            // the words it holds, each once, in no order
  };

  // A folded word and the tasks that hold it. A word no task holds any
  // more is gone: its text and tasks are freed and its number is not
  // given again.
  struct TWord {
    std::string Text;
    std::vector<int> Tasks;  // ascending when Sorted
    uint32_t Hash = 0;
    bool Sorted = true;
  };

  void Clear();
  // Builds a waiting index (WaitForTheFirstSearch).
  void Ready() const;
  // later: the words wait for Complete.
  void ReadTask(TDataSet& tasks, bool later = false);
  void ReadNote(TDataSet& notes, bool added, bool later = false);
  void AddNote(int task, int note, std::string_view text, bool later);
  void IndexLater(int task, TEntry& entry);
  // Indexes the words of the tasks read since (the index's answers are
  // complete after it; a search and WordCount call it first).
  void Complete() const;
  void IndexTheRead();
  void DropNote(int note);
  void DropTask(int task);
  const std::string& CategoryText(int number);
  int StateOf(TDataSet& tasks);
  // The texts of tasks and notes are copied into blocks of the index's own
  // (one copy each, no allocation each); Drop says one is no longer held,
  // Hold replaces one that changed.
  std::string_view Keep(std::string_view text);
  void Drop(std::string_view text);
  void Hold(std::string_view& held, std::string_view text);
  // The same for a user field, by its name.
  void HoldUser(std::string_view& held, const TField& field);
  void CompactSometimes();

  // The words of the texts and the tasks holding them.
  uint32_t WordOf(std::string_view word);  // added when new
  uint32_t FindWord(std::string_view word) const;
  void Rehash(size_t slots);
  void Forget(uint32_t word);
  uint32_t NextMark();
  void Reindex(int task, TEntry& entry);
  void AddNoteWords(int task, TEntry& entry, std::string_view text);
  void Post(uint32_t word, int task);
  void Unpost(uint32_t word, int task);
  const std::vector<int>& TasksOfWord(uint32_t word) const;
  void Order() const;
  // The tasks holding a word that starts with `prefix` (whole: equal to it).
  std::vector<int> TasksOf(const std::string& prefix, bool whole) const;
  std::vector<int> TasksOfTerm(const TSearchTerm& term) const;

  TPelmar& document_;
  const TTaskEnums& enums_;
  TUserNameOf userName_;
  TFieldSlot taskKey_, taskText_, module_, solver_, reporter_, category_, priority_, activity_;
  TFieldSlot noteKey_, noteParent_, noteText_;
  std::string defaultCategory_;
  int defaultPriority_ = 0;
  const TEnum* stateEnum_ = nullptr;
  int stateOf_[64];  // by activity + 1 (0: null), -1 where not asked yet
  std::unordered_map<int, std::string> categoryTexts_;
  int listeners_[3] = {0, 0, 0};
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;  // free room in the last block of texts
  size_t room_ = 0;
  size_t kept_ = 0, dropped_ = 0;  // bytes of texts held and left behind
  std::unordered_map<int, TEntry> tasks_;
  std::unordered_map<int, int> taskOfNote_;
  std::vector<int> unindexed_;  // tasks read whose words wait
  bool waiting_ = false;        // nothing read until the first question (WaitForTheFirstSearch)

  // Every word by its number (sorting a word's tasks, which the document's
  // reading may leave out of order, waits for the first search that needs
  // them).
  mutable std::vector<TWord> words_;
  size_t liveWords_ = 0;
  // The words found by their text: open addressing, a word's number + 1 in
  // its slot, 0 for a free slot.
  std::vector<uint32_t> slots_;
  // The words in the order of their texts, for the ranges of prefixes; the
  // words added since the last search are put in order by the next one.
  mutable std::vector<uint32_t> ordered_, unordered_;
  mutable bool goneOrdered_ = false;  // ordered_ still names gone words
  // The words of one task marked with one number (mark_[word] ==
  // markNumber_ exactly for the words of markedTask_ while marked_), so
  // that adding a note's words needs no search of the task's words.
  std::vector<uint32_t> mark_;
  uint32_t markNumber_ = 0;
  int markedTask_ = 0;
  bool marked_ = false;
  // Buffers reused for every text read.
  std::string folded_;
  std::vector<std::string_view> foldedWords_;
  std::vector<uint32_t> ids_;
};

}  // namespace pv
