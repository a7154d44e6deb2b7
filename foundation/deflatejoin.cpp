#include "foundation/deflatejoin.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "foundation/errors.h"
#include "foundation/littleendian.h"

namespace pv {

namespace {

// Negative window bits: raw deflate, no zlib or gzip wrapper (the joiner
// writes the gzip header and trailer itself); 15 bits is the largest window.
constexpr int kRawWindowBits = -15;
// zlib's default memory level (hash table and block buffer sizes).
constexpr int kMemLevel = 8;
// zlib counts input and output in uInt; larger texts go in stretches.
constexpr size_t kMaxStretch = UINT_MAX / 2;
// Room added to out before each deflate call.
constexpr size_t kMinRoom = 4096;

// The fixed gzip header (RFC 1952): magic 1F 8B, method 8 (deflate), no
// flags, no modification time, no extra flags, operating system 3 (Unix).
constexpr char kGzipHeader[10] = {'\x1F', '\x8B', 8, 0, 0, 0, 0, 0, 0, 3};

// A raw deflate compressor that appends its output to a string.
class TRawDeflater {
 public:
  explicit TRawDeflater(int level) {
    if (deflateInit2(&z_, level, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Exception("Cannot set up deflate compression at level " + std::to_string(level));
  }
  ~TRawDeflater() { deflateEnd(&z_); }
  TRawDeflater(const TRawDeflater&) = delete;
  TRawDeflater& operator=(const TRawDeflater&) = delete;

  // Forgets everything compressed so far.
  void Reset() {
    if (deflateReset(&z_) != Z_OK) throw Exception("Cannot reset deflate compression");
  }

  // Compresses `in` onto the end of out, then flushes with `flush`
  // (Z_NO_FLUSH, Z_FULL_FLUSH or Z_FINISH). On a failure out may hold part
  // of the output: the caller takes it back.
  void Deflate(std::string_view in, int flush, std::string& out) {
    do {
      const size_t stretch = std::min(in.size(), kMaxStretch);
      const int stretchFlush = stretch == in.size() ? flush : Z_NO_FLUSH;
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z_.avail_in = static_cast<uInt>(stretch);
      in.remove_prefix(stretch);
      size_t used = out.size();
      for (;;) {
        // deflateBound covers the stretch compressed from scratch; what
        // the compressor still holds may need another round.
        const size_t room = std::max<size_t>(deflateBound(&z_, z_.avail_in), kMinRoom);
        out.resize(used + room);
        z_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z_.avail_out = static_cast<uInt>(room);
        const int result = deflate(&z_, stretchFlush);
        used += room - z_.avail_out;
        // Z_BUF_ERROR only says that no progress was possible: done
        // unless something is left.
        const bool done =
            stretchFlush == Z_FINISH ? result == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0;
        if (result == Z_STREAM_ERROR || (!done && result != Z_OK)) {
          out.resize(used);
          throw Exception("Deflate compression failed");
        }
        if (done) break;
      }
      out.resize(used);
    } while (!in.empty());
  }

 private:
  z_stream z_{};
};

uint32_t Crc32(std::string_view text) {
  uLong crc = crc32(0, nullptr, 0);
  while (!text.empty()) {
    const size_t stretch = std::min(text.size(), kMaxStretch);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(stretch));
    text.remove_prefix(stretch);
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

TDeflatePiece MakeDeflatePiece(std::string_view plain, int level) {
  TDeflatePiece piece;
  if (plain.empty()) return piece;
  TRawDeflater deflater(level);
  deflater.Deflate(plain, Z_FULL_FLUSH, piece.Deflated);
  // The output had room for the worst case; a kept piece keeps only its bytes.
  piece.Deflated.shrink_to_fit();
  piece.Crc = Crc32(plain);
  piece.PlainSize = plain.size();
  return piece;
}

struct TGzipJoiner::TImpl {
  explicit TImpl(int level) : deflater(level) {}

  // Takes out back to where the member began and raises the failure.
  [[noreturn]] void Fail(const Exception& failure) {
    out->resize(start);
    out = nullptr;
    throw failure;
  }
  std::string& Out() {
    if (!out) throw Exception("No gzip member is begun");
    return *out;
  }
  void Add(uint32_t partCrc, uint64_t partSize) {
    crc = static_cast<uint32_t>(crc32_combine(crc, partCrc, static_cast<z_off_t>(partSize)));
    size += partSize;
  }

  TRawDeflater deflater;
  std::string* out = nullptr;  // the member being written, null between members
  size_t start = 0;            // out's length before the member
  bool open = false;           // the deflater holds plain text not flushed yet
  uint32_t crc = 0;            // of the plain bytes so far
  uint64_t size = 0;           // plain bytes so far
};

TGzipJoiner::TGzipJoiner(int level) : impl_(std::make_unique<TImpl>(level)) {}

TGzipJoiner::~TGzipJoiner() = default;

void TGzipJoiner::Begin(std::string& out) {
  TImpl& m = *impl_;
  m.out = nullptr;
  m.deflater.Reset();
  m.out = &out;
  m.start = out.size();
  m.open = false;
  m.crc = 0;
  m.size = 0;
  out.append(kGzipHeader, sizeof kGzipHeader);
}

void TGzipJoiner::AppendPlain(std::string_view plain) {
  TImpl& m = *impl_;
  std::string& out = m.Out();
  if (plain.empty()) return;
  try {
    m.deflater.Deflate(plain, Z_NO_FLUSH, out);
  } catch (const Exception& e) {
    m.Fail(e);
  }
  m.open = true;
  m.Add(Crc32(plain), plain.size());
}

void TGzipJoiner::AppendPiece(const TDeflatePiece& piece) {
  TImpl& m = *impl_;
  std::string& out = m.Out();
  if (piece.PlainSize == 0) return;
  // The plain text before ends on a byte boundary, and what follows the
  // piece must not refer back into it.
  if (m.open) {
    try {
      m.deflater.Deflate({}, Z_FULL_FLUSH, out);
    } catch (const Exception& e) {
      m.Fail(e);
    }
    m.open = false;
  }
  out += piece.Deflated;
  m.Add(piece.Crc, piece.PlainSize);
}

void TGzipJoiner::Finish() {
  TImpl& m = *impl_;
  std::string& out = m.Out();
  // The final block: the plain text still held, or an empty one.
  try {
    m.deflater.Deflate({}, Z_FINISH, out);
  } catch (const Exception& e) {
    m.Fail(e);
  }
  // The trailer: CRC-32 and the length modulo 2^32.
  AppendLittleEndian(out, m.crc, 4);
  AppendLittleEndian(out, m.size, 4);
  m.out = nullptr;
}

void TGzipJoiner::Compress(std::string_view plain, std::string& out) {
  out.clear();
  Begin(out);
  AppendPlain(plain);
  Finish();
}

}  // namespace pv
