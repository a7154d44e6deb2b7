// The search pages of the server: the results over every group, a group's
// own results, the task jump across groups, and a task written through
// the pages found at the next search.
#include <gtest/gtest.h>

#include <string>

#include "dbframework/selvousers.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "server/dbpelmar.h"
#include "tests/server/vostrel_fixture.h"

namespace pv::servertest {
namespace {

std::string Cz(const char* utf8) { return Utf8ToCp1250(utf8); }

// A server with anna and O'Brien and two groups: Web (1 "Tisk faktur" for
// anna, 2 "Jiná věc") and Tisk (1 "Tiskárna hlásí chybu" for O'Brien).
struct TSearchServer : TServer {
  TSearchServer() : TServer(NewDatabasePath("search")) {
    server.StartServer(true);
    TSelvoUsers& users = server.Users();
    users.SetUser("anna", "heslo", true);
    users.SetUser("O'Brien", "tajne", true);
    const int32_t anna = users.FindByName("anna")->ID(), obrien = users.FindByName("O'Brien")->ID();
    Add("Web", "Tisk faktur", anna);
    Add("Web", Cz("Jiná věc"), 0);
    Add("Tisk", Cz("Tiskárna hlásí chybu"), obrien);
  }
  void Add(const char* group, const std::string& text, int32_t solver) {
    int32_t id = server.FindGroup(group);
    if (id == 0) id = server.AddGroup(group).ID;
    ASSERT_TRUE(server.OpenGroupDocument(GroupPath(id, group)));
    AddTask(*server.Document(), text, [&](TDataSet& task) {
      if (solver) task.FieldByName("SolverID").SetAsInteger(solver);
    });
  }
  std::string Search(std::vector<std::string> path, const std::string& query) {
    return Page(path, "anna", "heslo", {{"q", query}});
  }
  // Where "#n" sends the browser; "" when a page is written.
  std::string Jump(const std::string& query) {
    try {
      Search({"hledat.htm"}, query);
    } catch (const ERedirect& e) {
      return e.what();
    }
    return "";
  }
};

TEST(VostrelSearch, TheResultsOverEveryGroupLinkIntoTheGroupsWithTheSolversNames) {
  TSearchServer s;
  const std::string index = s.Page({"index.htm"});
  EXPECT_NE(index.find("<form method=get action=\"hledat.htm\""), std::string::npos) << index;

  const std::string page = s.Search({"hledat.htm"}, "tisk");
  const size_t tisk = page.find("<a href=\"Tisk/todo/1/index.htm\">Tisk/1"),
               web = page.find("<a href=\"Web/todo/1/index.htm\">Web/1");
  ASSERT_NE(tisk, std::string::npos) << page;
  ASSERT_NE(web, std::string::npos) << page;
  EXPECT_LT(tisk, web) << "groups in the order of their names";
  EXPECT_EQ(page.find("Web/todo/2/"), std::string::npos);
  EXPECT_NE(page.find("<b>Tisk</b> faktur"), std::string::npos);
  EXPECT_NE(page.find(Cz("<b>Tisk</b>árna hlásí chybu")), std::string::npos);
  EXPECT_NE(page.find("<td valign=top>O'Brien</td>"), std::string::npos) << "solvers by name";
  EXPECT_NE(page.find("<td valign=top>anna</td>"), std::string::npos);
  EXPECT_NE(page.find("Nalezeno: 2 ("), std::string::npos);
  EXPECT_NE(page.find("value=\"tisk\""), std::string::npos);
}

TEST(VostrelSearch, SolverAndReporterAreMatchedByTheUsersNames) {
  TSearchServer s;
  const std::string anna = s.Search({"hledat.htm"}, Cz("řešitel:anna"));
  EXPECT_NE(anna.find("Web/todo/1/index.htm"), std::string::npos) << anna;
  EXPECT_NE(anna.find("Nalezeno: 1 ("), std::string::npos) << anna;
  const std::string obrien = s.Search({"hledat.htm"}, "resitel:o'bri");
  EXPECT_NE(obrien.find("Tisk/todo/1/index.htm"), std::string::npos) << obrien;
  // The user's number finds nothing.
  const int32_t id = s.server.Users().FindByName("anna")->ID();
  EXPECT_NE(s.Search({"hledat.htm"}, "resitel:" + IntToStr(id)).find("Nic nenalezeno"), std::string::npos);
  // In a group's own results as well.
  EXPECT_NE(s.Search({"Web", "todo", "hledat.htm"}, Cz("řešitel:anna")).find("<a href=\"1/index.htm\">1"),
            std::string::npos);
}

// A user renamed after a search is found by the new name at the next one,
// and the hits show it; no group is read from the database for it.
TEST(VostrelSearch, ARenamedUserIsFoundByTheNewName) {
  TSearchServer s;
  EXPECT_NE(s.Search({"hledat.htm"}, "resitel:anna").find("Nalezeno: 1 ("), std::string::npos);
  s.server.Users().FindByName("O'Brien")->SetName("Brian");
  const std::string renamed = s.Search({"hledat.htm"}, "resitel:brian");
  EXPECT_NE(renamed.find("Tisk/todo/1/index.htm"), std::string::npos) << renamed;
  EXPECT_NE(renamed.find("<td valign=top>Brian</td>"), std::string::npos) << renamed;
  EXPECT_NE(s.Search({"hledat.htm"}, "resitel:o'brien").find("Nic nenalezeno"), std::string::npos);
}

TEST(VostrelSearch, AGroupsResultsHoldItsOwnTasksOnly) {
  TSearchServer s;
  const std::string page = s.Search({"Web", "todo", "hledat.htm"}, "tisk");
  EXPECT_NE(page.find("<a href=\"1/index.htm\">1<img"), std::string::npos) << page;
  EXPECT_EQ(page.find(Cz("Tiskárna")), std::string::npos) << page;
  EXPECT_NE(page.find("Nalezeno: 1 ("), std::string::npos);
  EXPECT_NE(s.Search({"Tisk", "todo", "hledat.htm"}, "faktur").find("Nic nenalezeno"), std::string::npos);
}

TEST(VostrelSearch, TheJumpOpensTheOnlyGroupsTaskAndListsSeveral) {
  TSearchServer s;
  EXPECT_EQ(s.Jump("#2"), "Web/todo/2/index.htm");
  const std::string both = s.Search({"hledat.htm"}, "todo:1");
  EXPECT_NE(both.find("Tisk/todo/1/index.htm"), std::string::npos) << both;
  EXPECT_NE(both.find("Web/todo/1/index.htm"), std::string::npos) << both;
  EXPECT_NE(s.Search({"hledat.htm"}, "#9").find("Nic nenalezeno"), std::string::npos);
  // In a group: its own task.
  try {
    s.Search({"Tisk", "todo", "hledat.htm"}, "#1");
    ADD_FAILURE() << "no redirect";
  } catch (const ERedirect& e) {
    EXPECT_STREQ(e.what(), "1/index.htm");
  }
}

TEST(VostrelSearch, ATaskWrittenAfterASearchIsFoundByTheNext) {
  TSearchServer s;
  EXPECT_NE(s.Search({"hledat.htm"}, "tisk").find("Nalezeno: 2 ("), std::string::npos);
  s.Add("Web", Cz("Nový tisk obálek"), 0);
  const std::string page = s.Search({"hledat.htm"}, "tisk");
  EXPECT_NE(page.find("Nalezeno: 3 ("), std::string::npos) << page;
  EXPECT_NE(page.find("Web/todo/3/index.htm"), std::string::npos);
}

}  // namespace
}  // namespace pv::servertest
