// The user list's rules, against a store that counts what it is asked to
// save (the SQL statements themselves are tested on Firebird).
#include <gtest/gtest.h>

#include "dbframework/selvostore.h"
#include "dbframework/selvousers.h"
#include "foundation/passwordhash.h"
#include "foundation/text.h"

namespace pv {
namespace {

// The users' rows in memory; every read of all rows and every write counted.
class TCountingStore : public TSelvoStore {
 public:
  // One entry per write: IsNew true from InsertUserRow, false from UpdateUserRow.
  struct Saved {
    std::string Name;
    bool IsNew;
  };
  std::vector<Saved> Saves;
  int Loads = 0;
  int32_t NextID = 0;
  // The second row's flags are 1|4 = 5; the tests read bit 1 as the disabled mark.
  std::vector<TSelvoUserRow> Rows{{7, "Jana", 0, PasswordHash("heslo")}, {8, "off", 1 | 4, PasswordHash("x")}};

  // Only the user id generator counts, from 1; any other name returns 1.
  int32_t GeneratorNext(const std::string& physical) override { return physical == "SLV.USERID" ? ++NextID : 1; }
  std::vector<TSelvoUserRow> ReadUserRows() override {
    ++Loads;
    return Rows;
  }
  std::optional<TSelvoUserRow> ReadUserRow(const std::string& name, int32_t id, const std::vector<std::string>&,
                                           std::vector<TVariant>* extraValues, int32_t* usersAge) override {
    if (usersAge) *usersAge = -1;
    if (extraValues) extraValues->clear();
    for (size_t i = Rows.size(); i-- > 0;)
      if (name.empty() ? Rows[i].ID == id : SameText(Rows[i].Name, name)) return Rows[i];
    return std::nullopt;
  }
  void InsertUserRow(const TSelvoUserRow& row) override {
    Rows.push_back(row);
    Saves.push_back({row.Name, true});
  }
  // Copies only the columns whose bits are set in the mask.
  void UpdateUserRow(const TSelvoUserRow& row, unsigned columns) override {
    for (TSelvoUserRow& stored : Rows)
      if (stored.ID == row.ID) {
        if (columns & ucName) stored.Name = row.Name;
        if (columns & ucFlags) stored.Flags = row.Flags;
        if (columns & ucPassword) stored.PasswordHash = row.PasswordHash;
      }
    Saves.push_back({row.Name, false});
  }
};

TEST(Users, ReadingLazilyAndTheTextForm) {
  TCountingStore store;
  EXPECT_EQ(store.Loads, 0);
  EXPECT_EQ(store.Users().Count(), 2);
  EXPECT_EQ(store.Users().Count(), 2);
  // Users() loads on first use and the second Count reuses the list, so one load.
  EXPECT_EQ(store.Loads, 1);
  EXPECT_TRUE(store.Connected()) << "reading connects";
  // AsText joins name=hash pairs with commas; the second row shows * in place of its hash.
  EXPECT_EQ(store.Users().AsText(), "Jana=" + PasswordHash("heslo") + ",off=*") << "hashes as the rows hold them";
  EXPECT_EQ(store.Users().FindByID(8)->Flags(), 5) << "other flag bits are kept";
  store.Disconnect();
  // Disconnecting drops the loaded list, so the next read loads again.
  EXPECT_FALSE(store.Users().Loaded());
  store.Users().Count();
  EXPECT_EQ(store.Loads, 2);
}

TEST(Users, SetUserWritesOnlyChanges) {
  TCountingStore store;
  TSelvoUsers& users = store.Users();
  // A low hashing cost keeps the tests fast.
  users.PasswordCost = kTestPasswordCost;
  users.SetUser("JANA", "nove", true);
  ASSERT_EQ(store.Saves.size(), 1u);
  users.SetUser("JANA", "nove", true);
  EXPECT_EQ(store.Saves.size(), 1u) << "same password and state: nothing written";
  store.Saves.clear();
  // The name matches without regard to case and updates the existing row, so the save is an
  // update, not an insert.
  users.SetUser("jana", "novejsi", true);
  TSelvoUser& jana = *users.FindByName("jana");
  EXPECT_EQ(jana.Name(), "Jana") << "the stored name keeps its case";
  ASSERT_EQ(store.Saves.size(), 1u);
  EXPECT_FALSE(store.Saves[0].IsNew);
  users.SetUser("jana", "nove", false);
  EXPECT_FALSE(jana.Enabled());
  EXPECT_EQ(jana.Flags() & 1, 1);
  TSelvoUser& added = users.SetUser("Petr", "", false);
  // The first id from the user id generator is 1, since NextID starts at 0.
  EXPECT_EQ(added.ID(), 1);
  EXPECT_TRUE(CheckStoredPassword(added.PasswordHash(), ""));
  EXPECT_FALSE(IsLegacyPasswordHash(added.PasswordHash())) << "new passwords in today's form";
  EXPECT_TRUE(store.Saves.back().IsNew);
  int32_t id = -1;
  EXPECT_FALSE(users.Login("petr", "", id)) << "disabled";
  // A refused login sets the id to 0.
  EXPECT_EQ(id, 0);
  added.SetEnabled(true);
  EXPECT_TRUE(users.Login("PETR", "", id)) << "an empty password once enabled";
  EXPECT_EQ(id, 1);
}

TEST(Users, Renaming) {
  TCountingStore store;
  store.Users().PasswordCost = kTestPasswordCost;
  TSelvoUser& jana = *store.Users().FindByName("jana");
  const size_t before = store.Saves.size();
  jana.SetName("JANA");
  EXPECT_EQ(jana.Name(), "Jana");
  // A name that differs only in case is no rename, so nothing is saved.
  EXPECT_EQ(store.Saves.size(), before) << "a change of case only changes nothing";
  try {
    // OFF matches the existing user off without regard to case, so the rename is refused.
    jana.SetName("OFF");
    ADD_FAILURE();
  } catch (const ESelvoError& e) {
    EXPECT_STREQ(e.what(), ":TSelvoStore error: Duplicate user name");
  }
  jana.SetName("Jana Nová");
  EXPECT_EQ(store.Saves.back().Name, "Jana Nová");
  jana.SetPassword("nove");
  const size_t after = store.Saves.size();
  jana.SetPassword("nove");
  EXPECT_EQ(store.Saves.size(), after) << "the same password is no change";
}

}  // namespace
}  // namespace pv
