#include "foundation/digest.h"

#include <openssl/evp.h>

#include "foundation/errors.h"

namespace pv {

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw Exception("SHA-256 is not available");
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

std::string ContentETag(std::string_view content) { return "\"" + Sha256Hex(content).substr(0, 32) + "\""; }

}  // namespace pv
