// LZHUF: the LZSS + adaptive Huffman compression of Okumura and Yoshizaki,
// bit for bit as the classic LZHUF.C writes it. The resource archive stores
// every file this way; the build tool compresses, the programs decompress.
//
// A compressed payload of the archive is a method tag (4 bytes), the
// uncompressed size (4 bytes, little-endian) and the compressed data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/errors.h"

namespace pv {

// Raised for a damaged or unsupported compressed stream. It is a read error:
// to the code unpacking an archive, a damaged payload and a truncated file
// are the same kind of failure.
class EDecompressError : public EReadError {
 public:
  using EReadError::EReadError;
};

// Method tags, read as little-endian dwords.
inline constexpr uint32_t kLzhufTag = 0x4C5A4821;  // bytes 21 48 5A 4C
inline constexpr uint32_t kLzrwTag = 0x4C5A5257;   // bytes 57 52 5A 4C (LZRW1/KH)

// The bare LZHUF stream (no tag, no size): the encoder pads the last byte
// with zero bits; the decoder produces exactly uncompressedSize bytes and
// raises EDecompressError when the stream ends early or codes something
// impossible.
std::string LzhufEncode(std::string_view data);
std::string LzhufDecode(std::string_view data, size_t uncompressedSize);

// A whole payload with the LZHUF tag and the size in front.
std::string CompressPayload(std::string_view data);
// Decodes a whole payload. LZHUF is decoded; the LZRW1/KH tag is recognised
// but refused as not supported (no archive of ours uses it); anything else
// raises "Lzrw1 decompression : input stream contains no valid header !".
std::string DecompressPayload(std::string_view payload);

}  // namespace pv
