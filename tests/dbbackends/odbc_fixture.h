// What the tests of the ODBC stores share: a folder of this test process
// for database files and for the driver list of the ODBC driver manager,
// with the SQLite ODBC driver registered there (sqlite_jet_store.h).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "sqlite_jet_store.h"

namespace pv::testing {

class TOdbcFolder : public ::testing::Environment {
 public:
  static const std::string& Path() {
    static std::string path = [] {
      std::string tmpl = (std::filesystem::temp_directory_path() / "pvodbc.XXXXXX").string();
      const char* made = ::mkdtemp(tmpl.data());
      return std::string(made ? made : "");
    }();
    return path;
  }
  void SetUp() override { UseSqliteOdbcDriver(Path(), PV_SQLITE_ODBC_DRIVER); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(Path(), ec);
  }
};

inline auto* const kOdbcEnvironment = ::testing::AddGlobalTestEnvironment(new TOdbcFolder);

// A file name in the folder, unique within the process.
inline std::string NewOdbcPath(const std::string& stem, const std::string& ext = ".sqlite") {
  static int counter = 0;
  return TOdbcFolder::Path() + "/" + stem + std::to_string(++counter) + ext;
}

}  // namespace pv::testing
