/*
 * Drives the desktop main window end to end inside a live Qt event loop: every test builds a
 * TMainForm over a temporary folder holding two demo documents and an ini file, then acts as a
 * user would, with menus, keys, clicks and page scripts, and checks the window, the settings file
 * and the pages shown. WindowTest owns that folder and the window, and routes the window's seams
 * (external links, errors, print, file and password dialogs) into its own fields, so no real
 * dialog or browser ever opens. TLogonTyper answers log-on dialogs from a polling timer, and
 * FailingSaveTest adds a document whose folder cannot be written. Most checks wait through
 * WaitFor, because pages load and scripts answer asynchronously.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QStatusBar>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <deque>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "tests/qt_event_loop.h"
#include "desktop/logondialog.h"
#include "desktop/mainform.h"
#include "desktop/pelmarapp.h"
#include "desktop/splash.h"
#include "desktop/startup.h"
#include "pdftext.h"
#include "document/pelmar.h"
#include "foundation/errors.h"
#include "foundation/passwordhash.h"
#include "foundation/text.h"
#include "uikit/lang.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Milliseconds allowed for a page load or a script's answer; shorter waits are used where only
// local widget state must settle.
constexpr int kPageTimeout = 30000;

// Reads a whole file as bytes; a file that is missing or cannot be opened gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using pv::testing::WaitFor;

// Protects a document with a password (and a user list, as a group
// exported by the server carries).
void Protect(const std::string& path, const std::string& password, const std::string& users = "") {
  // The document is opened, given the password and optional user list, and closed, so the change
  // is written before the check below opens it again.
  TPelmar doc;
  ASSERT_TRUE(doc.Open(path, false, false));
  doc.SetPassword(password);
  if (!users.empty()) doc.SetParam("Users", users);
  doc.Close();
  TPelmar check;
  // Opening again without a password must throw, which proves the protection reached the file.
  EXPECT_THROW(check.Open(path, false, true), EBadPassword) << "the document is protected";
}

// Answers the log-on dialog as a user does: types into its fields and
// presses Enter, or clicks Storno. Records what each dialog showed.
class TLogonTyper {
 public:
  // An empty User leaves the user field empty, because the field is cleared before typing.
  struct TAnswer {
    QString User, Password;
  };
  struct TAsked {
    QString Title;
    // Whether the dialog's refusal label was visible, which a second prompt after a wrong password
    // shows.
    bool Refused;
    // True when the password field hides what is typed.
    bool Masked;
    QString UserCaption, PasswordCaption;
  };

  // The typer polls every 20 ms rather than reacting to a signal, so it also finds dialogs shown
  // from inside a nested event loop; it must exist before the dialog it is meant to answer
  // appears.
  TLogonTyper() {
    QObject::connect(&poll_, &QTimer::timeout, [this] { Answer(); });
    poll_.start(20);
  }
  // The next dialogs' answers in turn; none for Storno.
  void Then(std::optional<TAnswer> answer) { answers_.push_back(std::move(answer)); }
  // The record of every dialog seen, in order, including those answered with Storno.
  const std::vector<TAsked>& Asked() const { return asked_; }

 private:
  // Handles at most one dialog per tick, since it returns after answering, and skips dialogs
  // already marked, so a dialog still visible while it closes is not answered twice.
  void Answer() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(window);
      if (!dialog || dialog->objectName() != "LogonForm" || !dialog->isVisible() ||
          dialog->property("answered").toBool())
        continue;
      // The mark lives on the dialog object, so a newly created dialog starts unmarked and is
      // answered again.
      dialog->setProperty("answered", true);
      auto* user = dialog->findChild<QLineEdit*>("UserEdit");
      auto* password = dialog->findChild<QLineEdit*>("PasswordEdit");
      // The dialog's state is recorded before typing, so Refused tells what that dialog showed
      // when it opened.
      asked_.push_back({dialog->windowTitle(), dialog->findChild<QLabel*>("RefusedLabel")->isVisible(),
                        password->echoMode() == QLineEdit::Password,
                        dialog->findChild<QLabel*>("UserLabel")->text(),
                        dialog->findChild<QLabel*>("PasswordLabel")->text()});
      // An empty queue and a queued nullopt both mean Storno; only the second consumes an entry.
      if (answers_.empty() || !answers_.front()) {
        if (!answers_.empty()) answers_.pop_front();
        QTest::mouseClick(dialog->findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
        return;
      }
      const TAnswer answer = *answers_.front();
      answers_.pop_front();
      // The user field may come pre-filled, so it is cleared before the answer's user is typed.
      user->clear();
      QTest::keyClicks(user, answer.User);
      QTest::keyClicks(password, answer.Password);
      // Enter in the password field accepts the dialog as the OK button would.
      QTest::keyClick(password, Qt::Key_Return);
      return;
    }
  }

  QTimer poll_;
  // Answers are consumed front first, one per dialog.
  std::deque<std::optional<TAnswer>> answers_;
  std::vector<TAsked> asked_;
};

// A task of the demo document, on its index page.
const char kDemoTask[] = "Při tisku úkolníku se ztrácí diakritika";

// The fixture gives each test its own temporary folder with the documents Plan and Team, and
// records what the window reports through its seams.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "window.XXXXXX").string();
    // mkdtemp replaces the X characters of the template in place and returns the created folder's
    // path.
    dir_ = mkdtemp(tmpl.data());
    CreateDemoDocument(Path("Plan"));
    CreateDemoDocument(Path("Team"));
  }
  void TearDown() override {
    // The window is destroyed before its folder is removed, so anything it writes while closing
    // still has a place to go.
    form_.reset();
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Ini() const { return Path("pelmar.ini"); }
  void WriteIni(const std::string& text) { std::ofstream(Ini(), std::ios::binary) << text; }
  // Returns a key's value from the ini text, or "<missing>" when the key is absent. The key must
  // follow a newline, so a section header always precedes it.
  std::string IniValue(const std::string& key) {
    const std::string text = Slurp(Ini());
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "<missing>";
    // Skips the newline, the key and the equals sign; for "\nFontSize=10\r\n" with at at the
    // newline, start is at + 8 + 2, the first digit.
    const size_t start = at + key.size() + 2;
    // Ends at CR or LF; on the file's last line find_first_of gives npos and substr takes the
    // rest.
    return text.substr(start, text.find_first_of("\r\n", start) - start);
  }

  TMainForm& Form(std::vector<std::string> arguments = {}) {
    // Assigning builds the new window before the previous one is destroyed, which is why tests
    // call form_.reset() first when the old window must be gone.
    form_ = std::make_unique<TMainForm>(Ini(), std::move(arguments), 0);
    form_->OnOpenExternal = [this](const QUrl& url) { opened_.push_back(url); };
    form_->OnError = [this](const std::string& message) { errors_.push_back(message); };
    form_->OnInfo = [this](const std::string& message) { infos_.push_back(message); };
    // The print dialog is refused by default, so printing does nothing unless a test supplies its
    // own answer.
    form_->OnPrintDialog = [](QPrinter&) { return false; };
    // painted_ holds 0 until the first page is painted, then 1 for success or -1 for failure; it
    // is not reset here.
    form_->OnFirstPagePainted = [this](bool ok) { painted_ = ok ? 1 : -1; };
    return *form_;
  }
  // Shows the window and waits for its first page.
  TMainForm& ShownForm(std::vector<std::string> arguments = {}) {
    // painted_ left at 1 by an earlier window makes the wait below pass at once, so tests that
    // build a second window reset it first.
    TMainForm& form = Form(std::move(arguments));
    form.ShowAsSaved();
    EXPECT_TRUE(WaitFor([this] { return painted_ != 0; }, kPageTimeout));
    EXPECT_EQ(painted_, 1);
    return form;
  }

  bool WaitForUrl(const QString& part) {
    // The URL alone is not enough: the page must also report readyState complete before scripts
    // can query it.
    return WaitFor([&] { return form_->Browser().url().toString().contains(part) && !loading(); },
                           kPageTimeout);
  }
  // A script's answer, if it comes within the time. A script sent while a
  // navigation waits (for a log-on) may never be answered, or answered late:
  // the answer goes to a place that outlives the wait.
  std::optional<QVariant> TryScript(const QString& script, int timeoutMs) {
    // The callback may run after this method has returned, so the answer is held by a shared
    // pointer that the callback keeps alive.
    auto answer = std::make_shared<std::optional<QVariant>>();
    form_->Browser().page()->runJavaScript(script, [answer](const QVariant& v) { *answer = v; });
    (void)WaitFor([&] { return answer->has_value(); }, timeoutMs);
    // A nullopt result means no answer came within the time.
    return *answer;
  }
  bool loading() {
    const std::optional<QVariant> state = TryScript("document.readyState", 5000);
    // A script that does not answer counts as still loading.
    return !state || state->toString() != "complete";
  }
  QVariant RunScript(const QString& script) {
    const std::optional<QVariant> result = TryScript(script, kPageTimeout);
    // A missing answer fails the test and yields an empty QVariant.
    EXPECT_TRUE(result.has_value()) << script.toStdString();
    return result.value_or(QVariant());
  }
  std::string PageText() {
    return RunScript("document.body ? document.body.innerText : ''").toString().toStdString();
  }
  bool WaitForText(const std::string& text) {
    return WaitFor(
        [&] {
          // Each poll gives the script 2 seconds, so one unanswered query only costs one poll, not
          // the whole wait.
          const std::optional<QVariant> body = TryScript("document.body ? document.body.innerText : ''", 2000);
          return body && body->toString().toStdString().find(text) != std::string::npos;
        },
        kPageTimeout);
  }

  std::string dir_;
  std::unique_ptr<TMainForm> form_;
  std::vector<QUrl> opened_;
  std::vector<std::string> errors_;
  std::vector<std::string> infos_;
  // Set by OnFirstPagePainted; see Form.
  int painted_ = 0;
};

// ---- Settings -------------------------------------------------------------------------

struct SettingsCase {
  const char* name;
  const char* ini;
  bool statusBar;
  int fontSize;
  Qt::WindowState state;
  bool fullScreen;
};

// Each case gives an ini text and the status bar, font size, saved window state and full screen
// the window must read from it; font sizes not offered by a menu item fall back to 8.
const SettingsCase kSettingsCases[] = {
    {"no settings give the defaults", "", true, 8, Qt::WindowMaximized, false},
    {"every key read", "[Options]\r\nStatusBar=0\r\nFontSize=12\r\nWindowState=Normal\r\nFullScreen=1\r\n", false,
     12, Qt::WindowNoState, true},
    {"a size without an item keeps the check; state names ignore case",
     "[Options]\r\nFontSize=9\r\nWindowState=minimized\r\n", true, 8, Qt::WindowMinimized, false},
    {"unreadable values give the defaults", "[Options]\r\nStatusBar=maybe\r\nWindowState=Huge\r\nFullScreen=x\r\n",
     true, 8, Qt::WindowMaximized, false},
};

TEST_F(WindowTest, SettingsAreReadAtStart) {
  for (const SettingsCase& c : kSettingsCases) {
    SCOPED_TRACE(c.name);
    // An empty text still writes an empty ini file, which must give the defaults.
    WriteIni(c.ini);
    TMainForm& form = Form();
    EXPECT_EQ(form.Item("MenuShowStatusBar")->isChecked(), c.statusBar);
    EXPECT_EQ(form.statusBar()->isVisibleTo(&form), c.statusBar);
    EXPECT_EQ(form.FontSize(), c.fontSize);
    EXPECT_EQ(form.SavedWindowState(), c.state);
    EXPECT_EQ(form.Item("MenuFullScreen")->isChecked(), c.fullScreen);
    // A saved full screen is applied at the first idle moment, not at once.
    EXPECT_FALSE(form.FullScreen());
    // Waiting until full screen matches the ini proves the deferred switch happens for set cases
    // and does not happen for unset ones.
    EXPECT_TRUE(WaitFor([&] { return form.FullScreen() == c.fullScreen; }, 5000));
    // The window and its ini are removed so the next case starts from its own text only.
    form_.reset();
    fs::remove(Ini());
  }
}

TEST_F(WindowTest, SettingsAreWrittenBackAtShutdown) {
  // The recent list starts as Team then Plan; opening Plan below must move it to the front.
  WriteIni("[Options]\r\nWindowState=Normal\r\n[Files]\r\nMRU=" + Path("Team") + ";" + Path("Plan") + "\r\n");
  TMainForm& form = ShownForm();
  // The status bar starts visible, so one trigger turns it off and the ini must say 0; the medium
  // font size is 10.
  form.Item("MenuShowStatusBar")->trigger();
  form.Item("MenuFontMedium")->trigger();
  form.App().OpenDocument(Path("Plan"), TPelmarApp::ooNavigate, "");
  ASSERT_TRUE(WaitForUrl("/pelmar/Plan/todo/index.htm"));
  form.SetFullScreen(true);
  form.Shutdown();

  EXPECT_EQ(IniValue("FullScreen"), "1");
  // Full screen is left before the window state is written.
  EXPECT_EQ(IniValue("WindowState"), "Normal");
  EXPECT_EQ(IniValue("StatusBar"), "0");
  EXPECT_EQ(IniValue("FontSize"), "10");
  EXPECT_EQ(IniValue("LastURL"), "/pelmar/Plan/todo/index.htm");
  // The book now has the document just opened first.
  EXPECT_EQ(IniValue("MRU"), Path("Plan") + ";" + Path("Team"));
}

// A maximized window must still remember and write back the bounds it has when restored.
TEST_F(WindowTest, TheNormalBoundsAreRememberedBesideTheState) {
  WriteIni("[Options]\r\nWindowState=Maximized\r\nWindowLeft=40\r\nWindowTop=50\r\nWindowWidth=640\r\n"
           "WindowHeight=480\r\n");
  TMainForm& form = Form();
  // The saved bounds are applied when the window is built, before it is shown.
  EXPECT_EQ(form.geometry(), QRect(40, 50, 640, 480));
  EXPECT_FALSE(form.windowIcon().isNull()) << "the program's icon";
  form.ShowAsSaved();
  ASSERT_TRUE(WaitFor([&] { return form.isMaximized(); }, 5000));
  form.Shutdown();
  EXPECT_EQ(IniValue("WindowState"), "Maximized");
  EXPECT_EQ(IniValue("WindowLeft") + " " + IniValue("WindowTop") + " " + IniValue("WindowWidth") + " " +
                IniValue("WindowHeight"),
            "40 50 640 480")
      << "the maximized window keeps its normal bounds";
  form_.reset();

  WriteIni("[Options]\r\nWindowState=Normal\r\n");
  TMainForm& normal = Form();
  normal.ShowAsSaved();
  // The wait below lets the window system apply the new geometry before shutdown reads it.
  normal.setGeometry(QRect(30, 35, 700, 520));
  ASSERT_TRUE(WaitFor([&] { return normal.geometry() == QRect(30, 35, 700, 520); }, 5000));
  normal.Shutdown();
  EXPECT_EQ(IniValue("WindowWidth") + "x" + IniValue("WindowHeight"), "700x520");
}

// The page's own Save action must go through the file dialog seam and write the file named there;
// an empty answer means Cancel.
TEST_F(WindowTest, SavePageAsksWhereAndWritesTheFile) {
  TMainForm& form = ShownForm();
  std::vector<TFileDialogSpec> asked;
  form.OnFileDialog = [&](const TFileDialogSpec& spec) {
    asked.push_back(spec);
    return std::vector<std::string>{Path("saved.mhtml")};
  };
  form.Browser().page()->triggerAction(QWebEnginePage::SavePage);
  // The file is written asynchronously, so the test waits for a non-empty file.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Path("saved.mhtml")) && fs::file_size(Path("saved.mhtml")) > 0; },
                      kPageTimeout));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Kind, TFileDialogSpec::dkSave);
  // The streamed message is evaluated only when the check fails, so front() is reached only on a
  // non-empty vector.
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  // Cancelled: nothing is written.
  auto files = [this] { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); };
  // Directory entries are counted before and after the cancelled save; the count must not change.
  const auto before = files();
  form.OnFileDialog = [&](const TFileDialogSpec& spec) {
    asked.push_back(spec);
    return std::vector<std::string>{};
  };
  form.Browser().page()->triggerAction(QWebEnginePage::SavePage);
  // The save runs asynchronously, so the test waits until the dialog has been asked before
  // counting.
  ASSERT_TRUE(WaitFor([&] { return asked.size() == 2; }, kPageTimeout));
  EXPECT_EQ(files(), before);
}

// A document given on the command line is opened in single-document mode, which must write neither
// the last page nor the recent list.
TEST_F(WindowTest, SingleDocumentModeLeavesTheBookAndLastPageAlone) {
  WriteIni("[Options]\r\nLastURL=/pelmar/about.htm\r\n[Files]\r\nMRU=" + Path("Team") + "\r\n");
  // The argument carries the file extension; the title shown and the book entry use the path
  // without it.
  TMainForm& form = ShownForm({Path("Plan.pelmar")});
  ASSERT_TRUE(WaitForUrl("/pelmar/Plan/todo/index.htm"));
  EXPECT_EQ(form.windowTitle().toStdString(), Path("Plan"));
  form.Shutdown();
  // Both values equal what the ini held before the window started.
  EXPECT_EQ(IniValue("LastURL"), "/pelmar/about.htm");
  EXPECT_EQ(IniValue("MRU"), Path("Team"));
}

// ---- Menu -----------------------------------------------------------------------------

TEST_F(WindowTest, MenuItemsHaveTheirNamesAndCaptions) {
  // Object names and captions of the leaf menu items; the ampersand marks each caption's mnemonic.
  const struct {
    const char* name;
    const char* caption;
  } kItems[] = {
      {"MenuFileNew", "&Nový ..."},
      {"MenuOpen", "&Otevřít ..."},
      {"MenuFileCrypt", "Nastavit &heslo ..."},
      {"MenuClose", "Za&vřít"},
      {"MenuFileImport", "&Import ..."},
      {"MenuFileExportAll", "&Všechny úkolníky na jiný počítač ..."},
      {"MenuFilePrint", "&Tisk ..."},
      {"MenuQuit", "&Konec"},
      {"MenuShowStatusBar", "&Stavový řádek"},
      {"MenuFontSmall", "&Malé"},
      {"MenuFontMedium", "&Střední"},
      {"MenuFontLarge", "&Velké"},
      {"MenuWebBrowse", "&Prohlížeč"},
      {"MenuFullScreen", "&Celá obrazovka"},
      {"MenuSetDefault", "Nastavit jako &výchozí program"},
      {"MenuAbout", "&O Aplikaci"},
  };
  const struct {
    const char* name;
    const char* caption;
  } kMenus[] = {{"MenuFile", "&Soubor"},          {"MenuReOpen", "&Znovuotevřít"}, {"MenuFileExport", "&Export"},
                {"MenuShow", "&Zobrazit"},        {"MenuFontSize", "V&elikost textu"},
                {"MenuHelp", "&Nápověda"}};
  // Form() without ShownForm is enough here, since only the menu objects are examined.
  TMainForm& form = Form();
  for (const auto& item : kItems) {
    SCOPED_TRACE(item.name);
    ASSERT_NE(form.Item(item.name), nullptr);
    EXPECT_EQ(form.Item(item.name)->text(), QString::fromUtf8(item.caption));
  }
  for (const auto& menu : kMenus) {
    SCOPED_TRACE(menu.name);
    ASSERT_NE(form.Menu(menu.name), nullptr);
    EXPECT_EQ(form.Menu(menu.name)->title(), QString::fromUtf8(menu.caption));
  }
  EXPECT_TRUE(form.Item("MenuShowStatusBar")->isCheckable());
  // The three sizes are one radio group carrying their sizes.
  form.Item("MenuFontLarge")->trigger();
  EXPECT_FALSE(form.Item("MenuFontSmall")->isChecked());
  EXPECT_EQ(form.FontSize(), 12);
  EXPECT_EQ(form.App().FontSize(), 12);
  // Each size item stores its size as its data, here 12 for the large item.
  EXPECT_EQ(form.Item("MenuFontLarge")->data().toInt(), 12);
}

// Every caption of a menu has one mnemonic, and no two items of one menu
// share theirs.
TEST_F(WindowTest, EveryMenuCaptionHasItsOwnMnemonic) {
  // Each menu, and the menu bar itself, must have exactly one ampersand in every named caption and
  // no key repeated within that menu.
  TMainForm& form = Form();
  const QList<QMenu*> menus = form.menuBar()->findChildren<QMenu*>();
  auto check = [](const QList<QAction*>& actions, const QString& where) {
    // A fresh set per call, so a key may repeat across different menus.
    std::set<QChar> taken;
    for (QAction* action : actions) {
      // Actions without an object name are skipped, such as the numbered recent documents.
      if (action->isSeparator() || action->objectName().isEmpty()) continue;  // separators, recent documents
      const QString text = action->text();
      const qsizetype at = text.indexOf('&');
      ASSERT_GE(at, 0) << (where + ": " + text).toStdString();
      EXPECT_EQ(text.count('&'), 1) << text.toStdString();
      // Keys are compared in lower case, so "&S" and "&s" count as the same key.
      const QChar key = text.at(at + 1).toLower();
      EXPECT_TRUE(taken.insert(key).second) << (where + ": " + text + " repeats its key").toStdString();
    }
  };
  check(form.menuBar()->actions(), "menu bar");
  // findChildren searches the whole tree, so submenus are checked as well as top-level menus.
  for (QMenu* menu : menus) check(menu->actions(), menu->objectName());
}

// Every shortcut is bound to its item and the item is added to the window itself, so the keys
// still work while full screen hides the menu bar.
TEST_F(WindowTest, StandardShortcutsWorkWithTheFocusInThePage) {
  const struct {
    const char* name;
    QKeySequence key;
  } kShortcuts[] = {
      {"MenuFileNew", QKeySequence(Qt::CTRL | Qt::Key_N)},     {"MenuOpen", QKeySequence(Qt::CTRL | Qt::Key_O)},
      {"MenuClose", QKeySequence(Qt::CTRL | Qt::Key_W)},       {"MenuFilePrint", QKeySequence(Qt::CTRL | Qt::Key_P)},
      {"MenuQuit", QKeySequence(Qt::CTRL | Qt::Key_Q)},        {"MenuReload", QKeySequence(Qt::Key_F5)},
      {"MenuFontBigger", QKeySequence(Qt::CTRL | Qt::Key_Plus)}, {"MenuFontSmaller", QKeySequence(Qt::CTRL | Qt::Key_Minus)},
      {"MenuFontDefault", QKeySequence(Qt::CTRL | Qt::Key_0)}, {"MenuBack", QKeySequence(Qt::ALT | Qt::Key_Left)},
      {"MenuForward", QKeySequence(Qt::ALT | Qt::Key_Right)},  {"MenuFullScreen", QKeySequence(Qt::Key_F11)},
  };
  // A recent document makes the index page offer a link into Plan's tasks.
  WriteIni("[Files]\r\nMRU=" + Path("Plan") + "\r\n");
  TMainForm& form = ShownForm();
  for (const auto& c : kShortcuts) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(form.Item(c.name), nullptr);
    EXPECT_TRUE(form.Item(c.name)->shortcuts().contains(c.key)) << form.Item(c.name)->shortcut().toString().toStdString();
    EXPECT_TRUE(form.actions().contains(form.Item(c.name))) << "the window holds it (full screen hides the menu)";
  }
  // Typed with the keyboard in the page. History: a link the user clicks
  // (the engine's back skips pages left without the user's doing), back to
  // the index, forward again.
  ASSERT_TRUE(WaitForUrl("/pelmar/index.htm"));
  // The link's centre, in the page's viewport coordinates, is where the mouse click is sent.
  const QVariantList box =
      RunScript("var r = document.querySelector('a[href*=\"/todo/\"]').getBoundingClientRect();"
                "[r.left + r.width / 2, r.top + r.height / 2]")
          .toList();
  ASSERT_EQ(box.size(), 2);
  // A real click, not a scripted one, so the engine records the step in history and Back can
  // return to it.
  QTest::mouseClick(form.Browser().focusProxy(), Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
  ASSERT_TRUE(WaitForUrl("/pelmar/Plan/todo/index.htm"));
  form.activateWindow();
  form.Browser().setFocus();
  ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == form.Browser().focusProxy(); }, 5000));
  // Keys go to the window handle while the focus sits in the page, proving the window's shortcuts
  // take precedence.
  QTest::keyClick(form.windowHandle(), Qt::Key_Left, Qt::AltModifier);
  ASSERT_TRUE(WaitForUrl("/pelmar/index.htm"));
  QTest::keyClick(form.windowHandle(), Qt::Key_Right, Qt::AltModifier);
  ASSERT_TRUE(WaitForUrl("/pelmar/Plan/todo/index.htm"));
  // The text size steps and returns.
  QTest::keyClick(form.windowHandle(), Qt::Key_Equal, Qt::ControlModifier);
  // One step up from the default 8 gives 10.
  EXPECT_EQ(form.FontSize(), 10);
  QTest::keyClick(form.windowHandle(), Qt::Key_Equal, Qt::ControlModifier);
  QTest::keyClick(form.windowHandle(), Qt::Key_Equal, Qt::ControlModifier);
  // From 10, two more steps give 12, the largest size, and the extra step leaves it there.
  EXPECT_EQ(form.FontSize(), 12) << "the largest stays";
  QTest::keyClick(form.windowHandle(), Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(form.FontSize(), 10);
  QTest::keyClick(form.windowHandle(), Qt::Key_0, Qt::ControlModifier);
  // Ctrl+0 returns to the default 8, and the program's font size follows the window's.
  EXPECT_EQ(form.FontSize(), 8);
  EXPECT_EQ(form.App().FontSize(), 8);
}

// Each row gives whether the item is enabled with no document, with one open, and in
// single-document mode.
TEST_F(WindowTest, FileMenuIsEnabledForTheState) {
  // name, enabled without a document, with one, in single-document mode
  const struct {
    const char* name;
    bool none, open, single;
  } kCases[] = {
      {"MenuFileNew", true, true, false},    {"MenuOpen", true, true, false},
      {"MenuClose", false, true, false},     {"MenuFileCrypt", false, true, false},
      {"MenuFileImport", true, true, false}, {"MenuFilePrint", true, true, true},
      {"MenuQuit", true, true, true},
  };
  // Names not found as items are looked up as submenus.
  auto enabled = [](TMainForm& form, const char* name) {
    QAction* item = form.Item(name);
    return item ? item->isEnabled() : form.Menu(name)->isEnabled();
  };
  TMainForm& form = Form();
  // Emitting aboutToShow runs the window's refresh of the enabled states, as opening the menu
  // would.
  emit form.Menu("MenuFile")->aboutToShow();
  for (const auto& c : kCases) EXPECT_EQ(enabled(form, c.name), c.none) << c.name << " without a document";
  EXPECT_TRUE(form.Menu("MenuFileExport")->isEnabled());

  ASSERT_EQ(form.App().OpenDocument(Path("Plan"), 0, ""), TPelmarApp::orOpened);
  emit form.Menu("MenuFile")->aboutToShow();
  for (const auto& c : kCases) EXPECT_EQ(enabled(form, c.name), c.open) << c.name << " with a document";

  form_.reset();
  // A command-line argument makes this window single-document.
  TMainForm& single = Form({Path("Team.pelmar")});
  // The command-line document is opened asynchronously, so the mode is awaited before the menu is
  // refreshed.
  ASSERT_TRUE(WaitFor([&] { return single.App().SingleDocumentMode(); }, kPageTimeout));
  emit single.Menu("MenuFile")->aboutToShow();
  for (const auto& c : kCases) EXPECT_EQ(enabled(single, c.name), c.single) << c.name << " in single-document mode";
  EXPECT_FALSE(single.Menu("MenuFileExport")->isEnabled());
  EXPECT_FALSE(single.Menu("MenuReOpen")->isEnabled());
}

TEST_F(WindowTest, FileCommandsAnswerThroughTheWindow) {
  // Gone does not exist, so the recent menu must list only Team and Plan, numbered in book order.
  WriteIni("[Files]\r\nMRU=" + Path("Team") + ";" + Path("Gone") + ";" + Path("Plan") + "\r\n");
  TMainForm& form = ShownForm();
  // The recent documents: existing files only, numbered, the path as hint.
  QMenu* reopen = form.Menu("MenuReOpen");
  ASSERT_EQ(reopen->actions().size(), 2);
  EXPECT_EQ(reopen->actions()[0]->text(), "1. Team");
  EXPECT_EQ(reopen->actions()[0]->statusTip().toStdString(), Path("Team"));
  EXPECT_EQ(reopen->actions()[1]->text(), "2. Plan");
  emit form.Menu("MenuFile")->aboutToShow();
  EXPECT_TRUE(reopen->isEnabled());
  // The second entry opens Plan, which moves it to the front of the rebuilt menu.
  reopen->actions()[1]->trigger();
  ASSERT_TRUE(WaitForUrl("/pelmar/Plan/todo/index.htm"));
  EXPECT_EQ(form.App().DocumentName(), "Plan");
  // Opening rebuilt the menu in the book's new order.
  ASSERT_EQ(reopen->actions().size(), 2);
  EXPECT_EQ(reopen->actions()[0]->text(), "1. Plan");

  // New: the save dialog of the seam chooses the file.
  std::vector<TFileDialogSpec> asked;
  form.OnFileDialog = [&](const TFileDialogSpec& spec) {
    asked.push_back(spec);
    // The seam hands back the path in CP1250, the encoding in which the program keeps file and
    // document names.
    return std::vector<std::string>{Utf8ToCp1250(Path("Nový.pelmar"))};
  };
  form.Item("MenuFileNew")->trigger();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Kind, TFileDialogSpec::dkSave);
  // The document name stays in CP1250, while the window title and the menu caption below are
  // compared as UTF-8.
  EXPECT_EQ(form.App().DocumentName(), Utf8ToCp1250("Nový"));
  EXPECT_TRUE(fs::exists(Path("Nový.pelmar")));
  EXPECT_EQ(reopen->actions()[0]->text(), QString::fromUtf8("1. Nový"));
  EXPECT_EQ(form.windowTitle().toStdString(), Path("Nový"));

  // The password box of the seam gets the prompt and the current password.
  std::string prompt;
  // The seam receives a title, the prompt and the current password as editable text; returning
  // true accepts the edited text as the new password.
  form.OnAskPassword = [&](const std::string&, const std::string& p, std::string& text) {
    prompt = p;
    text = "tajne";
    return true;
  };
  emit form.Menu("MenuFile")->aboutToShow();
  form.Item("MenuFileCrypt")->trigger();
  EXPECT_EQ(prompt, Utf8ToCp1250("Nové heslo"));
  ASSERT_NE(form.App().Document(), nullptr);
  EXPECT_EQ(form.App().Document()->Password(), "tajne");

  // Close shows the index page.
  form.Item("MenuClose")->trigger();
  // Closing leaves no document and the window falls back to the index page.
  EXPECT_EQ(form.App().Document(), nullptr);
  ASSERT_TRUE(WaitForUrl("/pelmar/index.htm"));
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// Texts are looked up by the dotted chain of object names, window, menu bar, menus, item, then the
// property.
TEST_F(WindowTest, LanguageFilesReachTheMenuByItsNames) {
  fs::create_directories(Path("bin/Lang"));
  // Three keys are given: a menu title, an item under it, and an item two menus deep.
  const std::string texts = "MainForm.MainMenu.MenuFile.title=File\r\n"
                            "MainForm.MainMenu.MenuFile.MenuFileNew.text=New ...\r\n"
                            "MainForm.MainMenu.MenuShow.MenuFontSize.MenuFontLarge.text=Large\r\n";
  // The same texts go into both language files, so whichever language is chosen finds them.
  for (const char* file : {"bin/Lang/en.lng", "bin/Lang/cs.lng"}) std::ofstream(Path(file), std::ios::binary) << texts;
  // The language folder is looked up beside the given program path.
  InitLocalization(Path("bin/pelmar"));
  TMainForm& form = Form();
  // Mapping is applied explicitly to the window after it is built.
  MapComponent(&form, "MainForm", kTextProperties);
  EXPECT_EQ(form.Menu("MenuFile")->title(), "File");
  EXPECT_EQ(form.Item("MenuFileNew")->text(), "New ...");
  EXPECT_EQ(form.Item("MenuFontLarge")->text(), "Large");
  // An item with no entry in the file keeps its built-in Czech caption.
  EXPECT_EQ(form.Item("MenuOpen")->text(), QString::fromUtf8("&Otevřít ...")) << "an item without a text keeps its own";
}

TEST_F(WindowTest, TheLogOnDialogsCaptionsComeFromTheLanguageFile) {
  fs::create_directories(Path("bin/Lang"));
  const std::string texts = "LogonForm.UserLabel.text=&User\r\nLogonForm.PasswordLabel.text=&Password\r\n"
                            "LogonForm.CancelButton.text=Cancel\r\nLogonForm.windowTitle=Log on\r\n";
  for (const char* file : {"bin/Lang/en.lng", "bin/Lang/cs.lng"}) std::ofstream(Path(file), std::ios::binary) << texts;
  InitLocalization(Path("bin/pelmar"));
  // The dialog is built for document Plan with the user pre-filled; the third argument is not
  // examined here.
  TLogonDialog dialog(nullptr, "Plan", true, "alice");
  EXPECT_EQ(dialog.findChild<QLabel*>("UserLabel")->text(), "&User");
  EXPECT_EQ(dialog.findChild<QLabel*>("PasswordLabel")->text(), "&Password");
  EXPECT_EQ(dialog.findChild<QPushButton*>("CancelButton")->text(), "Cancel");
  EXPECT_EQ(dialog.findChild<QPushButton*>("OkButton")->text(), "OK");
  // Neither the refusal label nor the OK button has a key in the file, so each keeps its built-in
  // text.
  EXPECT_EQ(dialog.findChild<QLabel*>("RefusedLabel")->text(), QString::fromUtf8("Nesprávné heslo"));
  // The language file's title is overridden by the document's name.
  EXPECT_EQ(dialog.windowTitle(), "Plan") << "the title names the document in every language";
  EXPECT_EQ(dialog.User(), "alice");
  // The other tests' windows speak Czech again.
  InitLocalization(Path("nowhere/pelmar"));
}

// ---- The page -------------------------------------------------------------------------

TEST_F(WindowTest, StatusBarShowsHoveredLinksWithoutTheBaseAddress) {
  // The base address is known only after the program's server has started, hence the wait below.
  TMainForm& form = Form();
  ASSERT_TRUE(WaitFor([&] { return !form.App().BaseUrl().empty(); }, kPageTimeout));
  const QString base = QString::fromStdString(form.App().BaseUrl());
  // The base is removed case-insensitively; foreign addresses and the empty string are shown as
  // they come.
  const struct {
    QString hovered;
    QString shown;
  } kCases[] = {
      {base + "/pelmar/Plan/todo/1/index.htm", "/pelmar/Plan/todo/1/index.htm"},
      {base.toUpper() + "/pelmar/about.htm", "/pelmar/about.htm"},
      {"http://example.org/base", "http://example.org/base"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    emit form.Browser().page()->linkHovered(c.hovered);
    EXPECT_EQ(form.StatusText(), c.shown) << c.hovered.toStdString();
  }
}

// One window goes through the index page, a followed link, F11 in both directions and a print to
// PDF.
TEST_F(WindowTest, ThePageFollowsLinksTogglesFullScreenWithF11AndPrints) {
  TMainForm& form = ShownForm();
  // The index page lists the recent documents.
  WriteIni("");
  ASSERT_TRUE(WaitForUrl("/pelmar/index.htm"));
  form.App().Book().Add(Path("Plan"));
  form.Browser().reload();
  ASSERT_TRUE(WaitFor([&] { return PageText().find("Plan") != std::string::npos; }, kPageTimeout));

  // A link followed by the page: the window and the program know the page shown.
  RunScript("document.querySelector('a[href*=\"/todo/\"]').click(); true");
  // A scripted click changes the page without the window asking for it; the program must still
  // learn the new URL.
  ASSERT_TRUE(WaitForUrl("/todo/"));
  EXPECT_NE(PageText().find("Při tisku úkolníku se ztrácí diakritika"), std::string::npos) << PageText();
  EXPECT_EQ(form.App().CurrentUrl(), form.Browser().url().toString().toStdString());
  EXPECT_EQ(form.windowTitle().toStdString(), Path("Plan"));

  // F11 with the keyboard focus in the page.
  form.activateWindow();
  form.Browser().setFocus();
  ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == form.Browser().focusProxy(); }, 5000));
  // F11 switches full screen on, hiding the menu bar and status bar; the second press below must
  // work with the menu hidden.
  QTest::keyClick(form.windowHandle(), Qt::Key_F11);
  EXPECT_TRUE(form.FullScreen());
  EXPECT_TRUE(form.Item("MenuFullScreen")->isChecked());
  EXPECT_FALSE(form.menuBar()->isVisible());
  EXPECT_FALSE(form.statusBar()->isVisible());
  EXPECT_TRUE(form.windowState() & Qt::WindowFullScreen);
  // The menu bar is hidden now; F11 still works.
  QTest::keyClick(form.windowHandle(), Qt::Key_F11);
  EXPECT_FALSE(form.FullScreen());
  EXPECT_TRUE(form.menuBar()->isVisible());
  EXPECT_TRUE(form.statusBar()->isVisible());
  EXPECT_FALSE(form.windowState() & Qt::WindowFullScreen);

  // Printing to a PDF file through the print command.
  const QString pdf = QString::fromStdString(Path("page.pdf"));
  bool asked = false;
  // The seam sees the printer before printing; the default layout is portrait with 19.05 mm (0.75
  // inch) side margins.
  form.OnPrintDialog = [&](QPrinter& printer) {
    asked = true;
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
    EXPECT_NEAR(printer.pageLayout().margins(QPageLayout::Millimeter).left(), 19.05, 0.01);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    return true;
  };
  form.Item("MenuFilePrint")->trigger();
  EXPECT_TRUE(asked);
  ASSERT_TRUE(WaitFor([&] { return QFile::exists(pdf); }, kPageTimeout));
  // PdfText extracts the printed text, so the check covers the diacritics, the page counter in the
  // footer and the page's path in the header.
  const std::string text = PdfText(pdf);
  EXPECT_NE(text.find("Při tisku úkolníku se ztrácí diakritika"), std::string::npos) << text;
  EXPECT_NE(text.find("1 z 1"), std::string::npos) << text;
  EXPECT_NE(text.find("/pelmar/Plan/todo/index.htm"), std::string::npos) << "the header names the page\n" << text;
  EXPECT_TRUE(errors_.empty());
}

TEST_F(WindowTest, OtherWindowsAndTheAboutPage) {
  TMainForm& form = ShownForm();
  // A link that wants a window of its own goes to the system's browser.
  RunScript("window.open('http://example.invalid/note', '_new'); true");
  // window.open never opens a window inside the program; the URL goes to OnOpenExternal and the
  // page stays where it was.
  ASSERT_TRUE(WaitFor([&] { return !opened_.empty(); }, kPageTimeout));
  EXPECT_EQ(opened_.back(), QUrl("http://example.invalid/note"));
  EXPECT_FALSE(form.Browser().url().toString().contains("example.invalid"));

  // The browse item hands the page currently shown to the system browser, the second external
  // open.
  form.Item("MenuWebBrowse")->trigger();
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_.back(), form.Browser().url());

  // About navigates to the program's own page.
  form.Item("MenuAbout")->trigger();
  ASSERT_TRUE(WaitForUrl("/pelmar/about.htm"));
  EXPECT_TRUE(WaitFor([&] { return PageText().find("Pelmar a Vostrel") != std::string::npos; }, kPageTimeout))
      << PageText();
}

// A print that cannot write its output must end in an error, and a cancelled dialog must print
// nothing and report nothing.
TEST_F(WindowTest, PrintingThatFailsIsReported) {
  TMainForm& form = ShownForm();
  form.OnPrintDialog = [&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    // The folder does not exist, so the PDF cannot be created.
    printer.setOutputFileName(QString::fromStdString(Path("missing/folder/page.pdf")));
    return true;
  };
  form.Item("MenuFilePrint")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !errors_.empty(); }, kPageTimeout));
  EXPECT_FALSE(fs::exists(Path("missing/folder/page.pdf")));
  // A cancelled dialog prints nothing.
  errors_.clear();
  form.OnPrintDialog = [](QPrinter&) { return false; };
  form.Item("MenuFilePrint")->trigger();
  // A short wait gives any asynchronous error time to arrive before the list is checked.
  WaitFor([] { return false; }, 200);
  EXPECT_TRUE(errors_.empty());
}

// Activating the window, not only showing it, must move the keyboard focus into the page.
TEST_F(WindowTest, ActivationPutsTheKeyboardIntoThePage) {
  TMainForm& form = ShownForm();
  form.activateWindow();
  ASSERT_TRUE(WaitFor([&] { return form.isActiveWindow(); }, 5000));
  // The focus is taken away first, so the test proves the activation event brings it back.
  form.Browser().clearFocus();
  ASSERT_NE(QApplication::focusWidget(), form.Browser().focusProxy());
  // The event is sent by hand, since an already active window would not receive another one from
  // the window system.
  QEvent activation(QEvent::ActivationChange);
  QApplication::sendEvent(&form, &activation);
  EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() == form.Browser().focusProxy(); }, 5000));
}

// ---- Protected documents ---------------------------------------------------------------

TEST_F(WindowTest, AProtectedDocumentOnTheCommandLineAsksUntilThePasswordIsRight) {
  // The typer must exist, with its answers queued, before the window starts asking.
  Protect(Path("Plan"), "tajne");
  TLogonTyper typer;
  // The first answer is wrong, so a second dialog must appear showing the refusal.
  typer.Then(TLogonTyper::TAnswer{"", "spatne"});
  typer.Then(TLogonTyper::TAnswer{"", "tajne"});
  // ShowAsSaved without ShownForm: the first page waits for the log-on, so waiting for its paint
  // could take the log-on's time.
  TMainForm& form = Form({Path("Plan.pelmar")});
  form.ShowAsSaved();
  ASSERT_TRUE(WaitForText(kDemoTask)) << PageText();
  EXPECT_TRUE(form.Browser().url().toString().endsWith("/pelmar/Plan/todo/index.htm"));
  ASSERT_EQ(typer.Asked().size(), 2u);
  EXPECT_EQ(typer.Asked()[0].Title, "Plan");
  EXPECT_FALSE(typer.Asked()[0].Refused);
  // The first dialog shows no refusal; only the one after the wrong password does.
  EXPECT_TRUE(typer.Asked()[1].Refused) << "the wrong password is said to be wrong";
  EXPECT_TRUE(typer.Asked()[0].Masked);
  EXPECT_EQ(typer.Asked()[0].UserCaption, QString::fromUtf8("&Uživatel"));
  EXPECT_EQ(typer.Asked()[0].PasswordCaption, QString::fromUtf8("&Heslo"));
  ASSERT_NE(form.App().Document(), nullptr);
  EXPECT_EQ(form.App().Document()->Password(), "tajne");
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// Cancelling the log-on leaves the document closed and shows a refusal page with code 401 instead
// of the tasks.
TEST_F(WindowTest, StornoShowsTheRefusal) {
  Protect(Path("Plan"), "tajne");
  TLogonTyper typer;
  // nullopt answers the first dialog with Storno.
  typer.Then(std::nullopt);
  TMainForm& form = Form({Path("Plan.pelmar")});
  form.ShowAsSaved();
  ASSERT_TRUE(WaitForText("401")) << PageText();
  EXPECT_EQ(PageText().find(kDemoTask), std::string::npos);
  EXPECT_EQ(typer.Asked().size(), 1u);
  EXPECT_EQ(form.App().Document(), nullptr);
}

// Both routes into a protected document, the recent menu and the Open dialog, must ask for its own
// password.
TEST_F(WindowTest, RecentMenuAndOpenDialogAskForThePassword) {
  Protect(Path("Plan"), "tajne");
  Protect(Path("Team"), "druhe");
  WriteIni("[Files]\r\nMRU=" + Path("Plan") + ";" + Path("Team") + "\r\n");
  // Built before the window so it would catch any prompt raised by the index page.
  TLogonTyper typer;
  TMainForm& form = ShownForm();
  EXPECT_TRUE(typer.Asked().empty()) << "the index page needs no password";
  // The answer is queued before the trigger, so the dialog the trigger raises finds it.
  typer.Then(TLogonTyper::TAnswer{"", "tajne"});
  // The two entries are Plan then Team, in the order of the ini.
  ASSERT_EQ(form.Menu("MenuReOpen")->actions().size(), 2);
  form.Menu("MenuReOpen")->actions()[0]->trigger();
  // (The page shown before has the same tasks: the log-on comes first.)
  ASSERT_TRUE(WaitFor([&] { return typer.Asked().size() == 1 && form.App().Document(); }, kPageTimeout));
  ASSERT_TRUE(WaitForText(kDemoTask)) << PageText();
  EXPECT_TRUE(form.Browser().url().toString().contains("/pelmar/Plan/todo/"));

  typer.Then(TLogonTyper::TAnswer{"", "druhe"});
  form.OnFileDialog = [&](const TFileDialogSpec&) { return std::vector<std::string>{Path("Team.pelmar")}; };
  form.Item("MenuOpen")->trigger();
  ASSERT_TRUE(WaitFor([&] { return typer.Asked().size() == 2 && form.App().Document(); }, kPageTimeout));
  ASSERT_TRUE(WaitForUrl("/pelmar/Team/todo/index.htm"));
  ASSERT_TRUE(WaitForText(kDemoTask)) << PageText();
  ASSERT_EQ(typer.Asked().size(), 2u);
  EXPECT_EQ(typer.Asked()[0].Title, "Plan");
  EXPECT_EQ(typer.Asked()[1].Title, "Team");
  EXPECT_EQ(form.App().DocumentName(), "Team");
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// A document with a user list must check the user as well as the password and keep the log-on for
// later pages.
TEST_F(WindowTest, AGroupWithUsersLogsOnAndItsPagesKeepWorking) {
  // As the server exports a group: protected, with its user list.
  Protect(Path("Team"), "alice-heslo", "alice=" + StoredPasswordHash("alice-heslo", kTestPasswordCost));
  // The last page shown is inside Team, so starting the window alone needs the log-on.
  WriteIni("[Options]\r\nLastURL=/pelmar/Team/todo/index.htm\r\n[Files]\r\nMRU=" + Path("Team") + "\r\n");
  TLogonTyper typer;
  // The first answer names a user not in the list, so it is refused even with the right password.
  typer.Then(TLogonTyper::TAnswer{"bob", "alice-heslo"});
  typer.Then(TLogonTyper::TAnswer{"alice", "alice-heslo"});
  TMainForm& form = Form();
  form.ShowAsSaved();
  ASSERT_TRUE(WaitForText(kDemoTask)) << PageText();
  ASSERT_EQ(typer.Asked().size(), 2u);
  EXPECT_TRUE(typer.Asked()[1].Refused);
  EXPECT_NE(PageText().find("alice"), std::string::npos) << "the pages name the user\n" << PageText();
  // Another page of the group: every request logs on, with the browser's
  // credentials, and nothing asks again.
  const QString before = form.Browser().url().toString();
  // A link to a numbered task page; the click must load without a 401 and without a new prompt.
  RunScript("Array.from(document.links).find(a => /\\/todo\\/\\d+/.test(a.href)).click(); true");
  ASSERT_TRUE(WaitFor([&] { return form.Browser().url().toString() != before && !loading(); }, kPageTimeout));
  EXPECT_EQ(PageText().find("401"), std::string::npos) << PageText();
  EXPECT_NE(PageText().find("alice"), std::string::npos) << PageText();
  // Still two dialogs: the later request logged on without asking.
  EXPECT_EQ(typer.Asked().size(), 2u);
}

// A password set through the window must be asked for after a restart, but the automatic save that
// rewrites the document must reuse it silently.
TEST_F(WindowTest, APasswordSetInTheWindowIsAskedAfterARestartAndNotByTheAutomaticSave) {
  WriteIni("[Files]\r\nMRU=" + Path("Plan") + "\r\n");
  {
    TMainForm& form = ShownForm();
    ASSERT_EQ(form.App().OpenDocument(Path("Plan"), TPelmarApp::ooNavigate, ""), TPelmarApp::orOpened);
    ASSERT_TRUE(WaitForUrl("/pelmar/Plan/todo/index.htm"));
    // The seam accepts and returns the new password in place of a user typing it.
    form.OnAskPassword = [](const std::string&, const std::string&, std::string& text) {
      text = "nove";
      return true;
    };
    emit form.Menu("MenuFile")->aboutToShow();
    form.Item("MenuFileCrypt")->trigger();
    // Closing writes the document with its password and the ini with Plan as the last page.
    form.close();
    form_.reset();
  }
  TLogonTyper typer;
  typer.Then(TLogonTyper::TAnswer{"", "nove"});
  // Reset so the new window's paint is not mistaken for the old one's.
  painted_ = 0;
  TMainForm& form = Form();
  form.ShowAsSaved();
  ASSERT_TRUE(WaitForText(kDemoTask)) << PageText();
  ASSERT_EQ(typer.Asked().size(), 1u);
  EXPECT_EQ(typer.Asked()[0].Title, "Plan");

  // The automatic save writes and reopens the document with its password.
  TDataSet& tasks = *form.App().Document()->Main();
  tasks.First();
  tasks.Edit();
  tasks.FieldByName("Module").SetAsString("uloženo");
  form.App().Document()->PostRecord(tasks);
  // The edit above gives AutoSave something to write; the document is reopened afterwards, so the
  // check below takes it anew.
  form.App().AutoSave();
  ASSERT_NE(form.App().Document(), nullptr);
  EXPECT_EQ(form.App().Document()->Password(), "nove");
  form.Browser().reload();
  ASSERT_TRUE(WaitForText(kDemoTask)) << PageText();
  // Reloading shows the tasks without another dialog, so the reopened document kept its password.
  EXPECT_EQ(typer.Asked().size(), 1u) << "the automatic save never asks";
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// A command-line file that is not a document must be reported, but only once the window is
// visible, and must leave the settings untouched.
TEST_F(WindowTest, ACommandLineDocumentThatCannotBeOpenedIsShown) {
  // Any bytes that are not a document make the open fail.
  std::ofstream(Path("Broken.pelmar"), std::ios::binary) << "no document";
  WriteIni("[Options]\r\nLastURL=/pelmar/about.htm\r\n");
  TMainForm& form = Form({Path("Broken.pelmar")});
  // Building the window alone must not yet report the failure.
  EXPECT_TRUE(errors_.empty()) << "the message waits for the window";
  form.ShowAsSaved();
  ASSERT_TRUE(WaitFor([&] { return !errors_.empty(); }, kPageTimeout));
  EXPECT_NE(errors_[0].find("Broken"), std::string::npos) << errors_[0];
  form.close();
  EXPECT_EQ(IniValue("LastURL"), "/pelmar/about.htm");
  // No recent list is written at all.
  EXPECT_EQ(IniValue("MRU"), "<missing>");
}

// ---- A document that cannot be written ------------------------------------------------

class FailingSaveTest : public WindowTest {
 protected:
  // Opens docs/Plan, changes a task and takes the document's folder away
  // (a file in its place: not even root writes there).
  TMainForm& FormWithAnUnwritableChange() {
    // A document in its own subfolder, so that folder can be removed from under it.
    fs::create_directories(Path("docs"));
    CreateDemoDocument(Path("docs/Plan"));
    TMainForm& form = ShownForm();
    EXPECT_EQ(form.App().OpenDocument(Path("docs/Plan"), TPelmarApp::ooNavigate, ""), TPelmarApp::orOpened);
    TDataSet& tasks = *form.App().Document()->Main();
    tasks.First();
    tasks.Edit();
    tasks.FieldByName("Module").SetAsString("zmena");
    form.App().Document()->PostRecord(tasks);
    // The folder is moved away while the document is open with an unsaved change.
    fs::rename(Path("docs"), Path("docs.gone"));
    // A plain file in the folder's place makes it impossible to recreate the folder, whatever the
    // permissions.
    std::ofstream(Path("docs")) << "not a folder";
    // Each failed save records its error and returns the next queued choice; an empty queue fails
    // the test and keeps the window.
    form.OnSaveFailed = [this](const std::string& error) {
      failures_.push_back(error);
      EXPECT_FALSE(choices_.empty());
      if (choices_.empty()) return TMainForm::TSaveFailedChoice::Stay;
      const TMainForm::TSaveFailedChoice choice = choices_.front();
      choices_.pop_front();
      return choice;
    };
    // Every yes/no question is recorded and answered with yes_.
    form.OnAskYesNo = [this](const std::string&, const std::string& text) {
      questions_.push_back(text);
      return yes_;
    };
    return form;
  }
  // The changed task's module in a document file.
  static std::string ModuleIn(const std::string& path) {
    // Returns "<missing>" when the file cannot be opened.
    TPelmar check;
    if (!check.Open(path, false, true)) return "<missing>";
    check.LoadData();
    check.Main()->First();
    return check.Main()->FieldByName("Module").AsString();
  }

  // Answers for OnSaveFailed, consumed front first, one per failure.
  std::deque<TMainForm::TSaveFailedChoice> choices_;
  std::vector<std::string> failures_;
  std::vector<std::string> questions_;
  bool yes_ = false;
};

// The failure box shows the error and offers three choices; sorting makes the comparison ignore
// button order.
TEST_F(FailingSaveTest, TheBoxOffersThreeChoices) {
  std::unique_ptr<QMessageBox> box = TMainForm::SaveFailedBox(nullptr, "disk full");
  EXPECT_TRUE(box->text().contains("disk full"));
  QStringList captions;
  for (QAbstractButton* button : box->buttons())
    if (button->property("choice").isValid()) captions << button->text();
  QStringList expected = {"Zkusit znovu", QString::fromUtf8("Uložit jinam …"), QString::fromUtf8("Zavřít bez uložení")};
  captions.sort();
  expected.sort();
  EXPECT_EQ(captions, expected);
  // Retry is the default button.
  EXPECT_EQ(box->defaultButton()->text(), "Zkusit znovu");
  // The escape button carries no choice, so Escape only keeps the window open.
  EXPECT_EQ(box->escapeButton()->property("choice").isValid(), false) << "Escape only keeps the window";
}

// After a failed save, the window closes only once the changes are written somewhere or dropped on
// purpose.
TEST_F(FailingSaveTest, TheWindowStaysOpenUntilTheDocumentIsSavedElsewhere) {
  TMainForm& form = FormWithAnUnwritableChange();
  // Stay keeps the window: close() returns false and the document stays open in its working
  // folder.
  choices_ = {TMainForm::TSaveFailedChoice::Stay};
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.isVisible());
  ASSERT_NE(form.App().Document(), nullptr);
  const std::string folder = form.App().WorkingFolder();
  ASSERT_TRUE(fs::is_directory(folder));

  // Again (it fails again), closing without saving (answered No), then
  // another file.
  choices_ = {TMainForm::TSaveFailedChoice::Retry, TMainForm::TSaveFailedChoice::CloseWithoutSaving,
              TMainForm::TSaveFailedChoice::SaveElsewhere};
  // The Save-elsewhere choice asks for a save file through the dialog seam.
  form.OnFileDialog = [&](const TFileDialogSpec& spec) {
    EXPECT_EQ(spec.Kind, TFileDialogSpec::dkSave);
    return std::vector<std::string>{Path("Jinde.pelmar")};
  };
  // The choices run in turn: Retry fails again, Close-without-saving is asked and answered No,
  // then Save-elsewhere succeeds.
  EXPECT_TRUE(form.close());
  // Four failures in all: the first close's Stay and three in this close, one before each queued
  // choice.
  EXPECT_EQ(failures_.size(), 4u);
  // Only Close-without-saving asks a question, and it names the folder that holds the unsaved
  // changes.
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_NE(questions_[0].find(folder), std::string::npos) << "the question names the working folder";
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_EQ(ModuleIn(Path("Jinde")), "zmena");
  // Once the changes are in the new file, the working folder is removed.
  EXPECT_FALSE(fs::exists(folder)) << "the changes are in the new file";
  EXPECT_EQ(IniValue("MRU").find(Path("Jinde")), 0u) << "the new file is the open, most recent document";
}

// Both ways of ending without saving must keep the working folder with the changes.
TEST_F(FailingSaveTest, ClosingWithoutSavingOrBySignalLeavesTheWorkingFolder) {
  {
    TMainForm& form = FormWithAnUnwritableChange();
    choices_ = {TMainForm::TSaveFailedChoice::CloseWithoutSaving};
    // Answering yes confirms closing without saving.
    yes_ = true;
    const std::string folder = form.App().WorkingFolder();
    EXPECT_TRUE(form.close());
    ASSERT_EQ(questions_.size(), 1u);
    // The changed data stays in the working folder rather than being deleted.
    EXPECT_TRUE(fs::exists(folder + "/Main.dat")) << "the changes are kept";
    // Removed by hand, since the window leaves it behind.
    fs::remove_all(folder);
    form_.reset();
  }
  // The blocking file and the moved folder go, so the helper can build docs/Plan again.
  fs::remove(Path("docs"));
  fs::remove_all(Path("docs.gone"));
  failures_.clear();
  TMainForm& form = FormWithAnUnwritableChange();
  const std::string folder = form.App().WorkingFolder();
  // Ending by signal asks nothing, hides the window and returns false.
  EXPECT_FALSE(form.EndBySignal());
  EXPECT_TRUE(failures_.empty()) << "a signal asks nobody";
  EXPECT_FALSE(form.isVisible());
  // The changes are kept in the working folder here as well.
  EXPECT_TRUE(fs::exists(folder + "/Main.dat"));
  fs::remove_all(folder);
}

// ---- Splash ---------------------------------------------------------------------------

TEST_F(WindowTest, SplashGoesAwayOnceTheWindowIsShown) {
  // Created with new: the check at the end shows it is deleted once the window is shown.
  auto* splash = new TSplashForm;
  // A frameless window that stays on top, 210 by 38 with a 32 by 32 icon.
  EXPECT_EQ(splash->size(), QSize(210, 38));
  EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
  QLabel* caption = splash->findChild<QLabel*>("SplashCaption");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->text(), QString::fromUtf8("Otevírám úkolníky ..."));
  EXPECT_EQ(splash->findChild<QLabel*>("SplashIcon")->size(), QSize(32, 32));
  // ShowNow is called before the window is built, as at program start.
  splash->ShowNow();
  // QPointer becomes null when the splash is deleted, which tells whether it is still alive.
  QPointer<QWidget> watch(splash);
  TMainForm& form = Form();
  // The window now holds the splash and removes it once shown.
  form.SetSplash(splash);
  // A short wait with the window built but hidden; the splash must still exist afterwards.
  WaitFor([] { return false; }, 50);
  EXPECT_FALSE(watch.isNull()) << "the splash stays until the window is shown";
  form.ShowAsSaved();
  // Showing the window deletes the splash, which nulls the QPointer.
  EXPECT_TRUE(WaitFor([&] { return watch.isNull(); }, 5000));
}

}  // namespace
}  // namespace pv
