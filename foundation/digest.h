// A digest of bytes for telling contents apart: SHA-256 (OpenSSL), as
// lower-case hexadecimal. For validators and change checks, where two
// different contents must never look the same; not for secrets (those are
// keyed: foundation/credentialcache.h, foundation/passwordhash.h).
#pragma once

#include <string>
#include <string_view>

namespace pv {

// The 64 hexadecimal digits of the SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);

// A strong entity tag of a reply's content, quotes included: the first 32
// digits (128 bits) of its SHA-256, which no two contents share by chance.
std::string ContentETag(std::string_view content);

}  // namespace pv
