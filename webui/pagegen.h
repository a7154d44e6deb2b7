// TPageGenerator writes every page of the user interface as one complete
// HTML text in code page 1250: it routes a request by its path segments,
// has the addressed document selected through a hook, writes the common
// page frame (style sheet, navigation line, command row, footer) and lets
// the list pages, the task pages and the update action write the body.
//
// The generator is abstract: each program derives its own generator and
// implements the hooks that reach its documents, users, resource files and
// book of documents. It keeps only what lives across requests (the hooks,
// the settings, the list rows kept between requests); the state of the
// page being answered is in a page of its own (TPage, webui/pagecontext.h)
// that Generate makes for every request and passes to the page bodies.
// The web server calls it from the program's main thread, one request at
// a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/changefeed.h"
#include "document/navigator.h"
#include "document/tasksearch.h"
#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "webui/pagecontext.h"

namespace pv {

class TCfgReader;
class TDataSet;
class TField;
class TListRowsCache;
class TTodoBook;

// Ends the current request with a 302 reply; the message is the target URL.
class ERedirect : public Exception {
 public:
  using Exception::Exception;
};

// A request as the router takes it: the path segments after the prefix
// (lower case), the same joined with commas, the query parameters, the
// credentials the client sent and the page mode. The user-known flag
// follows the user of the page (TPage::SetUser), whatever the request says.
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

// A task found by the search over every document of the program (server
// program): the document (task group) by the name its pages are addressed
// with, and the task as search sees it (Number = the number its page has,
// Solver and Reporter the users' display names; texts valid until the
// program's next search).
struct TFoundTask {
  std::string Document;
  TSearchableTask Task;
};

class TPageGenerator {
 public:
  TPageGenerator();
  virtual ~TPageGenerator();
  TPageGenerator(const TPageGenerator&) = delete;
  TPageGenerator& operator=(const TPageGenerator&) = delete;

  // ---- The program's settings ----
  std::string HomeLink;    // home link template, "%s" = the document's name; "" = none

  // ---- Hooks ----
  // Opens or switches to the named document and fills `view`, the page's
  // view, with it (or with no document); returns its title, "" when there
  // is no such document. A document's own log-on names the page's user in
  // view.LogonUser. An empty name deselects. May raise EBadPassword.
  virtual std::string SelectDocument(const std::string& name, const std::string& user,
                                     const std::string& password, TDocumentView& view) = 0;
  // The user the program logged on for the request being answered, the
  // page's user until its document's log-on names another; "" = none (the
  // default).
  virtual std::string LogonUser();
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
  // Link of the page's navigation line's first entry: DefaultDocName with
  // full navigation; otherwise HomeLink with every "%s" replaced by the
  // page's DocName ("" when HomeLink is empty). The server program, which
  // has no home link template, overrides it to give DefaultDocName.
  virtual std::string HomeLinkUrl(const TPage& page);
  // The change feed of all documents ("/pelmar/zmeny.atom"): whether the
  // program has one (the server program, over its groups; default false:
  // the address is not found), and the documents to read for it, open and
  // in browse state (webui/feedpage.cpp). The index page links it.
  virtual bool HasAllChangesFeed();
  virtual std::vector<TChangeSource> AllChangeSources();
  // The program's name, the change feeds' author (default "Pelmar").
  virtual std::string ProgramName();
  // The search over every document: whether the program has one (its
  // index page then carries the search box), and the hits of a query,
  // documents in the order of their names; for "#123" the task of that
  // number in each document. Default: none.
  virtual bool SearchesAllDocuments();
  virtual std::vector<TFoundTask> SearchAllDocuments(const TSearchQuery& query);

  // ---- Requests ----
  // Writes the page for the request into a page of its own (webui/
  // pagecontext.h). Raises ERedirect to redirect; lets EBadPassword and
  // other errors pass to the caller. The page's mode is the request's; its
  // user is LogonUser until the page's document log-on names another.
  std::string Generate(const TPageRequest& request);
  // The same, appending the page to `out`: the page is built right in the
  // caller's buffer (and its capacity), with no copy of its own. After an
  // error `out` holds part of a page. Returns what the reply needs besides
  // the text (the type and tag of a page that is no HTML page).
  TPageReply Generate(const TPageRequest& request, std::string& out);
  // The same, with the kept texts the page took in (webui/pagecontext.h)
  // in `kept` (replacing what it held), their offsets counted from the
  // page's start in `out`: the web server makes the page's tag and its
  // compressed form from them. Virtual so a test can see the requests
  // that reach the generator.
  virtual TPageReply Generate(const TPageRequest& request, std::string& out, TKeptParts& kept);
  // The router: fills a page made for the request (empty state and view)
  // from the request and writes it, head, body and footer (a change feed:
  // the feed alone). Generate makes the page; a test may hand in its own
  // to see what the page became.
  void WritePage(TPage& page, const TPageRequest& request);

  // ---- Page bodies ----
  // Each appends its body to the page (webui/pages.h); the frame is the
  // router's. They are virtual so a program (or a test) can replace a page.
  virtual void WriteDocumentIndex(TPage& page);
  virtual void WritePendingPage(TPage& page);
  virtual void WriteOverview(TPage& page);
  virtual void WriteResolvedPage(TPage& page);
  virtual void WriteHistoryPage(TPage& page);
  // The update action ends with ERedirect.
  virtual void DoUpdate(TPage& page);
  // form: the fourth path segment ("bug.htm" ...).
  virtual void WriteNewTaskForm(TPage& page, const std::string& form);
  // The task is the current record of the view's Tasks; form: the fourth
  // path segment.
  virtual void WriteTaskPage(TPage& page, const std::string& form);
  // The search results ("hledat.htm"); "#123" ends with ERedirect.
  virtual void WriteSearchPage(TPage& page);

  // The rows the list pages keep between requests.
  TListRowsCache& ListRows() { return *listRows_; }

 private:
  // Routing.
  void WriteBody(TPage& page, const TPageRequest& request);
  void WriteAboutPage(TPage& page);
  void WriteDocumentPage(TPage& page, const TPageRequest& request);
  void WriteEmptyDocumentPage(TPage& page);
  void WriteTaskByNumber(TPage& page);
  // Selects the document of a document page (segment 0) into the page's
  // state and view and names the page's user after its log-on; returns
  // whether there is such a document.
  bool SelectPageDocument(TPage& page, const TPageRequest& request);
  // "zmeny.atom" of a document or of all documents: an Atom document, no
  // HTML page (webui/feedpage.cpp).
  static bool IsChangeFeed(const TPageState& state);
  void WriteChangeFeed(TPage& page, const TPageRequest& request);

  std::unique_ptr<TListRowsCache> listRows_;
};

}  // namespace pv
