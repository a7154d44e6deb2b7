/*
 * Tests the user editor window against a real database store. Each test makes a store with three
 * users and shows a TUserEditor over its users, with scripted prompts that record every question
 * and error. The tests drive the editor through its actions, in-place edits and check boxes.
 * Results are checked in three places: the in-memory users, the tree rows, and a second store
 * opened on the same path, which reads what reached the database. Table-driven tests call SetUp
 * again for each case, so every case starts from the same three users.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "dbframework/selvousers.h"
#include "foundation/passwordhash.h"
#include "server/ui/usereditor.h"
#include "tests/dbbackends/fb_fixture.h"
#include "window_fixture.h"

namespace pv {
namespace {

using windowtest::Cz;
using windowtest::TScriptedPrompts;
using windowtest::WaitFor;

// A store with three users (alice and bob enabled, carol disabled) and the
// editor over its users, shown.
class UserEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // When a table-driven test calls SetUp again, the old editor was built over the previous
    // store's users, so it is dropped before store_ is replaced below.
    editor_.reset();
    path_ = testing::NewDatabasePath("users");
    store_ = testing::NewStore(path_);
    // Set before the first SetUser, so all three password hashes are made with the test cost.
    Users().PasswordCost = kTestPasswordCost;
    Users().SetUser("alice", "a", true);
    Users().SetUser("bob", "b", true);
    Users().SetUser("carol", "c", false);
    editor_ = std::make_unique<TUserEditor>(Users(), prompts_.Prompts);
    editor_->resize(300, 200);
    editor_->show();
    // Later mouse clicks and column-width checks need a window that is really shown and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor_.get()));
  }
  void TearDown() override { editor_.reset(); }

  TSelvoUsers& Users() { return store_->Users(); }
  QTreeWidget& View() { return editor_->View(); }
  // Searches the visible rows by the caption in column 0 and returns null when no row shows that
  // name, so tests can check for absence as well as presence.
  QTreeWidgetItem* Item(const std::string& name) {
    for (int i = 0; i < View().topLevelItemCount(); ++i)
      if (View().topLevelItem(i)->text(0) == QtText(name)) return View().topLevelItem(i);
    return nullptr;
  }
  // The users as a second process would read them from the database.
  std::string StoredUsers() {
    // A separate store reads the rows afresh from the database, so the text shows what was
    // written, not what the editor's own list holds. The tests expect a disabled user to appear as
    // "name=*".
    auto other = testing::NewStore(path_);
    return other->Users().AsText();
  }
  // Edits the selected user's name in place as a person would: the
  // command, the text typed into the editor, Enter.
  void EditInPlace(const std::string& name, const std::string& text) {
    editor_->SelectUser(Users().FindByName(name)->ID());
    editor_->Action("ActionEdit")->trigger();
    QLineEdit* line = nullptr;
    // The in-place editor opens through the event loop, so the line edit is waited for rather than
    // looked up once.
    ASSERT_TRUE(WaitFor([&] { return (line = View().findChild<QLineEdit*>()) != nullptr && line->isVisible(); }));
    // Selecting everything first makes the typed text replace the old name instead of being added
    // to it.
    line->selectAll();
    QTest::keyClicks(line, QtText(text));
    QTest::keyClick(line, Qt::Key_Return);
    // The line edit closing after Enter is the sign that the edit was committed.
    ASSERT_TRUE(WaitFor([&] { return !View().findChild<QLineEdit*>() || !View().findChild<QLineEdit*>()->isVisible(); }));
  }

  std::string path_;
  std::unique_ptr<TSelvoIBStore> store_;
  TScriptedPrompts prompts_;
  std::unique_ptr<TUserEditor> editor_;
};

TEST_F(UserEditorTest, ListShowsUsersWithNumbersAndStates) {
  ASSERT_EQ(View().topLevelItemCount(), 3);
  for (int i = 0; i < 3; ++i) {
    const TSelvoUser& user = Users().Items(i);
    QTreeWidgetItem* item = View().topLevelItem(i);
    SCOPED_TRACE(user.Name());
    EXPECT_EQ(item->text(0), QtText(user.Name()));
    EXPECT_EQ(item->text(1), QString::number(user.ID()));
    EXPECT_EQ(item->checkState(0), user.Enabled() ? Qt::Checked : Qt::Unchecked);
    // The number column is right-aligned.
    EXPECT_TRUE(item->textAlignment(1) & Qt::AlignRight);
  }
  EXPECT_EQ(View().headerItem()->text(0), "UserName");
  EXPECT_EQ(View().headerItem()->text(1), "UserID");
  // The number keeps 60 pixels, the name takes the rest, also after a resize.
  for (int width : {300, 480}) {
    editor_->resize(width, 200);
    // A resize is laid out through events, so the test waits until the header fills the viewport
    // before it compares widths.
    ASSERT_TRUE(WaitFor([&] { return View().header()->length() == View().viewport()->width(); }));
    EXPECT_EQ(View().columnWidth(1), 60);
    EXPECT_EQ(View().columnWidth(0), View().viewport()->width() - 60);
  }
}

TEST_F(UserEditorTest, ToolbarHintsAndHiddenCommands) {
  const std::pair<const char*, const char*> hints[] = {{"ActionInsert", "Vložit nový záznam"},
                                                       {"ActionEdit", "Upravit záznam"},
                                                       {"ActionDelete", "Smazat záznam"},
                                                       {"ActionPassword", "Nastavit heslo"},
                                                       {"ActionExport", "Exportovat záznamy"},
                                                       {"ActionPrint", "Vytisknout"}};
  for (const auto& [name, hint] : hints) {
    ASSERT_NE(editor_->Action(name), nullptr) << name;
    EXPECT_EQ(editor_->Action(name)->toolTip(), QString::fromUtf8(hint)) << name;
  }
  for (const char* name : {"ActionExport", "ActionPrint"}) {
    // Export and print exist as actions but are hidden and disabled.
    EXPECT_FALSE(editor_->Action(name)->isVisible()) << name;
    EXPECT_FALSE(editor_->Action(name)->isEnabled()) << name;
  }
  // Users are never deleted.
  editor_->SelectUser(Users().FindByName("bob")->ID());
  EXPECT_FALSE(editor_->Action("ActionDelete")->isEnabled());
}

// One insert attempt: the answer given to the name prompt and what the list and store must hold
// afterwards.
struct InsertCase {
  const char* name;
  windowtest::TAnswer answer;
  int count;               // users afterwards
  const char* selected;    // the user selected afterwards ("" for none new)
  bool refused = false;    // an error message instead
};

// The cases show that the name is trimmed ("  dave " becomes "dave"), that blanks alone add
// nobody, and that an existing name is matched regardless of letter case ("BOB" against bob).
const InsertCase kInsertCases[] = {
    {"the proposal accepted", {true, "User4"}, 4, "User4"},
    {"another name typed", {true, "  dave "}, 4, "dave"},
    {"cancelled", {false, ""}, 3, ""},
    {"an empty name adds nobody", {true, "   "}, 3, ""},
    {"an existing name is refused", {true, "BOB"}, 3, "", true},
};

TEST_F(UserEditorTest, InsertProposesTheNextNumberAndSelectsTheNewUser) {
  for (const InsertCase& c : kInsertCases) {
    SCOPED_TRACE(c.name);
    // SetUp is run by hand for each case; prompts_ is not rebuilt by it, so questions from the
    // previous case are cleared next.
    SetUp();  // a fresh database with three users each time
    prompts_.Asked.clear();
    prompts_.Answer({c.answer});
    editor_->Action("ActionInsert")->trigger();
    ASSERT_EQ(prompts_.Asked.size(), 1u);
    // With three users the proposed name is "User4" in every case, including the refused one.
    EXPECT_EQ(prompts_.Asked[0], Cz("input:Nový uživatel|Zadej přihlašovací jméno:|User4"));
    EXPECT_EQ(Users().Count(), c.count);
    EXPECT_EQ(View().topLevelItemCount(), c.count);
    if (c.refused) {
      ASSERT_EQ(prompts_.Errors.size(), 1u);
      EXPECT_EQ(prompts_.Errors[0], Cz("Uživatel BOB už existuje."));
      prompts_.Errors.clear();
      int32_t id = 0;
      // A refused duplicate leaves bob with his password "b" and still enabled.
      EXPECT_TRUE(Users().Login("bob", "b", id)) << "the existing user keeps password and state";
    }
    EXPECT_TRUE(prompts_.Errors.empty());
    // An empty selected means no new user to inspect.
    if (*c.selected == 0) continue;
    TSelvoUser* user = Users().FindByName(c.selected);
    ASSERT_NE(user, nullptr);
    // A new user starts disabled and with the empty password.
    EXPECT_FALSE(user->Enabled());
    EXPECT_TRUE(CheckStoredPassword(user->PasswordHash(), ""));
    EXPECT_EQ(editor_->SelectedUserID(), user->ID());
    QTreeWidgetItem* item = Item(user->Name());
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isSelected());
    EXPECT_EQ(item->checkState(0), Qt::Unchecked);
    EXPECT_EQ(item->text(1), QString::number(user->ID()));
    // Written at once: another connection sees it.
    EXPECT_NE(StoredUsers().find(user->Name() + "=*"), std::string::npos) << StoredUsers();
  }
}

TEST_F(UserEditorTest, NewUserGetsTheNextNumber) {
  // carol was added last, so a new user's number is expected above hers.
  const int32_t highest = Users().FindByName("carol")->ID();
  prompts_.Answer({{true, "User4"}});
  editor_->Action("ActionInsert")->trigger();
  EXPECT_GT(editor_->SelectedUserID(), highest);
}

struct RenameCase {
  const char* name;
  const char* user;
  const char* typed;
  const char* stored;    // the user's name in the store afterwards
  bool error;            // a message was shown
  const char* message;   // part of it
};

// In the duplicate cases the name stays unchanged and an error containing "Duplicate user name" is
// shown. Changing only the letter case of one's own name keeps the old name without an error.
const RenameCase kRenameCases[] = {
    {"a new name", "bob", "robert", "robert", false, ""},
    {"another user's name in other letter case", "bob", "ALICE", "bob", true, "Duplicate user name"},
    {"another user's name", "alice", "carol", "alice", true, "Duplicate user name"},
    {"only the letter case changes nothing", "bob", "BOB", "bob", false, ""},
    {"blanks around are dropped", "bob", "  rob  ", "rob", false, ""},
    {"an apostrophe is kept", "bob", "O'Brien", "O'Brien", false, ""},
};

TEST_F(UserEditorTest, RenameInPlace) {
  for (const RenameCase& c : kRenameCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Errors persist across SetUp calls, so they are cleared for each case.
    prompts_.Errors.clear();
    // The number is taken before the rename because the name may change and then no longer find
    // the user.
    const int32_t id = Users().FindByName(c.user)->ID();
    EditInPlace(c.user, c.typed);
    TSelvoUser* user = Users().FindByID(id);
    EXPECT_EQ(user->Name(), c.stored);
    ASSERT_EQ(prompts_.Errors.size(), c.error ? 1u : 0u);
    if (c.error) {
      EXPECT_NE(prompts_.Errors[0].find(c.message), std::string::npos) << prompts_.Errors[0];
    }
    // The caption shows what the store holds; the other users are untouched.
    EXPECT_NE(Item(c.stored), nullptr);
    EXPECT_EQ(View().topLevelItemCount(), 3);
    EXPECT_NE(StoredUsers().find(std::string(c.stored) + "="), std::string::npos) << StoredUsers();
  }
}

TEST_F(UserEditorTest, NamesLongerThanTheTableHoldsAreRefused) {
  // Typed in place the editor stops at the limit.
  EditInPlace("bob", "abcdefghijklmnopqrstuvwxyz");
  EXPECT_NE(Users().FindByName("abcdefghijklmnopqrst"), nullptr);
  // Entered as a new user it is refused with a message.
  prompts_.Answer({{true, "abcdefghijklmnopqrstuvwxyz"}});
  // The same 26 letters through the insert prompt are not cut but refused: the count stays 3 and
  // one error is recorded.
  editor_->Action("ActionInsert")->trigger();
  EXPECT_EQ(Users().Count(), 3);
  EXPECT_EQ(prompts_.Errors.size(), 1u);
}

TEST_F(UserEditorTest, CheckBoxEnablesAndDisablesAtOnce) {
  int32_t id = 0;
  ASSERT_TRUE(Users().Login("alice", "a", id));
  // Setting the check state in code has the same effect as the user ticking it: the store is
  // written at once and login follows the new state.
  Item("alice")->setCheckState(0, Qt::Unchecked);
  EXPECT_FALSE(Users().FindByName("alice")->Enabled());
  EXPECT_FALSE(Users().Login("alice", "a", id));
  EXPECT_NE(StoredUsers().find("alice=*"), std::string::npos) << StoredUsers();

  Item("carol")->setCheckState(0, Qt::Checked);
  EXPECT_TRUE(Users().Login("carol", "c", id));
  // carol, now enabled, no longer appears with the "=*" mark.
  EXPECT_EQ(StoredUsers().find("carol=*"), std::string::npos) << StoredUsers();
  EXPECT_TRUE(prompts_.Errors.empty());
}

TEST_F(UserEditorTest, CheckBoxClickedWithTheMouse) {
  QTreeWidgetItem* item = Item("bob");
  // The click point is computed from the style's check-indicator rectangle for this row, so it
  // does not depend on a fixed pixel offset.
  const QRect row = View().visualItemRect(item);
  // The check box sits at the start of the first column.
  QStyleOptionViewItem option;
  option.initFrom(&View());
  option.rect = row;
  option.features = QStyleOptionViewItem::HasCheckIndicator;
  const QRect box = View().style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &View());
  QTest::mouseClick(View().viewport(), Qt::LeftButton, {}, box.center());
  // The click is handled through events, so the disabled state is waited for.
  ASSERT_TRUE(WaitFor([&] { return !Users().FindByName("bob")->Enabled(); }));
  int32_t id = 0;
  EXPECT_FALSE(Users().Login("bob", "b", id));
}

// The expected enabled state of the password action for a given selection and account mode.
struct PasswordActionCase {
  const char* name;
  bool windowsAccounts;
  const char* selected;
  bool enabled;
};

const PasswordActionCase kPasswordActionCases[] = {
    {"a user selected", false, "bob", true},
    {"nothing selected", false, "", false},
    {"operating-system accounts", true, "bob", false},
};

TEST_F(UserEditorTest, PasswordActionFollowsSelectionAndAccountMode) {
  for (const PasswordActionCase& c : kPasswordActionCases) {
    SCOPED_TRACE(c.name);
    // In operating-system account mode the password action stays disabled even with a user
    // selected.
    Users().SetWindowsAccounts(c.windowsAccounts);
    editor_->RefreshUsers();
    // -1 selects no one; Edit follows the selection, while Insert is always enabled.
    editor_->SelectUser(*c.selected ? Users().FindByName(c.selected)->ID() : -1);
    EXPECT_EQ(editor_->Action("ActionPassword")->isEnabled(), c.enabled);
    EXPECT_EQ(editor_->Action("ActionEdit")->isEnabled(), *c.selected != 0);
    EXPECT_TRUE(editor_->Action("ActionInsert")->isEnabled());
  }
}

TEST_F(UserEditorTest, SetPasswordAsksMaskedAndStoresTheHash) {
  editor_->SelectUser(Users().FindByName("bob")->ID());
  prompts_.Answer({{true, "tajne"}});
  editor_->Action("ActionPassword")->trigger();
  ASSERT_EQ(prompts_.Asked.size(), 1u);
  // The password prompt has no proposed text and is masked.
  EXPECT_EQ(prompts_.Asked[0], Cz("input:Změna hesla|Zadej nové heslo:||masked"));
  int32_t id = 0;
  EXPECT_TRUE(Users().Login("bob", "tajne", id));
  EXPECT_FALSE(Users().Login("bob", "b", id));
  {
    auto other = testing::NewStore(path_);
    EXPECT_TRUE(CheckStoredPassword(other->Users().FindByName("bob")->PasswordHash(), "tajne"));
  }

  // Cancelled: nothing changes. Empty: the empty password.
  prompts_.Answer({{false, "other"}, {true, ""}});
  editor_->Action("ActionPassword")->trigger();
  EXPECT_TRUE(Users().Login("bob", "tajne", id));
  editor_->Action("ActionPassword")->trigger();
  EXPECT_TRUE(Users().Login("bob", "", id));
}

TEST_F(UserEditorTest, AWriteOverAStaleRowKeepsTheOtherChangeAndSaysSo) {
  // The command line disables alice while the list shows her enabled.
  auto admin = testing::NewStore(path_);
  // This change goes to the database only; the editor's list still shows alice as enabled.
  admin->Users().FindByName("alice")->SetEnabled(false);
  editor_->SelectUser(Users().FindByName("alice")->ID());
  prompts_.Answer({{true, "nove"}});
  editor_->Action("ActionPassword")->trigger();
  ASSERT_EQ(prompts_.Errors.size(), 1u);
  // The password write finds the row changed by another process and reports it; the list is then
  // brought up to date.
  EXPECT_EQ(prompts_.Errors[0], Cz("Uživatele mezitím změnil jiný proces; seznam ukazuje jeho současný stav."));
  EXPECT_TRUE(WaitFor([&] { return Item("alice") && Item("alice")->checkState(0) == Qt::Unchecked; }));
  auto reader = testing::NewStore(path_);
  const TSelvoUser* stored = reader->Users().FindByName("alice");
  // The other process's change (disabled) survives alongside the new password.
  EXPECT_FALSE(stored->Enabled()) << "a password set in the editor never enables the user again";
  EXPECT_TRUE(CheckStoredPassword(stored->PasswordHash(), "nove"));
}

TEST_F(UserEditorTest, NoUserObjectIsHeldAcrossTheModalPasswordBox) {
  // While the password box is open the web server answers a request that
  // finds bob gone (another process removed his row): his object is
  // freed. The editor looks him up again afterwards.
  const int32_t bob = Users().FindByName("bob")->ID();
  editor_->SelectUser(bob);
  auto other = testing::NewStore(path_);
  // The scripted answer stands in for the modal box; while it is open, carol is renamed, bob's row
  // is deleted, and a login runs on the editor's store.
  prompts_.Prompts.Input = [&](const std::string&, const std::string&, std::string& text, bool) {
    other->Users().FindByName("carol")->SetName("karla");  // moves the users' region
    other->Execute("DELETE FROM SLV$USERS WHERE USERID=%d", efNoResult, {TVariant(bob)});
    int32_t id = 0;
    Users().Login("alice", "a", id);  // the request in the modal loop
    text = "x";
    return true;
  };
  editor_->Action("ActionPassword")->trigger();
  // After the box, bob is gone from the editor's users, and the password action reports that with
  // exactly one error.
  EXPECT_EQ(Users().FindByID(bob), nullptr);
  ASSERT_EQ(prompts_.Errors.size(), 1u);
  EXPECT_EQ(prompts_.Errors[0], Cz("Uživatel mezitím zmizel z databáze."));
}

TEST_F(UserEditorTest, AnotherProcessesChangeShowsWithinTwoSeconds) {
  auto other = testing::NewStore(path_);
  other->Users().PasswordCost = kTestPasswordCost;
  other->Users().SetUser("dana", "d", true);
  other->Users().FindByName("bob")->SetEnabled(false);
  // The editor picks up another store's insert and its disable within 2000 ms, without any refresh
  // being called.
  EXPECT_TRUE(WaitFor([&] { return Item("dana") != nullptr; }, 2000));
  ASSERT_NE(Item("bob"), nullptr);
  EXPECT_EQ(Item("bob")->checkState(0), Qt::Unchecked);
}

TEST_F(UserEditorTest, SelectUserByNumber) {
  const int32_t carol = Users().FindByName("carol")->ID();
  editor_->SelectUser(carol);
  EXPECT_EQ(editor_->SelectedUserID(), carol);
  EXPECT_TRUE(Item("carol")->isSelected());
  // An unknown number leaves no selection, and SelectedUserID then gives 0.
  editor_->SelectUser(carol + 1000);
  EXPECT_EQ(editor_->SelectedUserID(), 0);
  // A refresh keeps the selection.
  editor_->SelectUser(carol);
  editor_->RefreshUsers();
  EXPECT_EQ(editor_->SelectedUserID(), carol);
}

}  // namespace
}  // namespace pv
