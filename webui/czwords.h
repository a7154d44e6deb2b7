// The Czech words the list pages and the task pages share in their
// navigation lines, command rows, column headings and search box, in code
// page 1250.
#pragma once

#include <string>

namespace pv {

enum class CzWord {
  Projects,      // "Projekty"
  Tasks,         // "Úkoly"
  Current,       // "Aktuální"
  Resolved,      // "Vyřešené"
  History,       // "Historie"
  PendingTasks,  // "Konkrétní úkoly"
  Overview,      // "Přehled"
  Solver,        // "Řešitel"
  ResolvedOn,    // "Vyřešeno"
  ClosedOn,      // "Uzavřeno"
  Duration,      // "Trvání"
  Search,        // "Hledat"
  NothingFound,  // "Nic nenalezeno"
  Found,         // "Nalezeno"
};

// The word in code page 1250.
const std::string& CzText(CzWord word);

}  // namespace pv
