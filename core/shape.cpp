/*
 * Builds the three kinds of clickable shape: each constructor hands the id and camera id to the
 * shared base and keeps its own geometry as given, with no check, while type() returns a fixed
 * name.
 */
#include "core/shape.h"

Shape::Shape(int id, int camera_id) : m_id(id), m_camera_id(camera_id) {}

Shape::~Shape() = default;

ZTPolygon::ZTPolygon(int id, const QList<QPointF> &points, int camera_id)
    : Shape(id, camera_id), m_polygon(points)
{
}

QString ZTPolygon::type() const
{
    return QStringLiteral("polygon");
}

ZTRect::ZTRect(int id, const QRectF &rectangle, int camera_id)
    : Shape(id, camera_id), m_rect(rectangle)
{
}

QString ZTRect::type() const
{
    return QStringLiteral("rect");
}

ZTEllipse::ZTEllipse(int id, const QPoint &center, int rx, int ry, int camera_id)
    : Shape(id, camera_id), m_center(center), m_rx(rx), m_ry(ry)
{
}

QString ZTEllipse::type() const
{
    return QStringLiteral("ellipse");
}
