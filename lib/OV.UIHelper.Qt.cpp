#include "OV.UIHelper.h"

#include <QGuiApplication>
#include <QPalette>

namespace OV::Platform {

// Linux desktops have no single appearance switch; the colour scheme the desktop hands to Qt
// shows in the palette, so a dark window background means a dark appearance.
TUserInterfaceStyle UserInterfaceStyle() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return TUserInterfaceStyle::Light;
  const int Lightness = QGuiApplication::palette().color(QPalette::Window).lightness();
  return Lightness < 128 ? TUserInterfaceStyle::Dark : TUserInterfaceStyle::Light;
}

} // namespace OV::Platform
