/*
 * Digest builds one message from the upper-cased name and the stamp, each behind its length,
 * followed by the password, and keys it with HMAC-SHA256 under the random key the constructor
 * draws. Contains and Add upper-case the name the same way, so the name compare and the digest
 * agree for any case. Entries sit in a deque in the order added; Add first drops expired entries
 * and any entry with the same name and digest, then trims from the front to make room.
 */
#include "foundation/credentialcache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {
namespace {

// A field's length ahead of it, so that no two different (name, stamp,
// password) give the same bytes to digest.
void AppendField(std::string& out, std::string_view field) {
  const uint64_t size = field.size();
  // Eight bytes, least significant first: a 2-byte field gets 02 00 00 00 00 00 00 00 before its
  // bytes, so ("AB", "C") and ("A", "BC") no longer run together.
  for (int i = 0; i < 8; ++i) out += static_cast<char>(size >> (8 * i));
  out += field;
}

}  // namespace

TCredentialCache::TCredentialCache(std::chrono::seconds lifetime, size_t capacity, TClock clock)
    : lifetime_(lifetime), capacity_(capacity), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1)
    throw Exception("No random key for the credential cache could be had");
}

TCredentialCache::~TCredentialCache() { OPENSSL_cleanse(key_.data(), key_.size()); }

TCredentialCache::TDigest TCredentialCache::Digest(std::string_view upperName, std::string_view stamp,
                                                   std::string_view password) const {
  std::string message;
  // 16 covers the two 8-byte length prefixes; reserving the whole size keeps the message in one
  // buffer, so the cleanse below reaches every byte that held the password.
  message.reserve(16 + upperName.size() + stamp.size() + password.size());
  AppendField(message, upperName);
  AppendField(message, stamp);
  message += password;
  TDigest digest;
  unsigned int length = 0;
  const unsigned char* ok = HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                 digest.data(), &length);
  OPENSSL_cleanse(message.data(), message.size());  // it held the password
  if (!ok || length != kDigestBytes) throw Exception("A credential digest could not be computed");
  return digest;
}

TCredentialCache::TDigest TCredentialCache::EntryDigest(std::string_view name, std::string_view stamp,
                                                        std::string_view password) const {
  return Digest(UpperCase(name), stamp, password);
}

bool TCredentialCache::Live(const TEntry& entry, std::chrono::steady_clock::time_point now) const {
  // Strictly less: with a 300 s lifetime an entry added at 0 s answers at 299 s and no longer at
  // 300 s.
  return now - entry.Added < lifetime_;
}

bool TCredentialCache::Contains(std::string_view name, std::string_view stamp, std::string_view password) const {
  const std::string upper = UpperCase(name);
  const auto now = clock_();
  const TDigest digest = Digest(upper, stamp, password);
  return std::any_of(entries_.begin(), entries_.end(), [&](const TEntry& e) {
    // CRYPTO_memcmp takes the same time whichever byte differs.
    return e.Name == upper && Live(e, now) && CRYPTO_memcmp(e.Digest.data(), digest.data(), digest.size()) == 0;
  });
}

void TCredentialCache::Add(std::string_view name, std::string_view stamp, std::string_view password) {
  std::string upper = UpperCase(name);
  const auto now = clock_();
  const TDigest digest = Digest(upper, stamp, password);
  std::erase_if(entries_, [&](const TEntry& e) {
    return !Live(e, now) ||
           (e.Name == upper && CRYPTO_memcmp(e.Digest.data(), digest.data(), digest.size()) == 0);
  });
  // A capacity of 0 stores nothing, though the purge above still ran; with capacity 2 and two live
  // entries, the older goes before the new one is put at the back.
  if (capacity_ == 0) return;
  while (entries_.size() >= capacity_) entries_.pop_front();
  entries_.push_back({std::move(upper), digest, now});
}

void TCredentialCache::DropUser(std::string_view name) {
  const std::string upper = UpperCase(name);
  // Every stamp and password of the name goes, so that user's next request is verified afresh.
  std::erase_if(entries_, [&](const TEntry& e) { return e.Name == upper; });
}

void TCredentialCache::Clear() { entries_.clear(); }

size_t TCredentialCache::Size() const { return entries_.size(); }

}  // namespace pv
