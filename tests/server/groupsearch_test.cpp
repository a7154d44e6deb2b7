// The search over every task group: its answers equal a scan of every task
// of every group read from the database, after each kind of change, made
// through this server's pages' document or by another server on the same
// database; only a changed group is read again, and the server's open
// group is not touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "document/searchindex.h"
#include "foundation/text.h"
#include "server/dbpelmar.h"
#include "server/groupsearch.h"
#include "tests/server/vostrel_fixture.h"

namespace pv::servertest {
namespace {

// The server's numbers of the activities (the todo application's table).
constexpr int kOpen = 1, kResolved = 6, kClosed = 7, kDeleted = 8;

// A hit as comparable text.
std::string Row(std::string_view group, const TSearchableTask& t) {
  std::string row = std::string(group) + " #" + std::to_string(t.Number) + " [" + std::string(t.Module) + "] " +
                    std::string(t.Text) + " {" + std::string(t.Category) + "/" + std::string(t.State) + "/" +
                    std::to_string(t.Priority) + "}";
  for (std::string_view note : t.Notes) row += " | " + std::string(note);
  return row;
}

std::vector<std::string> Rows(const std::vector<TGroupHit>& hits) {
  std::vector<std::string> rows;
  for (const TGroupHit& hit : hits) rows.push_back(Row(hit.GroupName, hit.Task));
  return rows;
}

// Every task of every group the server lists, read from the database
// afresh, tried with TaskMatches: groups by name, tasks by key.
std::vector<std::string> Scan(TVostrelServer& server, const TSearchQuery& query) {
  std::vector<std::string> rows;
  for (const auto& group : server.Groups()) {
    TGroupDocument doc(server.App(), server.Enums());
    doc.Open(GroupPath(group.ID, group.Name));
    TDBPelmar& d = doc.Document();
    d.LoadNoteTexts();
    std::vector<std::pair<int, std::string>> found;
    TDataSet& tasks = *d.Main();
    for (tasks.First(); !tasks.Eof(); tasks.Next()) {
      const TSearchTaskFields fields = SearchFieldsOfTask(d, server.Enums(), true);
      if (fields.State.empty()) continue;  // deleted
      const TSearchableTask task = fields.View(tasks.FieldByName("Num").AsInteger());
      if (TaskMatches(query, task)) found.emplace_back(d.TaskKey(), Row(group.Name, task));
    }
    std::sort(found.begin(), found.end());
    for (auto& f : found) rows.push_back(std::move(f.second));
  }
  return rows;
}

const char* const kQueries[] = {
    "ukol",  "tisk",           "modul:web",      "-ukol tisk",     "\"novy ukol\"", "poznamka",
    "zmena", "stav:vyřešené", "stav:aktuální", "kategorie:chyba", "priorita:1..3", "jiny -modul:web",
};

struct TGroupSearchTest : ::testing::Test {
  TGroupSearchTest() : a(db), search(a.server) {
    a.server.OpenDatabase();
    a.server.AddGroup("Web");
    a.server.AddGroup("Tisk");
    a.server.SelectDocument("Web");
    AddTask(Doc(), Utf8ToCp1250("Nový úkol stránky"), [](TDataSet& t) { t.FieldByName("Module").SetAsString("web"); });
    AddTask(Doc(), Utf8ToCp1250("Chyba formuláře"), [](TDataSet& t) {
      t.FieldByName("Module").SetAsString("web");
      t.FieldByName("Category").SetAsInteger(1);
      t.FieldByName("Priority").SetAsInteger(2);
    });
    AddNote("Poznámka k tisku");
    a.server.SelectDocument("Tisk");
    AddTask(Doc(), Utf8ToCp1250("Tisk sestavy je pomalý"), [](TDataSet& t) { t.FieldByName("Module").SetAsString("tisk"); });
    AddTask(Doc(), Utf8ToCp1250("Jiný úkol"), [](TDataSet& t) { t.FieldByName("Module").SetAsString("export"); });
  }
  TDBPelmar& Doc() { return *a.server.Document(); }
  // A note to the current task of the open group.
  void AddNote(const std::string& text) {
    TDataSet& notes = *Doc().MainNotes();
    notes.Append();
    notes.FieldByName("Notes").SetAsString(Utf8ToCp1250(text));
    Doc().PostRecord(notes);
  }
  // The task of that number in the open group made current and edited.
  void Edit(int number, const std::function<void(TDataSet&)>& change) {
    TDataSet& tasks = *Doc().Main();
    ASSERT_TRUE(tasks.Locate("Num", TVariant(number)));
    tasks.Edit();
    change(tasks);
    Doc().PostRecord(tasks);
  }
  // Every query answers as the scan does; `what` names the state.
  void ExpectScan(const std::string& what) {
    bool anyHit = false;
    for (const char* text : kQueries) {
      const TSearchQuery query = ParseSearchQuery(Utf8ToCp1250(text));
      const std::vector<std::string> found = Rows(search.Search(query));
      anyHit = anyHit || !found.empty();
      EXPECT_EQ(found, Scan(a.server, query)) << what << ": " << text;
    }
    EXPECT_TRUE(anyHit) << what << ": the queries must find something to compare";
  }

  std::string db = NewDatabasePath("groupsearch");
  TServer a;
  TGroupSearch search;
};

TEST_F(TGroupSearchTest, AnswersAsAScanOfEveryGroupAfterEachChangeOfThisServer) {
  ExpectScan("read");
  EXPECT_EQ(search.GroupCount(), 2u);
  EXPECT_EQ(Rows(search.Search(ParseSearchQuery("ukol"))),
            (std::vector<std::string>{"Tisk #2 [export] " + Utf8ToCp1250("Jiný úkol") + " {" +
                                          Utf8ToCp1250("chyba") + "/" + Utf8ToCp1250("aktuální") + "/4}",
                                      "Web #1 [web] " + Utf8ToCp1250("Nový úkol stránky") + " {" +
                                          Utf8ToCp1250("chyba") + "/" + Utf8ToCp1250("aktuální") + "/4}"}))
      << "groups by name, each task with its number in the group and its fields";

  // Each change goes through the document the pages use. A post is taken
  // into the group's copy as it happens; a deletion has the group read
  // again, and only it.
  struct TStep {
    const char* what;
    bool readAgain;
    std::function<void(TGroupSearchTest&)> change;
  };
  const TStep steps[] = {
      {"task added", false, [](TGroupSearchTest& t) { AddTask(t.Doc(), Utf8ToCp1250("Zmena tiskarny"), {}); }},
      {"text and module edited", false,
       [](TGroupSearchTest& t) {
         t.Edit(1, [](TDataSet& r) {
           r.FieldByName("Notes").SetAsString("Zmena sestavy");
           r.FieldByName("Module").SetAsString("web");
         });
       }},
      {"note added", false, [](TGroupSearchTest& t) { t.AddNote("Zmena potvrzena, nový úkol"); }},
      {"note edited", false,
       [](TGroupSearchTest& t) {
         TDataSet& notes = *t.Doc().MainNotes();
         notes.First();
         notes.Edit();
         notes.FieldByName("Notes").SetAsString("Poznamka opravena");
         t.Doc().PostRecord(notes);
       }},
      {"resolved", false, [](TGroupSearchTest& t) { t.Edit(2, [](TDataSet& r) { r.FieldByName("Activity").SetAsInteger(kResolved); }); }},
      {"closed", false, [](TGroupSearchTest& t) { t.Edit(2, [](TDataSet& r) { r.FieldByName("Activity").SetAsInteger(kClosed); }); }},
      {"reopened", false, [](TGroupSearchTest& t) { t.Edit(2, [](TDataSet& r) { r.FieldByName("Activity").SetAsInteger(kOpen); }); }},
      {"marked deleted", false, [](TGroupSearchTest& t) { t.Edit(3, [](TDataSet& r) { r.FieldByName("Activity").SetAsInteger(kDeleted); }); }},
      {"task with its note deleted", true,
       [](TGroupSearchTest& t) {
         TDataSet& tasks = *t.Doc().Main();
         ASSERT_TRUE(tasks.Locate("Num", TVariant(1)));
         tasks.Delete();
       }},
      {"task added after the deletion", false, [](TGroupSearchTest& t) { AddTask(t.Doc(), Utf8ToCp1250("Zmena po smazani"), {}); }},
  };
  for (const TStep& step : steps) {
    const size_t reads = search.Reads();
    step.change(*this);
    ExpectScan(step.what);
    EXPECT_EQ(search.Reads(), reads + (step.readAgain ? 1 : 0)) << step.what;
  }
  const size_t reads = search.Reads();
  ExpectScan("unchanged");
  EXPECT_EQ(search.Reads(), reads) << "nothing changed, nothing is read";
}

TEST_F(TGroupSearchTest, NeitherReadsNorMovesTheServersOpenGroup) {
  a.server.SelectDocument("Web");
  TDataSet& tasks = *Doc().Main();
  ASSERT_TRUE(tasks.Locate("Num", TVariant(2)));
  TDataSet& notes = *Doc().MainNotes();
  notes.First();
  const int note = notes.FieldByName("NoteID").AsInteger();
  ASSERT_FALSE(search.Search(ParseSearchQuery("chyba")).empty());
  ASSERT_FALSE(search.Search(ParseSearchQuery("poznamka")).empty());
  EXPECT_EQ(a.server.Document(), &Doc());
  EXPECT_EQ(tasks.FieldByName("Num").AsInteger(), 2);
  EXPECT_EQ(notes.FieldByName("NoteID").AsInteger(), note);
  EXPECT_EQ(a.server.DocumentName(), "Web");
}

TEST_F(TGroupSearchTest, SeesTheChangesOfAnotherServerAndGroupsAddedAndRemoved) {
  ExpectScan("read");
  TServer b(db);
  b.server.OpenDatabase();

  // Another server writes a group; this one's next search reads that group again.
  b.server.SelectDocument("Tisk");
  const size_t reads = search.Reads();
  const int added = AddTask(*b.server.Document(), Utf8ToCp1250("Zmena z jineho serveru"),
                            [](TDataSet& t) { t.FieldByName("Module").SetAsString("web"); });
  ExpectScan("a task added elsewhere");
  EXPECT_EQ(search.Reads(), reads + 1);
  TDataSet& tasks = *b.server.Document()->Main();
  ASSERT_TRUE(tasks.Locate("Num", TVariant(added)));
  tasks.Edit();
  tasks.FieldByName("Activity").SetAsInteger(kResolved);
  b.server.Document()->PostRecord(tasks);
  ExpectScan("a task resolved elsewhere");

  // Another server writes the group, then this one writes it through its
  // older copy before any search: both writes are found.
  a.server.SelectDocument("Tisk");
  AddTask(*b.server.Document(), Utf8ToCp1250("Zmena odjinud"), {});
  AddTask(Doc(), Utf8ToCp1250("Zmena odsud"), {});
  ExpectScan("written elsewhere, then here");
  EXPECT_EQ(Rows(search.Search(ParseSearchQuery("zmena odjinud"))).size(), 1u);
  EXPECT_EQ(Rows(search.Search(ParseSearchQuery("zmena odsud"))).size(), 1u);

  // Groups added here and elsewhere, one deleted: the list of the server
  // as its check before a page leaves it.
  a.server.AddGroup("Archiv");
  a.server.SelectDocument("Archiv");
  AddTask(Doc(), Utf8ToCp1250("Stary ukol z archivu"), {});
  ExpectScan("a group added here");
  const int32_t other = b.server.AddGroup("Zaloha").ID;
  b.server.SelectDocument("Zaloha");
  AddTask(*b.server.Document(), Utf8ToCp1250("Zaloha tisku"), {});
  a.server.CheckChanges();
  ExpectScan("a group added elsewhere");
  EXPECT_EQ(search.GroupCount(), 4u);
  EXPECT_NE(Rows(search.Search(ParseSearchQuery("tisk"))).back().find("Zaloha"), std::string::npos);

  a.server.DeleteGroup(a.server.FindGroup("Web"));
  ExpectScan("a group deleted here");
  b.server.DeleteGroup(other);
  a.server.CheckChanges();
  ExpectScan("a group deleted elsewhere");
  EXPECT_EQ(search.GroupCount(), 2u);
  for (const std::string& row : Rows(search.Search(ParseSearchQuery("ukol"))))
    EXPECT_TRUE(row.starts_with("Archiv ") || row.starts_with("Tisk ")) << row;
}

TEST_F(TGroupSearchTest, FindsNothingForAQueryOfNothingOrAJump) {
  for (const char* text : {"", "  - \" ", "#1", "todo:2"})
    EXPECT_TRUE(search.Search(ParseSearchQuery(text)).empty()) << text;
  EXPECT_EQ(search.Reads(), 0u) << "nothing to search: no group is read";
}

}  // namespace
}  // namespace pv::servertest
