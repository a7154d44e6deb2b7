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
#include "webui/pages.h"

namespace pv {
namespace {

// Czech labels; the source is UTF-8, pages are CP1250.
std::string Cz(const char* utf8) { return Utf8ToCp1250(utf8); }

// ---- Forms of the work-flow steps --------------------------------------------------

// One form: its title and the seven lists that shape it. An absent allowed
// list allows every value.
struct FormLayout {
  std::string Title;
  // Comma-separated field names the form shows; a field is an input only when Editable also names
  // it, and the other shown fields are rendered as text.
  std::string Visible;
  // When not empty, this category is offered first and overrides both the stored and the
  // remembered default (see WriteCategory).
  std::string CategoryGiven;
  std::optional<std::string> CategoryAllowed;
  std::string StatusDefault;
  std::optional<std::string> StatusAllowed;
  std::string ActivityDefault;
  std::optional<std::string> ActivityAllowed;
  // When empty, Write emits no form tag and no submit button, so the page is display only; every
  // layout built in this file names at least one field here.
  std::string Editable;
};

// Notes.Last and Notes.New are not task columns: the writer renders them as text areas, and
// ChangeTask reads them as request parameters separate from AssignFields.
const char kTaskFields[] = "ID,Category,Activity,Status,Priority,SolverID,Module,Note,Notes.Last,Notes.New";
const char kNewTaskFields[] = "Category,Priority,Module,Note";

// For each category c in kNewTaskCategories, the page c + ".htm" fixes the category to c and
// allows only c, so SelectField renders it as a hidden input; any other page leaves every category
// open.
FormLayout NewTaskForm(const TPage& p, const std::string& page) {
  FormLayout form{Cz("Nový"), kNewTaskFields, "", std::nullopt, p.View.DefaultStatus, std::nullopt,
                p.View.DefaultActivity, std::nullopt, kNewTaskFields};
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

// Categories are compared with SameText, so case does not matter; an unknown category gets an
// empty default and no allowed list, which lets SelectField keep the stored status.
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
std::optional<FormLayout> StepForm(const TPage& p, const std::string& page) {
  // Resolving may change neither Category nor Priority, which is the one difference between
  // resolveFields and editAll.
  const std::string editAll = "Category,Activity,Status,Priority,SolverID,Module,Note,Notes.Last,Notes.New";
  const std::string resolveFields = "Activity,Status,SolverID,Module,Note,Notes.Last,Notes.New";
  // Runs before the page name is checked and reads the current task record, so View.Tasks must be
  // set and positioned even for a page that turns out to be none.
  const Resolutions resolutions = ResolutionsOf(p.CategoryCode(*p.View.Tasks));
  // Status is allowed only as "active", so it goes out as a hidden input and editing an open task
  // keeps it active; activity may be any of kOpenActivities, with notStarted used when the stored
  // one is not among them.
  if (page == "edit.htm")
    return FormLayout{Cz("Změnit"), kTaskFields, "", std::nullopt, "active", std::string("active"),
                    "notStarted", std::string(kOpenActivities), editAll};
  // Reopen and reactivate share the edit layout and differ only in the title, so both send a
  // finished task back to active status.
  if (page == "reopen.htm" || page == "reactivate.htm")
    return FormLayout{Cz("Znovuotevřít"), kTaskFields, "", std::nullopt, "active", std::string("active"),
                    "notStarted", std::string(kOpenActivities), editAll};
  // Activity is fixed to kActivityComplete and sent hidden, while the status list is narrowed to
  // the category's resolutions; for example, a bug whose status is "active" is offered "bugFixed"
  // first.
  if (page == "resolve.htm")
    return FormLayout{Cz("Vyřešit"), kTaskFields, "", std::nullopt, resolutions.Default, resolutions.Allowed,
                    kActivityComplete, std::string(kActivityComplete), resolveFields};
  // Status is shown but is not editable here, so closing keeps the status the task was resolved
  // with; only the activity changes.
  if (page == "close.htm")
    return FormLayout{Cz("Uzavřít"), kTaskFields, "", std::nullopt, p.View.DefaultStatus, std::nullopt,
                    kActivityClosed, std::string(kActivityClosed), "Activity,Module,Note,Notes.Last,Notes.New"};
  if (page == "resolveclose.htm")
    return FormLayout{Cz("Vyřešit a uzavřít"), kTaskFields, "", std::nullopt, resolutions.Default,
                    resolutions.Allowed, kActivityClosed, std::string(kActivityClosed), resolveFields};
  // Only Activity is editable and it is fixed to kActivityDeleted, so submitting sends the
  // deleting activity and UpdateTask then removes the record; no note fields appear.
  if (page == "delete.htm")
    return FormLayout{Cz("Smazat"), "ID,Category,Activity,Status,Priority,SolverID,Module,Note", "",
                    std::nullopt, p.View.DefaultStatus, std::nullopt, kActivityDeleted, std::string(kActivityDeleted),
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
  // The stored integer is turned back into its code, and NameOf falls back to def when the number
  // has no name.
  if (field && !field->IsNull() && en) current = en->NameOf(field->AsInteger(), def);
  // A stored value that the step does not allow is replaced by the step's default; for example,
  // "active" on the resolve form of a task becomes "taskFixed".
  if (allowed && !ListHasItem(*allowed, current)) current = def;
  const std::string text = TPage::HtmlEscape(texts.Text(current));
  // An empty input name is how callers ask for read-only display text.
  if (inputName.empty()) return text;
  // Codes that the enum does not know, or any code when there is no enum, are submitted as 0.
  auto number = [&](const std::string& code) { return en ? en->ValueOf(code, 0) : 0; };
  // SameText compares the whole allowed list with the code, so the hidden input applies only to a
  // list of exactly one item that equals the current value.
  if (allowed && SameText(*allowed, current))
    return Format("<input type=hidden name=%s value=%d>", {inputName, number(current)}) + text;
  std::string out = Format("<select name=%s>", {inputName});
  // Options follow the order of the texts' entries, not the enum order, with disallowed codes
  // skipped.
  for (const auto& [code, display] : texts.Entries()) {
    if (allowed && !ListHasItem(*allowed, code)) continue;
    out += Format(SameText(code, current) ? "<option value=%d selected>" : "<option value=%d>", {number(code)});
    out += TPage::HtmlEscape(display) + "</option>";
  }
  return out + "</select>";
}

// The solver as a selection among the users, the empty entry first.
std::string SolverList(TPage& p, const TField* solver) {
  TUserList users;
  // The result tells whether users are identified by number; SetSolver makes the same call to read
  // the submitted value back the same way.
  const bool byNumber = p.Hooks().ListUsers(users);
  // A stable sort keeps users whose names compare equal in the order ListUsers gave them.
  std::stable_sort(users.begin(), users.end(),
                   [](const TUserEntry& a, const TUserEntry& b) { return CompareText(a.Name, b.Name) < 0; });
  // This entry submits "0" or an empty name, and SetSolver clears the field for both.
  users.insert(users.begin(), TUserEntry{"", 0});
  // The selection is matched by display name, so the user whose Name equals the stored solver's
  // display text is marked selected.
  const std::string current = solver && !solver->IsNull() ? p.Hooks().UserDisplayName(*solver) : std::string();
  std::string out = "<select name=SolverID>";
  for (const TUserEntry& user : users) {
    const std::string value = byNumber ? IntToStr(user.Number) : TPage::AttrEscape(user.Name);
    out += Format(SameText(user.Name, current) ? "<option value=\"%s\" selected>" : "<option value=\"%s\">",
                  {value});
    out += TPage::HtmlEscape(user.Name) + "</option>";
  }
  return out + "</select>";
}

// The %s takes an icon name from CategoryIcon, ActivityIcon or PriorityIcon.
const char kIconImage[] = "<img src=\"/images/%s.gif\" width=16 height=16 hspace=2>";

// A missing field yields an empty string rather than an error.
std::string TaskText(const TDataSet& table, const std::string& fieldName) {
  const TField* field = table.FindField(fieldName);
  return field ? field->AsString() : std::string();
}

// ---- Detail page -----------------------------------------------------------------

void DetailBreadcrumb(TPage& p, int state, const std::string& number) {
  const std::string defaultDoc = p.Hooks().DefaultDocName();
  std::vector<TNavEntry> entries{{CzText(CzWord::Projects), p.RelativeHomeLink("../../../")},
                                 {p.State.DocTitle, std::nullopt}};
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
  p.Breadcrumb(std::move(entries), "../");
}

// Each command links only in the states where it applies: Change on a resolved task opens the
// resolve form, and Close on an open task opens resolveclose; Delete links in every state.
void DetailCommands(TPage& p, int state) {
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
  p.ActionBar(entries, p.View.Document && p.View.Document->ReadOnly() ? -1 : 5);
}

// Label and value go in unescaped, so callers escape user text before passing it.
std::string DetailRow(const std::string& label, const std::string& value) {
  return "<tr><td align=right>" + label + "&nbsp;:</td><td>" + value + "</td></tr>";
}

// Moving the document's notes navigator changes the current record of View.TaskNotes, so each
// field is read inside the loop, after the cursor has moved.
void WriteNotes(TPage& p) {
  TDataSet& notes = *p.View.TaskNotes;
  TDataNavigator& list = p.View.Document->Notes();
  for (list.First(); !list.Eof(); list.Next()) {
    const TField& created = notes.FieldByName("Created");
    p.Out(Format("<tr><td valign=top align=right>%s&nbsp;:%s</td>",
                 {created.IsNull() ? std::string() : TPage::NoteTime(created.AsDateTime()),
                  p.UserFieldText(&notes, "ReporterID", "<br>[ %s ]&nbsp;&nbsp;")}));
    p.Out("<td valign=top>" + p.TextToHtml(TaskText(notes, p.View.NoteTextField), false, true, true) +
          "</td></tr>");
  }
}

// State comes from CheckedState and so is 0, 1 or 2; the Resolved row appears from state 1 and the
// Closed row only in state 2.
void WriteDetailPage(TPage& p, int state) {
  TDataSet& task = *p.View.Tasks;
  const std::string number = IntToStr(task.FieldByName(p.View.MainKeyField).AsInteger());
  DetailBreadcrumb(p, state, number);
  DetailCommands(p, state);
  p.Out("<table>");
  p.Out(DetailRow("ID", number));
  p.Out(DetailRow(Cz("Vytvořen"), TPage::FieldShortDate(task, "Created")));
  // Resolved rows show FieldShortDate of the Resolved column, which StampTimes fills when a task
  // leaves the open state.
  if (state >= 1) p.Out(DetailRow(Cz("Vyřešen"), TPage::FieldShortDate(task, "Resolved")));
  if (state == 2) p.Out(DetailRow(Cz("Uzavřen"), TPage::FieldShortDate(task, "Closed")));
  const std::string category = p.CategoryCode(task);
  p.Out(DetailRow("Kategorie", Format(kIconImage, {p.CategoryIcon(category)}) +
                                   SelectField(task.FindField("Category"), p.View.Categories, p.View.CategoryTexts, "",
                                               p.View.DefaultCategory, std::nullopt)));
  p.Out(DetailRow("Aktivita", Format(kIconImage, {p.ActivityIcon(p.ActivityCode(task), p.StatusCode(task))}) +
                                  SelectField(task.FindField("Activity"), p.View.Activities, p.View.ActivityTexts, "",
                                              p.View.DefaultActivity, std::nullopt)));
  p.Out(DetailRow("Stav", SelectField(task.FindField("Status"), p.View.Statuses, p.View.StatusTexts, "",
                                      p.View.DefaultStatus, std::nullopt)));
  // Priority is shown only for open tasks.
  if (state == 0)
    p.Out(DetailRow("Priorita", Format(kIconImage, {p.PriorityIcon(p.PriorityCode(task))}) +
                                    SelectField(task.FindField("Priority"), p.View.Priorities, p.View.PriorityTexts, "",
                                                p.View.DefaultPriority, std::nullopt)));
  // Solver names are shown only when the page's flags say the user is known, matching the
  // condition in TaskFormWriter::Write.
  if (p.State.Flags.Has(pfUserKnown))
    p.Out(DetailRow(CzText(CzWord::Solver), p.UserFieldText(&task, "SolverID", "%s")));
  p.Out(DetailRow("Modul", TPage::HtmlEscape(TaskText(task, "Module"))));
  // The indexed format puts the reporter (argument 1) under the label and the task text (argument
  // 0) in the value cell.
  p.Out(Format("<tr><td align=right valign=top>Text&nbsp;:%1:s</td><td valign=top>%0:s</td></tr>",
               {p.TextToHtml(TaskText(task, p.View.MainTextField), false, true, true),
                p.UserFieldText(&task, "ReporterID", "<br> [ %s ]&nbsp;&nbsp;")}));
  WriteNotes(p);
  p.Out("</table>");
}

// ---- Task form -------------------------------------------------------------------

void FormBreadcrumb(TPage& p, const std::string& title, int state, const std::string& number) {
  const std::string defaultDoc = p.Hooks().DefaultDocName();
  std::vector<TNavEntry> entries{{CzText(CzWord::Projects), p.RelativeHomeLink("../../../")},
                                 {p.State.DocTitle, std::nullopt}};
  if (number.empty()) {
    entries.push_back({CzText(CzWord::Tasks), "../" + defaultDoc});
  } else if (state == 0) {
    entries.push_back({CzText(CzWord::Tasks), "../" + defaultDoc});
    entries.push_back({number, defaultDoc});
  } else {
    // A finished task's Tasks crumb has no link; the way back goes through the resolved or history
    // list instead.
    entries.push_back({CzText(CzWord::Tasks), std::nullopt});
    if (state == 1)
      entries.push_back({CzText(CzWord::Resolved), std::string("../resolved.htm")});
    else
      entries.push_back({CzText(CzWord::History), std::string("../history.htm")});
    entries.push_back({number, defaultDoc});
  }
  entries.push_back({title, std::nullopt});
  p.Breadcrumb(std::move(entries), "../");
}

// Writes the rows of a form; `task` is the table positioned on the task,
// or null for a new one.
class TaskFormWriter {
 public:
  // Only references are kept, so the layout and the task table must outlive the writer; both entry
  // points use it within a single statement.
  TaskFormWriter(TPage& p, const FormLayout& form, TDataSet* task) : p_(p), form_(form), task_(task) {}

  void Write() {
    const bool hasForm = !form_.Editable.empty();
    // The form is submitted with GET to the update action, which DoUpdate handles.
    if (hasForm) p_.Out("<form action=\"../update.exe\" method=get>");
    p_.Out("<table border=0>");
    // Number() is 0 without a task, but no layout for a new task shows ID.
    if (Visible("ID")) p_.Out(DetailRow("ID", IntToStr(Number())));
    if (Visible("Category")) WriteCategory();
    if (Visible("Activity"))
      p_.Out(DetailRow("Aktivita", Select("Activity", p_.View.Activities, p_.View.ActivityTexts, form_.ActivityDefault,
                                          form_.ActivityAllowed)));
    if (Visible("Status"))
      p_.Out(DetailRow("Stav", Select("Status", p_.View.Statuses, p_.View.StatusTexts, form_.StatusDefault,
                                      form_.StatusAllowed)));
    if (Visible("Priority")) {
      // A new task starts from the priority that InsertTask remembered after the previous insert.
      const std::string def = task_ ? p_.View.DefaultPriority : p_.RememberedPriority();
      p_.Out(DetailRow("Priorita", Select("Priority", p_.View.Priorities, p_.View.PriorityTexts, def, std::nullopt)));
    }
    if (Visible("SolverID") && p_.State.Flags.Has(pfUserKnown)) WriteSolver();
    if (Visible("Module")) WriteModule();
    if (Visible("Note")) WriteText();
    // Note fields need an existing task: the last note belongs to it, and a new one is added to it
    // by ChangeTask.
    if (task_ && Visible("Notes.Last") && Editable("Notes.Last")) WriteLastNote();
    if (task_ && Visible("Notes.New") && Editable("Notes.New"))
      p_.Out(Cz("<tr><td align=right valign=top>Nová připomínka&nbsp;:</td><td>") +
             "<textarea name=Notes.New rows=5 cols=100></textarea></td></tr>");
    p_.Out("</table>");
    if (!hasForm) return;
    p_.Out("<center><input type=submit></center>");
    // The hidden ID is what makes DoUpdate update instead of insert; new-task forms never show ID,
    // so they always insert.
    if (Visible("ID")) p_.Out(Format("<input type=hidden name=ID value=%d>", {Number()}));
    p_.Out("</form>");
  }

 private:
  bool Visible(const char* name) const { return ListHasItem(form_.Visible, name); }
  bool Editable(const char* name) const { return ListHasItem(form_.Editable, name); }
  // Reads the key through View.MainKeyField, the same column UpdateTask later locates by.
  int Number() const { return task_ ? task_->FieldByName(p_.View.MainKeyField).AsInteger() : 0; }
  const TField* Field(const char* name) const { return task_ ? task_->FindField(name) : nullptr; }

  std::string Select(const char* name, const TEnum* en, const TEnumTexts& texts, const std::string& def,
                     const std::optional<std::string>& allowed) const {
    // A field the form shows but does not edit is sent as display text with no input, so
    // AssignFields leaves its stored value alone.
    return SelectField(Field(name), en, texts, Editable(name) ? name : "", def, allowed);
  }

  void WriteCategory() {
    std::string def = form_.CategoryGiven;
    // An existing task falls back to the view default, and a new one to the category of the last
    // insert.
    if (def.empty()) def = task_ ? p_.View.DefaultCategory : p_.RememberedCategory();
    p_.Out(DetailRow("Kategorie",
                     Select("Category", p_.View.Categories, p_.View.CategoryTexts, def, form_.CategoryAllowed)));
  }

  void WriteSolver() {
    const std::string value =
        Editable("SolverID") ? SolverList(p_, Field("SolverID")) : p_.UserFieldText(task_, "SolverID", "%s");
    p_.Out(DetailRow(CzText(CzWord::Solver), value));
  }

  void WriteModule() {
    // New tasks start from the module remembered by the last insert.
    const std::string module = task_ ? TaskText(*task_, "Module") : p_.RememberedModule();
    // The value goes into an attribute, so it is attribute-escaped; read-only display uses HTML
    // escaping.
    const std::string value = Editable("Module")
                                  ? Format("<input type=text name=Module value=\"%s\">",
                                           {TPage::AttrEscape(module)})
                                  : TPage::HtmlEscape(module);
    p_.Out(DetailRow("Modul", value));
  }

  void WriteText() {
    const std::string reporter = p_.UserFieldText(task_, "ReporterID", "<br>[ %s ]&nbsp;&nbsp;");
    const std::string text = task_ ? TaskText(*task_, p_.View.MainTextField) : std::string();
    p_.Out(Format("<tr><td align=right valign=top>Text&nbsp;:%s</td><td>", {reporter}));
    if (Editable("Note"))
      p_.Out("<textarea name=Note rows=5 cols=100>" + p_.TextToHtml(text, true, false, false) + "</textarea>");
    else
      p_.Out(p_.TextToHtml(text, true, true, true));
    p_.Out("</td></tr>");
  }

  // The note that Last() leaves current is the one read from View.TaskNotes; a task with no notes
  // writes no row.
  void WriteLastNote() {
    TDataNavigator& notes = p_.View.Document->Notes();
    if (notes.IsEmpty()) return;
    notes.Last();
    if (notes.Eof()) return;
    TDataSet& table = *p_.View.TaskNotes;
    p_.Out(Format(Cz("<tr><td align=right valign=top>Poslední připomínka&nbsp;:%s</td><td>"),
                  {p_.UserFieldText(&table, "ReporterID", "<br>[ %s ]&nbsp;&nbsp;")}));
    p_.Out("<textarea name=Notes.Last rows=5 cols=100>" +
           p_.TextToHtml(TaskText(table, p_.View.NoteTextField), true, false, false) + "</textarea></td></tr>");
  }

  TPage& p_;
  const FormLayout& form_;
  TDataSet* task_;
};

// Pages of deleted tasks are never linked: the update action removes such
// tasks at once, so reaching one is a fault.
int CheckedState(const TPage& p) {
  const int state = p.StateClass(*p.View.Tasks);
  if (state == 3)
    throw Exception(Format("Assertion failed: task %d is deleted",
                           {p.View.Tasks->FieldByName(p.View.MainKeyField).AsInteger()}));
  return state;
}

// ---- Update action ---------------------------------------------------------------

bool IsFormField(const TPage& p, const std::string& name) {
  for (const char* f : {"Category", "Activity", "Status", "Priority", "SolverID", "Module"})
    if (SameText(name, f)) return true;
  return SameText(name, p.View.MainTextField);
}

// The submitted values of the form fields, in table order. The number,
// the reporter and the times never come from the request.
void AssignFields(TPage& p) {
  TDataSet& tasks = *p.View.Tasks;
  for (int i = 0; i < tasks.FieldCount(); ++i) {
    TField& field = tasks.Fields(i);
    if (!IsFormField(p, field.FieldName())) continue;
    // Request parameter names come from FieldParamName and need not equal the column name.
    const std::string param = p.FieldParamName(field.FieldName());
    if (!p.HasParam(param)) continue;
    // The solver is checked against the user list instead of being stored as sent.
    if (SameText(field.FieldName(), "SolverID"))
      p.SetSolver(field, p.Param(param));
    else
      field.SetAsString(p.Param(param));
  }
}

// Runs a change of the tables; when it fails halfway (a value the field
// cannot take), the record being edited or inserted is dropped so the
// next request does not post it by moving the cursor.
void ChangeTables(TPage& p, const std::function<void()>& change) {
  try {
    change();
  } catch (...) {
    for (TDataSet* table : {p.View.Tasks, p.View.TaskNotes}) {
      if (table && (table->State() == TDataSetState::Edit || table->State() == TDataSetState::Insert))
        table->Cancel();
    }
    throw;
  }
}

// Read-only documents accept no insert; the browser is sent to the task list.
void InsertTask(TPage& p, TDateTime now) {
  if (p.View.Document->ReadOnly()) throw ERedirect(p.Hooks().DefaultDocName());
  TDataSet& tasks = *p.View.Tasks;
  ChangeTables(p, [&] {
    tasks.Append();
    AssignFields(p);
    // Set after AssignFields, which could not have set Created anyway.
    tasks.FieldByName("Created").SetAsDateTime(now);
    p.View.Document->PostRecord(tasks);
  });
  // The remembered values are read from the posted record and become the defaults of the next
  // new-task form.
  p.RememberPriority(TPage::EnumCode(tasks, "Priority", p.View.Priorities, ""));
  p.RememberCategory(TPage::EnumCode(tasks, "Category", p.View.Categories, ""));
  p.RememberModule(TaskText(tasks, "Module"));
  // Success also ends in a redirect exception, here to the new task's detail page,
  // "<number>/<default doc>".
  throw ERedirect(IntToStr(tasks.FieldByName(p.View.MainKeyField).AsInteger()) + "/" + p.Hooks().DefaultDocName());
}

// For example, 0 to 1 stamps Resolved, 1 to 1 leaves it, and 1 to 2 stamps Closed and keeps
// Resolved; Closed is stamped whenever the result is state 2, including for an already closed
// task.
void StampTimes(TDataSet& task, int before, int after, TDateTime now) {
  TField& resolved = task.FieldByName("Resolved");
  if (after == 1 && before != 1) resolved.SetAsDateTime(now);
  if (after == 2) {
    task.FieldByName("Closed").SetAsDateTime(now);
    // A task resolved before keeps the time it was resolved.
    if (before == 0 || resolved.IsNull()) resolved.SetAsDateTime(now);
  }
}

// A blank value, after trimming, deletes the last note instead of emptying it.
void ChangeLastNote(TPage& p, const std::string& value) {
  TDataNavigator& notes = p.View.Document->Notes();
  if (notes.IsEmpty()) return;
  notes.Last();
  if (notes.Eof()) return;
  TDataSet& table = *p.View.TaskNotes;
  const std::string text = Trim(value);
  if (text.empty()) {
    table.Delete();
    return;
  }
  table.Edit();
  table.FieldByName(p.View.NoteTextField).SetAsString(text);
  p.View.Document->PostRecord(table);
}

// Only the time and text are set here; no reporter is assigned.
void AddNote(TPage& p, const std::string& text, TDateTime now) {
  TDataSet& table = *p.View.TaskNotes;
  table.Append();
  table.FieldByName("Created").SetAsDateTime(now);
  table.FieldByName(p.View.NoteTextField).SetAsString(text);
  p.View.Document->PostRecord(table);
}

// The new state is derived from the assigned fields before posting, so the stamps go out in the
// same post as the change.
void ChangeTask(TPage& p, int before, TDateTime now) {
  TDataSet& tasks = *p.View.Tasks;
  tasks.Edit();
  AssignFields(p);
  StampTimes(tasks, before, p.StateClass(tasks), now);
  p.View.Document->PostRecord(tasks);
  // Notes.Last is sent only by forms that showed that note, so an absent parameter leaves the note
  // alone.
  if (p.HasParam("Notes.Last")) ChangeLastNote(p, p.Param("Notes.Last"));
  const std::string newNote = Trim(p.Param("Notes.New"));
  // Blank input adds no note.
  if (!newNote.empty()) AddNote(p, newNote, now);
}

// Where the browser goes after a change: back to the task while it stays
// in its list or comes back from a finished one, to the list it left when
// it was finished.
std::string TargetAfter(TPage& p, int before, int after, int number) {
  const std::string task = IntToStr(number) + "/" + p.Hooks().DefaultDocName();
  if (after == before) return task;
  if (before == 0) return p.Hooks().DefaultDocName();
  if (before == 1 && after == 2) return "resolved.htm";
  return task;
}

void UpdateTask(TPage& p, TDateTime now) {
  TDataSet& tasks = *p.View.Tasks;
  int number = 0;
  // An ID that does not parse becomes 0, which then goes through the same lookup as any other
  // number.
  if (!TryStrToInt(p.Param("ID"), number)) number = 0;
  // A task that cannot be found sends the browser to the task list.
  if (!tasks.Locate(p.View.MainKeyField, TVariant(number))) throw ERedirect(p.Hooks().DefaultDocName());
  const bool readOnly = p.View.Document->ReadOnly();
  const int before = p.StateClass(tasks);
  // A read-only document skips the change, so after equals before and the browser simply returns
  // to the task.
  if (!readOnly) ChangeTables(p, [&] { ChangeTask(p, before, now); });
  const int after = p.StateClass(tasks);
  // A task moved to the deleted state is removed at once and the browser returns to the list it
  // was in, which keeps CheckedState from ever seeing it.
  if (after == 3) {
    if (!readOnly) tasks.Delete();
    throw ERedirect(before == 1 ? "resolved.htm" : before == 2 ? "history.htm" : p.Hooks().DefaultDocName());
  }
  throw ERedirect(TargetAfter(p, before, after, number));
}

}  // namespace

// ---- Entry points ----------------------------------------------------------------

namespace pages {

void WriteTaskPage(TPage& p, const std::string& form) {
  // The default document name of a task folder is its detail page; every other name is looked up
  // as a step form.
  if (form == p.Hooks().DefaultDocName()) {
    WriteDetailPage(p, CheckedState(p));
    return;
  }
  const std::optional<FormLayout> layout = StepForm(p, form);
  if (!layout) return;  // not a page of a task: the frame alone
  // Checked after the layout is found, so an unknown page never needs a valid task state.
  const int state = CheckedState(p);
  FormBreadcrumb(p, layout->Title, state, IntToStr(p.View.Tasks->FieldByName(p.View.MainKeyField).AsInteger()));
  TaskFormWriter(p, *layout, p.View.Tasks).Write();
}

void WriteNewTaskForm(TPage& p, const std::string& form) {
  const FormLayout layout = NewTaskForm(p, form);
  // Number is empty and state 0, so the trail leads only back to the task list.
  FormBreadcrumb(p, layout.Title, 0, "");
  TaskFormWriter(p, layout, nullptr).Write();
}

void DoUpdate(TPage& p) {
  // All three are needed: UpdateTask reads notes through the document and both tables.
  if (!p.View.Document || !p.View.Tasks || !p.View.TaskNotes) throw ERedirect(p.Hooks().DefaultDocName());
  const TDateTime now = p.Hooks().CurrentTime();
  // Forms for new tasks carry no ID, which is why this branch inserts.
  if (!p.HasParam("ID"))
    InsertTask(p, now);
  else
    UpdateTask(p, now);
}

}  // namespace pages

// "" and "0" come from the empty entry of SolverList and clear the field.
void TPage::SetSolver(TField& field, const std::string& value) const {
  if (value.empty() || value == "0") {
    field.Clear();
    return;
  }
  TUserList users;
  const bool byNumber = hooks_.ListUsers(users);
  int number = 0;
  const bool isNumber = TryStrToInt(value, number);
  for (const TUserEntry& user : users) {
    // The submitted value is matched by number when ListUsers reports numbered users, otherwise by
    // name ignoring case; a value that matches no user clears the field.
    if (byNumber ? isNumber && user.Number == number : SameText(user.Name, value)) {
      // Stores the number as text, or the user's own spelling of the name rather than the
      // submitted one.
      field.SetAsString(byNumber ? IntToStr(number) : user.Name);
      return;
    }
  }
  field.Clear();
}

}  // namespace pv
