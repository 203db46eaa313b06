/*
 * Drives one exporter thread from a row of the download window and shows what it reports.
 * start_downloading_item connects the worker's signals by name and starts it; its timestamps then
 * move the progress, and an error code turns the row into a failure. A stop only travels to the
 * worker as a signal, and the row settles when the thread ends. The worker has to be set before
 * the start, and destroy_exporter gives it up.
 */
#include "downloads/encodeitem_presentation.h"

#include "core/debug_log.h"
#include "shell/squeezelabel.h"

#include <QMetaMethod>
#include <QPushButton>

namespace {

const QString kPrefix = QStringLiteral("[INFO] Encode Item Presentation :: ");

QDateTime read_current(const QString &text)
{
    // Seventeen digits, down to the milliseconds: "20240131120000250" is 12:00:00.250 on 31
    // January 2024. setTimeSpec then marks the same clock time as UTC without shifting it.
    QDateTime time = QDateTime::fromString(text, QStringLiteral("yyyyMMddHHmmsszzz"));
    time.setTimeSpec(Qt::UTC);
    return time;
}

// A connection by name, left out when the exporter lacks the signal or slot.
void connect_if_present(QObject *sender, const char *signal, QObject *receiver, const char *method)
{
    const QMetaObject *from = sender->metaObject();
    const QMetaObject *to = receiver->metaObject();
    // SIGNAL() and SLOT() put a code digit before the signature, which the meta-object does not
    // know, hence the + 1.
    const int signal_index = from->indexOfSignal(QMetaObject::normalizedSignature(signal + 1));
    const int method_index = to->indexOfMethod(QMetaObject::normalizedSignature(method + 1));
    if (signal_index < 0 || method_index < 0)
        return;
    QObject::connect(sender, from->method(signal_index), receiver, to->method(method_index),
                     Qt::UniqueConnection);
}

} // namespace

EncodeItem_Presentation::EncodeItem_Presentation(QObject *creator, const QString &name)
    : ExportProgressRow(name, kPrefix, qobject_cast<QWidget *>(creator))
{
    connect(ui.stopButton, &QPushButton::clicked, this, &EncodeItem_Presentation::stop);
}

EncodeItem_Presentation::~EncodeItem_Presentation()
{
    if (m_worker)
        m_worker->disconnect(this);
    destroy_exporter();
}

void EncodeItem_Presentation::start_downloading_item()
{
    log(QStringLiteral("start_downloading_item"));
    show_running();
    if (!m_worker) {
        debug_log("[ERROR] Encode Item Presentation :: download_encode object not allocated");
        return;
    }
    QThread *worker = m_worker;
    connect(worker, &QThread::finished, this, &EncodeItem_Presentation::finished,
            Qt::UniqueConnection);
    connect_if_present(worker, SIGNAL(error(int)), this, SLOT(error(int)));
    connect_if_present(worker, SIGNAL(frame_downloaded_encoded(QString, QString)), this,
                       SLOT(frame_downloaded_encoded(QString, QString)));
    connect_if_present(worker, SIGNAL(endingsignal()), this, SLOT(destroy_exporter()));
    connect_if_present(this, SIGNAL(stop_button_pressed()), worker, SLOT(set_stop()));
    log(QStringLiteral("download encode object is finished ") +
        QString::number(worker->isFinished() ? 1 : 0));
    log(QStringLiteral("download encode object is running  ") +
        QString::number(worker->isRunning() ? 1 : 0));
    log(QStringLiteral("start download encode object"));
    worker->start(QThread::InheritPriority);
}

void EncodeItem_Presentation::frame_downloaded_encoded(const QString &current_timestamp,
                                                       const QString &end_timestamp)
{
    const QDateTime current = read_current(current_timestamp);
    if (!current.isValid())
        return;
    // The end comes as a time of day only and takes its date from the current frame: "121500" on
    // that day is 12:15:00.
    QDateTime end =
        QDateTime::fromString(current.toString(QStringLiteral("yyyyMMdd")) + end_timestamp,
                              QStringLiteral("yyyyMMddHHmmss"));
    end.setTimeSpec(Qt::UTC);
    if (!end.isValid())
        return;
    const QString format = QStringLiteral("HH:mm:ss.zzz");
    show_period(current, end,
                QStringLiteral("Encodage en cours [ ") + current.toString(format) +
                    QStringLiteral(" > ") + end.toString(format) + QStringLiteral(" ]"));
}

void EncodeItem_Presentation::error(int code)
{
    debug_log("[INFO] Download Encode Item Presentation :: error");
    fail_with_code(code);
    stop();
    // finished() runs later, when the thread ends, and keeps this flag, so the row stays a
    // failure.
    m_error = true;
    emit statusChanged();
}

void EncodeItem_Presentation::stop()
{
    log(QStringLiteral("stop"));
    emit stop_button_pressed();
}

void EncodeItem_Presentation::destroy_exporter()
{
    if (!m_worker)
        return;
    debug_log("[INFO] Encode Item Presentation :: destroy exporter");
    QThread *worker = m_worker;
    // Cleared first, so the end signal and the destructor can both come here and the second call
    // returns at once.
    m_worker = nullptr;
    // Deleting a QThread that still runs aborts the program, so a running one is deleted after its
    // finished signal.
    if (worker->isRunning())
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    else
        worker->deleteLater();
}
