// vostrel [--settings FILE] [--serve] [--port N]
// vostrel [--settings FILE] user|group|db COMMAND ...   (see server/admin.h)
// vostrel --version
//
// With --serve, or without a display, Vostrel runs headless: the whole
// server without a window, its address printed as "Vostrel: <url>";
// SIGINT and SIGTERM stop it cleanly (the open group is closed and the
// database detached). With a display it lives in the tray. A start-up
// error (the database cannot be opened, a script fails, the port is taken,
// a setting is wrong) is reported once and ends the program with status 1.
//
// The administration commands work on the same database without a window
// and without the single-instance lock, also while a server runs: every
// Vostrel process opens the embedded database engine in its shared mode.
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "dbbackends/firebird.h"
#include "dbframework/selvousers.h"
#include "foundation/datetime.h"
#include "foundation/display.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "server/admin.h"
#include "server/serviceaccount.h"
#include "server/ui/windowmain.h"
#include "server/vostrel.h"
#include "uikit/termination.h"

namespace {

const char kUsage[] =
    "usage: vostrel [--settings FILE] [--serve] [--port N]\n"
    "       vostrel --version\n"
    "       vostrel [--settings FILE] user|group|db COMMAND ...\n";

struct CommandLine {
  std::string settings;
  bool serve = false;
  bool version = false;
  int port = -1;  // the setting "Port"
  std::vector<std::string> command;
};

// A usage error: the message and the usage text, status 2.
struct EUsage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!line.command.empty()) {
      line.command.push_back(arg);
    } else if (arg == "--serve") {
      line.serve = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg == "--port" || arg == "--settings") {
      if (i + 1 >= argc) throw EUsage(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--settings") {
        line.settings = value;
      } else {
        int32_t port = -1;
        if (!pv::TryStrToInt(value, port) || port < 0 || port > 65535)
          throw EUsage("--port needs a number from 0 to 65535, not " + value);
        line.port = port;
      }
    } else if (arg == "--help" || arg == "-h") {
      throw EUsage("");
    } else if (arg.starts_with("-")) {
      throw EUsage("unknown option " + arg);
    } else {
      line.command.push_back(arg);
    }
  }
  if (!line.command.empty() && !pv::IsAdminCommand(line.command)) throw EUsage("unknown command " + line.command[0]);
  if (!line.command.empty() && (line.serve || line.port >= 0))
    throw EUsage("--serve and --port do not go with a command");
  return line;
}

// The running program's path (UTF-8), "vostrel" when the system does not say.
std::string Executable() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("vostrel") : self.string();
}

// In code page 1250: --settings, else the program's default (beside the executable for a
// portable install, else the user's configuration folder).
std::string SettingsFile(const CommandLine& line) {
  if (!line.settings.empty()) return pv::Utf8ToCp1250(line.settings);
  return pv::VostrelSettingsFileName(pv::Utf8ToCp1250(Executable()));
}

void Say(const std::string& cp1250) {
  std::printf("Vostrel: %s\n", pv::Cp1250ToUtf8(cp1250).c_str());
  std::fflush(stdout);
}

// What an operator should know once the server listens.
void Announce(pv::TVostrelServer& server, const CommandLine& line) {
  Say(server.IndexUrl());
  Say("database " + server.DatabaseName());
  if (server.Server().PlainHttpOnNetwork())
    Say("warning: plain HTTP on the network: Basic credentials cross it readable; "
        "set CertificateFile and KeyFile in " +
        server.SettingsFile() + " for HTTPS");
  if (server.Users().Count() == 0) {
    const std::string settings = line.settings.empty() ? "" : " --settings " + line.settings;
    Say("no users yet: add the first one with  vostrel" + pv::Utf8ToCp1250(settings) + " user add NAME");
  }
}

int RunHeadless(int argc, char** argv, const CommandLine& line) {
  QCoreApplication application(argc, argv);
  pv::TVostrelServer server(SettingsFile(line));
  if (line.port >= 0) server.PortOverride = line.port;
  // After the database engine has put its own handlers in place (they
  // would shut its connections down under the server), before the address
  // tells anyone that the server is there.
  server.OnDatabaseOpened = [] { pv::StopOnTerminationSignals([] { QCoreApplication::quit(); }); };
  try {
    server.StartServer(true);
  } catch (const std::exception& e) {
    pv::LogError(std::string("cannot start: ") + e.what());
    return 1;
  }
  Announce(server, line);
  // Under systemd (Type=notify): the service is up once the server listens.
  sd_notifyf(0, "READY=1\nSTATUS=Serving %s", server.IndexUrl().c_str());
  const int result = application.exec();
  sd_notify(0, "STOPPING=1");
  server.StopServer();
  Say("stopped");
  return result;
}

// The signal that arrived while a command ran on the open database; a
// second one ends the program at once (a command waiting for its input).
volatile sig_atomic_t adminStopSignal = 0;
void RememberStopSignal(int signal) {
  if (adminStopSignal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
  adminStopSignal = signal;
}

int RunAdmin(int argc, char** argv, const CommandLine& line) {
  QCoreApplication application(argc, argv);
  pv::TVostrelServer server(SettingsFile(line));
  // SIGINT and SIGTERM once the database is open: the command finishes (it
  // changes all or nothing), the database is closed, then the signal ends
  // the program; a second signal ends it at once. Taken from the engine,
  // whose handlers would shut the connection down under the command.
  server.OnDatabaseOpened = [] { pv::CatchTerminationSignals(RememberStopSignal); };
  pv::TAdminIO io{STDIN_FILENO, std::cout, std::cerr};
  const int result = pv::RunAdminCommand(server, line.command, io);
  server.StopServer();
  std::cout.flush();
  if (const int signal = adminStopSignal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  pv::SetLogProgramName("vostrel");
  CommandLine line;
  try {
    line = ParseCommandLine(argc, argv);
    if (line.command.empty() && !line.serve && line.port >= 0 && pv::HaveDisplay())
      throw EUsage("--port goes with --serve (the window takes the setting \"Port\")");
  } catch (const EUsage& e) {
    if (*e.what()) std::fprintf(stderr, "vostrel: %s\n", e.what());
    std::fprintf(stderr, "%s%s", kUsage, pv::AdminUsage());
    return *e.what() ? pv::kAdminUsage : 0;
  }
  if (line.version) {
    std::printf("vostrel %s\n", pv::kVersion);
    return 0;
  }
  try {
    // An installed program administers the service's database as its account.
    if (!line.command.empty()) line.settings = pv::EnterServiceSetup(Executable(), line.settings, line.command);
    // Before any database call: the engine shares files with other processes.
    pv::UseSharedDatabaseEngine(pv::SharedEngineFolder());
    pv::ReadTimeZoneOnce();
    if (!line.command.empty()) return RunAdmin(argc, argv, line);
    if (line.serve || !pv::HaveDisplay()) return RunHeadless(argc, argv, line);
    // SIGINT and SIGTERM end the window mode as the tray's "Konec" does
    // (RunVostrelWindow).
    return pv::RunVostrelWindow(argc, argv, SettingsFile(line));
  } catch (const std::exception& e) {
    pv::LogError(e.what());
    return 1;
  }
}
