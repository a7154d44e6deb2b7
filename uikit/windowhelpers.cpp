/*
 * Counts nested busy sections for the wait cursor, and saves and writes back a window's flags with
 * the stay-on-top hint held apart as the kTopmost bit. Restore and ApplyTopmost both set new
 * flags, put back the previous bounds and show the window again without activating it.
 */
#include "windowhelpers.h"

#include "foundation/text.h"

#include <QCursor>
#include <QGuiApplication>

#include <string_view>

namespace pv {

namespace {

// Depth shared by all BusyCursor calls; only the step from 0 to 1 and the step back to 0 touch the
// cursor.
int busyDepth = 0;

bool HaveGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()); }

void Reshow(QWidget& form, bool visible) {
  if (!visible) return;
  // Changing the flags hides a window; showing it again without taking
  // the focus away from where it is.
  const bool quiet = form.testAttribute(Qt::WA_ShowWithoutActivating);
  form.setAttribute(Qt::WA_ShowWithoutActivating, true);
  form.show();
  // Puts back the attribute's earlier value, so later shows behave as they did before.
  form.setAttribute(Qt::WA_ShowWithoutActivating, quiet);
}

}  // namespace

void BusyCursor(bool on) {
  if (on) {
    if (busyDepth++ == 0 && HaveGuiApplication()) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    return;
  }
  // A surplus call with false is ignored, so the depth never becomes negative.
  if (busyDepth == 0) return;
  if (--busyDepth == 0 && HaveGuiApplication()) {
    const QCursor* shown = QGuiApplication::overrideCursor();
    if (shown && shown->shape() == Qt::WaitCursor) QGuiApplication::restoreOverrideCursor();
  }
}

int BusyCursorDepth() { return busyDepth; }

void TWindowStyle::Capture() {
  if (!Form) return;
  const Qt::WindowFlags flags = Form->windowFlags();
  Style = flags & ~Qt::WindowStaysOnTopHint;
  // For example, flags Window | WindowStaysOnTopHint give Style = Window and ExStyle = kTopmost
  // (8).
  ExStyle = flags.testFlag(Qt::WindowStaysOnTopHint) ? kTopmost : 0;
}

void TWindowStyle::Restore() const {
  if (!Form) return;
  Qt::WindowFlags flags = Style;
  flags.setFlag(Qt::WindowStaysOnTopHint, ExStyle & kTopmost);
  // Unchanged flags return early, so the window is not hidden and shown again.
  if (Form->windowFlags() == flags) return;
  const bool visible = Form->isVisible();
  const QRect bounds = Form->geometry();
  Form->setWindowFlags(flags);
  // The bounds are written back only for a normal window; a maximized or full-screen state decides
  // the size itself.
  if (!(Form->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) Form->setGeometry(bounds);
  Reshow(*Form, visible);
}

void TWindowStyle::ApplyTopmost() const {
  if (!Form) return;
  const bool topmost = ExStyle & kTopmost;
  if (Form->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == topmost) return;
  const bool visible = Form->isVisible();
  const QRect bounds = Form->geometry();
  Form->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
  if (!(Form->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) Form->setGeometry(bounds);
  Reshow(*Form, visible);
}

QRect GetNormalBounds(const QWidget& form) {
  const QRect normal = form.normalGeometry();
  return normal.isValid() ? normal : form.geometry();
}

std::string BytesToHex(const void* data, size_t count) {
  return HexUpper(std::string_view(static_cast<const char*>(data), count));
}

}  // namespace pv
