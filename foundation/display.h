// Whether the session has a display, shared by both programs: with one they
// open their windows, without one they run headless.
#pragma once

namespace pv {

// True when DISPLAY (X11) or WAYLAND_DISPLAY names a display.
bool HaveDisplay();

}  // namespace pv
