// The database's sessions from the command line: `vostrel db sessions`
// lists them with owner, age and locks; `vostrel db unlock` removes one an
// administrator knows is dead, never one whose owner is proven alive. A
// killed server's session is removed by the next process that connects.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "dbbackends/ibstore.h"
#include "program_fixture.h"
#include "server/admin.h"
#include "server/vostrel.h"

namespace pv::programtest {
namespace {

// The listing's line of a session, "" when none.
std::string SessionLine(const std::string& listing, int32_t session) {
  const std::regex line("(^|\n)( *" + std::to_string(session) + "  [^\n]*)");
  std::smatch m;
  return std::regex_search(listing, m, line) ? std::string(m[2]) : std::string();
}

// The session number of the listing's line that holds `part`; 0 when none.
int32_t SessionWith(const std::string& listing, const std::string& part) {
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (line.find(part) != std::string::npos) return std::atoi(line.c_str());
  return 0;
}

TEST(DatabaseSessions, ListedWithTheirOwnersAndUnlockedOnlyWhenNotAlive) {
  THome home;
  ASSERT_EQ(Vostrel(home, {"group", "add", "Spolecny"}).code, 0);
  TServing server(home);
  ASSERT_TRUE(server.Started()) << server.Output;
  const std::string owner = "process " + std::to_string(server.Pid());

  TRun listed = Vostrel(home, {"db", "sessions"});
  ASSERT_EQ(listed.code, 0) << listed.output;
  const int32_t served = SessionWith(listed.output, owner);
  ASSERT_NE(served, 0) << listed.output;
  const std::string line = SessionLine(listed.output, served);
  EXPECT_NE(line.find(" alive "), std::string::npos) << line;
  EXPECT_NE(line.find("apps SLV,TODO"), std::string::npos) << line;
  EXPECT_TRUE(std::regex_search(line, std::regex(R"(  \d\d:\d\d:\d\d  )"))) << "its age: " << line;
  EXPECT_NE(listed.output.find(" this "), std::string::npos) << "the listing's own session: " << listed.output;

  TRun refused = Vostrel(home, {"db", "unlock", std::to_string(served)});
  EXPECT_EQ(refused.code, kAdminFailed);
  EXPECT_NE(refused.output.find("which is alive"), std::string::npos) << refused.output;
  EXPECT_EQ(Vostrel(home, {"db", "unlock", "x"}).code, kAdminFailed);

  // A session of a process in another PID namespace (a container), with a
  // lock: written by this process through the same shared engine.
  UseSharedDatabaseEngine(home.Dir + "/share/vostrel/firebird");
  {
    TSelvoIBStore store;
    store.DatabaseName = home.Database;
    store.Connect();
    store.Execute("INSERT INTO SLV$SESSIONS (APPID, USERID, SESSIONID, ATTACHID, ATTACHPID, PIDNS) "
                  "VALUES ('TODO', 0, 4242, 1, 77, '1')",
                  efNoResult);
    store.Execute("INSERT INTO SLV$LOCKS (LOCKNAME, SESSIONID) VALUES ('TODO.IMPORT', 4242)", efNoResult);
  }

  // The killed server's session is gone at the next connect; the other
  // namespace's stays, unknown.
  server.Kill();
  listed = Vostrel(home, {"db", "sessions"});
  ASSERT_EQ(listed.code, 0) << listed.output;
  EXPECT_EQ(SessionLine(listed.output, served), "") << listed.output;
  EXPECT_NE(listed.output.find("Removing the database session " + std::to_string(served) + " of " + owner),
            std::string::npos)
      << listed.output;
  const std::string foreign = SessionLine(listed.output, 4242);
  EXPECT_NE(foreign.find(" unknown "), std::string::npos) << listed.output;
  EXPECT_NE(foreign.find("process 77 in PID namespace 1"), std::string::npos) << foreign;
  EXPECT_NE(foreign.find("locks TODO.IMPORT"), std::string::npos) << foreign;

  const TRun unlocked = Vostrel(home, {"db", "unlock", "4242"});
  EXPECT_EQ(unlocked.code, kAdminOk) << unlocked.output;
  EXPECT_NE(unlocked.output.find("Session 4242 removed with its locks TODO.IMPORT"), std::string::npos)
      << unlocked.output;
  listed = Vostrel(home, {"db", "sessions"});
  EXPECT_EQ(SessionLine(listed.output, 4242), "") << listed.output;
  const TRun again = Vostrel(home, {"db", "unlock", "4242"});
  EXPECT_EQ(again.code, kAdminFailed);
  EXPECT_NE(again.output.find("There is no session 4242"), std::string::npos) << again.output;
}

}  // namespace
}  // namespace pv::programtest
