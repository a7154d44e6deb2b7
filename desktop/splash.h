// The small window shown while the main window is being made: borderless,
// above other windows, centred, "Otevírám úkolníky ..." beside the program's
// icon. The main window destroys it at the first idle moment after it has
// appeared.
#pragma once

#include <QWidget>

namespace pv {

class TSplashForm : public QWidget {
 public:
  TSplashForm();
  // Shows the window and paints it at once (the event loop is not running yet).
  void ShowNow();
};

}  // namespace pv
