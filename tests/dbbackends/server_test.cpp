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
#include "fb_fixture.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "Srv-Pass.42";

// A free port below the range the kernel hands out for port 0, so that no
// other test's listener takes it between this check and the server's start.
int FreeLoopbackPort() {
  std::mt19937 random(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::time(nullptr)));
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = 20000 + static_cast<int>(random() % 10000);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    if (free) return port;
  }
  return 0;
}

class PrivateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(PV_FIREBIRD_SERVER)) << "no server program at " << PV_FIREBIRD_SERVER
                                                << ": run scripts/install-deps.sh";
    dir_ = testing::TFirebirdFolder::Path() + "/server" + std::to_string(++count_);
    fs::create_directories(dir_ + "/intl");
    fs::create_directories(dir_ + "/lock");
    for (const char* name : {"libfbintl.so", "fbintl.conf"})
      fs::copy_file(fs::path("/usr/lib/x86_64-linux-gnu/firebird/3.0/intl") / name, dir_ + "/intl/" + name);
    port_ = FreeLoopbackPort();
    ASSERT_NE(port_, 0) << "no free port";
    std::ofstream(dir_ + "/firebird.conf") << "ServerMode = Super\nRemoteServicePort = " << port_
                                           << "\nRemoteBindAddress = 127.0.0.1\nSecurityDatabase = " << dir_
                                           << "/security3.fdb\n";
    env_ = {"FIREBIRD=" + dir_, "FIREBIRD_LOCK=" + dir_ + "/lock"};
    Isql({}, "CREATE DATABASE '" + dir_ + "/security3.fdb';\n");
    Isql({"-user", "SYSDBA", dir_ + "/security3.fdb"},
         std::string("CREATE OR ALTER USER SYSDBA PASSWORD '") + kPassword + "' USING PLUGIN Srp; COMMIT;\n");
    server_ = std::make_unique<testing::TChild>(PV_FIREBIRD_SERVER, std::vector<std::string>{}, env_);
    // The database, created through the server once it listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(Database()) && std::chrono::steady_clock::now() < deadline) {
      Isql({}, "CREATE DATABASE '" + Remote() + "' USER 'SYSDBA' PASSWORD '" + kPassword + "';\n");
      if (!fs::exists(Database())) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(fs::exists(Database())) << "the private server did not start";
  }
  void TearDown() override {
    if (server_) server_->Stop(3000);  // it does not always end on SIGTERM
  }
  void Isql(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> all{"-q"};
    all.insert(all.end(), args.begin(), args.end());
    testing::TChild isql("/usr/bin/isql-fb", all, env_, input);
    EXPECT_NE(isql.Wait(15000), -1) << "isql-fb did not end";
  }
  std::string Database() const { return dir_ + "/remote.fdb"; }
  std::string Remote() const { return "localhost/" + std::to_string(port_) + ":" + Database(); }

  static inline int count_ = 0;
  std::string dir_;
  int port_ = 0;
  std::vector<std::string> env_;
  std::unique_ptr<testing::TChild> server_;
};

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
  first.Execute("INSERT INTO SLV$SESSIONS (APPID, USERID, SESSIONID, ATTACHID, ATTACHPID) VALUES ('SLV', 0, 77777, 999999, 0)",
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
