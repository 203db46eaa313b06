/*
 * Keeps the buttons, progress bar, label and flags of an export row in step with its worker. A
 * subclass calls show_running when it starts the worker, show_period for each report and
 * fail_with_code on an error; the worker's end comes to finished(), which settles the row. m_error
 * then decides what "Relancer" does, so it has to outlast finished(). The visibility of that
 * button is state too, as downloadedSuccessfully reads it.
 */
#include "downloads/exportprogressrow.h"

#include "core/debug_log.h"
#include "downloads/exportcodec.h"
#include "shell/squeezelabel.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr int kIconSize = 48;

} // namespace

ExportProgressRow::ExportProgressRow(const QString &name, const QString &prefix, QWidget *parent)
    : Presentation_Interface(parent), m_name(name), m_prefix(prefix)
{
    log(QStringLiteral("construct"));
    show_button(ui.tryAgainButton, false);
    show_button(ui.stopButton, false);
    show_button(ui.openButton, false);
    ui.progressBar->setVisible(false);
    show_button(ui.openRepButton, false);
    connect(ui.openButton, &QPushButton::clicked, this, &ExportProgressRow::open);
    connect(ui.openRepButton, &QPushButton::clicked, this, &ExportProgressRow::openRep);
    connect(ui.tryAgainButton, &QPushButton::clicked, this, &ExportProgressRow::tryAgain);
    ui.fileNameLabel->setText(name);
    set_flags(false, false, false);
    // The file is only named here, not opened; open and openRep take their paths from it.
    m_file.setFileName(name);
    show_button(ui.openButton, true);
    show_button(ui.openRepButton, true);
    ui.fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(kIconSize, kIconSize));
    apply_result_style();
}

void ExportProgressRow::log(const QString &text) const
{
    debug_log(m_prefix + text);
}

void ExportProgressRow::init()
{
    log(QStringLiteral("init"));
}

void ExportProgressRow::setFinished()
{
    log(QStringLiteral("setFinished"));
    set_flags(true, false, false);
}

void ExportProgressRow::setStarted()
{
    log(QStringLiteral("setStarted"));
    m_started = true;
    m_finished = false;
}

bool ExportProgressRow::downloadedSuccessfully() const
{
    // isHidden asks about the button itself. isVisible would also be false while the window around
    // it is closed, and a failed row would then pass for a success.
    return m_finished && ui.tryAgainButton->isHidden();
}

void ExportProgressRow::set_error_state()
{
    m_error = true;
    show_button(ui.openButton, false);
    show_button(ui.openRepButton, false);
    show_button(ui.tryAgainButton, true);
}

void ExportProgressRow::show_running()
{
    setStarted();
    show_button(ui.stopButton, true);
    show_button(ui.openButton, false);
    show_button(ui.openRepButton, false);
    ui.progressBar->setVisible(true);
}

void ExportProgressRow::show_period(const QDateTime &current, const QDateTime &end,
                                    const QString &text)
{
    if (!current.isValid() || !end.isValid())
        return;
    const qint64 left = current.secsTo(end);
    // -1 means no report yet. A first report 120 seconds before the end makes the length 120; a
    // later one with 90 seconds left gives the value 30.
    if (m_total_seconds < 0) {
        m_total_seconds = static_cast<int>(std::clamp<qint64>(left, 0, INT_MAX));
        ui.progressBar->setMinimum(0);
        ui.progressBar->setMaximum(m_total_seconds);
    }
    // A report earlier than the first one would give a negative value, which the clamp holds at 0.
    ui.progressBar->setValue(
        static_cast<int>(std::clamp<qint64>(m_total_seconds - left, 0, m_total_seconds)));
    ui.downloadInfoLabel->setText(text);
}

void ExportProgressRow::fail_with_code(int code)
{
    // Only the text and the button change here; the caller raises m_error and emits statusChanged.
    ui.downloadInfoLabel->setText(QStringLiteral("%1").arg(export_error_text(code)));
    show_button(ui.tryAgainButton, true);
}

void ExportProgressRow::finished()
{
    log(QStringLiteral("finished"));
    ui.progressBar->setVisible(false);
    show_button(ui.stopButton, false);
    show_button(ui.openButton, true);
    show_button(ui.openRepButton, true);
    m_file.close();
    // Read before setFinished, which sets the flags anew and would lose the failure.
    const bool failed = m_error;
    setFinished();
    // A worker that reported an error already showed "Relancer": the window sees a failure.
    if (failed)
        m_error = true;
    log(QStringLiteral("finished :: downloadInfoLabel :: ") + ui.downloadInfoLabel->text());
    emit statusChanged();
}

void ExportProgressRow::tryAgain()
{
    debug_log(m_prefix.trimmed() + QStringLiteral("tryAgain ") + QString::number(m_error ? 1 : 0));
    // A failed row does not restart itself: it hands its type to the window and stays as it is.
    // Without an error the row only goes back to its running look, and the window learns of it by
    // statusChanged.
    if (m_error) {
        log(QStringLiteral("tryAgain :: tryAgainFromError"));
        emit tryAgainFromError(get_type());
        return;
    }
    set_flags(false, true, false);
    if (ui.tryAgainButton->isEnabled()) {
        show_button(ui.tryAgainButton, false);
        show_button(ui.stopButton, true);
        show_button(ui.openRepButton, false);
        ui.progressBar->setVisible(true);
        emit statusChanged();
    }
}

void ExportProgressRow::open()
{
    const QString path = QFileInfo(m_file).absoluteFilePath();
    log(QStringLiteral("open rep ") + path);
    // fromLocalFile is needed for Windows paths, where the drive letter would otherwise be read as
    // a URL scheme.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void ExportProgressRow::openRep()
{
    const QString folder = QFileInfo(m_file).absolutePath();
    log(QStringLiteral("open rep ") + folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void ExportProgressRow::downloadReadyRead()
{
    log(QStringLiteral("downloadReadyRead"));
}

void ExportProgressRow::error(QNetworkReply::NetworkError)
{
    log(QStringLiteral("network error"));
}

void ExportProgressRow::metaDataChanged()
{
    log(QStringLiteral("metaDataChanged"));
}

void ExportProgressRow::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    log(QStringLiteral("downloadProgress"));
    m_bytes_received = bytesReceived;
    if (bytesTotal == -1) {
        // -1 is Qt's unknown total. With minimum and maximum both 0 the bar shows a busy
        // animation.
        ui.progressBar->setValue(0);
        ui.progressBar->setMaximum(0);
    } else {
        // m_size_text counts in kilobytes and wins over the reported total: "2048" makes a maximum
        // of 2097152.
        const qint64 maximum = m_size_text.isEmpty() ? bytesTotal : m_size_text.toLongLong() * 1024;
        ui.progressBar->setMaximum(static_cast<int>(qMin<qint64>(maximum, INT_MAX)));
        ui.progressBar->setValue(static_cast<int>(qMin<qint64>(bytesReceived, INT_MAX)));
    }
    updateInfoLabel();
}

QString ExportProgressRow::size_text(qint64 bytes) const
{
    if (bytes < 1024)
        return QStringLiteral("%1 %2").arg(bytes).arg(QStringLiteral("bytes"));
    // The shifts drop fractions: 1536 gives "1 kB", 1048575 gives "1023 kB" and 1048576 "1 MB".
    if (bytes > 1048575)
        return QStringLiteral("%1 %2").arg(bytes >> 20).arg(QStringLiteral("MB"));
    return QStringLiteral("%1 %2").arg(bytes >> 10).arg(QStringLiteral("kB"));
}

void ExportProgressRow::updateInfoLabel()
{
    log(QStringLiteral("updateInfoLabel"));
    // Without a size text the total is the bar's maximum, so downloadProgress has to set the bar
    // before it calls this.
    const qint64 total =
        m_size_text.isEmpty() ? ui.progressBar->maximum() : m_size_text.toLongLong() * 1024;
    const qint64 got = m_bytes_received;
    const qint64 elapsed = m_download_timer.isValid() ? m_download_timer.elapsed() : 0;
    ui.downloadInfoLabel->setText(running_progress_text(got, total, elapsed));
}
