#include "foundation/passwordhash.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {
namespace {

// Values computed independently with: printf '%s' PASSWORD | openssl dgst -md5 -hmac KZQ
TEST(PasswordHash, MatchesHmacMd5WithTheFixedKey) {
  struct Case {
    std::string password, hash;
  };
  const Case cases[] = {
      {"", "CC151CE9631B2D3637B98D6490617C75"},
      {"password", "032F698DB0BB3D5D1026E3D04021B11E"},
      {"heslo123", "FEFE5884ECFC90344736D756FB06D826"},
      {"P\xF8\xEDli\x9A", "E46A3FAF4598805F02B95B166D8E0959"},  // "Příliš" in CP1250
  };
  for (const Case& c : cases) EXPECT_EQ(PasswordHash(c.password), c.hash) << c.password;
}

// The library's own text of Argon2id with commas turned into dots.
std::string FromLibraryText(std::string text) {
  std::replace(text.begin(), text.end(), ',', '.');
  return text;
}

// The "$"-separated parts of a stored text of the new form: "", "argon2id",
// "v=19", cost, salt, hash.
std::vector<std::string> Parts(const std::string& stored) {
  std::vector<std::string> parts;
  for (std::string_view part : SplitList(stored, '$')) parts.emplace_back(part);
  return parts;
}

TEST(StoredPassword, ChecksBothFormsAgainstPasswords) {
  const std::string czech = "tajn\xE9";  // "tajné" in CP1250
  const std::string legacy = PasswordHash("heslo123");
  const std::string legacyLower = LowerCase(legacy);
  const std::string argon = StoredPasswordHash("heslo123", kTestPasswordCost);
  const std::string legacyEmpty = PasswordHash("");
  const std::string argonEmpty = StoredPasswordHash("", kTestPasswordCost);
  const std::string legacyCzech = PasswordHash(czech);
  const std::string argonCzech = StoredPasswordHash(czech, kTestPasswordCost);
  struct Case {
    const std::string& stored;
    std::string password;
    bool match;
  };
  const Case cases[] = {
      {legacy, "heslo123", true},       {legacy, "heslo124", false},        {legacy, "HESLO123", false},
      {legacy, "", false},              {legacyLower, "heslo123", true},    {legacyLower, "heslo12", false},
      {argon, "heslo123", true},        {argon, "heslo12", false},          {argon, "heslo123 ", false},
      {argon, "HESLO123", false},       {argon, "", false},                 {legacyEmpty, "", true},
      {legacyEmpty, " ", false},        {argonEmpty, "", true},             {argonEmpty, std::string(1, '\0'), false},
      {legacyCzech, czech, true},       {legacyCzech, "tajne", false},      {argonCzech, czech, true},
      {argonCzech, "tajne", false},     {argonCzech, "TAJN\xC9", false},    {argonCzech, "tajn\xC3\xA9", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckStoredPassword(c.stored, c.password), c.match) << c.stored << " / " << c.password;
}

TEST(StoredPassword, EveryHashHasItsOwnSalt) {
  const std::string a = StoredPasswordHash("heslo", kTestPasswordCost);
  const std::string b = StoredPasswordHash("heslo", kTestPasswordCost);
  EXPECT_NE(Parts(a).at(4), Parts(b).at(4));
  EXPECT_NE(Parts(a).at(5), Parts(b).at(5));
  EXPECT_TRUE(CheckStoredPassword(a, "heslo"));
  EXPECT_TRUE(CheckStoredPassword(b, "heslo"));
}

// The form must hold no comma or blank (a document's user list is
// "name=hash,name=hash"), fit its column, and be what the reference
// library itself writes apart from the separator: the library must verify it.
TEST(StoredPassword, TextFitsAUserListAndIsTheLibrarysForm) {
  const TPasswordCost costs[] = {kTestPasswordCost, {32, 3, 1}, {16, 1, 2}};
  for (const TPasswordCost& cost : costs) {
    const std::string stored = StoredPasswordHash("P\xF8\xEDli\x9A heslo", cost);
    SCOPED_TRACE(stored);
    EXPECT_TRUE(stored.starts_with(Format("$argon2id$v=19$m=%u.t=%u.p=%u$",
                                          {cost.MemoryKiB, cost.Iterations, cost.Parallelism})));
    EXPECT_LE(stored.size(), kMaxStoredPasswordHash);
    EXPECT_TRUE(std::all_of(stored.begin(), stored.end(), [](char c) { return c > ' ' && c < 0x7F && c != ','; }));
    const std::vector<std::string> parts = Parts(stored);
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[4].size(), 22u) << "16 bytes of salt";
    EXPECT_EQ(parts[5].size(), 43u) << "32 bytes of hash";
    std::string library = stored;
    std::replace(library.begin(), library.end(), '.', ',');
    const std::string password = "P\xF8\xEDli\x9A heslo";
    EXPECT_EQ(argon2id_verify(library.c_str(), password.data(), password.size()), ARGON2_OK);
    EXPECT_FALSE(StoredHashNeedsUpgrade(stored, cost));
  }
}

// What the reference library writes, with dots for commas, checks: a wrong
// field order or Base64 alphabet would not.
TEST(StoredPassword, AcceptsTheReferenceLibrarysText) {
  // argon2id_hash_encoded(t=1, m=8, p=1, "password", "somesalt", 32 bytes);
  // the hash holds a "+", which only the standard alphabet has.
  const std::string known = "$argon2id$v=19$m=8.t=1.p=1$c29tZXNhbHQ$8Tf44YakA6Z5zNBgblq13Nr+Q8FkCFWsjG4z6b1j7rM";
  EXPECT_TRUE(CheckStoredPassword(known, "password"));
  EXPECT_FALSE(CheckStoredPassword(known, "passwore"));

  const std::string password = "tajn\xE9";
  const std::string salt = "0123456789abcdef";
  char encoded[128];
  ASSERT_EQ(argon2id_hash_encoded(2, 16, 1, password.data(), password.size(), salt.data(), salt.size(), 32, encoded,
                                  sizeof encoded),
            ARGON2_OK);
  const std::string stored = FromLibraryText(encoded);
  EXPECT_EQ(stored.substr(0, 28), "$argon2id$v=19$m=16.t=2.p=1$");
  EXPECT_TRUE(CheckStoredPassword(stored, password)) << stored;
  EXPECT_FALSE(CheckStoredPassword(stored, "tajne"));
  EXPECT_FALSE(CheckStoredPassword(encoded, password)) << "the library's own separator is a comma";

  // The right hash at a cost beyond the limits (a cheap one: 101 passes
  // over 8 KiB) checks not.
  ASSERT_EQ(argon2id_hash_encoded(101, 8, 1, password.data(), password.size(), salt.data(), salt.size(), 32, encoded,
                                  sizeof encoded),
            ARGON2_OK);
  EXPECT_FALSE(CheckStoredPassword(FromLibraryText(encoded), password)) << encoded;
}

// A stored text that is not exactly one of the two forms is no match and
// raises nothing; every variant below comes from a text that does match.
TEST(StoredPassword, MalformedTextIsNoMatch) {
  const std::string password = "heslo";
  const std::string good = StoredPasswordHash(password, kTestPasswordCost);
  ASSERT_TRUE(CheckStoredPassword(good, password));
  const std::vector<std::string> p = Parts(good);
  ASSERT_EQ(p.size(), 6u);
  const std::string& salt = p[4];
  const std::string& hash = p[5];
  auto with = [&](const std::string& cost, const std::string& s, const std::string& h) {
    return "$argon2id$v=19$" + cost + "$" + s + "$" + h;
  };
  const std::string legacy = PasswordHash(password);
  std::string badChar = hash;
  badChar[5] = '-';  // the URL alphabet's 62
  std::string commaInHash = hash;
  commaInHash[5] = ',';
  // 43 characters carry 258 bits: the last two, unused, must be 0.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string leftoverBits = hash;
  leftoverBits.back() = alphabet[alphabet.find(hash.back()) | 1];
  struct Case {
    const char* what;
    std::string stored;
  };
  const Case cases[] = {
      {"empty", ""},
      // Cut inside the hash, below the shortest hash read (a cut of one
      // character may leave a shorter hash of valid form: that parses).
      {"truncated", good.substr(0, good.size() - 30)},
      {"truncated to the cost", good.substr(0, good.find('$', 20) + 1)},
      {"no hash", with("m=8.t=1.p=1", salt, "")},
      {"no salt", "$argon2id$v=19$m=8.t=1.p=1$" + hash},
      {"an extra field", good + "$" + hash},
      {"a trailing blank", good + " "},
      {"a leading blank", " " + good},
      {"a trailing line end", good + "\n"},
      {"Base64 padding", good + "="},
      {"a character outside Base64", with("m=8.t=1.p=1", salt, badChar)},
      {"a comma in the hash", with("m=8.t=1.p=1", salt, commaInHash)},
      {"leftover bits", with("m=8.t=1.p=1", salt, leftoverBits)},
      {"commas between the cost fields", with("m=8,t=1,p=1", salt, hash)},
      {"a cost field missing", with("m=8.p=1", salt, hash)},
      {"cost fields swapped", with("t=1.m=8.p=1", salt, hash)},
      {"a cost field empty", with("m=.t=1.p=1", salt, hash)},
      {"a leading zero", with("m=08.t=1.p=1", salt, hash)},
      {"a sign", with("m=+8.t=1.p=1", salt, hash)},
      {"a number too long", with("m=4294967304.t=1.p=1", salt, hash)},
      {"Argon2i", "$argon2i$v=19$m=8.t=1.p=1$" + salt + "$" + hash},
      {"another version", "$argon2id$v=16$m=8.t=1.p=1$" + salt + "$" + hash},
      {"no version", "$argon2id$m=8.t=1.p=1$" + salt + "$" + hash},
      {"upper-case name", "$ARGON2ID$v=19$m=8.t=1.p=1$" + salt + "$" + hash},
      {"memory above 1 GiB", with("m=1048577.t=1.p=1", salt, hash)},
      {"memory below Argon2's least", with("m=7.t=1.p=1", salt, hash)},
      {"memory below 8 KiB a lane", with("m=8.t=1.p=2", salt, hash)},
      {"no pass", with("m=8.t=0.p=1", salt, hash)},
      {"over 100 passes", with("m=8.t=101.p=1", salt, hash)},
      {"no lane", with("m=8.t=1.p=0", salt, hash)},
      {"over 16 lanes", with("m=272.t=1.p=17", salt, hash)},
      {"memory times passes too high", with("m=65536.t=65.p=1", salt, hash)},
      {"salt of 7 bytes", with("m=8.t=1.p=1", "AAAAAAAAAA", hash)},
      {"salt of 33 bytes", with("m=8.t=1.p=1", std::string(44, 'A'), hash)},
      {"hash of 15 bytes", with("m=8.t=1.p=1", salt, std::string(20, 'A'))},
      {"hash of 33 bytes", with("m=8.t=1.p=1", salt, hash + "A")},
      {"old form, 31 digits", legacy.substr(1)},
      {"old form, 33 digits", legacy + "0"},
      {"old form, not a digit", legacy.substr(1) + "G"},
      {"old form with a blank", " " + legacy.substr(1)},
      {"old form with a comma", legacy + ","},
  };
  for (const Case& c : cases) {
    bool match = true;
    EXPECT_NO_THROW(match = CheckStoredPassword(c.stored, password)) << c.what;
    EXPECT_FALSE(match) << c.what << ": " << c.stored;
    // Against the dearest cost, a text that parsed would need an upgrade.
    EXPECT_FALSE(StoredHashNeedsUpgrade(c.stored, {UINT32_MAX, UINT32_MAX, UINT32_MAX})) << c.what;
  }
  EXPECT_TRUE(IsLegacyPasswordHash(legacy));
  EXPECT_TRUE(IsLegacyPasswordHash(LowerCase(legacy)));
  for (const std::string& text : {legacy.substr(1), legacy + "0", legacy.substr(1) + "G", good, std::string()})
    EXPECT_FALSE(IsLegacyPasswordHash(text)) << text;
}

TEST(StoredPassword, UnacceptableCostIsRefusedOnWriting) {
  const TPasswordCost costs[] = {{7, 1, 1},  {8, 1, 2},   {8, 0, 1},    {8, 101, 1},
                                 {8, 1, 0},  {272, 1, 17}, {1048577, 1, 1}, {65536, 65, 1}};
  for (const TPasswordCost& cost : costs) {
    EXPECT_FALSE(IsAcceptedPasswordCost(cost)) << cost.MemoryKiB << " " << cost.Iterations << " " << cost.Parallelism;
    EXPECT_THROW(StoredPasswordHash("x", cost), Exception);
  }
  EXPECT_TRUE(IsAcceptedPasswordCost({kMaxPasswordMemoryKiB, 4, kMaxPasswordParallelism}));
  EXPECT_TRUE(IsAcceptedPasswordCost({41943, kMaxPasswordIterations, 1}));
}

TEST(StoredPassword, UpgradeWhenOldOrCheaperThanTheCost) {
  const TPasswordCost stored{16, 2, 1};
  const std::string argon = StoredPasswordHash("pw", stored);
  // The reference library's text with an 8-byte salt at the test cost.
  const std::string shortSalt = "$argon2id$v=19$m=8.t=1.p=1$c29tZXNhbHQ$8Tf44YakA6Z5zNBgblq13Nr+Q8FkCFWsjG4z6b1j7rM";
  struct Case {
    std::string stored;
    TPasswordCost cost;
    bool upgrade;
  };
  const Case cases[] = {
      {PasswordHash("pw"), kTestPasswordCost, true},
      {LowerCase(PasswordHash("pw")), kTestPasswordCost, true},
      {argon, stored, false},
      {argon, kTestPasswordCost, false},  // higher in every field
      {argon, {32, 2, 1}, true},
      {argon, {16, 3, 1}, true},
      {argon, {16, 2, 2}, true},
      {argon, {8, 3, 1}, true},  // one field lower is enough
      {shortSalt, kTestPasswordCost, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StoredHashNeedsUpgrade(c.stored, c.cost), c.upgrade)
        << c.stored << " at " << c.cost.MemoryKiB << "/" << c.cost.Iterations << "/" << c.cost.Parallelism;
}

// docs/passwords.md states these; a changed default must change it too.
TEST(StoredPassword, DefaultCostIsTheDocumentedOne) {
  EXPECT_EQ(kDefaultPasswordCost.MemoryKiB, 19456u);
  EXPECT_EQ(kDefaultPasswordCost.Iterations, 2u);
  EXPECT_EQ(kDefaultPasswordCost.Parallelism, 1u);
  EXPECT_TRUE(IsAcceptedPasswordCost(kDefaultPasswordCost));
  EXPECT_TRUE(IsAcceptedPasswordCost(kTestPasswordCost));
}

}  // namespace
}  // namespace pv
