// What the tests of the built vostrel program share: a private home with
// its settings file and database, the program run for one command or
// serving in the background, and a small HTTP client with Basic
// credentials.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/dbbackends/fb_fixture.h"

namespace pv::programtest {

namespace fs = std::filesystem;

inline const std::string kVostrel = PV_VOSTREL;

// A private home folder: XDG folders, the settings file, the database.
class THome {
 public:
  THome() {
    std::string tmpl = (fs::temp_directory_path() / "vostrel-test.XXXXXX").string();
    Dir = ::mkdtemp(tmpl.data()) ? tmpl : "";
    Settings = Dir + "/vostrel.ini";
    Database = Dir + "/data/todo.fdb";
    fs::create_directories(Dir + "/data");
    WriteSettings("");
    // The database the settings name, made as an administrator makes it.
    testing::TChild create(kVostrel, {"--settings", Settings, "db", "create"}, Env());
    create.Wait();
  }
  ~THome() {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  THome(const THome&) = delete;
  THome& operator=(const THome&) = delete;

  // The settings file: DBName (unless the lines name it) and the lines.
  void WriteSettings(const std::string& lines, bool withDatabase = true) {
    std::string text = "[Options]\r\n";
    if (withDatabase) text += "DBName=" + Database + "\r\n";
    for (char c : lines) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::ofstream(Settings, std::ios::binary | std::ios::trunc) << text;
  }

  // The environment of the program: this home, no display, leaks of the
  // database engine's process-wide state suppressed.
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env{"HOME=" + Dir,
                                 "XDG_CONFIG_HOME=" + Dir + "/config",
                                 "XDG_DATA_HOME=" + Dir + "/share",
                                 "XDG_CACHE_HOME=" + Dir + "/cache",
                                 "DISPLAY=",
                                 "WAYLAND_DISPLAY=",
                                 "LSAN_OPTIONS=suppressions=" PV_LSAN_SUPPRESSIONS ":print_suppressions=0"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  std::string Dir, Settings, Database;
};

// The program with standard output and error in one pipe.
class TProgram : public testing::TChild {
 public:
  TProgram(const THome& home, const std::vector<std::string>& args, const std::string& input = {},
           const std::vector<std::string>& env = {})
      : TChild("/bin/sh", Arguments(home, args), home.Env(env), input) {}

  // The lines that are left once the program has ended (it prints no
  // empty lines), then its exit status.
  std::string Rest(int& status, int timeoutMs = 60000) {
    std::string all;
    for (std::string line; !(line = Line(timeoutMs)).empty();) all += line + "\n";
    status = Wait(timeoutMs);
    for (std::string line; !(line = Line(100)).empty();) all += line + "\n";
    return all;
  }

 private:
  static std::vector<std::string> Arguments(const THome& home, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-c", "exec \"$0\" \"$@\" 2>&1", kVostrel, "--settings", home.Settings};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

struct TRun {
  int code = -1;
  std::string output;
};

// Runs one command to its end.
inline TRun Vostrel(const THome& home, const std::vector<std::string>& args, const std::string& input = {},
                const std::vector<std::string>& env = {}) {
  TProgram program(home, args, input, env);
  TRun run;
  run.output = program.Rest(run.code);
  return run;
}

// `vostrel --serve --port 0` until the object goes (SIGTERM).
class TServing {
 public:
  explicit TServing(const THome& home, const std::vector<std::string>& env = {})
      : program_(home, {"--serve", "--port", "0"}, {}, env) {
    static const std::regex address(R"(Vostrel: https?://127\.0\.0\.1:(\d+)/)");
    for (;;) {
      const std::string line = program_.Line(90000);
      if (line.empty()) break;
      Output += line + "\n";
      std::smatch m;
      if (std::regex_search(line, m, address)) {
        Port = std::stoi(m[1]);
        break;
      }
    }
    // The lines that follow the address (warnings, hints) come at once.
    for (std::string line; !(line = program_.Line(300)).empty();) Output += line + "\n";
  }
  ~TServing() { Stop(); }
  // Stops the program with SIGTERM; its exit status (-1: killed).
  int Stop() {
    if (stopped_) return status_;
    stopped_ = true;
    if (program_.Pid() > 0) ::kill(program_.Pid(), SIGTERM);
    Output += program_.Rest(status_, 30000);
    return status_;
  }
  bool Started() const { return Port > 0; }
  // Kills the program with SIGKILL, as a crash would; it leaves its
  // session rows behind.
  void Kill() {
    stopped_ = true;
    program_.Kill();
  }
  pid_t Pid() const { return program_.Pid(); }

  int Port = 0;
  std::string Output;

 private:
  TProgram program_;
  bool stopped_ = false;
  int status_ = -1;
};

struct THttpReply {
  int status = 0;
  std::string headers;  // the header lines, as received
  std::string body;
};

// One GET request on its own connection; user empty: no credentials.
inline THttpReply Get(int port, const std::string& path, const std::string& user = {},
                      const std::string& password = {}) {
  THttpReply reply;
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(s);
    return reply;
  }
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!user.empty())
    request +=
        "Authorization: Basic " + QByteArray::fromStdString(user + ":" + password).toBase64().toStdString() + "\r\n";
  request += "\r\n";
  (void)!::write(s, request.data(), request.size());
  std::string all;
  char chunk[65536];
  for (ssize_t n; (n = ::read(s, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<size_t>(n));
  ::close(s);
  const size_t end = all.find("\r\n\r\n");
  if (all.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return reply;
  reply.status = std::atoi(all.c_str() + 9);
  reply.headers = all.substr(0, end + 2);
  reply.body = all.substr(end + 4);
  return reply;
}

// The "Location" of a redirect, "" without one.
inline std::string Location(const THttpReply& reply) {
  static const std::regex location(R"(\r\nLocation: ([^\r]*)\r\n)", std::regex::icase);
  std::smatch m;
  return std::regex_search(reply.headers, m, location) ? std::string(m[1]) : std::string();
}

// Adds a task with the text to the group "Spolecny" through the server's
// pages; its number, 0 on failure (no answer with one).
inline int AddTask(int port, const std::string& text, const std::string& user, const std::string& password) {
  const THttpReply reply =
      Get(port, "/pelmar/Spolecny/todo/update.exe?Category=1&Note=" + QByteArray::fromStdString(text).toPercentEncoding().toStdString(),
          user, password);
  static const std::regex number(R"((\d+)/index\.htm$)");
  std::smatch m;
  const std::string location = Location(reply);
  return reply.status == 302 && std::regex_search(location, m, number) ? std::stoi(m[1]) : 0;
}

}  // namespace pv::programtest
