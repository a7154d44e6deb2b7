// gzip compression of generated pages, for clients whose Accept-Encoding
// admits it; the gzip members themselves come from foundation/
// deflatejoin.h.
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

  // Replaces the content of `out` with the page as one gzip member; its
  // kept texts (webui/pagecontext.h, GzipPage) are joined in as their
  // deflate pieces, only the text around them is compressed. The
  // compressor's state is reused from call to call. Raises Exception on a
  // failure of zlib (the page is then left as it was).
  void Compress(std::string_view page, const TKeptParts& kept, std::string& out) {
    GzipPage(joiner_, page, kept, out);
  }

 private:
  TGzipJoiner joiner_;
};

}  // namespace pv
