/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and renders them as lower-case
 * hexadecimal or as quoted entity tags. TPartsETag owns one EVP context that stays open across its
 * calls. Before each part's bytes or digest goes in, a nine-byte head carrying the part's kind and
 * plain length is fed to it. Finish finalizes the digest and re-initialises the context at once,
 * so the same object can tag the next content.
 */
#include "foundation/digest.h"

#include <openssl/evp.h>

#include "foundation/errors.h"
#include "foundation/littleendian.h"

namespace pv {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Each byte gives its high nibble and then its low one: 0xAB becomes "ab".
std::string Hex(const uint8_t* bytes, size_t size) {
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

// The tag's 32 digits of a digest, quoted, with `suffix` inside the quotes.
std::string TagOf(const uint8_t* digest, std::string_view suffix) {
  // Only the first 16 of the digest's bytes are used; a suffix of "-gz" turns "\"<32 digits>\""
  // into "\"<32 digits>-gz\"".
  return "\"" + Hex(digest, 16) + std::string(suffix) + "\"";
}

[[noreturn]] void NoSha256() { throw Exception("SHA-256 is not available"); }

}  // namespace

TSha256 Sha256(std::string_view data) {
  TSha256 digest{};
  unsigned int size = 0;
  // EVP_Digest hashes the whole input in one call; the size check makes sure all 32 bytes of
  // digest were written.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size())
    NoSha256();
  return digest;
}

std::string Sha256Hex(std::string_view data) {
  const TSha256 digest = Sha256(data);
  return Hex(digest.data(), digest.size());
}

std::string ContentETag(std::string_view content) { return TagOf(Sha256(content).data(), {}); }

// ---- TPartsETag ----------------------------------------------------------------

struct TPartsETag::TImpl {
  EVP_MD_CTX* ctx = nullptr;
  ~TImpl() { EVP_MD_CTX_free(ctx); }

  void Start() {
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) NoSha256();
  }
  void Update(const void* data, size_t size) {
    if (EVP_DigestUpdate(ctx, data, size) != 1) NoSha256();
  }
  // A part's kind ('B' bytes, 'D' digest) and plain length.
  void Head(char kind, uint64_t size) {
    // The head is the kind byte followed by the length as 8 little-endian bytes.
    uint8_t head[9];
    head[0] = static_cast<uint8_t>(kind);
    WriteLittleEndian(head + 1, size, 8);
    Update(head, sizeof head);
  }
};

TPartsETag::TPartsETag() : impl_(std::make_unique<TImpl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx) NoSha256();
  impl_->Start();
}

TPartsETag::~TPartsETag() = default;

void TPartsETag::AddBytes(std::string_view bytes) {
  impl_->Head('B', bytes.size());
  impl_->Update(bytes.data(), bytes.size());
}

void TPartsETag::AddDigest(const TSha256& digest, uint64_t size) {
  // The head carries the plain size the digest stands for, not the 32 bytes that follow it.
  impl_->Head('D', size);
  impl_->Update(digest.data(), digest.size());
}

std::string TPartsETag::Finish(std::string_view suffix) {
  TSha256 digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, digest.data(), &size) != 1) NoSha256();
  // The context is restarted here so the next AddBytes begins a new content.
  impl_->Start();
  return TagOf(digest.data(), suffix);
}

}  // namespace pv
