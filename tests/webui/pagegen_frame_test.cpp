// The frame every page shares: head, footer, navigation line, command row.
#include "tests/webui/pagegen_fixture.h"

namespace pv::testing_pagegen {
namespace {

const std::string kHeadStart =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1250\">"
    "<style type=\"text/css\"> table.note {border: 1px solid #000000} hr {height: 1px; width: 100%; "
    "color: #000000} body, td, input, select, textarea {font-family: sans-serif";
const std::string kHeadEnd =
    "} a:link { color: #0000FF; font-style: normal; text-decoration: none; } a:link:visited { color: "
    "#0000A0; font-style: normal; text-decoration: none; } a.f:link, a.f:visited {color: inherit}" +
    TPage::RowIconStyles() + "</style></head><body bgcolor=#FFFFFF text=#000000>";
// The same on a list page of a document, which links the document's feed.
const std::string kListHeadEnd =
    "} a:link { color: #0000FF; font-style: normal; text-decoration: none; } a:link:visited { color: "
    "#0000A0; font-style: normal; text-decoration: none; } a.f:link, a.f:visited {color: inherit}" +
    TPage::RowIconStyles() + "</style><link rel=\"alternate\" "
    "type=\"application/atom+xml\" title=\"" + Utf8ToCp1250("Změny úkolů") + "\" href=\"zmeny.atom\">"
    "</head><body bgcolor=#FFFFFF text=#000000>";

std::string Footer(const std::string& file) {
  return "<table border=0 width=100%><tr><td>&nbsp;</td><td>&nbsp;</td></tr><tr><td><font color=#C0C0C0>" + file +
         "</font></td><td align=right><font color=#C0C0C0>15.12.2026 09:05</font></td></tr></table></body></html>";
}

TEST_F(PageGenTest, WholePageOfTheIndexWithFontSize) {
  EXPECT_EQ(Request({"index.htm"}), kHeadStart + "; font-size: 10pt" + kHeadEnd + "[index]" + Footer(""));
}

// Without pfFontSize the head has no font-size part, and so with the flag set but a size of zero.
TEST_F(PageGenTest, FontSizeLeftOutWithoutTheFlagOrWithSizeZero) {
  EXPECT_EQ(Request({"index.htm"}, "", "", {pfFullNavigation}), kHeadStart + kHeadEnd + "[index]" + Footer(""));
  // Sets the flags on the page the request left behind, so PageHead reads them with no new
  // request.
  page->State.Flags = {pfFontSize, pfFullNavigation};
  gen->fontSize = 0;
  EXPECT_EQ(page->PageHead(), kHeadStart + kHeadEnd);
}

// On a document's list page the head links the feed and the footer names the file as fileBase plus
// ".pelmar". A password adds " (crypted)", and task pages use the plain head end.
TEST_F(PageGenTest, FooterNamesTheFileOnDocumentPagesOnly) {
  EXPECT_EQ(Request({"web", "todo", "index.htm"}),
            kHeadStart + "; font-size: 10pt" + kListHeadEnd + "[overview]" + Footer("/home/jan/web.pelmar"));
  doc.SetPassword("secret");
  EXPECT_EQ(Request({"web", "todo", "1", "index.htm"}),
            kHeadStart + "; font-size: 10pt" + kHeadEnd + "[task 1 index.htm]" +
                Footer("/home/jan/web.pelmar (crypted)"));
  // The document stays selected, but the top-level pages show no file.
  EXPECT_EQ(Request({"index.htm"}), kHeadStart + "; font-size: 10pt" + kHeadEnd + "[index]" + Footer(""));
  // With an empty fileBase the footer's file cell stays empty, even on a document page.
  gen->fileBase = "";
  EXPECT_EQ(Request({"web", "todo", "index.htm"}),
            kHeadStart + "; font-size: 10pt" + kListHeadEnd + "[overview]" + Footer(""));
}

TEST_F(PageGenTest, FooterEscapesTheFileName) {
  // The file name is written as HTML: "&" becomes "&amp;" and "<", ">" become "&lt;", "&gt;".
  gen->fileBase = "/a&b/<x>";
  const std::string page = Request({"web", "todo", "index.htm"});
  EXPECT_NE(page.find("<font color=#C0C0C0>/a&amp;b/&lt;x&gt;.pelmar</font>"), std::string::npos) << page;
}

// ---- Navigation line ----

struct NavCase {
  const char* name;
  TPageFlags flags;
  std::string user;
  std::vector<TNavEntry> entries;
  std::string expected;
};

class NavigationLine : public PageGenTest, public ::testing::WithParamInterface<NavCase> {};

// Breadcrumb writes into pageText, so it is cleared first and only the navigation line is
// compared. The line also leaves its prefix as the page's LinkPrefix.
TEST_P(NavigationLine, Writes) {
  const NavCase& c = GetParam();
  page->State.Flags = c.flags;
  page->SetUser(c.user);
  pageText.clear();
  page->Breadcrumb(c.entries, "../");
  EXPECT_EQ(pageText, c.expected) << c.name;
  EXPECT_EQ(page->State.LinkPrefix, "../");
}

// Its first entry carries the home link. Without full navigation that entry is dropped and the
// document's entry takes its link.
const std::vector<TNavEntry> kOverviewLine = {
    {"Projekty", "../../index.htm"}, {"Web", {}}, {Cz("Úkoly"), {}}};

// The "<<" link is the last link among the entries, and with none it is greyed. Entries with empty
// names at the end are dropped before the back link is chosen, so "c" is never used. A user name
// has its blanks turned into &nbsp; and moves the rule into a table cell beside it.
const NavCase kNavCases[] = {
    {"FullNavigation", {pfFullNavigation}, "", kOverviewLine,
     "<a href=\"../../index.htm\">&lt;&lt;</a> | <a href=\"../../index.htm\">Projekty</a> \\ Web \\ " +
         Cz("Úkoly") + kRule},
    {"WithoutFullNavigationTheDocumentTakesTheHomeLink", {pfFontSize}, "", kOverviewLine,
     "<a href=\"../../index.htm\">&lt;&lt;</a> | <a href=\"../../index.htm\">Web</a> \\ " + Cz("Úkoly") + kRule},
    {"BackLinkIsTheLastLink", {pfFullNavigation}, "",
     {{"Projekty", "../../../index.htm"}, {"Web", {}}, {Cz("Úkoly"), "../index.htm#3"}, {"3", {}}},
     "<a href=\"../index.htm#3\">&lt;&lt;</a> | <a href=\"../../../index.htm\">Projekty</a> \\ Web \\ "
     "<a href=\"../index.htm#3\">" + Cz("Úkoly") + "</a> \\ 3" + kRule},
    {"NoLinkGreysTheBackLink", {pfFullNavigation}, "", {{"Projekty", {}}},
     "<font color=#C0C0C0>&lt;&lt;</font> | Projekty" + kRule},
    {"EmptyLinkIsNoLink", {pfFullNavigation}, "", {{"Projekty", ""}, {"A", {}}},
     "<font color=#C0C0C0>&lt;&lt;</font> | Projekty \\ A" + kRule},
    {"OnlyEntryDroppedWithoutFullNavigation", {}, "", {{"Projekty", {}}},
     "<font color=#C0C0C0>&lt;&lt;</font> | " + kRule},
    {"TrailingEmptyNamesDropped", {pfFullNavigation}, "", {{"A", "a"}, {"B", {}}, {"", "c"}, {"", {}}},
     "<a href=\"a\">&lt;&lt;</a> | <a href=\"a\">A</a> \\ B" + kRule},
    {"NamesAndLinksEscaped", {pfFullNavigation}, "", {{"A&<B>", "x?a=1&b=\"2\""}},
     "<a href=\"x?a=1&amp;b=&quot;2&quot;\">&lt;&lt;</a> | <a href=\"x?a=1&amp;b=&quot;2&quot;\">A&amp;&lt;B&gt;</a>" +
         kRule},
    {"UserNameWithBlanks", {pfFullNavigation}, Cz("Jan Novák <j>"), {{"Projekty", {}}},
     "<font color=#C0C0C0>&lt;&lt;</font> | Projekty<table width=100% border=0 cellspacing=0 cellpadding=0>"
     "<tr><td width=100%>" + kRule + "</td><td align=right>[&nbsp;Jan&nbsp;Nov\xE1k&nbsp;&lt;j&gt;&nbsp;]"
     "</td></tr></table>"},
};

// Each case is named by its name field, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, NavigationLine, ::testing::ValuesIn(kNavCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageGenTest, HomeLink) {
  page->State.DocName = "my web";
  EXPECT_EQ(gen->HomeLinkUrl(*page), "index.htm");
  EXPECT_EQ(page->RelativeHomeLink("../../"), "../../index.htm");
  // Flags without pfFullNavigation and no HomeLink set give no home link: an empty URL and no
  // relative one.
  page->State.Flags = {pfFontSize};
  EXPECT_EQ(gen->HomeLinkUrl(*page), "");
  EXPECT_EQ(page->RelativeHomeLink("../../"), std::nullopt);
  // Each "%s" in HomeLink is replaced by the document name, blanks kept as they are.
  gen->HomeLink = "http://intra/%s/";
  EXPECT_EQ(gen->HomeLinkUrl(*page), "http://intra/my web/");
  EXPECT_EQ(page->RelativeHomeLink("../../../"), "../../../http://intra/my web/");
  // Every placeholder is filled; a name that looks like one stays as it is.
  gen->HomeLink = "http://intra/%s/x?d=%s";
  EXPECT_EQ(gen->HomeLinkUrl(*page), "http://intra/my web/x?d=my web");
  // A name containing "%s" is put in once per placeholder and not substituted again.
  page->State.DocName = "a%sb";
  EXPECT_EQ(gen->HomeLinkUrl(*page), "http://intra/a%sb/x?d=a%sb");
}

TEST_F(PageGenTest, TodoLinksFollowTheLinkPrefixOfTheLastNavigationLine) {
  page->Breadcrumb({{"A", {}}}, "../");
  EXPECT_EQ(page->TextToHtml("todo:7", false, true, true), "<a href=\"../7/index.htm\">todo:7</a>");
  EXPECT_EQ(page->TextToHtml("todo:7", false, true, false), "todo:7");
  page->Breadcrumb({{"A", {}}}, "");
  EXPECT_EQ(page->Summary("todo:my doc/1 x\r\nmore", false, true),
            "<a href=\"my/index.htm\">todo:my</a> doc/1 x...");
  // The blank in the document name becomes "+" in the path.
  EXPECT_EQ(page->ResolveTodoLink("m b/2"), "../../m+b/todo/2/index.htm");
}

// ---- Command row ----

std::string NewIcons(const std::string& form) {
  std::string html;
  for (const char* c : {"bug", "task", "feature", "question"}) {
    const std::string img = "<img src=\"/images/" + std::string(c) + ".gif\" border=0 width=16 height=16 hspace=2>";
    if (form == "disabled")
      html += "<img src=\"/images/disabled." + std::string(c) + ".gif\" border=0 width=16 height=16 hspace=2>";
    else if (form == "current")
      html += img;
    else
      html += "<a href=\"" + form + "0/" + c + ".htm\">" + img + "</a>";
  }
  return html;
}

struct RowCase {
  const char* name;
  std::vector<TNavEntry> entries;
  // Entries after this index are greyed, and -1 greys the new icons too. An entry linked "." is
  // the current page and is written as plain text.
  int highest;
  std::string expected;
};

class CommandRow : public PageGenTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(CommandRow, Writes) {
  // Cleared so only ActionBar's output is compared.
  pageText.clear();
  page->ActionBar(GetParam().entries, GetParam().highest);
  EXPECT_EQ(pageText, GetParam().expected) << GetParam().name;
}

// In Overview, "Historie" is within the highest index but greyed because it has no link. An empty
// prefix for {new} still links, as "0/bug.htm". With no entries the row is "&nbsp;" and the rule.
const RowCase kRowCases[] = {
    {"Overview",
     {{"{new}", ""}, {Cz("Aktuální"), "."}, {Cz("Vyřešené"), "resolved.htm"}, {"Historie", {}}},
     3,
     NewIcons("") + " | " + Cz("Aktuální") + " | <a href=\"resolved.htm\">" + Cz("Vyřešené") +
         "</a> | <font color=#C0C0C0>Historie</font>" + kRule},
    {"NewWithPrefix", {{"{new}", "../"}, {"Smazat", "delete.htm"}}, 5,
     NewIcons("../") + " | <a href=\"delete.htm\">Smazat</a>" + kRule},
    {"NewWithoutLinkIsGrey", {{"{new}", {}}}, 3, NewIcons("disabled") + kRule},
    {"NewCurrent", {{"{new}", "."}}, 3, NewIcons("current") + kRule},
    {"AboveHighestIsGrey", {{"{new}", ""}, {"A", "a.htm"}, {"B", "."}}, 0,
     NewIcons("") + " | <font color=#C0C0C0>A</font> | <font color=#C0C0C0>B</font>" + kRule},
    {"ReadOnlyGreysEverything", {{"{new}", "../"}, {"A", "a.htm"}}, -1,
     NewIcons("disabled") + " | <font color=#C0C0C0>A</font>" + kRule},
    {"EmptyLinkOfAPlainEntryIsGrey", {{"A", ""}}, 3, "<font color=#C0C0C0>A</font>" + kRule},
    {"NamesEscaped", {{"A&B", "x.htm"}, {"<c>", "."}}, 3, "<a href=\"x.htm\">A&amp;B</a> | &lt;c&gt;" + kRule},
    {"NoEntries", {}, 3, "&nbsp;" + kRule},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandRow, ::testing::ValuesIn(kRowCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pv::testing_pagegen
