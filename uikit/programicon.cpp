/*
 * Draws the program icon with QPainter instead of loading an image file. Draw paints a rounded
 * square holding a white sheet with a clip, two ticks, three text lines and an empty box on a
 * 48-unit grid. ProgramIcon gathers one pixmap per size into a single QIcon.
 */
#include "uikit/programicon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace pv {
namespace {

// The picture on its 48 x 48 grid, scaled to `size`.
QPixmap Draw(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Maps the 48-unit grid onto `size` pixels; at size 16 the factor is 1/3, so the outer square at
  // 2..46 lands at about 0.67..15.3 pixels.
  painter.scale(size / 48.0, size / 48.0);
  const QColor blue("#2f5f9e");
  painter.setPen(Qt::NoPen);
  painter.setBrush(blue);
  painter.drawRoundedRect(QRectF(2, 2, 44, 44), 8, 8);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(QRectF(10, 7, 28, 35), 2, 2);
  painter.setBrush(QColor("#c9d3e0"));
  painter.setPen(QPen(blue, 1));
  painter.drawRoundedRect(QRectF(18, 4, 12, 6), 2, 2);
  painter.setBrush(Qt::NoBrush);
  auto pen = [](const char* color, double width) {
    return QPen(QColor(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  };
  // Two ticks, three lines of text, an empty box.
  painter.setPen(pen("#3a9a3a", 2.5));
  for (double y : {17.0, 27.0}) {
    QPainterPath tick;
    tick.moveTo(14, y);
    tick.lineTo(16.5, y + 2.5);
    tick.lineTo(20.5, y - 2.5);
    painter.drawPath(tick);
  }
  painter.setPen(pen("#7a8899", 2.5));
  // The first two lines sit beside the ticks; the third, at 36, is level with the middle of the
  // box (33.5 + 5 / 2).
  for (double y : {17.0, 27.0, 36.0}) painter.drawLine(QPointF(24, y), QPointF(34, y));
  painter.setPen(pen("#c0392b", 2));
  painter.drawRect(QRectF(14.5, 33.5, 5, 5));
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) icon.addPixmap(Draw(size));
  return icon;
}

}  // namespace pv
