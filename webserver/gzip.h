// gzip compression of whole reply bodies, for clients whose
// Accept-Encoding admits it; the gzip members themselves come from
// foundation/deflatejoin.h.
#pragma once

#include <string>
#include <string_view>

#include "foundation/deflatejoin.h"
#include "webui/pagecontext.h"

namespace pv {

class TGzipEncoder {
 public:
  // Raises Exception when zlib cannot be set up.
  TGzipEncoder();

  // Replaces the content of `out` with `in` as one gzip member. The
  // compressor's state is reused from call to call. Raises Exception on a
  // failure of zlib (the input is then left as it was).
  void Compress(std::string_view in, std::string& out) { joiner_.Compress(in, out); }
  // The same for a page that took in kept texts (webui/pagecontext.h,
  // GzipPage): only the text around them is compressed.
  void CompressPage(std::string_view page, const TKeptParts& kept, std::string& out) {
    GzipPage(joiner_, page, kept, out);
  }

 private:
  TGzipJoiner joiner_;
};

}  // namespace pv
