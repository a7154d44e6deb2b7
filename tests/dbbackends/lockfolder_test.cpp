// The embedded engine's lock folder is the database's own: an inherited
// FIREBIRD_LOCK that names another folder is refused, naming both (two
// processes on one file with two lock folders would corrupt it). Run in
// peer processes: the engine reads the folder once per process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fb_fixture.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

TEST(LockFolder, AnInheritedFolderMustBeTheDatabasesOwn) {
  const std::string folder = testing::TFirebirdFolder::Path() + "/lockfolder";
  const std::string elsewhere = testing::TFirebirdFolder::Path() + "/elsewhere";
  fs::create_directories(folder);
  fs::create_directories(elsewhere);
  const std::string db = folder + "/locks.fdb";
  struct Case {
    const char* what;
    std::string lock;
    bool opens;
  } cases[] = {
      {"none inherited", "", true},
      {"the database's own, spelled otherwise", folder + "/./.firebird-lock/", true},
      {"another folder", elsewhere, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TChild peer(PV_DB_PEER, {"sessions", db}, {"FIREBIRD=", "FIREBIRD_LOCK=" + c.lock});
    const std::string line = peer.Line(60000);
    const int status = peer.Wait();
    if (c.opens) {
      EXPECT_EQ(line.rfind("sessions ", 0), 0u) << line;
      EXPECT_EQ(status, 0);
      continue;
    }
    EXPECT_EQ(status, 1) << line;
    EXPECT_NE(line.find("FIREBIRD_LOCK names the lock folder " + elsewhere), std::string::npos) << line;
    EXPECT_NE(line.find("keeps its locks in " + folder + "/.firebird-lock"), std::string::npos) << line;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "the engine used the other folder";
  }
}

}  // namespace
}  // namespace pv
