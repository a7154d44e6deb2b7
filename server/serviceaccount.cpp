/*
 * Decides whether an administration command must act as the installed service and, if so, takes
 * over the service's account and environment. The installed setup applies only when all three
 * hold: the executable is the installed program, the service's settings file exists, and any
 * settings file named is that same file. Otherwise the given settings file comes back unchanged. A
 * root process switches to the account, one already running as it stays, and any other is refused
 * with a sudo example.
 */
#include "server/serviceaccount.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "dbbackends/firebird.h"
#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {
namespace {

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  // The error_code overload returns false instead of throwing, so a path that does not exist is
  // simply not the same file.
  return std::filesystem::equivalent(a, b, error);
}

// "sudo -u vostrel vostrel user add ...": the command's keywords only (the
// rest is the user's text, in UTF-8 here).
std::string Example(const std::string& account, const std::vector<std::string>& command) {
  std::string line = "sudo -u " + account + " vostrel";
  // Only the first two words are shown. Example: {"user","add","x"} gives "sudo -u <account>
  // vostrel user add ...".
  for (size_t i = 0; i < command.size() && i < 2; ++i) line += " " + command[i];
  if (command.size() > 2) line += " ...";
  return line;
}

void SetVariable(const char* name, const std::string& value) {
  // Existing values are overwritten (third argument 1); a failure becomes an Exception with the
  // errno text.
  if (::setenv(name, value.c_str(), 1) != 0)
    throw Exception(Format("Cannot set %s: %s", {name, std::strerror(errno)}));
}

}  // namespace

std::string EnterServiceSetup(const std::string& executable, const std::string& settingsFile,
                              const std::vector<std::string>& command, const TServiceSetup& setup) {
  struct stat settings;
  // stat is used only to learn that the service's settings file exists.
  if (!SameFile(executable, setup.Program) || ::stat(setup.SettingsFile.c_str(), &settings) != 0)
    return settingsFile;
  // An explicitly named settings file keeps the installed setup only when it is the service's own
  // file.
  if (!settingsFile.empty() && !SameFile(settingsFile, setup.SettingsFile)) return settingsFile;

  errno = 0;
  const struct passwd* account = ::getpwnam(setup.Account.c_str());
  if (!account)
    throw Exception(Format("The service's account %s does not exist (is the package configured? dpkg --configure vostrel)",
                           {setup.Account}));
  // Copied out at once: the record lives in the library's storage, which later account lookups may
  // overwrite.
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  const std::string home = account->pw_dir;
  if (::geteuid() == 0) {
    // Supplementary groups and the group are set while still root, because after setuid the
    // process can no longer change them.
    if (::initgroups(setup.Account.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
      throw Exception(Format("Cannot switch to the account %s: %s", {setup.Account, std::strerror(errno)}));
  } else if (::geteuid() != uid) {
    throw Exception(Format("The service's database belongs to the account %s: run the command as root or as that "
                           "account, e.g.  %s",
                           {setup.Account, Example(setup.Account, command)}));
  }
  const std::filesystem::path folder = std::filesystem::path(setup.SettingsFile).parent_path();
  SetVariable("HOME", home);
  // Example: home "/a/b" gives XDG_DATA_HOME "/a"; a settings file "/c/d/s.conf" gives
  // XDG_CONFIG_HOME "/c".
  SetVariable("XDG_DATA_HOME", std::filesystem::path(home).parent_path().string());
  SetVariable("XDG_CONFIG_HOME", folder.parent_path().string());
  SetVariable("XDG_CACHE_HOME", home + "/cache");
  ForgetEngineEnvironment();
  return setup.SettingsFile;
}

}  // namespace pv
