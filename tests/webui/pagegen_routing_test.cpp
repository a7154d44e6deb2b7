// Routing: which page a path reaches, which paths redirect, and the pages
// the router writes itself (about page, empty pages).
#include "tests/webui/pagegen_fixture.h"

namespace pv::testing_pagegen {
namespace {

constexpr const char* kRedirect = "->/pelmar/index.htm";

struct RouteCase {
  const char* name;
  std::vector<std::string> segments;
  bool serverProgram;  // has the "pending.htm" page
  std::string expected;  // the body, or kRedirect
};

class Routing : public PageGenTest, public ::testing::WithParamInterface<RouteCase> {};

// The table's expected value is either a page body or kRedirect. Catching ERedirect and prefixing
// "->" to what() puts a redirect in that same form, so one comparison covers both outcomes. Any
// other exception escapes and fails the case.
TEST_P(Routing, ChoosesThePage) {
  const RouteCase& c = GetParam();
  // Routing of "pending.htm" depends on this setting. When true, the name reaches the pending
  // page. When false, it is taken as a document name and redirects.
  gen->pendingPage = c.serverProgram;
  try {
    EXPECT_EQ(Body(Request(c.segments)), c.expected) << c.name;
  } catch (const ERedirect& e) {
    EXPECT_EQ(std::string("->") + e.what(), c.expected) << c.name;
  }
}

const RouteCase kRouteCases[] = {
    {"DocumentIndex", {"index.htm"}, false, "[index]"},
    {"PendingOnServer", {"pending.htm"}, true, "[pending]"},
    {"PendingOnDesktopIsADocumentName", {"pending.htm"}, false, kRedirect},
    {"AboutWithFurtherSegmentIsADocument", {"about.htm", "x"}, false, kRedirect},
    {"IndexWithFurtherSegmentIsADocument", {"index.htm", "todo", "index.htm"}, false, kRedirect},
    {"Overview", {"web", "todo", "index.htm"}, false, "[overview]"},
    {"Resolved", {"web", "todo", "resolved.htm"}, false, "[resolved]"},
    {"History", {"web", "todo", "history.htm"}, false, "[history]"},
    {"Update", {"web", "todo", "update.exe"}, false, "[update]"},
    {"NewTaskForm", {"web", "todo", "0", "bug.htm"}, false, "[new bug.htm]"},
    {"NewTaskFormWithoutName", {"web", "todo", "0"}, false, "[new ]"},
    {"TaskDetail", {"web", "todo", "1", "index.htm"}, false, "[task 1 index.htm]"},
    {"TaskForm", {"web", "todo", "2", "edit.htm"}, false, "[task 2 edit.htm]"},
    {"TaskWithOtherPageName", {"web", "todo", "2", "x.htm"}, false, "[task 2 x.htm]"},
    {"TaskWithLeadingZero", {"web", "todo", "02", "index.htm"}, false, "[task 2 index.htm]"},
    {"TwoZerosAreNoNewTaskForm", {"web", "todo", "00", "bug.htm"}, false, ""},
    {"MissingTaskIsEmptyPage", {"web", "todo", "99", "index.htm"}, false, ""},
    {"NotANumberIsEmptyPage", {"web", "todo", "x1", "index.htm"}, false, ""},
    {"HugeNumberIsEmptyPage", {"web", "todo", "99999999999999999999", "index.htm"}, false, ""},
    {"UpperCaseIsNoPageName", {"web", "todo", "INDEX.HTM"}, false, ""},
    {"NotTodoFolder", {"web", "tasks", "index.htm"}, false, kRedirect},
    {"DocumentOnly", {"web"}, false, kRedirect},
    {"UnknownDocument", {"nosuch", "todo", "index.htm"}, false, kRedirect},
    {"EmptyPath", {}, false, kRedirect},
};

// The fourth argument names each instance after the case's name field, so a failure reads like
// Cases/Routing.ChoosesThePage/TaskWithLeadingZero. gtest requires these names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Routing, ::testing::ValuesIn(kRouteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first segment is URL-decoded before use: '+' becomes a space, and the result equals Cz("můj
// web"). That decoded name, the user and the password reach SelectDocument once, joined with '|'.
// No such document exists, so the request redirects and DocTitle stays empty.
TEST_F(PageGenTest, DocumentNameIsUrlDecodedAndGetsTheCredentials) {
  EXPECT_THROW(Request({"m%f9j+web", "todo", "index.htm"}, "jan", "pw"), ERedirect);
  EXPECT_EQ(page->State.DocName, Cz("můj web"));
  ASSERT_EQ(gen->selectCalls.size(), 1u);
  EXPECT_EQ(gen->selectCalls[0], Cz("můj web") + "|jan|pw");
  EXPECT_EQ(page->State.DocTitle, "");
}

// An escape with invalid hex digits raises EConvertError. It is neither passed through literally
// nor turned into a redirect.
TEST_F(PageGenTest, BrokenEscapeInDocumentNameIsAnError) {
  EXPECT_THROW(Request({"we%zb", "todo", "index.htm"}), EConvertError);
}

// With pfEmbedded, an unknown document's task list is rendered as an empty page with a breadcrumb
// instead of redirecting. HomeLink is a format whose %s takes the document name. It reaches the
// page prefixed with "../../", so "../home/%s.htm" becomes "../../../home/nosuch.htm".
TEST_F(PageGenTest, EmbeddedBrowserGetsAnEmptyDocumentPage) {
  const TPageFlags embedded = {pfFontSize, pfEmbedded};
  gen->HomeLink = "../home/%s.htm";
  EXPECT_EQ(Body(Request({"nosuch", "todo", "index.htm"}, "", "", embedded)),
            "<a href=\"../../../home/nosuch.htm\">&lt;&lt;</a> | <a href=\"../../../home/nosuch.htm\">nosuch</a> \\ " +
                Cz("Úkoly") + kRule);
  EXPECT_EQ(page->State.LinkPrefix, "");
  // Without a HomeLink, the back arrow turns into grey text and the document name loses its link.
  gen->HomeLink = "";
  EXPECT_EQ(Body(Request({"nosuch", "todo", "index.htm"}, "", "", embedded)),
            "<font color=#C0C0C0>&lt;&lt;</font> | nosuch \\ " + Cz("Úkoly") + kRule);
  // Only the task list gets it; other pages of an unknown document redirect.
  EXPECT_THROW(Request({"nosuch", "todo", "1", "index.htm"}, "", "", embedded), ERedirect);
  EXPECT_THROW(Request({"nosuch", "todo", "resolved.htm"}, "", "", embedded), ERedirect);
}

// pfFullNavigation adds a "Projekty" crumb linking two levels up to the root index. The document
// name is then plain text rather than a home link.
TEST_F(PageGenTest, EmptyDocumentPageWithFullNavigation) {
  const TPageFlags flags = {pfEmbedded, pfFullNavigation};
  EXPECT_EQ(Body(Request({"nosuch", "todo", "index.htm"}, "", "", flags)),
            "<a href=\"../../index.htm\">&lt;&lt;</a> | <a href=\"../../index.htm\">Projekty</a> \\ nosuch \\ " +
                Cz("Úkoly") + kRule);
}

// The about page formats about.txt from the resource directory. Newlines become <br> and a "* "
// line becomes a list item inside <ul>. A URL becomes a link with target=_new. "&" and "<script>"
// are escaped, while the <b> pair from the text is kept.
TEST_F(PageGenTest, AboutPageFormatsTheResourceText) {
  WriteAbout(Cz("Odkazy:\n* todo:12\n<b>tučně</b> http://x.org & <script>"));
  EXPECT_EQ(Body(Request({"about.htm"})),
            Cz("<a href=\"javascript:history.back(1)\">&lt;&lt;</a> | Nápověda \\ O Aplikaci<hr>"
               "Odkazy:<br><ul><li>todo:12<br></ul><b>tučně</b> "
               "<a href=\"http://x.org\" target=_new>http://x.org</a> &amp; &lt;script&gt;"));
  // The about page selects no document, so no SelectDocument call is recorded.
  EXPECT_TRUE(gen->selectCalls.empty());
}

TEST_F(PageGenTest, MissingAboutTextIsAnError) {
  // With the resource file gone, the about page fails with EFOpenError instead of serving an empty
  // body.
  std::filesystem::remove(std::filesystem::path(gen->ResourceReader().ResourceDir()) / "about.txt");
  EXPECT_THROW(Request({"about.htm"}), EFOpenError);
}

// Params keeps every pair in order, duplicates included. Param matches names case-sensitively and
// returns the first value of a repeated name: "2", not "3". Segment counts from zero and returns
// "" past the end. A request into "web" selects the fixture's doc, titled "Web".
TEST_F(PageGenTest, RequestStateIsKeptForThePages) {
  const TQueryParams params = {{"ID", "2"}, {"Note", "a"}, {"ID", "3"}};
  EXPECT_EQ(Body(Request({"web", "todo", "update.exe"}, "", "", {pfFontSize, pfFullNavigation}, params)),
            "[update]");
  EXPECT_EQ(page->State.Params, params);
  EXPECT_TRUE(page->HasParam("ID"));
  EXPECT_FALSE(page->HasParam("id"));
  EXPECT_EQ(page->Param("ID"), "2");
  EXPECT_EQ(page->Param("Missing"), "");
  EXPECT_EQ(page->Segment(2), "update.exe");
  EXPECT_EQ(page->Segment(7), "");
  EXPECT_EQ(page->State.DocTitle, "Web");
  EXPECT_EQ(page->View.Document, &doc);
}

// The view is the page's own: a page that selects no document (the index,
// the pending page) finds nothing of the page before.
TEST_F(PageGenTest, APageSeesNoDocumentItDidNotSelect) {
  // With the pending page enabled, both document-free pages can be checked in one loop.
  gen->pendingPage = true;
  for (const char* name : {"index.htm", "pending.htm"}) {
    SCOPED_TRACE(name);
    // Selecting the document first puts doc in the view, which the next page must not inherit.
    Request({"web", "todo", "index.htm"});
    ASSERT_EQ(page->View.Document, &doc);
    const std::string marker = std::string("[") + (name == std::string("index.htm") ? "index" : "pending") + "]";
    // Generate, called directly on the request structure, reaches the same pages as Request.
    EXPECT_EQ(Body(gen->Generate({{"web", "todo", "index.htm"}, "web,todo,index.htm", {}, "", ""})), "[overview]");
    EXPECT_EQ(Body(gen->Generate({{name}, name, {}, "", ""})), marker);
    // Going through Request makes page this request's page, and its view must be empty. That means
    // no document, tasks or notes, no category texts and no default category.
    Request({name});
    EXPECT_EQ(page->View.Document, nullptr);
    EXPECT_EQ(page->View.Tasks, nullptr);
    EXPECT_EQ(page->View.TaskNotes, nullptr);
    EXPECT_EQ(page->CategoryText("bug"), "");
    EXPECT_EQ(page->View.DefaultCategory, "");
  }
}

// The page's user is the program's log-on user until the document's own
// log-on names another, for that page only.
TEST_F(PageGenTest, ThePageUserIsTheLogonUserUntilTheDocumentNamesOne) {
  // pfUserKnown goes with the page user: it is set with a non-empty name and absent with an empty
  // one. The other flags stay as the fixture's pfFontSize and pfFullNavigation.
  gen->logonUser = "jan";
  Request({"index.htm"});
  EXPECT_EQ(page->UserName(), "jan");
  EXPECT_EQ(page->State.Flags, (TPageFlags{pfFontSize, pfFullNavigation, pfUserKnown}));
  gen->logonUser = "";
  Request({"index.htm"});
  EXPECT_EQ(page->UserName(), "");
  EXPECT_EQ(page->State.Flags, (TPageFlags{pfFontSize, pfFullNavigation}));
  gen->logonUser = "jan";
  // A user named by the document's log-on overrides the program's user for that request.
  gen->documentUser = "eva";
  Request({"web", "todo", "index.htm"});
  EXPECT_EQ(page->UserName(), "eva");
  gen->documentUser = "";  // a log-on without a user list names nobody
  Request({"web", "todo", "index.htm"});
  EXPECT_EQ(page->UserName(), "");
  EXPECT_FALSE(page->State.Flags.Has(pfUserKnown));
  // The override does not carry over: the next page without a document goes back to the program's
  // user.
  Request({"index.htm"});
  EXPECT_EQ(page->UserName(), "jan");
}

// SetUser keeps pfUserKnown in step with the name and leaves the other flags untouched.
TEST_F(PageGenTest, SetUserTracksTheUserKnownFlag) {
  page->SetUser("jan");
  EXPECT_EQ(page->UserName(), "jan");
  EXPECT_EQ(page->State.Flags, (TPageFlags{pfFontSize, pfFullNavigation, pfUserKnown}));
  page->SetUser("");
  EXPECT_EQ(page->State.Flags, (TPageFlags{pfFontSize, pfFullNavigation}));
}

}  // namespace
}  // namespace pv::testing_pagegen
