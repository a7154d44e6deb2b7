// The word index of an open document: after every kind of change its
// answers are those of a scan of every task with TaskMatches. Texts are
// written in UTF-8 here and kept in code page 1250, as in a document.
#include "document/searchindex.h"

#include <gtest/gtest.h>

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
    doc.OpenInMemory("search");
    lists = std::make_unique<TTaskLists>(doc, e);
    lists->Attach();
    index = std::make_unique<TSearchIndex>(doc, e);
    doc.StartTracking();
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
    for (const char* text : kQueries) {
      const TSearchQuery q = ParseSearchQuery(Cz(text));
      const std::vector<int> scan = FullScan(q);
      EXPECT_EQ(index->Search(q), scan) << step << ": " << text;
      if (!scan.empty()) ++hits;
    }
    // A new index built from the document now agrees too.
    TSearchIndex built(doc, DesktopTaskEnums());
    built.Build();
    for (const char* text : kQueries) {
      const TSearchQuery q = ParseSearchQuery(Cz(text));
      EXPECT_EQ(built.Search(q), index->Search(q)) << step << " (built): " << text;
    }
    EXPECT_EQ(built.WordCount(), index->WordCount()) << step;
  }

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

}  // namespace
}  // namespace pv
