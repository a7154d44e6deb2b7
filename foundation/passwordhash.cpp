#include "foundation/passwordhash.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {
namespace {

// ---- The old form ----

constexpr size_t kLegacyDigestBytes = 16;  // MD5
using TLegacyDigest = std::array<unsigned char, kLegacyDigestBytes>;

TLegacyDigest LegacyDigest(std::string_view password) {
  TLegacyDigest digest;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const unsigned char* ok =
      HMAC(EVP_md5(), kPasswordHashKey.data(), static_cast<int>(kPasswordHashKey.size()),
           reinterpret_cast<const unsigned char*>(password.data()), password.size(), out, &length);
  if (!ok || length != kLegacyDigestBytes) throw Exception("Password hash could not be computed");
  std::copy(out, out + kLegacyDigestBytes, digest.begin());
  return digest;
}

// ---- The new form ----

// Everything before the cost: the algorithm and its version 0x13 (19), the
// only one written or read.
constexpr std::string_view kArgon2Prefix = "$argon2id$v=19$";
// What StoredPasswordHash writes: a 128-bit salt, a 256-bit hash.
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// What a stored text may hold: Argon2's least salt, a hash of at least 128
// bits; no more than 32 bytes of either, so the text fits its column.
constexpr size_t kMinSaltBytes = 8;
constexpr size_t kMaxSaltBytes = 32;
constexpr size_t kMinHashBytes = 16;
constexpr size_t kMaxHashBytes = 32;
// The longest cost field: "m=1048576.t=100.p=16".
constexpr size_t kMaxCostText = 20;

constexpr size_t Base64Length(size_t bytes) { return (bytes * 4 + 2) / 3; }
static_assert(kArgon2Prefix.size() + kMaxCostText + 1 + Base64Length(kMaxSaltBytes) + 1 +
                      Base64Length(kMaxHashBytes) <= kMaxStoredPasswordHash,
              "the longest accepted stored text must fit kMaxStoredPasswordHash");
static_assert(2 * kLegacyDigestBytes <= kMaxStoredPasswordHash);

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string ToBase64(const unsigned char* data, size_t size) {
  std::string out;
  out.reserve(Base64Length(size));
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < size; ++i) {
    acc = (acc << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kBase64Alphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kBase64Alphabet[(acc << (6 - bits)) & 63];
  return out;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes unpadded Base64 into out (at most out.size() bytes); false for a
// byte outside the alphabet, a length no byte count gives, leftover bits
// that are not zero (so every value has one spelling), or too many bytes.
template <size_t N>
bool FromBase64(std::string_view text, std::array<unsigned char, N>& out, size_t& size) {
  if (text.size() % 4 == 1 || text.size() * 3 / 4 > N) return false;
  size = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int value = Base64Value(c);
    if (value < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[size++] = static_cast<unsigned char>(acc >> bits);
    }
  }
  return (acc & ((1u << bits) - 1)) == 0;
}

// Reads "<key>=<decimal>" from the front of text; the number has no sign and
// no leading zero and at most seven digits (no accepted value has more).
bool ReadField(std::string_view& text, char key, uint32_t& value) {
  if (text.size() < 2 || text[0] != key || text[1] != '=') return false;
  text.remove_prefix(2);
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 7 || (digits > 1 && text[0] == '0')) return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  text.remove_prefix(digits);
  return true;
}

struct TArgon2Text {
  TPasswordCost Cost{};
  std::array<unsigned char, kMaxSaltBytes> Salt{};
  size_t SaltSize = 0;
  std::array<unsigned char, kMaxHashBytes> Hash{};
  size_t HashSize = 0;
};

// Parses the new form; false for anything else, including a cost beyond the
// limits or a salt or hash of a length outside the accepted range.
bool ParseArgon2(std::string_view stored, TArgon2Text& out) {
  if (stored.size() > kMaxStoredPasswordHash || !stored.starts_with(kArgon2Prefix)) return false;
  std::string_view rest = stored.substr(kArgon2Prefix.size());
  if (!ReadField(rest, 'm', out.Cost.MemoryKiB) || !rest.starts_with('.')) return false;
  rest.remove_prefix(1);
  if (!ReadField(rest, 't', out.Cost.Iterations) || !rest.starts_with('.')) return false;
  rest.remove_prefix(1);
  if (!ReadField(rest, 'p', out.Cost.Parallelism) || !rest.starts_with('$')) return false;
  rest.remove_prefix(1);
  if (!IsAcceptedPasswordCost(out.Cost)) return false;
  const size_t dollar = rest.find('$');
  if (dollar == std::string_view::npos) return false;
  if (!FromBase64(rest.substr(0, dollar), out.Salt, out.SaltSize) ||
      !FromBase64(rest.substr(dollar + 1), out.Hash, out.HashSize))
    return false;
  return out.SaltSize >= kMinSaltBytes && out.HashSize >= kMinHashBytes;
}

// Argon2id of the password into hash[0..hashSize). Raises pv::Exception
// when the machine fails (memory, threads); any other refusal is false.
bool Argon2id(std::string_view password, const TPasswordCost& cost, const unsigned char* salt, size_t saltSize,
              unsigned char* hash, size_t hashSize) {
  const int rc = argon2id_hash_raw(cost.Iterations, cost.MemoryKiB, cost.Parallelism, password.data(),
                                   password.size(), salt, saltSize, hash, hashSize);
  if (rc == ARGON2_MEMORY_ALLOCATION_ERROR)
    throw Exception(Format("Not enough memory to check a password (%u KiB)", {cost.MemoryKiB}));
  if (rc == ARGON2_THREAD_FAIL) throw Exception("A password could not be checked: no thread could be started");
  return rc == ARGON2_OK;
}

}  // namespace

std::string PasswordHash(std::string_view password) {
  const TLegacyDigest digest = LegacyDigest(password);
  return HexUpper(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool IsAcceptedPasswordCost(const TPasswordCost& cost) {
  return cost.Parallelism >= ARGON2_MIN_LANES && cost.Parallelism <= kMaxPasswordParallelism &&
         cost.Iterations >= ARGON2_MIN_TIME && cost.Iterations <= kMaxPasswordIterations &&
         cost.MemoryKiB >= ARGON2_MIN_MEMORY && cost.MemoryKiB >= 8 * cost.Parallelism &&
         cost.MemoryKiB <= kMaxPasswordMemoryKiB &&
         uint64_t{cost.MemoryKiB} * cost.Iterations <= kMaxPasswordWork;
}

std::string StoredPasswordHash(std::string_view password, const TPasswordCost& cost) {
  if (!IsAcceptedPasswordCost(cost))
    throw Exception(Format("Password cost out of range: %u KiB, %u passes, %u lanes",
                           {cost.MemoryKiB, cost.Iterations, cost.Parallelism}));
  unsigned char salt[kSaltBytes];
  if (RAND_bytes(salt, sizeof salt) != 1) throw Exception("No random salt for a password hash could be had");
  unsigned char hash[kHashBytes];
  if (!Argon2id(password, cost, salt, sizeof salt, hash, sizeof hash))
    throw Exception("Password hash could not be computed");
  return Format("%sm=%u.t=%u.p=%u$", {kArgon2Prefix, cost.MemoryKiB, cost.Iterations, cost.Parallelism}) +
         ToBase64(salt, sizeof salt) + "$" + ToBase64(hash, sizeof hash);
}

bool IsLegacyPasswordHash(std::string_view stored) {
  if (stored.size() != 2 * kLegacyDigestBytes) return false;
  for (char c : stored)
    if (HexDigitValue(c) < 0) return false;
  return true;
}

bool CheckStoredPassword(std::string_view stored, std::string_view password) {
  if (IsLegacyPasswordHash(stored)) {
    TLegacyDigest expected;
    for (size_t i = 0; i < expected.size(); ++i)
      expected[i] = static_cast<unsigned char>((HexDigitValue(stored[2 * i]) << 4) | HexDigitValue(stored[2 * i + 1]));
    const TLegacyDigest actual = LegacyDigest(password);
    return CRYPTO_memcmp(expected.data(), actual.data(), expected.size()) == 0;
  }
  TArgon2Text text;
  if (!ParseArgon2(stored, text)) return false;
  std::array<unsigned char, kMaxHashBytes> actual;
  if (!Argon2id(password, text.Cost, text.Salt.data(), text.SaltSize, actual.data(), text.HashSize)) return false;
  return CRYPTO_memcmp(text.Hash.data(), actual.data(), text.HashSize) == 0;
}

bool StoredHashNeedsUpgrade(std::string_view stored, const TPasswordCost& cost) {
  if (IsLegacyPasswordHash(stored)) return true;
  TArgon2Text text;
  if (!ParseArgon2(stored, text)) return false;
  return text.Cost.MemoryKiB < cost.MemoryKiB || text.Cost.Iterations < cost.Iterations ||
         text.Cost.Parallelism < cost.Parallelism || text.SaltSize < kSaltBytes || text.HashSize < kHashBytes;
}

}  // namespace pv
