#include "foundation/xdgfolders.h"

#include <cstdlib>

#include "foundation/errors.h"
#include "foundation/filesystem.h"
#include "foundation/text.h"

namespace pv {

std::string XdgFolder(const char* variable, const char* fallbackBelowHome) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return Utf8ToCp1250(value);
  const char* home = std::getenv("HOME");
  return Utf8ToCp1250(home && *home ? home : "/tmp") + fallbackBelowHome;
}

std::string EnsureFolder(const std::string& folder) {
  ForceDirs(OSFileSystem(), folder);
  if (!OSFileSystem().DirectoryExists(folder)) throw Exception("Cannot create the folder " + folder);
  return folder;
}

std::string ProgramSettingsFile(const std::string& executable, const std::string& program,
                                const std::string& fileName) {
  const std::string beside = ExtractFilePath(executable) + fileName;
  if (!executable.empty() && OSFileSystem().FileExists(beside)) return beside;
  return EnsureFolder(XdgFolder("XDG_CONFIG_HOME", "/.config") + "/" + program) + "/" + fileName;
}

std::string ProgramDataFolder(const std::string& program) {
  return EnsureFolder(XdgFolder("XDG_DATA_HOME", "/.local/share") + "/" + program);
}

}  // namespace pv
