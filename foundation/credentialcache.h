// A cache of verified credentials. Basic authentication sends the password
// with every request; checking Argon2id (20-50 ms, passwordhash.h) or the
// system's accounts every time would make every page slow. This keeps, for a
// few minutes, the fact that a name and password were verified - as a keyed
// digest (HMAC-SHA256 with a random key each cache makes for itself, held
// only in memory and written nowhere) of the upper-cased name, a stamp and
// the password, never the password itself. A digest taken from memory is of
// no use without the key, and is no use in another process.
//
// An entry answers for `lifetime` after it was added; an expired entry never
// answers and goes at the next Add. The cache holds at most `capacity`
// entries; when full, the oldest goes.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace pv {

class TCredentialCache {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;

  // An empty clock means std::chrono::steady_clock::now. The default
  // capacity is plenty: an entry stands for one user with one password (a
  // request repeats it, it adds nothing), and a team server has some tens
  // of users. Raises pv::Exception when no random key can be had.
  explicit TCredentialCache(std::chrono::seconds lifetime = std::chrono::minutes(5), size_t capacity = 1024,
                            TClock clock = {});
  ~TCredentialCache();
  TCredentialCache(const TCredentialCache&) = delete;
  TCredentialCache& operator=(const TCredentialCache&) = delete;

  // Whether this name, stamp and password were added within the lifetime.
  // `stamp` is what must not have changed for the answer to hold (the server
  // passes the user's stored hash, so a password changed elsewhere misses at
  // once). Names compare without regard to case (Czech letters included).
  bool Contains(std::string_view name, std::string_view stamp, std::string_view password) const;
  // Records that the name, stamp and password were verified now. The same
  // three again renew their entry rather than add a second one.
  void Add(std::string_view name, std::string_view stamp, std::string_view password);
  // Forgets every entry of that name (any case).
  void DropUser(std::string_view name);
  void Clear();
  // The entries held; an expired one is held until the next Add.
  size_t Size() const;

  static constexpr size_t kDigestBytes = 32;  // SHA-256
  using TDigest = std::array<unsigned char, kDigestBytes>;
  // The digest an entry of these would hold: the same in this cache for
  // any case of the name, different in every other cache.
  TDigest EntryDigest(std::string_view name, std::string_view stamp, std::string_view password) const;

 private:
  static constexpr size_t kKeyBytes = 32;
  struct TEntry {
    std::string Name;  // upper-cased
    TDigest Digest;
    std::chrono::steady_clock::time_point Added;
  };

  TDigest Digest(std::string_view upperName, std::string_view stamp, std::string_view password) const;
  bool Live(const TEntry& entry, std::chrono::steady_clock::time_point now) const;

  std::chrono::seconds lifetime_;
  size_t capacity_;
  TClock clock_;
  std::array<unsigned char, kKeyBytes> key_{};
  std::deque<TEntry> entries_;  // oldest first
};

}  // namespace pv
