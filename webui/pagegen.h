// TPageGenerator writes every page of the user interface as one complete
// HTML text in code page 1250: it routes a request by its path segments,
// has the addressed document selected through a hook, writes the common
// page frame (style sheet, navigation line, command row, footer) and lets
// the list pages, the task pages and the update action write the body.
//
// The generator is abstract: each program derives its own generator and
// implements the hooks that reach its documents, users, resource files and
// book of documents. It keeps the state of the request being answered in
// its fields and is not re-entrant; the web server calls it from the
// program's main thread, one request at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/navigator.h"
#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "webui/docview.h"
#include "webui/textformat.h"

namespace pv {

class TCfgReader;
class TDataSet;
class TEnum;
class TField;
class TListRowsCache;
class TPelmar;
class TTaskLists;
class TTodoBook;
struct TTaskEnums;

// Ends the current request with a 302 reply; the message is the target URL.
class ERedirect : public Exception {
 public:
  using Exception::Exception;
};

// Page mode of a request.
enum TPageFlag : uint8_t {
  pfFontSize,        // write the font size into the style sheet
  pfFullNavigation,  // the navigation line starts at the document index
  pfEmbedded,        // the request came from the "Todo" user agent
  pfUserKnown,       // a user name is set: solver columns and rows
};

// A set of page flags: `Flags = {pfFontSize, pfEmbedded};`.
class TPageFlags {
 public:
  TPageFlags() = default;
  TPageFlags(std::initializer_list<TPageFlag> flags) {
    for (TPageFlag f : flags) Include(f);
  }
  bool Has(TPageFlag f) const { return (bits_ >> f) & 1u; }
  void Include(TPageFlag f) { bits_ = static_cast<uint8_t>(bits_ | (1u << f)); }
  void Exclude(TPageFlag f) { bits_ = static_cast<uint8_t>(bits_ & ~(1u << f)); }
  bool operator==(const TPageFlags&) const = default;

 private:
  uint8_t bits_ = 0;
};

// Query parameters of a request in their order: name, value.
using TQueryParams = std::vector<std::pair<std::string, std::string>>;

// A request as the router takes it: the path segments after the prefix
// (lower case), the same joined with commas, the query parameters, the
// credentials the client sent and the page mode. The user-known flag
// follows the user of the page (SetUser), whatever the request says.
struct TPageRequest {
  std::vector<std::string> Segments;
  std::string PathText;
  TQueryParams Params;
  std::string User;
  std::string Password;
  TPageFlags Flags{pfFontSize, pfFullNavigation};
};

// One user a program knows: its name and, in the server program, its number.
struct TUserEntry {
  std::string Name;
  int32_t Number = 0;
};
using TUserList = std::vector<TUserEntry>;

// The tasks of all documents (server program): a navigator over a table
// the answer may own itself. The table outlives the navigator.
struct TPendingTasks {
  std::unique_ptr<TDataSet> Table;
  TDataNavigator List;
  TPendingTasks();
  ~TPendingTasks();
};

// An entry of the navigation line or of the command row. Without a link the
// entry is plain (navigation line) or greyed (command row); for the command
// row's "{new}" entry an empty link is a link (the empty path prefix).
struct TNavEntry {
  std::string Name;
  std::optional<std::string> Link;
};

// The state of the page being answered: what its request brought and what
// the router and the page derive from it. Generate makes a fresh one for
// every page, so nothing of one page reaches the next but the user, which
// the program sets before the page (SetUser).
struct TPageState {
  TPageFlags Flags{pfFontSize, pfFullNavigation};
  std::string UserName;               // "" = none
  std::vector<std::string> Segments;  // lower-case path segments after the prefix
  std::string PathText;               // the segments joined with commas
  TQueryParams Params;
  std::string DocName;                // the document's name from the path, URL-decoded
  std::string DocTitle;               // title of the selected document; "" = none
  std::string LinkPrefix;             // prefix of "todo:" links on the page
  bool ShowFileName = false;          // the footer names the document's file
};

class TPageGenerator {
 public:
  TPageGenerator();
  virtual ~TPageGenerator();
  TPageGenerator(const TPageGenerator&) = delete;
  TPageGenerator& operator=(const TPageGenerator&) = delete;

  // ---- The page being answered ----
  // Made afresh by Generate for every page.
  TPageState State;
  // The page being built; pages append to it.
  std::string Page;
  void Out(std::string_view text) { Page.append(text); }
  // The user of the page; "" = none (see SetUser).
  const std::string& UserName() const { return State.UserName; }

  // ---- The selected document (set by SelectDocument) ----
  // Made afresh by Generate for every page, as State: a page sees only
  // what its own SelectDocument filled in.
  TDocumentView View;
  // ---- The program's settings ----
  std::string HomeLink;    // home link template, "%s" = the document's name; "" = none

  // ---- Hooks ----
  // Opens or switches to the named document and fills `view`, the
  // generator's View, with it (or with no document); returns its title, ""
  // when there is no such document. An empty name deselects. May raise
  // EBadPassword.
  virtual std::string SelectDocument(const std::string& name, const std::string& user,
                                     const std::string& password, TDocumentView& view) = 0;
  // Absolute URL of the document index ("/pelmar/index.htm").
  virtual std::string HomeUrl() = 0;
  // Footer name of the selected document without extension, or "".
  virtual std::string DocumentFileBase() = 0;
  // True when the program has a document open (the one DocumentFileBase
  // names) with unsaved changes; the document index dates it now.
  // Default: false.
  virtual bool OpenDocumentModified();
  // Name of the default page ("index.htm").
  virtual std::string DefaultDocName() = 0;
  // Text size in points; 0 = none.
  virtual int FontSize() = 0;
  virtual TCfgReader& ResourceReader() = 0;
  virtual TTodoBook& Book() = 0;
  // Fills the users; true when their Number identifies them (server),
  // false when the name does (desktop). Default: none, false.
  virtual bool ListUsers(TUserList& users);
  // Display text of a user field (reporter, solver). Default: its text.
  virtual std::string UserDisplayName(const TField& field);
  virtual bool HasPendingPage();
  // The tasks of all documents, or none (the default).
  virtual std::unique_ptr<TPendingTasks> PendingList();
  // The current time of pages and time stamps (the platform clock).
  virtual TDateTime CurrentTime();
  // A stamp that changes whenever an answer of the hooks that the task
  // list rows use besides the tables (UserDisplayName) may change; none
  // when the program cannot tell. With a stamp the list pages keep their
  // rows between requests (webui/listrows.h); the default is none.
  virtual std::optional<uint64_t> ListRowsStamp();

  // ---- Requests ----
  // Writes the page for the request. Raises ERedirect to redirect; lets
  // EBadPassword and other errors pass to the caller. The page's mode is
  // the request's; its user is the one set before (SetUser, by the
  // program before the page) until the page's document log-on sets
  // another, and is set back after the page, also after an error.
  std::string Generate(const TPageRequest& request);
  // The same, appending the page to `out`: the page is built right in the
  // caller's buffer (and its capacity), with no copy of its own. After an
  // error `out` holds part of a page.
  void Generate(const TPageRequest& request, std::string& out);
  // Sets the page's user and pfUserKnown (set exactly when the name is not
  // empty).
  void SetUser(const std::string& name);
  // Link of the navigation line's first entry: DefaultDocName with full
  // navigation; otherwise HomeLink with every "%s" replaced by DocName (""
  // when HomeLink is empty). The server program, which has no home link template, overrides
  // it to give DefaultDocName.
  virtual std::string HomeLinkUrl();
  // `up` + HomeLinkUrl, or no link when the home link is empty.
  std::optional<std::string> RelativeHomeLink(const std::string& up);
  // Query parameter name of a task field: "ID" for MainKeyField, "Note"
  // for MainTextField, otherwise the field name.
  std::string FieldParamName(const std::string& fieldName) const;
  // `tmpl` with "%s" replaced by the display name of the user in the field,
  // HTML-escaped; "" unless the table and field exist and the field gives a
  // non-empty name.
  std::string UserFieldText(const TDataSet* table, const std::string& fieldName,
                            const std::string& tmpl);
  // The same for a field found already (null: "").
  std::string UserFieldText(const TField* field, const std::string& tmpl);
  // Query parameters: the first value of that exact name.
  bool HasParam(std::string_view name) const;
  std::string Param(std::string_view name) const;
  // Path segment i, "" beyond the list.
  std::string Segment(size_t i) const;

  // Values remembered in the document for the next new task.
  std::string RememberedCategory();
  void RememberCategory(const std::string& code);
  std::string RememberedModule();
  void RememberModule(const std::string& module);
  std::string RememberedPriority();
  void RememberPriority(const std::string& code);

  // ---- Page frame ----
  // The head of every page up to and including "<body ...>".
  std::string PageHead();
  // The footer table and "</body></html>"; with showFile the selected
  // document's file name (and " (crypted)" for a password) on the left.
  std::string PageFooter(bool showFile);
  // Navigation line; sets LinkPrefix to linkPrefix.
  void Breadcrumb(std::vector<TNavEntry> entries, const std::string& linkPrefix);
  // Command row; entries above `highest` are greyed.
  void ActionBar(const std::vector<TNavEntry>& entries, int highest);

  // ---- Tasks: codes, icons, colours ----
  // Code of an enumerated field of the table's current record; `def` when
  // the field is missing or null, "" for a number without code.
  static std::string EnumCode(const TDataSet& table, std::string_view field, const TEnum* en,
                              const std::string& def);
  std::string CategoryCode(const TDataSet& table) const;
  std::string StatusCode(const TDataSet& table) const;
  std::string ActivityCode(const TDataSet& table) const;
  std::string PriorityCode(const TDataSet& table) const;
  // Icon names for "/images/" + name + ".gif"; "" = no icon.
  std::string CategoryIcon(const std::string& categoryCode) const;
  std::string PriorityIcon(const std::string& priorityCode) const;
  std::string ActivityIcon(const std::string& activityCode, const std::string& statusCode) const;
  // Row colour "#RRGGBB" of a priority icon.
  static std::string PriorityColor(const std::string& priorityIcon);
  // 0 open, 1 "complete", 2 "closed", 3 "deleted".
  static int StateClass(const std::string& activityCode);
  int StateClass(const TDataSet& table) const;

  // ---- Enumeration texts ----
  // The "code=text" entries of a text list, in order.
  static std::vector<std::pair<std::string, std::string>> EnumTextEntries(std::string_view texts);
  const std::string& CategoryText(std::string_view code) const { return View.CategoryTexts.Text(code); }
  const std::string& StatusText(std::string_view code) const { return View.StatusTexts.Text(code); }
  const std::string& ActivityText(std::string_view code) const { return View.ActivityTexts.Text(code); }
  const std::string& PriorityText(std::string_view code) const { return View.PriorityTexts.Text(code); }

  // ---- Values ----
  // Task dates: "d.m.yyyy".
  static std::string ShortDate(TDateTime value);
  // Note and file times: "d.m.yyyy hh:nn" with blanks as "&nbsp;".
  static std::string NoteTime(TDateTime value);
  // The footer's date and time: "d.m.yyyy hh:nn".
  static std::string DateTimeText(TDateTime value);
  // Sort keys of times: "yyyymmddhhnnss".
  static std::string SortTime(TDateTime value);
  // ShortDate of a date field of the current record; "" when null.
  static std::string FieldShortDate(const TDataSet& table, std::string_view field);
  static std::string HtmlEscape(std::string_view text) { return pv::HtmlEscape(text); }
  static std::string AttrEscape(std::string_view text) { return pv::AttrEscape(text); }
  static std::string UrlEncode(std::string_view text) { return pv::UrlEncode(text); }

  // ---- Note text ----
  // The URL of a "todo:" reference on the page being built.
  std::string ResolveTodoLink(const std::string& reference) const;
  // TextToHtml, with ResolveTodoLink as resolver when `resolve`.
  std::string TextToHtml(std::string_view text, bool asSource, bool rich, bool resolve) const;
  std::string Summary(std::string_view text, bool hasMore, bool resolve) const;
  // Summary and HtmlEscape appended to Page.
  void OutSummary(std::string_view text, bool hasMore, bool resolve);
  void OutHtmlEscape(std::string_view text) { pv::AppendHtmlEscape(Page, text); }

  // ---- Page bodies of the list pages ----
  // Each appends its body to Page; the frame is the router's. They are
  // virtual so a program (or a test) can replace a page.
  virtual void WriteDocumentIndex();
  virtual void WritePendingPage();
  virtual void WriteOverview();
  virtual void WriteResolvedPage();
  virtual void WriteHistoryPage();
  // ---- Task pages and the update action ----
  // The update action ends with ERedirect.
  virtual void DoUpdate();
  // page: the fourth path segment ("bug.htm" ...).
  virtual void WriteNewTaskForm(const std::string& page);
  // The task is the current record of Tasks; page: the fourth path segment.
  virtual void WriteTaskPage(const std::string& page);
  // Stores a submitted solver: "" or "0" clears the field; a known user is
  // stored (by number or by name, as ListUsers identifies users); anything
  // else clears the field.
  void SetSolver(TField& field, const std::string& value);

 private:
  // Routing.
  void WriteBody(const TPageRequest& request);
  void WriteAboutPage();
  void WriteDocumentPage(const TPageRequest& request);
  void WriteEmptyDocumentPage();
  void WriteTaskByNumber();

  std::unique_ptr<TListRowsCache> listRows_;

 public:
  // ---- Declared for the list and task pages ----
  // The rows the list pages keep between requests.
  TListRowsCache& ListRows() { return *listRows_; }
};

}  // namespace pv
