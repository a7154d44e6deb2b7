// The Access store on Debian's SQLite ODBC driver, for the tests and the
// benchmarks of the ODBC stores: the driver registered under a name of its
// own in a private driver list of the ODBC driver manager (ODBCSYSINI; no
// file under /etc is read or written), and the Access store with the
// keywords that SQLite does not understand replaced, so everything else of
// the Access store runs against a real ODBC driver (the todo application's
// tests run on it as on Firebird).
#pragma once

#include <dlfcn.h>
#include <locale.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>

#include "dbbackends/jetstore.h"
#include "dbframework/storeregistry.h"

namespace pv::testing {

inline constexpr const char* kSqliteDriverName = "PV SQLite3";

// Writes the driver list into folder and points the driver manager at it;
// before the first ODBC connection of the process.
inline void UseSqliteOdbcDriver(const std::string& folder, const std::string& driverLibrary) {
  std::ofstream(folder + "/odbcinst.ini") << "[" << kSqliteDriverName << "]\nDescription=SQLite 3 for the tests\n"
                                          << "Driver=" << driverLibrary << "\n";
  std::ofstream(folder + "/odbc.ini") << "";
  ::setenv("ODBCSYSINI", folder.c_str(), 1);
  ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
  ::setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
  // The driver manager converts text for drivers without wide functions
  // by the locale's character set; a Qt program runs with UTF-8.
  ::setlocale(LC_CTYPE, "C.UTF-8");
  // The driver manager unloads the driver with its last connection; kept
  // loaded, the driver's process-wide allocations stay attributable (and
  // suppressed, lsan_suppressions.cpp) instead of coming from nowhere, and
  // a benchmark does not measure loading it again.
  ::dlopen(driverLibrary.c_str(), RTLD_NOW | RTLD_NODELETE);
}

// The Access store on SQLite: the Access connection parameters with the
// SQLite driver in place of Access's and "Database" in place of "DBQ" (the
// driver ignores the others). "driver=" in the settings names another ODBC
// driver (for the failures of a missing one).
class TSqliteJetStore : public TSelvoJetStore {
 public:
  const char* ClassName() const override { return "TSqliteJetStore"; }
  // The back end's hook that draws a generator's next value, in the
  // tests' reach.
  using TSelvoJetStore::GeneratorNext;
  TOdbcParams ApplySettings(const TSettingsList& settings) const override {
    TOdbcParams params = TSelvoJetStore::ApplySettings(settings);
    const std::string driver = SettingValue(settings, "driver");
    for (TOdbcParam& p : params) {
      if (p.Key == "DRIVER") p.Value = driver.empty() ? std::string(kSqliteDriverName) : driver;
      if (p.Key == "DBQ") p.Key = "Database";
    }
    return params;
  }
  void DefineKeywords() override {
    TSelvoJetStore::DefineKeywords();
    TPropSet& d = *Dialect();
    d.SetByName("db.operator.upper", "UPPER");
    d.SetElementByName("db.operator.strcat", 2, "(%0:s || %1:s)");
    d.SetElementByName("db.operator.strcomp", 2, "(%s=%s)");
    // Access compares text without regard to case, SQLite's "=" heeds it.
    d.SetElementByName("db.operator.stricomp", 2, "(UPPER(%s)=UPPER(%s))");
    d.SetByName("db.type.memo", "TEXT");
    d.SetByName("db.type.blob", "BLOB");
    // SQLite updates from a subquery, not from a join (COLUMN it takes).
    d.SetElementByName("db.update.lookup", 2,
                       "UPDATE %0:s SET {update.column} = (SELECT s.{update.column} FROM %1:s s "
                       "WHERE s.{update.key} = %0:s.{update.key})");
  }
  // SQLite keeps any length in a column (and has no ALTER COLUMN).
  void WidenStringColumn(const std::string&, const std::string&, int) override {}
  // Registers the class with the store factory for "sqlite" and for files
  // with SQLite's header.
  static void Register() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    RegisterStoreClass(TStoreClass{[] { return std::unique_ptr<TSelvoSQLStore>(new TSqliteJetStore()); },
                                   [](std::string_view header) {
                                     return header.substr(0, 16) == std::string_view("SQLite format 3\0", 16);
                                   }},
                       "sqlite");
  }
};

// A connected store on a database file (created by the driver when new).
inline std::unique_ptr<TSqliteJetStore> NewSqliteStore(const std::string& path) {
  auto store = std::make_unique<TSqliteJetStore>();
  store->DatabaseName = path;
  store->Connect();
  return store;
}

}  // namespace pv::testing
