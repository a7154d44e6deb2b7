/*
 * Carries out the administration commands. RunAdminCommand checks the first word, wraps the
 * server, the I/O streams and the arguments in a TCommand, and dispatches to Users, Groups or
 * Database; Database hands every verb but "create" on to Sessions. Each verb checks its exact
 * argument count before it touches the database, so a wrong count ends in Usage with nothing
 * opened. Names from the command line pass through Argument into code page 1250, and all text
 * shown goes back through Show as UTF-8. Any std::exception thrown below the dispatch becomes one
 * line on Err and kAdminFailed.
 */
#include "server/admin.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <ostream>

#include "dbbackends/sqlquery.h"
#include "dbframework/selvosql.h"
#include "dbframework/selvousers.h"
#include "foundation/errors.h"
#include "foundation/process.h"
#include "foundation/text.h"
#include "resources/rarfs.h"
#include "server/vostrel.h"

namespace pv {
namespace {

const char kUsageText[] =
    "usage: vostrel [--settings FILE] user list\n"
    "       vostrel [--settings FILE] user add|enable|disable|password NAME\n"
    "       vostrel [--settings FILE] user rename OLD NEW\n"
    "       vostrel [--settings FILE] group list\n"
    "       vostrel [--settings FILE] group add [NAME]\n"
    "       vostrel [--settings FILE] group rename OLD NEW\n"
    "       vostrel [--settings FILE] group delete NAME\n"
    "       vostrel [--settings FILE] group export|import NAME FILE\n"
    "       vostrel [--settings FILE] db create\n"
    "       vostrel [--settings FILE] db sessions\n"
    "       vostrel [--settings FILE] db unlock SESSION\n"
    "Passwords are read from the terminal (without echo) or from standard input.\n";

// A failure the command reports in one line and ends with kAdminFailed.
class EAdminError : public Exception {
 public:
  using Exception::Exception;
};

// A text of the command line (UTF-8) as code page 1250; refuses what code
// page 1250 cannot write instead of changing it.
std::string Argument(const std::string& utf8) {
  const std::string text = Utf8ToCp1250(utf8);
  // The round trip catches characters the conversion would replace or drop: a name is accepted
  // only if converting it back gives the same UTF-8. The message holds the CP1250 text, which
  // RunAdminCommand converts back for display.
  if (!IsValidUtf8(utf8) || Cp1250ToUtf8(text) != utf8)
    throw EAdminError("\"" + text + "\" has characters that code page 1250 cannot write");
  return text;
}

// Holds only references, so it must not outlive the server, io or args. Every method except Usage
// reads args[1], which RunAdminCommand guarantees by refusing fewer than two arguments.
struct TCommand {
  TVostrelServer& server;
  TAdminIO& io;
  const std::vector<std::string>& args;

  // The CP1250 text written as UTF-8.
  std::ostream& Out() { return io.Out; }
  static std::string Show(const std::string& cp1250) { return Cp1250ToUtf8(cp1250); }

  // Needs the database opened first. Throws instead of returning null, so callers can keep a
  // reference.
  TSelvoUser& User(const std::string& name) {
    TSelvoUser* user = server.Users().FindByName(name);
    if (!user) throw EAdminError("No user named " + name);
    return *user;
  }
  // FindGroup answers 0 for no such group, which becomes the error here.
  int32_t Group(const std::string& name) {
    const int32_t id = server.FindGroup(name);
    if (id == 0) throw EAdminError("No task group named " + name);
    return id;
  }
  // With confirm set, a terminal asks twice. An empty optional means nothing could be read or the
  // entries differed. The password then goes through Argument, so characters code page 1250 cannot
  // write are refused after it was typed.
  std::string NewPassword(const std::string& user) {
    std::optional<std::string> password =
        ReadPassword(io.PasswordInput, io.Err, "Password for " + Show(user) + ": ", true);
    if (!password) throw EAdminError("No password given (or the two entries differ); nothing changed");
    return Argument(*password);
  }
  void RefuseSystemAccounts() {
    if (server.WindowsAuthentication())
      throw EAdminError("Passwords are checked against the system's accounts (WindowsAuthentication in " +
                        server.SettingsFile() + "): a password in the database would not be used");
  }

  int Users() {
    const std::string& verb = args[1];
    // Columns line up because "enabled " and "disabled" are both eight characters and the number
    // is right-aligned in six.
    if (verb == "list" && args.size() == 2) {
      server.OpenDatabase();
      TSelvoUsers& users = server.Users();
      for (int i = 0; i < users.Count(); ++i) {
        const TSelvoUser& user = users.Items(i);
        Out() << std::setw(6) << user.ID() << "  " << (user.Enabled() ? "enabled " : "disabled") << "  "
              << Show(user.Name()) << "\n";
      }
      return kAdminOk;
    }
    if (verb == "add" && args.size() == 3) {
      const std::string name = Argument(args[2]);
      // The length is counted in CP1250 bytes, one per character. Trim makes a name of only spaces
      // count as empty. Both checks run before the database is opened.
      if (Trim(name).empty() || name.size() > 20) throw EAdminError("A user name has 1 to 20 characters");
      server.OpenDatabase();
      RefuseSystemAccounts();
      if (server.Users().FindByName(name)) throw EAdminError("User " + name + " exists already");
      const std::string password = NewPassword(name);
      // The confirmation reports the new user as enabled, with the number the database gave it.
      const TSelvoUser& user = server.Users().SetUser(name, password, true);
      Out() << "User " << Show(user.Name()) << " added (number " << user.ID() << ", enabled)\n";
      return kAdminOk;
    }
    if ((verb == "enable" || verb == "disable") && args.size() == 3) {
      const std::string name = Argument(args[2]);
      server.OpenDatabase();
      TSelvoUser& user = User(name);
      user.SetEnabled(verb == "enable");
      Out() << "User " << Show(user.Name()) << (user.Enabled() ? " enabled\n" : " disabled\n");
      return kAdminOk;
    }
    if (verb == "rename" && args.size() == 4) {
      const std::string from = Argument(args[2]), to = Argument(args[3]);
      if (Trim(to).empty() || to.size() > 20) throw EAdminError("A user name has 1 to 20 characters");
      server.OpenDatabase();
      TSelvoUser& user = User(from);
      TSelvoUser* other = server.Users().FindByName(to);
      // Finding the same user under the new name is not an error, so only the spelling of a name
      // can be changed.
      if (other && other != &user) throw EAdminError("Another user is named " + other->Name());
      user.SetName(to);
      // The old name is printed as typed, the new one as stored.
      Out() << "User " << Show(from) << " is now " << Show(user.Name()) << "\n";
      return kAdminOk;
    }
    if (verb == "password" && args.size() == 3) {
      const std::string name = Argument(args[2]);
      server.OpenDatabase();
      RefuseSystemAccounts();
      TSelvoUser& user = User(name);
      user.SetPassword(NewPassword(user.Name()));
      Out() << "Password of " << Show(user.Name()) << " set\n";
      return kAdminOk;
    }
    return Usage();
  }

  int Groups() {
    const std::string& verb = args[1];
    if (verb == "list" && args.size() == 2) {
      server.OpenDatabase();
      for (const TVostrelServer::TGroupRow& row : server.Groups())
        Out() << std::setw(6) << row.ID << "  " << Show(row.Name) << "\n";
      return kAdminOk;
    }
    // Allows two or three arguments. Without a name, InsertGroup picks one, so the confirmation
    // prints the row's name rather than the argument.
    if (verb == "add" && args.size() <= 3) {
      const std::string name = args.size() == 3 ? Argument(args[2]) : std::string();
      server.OpenDatabase();
      const TVostrelServer::TGroupRow row = name.empty() ? server.InsertGroup() : server.AddGroup(name);
      Out() << "Task group " << Show(row.Name) << " added (number " << row.ID << ")\n";
      return kAdminOk;
    }
    if (verb == "rename" && args.size() == 4) {
      const std::string from = Argument(args[2]), to = Argument(args[3]);
      server.OpenDatabase();
      const int32_t id = Group(from);
      // wanted is what the name becomes once cleaned; an empty result is refused before renaming.
      const std::string wanted = TVostrelServer::CleanGroupName(to);
      if (wanted.empty()) throw EAdminError("\"" + to + "\" leaves no name once \\ / \" and ' are removed");
      const std::string now = server.RenameGroup(id, to);
      // RenameGroup answers the name the group ended up with, so a result other than the cleaned
      // name is reported as a clash with another group.
      if (now != wanted) throw EAdminError("Another task group is named " + wanted + "; " + from + " keeps its name");
      Out() << "Task group " << Show(from) << " is now " << Show(now) << "\n";
      return kAdminOk;
    }
    if (verb == "delete" && args.size() == 3) {
      const std::string name = Argument(args[2]);
      server.OpenDatabase();
      server.DeleteGroup(Group(name));
      Out() << "Task group " << Show(name) << " deleted with its tasks\n";
      return kAdminOk;
    }
    if ((verb == "export" || verb == "import") && args.size() == 4) {
      const std::string name = Argument(args[2]), file = Argument(args[3]);
      server.OpenDatabase();
      if (verb == "export") {
        server.ExportGroup(Group(name), file);
        Out() << "Task group " << Show(name) << " written to " << Show(file) << "\n";
      } else {
        // Accepts the file when it, or the same name with ".pelmar" added, starts with the RAR
        // signature. An empty file passes neither test.
        if (!HasRarSignature(file) && !HasRarSignature(file + ".pelmar")) throw EAdminError(file + " is no task group file (.pelmar)");
        // A group that does not exist yet is made for the file.
        int32_t id = server.FindGroup(name);
        // Remembers that the group was made here, so that only such a group is removed when the
        // import fails.
        const bool made = id == 0;
        if (made) id = server.AddGroup(name).ID;
        // The inner try retries exactly once with a password after EBadPassword. A second failure,
        // including a wrong password, reaches the outer catch. That catch deletes a group made for
        // this import and rethrows, so the failure still ends in kAdminFailed, while an existing
        // group is kept.
        try {
          try {
            server.ImportGroup(id, file);
          } catch (const EBadPassword&) {
            // A file with a password: asked for once, never taken from the
            // command line.
            std::optional<std::string> password =
                ReadPassword(io.PasswordInput, io.Err, "Password of " + Show(file) + ": ", false);
            if (!password) throw EAdminError("The file " + file + " has a password; none was given");
            // The password is asked once (no confirmation) and converted like any other argument.
            server.ImportGroup(id, file, Argument(*password));
          }
        } catch (...) {
          if (made) server.DeleteGroup(id);
          throw;
        }
        Out() << "Task group " << Show(name) << " read from " << Show(file) << "\n";
      }
      return kAdminOk;
    }
    return Usage();
  }

  int Database() {
    // Every other first verb, including unknown ones, goes to Sessions, which ends in Usage when
    // it does not match either.
    if (args[1] == "create" && args.size() == 2) {
      server.CreateDatabase();
      Out() << "Database " << Show(DatabaseNameForDisplay(server.DatabaseName())) << " created\n";
      return kAdminOk;
    }
    return Sessions();
  }

  // The database's own sessions and locks; the store alone is opened, so
  // this works while a lock keeps the application from starting.
  int Sessions() {
    const std::string& verb = args[1];
    if (verb == "sessions" && args.size() == 2) {
      server.OpenStoreAlone();
      TSelvoSQLStore& store = server.Store();
      const std::string ownNamespace = OwnPidNamespace();
      const int64_t now = std::time(nullptr);
      for (const TSessionInfo& s : store.ReadSessions()) {
        // The own session is recognised first, before liveness. Each state is padded to seven
        // characters for the columns.
        const char* state = s.Session == store.SessionID()         ? "this   "
                            : s.Liveness == TOwnerLiveness::Alive ? "alive  "
                            : s.Liveness == TOwnerLiveness::Gone  ? "gone   "
                                                                  : "unknown";
        // A start time of zero or less prints "?" instead of an age.
        Out() << std::setw(6) << s.Session << "  " << state << "  " << std::setw(11)
              << (s.Started > 0 ? Age(now - s.Started) : std::string("?")) << "  " << Owner(s.Owner, ownNamespace);
        if (!s.Apps.empty()) Out() << "  apps " << Names(s.Apps);
        if (!s.Locks.empty()) Out() << "  locks " << Names(s.Locks);
        Out() << "\n";
      }
      return kAdminOk;
    }
    if (verb == "unlock" && args.size() == 3) {
      int32_t session = 0;
      // Only a positive whole number is taken. This is checked before the store is opened.
      if (!TryStrToInt(args[2], session) || session <= 0) throw EAdminError("\"" + args[2] + "\" is no session number");
      server.OpenStoreAlone();
      TSelvoSQLStore& store = server.Store();
      std::vector<std::string> locks;
      // The locks are read before the rows are removed so the message can list them. An unknown
      // session leaves the list empty, yet RemoveSessionRows is still called and the removal is
      // still reported.
      for (const TSessionInfo& s : store.ReadSessions())
        if (s.Session == session) locks = s.Locks;
      store.RemoveSessionRows(session);
      Out() << "Session " << session << " removed" << (locks.empty() ? "" : " with its locks " + Names(locks)) << "\n";
      return kAdminOk;
    }
    return Usage();
  }
  static std::string Names(const std::vector<std::string>& names) {
    std::string joined;
    // Joined with a bare comma, each name converted to UTF-8.
    for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + Show(name);
    return joined;
  }
  // "3d 04:05:06", "04:05:06".
  static std::string Age(int64_t seconds) {
    // A start time in the future would give a negative age, shown as 00:00:00.
    if (seconds < 0) seconds = 0;
    char text[40];
    // 273906 seconds: days = 3, rest = 14706, giving 4 hours, 5 minutes and 6 seconds, that is "3d
    // 04:05:06".
    const long long days = seconds / 86400;
    const int rest = static_cast<int>(seconds % 86400);
    if (days > 0)
      std::snprintf(text, sizeof text, "%lldd %02d:%02d:%02d", days, rest / 3600, rest / 60 % 60, rest % 60);
    else
      std::snprintf(text, sizeof text, "%02d:%02d:%02d", rest / 3600, rest / 60 % 60, rest % 60);
    return text;
  }
  static std::string Owner(const TSessionOwner& owner, const std::string& ownNamespace) {
    // A recorded process wins over an attachment. Its PID namespace is shown only when it differs
    // from this process's, since the number means nothing across namespaces.
    if (owner.Process > 0) {
      std::string text = "process " + std::to_string(owner.Process);
      if (owner.PidNamespace.empty()) return text + " (PID namespace not recorded)";
      if (owner.PidNamespace != ownNamespace) text += " in PID namespace " + owner.PidNamespace;
      return text;
    }
    if (owner.Attachment > 0)
      return "attachment " + std::to_string(owner.Attachment) +
             (owner.DatabaseUser.empty() ? std::string(" (user not recorded)") : " of " + Show(owner.DatabaseUser));
    return "owner not recorded";
  }

  int Usage() {
    io.Err << AdminUsage();
    return kAdminUsage;
  }
};

}  // namespace

bool IsAdminCommand(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "user" || args[0] == "group" || args[0] == "db");
}

const char* AdminUsage() { return kUsageText; }

int RunAdminCommand(TVostrelServer& server, const std::vector<std::string>& args, TAdminIO& io) {
  TCommand command{server, io, args};
  // A command word without a verb is also a usage error; Usage writes the text to Err and answers
  // kAdminUsage.
  if (!IsAdminCommand(args) || args.size() < 2) return command.Usage();
  try {
    if (args[0] == "db") return command.Database();
    return args[0] == "user" ? command.Users() : command.Groups();
  } catch (const std::exception& e) {
    // Exception texts are in code page 1250 and are converted for the terminal.
    io.Err << "vostrel: " << Cp1250ToUtf8(e.what()) << "\n";
    return kAdminFailed;
  }
}

}  // namespace pv
