// What the desktop program needs before its window or server exist: where
// its settings file lives, where it keeps its own documents, the demo
// document a newcomer starts with, and a clean stop on SIGINT / SIGTERM.
#pragma once

#include <functional>
#include <string>

#include "foundation/xdgfolders.h"
#include "uikit/termination.h"

namespace pv {

// The program's settings file: "pelmar.ini" beside the executable when one
// exists there (a portable install), else in the XDG configuration folder
// ($XDG_CONFIG_HOME or ~/.config, subfolder "pelmar"), which is created.
std::string SettingsFileName(const std::string& executable);

// The folder for documents the program makes itself ($XDG_DATA_HOME or
// ~/.local/share, subfolder "pelmar"), created when missing.
std::string DataFolder();

// Creates the demo document (path without ".pelmar") with a few tasks and
// notes in Czech, unless a file of that name exists already.
void CreateDemoDocument(const std::string& path);

}  // namespace pv
