// The Qt application object the desktop tests need for timers and the
// web server; made once, on first use.
#pragma once

#include <QCoreApplication>

namespace pv::desktoptest {

inline QCoreApplication& Application() {
  static int argc = 1;
  static char name[] = "test_desktop";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

}  // namespace pv::desktoptest
