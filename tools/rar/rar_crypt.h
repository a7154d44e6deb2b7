// RAR 3.x/4.x encryption: AES-128 in CBC mode with a key and IV derived from
// the password (as UTF-16LE) and an 8-byte salt by 262,144 rounds of SHA-1.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace pv::rar {

using Salt = std::array<uint8_t, 8>;

struct AesKey {
  std::array<uint8_t, 16> key{};
  std::array<uint8_t, 16> iv{};
  bool operator==(const AesKey&) const = default;
};

// raw is the UTF-16LE password followed by the salt. RAR's own SHA-1 wrote
// its expanded message words back into the caller's buffer whenever it
// hashed a whole 64-byte block straight from it, and later rounds hash the
// changed bytes; with emulate_buffer_rewrite the derivation does the same,
// which only makes a difference for raw inputs of 64 bytes and more.
AesKey DeriveKeyFromRaw(std::string raw, bool emulate_buffer_rewrite);

// The key of a CP1250 password and a salt, as RAR computes it.
AesKey DeriveKey(std::string_view password, const Salt& salt);

// A fresh salt from the system's random source; throws when it has none.
Salt RandomSalt();

// CBC without padding; size must be a multiple of 16.
std::string AesDecrypt(const AesKey& key, std::string_view data);
// Pads with zero bytes to a multiple of 16 first, as RAR does.
std::string AesEncrypt(const AesKey& key, std::string_view data);

inline size_t PaddedSize(size_t size) { return (size + 15) / 16 * 16; }

// The derivation is slow on purpose; an archive read with one password
// reuses keys for repeated salts.
class KeyCache {
 public:
  explicit KeyCache(std::string password) : password_(std::move(password)) {}
  const std::string& password() const { return password_; }
  const AesKey& Get(const Salt& salt);

 private:
  std::string password_;
  std::map<Salt, AesKey> keys_;
};

}  // namespace pv::rar
