// A digest of bytes for telling contents apart: SHA-256 (OpenSSL), as
// lower-case hexadecimal. For validators and change checks, where two
// different contents must never look the same; not for secrets (those are
// keyed: foundation/credentialcache.h, foundation/passwordhash.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pv {

// The 64 hexadecimal digits of the SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);

// The SHA-256 of `data`, its 32 bytes.
using TSha256 = std::array<uint8_t, 32>;
TSha256 Sha256(std::string_view data);

// A strong entity tag of a reply's content, quotes included: the first 32
// digits (128 bits) of its SHA-256, which no two contents share by chance.
std::string ContentETag(std::string_view content);

// The strong entity tag of a content put together from parts, some of
// which stay the same from reply to reply and are digested once, when
// they are made (a generated page's kept rows): parts given as their
// bytes and parts given by their SHA-256, in the order of the content.
// Each part goes into the digest with its kind and length, so two
// contents that differ in any byte never get the same tag; the same bytes
// split into other parts may get another tag (a reply sent again in
// full, never a wrong 304). The tag has ContentETag's form, with a suffix
// for another representation of the same content ("-gz": the same bytes
// compressed) before the closing quote. Raises Exception when SHA-256 is
// not available.
class TPartsETag {
 public:
  TPartsETag();
  ~TPartsETag();
  TPartsETag(const TPartsETag&) = delete;
  TPartsETag& operator=(const TPartsETag&) = delete;

  void AddBytes(std::string_view bytes);
  // A part of `size` bytes whose SHA-256 is `digest`.
  void AddDigest(const TSha256& digest, uint64_t size);
  // The tag of the parts added; the digest then starts afresh.
  std::string Finish(std::string_view suffix = {});

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace pv
