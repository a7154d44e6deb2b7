/*
 * Tests the desktop file commands through TFileCommands driving a real TPelmarApp: menu state,
 * recent documents, new, open, close, password, automatic save, export and import. The window is
 * replaced by TScriptedUi, which answers dialogs, password boxes and questions from queues the
 * test fills in advance and records every call, so a test first pushes answers and then runs a
 * command. The save timer is TFakeTimer, whose clock moves only when the test advances it. Each
 * test works in its own temporary folder with HOME pointed below it and XDG_CONFIG_HOME unset, and
 * App() rebuilds the program and its commands from a freshly written pelmar.ini.
 */
#include "desktop/filecommands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "desktop/pelmarapp.h"
#include "desktop/startup.h"
#include "foundation/errors.h"
#include "foundation/filesystem.h"
#include "foundation/text.h"
#include "rar_dostime.h"
#include "rar_writer.h"
#include "resources/rarfs.h"
#include "../test_support.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binary mode writes the bytes exactly as given, so the CRLF line ends of the ini file stay as
// written.
void Spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Test sources are UTF-8, while the program's names and texts are CP1250.
std::string Cp(const char* utf8) { return Utf8ToCp1250(utf8); }
// A CP1250 path as the kernel sees it.
fs::path Disk(const std::string& cp1250) { return fs::path(Cp1250ToUtf8(cp1250)); }

// The window, answered from a script. An unexpected dialog or question
// fails the test and is cancelled.
class TScriptedUi : public TFileCommandUi {
 public:
  // One recorded yes/no question.
  struct TQuestion {
    std::string Title, Text;
  };
  // Prefilled is the text the box was opened with, recorded before any answer overwrites it.
  struct TPasswordBox {
    std::string Title, Prompt, Prefilled;
  };

  std::vector<std::string> FileDialog(const TFileDialogSpec& spec) override {
    // The spec is recorded even when no answer is queued, so tests can inspect the dialog of a
    // cancelled command.
    Dialogs.push_back(spec);
    if (DialogAnswers.empty()) {
      ADD_FAILURE() << "unexpected file dialog";
      return {};
    }
    // Answers are used in order, one per dialog. An empty vector is how a test cancels.
    std::vector<std::string> answer = DialogAnswers.front();
    DialogAnswers.pop_front();
    return answer;
  }
  bool AskPassword(const std::string& title, const std::string& prompt, std::string& text) override {
    PasswordBoxes.push_back({title, prompt, text});
    if (PasswordAnswers.empty()) {
      ADD_FAILURE() << "unexpected password box";
      return false;
    }
    // A queued nullopt means cancel: text keeps what it was opened with and false is returned.
    std::optional<std::string> answer = PasswordAnswers.front();
    PasswordAnswers.pop_front();
    if (answer) text = *answer;
    return answer.has_value();
  }
  bool AskYesNo(const std::string& title, const std::string& text) override {
    Questions.push_back({title, text});
    if (YesNoAnswers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      // An unexpected question is answered No.
      return false;
    }
    const bool answer = YesNoAnswers.front();
    YesNoAnswers.pop_front();
    return answer;
  }
  void ShowError(const std::string& message) override { Errors.push_back(message); }
  void ShowInfo(const std::string& message) override { Infos.push_back(message); }
  // BusyDepth counts nesting and must be back at zero after each command. BusyCalls counts only
  // the turns on, so a command that shows busy once gives 1.
  void Busy(bool on) override {
    BusyDepth += on ? 1 : -1;
    BusyCalls += on ? 1 : 0;
  }
  // Url is the page the restoring commands must navigate back to, and tests compare navigated_
  // against it.
  std::string CurrentUrl() override { return Url; }
  void Reload() override { ++Reloads; }

  std::deque<std::vector<std::string>> DialogAnswers;
  std::vector<TFileDialogSpec> Dialogs;
  std::deque<std::optional<std::string>> PasswordAnswers;
  std::vector<TPasswordBox> PasswordBoxes;
  std::deque<bool> YesNoAnswers;
  std::vector<TQuestion> Questions;
  std::vector<std::string> Errors;
  std::vector<std::string> Infos;
  int BusyDepth = 0;
  int BusyCalls = 0;
  // A detail page, not a list page, so navigating back to it can be told apart from showing a
  // document's index.
  std::string Url = "http://127.0.0.1:8081/pelmar/Plan/todo/detail.htm?id=2";
  int Reloads = 0;
};

// The automatic save's timer on a clock the test moves.
class TFakeTimer : public TSaveTimer {
 public:
  // The deadline is measured from the fake clock: started at 20000 with 60000 it is 80000.
  // Starting again moves the deadline.
  void Start(int ms) override {
    deadline_ = now_ + ms;
    active_ = true;
  }
  void Stop() override { active_ = false; }
  bool Active() const override { return active_; }
  // Moves the clock to `ms` after the start of the test.
  void AdvanceTo(int64_t ms) {
    now_ = ms;
    // Fires at most once per Start, however far past the deadline the clock jumps. active_ is
    // cleared before OnTimeout runs, so a callback that starts the timer again gets a fresh
    // deadline.
    if (active_ && now_ >= deadline_) {
      active_ = false;
      FiredAt.push_back(now_);
      if (OnTimeout) OnTimeout();
    }
  }
  // The clock values at which the timer fired, in order.
  std::vector<int64_t> FiredAt;

 private:
  int64_t now_ = 0;
  int64_t deadline_ = 0;
  bool active_ = false;
};

using testing::TEnvVar;

class FileCommandsTest : public ::testing::Test {
 protected:
  // HOME points into the test's folder so ImportFolder falls below it. XDG_CONFIG_HOME is unset so
  // user-dirs.dirs is looked for under HOME.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "filecmds.XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    fs::create_directories(dir_ + "/home");
    fs::create_directories(dir_ + "/tmp");
    home_ = std::make_unique<TEnvVar>("HOME", dir_ + "/home");
    config_ = std::make_unique<TEnvVar>("XDG_CONFIG_HOME", std::nullopt);
  }
  // Commands go before the program they were built on, and both go before the environment is
  // restored and the folder removed.
  void TearDown() override {
    commands_.reset();
    app_.reset();
    tmpdir_.reset();
    config_.reset();
    home_.reset();
    fs::remove_all(dir_);
  }

  // Paths are plain concatenation, so a CP1250 name stays CP1250. Disk() is needed before calling
  // the file system with it.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Unpacked archives go below the test's folder, where a member that
  // climbed out of its folder would be seen.
  void KeepTemporaryFilesHere() { tmpdir_ = std::make_unique<TEnvVar>("TMPDIR", dir_ + "/tmp"); }

  // The program with the given recent documents (paths without ".pelmar").
  TPelmarApp& App(const std::vector<std::string>& recent = {}) {
    // Each call writes the ini file and rebuilds the program with a fresh fake timer and fresh
    // commands, so earlier references and timer_ refer to the new ones. The recent paths are
    // joined with ';': {A, B} gives "MRU=A;B".
    std::string mru;
    for (const std::string& path : recent) mru += (mru.empty() ? "" : ";") + path;
    Spit(Path("pelmar.ini"), "[Files]\r\nMRU=" + mru + "\r\n");
    // The old commands go before the old program they refer to.
    commands_.reset();
    app_.reset();
    app_ = std::make_unique<TPelmarApp>(Path("pelmar.ini"), std::vector<std::string>{});
    auto timer = std::make_unique<TFakeTimer>();
    // timer_ is a non-owning pointer; after the move the program owns the timer.
    timer_ = timer.get();
    app_->SetAutoSaveTimer(std::move(timer));
    // Every navigation is recorded, so navigated_.back() is the page shown last.
    app_->OnNavigate = [this](const std::string& url) { navigated_.push_back(url); };
    // The commands are built last, on a program whose timer and navigation hook are already set.
    commands_ = std::make_unique<TFileCommands>(*app_, ui_);
    return *app_;
  }
  TFileCommands& Commands() { return *commands_; }

  // Posts through the document, which marks it modified; as the automatic-save test shows, this
  // also arms the save timer.
  static void ChangeFirstTask(TPelmarApp& app, const std::string& module) {
    TDataSet& tasks = *app.Document()->Main();
    tasks.First();
    tasks.Edit();
    tasks.FieldByName("Module").SetAsString(module);
    app.Document()->PostRecord(tasks);
  }
  static std::string StoredModule(const std::string& path, const std::string& password = "") {
    // A separate TPelmar reads the file on disk, so the result shows what was written, not what
    // the program holds in memory.
    TPelmar check;
    check.SetPassword(password);
    // The marker strings keep an unreadable or empty file visible in the assertion's output.
    if (!check.Open(path, false, true)) return "<cannot open>";
    check.LoadData();
    if (check.Main()->RecordCount() == 0) return "<no tasks>";
    check.Main()->First();
    return check.Main()->FieldByName("Module").AsString();
  }
  static void SetAge(const std::string& path, std::chrono::hours back) {
    // Disk converts the CP1250 name first, and the time is set that many hours before now.
    fs::last_write_time(Disk(path), fs::file_time_type::clock::now() - back);
  }

  std::string dir_;
  std::unique_ptr<TEnvVar> home_, config_, tmpdir_;
  TScriptedUi ui_;
  std::unique_ptr<TPelmarApp> app_;
  std::unique_ptr<TFileCommands> commands_;
  TFakeTimer* timer_ = nullptr;
  std::vector<std::string> navigated_;
};

// ---- Menu -------------------------------------------------------------------------------

TEST_F(FileCommandsTest, MenuEnablesItemsByDocumentAndMode) {
  CreateDemoDocument(Path("Plan"));
  struct Case {
    const char* name;
    bool open, single;
    TFileMenuState expected;
  };
  //                                  New    Open   Reopen Close  Passw  Import Export Print Quit
  const Case cases[] = {
      {"no document", false, false, {true, true, true, false, false, true, true, true, true}},
      {"document open", true, false, {true, true, true, true, true, true, true, true, true}},
      {"single document", true, true, {false, false, false, false, false, false, false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The program is rebuilt for each case, so every case starts with no document open and in
    // normal mode.
    TPelmarApp& app = App({Path("Plan")});
    if (c.open) {
      ASSERT_EQ(app.OpenDocument(Path("Plan"), 0, ""), TPelmarApp::orOpened);
    }
    // In single-document mode only Print and Quit stay enabled.
    if (c.single) app.EnterSingleDocumentMode(app.DocumentPath());
    const TFileMenuState s = Commands().MenuState();
    const TFileMenuState& e = c.expected;
    EXPECT_EQ(s.New, e.New);
    EXPECT_EQ(s.Open, e.Open);
    EXPECT_EQ(s.Reopen, e.Reopen);
    EXPECT_EQ(s.Close, e.Close);
    EXPECT_EQ(s.SetPassword, e.SetPassword);
    EXPECT_EQ(s.Import, e.Import);
    EXPECT_EQ(s.Export, e.Export);
    EXPECT_EQ(s.Print, e.Print);
    EXPECT_EQ(s.Quit, e.Quit);
  }
  // No shown recent document: the submenu is off.
  App({Path("gone")});
  // The only recent entry has no file, so the Reopen submenu would be empty.
  EXPECT_FALSE(Commands().MenuState().Reopen);
}

// ---- Recent documents ---------------------------------------------------------------------

TEST_F(FileCommandsTest, RecentDocumentsAreNumberedUpToNineSkippingMissingOnes) {
  std::vector<std::string> recent;
  for (int i = 1; i <= 12; ++i) {
    const std::string name = Format("Doc%d", {i});
    recent.push_back(Path(name));
    // The files are empty; only their existence matters to the list.
    if (i != 4) Spit(Path(name + ".pelmar"), "");  // Doc4 is missing
  }
  App(recent);
  // The true argument checks missing entries again before building the list.
  const std::vector<TReopenItem> items = Commands().ReopenItems(true);
  struct Want {
    const char* caption;
    int tag;
  };
  // The numbers 1 to 9 go to the first nine entries that exist, while Tag keeps the book index.
  // Doc5 is therefore "4." with tag 4, and Doc11 and Doc12 get no number.
  const Want want[] = {{"1. Doc1", 0}, {"2. Doc2", 1},  {"3. Doc3", 2}, {"4. Doc5", 4},  {"5. Doc6", 5}, {"6. Doc7", 6},
                       {"7. Doc8", 7}, {"8. Doc9", 8}, {"9. Doc10", 9}, {"Doc11", 10}, {"Doc12", 11}};
  ASSERT_EQ(items.size(), std::size(want));
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(want[i].caption);
    EXPECT_EQ(items[i].Caption, want[i].caption);
    EXPECT_EQ(items[i].Tag, want[i].tag);
    // The hint is the full path of the book entry that Tag points at.
    EXPECT_EQ(items[i].Hint, recent[static_cast<size_t>(want[i].tag)]);
  }
  // The missing document stays in the book.
  EXPECT_EQ(app_->Book().Count(), 12);

  // A file that appears is found only when missing entries are checked
  // again; it then takes its place in the numbering.
  Spit(Path("Doc4.pelmar"), "");
  // Without a recheck, Doc4 still counts as missing, so the list keeps 11 items.
  EXPECT_EQ(Commands().ReopenItems(false).size(), 11u);
  const std::vector<TReopenItem> rechecked = Commands().ReopenItems(true);
  ASSERT_EQ(rechecked.size(), 12u);
  // After the recheck Doc4 is number 4, and number 9 moves to Doc9, leaving Doc10 without a
  // number.
  EXPECT_EQ(rechecked[3].Caption, "4. Doc4");
  EXPECT_EQ(rechecked[9].Caption, "Doc10");
}

TEST_F(FileCommandsTest, ReopenOpensTheEntryAndEveryOpenAsksForANewMenu) {
  CreateDemoDocument(Path("Plan"));
  CreateDemoDocument(Path("Team"));
  TPelmarApp& app = App({Path("Plan"), Path("Team"), Path("gone")});
  std::vector<bool> rebuilt;
  // Called once for each successful open, with whether missing entries should be checked again.
  app.OnBookChanged = [&](bool recheck) { rebuilt.push_back(recheck); };

  ASSERT_TRUE(Commands().Reopen(1));
  EXPECT_EQ(app.DocumentPath(), Path("Team"));
  // Opening navigates to the document's task list.
  EXPECT_EQ(navigated_.back(), "http://127.0.0.1:8081/pelmar/Team/todo/index.htm");
  EXPECT_EQ(rebuilt.size(), 1u);
  // Most recent first now.
  EXPECT_EQ(Commands().ReopenItems(false).front().Caption, "1. Team");

  // A project whose document was never made gets it beside the project file.
  Spit(Path("Projekt.dpr"), "program Projekt;");
  app.Book().Insert(0, Path("Projekt.dpr"));
  // After the insert the project is entry 0; reopening it makes its document beside the project
  // file.
  ASSERT_TRUE(Commands().Reopen(0));
  EXPECT_EQ(app.DocumentName(), "Projekt");
  app.CloseDocument(false);
  // Once closed, the file beside the project holds an archive.
  EXPECT_TRUE(Slurp(Path("Projekt.dpr.pelmar")).starts_with("Rar!"));
  rebuilt.clear();
  // The book is Projekt, Team, Plan, gone; the move makes it Team, Plan, gone, Projekt. So index 2
  // below is the missing file and index 7 lies past the end.
  app.Book().Move(0, 3);

  // A missing file and a bad tag are errors the window shows; no rebuild.
  EXPECT_FALSE(Commands().Reopen(2));
  EXPECT_FALSE(Commands().Reopen(7));
  EXPECT_EQ(ui_.Errors.size(), 2u);
  EXPECT_TRUE(rebuilt.empty());
}

// ---- New, Open, Close ------------------------------------------------------------------

TEST_F(FileCommandsTest, NewCreatesTheDocumentOrLeavesNoFile) {
  TPelmarApp& app = App();
  // Cancelled: nothing happens.
  ui_.DialogAnswers.push_back({});
  // An empty answer is a cancelled dialog: New returns false and opens nothing.
  EXPECT_FALSE(Commands().New());
  ASSERT_EQ(ui_.Dialogs.size(), 1u);
  EXPECT_EQ(ui_.Dialogs[0].Kind, TFileDialogSpec::dkSave);
  EXPECT_EQ(ui_.Dialogs[0].DefaultExt, "pelmar");
  EXPECT_EQ(ui_.Dialogs[0].Filter, Cp("Úkolník|*.pelmar"));
  EXPECT_TRUE(ui_.Dialogs[0].OverwritePrompt);

  ui_.DialogAnswers.push_back({Path("Fresh.pelmar")});
  ASSERT_TRUE(Commands().New());
  EXPECT_EQ(app.DocumentName(), "Fresh");
  EXPECT_EQ(app.Book().Items(0).Path(), Path("Fresh"));
  EXPECT_EQ(navigated_.back(), "http://127.0.0.1:8081/pelmar/Fresh/todo/index.htm");
  app.CloseDocument(false);
  EXPECT_TRUE(Slurp(Path("Fresh.pelmar")).starts_with("Rar!"));

  // Replacing the open document's own file gives a new, empty document.
  CreateDemoDocument(Path("Demo"));
  ASSERT_EQ(app.OpenDocument(Path("Demo"), 0, ""), TPelmarApp::orOpened);
  ASSERT_GT(app.Document()->Main()->RecordCount(), 0);
  ChangeFirstTask(app, "old");
  // Choosing the open document's own file replaces it instead of keeping its tasks.
  ui_.DialogAnswers.push_back({Path("Demo.pelmar")});
  ASSERT_TRUE(Commands().New());
  EXPECT_EQ(app.Document()->Main()->RecordCount(), 0);
  app.CloseDocument(false);
  // The replacement reached the disk with no tasks.
  EXPECT_EQ(StoredModule(Path("Demo")), "<no tasks>");

  // The archive cannot be made (its lock name is taken by a folder): the
  // error is shown and the empty file goes again.
  fs::create_directories(Path("Broken.pelmar.lck"));
  ui_.DialogAnswers.push_back({Path("Broken.pelmar")});
  EXPECT_FALSE(Commands().New());
  // The empty file made for the new document is removed again.
  EXPECT_FALSE(fs::exists(Path("Broken.pelmar")));
  ASSERT_EQ(ui_.Errors.size(), 1u);
  EXPECT_EQ(app.Document(), nullptr);
  // The failure is shown as an error, not asked about.
  EXPECT_TRUE(ui_.Questions.empty());
}

TEST_F(FileCommandsTest, OpenSkipsADamagedFileSilentlyAndAttachesProjectDocuments) {
  CreateDemoDocument(Path("Plan"));
  // The bytes begin like an archive but the rest is not one.
  Spit(Path("Damaged.pelmar"), "Rar!\x1a\x07garbage");
  Spit(Path("Projekt.dpr"), "program Projekt;");
  TPelmarApp& app = App();
  // Three files from one multi-select dialog, opened in that order.
  ui_.DialogAnswers.push_back({Path("Plan.pelmar"), Path("Damaged.pelmar"), Path("Projekt.dpr")});
  ASSERT_TRUE(Commands().Open());
  ASSERT_EQ(ui_.Dialogs.size(), 1u);
  EXPECT_TRUE(ui_.Dialogs[0].MultiSelect);
  EXPECT_TRUE(ui_.Dialogs[0].FileMustExist);
  EXPECT_EQ(ui_.Dialogs[0].DefaultExt, "");
  // The damaged file raises no error shown to the user.
  EXPECT_TRUE(ui_.Errors.empty());

  // The project's document lies beside it and is shown under the project's name.
  EXPECT_EQ(app.DocumentName(), "Projekt");
  EXPECT_EQ(app.Document()->FileName(), Path("Projekt.dpr.pelmar"));
  // The damaged file is not added to the book. The project, opened last, comes first.
  ASSERT_EQ(app.Book().Count(), 2);
  EXPECT_EQ(app.Book().Items(0).Name(), "Projekt");
  EXPECT_EQ(app.Book().Items(1).Path(), Path("Plan"));
  // The damaged file is left as it was.
  EXPECT_EQ(Slurp(Path("Damaged.pelmar")), std::string("Rar!\x1a\x07garbage"));
  app.CloseDocument(false);
  EXPECT_TRUE(Slurp(Path("Projekt.dpr.pelmar")).starts_with("Rar!"));
  // The project file itself is left untouched.
  EXPECT_EQ(Slurp(Path("Projekt.dpr")), "program Projekt;");
  // Opened again it is found, not made anew.
  ui_.DialogAnswers.push_back({Path("Projekt.dpr")});
  ASSERT_TRUE(Commands().Open());
  EXPECT_EQ(app.DocumentName(), "Projekt");
  // Opening the project again moves its entry rather than adding one, so the count stays 2.
  EXPECT_EQ(app.Book().Count(), 2);
}

TEST_F(FileCommandsTest, CloseSavesAndShowsTheIndex) {
  CreateDemoDocument(Path("Plan"));
  TPelmarApp& app = App();
  ASSERT_EQ(app.OpenDocument(Path("Plan"), 0, ""), TPelmarApp::orOpened);
  ChangeFirstTask(app, "closed");
  ASSERT_TRUE(Commands().Close());
  EXPECT_EQ(app.Document(), nullptr);
  EXPECT_EQ(navigated_.back(), "http://127.0.0.1:8081/pelmar/index.htm");
  // Closing wrote the change before the document went.
  EXPECT_EQ(StoredModule(Path("Plan")), "closed");
  EXPECT_EQ(app.Book().Count(), 1);  // closing keeps it among the recent ones
  // With no document open, Close is disabled.
  EXPECT_FALSE(Commands().MenuState().Close);
}

// ---- Password ----------------------------------------------------------------------------

TEST_F(FileCommandsTest, SetPasswordMarksTheDocumentChangedOnlyForANewPassword) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    bool changed;
  };
  // "same password" answers "", which is the demo document's current password, so the answer is
  // confirmed but nothing changes.
  const Case cases[] = {{"cancelled", std::nullopt, false}, {"same password", "", false}, {"new password", "tajné", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a document named after it, which shows that the password box is titled with
    // the document's name.
    CreateDemoDocument(Path(c.name));
    TPelmarApp& app = App();
    ASSERT_EQ(app.OpenDocument(Path(c.name), 0, ""), TPelmarApp::orOpened);
    ui_.PasswordAnswers.push_back(c.answer);
    const int reloads = ui_.Reloads;
    // SetPassword reports whether the box was confirmed, not whether the password changed.
    EXPECT_EQ(Commands().SetPassword(), c.answer.has_value());
    ASSERT_FALSE(ui_.PasswordBoxes.empty());
    EXPECT_EQ(ui_.PasswordBoxes.back().Title, c.name);
    EXPECT_EQ(ui_.PasswordBoxes.back().Prompt, Cp("Nové heslo"));
    EXPECT_EQ(ui_.PasswordBoxes.back().Prefilled, "");
    // A confirmed box reloads the page once, even when nothing changed.
    EXPECT_EQ(ui_.Reloads - reloads, c.answer ? 1 : 0);
    EXPECT_EQ(app.Document()->Modified(), c.changed);
    // Only a real change arms the automatic save.
    EXPECT_EQ(app.AutoSavePending(), c.changed);
    if (!c.changed) continue;

    // The automatic save writes it protected; opening then needs the password.
    timer_->AdvanceTo(TPelmarApp::kAutoSaveDelay);
    ASSERT_NE(app.Document(), nullptr);
    EXPECT_FALSE(app.Document()->Modified());
    app.CloseDocument(false);
    EXPECT_EQ(app.OpenDocument(Path(c.name), 0, ""), TPelmarApp::orBadPassword);
    EXPECT_EQ(app.OpenDocument(Path(c.name), TPelmarApp::ooWithPassword, *c.answer), TPelmarApp::orOpened);
    // The box shows the password the document has.
    ui_.PasswordAnswers.push_back(std::nullopt);
    // Cancelled: only the text the box was prefilled with is checked.
    Commands().SetPassword();
    EXPECT_EQ(ui_.PasswordBoxes.back().Prefilled, *c.answer);
  }
  // Without a document there is nothing to ask.
  app_->CloseDocument(false);
  const size_t boxes = ui_.PasswordBoxes.size();
  EXPECT_FALSE(Commands().SetPassword());
  EXPECT_EQ(ui_.PasswordBoxes.size(), boxes);
}

// ---- Automatic save ------------------------------------------------------------------------

TEST_F(FileCommandsTest, AutomaticSaveRunsOnceAMinuteAfterTheFirstChange) {
  CreateDemoDocument(Path("Plan"));
  TPelmarApp& app = App();
  ASSERT_EQ(app.OpenDocument(Path("Plan"), 0, ""), TPelmarApp::orOpened);
  const size_t pages = navigated_.size();
  // Only the change at 0 starts the timer, so the deadline is 0 + 60000 = 60000. The changes at
  // 20000 and 50000 do not push it back.
  const std::pair<int64_t, const char*> changes[] = {{0, "first"}, {20000, "second"}, {50000, "third"}};
  for (const auto& [at, module] : changes) {
    timer_->AdvanceTo(at);
    ChangeFirstTask(app, module);
  }
  // One millisecond short of the deadline.
  timer_->AdvanceTo(59999);
  EXPECT_TRUE(timer_->FiredAt.empty());
  timer_->AdvanceTo(60000);
  EXPECT_EQ(timer_->FiredAt, std::vector<int64_t>{60000});
  // The save writes the state at firing time, so the last change, "third", is on disk.
  EXPECT_EQ(StoredModule(Path("Plan")), "third");
  ASSERT_NE(app.Document(), nullptr);  // open again after writing
  EXPECT_FALSE(app.AutoSavePending());
  EXPECT_EQ(navigated_.size(), pages);  // the page shown stays
  // The save shows busy once and ends with busy off.
  EXPECT_EQ(ui_.BusyCalls, 1);
  EXPECT_EQ(ui_.BusyDepth, 0);
  // With no further change, the timer does not fire again.
  timer_->AdvanceTo(300000);
  EXPECT_EQ(timer_->FiredAt.size(), 1u);

  // The next change starts the next minute.
  timer_->AdvanceTo(400000);
  ChangeFirstTask(app, "fourth");
  // The change at 400000 started the timer anew, giving 400000 + 60000 = 460000.
  timer_->AdvanceTo(460000);
  EXPECT_EQ(timer_->FiredAt, (std::vector<int64_t>{60000, 460000}));
  EXPECT_EQ(StoredModule(Path("Plan")), "fourth");
}

TEST_F(FileCommandsTest, AFailedAutomaticSaveReachesTheErrorHandlerAndLosesNothing) {
  CreateDemoDocument(Path("Plan"));
  TPelmarApp& app = App();
  ASSERT_EQ(app.OpenDocument(Path("Plan"), 0, ""), TPelmarApp::orOpened);
  ChangeFirstTask(app, "kept");
  // The archive cannot be written: a folder has taken its name.
  fs::remove(Path("Plan.pelmar"));
  fs::create_directory(Path("Plan.pelmar"));
  timer_->AdvanceTo(TPelmarApp::kAutoSaveDelay);
  EXPECT_EQ(timer_->FiredAt.size(), 1u);
  // The failure reaches the window as one error through the handler the commands installed.
  EXPECT_EQ(ui_.Errors.size(), 1u);
  EXPECT_EQ(ui_.BusyDepth, 0);
  // The document stays open with its change and is written once it can be.
  ASSERT_NE(app.Document(), nullptr);
  EXPECT_TRUE(app.Document()->Modified());
  // Once the folder is gone, destroying the program writes the still-modified document, as the
  // stored "kept" shows.
  fs::remove(Path("Plan.pelmar"));
  commands_.reset();
  app_.reset();
  EXPECT_EQ(StoredModule(Path("Plan")), "kept");

  // A handler the window set itself is left alone.
  TPelmarApp& second = App();
  // Building the commands set an error handler, since the program had none.
  EXPECT_TRUE(second.OnError != nullptr);
  std::vector<std::string> own;
  // The commands are dropped first so the window can set its own handler before new ones are
  // built.
  commands_.reset();
  second.OnError = [&](const std::string& message) { own.push_back(message); };
  commands_ = std::make_unique<TFileCommands>(second, ui_);
  // The call reaches the window's own handler, so building the commands did not replace it.
  second.OnError("x");
  EXPECT_EQ(own.size(), 1u);
  commands_.reset();
  // Destroying the commands leaves a handler in place rather than clearing it.
  EXPECT_TRUE(second.OnError != nullptr);
}

// ---- Export --------------------------------------------------------------------------------

std::vector<std::string> ListArchive(const std::string& archive) {
  // Lists the archive's members with bsdtar, passing the path as UTF-8. fgets keeps the newline,
  // which TrimRight drops. The names are sorted so member order does not matter, and failures show
  // up as marker entries.
  std::vector<std::string> names;
  const std::string command = "bsdtar -tf '" + Cp1250ToUtf8(archive) + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {"<bsdtar cannot be run>"};
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) names.push_back(TrimRight(line));
  if (::pclose(pipe) != 0) names.push_back("<bsdtar failed>");
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileCommandsTest, ExportWritesEveryExistingRecentDocumentAndRestoresThePage) {
  CreateDemoDocument(Path("Plan"));
  CreateDemoDocument(Path("Team"));
  Spit(Path("Projekt.dpr"), "program Projekt;");
  // This makes Projekt.dpr.pelmar beside the project file.
  CreateDemoDocument(Path("Projekt.dpr"));
  // Gone has no file and is left out of the export.
  TPelmarApp& app = App({Path("Plan"), Path("Team"), Path("Gone"), Path("Projekt.dpr")});
  ASSERT_EQ(app.OpenDocument(Path("Team"), 0, ""), TPelmarApp::orOpened);
  ChangeFirstTask(app, "exported");

  ui_.DialogAnswers.push_back({Path("all.rar")});
  ASSERT_TRUE(Commands().ExportAll()) << (ui_.Errors.empty() ? "" : ui_.Errors[0]);
  ASSERT_EQ(ui_.Dialogs.size(), 1u);
  // The dialog offers a default archive name.
  EXPECT_EQ(ui_.Dialogs[0].FileName, Cp("Úkoly.rar"));
  EXPECT_EQ(ui_.Dialogs[0].DefaultExt, "rar");
  EXPECT_EQ(ui_.Dialogs[0].Filter, Cp("Archív (*.rar)|*.rar"));
  EXPECT_EQ(ListArchive(Path("all.rar")),
            (std::vector<std::string>{"Plan.pelmar", "Projekt.dpr.pelmar", "Team.pelmar"}));
  // The lock beside the archive is removed once writing ends.
  EXPECT_FALSE(fs::exists(Path("all.rar.lck")));
  // The chosen archive is remembered as the last file used.
  EXPECT_EQ(Commands().IOFile(), Path("all.rar"));
  // The open document was written first and is open again; the page is back.
  EXPECT_EQ(StoredModule(Path("Team")), "exported");
  EXPECT_EQ(app.DocumentPath(), Path("Team"));
  EXPECT_EQ(navigated_.back(), ui_.Url);
  EXPECT_EQ(ui_.BusyCalls, 1);
  EXPECT_EQ(ui_.BusyDepth, 0);

  // The archive holds the documents themselves.
  FileSystemRef ref(new TRARFileSystem(Path("all.rar"), "", fmOpenRead));
  auto& rar = static_cast<TRARFileSystem&>(*ref.get());
  EXPECT_EQ(Slurp(rar.MapName("/Plan.pelmar")), Slurp(Path("Plan.pelmar")));

  // The next export starts from the last file chosen, in a folder that exists.
  ui_.DialogAnswers.push_back({});
  // Cancelled: the dialog is prefilled with the last archive, whose folder still exists.
  EXPECT_FALSE(Commands().ExportAll());
  EXPECT_EQ(ui_.Dialogs.back().FileName, Path("all.rar"));
}

// Two documents of one name in different folders: both reach the archive
// under names of their own and come back as two documents.
TEST_F(FileCommandsTest, SameNamedDocumentsAreExportedAndImportedAsTwo) {
  const std::string plan = Cp("Plán");
  fs::create_directories(Path("a"));
  fs::create_directories(Path("b"));
  CreateDemoDocument(Path("a/") + plan);
  CreateDemoDocument(Path("b/") + plan);
  TPelmarApp& app = App({Path("a/") + plan, Path("b/") + plan});
  for (const char* folder : {"a/", "b/"}) {
    ASSERT_EQ(app.OpenDocument(Path(folder) + plan, 0, ""), TPelmarApp::orOpened);
    // Each copy's first task is marked with its folder so the two can be told apart after import.
    ChangeFirstTask(app, folder);
  }
  app.CloseDocument(false);
  ui_.DialogAnswers.push_back({Path("all.rar")});
  ASSERT_TRUE(Commands().ExportAll()) << (ui_.Errors.empty() ? "" : ui_.Errors[0]);
  // (The book's order: b was opened last.)
  const std::vector<std::string> members = {plan + ".pelmar", plan + " (2).pelmar"};
  std::vector<std::string> listed = ListArchive(Path("all.rar"));
  // bsdtar prints UTF-8 names, so they are converted back to CP1250 before comparing.
  for (std::string& name : listed) name = Utf8ToCp1250(name);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> sorted = members;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listed, sorted);
  // A single message names both members and the source path of the renamed one.
  ASSERT_EQ(ui_.Infos.size(), 1u);
  for (const std::string& member : members) EXPECT_NE(ui_.Infos[0].find(member), std::string::npos) << ui_.Infos[0];
  EXPECT_NE(ui_.Infos[0].find(Path("a/") + plan), std::string::npos) << ui_.Infos[0];

  // Another computer, which knows neither.
  KeepTemporaryFilesHere();
  fs::rename(Path("all.rar"), Path("carried.rar"));
  // With the originals gone, the book on the new program knows no place for them, so import uses
  // the import folder.
  fs::remove_all(Disk(Path("a")));
  fs::remove_all(Disk(Path("b")));
  commands_.reset();
  app_.reset();
  App();
  ui_.DialogAnswers.push_back({Path("carried.rar")});
  ASSERT_TRUE(Commands().Import()) << (ui_.Errors.empty() ? "" : ui_.Errors[0]);
  app_->CloseDocument(false);
  const std::string folder = TFileCommands::ImportFolder() + "/";
  EXPECT_EQ(app_->Book().Count(), 2);
  // The plain name holds b's document and " (2)" holds a's, just as they were exported.
  EXPECT_EQ(StoredModule(folder + plan), "b/");
  EXPECT_EQ(StoredModule(folder + plan + " (2)"), "a/");
}

TEST_F(FileCommandsTest, AFailedExportLeavesNoArchiveAndRestoresTheDocument) {
  CreateDemoDocument(Path("Plan"));
  // A project whose document was never made: the book counts it as
  // existing (the project file is there), but there is nothing to copy.
  Spit(Path("Projekt.dpr"), "program Projekt;");
  TPelmarApp& app = App({Path("Plan"), Path("Projekt.dpr")});
  ASSERT_EQ(app.OpenDocument(Path("Plan"), 0, ""), TPelmarApp::orOpened);
  ui_.DialogAnswers.push_back({Path("all.rar")});
  EXPECT_FALSE(Commands().ExportAll());
  ASSERT_EQ(ui_.Errors.size(), 1u);
  // The error names the project's document that could not be copied.
  EXPECT_NE(ui_.Errors[0].find("Projekt.dpr.pelmar"), std::string::npos) << ui_.Errors[0];
  // Neither a partial archive nor its lock remains.
  EXPECT_FALSE(fs::exists(Path("all.rar")));
  EXPECT_FALSE(fs::exists(Path("all.rar.lck")));
  // The open document is open again and its page is restored after the failure.
  EXPECT_EQ(app.DocumentPath(), Path("Plan"));
  EXPECT_EQ(navigated_.back(), ui_.Url);
  EXPECT_EQ(ui_.BusyDepth, 0);
}

// ---- Import --------------------------------------------------------------------------------

// An archive of the given files, each under its file name.
void PackFiles(const std::string& archive, const std::vector<std::string>& files) {
  // Members are named by file name alone, at the archive's root. Commit finishes the archive; the
  // ASSERT only leaves this helper.
  FileSystemRef ref(new TRARFileSystem(archive, "", fmCreate));
  for (const std::string& file : files) ASSERT_TRUE(CopyFileTo(OSFileSystem(), file, *ref.get(), "/" + ExtractFileName(file)));
  ref.get()->Commit();
}

TEST_F(FileCommandsTest, ImportOntoAnEmptyMachineFillsTheTasksFolder) {
  fs::create_directories(Path("other"));
  CreateDemoDocument(Path("other/Alpha"));
  CreateDemoDocument(Path("other/Beta"));
  PackFiles(Path("moved.rar"), {Path("other/Alpha.pelmar"), Path("other/Beta.pelmar")});
  // Unpacked copies go below the test's folder so the end of the test can check they are gone.
  KeepTemporaryFilesHere();

  TPelmarApp& app = App();
  ui_.DialogAnswers.push_back({Path("moved.rar")});
  ASSERT_TRUE(Commands().Import()) << (ui_.Errors.empty() ? "" : ui_.Errors[0]);
  // The import dialog has the same default name as the export and allows several files.
  EXPECT_EQ(ui_.Dialogs[0].FileName, Cp("Úkoly.rar"));
  EXPECT_TRUE(ui_.Dialogs[0].MultiSelect);

  // No user-dirs.dirs exists, so the Documents folder under HOME is used.
  const std::string folder = Path("home/Documents/") + Cp("Úkoly");
  EXPECT_EQ(TFileCommands::ImportFolder(), folder);
  for (const char* name : {"Alpha", "Beta"}) {
    SCOPED_TRACE(name);
    // The imported files are byte-for-byte the documents that were packed.
    EXPECT_EQ(Slurp(Cp1250ToUtf8(folder + "/" + name + ".pelmar")), Slurp(Path("other/") + name + ".pelmar"));
  }
  // Each was opened in turn: the last stays open, both are recent.
  ASSERT_EQ(app.Book().Count(), 2);
  ASSERT_NE(app.Document(), nullptr);
  // The document opened last is first in the book and lies in the import folder.
  EXPECT_EQ(app.DocumentPath(), app.Book().Items(0).Path());
  EXPECT_EQ(ExtractFilePath(app.DocumentPath()), folder + "/");
  EXPECT_EQ(Commands().IOFile(), Path("moved.rar"));
  // Nothing existed in the import folder, so no overwrite was asked about.
  EXPECT_TRUE(ui_.Questions.empty());
  EXPECT_EQ(ui_.BusyDepth, 0);
  // The unpacked copies are gone once the open document is closed.
  app.CloseDocument(false);
  // Any entry left in tmp is reported as a failure.
  for (const auto& entry : fs::directory_iterator(Path("tmp"))) ADD_FAILURE() << entry.path();
}

TEST_F(FileCommandsTest, ImportAsksBeforeReplacingANewerFile) {
  struct Case {
    const char* name;
    bool importedOlder;
    std::optional<bool> answer;  // nullopt: no question expected
    bool replaced;
  };
  const Case cases[] = {
      {"newer here, No keeps it", true, false, false},
      {"newer here, Yes replaces it", true, true, true},
      {"imported is newer", false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    commands_.reset();
    app_.reset();
    // Each case starts from a fresh source folder, local file and program.
    fs::remove_all(Path("in"));
    fs::remove(Path("Plan.pelmar"));
    fs::create_directories(Path("in"));
    CreateDemoDocument(Path("in/Plan"));
    CreateDemoDocument(Path("Plan"));
    {
      TPelmar local;
      ASSERT_TRUE(local.Open(Path("Plan"), false, false));
      local.LoadData();
      local.Main()->First();
      local.Main()->Edit();
      local.Main()->FieldByName("Module").SetAsString("local");
      local.PostRecord(*local.Main());
      local.Close();
    }
    // The older file is set 48 hours back; the other keeps its fresh time.
    SetAge(c.importedOlder ? Path("in/Plan.pelmar") : Path("Plan.pelmar"), std::chrono::hours(48));
    const std::string local = Slurp(Path("Plan.pelmar"));
    const std::string imported = Slurp(Path("in/Plan.pelmar"));

    TPelmarApp& app = App({Path("Plan")});
    // ui_ belongs to the fixture and keeps its records across cases, so the questions are cleared.
    ui_.Questions.clear();
    if (c.answer) ui_.YesNoAnswers.push_back(*c.answer);
    ui_.DialogAnswers.push_back({Path("in/Plan.pelmar")});
    EXPECT_TRUE(Commands().Import());
    if (c.answer) {
      ASSERT_EQ(ui_.Questions.size(), 1u);
      // The question is titled with the local file that would be replaced.
      EXPECT_EQ(ui_.Questions[0].Title, Path("Plan.pelmar"));
      EXPECT_EQ(ui_.Questions[0].Text, Cp("Soubor je novější než importovaný.\r\nPřepsat ?"));
    } else {
      EXPECT_TRUE(ui_.Questions.empty());
    }
    EXPECT_EQ(Slurp(Path("Plan.pelmar")), c.replaced ? imported : local);
    // Only an imported document is opened; the known place is used.
    EXPECT_EQ(app.DocumentPath(), c.replaced ? Path("Plan") : "");
    EXPECT_FALSE(fs::exists(Cp1250ToUtf8(TFileCommands::ImportFolder())));
  }
}

TEST_F(FileCommandsTest, ImportingOverTheOpenDocumentClosesItFirst) {
  fs::create_directories(Path("in"));
  CreateDemoDocument(Path("in/Plan"));
  CreateDemoDocument(Path("Plan"));
  // The local file starts 48 hours old and the incoming one 1 hour old.
  SetAge(Path("Plan.pelmar"), std::chrono::hours(48));
  SetAge(Path("in/Plan.pelmar"), std::chrono::hours(1));
  const std::string imported = Slurp(Path("in/Plan.pelmar"));
  TPelmarApp& app = App({Path("Plan")});
  ASSERT_EQ(app.OpenDocument(Path("Plan"), 0, ""), TPelmarApp::orOpened);
  ChangeFirstTask(app, "changed here");
  ui_.YesNoAnswers.push_back(true);
  // ImportFile takes the path directly, without a dialog.
  Commands().ImportFile(Path("in/Plan.pelmar"));
  // The change was written first, so the file here is the newer one and
  // the question came.
  ASSERT_EQ(ui_.Questions.size(), 1u);
  // Yes was answered, so the imported bytes replaced the local file.
  EXPECT_EQ(Slurp(Path("Plan.pelmar")), imported);
  EXPECT_EQ(app.DocumentPath(), Path("Plan"));
  // After replacing, the imported file is open again in the same place.
  EXPECT_EQ(app.Document()->Main()->RecordCount(), 4);
}

TEST_F(FileCommandsTest, ImportRefusesArchiveMembersThatLeaveTheirFolder) {
  CreateDemoDocument(Path("Good"));
  const std::string good = Slurp(Path("Good.pelmar"));
  std::string bytes;
  {
    // open_memstream builds the archive in memory. buffer and size are valid only after fclose,
    // and the buffer is freed after copying.
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&buffer, &size);
    {
      // The writer's scope ends before fclose, so it is finished with the stream.
      rar::ArchiveWriter writer(out, {});
      writer.Begin();
      const uint32_t now = rar::ToDosTime(std::time(nullptr));
      // The first member's name climbs out of its folder; a good member follows it.
      writer.Add({"../x.pelmar", false, now}, good);
      writer.Add({"ok.pelmar", false, now}, good);
      writer.Finish();
    }
    std::fclose(out);
    bytes.assign(buffer, size);
    std::free(buffer);
  }
  Spit(Path("evil.rar"), bytes);
  KeepTemporaryFilesHere();

  TPelmarApp& app = App();
  // Called directly, the refusal comes out as an exception.
  EXPECT_THROW(Commands().ImportFile(Path("evil.rar")), Exception);
  // Through the menu the error is shown and the files after it are left alone.
  ui_.DialogAnswers.push_back({Path("evil.rar"), Path("Good.pelmar")});
  // Through Import the exception is shown as one error, and Good.pelmar, which comes after it in
  // the dialog, is not imported.
  EXPECT_FALSE(Commands().Import());
  ASSERT_EQ(ui_.Errors.size(), 1u);
  // The message names the member that was refused.
  EXPECT_NE(ui_.Errors[0].find("../x.pelmar"), std::string::npos) << ui_.Errors[0];
  // Nothing was written above the unpack folder, and nothing is left inside it.
  EXPECT_FALSE(fs::exists(Path("x.pelmar")));
  EXPECT_FALSE(fs::exists(Path("tmp/x.pelmar")));
  EXPECT_TRUE(fs::is_empty(Path("tmp")));
  EXPECT_FALSE(fs::exists(Cp1250ToUtf8(TFileCommands::ImportFolder())));
  EXPECT_EQ(app.Document(), nullptr);
  // No document was opened or added to the book.
  EXPECT_EQ(app.Book().Count(), 0);
}

TEST_F(FileCommandsTest, AnUnknownExtensionStopsTheImport) {
  fs::create_directories(Path("in"));
  CreateDemoDocument(Path("in/First"));
  CreateDemoDocument(Path("in/Third"));
  Spit(Path("in/notes.txt"), "not a document");
  TPelmarApp& app = App();
  // Called directly, a file that is neither an archive nor a document throws.
  EXPECT_THROW(Commands().ImportFile(Path("in/notes.txt")), Exception);

  // The order matters: First comes before the bad file and Third after it.
  ui_.DialogAnswers.push_back({Path("in/First.pelmar"), Path("in/notes.txt"), Path("in/Third.pelmar")});
  EXPECT_FALSE(Commands().Import());
  ASSERT_EQ(ui_.Errors.size(), 1u);
  EXPECT_NE(ui_.Errors[0].find("notes.txt"), std::string::npos);
  const std::string folder = Cp1250ToUtf8(TFileCommands::ImportFolder());
  EXPECT_TRUE(fs::exists(folder + "/First.pelmar"));  // imported before stays imported
  EXPECT_FALSE(fs::exists(folder + "/Third.pelmar"));
  // The remembered file is the one that stopped the import.
  EXPECT_EQ(Commands().IOFile(), Path("in/notes.txt"));
  // Only First reached the book.
  EXPECT_EQ(app.Book().Count(), 1);
  EXPECT_EQ(ui_.BusyDepth, 0);
}

TEST_F(FileCommandsTest, ImportFolderFollowsTheUserDirectories) {
  struct Case {
    const char* name;
    const char* userDirs;  // nullptr: no user-dirs.dirs
    const char* expected;  // below the home folder, or absolute
  };
  // $HOME in the file is expanded, and a trailing slash on an absolute value is dropped. A
  // relative value is ignored and the default under HOME is used.
  const Case cases[] = {
      {"no file", nullptr, "home/Documents/Úkoly"},
      {"home relative", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Plocha\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumenty\"\n",
       "home/Dokumenty/Úkoly"},
      {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs/Úkoly"},
      {"relative is ignored", "XDG_DOCUMENTS_DIR=\"docs\"\n", "home/Documents/Úkoly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a config folder.
    fs::remove_all(Path("home/.config"));
    if (c.userDirs) {
      fs::create_directories(Path("home/.config"));
      Spit(Path("home/.config/user-dirs.dirs"), c.userDirs);
    }
    // Relative expectations are resolved below the test's folder.
    const std::string expected = c.expected[0] == '/' ? c.expected : Path(c.expected);
    EXPECT_EQ(TFileCommands::ImportFolder(), Cp(expected.c_str()));
  }
  // XDG_CONFIG_HOME moves the file.
  fs::create_directories(Path("conf"));
  Spit(Path("conf/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/Elsewhere\"\n");
  {
    // The override lasts only for this block.
    TEnvVar config("XDG_CONFIG_HOME", Path("conf"));
    EXPECT_EQ(TFileCommands::ImportFolder(), Path("home/Elsewhere/") + Cp("Úkoly"));
  }
  TEnvVar noHome("HOME", std::nullopt);
  // With HOME unset there is no folder to give, so ImportFolder throws.
  EXPECT_THROW(TFileCommands::ImportFolder(), Exception);
}

TEST_F(FileCommandsTest, FixDialogFolderDropsAFolderThatIsGone) {
  struct Case {
    std::string given, expected;
  };
  // A file name whose folder is missing keeps only its name. An existing folder, a bare name, a
  // root path and an empty name are kept as they are.
  const Case cases[] = {
      {Path("missing/all.rar"), "all.rar"},
      {Path("all.rar"), Path("all.rar")},
      {"all.rar", "all.rar"},
      {"/all.rar", "/all.rar"},
      {"", ""},
  };
  for (const Case& c : cases) {
    TFileDialogSpec spec;
    spec.FileName = c.given;
    TFileCommands::FixDialogFolder(spec);
    EXPECT_EQ(spec.FileName, c.expected) << c.given;
  }
}

}  // namespace
}  // namespace pv
