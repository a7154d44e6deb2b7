// The word index of an open document: after every kind of change its
// answers are those of a scan of every task with TaskMatches. Texts are
// written in UTF-8 here and kept in code page 1250, as in a document.
#include "document/searchindex.h"

#include <gtest/gtest.h>

#include "../test_support.h"

#include <memory>
#include <string>
#include <vector>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "document/tasklists.h"
#include "foundation/text.h"
#include "foundation/variant.h"

namespace pv {
namespace {

std::string Cz(const char* utf8) { return Utf8ToCp1250(utf8); }

const char* const kQueries[] = {
    "tisk",          "ukol",        "reseni chyb",  "\"novy ukol\"", "web -server", "modul:web",
    "stav:vyresene", "stav:uzavrene -tisk", "kategorie:chyba tisk", "priorita:1..3", "poznamk", "-tisk",
    "zadal:petr",    "resitel:jana", "12",          "sloupc",       "opraveno",    "x",   "ukol -web -reseni", "\"tisk stitku\" -x",
};

class SearchIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const TTaskEnums& e = DesktopTaskEnums();
    AssignTaskEnums(doc, e);
    ASSERT_TRUE(doc.Open(dir / "search", true, false));
    lists = std::make_unique<TTaskLists>(doc, e);
    lists->Attach();
    index = std::make_unique<TSearchIndex>(doc, e);
    doc.LoadData();
  }

  // The document written, closed and read again from its file, with a new
  // index that follows the reading (the lists stay behind).
  // waiting: the index reads nothing until its first search.
  void ReadAgain(bool waiting = false) {
    index.reset();
    lists.reset();
    doc.OnAddRecord = nullptr;
    doc.OnChangeRecord = nullptr;
    doc.OnDeleteRecord = nullptr;
    doc.Close();
    ASSERT_TRUE(doc.Open(dir / "search", false, false));
    index = std::make_unique<TSearchIndex>(doc, DesktopTaskEnums());
    if (waiting) index->WaitForTheFirstSearch();
    doc.LoadData();
  }

  int Code(const TTaskEnum& e, const char* code) { return e.Enum().ValueOf(code, -1); }
  TDataSet& Tasks() { return *doc.Main(); }
  TDataSet& NoteTable() { return *doc.MainNotes(); }
  void GoTo(int task) { ASSERT_TRUE(Tasks().Locate("ID", TVariant(task))); }

  int AddTask(const char* text, const char* module, const char* category, const char* priority,
              const char* reporter) {
    const TTaskEnums& e = DesktopTaskEnums();
    Tasks().Insert();
    Tasks().FieldByName("Note").SetAsString(Cz(text));
    Tasks().FieldByName("Module").SetAsString(module);
    Tasks().FieldByName("Category").SetAsInteger(Code(e.Category, category));
    Tasks().FieldByName("Priority").SetAsInteger(Code(e.Priority, priority));
    Tasks().FieldByName("ReporterID").SetAsString(reporter);
    doc.PostRecord(Tasks());
    return doc.TaskKey();
  }
  void SetTaskField(int task, const char* field, const std::string& value) {
    GoTo(task);
    Tasks().Edit();
    Tasks().FieldByName(field).SetAsString(value);
    doc.PostRecord(Tasks());
  }
  void SetActivity(int task, const char* activity) {
    GoTo(task);
    Tasks().Edit();
    Tasks().FieldByName("Activity").SetAsInteger(Code(DesktopTaskEnums().Activity, activity));
    doc.PostRecord(Tasks());
  }
  int AddNote(int task, const char* text) {
    GoTo(task);
    NoteTable().Insert();
    NoteTable().FieldByName("Note").SetAsString(Cz(text));
    doc.PostRecord(NoteTable());
    return NoteTable().FieldByName("ID").AsInteger();
  }
  void GoToNote(int note) { ASSERT_TRUE(NoteTable().Locate("ID", TVariant(note))); }

  // Three tasks (the third closed) and a note of each, the notes of later
  // tasks first, with words no task's text has; the keys of the tasks and
  // of the second task's note.
  struct TThreeTasks {
    int A, B, C, NoteOfB;
  };
  TThreeTasks ThreeTasksWithNotes() {
    const int a = AddTask("Řešení chyby v přihlášení", "web", "bug", "highFix", "petr");
    const int b = AddTask("Nový úkol pro tiskárnu", "tisk", "task", "lowWhenIdle", "jana");
    const int c = AddTask("Webový server padá", "server", "bug", "dontFix", "petr");
    // Notes of later tasks first, with words no task's text has.
    AddNote(c, "Opraveno v tisku štítků");
    const int n = AddNote(b, "Poznámka: sloupce opraveny");
    AddNote(a, "Poznámka k řešení");
    SetActivity(c, "closed");
    return {a, b, c, n};
  }

  // The reference: every task of the document read from its tables and
  // matched one by one.
  std::vector<int> FullScan(const TSearchQuery& query) {
    std::vector<int> found;
    for (Tasks().First(); !Tasks().Eof(); Tasks().Next()) {
      if (doc.TaskState() == TPelmar::tsDeleted) continue;
      if (TaskMatches(query, SearchFieldsOfTask(doc, DesktopTaskEnums(), true).View(doc.TaskKey())))
        found.push_back(doc.TaskKey());
    }
    return found;
  }

  // Every query of the table answered by the index as by the scan; counts
  // the answers that found something, so a step cannot pass by finding
  // nothing at all.
  void ExpectIndexAgrees(const std::string& step) {
    std::vector<std::string> queries;
    for (const char* text : kQueries) queries.push_back(Cz(text));
    ExpectIndexAgrees(step, queries);
  }
  // The same for queries in code page 1250.
  void ExpectIndexAgrees(const std::string& step, const std::vector<std::string>& queries) {
    for (const std::string& text : queries) {
      const TSearchQuery q = ParseSearchQuery(text);
      const std::vector<int> scan = FullScan(q);
      EXPECT_EQ(index->Search(q), scan) << step << ": " << Cp1250ToUtf8(text);
      if (!scan.empty()) ++hits;
    }
    // A new index built from the document now agrees too.
    TSearchIndex built(doc, DesktopTaskEnums());
    built.Build();
    for (const std::string& text : queries) {
      const TSearchQuery q = ParseSearchQuery(text);
      EXPECT_EQ(built.Search(q), index->Search(q)) << step << " (built): " << Cp1250ToUtf8(text);
    }
    EXPECT_EQ(built.WordCount(), index->WordCount()) << step;
  }

  pv::testing::ScratchDir dir;
  TPelmar doc;
  std::unique_ptr<TTaskLists> lists;
  std::unique_ptr<TSearchIndex> index;
  int hits = 0;
};

TEST_F(SearchIndexTest, FollowsEveryKindOfChange) {
  const int a = AddTask("Řešení chyby v přihlášení", "web", "bug", "highFix", "petr");
  const int b = AddTask("Nový úkol pro tiskárnu", "tisk", "task", "lowWhenIdle", "jana");
  const int c = AddTask("Webový server padá", "server", "bug", "dontFix", "petr");
  const int d = AddTask("Otázka: 12 nebo 13 sloupců?", "web", "question", "mediumFix", "jiri");
  ExpectIndexAgrees("added");

  SetTaskField(b, "Note", Cz("Starý tisk štítků"));
  ExpectIndexAgrees("text edited");
  SetTaskField(c, "Module", "tisk");
  SetTaskField(a, "SolverID", "jana");
  ExpectIndexAgrees("module and solver edited");

  const int n1 = AddNote(a, "Poznámka: zkusit nový úkol");
  const int n2 = AddNote(c, "Opraveno v tisku");
  AddNote(c, "Druhá poznámka");
  ExpectIndexAgrees("notes added");

  GoToNote(n1);
  NoteTable().Edit();
  NoteTable().FieldByName("Note").SetAsString(Cz("Řešení je jinde"));
  doc.PostRecord(NoteTable());
  ExpectIndexAgrees("note edited");
  GoToNote(n2);
  NoteTable().Edit();
  NoteTable().FieldByName("PID").SetAsInteger(d);
  doc.PostRecord(NoteTable());
  ExpectIndexAgrees("note moved to another task");
  GoToNote(n2);
  NoteTable().Delete();
  ExpectIndexAgrees("note deleted");

  SetActivity(b, "complete");
  ExpectIndexAgrees("resolved");
  SetActivity(c, "closed");
  ExpectIndexAgrees("closed");
  SetActivity(b, "notStarted");
  ExpectIndexAgrees("reopened");
  SetActivity(d, "deleted");
  ExpectIndexAgrees("marked deleted");
  SetActivity(d, "developing");
  ExpectIndexAgrees("brought back");

  GoTo(c);
  Tasks().Delete();
  ExpectIndexAgrees("task with notes deleted");
  EXPECT_EQ(index->TaskCount(), 3u);
  // What the fields read as, checked by hand once.
  const struct {
    const char* query;
    std::vector<int> found;
  } kFinal[] = {{"resitel:jana", {a}}, {"zadal:petr", {a}}, {"kategorie:otazka priorita:2", {d}},
                {"stav:aktualni stitk", {b}}, {"reseni", {a}}, {"tisk", {b}}};
  for (const auto& f : kFinal) EXPECT_EQ(index->Search(ParseSearchQuery(Cz(f.query))), f.found) << f.query;
  EXPECT_GT(hits, 60);
  // The lists follow as before, beside the index.
  EXPECT_EQ(lists->ActiveList.Count() + lists->ResolvedList.Count() + lists->ClosedList.Count(), 3);
}

// Words stay while another task or field still holds them, and go with the
// last one; a prefix query ranges over every word it starts.
TEST_F(SearchIndexTest, AWordGoesWithItsLastHolder) {
  const int a = AddTask("tiskárna", "web", "bug", "highFix", "petr");
  const int b = AddTask("tisk", "tisk", "bug", "highFix", "petr");
  const TSearchQuery tisk = ParseSearchQuery("tisk");
  EXPECT_EQ(index->Search(tisk), (std::vector<int>{a, b}));
  SetTaskField(b, "Note", "jiné");
  EXPECT_EQ(index->Search(tisk), (std::vector<int>{a, b}));  // the module still says it
  SetTaskField(b, "Module", "web");
  SetTaskField(a, "Note", "nic");
  EXPECT_EQ(index->Search(tisk), std::vector<int>());
  EXPECT_EQ(index->WordCount(), 3u);  // web, jine, nic
  ExpectIndexAgrees("words gone");
}

// A document read from its file: the index keeps what the reading gives
// it and indexes the words by the first search or the first change after
// it, either way answering as the scan does.
TEST_F(SearchIndexTest, FollowsTheReadingOfTheDocument) {
  const auto [a, b, c, n] = ThreeTasksWithNotes();

  ReadAgain();
  EXPECT_EQ(index->TaskCount(), 3u);
  ExpectIndexAgrees("read, then searched");

  ReadAgain();
  SetTaskField(a, "Note", Cz("Tisk sloupců"));  // the first change after the reading
  ExpectIndexAgrees("read, then changed");

  ReadAgain();
  GoToNote(n);
  NoteTable().Delete();  // the first change: a note deleted
  ExpectIndexAgrees("read, then a note deleted");
  AddNote(c, "Nový úkol");
  ExpectIndexAgrees("a note added after the reading");
  EXPECT_GT(hits, 40);
}

// An index that waits for its first search ignores the reading and the
// changes before that search, and answers it as a scan does: it builds
// itself from the tables as they are then, and follows them from then on.
TEST_F(SearchIndexTest, AWaitingIndexIsBuiltByItsFirstSearch) {
  const auto [a, b, c, n] = ThreeTasksWithNotes();

  ReadAgain(true);
  ExpectIndexAgrees("read, then searched");
  SetTaskField(a, "Note", Cz("Tisk sloupců"));
  ExpectIndexAgrees("changed after the first search");

  ReadAgain(true);
  SetTaskField(a, "Module", "sklad");  // changes before the first search
  GoToNote(n);
  NoteTable().Delete();
  SetActivity(c, "complete");
  const int d = AddTask("Sklad bez tiskárny", "sklad", "feature", "lowWhenIdle", "jana");
  ExpectIndexAgrees("changed before the first search");
  AddNote(d, "Nový úkol");
  SetActivity(b, "deleted");
  ExpectIndexAgrees("changed after it");

  ReadAgain(true);
  EXPECT_EQ(index->TaskCount(), 4u) << "a count builds it too";
  EXPECT_GT(hits, 20);
}

// Words held by many tasks lose one of them; words added to tasks in
// descending order (the index sorts such tasks when a search needs them).
TEST_F(SearchIndexTest, AWordOfManyTasksLosesOne) {
  std::vector<int> tasks;
  for (int i = 0; i < 30; ++i) tasks.push_back(AddTask("společné slovo", "web", "bug", "highFix", "petr"));
  for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) AddNote(*it, "poznámka navíc");
  const TSearchQuery common = ParseSearchQuery("spolecne");
  EXPECT_EQ(index->Search(common), tasks);
  SetTaskField(tasks[14], "Note", "jiné");
  std::vector<int> rest = tasks;
  rest.erase(rest.begin() + 14);
  EXPECT_EQ(index->Search(common), rest);
  GoTo(tasks[7]);
  Tasks().Delete();
  rest.erase(rest.begin() + 7);
  EXPECT_EQ(index->Search(ParseSearchQuery("navic spolecne")), rest);
  ExpectIndexAgrees("a common word lost by two", {Cz("spolecne"), Cz("poznamka navic"), Cz("\"slovo\" -jine")});
  ReadAgain();
  ExpectIndexAgrees("read again", {Cz("spolecne"), Cz("poznamka navic"), Cz("jine")});
}

// A prefix ranges over exactly the words that start with it, also at the
// first and last of the sorted words and for words added after a search.
TEST_F(SearchIndexTest, PrefixesAtTheEdgesOfTheSortedWords) {
  const char* const words[] = {"a", "ab", "abc", "abd", "abz", "ac", "b", "zz", "zzz"};
  std::vector<int> tasks;
  for (const char* w : words) tasks.push_back(AddTask(w, "m", "bug", "highFix", "petr"));
  const struct {
    const char* query;
    std::vector<int> found;  // indexes into words
  } kCases[] = {{"a", {0, 1, 2, 3, 4, 5}}, {"ab", {1, 2, 3, 4}}, {"abz", {4}}, {"abzz", {}}, {"ac", {5}},
                {"b", {6}},  {"zz", {7, 8}},  {"zzz", {8}},     {"zzzz", {}}, {"\"abc\"", {2}}};
  for (const auto& c : kCases) {
    std::vector<int> expected;
    for (int i : c.found) expected.push_back(tasks[static_cast<size_t>(i)]);
    EXPECT_EQ(index->Search(ParseSearchQuery(c.query)), expected) << c.query;
  }
  // Words that come and go between searches.
  const int added = AddTask("abb", "m", "bug", "highFix", "petr");
  SetTaskField(tasks[4], "Note", "zzzy");
  EXPECT_EQ(index->Search(ParseSearchQuery("ab")), (std::vector<int>{tasks[1], tasks[2], tasks[3], added}));
  EXPECT_EQ(index->Search(ParseSearchQuery("zzz")), (std::vector<int>{tasks[4], tasks[8]}));
  SetTaskField(tasks[4], "Note", "abz");  // back again, a word it had
  EXPECT_EQ(index->Search(ParseSearchQuery("abz")), (std::vector<int>{tasks[4]}));
  ExpectIndexAgrees("edges", {"a", "ab", "abz", "zz", "zzz", "\"abz\"", "b -a"});
}

// Every letter of the code page with a diacritic, in a task's text and in a
// note, found by its base letter and by itself.
TEST_F(SearchIndexTest, FindsEveryLetterWithADiacritic) {
  const std::string letters = Cz("ŠŚŤŽŹšśťžźŁłĄąŞşĽľŻżŔŕÁáÂâĂăÄäĹĺĆćÇçČčÉéĘęËëĚěÍíÎîĎďĐđŃńŇňÓóÔôŐőÖöŘřŮůÚúŰűÜüÝýŢţß");
  std::vector<std::string> queries;
  for (size_t i = 0; i < letters.size(); ++i) {
    const std::string word = "q" + letters.substr(i, 1) + "w";
    const int task = AddTask("", "m", "bug", "highFix", "petr");
    if (i % 2)
      AddNote(task, Cp1250ToUtf8(word).c_str());
    else
      SetTaskField(task, "Note", word);
    queries.push_back(word);
    queries.push_back(std::string("q") + FoldChar(letters[i]));
  }
  ExpectIndexAgrees("every letter", queries);
  const int tasks = static_cast<int>(letters.size());
  EXPECT_EQ(index->Search(ParseSearchQuery("q")).size(), static_cast<size_t>(tasks));
  EXPECT_EQ(index->Search(ParseSearchQuery(Cz("qřw"))).size(), 4u);  // Ř, ř, Ŕ and ŕ
}

// Enough words that the index's table of words grows, then loses half of
// them: each word left is still found whole (a phrase's first word) and as
// a prefix, each word gone is not.
TEST_F(SearchIndexTest, ManyWordsComeAndGo) {
  std::vector<int> tasks;
  for (int i = 0; i < 600; ++i)  // past the first 512 words, where the table grows
    tasks.push_back(AddTask(("slovo" + std::to_string(i) + " konec").c_str(), "m", "bug", "highFix", "petr"));
  for (size_t i = 1; i < tasks.size(); i += 2) {
    GoTo(tasks[i]);
    Tasks().Delete();
  }
  for (size_t i = 0; i < tasks.size(); i += 7) {
    const std::string word = "slovo" + std::to_string(i);
    const std::vector<int> expected = i % 2 ? std::vector<int>() : std::vector<int>{tasks[i]};
    EXPECT_EQ(index->Search(ParseSearchQuery("\"" + word + " konec\"")), expected) << word;
    const TSearchQuery prefix = ParseSearchQuery(word + " modul:m");
    EXPECT_EQ(index->Search(prefix), FullScan(prefix)) << word;
  }
  ExpectIndexAgrees("half gone", {"slovo1", "slovo14", "\"slovo140 konec\"", "konec -slovo2"});
  EXPECT_EQ(index->WordCount(), 300u + 2u);  // the words left, konec, m
}

// A document that stores user numbers: with a namer the index matches
// and holds the names, as SearchFieldsOfTask reads them with the same
// namer, and a Build takes names that changed.
TEST_F(SearchIndexTest, UserFieldsByTheirNames) {
  std::string names[] = {"", "Jana Nová", "Petr"};
  auto nameOf = [&](const TField& user) {
    const int n = user.AsInteger();
    return n > 0 && n < 3 ? Cz(names[n].c_str()) : std::string();
  };
  index = std::make_unique<TSearchIndex>(doc, DesktopTaskEnums(), nameOf);
  const int a = AddTask("Tisk", "web", "bug", "highFix", "2");
  SetTaskField(a, "SolverID", "1");
  const int b = AddTask("Tisk", "web", "bug", "highFix", "1");
  auto find = [&](const char* text) { return index->Search(ParseSearchQuery(Cz(text))); };
  EXPECT_EQ(find("resitel:nova"), std::vector<int>{a});
  EXPECT_EQ(find("zadal:jana"), std::vector<int>{b});
  EXPECT_EQ(find("zadal:petr -resitel:jana"), std::vector<int>{});
  EXPECT_EQ(find("resitel:1"), std::vector<int>{}) << "not by number";
  TSearchableTask task;
  ASSERT_TRUE(index->Searchable(a, task));
  EXPECT_EQ(task.Solver, Cz("Jana Nová"));
  GoTo(a);
  EXPECT_EQ(SearchFieldsOfTask(doc, DesktopTaskEnums(), false, nameOf).Reporter, "Petr");

  names[2] = "Petra";
  EXPECT_EQ(find("zadal:petra"), std::vector<int>{}) << "names are read with the tasks";
  index->Build();
  EXPECT_EQ(find("zadal:petra"), std::vector<int>{a});
}

}  // namespace
}  // namespace pv
