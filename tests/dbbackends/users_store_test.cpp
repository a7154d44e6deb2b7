// The users on the real Firebird engine: the list follows the database
// (failed writes change nothing in memory, other connections' changes are
// seen), new users never overwrite others, old password forms are
// upgraded, verified credentials are kept only while they hold, and an
// old USERS table is widened at connect.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fb_fixture.h"
#include "dbframework/selvoregion.h"
#include "dbframework/selvousers.h"
#include "foundation/passwordhash.h"
#include "foundation/text.h"

namespace pv {
namespace {

using testing::NewDatabasePath;
using testing::NewStore;

// Sets the hashing cost to kTestPasswordCost before any user is written, so every hash this store
// makes uses that cost.
std::unique_ptr<TSelvoIBStore> CheapStore(const std::string& path) {
  auto store = NewStore(path);
  store->Users().PasswordCost = kTestPasswordCost;
  return store;
}

// Reads the stored hash directly from SLV$USERS, trimmed so that it compares exactly with a hash
// computed in the test.
std::string StoredHashOf(TSelvoStore& store, const std::string& name) {
  return Trim(store.ExecuteScalar("SELECT USERPWD FROM SLV$USERS WHERE USERNAME='%s'", {TVariant(name)}).AsString());
}

// The raw flag word, which the tests mask with kUserDisabledFlag.
int32_t StoredFlagsOf(TSelvoStore& store, const std::string& name) {
  return store.ExecuteScalar("SELECT USERFLAGS FROM SLV$USERS WHERE USERNAME='%s'", {TVariant(name)}).AsInteger();
}

// Login reports the user's number through its last argument; only the result counts here.
bool LogsOn(TSelvoUsers& users, const std::string& name, const std::string& password) {
  int32_t id = 0;
  return users.Login(name, password, id);
}

// A new user never takes another's number (a generator set back, a
// restore); run inside the test below, whose engine state LeakSanitizer
// handles at exit.
void ANewUserNeverTakesAnothersNumber() {
  auto store = CheapStore(NewDatabasePath("usercollide"));
  TSelvoUsers& users = store->Users();
  // Both numbers come from the generator SLV.USERID.
  const int32_t anna = users.SetUser("anna", "a", true).ID();
  const int32_t bob = users.SetUser("bob", "b", true).ID();
  // A generator set back (a restore): the next numbers are taken.
  store->ResetGenerator("SLV.USERID");
  const int32_t cyril = users.SetUser("cyril", "c", true).ID();
  EXPECT_NE(cyril, anna);
  EXPECT_NE(cyril, bob);
  // Read again from the database.
  users.Clear(true);
  TSelvoUsers& fresh = users;
  // Three rows with different numbers. Each user logs on with its own password, so no row was
  // overwritten.
  ASSERT_EQ(fresh.Count(), 3);
  EXPECT_EQ(fresh.FindByID(anna)->Name(), "anna");
  EXPECT_EQ(fresh.FindByID(bob)->Name(), "bob");
  EXPECT_TRUE(LogsOn(fresh, "anna", "a"));
  EXPECT_TRUE(LogsOn(fresh, "bob", "b"));
  EXPECT_TRUE(LogsOn(fresh, "cyril", "c"));
  store->Disconnect();
}

TEST(FirebirdUsers, AFailedWriteLeavesTheUserAsItWasAndANewUserTakesAFreeNumber) {
  ANewUserNeverTakesAnothersNumber();
  struct TCase {
    const char* what;
    std::function<void(TSelvoUsers&)> write;
  };
  // Each case is one write path: an update of the user's row, or an insert of a new row.
  const TCase cases[] = {
      {"password", [](TSelvoUsers& u) { u.FindByName("jan")->SetPassword("new"); }},
      {"disable", [](TSelvoUsers& u) { u.FindByName("jan")->SetEnabled(false); }},
      {"rename", [](TSelvoUsers& u) { u.FindByName("jan")->SetName("jana"); }},
      {"set user (known)", [](TSelvoUsers& u) { u.SetUser("jan", "new", false); }},
      {"set user (new)", [](TSelvoUsers& u) { u.SetUser("petr", "new", true); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new database for each case keeps one case's trigger out of the next case.
    auto store = CheapStore(NewDatabasePath("userfail"));
    TSelvoUsers& users = store->Users();
    users.SetUser("jan", "old", true);
    // A copy of the row taken before the refusal, to compare with afterwards.
    const TSelvoUserRow before = users.FindByName("jan")->Row();
    // The database refuses every change of the users from now on.
    store->Execute("CREATE EXCEPTION E_REFUSED 'refused by the test'", efNoResult);
    // The trigger raises E_REFUSED before every insert or update of SLV$USERS, so every case fails
    // inside the database itself.
    store->Execute("SET TERM ##;CREATE TRIGGER T_REFUSE FOR SLV$USERS BEFORE INSERT OR UPDATE AS BEGIN EXCEPTION "
                   "E_REFUSED; END",
                   efNoResult);
    EXPECT_THROW(c.write(users), ESelvoError);
    ASSERT_NE(users.FindByName("jan"), nullptr);
    // Rename, password, disable and SetUser all leave the user in memory exactly as it was.
    EXPECT_EQ(users.FindByName("jan")->Row(), before) << "memory follows the database";
    EXPECT_EQ(users.FindByName("petr"), nullptr);
    EXPECT_EQ(users.FindByName("jana"), nullptr);
    EXPECT_TRUE(LogsOn(users, "jan", "old"));
    // Confirms that the in-memory password was not changed when the write failed.
    EXPECT_FALSE(LogsOn(users, "jan", "new")) << "a password that was never stored does not log on";
    EXPECT_FALSE(LogsOn(users, "petr", "new"));
    // A refused new user is not kept in the list either.
    EXPECT_EQ(users.Count(), 1);
  }
}

TEST(FirebirdUsers, ANameAnotherConnectionAddedIsUpdatedNotDoubled) {
  const std::string path = NewDatabasePath("userdouble");
  auto first = CheapStore(path);
  auto second = CheapStore(path);
  // Reading the list here, while it is empty, leaves first with an outdated list when second adds
  // the user.
  EXPECT_EQ(first->Users().Count(), 0);  // read before the other adds
  second->Users().SetUser("eva", "x", true);
  // The same name in another case, written through the outdated list, must find the existing row
  // and update it instead of inserting a second one.
  first->Users().SetUser("EVA", "y", true);
  EXPECT_EQ(first->ExecuteScalar("SELECT COUNT(*) FROM SLV$USERS").AsInteger(), 1);
  // The other connection sees the new password, so the update went to the one shared row.
  EXPECT_TRUE(LogsOn(second->Users(), "eva", "y"));
}

TEST(FirebirdUsers, AWriteChangesOnlyItsColumnAgainstTheRowAsItIsNow) {
  const std::string path = NewDatabasePath("userstale");
  auto tray = CheapStore(path);
  auto admin = CheapStore(path);
  tray->Users().SetUser("jan", "old", true);
  // held is a pointer into tray's list, and it is checked again after the next writes.
  TSelvoUser* held = tray->Users().FindByName("jan");
  ASSERT_NE(held, nullptr);
  // The command line disables the user; the tray's list still shows it enabled.
  admin->Users().FindByName("jan")->SetEnabled(false);
  // SetPassword returns true when the row it wrote had been changed by someone else.
  EXPECT_TRUE(tray->Users().FindByName("jan")->SetPassword("new")) << "the change elsewhere is reported";
  EXPECT_FALSE(held->Enabled()) << "the object shows the row as it is now";
  // Only the password column was written, so the disabled flag set by admin survives.
  EXPECT_NE(StoredFlagsOf(*admin, "jan") & kUserDisabledFlag, 0) << "a password change never enables a user";
  EXPECT_TRUE(CheckStoredPassword(StoredHashOf(*admin, "jan"), "new"));
  // The second call returns false because the row now matches what tray holds.
  EXPECT_FALSE(held->SetPassword("newer")) << "nothing changed elsewhere since";
}

TEST(FirebirdUsers, OtherConnectionsChangesReachTheListAndItsObjectsStay) {
  const std::string path = NewDatabasePath("userregion");
  auto first = CheapStore(path);
  auto second = CheapStore(path);
  first->Users().SetUser("jan", "x", true);
  TSelvoUser* jan = first->Users().FindByName("jan");
  // The list's own write does not count as a change.
  EXPECT_FALSE(first->Users().CheckChanged());
  const uint64_t generation = first->Users().Generation();

  ASSERT_NE(second->Users().FindByName("jan"), nullptr);
  second->Users().SetUser("novak", "y", true);
  second->Users().FindByName("jan")->SetName("Jan Novy");
  // The other connection's insert and rename make CheckChanged true, and the generation moves on.
  EXPECT_TRUE(first->Users().CheckChanged());
  EXPECT_NE(first->Users().Generation(), generation);
  // Found under its new name in a different case, the user is the same object as before. Pointers
  // held elsewhere therefore stay valid.
  EXPECT_EQ(first->Users().FindByName("jan Novy"), jan) << "the object of a user that is still there stays";
  EXPECT_EQ(jan->Name(), "Jan Novy");
  EXPECT_NE(first->Users().FindByName("novak"), nullptr);
  // Once the change has been taken in, it is not reported again.
  EXPECT_FALSE(first->Users().CheckChanged());

  // A log-on notices too (the region's age comes with the user's row).
  int changes = 0;
  // OnChange counts the times the list takes in a change.
  first->Users().OnChange = [&] { ++changes; };
  second->Users().FindByName("novak")->SetEnabled(false);
  // The log-on fails for the disabled user, and the log-on itself takes in the change, firing
  // OnChange once.
  EXPECT_FALSE(LogsOn(first->Users(), "novak", "y"));
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(first->Users().FindByName("novak")->Enabled());
}

TEST(FirebirdUsers, CachedCredentialsHoldOnlyWhileThePasswordDoes) {
  const std::string path = NewDatabasePath("usercache");
  auto server = CheapStore(path);
  auto admin = CheapStore(path);
  TSelvoUsers& users = server->Users();
  users.SetUser("jan", "right", true);
  EXPECT_TRUE(LogsOn(users, "jan", "right"));
  // A successful log-on adds exactly one cached entry.
  EXPECT_EQ(users.Credentials().Size(), 1u);
  EXPECT_TRUE(LogsOn(users, "JAN", "right")) << "from the cache";
  // A cached success does not let a different password through.
  EXPECT_FALSE(LogsOn(users, "jan", "wrong")) << "a wrong password right after a cached success";
  EXPECT_FALSE(LogsOn(users, "jan", "")) << "nor an empty one";

  admin->Users().FindByName("jan")->SetPassword("changed");
  // The cache is checked against the current row, so another process's new password ends the old
  // credentials.
  EXPECT_FALSE(LogsOn(users, "jan", "right")) << "the password changed in another process";
  EXPECT_TRUE(LogsOn(users, "jan", "changed"));

  admin->Users().FindByName("jan")->SetEnabled(false);
  EXPECT_FALSE(LogsOn(users, "jan", "changed")) << "a disabled user, cached or not";
}

TEST(FirebirdUsers, AnOldPasswordFormIsReplacedAtTheNextLogOn) {
  auto store = CheapStore(NewDatabasePath("userupgrade"));
  TSelvoUsers& users = store->Users();
  users.Count();  // makes the table
  // The row is inserted directly, enabled (flags 0), with an old-form hash that SetUser would
  // never write.
  store->Execute("INSERT INTO SLV$USERS(USERID, USERNAME, USERPWD, USERFLAGS) VALUES (7, 'jan', '%s', 0)", efNoResult,
                 {TVariant(PasswordHash("old"))});
  EXPECT_FALSE(LogsOn(users, "jan", "wrong"));
  EXPECT_EQ(StoredHashOf(*store, "jan"), PasswordHash("old")) << "a failed log-on changes nothing";
  EXPECT_TRUE(LogsOn(users, "jan", "old"));
  // After the first good log-on, the stored hash is in the current form and still checks the same
  // password.
  const std::string upgraded = StoredHashOf(*store, "jan");
  EXPECT_FALSE(IsLegacyPasswordHash(upgraded));
  EXPECT_TRUE(CheckStoredPassword(upgraded, "old"));
  EXPECT_TRUE(LogsOn(users, "jan", "old"));
  EXPECT_EQ(StoredHashOf(*store, "jan"), upgraded) << "upgraded once";
  // A second connection logs on with the upgraded hash.
  auto other = CheapStore(store->DatabaseName);
  EXPECT_TRUE(LogsOn(other->Users(), "jan", "old"));
}

TEST(FirebirdUsers, AnOldUsersTableIsWidenedAtConnect) {
  const std::string path = NewDatabasePath("userwiden");
  {
    // The inner scope closes this store before the next one connects.
    auto store = CheapStore(path);
    // The layout of before: a password column of 33 characters and no
    // record of the system tables' layout.
    store->Execute("CREATE TABLE SLV$USERS (USERID INTEGER NOT NULL PRIMARY KEY, USERNAME VARCHAR(20) CHARACTER SET "
                   "WIN1250 NOT NULL, USERPWD VARCHAR(33) CHARACTER SET WIN1250 NOT NULL, USERFLAGS INTEGER NOT NULL)",
                   efNoResult);
    store->Execute("INSERT INTO SLV$USERS VALUES (1, 'jan', '%s', 0)", efNoResult, {TVariant(PasswordHash("old"))});
    // Removing the SLV row from SLV$APPS removes the recorded layout version, so the next connect
    // treats the tables as old.
    store->Execute("DELETE FROM SLV$APPS WHERE APPID='SLV'", efNoResult);
  }
  // Connecting again brings USERPWD to kUserPasswordWidth and records kSystemTablesVersion.
  auto store = CheapStore(path);
  // Reads USERPWD's character length from the Firebird catalogue.
  EXPECT_EQ(store->ExecuteScalar("SELECT F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON "
                                 "F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME='SLV$USERS' AND "
                                 "R.RDB$FIELD_NAME='USERPWD'")
                .AsInteger(),
            TSelvoSQLStore::kUserPasswordWidth);
  EXPECT_EQ(store->ExecuteScalar("SELECT VERSION FROM SLV$APPS WHERE APPID='SLV'").AsInteger(),
            TSelvoSQLStore::kSystemTablesVersion);
  // Today's form fits: the old hash is replaced at the log-on, a new user
  // gets it at once.
  EXPECT_TRUE(LogsOn(store->Users(), "jan", "old"));
  // A current-form hash now fits in the widened column.
  EXPECT_FALSE(IsLegacyPasswordHash(StoredHashOf(*store, "jan")));
  store->Users().SetUser("eva", "new", true);
  EXPECT_TRUE(LogsOn(store->Users(), "eva", "new"));
}

}  // namespace
}  // namespace pv
