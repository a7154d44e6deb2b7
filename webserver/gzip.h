// gzip compression of whole reply bodies, for clients whose
// Accept-Encoding admits it; the gzip members themselves come from
// foundation/deflatejoin.h.
#pragma once

#include <string>
#include <string_view>

#include "foundation/deflatejoin.h"

namespace pv {

class TGzipEncoder {
 public:
  // Raises Exception when zlib cannot be set up.
  TGzipEncoder();

  // Replaces the content of `out` with `in` as one gzip member. The
  // compressor's state is reused from call to call. Raises Exception on a
  // failure of zlib (the input is then left as it was).
  void Compress(std::string_view in, std::string& out) { joiner_.Compress(in, out); }

 private:
  TGzipJoiner joiner_;
};

}  // namespace pv
