#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>

#include "dbframework/selvousers.h"
#include "server/dbpelmar.h"
#include "server/todoapp.h"
#include "server/ui/configform.h"
#include "server/ui/usereditor.h"
#include "server/vostrel.h"
#include "tests/dbbackends/fb_fixture.h"
#include "window_fixture.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using windowtest::Cz;
using windowtest::TScriptedPrompts;
using windowtest::WaitFor;

// A port nobody listens on right now.
int FreePort() {
  // A listen on port 0 lets the system pick a free port; the probe closes as it goes out of scope,
  // so the port is only free for now.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// The window over a fresh todo database in a folder of its own.
class ConfigFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's own writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "configform.XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    database_ = testing::NewDatabasePath("window");
    port_ = FreePort();
  }
  void TearDown() override {
    // The window goes before the folder that holds its settings file.
    form_.reset();
    fs::remove_all(dir_);
  }

  std::string Ini() const { return dir_ + "/vostrel.ini"; }
  void WriteIni(const std::string& more = {}) {
    // The settings file is written in binary mode, so its CRLF line endings stay as they are;
    // `more` adds lines to the same [Options] section after Port.
    std::ofstream(Ini(), std::ios::binary) << "[Options]\r\nDBName=" << testing::MadeDatabase(database_) << "\r\nPort=" << port_ << "\r\n"
                                           << more;
  }
  // The window, created as the program creates it; waits for the start.
  // A port found free may be taken by a test running beside this one
  // before the window listens on it: then the window is made again on
  // another port (a few times), and only that error is forgotten.
  TConfigForm& Form(bool useTray = false, const std::string& moreSettings = {}) {
    // At most five attempts (0 to 4); the last one returns the window even if its port was taken.
    for (int attempt = 0;; ++attempt) {
      form_.reset();  // the window before lets go of its port first
      WriteIni(moreSettings);
      // The error count before this attempt, so that only an error this attempt adds is counted.
      const size_t errors = prompts_.Errors.size();
      form_ = std::make_unique<TConfigForm>(Ini());
      form_->Prompts = prompts_.Prompts;
      form_->UseTray = useTray;
      form_->OnQuit = [this](int status) { quits_.push_back(status); };
      // The caption is read right after construction, before the start has finished, which
      // StartNamesTheDatabaseInTheCaption checks.
      captionBeforeStart_ = form_->windowTitle().toStdString();
      EXPECT_TRUE(WaitFor([this] { return form_->Started() || form_->StartFailed(); }, 60000));
      // The port counts as taken only when the start failed, exactly one error was added, and that
      // error says "already in use".
      const bool portTaken = form_->StartFailed() && prompts_.Errors.size() == errors + 1 &&
                             prompts_.Errors.back().find("already in use") != std::string::npos;
      if (!portTaken || attempt == 4) return *form_;
      // The taken-port error and any recorded quit are dropped, so a retried start leaves no trace
      // for the test to see.
      prompts_.Errors.pop_back();
      quits_.clear();
      port_ = FreePort();
    }
  }
  TConfigForm& Started(bool useTray = false, const std::string& moreSettings = {}) {
    TConfigForm& form = Form(useTray, moreSettings);
    // On a failed start, the first recorded error goes into the failure message.
    EXPECT_TRUE(form.Started()) << (prompts_.Errors.empty() ? "" : prompts_.Errors[0]);
    return form;
  }

  QTreeWidget& View() { return form_->MRUView(); }
  std::vector<std::string> Captions() {
    std::vector<std::string> names;
    for (int i = 0; i < View().topLevelItemCount(); ++i) names.push_back(Cp1250Text(View().topLevelItem(i)->text(0)));
    return names;
  }
  std::vector<std::string> GroupNames() {
    std::vector<std::string> names;
    for (const auto& g : form_->Server().Groups()) names.push_back(g.Name);
    return names;
  }
  // The name as the database holds it.
  std::string StoredName(int32_t id) { return form_->Server().App().GroupName(id); }
  int TaskCount(int32_t group) {
    // The %d takes the group number from the variant list, so the count is of that group's rows in
    // Task.
    return form_->Server().App().Execute("select * from Task where GroupID=%d", efReadOnly, {TVariant(group)})->RecordCount();
  }
  // Adds tasks of those modules to the group, as the pages would.
  void AddTasks(const std::string& group, std::initializer_list<const char*> modules) {
    TVostrelServer& server = form_->Server();
    // SelectDocument returns the name it opened; the assertion stops the helper when the group is
    // not found.
    ASSERT_EQ(server.SelectDocument(group), group);
    for (const char* module : modules) {
      TDataSet& tasks = *server.Document()->Main();
      tasks.Append();
      tasks.FieldByName("Module").SetAsString(module);
      // Each module becomes one appended and posted task row, so {"web", "db"} adds two tasks.
      server.Document()->PostRecord(tasks);
    }
    // The document is closed after the rows are posted, so later checks read the database rather
    // than an open document.
    server.CloseDocument();
  }
  // The in-place editor is a QLineEdit inside the view. It can outlive the edit, so Editing also
  // checks that it is visible.
  QLineEdit* OpenEditor() { return View().findChild<QLineEdit*>(); }
  bool Editing() {
    QLineEdit* line = OpenEditor();
    return line && line->isVisible();
  }
  // Edits the group's name in place as a person would.
  void EditInPlace(int32_t id, const std::string& text) {
    form_->SelectGroup(id);
    form_->Action("ActionEdit")->trigger();
    ASSERT_TRUE(WaitFor([&] { return Editing(); }));
    OpenEditor()->selectAll();
    // selectAll before typing makes the typed text replace the proposed name rather than add to
    // it.
    QTest::keyClicks(OpenEditor(), QtText(text));
    QTest::keyClick(OpenEditor(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !Editing(); }));
  }
  // A page request through the web server with Basic credentials; the
  // HTTP status.
  int Request(const std::string& user, const std::string& password) {
    QNetworkAccessManager manager;
    // port_ is the port of the last attempt, which may differ from the first free port found.
    QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1/pelmar/index.htm").arg(port_)));
    // The credentials are "user:password" in base64; for bob with password b the header is "Basic
    // Ym9iOmI=".
    request.setRawHeader("Authorization",
                         "Basic " + QByteArray::fromStdString(user + ":" + password).toBase64());
    QNetworkReply* reply = manager.get(request);
    EXPECT_TRUE(WaitFor([&] { return reply->isFinished(); }, 30000));
    // The status reads as 0 when no HTTP reply came.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The reply is freed here, before the manager that made it goes out of scope.
    delete reply;
    return status;
  }

  std::string dir_;
  std::string database_;
  int port_ = 0;
  // Queued answers for the window's dialogs, with the questions asked, the errors shown and the
  // URLs opened.
  TScriptedPrompts prompts_;
  std::unique_ptr<TConfigForm> form_;
  // Each status passed to OnQuit: 0 after a quit, 1 after a failed start.
  std::vector<int> quits_;
  std::string captionBeforeStart_;
};

// ---- Start, window and tray -----------------------------------------------------------

TEST_F(ConfigFormTest, StartNamesTheDatabaseInTheCaption) {
  TConfigForm& form = Started();
  // Before the start the caption is the bare program name; after it, the database name is added.
  EXPECT_EQ(captionBeforeStart_, "Vostrel");
  EXPECT_EQ(Cp1250Text(form.windowTitle()), "Vostrel - " + form.Server().DatabaseName());
  EXPECT_NE(form.windowTitle().toStdString().find(fs::path(database_).filename().string()), std::string::npos);
  EXPECT_TRUE(form.Server().Running());
  EXPECT_EQ(form.size(), QSize(TConfigForm::kWidth, TConfigForm::kHeight));
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(prompts_.Errors.empty());
  // Shown (there is no tray here), with OK focused.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // Focus on OK means Enter in the window presses OK.
  EXPECT_EQ(form.focusWidget(), &form.BtnOk());
}

struct TrayCase {
  const char* name;
  bool useTray;
  bool shownAfterStart;
};

// Each case starts a window on a database of its own (see the loop's end).
const TrayCase kTrayCases[] = {
    {"with a tray the window stays hidden", true, false},
    {"without a tray the window is shown", false, true},
};

TEST_F(ConfigFormTest, TrayOrWindowAfterStart) {
  for (const TrayCase& c : kTrayCases) {
    SCOPED_TRACE(c.name);
    TConfigForm& form = Started(c.useTray);
    EXPECT_EQ(form.isVisible(), c.shownAfterStart);
    EXPECT_EQ(form.Tray() != nullptr, c.useTray);
    // With the tray the window has no taskbar button; it keeps its close box only.
    EXPECT_EQ(form.windowType() == Qt::Tool, c.useTray);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    if (form.Tray()) {
      EXPECT_EQ(form.Tray()->toolTip(), form.windowTitle());
    }
    // The window is destroyed and a new database path chosen, so the next case starts anew.
    form_.reset();
    database_ = testing::NewDatabasePath("window");
  }
}

TEST_F(ConfigFormTest, TrayMenu) {
  TConfigForm& form = Started(true);
  QList<QAction*> items = form.TrayPopupMenu().actions();
  // Four entries: settings, browse, a separator and quit.
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0]->text(), QString::fromUtf8("Nastavení ..."));
  EXPECT_EQ(items[1]->text(), "Prozkoumat");
  EXPECT_TRUE(items[2]->isSeparator());
  EXPECT_EQ(items[3]->text(), "Konec");
  EXPECT_EQ(form.TrayPopupMenu().defaultAction(), form.Action("MenuConfig"));

  // A double click on the icon runs the default item: the window, centred.
  emit form.Tray()->activated(QSystemTrayIcon::DoubleClick);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QRect screen = form.screen()->availableGeometry();
  // Two pixels of slack allow for rounding when the window is centred.
  EXPECT_LE(std::abs(form.geometry().center().x() - screen.center().x()), 2);
  EXPECT_LE(std::abs(form.geometry().center().y() - screen.center().y()), 2);

  // Closing and OK only hide it.
  form.close();
  EXPECT_FALSE(form.isVisible());
  form.Action("MenuConfig")->trigger();
  EXPECT_TRUE(form.isVisible());
  QTest::mouseClick(&form.BtnOk(), Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(quits_.empty());

  // How the icon is clicked: the default item on a double click and on a
  // single click (desktops that report only that); the menu's own click
  // does nothing more.
  const std::pair<QSystemTrayIcon::ActivationReason, bool> clicks[] = {{QSystemTrayIcon::Context, false},
                                                                        {QSystemTrayIcon::MiddleClick, false},
                                                                        {QSystemTrayIcon::Trigger, true},
                                                                        {QSystemTrayIcon::DoubleClick, true}};
  // The window is hidden before each reason, so its visibility afterwards shows what that reason
  // alone did: only Trigger and DoubleClick show it.
  for (const auto& [reason, shows] : clicks) {
    form.hide();
    emit form.Tray()->activated(reason);
    EXPECT_EQ(form.isVisible(), shows) << reason;
  }
  form.hide();

  form.Action("MenuBrowse")->trigger();
  ASSERT_EQ(prompts_.Urls.size(), 1u);
  // Browsing goes through the prompts, so the URL is recorded here and no browser opens.
  EXPECT_EQ(prompts_.Urls[0], "http://127.0.0.1:" + std::to_string(port_) + "/pelmar/index.htm");

  form.Action("MenuQuit")->trigger();
  // Quitting from the menu ends with status 0.
  EXPECT_EQ(quits_, std::vector<int>{0});
  EXPECT_TRUE(form.Quitting());
  EXPECT_FALSE(form.isVisible());
}

TEST_F(ConfigFormTest, WithoutTrayClosingTheWindowEnds) {
  TConfigForm& form = Started(false);
  ASSERT_TRUE(form.isVisible());
  form.close();
  // With no tray, closing the window ends the program with status 0.
  EXPECT_EQ(quits_, std::vector<int>{0});
}

struct FailedStartCase {
  const char* name;
  std::string settings;  // the whole section
  std::string message;   // part of the one error shown
};

TEST_F(ConfigFormTest, FailedStartIsReportedOnceAndEndsWithAnError) {
  // This listener keeps its port taken for the third case.
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
  const std::string db = "DBName=" + testing::MadeDatabase(database_) + "\r\n";
  const std::string port = "Port=" + std::to_string(port_) + "\r\n";
  const FailedStartCase cases[] = {
      {"a boolean that is none", db + port + "WindowsAuthentication=maybe\r\n", "maybe"},
      {"a database in a folder that does not exist", "DBName=" + dir_ + "/missing/x.fdb\r\n" + port, "missing"},
      {"the port taken", db + "Port=" + std::to_string(taken.serverPort()) + "\r\n",
       std::to_string(taken.serverPort())},
  };
  for (const FailedStartCase& c : cases) {
    SCOPED_TRACE(c.name);
    prompts_.Errors.clear();
    quits_.clear();
    // trunc overwrites the file, and each case writes the whole section itself instead of calling
    // WriteIni.
    std::ofstream(Ini(), std::ios::binary | std::ios::trunc) << "[Options]\r\n" << c.settings;
    form_ = std::make_unique<TConfigForm>(Ini());
    form_->Prompts = prompts_.Prompts;
    form_->UseTray = true;
    form_->OnQuit = [this](int status) { quits_.push_back(status); };
    // OnQuit is the only sign that a failed start has ended; the test waits up to 60 s for it.
    ASSERT_TRUE(WaitFor([this] { return !quits_.empty(); }, 60000));
    EXPECT_TRUE(form_->StartFailed());
    EXPECT_EQ(quits_, std::vector<int>{1});
    // Exactly one error means the failure is reported once, not again on quitting.
    ASSERT_EQ(prompts_.Errors.size(), 1u);
    EXPECT_NE(prompts_.Errors[0].find(c.message), std::string::npos) << prompts_.Errors[0];
    EXPECT_FALSE(form_->isVisible());
    EXPECT_FALSE(form_->Server().Running());
    // The tray was asked for but is never made when the start fails.
    EXPECT_EQ(form_->Tray(), nullptr);
    form_.reset();
  }
}

// ---- Groups ---------------------------------------------------------------------------

TEST_F(ConfigFormTest, ThreeInsertsGiveThreeNames) {
  TConfigForm& form = Started();
  // The base name first, then the same name with 1 and 2 added.
  const std::vector<std::string> expected{Cz("Nový úkolník"), Cz("Nový úkolník1"), Cz("Nový úkolník2")};
  for (const std::string& name : expected) {
    form.Action("ActionInsert")->trigger();
    // The new group is selected and its name open for editing.
    ASSERT_TRUE(WaitFor([&] { return Editing(); }));
    EXPECT_EQ(Cp1250Text(View().currentItem()->text(0)), name);
    EXPECT_EQ(form.SelectedGroupID(), form.Server().FindGroup(name));
    // Escape keeps the proposed name, which was already stored at insert.
    QTest::keyClick(OpenEditor(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return !Editing(); }));
  }
  EXPECT_EQ(GroupNames(), expected);
  EXPECT_EQ(Captions(), expected);
  for (const auto& g : form.Server().Groups()) EXPECT_EQ(StoredName(g.ID), g.Name);
  // The number column shows each group's number.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(View().topLevelItem(i)->text(1), QString::number(form.Server().Groups()[i].ID));
}

TEST_F(ConfigFormTest, InsertSelectsTheNewGroupAndEditsIt) {
  TConfigForm& form = Started();
  form.Server().AddGroup("Alfa");
  // A group added through the server shows in the list only after RefreshGroups.
  form.RefreshGroups();
  form.Action("ActionInsert")->trigger();
  ASSERT_TRUE(WaitFor([&] { return Editing(); }));
  const int32_t id = form.Server().FindGroup(Cz("Nový úkolník"));
  ASSERT_NE(id, 0);
  EXPECT_EQ(form.SelectedGroupID(), id);
  // Typing a name and Enter renames it at once.
  OpenEditor()->selectAll();
  QTest::keyClicks(OpenEditor(), "Web");
  QTest::keyClick(OpenEditor(), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !Editing(); }));
  EXPECT_EQ(StoredName(id), "Web");
  EXPECT_EQ(form.SelectedGroupID(), id);
}

struct RenameCase {
  const char* name;
  const char* group;
  const char* typed;
  const char* result;
};

const RenameCase kRenameCases[] = {
    {"quotes and slashes are removed", "Alfa", "O'Brien/Test", "OBrienTest"},
    {"backslash and double quote too, blanks around", "Alfa", "  \"Gama\\\"  ", "Gama"},
    {"another group's name keeps the old", "Alfa", "Beta", "Alfa"},
    {"another group's name in other case keeps the old", "Alfa", "BETA", "Alfa"},
    {"a change of letter case is applied", "Alfa", "ALFA", "ALFA"},
    {"empty after cleaning keeps the old", "Alfa", " '/' ", "Alfa"},
};

TEST_F(ConfigFormTest, RenameInPlace) {
  TConfigForm& form = Started();
  for (const RenameCase& c : kRenameCases) {
    SCOPED_TRACE(c.name);
    // The groups Alfa and Beta as each case starts.
    for (const auto& g : std::vector<TVostrelServer::TGroupRow>(form.Server().Groups())) form.Server().DeleteGroup(g.ID);
    const int32_t id = form.Server().AddGroup("Alfa").ID;
    const int32_t beta = form.Server().AddGroup("Beta").ID;
    form.RefreshGroups();
    EditInPlace(id, c.typed);
    EXPECT_EQ(Cp1250Text(form.MRUView().currentItem()->text(0)), c.result);
    EXPECT_EQ(StoredName(id), c.result);
    EXPECT_EQ(StoredName(beta), "Beta");
    // The condition is never true, so this just spins the event loop for 50 ms to let a queued
    // list refresh run.
    WaitFor([] { return false; }, 50);  // a queued refresh of the list
    EXPECT_NE(std::find(Captions().begin(), Captions().end(), std::string(c.result)), Captions().end());
    EXPECT_EQ(form.Server().FindGroup(c.result), id);
  }
}

TEST_F(ConfigFormTest, ActionsFollowTheSelection) {
  TConfigForm& form = Started();
  const int32_t id = form.Server().AddGroup("Alfa").ID;
  form.RefreshGroups();
  const char* const groupActions[] = {"ActionEdit", "ActionDelete", "ActionImport", "ActionExport"};
  // Group 0 means nothing is selected; only insert stays enabled.
  form.SelectGroup(0);
  EXPECT_TRUE(form.Action("ActionInsert")->isEnabled());
  for (const char* name : groupActions) EXPECT_FALSE(form.Action(name)->isEnabled()) << name;
  form.SelectGroup(id);
  for (const char* name : groupActions) EXPECT_TRUE(form.Action(name)->isEnabled()) << name;
  const std::pair<const char*, const char*> hints[] = {{"ActionInsert", "Vložit nový záznam"},
                                                       {"ActionEdit", "Upravit záznam"},
                                                       {"ActionDelete", "Smazat záznam"},
                                                       {"ActionImport", "Nahrát úkolník ze souboru"},
                                                       {"ActionExport", "Exportovat úkolník"}};
  for (const auto& [name, hint] : hints) EXPECT_EQ(form.Action(name)->toolTip(), QString::fromUtf8(hint)) << name;
  // Printing has no use here, so its action is hidden.
  EXPECT_FALSE(form.Action("ActionPrint")->isVisible());
  EXPECT_EQ(View().headerItem()->text(0), QString::fromUtf8("Název"));
  EXPECT_EQ(View().columnWidth(1), 60);
  EXPECT_EQ(form.Book().tabText(0), QString::fromUtf8("Úkolníky"));
  EXPECT_EQ(form.Book().tabText(1), QString::fromUtf8("Uživatelé"));
}

TEST_F(ConfigFormTest, DeleteAsksFirst) {
  TConfigForm& form = Started();
  const int32_t id = form.Server().AddGroup("Alfa").ID;
  form.RefreshGroups();
  form.SelectGroup(id);
  // Two answers: the first delete is refused, the second confirmed.
  prompts_.Answer({{false, ""}, {true, ""}});
  form.Action("ActionDelete")->trigger();
  ASSERT_EQ(prompts_.Asked.size(), 1u);
  // A yes/no question is recorded as "yesno:" followed by the caption, a bar and the text.
  EXPECT_EQ(prompts_.Asked[0], "yesno:" + form.Server().Caption() + "|" +
                                   Cz("Chceš odstranit úkolník \"Alfa\" včetně všech záznamů ?"));
  EXPECT_EQ(StoredName(id), "Alfa");
  EXPECT_EQ(Captions(), std::vector<std::string>{"Alfa"});

  form.Action("ActionDelete")->trigger();
  EXPECT_EQ(StoredName(id), "");
  EXPECT_TRUE(Captions().empty());
  // After the deletion no group is selected.
  EXPECT_EQ(form.SelectedGroupID(), 0);
  EXPECT_TRUE(prompts_.Errors.empty());
}

TEST_F(ConfigFormTest, ExportThenImportIntoAnotherGroup) {
  TConfigForm& form = Started();
  TVostrelServer& server = form.Server();
  const int32_t alfa = server.AddGroup("Alfa").ID;
  const int32_t beta = server.AddGroup("Beta").ID;
  AddTasks("Alfa", {"web", "db"});
  ASSERT_EQ(TaskCount(alfa), 2);
  form.RefreshGroups();

  // The export adds .pelmar to the chosen name.
  const std::string file = dir_ + "/alfa";  // the extension is added
  form.SelectGroup(alfa);
  prompts_.Answer({{true, file}});
  form.Action("ActionExport")->trigger();
  ASSERT_TRUE(prompts_.Errors.empty()) << prompts_.Errors[0];
  // The save dialog proposes the group's name with the extension.
  EXPECT_EQ(prompts_.Asked.back(), "file:save|Alfa.pelmar");
  ASSERT_TRUE(fs::exists(file + ".pelmar"));

  // Cancelled at the file, then at the question: Beta stays empty.
  form.SelectGroup(beta);
  // First import: cancelled at the file dialog. Second: a file is chosen, then the okcancel
  // question is cancelled.
  prompts_.Answer({{false, ""}, {true, file + ".pelmar"}, {false, ""}});
  form.Action("ActionImport")->trigger();
  form.Action("ActionImport")->trigger();
  EXPECT_EQ(prompts_.Asked.back(),
            "okcancel:" + server.Caption() + "|" + Cz("Před importem budou z úkolníku \"Beta\" odstraněny všechny záznamy"));
  EXPECT_EQ(TaskCount(beta), 0);

  prompts_.Answer({{true, file + ".pelmar"}, {true, ""}});
  form.Action("ActionImport")->trigger();
  ASSERT_TRUE(prompts_.Errors.empty()) << prompts_.Errors[0];
  // The last question was the confirmation, so the file dialog is the one before it; it proposes
  // the target group's name.
  EXPECT_EQ(prompts_.Asked[prompts_.Asked.size() - 2], "file:open|Beta.pelmar");
  EXPECT_EQ(TaskCount(beta), 2);
  // The import copies the tasks; the source group keeps its own.
  EXPECT_EQ(TaskCount(alfa), 2);
  // Every queued answer was used, so no dialog came more or fewer times than scripted.
  EXPECT_TRUE(prompts_.AllAnswered());
}

TEST_F(ConfigFormTest, ImportOfABrokenFileIsReportedAndLeavesTheGroup) {
  TConfigForm& form = Started();
  const int32_t alfa = form.Server().AddGroup("Alfa").ID;
  AddTasks("Alfa", {"web"});
  form.RefreshGroups();
  const std::string broken = dir_ + "/broken.pelmar";
  // The file is not a group export, so the import has to fail.
  std::ofstream(broken, std::ios::binary) << "Rar!\x1a\x07\x00 not really";
  form.SelectGroup(alfa);
  // The file and the confirmation are both accepted, so the import goes as far as reading the
  // file.
  prompts_.Answer({{true, broken}, {true, ""}});
  form.Action("ActionImport")->trigger();
  EXPECT_EQ(prompts_.Errors.size(), 1u);
  // The failed import leaves the group with the one task it had.
  EXPECT_EQ(TaskCount(alfa), 1);
}

TEST_F(ConfigFormTest, ImportOfAFileWithPasswordAsksForIt) {
  TConfigForm& form = Started();
  TVostrelServer& server = form.Server();
  const int32_t alfa = server.AddGroup("Alfa").ID;
  const int32_t beta = server.AddGroup("Beta").ID;
  AddTasks("Alfa", {"web"});
  const std::string file = dir_ + "/secret.pelmar";
  // The export is protected with a password, so the import has to ask for it.
  server.ExportGroup(alfa, file, "tajne");
  form.RefreshGroups();
  form.SelectGroup(beta);

  // A wrong password is said and asked again; cancelling imports nothing.
  prompts_.Answer({{true, file}, {true, ""}, {true, "spatne"}, {false, ""}});
  form.Action("ActionImport")->trigger();
  // The password prompt takes the file name as its title and masks what is typed.
  EXPECT_EQ(prompts_.Asked.back(), Cz("input:secret.pelmar|Heslo úkolníku:||masked"));
  // The wrong password gives one error; cancelling after it adds none.
  EXPECT_EQ(prompts_.Errors.size(), 1u);
  EXPECT_EQ(TaskCount(beta), 0);

  prompts_.Errors.clear();
  prompts_.Answer({{true, file}, {true, ""}, {true, "tajne"}});
  form.Action("ActionImport")->trigger();
  EXPECT_TRUE(prompts_.Errors.empty()) << prompts_.Errors[0];
  EXPECT_EQ(TaskCount(beta), 1);
  EXPECT_TRUE(prompts_.AllAnswered());
}

// ---- Users ----------------------------------------------------------------------------

TEST_F(ConfigFormTest, UserEditorOnItsPageAndUncheckingRefusesTheNextRequest) {
  TConfigForm& form = Started();
  TSelvoUsers& users = form.Server().Users();
  users.SetUser("alice", "a", true);
  users.SetUser("bob", "b", true);
  users.SetUser("carol", "c", true);
  ASSERT_NE(form.UserEditor(), nullptr);
  // The editor sits on the users page of the window's tab book.
  EXPECT_EQ(form.UserEditor()->parentWidget()->objectName(), "PageUsers");
  form.Book().setCurrentIndex(1);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTreeWidget& list = form.UserEditor()->View();
  ASSERT_EQ(list.topLevelItemCount(), 3);

  // Adding proposes User4.
  prompts_.Answer({{true, "User4"}});
  form.UserEditor()->Action("ActionInsert")->trigger();
  EXPECT_EQ(prompts_.Asked.back(), Cz("input:Nový uživatel|Zadej přihlašovací jméno:|User4"));
  EXPECT_EQ(list.topLevelItemCount(), 4);

  EXPECT_EQ(Request("bob", "b"), 200);
  EXPECT_EQ(Request("bob", "wrong"), 401);
  // Unchecking a user's box disables that user at once; the next line makes sure the row is bob's.
  list.topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  ASSERT_EQ(list.topLevelItem(1)->text(0), "bob");
  // The change applies to the next request, without a restart.
  EXPECT_EQ(Request("bob", "b"), 401);
  EXPECT_EQ(Request("alice", "a"), 200);
  // The server also refuses bob directly, by throwing EBadPassword.
  EXPECT_THROW(form.Server().Authenticate(TRequestPhase::BeforePage, "127.0.0.1", "bob", "b"), EBadPassword);
}

TEST_F(ConfigFormTest, PasswordActionDisabledWithSystemAccounts) {
  struct Case {
    const char* name;
    std::string settings;
    bool enabled;
  };
  const Case cases[] = {
      {"database passwords", "", true},
      {"the system's accounts", "WindowsAuthentication=1\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TConfigForm& form = Started(false, c.settings);
    form.Server().Users().SetUser("alice", "a", true);
    form.UserEditor()->RefreshUsers();
    form.UserEditor()->SelectUser(form.Server().Users().FindByName("alice")->ID());
    EXPECT_EQ(form.UserEditor()->Action("ActionPassword")->isEnabled(), c.enabled);
    EXPECT_TRUE(form.UserEditor()->Action("ActionEdit")->isEnabled());
    // A new database path for the next case, as in TrayOrWindowAfterStart.
    form_.reset();
    database_ = testing::NewDatabasePath("window");
  }
}

}  // namespace
}  // namespace pv
