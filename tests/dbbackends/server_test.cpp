// The store through a Firebird server: a private server of this test on a
// free loopback port, with its own configuration and security database
// (the program is unpacked by scripts/install-deps.sh; nothing is
// installed as a daemon). Here passwords are checked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QSqlDatabase>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "dbframework/selvousers.h"
#include "fb_server_fixture.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

using testing::kPassword;
using testing::PrivateServer;

TEST_F(PrivateServer, PasswordsAreCheckedAndNeverShown) {
  struct Case {
    std::string name;
    bool opens;
  } cases[] = {
      {"db=" + Remote() + ";password=" + kPassword, true},
      {"db=" + Database() + ";host=localhost;port=" + std::to_string(port_) + ";password=" + kPassword, true},
      {"db=" + Remote() + ";password=wrong-one", false},
      {Remote(), false},  // the default password is not this server's
      {"db=" + Remote() + ";user=NOBODY;password=" + kPassword, false},
  };
  for (const auto& tc : cases) {
    TSelvoIBStore store;
    store.DatabaseName = tc.name;
    if (tc.opens) {
      ASSERT_NO_THROW(store.Connect()) << tc.name;
      EXPECT_TRUE(store.Connected());
      EXPECT_EQ(store.AttachmentProcess(), 0) << "the attachment lives in the server";
      store.Disconnect();
      continue;
    }
    try {
      store.Connect();
      ADD_FAILURE() << "connected with " << tc.name;
    } catch (const ESelvoError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("Cannot open the database localhost:"), std::string::npos) << message;
      EXPECT_EQ(message.find("wrong-one"), std::string::npos) << message;
      EXPECT_EQ(message.find("lanterned"), std::string::npos) << message;
      EXPECT_EQ(message.find(kPassword), std::string::npos) << message;
    }
    EXPECT_FALSE(store.Connected());
    EXPECT_FALSE(store.Database().isValid());
  }
}

TEST_F(PrivateServer, AttachmentsAreCountedAndDeadSessionsCleared) {
  const std::string name = "db=" + Remote() + ";password=" + kPassword;
  TSelvoIBStore first;
  first.DatabaseName = name;
  first.Connect();
  EXPECT_TRUE(first.IsSoleConnection());
  {
    TSelvoIBStore second;
    second.DatabaseName = name;
    second.Connect();
    EXPECT_FALSE(first.IsSoleConnection());
    EXPECT_FALSE(second.IsSoleConnection());
  }
  EXPECT_TRUE(first.IsSoleConnection());
  // A session of an attachment the server no longer has, holding a lock.
  first.AcquireLock("warmup").reset();
  first.Execute(
      "INSERT INTO SLV$SESSIONS (APPID, USERID, SESSIONID, ATTACHID, ATTACHPID, DBUSER) VALUES ('SLV', 0, 77777, 999999, 0, 'SYSDBA')",
      efNoResult);
  first.Execute("INSERT INTO SLV$LOCKS (LOCKNAME, SESSIONID) VALUES ('JOB', 77777)", efNoResult);
  first.ClearDeadSessions();
  EXPECT_FALSE(first.Exists("SELECT * FROM SLV$LOCKS WHERE SESSIONID=77777"));
  EXPECT_FALSE(first.Exists("SELECT * FROM SLV$SESSIONS WHERE SESSIONID=77777"));
  EXPECT_TRUE(first.Exists("SELECT * FROM SLV$SESSIONS WHERE SESSIONID=%d", {TVariant(first.SessionID())}))
      << "a live session stays";
  // Users work the same way through a server.
  first.Users().SetUser("O'Brien", "x", true);
  first.Disconnect();
  int32_t id = 0;
  EXPECT_TRUE(first.Users().Login("o'brien", "x", id));
}

}  // namespace
}  // namespace pv
