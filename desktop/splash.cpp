/*
 * Shows a small frameless window that stays on top while the document book opens. The constructor
 * builds it as a raised panel with the application icon and a caption, centred on the primary
 * screen. ShowNow shows it and processes pending events at once, so it is painted even when the
 * next step blocks the event loop.
 */
#include "desktop/splash.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QStyle>

namespace pv {

TSplashForm::TSplashForm()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("SplashForm");
  setFixedSize(210, 38);
  auto* panel = new QFrame(this);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Raised);
  panel->setGeometry(rect());
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(3, 3, 3, 3);
  auto* icon = new QLabel(panel);
  icon->setObjectName("SplashIcon");
  QIcon image = QApplication::windowIcon();
  // Without an application icon a standard style icon is used, so the panel always shows an icon.
  if (image.isNull()) image = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
  icon->setPixmap(image.pixmap(32, 32));
  icon->setFixedSize(32, 32);
  auto* caption = new QLabel(QString::fromUtf8("Otevírám úkolníky ..."), panel);
  caption->setObjectName("SplashCaption");
  caption->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  layout->addWidget(caption, 1);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());
}

void TSplashForm::ShowNow() {
  show();
  raise();
  repaint();
  QApplication::processEvents();
}

}  // namespace pv
