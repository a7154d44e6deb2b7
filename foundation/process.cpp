#include "foundation/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/text.h"

extern char** environ;

namespace pv {

bool SetPrivilege(std::string_view, bool) { return true; }

namespace {

// Stands for the parameters in a command while it is formatted and split;
// no command or file name holds these bytes.
constexpr std::string_view kParameterMark = "\x01\x02";

// Splits text into arguments the way a Windows program splits its command
// line: blanks and tabs separate, double quotes group (and are removed),
// 2n backslashes before a quote give n backslashes and the quote groups,
// 2n+1 give n backslashes and a literal quote; other backslashes are kept.
std::vector<std::string> SplitArguments(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool inWord = false;
  bool quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inWord) out.push_back(std::move(current));
      current.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      size_t count = 0;
      while (i < text.size() && text[i] == '\\') ++count, ++i;
      if (i < text.size() && text[i] == '"') {
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        current.append(count, '\\');
      }
    } else if (c == '"') {
      quoted = !quoted;
      ++i;
    } else {
      current += c;
      ++i;
    }
  }
  if (inWord) out.push_back(std::move(current));
  return out;
}

// The program and its arguments (CP1250), or nothing when the command's
// format is malformed.
std::optional<std::vector<std::string>> CommandArguments(std::string_view command, std::string_view parameters) {
  std::string cmd = Trim(command);
  const size_t mark = cmd.find("%1");
  if (mark == std::string::npos) {
    std::vector<std::string> args = SplitArguments(cmd);
    for (std::string& a : SplitArguments(parameters)) args.push_back(std::move(a));
    return args;
  }
  cmd[mark + 1] = 's';
  std::string formatted;
  try {
    formatted = Format(cmd, {kParameterMark});
  } catch (const Exception&) {
    return std::nullopt;
  }
  // The parameters go in only now, so nothing in them is split or
  // formatted. (A directive such as "%0:s" places them a second time.)
  std::vector<std::string> args = SplitArguments(formatted);
  for (std::string& a : args) {
    for (size_t at = a.find(kParameterMark); at != std::string::npos;
         at = a.find(kParameterMark, at + parameters.size())) {
      a.replace(at, kParameterMark.size(), parameters);
    }
  }
  return args;
}

// "scheme:..." with a scheme of two or more letters, digits, "+", "-", ".".
bool IsUrl(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

struct TLaunch {
  std::string file;  // what exec receives (a path, or a name looked up in PATH)
  bool searchPath = false;
  std::vector<std::string> argv;
};

// Decides what to start for the program (UTF-8) and its arguments: the
// program itself, or xdg-open with the document or URL.
std::optional<TLaunch> Resolve(std::vector<std::string> args, const std::string& directory) {
  const std::string& program = args[0];
  auto openWith = [](std::string target) {
    return TLaunch{"xdg-open", true, {"xdg-open", std::move(target)}};
  };
  if (IsUrl(program)) return openWith(program);
  auto inDirectory = [&](const std::string& name) {
    if (name[0] == '/' || directory.empty()) return name;
    return directory + "/" + name;
  };
  auto startOrOpen = [&](const std::string& path) -> std::optional<TLaunch> {
    if (IsExecutableFile(path)) {
      args[0] = path;
      return TLaunch{path, false, std::move(args)};
    }
    if (Exists(path)) return openWith(path);
    return std::nullopt;
  };
  if (program.find('/') != std::string::npos) return startOrOpen(inDirectory(program));
  const char* pathVar = std::getenv("PATH");
  std::string_view searchList = pathVar ? pathVar : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = searchList.find(':');
    std::string folder(searchList.substr(0, colon));
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + program;
    if (IsExecutableFile(candidate)) return TLaunch{candidate, false, std::move(args)};
    if (colon == std::string_view::npos) break;
    searchList.remove_prefix(colon + 1);
  }
  return startOrOpen(inDirectory(program));
}

// posix_spawn's arguments, prepared before any fork.
class TSpawnRequest {
 public:
  TSpawnRequest(const TLaunch& launch, const std::string& directory) : launch_(launch) {
    for (const std::string& a : launch_.argv) argv_.push_back(const_cast<char*>(a.c_str()));
    argv_.push_back(nullptr);
    ::posix_spawn_file_actions_init(&actions_);
    if (!directory.empty()) ::posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str());
  }
  ~TSpawnRequest() { ::posix_spawn_file_actions_destroy(&actions_); }
  TSpawnRequest(const TSpawnRequest&) = delete;
  TSpawnRequest& operator=(const TSpawnRequest&) = delete;

  // 0 and the process id, or an errno value.
  int Spawn(pid_t& pid) const {
    auto spawn = launch_.searchPath ? ::posix_spawnp : ::posix_spawn;
    return spawn(&pid, launch_.file.c_str(), &actions_, nullptr, argv_.data(), environ);
  }

 private:
  const TLaunch& launch_;
  std::vector<char*> argv_;
  posix_spawn_file_actions_t actions_;
};

// Starts the program as a grandchild whose parent ends at once, so it
// belongs to init and nobody has to wait for it. 0 or an errno value.
int SpawnDetached(const TSpawnRequest& request) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int error = errno;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return error;
  }
  if (middle == 0) {
    ::close(pipeFds[0]);
    pid_t pid = 0;
    const int result = request.Spawn(pid);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &result, sizeof result);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  int result = ECHILD;
  ssize_t got;
  do {
    got = ::read(pipeFds[0], &result, sizeof result);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof result)) result = ECHILD;
  ::close(pipeFds[0]);
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace

bool ShellExecuteProgram(std::string_view command, std::string_view parameters, std::string_view directory,
                         pid_t* process, int flags) {
  if (process) *process = 0;
  std::optional<std::vector<std::string>> args = CommandArguments(command, parameters);
  if (!args || args->empty() || (*args)[0].empty()) return false;
  for (std::string& a : *args) a = Cp1250ToUtf8(a);
  const std::string folder = Cp1250ToUtf8(directory);
  if (!folder.empty()) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  const std::optional<TLaunch> launch = Resolve(std::move(*args), folder);
  if (!launch) return false;
  const TSpawnRequest request(*launch, folder);

  const bool wait = (flags & seWait) != 0;
  if (!wait && !process) return SpawnDetached(request) == 0;
  pid_t pid = 0;
  if (request.Spawn(pid) != 0) return false;
  if (!wait) {
    *process = pid;
    return true;
  }
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return true;
}

bool InstanceExists(std::string_view name, bool release) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name: a leading zero byte, then the name (no terminator).
  if (name.size() + 1 > sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    // Ours now; without release the descriptor stays open (and the name
    // taken) until the process ends.
    if (release) ::close(fd);
    return false;
  }
  const bool taken = errno == EADDRINUSE;
  ::close(fd);
  return taken;
}

TProcessIdentity ProcessIdentity(pid_t pid) {
  TProcessIdentity identity;
  if (pid <= 0) return identity;
  identity.Exists = ::kill(pid, 0) == 0 || errno != ESRCH;
  if (!identity.Exists) return identity;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return identity;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses,
  // so the fields are counted after the last ")"; the state is the 3rd
  // field, the start time the 22nd.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return identity;
  std::istringstream fields(line.substr(close + 1));
  std::string state, field;
  if (!(fields >> state)) return identity;
  for (int i = 0; i < 19; ++i)
    if (!(fields >> field)) return identity;
  identity.Ended = state == "Z" || state == "X";
  std::string boot;
  std::ifstream("/proc/sys/kernel/random/boot_id") >> boot;
  identity.StartStamp = boot + ":" + field;
  return identity;
}

std::string OwnPidNamespace() {
  struct stat info{};
  if (::stat("/proc/self/ns/pid", &info) != 0) return {};
  return std::to_string(static_cast<unsigned long long>(info.st_ino));
}

}  // namespace pv
