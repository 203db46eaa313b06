/*
 * Turns a text drop into one drop_event signal per line, emitted in order from within dropEvent.
 * The constructor opts in to drops, and dragEnterEvent accepts every drag, whatever data it
 * carries.
 */
#include "transcode/zt_drop_enable.h"

#include "core/debug_log.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

ZT_drop_enable::ZT_drop_enable(QWidget *parent) : QWidget(parent)
{
    setAcceptDrops(true);
    debug_log(QStringLiteral("[INFO] ZTDrop enable :: construct ") +
              QString::number(acceptDrops() ? 1 : 0));
}

void ZT_drop_enable::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt delivers no drop to a widget that has not accepted the drag first.
    event->acceptProposedAction();
    debug_log("[INFO] ZTDrop enable :: dragEnterEvent");
}

void ZT_drop_enable::dropEvent(QDropEvent *event)
{
    const QString text = event->mimeData() ? event->mimeData()->text() : QString();
    debug_log(QStringLiteral("[INFO] ZTDrop enable :: dropEvent ") + text);
    event->acceptProposedAction();
    if (!text.contains(QLatin1Char('\n'))) {
        emit drop_event(text);
        return;
    }
    // Empty pieces are kept: "a\nb\n" gives "a", "b" and an empty string, so three signals.
    const QStringList pieces = text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    for (const QString &piece : pieces) {
        debug_log(QStringLiteral("[INFO] ZTDrop enable :: multi drop event :: ") + piece);
        emit drop_event(piece);
    }
}
