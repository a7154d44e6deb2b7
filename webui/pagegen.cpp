// The generator's routing and hooks' defaults, and what a page takes from
// its request (user, parameters, links, remembered values, note text).
// The page frame is in pagegen_frame.cpp, the values a page derives from
// tasks in pagegen_task.cpp.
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
#include "webui/pages.h"

namespace pv {

// Routes each request to a page body, supplies the default answers of the generator's hooks and
// gives TPage what it reads from its request. Generate makes a TPage over the caller's buffer and
// hands it to WritePage. WritePage copies the request's flags, segments, path and parameters into
// the page's state and sets the user from LogonUser. It then writes either the change feed alone,
// or head, body and footer. WriteBody picks a top-level page by the whole path text; any other
// path goes to WriteDocumentPage, which selects the document named by segment 0 and dispatches on
// segment 2. The remembered values are kept as parameters of the selected document, so they need a
// document to be selected first.
TPendingTasks::TPendingTasks() = default;
TPendingTasks::~TPendingTasks() = default;

// ListRows dereferences listRows_ without a check, so it is made here and lives as long as the
// generator, across requests.
TPageGenerator::TPageGenerator() : listRows_(std::make_unique<TListRowsCache>()) {}
TPageGenerator::~TPageGenerator() = default;

// ---- Hooks with a default ------------------------------------------------------

bool TPageGenerator::ListUsers(TUserList& users) {
  // The list is cleared even though false is returned, so a caller never keeps entries from an
  // earlier call.
  users.clear();
  return false;
}

std::string TPageGenerator::UserDisplayName(const TField& field) { return field.AsString(); }

bool TPageGenerator::HasPendingPage() { return false; }

bool TPageGenerator::OpenDocumentModified() { return false; }

std::unique_ptr<TPendingTasks> TPageGenerator::PendingList() { return nullptr; }

TDateTime TPageGenerator::CurrentTime() { return Now(); }

std::optional<uint64_t> TPageGenerator::ListRowsStamp() { return std::nullopt; }

std::string TPageGenerator::LogonUser() { return {}; }

bool TPageGenerator::HasAllChangesFeed() { return false; }

std::vector<TChangeSource> TPageGenerator::AllChangeSources() { return {}; }

std::string TPageGenerator::ProgramName() { return "Pelmar"; }

bool TPageGenerator::SearchesAllDocuments() { return false; }

std::vector<TFoundTask> TPageGenerator::SearchAllDocuments(const TSearchQuery&) { return {}; }

// ---- Routing ---------------------------------------------------------------------

std::string TPageGenerator::Generate(const TPageRequest& request) {
  std::string page;
  // The reply is dropped; callers of this overload get only the text.
  Generate(request, page);
  return page;
}

TPageReply TPageGenerator::Generate(const TPageRequest& request, std::string& out) {
  TKeptParts kept;
  return Generate(request, out, kept);
}

TPageReply TPageGenerator::Generate(const TPageRequest& request, std::string& out, TKeptParts& kept) {
  // kept is cleared first, so an error thrown by WritePage leaves it empty rather than holding the
  // parts of a previous page.
  kept.clear();
  const size_t start = out.size();
  TPage page(*this, out);
  WritePage(page, request);
  kept = page.Writer.TakeKept();
  // The writer counts offsets in out itself, which may already hold text; subtracting start makes
  // them page-relative, e.g. with 100 bytes already in out, a part at 340 gets Offset 240.
  for (TKeptPart& part : kept) part.Offset -= start;
  return std::move(page.State.Reply);
}

void TPageGenerator::WritePage(TPage& page, const TPageRequest& request) {
  page.State.Flags = request.Flags;
  page.State.Segments = request.Segments;
  page.State.PathText = request.PathText;
  page.State.Params = request.Params;
  // SetUser must follow the copy of Flags: it sets or clears pfUserKnown in them, and the copy
  // would overwrite that.
  page.SetUser(LogonUser());
  // A change feed is a complete Atom document, so it gets no HTML head or footer.
  if (IsChangeFeed(page.State)) {
    WriteChangeFeed(page, request);
    return;
  }
  page.Out(page.PageHead());
  WriteBody(page, request);
  // ShowFileName is read only after the body, because WriteDocumentPage sets it while routing.
  page.Out(page.PageFooter(page.State.ShowFileName));
}

void TPageGenerator::WriteBody(TPage& page, const TPageRequest& request) {
  // The top-level pages are reached only with exactly one segment: a path
  // such as "about.htm/x" is a document named "about.htm".
  const std::string& path = page.State.PathText;
  // The pending and search pages fall through to the document page when their hook answers false,
  // so such a path is taken as a document name.
  if (path == "about.htm")
    WriteAboutPage(page);
  else if (path == DefaultDocName())
    WriteDocumentIndex(page);
  else if (path == "pending.htm" && HasPendingPage())
    WritePendingPage(page);
  else if (path == "hledat.htm" && SearchesAllDocuments())
    WriteSearchPage(page);
  else
    WriteDocumentPage(page, request);
}

bool TPageGenerator::SelectPageDocument(TPage& page, const TPageRequest& request) {
  TPageState& state = page.State;
  // With no segments the name is empty, which SelectDocument takes as a deselect.
  state.DocName = UrlDecode(page.Segment(0));
  state.DocTitle = SelectDocument(state.DocName, request.User, request.Password, page.View);
  // A document's own log-on replaces the user taken from LogonUser.
  if (page.View.LogonUser) page.SetUser(*page.View.LogonUser);
  return !state.DocTitle.empty();
}

void TPageGenerator::WriteDocumentPage(TPage& page, const TPageRequest& request) {
  TPageState& state = page.State;
  SelectPageDocument(page, request);
  const bool todoFolder = page.Segment(1) == "todo";
  if (state.DocTitle.empty() && state.Flags.Has(pfEmbedded) && todoFolder &&
      page.Segment(2) == DefaultDocName()) {
    WriteEmptyDocumentPage(page);
    return;
  }
  if (state.DocTitle.empty() || !todoFolder) throw ERedirect(HomeUrl());
  // The task pages and the lists dereference Tasks, so a document without a task table fails here.
  if (!page.View.Tasks) throw Exception("The document '" + state.DocName + "' has no task table");
  state.ShowFileName = true;
  const std::string name = page.Segment(2);
  if (name == DefaultDocName())
    WriteOverview(page);
  else if (name == "resolved.htm")
    WriteResolvedPage(page);
  else if (name == "history.htm")
    WriteHistoryPage(page);
  else if (name == "update.exe")
    DoUpdate(page);
  else if (name == "hledat.htm")
    WriteSearchPage(page);
  else if (name == "0")
    WriteNewTaskForm(page, page.Segment(3));
  else
    WriteTaskByNumber(page);
}

// The embedded browser asks for the task list of a document that cannot
// be opened (yet): it gets the bare navigation line instead of a redirect.
void TPageGenerator::WriteEmptyDocumentPage(TPage& page) {
  page.Breadcrumb(
      {{"Projekty", page.RelativeHomeLink("../../")}, {page.State.DocName, {}}, {Utf8ToCp1250("Úkoly"), {}}}, "");
}

namespace {

// A decimal number with an optional sign; 0 for anything else.
int32_t DecimalOrZero(const std::string& text) {
  // Examples: "+42" gives 42, "-7" gives -7, "-", "" and "12a" give 0, and "2147483648" gives 0,
  // and so does "-2147483648", because the check happens before the sign is applied.
  size_t pos = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (pos >= text.size()) return 0;
  int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    if (text[pos] < '0' || text[pos] > '9') return 0;
    value = value * 10 + (text[pos] - '0');
    // Checked after each digit, so the int64 value never exceeds 10 * INT32_MAX + 9 and cannot
    // overflow.
    if (value > INT32_MAX) return 0;
  }
  return text[0] == '-' ? static_cast<int32_t>(-value) : static_cast<int32_t>(value);
}

}  // namespace

void TPageGenerator::WriteTaskByNumber(TPage& page) {
  const int32_t number = DecimalOrZero(page.Segment(2));
  // A number without a task leaves the page empty between frame and footer.
  if (!page.View.Tasks->Locate(page.View.MainKeyField, TVariant(number))) return;
  WriteTaskPage(page, page.Segment(3));
}

void TPageGenerator::WriteAboutPage(TPage& page) {
  // The back link uses the browser's history, since this page has no fixed parent.
  page.Out(Utf8ToCp1250("<a href=\"javascript:history.back(1)\">&lt;&lt;</a> | Nápověda \\ O Aplikaci<hr>"));
  const std::string path = ResourceReader().ResourcePath("about.txt", 2);
  const std::string about = OSFileSystem().OpenStream(path, 0)->ReadRest();
  page.Out(page.TextToHtml(about, false, true, false));
}

// ---- The page handed over --------------------------------------------------------

bool KeptPartsFit(std::string_view page, const TKeptParts& kept) {
  // Parts must come in ascending order, must not overlap, and must lie wholly inside the page; end
  // is where the previous part stopped. The size test subtracts from page.size() so it cannot
  // overflow. Example: in a 100-byte page, parts at 10 (20 bytes) and at 25 fail, because 25 < 30.
  size_t end = 0;
  for (const TKeptPart& part : kept) {
    const size_t size = part.Text->Text().size();
    if (part.Offset < end || part.Offset > page.size() || page.size() - part.Offset < size) return false;
    end = part.Offset + size;
  }
  return true;
}

namespace {

// Calls plain(text) for the stretches written for the request and
// piece(part) for the kept texts, in the order of the page.
template <typename Plain, typename Piece>
void ForEachPart(std::string_view page, const TKeptParts& kept, Plain plain, Piece piece) {
  static const TKeptParts kNone;
  // When the parts do not fit, the whole page is treated as plain text, so the tag and the
  // compressed form still cover every byte.
  const TKeptParts& parts = KeptPartsFit(page, kept) ? kept : kNone;
  size_t at = 0;
  for (const TKeptPart& part : parts) {
    plain(page.substr(at, part.Offset - at));
    piece(*part.Text);
    // at moves past the kept text, so its bytes in page are never passed to plain as well.
    at = part.Offset + part.Text->Text().size();
  }
  // This is the tail after the last part, possibly empty.
  plain(page.substr(at));
}

}  // namespace

std::string PageETag(std::string_view page, const TKeptParts& kept, std::string_view suffix) {
  TPartsETag tag;
  // Plain bytes are hashed as they are, while a kept text adds only its digest and length.
  ForEachPart(
      page, kept, [&](std::string_view text) { tag.AddBytes(text); },
      [&](const TKeptText& text) { tag.AddDigest(text.Digest(), text.Text().size()); });
  return tag.Finish(suffix);
}

void GzipPage(TGzipJoiner& joiner, std::string_view page, const TKeptParts& kept, std::string& out) {
  // The pieces first: a failure to make one leaves out as it was.
  for (const TKeptPart& part : kept) part.Text->Piece();
  out.clear();
  joiner.Begin(out);
  ForEachPart(
      page, kept, [&](std::string_view text) { joiner.AppendPlain(text); },
      [&](const TKeptText& text) { joiner.AppendPiece(text.Piece()); });
  joiner.Finish();
}

// ---- Page bodies -----------------------------------------------------------------

void TPageGenerator::WriteDocumentIndex(TPage& page) { pages::WriteDocumentIndex(page); }
void TPageGenerator::WritePendingPage(TPage& page) { pages::WritePendingPage(page); }
void TPageGenerator::WriteOverview(TPage& page) { pages::WriteOverview(page); }
void TPageGenerator::WriteResolvedPage(TPage& page) { pages::WriteResolvedPage(page); }
void TPageGenerator::WriteHistoryPage(TPage& page) { pages::WriteHistoryPage(page); }
void TPageGenerator::DoUpdate(TPage& page) { pages::DoUpdate(page); }
void TPageGenerator::WriteNewTaskForm(TPage& page, const std::string& form) { pages::WriteNewTaskForm(page, form); }
void TPageGenerator::WriteTaskPage(TPage& page, const std::string& form) { pages::WriteTaskPage(page, form); }
void TPageGenerator::WriteSearchPage(TPage& page) { pages::WriteSearchPage(page); }

// ---- The page's request ------------------------------------------------------------

void TPage::SetUser(const std::string& name) {
  // The flag follows the name, so pfUserKnown and UserName always agree; an empty name clears the
  // flag.
  State.UserName = name;
  if (name.empty())
    State.Flags.Exclude(pfUserKnown);
  else
    State.Flags.Include(pfUserKnown);
}

namespace {

// Replaces only the first "%s"; a text without it comes back unchanged, e.g. "by %s (%s)" with X
// gives "by X (%s)".
std::string ReplaceFirst(const std::string& text, std::string_view what, const std::string& with) {
  const size_t at = text.find(what);
  if (at == std::string::npos) return text;
  return text.substr(0, at) + with + text.substr(at + what.size());
}

}  // namespace

std::string TPageGenerator::HomeLinkUrl(const TPage& page) {
  // With full navigation the home entry is the default page, placed after the caller's "up"
  // prefix.
  if (page.State.Flags.Has(pfFullNavigation)) return DefaultDocName();
  if (HomeLink.empty()) return {};
  return ReplaceAll(HomeLink, "%s", page.State.DocName);
}

std::optional<std::string> TPage::RelativeHomeLink(const std::string& up) const {
  const std::string home = hooks_.HomeLinkUrl(*this);
  // nullopt rather than an empty link, so Breadcrumb shows the entry as plain text.
  if (home.empty()) return std::nullopt;
  return up + home;
}

std::string TPage::FieldParamName(const std::string& fieldName) const {
  // The key and text fields are sent under the fixed names ID and Note, whatever the table calls
  // them; matching ignores case.
  if (SameText(fieldName, View.MainKeyField)) return "ID";
  if (SameText(fieldName, View.MainTextField)) return "Note";
  return fieldName;
}

std::string TPage::UserFieldText(const TDataSet* table, const std::string& fieldName,
                                 const std::string& tmpl) const {
  return UserFieldText(table ? table->FindField(fieldName) : nullptr, tmpl);
}

std::string TPage::UserFieldText(const TField* field, const std::string& tmpl) const {
  // An empty field or an empty display name gives no text at all, so the template's surrounding
  // words are dropped too.
  if (!field || field->AsStringView().empty()) return {};
  const std::string name = hooks_.UserDisplayName(*field);
  if (name.empty()) return {};
  if (tmpl == "%s") return HtmlEscape(name);  // the list pages' cells, thousands a page
  return ReplaceFirst(tmpl, "%s", HtmlEscape(name));
}

bool TPage::HasParam(std::string_view name) const {
  return std::any_of(State.Params.begin(), State.Params.end(), [&](const auto& p) { return p.first == name; });
}

std::string TPage::Param(std::string_view name) const {
  // With duplicate names, the first value wins; a missing name gives "", the same as an empty
  // value, which only HasParam tells apart.
  for (const auto& [key, value] : State.Params)
    if (key == name) return value;
  return {};
}

std::string TPage::Segment(size_t i) const {
  // A missing segment reads as "", so routing can test Segment(2) without checking the count.
  return i < State.Segments.size() ? State.Segments[i] : std::string();
}

// ---- Values remembered for the next new task ---------------------------------------

std::string TPage::RememberedCategory() const {
  // Remembered values are parameters of the document; without a document nothing is stored, and
  // the view's default (for module: "") is returned.
  return View.Document ? View.Document->GetParam("Category", View.DefaultCategory) : View.DefaultCategory;
}
void TPage::RememberCategory(const std::string& code) const {
  if (View.Document) View.Document->SetParam("Category", code);
}
std::string TPage::RememberedModule() const { return View.Document ? View.Document->GetParam("Module", "") : ""; }
void TPage::RememberModule(const std::string& module) const {
  if (View.Document) View.Document->SetParam("Module", module);
}
std::string TPage::RememberedPriority() const {
  return View.Document ? View.Document->GetParam("Priority", View.DefaultPriority) : View.DefaultPriority;
}
void TPage::RememberPriority(const std::string& code) const {
  if (View.Document) View.Document->SetParam("Priority", code);
}

// ---- Note text -------------------------------------------------------------------

std::string TPage::ResolveTodoLink(const std::string& reference) const {
  // References resolve against State.LinkPrefix, which Breadcrumb sets, so note text must be
  // written after the navigation line.
  return TodoLinkUrl(State.LinkPrefix, reference);
}

std::string TPage::TextToHtml(std::string_view text, bool asSource, bool rich, bool resolve) const {
  if (!resolve) return pv::TextToHtml(text, asSource, rich);
  return pv::TextToHtml(text, asSource, rich, [this](const std::string& ref) { return ResolveTodoLink(ref); });
}

std::string TPage::Summary(std::string_view text, bool hasMore, bool resolve) const {
  if (!resolve) return pv::Summary(text, hasMore);
  return pv::Summary(text, hasMore, [this](const std::string& ref) { return ResolveTodoLink(ref); });
}

void TPage::OutSummary(std::string_view text, bool hasMore, bool resolve) {
  // The summary is appended straight to the writer's text rather than built as a string first.
  if (!resolve) return pv::AppendSummary(Writer.Text(), text, hasMore);
  pv::AppendSummary(Writer.Text(), text, hasMore, [this](const std::string& ref) { return ResolveTodoLink(ref); });
}

}  // namespace pv
