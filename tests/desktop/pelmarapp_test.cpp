/*
 * Drives TPelmarApp, the desktop program object, over two demo documents in a fresh temporary
 * folder. The tests check what it reads from and writes to its ini file, and how opening,
 * selecting and closing a document fill the book, the lists and the generator. They also cover
 * remote requests, user log-on, single-document mode, password-protected documents, failed starts
 * and the automatic save. The fixture builds the app only through App, which routes OnNavigate and
 * OnError into vectors so a test can inspect the pages the program asked to show and the errors it
 * reported. A test writes the ini before calling App, because Start reads it, and calls Shutdown
 * before reading it back.
 */
#include "desktop/pelmarapp.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/startup.h"
#include "document/taskenums.h"
#include "foundation/errors.h"
#include "foundation/passwordhash.h"
#include "tests/desktop/qt_application.h"
#include "webserver/webserver.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

using desktoptest::Application;

// Reads in binary so the "\r\n" line ends of the ini stay as written for the find calls; a file
// that cannot be opened yields an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class PelmarAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Qt application object has to exist before any app is built, for its timers and web
    // server; Application creates it only on the first call.
    Application();
    std::string tmpl = (fs::temp_directory_path() / "apptest.XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, which is why the template is a mutable string passed
    // through data().
    dir_ = mkdtemp(tmpl.data());
    // The demo documents are named without the ".pelmar" extension; the tests show that "Plan" and
    // "Plan.pelmar" reach the same document.
    CreateDemoDocument(Path("Plan"));
    CreateDemoDocument(Path("Team"));
  }
  void TearDown() override {
    // The app goes first, while the ini and documents it was built on still exist; the next line
    // deletes them.
    app_.reset();
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Ini() const { return Path("pelmar.ini"); }

  // Each call replaces the previous app and installs the callbacks before Start, so navigation and
  // errors during start-up itself are recorded. navigated_ and errors_ are never cleared here;
  // tests that need a clean list clear them.
  TPelmarApp& App(std::vector<std::string> arguments = {}) {
    app_ = std::make_unique<TPelmarApp>(Ini(), std::move(arguments));
    app_->OnNavigate = [this](const std::string& url) { navigated_.push_back(url); };
    app_->OnError = [this](const std::string& message) { errors_.push_back(message); };
    app_->Start(0);
    return *app_;
  }

  std::string dir_;
  std::unique_ptr<TPelmarApp> app_;
  std::vector<std::string> navigated_;
  std::vector<std::string> errors_;
};

// Sets the password through a separate TPelmar before any app opens the file. ASSERT_TRUE in a
// void helper returns only from Protect, not from the test.
void Protect(const std::string& path, const std::string& password) {
  TPelmar doc;
  ASSERT_TRUE(doc.Open(path, false, false));
  doc.SetPassword(password);
  doc.Close();
}

TEST_F(PelmarAppTest, SettingsAreReadAtStartAndWrittenAtShutdown) {
  // In the ini, MRU lists paths separated by ";", most recent first, and each line ends with
  // "\r\n".
  std::ofstream(Ini(), std::ios::binary) << "[Options]\r\nHomeLink=http://intranet/%1/x?d=%1\r\n"
                                         << "[Files]\r\nMRU=" << Path("Team") << ";" << Path("Plan") << "\r\n";
  TPelmarApp& app = App();
  EXPECT_EQ(app.Generator().HomeLink, "http://intranet/%s/x?d=%s");
  ASSERT_EQ(app.Book().Count(), 2);
  // The book keeps the MRU order, so Team, listed first, is item 0.
  EXPECT_EQ(app.Book().Items(0).Name(), "Team");
  // With no document on the command line the index page is shown.
  ASSERT_FALSE(navigated_.empty());
  EXPECT_EQ(navigated_.back(), app.BaseUrl() + "/pelmar/index.htm");

  ASSERT_EQ(app.OpenDocument(Path("Plan"), TPelmarApp::ooNavigate, ""), TPelmarApp::orOpened);
  EXPECT_EQ(navigated_.back(), app.BaseUrl() + "/pelmar/Plan/todo/index.htm");
  app.Shutdown();
  const std::string ini = Slurp(Ini());
  // The opened document moves to the front: the MRU read as Team;Plan is written back as
  // Plan;Team.
  EXPECT_NE(ini.find("MRU=" + Path("Plan") + ";" + Path("Team") + "\r\n"), std::string::npos) << ini;
  // LastURL keeps only the path after BaseUrl.
  EXPECT_NE(ini.find("LastURL=/pelmar/Plan/todo/index.htm\r\n"), std::string::npos) << ini;
}

TEST_F(PelmarAppTest, OpeningFillsTheListsAndTheGenerator) {
  TPelmarApp& app = App();
  // With options 0, a missing file is reported as orFailed, not thrown.
  EXPECT_EQ(app.OpenDocument(Path("missing"), 0, ""), TPelmarApp::orFailed);
  // The extension is dropped: the name becomes "Plan" and the path becomes Path("Plan").
  ASSERT_EQ(app.OpenDocument(Path("Plan.pelmar"), 0, ""), TPelmarApp::orOpened);
  EXPECT_EQ(app.DocumentName(), "Plan");
  EXPECT_EQ(app.DocumentPath(), Path("Plan"));
  EXPECT_EQ(app.Book().IndexOfPath(Path("Plan")), 0);
  EXPECT_EQ(app.Lists()->ActiveList.Count(), 4);  // the demo tasks are all open
  // The lists walk the open document, and a page that selects it sees both.
  ASSERT_NE(app.Lists(), nullptr);
  EXPECT_EQ(app.Lists()->ActiveList.DataSet(), app.Document()->Main());
  TDocumentView view;
  // Selecting by name on the generator fills the view with the same dataset and active list the
  // app holds: the pointers are compared, not the contents.
  EXPECT_EQ(app.Generator().SelectDocument("Plan", "", "", view), "Plan");
  EXPECT_EQ(view.Tasks, app.Document()->Main());
  EXPECT_EQ(view.ActiveList, &app.Lists()->ActiveList);
  // The document index asks the program whether its open document changed.
  EXPECT_FALSE(app.Generator().OpenDocumentModified());
  app.Document()->SetModified();
  EXPECT_TRUE(app.Generator().OpenDocumentModified());
  app.CloseDocument(false);
  // After the document closes, the generator reports it as unmodified again, and the app holds
  // neither a document nor lists.
  EXPECT_FALSE(app.Generator().OpenDocumentModified());
  EXPECT_EQ(app.Document(), nullptr);
  EXPECT_EQ(app.Lists(), nullptr);
}

TEST_F(PelmarAppTest, RemoteRequestsReadPersonalDocumentsOnly) {
  TPelmarApp& app = App();
  app.Book().Add(Path("Plan"));
  const std::string port = std::to_string(app.Server().ActualPort());
  struct Case {
    const char* host;
    bool peerLocal;
    bool remote;
  };
  // Host header and peer together decide: a loopback address or no host, from a local peer, is
  // local, while "localhost" or a non-local peer counts as remote.
  for (const Case& c : {Case{"127.0.0.1", true, false}, Case{"", true, false},
                        Case{"localhost", true, true}, Case{"127.0.0.1", false, true}}) {
    app.DetectRemote(c.host, c.peerLocal);
    EXPECT_EQ(app.RemoteRequest(), c.remote) << c.host << " " << c.peerLocal;
  }
  // Appending the server's own port keeps a loopback host local.
  app.DetectRemote("127.0.0.1:" + port, true);
  EXPECT_FALSE(app.RemoteRequest());

  app.DetectRemote("myhost:" + port, true);
  // The lowercase "plan" still finds Plan in the book. From a remote host the document opens
  // read-only and is marked as opened for remote.
  app.SelectDocument("plan", "", "");
  ASSERT_NE(app.Document(), nullptr);
  EXPECT_TRUE(app.Document()->ReadOnly());
  EXPECT_TRUE(app.OpenedForRemote());

  app.DetectRemote("127.0.0.1:" + port, true);
  // A local request that selects the same document again gets it writable.
  app.SelectDocument("Plan", "", "");
  EXPECT_FALSE(app.Document()->ReadOnly());
}

TEST_F(PelmarAppTest, SelectingADocumentLogsTheUserOn) {
  {
    TPelmar team;
    ASSERT_TRUE(team.Open(Path("Team"), false, false));
    // Users are stored as "name=hash" items in the document's "Users" parameter.
    team.SetParam("Users", "alice=" + PasswordHash("a"));
    team.Close();
  }
  TPelmarApp& app = App();
  app.Book().Add(Path("Team"));
  // A wrong password throws EBadPassword.
  EXPECT_THROW(app.SelectDocument("team", "alice", "wrong"), EBadPassword);
  EXPECT_EQ(app.Document(), nullptr);  // a refused user leaves no document open
  // The user name matches regardless of case, and the stored spelling is returned.
  EXPECT_EQ(app.SelectDocument("team", "ALICE", "a"), "alice");
  ASSERT_NE(app.Document(), nullptr);
  EXPECT_EQ(app.Document()->LogonUser(), "alice");
  TUserList users;
  EXPECT_FALSE(app.Generator().ListUsers(users));
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].Name, "alice");
  // A new task gets the user as its reporter.
  app.Document()->Main()->Insert();
  app.Document()->PostRecord(*app.Document()->Main());
  EXPECT_EQ(app.Document()->Main()->FieldByName("ReporterID").AsString(), "alice");
  // The log-on lasts for its page: a task added after it has no reporter.
  app.Server().OnRequest(TRequestPhase::AfterPage, "", "", "");
  EXPECT_EQ(app.Document()->LogonUser(), "");
  app.Document()->Main()->Insert();
  app.Document()->PostRecord(*app.Document()->Main());
  EXPECT_EQ(app.Document()->Main()->FieldByName("ReporterID").AsString(), "");
}

// The solver list offers the named users of the document; empty items and
// items without a name ("=hash") name nobody.
TEST_F(PelmarAppTest, UserListSkipsItemsWithoutAName) {
  const std::string hash = PasswordHash("a");
  {
    TPelmar team;
    ASSERT_TRUE(team.Open(Path("Team"), false, false));
    // Five items: a named user with a hash, an empty item, a hash with no name, a name with no
    // hash, and a trailing empty item. Only the two named users come out, in order.
    team.SetParam("Users", "alice=" + hash + ",,=" + hash + ",bob,");
    team.Close();
  }
  TPelmarApp& app = App();
  app.Book().Add(Path("Team"));
  app.SelectDocument("team", "alice", "a");
  ASSERT_NE(app.Document(), nullptr);
  TUserList users;
  EXPECT_FALSE(app.Generator().ListUsers(users));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].Name, "alice");
  EXPECT_EQ(users[1].Name, "bob");
}

TEST_F(PelmarAppTest, SingleDocumentModeKeepsOnlyThatDocument) {
  std::ofstream(Ini(), std::ios::binary) << "[Options]\r\nHomeLink=x%1\r\n[Files]\r\nMRU=" << Path("Team") << "\r\n";
  // A document given on the command line switches to single-document mode.
  TPelmarApp& app = App({Path("Plan.pelmar")});
  ASSERT_NE(app.Document(), nullptr);
  EXPECT_TRUE(app.SingleDocumentMode());
  // The book holds only that document, although the ini's MRU names Team.
  ASSERT_EQ(app.Book().Count(), 1);
  EXPECT_EQ(app.Book().Items(0).Path(), Path("Plan"));
  // HomeLink is empty in this mode even though the ini sets one.
  EXPECT_EQ(app.Generator().HomeLink, "");
  app.Shutdown();
  EXPECT_EQ(Slurp(Ini()).find("LastURL"), std::string::npos);  // nothing of this run is remembered
  // The MRU from the ini is written back unchanged.
  EXPECT_NE(Slurp(Ini()).find("MRU=" + Path("Team")), std::string::npos);
}

// Every way into a protected document ends at its page, whose request the
// server answers 401 until the browser brings the password.
TEST_F(PelmarAppTest, AProtectedDocumentIsShownThroughItsPage) {
  Protect(Path("Plan"), "tajne");
  TPelmarApp& app = App({Path("Plan.pelmar")});
  // A protected document on the command line is not a failed start: nothing is opened, but its
  // page is still navigated to.
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_FALSE(app.StartFailed());
  EXPECT_EQ(app.Document(), nullptr);
  EXPECT_TRUE(app.SingleDocumentMode());
  ASSERT_EQ(app.Book().Count(), 1);
  EXPECT_EQ(app.Book().Items(0).Path(), Path("Plan"));
  EXPECT_EQ(navigated_.back(), app.BaseUrl() + "/pelmar/Plan/todo/index.htm");
  // Without the password, or with a wrong one, selecting throws. With the right one the document
  // opens and keeps that password.
  EXPECT_THROW(app.SelectDocument("Plan", "", ""), EBadPassword);
  EXPECT_THROW(app.SelectDocument("Plan", "", "spatne"), EBadPassword);
  app.SelectDocument("Plan", "", "tajne");
  ASSERT_NE(app.Document(), nullptr);
  EXPECT_EQ(app.Document()->Password(), "tajne");

  // From the menus: a recent document, the open dialog, an import.
  app_.reset();
  navigated_.clear();
  TPelmarApp& menus = App();
  EXPECT_EQ(menus.ShowDocument(Path("Team"), 0), TPelmarApp::orOpened);
  // A protected document returns orBadPassword rather than opening. It still goes to the front of
  // the book, and its page is shown.
  EXPECT_EQ(menus.ShowDocument(Path("Plan.pelmar"), 0), TPelmarApp::orBadPassword);
  EXPECT_EQ(menus.Book().IndexOfPath(Path("Plan")), 0);
  EXPECT_EQ(navigated_.back(), menus.BaseUrl() + "/pelmar/Plan/todo/index.htm");
  EXPECT_EQ(menus.ShowDocument(Path("missing"), 0), TPelmarApp::orFailed);
  std::ofstream(Path("Broken.pelmar"), std::ios::binary) << "no archive";
  // A missing file and a file that is not an archive both give orFailed. With ooRaise the same
  // broken file throws instead.
  EXPECT_EQ(menus.ShowDocument(Path("Broken.pelmar"), 0), TPelmarApp::orFailed);
  EXPECT_ANY_THROW(menus.ShowDocument(Path("Broken.pelmar"), TPelmarApp::ooRaise));
  // A document that failed to open is not added to the book.
  EXPECT_EQ(menus.Book().IndexOfPath(Path("Broken")), -1);
}

// A command-line document that cannot be shown is reported to the user,
// and the run leaves the last page and the recent documents alone.
TEST_F(PelmarAppTest, AFailedStartIsShownAndRemembersNothing) {
  std::ofstream(Path("Broken.pelmar"), std::ios::binary) << "no archive";
  const std::string ini = "[Options]\r\nLastURL=/pelmar/about.htm\r\n[Files]\r\nMRU=" + Path("Team") + "\r\n";
  // Covers a broken file, a missing file and a bare name without a path.
  for (const std::string& argument : {Path("Broken.pelmar"), Path("Missing.pelmar"), std::string("Unknown")}) {
    SCOPED_TRACE(argument);
    // Each round starts from the same ini and an empty error list, because App clears neither.
    std::ofstream(Ini(), std::ios::binary) << ini;
    errors_.clear();
    TPelmarApp& app = App({argument});
    // Each failed start reports exactly one message, and it is not empty.
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_FALSE(errors_[0].empty());
    EXPECT_TRUE(app.StartFailed());
    EXPECT_EQ(app.Document(), nullptr);
    // Even a document opened successfully later in a failed run leaves LastURL and MRU untouched
    // at Shutdown.
    ASSERT_TRUE(app.OpenDocument(Path("Plan"), TPelmarApp::ooNavigate, "") == TPelmarApp::orOpened);
    app.Shutdown();
    const std::string written = Slurp(Ini());
    EXPECT_NE(written.find("LastURL=/pelmar/about.htm\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("MRU=" + Path("Team") + "\r\n"), std::string::npos) << written;
  }
}

TEST_F(PelmarAppTest, AChangeIsSavedByTheAutomaticSave) {
  TPelmarApp& app = App();
  ASSERT_EQ(app.OpenDocument(Path("Plan"), 0, ""), TPelmarApp::orOpened);
  // Opening alone does not schedule a save.
  EXPECT_FALSE(app.AutoSavePending());
  TDataSet& tasks = *app.Document()->Main();
  tasks.First();
  tasks.Edit();
  tasks.FieldByName("Module").SetAsString("saved");
  app.Document()->PostRecord(tasks);
  // Posting a changed record schedules the save; AutoSave clears it and keeps the document open.
  EXPECT_TRUE(app.AutoSavePending());
  app.AutoSave();
  EXPECT_FALSE(app.AutoSavePending());
  ASSERT_NE(app.Document(), nullptr);  // still open after saving
  app_.reset();

  // A separate TPelmar reads the file after the app is gone, so the change is checked on disk.
  TPelmar check;
  ASSERT_TRUE(check.Open(Path("Plan"), false, true));
  check.LoadData();
  check.Main()->First();
  EXPECT_EQ(check.Main()->FieldByName("Module").AsString(), "saved");
}

}  // namespace
}  // namespace pv
