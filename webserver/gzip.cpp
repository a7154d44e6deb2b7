#include "webserver/gzip.h"

#include <zlib.h>

#include <climits>

#include "foundation/errors.h"

namespace pv {

namespace {

// The fastest level: pages are generated one at a time and every other
// client waits while one is compressed; HTML tables still shrink to a
// fraction of their size.
constexpr int kLevel = Z_BEST_SPEED;
// 15 bits of window, plus 16 for a gzip header and trailer instead of zlib's.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

struct TGzipEncoder::TImpl {
  z_stream stream{};
};

TGzipEncoder::TGzipEncoder() : impl_(std::make_unique<TImpl>()) {
  if (deflateInit2(&impl_->stream, kLevel, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Exception("Cannot set up gzip compression");
}

TGzipEncoder::~TGzipEncoder() { deflateEnd(&impl_->stream); }

void TGzipEncoder::Compress(std::string_view in, std::string& out) {
  z_stream& z = impl_->stream;
  if (in.size() > UINT_MAX / 2 || deflateReset(&z) != Z_OK)
    throw Exception("Cannot compress a reply of " + std::to_string(in.size()) + " bytes");
  // deflateBound covers the gzip header and trailer: one call finishes.
  out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  if (result != Z_STREAM_END) {
    out.clear();
    throw Exception("gzip compression failed");
  }
  out.resize(z.total_out);
}

}  // namespace pv
