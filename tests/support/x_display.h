#pragma once

#include <QString>
#include <QStringList>

namespace kestrova_test {

// A private X server for tests of real window placement: Xvfb on a display it picks itself,
// with openbox managing it, and DISPLAY pointing at it. Returns false, with DISPLAY unset so that
// no test reaches the operator's own display, when Xvfb, openbox or xdotool is missing or does
// not start. Call it in main before the QApplication.
bool start_x_display(const QString &screen = QStringLiteral("1600x1200x24"));

// Stops the window manager and the server started above (after the QApplication is gone).
void stop_x_display();

// Runs xdotool on the private display; true when it exits with 0.
bool xdotool(const QStringList &arguments);

} // namespace kestrova_test
