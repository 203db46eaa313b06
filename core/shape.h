#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>

// A shape drawn over a live tile's picture and tied to a camera: a click inside it selects that
// camera. Geometry is in widget pixels. Made without a parent; the tile owns and deletes it.
class Shape : public QObject
{
    Q_OBJECT

public:
    ~Shape() override;

    // "polygon", "rect" or "ellipse".
    virtual QString type() const = 0;
    virtual int camera_id() const { return m_camera_id; }
    int id() const { return m_id; }

protected:
    Shape(int id, int camera_id);

private:
    int m_id = -1;
    int m_camera_id = -1;
};

class ZTPolygon : public Shape
{
    Q_OBJECT

public:
    ZTPolygon(int id, const QList<QPointF> &points, int camera_id);

    QString type() const override;
    QPolygonF polygon() const { return m_polygon; }

private:
    QPolygonF m_polygon;
};

class ZTRect : public Shape
{
    Q_OBJECT

public:
    ZTRect(int id, const QRectF &rectangle, int camera_id);

    QString type() const override;
    QRectF rect() const { return m_rect; }

private:
    QRectF m_rect;
};

class ZTEllipse : public Shape
{
    Q_OBJECT

public:
    ZTEllipse(int id, const QPoint &center, int rx, int ry, int camera_id);

    QString type() const override;
    QPoint center() const { return m_center; }
    int rx() const { return m_rx; }
    int ry() const { return m_ry; }

private:
    QPoint m_center;
    int m_rx = 0;
    int m_ry = 0;
};
