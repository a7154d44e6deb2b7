// The administration commands of an installed Vostrel act on the service's
// database (vostrel.service): the same settings file, the same folders and
// the service's account, so that the database engine's configuration and
// lock files stay the service's and the service can go on using them.
//
// The installed setup is in effect when the program is the installed one
// (TServiceSetup::Program), the service's settings file exists and the
// command names no other settings file. Then:
//   - run as root, the process switches to the service's account (its
//     groups, group and user; for good, as the service runs), and
//   - run as that account, it stays;
// in both cases the environment becomes the unit's (HOME the account's
// home, XDG_DATA_HOME its parent, XDG_CONFIG_HOME the folder above the
// settings' folder, XDG_CACHE_HOME <home>/cache; FIREBIRD and FIREBIRD_LOCK
// unset) and the settings are the service's. Run by any other user it
// refuses with an Exception that names "sudo -u <account>". A build tree's
// program, or one given its own --settings, is left as it is.
#pragma once

#include <string>
#include <vector>

#include "foundation/version.h"

namespace pv {

struct TServiceSetup {
  std::string Program = kInstalledVostrel;
  std::string SettingsFile = kServiceSettingsFile;
  std::string Account = kServiceAccount;
};

// `executable` is the running program's path, `settingsFile` the one the
// command line named (empty: none), `command` the administration command
// (for the refusal's example). Returns the settings file to use: the
// service's when the installed setup is in effect (after the switch),
// else `settingsFile` unchanged. Call it before any database call.
std::string EnterServiceSetup(const std::string& executable, const std::string& settingsFile,
                              const std::vector<std::string>& command, const TServiceSetup& setup = {});

}  // namespace pv
