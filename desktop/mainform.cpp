#include "desktop/mainform.h"

#include <unistd.h>

#include <QAction>
#include <QAuthenticator>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QFileInfo>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "desktop/filecommands.h"
#include "desktop/filetype.h"
#include "desktop/logondialog.h"
#include "desktop/pelmarapp.h"
#include "desktop/printing.h"
#include "foundation/errors.h"
#include "foundation/inifiles.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "uikit/idletask.h"
#include "uikit/programicon.h"
#include "uikit/windowhelpers.h"
#include "webserver/webserver.h"

namespace pv {
namespace {

QString Qt8(const std::string& cp1250) { return QString::fromStdString(Cp1250ToUtf8(cp1250)); }
QString Qs(const char* utf8) { return QString::fromUtf8(utf8); }

// The window states the settings name.
struct TStateName {
  const char* name;
  Qt::WindowState state;
};
constexpr TStateName kStates[] = {
    {"Normal", Qt::WindowNoState}, {"Minimized", Qt::WindowMinimized}, {"Maximized", Qt::WindowMaximized}};

const char kPaintedMarker[] = "pelmar:first-page-painted";

// "Archív (*.rar)|*.rar|Úkolník|*.pelmar" as Qt's name filters.
QStringList NameFilters(const std::string& filter) {
  const QStringList parts = Qt8(filter).split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    filters << QString("%1 (%2)").arg(parts[i], patterns);
  }
  return filters;
}

std::vector<std::string> RunFileDialog(QWidget* parent, const TFileDialogSpec& spec) {
  QFileDialog dialog(parent, Qt8(spec.Title));
  const bool save = spec.Kind == TFileDialogSpec::dkSave;
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (save)
    dialog.setFileMode(QFileDialog::AnyFile);
  else
    dialog.setFileMode(spec.MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !spec.OverwritePrompt);
  dialog.setNameFilters(NameFilters(spec.Filter));
  if (!spec.DefaultExt.empty()) dialog.setDefaultSuffix(Qt8(spec.DefaultExt));
  if (!spec.FileName.empty()) dialog.selectFile(Qt8(spec.FileName));
  std::vector<std::string> chosen;
  if (dialog.exec() != QDialog::Accepted) return chosen;
  for (const QString& file : dialog.selectedFiles()) chosen.push_back(Utf8ToCp1250(file.toStdString()));
  return chosen;
}

}  // namespace

void PrepareBrowserEngine() {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

// ---- The browser's page ----------------------------------------------------------------

// A page made for a link that wants a window of its own: its first
// navigation goes to the system's browser instead, and the page goes away.
class TExternalLinkPage : public QWebEnginePage {
 public:
  TExternalLinkPage(QWebEngineProfile* profile, TMainForm& form) : QWebEnginePage(profile, &form), form_(form) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (!done_ && url.isValid() && url.scheme() != "about") {
      done_ = true;
      form_.Guard([&] { form_.OnOpenExternal(url); });
      deleteLater();
    }
    return false;
  }

 private:
  TMainForm& form_;
  bool done_ = false;
};

class TMainForm::TBrowserPage : public QWebEnginePage {
 public:
  TBrowserPage(TMainForm& form) : QWebEnginePage(&form), form_(form) {
    connect(this, &QWebEnginePage::authenticationRequired, &form,
            [this](const QUrl& url, QAuthenticator* authenticator) { form_.LogOn(url, *authenticator); });
    // The program's pages come from its own server: a proxy asking for a
    // log-on is none of the user's business.
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, &form,
            [](const QUrl&, QAuthenticator* authenticator, const QString&) { *authenticator = QAuthenticator(); });
  }

 protected:
  QWebEnginePage* createWindow(WebWindowType) override { return new TExternalLinkPage(profile(), form_); }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
    if (message == kPaintedMarker) form_.PagePainted();
  }

 private:
  TMainForm& form_;
};

// ---- Creation -------------------------------------------------------------------------

TMainForm::TMainForm(const std::string& settingsFile, std::vector<std::string> arguments, int port)
    : QMainWindow(nullptr) {
  setObjectName("MainForm");
  setWindowIcon(ProgramIcon());
  OnOpenExternal = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  OnPrintDialog = [this](QPrinter& printer) {
    QPrintDialog dialog(&printer, this);
    return dialog.exec() == QDialog::Accepted;
  };
  OnError = [this](const std::string& message) {
    QMessageBox::critical(this, QApplication::applicationDisplayName(), Qt8(message));
  };
  OnInfo = [this](const std::string& message) {
    QMessageBox::information(this, QApplication::applicationDisplayName(), Qt8(message));
  };
  OnFileDialog = [this](const TFileDialogSpec& spec) { return RunFileDialog(this, spec); };
  OnAskPassword = [this](const std::string& title, const std::string& prompt, std::string& text) {
    bool ok = false;
    const QString entered =
        QInputDialog::getText(this, Qt8(title), Qt8(prompt), QLineEdit::Password, Qt8(text), &ok);
    if (ok) text = Utf8ToCp1250(entered.toStdString());
    return ok;
  };
  OnSaveFailed = [this](const std::string& error) {
    std::unique_ptr<QMessageBox> box = SaveFailedBox(this, error);
    box->exec();
    QAbstractButton* clicked = box->clickedButton();
    return clicked && clicked->property("choice").isValid()
               ? static_cast<TSaveFailedChoice>(clicked->property("choice").toInt())
               : TSaveFailedChoice::Stay;
  };
  OnAskYesNo = [this](const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Question, Qt8(title), Qt8(text), QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };

  // What a deferred call raises is shown like the error of a command.
  SetIdleErrorHandler([this](const std::string& message) { ShowError(message); });
  app_ = std::make_unique<TPelmarApp>(settingsFile, std::move(arguments));
  commands_ = std::make_unique<TFileCommands>(*app_, *this);
  app_->OnBookChanged = [this](bool recheck) {
    RebuildReopenMenu(recheck);
    UpdateCaption();
  };

  browser_ = new QWebEngineView(this);
  browser_->setObjectName("Browser");
  page_ = new TBrowserPage(*this);
  page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
  page_->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, true);
  browser_->setPage(page_);
  setCentralWidget(browser_);
  statusBar()->setObjectName("StatusBar");
  CreateMenu();

  // "Save page" and the page's downloads go where the user says.
  connect(page_->profile(), &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* request) {
    if (request->page() == page_) Download(*request);
  });
  connect(page_, &QWebEnginePage::linkHovered, this, [this](const QString& url) { LinkHovered(url); });
  connect(browser_, &QWebEngineView::urlChanged, this, [this](const QUrl& url) { PageShown(url); });
  connect(browser_, &QWebEngineView::loadStarted, this, [this] { browser_->setCursor(Qt::BusyCursor); });
  connect(browser_, &QWebEngineView::loadFinished, this, [this](bool ok) {
    browser_->unsetCursor();
    UpdateCaption();
    if (firstPagePainted_) return;
    if (!ok) {
      firstPagePainted_ = true;
      if (OnFirstPagePainted) OnFirstPagePainted(false);
      return;
    }
    // Two animation frames later the page has been painted once.
    page_->runJavaScript(QString("requestAnimationFrame(function(){requestAnimationFrame(function(){"
                                 "console.log('%1')})})")
                             .arg(kPaintedMarker));
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) FocusPage();
  });

  RebuildReopenMenu(false);
  ReadSettings();
  // The size and place of the window when it is not maximized: as it was
  // left, else most of the screen.
  if (startBounds_.isValid()) {
    setGeometry(startBounds_);
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    resize(std::min(1100, area.width() * 4 / 5), std::min(760, area.height() * 4 / 5));
  }
  app_->OnNavigate = [this](const std::string& url) { ShowPage(url); };
  app_->Start(port);
  // A saved full-screen state is applied once the window is there.
  PostIdleNotify(this, false, this, &TMainForm::MenuFullScreenClick);
}

TMainForm::~TMainForm() {
  SetIdleErrorHandler(nullptr);
  try {
    Shutdown();
  } catch (const std::exception& e) {
    LogError(e.what());
  }
}

void TMainForm::CreateMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("MainMenu");
  auto menu = [this](QWidget* parent, const char* name, const char* caption) {
    QMenu* m = parent == menuBar() ? menuBar()->addMenu(Qs(caption)) : static_cast<QMenu*>(parent)->addMenu(Qs(caption));
    m->setObjectName(name);
    m->menuAction()->setObjectName(QString(name) + "Action");
    return m;
  };
  auto item = [this](QMenu* parent, const char* name, const char* caption, auto handler) {
    QAction* action = parent->addAction(Qs(caption));
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, [this, handler](bool) { Guard(handler); });
    return action;
  };
  auto nothing = [] {};
  TFileCommands& commands = *commands_;

  // A shortcut is held by the window too, so it works while the menu bar is
  // hidden (full screen) and while the page has the keyboard focus.
  auto keys = [this](QAction* action, const QList<QKeySequence>& sequences) {
    action->setShortcuts(sequences);
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    return action;
  };

  QMenu* file = menu(bar, "MenuFile", "&Soubor");
  connect(file, &QMenu::aboutToShow, this, [this] { UpdateFileMenu(); });
  keys(item(file, "MenuFileNew", "&Nový ...", [&commands] { commands.New(); }), QKeySequence::keyBindings(QKeySequence::New));
  keys(item(file, "MenuOpen", "&Otevřít ...", [&commands] { commands.Open(); }), QKeySequence::keyBindings(QKeySequence::Open));
  menu(file, "MenuReOpen", "&Znovuotevřít")->setEnabled(false);
  item(file, "MenuFileCrypt", "Nastavit &heslo ...", [&commands] { commands.SetPassword(); });
  keys(item(file, "MenuClose", "Za&vřít", [&commands] { commands.Close(); }), {QKeySequence(Qt::CTRL | Qt::Key_W)});
  file->addSeparator()->setObjectName("MenuImportExportSeparator");
  item(file, "MenuFileImport", "&Import ...", [&commands] { commands.Import(); });
  QMenu* exportMenu = menu(file, "MenuFileExport", "&Export");
  item(exportMenu, "MenuFileExportAll", "&Všechny úkolníky na jiný počítač ...", [&commands] { commands.ExportAll(); });
  keys(item(file, "MenuFilePrint", "&Tisk ...", [this] { Print(); }), QKeySequence::keyBindings(QKeySequence::Print));
  keys(item(file, "MenuQuit", "&Konec", [this] { close(); }), {QKeySequence(Qt::CTRL | Qt::Key_Q)});

  QMenu* show = menu(bar, "MenuShow", "&Zobrazit");
  QAction* statusBarItem = item(show, "MenuShowStatusBar", "&Stavový řádek", nothing);
  statusBarItem->setCheckable(true);
  statusBarItem->setChecked(true);
  connect(statusBarItem, &QAction::toggled, statusBar(), &QStatusBar::setVisible);
  keys(item(show, "MenuReload", "&Obnovit", [this] { browser_->reload(); }), {QKeySequence(Qt::Key_F5)});
  keys(item(show, "MenuBack", "&Zpět", [this] { browser_->back(); }), {QKeySequence(Qt::ALT | Qt::Key_Left)});
  keys(item(show, "MenuForward", "&Vpřed", [this] { browser_->forward(); }), {QKeySequence(Qt::ALT | Qt::Key_Right)});

  QMenu* sizes = menu(show, "MenuFontSize", "V&elikost textu");
  fontSizes_ = new QActionGroup(this);
  fontSizes_->setExclusive(true);
  const struct {
    const char* name;
    const char* caption;
    int tag;
  } kSizes[] = {{"MenuFontSmall", "&Malé", 8}, {"MenuFontMedium", "&Střední", 10}, {"MenuFontLarge", "&Velké", 12}};
  for (const auto& size : kSizes) {
    QAction* action = sizes->addAction(Qs(size.caption));
    action->setObjectName(size.name);
    action->setCheckable(true);
    action->setData(size.tag);
    action->setChecked(size.tag == 8);
    fontSizes_->addAction(action);
    connect(action, &QAction::triggered, this, [this](bool) { Guard([this] { FontSizeChanged(); }); });
  }
  sizes->addSeparator();
  // Ctrl++ and Ctrl+- step through the three sizes, Ctrl+0 goes back to
  // the smallest (the default).
  keys(item(sizes, "MenuFontBigger", "&Zvětšit", [this] { StepFontSize(+1); }),
       {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
  keys(item(sizes, "MenuFontSmaller", "Zm&enšit", [this] { StepFontSize(-1); }), {QKeySequence(Qt::CTRL | Qt::Key_Minus)});
  keys(item(sizes, "MenuFontDefault", "&Původní", [this] { StepFontSize(0); }), {QKeySequence(Qt::CTRL | Qt::Key_0)});
  item(show, "MenuWebBrowse", "&Prohlížeč", [this] { OnOpenExternal(browser_->url()); });
  QAction* fullScreen = item(show, "MenuFullScreen", "&Celá obrazovka", [this] { MenuFullScreenClick(this); });
  fullScreen->setCheckable(true);
  keys(fullScreen, {QKeySequence(Qt::Key_F11)});

  QMenu* help = menu(bar, "MenuHelp", "&Nápověda");
  item(help, "MenuSetDefault", "Nastavit jako &výchozí program", [this] { SetAsDefault(); });
  item(help, "MenuAbout", "&O Aplikaci", [this] { About(); });
}

void TMainForm::FontSizeChanged() {
  app_->SetFontSize(FontSize());
  browser_->reload();
}

void TMainForm::StepFontSize(int step) {
  const QList<QAction*> items = fontSizes_->actions();
  int at = 0;
  for (int i = 0; i < items.size(); ++i)
    if (items[i]->isChecked()) at = i;
  at = step == 0 ? 0 : std::clamp(at + step, 0, static_cast<int>(items.size()) - 1);
  if (items[at]->isChecked()) return;
  items[at]->setChecked(true);
  FontSizeChanged();
}

void TMainForm::ReadSettings() {
  TIniFile& settings = app_->Settings();
  const bool statusBarShown = settings.ReadBool("Options", "StatusBar", Item("MenuShowStatusBar")->isChecked());
  Item("MenuShowStatusBar")->setChecked(statusBarShown);
  statusBar()->setVisible(statusBarShown);
  SetFontSize(app_->FontSize());
  startState_ = Qt::WindowMaximized;
  const std::string state = settings.ReadString("Options", "WindowState", "Maximized");
  for (const TStateName& entry : kStates)
    if (SameText(state, entry.name)) startState_ = entry.state;
  Item("MenuFullScreen")->setChecked(settings.ReadBool("Options", "FullScreen", fullScreen_));
  const QRect bounds(settings.ReadInteger("Options", "WindowLeft", 0), settings.ReadInteger("Options", "WindowTop", 0),
                     settings.ReadInteger("Options", "WindowWidth", 0), settings.ReadInteger("Options", "WindowHeight", 0));
  if (bounds.width() >= 100 && bounds.height() >= 100) startBounds_ = bounds;
}

QAction* TMainForm::Item(const char* name) const { return findChild<QAction*>(name); }
QMenu* TMainForm::Menu(const char* name) const { return findChild<QMenu*>(name); }

void TMainForm::ShowAsSaved() {
  switch (startState_) {
    case Qt::WindowMinimized:
      showMinimized();
      break;
    case Qt::WindowNoState:
      showNormal();
      break;
    default:
      showMaximized();
  }
}

void TMainForm::SetSplash(QWidget* splash) { splash_ = splash; }

// ---- Shutdown -------------------------------------------------------------------------

void TMainForm::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  TIniFile& settings = app_->Settings();
  settings.WriteBool("Options", "FullScreen", fullScreen_);
  SetFullScreen(false);
  const char* stateName = "Normal";
  if (windowState() & Qt::WindowMinimized)
    stateName = "Minimized";
  else if (windowState() & Qt::WindowMaximized)
    stateName = "Maximized";
  settings.WriteString("Options", "WindowState", stateName);
  const QRect bounds = GetNormalBounds(*this);
  if (bounds.isValid()) {
    settings.WriteInteger("Options", "WindowLeft", bounds.left());
    settings.WriteInteger("Options", "WindowTop", bounds.top());
    settings.WriteInteger("Options", "WindowWidth", bounds.width());
    settings.WriteInteger("Options", "WindowHeight", bounds.height());
  }
  settings.WriteBool("Options", "StatusBar", Item("MenuShowStatusBar")->isChecked());
  // The text size, the last page, the recent documents; the document saved.
  app_->OnNavigate = nullptr;
  app_->Shutdown();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (!shutDown_ && !SaveBeforeClose()) {
    event->ignore();
    return;
  }
  Guard([this] { Shutdown(); });
  event->accept();
}

std::unique_ptr<QMessageBox> TMainForm::SaveFailedBox(QWidget* parent, const std::string& error) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, QApplication::applicationDisplayName(),
                                           Qs("Úkolník se nepodařilo uložit.\n\n") + Qt8(error), QMessageBox::NoButton,
                                           parent);
  box->setObjectName("SaveFailedBox");
  const struct {
    const char* caption;
    QMessageBox::ButtonRole role;
    TSaveFailedChoice choice;
  } kButtons[] = {{"Zkusit znovu", QMessageBox::AcceptRole, TSaveFailedChoice::Retry},
                  {"Uložit jinam …", QMessageBox::ActionRole, TSaveFailedChoice::SaveElsewhere},
                  {"Zavřít bez uložení", QMessageBox::DestructiveRole, TSaveFailedChoice::CloseWithoutSaving}};
  for (const auto& button : kButtons) {
    QPushButton* added = box->addButton(Qs(button.caption), button.role);
    added->setProperty("choice", static_cast<int>(button.choice));
    if (button.choice == TSaveFailedChoice::Retry) box->setDefaultButton(added);
  }
  // Escape (or closing the box) leaves the window open.
  QPushButton* stay = box->addButton(QMessageBox::Cancel);
  stay->hide();
  box->setEscapeButton(stay);
  return box;
}

bool TMainForm::SaveBeforeClose() {
  for (;;) {
    std::string error;
    try {
      app_->SaveDocument();
      return true;
    } catch (const std::exception& e) {
      error = e.what();
    }
    switch (OnSaveFailed(error)) {
      case TSaveFailedChoice::Retry:
        break;
      case TSaveFailedChoice::SaveElsewhere: {
        TFileDialogSpec spec = TFileCommands::SaveDialog();
        spec.FileName = app_->DocumentName() + ".pelmar";
        const std::vector<std::string> chosen = FileDialog(spec);
        if (chosen.empty()) break;
        try {
          app_->SaveDocumentAs(chosen.front());
          return true;
        } catch (const std::exception& e) {
          ShowError(e.what());
        }
        break;
      }
      case TSaveFailedChoice::CloseWithoutSaving:
        if (AskYesNo(app_->DocumentName(),
                     Utf8ToCp1250("Změny úkolníku zůstanou jen v pracovní složce\n") + app_->WorkingFolder() +
                         Utf8ToCp1250("\nZavřít bez uložení?"))) {
          app_->DiscardDocument();
          return true;
        }
        break;
      case TSaveFailedChoice::Stay:
        return false;
    }
  }
}

bool TMainForm::EndBySignal() {
  bool saved = true;
  try {
    app_->SaveDocument();
  } catch (const std::exception& e) {
    saved = false;
    LogError(Format("The document %s could not be written: %s", {app_->DocumentPath(), e.what()}));
    app_->DiscardDocument();
  }
  close();
  return saved;
}

// ---- Pages ----------------------------------------------------------------------------

void TMainForm::ShowPage(const std::string& url) {
  UpdateCaption();
  browser_->setUrl(QUrl(Qt8(url)));
}

void TMainForm::PageShown(const QUrl& url) {
  if (shutDown_) return;
  // The program remembers the page really shown (a followed link too), not
  // only where it navigated itself; it must not navigate again for that.
  auto onNavigate = std::move(app_->OnNavigate);
  app_->OnNavigate = nullptr;
  app_->Navigate(Utf8ToCp1250(url.toString().toStdString()));
  app_->OnNavigate = std::move(onNavigate);
}

void TMainForm::LinkHovered(const QString& url) {
  QString text = url;
  const QString base = Qt8(app_->BaseUrl());
  if (!base.isEmpty() && text.startsWith(base, Qt::CaseInsensitive)) text = text.mid(base.size());
  statusBar()->showMessage(text);
}

QString TMainForm::StatusText() const { return statusBar()->currentMessage(); }

void TMainForm::PagePainted() {
  if (firstPagePainted_) return;
  firstPagePainted_ = true;
  if (OnFirstPagePainted) OnFirstPagePainted(true);
}

void TMainForm::UpdateCaption() { setWindowTitle(Qt8(app_->DocumentPath())); }

void TMainForm::SetAsDefault() {
  const std::string self = Utf8ToCp1250(QCoreApplication::applicationFilePath().toStdString());
  if (!SetAsDefaultProgram(self))
    throw Exception(Utf8ToCp1250("Pelmar se nepodařilo nastavit jako výchozí program pro úkolníky."));
  ShowInfo(Utf8ToCp1250("Úkolníky (.pelmar) teď otevírá Pelmar."));
}

void TMainForm::About() {
  ShowPage(Format("http://127.0.0.1:%d/%sabout.htm", {app_->Server().ActualPort(), "pelmar/"}));
}

// ---- Window events --------------------------------------------------------------------

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  PostIdleNotify(this, false, this, &TMainForm::DestroySplash);
}

void TMainForm::DestroySplash(QObject*) {
  delete splash_.data();
  for (const std::string& message : std::exchange(pendingErrors_, {})) ShowError(message);
}

void TMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FocusPage();
}

void TMainForm::FocusPage() {
  QWidget* focus = focusWidget();
  if (!focus || focus == browser_ || focus == browser_->focusProxy()) browser_->setFocus();
}

// ---- Full screen and text size --------------------------------------------------------

void TMainForm::MenuFullScreenClick(QObject*) { SetFullScreen(Item("MenuFullScreen")->isChecked()); }

void TMainForm::SetFullScreen(bool on) {
  if (on == fullScreen_) return;
  fullScreen_ = on;
  {
    QSignalBlocker block(Item("MenuFullScreen"));
    Item("MenuFullScreen")->setChecked(on);
  }
  if (on) {
    if (!styleCaptured_) {
      savedStyle_ = TWindowStyle(this);
      savedStyle_.Capture();
      styleCaptured_ = true;
    }
    menuBar()->hide();
    savedStatusBar_ = statusBar()->isVisible();
    statusBar()->hide();
    savedState_ = windowState() & ~Qt::WindowFullScreen;
    savedBounds_ = GetNormalBounds(*this);
    setWindowState((windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)) | Qt::WindowFullScreen);
    savedStyle_.ApplyTopmost();
  } else {
    statusBar()->setVisible(savedStatusBar_);
    menuBar()->show();
    if (styleCaptured_) savedStyle_.Restore();
    setWindowState(savedState_);
    if (!(savedState_ & Qt::WindowMaximized) && savedBounds_.isValid()) setGeometry(savedBounds_);
  }
}

int TMainForm::FontSize() const {
  QAction* checked = fontSizes_->checkedAction();
  return checked ? checked->data().toInt() : 8;
}

void TMainForm::SetFontSize(int size) {
  for (QAction* action : fontSizes_->actions())
    if (action->data().toInt() == size) {
      action->setChecked(true);
      break;
    }
}

// ---- File menu ------------------------------------------------------------------------

void TMainForm::UpdateFileMenu() {
  const TFileMenuState state = commands_->MenuState();
  Item("MenuFileNew")->setEnabled(state.New);
  Item("MenuOpen")->setEnabled(state.Open);
  Menu("MenuReOpen")->setEnabled(state.Reopen && !Menu("MenuReOpen")->actions().isEmpty());
  Item("MenuClose")->setEnabled(state.Close);
  Item("MenuFileCrypt")->setEnabled(state.SetPassword);
  Item("MenuFileImport")->setEnabled(state.Import);
  Menu("MenuFileExport")->setEnabled(state.Export);
  Item("MenuFilePrint")->setEnabled(state.Print);
  Item("MenuQuit")->setEnabled(state.Quit);
}

void TMainForm::RebuildReopenMenu(bool recheck) {
  QMenu* reopen = Menu("MenuReOpen");
  reopen->clear();
  for (const TReopenItem& entry : commands_->ReopenItems(recheck)) {
    QAction* action = reopen->addAction(Qt8(entry.Caption));
    action->setStatusTip(Qt8(entry.Hint));
    action->setData(entry.Tag);
    const int tag = entry.Tag;
    connect(action, &QAction::triggered, this, [this, tag](bool) { Guard([this, tag] { commands_->Reopen(tag); }); });
  }
  reopen->setEnabled(!reopen->actions().isEmpty() && !app_->SingleDocumentMode());
}

// ---- The file commands' user interface ------------------------------------------------

std::vector<std::string> TMainForm::FileDialog(const TFileDialogSpec& spec) { return OnFileDialog(spec); }

bool TMainForm::AskPassword(const std::string& title, const std::string& prompt, std::string& text) {
  return OnAskPassword(title, prompt, text);
}

bool TMainForm::AskYesNo(const std::string& title, const std::string& text) { return OnAskYesNo(title, text); }

void TMainForm::Busy(bool on) { BusyCursor(on); }

std::string TMainForm::CurrentUrl() { return Utf8ToCp1250(browser_->url().toString().toStdString()); }

void TMainForm::Reload() { browser_->reload(); }

// ---- Printing -------------------------------------------------------------------------

QString TMainForm::PrintHeader() const {
  const QString title = page_->title();
  const QString address = page_->url().toString();
  // A page without a title of its own has its address as the title.
  return title.isEmpty() || address.contains(title) ? address : title + QString::fromUtf8(" – ") + address;
}

void TMainForm::PrintToPdf(const QString& file, std::function<void(const std::string& error)> done) {
  PrintPageToPdf(*page_, file, PrintHeader(), PrintPageLayout(), std::move(done));
}

void TMainForm::Print() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageLayout(PrintPageLayout());
  printer.setDocName(page_->title());
  if (!OnPrintDialog(printer)) return;
  QPageLayout layout = printer.pageLayout();
  layout.setUnits(QPageLayout::Millimeter);
  layout.setMargins(PrintPageLayout().margins());
  QPointer<TMainForm> self(this);
  BusyCursor(true);
  if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
    PrintPageToPdf(*page_, printer.outputFileName(), PrintHeader(), layout, [self](const std::string& error) {
      BusyCursor(false);
      if (self && !error.empty()) self->ShowError(error);
    });
    return;
  }
  // A real printer: the same PDF, handed to CUPS.
  auto work = std::make_shared<QTemporaryDir>();
  const QString file = work->filePath("print.pdf");
  const TPrintJob job = PrintJobOf(printer);
  PrintPageToPdf(*page_, file, PrintHeader(), layout, [self, work, file, job](const std::string& error) {
    BusyCursor(false);
    if (!self) return;
    if (!error.empty()) {
      self->ShowError(error);
      return;
    }
    BusyCursor(true);
    self->Guard([&] { SendPdfToPrinter(file, job); });
    BusyCursor(false);
  });
}

// ---- Downloads ------------------------------------------------------------------------

void TMainForm::Download(QWebEngineDownloadRequest& request) {
  TFileDialogSpec spec;
  spec.Kind = TFileDialogSpec::dkSave;
  spec.Title = Utf8ToCp1250("Uložit jako");
  spec.Filter = Utf8ToCp1250("Všechny soubory|*");
  spec.OverwritePrompt = true;
  spec.FileName = Utf8ToCp1250(QDir(request.downloadDirectory()).filePath(request.downloadFileName()).toStdString());
  const std::vector<std::string> chosen = FileDialog(spec);
  if (chosen.empty()) {
    request.cancel();
    return;
  }
  const QFileInfo target(Qt8(chosen.front()));
  request.setDownloadDirectory(target.absolutePath());
  request.setDownloadFileName(target.fileName());
  QPointer<QWebEngineDownloadRequest> watched(&request);
  connect(&request, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, watched] {
    if (watched && watched->state() == QWebEngineDownloadRequest::DownloadInterrupted)
      ShowError(Utf8ToCp1250(
          QString("%1: %2").arg(watched->downloadFileName(), watched->interruptReasonString()).toStdString()));
  });
  request.accept();
}

// ---- Log-on -------------------------------------------------------------------------

QString TMainForm::DocumentNameOf(const QUrl& url, const QString& realm) {
  // /pelmar/<document>/...: the name as the pages encode it (CP1250).
  const QStringList segments = url.path(QUrl::FullyEncoded).split('/', Qt::SkipEmptyParts);
  if (segments.size() >= 2 && segments[0].compare("pelmar", Qt::CaseInsensitive) == 0)
    return Qt8(QByteArray::fromPercentEncoding(segments[1].toLatin1()).toStdString());
  return realm;
}

void TMainForm::LogOn(const QUrl& url, QAuthenticator& authenticator) {
  const QString document = DocumentNameOf(url, authenticator.realm());
  // Asked again for a realm the dialog answered: the password was refused.
  const QString key = url.authority() + '\n' + authenticator.realm();
  auto answered = logOnUsers_.find(key);
  const bool refused = answered != logOnUsers_.end();
  TLogonDialog dialog(this, document, refused, refused ? answered->second : QString());
  if (dialog.exec() != QDialog::Accepted) {
    // No credentials: the browser shows the server's 401 page.
    logOnUsers_.erase(key);
    authenticator = QAuthenticator();
    return;
  }
  logOnUsers_[key] = dialog.User();
  authenticator.setUser(dialog.User());
  authenticator.setPassword(dialog.Password());
}

// ---- Errors ---------------------------------------------------------------------------

void TMainForm::ShowError(const std::string& message) {
  // An error of the start (the command line's document) waits for the
  // window: a message box before it would stand alone on the screen.
  if (!shownOnce_) {
    pendingErrors_.push_back(message);
    return;
  }
  if (OnError) OnError(message);
}

void TMainForm::ShowInfo(const std::string& message) {
  if (OnInfo) OnInfo(message);
}

void TMainForm::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

}  // namespace pv
