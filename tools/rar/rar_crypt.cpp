/*
 * Turns a password and salt into an AES-128 key and IV by repeated SHA-1, and encrypts or decrypts
 * with OpenSSL's AES-CBC without padding. DeriveKey turns the password into UTF-16LE bytes and
 * appends the salt. It then picks the library's SHA-1, or the hand-written Sha1 that writes
 * expanded words back into its input; the two agree below 64 bytes. Both paths run kRounds rounds,
 * each hashing the raw bytes plus a 3-byte counter. Every kIvStep rounds they take one IV byte
 * from an intermediate digest, and the final digest gives the key. KeyCache keeps one derived key
 * per salt.
 */
#include "rar_crypt.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "rar_errors.h"
#include "rar_text.h"

namespace pv::rar {

namespace {

constexpr uint32_t kRounds = 0x40000;
// 0x40000 / 16 = 0x4000, so rounds 0, 0x4000, …, 0x3C000 fill iv[0] through iv[15].
constexpr uint32_t kIvStep = kRounds / 16;

struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct EvpCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxFree>;

[[noreturn]] void CryptoFailure(const char* what) {
  throw ArchiverError(kExitFatal, std::string("Cryptographic library failure: ") + what);
}

// SHA-1 written out so that the expanded message words of each block are
// visible; RAR 3.x leaked them into its input buffer (see DeriveKeyFromRaw).
class Sha1 {
 public:
  using Digest = std::array<uint8_t, 20>;

  // data is not const: blocks hashed straight from it are overwritten with
  // their expanded words when rewrite is set.
  void Update(uint8_t* data, size_t len, bool rewrite) {
    // used counts the bytes already waiting in buffer_. Once they reach 64, buffer_ is completed
    // and hashed, and whole blocks are then hashed straight from data. Only those direct blocks
    // are ever rewritten. Example: used 60 and len 70 put 4 bytes into buffer_, hash data[4..67]
    // directly, and leave 2 bytes for buffer_.
    size_t used = count_ & 63;
    count_ += len;
    size_t i = 0;
    if (used + len > 63) {
      i = 64 - used;
      std::memcpy(buffer_ + used, data, i);
      Transform(buffer_);
      for (; i + 63 < len; i += 64) {
        Transform(data + i);
        if (rewrite) StoreWorkspace(data + i);
      }
      used = 0;
    }
    std::memcpy(buffer_ + used, data + i, len - i);
  }

  Digest Final() const {
    // Works on a copy so hashing can go on after an intermediate digest, which the IV bytes need.
    Sha1 copy = *this;
    const uint64_t bits = count_ * 8;
    uint8_t pad[128] = {0x80};
    const size_t used = count_ & 63;
    // Pads to 56 mod 64 before the 8-byte big-endian bit count. With used 60, pad_len is 60, so
    // the padded message ends at 128 bytes.
    const size_t pad_len = (used < 56 ? 56 : 120) - used;
    copy.Update(pad, pad_len, false);
    uint8_t length[8];
    for (int k = 0; k < 8; ++k) length[k] = static_cast<uint8_t>(bits >> (56 - 8 * k));
    copy.Update(length, 8, false);
    Digest d;
    for (int k = 0; k < 20; ++k) d[k] = static_cast<uint8_t>(copy.state_[k / 4] >> (24 - 8 * (k % 4)));
    return d;
  }

 private:
  static uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

  void Transform(const uint8_t* block) {
    // w_ is a 16-word ring: from round 16 on each word is overwritten in place by the word 16
    // rounds later. After round 79 it holds expanded words 64..79, which StoreWorkspace writes
    // out.
    for (int k = 0; k < 16; ++k) {
      w_[k] = (uint32_t{block[4 * k]} << 24) | (uint32_t{block[4 * k + 1]} << 16) |
              (uint32_t{block[4 * k + 2]} << 8) | uint32_t{block[4 * k + 3]};
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int r = 0; r < 80; ++r) {
      if (r >= 16) {
        w_[r & 15] = Rol(w_[(r + 13) & 15] ^ w_[(r + 8) & 15] ^ w_[(r + 2) & 15] ^ w_[r & 15], 1);
      }
      uint32_t f, k;
      if (r < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999;
      } else if (r < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1;
      } else if (r < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6;
      }
      const uint32_t t = Rol(a, 5) + f + e + k + w_[r & 15];
      e = d, d = c, c = Rol(b, 30), b = a, a = t;
    }
    state_[0] += a, state_[1] += b, state_[2] += c, state_[3] += d, state_[4] += e;
  }

  // RAR stored the words in the machine's (little-endian) order.
  void StoreWorkspace(uint8_t* out) const {
    // Byte j of word k goes to out[4k+j], low byte first, covering the whole 64-byte block.
    for (int k = 0; k < 16; ++k) {
      for (int j = 0; j < 4; ++j) out[4 * k + j] = static_cast<uint8_t>(w_[k] >> (8 * j));
    }
  }

  uint32_t state_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  // The number of bytes hashed so far. Final turns it into the message length in bits.
  uint64_t count_ = 0;
  uint8_t buffer_[64] = {};
  uint32_t w_[16] = {};
};

AesKey KeyFromDigest(const uint8_t* digest, AesKey key) {
  // Takes the first 16 digest bytes and reverses each group of four. The key arrives by value, so
  // the IV already filled in passes through.
  for (int group = 0; group < 4; ++group) {
    for (int j = 0; j < 4; ++j) key.key[4 * group + j] = digest[4 * group + 3 - j];
  }
  return key;
}

// The common case (raw shorter than a SHA-1 block): the library's SHA-1.
AesKey DeriveWithLibrary(const std::string& raw) {
  MdCtx ctx(EVP_MD_CTX_new());
  // The snapshot receives a copy of ctx, so finishing it for an IV byte leaves ctx free to keep
  // hashing.
  MdCtx snapshot(EVP_MD_CTX_new());
  if (!ctx || !snapshot || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) {
    CryptoFailure("SHA-1");
  }
  AesKey key;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  for (uint32_t i = 0; i < kRounds; ++i) {
    // The round number as three bytes, low byte first; 0x3FFFF fits in them.
    const unsigned char counter[3] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8),
                                      static_cast<unsigned char>(i >> 16)};
    if (EVP_DigestUpdate(ctx.get(), raw.data(), raw.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), counter, 3) != 1) {
      CryptoFailure("SHA-1");
    }
    if (i % kIvStep == 0) {
      if (EVP_MD_CTX_copy_ex(snapshot.get(), ctx.get()) != 1 ||
          EVP_DigestFinal_ex(snapshot.get(), digest, &digest_len) != 1) {
        CryptoFailure("SHA-1");
      }
      key.iv[i / kIvStep] = digest[19];
    }
  }
  if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_len) != 1) CryptoFailure("SHA-1");
  return KeyFromDigest(digest, key);
}

AesKey DeriveWithRewrite(std::string raw) {
  // raw is taken by value because Update overwrites its whole blocks, and every later round hashes
  // the changed bytes. The 3-byte counter is never a whole block, so it stays as written.
  Sha1 sha;
  AesKey key;
  auto* bytes = reinterpret_cast<uint8_t*>(raw.data());
  for (uint32_t i = 0; i < kRounds; ++i) {
    uint8_t counter[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                          static_cast<uint8_t>(i >> 16)};
    sha.Update(bytes, raw.size(), true);
    sha.Update(counter, 3, true);
    if (i % kIvStep == 0) key.iv[i / kIvStep] = sha.Final()[19];
  }
  return KeyFromDigest(sha.Final().data(), key);
}

std::string Cipher(const AesKey& key, std::string_view data, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.key.data(), key.iv.data(),
                                encrypt ? 1 : 0) != 1) {
    CryptoFailure("AES");
  }
  // With padding off, the output is exactly as long as the input. The extra 16 bytes in out leave
  // room for what EVP_CipherUpdate may write.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::string out(data.size() + 16, '\0');
  int len1 = 0, len2 = 0;
  auto* out_bytes = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), out_bytes, &len1, reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out_bytes + len1, &len2) != 1) {
    CryptoFailure("AES");
  }
  out.resize(static_cast<size_t>(len1 + len2));
  return out;
}

}  // namespace

AesKey DeriveKeyFromRaw(std::string raw, bool emulate_buffer_rewrite) {
  if (emulate_buffer_rewrite) return DeriveWithRewrite(std::move(raw));
  return DeriveWithLibrary(raw);
}

AesKey DeriveKey(std::string_view password, const Salt& salt) {
  std::string raw;
  // Each UTF-16 code unit goes in low byte first, so 'A' becomes 41 00. A password of 28 code
  // units plus the 8-byte salt reaches 64 bytes and takes the rewriting path.
  for (char16_t c : Cp1250ToUtf16(password)) {
    raw += static_cast<char>(c & 0xFF);
    raw += static_cast<char>(c >> 8);
  }
  raw.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  // Below one block no whole block is ever hashed from the buffer, so the
  // library's SHA-1 gives the same result, much faster.
  const bool needs_rewrite = raw.size() >= 64;
  return DeriveKeyFromRaw(std::move(raw), needs_rewrite);
}

Salt RandomSalt() {
  Salt salt;
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) CryptoFailure("random salt");
  return salt;
}

std::string AesDecrypt(const AesKey& key, std::string_view data) {
  // Checked here because Cipher runs without padding and works only on whole 16-byte blocks.
  if (data.size() % 16 != 0) throw EBadArchive("Encrypted block is not a multiple of 16 bytes");
  return Cipher(key, data, false);
}

std::string AesEncrypt(const AesKey& key, std::string_view data) {
  std::string padded(data);
  // Zero bytes fill up to the next multiple of 16: 20 bytes become 32, and empty data stays empty.
  padded.resize(PaddedSize(data.size()), '\0');
  return Cipher(key, padded, true);
}

const AesKey& KeyCache::Get(const Salt& salt) {
  auto it = keys_.find(salt);
  // Only a salt not seen before runs the slow derivation. The returned reference stays valid,
  // since std::map never moves its entries.
  if (it == keys_.end()) it = keys_.emplace(salt, DeriveKey(password_, salt)).first;
  return it->second;
}

}  // namespace pv::rar
