#pragma once

#include <QList>
#include <QObject>
#include <QString>

class Shape;

// Short-lived builder of a tile's shapes from the page's shape document.
class Shapes_Overlay : public QObject
{
    Q_OBJECT

public:
    explicit Shapes_Overlay(QObject *parent = nullptr);

    // The shapes of the document mapped onto the rectangle (x, y, width, height), in document
    // order. The caller owns them.
    QList<Shape *> build_shapes(const QString &text, int x, int y, int width, int height) const;
};
