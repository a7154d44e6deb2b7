// Several processes on one database file: the embedded engine in
// SuperClassic mode through a private configuration folder (set up here;
// no server is needed), with the peer program as the other processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fb_fixture.h"

extern char** environ;

namespace pv {
namespace {

namespace fs = std::filesystem;

// The engine's configuration for several processes on one file: its own
// firebird.conf in SuperClassic mode and a copy of the character set
// module (a link to it is not accepted).
std::string SuperClassicFolder() {
  const std::string folder = testing::TFirebirdFolder::Path() + "/superclassic";
  if (fs::exists(folder)) return folder;
  fs::create_directories(folder + "/intl");
  std::ofstream(folder + "/firebird.conf") << "ServerMode = SuperClassic\n";
  const fs::path intl = "/usr/lib/x86_64-linux-gnu/firebird/3.0/intl";
  for (const char* name : {"libfbintl.so", "fbintl.conf"})
    fs::copy_file(intl / name, fs::path(folder) / "intl" / name, fs::copy_options::overwrite_existing);
  return folder;
}

// A peer process with its standard output on a pipe.
class TPeer {
 public:
  explicit TPeer(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "FIREBIRD=", 9) != 0 && std::strncmp(*e, "FIREBIRD_LOCK=", 14) != 0) env.emplace_back(*e);
    env.push_back("FIREBIRD=" + SuperClassicFolder());
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(PV_DB_PEER));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, PV_DB_PEER, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("cannot start the peer");
  }
  ~TPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  // The next line, or "" when none comes within the time.
  std::string Line(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return {};
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[256];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

std::string Word(const std::string& line, int index) {
  std::istringstream in(line);
  std::string word;
  for (int i = 0; i <= index; ++i) in >> word;
  return word;
}

TEST(SharedDatabase, LocksSessionsAndAKilledHolder) {
  const std::string folder = testing::TFirebirdFolder::Path() + "/shared";
  fs::create_directories(folder);
  const std::string db = folder + "/shared.fdb";

  TPeer holder({"hold", db, "job"});
  const std::string held = holder.Line(30000);
  ASSERT_EQ(Word(held, 0), "held") << held;
  TPeer taker({"take", db, "job"});
  const std::string waiting = taker.Line(30000);
  ASSERT_EQ(Word(waiting, 0), "waiting") << waiting;
  EXPECT_EQ(taker.Line(2500), "") << "the lock is held by a live process";

  // Both sessions are listed by a third process.
  TPeer lister({"sessions", db});
  const std::string sessions = lister.Line(30000);
  EXPECT_NE((" " + sessions + " ").find(" " + Word(held, 1) + " "), std::string::npos) << sessions;
  EXPECT_NE((" " + sessions + " ").find(" " + Word(waiting, 1) + " "), std::string::npos) << sessions;

  // Killing the holder leaves nothing that blocks the waiter.
  holder.Kill();
  const std::string taken = taker.Line(90000);
  EXPECT_EQ(Word(taken, 0), "taken") << taken;
}

TEST(SharedDatabase, ARegionChangedByOneProcessFiresInAnother) {
  const std::string folder = testing::TFirebirdFolder::Path() + "/regions";
  fs::create_directories(folder);
  const std::string db = folder + "/regions.fdb";
  TPeer watcher({"watch", db, "orders"});
  ASSERT_EQ(watcher.Line(30000), "watching");
  TPeer signaller({"signal", db, "orders"});
  EXPECT_EQ(signaller.Line(30000), "signalled");
  EXPECT_EQ(watcher.Line(60000), "changed");
}

}  // namespace
}  // namespace pv
