// Which database a name opens: a server's alias ("host:alias"), a local
// file, and no silent new file when creating is off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dbbackends/sqlquery.h"
#include "fb_server_fixture.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

TEST(FirebirdSettings, AServersAliasAndWhatStaysLocal) {
  struct Case {
    const char* name;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"server:todo", "server", 0, "todo"},
      {"db.example.org:team.fdb", "db.example.org", 0, "team.fdb"},
      {"localhost/3051:todo", "localhost", 3051, "todo"},
      {"C:todo.fdb", "", 0, "C:todo.fdb"},             // a drive, not a host
      {"server:data/todo.fdb", "", 0, "server:data/todo.fdb"},  // a slash after the colon: a path
      {"server:data\\todo.fdb", "", 0, "server:data\\todo.fdb"},
      {"/srv/todo:x.fdb", "", 0, "/srv/todo:x.fdb"},
      {"server:", "", 0, "server:"},
  };
  for (const auto& tc : cases) {
    const TFirebirdSettings s = ParseFirebirdSettings(tc.name);
    EXPECT_EQ(s.Host, tc.host) << tc.name;
    EXPECT_EQ(s.Port, tc.port) << tc.name;
    EXPECT_EQ(s.Path, tc.path) << tc.name;
  }
}

TEST(DatabaseName, TheNameAsMessagesShowItHidesOnlyThePassword) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"/srv/todo.fdb", "/srv/todo.fdb"},
      {"server:todo", "server:todo"},
      {"/srv/a;b=c.fdb", "/srv/a;b=c.fdb"},  // "=" but a file: shown as the list reads it
      {"host=db;password=TopSecret99;db=/srv/todo.fdb", "host=db;password=***;db=/srv/todo.fdb"},
      {"DSN=team; PWD = x;UID=jana", "DSN=team;PWD=***;UID=jana"},
      {"password=", "password=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(DatabaseNameForDisplay(c.name), c.shown) << c.name;
}

TEST(FirebirdStore, AMissingFileIsAnErrorWhenCreatingIsOff) {
  const std::string path = testing::NewDatabasePath("missing");
  TSelvoIBStore store;
  store.DatabaseName = path;
  store.CreateMissingFile = false;
  try {
    store.Connect();
    ADD_FAILURE() << "connected";
  } catch (const ESelvoError& e) {
    EXPECT_NE(std::string(e.what()).find("The database file " + path + " does not exist"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(store.Connected());
  EXPECT_FALSE(fs::exists(path)) << "a file was made";
  store.CreateMissingFile = true;
  ASSERT_NO_THROW(store.Connect());
  EXPECT_TRUE(fs::exists(path));
}

// The private server with an alias of its database in databases.conf
// (the server reads the file again when it changes).
class AliasServer : public testing::PrivateServer {
 protected:
  void SetUp() override {
    PrivateServer::SetUp();
    if (HasFatalFailure()) return;
    std::ofstream(dir_ + "/databases.conf") << "teamtodo = " << Database() << "\n";
  }
};

TEST_F(AliasServer, HostColonAliasOpensTheServersDatabase) {
  // A row written through the database's path is read through its alias.
  {
    TSelvoIBStore store;
    store.DatabaseName = "db=" + Remote() + ";password=" + testing::kPassword;
    ASSERT_NO_THROW(store.Connect());
    store.Execute("CREATE TABLE ALIASED (N INTEGER)", efNoResult);
    store.Execute("INSERT INTO ALIASED (N) VALUES (42)", efNoResult);
  }
  TSelvoIBStore store;
  store.DatabaseName = "db=localhost/" + std::to_string(port_) + ":teamtodo;password=" + testing::kPassword;
  store.CreateMissingFile = false;
  ASSERT_NO_THROW(store.Connect());
  EXPECT_EQ(store.Settings().Host, "localhost");
  EXPECT_EQ(store.Settings().Path, "teamtodo");
  auto rows = store.Execute("SELECT N FROM ALIASED", efReadOnly);
  ASSERT_TRUE(rows && !rows->Eof());
  EXPECT_EQ(rows->Fields(0).AsInteger(), 42);
  EXPECT_FALSE(fs::exists("localhost/" + std::to_string(port_) + ":teamtodo")) << "read as a local file";
}

}  // namespace
}  // namespace pv
