// The user list's rules, against a store that counts what it is asked to
// save (the SQL statements themselves are tested on Firebird).
#include <gtest/gtest.h>

#include "dbframework/selvostore.h"
#include "dbframework/selvousers.h"
#include "foundation/passwordhash.h"

namespace pv {
namespace {

class TCountingStore : public TSelvoStore {
 public:
  struct Saved {
    std::string Name;
    bool IsNew;
  };
  std::vector<Saved> Saves;
  int Loads = 0;
  int32_t NextID = 0;
  int32_t GeneratorNext(const std::string& physical) override { return physical == "SLV.USERID" ? ++NextID : 1; }
  void LoadUsers() override {
    ++Loads;
    Users().AddUser(7, "Jana", 0, PasswordHash("heslo"));
    Users().AddUser(8, "off", 1 | 4, PasswordHash("x"));
  }
  void SaveUser(TSelvoUser& user, bool isNew) override { Saves.push_back({user.Name(), isNew}); }
};

TEST(Users, ReadingLazilyAndTheTextForm) {
  TCountingStore store;
  EXPECT_EQ(store.Loads, 0);
  EXPECT_EQ(store.Users().Count(), 2);
  EXPECT_EQ(store.Users().Count(), 2);
  EXPECT_EQ(store.Loads, 1);
  EXPECT_TRUE(store.Connected()) << "reading connects";
  EXPECT_EQ(store.Users().AsText(), "Jana=" + PasswordHash("heslo") + ",off=*");
  EXPECT_EQ(store.Users().FindByID(8)->Flags(), 5) << "other flag bits are kept";
  store.Disconnect();
  EXPECT_FALSE(store.Users().Loaded());
  store.Users().Count();
  EXPECT_EQ(store.Loads, 2);
}

TEST(Users, SetUserWritesOnlyChanges) {
  TCountingStore store;
  TSelvoUsers& users = store.Users();
  users.SetUser("JANA", "heslo", true);
  EXPECT_TRUE(store.Saves.empty()) << "same password and state: nothing written";
  TSelvoUser& jana = users.SetUser("jana", "nove", true);
  EXPECT_EQ(jana.Name(), "Jana") << "the stored name keeps its case";
  ASSERT_EQ(store.Saves.size(), 1u);
  EXPECT_FALSE(store.Saves[0].IsNew);
  users.SetUser("jana", "nove", false);
  EXPECT_FALSE(jana.Enabled());
  EXPECT_EQ(jana.Flags() & 1, 1);
  TSelvoUser& added = users.SetUser("Petr", "", false);
  EXPECT_EQ(added.ID(), 1);
  EXPECT_EQ(added.PasswordHash(), PasswordHash(""));
  EXPECT_TRUE(store.Saves.back().IsNew);
  int32_t id = -1;
  EXPECT_FALSE(users.Login("petr", "", id)) << "disabled";
  EXPECT_EQ(id, 0);
  added.SetEnabled(true);
  EXPECT_TRUE(users.Login("PETR", "", id)) << "an empty password once enabled";
  EXPECT_EQ(id, 1);
}

TEST(Users, Renaming) {
  TCountingStore store;
  TSelvoUser& jana = *store.Users().FindByName("jana");
  const size_t before = store.Saves.size();
  jana.SetName("JANA");
  EXPECT_EQ(jana.Name(), "Jana");
  EXPECT_EQ(store.Saves.size(), before) << "a change of case only changes nothing";
  try {
    jana.SetName("OFF");
    ADD_FAILURE();
  } catch (const ESelvoError& e) {
    EXPECT_STREQ(e.what(), ":TSelvoStore error: Duplicate user name");
  }
  jana.SetName("Jana Nová");
  EXPECT_EQ(store.Saves.back().Name, "Jana Nová");
  jana.SetPassword("heslo");
  EXPECT_EQ(store.Saves.size(), before + 1) << "the same password is no change";
}

}  // namespace
}  // namespace pv
