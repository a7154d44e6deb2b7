// The desktop program without its window: the page generator, the web
// server, the resource reader, the book of recent documents and at most one
// open document, with the operations that open, close and select the
// document a request needs. The window (or, headless, the event loop alone)
// owns one TPelmarApp and tells it where pages should be shown.
#pragma once

#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/tasklists.h"
#include "document/pelmar.h"
#include "document/searchindex.h"
#include "document/todobook.h"
#include "foundation/enums.h"
#include "foundation/inifiles.h"
#include "webui/pagegen.h"

namespace pv {

class TCfgReader;
class TPelmarApp;
class TWebServer;
struct TTaskEnums;

// A document whose new tasks and notes get the user of its log-on as
// reporter, until the page that logged on is done (Logoff).
class TLogonPelmar : public TPelmar {
 public:
  // Remembers the user the log-on names; a refused log-on leaves none.
  std::string Logon(const std::string& userName, const std::string& password) override;
  void Logoff() { logonUser_.clear(); }
  const std::string& LogonUser() const { return logonUser_; }
  void BeforePostRecord(TDataSet& table, int state) override;

 private:
  std::string logonUser_;  // "" = none
};

// The one-shot timer of the automatic save. The program runs it on a
// QTimer; tests put in one that they advance by hand.
class TSaveTimer {
 public:
  virtual ~TSaveTimer() = default;
  // Starts the timer to fire `ms` from now; a running timer is restarted.
  virtual void Start(int ms) = 0;
  virtual void Stop() = 0;
  virtual bool Active() const = 0;
  // Fired once when the time is up (the timer is no longer active then).
  std::function<void()> OnTimeout;
};

// The desktop program's page generator: its hooks reach the application.
class TGenerator : public TPageGenerator {
 public:
  explicit TGenerator(TPelmarApp& app);

  std::string SelectDocument(const std::string& name, const std::string& user, const std::string& password,
                             TDocumentView& view) override;
  std::string HomeUrl() override;
  std::string DocumentFileBase() override;
  bool OpenDocumentModified() override;
  std::string DefaultDocName() override;
  int FontSize() override;
  TCfgReader& ResourceReader() override;
  TTodoBook& Book() override;
  bool ListUsers(TUserList& users) override;
  // A task names its solver by the user's name itself, so the list rows
  // depend on nothing beyond the document: the stamp never changes.
  std::optional<uint64_t> ListRowsStamp() override { return 0; }

  // Fills the view with the open document (or none) and the enumerations.
  void FillView(TDocumentView& view);

 private:
  TPelmarApp& app_;
};

class TPelmarApp {
 public:
  // OpenDocument options.
  enum : int { ooNavigate = 1, ooCreate = 2, ooWithPassword = 4, ooRaise = 8 };
  // OpenDocument results.
  enum : int { orOpened = 0, orBadPassword = 1, orFailed = 2 };

  // settingsFile: the program's settings (kept through TIniFile, so every
  // write reaches the disk at once); arguments: the command line after the
  // program name (one optional document).
  TPelmarApp(const std::string& settingsFile, std::vector<std::string> arguments);
  // Shutdown: writes the settings and closes (saves) the document.
  ~TPelmarApp();
  TPelmarApp(const TPelmarApp&) = delete;
  TPelmarApp& operator=(const TPelmarApp&) = delete;

  // Creates the reader and the web server and starts listening on `port`
  // (falling back to a port the system chooses). Raises when it cannot.
  void Start(int port = 8081);
  // Writes the settings and closes the document (the window's destruction).
  void Shutdown();

  int OpenDocument(const std::string& path, int options, const std::string& password);
  // Opens the document at `path` and shows its index page (OpenDocument
  // with ooNavigate). A document that wants a password is made known to the
  // book and shown all the same: its page request is answered 401 until the
  // browser brings the password (the window's log-on), so every way into a
  // document ends with the browser loading its address. orBadPassword then;
  // with ooRaise other errors are raised, else they give orFailed.
  int ShowDocument(const std::string& path, int options);
  void CloseDocument(bool showIndex);
  // Writes the open document now (nothing to do for none or a read-only
  // one). Raises what writing raised; the document stays open then.
  void SaveDocument();
  // The folder the open document is unpacked into: while the document
  // cannot be written, its changes are there. "" without a document.
  std::string WorkingFolder() const;
  // Writes the open document to `file` (a ".pelmar" file, replaced) with
  // its password and makes that the open document and its page the one
  // shown; the file it came from is left as it is. Raises, leaving the
  // document open as it was, when `file` cannot be written.
  void SaveDocumentAs(const std::string& file);
  // Lets go of the open document without writing it: what could not be
  // written stays in its working folder (the log says where).
  void DiscardDocument();
  // Opens or switches to the named document and logs the user on to it;
  // returns the user the log-on names ("" for none, and without a
  // document). Raises EBadPassword, closing the document, for a refused
  // user.
  std::string SelectDocument(const std::string& name, const std::string& user, const std::string& password);
  std::string DocumentPathForName(const std::string& name);
  // "shared" for a network path, else "personal".
  std::string StorageKind(const std::string& path);
  // The book keeps only `path` (the open document's, or that of one shown
  // through the log-on); an empty path leaves the book empty.
  void EnterSingleDocumentMode(const std::string& path);
  // The document named on the command line could not be shown: the
  // settings' last page and recent documents are left as they were.
  bool StartFailed() const { return startFailed_; }
  // Saves the open document now (what the automatic save does after a
  // minute): close, which writes it, and open it again.
  void AutoSave();
  // The automatic save's delay after the first change since the last save.
  static constexpr int kAutoSaveDelay = 60000;
  // Replaces the automatic save's timer (a stopped one).
  void SetAutoSaveTimer(std::unique_ptr<TSaveTimer> timer);

  // After every successful open (the book's order changed): the window
  // rebuilds its recent-documents menu, rechecking missing entries when
  // asked.
  std::function<void(bool recheck)> OnBookChanged;
  // An error of something the user did not start directly (the automatic
  // save); without a handler it goes to the operator log.
  std::function<void(const std::string& message)> OnError;
  // The busy cursor on (true) and off again around the automatic save.
  std::function<void(bool on)> OnBusy;

  // Where the program shows a page: the window's browser; headless the
  // last URL is only remembered.
  std::function<void(const std::string& url)> OnNavigate;
  void Navigate(const std::string& url);
  const std::string& CurrentUrl() const { return currentUrl_; }

  // The text size of pages: 8, 10 or 12.
  int FontSize() const { return fontSize_; }
  void SetFontSize(int size);

  TPageGenerator& Generator() { return *generator_; }
  TWebServer& Server() { return *server_; }
  TCfgReader& Reader() { return *reader_; }
  TTodoBook& Book() { return book_; }
  TIniFile& Settings() { return settings_; }
  TLogonPelmar* Document() { return document_.get(); }
  TTaskLists* Lists() { return lists_.get(); }
  // The word index of the open document, from its opening to its closing.
  const TSearchIndex* Search() const { return search_.get(); }
  const std::string& DocumentName() const { return documentName_; }
  const std::string& DocumentPath() const { return documentPath_; }
  const std::string& BaseUrl() const { return baseUrl_; }
  bool RemoteRequest() const { return remoteRequest_; }
  bool OpenedForRemote() const { return openedForRemote_; }
  bool SingleDocumentMode() const { return singleDocumentMode_; }
  bool AutoSavePending() const { return autoSaveTimer_->Active(); }
  const TTaskEnums& Enums() const { return enums_; }

  // The request being handled came from another machine: its Host header
  // names neither the loopback address nor the loopback address with our
  // port, or the connection itself comes from an address that is not ours.
  void DetectRemote(const std::string& host, bool peerIsLocal);

 private:
  void ServerStarted();
  void StartAutoSave();
  std::string PageUrl(const std::string& path) const;
  std::string DocumentUrl(const std::string& name) const;
  void StartWithDocument(const std::string& argument);

  const TTaskEnums& enums_;
  TIniFile settings_;
  std::vector<std::string> arguments_;
  TTodoBook book_;
  std::unique_ptr<TGenerator> generator_;
  std::unique_ptr<TCfgReader> reader_;
  std::unique_ptr<TWebServer> server_;
  std::unique_ptr<TLogonPelmar> document_;
  std::unique_ptr<TTaskLists> lists_;
  std::unique_ptr<TSearchIndex> search_;  // goes before the document it follows
  std::unique_ptr<TSaveTimer> autoSaveTimer_;

  std::string documentName_;
  std::string documentPath_;
  std::string localHost_ = "127.0.0.1";
  std::string localHostPort_;
  std::string baseUrl_;
  std::string currentUrl_;
  bool remoteRequest_ = false;
  bool openedForRemote_ = false;
  bool singleDocumentMode_ = false;
  bool shutDown_ = false;
  bool startFailed_ = false;
  int fontSize_ = 8;
};

}  // namespace pv
