// The search text's rules: what a query is made of, which tasks it finds
// and where their texts show the match. Texts are written in UTF-8 here and
// searched in code page 1250, as the pages hand them over.
#include "document/tasksearch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text.h"

namespace pv {
namespace {

std::string Cz(const char* utf8) { return Utf8ToCp1250(utf8); }

// A task's number and the texts its TSearchableTask points into.
struct TTask {
  int number;
  TSearchTaskFields fields;

  TSearchableTask View() const { return fields.View(number); }
};

std::vector<TTask> Tasks() {
  return {
      {1, Cz("Řešení chyby v přihlášení"), "web", "jana", "petr", "Chyba", Cz("Aktuální"), 2,
       {Cz("Zkusit znovu po restartu"), Cz("Hotovo? Ještě ne.")}},
      {2, Cz("Nový úkol pro tiskárnu"), "tisk", Cz("Jiří"), "jana", Cz("Úkol"), Cz("Vyřešené"), 5, {}},
      {3, Cz("Webový server padá"), "server", "", "petr", "Chyba", Cz("Uzavřené"), 7, {Cz("Viz úkol 12")}},
      {12, Cz("Otázka: 12 nebo 13 sloupců?"), "web", "jana", Cz("Jiří"), Cz("Otázka"), Cz("Aktuální"), 3, {}},
  };
}

// The numbers of the tasks the query finds.
std::vector<int> Found(const std::string& query) {
  const TSearchQuery q = ParseSearchQuery(query);
  std::vector<int> found;
  for (const TTask& t : Tasks())
    if (TaskMatches(q, t.View())) found.push_back(t.number);
  return found;
}

TEST(TaskSearch, WhichTasksAQueryFinds) {
  const struct {
    const char* query;  // UTF-8
    std::vector<int> found;
  } cases[] = {
      // Words are prefixes of words, without case or diacritics.
      {"reseni", {1}},
      {"ŘEŠENÍ", {1}},
      {"res", {1}},
      {"eseni", {}},  // not inside a word
      {"ukol", {2, 3}},  // task 3 by its note
      {"úkol tisk", {2}},  // every word must match, each anywhere (text, module, notes)
      {"web", {1, 3, 12}},  // module "web" and "Webový"
      {"restartu", {1}},  // a note
      // Phrases: the words in a row, the last as a prefix.
      {"\"nový úkol\"", {2}},
      {"\"úkol nový\"", {}},
      {"\"server pad\"", {3}},
      {"\"server", {3}},  // an unclosed quote runs to the end
      // Exclusion.
      {"web -server", {1, 12}},
      {"web -\"webový server\"", {1, 12}},
      {"-web", {2}},
      // Qualifiers, also alone.
      {"modul:web", {1, 12}},
      {"modul:WE", {1, 12}},
      {"řešitel:jana", {1, 12}},
      {"resitel:jiri", {2}},
      {"zadal:petr", {1, 3}},
      {"kategorie:chyba", {1, 3}},
      {"kategorie:úkol", {2}},
      {"kategorie:otazka", {12}},
      {"priorita:3", {12}},
      {"priorita:2..5", {1, 2, 12}},
      {"stav:vyřešené", {2}},
      {"stav:aktualni web", {1, 12}},
      {"stav:uzavrene", {3}},
      {"-stav:aktuální", {2, 3}},
      {"modul:\"web\" zadal:jiri", {12}},
      // Not qualifiers: searched as text.
      {"foo:bar", {}},
      {"otázka:12", {12}},
      {"priorita:x", {}},
      {"modul:", {}},
      // A bare number is text too.
      {"12", {3, 12}},
      // Nothing to search for.
      {"", {}},
      {"   ", {}},
      {"- \" \" ?!", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Found(Cz(c.query)), c.found) << c.query;
}

TEST(TaskSearch, TaskNumbersJumpOrComeFirst) {
  const struct {
    const char* query;
    int jump, first;
  } cases[] = {
      {"#12", 12, 0},        {"todo:12", 12, 0}, {"TODO:7", 7, 0},  {"  #3  ", 3, 0},
      {"12", 0, 12},         {"#12 web", 0, 12}, {"web 12 13", 0, 12}, {"-12 web", 0, 0},
      {"#", 0, 0},           {"#x", 0, 0},       {"#0", 0, 0},      {"#12345678901", 0, 0},
      {"\"#12\"", 0, 0},
  };
  for (const auto& c : cases) {
    const TSearchQuery q = ParseSearchQuery(c.query);
    EXPECT_EQ(q.JumpTo, c.jump) << c.query;
    EXPECT_EQ(q.FirstTask, c.first) << c.query;
  }
  EXPECT_FALSE(ParseSearchQuery("#12").Empty());
  EXPECT_TRUE(ParseSearchQuery(" ").Empty());
  // A jump alone matches no task: it is answered by opening the task.
  EXPECT_EQ(Found("#12"), std::vector<int>{});
}

TEST(TaskSearch, LongQueriesAreBounded) {
  // 2,000 characters of words: at most kMaxSearchParts of them count.
  std::string query;
  while (query.size() < 2000) query += "web ";
  const TSearchQuery q = ParseSearchQuery(query);
  EXPECT_EQ(q.Terms.size(), kMaxSearchParts);
  EXPECT_EQ(Found(query), (std::vector<int>{1, 3, 12}));
  // One word of 2,000 letters finds nothing and costs one comparison a word.
  EXPECT_EQ(Found(std::string(2000, 'w')), std::vector<int>{});
}

TEST(TaskSearch, SpansMarkTheMatchedPartsOfAText) {
  using TSpans = std::vector<std::pair<size_t, size_t>>;
  const std::string text = Cz("Řešení chyby: nový úkol, úkoly a Nový úkolník");
  // Words begin at 0 Řešení, 7 chyby, 14 nový, 19 úkol, 25 úkoly, 31 a, 33 Nový, 38 úkolník.
  const struct {
    const char* query;
    TSpans spans;
  } cases[] = {
      {"reseni", {{0, 6}}},
      {"ukol", {{19, 23}, {25, 29}, {38, 42}}},
      {"\"nový úkol\"", {{14, 23}, {33, 42}}},
      {"chyb res", {{0, 3}, {7, 11}}},  // the prefix that matched
      {"ukol -chyby", {{19, 23}, {25, 29}, {38, 42}}},  // excluded words are not marked
      {"nov \"novy ukol\"", {{14, 23}, {33, 42}}},  // overlapping marks merge
      {"modul:chyby", {}},                          // qualifiers look at their field
      {"zzz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchSpans(ParseSearchQuery(Cz(c.query)), text), c.spans) << c.query;
}

// The one-pass split gives the words SearchWords gives, with buffers that
// are reused from a longer text to a shorter one and to none.
TEST(TaskSearch, FoldWordsIntoSplitsAsSearchWords) {
  const char* const texts[] = {"Řešení ÚKOLU č. 12: Łódź, Straße – x×y", "  a", "ab", "slovo–pomlčka mezera", "", "---"};
  std::string folded = "a buffer left from before, longer than the texts";
  std::vector<std::string_view> words{"stale"};
  for (const char* utf8 : texts) {
    const std::string text = Cz(utf8);
    FoldWordsInto(text, folded, words);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()), SearchWords(text)) << utf8;
  }
  FoldWordsInto(Cz("Černá Ovce"), folded, words);
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()), (std::vector<std::string>{"cerna", "ovce"}));
}

}  // namespace
}  // namespace pv
