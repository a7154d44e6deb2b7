/*
 * Locates per-user folders by the XDG rules: an environment variable when it holds an absolute
 * path, otherwise a fallback below $HOME. For user directories the locations come from the
 * user-dirs.dirs file. The base folders are converted from UTF-8 to CP1250, while XdgUserDir
 * returns the file's bytes unconverted. ProgramSettingsFile and ProgramDataFolder create their
 * folder through EnsureFolder.
 */
#include "foundation/xdgfolders.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/errors.h"
#include "foundation/filesystem.h"
#include "foundation/text.h"

namespace pv {

std::string XdgFolder(const char* variable, const char* fallbackBelowHome) {
  const char* value = std::getenv(variable);
  // Relative or empty values are ignored.
  if (value && *value == '/') return Utf8ToCp1250(value);
  const char* home = std::getenv("HOME");
  // With HOME unset or empty the result is, for example, "/tmp/.local/share".
  return Utf8ToCp1250(home && *home ? home : "/tmp") + fallbackBelowHome;
}

std::string EnsureFolder(const std::string& folder) {
  ForceDirs(OSFileSystem(), folder);
  // The existence check after ForceDirs is what turns a failed creation into an exception.
  if (!OSFileSystem().DirectoryExists(folder)) throw Exception("Cannot create the folder " + folder);
  return folder;
}

std::string ProgramSettingsFile(const std::string& executable, const std::string& program,
                                const std::string& fileName) {
  const std::string beside = ExtractFilePath(executable) + fileName;
  // An empty executable skips the beside check; otherwise the bare file name would be looked up in
  // the current directory.
  if (!executable.empty() && OSFileSystem().FileExists(beside)) return beside;
  return EnsureFolder(XdgFolder("XDG_CONFIG_HOME", "/.config") + "/" + program) + "/" + fileName;
}

std::string ProgramDataFolder(const std::string& program) {
  return EnsureFolder(XdgFolder("XDG_DATA_HOME", "/.local/share") + "/" + program);
}

namespace {

std::string_view WithoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string XdgUserDirFrom(std::string_view content, std::string_view key, std::string_view home) {
  home = WithoutTrailingSlashes(home);
  std::string result;
  for (std::string_view line : SplitList(content, '\n')) {
    line = TrimView(line);
    // Each line is trimmed first, and the key must be followed directly by '='. That rejects
    // "XDG_DOCUMENTS_DIRX=..." and "XDG_DOCUMENTS_DIR =...".
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') continue;
    std::string_view value = line.substr(key.size() + 1);
    // Strips one enclosing pair of quotes.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // "$HOME/Docs" with home "/home/a/" gives "/home/a/Docs", and "$HOMEX" is ignored. A later
    // matching line overwrites result, while an unusable value leaves the earlier one.
    if ((value == "$HOME" || value.starts_with("$HOME/")) && !home.empty())
      result = std::string(home) + std::string(value.substr(5));
    else if (value.starts_with("/"))
      result = value;
  }
  return std::string(WithoutTrailingSlashes(result));
}

std::string XdgUserDir(std::string_view key) {
  const char* homeVar = std::getenv("HOME");
  // HOME counts only when absolute; an empty home disables "$HOME" entries.
  const std::string home = homeVar && *homeVar == '/' ? homeVar : "";
  const char* configVar = std::getenv("XDG_CONFIG_HOME");
  const std::string config = configVar && *configVar == '/' ? std::string(configVar)
                             : home.empty()                 ? std::string()
                                                            : std::string(WithoutTrailingSlashes(home)) + "/.config";
  // With neither an absolute XDG_CONFIG_HOME nor a home there is no file to read.
  if (config.empty()) return {};
  std::ifstream in(config + "/user-dirs.dirs", std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  return XdgUserDirFrom(content.str(), key, home);
}

}  // namespace pv
