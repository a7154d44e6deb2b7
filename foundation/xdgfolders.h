// The per-user folders of the XDG base directories, shared by both
// programs: where settings and data a program writes itself live.
#pragma once

#include <string>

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

}  // namespace pv
