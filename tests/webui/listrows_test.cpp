// The rows the list pages keep between requests: after any change to what
// a list shows, a page written with kept rows is byte for byte the page
// written afresh, and without a change the rows are not written again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/webui/taskpages_fixture.h"

namespace pv::pagetest {
namespace {

const TDateTime kDay = EncodeDateTime({2024, 4, 1, 8, 0, 0, 0});

// `gen` keeps rows (the program gives a stamp); `fresh`, over the same
// document and lists, writes every page afresh.
class ListRowsTest : public PagesTest {
 protected:
  ListRowsTest() {
    fresh = std::make_unique<TestGenerator>(doc, *lists, DesktopEnums(), book);
    gen->RowsStamp = 0;
    first = AddTask(Task().Module("core").Text("Spadne při startu").Solver("jana"));
    second = AddTask(Task().Activity("developing").Text("Druhý úkol\ns dalším řádkem"));
    AddNote(second, "poznámka", kDay);
    resolved = AddTask(Task().Activity("complete").Status("bugFixed").Resolved(kDay).Text("hotovo"));
    closed = AddTask(Task().Activity("closed").Status("bugFixed").Resolved(kDay).Closed(kDay).Text("staré"));
  }

  static std::string PageOf(TestGenerator& g, const std::string& page) {
    return g.Generate({{"web", "todo", page}, "web,todo," + page, {}, "", ""});
  }

  // Each list page, without and with a known user: twice from the keeping
  // generator (the second time from kept rows), once afresh.
  void ExpectSamePages(const std::string& step) {
    for (const char* page : {"index.htm", "resolved.htm", "history.htm"}) {
      for (const char* user : {"", "jana"}) {
        gen->LogonUserName = user;
        fresh->LogonUserName = user;
        const std::string kept = PageOf(*gen, page);
        const std::string again = PageOf(*gen, page);
        const std::string afresh = PageOf(*fresh, page);
        EXPECT_EQ(Cp1250ToUtf8(kept), Cp1250ToUtf8(afresh)) << step << ": " << page << " user '" << user << "'";
        EXPECT_EQ(again, afresh) << step << ": " << page << " user '" << user << "' (kept rows)";
      }
    }
  }

  void Edit(int task, const char* field, const std::string& value) {
    GoToTask(task);
    doc.Main()->Edit();
    doc.Main()->FieldByName(field).SetAsString(Utf8ToCp1250(value));
    doc.PostRecord(*doc.Main());
  }

  std::unique_ptr<TestGenerator> fresh;
  int first = 0, second = 0, resolved = 0, closed = 0;
};

TEST_F(ListRowsTest, PagesWithKeptRowsEqualFreshPagesAfterEveryKindOfChange) {
  const struct {
    const char* name;
    std::function<void()> change;
  } steps[] = {
      {"nothing changed", [] {}},
      {"text edited", [&] { Edit(first, "Note", "Nový text s odkazem http://example.org/x"); }},
      {"module edited", [&] { Edit(first, "Module", "<jádro>"); }},
      {"solver changed", [&] { Edit(first, "SolverID", "petr"); }},
      {"priority through the update action",
       [&] { Update({{"ID", std::to_string(first)}, {"Priority", "1"}}); }},
      {"first note (the \"...\" marker)", [&] { AddNote(first, "první", kDay); }},
      {"note deleted",
       [&] {
         GoToTask(second);
         doc.Notes().First();
         doc.MainNotes()->Delete();
       }},
      {"resolved", [&] { Update({{"ID", std::to_string(second)}, {"Activity", "6"}}); }},
      {"closed", [&] { Update({{"ID", std::to_string(resolved)}, {"Activity", "7"}}); }},
      {"reopened", [&] { Update({{"ID", std::to_string(closed)}, {"Activity", "2"}}); }},
      {"task added", [&] { AddTask(Task().Category("feature").Text("nový")); }},
      {"task deleted", [&] { Update({{"ID", std::to_string(first)}, {"Activity", "8"}}); }},
      {"edit cancelled",
       [&] {
         GoToTask(second);
         doc.Main()->Edit();
         doc.Main()->FieldByName("Note").SetAsString("zahozeno");
         doc.Main()->Cancel();
       }},
  };
  for (const auto& step : steps) {
    step.change();
    ExpectSamePages(step.name);
  }
}

TEST_F(ListRowsTest, UnchangedListIsNotWrittenAgainAChangeWritesItAgain) {
  gen->LogonUserName = "jana";  // the solver column asks for each row's user name
  PageOf(*gen, "index.htm");
  const int perPage = gen->NameLookups;
  EXPECT_GT(perPage, 0);
  PageOf(*gen, "index.htm");
  EXPECT_EQ(gen->NameLookups, perPage) << "rows written again without a change";
  Edit(second, "Module", "ui");
  PageOf(*gen, "index.htm");
  EXPECT_EQ(gen->NameLookups, 2 * perPage) << "kept rows used after a change";
}

TEST_F(ListRowsTest, WithoutAStampRowsAreWrittenForEveryRequest) {
  fresh->LogonUserName = "jana";
  PageOf(*fresh, "index.htm");
  const int perPage = fresh->NameLookups;
  PageOf(*fresh, "index.htm");
  EXPECT_EQ(fresh->NameLookups, 2 * perPage);
}

// The stamp stands for the user names the program gives: a new stamp
// writes the rows again, so a renamed user shows.
TEST_F(ListRowsTest, ANewStampWritesTheRowsAgain) {
  gen->UsersByNumber = fresh->UsersByNumber = true;
  gen->Users = fresh->Users = {{"Jana", 1}, {"Petr", 2}};
  Edit(first, "SolverID", "1");
  gen->LogonUserName = "Jana";
  const std::string before = Cp1250ToUtf8(PageOf(*gen, "index.htm"));
  EXPECT_NE(before.find(">Jana<"), std::string::npos);
  gen->Users = {{"Janicka", 1}, {"Petr", 2}};
  gen->RowsStamp = 1;
  const std::string after = Cp1250ToUtf8(PageOf(*gen, "index.htm"));
  EXPECT_EQ(after.find(">Jana<"), std::string::npos);
  EXPECT_NE(after.find(">Janicka<"), std::string::npos);
}

}  // namespace
}  // namespace pv::pagetest
