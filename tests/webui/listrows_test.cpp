// The rows the list pages keep between requests: after any change to what
// a list shows, a page written with kept rows is byte for byte the page
// written afresh, and without a change the rows are not written again.
// What the web server makes of such a page is checked over the same
// changes: its gzip member joined from the kept rows' piece inflates to
// the page, and its tag stays the same exactly while the page does.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/deflatejoin.h"
#include "tests/test_support.h"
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

  // A page with the kept texts it took in.
  struct TKeptPage {
    std::string Text;
    TKeptParts Kept;
  };
  static TKeptPage KeptPageOf(TestGenerator& g, const std::string& page) {
    TKeptPage out;
    g.Generate({{"web", "todo", page}, "web,todo," + page, {}, "", ""}, out.Text, out.Kept);
    return out;
  }

  // Each list page, without and with a known user: twice from the keeping
  // generator (the second time from kept rows), once afresh. The joined
  // gzip member of each inflates to the page; the tag is the same for the
  // two kept pages and changes from the last step's exactly when the page
  // does.
  void ExpectSamePages(const std::string& step) {
    for (const char* page : {"index.htm", "resolved.htm", "history.htm"}) {
      for (const char* user : {"", "jana"}) {
        const std::string where = step + ": " + page + " user '" + user + "'";
        gen->LogonUserName = user;
        fresh->LogonUserName = user;
        const TKeptPage kept = KeptPageOf(*gen, page);
        const TKeptPage again = KeptPageOf(*gen, page);
        const std::string afresh = PageOf(*fresh, page);
        EXPECT_EQ(Cp1250ToUtf8(kept.Text), Cp1250ToUtf8(afresh)) << where;
        EXPECT_EQ(again.Text, afresh) << where << " (kept rows)";
        ASSERT_EQ(again.Kept.size(), 1u) << where << ": the rows as a kept text";
        for (const TKeptPage* p : {&kept, &again}) {
          GzipPage(joiner, p->Text, p->Kept, gzipped);
          const testing::TInflated inflated = testing::InflateGzip(gzipped);
          EXPECT_EQ(inflated.Error, "") << where;
          EXPECT_EQ(inflated.Plain, afresh) << where << " (inflated)";
        }
        const std::string tag = PageETag(again.Text, again.Kept);
        EXPECT_EQ(PageETag(kept.Text, kept.Kept), tag) << where;
        EXPECT_NE(PageETag(again.Text, again.Kept, "-gz"), tag) << where;
        auto& [lastPage, lastTag] = last[where.substr(step.size())];
        if (!lastTag.empty()) {
          EXPECT_EQ(tag == lastTag, afresh == lastPage) << where;
        }
        lastPage = afresh;
        lastTag = tag;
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
  TGzipJoiner joiner{1};
  std::string gzipped;
  // Of each list page and user: the page and its tag at the last step.
  std::map<std::string, std::pair<std::string, std::string>> last;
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
      {"the footer's minute", [&] { gen->Clock = fresh->Clock = gen->Clock + 1.0 / 24 / 60; }},
      {"nothing changed again", [] {}},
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
