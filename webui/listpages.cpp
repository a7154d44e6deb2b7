// The list pages: the index of documents, a document's open tasks (the
// overview), its resolved and its closed tasks, and in the server program
// the open tasks of all documents. Each writes the body between the page
// head and the footer: navigation line, command row and one table whose
// rows link to the tasks' detail pages.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/pelmar.h"
#include "document/tasksearch.h"
#include "document/todobook.h"
#include "foundation/dataset.h"
#include "foundation/enums.h"
#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "webui/czwords.h"
#include "webui/listrows.h"
#include "webui/pagegen.h"
#include "webui/pages.h"

namespace pv {

namespace {

// A document of the index with the text it is sorted by.
struct IndexRow {
  std::string SortText;
  std::string Name;
  std::string Kind;  // "shared" or "personal"
  std::string Time;  // "" when the file time is unknown
};

}  // namespace

// ---- Document index -----------------------------------------------------------

namespace {

// The document open with unsaved changes counts as modified now.
bool IsOpenModifiedDocument(TPageGenerator& hooks, const std::string& path) {
  if (!hooks.OpenDocumentModified()) return false;
  const std::string open = hooks.DocumentFileBase();
  return !open.empty() && SameText(path + ".pelmar", open + ".pelmar");
}

}  // namespace

namespace pages {

void WriteDocumentIndex(TPage& p) {
  p.Breadcrumb({{CzText(CzWord::Projects), std::nullopt}}, "");
  if (p.Hooks().HasPendingPage())
    p.ActionBar({{CzText(CzWord::PendingTasks), std::string("pending.htm")}}, 0);
  else
    p.ActionBar({}, -1);
  p.Out("<table border=0>");

  TTodoBook& book = p.Hooks().Book();
  std::vector<IndexRow> rows;
  for (int i = 0; i < book.Count(); ++i) {
    const TTodoBookEntry& entry = book.Items(i);
    if (!entry.Exists()) continue;
    std::optional<TDateTime> time;
    if (IsOpenModifiedDocument(p.Hooks(), entry.Path())) {
      time = p.Hooks().CurrentTime();
    } else {
      const int32_t age = book.FileAge(entry.Path() + ".pelmar");
      if (age != -1) {
        try {
          time = DosTimeToDateTime(age);
        } catch (const EConvertError&) {
          // An impossible stamp sorts and shows like an unreadable one.
        }
      }
    }
    IndexRow row;
    row.Kind = entry.Remote() ? "shared" : "personal";
    row.SortText = (time ? TPage::SortTime(*time) : std::string(14, '0')) + (entry.Remote() ? "1" : "0") +
                   entry.Name();
    row.Name = entry.Name();
    row.Time = time ? TPage::NoteTime(*time) : std::string();
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const IndexRow& a, const IndexRow& b) {
    return CompareText(a.SortText, b.SortText) < 0;
  });
  // Newest first: the sort is ascending, the page reads it backwards.
  const std::string defaultDoc = p.Hooks().DefaultDocName();
  for (auto row = rows.rbegin(); row != rows.rend(); ++row)
    p.Out(Format("<tr><td><a href=\"%0:s/todo/%2:s\"><img src=\"/images/book.%3:s.gif\" border=0 width=16 "
                 "height=16 hspace=2>%1:s</a></td><td align=right>%4:s</td></tr>",
                 {UrlEncode(row->Name), HtmlEscape(row->Name), defaultDoc, row->Kind, row->Time}));
  p.Out("</table>");
}

}  // namespace pages

// ---- A document's lists ----------------------------------------------------------

namespace {

enum class ListPage { Overview, Resolved, History };

// ---- Filters ------------------------------------------------------------------------
//
// A list takes the search's qualifiers as URL parameters
// ("index.htm?modul=web&resitel=jana") and shows the tasks that the search
// would find for them. A filtered list is written afresh for every
// request; its rows are not kept.

struct TFilterParam {
  const char* Name;   // the parameter and the search's qualifier
  const char* Label;  // UTF-8, as the filter line shows it
};

constexpr TFilterParam kFilterParams[] = {
    {"modul", "modul"}, {"resitel", "řešitel"}, {"zadal", "zadal"}, {"kategorie", "kategorie"},
    {"priorita", "priorita"}};

struct TListFilter {
  // The parameters given, in kFilterParams' order: name, value (CP1250).
  std::vector<std::pair<std::string, std::string>> Active;
  TSearchQuery Query;
  bool Empty() const { return Active.empty(); }
};

TListFilter ListFilter(const TPage& p) {
  TListFilter filter;
  std::string text;
  for (const TFilterParam& param : kFilterParams) {
    if (!p.HasParam(param.Name)) continue;
    const std::string value = TextFromUrl(p.Param(param.Name));
    if (Trim(value).empty()) continue;
    filter.Active.emplace_back(param.Name, value);
    // A value is one qualifier: quoted (a quote inside separates words as
    // a blank does), a priority range as it stands.
    std::string quoted = value;
    std::replace(quoted.begin(), quoted.end(), '"', ' ');
    if (std::string_view(param.Name) == "priorita") {
      std::replace(quoted.begin(), quoted.end(), ' ', '_');
      text += std::string(param.Name) + ":" + quoted + " ";
    } else {
      text += std::string(param.Name) + ":\"" + quoted + "\" ";
    }
  }
  filter.Query = ParseSearchQuery(text);
  return filter;
}

// The list page `page` with the filter's parameters, `name` set to `value`
// ("" = left out); URL-encoded, not yet escaped for an attribute.
std::string FilterUrl(const std::string& page, const TListFilter& filter, std::string_view name,
                      const std::string& value) {
  std::vector<std::pair<std::string, std::string>> params;
  for (const TFilterParam& param : kFilterParams) {
    if (name == param.Name) {
      if (!value.empty()) params.emplace_back(param.Name, value);
      continue;
    }
    for (const auto& [active, activeValue] : filter.Active)
      if (active == param.Name) params.emplace_back(active, activeValue);
  }
  std::string url = page;
  for (size_t i = 0; i < params.size(); ++i)
    url += (i == 0 ? "?" : "&") + params[i].first + "=" + UrlEncode(params[i].second);
  return url;
}

// `content` as a link to the list filtered by name = value; plain when the
// value is empty. Of class "f", which the style sheet shows in the text's
// colour: the cell looks as it did without the link.
std::string FilterLink(const std::string& page, const TListFilter& filter, std::string_view name,
                       const std::string& value, std::string_view content) {
  if (value.empty()) return std::string(content);
  return "<a class=f href=\"" + AttrEscape(FilterUrl(page, filter, name, value)) + "\">" + std::string(content) +
         "</a>";
}

// The line above a filtered list: each filter with a link that removes it.
void WriteFilterLine(TPage& p, const std::string& page, const TListFilter& filter) {
  if (filter.Empty()) return;
  static const std::string remove = Utf8ToCp1250("zrušit");
  p.Out("Filtr:");
  for (const auto& [name, value] : filter.Active) {
    std::string label;
    for (const TFilterParam& param : kFilterParams)
      if (name == param.Name) label = Utf8ToCp1250(param.Label);
    p.Out(" " + label + ": <b>" + HtmlEscape(value) + "</b> (<a href=\"" +
          AttrEscape(FilterUrl(page, filter, name, "")) + "\">" + remove + "</a>)");
  }
  p.Out("<br>");
}

// Whether the current task of the list passes the filter: the search's
// own rule over the fields as the rows show them.
class TFilterMatch {
 public:
  TFilterMatch(TPage& p, const TDataSet& tasks)
      : p_(p),
        tasks_(tasks),
        text_(tasks.FindField(p.View.MainTextField)),
        module_(tasks.FindField("Module")),
        solver_(tasks.FindField("SolverID")),
        reporter_(tasks.FindField("ReporterID")) {}

  bool operator()(const TListFilter& filter) const {
    TSearchTaskFields fields;
    if (text_) fields.Text = text_->AsString();
    if (module_) fields.Module = module_->AsString();
    if (solver_) fields.Solver = p_.Hooks().UserDisplayName(*solver_);
    if (reporter_) fields.Reporter = p_.Hooks().UserDisplayName(*reporter_);
    fields.Category = p_.CategoryText(p_.CategoryCode(tasks_));
    fields.Priority = PriorityNumber(p_, tasks_);
    return TaskMatches(filter.Query, fields.View(0));
  }

  // The number of the task's priority (the default's when it is empty);
  // 0 = none.
  static int PriorityNumber(const TPage& p, const TDataSet& tasks) {
    const TField* priority = tasks.FindField("Priority");
    if (priority && !priority->IsNull()) return priority->AsInteger();
    return p.View.Priorities ? p.View.Priorities->ValueOf(p.View.DefaultPriority, 0) : 0;
  }

 private:
  TPage& p_;
  const TDataSet& tasks_;
  const TField* text_;
  const TField* module_;
  const TField* solver_;
  const TField* reporter_;
};

// The command row of the list pages: the new-task icons, then the three
// lists, the current one as ".", an empty one without link.
std::vector<TNavEntry> ListCommands(TPage& p, const std::optional<std::string>& newPrefix,
                                    ListPage current) {
  auto link = [&](ListPage page, const TDataNavigator* list, const std::string& target) {
    if (page == current) return std::optional<std::string>(".");
    if (list && list->IsEmpty()) return std::optional<std::string>();
    return std::optional<std::string>(target);
  };
  return {{"{new}", newPrefix},
          {CzText(CzWord::Current), link(ListPage::Overview, nullptr, p.Hooks().DefaultDocName())},
          {CzText(CzWord::Resolved), link(ListPage::Resolved, p.View.ResolvedList, "resolved.htm")},
          {CzText(CzWord::History), link(ListPage::History, p.View.ClosedList, "history.htm")}};
}

// The key of a list page's rows as this request would write them; none
// when the program gives no stamp for its hooks.
std::optional<TListRowsKey> RowsKey(TPage& p, ListPage page, const TDataNavigator& list) {
  const std::optional<uint64_t> stamp = p.Hooks().ListRowsStamp();
  if (!stamp || !p.View.Tasks || !p.View.Document || !p.View.Document->MainNotes()) return std::nullopt;
  TListRowsKey key;
  key.Page = static_cast<int>(page);
  key.List = list.Generation();
  key.Tasks = p.View.Tasks->Generation();
  key.Notes = p.View.Document->MainNotes()->Generation();
  key.ProgramStamp = *stamp;
  key.Enums[0] = p.View.Categories;
  key.Enums[1] = p.View.Statuses;
  key.Enums[2] = p.View.Activities;
  key.Enums[3] = p.View.Priorities;
  key.DefaultCategory = p.View.DefaultCategory;
  key.DefaultStatus = p.View.DefaultStatus;
  key.DefaultActivity = p.View.DefaultActivity;
  key.DefaultPriority = p.View.DefaultPriority;
  key.DefaultDoc = p.Hooks().DefaultDocName();
  key.LinkPrefix = p.State.LinkPrefix;
  key.KeyField = p.View.MainKeyField;
  key.TextField = p.View.MainTextField;
  key.UserKnown = p.State.Flags.Has(pfUserKnown);
  return key;
}

// Appends a list page's rows: those kept from an earlier request when
// nothing they are made from has changed since, otherwise the ones `write`
// appends, which are then kept. Rows are kept only when writing them
// changed nothing they depend on (walking a list ends a pending change).
// A filtered list's rows are written afresh.
template <typename Write>
void WriteRows(TPage& p, ListPage page, TDataNavigator& list, const TListFilter& filter, Write write) {
  if (!filter.Empty()) {
    write();
    return;
  }
  std::optional<TListRowsKey> key = RowsKey(p, page, list);
  if (key) {
    if (std::shared_ptr<const TKeptText> rows = p.Hooks().ListRows().Find(*key)) {
      p.Writer.OutKept(std::move(rows));
      return;
    }
  }
  const size_t start = p.Writer.Text().size();
  write();
  if (key && key == RowsKey(p, page, list)) {
    const std::string_view rows = std::string_view(p.Writer.Text()).substr(start);
    p.Writer.KeptWritten(start, p.Hooks().ListRows().Store(std::move(*key), rows));
  }
}

std::string SolverHeading(const TPage& p) {
  return p.State.Flags.Has(pfUserKnown) ? "<td>" + CzText(CzWord::Solver) + "</td>" : std::string();
}

std::string SolverCell(TPage& p, const TDataSet& table) {
  return "<td valign=top>" + p.UserFieldText(&table, "SolverID", "%s") + "</td>";
}

// Where a list's cells link to: the list itself, filtered by the cell's
// value besides the filters it has.
struct TRowLinks {
  std::string Page;
  const TListFilter& Filter;
  // The solver's name, linked.
  std::string Solver(TPage& p, const TField* solver) const {
    const std::string name = solver ? p.Hooks().UserDisplayName(*solver) : std::string();
    return FilterLink(Page, Filter, "resitel", name, HtmlEscape(name));
  }
};

std::string SummaryCell(const TPage& p, const TDataSet& table, bool hasMore, bool resolve) {
  const TField* text = table.FindField(p.View.MainTextField);
  const std::string summary = text ? p.Summary(text->AsString(), hasMore, resolve) : std::string();
  return "<td valign=top>" + summary + "</td>";
}

// Whole days from creation to closing. A missing time counts as day zero,
// as the stored value reads.
std::string DurationDays(const TDataSet& table) {
  const double days = table.FieldByName("Closed").AsDateTime() - table.FieldByName("Created").AsDateTime();
  return IntToStr(static_cast<int64_t>(std::abs(days)));
}

// An icon: its name and its markup (TPage::RowIcon); for the category
// and the priority also the markup linked to the list filtered by it.
struct TIcon {
  explicit TIcon(std::string name) : Name(std::move(name)), Markup(TPage::RowIcon(Name)) {}
  std::string Name;
  std::string Markup;
  std::string Linked;
};

// The icons of a task's enumerated fields and its row colour depend on the
// fields' numbers alone (or on their being empty), and a page meets only a
// handful of combinations: each is worked out once a page.
class TaskIcons {
 public:
  TaskIcons(const TPage& p, const TDataSet& tasks, const TRowLinks& links)
      : p_(p),
        tasks_(tasks),
        links_(links),
        category_(tasks.FindField("Category")),
        priority_(tasks.FindField("Priority")),
        activity_(tasks.FindField("Activity")),
        status_(tasks.FindField("Status")) {}

  const TIcon& Category() {
    return Find(categories_, Slot(category_), [&] {
      const std::string code = p_.CategoryCode(tasks_);
      TIcon icon(p_.CategoryIcon(code));
      icon.Linked = FilterLink(links_.Page, links_.Filter, "kategorie", p_.CategoryText(code), icon.Markup);
      return icon;
    });
  }
  const TIcon& Priority() {
    return Find(priorities_, Slot(priority_), [&] {
      TIcon icon(p_.PriorityIcon(p_.PriorityCode(tasks_)));
      const int number = TFilterMatch::PriorityNumber(p_, tasks_);
      icon.Linked = FilterLink(links_.Page, links_.Filter, "priorita", number ? IntToStr(number) : "", icon.Markup);
      return icon;
    });
  }
  // Row colour "#RRGGBB" by the priority.
  const std::string& Color() {
    return Find(colors_, Slot(priority_), [&] { return TPage::PriorityColor(Priority().Name); });
  }
  const TIcon& Activity() {
    return Find(activities_, std::pair(Slot(activity_), Slot(status_)),
                [&] { return TIcon(p_.ActivityIcon(p_.ActivityCode(tasks_), p_.StatusCode(tasks_))); });
  }

 private:
  static constexpr uint64_t kEmpty = uint64_t{1} << 32;
  static uint64_t Slot(const TField* field) {
    return !field || field->IsNull() ? kEmpty : static_cast<uint32_t>(field->AsInteger());
  }
  template <typename Map, typename Compute>
  static const typename Map::mapped_type& Find(Map& known, const typename Map::key_type& key, Compute compute) {
    auto it = known.find(key);
    if (it == known.end()) it = known.emplace(key, compute()).first;
    return it->second;
  }

  const TPage& p_;
  const TDataSet& tasks_;
  const TRowLinks& links_;
  const TField* category_;
  const TField* priority_;
  const TField* activity_;
  const TField* status_;
  std::unordered_map<uint64_t, TIcon> categories_, priorities_;
  std::unordered_map<uint64_t, std::string> colors_;
  std::map<std::pair<uint64_t, uint64_t>, TIcon> activities_;
};

// Appends the pieces to the page. The page grows once for all of them,
// and a literal's bytes are copied without measuring it or calling for it.
template <typename... Pieces>
void Append(std::string& page, const Pieces&... pieces) {
  if constexpr (sizeof...(Pieces) == 1) {
    (page.append(std::string_view(pieces)), ...);
    return;
  }
  const size_t at = page.size();
  page.resize(at + (std::string_view(pieces).size() + ...));
  char* out = page.data() + at;
  ((std::memcpy(out, std::string_view(pieces).data(), std::string_view(pieces).size()),
    out += std::string_view(pieces).size()),
   ...);
}

void WriteOverviewRows(TPage& p, const TListFilter& filter) {
  TDataSet& tasks = *p.View.Tasks;
  const TPelmar& document = *p.View.Document;
  const std::string defaultDoc = p.Hooks().DefaultDocName();
  const bool userKnown = p.State.Flags.Has(pfUserKnown);
  TField& key = tasks.FieldByName(p.View.MainKeyField);
  TField& module = tasks.FieldByName("Module");
  const TField* solver = tasks.FindField("SolverID");
  const TField* text = tasks.FindField(p.View.MainTextField);
  const TRowLinks links{defaultDoc, filter};
  TaskIcons icons(p, tasks, links);
  const TFilterMatch matches(p, tasks);
  std::string& page = p.Writer.Text();
  // A row takes some 350 bytes, with a web link in the text 800; growing a
  // page of thousands of rows step by step would copy it over and over.
  // Reserved memory the page does not fill is never touched.
  TDataNavigator& list = *p.View.ActiveList;
  const int count = list.Count();
  page.reserve(page.size() + static_cast<size_t>(count) * 1024);
  // The list's order is not the table's, so each row's record and its
  // entry in the notes index lie somewhere else in memory, and waiting for
  // them would take most of the page's time. The index is asked for all
  // rows first, in a loop short enough for the processor to overlap the
  // lookups; the records are read ahead while earlier rows are written.
  std::vector<char> hasNotes(static_cast<size_t>(count));
  std::vector<int64_t> walk(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    walk[static_cast<size_t>(i)] = list.KeyAt(i);
    hasNotes[static_cast<size_t>(i)] = document.HasNotes(list.KeyAt(i));
  }
  tasks.ReadAheadKeys(key, std::move(walk));
  bool afterBusyRow = false;
  for (list.First(); !list.Eof(); list.Next()) {
    const int row = list.Index();
    if (!filter.Empty() && !matches(filter)) continue;
    const TIcon& activityIcon = icons.Activity();
    // One empty row parts the tasks being worked on from those waiting.
    if (activityIcon.Name != "waiting") {
      afterBusyRow = true;
    } else if (afterBusyRow) {
      page.append(userKnown ? "<tr><td colspan=5>&nbsp;</td></tr>" : "<tr><td colspan=4>&nbsp;</td></tr>");
      afterBusyRow = false;
    }
    const int number = key.AsInteger();
    char digits[16];
    const char* digitsEnd = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const std::string_view n(digits, static_cast<size_t>(digitsEnd - digits));
    Append(page, "<tr bgcolor=", icons.Color(), " id=", n, "><td align=right valign=top><a href=\"", n, "/",
           defaultDoc, "\">", n, "</a>", icons.Category().Linked, icons.Priority().Linked, "<a href=\"", n, "/",
           defaultDoc, "\">", activityIcon.Markup, "</a></td>");
    if (userKnown) Append(page, "<td valign=top>", links.Solver(p, solver), "</td>");
    const std::string_view moduleText = module.AsStringView();
    Append(page, "<td valign=top>",
           FilterLink(defaultDoc, filter, "modul", std::string(moduleText), HtmlEscape(moduleText)),
           "</td><td valign=top>");
    if (text) p.OutSummary(text->AsStringView(), hasNotes[static_cast<size_t>(row)] != 0, true);
    Append(page, "</td></tr>");
  }
}

void WriteFinishedRows(TPage& p, TDataNavigator& list, bool resolved, const TListFilter& filter) {
  TDataSet& tasks = *p.View.Tasks;
  const TPelmar& document = *p.View.Document;
  const std::string defaultDoc = p.Hooks().DefaultDocName();
  const bool userKnown = p.State.Flags.Has(pfUserKnown);
  TField& key = tasks.FieldByName(p.View.MainKeyField);
  const std::string dateCell = "<td valign=top align=right>%s</td>";
  const TRowLinks links{resolved ? "resolved.htm" : "history.htm", filter};
  TaskIcons icons(p, tasks, links);
  const TFilterMatch matches(p, tasks);
  const TField* solver = tasks.FindField("SolverID");
  bool shaded = false;
  for (list.First(); !list.Eof(); list.Next()) {
    if (!filter.Empty() && !matches(filter)) continue;
    const int number = key.AsInteger();
    p.Out(Format(shaded ? "<tr bgcolor=#E0E0E0 id=%0:d>" : "<tr id=%0:d>", {number}));
    shaded = !shaded;
    p.Out(Format("<td align=right valign=top><a href=\"%0:d/%1:s\">%0:d</a>%2:s<a href=\"%0:d/%1:s\">%3:s</a></td>",
                 {number, defaultDoc, icons.Category().Linked, icons.Activity().Markup}));
    if (resolved) {
      p.Out(Format(dateCell, {TPage::FieldShortDate(tasks, "Resolved")}));
      if (userKnown) p.Out("<td valign=top>" + links.Solver(p, solver) + "</td>");
    } else {
      p.Out(Format(dateCell, {TPage::FieldShortDate(tasks, "Closed")}));
      p.Out(Format(dateCell, {DurationDays(tasks)}));
    }
    p.Out(SummaryCell(p, tasks, document.HasNotes(number), true));
    p.Out("</tr>");
  }
}

// The resolved and the closed tasks: the same page but for the date
// columns and the solver.
void WriteFinishedList(TPage& p, ListPage page) {
  const bool resolved = page == ListPage::Resolved;
  p.Breadcrumb({{CzText(CzWord::Projects), p.RelativeHomeLink("../../")},
                {p.State.DocTitle, std::nullopt},
                {CzText(CzWord::Tasks), p.Hooks().DefaultDocName()},
                {CzText(resolved ? CzWord::Resolved : CzWord::History), std::nullopt}},
               "");
  p.ActionBar(ListCommands(p, std::nullopt, page), 3);
  const TListFilter filter = ListFilter(p);
  WriteFilterLine(p, resolved ? "resolved.htm" : "history.htm", filter);
  if (resolved)
    p.Out(Format("<table border=0><tr><td>ID</td><td>%s</td>%s<td>Text</td></tr>",
                 {CzText(CzWord::ResolvedOn), SolverHeading(p)}));
  else
    // The missing "</td>" after the duration's heading is how the page has
    // always been written; browsers close the cell themselves.
    p.Out(Format("<table border=0><tr><td>ID</td><td>%s</td><td>%s<td>Text</td></tr>",
                 {CzText(CzWord::ClosedOn), CzText(CzWord::Duration)}));
  TDataNavigator* list = resolved ? p.View.ResolvedList : p.View.ClosedList;
  if (list && p.View.Tasks && p.View.Document)
    WriteRows(p, page, *list, filter, [&] { WriteFinishedRows(p, *list, resolved, filter); });
  p.Out("</table>");
}

void WritePendingRows(TPage& p, TDataNavigator& list) {
  TDataSet& table = *list.DataSet();
  const std::string defaultDoc = p.Hooks().DefaultDocName();
  TField& key = table.FieldByName(p.View.MainKeyField);
  TField& document = table.FieldByName("Description");
  TField& notesCount = table.FieldByName("NotesCount");
  for (list.First(); !list.Eof(); list.Next()) {
    const std::string priorityIcon = p.PriorityIcon(p.PriorityCode(table));
    const std::string name = document.AsString();
    p.Out(Format("<tr bgcolor=%s>", {TPage::PriorityColor(priorityIcon)}));
    p.Out(Format("<td align=right valign=top nowrap><a href=\"%6:s/todo/%0:d/%1:s\">%5:s/%0:d%2:s%3:s%4:s</a></td>",
                 {key.AsInteger(), defaultDoc, TPage::RowIcon(p.CategoryIcon(p.CategoryCode(table))),
                  TPage::RowIcon(priorityIcon), TPage::RowIcon(p.ActivityIcon(p.ActivityCode(table), p.StatusCode(table))),
                  TPage::HtmlEscape(name), TPage::UrlEncode(name)}));
    p.Out(SolverCell(p, table));
    p.Out(SummaryCell(p, table, notesCount.AsInteger() > 0, false));
    p.Out("</tr>");
  }
}

}  // namespace

namespace pages {

void WriteOverview(TPage& p) {
  p.Breadcrumb({{CzText(CzWord::Projects), p.RelativeHomeLink("../../")},
                {p.State.DocTitle, std::nullopt},
                {CzText(CzWord::Tasks), std::nullopt}},
               "");
  const bool readOnly = p.View.Document && p.View.Document->ReadOnly();
  p.ActionBar(ListCommands(p, readOnly ? std::nullopt : std::optional<std::string>(""), ListPage::Overview), 3);
  const TListFilter filter = ListFilter(p);
  WriteFilterLine(p, p.Hooks().DefaultDocName(), filter);
  p.Out(Format("<table border=0><tr><td>ID</td>%s<td>Modul</td><td>Text</td></tr>", {SolverHeading(p)}));
  if (p.View.ActiveList && p.View.Tasks && p.View.Document)
    WriteRows(p, ListPage::Overview, *p.View.ActiveList, filter, [&] { WriteOverviewRows(p, filter); });
  p.Out("</table>");
}

void WriteResolvedPage(TPage& p) { WriteFinishedList(p, ListPage::Resolved); }

void WriteHistoryPage(TPage& p) { WriteFinishedList(p, ListPage::History); }

// ---- Tasks of all documents -------------------------------------------------------

void WritePendingPage(TPage& p) {
  p.Hooks().SelectDocument("", "", "", p.View);
  p.Breadcrumb({{CzText(CzWord::Projects), p.Hooks().DefaultDocName()}, {CzText(CzWord::Overview), std::nullopt}},
               "");
  p.ActionBar({{CzText(CzWord::PendingTasks), std::string(".")}}, 0);
  p.Out(Format("<table border=0><tr><td>ID</td><td>%s</td><td>Text</td></tr>", {CzText(CzWord::Solver)}));
  std::unique_ptr<TPendingTasks> pending = p.Hooks().PendingList();
  if (pending && pending->List.DataSet()) WritePendingRows(p, pending->List);
  p.Out("</table>");
}

}  // namespace pages
}  // namespace pv
