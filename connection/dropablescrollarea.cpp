/*
 * Accepts each drag over the area, keeps the page's dragged key from the moment of entry, and on a
 * drop emits that key with an empty group name and insert position 0.
 */
#include "connection/dropablescrollarea.h"

#include "connection/mainconnectionwidget.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

void DropableScrollArea::dragEnterEvent(QDragEnterEvent *event)
{
    m_draggedKey = m_page ? m_page->dragged_key() : QString();
    event->acceptProposedAction();
}

void DropableScrollArea::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

void DropableScrollArea::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void DropableScrollArea::dropEvent(QDropEvent *event)
{
    event->acceptProposedAction();
    emit change_favoris_group(m_draggedKey, QString(), 0);
}
