/*
 * Runs an export's worker thread from its row and turns the worker's reports into label text,
 * progress and failure states. A worker has to be set before start_downloading_item, which
 * connects both directions and then starts the thread, at once or after its previous run has
 * ended. A failure reported by the worker and a press on the stop button take separate paths, but
 * both mark the row as failed and emit statusChanged. When the row goes, a worker it still holds
 * is told to stop and is deleted later.
 */
#include "downloads/downloadencodeitem_presentation.h"

#include "core/debug_log.h"
#include "downloads/ztdownload_encode_data.h"
#include "shell/squeezelabel.h"

#include <QProgressBar>
#include <QPushButton>

namespace {

const QString kPrefix = QStringLiteral("[INFO] Download Encode Item Presentation :: ");
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

// The text names no zone, so the parsed clock time is labelled UTC without being shifted:
// 10:15:30.250 stays 10:15:30.250. Text in another format gives an invalid QDateTime.
QDateTime read_time(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, kTimeFormat);
    time.setTimeSpec(Qt::UTC);
    return time;
}

} // namespace

DownloadEncodeItem_Presentation::DownloadEncodeItem_Presentation(QObject *creator,
                                                                 const QString &name)
    : ExportProgressRow(name, kPrefix, qobject_cast<QWidget *>(creator))
{
    connect(ui.stopButton, &QPushButton::clicked, this,
            &DownloadEncodeItem_Presentation::stop_button);
}

DownloadEncodeItem_Presentation::~DownloadEncodeItem_Presentation()
{
    // A worker still held (a failure row the operator removed) ends with its row.
    ZTDownload_encode_data *worker = take_worker();
    // Null when the worker was handed over, was not set or has already been deleted, which the
    // QPointer notices.
    if (!worker)
        return;
    worker->set_stop();
    // Destroying a QThread that still runs aborts the program, so deletion waits for its finished
    // signal. The worker is its own receiver here because this row will be gone by then.
    if (worker->isRunning())
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    else
        worker->deleteLater();
}

ZTDownload_encode_data *DownloadEncodeItem_Presentation::take_worker()
{
    ZTDownload_encode_data *worker = m_worker;
    // This also drops a start still waiting for the old run to end, since that connection has the
    // row as its context.
    if (worker)
        worker->disconnect(this);
    m_worker = nullptr;
    return worker;
}

void DownloadEncodeItem_Presentation::start_downloading_item()
{
    log(QStringLiteral("start_downloading_item"));
    show_running();
    if (!m_worker) {
        debug_log("[ERROR] Download Encode Item Presentation :: download_encode object not "
                  "allocated");
        return;
    }
    ZTDownload_encode_data *worker = m_worker;
    // The same worker can be started more than once from this row; without unique connections its
    // reports would then arrive twice.
    connect(worker, &ZTDownload_encode_data::finished, this,
            &DownloadEncodeItem_Presentation::finished, Qt::UniqueConnection);
    connect(worker, &ZTDownload_encode_data::error, this,
            qOverload<int>(&DownloadEncodeItem_Presentation::error), Qt::UniqueConnection);
    connect(worker, &ZTDownload_encode_data::frame_downloaded_encoded, this,
            &DownloadEncodeItem_Presentation::frame_downloaded_encoded, Qt::UniqueConnection);
    connect(worker, &ZTDownload_encode_data::generic_message, this,
            &DownloadEncodeItem_Presentation::generic_message, Qt::UniqueConnection);
    connect(this, &DownloadEncodeItem_Presentation::stop_button_pressed, worker,
            &ZTDownload_encode_data::set_stop_from_user, Qt::UniqueConnection);
    log(QStringLiteral("download encode object is finished ") +
        QString::number(worker->isFinished() ? 1 : 0));
    log(QStringLiteral("download encode object is running  ") +
        QString::number(worker->isRunning() ? 1 : 0));
    if (worker->isRunning()) {
        // A worker that failed or was stopped may still be winding down: a new run starts once
        // the old one has ended, never on top of it.
        connect(
            worker, &QThread::finished, this, [this] { start_worker(); }, Qt::SingleShotConnection);
        return;
    }
    start_worker();
}

void DownloadEncodeItem_Presentation::start_worker()
{
    // A delayed start may find the worker gone.
    if (!m_worker)
        return;
    log(QStringLiteral("start download encode object"));
    m_worker->start(QThread::InheritPriority);
}

void DownloadEncodeItem_Presentation::frame_downloaded_encoded(const QString &current_timestamp,
                                                               const QString &end_timestamp)
{
    // The parsed times drive the progress display, while the label shows the two texts as they
    // were received.
    show_period(read_time(current_timestamp), read_time(end_timestamp),
                QStringLiteral("Téléchargement / encodage en cours [ ") + current_timestamp +
                    QStringLiteral(" > ") + end_timestamp + QStringLiteral(" ]"));
}

void DownloadEncodeItem_Presentation::generic_message(const QString &message)
{
    ui.downloadInfoLabel->setText(message);
}

void DownloadEncodeItem_Presentation::error(int code)
{
    debug_log("[INFO] Download Encode Item Presentation :: error");
    fail_with_code(code);
    // The worker already ended with this code: stopping it must not turn it into the
    // operator's stop.
    log(QStringLiteral("stop"));
    if (m_worker) {
        if (m_worker->isRunning())
            m_worker->quit();
        // Calling set_stop directly avoids stop(), whose signal leads to set_stop_from_user.
        m_worker->set_stop();
    }
    m_error = true;
    emit statusChanged();
}

void DownloadEncodeItem_Presentation::stop_button()
{
    debug_log("[INFO] Download Encode Item Presentation :: stop button");
    fail_with_code(-34);
    stop();
    // Set before the signal, so that a directly connected listener already sees the row as failed.
    m_error = true;
    emit statusChanged();
}

void DownloadEncodeItem_Presentation::stop()
{
    log(QStringLiteral("stop"));
    if (m_worker && m_worker->isRunning())
        m_worker->quit();
    // Emitted even when the thread is not running, so a connected worker still learns of the
    // operator's stop.
    emit stop_button_pressed();
}
