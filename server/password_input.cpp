// Reading a password from a terminal without echo, or from a pipe.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "server/admin.h"

namespace pv {
namespace {

// The terminal's settings while its echo is off, for the signal handler
// that puts them back before the process ends.
int echoFd = -1;
termios savedTerminal{};
struct sigaction previousInt {
}, previousTerm{}, previousHup{};

void RestoreAndReraise(int signal) {
  if (echoFd >= 0) ::tcsetattr(echoFd, TCSANOW, &savedTerminal);
  echoFd = -1;
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Echo off for as long as the object lives.
class TEchoOff {
 public:
  explicit TEchoOff(int fd) {
    if (::tcgetattr(fd, &savedTerminal) != 0) return;
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    struct sigaction action {};
    action.sa_handler = RestoreAndReraise;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previousInt);
    ::sigaction(SIGTERM, &action, &previousTerm);
    ::sigaction(SIGHUP, &action, &previousHup);
    echoFd = fd;
    ::tcsetattr(fd, TCSANOW, &quiet);
  }
  ~TEchoOff() {
    if (echoFd < 0) return;
    ::tcsetattr(echoFd, TCSANOW, &savedTerminal);
    echoFd = -1;
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGHUP, &previousHup, nullptr);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;
};

// One line from the descriptor, byte by byte so that nothing after it is
// taken from the input; the line break (and a carriage return before it)
// is dropped. Empty at the end of the input before any byte.
std::optional<std::string> ReadLine(int fd) {
  std::string line;
  bool any = false;
  for (;;) {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> ReadPassword(int fd, std::ostream& prompt, const std::string& promptText, bool confirm) {
  if (!::isatty(fd)) return ReadLine(fd);
  TEchoOff quiet(fd);
  prompt << promptText << std::flush;
  std::optional<std::string> first = ReadLine(fd);
  if (!first || !confirm) return first;
  prompt << "Again: " << std::flush;
  std::optional<std::string> second = ReadLine(fd);
  if (!second || *second != *first) return std::nullopt;
  return first;
}

}  // namespace pv
