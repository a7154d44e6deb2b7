// A private Firebird server for tests: on a free loopback port, with its
// own configuration and security database (the program is unpacked by
// scripts/install-deps.sh; nothing is installed as a daemon). Here
// passwords are checked. Tests derive their fixture from PrivateServer.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/dbbackends/fb_fixture.h"

namespace pv::testing {

inline constexpr const char* kPassword = "Srv-Pass.42";

// A free port below the range the kernel hands out for port 0, so that no
// other test's listener takes it between this check and the server's start.
inline int FreeLoopbackPort() {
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
    ASSERT_TRUE(std::filesystem::exists(PV_FIREBIRD_SERVER))
        << "no server program at " << PV_FIREBIRD_SERVER << ": run scripts/install-deps.sh";
    dir_ = TFirebirdFolder::Path() + "/server" + std::to_string(++count_);
    std::filesystem::create_directories(dir_ + "/intl");
    std::filesystem::create_directories(dir_ + "/lock");
    for (const char* name : {"libfbintl.so", "fbintl.conf"})
      std::filesystem::copy_file(std::filesystem::path("/usr/lib/x86_64-linux-gnu/firebird/3.0/intl") / name,
                                 dir_ + "/intl/" + name);
    port_ = FreeLoopbackPort();
    ASSERT_NE(port_, 0) << "no free port";
    std::ofstream(dir_ + "/firebird.conf")
        << "ServerMode = Super\nDeadlockTimeout = 1\nRemoteServicePort = " << port_
        << "\nRemoteBindAddress = 127.0.0.1\nSecurityDatabase = " << dir_ << "/security3.fdb\n";
    env_ = {"FIREBIRD=" + dir_, "FIREBIRD_LOCK=" + dir_ + "/lock"};
    Isql({}, "CREATE DATABASE '" + dir_ + "/security3.fdb';\n");
    Isql({"-user", "SYSDBA", dir_ + "/security3.fdb"},
         std::string("CREATE OR ALTER USER SYSDBA PASSWORD '") + kPassword + "' USING PLUGIN Srp; COMMIT;\n");
    server_ = std::make_unique<TChild>(PV_FIREBIRD_SERVER, std::vector<std::string>{}, env_);
    // The database, created through the server once it listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(Database()) && std::chrono::steady_clock::now() < deadline) {
      Isql({}, "CREATE DATABASE '" + Remote() + "' USER 'SYSDBA' PASSWORD '" + kPassword + "';\n");
      if (!std::filesystem::exists(Database())) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(std::filesystem::exists(Database())) << "the private server did not start";
  }
  void TearDown() override {
    if (server_) server_->Stop(3000);  // it does not always end on SIGTERM
  }
  void Isql(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> all{"-q"};
    all.insert(all.end(), args.begin(), args.end());
    TChild isql("/usr/bin/isql-fb", all, env_, input);
    EXPECT_NE(isql.Wait(15000), -1) << "isql-fb did not end";
  }
  // A user who is neither SYSDBA nor the database's owner, with the rights
  // an administrator grants to make the store's and an application's tables.
  void AddOrdinaryUser(const std::string& name, const std::string& password) {
    Isql({"-user", "SYSDBA", "-password", kPassword, Remote()},
         "CREATE USER " + name + " PASSWORD '" + password + "' USING PLUGIN Srp; COMMIT;\n"
         "GRANT CREATE TABLE TO USER " + name + "; GRANT CREATE SEQUENCE TO USER " + name + ";\n"
         "GRANT CREATE PROCEDURE TO USER " + name + "; COMMIT;\n");
  }
  std::string Database() const { return dir_ + "/remote.fdb"; }
  std::string Remote() const { return "localhost/" + std::to_string(port_) + ":" + Database(); }

  static inline int count_ = 0;
  std::string dir_;
  int port_ = 0;
  std::vector<std::string> env_;
  std::unique_ptr<TChild> server_;
};

}  // namespace pv::testing
