/*
 * Hands the text and target rectangle to a temporary JSONparser and returns its list unchanged,
 * keeping no state.
 */
#include "media/shapes_overlay.h"

#include "core/jsonparser.h"
#include "core/shape.h"

Shapes_Overlay::Shapes_Overlay(QObject *parent) : QObject(parent) {}

QList<Shape *> Shapes_Overlay::build_shapes(const QString &text, int x, int y, int width,
                                            int height) const
{
    return JSONparser().parse_shapes(text, x, y, width, height);
}
