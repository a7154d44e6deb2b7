// gzip members joined from pieces compressed apart (zlib). A page whose
// larger part stays the same from request to request (the kept rows of a
// list page) keeps that part compressed once, as a piece; for each request
// only the text around it is compressed, and the member is put together
// from a gzip header, the deflate bytes of everything in order, a final
// empty block, the CRC-32 of the whole (combined from the parts' CRCs) and
// the whole length. Inflated, the member is exactly the parts' plain
// bytes one after another.
//
// A piece is a raw deflate stream of its own ended with a full flush: it
// ends on a byte boundary, has no final block and never refers back to
// bytes before it, so pieces can stand after anything and the inflater
// reads them all as one stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pv {

// zlib's default level: a piece is compressed once and sent many times, so
// its size counts more than the time it takes.
inline constexpr int kDeflatePieceLevel = 6;

// Text compressed on its own, ready to be joined into a gzip member.
struct TDeflatePiece {
  std::string Deflated;    // raw deflate blocks, byte-aligned, no final block
  uint32_t Crc = 0;        // CRC-32 of the plain bytes
  uint64_t PlainSize = 0;  // how many plain bytes

  bool operator==(const TDeflatePiece&) const = default;
};

// The piece of `plain`, from a fresh compressor at `level` (0 to 9; 0
// stores). An empty text gives an empty piece. Raises Exception on a
// failure of zlib.
TDeflatePiece MakeDeflatePiece(std::string_view plain, int level = kDeflatePieceLevel);

// Writes one gzip member at a time: Begin, then plain texts and pieces in
// the order of the content, then Finish. Plain texts that follow each
// other are compressed as one stretch; each stretch is compressed on the
// spot at the joiner's level, its compressor reused from member to member.
// A zlib failure raises Exception and takes out back to its length before
// Begin (the member is dropped); the joiner then waits for a new Begin.
class TGzipJoiner {
 public:
  // `level` is for the plain texts (0 to 9). For the few kilobytes around
  // kept rows, 0 (stored) is three to four times faster than compressing
  // them (7-10 against 27-31 µs for a 2.7 MB page) and makes the member
  // 0.5% larger: each compressed stretch costs some 10 µs, however short.
  // Raises Exception when zlib cannot be set up.
  explicit TGzipJoiner(int level = kDeflatePieceLevel);
  ~TGzipJoiner();
  TGzipJoiner(const TGzipJoiner&) = delete;
  TGzipJoiner& operator=(const TGzipJoiner&) = delete;

  // Starts a member at the end of out (what out holds stays before it).
  // out must live until Finish; nothing else may change it meanwhile.
  void Begin(std::string& out);
  void AppendPlain(std::string_view plain);
  // The piece's bytes are copied into out once.
  void AppendPiece(const TDeflatePiece& piece);
  // Ends the member: out is then complete.
  void Finish();

  // The member of `plain` alone in place of what out held.
  void Compress(std::string_view plain, std::string& out);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace pv
