// What the tests of the Firebird store share: a folder of this test
// process for its databases (the embedded engine keeps the locks of one
// process in one folder beside them), removed when the process ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "dbbackends/ibstore.h"

namespace pv::testing {

class TFirebirdFolder : public ::testing::Environment {
 public:
  static const std::string& Path() {
    static std::string path = [] {
      std::string tmpl = (std::filesystem::temp_directory_path() / "pvfb.XXXXXX").string();
      const char* made = ::mkdtemp(tmpl.data());
      return std::string(made ? made : "");
    }();
    return path;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(Path(), ec);
  }
};

// A database file name in the folder, unique within the process.
inline std::string NewDatabasePath(const std::string& stem) {
  static int counter = 0;
  return TFirebirdFolder::Path() + "/" + stem + std::to_string(++counter) + ".fdb";
}

// A connected store on a fresh database.
inline std::unique_ptr<TSelvoIBStore> NewStore(const std::string& path) {
  auto store = std::make_unique<TSelvoIBStore>();
  store->DatabaseName = path;
  store->Connect();
  return store;
}

}  // namespace pv::testing
