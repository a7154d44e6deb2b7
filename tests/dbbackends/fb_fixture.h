// What the tests of the Firebird store share: a folder of this test
// process for its databases (the embedded engine keeps the locks of one
// process in one folder beside them), removed when the process ends.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "dbbackends/ibstore.h"

namespace pv::testing {

class TFirebirdFolder : public ::testing::Environment {
 public:
  static const std::string& Path() {
    static std::string path = [] {
      std::string tmpl = (std::filesystem::temp_directory_path() / "pvfb.XXXXXX").string();
      const char* made = ::mkdtemp(tmpl.data());
      return std::string(made ? made : "");
    }();
    return path;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(Path(), ec);
  }
};

// A database file name in the folder, unique within the process.
inline std::string NewDatabasePath(const std::string& stem) {
  static int counter = 0;
  return TFirebirdFolder::Path() + "/" + stem + std::to_string(++counter) + ".fdb";
}

// The path, with an empty database file there unless one exists: a
// server's settings must name a database that exists.
inline std::string MadeDatabase(const std::string& path) {
  if (!std::filesystem::exists(path)) {
    PrepareEmbeddedEngine(path);
    CreateFirebirdDatabase(ParseFirebirdSettings(path));
  }
  return path;
}

// A connected store on a fresh database.
inline std::unique_ptr<TSelvoIBStore> NewStore(const std::string& path) {
  auto store = std::make_unique<TSelvoIBStore>();
  store->DatabaseName = path;
  store->Connect();
  return store;
}

// A child program with its standard input and output on pipes. `env`
// entries "NAME=VALUE" are set in its environment, "NAME=" removed.
class TChild {
 public:
  TChild(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
         const std::string& input = {}) {
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      bool replaced = false;
      for (const auto& set : env) replaced |= var.compare(0, set.find('=') + 1, set, 0, set.find('=') + 1) == 0;
      if (!replaced) vars.push_back(var);
    }
    for (const auto& set : env)
      if (set.back() != '=') vars.push_back(set);
    std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    if (rc != 0) {
      ::close(in[1]);
      throw std::runtime_error("cannot start " + program);
    }
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
      // The child reads nothing: its output tells.
    }
    ::close(in[1]);
  }
  ~TChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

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
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return {};
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[256];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // The child's process id; -1 once it has been waited for.
  pid_t Pid() const { return pid_; }
  // Ends the child with a signal and waits for it.
  void Kill(int signal = SIGKILL) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits for the child to end; its exit status, or -1 when it ended by a
  // signal or was still running after the time (it is killed then).
  int Wait(int timeoutMs = 60000) {
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 || std::chrono::steady_clock::now() > end) {
        Kill();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Asks the child to end (SIGTERM) and kills it when it has not ended
  // within the time.
  void Stop(int timeoutMs) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    Wait(timeoutMs);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// The event loop that database events arrive through: runs it until the
// condition holds or the time is up; answers the condition.
inline bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  static int argc = 1;
  static char name[] = "test_dbbackends";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace pv::testing
