// Fuzz target: the table packet reader. Any input must load or raise one of
// the system's exceptions; the sanitizers catch every crash and overrun.
#include <cstddef>
#include <cstdint>

#include "foundation/errors.h"
#include "foundation/memtable.h"
#include "foundation/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pv::TMemoryStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
  pv::TMemTable table("Fuzz");
  try {
    table.LoadFromStream(stream);
  } catch (const pv::Exception&) {
  }
  // A loaded (or partly loaded) table must be usable: walk it and save it.
  if (table.Active()) {
    for (table.First(); !table.Eof(); table.Next()) {
      for (int i = 0; i < table.FieldCount(); ++i) (void)table.Fields(i).AsString();
    }
    pv::TMemoryStream out;
    table.SaveToStream(out);
  }
  return 0;
}
