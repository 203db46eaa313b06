/*
 * Makes a list title accept dragged favourites. What is being dragged is asked from the page, not
 * read from the event's data, and an empty key refuses the drag. An outline is added on entry and
 * removed on leave or drop, and a drop emits the key with the name of this list.
 */
#include "connection/titledropwidget.h"

#include "connection/mainconnectionwidget.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

TitleDropWidget::TitleDropWidget(MainConnectionWidget *page, const QString &list_name,
                                 QWidget *parent)
    : QWidget(parent), m_page(page), m_listName(list_name)
{
    setAcceptDrops(true);
}

QString TitleDropWidget::dragged() const
{
    // The guarded pointer turns null if the page is destroyed, which then counts as no drag.
    return m_page ? m_page->dragged_key().trimmed() : QString();
}

void TitleDropWidget::dragEnterEvent(QDragEnterEvent *event)
{
    if (dragged().isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // A second entry must not save the sheet that already holds the outline.
    if (!m_outlined) {
        m_sheetBeforeDrag = styleSheet();
        m_outlined = true;
        setStyleSheet(m_sheetBeforeDrag +
                      QStringLiteral(" border: 1px solid rgba(255,255,255,120);"));
    }
}

void TitleDropWidget::clear_outline()
{
    if (!m_outlined)
        return;
    m_outlined = false;
    setStyleSheet(m_sheetBeforeDrag);
}

void TitleDropWidget::dragMoveEvent(QDragMoveEvent *event)
{
    if (dragged().isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void TitleDropWidget::dragLeaveEvent(QDragLeaveEvent *)
{
    clear_outline();
}

void TitleDropWidget::dropEvent(QDropEvent *event)
{
    // Before the move, which may rebuild the lists and this title with them.
    clear_outline();
    const QString key = dragged();
    if (key.isEmpty()) {
        event->setAccepted(false);
        return;
    }
    emit dropOnTitle(key, m_listName);
    event->setDropAction(event->proposedAction());
    event->accept();
}
