/*
 * Turns pvrar's argument list into a CommandLine and runs it. The first argument picks the
 * command. After it come switches until "--"; the first other argument names the archive, and the
 * rest are masks shared by packing and extracting. Password switches fill in the pack and extract
 * passwords together, and Main maps every exception to a message and an exit status.
 */
#include "rar_cli.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>

namespace pv::rar {

namespace {

// Appended to every usage error, so each such message ends with this summary.
constexpr std::string_view kUsage =
    "usage: pvrar a|x|l [switches] archive [*.*|masks...]\n"
    "  a: -r -u -tl -s -m0..-m5 -md<size> -hp<pw> -p<pw> -hpfd:<n> -pfd:<n>\n"
    "  x, l: -p<pw> -p- -pfd:<n> (-hp forms accepted too)\n";

// Marked noreturn because callers such as DictionaryFlags end with a call to it and no return of
// their own.
[[noreturn]] void Usage(const std::string& message) {
  throw ArchiverError(kExitUsage, message + "\n" + std::string(kUsage));
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The password is every byte the descriptor delivers, as CP1250 text;
// nothing is stripped, so a password may end in a line break.
std::string ReadPasswordFd(std::string_view number) {
  int fd = -1;
  // The whole text must be a non-negative decimal, so "3x", "" and "-1" are all rejected.
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), fd);
  if (ec != std::errc() || end != number.data() + number.size() || fd < 0) {
    Usage("Bad file descriptor in password switch: " + std::string(number));
  }
  std::string password;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Usage("Cannot read the password from descriptor " + std::string(number) + ": " + std::strerror(errno));
    if (n == 0) break;
    password.append(buffer, static_cast<size_t>(n));
  }
  // Descriptors 0 to 2 are left open, so passing the password on standard input does not close the
  // process's own streams.
  if (fd > 2) ::close(fd);
  return password;
}

// Accepts 64 KB shifted left by 0 to 6 bits, with an optional k or K suffix. The exponent goes
// into bits 5 to 7: "-md256k" gives 256 = 64 << 2, so 2 << 5 = 0x40, and any other size, such as
// 100, is a usage error.
uint16_t DictionaryFlags(std::string_view size) {
  if (!size.empty() && (size.back() == 'k' || size.back() == 'K')) size.remove_suffix(1);
  unsigned kb = 0;
  auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), kb);
  if (ec == std::errc() && end == size.data() + size.size()) {
    for (uint16_t bits = 0; bits < 7; ++bits) {
      if (kb == (64u << bits)) return static_cast<uint16_t>(bits << 5);
    }
  }
  Usage("Bad dictionary size: -md" + std::string(size));
}

// One switch; returns false if it is not one of ours.
bool ApplySwitch(std::string_view s, CommandLine& cl) {
  PackOptions& pack = cl.pack;
  // Both commands get the password; only the writer records whether headers are encrypted as well.
  auto set_password = [&](std::string password, bool headers) {
    pack.writer.password = password;
    pack.writer.encrypt_headers = headers;
    cl.extract.password = std::move(password);
  };
  if (s == "-r") {
    pack.recurse = true;
  } else if (s == "-u") {
    pack.update = true;
  } else if (s == "-tl") {
    pack.archive_time_newest = true;
  } else if (s == "-s") {
    pack.writer.solid = true;
  } else if (s.size() == 3 && StartsWith(s, "-m") && s[2] >= '0' && s[2] <= '5') {
    pack.writer.level = s[2] - '0';
  } else if (StartsWith(s, "-md")) {
    pack.writer.dictionary_flags = DictionaryFlags(s.substr(3));
  } else if (s == "-p-") {
    set_password({}, false);
  } else if (StartsWith(s, "-hpfd:")) {
    set_password(ReadPasswordFd(s.substr(6)), true);
  } else if (StartsWith(s, "-pfd:")) {
    set_password(ReadPasswordFd(s.substr(5)), false);
  } else if (StartsWith(s, "-hp") && s.size() > 3) {
    set_password(std::string(s.substr(3)), true);
  } else if (StartsWith(s, "-p") && s.size() > 2) {
    set_password(std::string(s.substr(2)), false);
  } else if (s == "-p" || s == "-hp") {
    Usage("pvrar never asks for a password: give it with the switch or through -pfd:<n>");
  } else if (s == "-y" || s == "-o+") {
    // Never asks, always overwrites anyway.
  } else {
    return false;
  }
  return true;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) Usage("No command");
  CommandLine cl;
  const std::string& command = args[0];
  if (command != "a" && command != "x" && command != "l") Usage("Unknown command: " + command);
  cl.command = command[0];
  bool switches_ended = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!switches_ended && arg == "--") {
      switches_ended = true;
    } else if (!switches_ended && arg.size() > 1 && arg[0] == '-') {
      if (!ApplySwitch(arg, cl)) Usage("Unknown switch: " + arg);
    } else if (cl.archive.empty()) {
      cl.archive = arg;
    } else {
      cl.pack.masks.push_back(arg);
    }
  }
  if (cl.archive.empty()) Usage("No archive name");
  // The masks are copied once all arguments are read, so masks given anywhere apply to every
  // command.
  cl.extract.masks = cl.pack.masks;
  return cl;
}

int Run(const CommandLine& cl, std::ostream& out, std::ostream& err) {
  switch (cl.command) {
    case 'a':
      return PackArchive(cl.archive, cl.pack, err);
    case 'x':
      return ExtractArchive(cl.archive, cl.extract, err);
    // Parsing admits only 'a', 'x' and 'l', so this branch runs the listing.
    default:
      return ListArchive(cl.archive, cl.extract, out, err);
  }
}

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    return Run(ParseCommandLine(args), out, err);
  } catch (const ArchiverError& e) {
    err << "pvrar: " << e.what() << "\n";
    return e.code();
  } catch (const std::bad_alloc&) {
    err << "pvrar: out of memory\n";
    return kExitFatal;
  } catch (const std::exception& e) {
    err << "pvrar: " << e.what() << "\n";
    return kExitFatal;
  }
}

}  // namespace pv::rar
