/*
 * Builds polygon, rectangle and ellipse items that also carry a camera id, and defines the virtual
 * destructor of their common base class.
 */
#include "media/ztgraphicsitem.h"

ZTGraphicsItem::~ZTGraphicsItem() = default;

ZTGraphicsPolygonItem::ZTGraphicsPolygonItem(const QPolygonF &polygon)
    : QGraphicsPolygonItem(polygon)
{
    setFillRule(Qt::WindingFill);
}

ZTGraphicsRectItem::ZTGraphicsRectItem(const QRectF &rect) : QGraphicsRectItem(rect) {}

ZTGraphicsEllipseItem::ZTGraphicsEllipseItem(const QRectF &rect) : QGraphicsEllipseItem(rect) {}
