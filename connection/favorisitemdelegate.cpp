/*
 * Draws one favourite per cell from the model's roles and handles mouse events on it. paint()
 * takes the name from DisplayRole, the login from BackgroundRole and the auto-connect flag from
 * WhatsThisRole, so these roles must stay in step with FavorisModel::data(). editorEvent() stores
 * the pressed favourite's key in the view and on release emits either option_menu() or connect().
 * The positions are fixed offsets from the tile rectangle, shared by drawing and hit test.
 */
#include "connection/favorisitemdelegate.h"

#include "connection/favorismodel.h"
#include "connection/favoristableview.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace {

// A tile of 250 x 140 at (0, 0) gives a name area of 180 x 50 at (30, 10).
QRectF name_rect(const QRect &tile)
{
    return QRectF(tile.x() + 30, tile.y() + 10, tile.width() - 70, 50);
}

bool fits(const QFont &font, const QString &name, const QRectF &rect)
{
    const QRectF bound = QFontMetricsF(font).boundingRect(
        rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    return bound.width() <= rect.width() && bound.height() <= rect.height();
}

} // namespace

FavorisItemDelegate::FavorisItemDelegate(FavorisModel *model, FavorisTableView *view)
    : QStyledItemDelegate(nullptr), m_model(model), m_view(view)
{
}

// bottom() is the last row inside the tile, so 250 x 140 at (0, 0) gives 30 x 22 at (180, 96). The
// icon is drawn with similar offsets in paint(); move both together.
QRect FavorisItemDelegate::menu_hit_rect(const QRect &tile)
{
    return QRect(tile.x() + tile.width() - 70, tile.bottom() - 43, 30, 22);
}

int FavorisItemDelegate::fitted_name_point_size(const QFont &start, const QString &name,
                                                const QRectF &rect)
{
    QFont font(start);
    // A font set in pixels reports a point size of -1 and starts at 10 instead.
    int size = font.pointSize() < 1 ? 10 : font.pointSize();
    font.setPointSize(size);
    // At size 6 a name that does not fit is still reduced once, so the loop ends at 5 at the
    // latest, whether the name fits then or not.
    while (!fits(font, name, rect) && size >= 6) {
        --size;
        font.setPointSize(size);
    }
    return size;
}

void FavorisItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    const QVariant name_value = index.data(Qt::DisplayRole);
    // An empty cell of the grid has no name value and stays unpainted.
    if (!name_value.isValid() || !painter->isActive())
        return;
    const QString name = name_value.toString();
    const QString login = index.data(Qt::BackgroundRole).toString();
    const QString automatic = index.data(Qt::WhatsThisRole).toString();
    const QRect r = option.rect;

    painter->save();
    painter->setPen(Qt::white);
    painter->setRenderHint(QPainter::Antialiasing, true);

    const QRectF background(r.x() + 20, r.y() + 5, r.width() - 50, r.height() - 20);
    painter->fillRect(background, (option.state & QStyle::State_MouseOver)
                                      ? QColor(204, 204, 204, 80)
                                      : QColor(0, 0, 0, 80));
    if (automatic.contains(QLatin1String("true"))) {
        painter->save();
        painter->setPen(
            QPen(QBrush(Qt::green, Qt::SolidPattern), 0.5, Qt::SolidLine, Qt::SquareCap,
                 Qt::BevelJoin));
        painter->drawRect(background.translated(1, 1));
        painter->restore();
    }

    const QRectF title = name_rect(r);
    QFont font = painter->font();
    font.setPointSize(12);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    font.setPointSize(fitted_name_point_size(font, name, title));
    painter->setFont(font);
    painter->setPen(Qt::white);
    // Shortens the name only when it is still too wide at the size found above.
    const QString elided =
        QFontMetricsF(font).elidedText(name, Qt::ElideRight, title.width());
    painter->drawText(title, Qt::TextSingleLine, elided);

    if (!login.isEmpty()) {
        QFont login_font = painter->font();
        login_font.setPointSize(12);
        login_font.setWeight(QFont::Normal);
        login_font.setStyle(QFont::StyleOblique);
        painter->setFont(login_font);
        painter->drawText(QRectF(r.x() + 30, r.y() + 43, r.width() - 50, 25), Qt::TextSingleLine,
                          login);
    }

    QPixmap menu(QStringLiteral(":/imgs/menu-alt.png"));
    if (!menu.isNull())
        menu = menu.scaled(30, 30, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!menu.isNull())
        QApplication::style()->drawItemPixmap(
            painter, QRect(r.x() + r.width() - 70, r.bottom() - 45, 30, 35), Qt::AlignCenter,
            menu);
    painter->restore();
}

QSize FavorisItemDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // A constant that ignores the content; paint() works from option.rect and not from this size.
    return QSize(500, 500);
}

// A press only records the key, which the drop side needs later; the action follows on release, by
// the place of the pointer. Inside this class connect() is the signal and hides
// QObject::connect().
bool FavorisItemDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                      const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const QPoint point = static_cast<QMouseEvent *>(event)->position().toPoint();
        if (menu_hit_rect(option.rect).contains(point))
            emit option_menu(point, m_model, m_view);
        else
            emit connect(index, m_model);
    } else if (event->type() == QEvent::MouseButtonPress) {
        const QPoint point = static_cast<QMouseEvent *>(event)->position().toPoint();
        // A press on an empty cell stores an empty key, which replaces that of an earlier press.
        if (m_view && m_model)
            m_view->set_dragged_key(m_model->get_key(m_view->indexAt(point)));
    }
    // Not reported as handled, so the view goes on with its own processing of the event.
    return false;
}
