// The search results page and the search box: the hits grouped by state,
// the matched words marked, the task jump, a bare number first, both
// encodings of the query, the escaping of everything typed, and the page
// over every document of a program that searches them all.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "document/searchindex.h"
#include "foundation/escape.h"
#include "tests/webui/taskpages_fixture.h"

namespace pv::pagetest {
namespace {

TDateTime At(int y, int m, int d) { return EncodeDate(y, m, d); }

// The page with its time masked: "(N ms)" -> "(? ms)".
std::string Masked(const std::string& page) { return std::regex_replace(page, std::regex(R"(\(\d+ ms\))"), "(? ms)"); }

class SearchPageTest : public PagesTest {
 protected:
  void AddFixedTasks() {
    AddTask(Task().Module("tisk").Text("Tisk faktur selhává").Priority("highFix").Activity("developing"));  // 1
    AddTask(Task().Module("web").Text("Stránka s přehledem").Activity("complete").Status("bugFixed")
                .Resolved(At(2024, 4, 1)));                                                                 // 2
    AddTask(Task().Module("export").Text("Tiskové sestavy do PDF").Activity("closed").Status("bugFixed")
                .Closed(At(2024, 4, 2)));                                                                    // 3
    AddTask(Task().Module("server").Text("Přihlašování uživatelů"));                                         // 4
    AddNote(4, "Nejde to ani při tisku z prohlížeče, zkoušeno dvakrát.", At(2024, 3, 2));
  }

  // The results for the query (UTF-8, sent as the pages' forms send it).
  std::string Results(const std::string& query) { return Masked(Body("web/todo/hledat.htm", {{"q", query}})); }

  // Where "#123" sends the browser; "" when the page is written.
  std::string Jump(const std::string& path, const std::string& query) {
    try {
      Page(path, {{"q", query}});
    } catch (const ERedirect& e) {
      return e.what();
    }
    return "";
  }
};

// The index and the scan of every task give the same page.
class SearchPageBothWaysTest : public SearchPageTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      index_ = std::make_unique<TSearchIndex>(doc, enums_);
      gen->Index = index_.get();
    }
    AddFixedTasks();
  }
  void TearDown() override { gen->Index = nullptr; }
  std::unique_ptr<TSearchIndex> index_;
};

TEST_P(SearchPageBothWaysTest, HitsAreGroupedByStateWithTheWordsMarked) {
  const std::string body = Results("tisk");
  const size_t active = body.find("<b>Aktuální</b>"), resolved = body.find("<b>Vyřešené</b>"),
               closed = body.find("<b>Historie</b>");
  ASSERT_NE(active, std::string::npos) << body;
  ASSERT_NE(closed, std::string::npos) << body;
  EXPECT_EQ(resolved, std::string::npos) << "task 2 does not match: " << body;
  EXPECT_LT(active, closed);
  // Task 1 by its text and module, task 4 by its note, task 3 by a prefix.
  const size_t t1 = body.find("<a href=\"1/index.htm\">1"), t4 = body.find("<a href=\"4/index.htm\">4"),
               t3 = body.find("<a href=\"3/index.htm\">3");
  ASSERT_NE(t1, std::string::npos);
  ASSERT_NE(t4, std::string::npos);
  ASSERT_NE(t3, std::string::npos);
  EXPECT_LT(t1, t4);
  EXPECT_LT(t4, closed);
  EXPECT_GT(t3, closed);
  EXPECT_EQ(body.find("2/index.htm\">2"), std::string::npos);
  EXPECT_NE(body.find("<b>Tisk</b> faktur selhává"), std::string::npos) << body;
  EXPECT_NE(body.find("<b>Tisk</b>ové sestavy do PDF"), std::string::npos) << body;
  EXPECT_NE(body.find("<font color=#808080>Nejde to ani při <b>tisk</b>u z prohlížeče, zkoušeno dvakrát.</font>"),
            std::string::npos)
      << body;
  // The active row in its priority's colour, with the list pages' icons.
  EXPECT_NE(body.find("<tr bgcolor=#93FF94><td align=right valign=top nowrap><a href=\"1/index.htm\">1<img "
                      "src=\"/images/bug.gif\""),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("Nalezeno: 3 (? ms)"), std::string::npos);
  // The box keeps the query.
  EXPECT_NE(body.find("<input name=q size=24 value=\"tisk\">"), std::string::npos);
}

TEST_P(SearchPageBothWaysTest, DiacriticsAndCaseDoNotCountInTheMarks) {
  const std::string body = Results("PROHLIZECE");
  EXPECT_NE(body.find("při tisku z <b>prohlížeče</b>,"), std::string::npos) << body;
  EXPECT_NE(body.find("Nalezeno: 1 "), std::string::npos);
}

TEST_P(SearchPageBothWaysTest, NothingFoundSaysSo) {
  const std::string body = Results("neexistuje -tisk");
  EXPECT_NE(body.find("<p>Nic nenalezeno</p>"), std::string::npos) << body;
  EXPECT_EQ(body.find("Nalezeno"), std::string::npos);
  EXPECT_EQ(body.find("<table border=0><tr><td>ID"), std::string::npos);
}

TEST_P(SearchPageBothWaysTest, ABareNumberListsThatTaskFirst) {
  AddTask(Task().Module("web").Text("Verze 3 padá"));  // 5
  // Task 3 (closed, no "3" in it) ahead of the groups, then the text hit.
  const std::string body = Results("3");
  const size_t t3 = body.find("3/index.htm\">3"), t5 = body.find("5/index.htm\">5");
  ASSERT_NE(t3, std::string::npos) << body;
  ASSERT_NE(t5, std::string::npos) << body;
  EXPECT_LT(t3, body.find("<b>Aktuální</b>")) << body;
  EXPECT_LT(body.find("<b>Aktuální</b>"), t5);
  EXPECT_NE(body.find("Verze <b>3</b> padá"), std::string::npos);
  EXPECT_NE(body.find("Nalezeno: 2 "), std::string::npos);
  // A number whose task matches as well is listed once, first.
  const std::string five = Results("5 verze");
  EXPECT_EQ(Count(five, "5/index.htm\">5"), 1) << five;
  EXPECT_LT(five.find("5/index.htm"), five.find("<b>Aktuální</b>"));
  // A deleted task or none of that number: the text hits only.
  EXPECT_NE(Results("77").find("Nic nenalezeno"), std::string::npos);
}

TEST_P(SearchPageBothWaysTest, TheTaskJumpOpensTheTaskOrFindsNothing) {
  EXPECT_EQ(Jump("web/todo/hledat.htm", "#2"), "2/index.htm");
  EXPECT_EQ(Jump("web/todo/hledat.htm", " todo:3 "), "3/index.htm");
  EXPECT_EQ(Jump("web/todo/hledat.htm", "#99"), "");
  EXPECT_NE(Results("#99").find("Nic nenalezeno"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(IndexAndScan, SearchPageBothWaysTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Index" : "Scan"; });

TEST_F(SearchPageTest, TheQueryIsReadInEitherEncoding) {
  AddFixedTasks();
  const std::string word = "přihlašování";
  const std::string cp1250 = Masked(Cp1250ToUtf8(gen->Generate(
      {{"web", "todo", "hledat.htm"}, "web,todo,hledat.htm", {{"q", Utf8ToCp1250(word)}}, "", ""})));
  const std::string utf8 = Masked(
      Cp1250ToUtf8(gen->Generate({{"web", "todo", "hledat.htm"}, "web,todo,hledat.htm", {{"q", word}}, "", ""})));
  EXPECT_NE(cp1250.find("<b>Přihlašování</b> uživatelů"), std::string::npos) << cp1250;
  EXPECT_NE(cp1250.find("value=\"přihlašování\""), std::string::npos);
  EXPECT_EQ(cp1250, utf8);
}

TEST_F(SearchPageTest, ProbeTextsComeBackAsText) {
  const std::string probes[] = {"<script>alert(1)</script>", "\" onmouseover=\"alert(1)\" x='",
                                "javascript:alert(1)", "a & b </b><b>"};
  for (const std::string& probe : probes) AddTask(Task().Text("alert " + probe).Module(probe));
  for (const std::string& probe : probes) {
    SCOPED_TRACE(probe);
    for (const std::string& query : {"alert " + probe, "zadny " + probe}) {
      const std::string body = Results(query);
      // The box holds the query attribute-escaped, and nothing breaks out.
      EXPECT_EQ(Count(body, "<input name=q size=24 value=\"" + AttrEscape(query) + "\">"), 1) << body;
      EXPECT_EQ(body.find("<script"), std::string::npos) << body;
      EXPECT_EQ(body.find("href=\"javascript"), std::string::npos) << body;
      EXPECT_EQ(body.find("onmouseover=\"alert(1)\" x='\">"), std::string::npos) << body;
      if (query.starts_with("zadny")) {
        EXPECT_NE(body.find("<p>Nic nenalezeno</p>"), std::string::npos);
      } else {
        // The task's module comes back as text.
        EXPECT_NE(body.find("<td valign=top>" + HtmlEscape(probe) + "</td>"), std::string::npos) << body;
      }
    }
  }
}

// A program that stores user numbers: the scan matches and shows names.
TEST_F(SearchPageTest, SolverAndReporterAreMatchedAndShownByName) {
  gen->UsersByNumber = true;
  gen->Users = {{"jana", 5}, {"petr", 6}};
  gen->LogonUserName = "petr";
  AddTask(Task().Text("Tisk").Solver("5").Reporter("6"));
  AddTask(Task().Text("Tisk").Solver("6").Reporter("5"));
  const std::string body = Results("řešitel:jana");
  EXPECT_NE(body.find("1/index.htm\">1"), std::string::npos) << body;
  EXPECT_EQ(body.find("2/index.htm\">2"), std::string::npos) << body;
  EXPECT_NE(body.find("<td valign=top>jana</td>"), std::string::npos) << "the solver column by name";
  EXPECT_NE(Results("zadal:jana").find("2/index.htm\">2"), std::string::npos);
  EXPECT_NE(Results("resitel:5").find("Nic nenalezeno"), std::string::npos) << "not by number";
}

TEST_F(SearchPageTest, AnEmptyQueryShowsTheBoxOnly) {
  AddFixedTasks();
  const std::string body = Results("  ");
  EXPECT_NE(body.find("<form method=get action=\"hledat.htm\""), std::string::npos);
  EXPECT_EQ(body.find("Nic nenalezeno"), std::string::npos);
  EXPECT_EQ(body.find("<table border=0><tr><td>ID"), std::string::npos);
}

// Every page of a document carries the box, pointing at the results page
// beside it; the index only when the program searches every document.
TEST_F(SearchPageTest, TheSearchBoxIsOnEveryPageOfADocument) {
  AddFixedTasks();
  const std::string box = "<form method=get action=\"";
  for (const char* path : {"web/todo/index.htm", "web/todo/resolved.htm", "web/todo/history.htm"})
    EXPECT_EQ(Count(Body(path), box + "hledat.htm\""), 1) << path;
  for (const char* path : {"web/todo/1/index.htm", "web/todo/0/bug.htm"})
    EXPECT_EQ(Count(Body(path), box + "../hledat.htm\""), 1) << path;
  EXPECT_EQ(Body("index.htm").find(box), std::string::npos);
  gen->SearchAll = [](const TSearchQuery&) { return std::vector<TFoundTask>(); };
  EXPECT_EQ(Count(Body("index.htm"), box + "hledat.htm\""), 1);
}

// The page over every document: what the program's search answers, with
// each row linking into its document.
class AllDocumentsSearchTest : public SearchPageTest {
 protected:
  void SetUp() override {
    gen->SearchAll = [this](const TSearchQuery& query) {
      queries.push_back(query);
      std::vector<TFoundTask> found;
      for (const TFoundTask& task : tasks)
        if (query.JumpTo ? task.Task.Number == query.JumpTo : TaskMatches(query, task.Task)) found.push_back(task);
      return found;
    };
    open = Cp("aktuální"), resolved = Cp("vyřešené");
    tasks = {{"Alfa", Task(7, "Tisk faktur", "tisk", open, 2, "jan")},
             {"Beta & <b>", Task(7, "Tiskárna", "hw", resolved, 5, "")},
             {"Beta & <b>", Task(9, "Jiná věc", "web", open, 3, "eva")}};
  }
  std::string Cp(const char* utf8) { return Utf8ToCp1250(utf8); }
  TSearchableTask Task(int number, const char* text, const char* module, const std::string& state, int priority,
                       const char* solver) {
    texts.push_back(Cp(text));
    TSearchableTask task;
    task.Number = number;
    task.Text = texts.back();
    task.Module = module;
    task.State = state;
    task.Priority = priority;
    task.Category = "chyba";
    task.Solver = solver;
    return task;
  }
  std::string AllResults(const std::string& query) { return Masked(Body("hledat.htm", {{"q", query}})); }

  std::vector<TSearchQuery> queries;
  std::vector<TFoundTask> tasks;
  std::deque<std::string> texts;
  std::string open, resolved;
};

TEST_F(AllDocumentsSearchTest, RowsLinkIntoTheirDocuments) {
  const std::string body = AllResults("tisk");
  EXPECT_NE(body.find("<a href=\"Alfa/todo/7/index.htm\">Alfa/7<img src=\"/images/bug.gif\""), std::string::npos)
      << body;
  EXPECT_NE(body.find("<a href=\"Beta+%26+%3Cb%3E/todo/7/index.htm\">Beta &amp; &lt;b&gt;/7"), std::string::npos)
      << body;
  EXPECT_LT(body.find("Alfa/7"), body.find("<b>Vyřešené</b>"));
  EXPECT_GT(body.find("Beta &amp; &lt;b&gt;/7"), body.find("<b>Vyřešené</b>"));
  EXPECT_NE(body.find("<b>Tisk</b>árna"), std::string::npos);
  EXPECT_NE(body.find("Nalezeno: 2 "), std::string::npos);
  EXPECT_NE(body.find("Projekty</a> \\ Hledat"), std::string::npos) << body;
}

TEST_F(AllDocumentsSearchTest, TheJumpOpensTheOnlyTaskOfThatNumberAndListsSeveral) {
  EXPECT_EQ(Jump("hledat.htm", "#9"), "Beta+%26+%3Cb%3E/todo/9/index.htm");
  const std::string both = AllResults("#7");
  EXPECT_EQ(Count(both, "/todo/7/index.htm"), 2) << both;
  EXPECT_NE(AllResults("#8").find("Nic nenalezeno"), std::string::npos);
}

TEST_F(AllDocumentsSearchTest, ABareNumberListsTheTasksOfThatNumberFirst) {
  const std::string body = AllResults("9 tisk");
  // The tasks numbered 9 first (no text hit holds both words).
  EXPECT_NE(body.find("Beta &amp; &lt;b&gt;/9"), std::string::npos) << body;
  EXPECT_NE(body.find("Nalezeno: 1 "), std::string::npos) << body;
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].JumpTo, 9);
  // "7 tisk": Alfa's 7 matches the text too and is listed once, first.
  const std::string seven = AllResults("7 tisk");
  EXPECT_EQ(Count(seven, "Alfa/todo/7/"), 1) << seven;
  EXPECT_LT(seven.find("Beta+%26+%3Cb%3E/todo/7/"), seven.find("<b>Aktuální</b>")) << seven;
}

}  // namespace
}  // namespace pv::pagetest
