// Change regions on the embedded engine: ids by name, ages, the database
// event that tells another connection, and the poll for back ends without
// events.
#include <gtest/gtest.h>

#include "fb_fixture.h"

namespace pv {
namespace {

using testing::NewDatabasePath;
using testing::NewStore;
using testing::RunEventsUntil;

TEST(Regions, IdsAgesAndEventsBetweenConnections) {
  const std::string path = NewDatabasePath("regions");
  auto a = NewStore(path);
  auto b = NewStore(path);
  std::string normalised;
  const int32_t id = a->RegionID("orders", &normalised);
  EXPECT_EQ(normalised, "ORDERS");
  EXPECT_EQ(b->RegionID("Orders"), id);
  EXPECT_NE(b->RegionID("other"), id);

  auto watched = a->CreateRegion(id);
  int fired = 0;
  watched->SetOnChange([&](TSelvoRegion& r) {
    ++fired;
    EXPECT_EQ(&r, watched.get());
  });
  auto writer = b->CreateRegion(id);
  { auto reading = writer->Enter(0); }
  EXPECT_EQ(writer->LastAge(), 0) << "reading leaves the age alone";
  { auto writing = writer->Enter(1); }
  EXPECT_EQ(b->ExecuteScalar("SELECT REGIONAGE FROM SLV$REGIONS WHERE REGIONID=%d", {TVariant(id)}).AsInteger(), 1);
  ASSERT_TRUE(RunEventsUntil([&] { return fired > 0; }, 15000)) << "no event arrived";
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(watched->Changed());
  // Further changes do not fire again until the region is entered and left.
  { auto writing = writer->Enter(2); }
  RunEventsUntil([] { return false; }, 500);
  EXPECT_EQ(fired, 1);
  { auto reading = watched->Enter(0); }
  EXPECT_FALSE(watched->Changed());
  EXPECT_EQ(watched->LastAge(), 2);
  { auto writing = writer->Enter(1); }
  ASSERT_TRUE(RunEventsUntil([&] { return fired > 1; }, 15000));
  // An empty handler stops the watching.
  watched->SetOnChange({});
  { auto reading = watched->Enter(0); }
  { auto writing = writer->Enter(1); }
  RunEventsUntil([] { return false; }, 500);
  EXPECT_EQ(fired, 2);
  // A region outlives the connection its watch belonged to.
  watched->SetOnChange([&](TSelvoRegion&) { ++fired; });
  a->Disconnect();
  watched.reset();
}

TEST(Regions, PollingWithoutEvents) {
  auto store = NewStore(NewDatabasePath("poll"));
  const int32_t id = store->RegionID("polled");
  std::function<void()> tick;
  store->StartTimer = [&](int interval, std::function<void()> t) -> std::unique_ptr<TSelvoWatch> {
    EXPECT_EQ(interval, 2000);
    tick = std::move(t);
    return std::make_unique<TSelvoWatch>();
  };
  auto region = store->CreateRegion(id);
  { auto reading = region->Enter(0); }
  int fired = 0;
  auto watch = store->TSelvoSQLStore::WatchRegion(id, [&](bool known) {
    EXPECT_FALSE(known);
    if (region->CheckChanged()) ++fired;
  });
  ASSERT_TRUE(tick);
  tick();
  EXPECT_EQ(fired, 0);
  store->Execute("UPDATE SLV$REGIONS SET REGIONAGE=REGIONAGE+1 WHERE REGIONID=%d", efNoResult, {TVariant(id)});
  tick();
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(region->Changed());
}

}  // namespace
}  // namespace pv
