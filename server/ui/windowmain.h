// The window mode of the Vostrel program: one copy per computer (a second
// copy says why it ends and ends), the configuration window hidden behind
// its tray icon, the server started at the first idle moment.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace pv {

class TConfigForm;

// The machine-wide name of the running copy.
inline constexpr std::string_view kVostrelInstanceName = "Vostrel.Server";

struct TWindowRunOptions {
  // The single-instance lock's name (tests use a name of their own).
  std::string InstanceName{kVostrelInstanceName};
  // Called with the window once it exists, before the event loop runs.
  std::function<void(TConfigForm& form)> OnFormCreated;
  // Another copy holds the lock: told why this one ends (CP1250). Unset: a
  // message box with a display, a line on standard error without one.
  std::function<void(const std::string& why)> OnAlreadyRunning;
};

// Runs the window mode with the settings file until the tray's "Konec"
// (or SIGINT or SIGTERM once the database is open, which end it alike):
// 0 then, and 0 at once when another copy runs (after saying so); 1 when the server could not
// start (the error has been shown). Makes the QApplication itself unless
// the program has made one (a QCoreApplication without widgets is an
// error: 1, with a message on standard error).
int RunVostrelWindow(int argc, char** argv, const std::string& settingsFile,
                     const TWindowRunOptions& options = {});

}  // namespace pv
