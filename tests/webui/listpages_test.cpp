// The list pages: document index, overview, resolved and closed tasks, and
// the server's list of the open tasks of all documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/memtable.h"
#include "tests/webui/taskpages_fixture.h"

namespace pv::pagetest {
namespace {

// The attributes that end every image tag Img writes.
const char kImg[] = " border=0 width=16 height=16 hspace=2>";
const char kRule[] = "<hr width=100% noshade size=1>";

// Img("bug") gives "<img src=\"/images/bug.gif\" border=0 width=16 height=16 hspace=2>".
std::string Img(const std::string& icon) { return "<img src=\"/images/" + icon + ".gif\"" + kImg; }

// The search box of a document's list pages, empty.
const char kSearchBox[] =
    "&nbsp;&nbsp;<form method=get action=\"hledat.htm\" style=\"display:inline\"><input name=q size=24 "
    "value=\"\"> <input type=submit value=\"Hledat\"></form>";

// A list row's icon: an element of the icon's class.
std::string RowIcon(std::string icon) {
  // Dots become hyphens: "scheduled.now.3" gives "<i class=i-scheduled-now-3></i>".
  std::replace(icon.begin(), icon.end(), '.', '-');
  return "<i class=i-" + icon + "></i>";
}

// Seconds and the last field are left at zero.
TDateTime At(int y, int m, int d, int h = 0, int n = 0) { return EncodeDateTime({y, m, d, h, n, 0, 0}); }

using ListPagesTest = PagesTest;

// ---- Document index --------------------------------------------------------------

TEST_F(ListPagesTest, DocumentIndexListsExistingDocumentsNewestFirstSharedBeforePersonal) {
  // beta and alpha get the same age to show the tie rule: a shared document (path "//srv/...")
  // comes before a personal one.
  const int32_t older = DateTimeToDosTime(At(2024, 5, 1, 10, 0));
  const int32_t newer = DateTimeToDosTime(At(2024, 5, 10, 8, 5));
  // An age of -1 lists the document with an empty time, after all dated ones. "/home/u/missing"
  // has no age here and does not appear on the page.
  book.Ages = {{"/home/u/alpha.pelmar", older},
               {"//srv/beta.pelmar", older},
               {"/home/u/gamma.pelmar", newer},
               {"/home/u/my doc.pelmar", DateTimeToDosTime(At(2024, 5, 1, 9, 28))},
               {"/home/u/old.pelmar", -1}};
  for (const char* path : {"/home/u/alpha", "//srv/beta", "/home/u/missing", "/home/u/old", "/home/u/gamma",
                           "/home/u/my doc"})
    book.Add(path);

  const std::string body = Body("index.htm");
  // A row template. Row replaces each placeholder, and each occurs once, so one replace per
  // placeholder is enough.
  const std::string row = "<tr><td><a href=\"%s/todo/index.htm\">" + Img("book.%k") + "%n</a></td><td align=right>%t</td></tr>";
  auto Row = [&](const std::string& link, const std::string& kind, const std::string& name, const std::string& time) {
    std::string r = row;
    r.replace(r.find("%s"), 2, link);
    r.replace(r.find("%k"), 2, kind);
    r.replace(r.find("%n"), 2, name);
    r.replace(r.find("%t"), 2, time);
    return r;
  };
  // The index has no parent, so "<<" is grey text. Between the two rules there is only &nbsp;,
  // because no pending page is offered. The space in "my doc" becomes "+" in the link.
  EXPECT_EQ(body, "<font color=#C0C0C0>&lt;&lt;</font> | Projekty" + std::string(kRule) + "&nbsp;" + kRule +
                      "<table border=0>" + Row("gamma", "personal", "gamma", "10.5.2024&nbsp;08:05") +
                      Row("beta", "shared", "beta", "1.5.2024&nbsp;10:00") +
                      Row("alpha", "personal", "alpha", "1.5.2024&nbsp;10:00") +
                      Row("my+doc", "personal", "my doc", "1.5.2024&nbsp;09:28") + Row("old", "personal", "old", "") +
                      "</table>");
}

// The web document's file age is 2020. Once it is open and modified, the index shows it as changed
// at 17.5.2024 10:30 and puts it first.
TEST_F(ListPagesTest, DocumentIndexCountsTheOpenModifiedDocumentAsChangedNow) {
  book.Ages = {{"/tmp/pages/web.pelmar", DateTimeToDosTime(At(2020, 1, 1))},
               {"/home/u/alpha.pelmar", DateTimeToDosTime(At(2024, 5, 1))}};
  book.Add("/home/u/alpha");
  book.Add("/tmp/pages/web");
  // Name and time of every row, in page order.
  auto rows = [&] {
    // Each name follows the end of the row's image tag ("hspace=2>"), and its time is the next
    // right-aligned cell.
    const std::string body = Body("index.htm");
    const std::string nameStart = "hspace=2>", timeStart = "</a></td><td align=right>";
    std::vector<std::string> found;
    // The next search starts at at + 1 so it moves past the match just read.
    for (size_t at = body.find(nameStart); at != std::string::npos; at = body.find(nameStart, at + 1)) {
      const size_t name = at + nameStart.size();
      const size_t nameEnd = body.find(timeStart, name);
      const size_t time = nameEnd + timeStart.size();
      found.push_back(body.substr(name, nameEnd - name) + " " + body.substr(time, body.find("</td>", time) - time));
    }
    return found;
  };
  Page("web/todo/index.htm");  // selects the document, which is new and so modified
  ASSERT_TRUE(doc.Modified());
  EXPECT_EQ(rows(), (std::vector<std::string>{"web 17.5.2024&nbsp;10:30", "alpha 1.5.2024&nbsp;00:00"}));

  // Without the modified flag, the file's 2020 age counts again and web drops below alpha.
  doc.SetModifiedFlag(false);
  EXPECT_EQ(rows(), (std::vector<std::string>{"alpha 1.5.2024&nbsp;00:00", "web 1.1.2020&nbsp;00:00"}));
}

TEST_F(ListPagesTest, DocumentIndexOffersThePendingPageOnlyWhereThereIsOne) {
  // Without a pending list, &nbsp; stands where the link would be. With gen->Pending set, the link
  // to pending.htm takes its place.
  EXPECT_NE(Body("index.htm").find(std::string("&nbsp;") + kRule), std::string::npos);
  gen->Pending = true;
  EXPECT_NE(Body("index.htm").find(std::string("<a href=\"pending.htm\">Konkrétní úkoly</a>") + kRule),
            std::string::npos);
}

// ---- Overview --------------------------------------------------------------------

TEST_F(ListPagesTest, OverviewWritesNavigationCommandsHeaderAndRows) {
  // The closed task stays off the overview, which has exactly one row. Because of it Historie is a
  // link, while Vyřešené, with no resolved task, is grey text.
  AddTask(Task().Priority("highFix").Activity("developing").Module("core<1>").Text("Crash on save"));
  AddTask(Task().Activity("closed").Status("bugFixed").Closed(At(2024, 4, 1)));

  const std::string body = Body("web/todo/index.htm");
  // "core<1>" appears escaped in the cell and percent-encoded in its filter link. The highFix
  // priority gives both the priorita=1 filter and the scheduled.now.3 icon.
  const std::string expected =
      "<a href=\"../../index.htm\">&lt;&lt;</a> | <a href=\"../../index.htm\">Projekty</a> \\ web \\ Úkoly" +
      std::string(kSearchBox) + kRule + "<a href=\"0/bug.htm\">" + Img("bug") + "</a><a href=\"0/task.htm\">" + Img("task") +
      "</a><a href=\"0/feature.htm\">" + Img("feature") + "</a><a href=\"0/question.htm\">" + Img("question") +
      "</a> | Aktuální | <font color=#C0C0C0>Vyřešené</font> | <a href=\"history.htm\">Historie</a>" + kRule +
      "<table border=0><tr><td>ID</td><td>Modul</td><td>Text</td></tr>"
      "<tr bgcolor=#93FF94 id=1><td align=right valign=top><a href=\"1/index.htm\">1</a>"
      "<a class=f href=\"index.htm?kategorie=chyba\">" + RowIcon("bug") + "</a><a class=f href=\"index.htm?priorita=1\">" +
      RowIcon("scheduled.now.3") + "</a><a href=\"1/index.htm\">" + RowIcon("inprogress.development") +
      "</a></td><td valign=top><a class=f href=\"index.htm?modul=core%3C1%3E\">core&lt;1&gt;</a></td>"
      "<td valign=top>Crash on save</td></tr></table>";
  EXPECT_EQ(body, expected);
}

// Rows of the same page with every mix of set and empty fields: each row
// gets the icons and colour of its own fields, whatever rows came before.
TEST_F(ListPagesTest, OverviewRowsEachShowTheirOwnIconsAndColour) {
  struct Row {
    Task task;
    const char* color;
    // The icons in their order in the first cell.
    const char* icons[3];  // category, priority, activity
  };
  // Each task is created one day after the previous one: created += 1 adds a day.
  TDateTime created = At(2024, 1, 1);
  const Row rows[] = {
      {Task().Priority("highFix").Activity("developing").Category("bug"), "#93FF94",
       {"bug", "scheduled.now.3", "inprogress.development"}},
      {Task().Priority("").Activity("developing").Category("feature"), "#FFFF93",
       {"feature", "scheduled.whenidle.3", "inprogress.development"}},
      {Task().Priority("lowWhenIdle").Activity("developing").Category(""), "#FFB793",
       {"bug", "scheduled.whenidle.1", "inprogress.development"}},
      {Task().Priority("highFix").Activity("developing").Category("task").Status(""), "#93FF94",
       {"task", "scheduled.now.3", "inprogress.development"}},
      {Task().Priority("lowFix").Activity("notStarted").Category("bug"), "#DCFF93",
       {"bug", "scheduled.now.1", "waiting"}},
      {Task().Priority("dontFix").Activity("").Category("question"), "#FF9493",
       {"question", "scheduled.never", "waiting"}},
  };
  std::vector<int> ids;
  // Task(row.task) copies the row's task, because rows is const and Created changes the builder.
  for (const Row& row : rows) ids.push_back(AddTask(Task(row.task).Created(created += 1)));
  const std::string body = Body("web/todo/index.htm");
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string n = std::to_string(ids[i]);
    const std::string start = "<tr bgcolor=" + std::string(rows[i].color) + " id=" + n +
                              "><td align=right valign=top><a href=\"" + n + "/index.htm\">" + n + "</a>";
    // The row's start must carry both its own colour and its own id, so a colour left over from an
    // earlier row fails here.
    const size_t at = body.find(start);
    ASSERT_NE(at, std::string::npos) << "task " << n << "\n" << body;
    // The first cell runs up to its first </td>.
    const std::string cell = body.substr(at, body.find("</td>", at) - at);
    // The icons in their order, each in its own link.
    size_t icon = 0;
    for (const char* name : rows[i].icons) {
      // Each search starts where the previous icon was found, so the icons must appear in this
      // order. After one miss, find from npos keeps returning npos.
      icon = cell.find("\">" + RowIcon(name) + "</a>", icon);
      EXPECT_NE(icon, std::string::npos) << "task " << n << " " << name << "\n" << cell;
    }
    // The activity icon sits in the link to the task's page, not in a filter link.
    EXPECT_NE(cell.find("<a href=\"" + n + "/index.htm\">" + RowIcon(rows[i].icons[2]) + "</a>"), std::string::npos)
        << cell;
  }
}

TEST_F(ListPagesTest, OverviewShowsTheSolverColumnOnlyWithAKnownUser) {
  AddTask(Task().Solver("bob").Text("x"));
  // Any non-empty LogonUserName brings the solver column. The solver's cell links to a resitel
  // filter, and the empty module leaves its cell empty.
  gen->LogonUserName = "alice";
  std::string body = Body("web/todo/index.htm");
  EXPECT_NE(body.find("<tr><td>ID</td><td>Řešitel</td><td>Modul</td>"), std::string::npos);
  EXPECT_NE(body.find("</a></td><td valign=top><a class=f href=\"index.htm?resitel=bob\">bob</a></td><td valign=top></td>"),
            std::string::npos);
  gen->LogonUserName = "";
  body = Body("web/todo/index.htm");
  EXPECT_EQ(body.find("Řešitel"), std::string::npos);
  EXPECT_EQ(body.find(">bob<"), std::string::npos);
}

// One overview case: the tasks' activities, whether a user is logged on, and how many empty
// separator rows the page must hold.
struct SeparatorCase {
  std::vector<std::string> activities;  // in the order the overview lists them
  bool userKnown;
  int separators;
};

class OverviewSeparatorTest : public PagesTest, public ::testing::WithParamInterface<SeparatorCase> {};

TEST_P(OverviewSeparatorTest, OneEmptyRowPrecedesTheFirstWaitingTaskAfterBusyOnes) {
  const SeparatorCase& c = GetParam();
  std::vector<int> ids;
  TDateTime created = At(2024, 1, 1);
  for (const std::string& activity : c.activities) ids.push_back(AddTask(Task().Activity(activity).Created(created += 1)));
  if (c.userKnown) gen->LogonUserName = "alice";
  const std::string body = Body("web/todo/index.htm");
  // The separator spans one more column when the solver column is shown.
  const std::string separator =
      c.userKnown ? "<tr><td colspan=5>&nbsp;</td></tr>" : "<tr><td colspan=4>&nbsp;</td></tr>";
  EXPECT_EQ(Count(body, separator), c.separators);
  // With no separator expected there is nothing to locate.
  if (c.separators == 0) return;
  // Right before the first waiting task's row.
  for (size_t i = 0; i < ids.size(); ++i) {
    if (c.activities[i] != "notStarted") continue;
    const std::string row = " id=" + std::to_string(ids[i]) + ">";
    const size_t at = body.find(row);
    ASSERT_NE(at, std::string::npos);
    // The nearest separator before the first waiting row is the page's first separator.
    EXPECT_EQ(body.rfind(separator, at), body.find(separator));
    // Nothing lies between the separator and that row's "<tr bgcolor=".
    EXPECT_EQ(body.find(separator) + separator.size(), body.rfind("<tr bgcolor=", at));
    break;
  }
}

// Waiting tasks with no busy task before them get no separator, and busy tasks alone get none. Two
// waiting tasks after busy ones still get exactly one. scheduledDevelopment counts as busy.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverviewSeparatorTest,
    ::testing::Values(SeparatorCase{{"notStarted", "notStarted"}, false, 0},
                      SeparatorCase{{"testing", "developing"}, false, 0},
                      SeparatorCase{{"testing", "developing", "notStarted", "notStarted"}, false, 1},
                      SeparatorCase{{"scheduledDevelopment", "notStarted"}, true, 1}));

// In a read-only document the four new-task icons are drawn disabled and none links to a new-task
// page.
TEST_F(ListPagesTest, OverviewOfAReadOnlyDocumentOffersNoNewTask) {
  AddTask(Task().Text("x"));
  doc.SetReadOnly(true);
  const std::string body = Body("web/todo/index.htm");
  for (const char* category : {"bug", "task", "feature", "question"}) {
    EXPECT_NE(body.find(Img(std::string("disabled.") + category)), std::string::npos) << category;
    EXPECT_EQ(body.find(std::string("0/") + category + ".htm"), std::string::npos) << category;
  }
}

struct SummaryCase {
  const char* text;
  bool withNote;
  const char* cell;
};

class OverviewSummaryTest : public PagesTest, public ::testing::WithParamInterface<SummaryCase> {};

// The only task's text cell closes the table, so the cell is matched up to "</table>".
TEST_P(OverviewSummaryTest, TheFirstLineGetsDotsWhenTheTaskGoesOn) {
  const SummaryCase& c = GetParam();
  const int id = AddTask(Task().Text(c.text));
  if (c.withNote) AddNote(id, "more", At(2024, 3, 2));
  const std::string body = Body("web/todo/index.htm");
  EXPECT_NE(body.find(std::string("<td valign=top>") + c.cell + "</td></tr></table>"), std::string::npos) << body;
}

INSTANTIATE_TEST_SUITE_P(Cases, OverviewSummaryTest,
                         ::testing::Values(SummaryCase{"One line", false, "One line"},
                                           SummaryCase{"One line", true, "One line..."},
                                           SummaryCase{"Ends in dots...", true, "Ends in dots..."},
                                           SummaryCase{"Ends in a dot.", true, "Ends in a dot..."},
                                           SummaryCase{"First\r\nsecond", false, "First..."},
                                           SummaryCase{"a <b>bold</b> & todo:3", false,
                                                       "a <b>bold</b> &amp; <a href=\"3/index.htm\">todo:3</a>"}));

// ---- Resolved and closed tasks ------------------------------------------------------

TEST_F(ListPagesTest, ResolvedPageAlternatesRowsInResolutionOrder) {
  // late is added first but resolved later. The page sorts by resolution date, so early's row
  // comes first without a colour and the second row gets #E0E0E0.
  const int late = AddTask(Task().Activity("complete").Status("bugFixed").Text("Late").Resolved(At(2024, 4, 9)));
  const int early =
      AddTask(Task().Activity("complete").Status("bugPostponed").Text("Postponed").Resolved(At(2024, 4, 2)));
  const std::string body = Body("web/todo/resolved.htm");
  // On the resolved page the new-task icons are bare images without links. Historie is grey
  // because no task is closed.
  const std::string expected =
      "<a href=\"index.htm\">&lt;&lt;</a> | <a href=\"../../index.htm\">Projekty</a> \\ web \\ "
      "<a href=\"index.htm\">Úkoly</a> \\ Vyřešené" +
      std::string(kSearchBox) + kRule + Img("disabled.bug") + Img("disabled.task") + Img("disabled.feature") +
      Img("disabled.question") +
      " | <a href=\"index.htm\">Aktuální</a> | Vyřešené | <font color=#C0C0C0>Historie</font>" + kRule +
      "<table border=0><tr><td>ID</td><td>Vyřešeno</td><td>Text</td></tr>"
      "<tr id=" + std::to_string(early) + "><td align=right valign=top><a href=\"" + std::to_string(early) +
      "/index.htm\">" + std::to_string(early) + "</a><a class=f href=\"resolved.htm?kategorie=chyba\">" + RowIcon("bug") +
      "</a><a href=\"" + std::to_string(early) + "/index.htm\">" + RowIcon("waiting") +
      "</a></td><td valign=top align=right>2.4.2024</td><td valign=top>Postponed</td></tr>"
      "<tr bgcolor=#E0E0E0 id=" + std::to_string(late) + "><td align=right valign=top><a href=\"" +
      std::to_string(late) + "/index.htm\">" + std::to_string(late) +
      "</a><a class=f href=\"resolved.htm?kategorie=chyba\">" + RowIcon("bug") + "</a><a href=\"" + std::to_string(late) +
      "/index.htm\">" + RowIcon("closed.done") +
      "</a></td><td valign=top align=right>9.4.2024</td><td valign=top>Late</td></tr></table>";
  EXPECT_EQ(body, expected);
}

TEST_F(ListPagesTest, ResolvedPageShowsTheSolverToAKnownUser) {
  AddTask(Task().Activity("complete").Status("bugFixed").Solver("bob").Resolved(At(2024, 4, 9)));
  gen->LogonUserName = "alice";
  const std::string body = Body("web/todo/resolved.htm");
  // The solver column follows the resolution date.
  EXPECT_NE(body.find("<td>Vyřešeno</td><td>Řešitel</td><td>Text</td>"), std::string::npos);
  EXPECT_NE(body.find("9.4.2024</td><td valign=top><a class=f href=\"resolved.htm?resitel=bob\">bob</a></td>"),
            std::string::npos);
}

TEST_F(ListPagesTest, HistoryPageListsNewestClosedFirstWithTheDurationInDays) {
  const int first = AddTask(Task().Activity("closed").Status("taskFixed").Text("Old").Created(At(2024, 3, 1)).Closed(At(2024, 3, 11, 18)));
  const int second = AddTask(Task().Activity("closed").Status("bugWontFix").Text("New").Created(At(2024, 4, 1, 12)).Closed(At(2024, 4, 2, 11)));
  // A resolved task that is not closed stays off the history.
  AddTask(Task().Activity("complete").Status("bugFixed").Resolved(At(2024, 4, 9)));
  gen->LogonUserName = "alice";  // the history has no solver column even so
  const std::string body = Body("web/todo/history.htm");
  EXPECT_NE(body.find("<a href=\"resolved.htm\">Vyřešené</a> | Historie" + std::string(kRule) +
                      "<table border=0><tr><td>ID</td><td>Uzavřeno</td><td>Trvání<td>Text</td></tr><tr id=" +
                      std::to_string(second) + ">"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(RowIcon("closed.canceled") + "</a></td><td valign=top align=right>2.4.2024</td>"
                      "<td valign=top align=right>0</td><td valign=top>New</td></tr>"
                      "<tr bgcolor=#E0E0E0 id=" + std::to_string(first) + ">"),
            std::string::npos);
  EXPECT_NE(body.find(RowIcon("closed.done") + "</a></td><td valign=top align=right>11.3.2024</td>"
                      "<td valign=top align=right>10</td><td valign=top>Old</td></tr></table>"),
            std::string::npos);
  EXPECT_EQ(body.find("Řešitel"), std::string::npos);
}

TEST_F(ListPagesTest, EmptyListsWriteTheHeaderRowOnly) {
  // With no task at all, each list ends with its header row right before </table>.
  EXPECT_TRUE(Body("web/todo/resolved.htm").ends_with("<table border=0><tr><td>ID</td><td>Vyřešeno</td><td>Text</td></tr></table>"));
  EXPECT_TRUE(Body("web/todo/history.htm").ends_with("<td>Trvání<td>Text</td></tr></table>"));
  EXPECT_TRUE(Body("web/todo/index.htm").ends_with("<td>Modul</td><td>Text</td></tr></table>"));
}

// ---- Filters ---------------------------------------------------------------------------

// Tasks of every list with different modules, solvers, reporters,
// categories and priorities; each case asks a list with parameters and
// names the tasks it shows, in the list's order.
struct FilterCase {
  const char* page;
  TQueryParams params;
  // 1-based positions in the task array that SetUp adds.
  std::vector<int> tasks;  // 1-based numbers of kTasks' entries
};

class ListFilterTest : public PagesTest, public ::testing::WithParamInterface<FilterCase> {
 protected:
  // Tasks 1 to 4 are open, 5 and 6 are resolved, and 7 is closed. Each is created a day after the
  // one before. ids keeps their numbers in array order.
  void SetUp() override {
    PagesTest::SetUp();
    TDateTime created = At(2024, 1, 1);
    const Task tasks[] = {
        Task().Module("web").Solver("jana").Reporter("petr").Category("bug").Priority("highFix"),
        Task().Module("webserver").Solver("jan").Reporter("jana").Category("task").Priority("lowFix"),
        Task().Module("tisk").Solver("jana").Reporter("petr").Category("feature").Priority("highFix"),
        Task().Module("web").Solver("").Reporter("").Category("question").Priority("dontFix"),
        Task().Module("web").Solver("jana").Activity("complete").Status("bugFixed").Resolved(At(2024, 2, 1)),
        Task().Module("tisk").Solver("jana").Activity("complete").Status("bugFixed").Resolved(At(2024, 2, 2)),
        Task().Module("web").Activity("closed").Status("taskFixed").Category("task").Closed(At(2024, 3, 1)),
    };
    for (const Task& task : tasks) ids.push_back(AddTask(Task(task).Text("x").Created(created += 1)));
  }
  // The tasks the page shows, by their rows' ids, as kTasks' numbers.
  std::vector<int> Shown(const std::string& body) {
    std::vector<int> shown;
    // "<tr " with a space skips the header row and the separator rows, which start "<tr><td".
    for (size_t at = body.find("<tr "); at != std::string::npos; at = body.find("<tr ", at + 1)) {
      const size_t id = body.find("id=", at);
      // An id= past the tag's '>' belongs to later markup, not to this row.
      if (id == std::string::npos || id > body.find('>', at)) continue;
      // stoi reads the digits and stops at the '>' after them.
      const int task = std::stoi(body.substr(id + 3));
      shown.push_back(static_cast<int>(std::find(ids.begin(), ids.end(), task) - ids.begin()) + 1);
    }
    // Sorting makes the comparison ignore the list's order. An id not in ids would show as
    // ids.size() + 1.
    std::sort(shown.begin(), shown.end());
    return shown;
  }
  std::vector<int> ids;
};

TEST_P(ListFilterTest, ShowsTheTasksTheSearchFindsForTheParameters) {
  const FilterCase& c = GetParam();
  const std::string body = Body(std::string("web/todo/") + c.page, c.params);
  // The cases expect the numbers in ascending order, as Shown sorts them.
  EXPECT_EQ(Shown(body), c.tasks) << body;
  // A filtered list says so, an unfiltered one does not.
  EXPECT_EQ(body.find("Filtr:") != std::string::npos, !c.params.empty());
}

// Modules match as a case-insensitive prefix: "web" also finds webserver, and "WEBS" finds only
// webserver. A category matches with or without diacritics. Resolved and history pages filter
// their own tasks only.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListFilterTest,
    ::testing::Values(FilterCase{"index.htm", {}, {1, 2, 3, 4}},
                      // A module as the search matches it: as a prefix.
                      FilterCase{"index.htm", {{"modul", "web"}}, {1, 2, 4}},
                      FilterCase{"index.htm", {{"modul", "WEBS"}}, {2}},
                      FilterCase{"index.htm", {{"resitel", "jana"}}, {1, 3}},
                      FilterCase{"index.htm", {{"modul", "web"}, {"resitel", "jana"}}, {1}},
                      FilterCase{"index.htm", {{"zadal", "petr"}}, {1, 3}},
                      FilterCase{"index.htm", {{"kategorie", "námět"}}, {3}},
                      FilterCase{"index.htm", {{"kategorie", "namet"}}, {3}},
                      FilterCase{"index.htm", {{"priorita", "1"}}, {1, 3}},
                      FilterCase{"index.htm", {{"modul", "nic"}}, {}},
                      // A value that is none matches nothing; an empty one is no filter.
                      FilterCase{"index.htm", {{"priorita", "x"}}, {}},
                      FilterCase{"resolved.htm", {{"modul", "tisk"}}, {6}},
                      FilterCase{"resolved.htm", {{"resitel", "jana"}}, {5, 6}},
                      FilterCase{"history.htm", {{"kategorie", "úkol"}}, {7}},
                      FilterCase{"history.htm", {{"kategorie", "chyba"}}, {}}));

TEST_F(ListPagesTest, TheFilterLineNamesEachFilterWithALinkThatRemovesIt) {
  AddTask(Task().Module("web").Solver("jana").Text("x"));
  const std::string probe = "<script>alert(\"x\")</script>";
  // The empty priorita adds nothing: it is neither named in the filter line nor carried into the
  // removal links.
  const std::string body =
      Body("web/todo/index.htm", {{"modul", "web"}, {"resitel", probe}, {"priorita", ""}});
  // Each filter's value is shown escaped in <b>. Its "zrušit" link keeps every other filter,
  // URL-encoded, and drops its own.
  EXPECT_NE(body.find("Filtr: modul: <b>web</b> (<a href=\"index.htm?resitel=%3Cscript%3Ealert(%22x%22)%3C%2Fscript%3E\">"
                      "zrušit</a>) řešitel: <b>&lt;script&gt;alert(\"x\")&lt;/script&gt;</b> "
                      "(<a href=\"index.htm?modul=web\">zrušit</a>)<br><table"),
            std::string::npos)
      << body;
  // The probe never appears as live markup.
  EXPECT_EQ(body.find("<script>"), std::string::npos);
  // The cells link to the list with their value besides the filters.
  gen->LogonUserName = "alice";
  const std::string filtered = Body("web/todo/index.htm", {{"resitel", "jana"}});
  // The cell's link adds its module to the active solver filter, with "&" escaped as &amp; inside
  // the attribute.
  EXPECT_NE(filtered.find("<a class=f href=\"index.htm?modul=web&amp;resitel=jana\">web</a>"), std::string::npos) << filtered;
}

// Asking for a filtered list between two unfiltered ones must leave the unfiltered page byte for
// byte the same, and a repeated filtered page too.
TEST_F(ListPagesTest, AFilteredListLeavesTheKeptRowsAsTheyWere) {
  gen->RowsStamp = 1;
  AddTask(Task().Module("web").Text("a"));
  AddTask(Task().Module("tisk").Text("b"));
  const std::string all = Body("web/todo/index.htm");
  const std::string filtered = Body("web/todo/index.htm", {{"modul", "tisk"}});
  EXPECT_EQ(Count(filtered, "<tr bgcolor="), 1);
  EXPECT_EQ(Body("web/todo/index.htm"), all);
  EXPECT_EQ(Count(all, "<tr bgcolor="), 2);
  EXPECT_EQ(Body("web/todo/index.htm", {{"modul", "tisk"}}), filtered);
}

// ---- Tasks of all documents ---------------------------------------------------------

// The server's query result: task fields by the server's names plus the
// document's name and the number of notes.
std::unique_ptr<TPendingTasks> PendingTasks(const std::vector<std::vector<std::string>>& rows) {
  // The rows give their values in the order of the fields array below. A shorter row leaves the
  // remaining fields unset.
  auto pending = std::make_unique<TPendingTasks>();
  // Each value is set from its string after conversion to code page 1250, including the integer
  // fields.
  auto table = std::make_unique<TMemTable>("Pending");
  table->AddFieldDef("TaskID", TFieldType::Integer, 0, true);
  table->AddFieldDef("Num", TFieldType::Integer);
  table->AddFieldDef("Description", TFieldType::String, 60);
  table->AddFieldDef("Notes", TFieldType::Memo);
  for (const char* f : {"Activity", "Priority", "Category", "Status", "SolverID", "NotesCount"})
    table->AddFieldDef(f, TFieldType::Integer);
  table->SetPrimaryIndex("TaskID", "TaskID");
  table->CreateDataSet();
  int key = 0;
  for (const auto& row : rows) {
    table->Append();
    // TaskID is numbered 1, 2, … as the table's key, apart from the task number in Num.
    table->FieldByName("TaskID").SetAsInteger(++key);
    const char* fields[] = {"Num", "Description", "Notes", "Activity", "Priority", "Category", "Status", "SolverID",
                            "NotesCount"};
    for (size_t i = 0; i < row.size(); ++i) table->FieldByName(fields[i]).SetAsString(Utf8ToCp1250(row[i]));
    table->Post();
  }
  pending->Table = std::move(table);
  pending->List.SetDataSet(pending->Table.get());
  pending->List.SetKeyField("TaskID");
  // Add is called once for each record, while the table's cursor stands on it.
  for (pending->Table->First(); !pending->Table->Eof(); pending->Table->Next()) pending->List.Add();
  return pending;
}

class PendingPageTest : public PagesTest {
 protected:
  // The overview is requested first, so the server's enumerations are loaded before pending.htm
  // deselects the document.
  void SetUp() override {
    gen->Pending = true;
    Page("web/todo/index.htm");  // the server's enumerations stay after deselecting
    // The list takes each task's number from Num and its text from Notes. Description carries the
    // document's name.
    gen->KeyField = "Num";
    gen->TextField = "Notes";
  }
};

TEST_F(PendingPageTest, ListsTheTasksOfAllDocumentsAndDeselectsTheDocument) {
  gen->PendingFactory = [] {
    // Num, Description, Notes, Activity, Priority, Category, Status, SolverID, NotesCount
    return PendingTasks({{"7", "my project", "Check it", "5", "6", "2", "1", "3", "2"},
                         {"12", "web", "Fix <it>", "1", "1", "1", "1", "4", "0"}});
  };
  const std::string body = Body("pending.htm");
  // Asking for the pending page selects no document.
  EXPECT_EQ(gen->Selected.back(), "");
  EXPECT_EQ(gen->DocumentFileBase(), "");  // the program has no document open
  // Each row links to its document's task page, with the name URL-encoded, and is labelled
  // "document/number". The solver cell shows SolverID as given. Only the row with two notes gets
  // "..." after its text. "Fix <it>" is escaped.
  const std::string expected =
      "<a href=\"index.htm\">&lt;&lt;</a> | <a href=\"index.htm\">Projekty</a> \\ Přehled" + std::string(kRule) +
      "Konkrétní úkoly" + kRule + "<table border=0><tr><td>ID</td><td>Řešitel</td><td>Text</td></tr>" +
      "<tr bgcolor=#FFB793>"
      "<td align=right valign=top nowrap><a href=\"my+project/todo/7/index.htm\">my project/7" +
      RowIcon("task") + RowIcon("scheduled.whenidle.1") + RowIcon("inprogress.testing") +
      "</a></td><td valign=top>3</td><td valign=top>Check it...</td></tr>"
      "<tr bgcolor=#93FF94><td align=right valign=top nowrap><a href=\"web/todo/12/index.htm\">web/12" +
      RowIcon("bug") + RowIcon("scheduled.now.3") + RowIcon("waiting") + "</a></td><td valign=top>4</td><td valign=top>Fix &lt;it&gt;</td></tr>"
      "</table>";
  EXPECT_EQ(body, expected);
}

// With no PendingFactory the page still writes its table, holding only the header row.
TEST_F(PendingPageTest, WithoutAListShowsTheHeaderRowOnly) {
  EXPECT_TRUE(Body("pending.htm").ends_with("<table border=0><tr><td>ID</td><td>Řešitel</td><td>Text</td></tr></table>"));
}

}  // namespace
}  // namespace pv::pagetest
