// TVostrelServer::CreateDatabase: the database the settings name, made
// with the todo tables, or nothing at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/server/vostrel_fixture.h"

namespace pv::servertest {
namespace {

namespace fs = std::filesystem;

TEST(VostrelCreateDatabase, MakesTheNamedDatabaseOrLeavesNoFile) {
  const std::string db = NewDatabasePath("created");
  const std::string settings = SettingsFile("DBName=" + db + "\r\nPort=0\r\n");
  {
    // The todo application's scripts are missing: the install fails.
    TVostrelServer failing(settings);
    failing.ResourceDir = NewFolder("no-scripts");
    EXPECT_THROW(failing.CreateDatabase(), Exception);
    EXPECT_FALSE(failing.DatabaseOpen());
  }
  EXPECT_FALSE(fs::exists(db)) << "a half-made database was left";
  {
    TVostrelServer server(settings);
    server.CreateDatabase();
    EXPECT_TRUE(server.DatabaseOpen());
    EXPECT_NE(server.AddGroup("Prvni").ID, 0);
  }
  TVostrelServer again(settings);
  try {
    again.CreateDatabase();
    ADD_FAILURE() << "made twice";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("The database " + db + " exists already"), std::string::npos) << e.what();
  }
  again.OpenDatabase();
  EXPECT_NE(again.FindGroup("Prvni"), 0) << "the database was replaced";
}

}  // namespace
}  // namespace pv::servertest
