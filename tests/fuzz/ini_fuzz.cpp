// Fuzz target for the settings reader: any bytes must parse without a
// crash, and the written form of what was read must read back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/inifiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  pv::TMemIniFile ini("");
  ini.SetText(text);
  const std::string written = ini.GetText();
  for (const std::string& section : ini.ReadSections())
    for (const std::string& key : ini.ReadSection(section)) (void)ini.ReadInteger(section, key, 0);
  pv::TMemIniFile again("");
  again.SetText(written);
  if (again.GetText() != written) std::abort();
  return 0;
}
