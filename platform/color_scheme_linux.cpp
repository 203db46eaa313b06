/*
 * Compares the window colour's lightness, 0 to 255, with 127, so 128 already counts as light.
 */
#include "platform/color_scheme.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

namespace platform {

bool apps_use_light_theme()
{
    return QGuiApplication::palette().color(QPalette::Window).lightness() > 127;
}

} // namespace platform
