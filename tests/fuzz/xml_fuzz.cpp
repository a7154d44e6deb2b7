// Fuzz target for the XML reader: any bytes either load or raise EXmlError,
// in every reading mode, and a tree that loads reads back as the same tree
// once written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dbframework/xmldoc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (int mode = 0; mode < 4; ++mode) {
    pv::TXMLDocument doc;
    doc.PreserveWhiteSpace = (mode & 1) != 0;
    doc.MixedContent = (mode & 2) != 0;
    try {
      doc.LoadFromString(text);
    } catch (const pv::EXmlError&) {
      continue;
    }
    (void)doc.Root().GetText(false);
    for (bool format : {false, true}) {
      // Indentation adds white space runs that a reader keeping white
      // space would see.
      if (format && doc.PreserveWhiteSpace) continue;
      doc.FormatOutput = format;
      pv::TXMLDocument again;
      again.PreserveWhiteSpace = doc.PreserveWhiteSpace;
      again.MixedContent = doc.MixedContent;
      again.LoadFromString(doc.SaveToString());
      if (!pv::SameXmlTree(doc.Root(), again.Root())) std::abort();
    }
  }
  return 0;
}
