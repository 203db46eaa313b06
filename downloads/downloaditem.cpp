/*
 * Shows one file transfer as a row and carries it to its end, from either of two sources. With a
 * QNetworkReply the row writes the file itself and begins in the constructor; with a
 * QWebEngineDownloadRequest the engine writes the file and the row follows its state once
 * start_downloading_item is called. A failure passes through fail() or error(), and both sources
 * end in finished(), which acts once per run and announces the new status. A retry turns a web row
 * into a reply row, so much of the code asks which source is present. The try-again button is part
 * of the state: a finished row counts as successful while that button is hidden.
 */
#include "downloads/downloaditem.h"

#include "core/debug_log.h"
#include "core/masking.h"
#include "core/networkaccessmanager.h"
#include "core/tls_trust.h"
#include "shell/squeezelabel.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QWebEnginePage>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr qint64 kLabelIntervalMs = 200;
// 8 << 20 is 8388608 bytes, or 8 MiB.
constexpr qint64 kReadBufferBytes = 8 << 20;
constexpr int kWatchIntervalMs = 1000;

// Shared by the rows and read at each watchdog tick, so a change also reaches transfers already
// running.
int g_stall_timeout_ms = DownloadItem::kDefaultStallTimeoutMs;

// Scheme, host and port of a URL, the port made explicit from the scheme.
bool same_origin(const QUrl &a, const QUrl &b)
{
    // An invalid URL matches nothing, so a row that has no page address is treated as foreign to
    // its page.
    if (!a.isValid() || !b.isValid())
        return false;
    const int defaultA = a.scheme() == QLatin1String("https") ? 443 : 80;
    const int defaultB = b.scheme() == QLatin1String("https") ? 443 : 80;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultA) == b.port(defaultB);
}

// Leading blank lines are skipped: "\r\n  Busy \nmore" gives "Busy". A body of nothing but white
// space gives an empty string.
QString first_line(const QByteArray &body)
{
    const QStringList lines = QString::fromUtf8(body).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString text = line.trimmed();
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

} // namespace

void Ui_DownloadItem::setupUi(QWidget *row)
{
    row->setObjectName(QStringLiteral("DownloadItem"));
    Ui_DownloadItem_Presentation::setupUi(row);
    // The sheet is set on the row and reaches its child widgets. Its selectors match class names,
    // so renaming DownloadItem or SqueezeLabel would silently lose their style.
    row->setStyleSheet(QStringLiteral(
        "QWidget{background:#333333;}\n"
        "DownloadItem{color:white;font:14px \"Public Sans\";}\n"
        "SqueezeLabel{color:white;}\n"
        "QProgressBar{border:1px solid grey;border-radius:5px;text-align:center;color:white;"
        "font:14px;background-color:rgba(255,255,255,0.2);padding-top:3px;padding-bottom:3px;}\n"
        "QProgressBar::chunk{background-color:#282828;width:20px;}\n"
        "QPushButton{color:white;background:#656565;border-radius:3px;padding:2px 5px;"
        "margin-left:9px;margin-right:9px;margin-bottom:9px;height:22px;font:14px;}\n"
        "QPushButton:hover{background:#787878;}"));
}

DownloadItem::DownloadItem(QNetworkReply *reply, bool ask_file_name, QWidget *parent,
                           const QString &target_path)
    : QWidget(parent), m_reply(reply), m_ask_file_name(ask_file_name), m_target_path(target_path)
{
    common_setup();
    // With a null reply init() returns early and the row stays unstarted.
    init();
    emit statusChanged();
}

DownloadItem::DownloadItem(QWebEngineDownloadRequest *request, const QString &target_path,
                           QWidget *parent)
    : QWidget(parent), m_web_request(request), m_target_path(target_path)
{
    common_setup();
    if (request) {
        // A non-empty m_url_text is what later marks this as a web row, even after a retry has
        // dropped the request. The page address is kept for the same reason: retry_manager
        // compares it with the download's address when the page may be gone.
        m_url_text = request->url().toDisplayString();
        if (QWebEnginePage *page = request->page())
            m_page_origin = page->url();
    }
    emit statusChanged();
}

DownloadItem::~DownloadItem()
{
    if (m_reply) {
        // Disconnecting comes first because abort() emits its error and finished signals at once,
        // and they would call slots of a row being destroyed. The reply itself is a child of the
        // row since init() and is deleted with it.
        m_reply->disconnect(this);
        m_aborting = true;
        m_reply->abort();
    }
}

void DownloadItem::set_stall_timeout_ms(int ms)
{
    // Zero or a negative value restores the default.
    g_stall_timeout_ms = ms > 0 ? ms : kDefaultStallTimeoutMs;
}

int DownloadItem::stall_timeout_ms()
{
    return g_stall_timeout_ms;
}

void DownloadItem::common_setup()
{
    setupUi(this);
    m_watchdog = new QTimer(this);
    m_watchdog->setInterval(kWatchIntervalMs);
    connect(m_watchdog, &QTimer::timeout, this, &DownloadItem::watch_web_transfer);
    fileNameLabel->setText(m_target_path);
    // Minimum and maximum both at 0 make QProgressBar show a busy indicator until a total is
    // known.
    progressBar->setMaximum(0);
    tryAgainButton->hide();
    stopButton->hide();
    connect(stopButton, &QPushButton::clicked, this, &DownloadItem::stop);
    connect(openButton, &QPushButton::clicked, this, &DownloadItem::open);
    connect(openRepButton, &QPushButton::clicked, this, &DownloadItem::openRep);
    connect(tryAgainButton, &QPushButton::clicked, this, &DownloadItem::tryAgain);
}

bool DownloadItem::downloadedSuccessfully() const
{
    // isHidden() reports an explicit hide(), whether or not the window is on screen, so the answer
    // also holds while the window is closed. Failures and stops show the button, which is how they
    // are told from success here.
    return m_is_finished && tryAgainButton->isHidden();
}

bool DownloadItem::is_retryable() const
{
    return tryAgainButton->isEnabled();
}

void DownloadItem::start_downloading_item()
{
    debug_log("[INFO] DownloadItem :: start_downloading_item");
    debug_log("[INFO] DownloadItem ::  start downloading item from web");
    if (!m_web_request) {
        // The request went with its page before its turn came.
        m_is_started = true;
        fail(QStringLiteral("interrupted: %1").arg(tr("Download request closed")));
        finished();
        return;
    }
    // resume() undoes the pause that follow_web_request puts on a request waiting for its turn.
    // State changes before init_for_web has connected are not lost, as it reads the current state
    // at its end.
    m_web_request->accept();
    m_web_request->resume();
    init_for_web();
}

void DownloadItem::follow_web_request(QWebEngineDownloadRequest *request)
{
    debug_log("[INFO] DownloadItem :: follows the engine's new request");
    if (m_web_request)
        m_web_request->disconnect(this);
    // The reply is disconnected before the abort, or its immediate error and finished signals
    // would end the row that is about to carry the new request.
    if (m_reply) {
        m_reply->disconnect(this);
        m_aborting = true;
        m_reply->abort();
        m_aborting = false;
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_web_request = request;
    if (is_waiting()) {
        // Its turn has not come: the new request waits in its place.
        request->pause();
        emit statusChanged();
        return;
    }
    // The row is put back to its state before a run. The file must be closed for init_for_web to
    // set its name again, and the try-again button must be hidden or the new run could not count
    // as successful.
    m_output.close();
    m_is_finished = false;
    m_is_error = false;
    tryAgainButton->setEnabled(false);
    tryAgainButton->hide();
    progressBar->show();
    progressBar->setEnabled(true);
    progressBar->resetFormat();
    start_downloading_item();
    emit statusChanged();
}

void DownloadItem::init()
{
    debug_log("[INFO] DownloadItem :: Init");
    if (!m_reply)
        return;
    m_is_started = true;
    m_is_finished = false;
    m_is_error = false;
    m_url = m_reply->url();
    // The row takes ownership, so the reply cannot outlive it.
    m_reply->setParent(this);
    // Bounded: a disk slower than the network holds the transfer back instead of the memory.
    m_reply->setReadBufferSize(kReadBufferBytes);
    connect(m_reply, &QIODevice::readyRead, this, &DownloadItem::downloadReadyRead);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &DownloadItem::error);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownloadItem::downloadProgress);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &DownloadItem::metaDataChanged);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadItem::finished);
    downloadInfoLabel->clear();
    progressBar->setValue(0);
    // The counters restart with each attempt: finished() compares m_bytes_written with the
    // announced length, and bytes left over from an earlier attempt could hide a short answer.
    m_bytes_received = 0;
    m_bytes_total = 0;
    m_bytes_written = 0;
    m_download_timer.start();
    stopButton->setEnabled(true);
    stopButton->show();
    // A reply that failed before it was connected will not signal again, so its error and end are
    // replayed by hand. error() goes first so that finished() finds the row already marked as
    // failed.
    if (m_reply->error() != QNetworkReply::NoError) {
        error(m_reply->error());
        finished();
    } else if (m_reply->bytesAvailable() > 0 || m_reply->isFinished()) {
        // The answer came before the row attached to it.
        downloadReadyRead();
        // downloadReadyRead may already have ended the row through fail(); finished() then returns
        // at once.
        if (m_reply && m_reply->isFinished())
            finished();
    }
    debug_log("[INFO] DownloadItem :: Init Done");
}

void DownloadItem::init_for_web()
{
    debug_log("[INFO] DownloadItem :: Init for web");
    if (!m_web_request)
        return;
    m_is_started = true;
    m_is_finished = false;
    m_is_error = false;
    // toDisplayString() leaves out a password, so m_url, which a retry requests, has none either.
    m_url = QUrl(m_web_request->url().toDisplayString());
    if (!m_target_path.isEmpty() && !m_output.isOpen()) {
        debug_log(QStringLiteral("[INFO] DownloadItem :: init_for_web :: output set filename ") +
                  m_target_path);
        // The engine writes this file; m_output just carries its name here, for the size shown at
        // the end and for the open buttons.
        m_output.setFileName(m_target_path);
        fileNameLabel->setText(QFileInfo(m_target_path).fileName());
    }
    connect(m_web_request, &QWebEngineDownloadRequest::totalBytesChanged, this,
            &DownloadItem::update_web_widget, Qt::UniqueConnection);
    connect(m_web_request, &QWebEngineDownloadRequest::receivedBytesChanged, this,
            &DownloadItem::update_web_widget, Qt::UniqueConnection);
    connect(m_web_request, &QWebEngineDownloadRequest::stateChanged, this,
            &DownloadItem::update_web_widget, Qt::UniqueConnection);
    downloadInfoLabel->clear();
    progressBar->setValue(0);
    m_download_timer.start();
    stopButton->setEnabled(true);
    stopButton->show();
    // The byte count and the clock form the starting point of the stall check, so both are set
    // before the watchdog starts.
    m_watched_bytes = m_web_request->receivedBytes();
    m_moved_clock.start();
    m_watchdog->start();
    debug_log("[INFO] DownloadItem :: Init Done");
    // It may have ended while it waited.
    update_web_widget();
}

bool DownloadItem::web_transfer_moved_within(qint64 ms) const
{
    if (!m_web_request || !is_running() || !m_moved_clock.isValid())
        return false;
    // Bytes that arrived since the last tick count as movement even before the watchdog has seen
    // them. Otherwise the clock decides: with ms at 5000, a count unchanged for 3200 ms gives true
    // and one unchanged for 6000 ms gives false.
    return m_web_request->receivedBytes() != m_watched_bytes || m_moved_clock.elapsed() < ms;
}

void DownloadItem::watch_web_transfer()
{
    // After a retry the row is fed by a reply, which this check does not cover.
    if (!is_running() || m_reply) {
        m_watchdog->stop();
        return;
    }
    if (!m_web_request) {
        // The engine deleted the request without a last word.
        m_watchdog->stop();
        debug_log("[WARN] DownloadItem :: web download request gone while running");
        fail(QStringLiteral("interrupted: %1").arg(tr("Download request closed")));
        finished();
        return;
    }
    const QWebEngineDownloadRequest::DownloadState state = m_web_request->state();
    if (state != QWebEngineDownloadRequest::DownloadInProgress &&
        state != QWebEngineDownloadRequest::DownloadRequested) {
        // An end the row was not told of.
        update_web_widget();
        return;
    }
    const qint64 received = m_web_request->receivedBytes();
    // Any difference counts as movement, a lower count included, and restarts the clock.
    if (received != m_watched_bytes) {
        m_watched_bytes = received;
        m_moved_clock.start();
        return;
    }
    // The clock starts at the tick that saw the movement, and ticks are a second apart, so giving
    // up can come a little later than the limit. With a limit of 30000 ms, an elapsed time of
    // 29990 waits for the next tick.
    if (m_moved_clock.elapsed() < g_stall_timeout_ms)
        return;
    m_watchdog->stop();
    debug_log(QStringLiteral("[WARN] DownloadItem :: web download stalled, given up after %1 ms "
                             "without data :: ")
                  .arg(m_moved_clock.elapsed()) +
              mask_url(m_url));
    // Its cancellation is the row's own doing, not a second end.
    m_web_request->disconnect(this);
    const QString text = QStringLiteral("interrupted: %1")
                             .arg(tr("no data for %1 seconds").arg(g_stall_timeout_ms / 1000));
    progressBar->setValue(0);
    progressBar->setEnabled(false);
    progressBar->setFormat(text);
    // fail() cancels the request but does not end a web row, so finished() has to follow.
    fail(text);
    finished();
}

void DownloadItem::downloadReadyRead()
{
    // Data still arriving after a failure is left unread, so nothing more is added to the file.
    if (!m_reply || m_is_error)
        return;
    const QByteArray type = m_reply->rawHeader("Content-Type");
    if (type.contains("html")) {
        // A device answers an error with a page: it never reaches the file.
        const QByteArray body = m_reply->readAll();
        debug_log(QStringLiteral("[INFO] DownloadItem :: download read :: contain HTML + ") +
                  mask_secrets(QString::fromUtf8(body)));
        fail(QStringLiteral("Download Error - %1").arg(first_line(body)));
        return;
    }
    // The name is set once per row; later calls and retries find it in m_output and go straight to
    // opening the file.
    if (!m_target_path.isEmpty() && !m_output.isOpen() && m_output.fileName().isEmpty()) {
        debug_log(QStringLiteral("[INFO] DownloadItem :: download read :: m_output set filename ") +
                  m_target_path);
        m_output.setFileName(m_target_path);
        fileNameLabel->setText(QFileInfo(m_target_path).fileName());
    }
    // While the name is still to be chosen the data stays in the reply, and its bounded read
    // buffer then holds the transfer back.
    if (m_ask_file_name && m_output.fileName().isEmpty())
        return;
    if (!m_output.isOpen()) {
        debug_log("[INFO] DownloadItem :: download read :: m_output not open");
        debug_log("[INFO] DownloadItem :: download read :: m_output WILL open");
        // Truncating makes an attempt start from an empty file, so its write position equals the
        // bytes written in this attempt.
        if (!m_output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            debug_log("[INFO] DownloadItem :: download read :: m_output ERROR opening");
            fail(QStringLiteral("Error opening save file: %1").arg(m_output.errorString()));
            return;
        }
        emit statusChanged();
    }
    const QByteArray data = m_reply->readAll();
    // A partial write, as on a full disk, ends the transfer instead of leaving a gap in the file.
    if (m_output.write(data) != data.size()) {
        fail(QStringLiteral("Error saving: %1").arg(m_output.errorString()));
        return;
    }
    m_bytes_written += data.size();
    // The network stack spaces its progress reports out and sends none for a burst that
    // stalls: what was written is shown too, a few times a second at most.
    if (m_output.pos() > m_bytes_received &&
        (!m_label_clock.isValid() || m_label_clock.elapsed() >= kLabelIntervalMs)) {
        m_label_clock.start();
        m_bytes_received = m_output.pos();
        // 0 stands for an unknown total. Without a usable length header it stays 0 and the label
        // shows "?" in its place.
        if (m_bytes_total == 0) {
            bool known = false;
            const qint64 total =
                m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && total > 0) {
                m_bytes_total = total;
                set_progress(m_bytes_received, total);
            }
        } else {
            set_progress(m_bytes_received, m_bytes_total);
        }
        updateInfoLabel();
    }
}

void DownloadItem::error(QNetworkReply::NetworkError code)
{
    if (m_aborting && code == QNetworkReply::OperationCanceledError)
        return; // our own stop, not the network's
    debug_log("[INFO] DownloadItem :: error");
    const QString text = m_reply ? m_reply->errorString() : QString::number(int(code));
    downloadInfoLabel->setText(QStringLiteral("Network Error: %1").arg(text));
    tryAgainButton->setEnabled(true);
    tryAgainButton->show();
    // Set before stop(), because aborting a running reply calls finished() from within, and the
    // label must already be protected from being overwritten.
    m_is_error = true;
    stop();
}

void DownloadItem::downloadProgress(qlonglong bytes_received, qlonglong bytes_total)
{
    if (m_is_error)
        return;
    m_bytes_received = bytes_received;
    // Qt reports -1 when the length is unknown; it is stored as 0, and the 0 to 0 range turns the
    // bar into a busy indicator.
    if (bytes_total < 0) {
        m_bytes_total = 0;
        progressBar->setValue(0);
        progressBar->setMaximum(0);
    } else {
        m_bytes_total = bytes_total;
        set_progress(bytes_received, bytes_total);
    }
    updateInfoLabel();
}

void DownloadItem::metaDataChanged() {}

void DownloadItem::set_progress(qint64 value, qint64 total)
{
    // The bar counts in int: a total past 2 GiB is counted in kilobytes.
    if (total > INT_MAX) {
        // Both numbers are scaled alike, so the share is kept: 1 GiB of 3 GiB becomes 1048576 of
        // 3145728.
        value /= 1024;
        total /= 1024;
    }
    progressBar->setMaximum(int(total));
    progressBar->setValue(int(std::min(value, total)));
}

void DownloadItem::updateInfoLabel()
{
    if (m_is_error)
        return; // the failure's own text stays
    const qint64 total = m_bytes_total;
    const qint64 received = m_bytes_received;
    // At least 1 ms, so that a report in the first instant does not divide by zero.
    const qint64 elapsed = std::max<qint64>(1, m_download_timer.elapsed());
    const double speed = double(received) * 1000.0 / double(elapsed);
    QString text;
    // The final size is read from the file itself. A row that ended without success and without an
    // error was stopped by the operator, and it keeps the count reached.
    if (downloadedSuccessfully()) {
        text = size_text(m_output.size());
    } else if (m_is_finished) {
        text = QStringLiteral("%1 of %2 - Stopped")
                   .arg(size_text(received), total == 0 ? QStringLiteral("?") : size_text(total));
    } else {
        QString remaining;
        if (total > 0 && speed > 0) {
            // With 6000000 bytes left at 50000 per second this is 120 seconds, shown as 2 minutes.
            // 90 seconds is rounded down to 1 minute, and less than one second is shown as 1.
            double left = double(total - received) / speed;
            QString unit = tr("seconds");
            if (left > 60) {
                left /= 60;
                unit = tr("minutes");
            }
            qint64 whole = qint64(std::floor(left));
            if (whole == 0)
                whole = 1;
            // arg() fills the lowest numbered place first, so %4 takes the number and %5 the unit.
            remaining = tr("- %4 %5 remaining").arg(whole).arg(unit);
        }
        text = tr("%1 of %2 (%3/sec) %4")
                   .arg(size_text(received), total == 0 ? QStringLiteral("?") : size_text(total),
                        size_text(qint64(speed)), remaining);
    }
    downloadInfoLabel->setText(text);
}

// Shifting rounds down: 1048575 bytes is 1023 kB, 1048576 is 1 MB and 1999999 is still 1 MB.
QString DownloadItem::size_text(qint64 bytes)
{
    QString unit;
    qint64 number = bytes;
    if (bytes < 1024) {
        unit = tr("bytes");
    } else if (bytes > 1048575) {
        number = bytes >> 20;
        unit = tr("MB");
    } else {
        number = bytes >> 10;
        unit = tr("kB");
    }
    return QStringLiteral("%1 %2").arg(number).arg(unit);
}

// Unlike size_text it keeps two decimals above 1023 bytes and uses the locale's number format:
// 1536 is 1.50 KiB in an English locale.
QString DownloadItem::size_with_unit(double bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%L1 B").arg(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%L1 KiB").arg(bytes / 1024, 0, 'f', 2);
    if (bytes < 1073741824)
        return QStringLiteral("%L1 MiB").arg(bytes / 1048576, 0, 'f', 2);
    return QStringLiteral("%L1 GiB").arg(bytes / 1073741824, 0, 'f', 2);
}

void DownloadItem::update_web_widget()
{
    // Signals, the watchdog and init_for_web all lead here, so a late call must not touch a row
    // that has ended.
    if (!m_web_request || !m_is_started || m_is_finished)
        return;
    const qint64 total = m_web_request->totalBytes();
    const qint64 received = std::max<qint64>(0, m_web_request->receivedBytes());
    const qint64 elapsed = std::max<qint64>(1, m_download_timer.elapsed());
    const double speed = double(received) / double(elapsed) * 1000.0;
    m_bytes_received = received;
    m_bytes_total = std::max<qint64>(0, total);
    switch (m_web_request->state()) {
    case QWebEngineDownloadRequest::DownloadInProgress:
        debug_log(
            QStringLiteral("[INFO] DownloadItem :: update_web_widget :: DownloadInProgress ") +
            QString::number(double(total), 'g', 6));
        progressBar->setRange(0, 100);
        progressBar->setEnabled(true);
        // A total of 0 is as good as unknown: there is nothing to divide by.
        if (total > 0) {
            // 200 of 300 bytes gives 67. In the format below %p is left for QProgressBar, as arg()
            // replaces numbered places.
            progressBar->setValue(int(std::lround(double(received) * 100.0 / double(total))));
            progressBar->setFormat(QStringLiteral("%p% - %1 of %2 downloaded - %3/s")
                                       .arg(size_with_unit(double(received)),
                                            size_with_unit(double(total)), size_with_unit(speed)));
        } else {
            progressBar->setValue(0);
            progressBar->setFormat(
                QStringLiteral("unknown size - %1 downloaded - %2/s")
                    .arg(size_with_unit(double(received)), size_with_unit(speed)));
        }
        break;
    case QWebEngineDownloadRequest::DownloadCompleted:
        debug_log("[INFO] DownloadItem :: update_web_widget :: DownloadCompleted");
        progressBar->setRange(0, 100);
        progressBar->setValue(100);
        progressBar->setEnabled(false);
        progressBar->setFormat(QStringLiteral("completed - %1 downloaded - %2/s")
                                   .arg(size_with_unit(double(received)), size_with_unit(speed)));
        // No fail() here: the try-again button stays hidden, which makes the row a success.
        finished();
        break;
    case QWebEngineDownloadRequest::DownloadCancelled: {
        debug_log("[INFO] DownloadItem :: update_web_widget :: DownloadCancelled");
        progressBar->setValue(0);
        progressBar->setEnabled(false);
        const QString text = QStringLiteral("cancelled - %1 downloaded - %2/s")
                                 .arg(size_with_unit(double(received)), size_with_unit(speed));
        progressBar->setFormat(text);
        // It will not go on: it ends, so it no longer holds one of the two running places.
        fail(text);
        finished();
        break;
    }
    case QWebEngineDownloadRequest::DownloadInterrupted: {
        debug_log("[INFO] DownloadItem :: update_web_widget :: DownloadInterrupted");
        progressBar->setValue(0);
        progressBar->setEnabled(false);
        const QString text =
            QStringLiteral("interrupted: %1").arg(m_web_request->interruptReasonString());
        progressBar->setFormat(text);
        // The request is no longer in progress, so fail() does not cancel it again, and the end is
        // left to the next call.
        fail(text);
        finished();
        break;
    }
    case QWebEngineDownloadRequest::DownloadRequested:
        break;
    }
}

void DownloadItem::finished()
{
    if (m_is_finished)
        return;
    if (m_reply && !m_is_error && m_reply->error() == QNetworkReply::NoError) {
        // A connection closed before the announced length is no finished file.
        bool known = false;
        // The count written to the file is compared, not the one shown: 600 bytes written of 1000
        // announced is a failure. An absent or zero length is not checked, and an aborted reply
        // skips this because its error is set.
        const qint64 expected = m_reply->rawHeader("Content-Length").trimmed().toLongLong(&known);
        if (known && expected > 0 && m_bytes_written < expected) {
            fail(QStringLiteral("Network Error: %1")
                     .arg(tr("answer cut short (%1 of %2 bytes)")
                              .arg(m_bytes_written)
                              .arg(expected)));
            // The reply has usually finished by now, so fail() has called finished() again and
            // that inner call did the work below.
            if (m_is_finished)
                return;
        }
    }
    progressBar->hide();
    stopButton->setEnabled(false);
    stopButton->hide();
    m_watchdog->stop();
    // Closing flushes the data before updateInfoLabel reads the size, and m_is_finished must be
    // set by then because it selects the text. The signal comes last, so listeners see the final
    // state.
    m_output.close();
    m_is_finished = true;
    m_is_started = false;
    updateInfoLabel();
    emit statusChanged();
}

void DownloadItem::fail(const QString &text)
{
    downloadInfoLabel->setText(text);
    // Marked before the transfer is stopped: abort() runs finished() at once, which would
    // otherwise take this for an operator's stop and replace the text.
    m_is_error = true;
    tryAgainButton->setEnabled(true);
    tryAgainButton->show();
    stop_transfer();
    if (!m_reply && !m_is_finished)
        return; // a web row ends through its caller
    // A reply that had already finished gets no further signal from the abort, so the row is ended
    // here.
    if (m_reply && !m_is_finished && m_reply->isFinished())
        finished();
}

void DownloadItem::stop()
{
    debug_log("[INFO] DownloadItem :: stop");
    // Nothing is marked as an error. The reply's finished signal, or the engine's cancelled state,
    // then ends the row.
    stop_transfer();
}

void DownloadItem::stop_transfer()
{
    // Updates are held back so that the exchange of the two buttons is painted in one step.
    setUpdatesEnabled(false);
    stopButton->setEnabled(false);
    stopButton->hide();
    tryAgainButton->setEnabled(true);
    tryAgainButton->show();
    setUpdatesEnabled(true);
    if (m_reply && m_reply->isRunning()) {
        // abort() emits its cancellation error before it returns; the flag tells error() to ignore
        // it, and is cleared so that later network errors are reported.
        m_aborting = true;
        m_reply->abort();
        m_aborting = false;
    }
    if (m_web_request && m_web_request->state() == QWebEngineDownloadRequest::DownloadInProgress)
        m_web_request->cancel();
}

QNetworkAccessManager *DownloadItem::retry_manager()
{
    const bool web_row = !m_url_text.isEmpty();
    if (web_row && !same_origin(m_url, m_page_origin)) {
        // Not the page's own device: the program's access (and its key) stays out of it.
        if (!m_own_manager || qobject_cast<NetworkAccessManager *>(m_own_manager))
            m_own_manager = new TrustedNetworkManager(tls_trust::Scope::Device,
                                                      QStringLiteral("DownloadItem"), this);
        return m_own_manager;
    }
    // A manager already set on the row comes before creating one; the one created below is kept
    // for further retries.
    if (m_network_manager)
        return m_network_manager;
    if (!m_own_manager) {
        auto *manager = new NetworkAccessManager(this);
        manager->set_trust_run_accepted(true);
        m_own_manager = manager;
    }
    return m_own_manager;
}

void DownloadItem::tryAgain()
{
    debug_log(QStringLiteral("[INFO] DownloadItem :: tryAgain + ") +
              mask_secrets(m_url.toString()));
    // The button is disabled while a run is going on, which keeps a second request from starting
    // beside it.
    if (!tryAgainButton->isEnabled())
        return;
    tryAgainButton->setEnabled(false);
    tryAgainButton->hide();
    stopButton->setEnabled(true);
    stopButton->show();
    progressBar->show();
    progressBar->setRange(0, 0);
    progressBar->resetFormat();
    QNetworkAccessManager *manager = retry_manager();
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // The new reply's signals come through the event loop, so none is missed before init()
    // connects them below.
    QNetworkReply *reply = manager->get(request);
    if (m_reply) {
        // The old reply may still have signals to deliver, and they would be taken for those of
        // the new attempt.
        m_reply->disconnect(this);
        m_reply->deleteLater();
    }
    if (m_web_request) {
        // From now on the program fetches it: the engine's request is no longer watched.
        m_web_request->disconnect(this);
        m_web_request = nullptr;
    }
    // Removing the old file keeps a partial recording from remaining if this attempt fails before
    // its first byte. It is closed first because Windows refuses to delete an open file, and
    // downloadReadyRead opens it anew.
    m_output.close();
    if (!m_target_path.isEmpty())
        QFile::remove(m_target_path);
    m_is_error = false;
    m_is_finished = false;
    m_reply = reply;
    init();
    emit statusChanged();
}

void DownloadItem::open()
{
    // m_output has no name until data arrives or a web run begins; until then the target path is
    // used.
    const QString path =
        QFileInfo(m_output.fileName().isEmpty() ? m_target_path : m_output.fileName())
            .absoluteFilePath();
    debug_log(QStringLiteral("[INFO] DownloadItem :: open + ") + path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void DownloadItem::openRep()
{
    const QString path =
        QFileInfo(m_output.fileName().isEmpty() ? m_target_path : m_output.fileName())
            .absoluteFilePath();
    debug_log(QStringLiteral("[INFO] DownloadItem :: open + ") + path);
    // The folder is opened, not the file: /rec/day/x.mp4 leads to /rec/day.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}
