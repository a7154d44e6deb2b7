// Helpers shared by the test programs of several modules: capturing the
// operator log, a scratch folder, an environment variable set for a while,
// running part of a test as an unprivileged user, and inflating a gzip
// member.
#pragma once

#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log.h"

namespace pv::testing {

// Collects the lines of LogError while it lives.
class LogCapture {
 public:
  LogCapture() {
    previous_ = SetLogSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~LogCapture() { SetLogSink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& Lines() const { return lines_; }
  void Clear() { lines_.clear(); }

 private:
  TLogSink previous_;
  std::vector<std::string> lines_;
};

// Sets (or, without a value, removes) an environment variable for the life
// of the object, then puts back what was there.
class TEnvVar {
 public:
  TEnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~TEnvVar() { Set(old_); }
  TEnvVar(const TEnvVar&) = delete;
  TEnvVar& operator=(const TEnvVar&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_, value->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh folder under /tmp, removed with everything in it afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/pv-test-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The user and group "nobody".
inline constexpr uid_t kUnprivilegedId = 65534;

// Runs body in a forked child process and returns its exit status (the
// body's result, 98 for an exception), so an expectation that fails there
// shows up here.
inline int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int result = 99;
    try {
      result = body();
    } catch (...) {
      result = 98;
    }
    ::_exit(result);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// InChild with root's privileges dropped first (when the tests run as
// root, as in CI): 97 when they could not be dropped. Files the body must
// reach have to be open to that user.
inline int AsUnprivilegedUser(const std::function<int()>& body) {
  return InChild([&] {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0 ||
         ::setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0 || ::geteuid() == 0)) {
      return 97;
    }
    return body();
  });
}

// What a gzip member inflates to, or zlib's complaint: the bytes must be
// exactly one sound member, nothing after it.
struct TInflated {
  std::string Plain;
  std::string Error;  // empty when the member was whole and sound
};

inline TInflated InflateGzip(std::string_view member) {
  TInflated result;
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return {"", "inflateInit2 failed"};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  z.avail_in = static_cast<uInt>(member.size());
  int rc = Z_OK;
  char chunk[65536];
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    result.Plain.append(chunk, sizeof chunk - z.avail_out);
  }
  if (rc != Z_STREAM_END)
    result.Error = z.msg ? z.msg : "inflate returned " + std::to_string(rc);
  else if (z.avail_in != 0)
    result.Error = std::to_string(z.avail_in) + " bytes after the member";
  inflateEnd(&z);
  return result;
}

}  // namespace pv::testing
