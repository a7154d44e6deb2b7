// A task's detail page and the forms of the work-flow steps and of a new
// task.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/webui/taskpages_fixture.h"

namespace pv::pagetest {
namespace {

// The rule that closes the navigation line and the command line; expected pages read navigation,
// kBox, kRule, commands, kRule, then the table.
const char kRule[] = "<hr width=100% noshade size=1>";
// The search box of a task's pages, empty, at the end of the navigation line.
const std::string kBox =
    "&nbsp;&nbsp;<form method=get action=\"../hledat.htm\" style=\"display:inline\"><input name=q size=24 "
    "value=\"\"> <input type=submit value=\"Hledat\"></form>";

// An icon as it appears inside a link, with border=0; Icon below is the same image without the
// border attribute, as the table rows show it before an enumeration's text.
std::string Img(const std::string& icon) {
  return "<img src=\"/images/" + icon + ".gif\" border=0 width=16 height=16 hspace=2>";
}
std::string Icon(const std::string& icon) { return "<img src=\"/images/" + icon + ".gif\" width=16 height=16 hspace=2>"; }
// A label and value row of the detail and form tables; Row("ID", "1") gives "<tr><td
// align=right>ID&nbsp;:</td><td>1</td></tr>".
std::string Row(const std::string& label, const std::string& value) {
  return "<tr><td align=right>" + label + "&nbsp;:</td><td>" + value + "</td></tr>";
}
// The four new-task icons in category order bug, task, feature, question. An empty prefix gives
// each as an unlinked "disabled." image; a prefix of "../" links each to "../0/bug.htm" and so on.
std::string NewIcons(const std::string& prefix) {
  std::string out;
  for (const char* c : {"bug", "task", "feature", "question"})
    out += prefix.empty() ? Img(std::string("disabled.") + c)
                          : "<a href=\"" + prefix + "0/" + c + ".htm\">" + Img(c) + "</a>";
  return out;
}
// A command that does not apply in the task's state: grey text with no link.
std::string Grey(const std::string& text) { return "<font color=#C0C0C0>" + text + "</font>"; }
std::string Link(const std::string& url, const std::string& text) { return "<a href=\"" + url + "\">" + text + "</a>"; }

// Hour and minute only, seconds and milliseconds zero, so a note made At(2024, 3, 2, 9, 5) shows
// as "2.3.2024&nbsp;09:05".
TDateTime At(int y, int m, int d, int h = 0, int n = 0) { return EncodeDateTime({y, m, d, h, n, 0, 0}); }

// ---- Detail page -------------------------------------------------------------------

using TaskPageTest = PagesTest;

// The whole body is compared, so any change of markup, order or spacing on the detail page breaks
// this test.
TEST_F(TaskPageTest, DetailPageOfAnOpenTaskShowsItsFieldsAndNotesOldestFirst) {
  // The reporter and solver are stored as plain names here, since UsersByNumber is false; AddTask
  // returns the new key, 1 in the empty document.
  const int id = AddTask(Task()
                             .Priority("highFix")
                             .Activity("developing")
                             .Module("core & ui")
                             .Text("Crash\nsee todo:2")
                             .Reporter("carol")
                             .Solver("bob"));
  // Notes are added oldest first; only dave's note carries a reporter, so only it gets the "[ dave
  // ]" line.
  AddNote(id, "first <b>bold</b>", At(2024, 3, 2, 9, 5), "dave");
  AddNote(id, "second", At(2024, 3, 3, 10, 0));

  const std::string body = Body("web/todo/1/index.htm");
  const std::string expected =
      Link("../index.htm#1", "&lt;&lt;") + " | " + Link("../../../index.htm", "Projekty") + " \\ web \\ " +
      Link("../index.htm#1", "Úkoly") + " \\ 1" + kBox + kRule + NewIcons("../") + " | " + Grey("Znovuotevřít") + " | " +
      Link("edit.htm", "Změnit") + " | " + Link("resolve.htm", "Vyřešit") + " | " +
      Link("resolveclose.htm", "Uzavřít") + " | " + Link("delete.htm", "Smazat") + kRule + "<table>" +
      Row("ID", "1") + Row("Vytvořen", "1.3.2024") + Row("Kategorie", Icon("bug") + "chyba") +
      Row("Aktivita", Icon("inprogress.development") + "ve výrobě") + Row("Stav", "aktivní") +
      Row("Priorita", Icon("scheduled.now.3") + "musí se vyřešit !!") + Row("Modul", "core &amp; ui") +
      "<tr><td align=right valign=top>Text&nbsp;:<br> [ carol ]&nbsp;&nbsp;</td><td valign=top>Crash<br>see "
      "<a href=\"../2/index.htm\">todo:2</a></td></tr>"
      "<tr><td valign=top align=right>2.3.2024&nbsp;09:05&nbsp;:<br>[ dave ]&nbsp;&nbsp;</td>"
      "<td valign=top>first <b>bold</b></td></tr>"
      "<tr><td valign=top align=right>3.3.2024&nbsp;10:00&nbsp;:</td><td valign=top>second</td></tr></table>";
  EXPECT_EQ(body, expected);
}

// The notes of a task as the pages show them, after every kind of change
// of the note table: never what an earlier page saw.
TEST_F(TaskPageTest, NoteChangesShowAtOnceOnTheDetailPagesAndTheOverview) {
  // Two tasks without notes or reporters, so each text row's cell ends like a note's and notesOf
  // finds it first.
  const int first = AddTask(Task().Text("First"));
  const int second = AddTask(Task().Text("Second"));
  // Every cell that follows a label ending in "&nbsp;:", in page order: the task text, then each
  // note. Searching again from at + 1 finds the next label.
  auto notesOf = [&](int task) {
    const std::string body = Body("web/todo/" + std::to_string(task) + "/index.htm");
    std::vector<std::string> notes;
    const std::string cell = "&nbsp;:</td><td valign=top>";
    for (size_t at = body.find(cell); at != std::string::npos; at = body.find(cell, at + 1)) {
      const size_t start = at + cell.size();
      notes.push_back(body.substr(start, body.find("</td>", start) - start));
    }
    return notes;
  };
  // The list page's row of the task is found by " id=N>"; its last "<td valign=top>" before the
  // row's end is the text cell, and 15 is the length of that tag.
  auto overviewCell = [&](int task) {
    const std::string body = Body("web/todo/index.htm");
    const size_t row = body.find(" id=" + std::to_string(task) + ">");
    const size_t end = body.find("</td></tr>", row);
    return body.substr(body.rfind("<td valign=top>", end) + 15, end - body.rfind("<td valign=top>", end) - 15);
  };
  using Notes = std::vector<std::string>;
  // The first task's text is the task text itself; notes follow it.
  auto expectPages = [&](const Notes& ofFirst, const Notes& ofSecond, const std::string& step) {
    // Expected detail cells: the task's own text, then the given notes.
    Notes firstNotes{"First"}, secondNotes{"Second"};
    firstNotes.insert(firstNotes.end(), ofFirst.begin(), ofFirst.end());
    secondNotes.insert(secondNotes.end(), ofSecond.begin(), ofSecond.end());
    // The first task's page first and last: the next step's first page is
    // of the task the previous page showed.
    EXPECT_EQ(notesOf(first), firstNotes) << step;
    EXPECT_EQ(notesOf(second), secondNotes) << step;
    EXPECT_EQ(notesOf(first), firstNotes) << step;
    // The overview shows the text alone, or the text with "..." once the task has at least one
    // note.
    EXPECT_EQ(overviewCell(first), ofFirst.empty() ? "First" : "First...") << step;
    EXPECT_EQ(overviewCell(second), ofSecond.empty() ? "Second" : "Second...") << step;
  };
  expectPages({}, {}, "no notes");
  // Each step changes the note table in another way and checks both detail pages and the overview
  // right after it.
  const int a = AddNote(first, "a", At(2024, 3, 2));
  expectPages({"a"}, {}, "note added");
  const int b = AddNote(second, "b", At(2024, 3, 3));
  expectPages({"a"}, {"b"}, "note on the other task");

  // The note is moved by editing its PID directly. Since "a" (2 March) is older than "b" (3
  // March), the second task then lists "a moved" before "b".
  ASSERT_TRUE(doc.MainNotes()->Locate("ID", TVariant(a)));
  doc.MainNotes()->Edit();
  doc.MainNotes()->FieldByName("PID").SetAsInteger(second);
  doc.MainNotes()->FieldByName("Note").SetAsString("a moved");
  doc.PostRecord(*doc.MainNotes());
  expectPages({}, {"a moved", "b"}, "note moved");

  // Update fails the test through ADD_FAILURE if the action does not redirect.
  Update({{"ID", std::to_string(second)}, {"Notes.Last", ""}});  // an empty last note is deleted
  expectPages({}, {"a moved"}, "last note deleted by the form");
  EXPECT_FALSE(doc.MainNotes()->Locate("ID", TVariant(b)));

  // No Notes.Last here, so only the new note is added and the task's other fields are left to the
  // form's handling.
  Update({{"ID", std::to_string(first)}, {"Notes.New", "c"}});
  expectPages({"c"}, {"a moved"}, "note added by the form");

  // Deleting the second task also removes its remaining note: the note table ends with only "c" of
  // the first task.
  GoToTask(second);
  doc.Main()->Delete();
  EXPECT_EQ(notesOf(first), (Notes{"First", "c"}));
  EXPECT_EQ(overviewCell(first), "First...");
  EXPECT_EQ(doc.MainNotes()->RecordCount(), 1);
}

// With LogonUserName empty, no user is logged on and the solver row is left out.
TEST_F(TaskPageTest, DetailPageShowsTheSolverOnlyToAKnownUser) {
  AddTask(Task().Solver("bob"));
  EXPECT_EQ(Body("web/todo/1/index.htm").find("Řešitel"), std::string::npos);
  gen->LogonUserName = "alice";
  // Module is empty, so its row follows the solver row with an empty value.
  EXPECT_NE(Body("web/todo/1/index.htm").find(Row("Řešitel", "bob") + Row("Modul", "")), std::string::npos);
}

// One state of a task and what its detail page must show in that state.
struct DetailCase {
  const char* name;
  Task task;
  bool readOnly;
  // Everything from the document's name to the search box: the links back to the lists and the
  // task number.
  std::string navigation;  // after "&lt;&lt;</a> | ...Projekty</a> \ web \ "
  // The command line between the two rules.
  std::string commands;
  // The rows between the creation date and the category; empty for an open task.
  std::string dateRows;  // after the creation date
  // Whether "Priorita" appears anywhere on the page; false in the resolved and closed cases below.
  bool priorityRow;
};

class DetailPageTest : public PagesTest, public ::testing::WithParamInterface<DetailCase> {};

TEST_P(DetailPageTest, NavigationCommandsAndRowsFollowTheTasksState) {
  const DetailCase& c = GetParam();
  AddTask(c.task);
  // SetReadOnly is reachable because TestDocument re-exports it; the flag is set after the task is
  // added.
  doc.SetReadOnly(c.readOnly);
  const std::string body = Body("web/todo/1/index.htm");
  EXPECT_NE(body.find(" | " + Link("../../../index.htm", "Projekty") + " \\ web \\ " + c.navigation + kBox + kRule +
                      c.commands + kRule + "<table>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(Row("Vytvořen", "1.3.2024") + c.dateRows + Row("Kategorie", Icon("bug") + "chyba")),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("Priorita") != std::string::npos, c.priorityRow);
}

// The new-task icons, disabled, as all three cases below show them.
const std::string kDisabledNew = NewIcons("");

// A resolved task links back to resolved.htm#1 and offers reactivate and close, its change command
// going to resolve.htm; a closed one links to history.htm#1, offering only reopen and delete; a
// read-only open task keeps the open navigation but greys every command.
INSTANTIATE_TEST_SUITE_P(
    States, DetailPageTest,
    ::testing::Values(
        DetailCase{"resolved", Task().Activity("complete").Status("bugFixed").Resolved(At(2024, 4, 2)), false,
                   Link("../index.htm", "Úkoly") + " \\ " + Link("../resolved.htm#1", "Vyřešené") + " \\ 1",
                   kDisabledNew + " | " + Link("reactivate.htm", "Znovuotevřít") + " | " +
                       Link("resolve.htm", "Změnit") + " | " + Grey("Vyřešit") + " | " +
                       Link("close.htm", "Uzavřít") + " | " + Link("delete.htm", "Smazat"),
                   Row("Vyřešen", "2.4.2024"), false},
        DetailCase{"closed",
                   Task().Activity("closed").Status("bugFixed").Resolved(At(2024, 4, 2)).Closed(At(2024, 4, 3)),
                   false, Link("../index.htm", "Úkoly") + " \\ " + Link("../history.htm#1", "Historie") + " \\ 1",
                   kDisabledNew + " | " + Link("reopen.htm", "Znovuotevřít") + " | " + Grey("Změnit") + " | " +
                       Grey("Vyřešit") + " | " + Grey("Uzavřít") + " | " + Link("delete.htm", "Smazat"),
                   Row("Vyřešen", "2.4.2024") + Row("Uzavřen", "3.4.2024"), false},
        DetailCase{"readOnlyOpen", Task(), true, Link("../index.htm#1", "Úkoly") + " \\ 1",
                   kDisabledNew + " | " + Grey("Znovuotevřít") + " | " + Grey("Změnit") + " | " + Grey("Vyřešit") +
                       " | " + Grey("Uzavřít") + " | " + Grey("Smazat"),
                   "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The three named pages of a deleted task throw, while a page name the task pages do not know does
// not.
TEST_F(TaskPageTest, PagesOfADeletedTaskAreAFault) {
  AddTask(Task().Activity("deleted"));
  for (const char* page : {"index.htm", "edit.htm", "delete.htm"})
    EXPECT_THROW(Page(std::string("web/todo/1/") + page), Exception) << page;
  EXPECT_NO_THROW(Page("web/todo/1/other.htm"));
}

// A page name the task pages do not know gives an empty body between head and footer.
TEST_F(TaskPageTest, AnUnknownTaskPageIsEmpty) {
  AddTask(Task());
  EXPECT_EQ(Body("web/todo/1/other.htm"), "");
}

// ---- Forms -----------------------------------------------------------------------

struct FormCase {
  // Also the suffix of the test's name.
  const char* name;
  Task task;  // task 1; not made for a path under "0"
  const char* path;
  // Fragments the body must contain; each is checked on its own, so their order is not tested.
  std::vector<std::string> present;
  // Fragments the body must not contain.
  std::vector<std::string> absent;
};

class TaskFormTest : public PagesTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(TaskFormTest, OffersTheFieldsAndValuesOfItsStep) {
  const FormCase& c = GetParam();
  // New-task forms under "0" add no task; every other form gets task 1 with two notes, the last
  // one by erin and holding markup, which kLastNote expects escaped.
  if (std::string(c.path).find("/0/") == std::string::npos) {
    const int id = AddTask(c.task);
    AddNote(id, "older", At(2024, 3, 2), "dave");
    AddNote(id, "last <note>", At(2024, 3, 3), "erin");
  }
  const std::string body = Body(c.path);
  for (const std::string& fragment : c.present) EXPECT_NE(body.find(fragment), std::string::npos) << fragment << "\n" << body;
  for (const std::string& fragment : c.absent) EXPECT_EQ(body.find(fragment), std::string::npos) << fragment << "\n" << body;
}

// The end of every form of task 1: the submit button and the task's number as the hidden ID.
const std::string kFormEnd =
    "</table><center><input type=submit></center><input type=hidden name=ID value=1></form>";
// The last note is offered for change in a textarea, its text escaped.
const std::string kLastNote =
    "<tr><td align=right valign=top>Poslední připomínka&nbsp;:<br>[ erin ]&nbsp;&nbsp;</td><td>"
    "<textarea name=Notes.Last rows=5 cols=100>last &lt;note&gt;</textarea></td></tr>";
// An empty textarea for one more note.
const std::string kNewNote =
    "<tr><td align=right valign=top>Nová připomínka&nbsp;:</td><td><textarea name=Notes.New rows=5 "
    "cols=100></textarea></td></tr>";
// Five "%s" marks, one per option, filled by OpenActivities.
const std::string kOpenActivitySelect =
    "<select name=Activity><option value=1%s>čeká</option><option value=2%s>plánovaná výroba</option>"
    "<option value=3%s>ve výrobě</option><option value=4%s>plánované testování</option>"
    "<option value=5%s>v testování</option></select>";

// The open activities with the one at `selected` (1..5) selected.
std::string OpenActivities(int selected) {
  std::string s = kOpenActivitySelect;
  // Each replace takes the first mark left, so the i-th pass fills the i-th option;
  // OpenActivities(3) selects "ve výrobě" and empties the other four marks.
  for (int i = 1; i <= 5; ++i) s.replace(s.find("%s"), 2, i == selected ? " selected" : "");
  return s;
}

// Each case names its page, the task behind it and fragments in or out. In resolveBug the text's
// newline comes back as "\r\n" inside the textarea and the module is attribute-escaped; no user is
// logged on, so "Řešitel" is absent. The new-task forms carry no ID, notes, activity or status.
INSTANTIATE_TEST_SUITE_P(
    Forms, TaskFormTest,
    ::testing::Values(
        FormCase{"resolveBug",
                 Task().Module("a \"b\" <c>").Text("line1\nline2 <b>").Reporter("carol"),
                 "web/todo/1/resolve.htm",
                 {Link("index.htm", "&lt;&lt;") + " | " + Link("../../../index.htm", "Projekty") + " \\ web \\ " +
                      Link("../index.htm", "Úkoly") + " \\ " + Link("index.htm", "1") + " \\ Vyřešit" + kBox + kRule +
                      "<form action=\"../update.exe\" method=get><table border=0>" + Row("ID", "1") +
                      Row("Kategorie", "chyba") +
                      Row("Aktivita", "<input type=hidden name=Activity value=6>hotovo") +
                      Row("Stav",
                          "<select name=Status><option value=2 selected>opraveno</option><option "
                          "value=3>neopakovatelné</option><option value=4>duplicitní</option><option "
                          "value=5>odloženo</option><option value=6>nebude se opravovat</option><option "
                          "value=7>vlastnost není chyba</option></select>") +
                      Row("Priorita", "až bude čas !!") +
                      Row("Modul", "<input type=text name=Module value=\"a &quot;b&quot; &lt;c&gt;\">") +
                      "<tr><td align=right valign=top>Text&nbsp;:<br>[ carol ]&nbsp;&nbsp;</td><td>"
                      "<textarea name=Note rows=5 cols=100>line1\r\nline2 &lt;b&gt;</textarea></td></tr>" +
                      kLastNote + kNewNote + kFormEnd},
                 {"Řešitel"}},
        FormCase{"resolveTaskKeepsAnAllowedStatus",
                 Task().Category("task").Status("taskWontFix"),
                 "web/todo/1/resolve.htm",
                 {"<option value=8>splněno</option><option value=9>duplicitní</option><option value=10 "
                  "selected>nebude se dělat</option><option value=11>už je to hotové</option></select>"},
                 {}},
        FormCase{"edit",
                 Task().Activity("developing").Category("feature"),
                 "web/todo/1/edit.htm",
                 {Row("Kategorie", "<select name=Category><option value=1>chyba</option><option value=2>úkol</option>"
                                   "<option value=3 selected>námět</option><option value=4>otázka</option></select>"),
                  Row("Aktivita", OpenActivities(3)),
                  Row("Stav", "<input type=hidden name=Status value=1>aktivní"),
                  "<option value=4 selected>až bude čas !!</option>", kLastNote + kNewNote + kFormEnd,
                  " \\ " + Link("index.htm", "1") + " \\ Změnit" + kBox + kRule},
                 {}},
        FormCase{"reopenClosed",
                 Task().Activity("closed").Status("bugFixed").Closed(At(2024, 4, 1)),
                 "web/todo/1/reopen.htm",
                 {" \\ Úkoly \\ " + Link("../history.htm", "Historie") + " \\ " + Link("index.htm", "1") +
                      " \\ Znovuotevřít" + kBox + kRule,
                  Row("Aktivita", OpenActivities(1)), Row("Stav", "<input type=hidden name=Status value=1>aktivní")},
                 {}},
        FormCase{"reactivateResolved",
                 Task().Activity("complete").Status("bugFixed"),
                 "web/todo/1/reactivate.htm",
                 {" \\ Úkoly \\ " + Link("../resolved.htm", "Vyřešené") + " \\ " + Link("index.htm", "1") +
                      " \\ Znovuotevřít" + kBox + kRule,
                  Row("Aktivita", OpenActivities(1))},
                 {}},
        FormCase{"closeResolved",
                 Task().Activity("complete").Status("bugDuplicate").Module("m<1>"),
                 "web/todo/1/close.htm",
                 {Row("Aktivita", "<input type=hidden name=Activity value=7>uzavřeno"), Row("Stav", "duplicitní"),
                  Row("Kategorie", "chyba"), "<input type=text name=Module value=\"m&lt;1&gt;\">", kLastNote},
                 {"<select"}},
        FormCase{"resolveClose",
                 Task().Category("question"),
                 "web/todo/1/resolveclose.htm",
                 {std::string(" \\ Vyřešit a uzavřít") + kBox + kRule,
                  Row("Aktivita", "<input type=hidden name=Activity value=7>uzavřeno"),
                  "<select name=Status><option value=16 selected>zodpovězena</option>"},
                 {"<select name=Category", "<select name=Priority"}},
        FormCase{"delete",
                 Task().Module("m<1>").Text("a <b>b</b>"),
                 "web/todo/1/delete.htm",
                 {Row("Aktivita", "<input type=hidden name=Activity value=8>smazáno"), Row("Modul", "m&lt;1&gt;"),
                  "<td>a <b>b</b></td></tr></table>" + std::string("<center><input type=submit></center>") +
                      "<input type=hidden name=ID value=1></form>"},
                 {"Notes.", "<textarea", "name=Module"}},
        FormCase{"newBug",
                 Task(),
                 "web/todo/0/bug.htm",
                 {Link("../index.htm", "&lt;&lt;") + " | " + Link("../../../index.htm", "Projekty") + " \\ web \\ " +
                      Link("../index.htm", "Úkoly") + " \\ Nový" + kBox + kRule +
                      "<form action=\"../update.exe\" method=get><table border=0>" +
                      Row("Kategorie", "<input type=hidden name=Category value=1>chyba") +
                      "<tr><td align=right>Priorita&nbsp;:</td><td><select name=Priority><option value=1>",
                  "<option value=4 selected>až bude čas !!</option>",
                  Row("Modul", "<input type=text name=Module value=\"\">") +
                      "<tr><td align=right valign=top>Text&nbsp;:</td><td><textarea name=Note rows=5 "
                      "cols=100></textarea></td></tr></table><center><input type=submit></center></form>"},
                 {"name=ID", "Notes.", "Aktivita", "Stav"}},
        FormCase{"newQuestion", Task(), "web/todo/0/question.htm",
                 {Row("Kategorie", "<input type=hidden name=Category value=4>otázka")}, {}},
        FormCase{"newAnyCategory",
                 Task(),
                 "web/todo/0/new.htm",
                 {Row("Kategorie", "<select name=Category><option value=1 selected>chyba</option><option "
                                   "value=2>úkol</option><option value=3>námět</option><option "
                                   "value=4>otázka</option></select>")},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The document is selected once first, so the generator's open document is "web" before the
// update. The update has no ID and so posts a new task.
TEST_F(TaskPageTest, NewTaskFormsRememberTheLastNewTasksValues) {
  TDocumentView view;
  gen->SelectDocument("web", "", "", view);
  Update({{"Category", "3"}, {"Priority", "2"}, {"Module", "ui \"x\""}, {"Note", "n"}});
  const std::string body = Body("web/todo/0/new.htm");
  EXPECT_NE(body.find("<option value=3 selected>námět</option>"), std::string::npos);
  // The remembered priority and module are offered as the defaults of the next new task, the
  // module attribute-escaped.
  EXPECT_NE(body.find("<option value=2 selected>musí se vyřešit !</option>"), std::string::npos);
  EXPECT_NE(body.find("<input type=text name=Module value=\"ui &quot;x&quot;\">"), std::string::npos);
}

// The fixture built over EventEnums, whose categories include "event".
class EventCategoryTest : public PagesTest {
 protected:
  EventCategoryTest() : PagesTest(EventEnums()) {}
};

TEST_F(EventCategoryTest, ResolvingAnEventOffersEveryStatus) {
  AddTask(Task().Category("event"));
  const std::string body = Body("web/todo/1/resolve.htm");
  // Every "<option" of the page counts, 19 in all, the status list starting with "aktivní"
  // selected.
  EXPECT_EQ(Count(body, "<option"), 19) << body;
  EXPECT_NE(body.find("<select name=Status><option value=1 selected>aktivní</option>"), std::string::npos);
  EXPECT_NE(body.find(Row("Kategorie", "událost")), std::string::npos);
}

// ---- Solver --------------------------------------------------------------------------

TEST_F(TaskPageTest, SolverListSortsUsersByNameAndSelectsTheSolver) {
  // The solver is stored as "bob" and the list holds "Bob": the selection ignores case.
  AddTask(Task().Solver("bob"));
  gen->LogonUserName = "alice";
  // Sorted by name ignoring case, the list reads "amy <1>", "Bob", "zed", the first escaped in
  // both value and text, after an empty first entry.
  gen->Users = {{"zed", 0}, {"Bob", 0}, {"amy <1>", 0}};
  EXPECT_NE(Body("web/todo/1/edit.htm")
                .find(Row("Řešitel", "<select name=SolverID><option value=\"\"></option><option value=\"amy "
                                     "&lt;1&gt;\">amy &lt;1&gt;</option><option value=\"Bob\" selected>Bob</option>"
                                     "<option value=\"zed\">zed</option></select>")),
            std::string::npos);
  // Without a solver the empty entry is selected.
  AddTask(Task());
  EXPECT_NE(Body("web/todo/2/edit.htm").find("<option value=\"\" selected></option><option value=\"amy"),
            std::string::npos);
}

TEST_F(TaskPageTest, SolverListByNumberSendsTheNumbers) {
  // Users by number: the options send numbers and the empty entry sends "0".
  gen->UsersByNumber = true;
  gen->Users = {{"amy", 3}, {"Bob", 5}};
  // The solver field holds "5", Bob's number, so Bob's option is selected.
  AddTask(Task().Solver("5"));
  gen->LogonUserName = "alice";
  EXPECT_NE(Body("web/todo/1/edit.htm")
                .find("<select name=SolverID><option value=\"0\"></option><option value=\"3\">amy</option>"
                      "<option value=\"5\" selected>Bob</option></select>"),
            std::string::npos);
  // Where the solver cannot be changed it is shown by name.
  EXPECT_NE(Body("web/todo/1/close.htm").find(Row("Řešitel", "Bob")), std::string::npos);
}

}  // namespace
}  // namespace pv::pagetest
