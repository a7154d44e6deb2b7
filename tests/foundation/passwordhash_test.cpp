#include "foundation/passwordhash.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pv
