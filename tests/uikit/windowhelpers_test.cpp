/*
 * Tests the window helpers. BusyCursor keeps a depth count and shows the wait cursor through the
 * application's override cursor stack until the matching number of closing calls. GetNormalBounds
 * keeps the normal geometry while maximized. TWindowStyle captures stays-on-top as a separate
 * topmost bit and can put it back on a window, and BytesToHex writes bytes as hex.
 */
#include "uikit/windowhelpers.h"

#include <QApplication>
#include <QCursor>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace pv {
namespace {

// Returns the shape of the override cursor on top, or BlankCursor when no override is set.
Qt::CursorShape Shown() {
  const QCursor* c = QGuiApplication::overrideCursor();
  return c ? c->shape() : Qt::BlankCursor;  // blank: no override at all
}

TEST(BusyCursorTest, TheCursorComesBackOnlyAfterTheMatchingNumberOfCalls) {
  ASSERT_EQ(BusyCursorDepth(), 0);
  QGuiApplication::setOverrideCursor(Qt::IBeamCursor);  // the cursor before
  BusyCursor(true);
  BusyCursor(true);
  BusyCursor(true);
  // Three opening calls show the wait cursor once; two closing calls bring the depth from 3 to 1.
  EXPECT_EQ(Shown(), Qt::WaitCursor);
  BusyCursor(false);
  BusyCursor(false);
  EXPECT_EQ(Shown(), Qt::WaitCursor) << "one busy section is still open";
  EXPECT_EQ(BusyCursorDepth(), 1);
  BusyCursor(false);
  EXPECT_EQ(Shown(), Qt::IBeamCursor);
  // A surplus closing call leaves the depth at zero and does not pop the test's I-beam cursor.
  BusyCursor(false);  // one too many: nothing happens
  EXPECT_EQ(BusyCursorDepth(), 0);
  EXPECT_EQ(Shown(), Qt::IBeamCursor);
  QGuiApplication::restoreOverrideCursor();
  EXPECT_EQ(Shown(), Qt::BlankCursor);
}

TEST(BusyCursorTest, ACursorSetByOthersMeanwhileIsLeftAlone) {
  BusyCursor(true);
  QGuiApplication::setOverrideCursor(Qt::CrossCursor);
  // With another cursor pushed on top, the closing call leaves the stack as it is, so the wait
  // cursor stays beneath and the test pops both.
  BusyCursor(false);
  EXPECT_EQ(Shown(), Qt::CrossCursor);
  EXPECT_EQ(BusyCursorDepth(), 0);
  QGuiApplication::restoreOverrideCursor();
  QGuiApplication::restoreOverrideCursor();
  EXPECT_EQ(Shown(), Qt::BlankCursor);
}

TEST(WindowHelpersTest, NormalBoundsSurviveMaximizing) {
  QWidget form;
  const QRect normal(40, 50, 320, 200);
  form.setGeometry(normal);
  form.show();
  QApplication::processEvents();
  // The first check compares only the size; the later one compares the whole rectangle with the
  // one taken before maximizing.
  EXPECT_EQ(GetNormalBounds(form).size(), normal.size());
  const QRect before = GetNormalBounds(form);
  form.showMaximized();
  QApplication::processEvents();
  ASSERT_TRUE(form.isMaximized());
  ASSERT_NE(form.geometry().size(), normal.size()) << "the offscreen screen did not grow the window";
  EXPECT_EQ(GetNormalBounds(form), before);
}

TEST(WindowHelpersTest, TheTopmostBitStandsForStayingOnTop) {
  QWidget form;
  form.setGeometry(10, 10, 200, 100);
  form.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  form.show();
  TWindowStyle saved(&form);
  saved.Capture();
  // Capture moves the stays-on-top hint into ExStyle as kTopmost and clears it from Style.
  EXPECT_EQ(saved.ExStyle, TWindowStyle::kTopmost);
  EXPECT_FALSE(saved.Style.testFlag(Qt::WindowStaysOnTopHint));

  form.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  form.show();
  TWindowStyle copy;
  copy.Assign(saved);
  EXPECT_EQ(copy.Form, &form);
  // Restore applies Style and the topmost bit to the window again, dropping the frameless hint set
  // since.
  copy.Restore();
  EXPECT_TRUE(form.isVisible()) << "a visible window stays visible";
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::FramelessWindowHint));

  TWindowStyle notTopmost = saved;
  notTopmost.ExStyle = 0;
  const QRect bounds = form.geometry();
  // With ExStyle 0 the hint is cleared, while visibility and geometry stay the same.
  notTopmost.ApplyTopmost();
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.geometry(), bounds) << "the window neither moves nor changes its size";
  saved.ApplyTopmost();
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(WindowHelpersTest, BytesToHexWritesTwoUpperCaseDigitsPerByte) {
  struct Case {
    std::string bytes, hex;
  } cases[] = {{"", ""}, {std::string("\0", 1), "00"}, {"\x0f\xa0\xff", "0FA0FF"}, {"Az", "417A"}};
  // Each byte gives two upper-case digits, e.g. "Az" gives 417A, and empty input gives an empty
  // string.
  for (const Case& c : cases) EXPECT_EQ(BytesToHex(c.bytes.data(), c.bytes.size()), c.hex) << c.hex;
}

}  // namespace
}  // namespace pv
