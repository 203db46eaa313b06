#pragma once

#include <QString>

class QProgressBar;
class QPushButton;
class QThread;
class QVBoxLayout;
class QWidget;

// The rows of the page's two queues and the small things both halves do alike. GUI thread.
namespace zt_queue_rows {

extern const QString kFailedStyle;
extern const QString kWaitingAgainStyle;
extern const QString kTransmitFinishedStyle;

// A row holding one bar (value 0, the given format), placed before the layout's trailing spacer
// item; *row gets the row, which the layout's widget owns.
QProgressBar *add_queue_row(QVBoxLayout *layout, const QString &format, QWidget **row);

// The "Recommencer" button after the row's bar; its object name is the key it retries.
QPushButton *add_retry_button(QWidget *row, const QString &key);

// Deletes every row of the layout; the trailing spacer item stays.
void clear_queue_rows(QVBoxLayout *layout);

// Deletes the thread once it has ended (at once when it never ran or has ended); never while it
// runs. For a thread no table of the page holds any more.
void release_when_finished(QThread *thread);

// "Attention" box with "Oui" and "Non"; true only for "Oui".
bool ask_yes_no(const QString &text);

} // namespace zt_queue_rows
