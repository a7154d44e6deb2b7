// gzip compression of reply bodies (zlib), for clients whose
// Accept-Encoding admits it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace pv {

class TGzipEncoder {
 public:
  // Raises Exception when zlib cannot be set up.
  TGzipEncoder();
  ~TGzipEncoder();
  TGzipEncoder(const TGzipEncoder&) = delete;
  TGzipEncoder& operator=(const TGzipEncoder&) = delete;

  // Replaces the content of `out` with `in` as one gzip member. The
  // compressor's state is reused from call to call. Raises Exception on a
  // failure of zlib (the input is then left as it was).
  void Compress(std::string_view in, std::string& out);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace pv
