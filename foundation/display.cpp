/*
 * Reports a display when DISPLAY or WAYLAND_DISPLAY is set and non-empty.
 */
#include "foundation/display.h"

#include <cstdlib>

namespace pv {

bool HaveDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace pv
