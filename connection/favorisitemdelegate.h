#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

class FavorisModel;
class FavorisTableView;

// Paints a favourite as a dark tile (name, login, auto-connect frame, menu button) and turns
// releases into a connection or the tile menu.
class FavorisItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    FavorisItemDelegate(FavorisModel *model, FavorisTableView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // The menu button's hit rectangle of a tile.
    static QRect menu_hit_rect(const QRect &tile);
    // The point size the name is drawn at in a tile (5 at least; elided below that).
    static int fitted_name_point_size(const QFont &font, const QString &name, const QRectF &rect);

signals:
    void connect(QModelIndex index, FavorisModel *model);
    void option_menu(QPoint point, FavorisModel *model, FavorisTableView *view);

private:
    QPointer<FavorisModel> m_model;
    QPointer<FavorisTableView> m_view;
};
