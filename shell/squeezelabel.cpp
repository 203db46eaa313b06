#include "shell/squeezelabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

SqueezeLabel::SqueezeLabel(QWidget *parent) : QLabel(parent) {}

QString SqueezeLabel::displayed_text() const
{
    const QFontMetrics metrics(font());
    const QString full = text();
    if (metrics.horizontalAdvance(full) > contentsRect().width())
        return metrics.elidedText(full, Qt::ElideMiddle, width());
    return full;
}

void SqueezeLabel::paintEvent(QPaintEvent *event)
{
    const QString shown = displayed_text();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    // Paint the short form directly: swapping the label's text here would relayout the form
    // and schedule another paint.
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(),
                          QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}
