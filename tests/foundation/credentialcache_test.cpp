#include "foundation/credentialcache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace pv {
namespace {

using namespace std::chrono_literals;

// A cache on a clock the test moves by hand.
class CredentialCacheTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  TCredentialCache cache_{5min, 4, [this] { return now_; }};
};

TEST_F(CredentialCacheTest, AnswersWithinTheLifetimeOnly) {
  cache_.Add("jan", "H1", "heslo");
  EXPECT_TRUE(cache_.Contains("jan", "H1", "heslo"));
  now_ += 5min - 1s;
  EXPECT_TRUE(cache_.Contains("jan", "H1", "heslo"));
  EXPECT_EQ(cache_.Size(), 1u);
  now_ += 1s;
  EXPECT_FALSE(cache_.Contains("jan", "H1", "heslo"));
  // Added again, it answers for a full lifetime from then.
  cache_.Add("jan", "H1", "heslo");
  EXPECT_EQ(cache_.Size(), 1u);
  now_ += 4min;
  EXPECT_TRUE(cache_.Contains("jan", "H1", "heslo"));
}

TEST_F(CredentialCacheTest, OnlyTheSameNameStampAndPasswordHit) {
  cache_.Add("jan", "H1", "heslo");
  cache_.Add("Eva", "H2", "");
  struct Case {
    std::string name, stamp, password;
    bool hit;
  };
  const Case cases[] = {
      {"jan", "H1", "heslo", true},
      {"JAN", "H1", "heslo", true},
      {"jan", "H1", "Heslo", false},   // a password's case counts
      {"jan", "H1", "heslo ", false},
      {"jan", "H1", "", false},
      {"jan", "H2", "heslo", false},   // the stored hash changed
      {"jan", "", "heslo", false},
      {"jana", "H1", "heslo", false},
      {"eva", "H2", "", true},
      {"eva", "H2", "x", false},
      // The fields cannot run into each other.
      {"jan", "H1h", "eslo", false},
      {"janH", "1", "heslo", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cache_.Contains(c.name, c.stamp, c.password), c.hit) << c.name << "/" << c.stamp << "/" << c.password;
}

TEST_F(CredentialCacheTest, NamesIgnoreCaseIncludingCzechLetters) {
  cache_.Add("\x8A\xE1rka \xC8" "ern\xE1", "H", "pw");  // "Šárka Černá" in CP1250
  EXPECT_TRUE(cache_.Contains("\x9A\xE1rka \xE8" "ern\xE1", "H", "pw"));  // "šárka černá"
  EXPECT_TRUE(cache_.Contains("\x8A\xC1RKA \xC8" "ERN\xC1", "H", "pw"));  // "ŠÁRKA ČERNÁ"
  EXPECT_FALSE(cache_.Contains("Sarka Cerna", "H", "pw"));
  // One user however spelled: adding it again renews the one entry.
  cache_.Add("\x8A\xC1RKA \xC8" "ERN\xC1", "H", "pw");
  EXPECT_EQ(cache_.Size(), 1u);
  cache_.DropUser("\x9A\xE1rka \xE8" "ern\xE1");
  EXPECT_FALSE(cache_.Contains("\x8A\xE1rka \xC8" "ern\xE1", "H", "pw"));
}

TEST_F(CredentialCacheTest, DropUserForgetsThatUserOnly) {
  cache_.Add("jan", "H1", "old");
  cache_.Add("Jan", "H2", "new");
  cache_.Add("eva", "H3", "pw");
  EXPECT_EQ(cache_.Size(), 3u);
  cache_.DropUser("JAN");
  EXPECT_FALSE(cache_.Contains("jan", "H1", "old"));
  EXPECT_FALSE(cache_.Contains("jan", "H2", "new"));
  EXPECT_TRUE(cache_.Contains("eva", "H3", "pw"));
  EXPECT_EQ(cache_.Size(), 1u);
  cache_.Clear();
  EXPECT_FALSE(cache_.Contains("eva", "H3", "pw"));
  EXPECT_EQ(cache_.Size(), 0u);
}

TEST_F(CredentialCacheTest, WhenFullTheOldestGoes) {
  for (const char* name : {"a", "b", "c", "d"}) {
    cache_.Add(name, "H", "pw");
    now_ += 1s;
  }
  cache_.Add("a", "H", "pw");  // renewed: now the newest
  cache_.Add("e", "H", "pw");
  EXPECT_EQ(cache_.Size(), 4u);
  EXPECT_FALSE(cache_.Contains("b", "H", "pw"));
  for (const char* name : {"a", "c", "d", "e"}) EXPECT_TRUE(cache_.Contains(name, "H", "pw")) << name;
}

TEST_F(CredentialCacheTest, ExpiredEntriesGoAtTheNextAdd) {
  cache_.Add("a", "H", "pw");
  cache_.Add("b", "H", "pw");
  now_ += 3min;
  cache_.Add("c", "H", "pw");
  now_ += 3min;  // "a" and "b" have expired
  EXPECT_EQ(cache_.Size(), 3u);
  cache_.Add("d", "H", "pw");
  EXPECT_EQ(cache_.Size(), 2u);
  for (const char* name : {"c", "d"}) EXPECT_TRUE(cache_.Contains(name, "H", "pw")) << name;
}

// Each cache digests with a key of its own, so what one process (or one
// cache) saw verified is nothing to another.
TEST_F(CredentialCacheTest, AnotherCacheKnowsNothingOfThisOne) {
  cache_.Add("jan", "H1", "heslo");
  TCredentialCache other(5min, 4, [this] { return now_; });
  EXPECT_FALSE(other.Contains("jan", "H1", "heslo"));
  other.Add("eva", "H2", "pw");
  EXPECT_FALSE(cache_.Contains("eva", "H2", "pw"));
  EXPECT_TRUE(other.Contains("eva", "H2", "pw"));
  EXPECT_NE(cache_.EntryDigest("jan", "H1", "heslo"), other.EntryDigest("jan", "H1", "heslo"));
  EXPECT_EQ(cache_.EntryDigest("jan", "H1", "heslo"), cache_.EntryDigest("JAN", "H1", "heslo"));
  EXPECT_NE(cache_.EntryDigest("jan", "H1", "heslo"), cache_.EntryDigest("jan", "H1", "hesla"));
}

TEST(CredentialCache, ZeroCapacityOrLifetimeKeepsNothing) {
  TCredentialCache none(5min, 0);
  none.Add("jan", "H", "pw");
  EXPECT_FALSE(none.Contains("jan", "H", "pw"));
  EXPECT_EQ(none.Size(), 0u);
  TCredentialCache instant(0s, 10);
  instant.Add("jan", "H", "pw");
  EXPECT_FALSE(instant.Contains("jan", "H", "pw"));
}

}  // namespace
}  // namespace pv
