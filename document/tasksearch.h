// Finding tasks by what a person types: the search text parsed into words,
// phrases, exclusions and qualifiers, and the rule of whether a task
// matches and where its text shows the match. Pages and indexes build on
// this; it holds no document and reads nothing itself.
//
// Everything is compared folded (foundation/text.h, FoldForSearch): case
// and diacritics do not count ("ukol" finds "úkol", "Řešení" finds
// "reseni"). A word of the query matches a word of the task that starts
// with it; a word is a run of letters and digits.
//
// The search text (code page 1250):
//   slovo            a word, matched as a prefix
//   "dvě slova"      a phrase: its words one after the other, the last one
//                    as a prefix
//   -slovo, -"…"     excluded: a task where it matches is left out
//   modul:web  řešitel:jana (resitel:)  zadal:petr  kategorie:chyba
//   priorita:3 or priorita:2..4  stav:vyřešené
//                    qualifiers: the value matched against that field only
//                    (kategorie and stav against their display texts); one
//                    may be excluded too; a value may be quoted
//   #123, todo:123   alone: that task at once
//   123              a bare number is searched as text, and the task of
//                    that number is listed first
// An unknown qualifier ("foo:bar") and a value that is none (priorita:x)
// are searched as text. Words, phrases and qualifiers must all match
// (each word somewhere in the task's text, module or notes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pv {

// Searches that name more than this many words, phrases and qualifiers
// take the first ones: a query's cost must stay bounded whatever is typed.
inline constexpr size_t kMaxSearchParts = 32;

enum class TSearchField { Module, Solver, Reporter, Category, Priority, State };

// A word or a phrase, as folded words.
struct TSearchTerm {
  std::vector<std::string> Words;
  bool Exclude = false;
};

struct TSearchQualifier {
  TSearchField Field = TSearchField::Module;
  TSearchTerm Value;                   // all fields but Priority
  int PriorityFrom = 0, PriorityTo = 0;  // Priority: the range, both ends included
  bool Exclude = false;
};

struct TSearchQuery {
  std::vector<TSearchTerm> Terms;
  std::vector<TSearchQualifier> Qualifiers;
  int JumpTo = 0;      // "#123" or "todo:123" alone: open that task
  int FirstTask = 0;   // a bare number: that task is listed first
  // Nothing to search for: an empty text, or only signs and blanks.
  bool Empty() const { return Terms.empty() && Qualifiers.empty() && JumpTo == 0; }
};

TSearchQuery ParseSearchQuery(std::string_view text);

// The folded words of a text, in order, as search compares them.
std::vector<std::string> SearchWords(std::string_view text);
// The same of a text folded already (FoldForSearch), as views into it.
std::vector<std::string_view> FoldedWords(std::string_view folded);
// The folded words of a text in one pass, for code that reads much text:
// `words` as views into `folded`, which holds them at their positions in
// the text (the bytes between them are left as they were). Both buffers are
// reused: a caller that keeps them allocates nothing once they are large
// enough.
void FoldWordsInto(std::string_view text, std::string& folded, std::vector<std::string_view>& words);

// One task as search sees it (code page 1250 texts; the category and state
// as their display texts).
struct TSearchableTask {
  int Number = 0;
  std::string_view Text, Module, Solver, Reporter, Category, State;
  int Priority = 0;
  std::vector<std::string_view> Notes;
};

// The same fields held as texts, for code that keeps or reads them; View
// points into them.
struct TSearchTaskFields {
  std::string Text, Module, Solver, Reporter, Category, State;
  int Priority = 0;
  std::vector<std::string> Notes;
  TSearchableTask View(int number) const;
};

// Whether the task matches every part of the query (an empty query, or
// one that only jumps, matches no task).
bool TaskMatches(const TSearchQuery& query, const TSearchableTask& task);

// Where the query's words and phrases (not the excluded ones) match in
// `text`: [begin, end) byte ranges, in order, merged where they touch.
std::vector<std::pair<size_t, size_t>> MatchSpans(const TSearchQuery& query, std::string_view text);

}  // namespace pv
