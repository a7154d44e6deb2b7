#include "foundation/passwordhash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {

std::string PasswordHash(std::string_view password) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const unsigned char* ok =
      HMAC(EVP_md5(), kPasswordHashKey.data(), static_cast<int>(kPasswordHashKey.size()),
           reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest, &length);
  if (!ok || length != 16) throw Exception("Password hash could not be computed");
  return HexUpper(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace pv
