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
// nor a change moves the tables' cursors.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/tasksearch.h"

namespace pv {

class TPelmar;
class TDataSet;
struct TTaskEnums;

// The display texts of a task's state as the search's "stav:" qualifier
// matches them (code page 1250): open, resolved, closed; "" for deleted.
std::string TaskStateText(int taskState);

// The searched fields of the document's current task, read from its
// tables (an empty category or priority as the enumeration's default);
// with its notes, read through the note table, whose current record moves.
TSearchTaskFields SearchFieldsOfTask(TPelmar& document, const TTaskEnums& enums, bool withNotes);

class TSearchIndex {
 public:
  // Follows the document's record events until destroyed. An index
  // created before the document is read is filled by the reading; one
  // created later is filled by Build. The enumerations give the category's
  // display text and the default priority.
  TSearchIndex(TPelmar& document, const TTaskEnums& enums);
  ~TSearchIndex() noexcept;
  TSearchIndex(const TSearchIndex&) = delete;
  TSearchIndex& operator=(const TSearchIndex&) = delete;

  // Reads every task and note of the document anew (walks both tables;
  // the current task stays current).
  void Build();

  // The tasks that match the query, ascending by number; none for an
  // empty query or one that only jumps to a task.
  std::vector<int> Search(const TSearchQuery& query) const;

  // The task as search sees it, pointing into the index (valid until the
  // next change); false when the index holds no such task.
  bool Searchable(int task, TSearchableTask& out) const;
  // Tasks held (deleted ones included) and distinct words.
  size_t TaskCount() const;
  size_t WordCount() const { return words_.size(); }

  // The handlers of the record events (public for documents that fire
  // them some other way).
  void RecordAdded(TDataSet& table);
  void RecordChanged(TDataSet& table);
  void RecordDeleting(TDataSet& table);

 private:
  using TWordMap = std::map<std::string, std::vector<int>, std::less<>>;
  using TWord = TWordMap::value_type;  // a word and its tasks, ascending

  struct TEntry {
    bool Present = false;  // the task's record was read (notes may come first)
    bool Deleted = false;
    TSearchTaskFields Fields;  // without the notes, which are these
    std::map<int, std::string> Notes;
    std::vector<TWord*> Words;  // what the index holds for it, ordered by address, each once
  };

  void Clear();
  void ReadTask(TDataSet& tasks);
  void ReadNote(TDataSet& notes, bool added);
  void DropNote(int note);
  void DropTask(int task);
  // The words of texts as the index's own, ordered by address, each once
  // (a word not indexed yet joins the index without tasks).
  void AddWordsOf(const std::string& text, std::vector<TWord*>& words);
  static void Normalize(std::vector<TWord*>& words);
  // Indexes the entry's words anew, or adds a note's words.
  void Reindex(int task, TEntry& entry);
  void AddWords(int task, TEntry& entry, std::vector<TWord*> added);
  void Unindex(int task, TWord* word);
  // The tasks holding a word that starts with `prefix` (whole: equal to it).
  std::vector<int> TasksOf(const std::string& prefix, bool whole) const;
  std::vector<int> TasksOfTerm(const TSearchTerm& term) const;

  TPelmar& document_;
  const TTaskEnums& enums_;
  std::string taskKey_, noteKey_, noteParent_, noteText_;
  int listeners_[3] = {0, 0, 0};
  std::unordered_map<int, TEntry> tasks_;
  std::unordered_map<int, int> taskOfNote_;
  TWordMap words_;
  // The words again, found by hashing while the index follows a change.
  std::unordered_map<std::string_view, TWord*> wordOf_;
};

}  // namespace pv
