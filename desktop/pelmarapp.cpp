/*
 * Keeps the program's one open document and the embedded web server that renders pages from it.
 * The TPelmarApp constructor reads the settings and creates the generator, and Start then brings
 * up the server; once it has started, ServerStarted picks the first page or the document from the
 * command line. Each page request goes through TGenerator, which asks the application to select
 * the named document and log the user on; request hooks record whether the request is remote and
 * log off after the page. Changes start a single-shot timer whose AutoSave closes and reopens the
 * document. Shutdown writes the settings, closes the document and stops the server.
 */
#include "desktop/pelmarapp.h"

#include <QTimer>

#include "document/taskenums.h"
#include "foundation/errors.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "resources/cfgreader.h"
#include "resources/packfs.h"
#include "webserver/webserver.h"

namespace pv {
namespace {

// The first segment of every page path; Format joins it with a name, so "pelmar/" plus "index.htm"
// gives "pelmar/index.htm".
const char kPrefix[] = "pelmar/";
const char kDefaultDoc[] = "index.htm";

// Fallback when no OnError hook is set: the error only goes to the log.
void Report(const std::exception& e) { LogError(e.what()); }

class TQtSaveTimer : public TSaveTimer {
 public:
  TQtSaveTimer() {
    // Single-shot, so a timeout fires once per Start; StartAutoSave restarts it only after it has
    // run or been stopped.
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (OnTimeout) OnTimeout();
    });
  }
  void Start(int ms) override { timer_.start(ms); }
  void Stop() override { timer_.stop(); }
  bool Active() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

}  // namespace

// ---- TLogonPelmar -------------------------------------------------------------------

std::string TLogonPelmar::Logon(const std::string& userName, const std::string& password) {
  // Cleared before the call, so if TPelmar::Logon throws, no earlier user is left to stamp records
  // with.
  logonUser_.clear();
  logonUser_ = TPelmar::Logon(userName, password);
  return logonUser_;
}

void TLogonPelmar::BeforePostRecord(TDataSet& table, int state) {
  // Only freshly inserted rows of the main and notes tables get the logged-on user as ReporterID;
  // edits and other tables are left alone.
  const bool ourTable = table.Tag() == kMainTable || table.Tag() == kNotesTable;
  if (state == rsInserting && ourTable && !logonUser_.empty())
    table.FieldByName("ReporterID").SetAsString(logonUser_);
}

// ---- TGenerator ----------------------------------------------------------------------

std::string TGenerator::SelectDocument(const std::string& name, const std::string& user,
                                       const std::string& password, TDocumentView& view) {
  // The view is filled even when no document could be selected. It then gets no logon user, and
  // the empty name returned tells the caller that no document is open.
  const std::string logonUser = app_.SelectDocument(name, user, password);
  FillView(view);
  if (app_.Document()) view.LogonUser = logonUser;
  return app_.Document() ? app_.DocumentName() : std::string();
}

TGenerator::TGenerator(TPelmarApp& app) : app_(app) {}

void TGenerator::FillView(TDocumentView& view) {
  view.SetTaskEnums(app_.Enums());
  view.SetDocument(app_.Document(), app_.Lists());
  view.Search = app_.Search();
}

bool TGenerator::OpenDocumentModified() { return app_.Document() && app_.Document()->Modified(); }

// With the constants above this gives "/pelmar/index.htm".
std::string TGenerator::HomeUrl() { return Format("/%s%s", {kPrefix, DefaultDocName()}); }
std::string TGenerator::DocumentFileBase() { return app_.DocumentPath(); }
std::string TGenerator::DefaultDocName() { return LowerCase(kDefaultDoc); }
int TGenerator::FontSize() { return app_.FontSize(); }
TCfgReader& TGenerator::ResourceReader() { return app_.Reader(); }
TTodoBook& TGenerator::Book() { return app_.Book(); }

bool TGenerator::ListUsers(TUserList& users) {
  if (!app_.Document()) return false;
  // The "Users" parameter is a list of name=value pairs. Only the names are collected, each with 0
  // as its second value.
  const std::string list = app_.Document()->GetParam("Users", "");
  // An item without a name (an empty item, or "=hash") names no user.
  for (const TNameValue& user : SplitPairs(list))
    if (!user.Name.empty()) users.push_back({std::string(user.Name), 0});
  // Returns false whether or not any users were added.
  return false;
}

// ---- TPelmarApp: creation and shutdown ---------------------------------------------

TPelmarApp::TPelmarApp(const std::string& settingsFile, std::vector<std::string> arguments)
    : enums_(DesktopTaskEnums()), settings_(settingsFile), arguments_(std::move(arguments)) {
  generator_ = std::make_unique<TGenerator>(*this);
  // The setting marks the link's placeholder as %1; turning it into %s lets Format fill it.
  generator_->HomeLink = ReplaceAll(settings_.ReadString("Options", "HomeLink", ""), "%1", "%s");
  // The settings keep the recent list on one line separated by ";"; the book takes one path per
  // CRLF line. Shutdown converts it back.
  book_.SetText(ReplaceAll(settings_.ReadString("Files", "MRU", ""), ";", "\r\n"));
  // The current size is the default; SetFontSize ignores anything other than 8, 10 or 12.
  SetFontSize(settings_.ReadInteger("Options", "FontSize", fontSize_));
  SetAutoSaveTimer(std::make_unique<TQtSaveTimer>());
}

void TPelmarApp::SetAutoSaveTimer(std::unique_ptr<TSaveTimer> timer) {
  autoSaveTimer_ = std::move(timer);
  autoSaveTimer_->OnTimeout = [this] {
    // Busy is switched off after the catch, so a failed automatic save does not leave the busy
    // cursor on.
    if (OnBusy) OnBusy(true);
    try {
      AutoSave();
    } catch (const std::exception& e) {
      if (OnError)
        OnError(e.what());
      else
        Report(e);
    }
    if (OnBusy) OnBusy(false);
  };
}

TPelmarApp::~TPelmarApp() {
  try {
    // A destructor must not throw, so an error from Shutdown is only logged.
    Shutdown();
  } catch (const std::exception& e) {
    Report(e);
  }
}

void TPelmarApp::Start(int port) {
  reader_ = std::make_unique<TCfgReader>();
  server_ = std::make_unique<TWebServer>(*generator_);
  server_->Port = port;
  server_->AllowAnyPort = true;
  // Pages are served from the resource reader's folder, so the reader must exist before this line.
  server_->DocDir = reader_->ResourceDir();
  server_->DefaultDoc = kDefaultDoc;
  server_->UrlPrefix = "pelmar";
  // The embedded browser may open as many connections as it likes.
  server_->Limits.UnlimitedPeers = {"127.0.0.1"};
  server_->OnServerStarted = [this](TWebServer&) { ServerStarted(); };
  server_->OnCheckDocument = [this](const std::string& name) {
    // An empty name (the index) always passes; any other name must be the open document or one in
    // the recent list.
    return name.empty() || !DocumentPathForName(name).empty();
  };
  // Before a page: where does the request come from? After it: nowhere.
  server_->OnRequest = [this](TRequestPhase phase, const std::string& host, const std::string&,
                              const std::string&) {
    if (phase == TRequestPhase::BeforePage) {
      DetectRemote(host, server_->PeerIsLoopback());
    } else {
      // After each page the remote flag is reset and the document logged off, so one request's
      // user never carries over to the next.
      remoteRequest_ = false;
      if (document_) document_->Logoff();
    }
  };
  server_->OnBeforeRequest = [this](TWebServer&, TPageFlags& flags) {
    // In single-document mode pages are built without full navigation.
    if (singleDocumentMode_) flags.Exclude(pfFullNavigation);
  };
  server_->SetActive(true);
}

void TPelmarApp::ServerStarted() {
  // Uses the port actually bound, which may differ from the requested one because AllowAnyPort is
  // set.
  localHostPort_ = Format("127.0.0.1:%d", {server_->ActualPort()});
  localHost_ = "127.0.0.1";
  baseUrl_ = Format("http://%s", {localHostPort_});
  if (!arguments_.empty()) {
    try {
      // Only the first argument is used; an argument stops the last-page setting from being
      // restored.
      StartWithDocument(arguments_[0]);
    } catch (const std::exception& e) {
      // The user asked for this document: he is told, not only the log.
      startFailed_ = true;
      if (OnError)
        OnError(e.what());
      else
        Report(e);
    }
    return;
  }
  std::string url = settings_.ReadString("Options", "LastURL", "");
  if (url.empty()) url = "/" + std::string(kPrefix) + kDefaultDoc;
  if (url.starts_with("/")) url = baseUrl_ + url;
  Navigate(url);
}

// A file (with an extension) or the short name of a recent document.
void TPelmarApp::StartWithDocument(const std::string& argument) {
  std::string path;
  // An argument with an extension counts as a file path; without one it must be the name of an
  // entry in the recent list.
  if (!ExtractFileExt(argument).empty()) {
    path = OSFileSystem().ExpandFileName(argument);
  } else {
    TTodoBookEntry* entry = book_.FindByName(argument);
    if (!entry) throw Exception(Format("No recent document is called %s.", {argument}));
    path = entry->Path();
  }
  if (ShowDocument(path, ooRaise) == orFailed)
    throw Exception(Format("The document %s cannot be opened: the file does not exist.", {path}));
  // After a bad password no document is open, but ShowDocument moved that file to the front of the
  // book, so its first entry is the one to keep.
  EnterSingleDocumentMode(document_ ? documentPath_ : book_.Items(0).Path());
}

void TPelmarApp::Shutdown() {
  // Runs at most once; the window and the destructor both call it.
  if (shutDown_) return;
  shutDown_ = true;
  autoSaveTimer_->Stop();
  std::string url = currentUrl_;
  if (url.size() >= 7 && SameText(url.substr(0, 7), "http://")) {
    const size_t slash = url.find('/', 7);
    url = slash == std::string::npos ? "/" : url.substr(slash);
  }
  settings_.WriteInteger("Options", "FontSize", fontSize_);
  // A one-document start or a failed start leaves the saved last page and recent list as they
  // were.
  if (!singleDocumentMode_ && !startFailed_) {
    settings_.WriteString("Options", "LastURL", url);
    settings_.WriteString("Files", "MRU", ReplaceAll(TrimRight(book_.Text()), "\r\n", ";"));
  }
  CloseDocument(false);
  if (server_) server_->SetActive(false);
}

// ---- Documents -------------------------------------------------------------------------

int TPelmarApp::OpenDocument(const std::string& path, int options, const std::string& password) {
  // The previous document is always closed first. Its index page is shown only when the new one is
  // to be navigated to anyway.
  CloseDocument((options & ooNavigate) != 0);
  try {
    document_ = std::make_unique<TLogonPelmar>();
    document_->OnChange = [this](TPelmar&) { StartAutoSave(); };
    // Only a remote request for a non-shared (personal) file opens it in the remote way;
    // SelectDocument later uses this flag to decide on reopening.
    openedForRemote_ = remoteRequest_ && StorageKind(path) != "shared";
    const bool create = (options & ooCreate) != 0;
    bool opened;
    if (options & ooWithPassword) {
      document_->SetPassword(password);
      opened = document_->Open(path, create, openedForRemote_);
    } else {
      try {
        opened = document_->Open(path, create, openedForRemote_);
      } catch (const std::exception&) {
        if (password.empty()) throw;
        document_->SetPassword(password);
        opened = document_->Open(path, create, openedForRemote_);
      }
    }
    if (!opened) {
      document_.reset();
      return orFailed;
    }
    documentPath_ = document_->Name();
    const std::string file = ExtractFileName(documentPath_);
    // The file name without its extension: "plan.pelmar" gives "plan", the name used in page
    // addresses.
    documentName_ = file.substr(0, file.size() - ExtractFileExt(file).size());

    lists_ = std::make_unique<TTaskLists>(*document_, enums_);
    lists_->Attach();
    // Built by the first search, so that opening costs it nothing; it
    // follows the document from then on.
    search_ = std::make_unique<TSearchIndex>(*document_, enums_);
    search_->WaitForTheFirstSearch();
    AssignTaskEnums(*document_, enums_);
    document_->LoadData();
    lists_->SortAll();
    if (!document_->LoadProblems().empty())
      LogError(documentPath_ + " opened read-only: " + document_->LoadProblems());

    // Keeps the book free of duplicates: an opened file goes to the front whether or not it was
    // already listed.
    const int index = book_.IndexOfPath(documentPath_);
    if (index >= 0)
      book_.Move(index, 0);
    else
      book_.Insert(0, documentPath_);
    if (options & ooNavigate) Navigate(DocumentUrl(documentName_));
    if (OnBookChanged) OnBookChanged(true);
    return orOpened;
  } catch (const std::exception& e) {
    // Every part of a failed open is dropped, so no half-built lists or index outlive the
    // document.
    search_.reset();
    lists_.reset();
    document_.reset();
    documentPath_.clear();
    documentName_.clear();
    // A wrong password gives orBadPassword, every other error orFailed; with ooRaise the exception
    // itself goes to the caller instead.
    const int result = dynamic_cast<const EBadPassword*>(&e) ? orBadPassword : orFailed;
    if (options & ooRaise) throw;
    return result;
  }
}

int TPelmarApp::ShowDocument(const std::string& path, int options) {
  try {
    // Always navigates and raises, so a wrong password arrives here as EBadPassword rather than as
    // a result code.
    return OpenDocument(path, options | ooNavigate | ooRaise, "");
  } catch (const EBadPassword&) {
    // The page request opens it by its name, with the browser's password.
    const std::string file = OSFileSystem().ExpandFileName(path);
    const std::string documentPath =
        SameText(ExtractFileExt(file), ".pelmar") ? file.substr(0, file.size() - 7) : file;
    const int index = book_.IndexOfPath(documentPath);
    if (index >= 0)
      book_.Move(index, 0);
    else
      book_.Insert(0, documentPath);
    if (OnBookChanged) OnBookChanged(false);
    const std::string name = ExtractFileName(documentPath);
    Navigate(DocumentUrl(name.substr(0, name.size() - ExtractFileExt(name).size())));
    return orBadPassword;
  } catch (const std::exception&) {
    if (options & ooRaise) throw;
    return orFailed;
  }
}

void TPelmarApp::CloseDocument(bool showIndex) {
  // Only a main document with a path is closed and dropped here; the path and name are cleared in
  // every case.
  if (document_ && document_->Main() && !documentPath_.empty()) {
    document_->Close();  // saves a changed document; on an error it stays open
    search_.reset();
    lists_.reset();
    document_.reset();
  }
  documentPath_.clear();
  documentName_.clear();
  if (showIndex) Navigate(PageUrl(Format("%s%s", {kPrefix, kDefaultDoc})));
}

void TPelmarApp::SaveDocument() {
  if (document_ && document_->Main() && !document_->ReadOnly()) document_->Save();
}

std::string TPelmarApp::WorkingFolder() const {
  auto* pack = document_ ? dynamic_cast<TPackFileSystem*>(document_->FileSystem()) : nullptr;
  return pack ? pack->WorkDir() : std::string();
}

void TPelmarApp::SaveDocumentAs(const std::string& file) {
  auto* pack = document_ ? dynamic_cast<TPackFileSystem*>(document_->FileSystem()) : nullptr;
  if (!pack) throw Exception("No document is open.");
  // Adds the extension when the name lacks it: "copy" becomes "copy.pelmar".
  const std::string target =
      OSFileSystem().ExpandFileName(SameText(ExtractFileExt(file), ".pelmar") ? file : file + ".pelmar");
  // The tables go into the working folder first; only writing the archive
  // where it came from is expected to fail.
  try {
    SaveDocument();
  } catch (const std::exception& e) {
    LogError(e.what());
  }
  if (const int result = pack->Pack(target, pack->WorkDir(), false); result != 0)
    throw Exception(Format("The document cannot be written to %s (the archiver ended with %d).", {target, result}));
  // Password and working folder are read before DiscardDocument drops the document they come from.
  const std::string password = document_->Password();
  const std::string folder = pack->WorkDir();
  DiscardDocument();
  // Its changes are in the new file now.
  if (OSFileSystem().DirectoryExists(folder)) DeleteTree(OSFileSystem(), folder);
  OpenDocument(target, ooNavigate | ooWithPassword | ooRaise, password);
}

void TPelmarApp::DiscardDocument() {
  if (!document_) return;
  // Logged before the reset because WorkingFolder needs the document to find the folder.
  LogError(Format("The document %s was closed without being written; its working folder %s keeps its changes.",
                  {documentPath_, WorkingFolder()}));
  search_.reset();
  lists_.reset();
  document_.reset();  // the last attempt to write it fails again, leaving the folder
  documentPath_.clear();
  documentName_.clear();
}

std::string TPelmarApp::SelectDocument(const std::string& name, const std::string& user, const std::string& password) {
  bool reopen = true;
  // The same document stays open unless the request's origin no longer fits how it was opened: a
  // remote request for a personal document opened writable, or a local request for one opened
  // read-only for remote use.
  if (document_ && SameText(name, documentName_)) {
    const bool personal = StorageKind(documentPath_) == "personal";
    reopen = (remoteRequest_ && personal && !document_->ReadOnly()) ||
             (!remoteRequest_ && document_->ReadOnly() && openedForRemote_);
  }
  if (reopen) {
    CloseDocument(false);
    // A name not in the recent list leaves no document open, and an empty user name is returned.
    if (TTodoBookEntry* entry = book_.FindByName(name)) OpenDocument(entry->Path(), ooRaise, password);
  }
  if (!document_) return {};
  try {
    return document_->Logon(user, password);
  } catch (...) {
    // A failed logon closes the document before the error reaches the page request.
    CloseDocument(false);
    throw;
  }
}

std::string TPelmarApp::DocumentPathForName(const std::string& name) {
  if (document_ && SameText(name, documentName_)) return documentPath_;
  TTodoBookEntry* entry = book_.FindByName(name);
  return entry ? entry->Path() : std::string();
}

std::string TPelmarApp::StorageKind(const std::string& path) {
  // Paths starting with "//" or network paths are "shared"; everything else is "personal".
  return path.starts_with("//") || IsNetworkPath(path) ? "shared" : "personal";
}

void TPelmarApp::EnterSingleDocumentMode(const std::string& path) {
  const std::string kept = path;  // it may be an entry's own path
  singleDocumentMode_ = true;
  book_.Clear();
  if (!kept.empty()) book_.Add(kept);
  generator_->HomeLink.clear();
}

void TPelmarApp::DetectRemote(const std::string& host, bool peerIsLocal) {
  remoteRequest_ = (!host.empty() && host != localHostPort_ && host != localHost_) || !peerIsLocal;
}

// ---- Automatic save --------------------------------------------------------------------

void TPelmarApp::StartAutoSave() {
  // Started only when idle, so later changes do not push back the save that is already pending.
  if (!autoSaveTimer_->Active()) autoSaveTimer_->Start(kAutoSaveDelay);
}

void TPelmarApp::AutoSave() {
  autoSaveTimer_->Stop();
  if (!document_) return;
  const std::string password = document_->Password();
  const std::string path = documentPath_;
  // Closing writes a changed document; reopening with the same password and path continues with
  // the saved state.
  CloseDocument(false);
  OpenDocument(path, ooWithPassword | ooRaise, password);
}

// ---- Pages -----------------------------------------------------------------------------

void TPelmarApp::SetFontSize(int size) {
  if (size == 8 || size == 10 || size == 12) fontSize_ = size;
}

std::string TPelmarApp::PageUrl(const std::string& path) const {
  // Falls back to port 8081 before the server exists.
  return Format("http://127.0.0.1:%d/%s", {server_ ? server_->ActualPort() : 8081, path});
}

std::string TPelmarApp::DocumentUrl(const std::string& name) const {
  return PageUrl(Format("%s%s/todo/%s", {kPrefix, UrlEncode(name), kDefaultDoc}));
}

void TPelmarApp::Navigate(const std::string& url) {
  // Recorded even without a window hook, so Shutdown can save the last page.
  currentUrl_ = url;
  if (OnNavigate) OnNavigate(url);
}

}  // namespace pv
