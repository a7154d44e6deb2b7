#include "webui/textformat.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {
namespace {

TTodoLinkResolver ResolverWithPrefix(const std::string& prefix) {
  return [prefix](const std::string& ref) { return TodoLinkUrl(prefix, ref); };
}

// The name is used both as the failure message and, through the generator of
// INSTANTIATE_TEST_SUITE_P, as the test's name, so it must be unique and made of letters and
// digits only.
struct ConvertCase {
  const char* name;
  std::string text;
  bool asSource, rich;
  const char* linkPrefix;  // nullptr: no resolver
  std::string expected;
};

class TextToHtmlTable : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(TextToHtmlTable, ConvertsExactly) {
  const ConvertCase& c = GetParam();
  const TTodoLinkResolver resolver = c.linkPrefix ? ResolverWithPrefix(c.linkPrefix) : TTodoLinkResolver();
  EXPECT_EQ(TextToHtml(c.text, c.asSource, c.rich, resolver), c.expected) << c.name;
  // Appended to a page, the same bytes follow what the page held; links
  // are made in the appended part only.
  const std::string before = "<td>http://before todo:1 &amp;";
  // The page already holds a URL, a task reference and an entity, and expecting exactly before
  // plus the converted text proves none of them is linked or escaped again.
  std::string page = before;
  AppendTextToHtml(page, c.text, c.asSource, c.rich, resolver);
  EXPECT_EQ(page, before + c.expected) << c.name;
}

// With rich false, everything is escaped and neither lists nor links are made; with asSource true,
// line ends become CRLF instead of <br>, lists are left out but links are still made; the
// script-scheme cases leave such references as text unless the prefix puts them below a relative
// path.
const ConvertCase kConvertCases[] = {
    // Escaping and line ends.
    {"Specials", "a < b > c & d", false, false, nullptr, "a &lt; b &gt; c &amp; d"},
    {"PlainKeepsTags", "<b>x</b>", false, false, nullptr, "&lt;b&gt;x&lt;/b&gt;"},
    {"LineFeedsBecomeBreaks", "one\r\ntwo\nthree", false, false, nullptr, "one<br>two<br>three"},
    {"SourceKeepsLines", "one\r\ntwo\nthree", true, false, nullptr, "one\r\ntwo\r\nthree"},
    {"Cp1250Unchanged", "\xE8\xE1st \x9A\xED\xF8", false, true, nullptr, "\xE8\xE1st \x9A\xED\xF8"},
    {"ControlMarksStayText", "\x01" "b\x02x", false, true, nullptr, "\x01" "b\x02x"},
    // Permitted tags.
    {"CapitalTagsLowered", "<B>bold</B> <I>it</i> <OL><LI>x</LI></Ol>", false, true, nullptr,
     "<b>bold</b> <i>it</i> <ol><li>x</li></ol>"},
    {"TagWithAttributeEscaped", "<b class=x>no</b>", false, true, nullptr, "&lt;b class=x&gt;no</b>"},
    {"BlankInsideTagEscaped", "< b>x</b >", false, true, nullptr, "&lt; b&gt;x&lt;/b &gt;"},
    {"OtherTagsEscaped", "<script>alert(1)</script><a href=x>", false, true, nullptr,
     "&lt;script&gt;alert(1)&lt;/script&gt;&lt;a href=x&gt;"},
    {"BrIsNotPermitted", "<br><p>", false, true, nullptr, "&lt;br&gt;&lt;p&gt;"},
    // Lists.
    {"AsteriskLevels", "*one\n**two\n*three", false, true, nullptr,
     "<ul><li>one<br><ul><li>two<br></ul><li>three"},
    {"BlanksAndHyphenOpenThreeLevels", "  - word", false, true, nullptr, "<ul><ul><ul><li>word"},
    {"NoListWithoutMarks", "line one\nline two", false, true, nullptr, "line one<br>line two"},
    {"HyphenAnywhereTurnsListsOn", "a-b\n- item\ntext", false, true, nullptr, "a-b<br><ul><li>item<br></ul>text"},
    {"EmptyLineClosesLists", "* a\n\n* b", false, true, nullptr, "<ul><li>a<br></ul><br><ul><li>b"},
    {"SourceHasNoLists", "* a\n- b", true, true, nullptr, "* a\r\n- b"},
    {"PlainHasNoLists", "* a", false, false, nullptr, "* a"},
    // Web links.
    {"HttpUpToBlank", "see http://x.org/a?b=1&c=2 now", false, true, nullptr,
     "see <a href=\"http://x.org/a?b=1&amp;c=2\" target=_new>http://x.org/a?b=1&amp;c=2</a> now"},
    {"HttpAtStart", "http://x.org", false, true, nullptr, "<a href=\"http://x.org\" target=_new>http://x.org</a>"},
    {"HttpAfterLetterNotLinked", "xhttp://x.org", false, true, nullptr, "xhttp://x.org"},
    {"HttpsNotLinked", "https://x.org", false, true, nullptr, "https://x.org"},
    {"HttpCaseSensitive", "HTTP://x.org", false, true, nullptr, "HTTP://x.org"},
    {"HttpEndsAtQuote", "http://x.org/\"y", false, true, nullptr,
     "<a href=\"http://x.org/\" target=_new>http://x.org/</a>\"y"},
    {"HttpAfterTag", "<b>http://x.org</b>", false, true, nullptr,
     "<b><a href=\"http://x.org\" target=_new>http://x.org</a></b>"},
    {"HttpEndsAtLineBreak", "http://x.org\nnext", false, true, nullptr,
     "<a href=\"http://x.org\" target=_new>http://x.org</a><br>next"},
    {"HttpInSource", "a\nhttp://x.org\n", true, true, nullptr,
     "a\r\n<a href=\"http://x.org\" target=_new>http://x.org</a>\r\n"},
    {"HttpInListItem", "* http://x.org", false, true, nullptr,
     "<ul><li><a href=\"http://x.org\" target=_new>http://x.org</a>"},
    {"PlainHasNoLinks", "http://x.org", false, false, nullptr, "http://x.org"},
    // Task links.
    {"TodoOnTaskPage", "see todo:7", false, true, "../", "see <a href=\"../7/index.htm\">todo:7</a>"},
    {"TodoOnListPage", "todo:12", false, true, "", "<a href=\"12/index.htm\">todo:12</a>"},
    {"TodoOtherDocument", "todo:web/12", false, true, "", "<a href=\"../../web/todo/12/index.htm\">todo:web/12</a>"},
    {"TodoDocumentOnly", "todo:web/", false, true, "", "<a href=\"../../web/todo/index.htm\">todo:web/</a>"},
    {"TodoDocumentEncoded", "todo:a+b(1)/3", false, true, "", "<a href=\"../../a%2Bb(1)/todo/3/index.htm\">todo:a+b(1)/3</a>"},
    {"TodoEmpty", "todo:", false, true, "../", "<a href=\"..//index.htm\">todo:</a>"},
    {"TodoWithoutResolver", "todo:7", false, true, nullptr, "todo:7"},
    {"TodoAfterLetter", "xtodo:7", false, true, "", "xtodo:7"},
    // A note must not make a link that runs script.
    {"TodoJavascript", "todo:javascript:alert(1)", false, true, "", "todo:javascript:alert(1)"},
    {"TodoJavascriptCase", "todo:JavaScript:alert(1)", false, true, "", "todo:JavaScript:alert(1)"},
    {"TodoJavascriptTab", "todo:java\tscript:alert(1)", false, true, "", "todo:java\tscript:alert(1)"},
    {"TodoData", "todo:data:text,x", false, true, "", "todo:data:text,x"},
    {"TodoSchemeInDocumentPartIsEncoded", "todo:data:text/x", false, true, "",
     "<a href=\"../../data%3Atext/todo/x/index.htm\">todo:data:text/x</a>"},
    {"TodoVbscript", "todo:vbscript:x", false, true, "", "todo:vbscript:x"},
    {"TodoSchemeBelowPrefixIsRelative", "todo:javascript:x", false, true, "../",
     "<a href=\"../javascript:x/index.htm\">todo:javascript:x</a>"},
};

// Each instance is named by its case, so a failure reads as
// Cases/TextToHtmlTable.ConvertsExactly/<name>.
INSTANTIATE_TEST_SUITE_P(Cases, TextToHtmlTable, ::testing::ValuesIn(kConvertCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Plain text is copied in runs found a word at a time: a character to
// escape is found at every place of a word and of the tail, among ASCII
// and code page 1250 letters alike.
TEST(TextToHtmlRuns, EscapesACharacterAtEveryPlace) {
  // A lone '\r' disappears outside source mode, while '\n' becomes <br>, so a CRLF pair gives a
  // single <br>.
  const std::pair<char, const char*> escapes[] = {{'\n', "<br>"}, {'\r', ""}, {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}};
  // '\xE8' has its high bit set, so this run checks that code page 1250 letters are copied and
  // never mistaken for characters to escape.
  for (const char filler : {'a', '\xE8'}) {
    // Lengths just below, at and just above 8, 16 and 32 put the special character both inside
    // full blocks and in the leftover tail.
    for (size_t length : {1, 7, 8, 9, 15, 16, 17, 25, 31, 32, 33, 40}) {
      for (size_t at = 0; at < length; ++at) {
        for (const auto& [c, html] : escapes) {
          std::string text(length, filler);
          text[at] = c;
          // For example, length 9 with '&' at place 8 expects eight fillers followed by "&amp;",
          // and '\r' at place 0 of length 7 expects six fillers.
          const std::string expected = std::string(at, filler) + html + std::string(length - at - 1, filler);
          EXPECT_EQ(TextToHtml(text, false, false), expected) << "length " << length << " at " << at << " char " << int(c);
        }
      }
    }
    // Thirty-three fillers with nothing to escape must come back unchanged, which covers whole
    // blocks plus a one-byte tail.
    EXPECT_EQ(TextToHtml(std::string(33, filler), false, false), std::string(33, filler));
  }
}

// A web link ends before a line break, a blank, a double quote or markup,
// wherever that falls in the blocks the end is searched in.
TEST(TextToHtmlRuns, LinkEndsAtEveryPlace) {
  // A "<" of the text is escaped and belongs to the link; a permitted tag
  // ends it.
  const std::pair<const char*, const char*> ends[] = {{"\n", "<br>"}, {" ", " "}, {"\"", "\""}, {"<b>", "<b>"}};
  // The URL grows by these lengths, so its end falls at every place inside and after a block.
  for (size_t length : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33}) {
    const std::string url = "http://" + std::string(length, 'u');
    for (const auto& [c, html] : ends) {
      const std::string link = "<a href=\"" + url + "\" target=_new>" + url + "</a>";
      EXPECT_EQ(TextToHtml(url + c + "x", false, true), link + html + "x") << length << " " << c;
    }
    // In source mode the CRLF that ends the link is kept as it is rather than turned into <br>.
    EXPECT_EQ(TextToHtml(url + "\r\nx", true, true), "<a href=\"" + url + "\" target=_new>" + url + "</a>\r\nx");
    // A link that runs to the very end of the text must still be closed with </a>.
    EXPECT_EQ(TextToHtml(url, false, true), "<a href=\"" + url + "\" target=_new>" + url + "</a>") << length;
  }
}

TEST(FormatListsTest, LeavesTextWithoutMarksAlone) {
  // Text without list marks is returned untouched, including its trailing blanks and mixed line
  // ends.
  EXPECT_EQ(FormatLists("a\r\nb  \n"), "a\r\nb  \n");
}

TEST(FormatListsTest, JoinsWithCrLfAndCutsTrailingWhiteSpace) {
  // The trailing blanks and the final line break of the last line are dropped, and the list opened
  // by "*b" is left unclosed.
  EXPECT_EQ(FormatLists("*a\r\n\r\n*b   \n"), "<ul><li>a\r\n</ul>\r\n<ul><li>b");
  // A lone "\r" counts as a line end too, and each line end is written as CRLF.
  EXPECT_EQ(FormatLists("x\r- y\rz"), "x\r\n<ul><li>y\r\n</ul>z");
  // A line of blanks is not empty: it closes the list and stays.
  EXPECT_EQ(FormatLists("-a\n  \n-b"), "<ul><li>a\r\n</ul>  \r\n<ul><li>b");
}

TEST(FormatListsTest, DeepListsCloseInOneStep) {
  // "***a" opens three levels, and the following unmarked line closes all three at once.
  EXPECT_EQ(FormatLists("***a\nb"), "<ul><ul><ul><li>a\r\n</ul></ul></ul>b");
  // A blank and two hyphens make three levels, and "-b" at level one closes two of them.
  EXPECT_EQ(FormatLists(" --a\n-b"), "<ul><ul><ul><li>a\r\n</ul></ul><li>b");
}

// hasMore tells Summary that text follows beyond what it is given, so the dots are added even when
// the text is a single line.
struct SummaryCase {
  const char* name;
  std::string text;
  bool hasMore;
  std::string expected;
};

class SummaryTable : public ::testing::TestWithParam<SummaryCase> {};

// AppendSummary must add the same bytes after what the page already holds.
TEST_P(SummaryTable, FirstLineWithDots) {
  EXPECT_EQ(Summary(GetParam().text, GetParam().hasMore), GetParam().expected);
  std::string page = "<td>";
  AppendSummary(page, GetParam().text, GetParam().hasMore);
  EXPECT_EQ(page, "<td>" + GetParam().expected);
}

// A summary ends in three dots in all, counting the dots already there: "line." gets two more and
// "wait...." gets none. A lone "\n" does not end the first line, and "a\nb" comes back as
// "a\r\nb".
const SummaryCase kSummaryCases[] = {
    {"OneLine", "one line", false, "one line"},
    {"OneLineWithMore", "one line", true, "one line..."},
    {"OneDotGetsTwo", "first line.\r\nsecond", false, "first line..."},
    {"TwoDotsGetOne", "first line..", true, "first line..."},
    {"ThreeDotsGetNone", "wait...\r\nmore", false, "wait..."},
    {"FourDotsGetNone", "wait....", true, "wait...."},
    {"TrimmedFirst", "  padded  \r\n", true, "padded..."},
    {"Escaped", "a & <b>b</b>\r\nx", false, "a &amp; <b>b</b>..."},
    {"NoListsInSummary", "* item\r\nmore", false, "* item..."},
    {"OnlyCrLfCuts", "a\nb", false, "a\r\nb"},
    {"Empty", "", true, "..."},
};

INSTANTIATE_TEST_SUITE_P(Cases, SummaryTable, ::testing::ValuesIn(kSummaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SummaryTest, ResolvesTaskLinks) {
  EXPECT_EQ(Summary("see todo:3\r\nmore", false, ResolverWithPrefix("")),
            "see <a href=\"3/index.htm\">todo:3</a>...");
  std::string page = "todo:1 ";
  AppendSummary(page, "see todo:3 http://x.cz/a&b\r\nmore", false, ResolverWithPrefix(""));
  EXPECT_EQ(page, "todo:1 see <a href=\"3/index.htm\">todo:3</a> "
                  "<a href=\"http://x.cz/a&amp;b\" target=_new>http://x.cz/a&amp;b</a>...");
}

TEST(EscapingTest, HtmlAndAttribute) {
  // HtmlEscape leaves both quote characters alone, while AttrEscape also turns the double quote
  // into &quot; but keeps the apostrophe.
  EXPECT_EQ(HtmlEscape("a\"<&>'"), "a\"&lt;&amp;&gt;'");
  for (const auto& [text, html] : {std::pair<std::string, std::string>{"", ""}, {"plain", "plain"}, {"<", "&lt;"},
                                   {"a&&b>", "a&amp;&amp;b&gt;"}, {"x<y", "x&lt;y"}}) {
    // The page starts with a bare '&', and it must stay bare: only the appended text is escaped.
    std::string page = "&";
    AppendHtmlEscape(page, text);
    EXPECT_EQ(page, "&" + html) << text;
  }
  EXPECT_EQ(AttrEscape("a\"<&>'"), "a&quot;&lt;&amp;&gt;'");
}

TEST(EscapingTest, UrlEncodeKeepsOnlyTheSafeCharacters) {
  // Letters, digits and @!$'()*-._ pass through unchanged.
  EXPECT_EQ(UrlEncode("Az09@!$'()*-._"), "Az09@!$'()*-._");
  // A blank becomes '+', and every other byte becomes %XX in upper-case hex, so the CP1250 byte
  // for 'ů' gives %F9 and '/' gives %2F.
  EXPECT_EQ(UrlEncode(Utf8ToCp1250("Můj úkolník/1")), "M%F9j+%FAkoln%EDk%2F1");
  EXPECT_EQ(UrlEncode("a+b&c=d~\"<%"), "a%2Bb%26c%3Dd%7E%22%3C%25");
  EXPECT_EQ(UrlEncode(std::string("\0\xFF", 2)), "%00%FF");
}

TEST(EscapingTest, UrlDecodeReversesAndRejectsBrokenEscapes) {
  EXPECT_EQ(UrlDecode("M%F9j+%fAkoln%EDk%2F1"), Utf8ToCp1250("Můj úkolník/1"));
  // A '%' needs two hex digits after it, and each of these inputs breaks that rule.
  for (const char* bad : {"%", "%4", "a%zz", "%G0"}) EXPECT_THROW(UrlDecode(bad), EConvertError) << bad;
}

TEST(TodoLinkUrlTest, Forms) {
  EXPECT_EQ(TodoLinkUrl("", "12"), "12/index.htm");
  EXPECT_EQ(TodoLinkUrl("../", "web/12"), "../../../web/todo/12/index.htm");
  EXPECT_EQ(TodoLinkUrl("", "web/"), "../../web/todo/index.htm");
  EXPECT_EQ(TodoLinkUrl("", "/5"), "5/index.htm");
  EXPECT_EQ(TodoLinkUrl("", "a b/1/2"), "../../a+b/todo/1/2/index.htm");
}

}  // namespace
}  // namespace pv
