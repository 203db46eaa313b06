/*
 * Shows one favourite list as tiles and handles dragging between lists. The dragged favourite's
 * key passes through the page, since source and target may be different views: startDrag publishes
 * it, dragEnterEvent copies it, and dropEvent emits it with this list's name and a place. The view
 * moves nothing itself.
 */
#include "connection/favoristableview.h"

#include "connection/favorismodel.h"
#include "connection/mainconnectionwidget.h"
#include "core/settings.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QScrollBar>

FavorisTableView::FavorisTableView(MainConnectionWidget *page, QWidget *parent)
    : QTableView(parent), m_page(page)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDragDropOverwriteMode(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setShowGrid(false);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setDefaultSectionSize(260);
    verticalHeader()->setDefaultSectionSize(100);
}

void FavorisTableView::set_dragged_key(const QString &key)
{
    m_draggedKey = key;
    if (m_page)
        m_page->set_dragged_key(key);
}

QSize FavorisTableView::sizeHint() const
{
    // Tall enough for every row, as the scroll bars are off: 3 rows of 100 with a hidden header
    // and a frame of 1 give 302. Without a model only header and frame count.
    const int header = horizontalHeader()->isHidden() ? 0 : horizontalHeader()->height();
    const int rows = model() ? model()->rowCount() : 0;
    return QSize(QAbstractScrollArea::sizeHint().width(),
                 header + rows * verticalHeader()->defaultSectionSize() + 2 * frameWidth());
}

void FavorisTableView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!m_page) {
        event->ignore();
        return;
    }
    // Without this copy a drop would use a key left from an earlier drag, or be refused when there
    // is none.
    m_draggedKey = m_page->dragged_key();
    event->acceptProposedAction();
}

void FavorisTableView::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

void FavorisTableView::dragLeaveEvent(QDragLeaveEvent *event)
{
    if (m_page)
        m_page->set_dragged_key(m_draggedKey);
    event->accept();
}

void FavorisTableView::dropEvent(QDropEvent *event)
{
    auto *favoris = qobject_cast<FavorisModel *>(model());
    if (!m_page || !favoris || m_draggedKey.isEmpty()) {
        event->ignore();
        return;
    }
    // The place asked for is the target's as shown: the favourite takes it (from before it in
    // the same list, just after it, the list being one shorter without the dragged one); an
    // empty cell puts it last.
    const int shown = favoris->place_of(indexAt(event->position().toPoint()));
    // A negative place means no tile was hit; the number of favourites in the list is then the
    // place after the last one.
    const int place = shown >= 0 ? shown : Settings().count_favoris_in_group(m_listName);
    event->acceptProposedAction();
    emit change_favoris_group(m_draggedKey, m_listName, place);
}

void FavorisTableView::startDrag(Qt::DropActions supportedActions)
{
    auto *favoris = qobject_cast<FavorisModel *>(model());
    // The key must be set first: the base call runs the whole drag before it returns, and target
    // views read the key from the page meanwhile.
    if (currentIndex().isValid() && favoris)
        set_dragged_key(favoris->get_key(currentIndex()));
    QTableView::startDrag(supportedActions);
}
