// What the tests of the Firebird store share: a folder of this test
// process for its databases (the embedded engine keeps the locks of one
// process in one folder beside them), removed when the process ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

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

// The event loop that database events arrive through: runs it until the
// condition holds or the time is up; answers the condition.
inline bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  static int argc = 1;
  static char name[] = "test_dbbackends";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace pv::testing
