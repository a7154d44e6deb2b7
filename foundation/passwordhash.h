// The system's one password hash: HMAC-MD5 over the password's CP1250 bytes
// with a fixed three-byte key, written as 32 upper-case hexadecimal digits.
// It protects the user list a document carries and the server's user
// table; both store these digits, so the key and the form are part of the
// file and database formats and cannot change.
#pragma once

#include <string>
#include <string_view>

namespace pv {

// The HMAC key of the stored password hashes.
inline constexpr std::string_view kPasswordHashKey = "KZQ";

std::string PasswordHash(std::string_view password);

}  // namespace pv
