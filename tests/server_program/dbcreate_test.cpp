// No silent new database: a database the settings name must exist, the
// default one is made on its first start, and `vostrel db create` makes
// the one the settings name, with the todo tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_fixture.h"

namespace pv::programtest {
namespace {

// True when part appears anywhere in text; an empty part always matches, because find of an empty
// string returns 0.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DatabaseName, AMissingFileIsAnErrorNamingItsPath) {
  THome home;
  const std::string missing = home.Dir + "/data/tpyo.fdb";
  home.WriteSettings("DBName=" + missing + "\n", false);
  // Both a one-shot command and the headless server (port 0, so any free port) are run against the
  // missing file. Each must exit 1, name the path, point to "db create", and leave no file behind.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"group", "list"},
                                               std::vector<std::string>{"--serve", "--port", "0"}}) {
    const TRun run = Vostrel(home, args);
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_TRUE(Contains(run.output, missing + " does not exist")) << run.output;
    EXPECT_TRUE(Contains(run.output, "db create")) << run.output;
    EXPECT_FALSE(fs::exists(missing)) << "a new, empty database was made";
  }
}

TEST(DatabaseName, TheDefaultDatabaseIsMadeOnItsFirstStart) {
  THome home;
  // Only the "[Options]" header is written, with no DBName, so the program falls back to its
  // default database. The expected path is under Dir/share because Env sets XDG_DATA_HOME there.
  home.WriteSettings("", false);
  const TRun run = Vostrel(home, {"group", "add", "Prvni"});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(fs::exists(home.Dir + "/share/vostrel/vostrel.fdb"));
}

TEST(DatabaseName, DbCreateMakesTheNamedDatabaseOnceWithTheTodoTables) {
  THome home;
  const std::string fresh = home.Dir + "/data/fresh.fdb";
  home.WriteSettings("DBName=" + fresh + "\n", false);
  const TRun created = Vostrel(home, {"db", "create"});
  EXPECT_EQ(created.code, 0) << created.output;
  EXPECT_TRUE(Contains(created.output, "Database " + fresh + " created")) << created.output;
  ASSERT_TRUE(fs::exists(fresh));
  EXPECT_EQ(Vostrel(home, {"group", "add", "Tym"}).code, 0);
  const TRun listed = Vostrel(home, {"group", "list"});
  EXPECT_TRUE(Contains(listed.output, "Tym")) << listed.output;

  // The size is taken before the second create. An equal size afterwards, together with "Tym"
  // still being listed, shows the refused create left the existing file untouched.
  const auto size = fs::file_size(fresh);
  const TRun again = Vostrel(home, {"db", "create"});
  EXPECT_EQ(again.code, 1) << again.output;
  EXPECT_TRUE(Contains(again.output, "The database " + fresh + " exists already")) << again.output;
  EXPECT_TRUE(Contains(Vostrel(home, {"group", "list"}).output, "Tym")) << "the database was replaced";
  EXPECT_EQ(fs::file_size(fresh), size);

  // A name ending in ".mdb" is not a Firebird database, so "db create" must refuse it with exit 1
  // rather than make anything.
  home.WriteSettings("DBName=" + home.Dir + "/data/team.mdb\n", false);
  const TRun other = Vostrel(home, {"db", "create"});
  EXPECT_EQ(other.code, 1) << other.output;
  EXPECT_TRUE(Contains(other.output, "Only Firebird databases")) << other.output;
}

}  // namespace
}  // namespace pv::programtest
