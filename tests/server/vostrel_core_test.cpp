// The Vostrel server without its window, on the embedded Firebird engine:
// settings, starting and stopping, the task-group commands, the
// authentication of requests, the server's pages through its generator,
// and two servers on one database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "dbbackends/firebird.h"
#include "dbframework/selvousers.h"
#include "foundation/errors.h"
#include "foundation/passwordhash.h"
#include "server/dbpelmar.h"
#include "server/servergen.h"
#include "server/todoapp.h"
#include "server/vostrel.h"
#include "tests/server/vostrel_fixture.h"

namespace pv::servertest {
namespace {

namespace fs = std::filesystem;

// ---- Settings ---------------------------------------------------------------------------

TEST(VostrelSettings, DefaultsAndValues) {
  // The XDG data folder is pointed at a fresh folder so that the default database path can be
  // predicted; the TEnvironment puts the variable back when the test ends.
  const std::string data = NewFolder("xdgdata");
  TEnvironment xdg("XDG_DATA_HOME", data);
  // A settings file that does not exist yields every default: the database goes under the data
  // folder, which is created for it, Windows authentication is off, the port is 8081 and there is
  // no certificate.
  const TVostrelSettings none = ReadVostrelSettings(NewFolder("nofile") + "/vostrel.ini");
  EXPECT_EQ(none.DBName, data + "/vostrel/vostrel.fdb");
  EXPECT_TRUE(fs::is_directory(data + "/vostrel")) << "the data folder is made for the database";
  EXPECT_FALSE(none.WindowsAuthentication);
  EXPECT_EQ(none.WindowsAuthenticationDomain, "");
  EXPECT_EQ(none.Port, 8081);
  EXPECT_EQ(none.CertificateFile, "");

  // Each case gives the [Options] lines and the WindowsAuthentication and Port they must produce.
  // The cases show that 1, -1 and TRUE read as true, that 0 and " false " with spaces read as
  // false, that an empty value gives false, and that Port=0 is accepted.
  struct {
    const char* lines;
    bool windows;
    int port;
  } const kCases[] = {
      {"WindowsAuthentication=1\r\n", true, 8081},       {"WindowsAuthentication=0\r\n", false, 8081},
      {"WindowsAuthentication=-1\r\n", true, 8081},      {"WindowsAuthentication=TRUE\r\n", true, 8081},
      {"WindowsAuthentication= false \r\n", false, 8081}, {"WindowsAuthentication=\r\nPort=9000\r\n", false, 9000},
      {"Port=0\r\n", false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines);
    // SettingsFile writes the lines under an [Options] header in a folder of their own, so no two
    // cases share a file.
    const TVostrelSettings s = ReadVostrelSettings(SettingsFile(c.lines));
    EXPECT_EQ(s.WindowsAuthentication, c.windows);
    EXPECT_EQ(s.Port, c.port);
  }
  // The text keys are taken as written, and the DBName given here replaces the default under the
  // XDG data folder.
  const TVostrelSettings full = ReadVostrelSettings(
      SettingsFile("DBName=/srv/team.fdb\r\nWindowsAuthenticationDomain=FIRMA\r\nCertificateFile=/etc/v.crt\r\n"
                   "KeyFile=/etc/v.key\r\n"));
  EXPECT_EQ(full.DBName, "/srv/team.fdb");
  EXPECT_EQ(full.WindowsAuthenticationDomain, "FIRMA");
  EXPECT_EQ(full.CertificateFile, "/etc/v.crt");
  EXPECT_EQ(full.KeyFile, "/etc/v.key");
}

// Each case is a value that must be refused, and the error must quote the key=value pair as
// written together with the file's path. The last case shows that values accepted one by one can
// still be refused together, with the memory key named.
TEST(VostrelSettings, ValuesThatAreNotWhatTheKeyNeedsAreErrorsNamingThem) {
  struct {
    const char* lines;
    const char* key;
    const char* value;
  } const kCases[] = {
      {"WindowsAuthentication=yes\r\n", "WindowsAuthentication", "yes"},
      {"WindowsAuthentication=1x\r\n", "WindowsAuthentication", "1x"},
      {"Port=http\r\n", "Port", "http"},
      {"Port=70000\r\n", "Port", "70000"},
      {"Port=-1\r\n", "Port", "-1"},
      {"PasswordIterations=0\r\n", "PasswordIterations", "0"},
      {"PasswordMemoryKiB=lots\r\n", "PasswordMemoryKiB", "lots"},
      {"PasswordParallelism=64\r\n", "PasswordParallelism", "64"},
      // Each within its range, together far beyond what one check may cost.
      {"PasswordMemoryKiB=1048576\r\nPasswordIterations=100\r\n", "PasswordMemoryKiB", "1048576"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines);
    const std::string file = SettingsFile(c.lines);
    // Reading must throw ESettingsError, and reaching ADD_FAILURE means the value was accepted; an
    // exception of any other type leaves the loop and fails the test.
    try {
      ReadVostrelSettings(file);
      ADD_FAILURE() << "accepted";
    } catch (const ESettingsError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(std::string(c.key) + "=" + c.value), std::string::npos) << message;
      EXPECT_NE(message.find(file), std::string::npos) << message;
    }
  }
}

// An empty [Options] section keeps kDefaultPasswordCost field by field, while the three keys set
// memory, iterations and parallelism each on their own.
TEST(VostrelSettings, ThePasswordCostDefaultsAndCanBeSet) {
  const TVostrelSettings none = ReadVostrelSettings(SettingsFile(""));
  EXPECT_EQ(none.PasswordCost.MemoryKiB, kDefaultPasswordCost.MemoryKiB);
  EXPECT_EQ(none.PasswordCost.Iterations, kDefaultPasswordCost.Iterations);
  EXPECT_EQ(none.PasswordCost.Parallelism, kDefaultPasswordCost.Parallelism);
  const TVostrelSettings set =
      ReadVostrelSettings(SettingsFile("PasswordMemoryKiB=65536\r\nPasswordIterations=3\r\nPasswordParallelism=2\r\n"));
  EXPECT_EQ(set.PasswordCost.MemoryKiB, 65536u);
  EXPECT_EQ(set.PasswordCost.Iterations, 3u);
  EXPECT_EQ(set.PasswordCost.Parallelism, 2u);
}

// With no vostrel.ini in the folder of the program path install/vostrel, the name falls to the XDG
// config folder, which is created. Once install/vostrel.ini exists, that file is chosen instead.
TEST(VostrelSettings, TheFileLivesBesideTheProgramOnlyWhenOneIsThere) {
  const std::string config = NewFolder("xdgconfig");
  TEnvironment xdg("XDG_CONFIG_HOME", config);
  const std::string install = NewFolder("install");
  EXPECT_EQ(VostrelSettingsFileName(install + "/vostrel"), config + "/vostrel/vostrel.ini");
  EXPECT_TRUE(fs::is_directory(config + "/vostrel"));
  WriteFile(install + "/vostrel.ini", "[Options]\r\n");
  EXPECT_EQ(VostrelSettingsFileName(install + "/vostrel"), install + "/vostrel.ini");
}

// Two halves: while FIREBIRD is set, the variable is kept and nothing is written under the data
// folder; once it is unset, the engine folder is made under the data folder and FIREBIRD is
// pointed at it.
TEST(VostrelSettings, TheSharedEngineGetsAConfigurationOfItsOwnUnlessOneIsNamed) {
  const std::string data = NewFolder("engine");
  TEnvironment xdg("XDG_DATA_HOME", data);
  {
    TEnvironment named("FIREBIRD", "/opt/firebird");
    UseSharedDatabaseEngine(SharedEngineFolder());
    EXPECT_EQ(std::string(std::getenv("FIREBIRD")), "/opt/firebird");
    EXPECT_FALSE(fs::exists(data + "/vostrel/firebird")) << "a configuration named by the environment is kept";
  }
  // `none` removes FIREBIRD for the rest of the test, so the unsetenv inside the loop works on a
  // variable whose lifetime this object governs.
  TEnvironment none("FIREBIRD", std::nullopt);
  const std::string folder = data + "/vostrel/firebird";
  // The call runs twice, with FIREBIRD unset each time, so the second call meets an already filled
  // folder and must still produce the same configuration.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ::unsetenv("FIREBIRD");
    UseSharedDatabaseEngine(SharedEngineFolder());
    ASSERT_NE(std::getenv("FIREBIRD"), nullptr);
    EXPECT_EQ(std::string(std::getenv("FIREBIRD")), folder);
    EXPECT_NE(ReadFile(folder + "/firebird.conf").find("ServerMode = SuperClassic"), std::string::npos);
    EXPECT_NE(ReadFile(folder + "/firebird.conf").find("DeadlockTimeout = 1\n"), std::string::npos)
        << "a killed process would stall the others for the engine's default 10 s";
    // The intl library must be a real, non-empty file rather than a symbolic link.
    EXPECT_FALSE(fs::is_symlink(folder + "/intl/libfbintl.so")) << "the engine refuses a link";
    EXPECT_GT(fs::file_size(folder + "/intl/libfbintl.so"), 0u);
    EXPECT_TRUE(fs::exists(folder + "/intl/fbintl.conf"));
  }
  // After both runs, no file ending in .tmp may remain anywhere under the engine folder.
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".tmp") left.push_back(entry.path().string());
  EXPECT_TRUE(left.empty()) << "no temporary file is left";
}

// ---- Starting and stopping -------------------------------------------------------------

TEST(VostrelStart, AnEmptyDatabaseGetsTheTodoTablesAndTheServerListens) {
  // TServer makes a fresh database and a settings file with Port=0, so the system picks a free
  // port; before the server starts, the caption is the bare name.
  TServer s;
  EXPECT_EQ(s.server.Caption(), "Vostrel");
  int started = 0;
  s.server.OnStarted = [&] { ++started; };
  s.server.StartServer(true);
  ASSERT_TRUE(s.server.Running());
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(fs::exists(s.path));
  EXPECT_EQ(s.server.Store().ExecuteScalar("SELECT VERSION FROM SLV$APPS WHERE APPID='TODO'").AsInteger(),
            TTodoApp::kVersion);
  EXPECT_TRUE(s.server.Groups().empty());
  EXPECT_GT(s.server.Port(), 0);
  EXPECT_EQ(s.server.Caption(), "Vostrel - " + s.path);
  EXPECT_EQ(s.server.IndexUrl(), "http://127.0.0.1:" + std::to_string(s.server.Port()) + "/pelmar/index.htm");
  EXPECT_EQ(s.server.Server().UrlPrefix, "pelmar");
  EXPECT_EQ(s.server.Server().DefaultDoc, "index.htm");
  EXPECT_FALSE(s.server.Server().AllowAnyPort);
  s.server.StartServer(true);
  EXPECT_EQ(started, 1) << "starting a running server does nothing";

  // StartServer(false) stops both the web server and the database, and Store() then throws instead
  // of returning a closed store.
  s.server.StartServer(false);
  EXPECT_FALSE(s.server.Running());
  EXPECT_FALSE(s.server.DatabaseOpen());
  EXPECT_THROW(s.server.Store(), Exception);
  s.server.StartServer(true);
  EXPECT_TRUE(s.server.Running()) << "a stopped server starts again";
}

// A first server holds a port so that one case can ask for it. In each case a fresh TVostrelServer
// must fail with a message containing the expected text, and must end neither running nor with its
// database open.
TEST(VostrelStart, AFailedStartSaysWhatFailedAndLeavesNothingOpen) {
  TServer first;
  first.server.StartServer(true);
  const std::string taken = std::to_string(first.server.Port());
  // The cases cover a bad boolean, database paths that cannot be opened, a DBName given as a
  // settings list with a password, a taken port and a certificate pair that does not exist. The
  // last two use made databases, so only the web server step can fail.
  struct {
    const char* what;
    std::string lines;
    const char* message;
  } const kCases[] = {
      {"bad boolean", "WindowsAuthentication=maybe\r\n", "WindowsAuthentication=maybe"},
      {"database in a missing folder", "DBName=" + pv::testing::TFirebirdFolder::Path() + "/missing/x.fdb\r\n",
       "Cannot open the database"},
      {"no back end", "DBName=" + pv::testing::TFirebirdFolder::Path() + "/team.txt\r\n", "Cannot open the database"},
      {"settings list with a password",
       "DBName=db=" + pv::testing::TFirebirdFolder::Path() + "/missing/x.fdb;password=TopSecret99\r\n",
       "password=***"},
      {"port taken", "DBName=" + MadeDatabase(NewDatabasePath("taken")) + "\r\nPort=" + taken + "\r\n",
       "Cannot start the web server on port"},
      {"certificate that cannot be used",
       "DBName=" + MadeDatabase(NewDatabasePath("tls")) + "\r\nPort=0\r\nCertificateFile=" + pv::testing::TFirebirdFolder::Path() +
           "/missing.crt\r\nKeyFile=" + pv::testing::TFirebirdFolder::Path() + "/missing.key\r\n",
       "Cannot start the web server on port"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TVostrelServer server(SettingsFile(c.lines));
    int stopping = 0;
    server.OnStopping = [&] { ++stopping; };
    try {
      server.StartServer(true);
      ADD_FAILURE() << "started";
    } catch (const Exception& e) {
      // The expected text must appear in the message, and the password check runs on every case,
      // not only on the settings-list case where "password=***" is expected.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // The message reaches the log and the tray's box: never the password.
      EXPECT_EQ(std::string(e.what()).find("TopSecret99"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(server.Running());
    EXPECT_FALSE(server.DatabaseOpen());
  }
  // The refused start on the taken port leaves the first server running.
  EXPECT_TRUE(first.server.Running()) << "the server on the port is untouched";
}

// OpenDatabase alone makes the group commands available without a web server, and Server() throws
// while no web server exists.
TEST(VostrelStart, TheAdministrationOpensTheDatabaseWithoutAWebServer) {
  TServer s;
  s.server.OpenDatabase();
  EXPECT_TRUE(s.server.DatabaseOpen());
  EXPECT_FALSE(s.server.Running());
  // A new group gets the default name, so FindGroup on that name returns its ID.
  const int32_t id = s.server.InsertGroup().ID;
  EXPECT_EQ(s.server.FindGroup(Cz("Nový úkolník")), id);
  EXPECT_EQ(s.server.App().GroupName(id), Cz("Nový úkolník"));
  EXPECT_THROW(s.server.Server(), Exception);
}

// ---- Task groups -----------------------------------------------------------------------

TEST(VostrelGroups, InsertsNameNewGroupsOneAfterTheOther) {
  // Each InsertGroup call takes the default name, with a number counting up from 1 added once the
  // name is taken, so the third call gives the name followed by 2.
  TServer s;
  s.server.OpenDatabase();
  int changes = 0;
  s.server.OnGroupsChanged = [&] { ++changes; };
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) names.push_back(s.server.InsertGroup().Name);
  EXPECT_EQ(names, (std::vector<std::string>{Cz("Nový úkolník"), Cz("Nový úkolník1"), Cz("Nový úkolník2")}));
  EXPECT_EQ(s.GroupNames(), names);
  // The check asks for at least three notifications, one per insert, and allows more.
  EXPECT_GE(changes, 3);
  for (const auto& row : s.server.Groups()) EXPECT_EQ(s.server.App().GroupName(row.ID), row.Name);
}

// The steps run in order on "Web", each starting from the name the previous step left. Quotes,
// slashes and backslashes are dropped and outer spaces trimmed. A name matching "Tisk" in any
// case, or one that cleans to empty, is refused and the name in force stays. "MEZERY" is accepted
// because it differs from the group's own name only in case.
TEST(VostrelGroups, RenamesFollowTheCleaningRules) {
  TServer s;
  s.server.OpenDatabase();
  const int32_t web = s.server.AddGroup("Web").ID;
  s.server.AddGroup("Tisk");
  struct {
    const char* edited;
    const char* result;
  } const kSteps[] = {
      {"O'Brien/Test", "OBrienTest"},    {"  Mezery  ", "Mezery"},       {"Tisk", "Mezery"},
      {"TISK", "Mezery"},                {"", "Mezery"},                 {" \\/\"' ", "Mezery"},
      {"MEZERY", "MEZERY"},              {"a\\b\"c", "abc"},             {"abc", "abc"},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.edited);
    EXPECT_EQ(s.server.RenameGroup(web, step.edited), step.result);
    EXPECT_EQ(s.server.App().GroupName(web), step.result) << "the database has the name in force";
    EXPECT_EQ(s.server.FindGroup(step.result), web);
    // DocumentPathForName must give the same path that GroupPath builds from the ID and the name
    // in force.
    EXPECT_EQ(s.server.DocumentPathForName(step.result), GroupPath(web, step.result));
  }
  // The other group keeps its name through all the refused renames.
  EXPECT_EQ(s.server.App().GroupName(s.server.FindGroup("Tisk")), "Tisk");
}

// AddGroup cleans names as a rename does, so "O'Brien" is stored as "OBrien". A name equal to it
// ignoring case, or one that cleans to empty, throws and adds nothing.
TEST(VostrelGroups, AddRefusesNamesThatAreEmptyOrTaken) {
  TServer s;
  s.server.OpenDatabase();
  s.server.AddGroup("O'Brien");
  EXPECT_EQ(s.GroupNames(), std::vector<std::string>{"OBrien"});
  EXPECT_THROW(s.server.AddGroup("obrien"), Exception);
  EXPECT_THROW(s.server.AddGroup(" / "), Exception);
  EXPECT_EQ(s.GroupNames(), std::vector<std::string>{"OBrien"});
}

// An ID 100 past the only group names no group, and each command must throw an error containing
// that number.
TEST(VostrelGroups, CommandsOnANumberThatIsNoGroupAreErrors) {
  TServer s;
  s.server.OpenDatabase();
  const int32_t web = s.server.AddGroup("Web").ID;
  const int32_t none = web + 100;
  const std::string file = NewFolder("nogroup") + "/x.pelmar";
  // Each command is wrapped in a lambda so that one loop can check them all.
  const std::vector<std::pair<const char*, std::function<void()>>> kCommands = {
      {"rename", [&] { s.server.RenameGroup(none, "Jiny"); }},
      {"export", [&] { s.server.ExportGroup(none, file); }},
      {"import", [&] { s.server.ImportGroup(none, file); }},
      {"delete", [&] { s.server.DeleteGroup(none); }},
  };
  for (const auto& [what, command] : kCommands) {
    SCOPED_TRACE(what);
    try {
      command();
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(std::to_string(none)), std::string::npos) << e.what();
    }
  }
  // The refused export writes no file, and the refused commands leave the one group as it was.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(s.GroupNames(), std::vector<std::string>{"Web"});
}

// Tasks are added through the source group's open document, exported to a file and imported into
// the target group, and then the source group is deleted.
TEST(VostrelGroups, ExportImportAndDeleteGoThroughTheServer) {
  TServer s;
  s.server.OpenDatabase();
  const int32_t from = s.server.AddGroup("Zdroj").ID;
  const int32_t to = s.server.AddGroup("Cil").ID;
  // OpenGroupDocument takes the path built from the ID and the name, and it must succeed before
  // Document() can be used.
  ASSERT_TRUE(s.server.OpenGroupDocument(GroupPath(from, "Zdroj")));
  AddTask(*s.server.Document(), "first");
  AddTask(*s.server.Document(), Cz("druhý úkol"));
  const std::string file = NewFolder("export") + "/zdroj.pelmar";
  s.server.ExportGroup(from, file);
  EXPECT_TRUE(fs::exists(file));
  s.server.ImportGroup(to, file);
  EXPECT_EQ(s.server.Document(), nullptr) << "a command that changes groups closes the open one";
  // texts reads the Notes of a group's tasks ordered by Num, with the group ID bound to %d, so
  // that two groups can be compared in task order.
  auto texts = [&](int32_t group) {
    std::vector<std::string> values;
    auto rows = s.server.App().Execute("select Notes from Task where GroupID=%d order by Num", efReadOnly,
                                       {TVariant(group)});
    for (; !rows->Eof(); rows->Next()) values.push_back(rows->Fields(0).AsString());
    return values;
  };
  // The imported group holds the same two texts in the same order.
  EXPECT_EQ(texts(to), texts(from));
  EXPECT_EQ(texts(to).size(), 2u);
  s.server.DeleteGroup(from);
  EXPECT_EQ(s.GroupNames(), std::vector<std::string>{"Cil"});
  // Deleting the group also removes its tasks, since the query on its ID returns none.
  EXPECT_TRUE(texts(from).empty());
}

}  // namespace
}  // namespace pv::servertest
