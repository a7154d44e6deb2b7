#include "webui/czwords.h"

#include "foundation/text.h"

namespace pv {

const std::string& CzText(CzWord word) {
  // Written in UTF-8 here; pages are CP1250.
  static const std::string texts[] = {
      Utf8ToCp1250("Projekty"),        Utf8ToCp1250("Úkoly"),
      Utf8ToCp1250("Aktuální"),        Utf8ToCp1250("Vyřešené"),
      Utf8ToCp1250("Historie"),        Utf8ToCp1250("Konkrétní úkoly"),
      Utf8ToCp1250("Přehled"),         Utf8ToCp1250("Řešitel"),
      Utf8ToCp1250("Vyřešeno"),        Utf8ToCp1250("Uzavřeno"),
      Utf8ToCp1250("Trvání"),          Utf8ToCp1250("Hledat"),
      Utf8ToCp1250("Nic nenalezeno"),  Utf8ToCp1250("Nalezeno"),
  };
  return texts[static_cast<int>(word)];
}

}  // namespace pv
