/*
 * Parses typed search text into a query and tests tasks against it by matching word prefixes in
 * folded text. Tokens splits the text into words, phrases, exclusions and name:value pieces.
 * ParseSearchQuery turns each piece into a qualifier or a term and notes a task number to jump to
 * or to list first. TaskMatches checks qualifiers against their single field, then terms against
 * the text, module and notes, folding each once per call. MatchSpans finds where the included
 * terms hit one text. All the word splitters share IsWordChar, so query and task text break into
 * words alike.
 */
#include "document/tasksearch.h"

#include <algorithm>
#include <array>

#include "foundation/text.h"

namespace pv {
namespace {

bool IsWordChar(char c) {
  // Folded text: every letter is ASCII now; the bytes left above 0x7F are
  // signs (quotes, dashes, "×"), which part words like blanks do.
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// Control bytes, space and byte 0xA0 all separate tokens.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) == 0xA0; }

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A task number or a priority as written: digits only, within int.
int SmallNumber(std::string_view s) {
  // At most nine digits keep the value below 10^9, so the sum cannot overflow int. An empty,
  // signed or longer string gives 0, which callers read as no number.
  if (!AllDigits(s) || s.size() > 9) return 0;
  int value = 0;
  for (char c : s) value = value * 10 + (c - '0');
  return value;
}

struct TWord {
  size_t Begin;
  std::string_view Text;  // into the folded text
};

// The words of folded text, with where each begins.
std::vector<TWord> WordsOf(std::string_view folded) {
  std::vector<TWord> words;
  for (size_t i = 0; i < folded.size();) {
    if (!IsWordChar(folded[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < folded.size() && IsWordChar(folded[end])) ++end;
    // Begin is the word's byte offset in the folded text.
    words.push_back({i, folded.substr(i, end - i)});
    i = end;
  }
  return words;
}

// Whether the term's words stand from word `at` on: each one whole, the
// last one as a prefix.
bool TermAt(const TSearchTerm& term, const std::vector<TWord>& words, size_t at) {
  const size_t n = term.Words.size();
  // A term with more words than remain cannot start here; for example, a two-word phrase cannot
  // match at the last word.
  if (at + n > words.size()) return false;
  for (size_t k = 0; k + 1 < n; ++k)
    if (words[at + k].Text != term.Words[k]) return false;
  // Only the last word is tested as a prefix: the term ["dve","sl"] matches the words
  // "dve","slova" but not "dvere","slova". A term must have at least one word, because callers
  // drop empty terms before calling.
  return words[at + n - 1].Text.substr(0, term.Words[n - 1].size()) == term.Words[n - 1];
}

bool TermIn(const TSearchTerm& term, const std::vector<TWord>& words) {
  for (size_t i = 0; i < words.size(); ++i)
    if (TermAt(term, words, i)) return true;
  return false;
}

// A field folded once, with its words.
struct TFoldedField {
  // Folded is declared before Words, so it is built first and Words can point into it.
  explicit TFoldedField(std::string_view text) : Folded(FoldForSearch(text)), Words(WordsOf(Folded)) {}
  std::string Folded;
  std::vector<TWord> Words;
};

struct TQualifierName {
  const char* Folded;
  TSearchField Field;
};

// The qualifiers' names as folded: "řešitel" and "resitel" are one.
constexpr TQualifierName kQualifiers[] = {
    {"modul", TSearchField::Module},       {"resitel", TSearchField::Solver},
    {"zadal", TSearchField::Reporter},     {"kategorie", TSearchField::Category},
    {"priorita", TSearchField::Priority},  {"stav", TSearchField::State},
};

// One piece of the search text: a word or phrase, or name:value.
struct TToken {
  std::string_view Text;   // the whole, without a leading "-"
  std::string_view Name;   // before the ":" of name:value ("" for none)
  std::string_view Value;  // after it, without its quotes
  bool Quoted = false;     // a "phrase" (Text without the quotes)
  bool Exclude = false;
};

std::vector<TToken> Tokens(std::string_view text) {
  std::vector<TToken> tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i == text.size()) break;
    TToken t;
    // A "-" excludes only when something follows it directly; a lone "-" becomes a token with no
    // words and is dropped later.
    if (text[i] == '-' && i + 1 < text.size() && !IsBlank(text[i + 1])) {
      t.Exclude = true;
      ++i;
    }
    const size_t begin = i;
    if (text[i] == '"') {
      // An unclosed quote runs to the end of the text, so `"abc` gives the phrase abc.
      const size_t close = text.find('"', i + 1);
      const size_t end = close == std::string_view::npos ? text.size() : close;
      t.Text = text.substr(i + 1, end - i - 1);
      t.Quoted = true;
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      while (i < text.size() && !IsBlank(text[i]) && text[i] != ':') ++i;
      if (i < text.size() && text[i] == ':') {
        t.Name = text.substr(begin, i - begin);
        ++i;
        if (i < text.size() && text[i] == '"') {
          const size_t close = text.find('"', i + 1);
          const size_t end = close == std::string_view::npos ? text.size() : close;
          t.Value = text.substr(i + 1, end - i - 1);
          i = close == std::string_view::npos ? text.size() : close + 1;
        } else {
          const size_t valueBegin = i;
          while (i < text.size() && !IsBlank(text[i])) ++i;
          t.Value = text.substr(valueBegin, i - valueBegin);
        }
      } else {
        while (i < text.size() && !IsBlank(text[i])) ++i;
      }
      // Text keeps the whole name:value so that the token can be searched as text if it is no
      // qualifier.
      t.Text = text.substr(begin, i - begin);
    }
    tokens.push_back(t);
  }
  return tokens;
}

// "3" or "2..4" within 1..9 digits each; false for anything else.
bool ParsePriorities(std::string_view value, int& from, int& to) {
  const size_t dots = value.find("..");
  const std::string_view a = value.substr(0, dots);
  // Without "..", both ends are the same number: "3" gives 3..3 and "2..4" gives 2..4, while
  // "4..2", "0", "..4" and "x" fail.
  const std::string_view b = dots == std::string_view::npos ? a : value.substr(dots + 2);
  from = SmallNumber(a);
  to = SmallNumber(b);
  return from > 0 && to >= from;
}

// name:value as a qualifier; false when it is none (then it is text).
bool AsQualifier(const TToken& t, TSearchQualifier& q) {
  if (t.Name.empty() || t.Value.empty()) return false;
  const std::string name = FoldForSearch(t.Name);
  const TQualifierName* known = nullptr;
  for (const TQualifierName& k : kQualifiers)
    if (name == k.Folded) known = &k;
  if (!known) return false;
  q.Field = known->Field;
  q.Exclude = t.Exclude;
  // A priority value that does not parse turns the whole token into plain text.
  if (q.Field == TSearchField::Priority) return ParsePriorities(t.Value, q.PriorityFrom, q.PriorityTo);
  q.Value.Words = SearchWords(t.Value);
  // A value with no word characters is not a qualifier either.
  return !q.Value.Words.empty();
}

// "#123" or "todo:123": the task's number, else 0.
int TaskReference(const TToken& t) {
  if (t.Exclude || t.Quoted) return 0;
  // "#" alone is no reference, and "#12a" gives 0 because it is not all digits.
  if (t.Name.empty() && t.Text.size() > 1 && t.Text[0] == '#') return SmallNumber(t.Text.substr(1));
  if (SameText(t.Name, "todo")) return SmallNumber(t.Value);
  return 0;
}

std::string_view FieldOf(const TSearchableTask& task, TSearchField field) {
  switch (field) {
    case TSearchField::Module: return task.Module;
    case TSearchField::Solver: return task.Solver;
    case TSearchField::Reporter: return task.Reporter;
    case TSearchField::Category: return task.Category;
    case TSearchField::State: return task.State;
    // Priority is compared as a number in TaskMatches and has no text field.
    case TSearchField::Priority: break;
  }
  return {};
}

}  // namespace

std::vector<std::string_view> FoldedWords(std::string_view folded) {
  std::vector<std::string_view> words;
  for (const TWord& w : WordsOf(folded)) words.push_back(w.Text);
  return words;
}

void FoldWordsInto(std::string_view text, std::string& folded, std::vector<std::string_view>& words) {
  // Each byte's folded letter or digit, 0 for a byte that parts words.
  static const auto kWordByte = [] {
    std::array<char, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const char f = FoldChar(static_cast<char>(i));
      t[static_cast<size_t>(i)] = IsWordChar(f) ? f : '\0';
    }
    return t;
  }();
  // resize keeps the earlier contents, so between words `folded` may hold bytes from a previous
  // call; only the views in `words` carry meaning.
  folded.resize(text.size());
  words.clear();
  char* out = folded.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    char f = '\0';
    while (i < n && (f = kWordByte[static_cast<unsigned char>(text[i])]) == '\0') ++i;
    if (i == n) break;
    const size_t begin = i;
    do out[i++] = f;
    while (i < n && (f = kWordByte[static_cast<unsigned char>(text[i])]) != '\0');
    // The views point into folded's buffer, so resizing or reusing `folded` invalidates them.
    words.emplace_back(out + begin, i - begin);
  }
}

std::vector<std::string> SearchWords(std::string_view text) {
  const std::string folded = FoldForSearch(text);
  std::vector<std::string> words;
  for (const TWord& w : WordsOf(folded)) words.emplace_back(w.Text);
  return words;
}

TSearchQuery ParseSearchQuery(std::string_view text) {
  TSearchQuery query;
  const std::vector<TToken> tokens = Tokens(text);
  // The jump applies only when the reference is the whole search. "#5" jumps; "#5 foo" searches
  // "5" as a word and lists task 5 first.
  if (tokens.size() == 1 && (query.JumpTo = TaskReference(tokens[0])) > 0) return query;
  for (const TToken& t : tokens) {
    // The cap counts only the terms and qualifiers kept so far; tokens dropped as empty do not
    // count.
    if (query.Terms.size() + query.Qualifiers.size() >= kMaxSearchParts) break;
    TSearchQualifier q;
    if (!t.Quoted && AsQualifier(t, q)) {
      query.Qualifiers.push_back(std::move(q));
      continue;
    }
    TSearchTerm term;
    term.Words = SearchWords(t.Text);
    term.Exclude = t.Exclude;
    // Tokens with no word characters, such as "-" or "+", are dropped and add nothing.
    if (term.Words.empty()) continue;
    // Only the first number counts, and excluded or quoted numbers never do: "-5 7" lists task 7
    // first.
    if (query.FirstTask == 0 && !t.Exclude && !t.Quoted) {
      if (const int number = TaskReference(t)) query.FirstTask = number;
      else if (AllDigits(t.Text)) query.FirstTask = SmallNumber(t.Text);
    }
    query.Terms.push_back(std::move(term));
  }
  return query;
}

TSearchableTask TSearchTaskFields::View(int number) const {
  TSearchableTask t;
  t.Number = number;
  t.Text = Text;
  t.Module = Module;
  t.Solver = Solver;
  t.Reporter = Reporter;
  t.Category = Category;
  t.State = State;
  t.Priority = Priority;
  t.Notes.reserve(Notes.size());
  // The notes are viewed, not copied, so the returned task is usable only while this object lives
  // unchanged.
  for (const std::string& note : Notes) t.Notes.push_back(note);
  return t;
}

bool TaskMatches(const TSearchQuery& query, const TSearchableTask& task) {
  if (query.Terms.empty() && query.Qualifiers.empty()) return false;
  for (const TSearchQualifier& q : query.Qualifiers) {
    const bool hit = q.Field == TSearchField::Priority
                         ? task.Priority >= q.PriorityFrom && task.Priority <= q.PriorityTo
                         : TermIn(q.Value, TFoldedField(FieldOf(task, q.Field)).Words);
    // hit == Exclude rejects in both cases: a required part that misses, or an excluded part that
    // hits.
    if (hit == q.Exclude) return false;
  }
  // With qualifiers only, the text fields are never folded.
  if (query.Terms.empty()) return true;
  std::vector<TFoldedField> fields;
  // Reserving the exact count stops the vector from reallocating. A moved Folded string may move
  // its bytes and leave Words pointing at the old storage.
  fields.reserve(2 + task.Notes.size());
  fields.emplace_back(task.Text);
  fields.emplace_back(task.Module);
  // Solver, reporter, category and state are searched only through qualifiers, never by plain
  // terms.
  for (std::string_view note : task.Notes) fields.emplace_back(note);
  for (const TSearchTerm& term : query.Terms) {
    const bool hit = std::any_of(fields.begin(), fields.end(),
                                 [&](const TFoldedField& f) { return TermIn(term, f.Words); });
    if (hit == term.Exclude) return false;
  }
  return true;
}

std::vector<std::pair<size_t, size_t>> MatchSpans(const TSearchQuery& query, std::string_view text) {
  const TFoldedField field(text);
  std::vector<std::pair<size_t, size_t>> spans;
  for (const TSearchTerm& term : query.Terms) {
    if (term.Exclude) continue;
    for (size_t i = 0; i < field.Words.size(); ++i)
      if (TermAt(term, field.Words, i)) {
        // The span ends after the matched prefix of the last word, not after the whole word: the
        // term "ukol" on "ukolem" marks "ukol" only.
        const TWord& last = field.Words[i + term.Words.size() - 1];
        spans.emplace_back(field.Words[i].Begin, last.Begin + term.Words.back().size());
      }
  }
  // Sorting by begin allows a single merge pass, and touching spans merge too: [0,4), [3,8) and
  // [8,10) become [0,10).
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<size_t, size_t>> merged;
  for (const auto& s : spans) {
    if (!merged.empty() && s.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  }
  return merged;
}

}  // namespace pv
