// The per-user folders of the XDG base directories, shared by both
// programs: where settings and data a program writes itself live.
#pragma once

#include <string>
#include <string_view>

namespace pv {

// An XDG base folder: the variable's value when it is an absolute path,
// else $HOME (or /tmp) followed by the fallback ("/.local/share").
std::string XdgFolder(const char* variable, const char* fallbackBelowHome);

// Creates the folder with its parents when missing and returns it; raises
// when it cannot be created.
std::string EnsureFolder(const std::string& folder);

// A program's settings file: `fileName` beside the executable when one
// exists there (a portable install), else in the XDG configuration folder
// ($XDG_CONFIG_HOME or ~/.config, subfolder `program`), which is created.
std::string ProgramSettingsFile(const std::string& executable, const std::string& program,
                                const std::string& fileName);

// A program's folder for data it writes itself ($XDG_DATA_HOME or
// ~/.local/share, subfolder `program`), created when missing.
std::string ProgramDataFolder(const std::string& program);

// A folder of the user's XDG user directories, the entry `key`
// ("XDG_DOCUMENTS_DIR") of user-dirs.dirs in the configuration folder
// ($XDG_CONFIG_HOME when absolute, else $HOME/.config). The file allows
// "$HOME/..." and absolute paths, quoted or not; the last entry of a key
// counts, as when the shell reads the file. The folder is in the file's
// encoding (UTF-8, as the kernel takes names), without a trailing slash;
// "" when the file, the entry or a usable folder is missing.
std::string XdgUserDir(std::string_view key);
// The same from the file's content, with `home` for "$HOME".
std::string XdgUserDirFrom(std::string_view content, std::string_view key, std::string_view home);

}  // namespace pv
