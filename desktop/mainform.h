// Pelmar's main window: the program's pages in a browser view that fills it,
// the status bar with the address of the link under the mouse, the menu, full
// screen, the text size, printing and the settings of the window's looks.
// Everything about documents, the generator and the web server belongs to
// the TPelmarApp the window owns; the window shows what it navigates to.
//
// The File menu's commands are TFileCommands; the window is their user
// interface (dialogs, questions, errors, busy cursor, the browser).
//
// Links that want a new window (the links in notes carry target=_new) are
// opened in the system's browser, like the "Prohlížeč" command: the program
// has one window.
#pragma once

#include <QMainWindow>
#include <QPageLayout>
#include <QPointer>
#include <QRect>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/filecommandui.h"
#include "uikit/windowhelpers.h"

class QAction;
class QAuthenticator;
class QActionGroup;
class QMenu;
class QMessageBox;
class QPrinter;
class QWebEngineDownloadRequest;
class QWebEngineView;

namespace pv {

class TFileCommands;
class TPelmarApp;

// Must run before the QApplication exists: the browser engine shares its
// OpenGL contexts, and runs without Chromium's sandbox as root (which the
// sandbox refuses).
void PrepareBrowserEngine();

class TMainForm : public QMainWindow, public TFileCommandUi {
 public:
  // settingsFile and arguments as for TPelmarApp; the web server listens on
  // `port` (or one the system chooses when that is taken).
  TMainForm(const std::string& settingsFile, std::vector<std::string> arguments, int port = 8081);
  // Shutdown, when it has not run yet.
  ~TMainForm() override;

  // Shows the window in the state of the settings (maximized, normal or
  // minimized).
  void ShowAsSaved();
  // The state ShowAsSaved shows the window in.
  Qt::WindowState SavedWindowState() const { return startState_; }
  // The splash window, destroyed at the first idle moment after this window
  // has been shown.
  void SetSplash(QWidget* splash);

  TPelmarApp& App() { return *app_; }
  TFileCommands& Commands() { return *commands_; }
  QWebEngineView& Browser() { return *browser_; }
  // A menu item by its name ("MenuFileNew", "MenuFullScreen", ...).
  QAction* Item(const char* name) const;
  QMenu* Menu(const char* name) const;

  bool FullScreen() const { return fullScreen_; }
  void SetFullScreen(bool on);
  // The tag of the checked text-size item (8, 10 or 12).
  int FontSize() const;
  void SetFontSize(int size);

  // The text of the status bar.
  QString StatusText() const;
  // Enables the File menu's items for the current state.
  void UpdateFileMenu();
  // Fills the recent-documents submenu from the book.
  void RebuildReopenMenu(bool recheck);

  // "Tisk ...": the print dialog, then the PDF of the page to the file or
  // printer chosen there.
  void Print();
  // Makes the PDF of the shown page into `file`; `done` gets an empty text
  // on success, else the error.
  void PrintToPdf(const QString& file, std::function<void(const std::string& error)> done);
  // The page header of printed pages: the page's title and address.
  QString PrintHeader() const;

  // Writes the window's settings, leaves full screen, then the program's
  // shutdown (settings, the document saved, the server stopped).
  void Shutdown();

  // Where the window turns to the desktop; tests answer these themselves.
  // Opens an address in the system's browser (QDesktopServices).
  std::function<void(const QUrl& url)> OnOpenExternal;
  // Runs the print dialog over the printer; false when cancelled.
  std::function<bool(QPrinter& printer)> OnPrintDialog;
  // Shows an error message (CP1250) to the user.
  std::function<void(const std::string& message)> OnError;
  // Tells the user (CP1250) what a command did.
  std::function<void(const std::string& message)> OnInfo;
  // Called once when the first page has been loaded and painted, with
  // whether it loaded.
  std::function<void(bool ok)> OnFirstPagePainted;

  // Runs a file dialog (QFileDialog); the chosen paths, none when cancelled.
  std::function<std::vector<std::string>(const TFileDialogSpec& spec)> OnFileDialog;
  // A masked one-line input (QInputDialog); false when cancelled.
  std::function<bool(const std::string& title, const std::string& prompt, std::string& text)> OnAskPassword;
  // A yes/no question (QMessageBox), No preselected.
  std::function<bool(const std::string& title, const std::string& text)> OnAskYesNo;

  // The open document could not be written as the window closes: the
  // user's choice. Stay: the window stays open and nothing else happens.
  enum class TSaveFailedChoice { Retry, SaveElsewhere, CloseWithoutSaving, Stay };
  std::function<TSaveFailedChoice(const std::string& error)> OnSaveFailed;
  // The message box OnSaveFailed shows: the error and the buttons "Zkusit
  // znovu", "Uložit jinam …" and "Zavřít bez uložení", each carrying its
  // choice (property "choice"); Escape chooses Stay.
  static std::unique_ptr<QMessageBox> SaveFailedBox(QWidget* parent, const std::string& error);
  // Writes the open document before the window closes. When that fails
  // the user chooses: again, another file (the save dialog), or closing
  // without saving after a second question naming the working folder that
  // keeps the changes. False: the window stays open.
  bool SaveBeforeClose();
  // SIGTERM / SIGINT: writes the document without asking anyone and closes
  // the window. False when the document could not be written: the error
  // and the working folder that keeps its changes are logged, the folder
  // stays.
  bool EndBySignal();

  // The file commands' user interface.
  std::vector<std::string> FileDialog(const TFileDialogSpec& spec) override;
  bool AskPassword(const std::string& title, const std::string& prompt, std::string& text) override;
  bool AskYesNo(const std::string& title, const std::string& text) override;
  void ShowError(const std::string& message) override;
  void ShowInfo(const std::string& message) override;
  void Busy(bool on) override;
  std::string CurrentUrl() override;
  void Reload() override;

  // A download the page asks for ("save page" too): the save dialog
  // chooses the file, or cancels it. A failed download is shown.
  void Download(QWebEngineDownloadRequest& request);
  // A page answered 401: the log-on dialog, whose user name and password
  // the browser sends with the request again; Storno leaves the 401 page.
  void LogOn(const QUrl& url, QAuthenticator& authenticator);
  // The document a page address belongs to (/pelmar/<name>/...), else the
  // realm.
  static QString DocumentNameOf(const QUrl& url, const QString& realm);

  // Runs a menu handler; an error it raises is shown to the user.
  void Guard(const std::function<void()>& handler);

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  class TBrowserPage;
  friend class TBrowserPage;

  void CreateMenu();
  void ReadSettings();
  void ShowPage(const std::string& url);
  void PageShown(const QUrl& url);
  void LinkHovered(const QString& url);
  void PagePainted();
  void UpdateCaption();
  void FocusPage();
  void MenuFullScreenClick(QObject* sender);
  void DestroySplash(QObject* sender);
  void About();
  // "Nastavit jako výchozí program": the user's own choice of Pelmar for
  // the document type.
  void SetAsDefault();
  // A text-size item was chosen: the page again in that size.
  void FontSizeChanged();
  // The next larger (+1) or smaller (-1) text size, or the default (0).
  void StepFontSize(int step);

  std::unique_ptr<TPelmarApp> app_;
  // Goes before the application (it takes its hooks back).
  std::unique_ptr<TFileCommands> commands_;
  QWebEngineView* browser_ = nullptr;
  TBrowserPage* page_ = nullptr;
  QActionGroup* fontSizes_ = nullptr;
  QPointer<QWidget> splash_;
  bool shownOnce_ = false;
  bool firstPagePainted_ = false;
  bool shutDown_ = false;

  // Full screen and the looks saved when it was entered.
  bool fullScreen_ = false;
  bool styleCaptured_ = false;
  TWindowStyle savedStyle_;
  bool savedStatusBar_ = true;
  Qt::WindowStates savedState_;
  QRect savedBounds_;
  Qt::WindowState startState_ = Qt::WindowMaximized;
  // The normal (not maximized) bounds of the settings; none: a default size.
  QRect startBounds_;
  // The user name last given for each realm (server address and realm)
  // the log-on dialog answered.
  std::map<QString, QString> logOnUsers_;
  // Errors raised before the window was first shown.
  std::vector<std::string> pendingErrors_;
};

}  // namespace pv
