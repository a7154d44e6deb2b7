// The programs' icon (the task list of assets/icons/pelmar.svg), drawn
// with QPainter at the usual sizes, so that no image plug-in is needed: the
// window icon of Pelmar and the tray icon of Vostrel.
#pragma once

#include <QIcon>

namespace pv {

QIcon ProgramIcon();

}  // namespace pv
