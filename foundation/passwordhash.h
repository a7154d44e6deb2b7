// Stored passwords: the user list a document carries ("Users":
// "name=hash,name=hash") and the server's user table keep a hash of each
// password, never the password. Two forms exist:
//
// - The old form, `PasswordHash`: HMAC-MD5 over the password's CP1250 bytes
//   with a fixed three-byte key, written as 32 upper-case hexadecimal digits.
//   It has no salt and costs nothing to compute, so whoever holds the file
//   can test billions of guesses a second. Existing documents and databases
//   hold it, so it is still accepted (either case of the hex digits), but
//   nothing new should be stored in it.
// - The new form, `StoredPasswordHash`: Argon2id with a fresh random 16-byte
//   salt and a 32-byte hash, written as
//     $argon2id$v=19$m=19456.t=2.p=1$<salt>$<hash>
//   That is the usual PHC text of Argon2 (fields in that order, salt and
//   hash in standard Base64 - A-Z a-z 0-9 + / - without "=" padding) except
//   that the parameters are separated by "." where the usual text has ",":
//   a document's user list is comma-separated, so a stored hash must hold no
//   comma. It holds no blank or control character either, and is at most
//   kMaxStoredPasswordHash characters.
//
// The password bytes hashed are the CP1250 bytes as given. Checking never
// raises for a bad stored text (it is simply no match); only a failure of
// the machine (no memory for Argon2) raises pv::Exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pv {

// ---- The old form ----

// The HMAC key of the old stored password hashes.
inline constexpr std::string_view kPasswordHashKey = "KZQ";

// The old form of a password: 32 upper-case hexadecimal digits.
std::string PasswordHash(std::string_view password);

// ---- The new form ----

// What one Argon2id hash costs: memory in KiB, passes over it, lanes.
struct TPasswordCost {
  uint32_t MemoryKiB;
  uint32_t Iterations;
  uint32_t Parallelism;
};

// What new hashes use: 19 MiB, two passes, one lane (one lane, so a check
// keeps to the one thread each program runs on). One check takes about
// 30 ms on our machines (2 cores, Release; docs/passwords.md has the
// figures): slow for a guesser, unnoticed at a log-on, and the credential
// cache (credentialcache.h) spares the requests after it. 32 MiB made a
// check five times slower there, so a higher cost should add passes.
inline constexpr TPasswordCost kDefaultPasswordCost{19456, 2, 1};
// A cheap cost for tests: the least memory Argon2 accepts (8 KiB per lane),
// one pass; a check takes some microseconds.
inline constexpr TPasswordCost kTestPasswordCost{8, 1, 1};

// The limits a stored text's cost must keep to, or it is no match at all:
// the text comes from a file or a database row that anyone may have
// tampered with, and a check must not allocate gigabytes or take minutes.
// Memory at most 1 GiB, at most 100 passes, at most 16 lanes, and memory
// times passes at most 4 Mi KiB (about 100 times the default's work, a few
// seconds). Argon2 itself needs at least 8 KiB per lane and one pass.
inline constexpr uint32_t kMaxPasswordMemoryKiB = 1024 * 1024;
inline constexpr uint32_t kMaxPasswordIterations = 100;
inline constexpr uint32_t kMaxPasswordParallelism = 16;
inline constexpr uint64_t kMaxPasswordWork = 4 * 1024 * 1024;
// Whether a cost keeps to those limits.
bool IsAcceptedPasswordCost(const TPasswordCost& cost);

// The longest stored text of either form: the longest cost that is
// accepted with the longest salt and hash that are accepted (32 bytes each)
// comes to 123 characters; the user table's column holds 128.
inline constexpr size_t kMaxStoredPasswordHash = 128;

// A new stored form of the password at that cost, with a fresh random salt.
// Raises pv::Exception for a cost IsAcceptedPasswordCost refuses (it could
// never be checked), when no random salt can be had, or without memory.
std::string StoredPasswordHash(std::string_view password, const TPasswordCost& cost);

// Whether the password matches a stored text of either form. A text of
// neither form, or of the new form with a cost beyond the limits above or a
// salt or hash of a length this unit does not write (salt 8-32 bytes, hash
// 16-32 bytes), is no match. The hashes compare in constant time.
bool CheckStoredPassword(std::string_view stored, std::string_view password);

// Whether a stored text should be replaced by StoredPasswordHash(password,
// cost) at the user's next successful log-on: the old form, or the new form
// with any field of its cost lower than `cost`'s or a salt or hash shorter
// than StoredPasswordHash writes. A text of neither form gives false: it
// lets no one log on, so there is nothing to upgrade.
bool StoredHashNeedsUpgrade(std::string_view stored, const TPasswordCost& cost);

// Whether the text is the old form: 32 hexadecimal digits, either case.
bool IsLegacyPasswordHash(std::string_view stored);

}  // namespace pv
