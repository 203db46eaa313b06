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
    return m_page ? m_page->dragged_key().trimmed() : QString();
}

void TitleDropWidget::dragEnterEvent(QDragEnterEvent *event)
{
    if (dragged().isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setStyleSheet(styleSheet() + QStringLiteral(" border: 1px solid rgba(255,255,255,120);"));
}

void TitleDropWidget::dragMoveEvent(QDragMoveEvent *event)
{
    if (dragged().isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void TitleDropWidget::dragLeaveEvent(QDragLeaveEvent *) {}

void TitleDropWidget::dropEvent(QDropEvent *event)
{
    const QString key = dragged();
    if (key.isEmpty()) {
        event->setAccepted(false);
        return;
    }
    emit dropOnTitle(key, m_listName);
    event->setDropAction(event->proposedAction());
    event->accept();
}
