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
#include "document/todobook.h"
#include "foundation/dataset.h"
#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "webui/czwords.h"
#include "webui/listrows.h"
#include "webui/pagegen.h"

namespace pv {

namespace {

const char kIconCell3[] =
    "<img src=\"/images/%2:s.gif\" border=0 width=16 height=16 hspace=2>"
    "<img src=\"/images/%3:s.gif\" border=0 width=16 height=16 hspace=2>"
    "<img src=\"/images/%4:s.gif\" border=0 width=16 height=16 hspace=2></a></td>";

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
bool IsOpenModifiedDocument(TPageGenerator& g, const std::string& path) {
  if (!g.OpenDocumentModified()) return false;
  const std::string open = g.DocumentFileBase();
  return !open.empty() && SameText(path + ".pelmar", open + ".pelmar");
}

}  // namespace

void TPageGenerator::WriteDocumentIndex() {
  Breadcrumb({{CzText(CzWord::Projects), std::nullopt}}, "");
  if (HasPendingPage())
    ActionBar({{CzText(CzWord::PendingTasks), std::string("pending.htm")}}, 0);
  else
    ActionBar({}, -1);
  Out("<table border=0>");

  TTodoBook& book = Book();
  std::vector<IndexRow> rows;
  for (int i = 0; i < book.Count(); ++i) {
    const TTodoBookEntry& entry = book.Items(i);
    if (!entry.Exists()) continue;
    std::optional<TDateTime> time;
    if (IsOpenModifiedDocument(*this, entry.Path())) {
      time = CurrentTime();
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
    row.SortText = (time ? SortTime(*time) : std::string(14, '0')) + (entry.Remote() ? "1" : "0") +
                   entry.Name();
    row.Name = entry.Name();
    row.Time = time ? NoteTime(*time) : std::string();
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const IndexRow& a, const IndexRow& b) {
    return CompareText(a.SortText, b.SortText) < 0;
  });
  // Newest first: the sort is ascending, the page reads it backwards.
  const std::string defaultDoc = DefaultDocName();
  for (auto row = rows.rbegin(); row != rows.rend(); ++row)
    Out(Format("<tr><td><a href=\"%0:s/todo/%2:s\"><img src=\"/images/book.%3:s.gif\" border=0 width=16 "
               "height=16 hspace=2>%1:s</a></td><td align=right>%4:s</td></tr>",
               {UrlEncode(row->Name), HtmlEscape(row->Name), defaultDoc, row->Kind, row->Time}));
  Out("</table>");
}

// ---- A document's lists ----------------------------------------------------------

namespace {

enum class ListPage { Overview, Resolved, History };

// The command row of the list pages: the new-task icons, then the three
// lists, the current one as ".", an empty one without link.
std::vector<TNavEntry> ListCommands(TPageGenerator& g, const std::optional<std::string>& newPrefix,
                                    ListPage current) {
  auto link = [&](ListPage page, const TDataNavigator* list, const std::string& target) {
    if (page == current) return std::optional<std::string>(".");
    if (list && list->IsEmpty()) return std::optional<std::string>();
    return std::optional<std::string>(target);
  };
  return {{"{new}", newPrefix},
          {CzText(CzWord::Current), link(ListPage::Overview, nullptr, g.DefaultDocName())},
          {CzText(CzWord::Resolved), link(ListPage::Resolved, g.View.ResolvedList, "resolved.htm")},
          {CzText(CzWord::History), link(ListPage::History, g.View.ClosedList, "history.htm")}};
}

// The key of a list page's rows as this request would write them; none
// when the program gives no stamp for its hooks.
std::optional<TListRowsKey> RowsKey(TPageGenerator& g, ListPage page, const TDataNavigator& list) {
  const std::optional<uint64_t> stamp = g.ListRowsStamp();
  if (!stamp || !g.View.Tasks || !g.View.Document || !g.View.Document->MainNotes()) return std::nullopt;
  TListRowsKey key;
  key.Page = static_cast<int>(page);
  key.List = list.Generation();
  key.Tasks = g.View.Tasks->Generation();
  key.Notes = g.View.Document->MainNotes()->Generation();
  key.ProgramStamp = *stamp;
  key.Enums[0] = g.View.Categories;
  key.Enums[1] = g.View.Statuses;
  key.Enums[2] = g.View.Activities;
  key.Enums[3] = g.View.Priorities;
  key.DefaultCategory = g.View.DefaultCategory;
  key.DefaultStatus = g.View.DefaultStatus;
  key.DefaultActivity = g.View.DefaultActivity;
  key.DefaultPriority = g.View.DefaultPriority;
  key.DefaultDoc = g.DefaultDocName();
  key.LinkPrefix = g.State.LinkPrefix;
  key.KeyField = g.View.MainKeyField;
  key.TextField = g.View.MainTextField;
  key.UserKnown = g.State.Flags.Has(pfUserKnown);
  return key;
}

// Appends a list page's rows: those kept from an earlier request when
// nothing they are made from has changed since, otherwise the ones `write`
// appends, which are then kept. Rows are kept only when writing them
// changed nothing they depend on (walking a list ends a pending change).
template <typename Write>
void WriteRows(TPageGenerator& g, ListPage page, TDataNavigator& list, Write write) {
  std::optional<TListRowsKey> key = RowsKey(g, page, list);
  if (key) {
    if (const std::string* rows = g.ListRows().Find(*key)) {
      g.Page.append(*rows);
      return;
    }
  }
  const size_t start = g.Page.size();
  write();
  if (key && key == RowsKey(g, page, list))
    g.ListRows().Store(std::move(*key), std::string_view(g.Page).substr(start));
}

std::string SolverHeading(const TPageGenerator& g) {
  return g.State.Flags.Has(pfUserKnown) ? "<td>" + CzText(CzWord::Solver) + "</td>" : std::string();
}

std::string SolverCell(TPageGenerator& g, const TDataSet& table) {
  return "<td valign=top>" + g.UserFieldText(&table, "SolverID", "%s") + "</td>";
}

std::string SummaryCell(const TPageGenerator& g, const TDataSet& table, bool hasMore, bool resolve) {
  const TField* text = table.FindField(g.View.MainTextField);
  const std::string summary = text ? g.Summary(text->AsString(), hasMore, resolve) : std::string();
  return "<td valign=top>" + summary + "</td>";
}

// Whole days from creation to closing. A missing time counts as day zero,
// as the stored value reads.
std::string DurationDays(const TDataSet& table) {
  const double days = table.FieldByName("Closed").AsDateTime() - table.FieldByName("Created").AsDateTime();
  return IntToStr(static_cast<int64_t>(std::abs(days)));
}

// The icons of a task's enumerated fields and its row colour depend on the
// fields' numbers alone (or on their being empty), and a page meets only a
// handful of combinations: each is worked out once a page.
class TaskIcons {
 public:
  TaskIcons(const TPageGenerator& g, const TDataSet& tasks)
      : g_(g),
        tasks_(tasks),
        category_(tasks.FindField("Category")),
        priority_(tasks.FindField("Priority")),
        activity_(tasks.FindField("Activity")),
        status_(tasks.FindField("Status")) {}

  const std::string& Category() {
    return Find(categories_, Slot(category_), [&] { return g_.CategoryIcon(g_.CategoryCode(tasks_)); });
  }
  const std::string& Priority() {
    return Find(priorities_, Slot(priority_), [&] { return g_.PriorityIcon(g_.PriorityCode(tasks_)); });
  }
  // Row colour "#RRGGBB" by the priority.
  const std::string& Color() {
    return Find(colors_, Slot(priority_), [&] { return TPageGenerator::PriorityColor(Priority()); });
  }
  const std::string& Activity() {
    return Find(activities_, std::pair(Slot(activity_), Slot(status_)),
                [&] { return g_.ActivityIcon(g_.ActivityCode(tasks_), g_.StatusCode(tasks_)); });
  }

 private:
  static constexpr uint64_t kEmpty = uint64_t{1} << 32;
  static uint64_t Slot(const TField* field) {
    return !field || field->IsNull() ? kEmpty : static_cast<uint32_t>(field->AsInteger());
  }
  template <typename Map, typename Compute>
  static const std::string& Find(Map& known, const typename Map::key_type& key, Compute compute) {
    auto it = known.find(key);
    if (it == known.end()) it = known.emplace(key, compute()).first;
    return it->second;
  }

  const TPageGenerator& g_;
  const TDataSet& tasks_;
  const TField* category_;
  const TField* priority_;
  const TField* activity_;
  const TField* status_;
  std::unordered_map<uint64_t, std::string> categories_, priorities_, colors_;
  std::map<std::pair<uint64_t, uint64_t>, std::string> activities_;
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

const char kIconStart[] = "<img src=\"/images/";
const char kIconEnd[] = ".gif\" border=0 width=16 height=16 hspace=2>";

void WriteOverviewRows(TPageGenerator& g) {
  TDataSet& tasks = *g.View.Tasks;
  const TPelmar& document = *g.View.Document;
  const std::string defaultDoc = g.DefaultDocName();
  const bool userKnown = g.State.Flags.Has(pfUserKnown);
  TField& key = tasks.FieldByName(g.View.MainKeyField);
  TField& module = tasks.FieldByName("Module");
  const TField* solver = tasks.FindField("SolverID");
  const TField* text = tasks.FindField(g.View.MainTextField);
  TaskIcons icons(g, tasks);
  std::string& page = g.Page;
  // A row takes some 350 bytes, with a web link in the text 800; growing a
  // page of thousands of rows step by step would copy it over and over.
  // Reserved memory the page does not fill is never touched.
  TDataNavigator& list = *g.View.ActiveList;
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
    const std::string& activityIcon = icons.Activity();
    // One empty row parts the tasks being worked on from those waiting.
    if (activityIcon != "waiting") {
      afterBusyRow = true;
    } else if (afterBusyRow) {
      page.append(userKnown ? "<tr><td colspan=5>&nbsp;</td></tr>" : "<tr><td colspan=4>&nbsp;</td></tr>");
      afterBusyRow = false;
    }
    const int number = key.AsInteger();
    char digits[16];
    const char* digitsEnd = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const std::string_view n(digits, static_cast<size_t>(digitsEnd - digits));
    Append(page, "<tr bgcolor=", icons.Color(), "><a name=", n, "></a><td align=right valign=top><a href=\"", n,
           "/", defaultDoc, "\">", n, kIconStart, icons.Category(), kIconEnd, kIconStart, icons.Priority(), kIconEnd,
           kIconStart, activityIcon, kIconEnd, "</a></td>");
    if (userKnown) Append(page, "<td valign=top>", g.UserFieldText(solver, "%s"), "</td>");
    Append(page, "<td valign=top>");
    g.OutHtmlEscape(module.AsStringView());
    Append(page, "</td><td valign=top>");
    if (text) g.OutSummary(text->AsStringView(), hasNotes[static_cast<size_t>(row)] != 0, true);
    Append(page, "</td></tr>");
  }
}

void WriteFinishedRows(TPageGenerator& g, TDataNavigator& list, bool resolved) {
  TDataSet& tasks = *g.View.Tasks;
  const TPelmar& document = *g.View.Document;
  const std::string defaultDoc = g.DefaultDocName();
  const bool userKnown = g.State.Flags.Has(pfUserKnown);
  TField& key = tasks.FieldByName(g.View.MainKeyField);
  const std::string dateCell = "<td valign=top align=right>%s</td>";
  TaskIcons icons(g, tasks);
  bool shaded = false;
  for (list.First(); !list.Eof(); list.Next()) {
    const int number = key.AsInteger();
    g.Out(shaded ? "<tr bgcolor=#E0E0E0>" : "<tr>");
    shaded = !shaded;
    g.Out(Format("<a name=%0:d></a><td align=right valign=top><a href=\"%0:d/%1:s\">%0:d"
                 "<img src=\"/images/%2:s.gif\" border=0 width=16 height=16 hspace=2>"
                 "<img src=\"/images/%3:s.gif\" border=0 width=16 height=16 hspace=2></a></td>",
                 {number, defaultDoc, icons.Category(), icons.Activity()}));
    if (resolved) {
      g.Out(Format(dateCell, {TPageGenerator::FieldShortDate(tasks, "Resolved")}));
      if (userKnown) g.Out(SolverCell(g, tasks));
    } else {
      g.Out(Format(dateCell, {TPageGenerator::FieldShortDate(tasks, "Closed")}));
      g.Out(Format(dateCell, {DurationDays(tasks)}));
    }
    g.Out(SummaryCell(g, tasks, document.HasNotes(number), true));
    g.Out("</tr>");
  }
}

// The resolved and the closed tasks: the same page but for the date
// columns and the solver.
void WriteFinishedList(TPageGenerator& g, ListPage page) {
  const bool resolved = page == ListPage::Resolved;
  g.Breadcrumb({{CzText(CzWord::Projects), g.RelativeHomeLink("../../")},
                {g.State.DocTitle, std::nullopt},
                {CzText(CzWord::Tasks), g.DefaultDocName()},
                {CzText(resolved ? CzWord::Resolved : CzWord::History), std::nullopt}},
               "");
  g.ActionBar(ListCommands(g, std::nullopt, page), 3);
  if (resolved)
    g.Out(Format("<table border=0><tr><td>ID</td><td>%s</td>%s<td>Text</td></tr>",
                 {CzText(CzWord::ResolvedOn), SolverHeading(g)}));
  else
    // The missing "</td>" after the duration's heading is how the page has
    // always been written; browsers close the cell themselves.
    g.Out(Format("<table border=0><tr><td>ID</td><td>%s</td><td>%s<td>Text</td></tr>",
                 {CzText(CzWord::ClosedOn), CzText(CzWord::Duration)}));
  TDataNavigator* list = resolved ? g.View.ResolvedList : g.View.ClosedList;
  if (list && g.View.Tasks && g.View.Document)
    WriteRows(g, page, *list, [&] { WriteFinishedRows(g, *list, resolved); });
  g.Out("</table>");
}

void WritePendingRows(TPageGenerator& g, TDataNavigator& list) {
  TDataSet& table = *list.DataSet();
  const std::string defaultDoc = g.DefaultDocName();
  TField& key = table.FieldByName(g.View.MainKeyField);
  TField& document = table.FieldByName("Description");
  TField& notesCount = table.FieldByName("NotesCount");
  for (list.First(); !list.Eof(); list.Next()) {
    const std::string priorityIcon = g.PriorityIcon(g.PriorityCode(table));
    const std::string name = document.AsString();
    g.Out(Format("<tr bgcolor=%s>", {TPageGenerator::PriorityColor(priorityIcon)}));
    g.Out(Format(std::string("<td align=right valign=top nowrap><a href=\"%6:s/todo/%0:d/%1:s\">%5:s/%0:d") +
                     kIconCell3,
                 {key.AsInteger(), defaultDoc, g.CategoryIcon(g.CategoryCode(table)), priorityIcon,
                  g.ActivityIcon(g.ActivityCode(table), g.StatusCode(table)), TPageGenerator::HtmlEscape(name),
                  TPageGenerator::UrlEncode(name)}));
    g.Out(SolverCell(g, table));
    g.Out(SummaryCell(g, table, notesCount.AsInteger() > 0, false));
    g.Out("</tr>");
  }
}

}  // namespace

void TPageGenerator::WriteOverview() {
  Breadcrumb({{CzText(CzWord::Projects), RelativeHomeLink("../../")},
              {State.DocTitle, std::nullopt},
              {CzText(CzWord::Tasks), std::nullopt}},
             "");
  const bool readOnly = View.Document && View.Document->ReadOnly();
  ActionBar(ListCommands(*this, readOnly ? std::nullopt : std::optional<std::string>(""), ListPage::Overview),
            3);
  Out(Format("<table border=0><tr><td>ID</td>%s<td>Modul</td><td>Text</td></tr>", {SolverHeading(*this)}));
  if (View.ActiveList && View.Tasks && View.Document)
    WriteRows(*this, ListPage::Overview, *View.ActiveList, [this] { WriteOverviewRows(*this); });
  Out("</table>");
}

void TPageGenerator::WriteResolvedPage() { WriteFinishedList(*this, ListPage::Resolved); }

void TPageGenerator::WriteHistoryPage() { WriteFinishedList(*this, ListPage::History); }

// ---- Tasks of all documents -------------------------------------------------------

void TPageGenerator::WritePendingPage() {
  SelectDocument("", "", "", View);
  Breadcrumb({{CzText(CzWord::Projects), DefaultDocName()}, {CzText(CzWord::Overview), std::nullopt}}, "");
  ActionBar({{CzText(CzWord::PendingTasks), std::string(".")}}, 0);
  Out(Format("<table border=0><tr><td>ID</td><td>%s</td><td>Text</td></tr>", {CzText(CzWord::Solver)}));
  std::unique_ptr<TPendingTasks> pending = PendingList();
  if (pending && pending->List.DataSet()) WritePendingRows(*this, pending->List);
  Out("</table>");
}

}  // namespace pv
