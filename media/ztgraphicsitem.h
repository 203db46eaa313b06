#pragma once

#include <QGraphicsEllipseItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsRectItem>

// The camera a drawn shape stands for. The tile's hit-test items carry it; they are never placed
// in a scene, so their coordinates are the tile's widget pixels.
class ZTGraphicsItem
{
public:
    virtual ~ZTGraphicsItem();

    int camera_id() const { return m_camera_id; }
    void set_camera_id(int id) { m_camera_id = id; }
    // The item as a graphics item, for hit tests (contains()).
    virtual QGraphicsItem *graphics_item() = 0;

private:
    int m_camera_id = -1;
};

class ZTGraphicsPolygonItem : public QGraphicsPolygonItem, public ZTGraphicsItem
{
public:
    explicit ZTGraphicsPolygonItem(const QPolygonF &polygon);
    QGraphicsItem *graphics_item() override { return this; }
};

class ZTGraphicsRectItem : public QGraphicsRectItem, public ZTGraphicsItem
{
public:
    explicit ZTGraphicsRectItem(const QRectF &rect);
    QGraphicsItem *graphics_item() override { return this; }
};

class ZTGraphicsEllipseItem : public QGraphicsEllipseItem, public ZTGraphicsItem
{
public:
    explicit ZTGraphicsEllipseItem(const QRectF &rect = QRectF());
    QGraphicsItem *graphics_item() override { return this; }
};
