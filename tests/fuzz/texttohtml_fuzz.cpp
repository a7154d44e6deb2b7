// Fuzz target for the note text converter: whatever a note holds, the
// converted text may carry only the permitted tags, line breaks and the
// converter's own anchors (quoted URLs without quotes or script schemes),
// in every mode and with or without task links. The first byte chooses the
// mode; the rest is the note.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/webui/textformat_markup_check.h"
#include "webui/textformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  pv::TTodoLinkResolver resolver;
  if (mode & 4) {
    const std::string prefix = (mode & 8) ? "../" : "";
    resolver = [prefix](const std::string& ref) { return pv::TodoLinkUrl(prefix, ref); };
  }
  const std::string html = (mode & 16) ? pv::Summary(text, mode & 32, resolver)
                                       : pv::TextToHtml(text, mode & 1, mode & 2, resolver);
  const std::string problem = pv::markup_check::CheckConverted(html);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
