// A database on a Firebird server named by an alias of the server's
// databases.conf ("host:alias"): `vostrel db create` makes it there with
// the todo tables, and the commands work on it; the name is never taken
// for a local file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "program_fixture.h"
#include "tests/dbbackends/fb_server_fixture.h"

namespace pv::programtest {
namespace {

using ServerAlias = testing::PrivateServer;

TEST_F(ServerAlias, DbCreateAndTheCommandsThroughTheAlias) {
  // The server reads databases.conf again when it changes.
  std::ofstream(dir_ + "/databases.conf") << "teamtodo = " << dir_ << "/team.fdb\n";
  THome home;
  home.WriteSettings("DBName=password=" + std::string(testing::kPassword) + ";db=localhost/" + std::to_string(port_) +
                         ":teamtodo\n",
                     false);
  const TRun missing = Vostrel(home, {"group", "list"});
  EXPECT_EQ(missing.code, 1) << missing.output;
  EXPECT_FALSE(fs::exists(dir_ + "/team.fdb"));

  const TRun created = Vostrel(home, {"db", "create"});
  ASSERT_EQ(created.code, 0) << created.output;
  EXPECT_TRUE(fs::exists(dir_ + "/team.fdb")) << "made by the server under its alias";
  EXPECT_EQ(Vostrel(home, {"group", "add", "Tym"}).code, 0);
  const TRun listed = Vostrel(home, {"group", "list"});
  EXPECT_NE(listed.output.find("Tym"), std::string::npos) << listed.output;
  EXPECT_EQ(Vostrel(home, {"db", "create"}).code, 1) << "the server refuses a database that exists";
  EXPECT_NE(Vostrel(home, {"group", "list"}).output.find("Tym"), std::string::npos);
  for (const auto& entry : fs::directory_iterator(home.Dir))
    EXPECT_EQ(entry.path().filename().string().find("teamtodo"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace pv::programtest
