// The generator's routing, hooks' defaults, request parameters and the
// values it derives from tasks (codes, icons, colours, dates). The page
// frame is in pagegen_frame.cpp.
#include "webui/pagegen.h"

#include <algorithm>
#include <cmath>

#include "document/pelmar.h"
#include "foundation/dataset.h"
#include "foundation/enums.h"
#include "foundation/filesystem.h"
#include "foundation/stream.h"
#include "foundation/text.h"
#include "foundation/variant.h"
#include "resources/cfgreader.h"
#include "webui/listrows.h"

namespace pv {

TPendingTasks::TPendingTasks() = default;
TPendingTasks::~TPendingTasks() = default;

TPageGenerator::TPageGenerator() : listRows_(std::make_unique<TListRowsCache>()) {}
TPageGenerator::~TPageGenerator() = default;

// ---- Hooks with a default ------------------------------------------------------

bool TPageGenerator::ListUsers(TUserList& users) {
  users.clear();
  return false;
}

std::string TPageGenerator::UserDisplayName(const TField& field) { return field.AsString(); }

bool TPageGenerator::HasPendingPage() { return false; }

bool TPageGenerator::OpenDocumentModified() { return false; }

std::unique_ptr<TPendingTasks> TPageGenerator::PendingList() { return nullptr; }

TDateTime TPageGenerator::CurrentTime() { return Now(); }

std::optional<uint64_t> TPageGenerator::ListRowsStamp() { return std::nullopt; }

// ---- Routing ---------------------------------------------------------------------

std::string TPageGenerator::Generate(const TPageRequest& request) {
  std::string page;
  Generate(request, page);
  return page;
}

void TPageGenerator::Generate(const TPageRequest& request, std::string& out) {
  // The user the program set before the page; the page's document log-on
  // may set another for this page only.
  const std::string user = State.UserName;
  TPageState state;
  state.Flags = request.Flags;
  state.Segments = request.Segments;
  state.PathText = request.PathText;
  state.Params = request.Params;
  State = std::move(state);
  SetUser(user);
  View = TDocumentView();
  // The pages append to Page: lend it the caller's buffer for this page.
  Page.clear();
  Page.swap(out);
  try {
    Out(PageHead());
    WriteBody(request);
    Out(PageFooter(State.ShowFileName));
  } catch (...) {
    Page.swap(out);
    SetUser(user);
    throw;
  }
  Page.swap(out);
  SetUser(user);
}

void TPageGenerator::WriteBody(const TPageRequest& request) {
  // The top-level pages are reached only with exactly one segment: a path
  // such as "about.htm/x" is a document named "about.htm".
  if (State.PathText == "about.htm")
    WriteAboutPage();
  else if (State.PathText == DefaultDocName())
    WriteDocumentIndex();
  else if (State.PathText == "pending.htm" && HasPendingPage())
    WritePendingPage();
  else
    WriteDocumentPage(request);
}

void TPageGenerator::WriteDocumentPage(const TPageRequest& request) {
  State.DocName = UrlDecode(Segment(0));
  State.DocTitle = SelectDocument(State.DocName, request.User, request.Password, View);
  const bool todoFolder = Segment(1) == "todo";
  if (State.DocTitle.empty() && State.Flags.Has(pfEmbedded) && todoFolder && Segment(2) == DefaultDocName()) {
    WriteEmptyDocumentPage();
    return;
  }
  if (State.DocTitle.empty() || !todoFolder) throw ERedirect(HomeUrl());
  if (!View.Tasks) throw Exception("The document '" + State.DocName + "' has no task table");
  State.ShowFileName = true;
  const std::string page = Segment(2);
  if (page == DefaultDocName())
    WriteOverview();
  else if (page == "resolved.htm")
    WriteResolvedPage();
  else if (page == "history.htm")
    WriteHistoryPage();
  else if (page == "update.exe")
    DoUpdate();
  else if (page == "0")
    WriteNewTaskForm(Segment(3));
  else
    WriteTaskByNumber();
}

// The embedded browser asks for the task list of a document that cannot
// be opened (yet): it gets the bare navigation line instead of a redirect.
void TPageGenerator::WriteEmptyDocumentPage() {
  Breadcrumb({{"Projekty", RelativeHomeLink("../../")}, {State.DocName, {}}, {Utf8ToCp1250("Úkoly"), {}}}, "");
}

namespace {

// A decimal number with an optional sign; 0 for anything else.
int32_t DecimalOrZero(const std::string& text) {
  size_t pos = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (pos >= text.size()) return 0;
  int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    if (text[pos] < '0' || text[pos] > '9') return 0;
    value = value * 10 + (text[pos] - '0');
    if (value > INT32_MAX) return 0;
  }
  return text[0] == '-' ? static_cast<int32_t>(-value) : static_cast<int32_t>(value);
}

}  // namespace

void TPageGenerator::WriteTaskByNumber() {
  const int32_t number = DecimalOrZero(Segment(2));
  // A number without a task leaves the page empty between frame and footer.
  if (!View.Tasks->Locate(View.MainKeyField, TVariant(number))) return;
  WriteTaskPage(Segment(3));
}

void TPageGenerator::WriteAboutPage() {
  Out(Utf8ToCp1250("<a href=\"javascript:history.back(1)\">&lt;&lt;</a> | Nápověda \\ O Aplikaci<hr>"));
  const std::string path = ResourceReader().ResourcePath("about.txt", 2);
  const std::string about = OSFileSystem().OpenStream(path, 0)->ReadRest();
  Out(TextToHtml(about, false, true, false));
}

// ---- Requests --------------------------------------------------------------------

void TPageGenerator::SetUser(const std::string& name) {
  State.UserName = name;
  if (name.empty())
    State.Flags.Exclude(pfUserKnown);
  else
    State.Flags.Include(pfUserKnown);
}

namespace {

std::string ReplaceFirst(const std::string& text, std::string_view what, const std::string& with) {
  const size_t at = text.find(what);
  if (at == std::string::npos) return text;
  return text.substr(0, at) + with + text.substr(at + what.size());
}

}  // namespace

std::string TPageGenerator::HomeLinkUrl() {
  if (State.Flags.Has(pfFullNavigation)) return DefaultDocName();
  if (HomeLink.empty()) return {};
  return ReplaceAll(HomeLink, "%s", State.DocName);
}

std::optional<std::string> TPageGenerator::RelativeHomeLink(const std::string& up) {
  const std::string home = HomeLinkUrl();
  if (home.empty()) return std::nullopt;
  return up + home;
}

std::string TPageGenerator::FieldParamName(const std::string& fieldName) const {
  if (SameText(fieldName, View.MainKeyField)) return "ID";
  if (SameText(fieldName, View.MainTextField)) return "Note";
  return fieldName;
}

std::string TPageGenerator::UserFieldText(const TDataSet* table, const std::string& fieldName,
                                          const std::string& tmpl) {
  return UserFieldText(table ? table->FindField(fieldName) : nullptr, tmpl);
}

std::string TPageGenerator::UserFieldText(const TField* field, const std::string& tmpl) {
  if (!field || field->AsStringView().empty()) return {};
  const std::string name = UserDisplayName(*field);
  if (name.empty()) return {};
  if (tmpl == "%s") return HtmlEscape(name);  // the list pages' cells, thousands a page
  return ReplaceFirst(tmpl, "%s", HtmlEscape(name));
}

bool TPageGenerator::HasParam(std::string_view name) const {
  return std::any_of(State.Params.begin(), State.Params.end(), [&](const auto& p) { return p.first == name; });
}

std::string TPageGenerator::Param(std::string_view name) const {
  for (const auto& [key, value] : State.Params)
    if (key == name) return value;
  return {};
}

std::string TPageGenerator::Segment(size_t i) const {
  return i < State.Segments.size() ? State.Segments[i] : std::string();
}

// ---- Values remembered for the next new task ---------------------------------------

std::string TPageGenerator::RememberedCategory() {
  return View.Document ? View.Document->GetParam("Category", View.DefaultCategory) : View.DefaultCategory;
}
void TPageGenerator::RememberCategory(const std::string& code) {
  if (View.Document) View.Document->SetParam("Category", code);
}
std::string TPageGenerator::RememberedModule() { return View.Document ? View.Document->GetParam("Module", "") : ""; }
void TPageGenerator::RememberModule(const std::string& module) {
  if (View.Document) View.Document->SetParam("Module", module);
}
std::string TPageGenerator::RememberedPriority() {
  return View.Document ? View.Document->GetParam("Priority", View.DefaultPriority) : View.DefaultPriority;
}
void TPageGenerator::RememberPriority(const std::string& code) {
  if (View.Document) View.Document->SetParam("Priority", code);
}

// ---- Note text -------------------------------------------------------------------

std::string TPageGenerator::ResolveTodoLink(const std::string& reference) const {
  return TodoLinkUrl(State.LinkPrefix, reference);
}

std::string TPageGenerator::TextToHtml(std::string_view text, bool asSource, bool rich, bool resolve) const {
  if (!resolve) return pv::TextToHtml(text, asSource, rich);
  return pv::TextToHtml(text, asSource, rich, [this](const std::string& ref) { return ResolveTodoLink(ref); });
}

std::string TPageGenerator::Summary(std::string_view text, bool hasMore, bool resolve) const {
  if (!resolve) return pv::Summary(text, hasMore);
  return pv::Summary(text, hasMore, [this](const std::string& ref) { return ResolveTodoLink(ref); });
}

void TPageGenerator::OutSummary(std::string_view text, bool hasMore, bool resolve) {
  if (!resolve) return pv::AppendSummary(Page, text, hasMore);
  pv::AppendSummary(Page, text, hasMore, [this](const std::string& ref) { return ResolveTodoLink(ref); });
}

}  // namespace pv
