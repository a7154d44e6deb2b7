// The page frame every page shares: head with style sheet, navigation line,
// command row and footer.
#include "webui/pagegen.h"

#include "document/pelmar.h"
#include "document/taskcodes.h"
#include "foundation/text.h"
#include "webui/czwords.h"

namespace pv {

namespace {

// Writes the frame that every HTML page shares: PageHead's style sheet and feed link, Breadcrumb's
// navigation line with the search box and the user's name, ActionBar's command row, and
// PageFooter's file name and time. Breadcrumb also stores the link prefix that the page's note
// text resolves against, so it runs before that text is written. kRule is the rule that closes
// both the navigation line and the command row.
constexpr std::string_view kRule = "<hr width=100% noshade size=1>";

std::string Link(const std::string& url, const std::string& content) {
  // Only the URL is escaped; content goes in as given, so callers pass HTML that is already
  // escaped.
  return "<a href=\"" + AttrEscape(url) + "\">" + content + "</a>";
}

std::string Grey(const std::string& content) { return "<font color=#C0C0C0>" + content + "</font>"; }

std::string ReplaceBlanks(const std::string& text) {
  std::string result;
  // Each blank becomes &nbsp;, so the bracketed user name stays on one line.
  for (char c : text) result += c == ' ' ? std::string("&nbsp;") : std::string(1, c);
  return result;
}

// An empty link string counts as no link.
bool HasLink(const TNavEntry& entry) { return entry.Link && !entry.Link->empty(); }

// The search box sends its text to the results page beside the page:
// "hledat.htm" from the lists and the index, "../hledat.htm" from a
// task's pages ("D/todo/N/NAME").
std::string SearchBox(const TPageState& state) {
  const std::string action = state.Segments.size() > 3 ? "../hledat.htm" : "hledat.htm";
  return "&nbsp;&nbsp;<form method=get action=\"" + action +
         "\" style=\"display:inline\"><input name=q size=24 value=\"" + AttrEscape(state.SearchText) +
         "\"> <input type=submit value=\"" + CzText(CzWord::Search) + "\"></form>";
}

}  // namespace

// A document's pages carry the search box, and the index when the program
// searches every document.
bool TPage::HasSearchBox() const {
  if (!State.DocTitle.empty() && View.Tasks) return true;
  const std::string& path = State.PathText;
  return (path == hooks_.DefaultDocName() || path == "hledat.htm") && hooks_.SearchesAllDocuments();
}

std::string TPage::PageHead() const {
  std::string head =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1250\">"
      "<style type=\"text/css\">"
      " table.note {border: 1px solid #000000}"
      " hr {height: 1px; width: 100%; color: #000000}"
      " body, td, input, select, textarea {font-family: sans-serif";
  // The size is added only in font-size mode and only when positive; 0 means none.
  if (State.Flags.Has(pfFontSize)) {
    const int size = hooks_.FontSize();
    if (size > 0) head += "; font-size: " + std::to_string(size) + "pt";
  }
  head +=
      "}"
      " a:link { color: #0000FF; font-style: normal; text-decoration: none; }"
      " a:link:visited { color: #0000A0; font-style: normal; text-decoration: none; }"
      " a.f:link, a.f:visited {color: inherit}";
  head += RowIconStyles();
  head += "</style>";
  head += FeedLink();
  head += "</head><body bgcolor=#FFFFFF text=#000000>";
  return head;
}

std::string TPage::PageFooter(bool showFile) const {
  std::string file;
  std::string crypted;
  if (showFile) {
    const std::string base = hooks_.DocumentFileBase();
    if (!base.empty()) {
      file = HtmlEscape(base + ".pelmar");
      // " (crypted)" marks a document with a non-empty password.
      if (View.Document && !View.Document->Password().empty()) crypted = " (crypted)";
    }
  }
  // The time shown comes from the CurrentTime hook, so a program can set it.
  return "<table border=0 width=100%><tr><td>&nbsp;</td><td>&nbsp;</td></tr><tr><td><font color=#C0C0C0>" +
         file + crypted + "</font></td><td align=right><font color=#C0C0C0>" + DateTimeText(hooks_.CurrentTime()) +
         "</font></td></tr></table></body></html>";
}

void TPage::Breadcrumb(std::vector<TNavEntry> entries, const std::string& linkPrefix) {
  State.LinkPrefix = linkPrefix;
  // Without full navigation the line starts at the document, which then
  // carries the home link.
  if (!State.Flags.Has(pfFullNavigation) && !entries.empty()) {
    // Example: [Projekty→home, D, Úkoly] becomes [D→home, Úkoly]; the document's own link is
    // replaced.
    if (entries.size() > 1) entries[1].Link = entries[0].Link;
    entries.erase(entries.begin());
  }
  while (!entries.empty() && entries.back().Name.empty()) entries.pop_back();

  const TNavEntry* back = nullptr;
  // The back arrow links to the last entry that has a link; it is grey when there is none.
  for (auto it = entries.rbegin(); it != entries.rend() && !back; ++it)
    if (HasLink(*it)) back = &*it;
  Out(back ? Link(*back->Link, "&lt;&lt;") : Grey("&lt;&lt;"));
  Out(" | ");

  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) Out(" \\ ");
    const std::string name = HtmlEscape(entries[i].Name);
    Out(HasLink(entries[i]) ? Link(*entries[i].Link, name) : name);
  }
  if (HasSearchBox()) Out(SearchBox(State));

  // Without a user the rule stands alone; with one, a table puts the rule and the bracketed name
  // side by side.
  if (State.UserName.empty()) {
    Out(kRule);
    return;
  }
  Out("<table width=100% border=0 cellspacing=0 cellpadding=0><tr><td width=100%>");
  Out(kRule);
  Out("</td><td align=right>");
  Out(ReplaceBlanks("[ " + HtmlEscape(State.UserName) + " ]"));
  Out("</td></tr></table>");
}

void TPage::ActionBar(const std::vector<TNavEntry>& entries, int highest) {
  if (entries.empty()) Out("&nbsp;");
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) Out(" | ");
    const TNavEntry& entry = entries[i];
    // Entries past index highest are grey, e.g. with highest 1 the third entry onward is greyed; a
    // negative value greys every entry.
    const bool allowed = static_cast<int>(i) <= highest;
    if (entry.Name == "{new}") {
      // The four new-task icons; the link is a path prefix, and the empty
      // prefix is a link too.
      const bool enabled = allowed && entry.Link.has_value();
      for (const char* category : kNewTaskCategories) {
        const std::string c = category;
        const std::string icon = "border=0 width=16 height=16 hspace=2>";
        if (!enabled)
          Out("<img src=\"/images/disabled." + c + ".gif\" " + icon);
        else if (*entry.Link == ".")
          Out("<img src=\"/images/" + c + ".gif\" " + icon);
        else
          Out(Link(*entry.Link + "0/" + c + ".htm", "<img src=\"/images/" + c + ".gif\" " + icon));
      }
      continue;
    }
    const std::string name = HtmlEscape(entry.Name);
    if (!allowed || !HasLink(entry))
      Out(Grey(name));
    else if (*entry.Link == ".")
      Out(name);
    else
      Out(Link(*entry.Link, name));
  }
  Out(kRule);
}

}  // namespace pv
