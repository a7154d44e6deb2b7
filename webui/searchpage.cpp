// The search results: the tasks that match the search box's text
// (document/tasksearch.h), in the style of the list pages, grouped as
// active, resolved and closed, the matched words marked in the task's text
// and in a piece of its first matching note.
//
// A document's page ("D/todo/hledat.htm") asks the word index the program
// keeps of the document (TDocumentView::Search), or, without one, the
// program's search over every document narrowed to this one, or else
// reads every task. The page without a document ("hledat.htm") lists the
// hits of every document (TPageGenerator::SearchAllDocuments).
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/pelmar.h"
#include "document/searchindex.h"
#include "document/tasksearch.h"
#include "foundation/dataset.h"
#include "foundation/enums.h"
#include "foundation/stopwatch.h"
#include "foundation/text.h"
#include "foundation/variant.h"
#include "webui/czwords.h"
#include "webui/pagegen.h"
#include "webui/pages.h"

namespace pv {
namespace {

// How much of a task's text and of its matching note a row shows.
constexpr size_t kTextPiece = 300;
constexpr size_t kNotePiece = 160;

// One row: the task as search sees it, its document ("" on a document's
// own page) and its solver's display name.
struct THit {
  std::string Document;
  TSearchableTask Task;
  std::string SolverName;
};

// A hit whose texts the page holds itself (views of the program's answers
// end with its next search).
struct TOwnedHit {
  std::string Document, SolverName;
  TSearchTaskFields Fields;
  int Number = 0;
};

TOwnedHit Own(const TFoundTask& found) {
  TOwnedHit hit{found.Document, std::string(found.Task.Solver), {}, found.Task.Number};
  const TSearchableTask& t = found.Task;
  hit.Fields = {std::string(t.Text),     std::string(t.Module),   std::string(t.Solver), std::string(t.Reporter),
                std::string(t.Category), std::string(t.State),    t.Priority,            {}};
  for (std::string_view note : t.Notes) hit.Fields.Notes.emplace_back(note);
  return hit;
}

// 0 active, 1 resolved, 2 closed; 3 for a state search does not name.
int StateGroup(std::string_view state) {
  for (int s : {TPelmar::tsOpen, TPelmar::tsComplete, TPelmar::tsClosed})
    if (state == TaskStateText(s)) return s;
  return 3;
}

// A piece of the text around its first match (the whole text when it is
// short), line breaks as blanks, HTML-escaped with the matched words in
// <b>; "..." where the piece leaves text out.
std::string MarkedPiece(const TSearchQuery& query, std::string_view text, size_t limit) {
  const std::vector<std::pair<size_t, size_t>> spans = MatchSpans(query, text);
  size_t begin = 0;
  if (text.size() > limit && !spans.empty() && spans.front().second > limit) {
    begin = spans.front().first > limit / 4 ? spans.front().first - limit / 4 : 0;
    // Starts at a word, not inside one.
    while (begin > 0 && begin < spans.front().first && text[begin - 1] != ' ') ++begin;
  }
  const size_t end = std::min(text.size(), begin + limit);
  std::string out;
  if (begin > 0) out += "...";
  auto plain = [&](size_t from, size_t to) {
    std::string piece(text.substr(from, to - from));
    for (char& c : piece)
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    AppendHtmlEscape(out, piece);
  };
  size_t at = begin;
  for (const auto& [from, to] : spans) {
    if (to <= at) continue;
    if (from >= end) break;
    const size_t markFrom = std::max(from, at), markTo = std::min(to, end);
    plain(at, markFrom);
    out += "<b>";
    plain(markFrom, markTo);
    out += "</b>";
    at = markTo;
  }
  plain(at, end);
  if (end < text.size()) out += "...";
  return out;
}

// The first note where a word of the query matches, marked; "" for none.
std::string MatchingNote(const TSearchQuery& query, const TSearchableTask& task) {
  for (std::string_view note : task.Notes)
    if (!MatchSpans(query, note).empty()) return MarkedPiece(query, note, kNotePiece);
  return {};
}

// The code of a display text in the view's texts ("" when none has it).
std::string CodeOfText(const TEnumTexts& texts, std::string_view text) {
  for (const auto& [code, display] : texts.Entries())
    if (display == text) return code;
  return {};
}

const char kIcon[] = "<img src=\"/images/%s.gif\" border=0 width=16 height=16 hspace=2>";

class TSearchPage {
 public:
  TSearchPage(TPage& p, const TSearchQuery& query) : p_(p), query_(query) {}

  // The rows: the first `ahead` (the tasks of a bare number) before the
  // groups, then those of the three groups, each under its heading.
  void WriteRows(const std::vector<THit>& hits, size_t ahead) {
    const bool userKnown = p_.State.Flags.Has(pfUserKnown);
    p_.Out(Format("<table border=0><tr><td>ID</td>%s<td>Modul</td><td>Text</td></tr>",
                  {userKnown ? "<td>" + CzText(CzWord::Solver) + "</td>" : std::string()}));
    const CzWord headings[] = {CzWord::Current, CzWord::Resolved, CzWord::History};
    const int columns = userKnown ? 4 : 3;
    for (size_t i = 0; i < ahead && i < hits.size(); ++i)
      WriteRow(hits[i], StateGroup(hits[i].Task.State), false);
    for (int group = 0; group < 3; ++group) {
      bool first = true, shaded = false;
      for (size_t i = ahead; i < hits.size(); ++i) {
        const THit& hit = hits[i];
        if (StateGroup(hit.Task.State) != group) continue;
        if (first)
          p_.Out(Format("<tr><td colspan=%d><b>%s</b></td></tr>", {columns, CzText(headings[group])}));
        first = false;
        WriteRow(hit, group, shaded);
        shaded = !shaded;
      }
    }
    p_.Out("</table>");
  }

 private:
  void WriteRow(const THit& hit, int group, bool shaded) {
    const std::string defaultDoc = p_.Hooks().DefaultDocName();
    const int number = hit.Task.Number;
    std::string icons, color;
    std::string link = IntToStr(number) + "/" + defaultDoc, label = IntToStr(number);
    TDataSet* tasks = p_.View.Tasks;
    if (hit.Document.empty() && tasks && tasks->Locate(p_.View.MainKeyField, TVariant(number))) {
      // The document's own task: its icons as the lists show them.
      const std::string priority = p_.PriorityIcon(p_.PriorityCode(*tasks));
      color = TPage::PriorityColor(priority);
      icons = Format(kIcon, {p_.CategoryIcon(p_.CategoryCode(*tasks))});
      if (group == 0) icons += Format(kIcon, {priority});
      icons += Format(kIcon, {p_.ActivityIcon(p_.ActivityCode(*tasks), p_.StatusCode(*tasks))});
    } else {
      // A task of another document: its category and priority as search
      // holds them (the activity and status are not among its fields).
      const std::string category = CodeOfText(p_.View.CategoryTexts, hit.Task.Category);
      const std::string priority =
          p_.View.Priorities ? p_.PriorityIcon(p_.View.Priorities->NameOf(hit.Task.Priority, "")) : std::string();
      color = TPage::PriorityColor(priority);
      icons = Format(kIcon, {p_.CategoryIcon(category)});
      if (!priority.empty()) icons += Format(kIcon, {priority});
      if (!hit.Document.empty()) {
        link = UrlEncode(hit.Document) + "/todo/" + link;
        label = HtmlEscape(hit.Document) + "/" + label;
      }
    }
    if (group == 0)
      p_.Out("<tr bgcolor=" + color + ">");
    else
      p_.Out(shaded ? "<tr bgcolor=#E0E0E0>" : "<tr>");
    p_.Out("<td align=right valign=top nowrap><a href=\"" + AttrEscape(link) + "\">" + label + icons + "</a></td>");
    if (p_.State.Flags.Has(pfUserKnown)) p_.Out("<td valign=top>" + HtmlEscape(hit.SolverName) + "</td>");
    p_.Out("<td valign=top>");
    p_.OutHtmlEscape(hit.Task.Module);
    p_.Out("</td><td valign=top>" + MarkedPiece(query_, hit.Task.Text, kTextPiece));
    const std::string note = MatchingNote(query_, hit.Task);
    if (!note.empty()) p_.Out("<br><font color=#808080>" + note + "</font>");
    p_.Out("</td></tr>");
  }

  TPage& p_;
  const TSearchQuery& query_;
};

// The search text of the request: the "q" parameter as code page 1250,
// whether a form of the pages (CP1250) or the address bar (UTF-8) sent it.
std::string SearchTextOf(const TPage& p) { return TextFromUrl(p.Param("q")); }

// A document's task as search sees it, read from the tables (the current
// task moves), its user fields by the names the pages show.
TSearchTaskFields FieldsOfCurrentTask(TPage& p) {
  return SearchFieldsOfTask(*p.View.Document, *p.View.TaskEnums, true,
                            [&p](const TField& user) { return p.Hooks().UserDisplayName(user); });
}

// The display name of the solver of the selected document's task.
std::string SolverName(TPage& p, int number) {
  TDataSet& tasks = *p.View.Tasks;
  const TField* solver = tasks.Locate(p.View.MainKeyField, TVariant(number)) ? tasks.FindField("SolverID") : nullptr;
  return solver && !solver->AsStringView().empty() ? p.Hooks().UserDisplayName(*solver) : std::string();
}

// The tasks of the selected document that match, ascending by number,
// their texts in the index, in the program's answer or in `owned` (a scan
// needs the program's enumerations, TDocumentView::TaskEnums).
std::vector<THit> DocumentHits(TPage& p, const TSearchQuery& query, std::deque<TOwnedHit>& owned) {
  std::vector<THit> hits;
  auto solverName = [&p](int number) { return SolverName(p, number); };
  if (const TSearchIndex* index = p.View.Search) {
    for (int number : index->Search(query)) {
      THit hit;
      if (!index->Searchable(number, hit.Task)) continue;
      hit.SolverName = solverName(number);
      hits.push_back(std::move(hit));
    }
    return hits;
  }
  if (p.Hooks().SearchesAllDocuments()) {
    // The program's search narrowed to this document.
    for (const TFoundTask& found : p.Hooks().SearchAllDocuments(query))
      if (SameText(found.Document, p.State.DocTitle)) owned.push_back(Own(found));
  } else if (p.View.TaskEnums) {
    TDataSet& tasks = *p.View.Tasks;
    TField& key = tasks.FieldByName(p.View.MainKeyField);
    std::vector<int> numbers;
    for (tasks.First(); !tasks.Eof(); tasks.Next())
      if (p.StateClass(tasks) != TPelmar::tsDeleted) numbers.push_back(key.AsInteger());
    std::sort(numbers.begin(), numbers.end());
    for (int number : numbers) {
      if (!tasks.Locate(p.View.MainKeyField, TVariant(number))) continue;
      TOwnedHit hit;
      hit.Fields = FieldsOfCurrentTask(p);
      hit.Number = number;
      if (TaskMatches(query, hit.Fields.View(number))) owned.push_back(std::move(hit));
    }
  }
  for (const TOwnedHit& hit : owned) {
    THit row;
    row.Task = hit.Fields.View(hit.Number);
    row.SolverName = hit.SolverName.empty() ? solverName(hit.Number) : hit.SolverName;
    hits.push_back(std::move(row));
  }
  return hits;
}

// The task of a bare number, first among the hits: moved there when it is
// one, otherwise put there when the document has it; whether it is there.
bool PutFirst(TPage& p, std::vector<THit>& hits, int number, std::deque<TOwnedHit>& owned) {
  auto it = std::find_if(hits.begin(), hits.end(), [&](const THit& h) { return h.Task.Number == number; });
  if (it != hits.end()) {
    std::rotate(hits.begin(), it, it + 1);
    return true;
  }
  THit hit;
  if (const TSearchIndex* index = p.View.Search) {
    if (!index->Searchable(number, hit.Task) || hit.Task.State.empty()) return false;
    hit.SolverName = SolverName(p, number);
  } else {
    TDataSet& tasks = *p.View.Tasks;
    if (!p.View.TaskEnums || !tasks.Locate(p.View.MainKeyField, TVariant(number)) ||
        p.StateClass(tasks) == TPelmar::tsDeleted)
      return false;
    owned.push_back({{}, {}, FieldsOfCurrentTask(p), number});
    hit.Task = owned.back().Fields.View(number);
    hit.SolverName = owned.back().Fields.Solver;
  }
  hits.insert(hits.begin(), std::move(hit));
  return true;
}

// The selected document's task of that number exists and is not deleted.
bool DocumentHasTask(TPage& p, int number) {
  TDataSet& tasks = *p.View.Tasks;
  return tasks.Locate(p.View.MainKeyField, TVariant(number)) && p.StateClass(tasks) != TPelmar::tsDeleted;
}

std::string TaskUrl(TPage& p, const std::string& document, int number) {
  const std::string task = IntToStr(number) + "/" + p.Hooks().DefaultDocName();
  return document.empty() ? task : UrlEncode(document) + "/todo/" + task;
}

}  // namespace

namespace pages {

void WriteSearchPage(TPage& p) {
  TStopwatch watch;
  StopwatchStart(watch);
  const bool inDocument = p.View.Tasks != nullptr;
  if (!inDocument) p.Hooks().SelectDocument("", "", "", p.View);
  p.State.SearchText = SearchTextOf(p);
  const TSearchQuery query = ParseSearchQuery(p.State.SearchText);

  // The rows, which the page may reorder; `owned` keeps the texts of those
  // that neither the index nor the program's answer holds (a deque: rows
  // point into its elements while it grows).
  std::deque<TOwnedHit> owned;
  std::vector<THit> hits;
  size_t ahead = 0;  // rows of a bare number's task(s), listed first
  if (query.JumpTo != 0) {
    if (inDocument) {
      if (DocumentHasTask(p, query.JumpTo)) throw ERedirect(TaskUrl(p, "", query.JumpTo));
    } else {
      std::vector<TFoundTask> found = p.Hooks().SearchAllDocuments(query);
      // One document has that task: it opens; several: they are listed.
      if (found.size() == 1) throw ERedirect(TaskUrl(p, found.front().Document, query.JumpTo));
      for (const TFoundTask& task : found) hits.push_back({task.Document, task.Task, std::string(task.Task.Solver)});
    }
  } else if (inDocument) {
    hits = DocumentHits(p, query, owned);
    if (query.FirstTask != 0 && PutFirst(p, hits, query.FirstTask, owned)) ahead = 1;
  } else if (!query.Empty()) {
    // The tasks of that number go first; the page holds their texts, since
    // the next search ends the answer's.
    if (query.FirstTask != 0) {
      TSearchQuery jump;
      jump.JumpTo = query.FirstTask;
      for (const TFoundTask& task : p.Hooks().SearchAllDocuments(jump)) owned.push_back(Own(task));
    }
    for (const TOwnedHit& hit : owned) hits.push_back({hit.Document, hit.Fields.View(hit.Number), hit.SolverName});
    ahead = hits.size();
    for (const TFoundTask& task : p.Hooks().SearchAllDocuments(query)) {
      const bool listed = std::any_of(owned.begin(), owned.end(), [&](const TOwnedHit& h) {
        return h.Number == task.Task.Number && h.Document == task.Document;
      });
      if (!listed) hits.push_back({task.Document, task.Task, std::string(task.Task.Solver)});
    }
  }

  const std::string search = CzText(CzWord::Search);
  if (inDocument) {
    p.Breadcrumb({{CzText(CzWord::Projects), p.RelativeHomeLink("../../")},
                  {p.State.DocTitle, std::nullopt},
                  {CzText(CzWord::Tasks), p.Hooks().DefaultDocName()},
                  {search, std::nullopt}},
                 "");
    p.ActionBar({{CzText(CzWord::Current), p.Hooks().DefaultDocName()},
                 {CzText(CzWord::Resolved), std::string("resolved.htm")},
                 {CzText(CzWord::History), std::string("history.htm")}},
                2);
  } else {
    p.Breadcrumb({{CzText(CzWord::Projects), p.Hooks().DefaultDocName()}, {search, std::nullopt}}, "");
    if (p.Hooks().HasPendingPage())
      p.ActionBar({{CzText(CzWord::PendingTasks), std::string("pending.htm")}}, 0);
    else
      p.ActionBar({}, -1);
  }
  if (query.Empty()) return;
  if (hits.empty()) {
    p.Out("<p>" + CzText(CzWord::NothingFound) + "</p>");
    return;
  }
  TSearchPage(p, query).WriteRows(hits, ahead);
  const int64_t ms = StopwatchElapsed(watch);
  p.Out(Format("<p><font color=#C0C0C0>%s: %d (%d ms)</font></p>",
               {CzText(CzWord::Found), static_cast<int64_t>(hits.size()), ms}));
}

}  // namespace pages
}  // namespace pv
