// Small window helpers both programs share: the busy cursor, a window's
// styles, its normal bounds, and bytes as hexadecimal text. Main thread only.
#pragma once

#include <QRect>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pv {

// Nested busy sections: the first call with true shows the wait cursor (as
// the application's override cursor), the matching last call with false
// takes it away again, but only while the wait cursor is still the one on
// top (a cursor that someone else set meanwhile is left alone). Without a
// QGuiApplication only the nesting is counted.
void BusyCursor(bool on);
// The current nesting depth.
int BusyCursorDepth();

// A window's two styles, saved and written back. The style is the window's
// Qt window flags without the stay-on-top hint; the extended style holds the
// topmost bit kTopmost, which stands for Qt::WindowStaysOnTopHint.
class TWindowStyle {
 public:
  static constexpr uint32_t kTopmost = 0x8;

  explicit TWindowStyle(QWidget* form = nullptr) : Form(form) {}
  void Assign(const TWindowStyle& other) { *this = other; }
  // Reads both styles from the form.
  void Capture();
  // Writes both styles back; a visible window stays visible, with its state
  // (maximized, full screen) and its bounds.
  void Restore() const;
  // Sets or clears the stay-on-top hint from the saved extended style,
  // leaving the window where and as large as it is, without activating it.
  void ApplyTopmost() const;

  QWidget* Form;
  Qt::WindowFlags Style;
  uint32_t ExStyle = 0;
};

// The window's restored (normal) position and size, also while it is
// maximized or full screen.
QRect GetNormalBounds(const QWidget& form);

// Each byte as two upper-case hexadecimal digits.
std::string BytesToHex(const void* data, size_t count);

}  // namespace pv
