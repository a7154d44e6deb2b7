// The task pages: a task's detail page, the forms of the work-flow steps
// and of a new task, and the update action every form submits to. The
// forms encode the task's life cycle as the user sees it: which fields a
// step offers, which values they may take, and the update action decides
// which time stamps a transition sets and where the browser goes next.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/pelmar.h"
#include "document/taskcodes.h"
#include "foundation/dataset.h"
#include "foundation/enums.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "foundation/variant.h"
#include "webui/czwords.h"
#include "webui/pagegen.h"

namespace pv {
namespace {

// Czech labels; the source is UTF-8, pages are CP1250.
std::string Cz(const char* utf8) { return Utf8ToCp1250(utf8); }

// ---- Forms of the work-flow steps --------------------------------------------------

// One form: its title and the seven lists that shape it. An absent allowed
// list allows every value.
struct FormLayout {
  std::string Title;
  std::string Visible;
  std::string CategoryGiven;
  std::optional<std::string> CategoryAllowed;
  std::string StatusDefault;
  std::optional<std::string> StatusAllowed;
  std::string ActivityDefault;
  std::optional<std::string> ActivityAllowed;
  std::string Editable;
};

const char kTaskFields[] = "ID,Category,Activity,Status,Priority,SolverID,Module,Note,Notes.Last,Notes.New";
const char kNewTaskFields[] = "Category,Priority,Module,Note";

FormLayout NewTaskForm(const TPageGenerator& g, const std::string& page) {
  FormLayout form{Cz("Nový"), kNewTaskFields, "", std::nullopt, g.View.DefaultStatus, std::nullopt,
                g.View.DefaultActivity, std::nullopt, kNewTaskFields};
  for (const char* category : kNewTaskCategories) {
    if (page == std::string(category) + ".htm") {
      form.CategoryGiven = category;
      form.CategoryAllowed = category;
    }
  }
  return form;
}

// The resolution statuses a task of the category may take, and the one
// offered first; other categories (the server's "event") allow them all.
struct Resolutions {
  std::string Default;
  std::optional<std::string> Allowed;
};

Resolutions ResolutionsOf(const std::string& category) {
  static const struct {
    const char* category;
    const char* def;
    const char* allowed;
  } table[] = {
      {"bug", "bugFixed", "bugFixed,bugNoReproduce,bugDuplicate,bugPostponed,bugWontFix,bugNotBug"},
      {"task", "taskFixed", "taskFixed,taskDuplicate,taskWontFix,taskAlreadyImplemented"},
      {"feature", "featureImplemented",
       "featureImplemented,featureWontImplement,featureAlreadyImplemented,featureDuplicate"},
      {"question", "questionResponded",
       "questionResponded,questionWontRespond,questionSPAM,questionWaitingForInfo"},
  };
  for (const auto& row : table)
    if (SameText(category, row.category)) return {row.def, std::string(row.allowed)};
  return {"", std::nullopt};
}

// The form of a step on an existing task, nullopt for a page that is none.
std::optional<FormLayout> StepForm(const TPageGenerator& g, const std::string& page) {
  const std::string editAll = "Category,Activity,Status,Priority,SolverID,Module,Note,Notes.Last,Notes.New";
  const std::string resolveFields = "Activity,Status,SolverID,Module,Note,Notes.Last,Notes.New";
  const Resolutions resolutions = ResolutionsOf(g.CategoryCode(*g.View.Tasks));
  if (page == "edit.htm")
    return FormLayout{Cz("Změnit"), kTaskFields, "", std::nullopt, "active", std::string("active"),
                    "notStarted", std::string(kOpenActivities), editAll};
  if (page == "reopen.htm" || page == "reactivate.htm")
    return FormLayout{Cz("Znovuotevřít"), kTaskFields, "", std::nullopt, "active", std::string("active"),
                    "notStarted", std::string(kOpenActivities), editAll};
  if (page == "resolve.htm")
    return FormLayout{Cz("Vyřešit"), kTaskFields, "", std::nullopt, resolutions.Default, resolutions.Allowed,
                    kActivityComplete, std::string(kActivityComplete), resolveFields};
  if (page == "close.htm")
    return FormLayout{Cz("Uzavřít"), kTaskFields, "", std::nullopt, g.View.DefaultStatus, std::nullopt,
                    kActivityClosed, std::string(kActivityClosed), "Activity,Module,Note,Notes.Last,Notes.New"};
  if (page == "resolveclose.htm")
    return FormLayout{Cz("Vyřešit a uzavřít"), kTaskFields, "", std::nullopt, resolutions.Default,
                    resolutions.Allowed, kActivityClosed, std::string(kActivityClosed), resolveFields};
  if (page == "delete.htm")
    return FormLayout{Cz("Smazat"), "ID,Category,Activity,Status,Priority,SolverID,Module,Note", "",
                    std::nullopt, g.View.DefaultStatus, std::nullopt, kActivityDeleted, std::string(kActivityDeleted),
                    "Activity"};
  return std::nullopt;
}

// ---- Field rendering -------------------------------------------------------------

// One enumerated field as its display text (no input name), as a hidden
// input when only one value is allowed, or as a selection list.
std::string SelectField(const TField* field, const TEnum* en, const TEnumTexts& texts,
                        const std::string& inputName, const std::string& def,
                        const std::optional<std::string>& allowed) {
  std::string current = def;
  if (field && !field->IsNull() && en) current = en->NameOf(field->AsInteger(), def);
  if (allowed && !ListHasItem(*allowed, current)) current = def;
  const std::string text = TPageGenerator::HtmlEscape(texts.Text(current));
  if (inputName.empty()) return text;
  auto number = [&](const std::string& code) { return en ? en->ValueOf(code, 0) : 0; };
  if (allowed && SameText(*allowed, current))
    return Format("<input type=hidden name=%s value=%d>", {inputName, number(current)}) + text;
  std::string out = Format("<select name=%s>", {inputName});
  for (const auto& [code, display] : texts.Entries()) {
    if (allowed && !ListHasItem(*allowed, code)) continue;
    out += Format(SameText(code, current) ? "<option value=%d selected>" : "<option value=%d>", {number(code)});
    out += TPageGenerator::HtmlEscape(display) + "</option>";
  }
  return out + "</select>";
}

// The solver as a selection among the users, the empty entry first.
std::string SolverList(TPageGenerator& g, const TField* solver) {
  TUserList users;
  const bool byNumber = g.ListUsers(users);
  std::stable_sort(users.begin(), users.end(),
                   [](const TUserEntry& a, const TUserEntry& b) { return CompareText(a.Name, b.Name) < 0; });
  users.insert(users.begin(), TUserEntry{"", 0});
  const std::string current = solver && !solver->IsNull() ? g.UserDisplayName(*solver) : std::string();
  std::string out = "<select name=SolverID>";
  for (const TUserEntry& user : users) {
    const std::string value = byNumber ? IntToStr(user.Number) : TPageGenerator::AttrEscape(user.Name);
    out += Format(SameText(user.Name, current) ? "<option value=\"%s\" selected>" : "<option value=\"%s\">",
                  {value});
    out += TPageGenerator::HtmlEscape(user.Name) + "</option>";
  }
  return out + "</select>";
}

const char kIconImage[] = "<img src=\"/images/%s.gif\" width=16 height=16 hspace=2>";

std::string TaskText(const TDataSet& table, const std::string& fieldName) {
  const TField* field = table.FindField(fieldName);
  return field ? field->AsString() : std::string();
}

// ---- Detail page -----------------------------------------------------------------

void DetailBreadcrumb(TPageGenerator& g, int state, const std::string& number) {
  const std::string defaultDoc = g.DefaultDocName();
  std::vector<TNavEntry> entries{{CzText(CzWord::Projects), g.RelativeHomeLink("../../../")},
                                 {g.State.DocTitle, std::nullopt}};
  if (state == 0) {
    entries.push_back({CzText(CzWord::Tasks), "../" + defaultDoc + "#" + number});
  } else {
    entries.push_back({CzText(CzWord::Tasks), "../" + defaultDoc});
    if (state == 1)
      entries.push_back({CzText(CzWord::Resolved), "../resolved.htm#" + number});
    else
      entries.push_back({CzText(CzWord::History), "../history.htm#" + number});
  }
  entries.push_back({number, std::nullopt});
  g.Breadcrumb(std::move(entries), "../");
}

void DetailCommands(TPageGenerator& g, int state) {
  using Link = std::optional<std::string>;
  const Link none;
  auto when = [&](bool on, const char* target) { return on ? Link(target) : none; };
  std::vector<TNavEntry> entries{
      {"{new}", when(state == 0, "../")},
      {Cz("Znovuotevřít"), state == 1 ? Link("reactivate.htm") : state == 2 ? Link("reopen.htm") : none},
      {Cz("Změnit"), state == 0 ? Link("edit.htm") : state == 1 ? Link("resolve.htm") : none},
      {Cz("Vyřešit"), when(state == 0, "resolve.htm")},
      {Cz("Uzavřít"), state == 0 ? Link("resolveclose.htm") : state == 1 ? Link("close.htm") : none},
      {"Smazat", Link("delete.htm")}};
  // A read-only document shows the commands it cannot carry out, greyed.
  g.ActionBar(entries, g.View.Document && g.View.Document->ReadOnly() ? -1 : 5);
}

std::string DetailRow(const std::string& label, const std::string& value) {
  return "<tr><td align=right>" + label + "&nbsp;:</td><td>" + value + "</td></tr>";
}

void WriteNotes(TPageGenerator& g) {
  TDataSet& notes = *g.View.TaskNotes;
  TDataNavigator& list = g.View.Document->Notes();
  for (list.First(); !list.Eof(); list.Next()) {
    const TField& created = notes.FieldByName("Created");
    g.Out(Format("<tr><td valign=top align=right>%s&nbsp;:%s</td>",
                 {created.IsNull() ? std::string() : TPageGenerator::NoteTime(created.AsDateTime()),
                  g.UserFieldText(&notes, "ReporterID", "<br>[ %s ]&nbsp;&nbsp;")}));
    g.Out("<td valign=top>" + g.TextToHtml(TaskText(notes, g.View.NoteTextField), false, true, true) +
          "</td></tr>");
  }
}

void WriteDetailPage(TPageGenerator& g, int state) {
  TDataSet& task = *g.View.Tasks;
  const std::string number = IntToStr(task.FieldByName(g.View.MainKeyField).AsInteger());
  DetailBreadcrumb(g, state, number);
  DetailCommands(g, state);
  g.Out("<table>");
  g.Out(DetailRow("ID", number));
  g.Out(DetailRow(Cz("Vytvořen"), TPageGenerator::FieldShortDate(task, "Created")));
  if (state >= 1) g.Out(DetailRow(Cz("Vyřešen"), TPageGenerator::FieldShortDate(task, "Resolved")));
  if (state == 2) g.Out(DetailRow(Cz("Uzavřen"), TPageGenerator::FieldShortDate(task, "Closed")));
  const std::string category = g.CategoryCode(task);
  g.Out(DetailRow("Kategorie", Format(kIconImage, {g.CategoryIcon(category)}) +
                                   SelectField(task.FindField("Category"), g.View.Categories, g.View.CategoryTexts, "",
                                               g.View.DefaultCategory, std::nullopt)));
  g.Out(DetailRow("Aktivita", Format(kIconImage, {g.ActivityIcon(g.ActivityCode(task), g.StatusCode(task))}) +
                                  SelectField(task.FindField("Activity"), g.View.Activities, g.View.ActivityTexts, "",
                                              g.View.DefaultActivity, std::nullopt)));
  g.Out(DetailRow("Stav", SelectField(task.FindField("Status"), g.View.Statuses, g.View.StatusTexts, "",
                                      g.View.DefaultStatus, std::nullopt)));
  if (state == 0)
    g.Out(DetailRow("Priorita", Format(kIconImage, {g.PriorityIcon(g.PriorityCode(task))}) +
                                    SelectField(task.FindField("Priority"), g.View.Priorities, g.View.PriorityTexts, "",
                                                g.View.DefaultPriority, std::nullopt)));
  if (g.State.Flags.Has(pfUserKnown))
    g.Out(DetailRow(CzText(CzWord::Solver), g.UserFieldText(&task, "SolverID", "%s")));
  g.Out(DetailRow("Modul", TPageGenerator::HtmlEscape(TaskText(task, "Module"))));
  g.Out(Format("<tr><td align=right valign=top>Text&nbsp;:%1:s</td><td valign=top>%0:s</td></tr>",
               {g.TextToHtml(TaskText(task, g.View.MainTextField), false, true, true),
                g.UserFieldText(&task, "ReporterID", "<br> [ %s ]&nbsp;&nbsp;")}));
  WriteNotes(g);
  g.Out("</table>");
}

// ---- Task form -------------------------------------------------------------------

void FormBreadcrumb(TPageGenerator& g, const std::string& title, int state, const std::string& number) {
  const std::string defaultDoc = g.DefaultDocName();
  std::vector<TNavEntry> entries{{CzText(CzWord::Projects), g.RelativeHomeLink("../../../")},
                                 {g.State.DocTitle, std::nullopt}};
  if (number.empty()) {
    entries.push_back({CzText(CzWord::Tasks), "../" + defaultDoc});
  } else if (state == 0) {
    entries.push_back({CzText(CzWord::Tasks), "../" + defaultDoc});
    entries.push_back({number, defaultDoc});
  } else {
    entries.push_back({CzText(CzWord::Tasks), std::nullopt});
    if (state == 1)
      entries.push_back({CzText(CzWord::Resolved), std::string("../resolved.htm")});
    else
      entries.push_back({CzText(CzWord::History), std::string("../history.htm")});
    entries.push_back({number, defaultDoc});
  }
  entries.push_back({title, std::nullopt});
  g.Breadcrumb(std::move(entries), "../");
}

// Writes the rows of a form; `task` is the table positioned on the task,
// or null for a new one.
class TaskFormWriter {
 public:
  TaskFormWriter(TPageGenerator& g, const FormLayout& form, TDataSet* task) : g_(g), form_(form), task_(task) {}

  void Write() {
    const bool hasForm = !form_.Editable.empty();
    if (hasForm) g_.Out("<form action=\"../update.exe\" method=get>");
    g_.Out("<table border=0>");
    if (Visible("ID")) g_.Out(DetailRow("ID", IntToStr(Number())));
    if (Visible("Category")) WriteCategory();
    if (Visible("Activity"))
      g_.Out(DetailRow("Aktivita", Select("Activity", g_.View.Activities, g_.View.ActivityTexts, form_.ActivityDefault,
                                          form_.ActivityAllowed)));
    if (Visible("Status"))
      g_.Out(DetailRow("Stav", Select("Status", g_.View.Statuses, g_.View.StatusTexts, form_.StatusDefault,
                                      form_.StatusAllowed)));
    if (Visible("Priority")) {
      const std::string def = task_ ? g_.View.DefaultPriority : g_.RememberedPriority();
      g_.Out(DetailRow("Priorita", Select("Priority", g_.View.Priorities, g_.View.PriorityTexts, def, std::nullopt)));
    }
    if (Visible("SolverID") && g_.State.Flags.Has(pfUserKnown)) WriteSolver();
    if (Visible("Module")) WriteModule();
    if (Visible("Note")) WriteText();
    if (task_ && Visible("Notes.Last") && Editable("Notes.Last")) WriteLastNote();
    if (task_ && Visible("Notes.New") && Editable("Notes.New"))
      g_.Out(Cz("<tr><td align=right valign=top>Nová připomínka&nbsp;:</td><td>") +
             "<textarea name=Notes.New rows=5 cols=100></textarea></td></tr>");
    g_.Out("</table>");
    if (!hasForm) return;
    g_.Out("<center><input type=submit></center>");
    if (Visible("ID")) g_.Out(Format("<input type=hidden name=ID value=%d>", {Number()}));
    g_.Out("</form>");
  }

 private:
  bool Visible(const char* name) const { return ListHasItem(form_.Visible, name); }
  bool Editable(const char* name) const { return ListHasItem(form_.Editable, name); }
  int Number() const { return task_ ? task_->FieldByName(g_.View.MainKeyField).AsInteger() : 0; }
  const TField* Field(const char* name) const { return task_ ? task_->FindField(name) : nullptr; }

  std::string Select(const char* name, const TEnum* en, const TEnumTexts& texts, const std::string& def,
                     const std::optional<std::string>& allowed) const {
    return SelectField(Field(name), en, texts, Editable(name) ? name : "", def, allowed);
  }

  void WriteCategory() {
    std::string def = form_.CategoryGiven;
    if (def.empty()) def = task_ ? g_.View.DefaultCategory : g_.RememberedCategory();
    g_.Out(DetailRow("Kategorie",
                     Select("Category", g_.View.Categories, g_.View.CategoryTexts, def, form_.CategoryAllowed)));
  }

  void WriteSolver() {
    const std::string value =
        Editable("SolverID") ? SolverList(g_, Field("SolverID")) : g_.UserFieldText(task_, "SolverID", "%s");
    g_.Out(DetailRow(CzText(CzWord::Solver), value));
  }

  void WriteModule() {
    const std::string module = task_ ? TaskText(*task_, "Module") : g_.RememberedModule();
    const std::string value = Editable("Module")
                                  ? Format("<input type=text name=Module value=\"%s\">",
                                           {TPageGenerator::AttrEscape(module)})
                                  : TPageGenerator::HtmlEscape(module);
    g_.Out(DetailRow("Modul", value));
  }

  void WriteText() {
    const std::string reporter = g_.UserFieldText(task_, "ReporterID", "<br>[ %s ]&nbsp;&nbsp;");
    const std::string text = task_ ? TaskText(*task_, g_.View.MainTextField) : std::string();
    g_.Out(Format("<tr><td align=right valign=top>Text&nbsp;:%s</td><td>", {reporter}));
    if (Editable("Note"))
      g_.Out("<textarea name=Note rows=5 cols=100>" + g_.TextToHtml(text, true, false, false) + "</textarea>");
    else
      g_.Out(g_.TextToHtml(text, true, true, true));
    g_.Out("</td></tr>");
  }

  void WriteLastNote() {
    TDataNavigator& notes = g_.View.Document->Notes();
    if (notes.IsEmpty()) return;
    notes.Last();
    if (notes.Eof()) return;
    TDataSet& table = *g_.View.TaskNotes;
    g_.Out(Format(Cz("<tr><td align=right valign=top>Poslední připomínka&nbsp;:%s</td><td>"),
                  {g_.UserFieldText(&table, "ReporterID", "<br>[ %s ]&nbsp;&nbsp;")}));
    g_.Out("<textarea name=Notes.Last rows=5 cols=100>" +
           g_.TextToHtml(TaskText(table, g_.View.NoteTextField), true, false, false) + "</textarea></td></tr>");
  }

  TPageGenerator& g_;
  const FormLayout& form_;
  TDataSet* task_;
};

// Pages of deleted tasks are never linked: the update action removes such
// tasks at once, so reaching one is a fault.
int CheckedState(const TPageGenerator& g) {
  const int state = g.StateClass(*g.View.Tasks);
  if (state == 3)
    throw Exception(Format("Assertion failed: task %d is deleted",
                           {g.View.Tasks->FieldByName(g.View.MainKeyField).AsInteger()}));
  return state;
}

// ---- Update action ---------------------------------------------------------------

bool IsFormField(const TPageGenerator& g, const std::string& name) {
  for (const char* f : {"Category", "Activity", "Status", "Priority", "SolverID", "Module"})
    if (SameText(name, f)) return true;
  return SameText(name, g.View.MainTextField);
}

// The submitted values of the form fields, in table order. The number,
// the reporter and the times never come from the request.
void AssignFields(TPageGenerator& g) {
  TDataSet& tasks = *g.View.Tasks;
  for (int i = 0; i < tasks.FieldCount(); ++i) {
    TField& field = tasks.Fields(i);
    if (!IsFormField(g, field.FieldName())) continue;
    const std::string param = g.FieldParamName(field.FieldName());
    if (!g.HasParam(param)) continue;
    if (SameText(field.FieldName(), "SolverID"))
      g.SetSolver(field, g.Param(param));
    else
      field.SetAsString(g.Param(param));
  }
}

// Runs a change of the tables; when it fails halfway (a value the field
// cannot take), the record being edited or inserted is dropped so the
// next request does not post it by moving the cursor.
void ChangeTables(TPageGenerator& g, const std::function<void()>& change) {
  try {
    change();
  } catch (...) {
    for (TDataSet* table : {g.View.Tasks, g.View.TaskNotes}) {
      if (table && (table->State() == TDataSetState::Edit || table->State() == TDataSetState::Insert))
        table->Cancel();
    }
    throw;
  }
}

void InsertTask(TPageGenerator& g, TDateTime now) {
  if (g.View.Document->ReadOnly()) throw ERedirect(g.DefaultDocName());
  TDataSet& tasks = *g.View.Tasks;
  ChangeTables(g, [&] {
    tasks.Append();
    AssignFields(g);
    tasks.FieldByName("Created").SetAsDateTime(now);
    g.View.Document->PostRecord(tasks);
  });
  g.RememberPriority(TPageGenerator::EnumCode(tasks, "Priority", g.View.Priorities, ""));
  g.RememberCategory(TPageGenerator::EnumCode(tasks, "Category", g.View.Categories, ""));
  g.RememberModule(TaskText(tasks, "Module"));
  throw ERedirect(IntToStr(tasks.FieldByName(g.View.MainKeyField).AsInteger()) + "/" + g.DefaultDocName());
}

void StampTimes(TDataSet& task, int before, int after, TDateTime now) {
  TField& resolved = task.FieldByName("Resolved");
  if (after == 1 && before != 1) resolved.SetAsDateTime(now);
  if (after == 2) {
    task.FieldByName("Closed").SetAsDateTime(now);
    // A task resolved before keeps the time it was resolved.
    if (before == 0 || resolved.IsNull()) resolved.SetAsDateTime(now);
  }
}

void ChangeLastNote(TPageGenerator& g, const std::string& value) {
  TDataNavigator& notes = g.View.Document->Notes();
  if (notes.IsEmpty()) return;
  notes.Last();
  if (notes.Eof()) return;
  TDataSet& table = *g.View.TaskNotes;
  const std::string text = Trim(value);
  if (text.empty()) {
    table.Delete();
    return;
  }
  table.Edit();
  table.FieldByName(g.View.NoteTextField).SetAsString(text);
  g.View.Document->PostRecord(table);
}

void AddNote(TPageGenerator& g, const std::string& text, TDateTime now) {
  TDataSet& table = *g.View.TaskNotes;
  table.Append();
  table.FieldByName("Created").SetAsDateTime(now);
  table.FieldByName(g.View.NoteTextField).SetAsString(text);
  g.View.Document->PostRecord(table);
}

void ChangeTask(TPageGenerator& g, int before, TDateTime now) {
  TDataSet& tasks = *g.View.Tasks;
  tasks.Edit();
  AssignFields(g);
  StampTimes(tasks, before, g.StateClass(tasks), now);
  g.View.Document->PostRecord(tasks);
  if (g.HasParam("Notes.Last")) ChangeLastNote(g, g.Param("Notes.Last"));
  const std::string newNote = Trim(g.Param("Notes.New"));
  if (!newNote.empty()) AddNote(g, newNote, now);
}

// Where the browser goes after a change: back to the task while it stays
// in its list or comes back from a finished one, to the list it left when
// it was finished.
std::string TargetAfter(TPageGenerator& g, int before, int after, int number) {
  const std::string task = IntToStr(number) + "/" + g.DefaultDocName();
  if (after == before) return task;
  if (before == 0) return g.DefaultDocName();
  if (before == 1 && after == 2) return "resolved.htm";
  return task;
}

void UpdateTask(TPageGenerator& g, TDateTime now) {
  TDataSet& tasks = *g.View.Tasks;
  int number = 0;
  if (!TryStrToInt(g.Param("ID"), number)) number = 0;
  if (!tasks.Locate(g.View.MainKeyField, TVariant(number))) throw ERedirect(g.DefaultDocName());
  const bool readOnly = g.View.Document->ReadOnly();
  const int before = g.StateClass(tasks);
  if (!readOnly) ChangeTables(g, [&] { ChangeTask(g, before, now); });
  const int after = g.StateClass(tasks);
  if (after == 3) {
    if (!readOnly) tasks.Delete();
    throw ERedirect(before == 1 ? "resolved.htm" : before == 2 ? "history.htm" : g.DefaultDocName());
  }
  throw ERedirect(TargetAfter(g, before, after, number));
}

}  // namespace

// ---- Entry points ----------------------------------------------------------------

void TPageGenerator::WriteTaskPage(const std::string& page) {
  if (page == DefaultDocName()) {
    WriteDetailPage(*this, CheckedState(*this));
    return;
  }
  const std::optional<FormLayout> form = StepForm(*this, page);
  if (!form) return;  // not a page of a task: the frame alone
  const int state = CheckedState(*this);
  FormBreadcrumb(*this, form->Title, state, IntToStr(View.Tasks->FieldByName(View.MainKeyField).AsInteger()));
  TaskFormWriter(*this, *form, View.Tasks).Write();
}

void TPageGenerator::WriteNewTaskForm(const std::string& page) {
  const FormLayout form = NewTaskForm(*this, page);
  FormBreadcrumb(*this, form.Title, 0, "");
  TaskFormWriter(*this, form, nullptr).Write();
}

void TPageGenerator::SetSolver(TField& field, const std::string& value) {
  if (value.empty() || value == "0") {
    field.Clear();
    return;
  }
  TUserList users;
  const bool byNumber = ListUsers(users);
  int number = 0;
  const bool isNumber = TryStrToInt(value, number);
  for (const TUserEntry& user : users) {
    if (byNumber ? isNumber && user.Number == number : SameText(user.Name, value)) {
      field.SetAsString(byNumber ? IntToStr(number) : user.Name);
      return;
    }
  }
  field.Clear();
}

void TPageGenerator::DoUpdate() {
  if (!View.Document || !View.Tasks || !View.TaskNotes) throw ERedirect(DefaultDocName());
  const TDateTime now = CurrentTime();
  if (!HasParam("ID"))
    InsertTask(*this, now);
  else
    UpdateTask(*this, now);
}

}  // namespace pv
