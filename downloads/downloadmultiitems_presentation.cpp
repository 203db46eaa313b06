/*
 * Downloads a list of files one after another for one row, checks them by SHA-256 and unpacks
 * archives where they lie. start_downloading_item takes the first of m_pending_files and
 * start_thread hands it to a transfer thread. Its report comes back to item_finished, or to error,
 * which retries before giving up; the file then moves to the done or error list and next_or_finish
 * takes the next. The transfers share one m_output, so a thread must end before the next starts.
 * Extractions have threads of their own that may outlive the row, but finished holds the row open
 * while its own still run.
 */
#include "downloads/downloadmultiitems_presentation.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "core/jsonparser.h"
#include "core/masking.h"
#include "downloads/archiveextractor.h"
#include "downloads/download_record_from_path.h"
#include "downloads/file_digest.h"
#include "downloads/ztdownload_log.h"
#include "downloads/ztdownload_thread.h"
#include "shell/squeezelabel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

namespace {

void log(const QString &text)
{
    debug_log(QStringLiteral("[INFO] Download Multi Items Presentation :: ") + text);
}

// The sum is in kilobytes, the unit of the records' sizes: updateInfoLabel multiplies it by 1024
// to get bytes. A size that is not a number counts as 0, which is what toLongLong gives on
// failure.
qint64 size_of(const QList<DownloadFileRecord> &files)
{
    qint64 total = 0;
    for (const DownloadFileRecord &record : files)
        total += record.file_size().toLongLong();
    return total;
}

} // namespace

// Builds a row for files still to be fetched. They are entered in the log at once, but no transfer
// starts until start_downloading_item runs.
DownloadMultiItems_Presentation::DownloadMultiItems_Presentation(
    const QList<DownloadFileRecord> &files, const QString &target_folder, QWidget *parent)
    : Presentation_Interface(parent), m_pending_files(files), m_target_folder(target_folder)
{
    common_setup();
    debug_log(QStringLiteral("[INFO] Download MultiItems Presentation :: Construct with manager"));
    ZTDownload_log::add_file_list(files);
    m_display_name = QString::number(files.size()) + QStringLiteral(" fichiers");
    ui.fileNameLabel->setText(m_display_name);
}

// Builds a row that shows how an earlier run ended, and offers to fetch what is left. With 3 files
// done and 2 pending the name reads "3 / 5 fichiers téléchargés"; with pending files alone it
// counts them as in error.
DownloadMultiItems_Presentation::DownloadMultiItems_Presentation(
    const QList<DownloadFileRecord> &pending, const QList<DownloadFileRecord> &done,
    const QString &target_folder, QWidget *parent)
    : Presentation_Interface(parent), m_pending_files(pending), m_done_files(done),
      m_target_folder(target_folder)
{
    debug_log(QStringLiteral("[INFO] Download MultiItems Presentation :: Construct"));
    debug_log(QStringLiteral("[INFO] Download MultiItems Presentation :: Construct :: download   "
                             "      ") +
              QString::number(pending.size()));
    debug_log(QStringLiteral("[INFO] Download MultiItems Presentation :: Construct :: download "
                             "done    ") +
              QString::number(done.size()));
    if (!pending.isEmpty() && !done.isEmpty())
        m_display_name = QString::number(done.size()) + QStringLiteral(" / ") +
                         QString::number(pending.size() + done.size()) +
                         QStringLiteral(" fichiers téléchargés");
    else if (!pending.isEmpty())
        m_display_name = QString::number(pending.size()) + QStringLiteral(" fichiers en erreurs");
    else
        m_display_name = QString::number(done.size()) + QStringLiteral(" fichiers téléchargés");
    // With -1 there is no total to measure against, and downloadProgress counts files instead of
    // kilobytes.
    m_total_size = pending.isEmpty() ? -1 : size_of(pending);
    // Has to come before the flags and buttons are set below: common_setup clears the flags and
    // hides the buttons, and would undo them.
    common_setup();
    show_button(ui.tryAgainButton, !pending.isEmpty());
    ui.fileNameLabel->setText(m_display_name);
    if (!target_folder.isEmpty()) {
        ui.downloadInfoLabel->setVisible(true);
        ui.downloadInfoLabel->setText(target_folder);
    }
    set_flags(true, false, false);
    show_button(ui.openRepButton, !done.isEmpty());
    ui.progressBar->setVisible(false);
    show_button(ui.stopButton, false);
    ui.fileIcon->setPixmap(
        style()->standardIcon(QStyle::SP_FileIcon).pixmap(kIconSize, kIconSize));
    apply_result_style();
}

// The transfer thread writes through a pointer to m_output, a member of this row, so it must have
// ended before the members go. Extraction threads are left running: they hold copies of what they
// need.
DownloadMultiItems_Presentation::~DownloadMultiItems_Presentation()
{
    release_thread();
}

// Brings a new row to its idle state and wires its buttons. Meant to run once for each row, from
// the constructor: a second call would connect the buttons again, and one click would then act
// twice.
void DownloadMultiItems_Presentation::common_setup()
{
    m_retry_timer = new QTimer(this);
    m_retry_timer->setSingleShot(true);
    connect(m_retry_timer, &QTimer::timeout, this, &DownloadMultiItems_Presentation::tryAgain);
    m_stopped = false;
    m_stopped_by_user = false;
    set_flags(false, false, false);
    show_button(ui.tryAgainButton, false);
    show_button(ui.stopButton, false);
    show_button(ui.openButton, false);
    ui.progressBar->setVisible(false);
    show_button(ui.openRepButton, false);
    connect(ui.stopButton, &QPushButton::clicked, this,
            &DownloadMultiItems_Presentation::stop_button);
    connect(ui.openButton, &QPushButton::clicked, this, &DownloadMultiItems_Presentation::open);
    connect(ui.openRepButton, &QPushButton::clicked, this,
            &DownloadMultiItems_Presentation::openRep);
    connect(ui.tryAgainButton, &QPushButton::clicked, this,
            &DownloadMultiItems_Presentation::tryAgain);
}

// Asks the server for the file's digest by adding a parameter, so the URL must already have a
// query: "...?id=7" becomes "...?id=7&file_hash=1". The words are looked for anywhere in the URL,
// with case respected. A URL that already has "file_hash" is returned as it is, so a second call
// adds nothing.
QString DownloadMultiItems_Presentation::with_file_hash(const QString &url)
{
    for (const char *word : {".exe", ".dmg", ".zip", "file_hash"})
        if (url.contains(QLatin1String(word)))
            return url;
    return url + QStringLiteral("&file_hash=1");
}

void DownloadMultiItems_Presentation::init()
{
    set_flags(false, true, false);
}

void DownloadMultiItems_Presentation::setFinished()
{
    debug_log(QStringLiteral("[INFO] Download Multi Items Presentation :: setFinished"));
    set_flags(true, false, false);
}

void DownloadMultiItems_Presentation::setStarted()
{
    m_started = true;
    m_finished = false;
}

// A visible "try again" button marks a failure or a stop. isHidden looks at the button's own
// state, whereas isVisible would also be false whenever the window around it is not shown.
bool DownloadMultiItems_Presentation::downloadedSuccessfully() const
{
    return !m_stopped && m_finished && ui.tryAgainButton->isHidden();
}

// Starts, or starts again, at the first pending file. Files already fetched have left
// m_pending_files and are not fetched twice. With nothing pending the row goes straight to
// finished.
void DownloadMultiItems_Presentation::start_downloading_item()
{
    log(QStringLiteral("start downloading item"));
    setStarted();
    show_button(ui.stopButton, true);
    show_button(ui.openRepButton, false);
    ui.progressBar->setVisible(true);
    show_button(ui.tryAgainButton, false);
    m_download_timer.start();
    ui.downloadInfoLabel->clear();
    ui.progressBar->setMinimum(0);
    // With no known size the range is 0 to 0, which Qt draws as a busy bar until downloadProgress
    // sets a real range.
    ui.progressBar->setMaximum(static_cast<int>(std::max<qint64>(m_total_size, 0)));
    ui.progressBar->setValue(0);
    if (m_pending_files.isEmpty()) {
        finished();
        return;
    }
    m_current_file = m_pending_files.first();
    m_current_url = m_current_file.file_url();
    m_display_name = m_current_file.register_path();
    log(QStringLiteral("start downloading item :: ") + m_display_name);
    init();
    start_thread(with_file_hash(m_current_url));
}

// Ends the current transfer and blocks until its thread is gone; afterwards m_output is free for
// use. Does nothing when there is no thread.
void DownloadMultiItems_Presentation::release_thread()
{
    if (!m_thread)
        return;
    // Disconnecting stops new signals, but calls already queued to this row can still arrive.
    // Raising the transfer number makes those fail the check in start_thread's lambdas.
    disconnect(m_thread, nullptr, this, nullptr);
    ++m_transfer;
    debug_log(QStringLiteral("[INFO] Download Multi Items Presentation :: get data with libcurl "
                             ":: delete download thread :: is running ") +
              QString::number(m_thread->isRunning() ? 1 : 0));
    ZTDownload_thread *old = m_thread;
    m_thread = nullptr;
    // It still uses m_output until it ends; a stopped transfer ends within one poll.
    old->set_stop();
    old->wait();
    delete old;
}

void DownloadMultiItems_Presentation::wait_thread()
{
    // Its report came before its last steps on m_output: let them end first.
    if (m_thread)
        m_thread->wait();
}

// Replaces the current transfer with one for url, written to the path in m_display_name. The
// caller sets m_current_file, m_current_url and m_display_name beforehand, since the reports that
// come back act on them.
void DownloadMultiItems_Presentation::start_thread(const QString &url)
{
    debug_log(QStringLiteral("[INFO] Download Multi Items Presentation :: get data with libcurl"));
    // Comes before anything touches m_output, which the old thread may still be writing to.
    release_thread();
    m_output.close();
    m_output.setFileName(QString());
    m_bytes_received = 0;
    m_transfer_asked_stop = false;
    m_transfer_reported = false;
    const quint64 transfer = ++m_transfer;
    // Named from the start, so that an error shows under the file it belongs to.
    ui.fileNameLabel->setText(QFileInfo(m_display_name).fileName());
    auto *thread = new ZTDownload_thread(&m_output, m_display_name, url);
    thread->set_stall_timeout_s(m_stall_timeout_s);
    m_thread = thread;
    // The row as context makes the lambdas run in the row's thread, so a signal may be delivered
    // after its transfer was replaced. If transfer 3 is released and a new one started, m_transfer
    // goes to 4 and then 5, and a late report from 3 is dropped.
    const auto current = [this, transfer] { return transfer == m_transfer; };
    connect(thread, &ZTDownload_thread::downloadProgress, this,
            [this, current](qint64 received, qint64 total) {
                if (current())
                    downloadProgress(received, total);
            });
    connect(thread, &ZTDownload_thread::download_finished, this,
            [this, current](const QString &sha) {
                if (!current())
                    return;
                m_transfer_reported = true;
                item_finished(sha);
            });
    connect(thread, &ZTDownload_thread::download_error, this,
            [this, current](const QString &failed_url, const QString &code) {
                if (!current())
                    return;
                m_transfer_reported = true;
                error(failed_url, code);
            });
    connect(thread, &ZTDownload_thread::statusChanged, this, [this, current] {
        if (current())
            emit statusChanged();
    });
    connect(thread, &ZTDownload_thread::file_name_text, this,
            [this, current](const QString &text) {
                if (current())
                    ui.fileNameLabel->setText(text);
            });
    connect(thread, &ZTDownload_thread::info_shown, this, [this, current](const QString &text) {
        if (!current())
            return;
        ui.downloadInfoLabel->setVisible(true);
        ui.downloadInfoLabel->setText(text);
    });
    connect(thread, &ZTDownload_thread::info_text, this, [this, current](const QString &text) {
        if (current())
            ui.downloadInfoLabel->setText(text);
    });
    connect(thread, &ZTDownload_thread::try_again_offered, this, [this, current] {
        if (current())
            show_button(ui.tryAgainButton, true);
    });
    connect(thread, &ZTDownload_thread::open_folder_withdrawn, this, [this, current] {
        if (current())
            show_button(ui.openRepButton, false);
    });
    // The thread has already stopped its own transfer; whether the row stops too is decided
    // when the thread ends (a download_error may follow and lead to a retry).
    connect(thread, &ZTDownload_thread::row_stop_requested, this, [this, current] {
        if (current())
            m_transfer_asked_stop = true;
    });
    // Emitted after the thread's run is over, so a report sent from within it has been delivered
    // by then and m_transfer_reported can be relied on.
    connect(thread, &QThread::finished, this, [this, transfer] { transfer_ended(transfer); });
    thread->start(QThread::InheritPriority);
}

// Catches the one ending that neither item_finished nor error handles: the thread asked for the
// row to stop and then ended with no report. Without this the row would go on looking as if it
// were running.
void DownloadMultiItems_Presentation::transfer_ended(quint64 transfer)
{
    if (transfer != m_transfer || m_transfer_reported || !m_transfer_asked_stop)
        return;
    // A stop with no failure report to follow ("Fichier non lisible"): the operator decides.
    log(QStringLiteral("transfer ended without report :: stop"));
    stop();
}

// Moves the bar in one of two units. With a known total it counts kilobytes: 2097152 bytes from
// earlier files and 1048576 from this one give 3072. Otherwise it counts files: 2 done, 1 in error
// and 5 pending give 3 out of 8. Kilobytes also keep large totals within the bar's int range.
void DownloadMultiItems_Presentation::downloadProgress(qint64 bytesReceived, qint64)
{
    // Progress still queued when the row was stopped must not write over the text shown for the
    // stop.
    if (m_stopped)
        return;
    m_bytes_received = bytesReceived;
    if (m_total_size <= 0) {
        ui.progressBar->setMaximum(
            static_cast<int>(m_done_files.size() + m_error_files.size() + m_pending_files.size()));
        ui.progressBar->setValue(static_cast<int>(m_done_files.size() + m_error_files.size()));
    } else {
        ui.progressBar->setMaximum(static_cast<int>(m_total_size));
        ui.progressBar->setValue(static_cast<int>((bytesReceived + m_bytes_done) / 1024));
    }
    updateInfoLabel();
}

// Rounds down to whole units of 1024: 1536 bytes read "1 kB", 1048575 read "1023 kB" and 1048576
// read "1 MB".
QString DownloadMultiItems_Presentation::size_text(qint64 bytes) const
{
    if (bytes < 1024)
        return QStringLiteral("%1 %2").arg(bytes).arg(QStringLiteral("B"));
    if (bytes > 1048575)
        return QStringLiteral("%1 %2").arg(bytes >> 20).arg(QStringLiteral("MB"));
    return QStringLiteral("%1 %2").arg(bytes >> 10).arg(QStringLiteral("kB"));
}

// Takes bits, so the caller multiplies its byte rate by 8. The steps are of 1024, as in size_text.
QString DownloadMultiItems_Presentation::speed_text(qint64 bits)
{
    if (bits < 1024)
        return QStringLiteral("%1 %2").arg(bits).arg(QStringLiteral("Bit"));
    if (bits > 1048575)
        return QStringLiteral("%1 %2").arg(bits >> 20).arg(QStringLiteral("MBit"));
    return QStringLiteral("%1 %2").arg(bits >> 10).arg(QStringLiteral("kBit"));
}

// Works out the average speed since the download timer started. Say 3000000 bytes came in 2000 ms
// and m_total_size is 10000: the rate is 1500000 bytes a second, shown as "11 MBit", and the
// 7240000 bytes left take 4.8 seconds, shown as "4 secondes".
void DownloadMultiItems_Presentation::updateInfoLabel()
{
    const qint64 total = m_total_size * 1024;
    const qint64 got = m_bytes_done + m_bytes_received;
    const qint64 elapsed = m_download_timer.isValid() ? m_download_timer.elapsed() : 0;
    const qint64 all = m_pending_files.size() + m_done_files.size();
    if (downloadedSuccessfully()) {
        ui.downloadInfoLabel->setText(
            total == got ? size_text(m_output.size())
                         : tr("%1 / %2 fichier(s) - Arrété").arg(m_done_files.size()).arg(all));
        return;
    }
    // Until time has passed and bytes have come there is no rate, and no remaining time.
    const double rate = elapsed > 0 && got > 0 ? double(got) * 1000.0 / double(elapsed) : 0.0;
    QString rest;
    // Without a known total there is nothing to subtract from, so the remaining time is left out
    // and only the count and the speed are shown.
    if (total > 0 && rate > 0.0) {
        double remaining = double(total - got) / rate;
        QString unit = tr("secondes");
        if (remaining > 60) {
            unit = tr("minutes");
            remaining /= 60;
        }
        // Rounds down, so 90 seconds read as 1 minute, but never shows 0: the last fraction of a
        // second reads as 1.
        double shown = std::floor(remaining);
        if (shown == 0)
            shown = 1;
        rest = tr("- %1 %2 restantes").arg(shown).arg(unit);
    }
    // arg replaces the lowest-numbered marker still present, so the four values fill %1, %2, %5
    // and %6 in that order.
    ui.downloadInfoLabel->setText(tr("%1 / %2 fichier(s) ( %5/sec %6 )")
                                      .arg(m_done_files.size())
                                      .arg(all)
                                      .arg(speed_text(static_cast<qint64>(rate) * 8))
                                      .arg(rest));
}

QString DownloadMultiItems_Presentation::file_digest(const QString &path, bool *ok)
{
    return sha256_file_hex(path, ok);
}

void DownloadMultiItems_Presentation::record_hash(const DownloadFileRecord &record)
{
    // Without its root and day folder the record would be written to "/<nothing>/hash.json".
    if (record.archive_path().isEmpty() || record.date_folder().isEmpty()) {
        debug_log(QStringLiteral("[WARN] Download Multi Items Presentation :: hash not recorded, "
                                 "no recording folder :: ") +
                  record.register_path());
        return;
    }
    JSONparser().log_file_hash(record);
}

// Does the work of record_hash for many files with one call to the log. Records with no root or
// day folder are left out one by one, so that one of them does not hold back the others. HashBatch
// calls this from an extraction thread, so it must not touch a row or its widgets.
void DownloadMultiItems_Presentation::record_hashes(const QList<DownloadFileRecord> &records)
{
    QList<DownloadFileRecord> kept;
    kept.reserve(records.size());
    for (const DownloadFileRecord &record : records) {
        if (record.archive_path().isEmpty() || record.date_folder().isEmpty()) {
            debug_log(QStringLiteral("[WARN] Download Multi Items Presentation :: hash not "
                                     "recorded, no recording folder :: ") +
                      record.register_path());
            continue;
        }
        kept.append(record);
    }
    if (!kept.isEmpty())
        JSONparser().log_file_hashes(kept);
}

// Settles the current file once its transfer has ended, whether it succeeded or error gave it up.
// The file leaves the pending list, is checked, goes to the done or error list, and the next one
// starts. file_sha is the digest sent with the response and may be empty.
void DownloadMultiItems_Presentation::item_finished(const QString &file_sha)
{
    wait_thread();
    // Closing writes out what the file object still buffers, so that the digest below covers the
    // whole file.
    if (m_output.isOpen())
        m_output.close();
    // The file stays at the head of m_pending_files, and tryAgain will start with it.
    if (m_stopped) {
        log(QStringLiteral("item finished :: is stopped"));
        finished();
        return;
    }
    // The bytes of this file move into the running total, and the current count goes to zero in
    // the same step; otherwise updateInfoLabel, which adds the two, would count them twice.
    m_bytes_done += m_bytes_received;
    m_bytes_received = 0;
    if (!m_pending_files.isEmpty())
        m_pending_files.removeFirst();
    const QString local_path = m_current_file.register_path();
    bool fetched = false;
    if (m_error) {
        log(QStringLiteral("item finished :: item in error, add to error list :: ") + local_path);
    } else {
        bool readable = false;
        const QString computed = file_digest(local_path, &readable);
        QString announced = file_sha;
        announced.remove(QStringLiteral("\r\n"));
        announced = announced.trimmed();
        // The record's own expected digest (list reply, viewer package) when the response
        // carried none.
        const QString expected = announced.isEmpty() ? m_current_file.sha256() : announced;
        // With no digest to compare against, a file is accepted if it could be read, and its
        // computed digest becomes the recorded one. With an expected digest the computed one must
        // equal it, in upper or lower case.
        bool accepted = false;
        if (expected.isEmpty()) {
            m_current_file.set_sha256(computed);
            accepted = readable;
        } else {
            log(QStringLiteral("item finished :: file digest :: ") + expected);
            m_current_file.set_sha256(expected);
            log(QStringLiteral("item finished :: check sha :: ") + computed);
            accepted = readable && computed.compare(expected, Qt::CaseInsensitive) == 0;
        }
        log(QStringLiteral("item finished :: ") + local_path);
        log(QStringLiteral("item finished :: get file sha :: ") + m_current_file.sha256());
        const QString name = m_current_file.file_name();
        if (name.contains(QLatin1String(".zttar")) || name.contains(QLatin1String(".zip"))) {
            log(QStringLiteral("item finished :: archive path ") + local_path);
            if (!readable) {
                debug_log(QStringLiteral("[ERROR] Download Multi Items Presentation :: item "
                                         "finished :: failed to open file ") +
                          local_path);
            } else {
                log(QStringLiteral("item finished :: archive sha :: ") + computed);
                if (!accepted) {
                    debug_log(QStringLiteral("[ERROR] Download Multi Items Presentation :: item "
                                             "finished :: sha mismatch"));
                } else {
                    log(QStringLiteral("item finished :: archive sha & server sha match. "
                                       "Extract"));
                    start_extraction(m_current_file);
                    // Counts as fetched once the extraction has started; its result does not
                    // change which list the archive is in. No digest is recorded for the archive
                    // itself, only for the files that come out of it.
                    fetched = true;
                }
            }
        } else {
            fetched = accepted;
            // A rejected file is recorded too, with the device's digest, so that the
            // integrity check reports it.
            if (!name.contains(QLatin1String(".dmg")))
                record_hash(m_current_file);
        }
    }
    if (fetched)
        m_done_files.append(m_current_file);
    else
        m_error_files.append(m_current_file);
    ZTDownload_log::set_downloading(local_path, false);
    next_or_finish();
}

void DownloadMultiItems_Presentation::next_or_finish()
{
    if (m_pending_files.isEmpty()) {
        finished();
        return;
    }
    m_current_file = m_pending_files.first();
    m_current_url = m_current_file.file_url();
    m_display_name = m_current_file.register_path();
    log(QStringLiteral("item finished :: start new item       :: ") + m_display_name);
    log(QStringLiteral("item finished :: url                  :: ") + mask_secrets(m_current_url));
    init();
    // The new file gets its own full set of retries, whatever the one before it used up.
    m_retry_count = 0;
    start_thread(with_file_hash(m_current_url));
}

namespace {

// What the program's end gives the extractions still running to stop and record what they have.
constexpr int kExitWaitMs = 5000;
// Digests are written a batch at a time: at least this far apart, and never more than a
// quarter of the time on writing (each write reads and rewrites the whole log).
constexpr qint64 kHashWriteIntervalMs = 1000;
constexpr qint64 kHashWriteShare = 4;

struct ExtractionThread
{
    QThread *thread = nullptr;
    std::shared_ptr<std::atomic_bool> stop;
};

// Extraction threads of every row: a thread outlives the row that started it (its files are
// recorded all the same), and the program's end stops it. GUI thread only.
QList<ExtractionThread> &extraction_thread_list()
{
    static QList<ExtractionThread> threads;
    return threads;
}

// Puts a thread on the shared list and arranges for it to leave the list and be deleted when it
// ends. Call it before the thread starts, so that a very short extraction cannot finish before the
// handler is connected.
void adopt_extraction_thread(QThread *thread, const std::shared_ptr<std::atomic_bool> &stop)
{
    static bool hooked = false;
    if (!hooked && QCoreApplication::instance()) {
        hooked = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         &DownloadMultiItems_Presentation::wait_for_extractions);
    }
    extraction_thread_list().append({thread, stop});
    // The thread object is its own context, and it belongs to the thread that created it. The
    // handler therefore runs there and not in the extraction thread, which keeps the list to one
    // thread without a lock.
    QObject::connect(thread, &QThread::finished, thread, [thread] {
        extraction_thread_list().removeIf(
            [thread](const ExtractionThread &entry) { return entry.thread == thread; });
        thread->deleteLater();
    });
}

// The digests of one extraction not yet written. Extraction thread only.
struct HashBatch
{
    QList<DownloadFileRecord> records;
    QElapsedTimer since_write;
    qint64 last_write_ms = 0;

    void write()
    {
        if (records.isEmpty())
            return;
        QElapsedTimer clock;
        clock.start();
        // exchange empties the list as it hands the records over, so no record is written twice.
        DownloadMultiItems_Presentation::record_hashes(std::exchange(records, {}));
        last_write_ms = clock.elapsed();
        since_write.start();
    }
    void add(const DownloadFileRecord &record)
    {
        records.append(record);
        // The clock starts with the first record, so the first write comes a full interval later
        // instead of at once for a single file.
        if (!since_write.isValid())
            since_write.start();
        // The wait grows with the cost of writing: after a write of 100 ms it is 1000 ms, after
        // one of 400 ms it is 1600 ms. The test runs only when a record is added, so the last
        // records need the final write made when the extraction ends.
        if (since_write.elapsed() >=
            std::max(kHashWriteIntervalMs, kHashWriteShare * last_write_ms))
            write();
    }
};

} // namespace

// Counts the threads of all rows together, including those whose row is already gone.
int DownloadMultiItems_Presentation::extraction_threads()
{
    return static_cast<int>(extraction_thread_list().size());
}

// Runs when the application is about to quit. Taking the whole list first means that a second call
// finds nothing to do.
void DownloadMultiItems_Presentation::wait_for_extractions()
{
    const QList<ExtractionThread> threads = std::exchange(extraction_thread_list(), {});
    if (threads.isEmpty())
        return;
    // Stopped, not waited for to the end: what they recorded stays, the rest is not recorded,
    // as after a kill.
    log(QStringLiteral("program end :: stopping extractions :: ") +
        QString::number(threads.size()));
    // All are told to stop before any is waited for, so they wind down side by side.
    for (const ExtractionThread &entry : threads)
        entry.stop->store(true);
    // One deadline for all of them: if the first thread takes 3000 ms, the others have 2000 ms
    // left between them.
    const QDeadlineTimer deadline(kExitWaitMs);
    for (const ExtractionThread &entry : threads) {
        if (entry.thread->wait(deadline)) {
            delete entry.thread;
            continue;
        }
        // Deleting a running thread ends the process: it is left to the process's end.
        debug_log(QStringLiteral("[WARN] Download Multi Items Presentation :: program end :: "
                                 "extraction still running after %1 ms, left")
                      .arg(kExitWaitMs));
    }
}

// Unpacks an archive into its own folder in a new thread. The digest handlers capture copies and a
// shared batch, never the row, so the files are recorded even if the row is deleted halfway. The
// row itself receives only progress and the end.
void DownloadMultiItems_Presentation::start_extraction(const DownloadFileRecord &record)
{
    const QString archive = record.register_path();
    const QString folder = QFileInfo(archive).absolutePath();
    // Has no parent, because Qt refuses to move an object with a parent to another thread. It is
    // deleted through the thread's finished signal.
    auto *extractor = new ArchiveExtractor(archive, folder);
    extractor->setRemoveArchive(true);
    extractor->setHashFiles(!record.file_name().contains(QLatin1String(".zip")));
    auto *thread = new QThread;
    extractor->moveToThread(thread);
    // Matched by the decrement in extraction_ended; finished keeps the row open while the count is
    // above zero.
    ++m_extractions;
    connect(thread, &QThread::started, extractor, &ArchiveExtractor::startExtraction);
    auto batch = std::make_shared<HashBatch>();
    // Runs in the extraction thread and needs no row.
    connect(
        extractor, &ArchiveExtractor::fileHashed, extractor,
        [record, batch](const QString &path, const QString &sha) {
            debug_log(QStringLiteral("[INFO] Download Multi Items Presentation :: extraction "
                                     "terminé :: ") +
                      path + QStringLiteral(" : ") + sha);
            DownloadFileRecord extracted = download_record_from_path(path);
            // A folder of the operator's choosing, not a recording root: the tar part's own
            // record knows the root, day and time.
            if (extracted.archive_path().isEmpty()) {
                extracted.set_archive_path(record.archive_path());
                extracted.set_date_folder(record.date_folder());
                extracted.set_time_folder(record.time_folder());
            }
            extracted.set_sha256(sha);
            batch->add(extracted);
        },
        Qt::DirectConnection);
    connect(extractor, &ArchiveExtractor::progress, this,
            &DownloadMultiItems_Presentation::extraction_progress, Qt::QueuedConnection);
    // Connected before the row's own slot, and slots run in the order they were connected: the
    // last digests are written before the row is told of the end.
    connect(
        extractor, &ArchiveExtractor::extractionFinished, extractor,
        [extractor, thread, batch](bool success) {
            batch->write();
            if (!success)
                debug_log(QStringLiteral("[WARN] Download Multi Items Presentation :: item "
                                         "finished :: extraction échoué : ") +
                          extractor->errorString());
            thread->quit();
        },
        Qt::DirectConnection);
    // The row as context: a row deleted meanwhile gets nothing.
    connect(extractor, &ArchiveExtractor::extractionFinished, this,
            &DownloadMultiItems_Presentation::extraction_ended, Qt::QueuedConnection);
    connect(thread, &QThread::finished, extractor, &QObject::deleteLater);
    adopt_extraction_thread(thread, extractor->stopFlag());
    thread->start(QThread::InheritPriority);
}

// Acts only while the row is waiting for extractions alone. Before that the bar belongs to the
// download of the next file. The scale of 1000 avoids putting byte counts into an int: 300 MB read
// of 1200 MB gives 250.
void DownloadMultiItems_Presentation::extraction_progress(qint64 read, qint64 total)
{
    if (!m_finish_pending || total <= 0)
        return;
    ui.progressBar->setMaximum(1000);
    ui.progressBar->setValue(static_cast<int>(read * 1000 / total));
}

// Called once for each extraction, whether it succeeded or not. The last one to end completes the
// finish that was put off; if files are still downloading, finished will run later by itself.
void DownloadMultiItems_Presentation::extraction_ended()
{
    --m_extractions;
    if (m_extractions == 0 && m_finish_pending) {
        m_finish_pending = false;
        finished();
    }
}

// Deals with a failed transfer in one of three ways: a row already stopped stays stopped, a file
// with retries left is tried again after kRetryDelayMs, and otherwise the file is given up. The
// count starts at 0, so a limit of 3 would allow 3 retries after the first attempt.
void DownloadMultiItems_Presentation::error(const QString &url, const QString &code)
{
    Q_UNUSED(code);
    wait_thread();
    debug_log(QStringLiteral("[ERROR] Download Multi Items Presentation :: error :: ") +
              ui.downloadInfoLabel->text());
    if (m_stopped) {
        if (m_stopped_by_user)
            ui.downloadInfoLabel->setText(QStringLiteral("Arrêt Utilisateur"));
        show_button(ui.tryAgainButton, true);
        stop();
        return;
    }
    if (m_retry_count < kMaxRetries) {
        debug_log(QStringLiteral("[ERROR] Download Multi Items Presentation :: error :: retry ") +
                  QString::number(m_retry_count));
        // The timer calls tryAgain, which returns without starting anything while this button is
        // disabled.
        ui.tryAgainButton->setEnabled(true);
        ui.tryAgainButton->setVisible(false);
        show_button(ui.openRepButton, false);
        // The row stays running through the wait: Stop offered, its files in the log.
        m_retry_timer->start(kRetryDelayMs);
        ++m_retry_count;
        return;
    }
    debug_log(QStringLiteral("[ERROR] Download Multi Items Presentation :: error :: item failed :: ") +
              mask_secrets(url));
    m_error = true;
    // Leaves the bookkeeping to item_finished: with m_error set it skips the digest check and puts
    // the file on the error list.
    item_finished(QString());
}

// Ends the row, or puts the end off. When extractions are running it only notes that the end is
// due, and extraction_ended calls it again once the last is done.
void DownloadMultiItems_Presentation::finished()
{
    // The row ends only once the extractions it started have ended; meanwhile its bar shows
    // how far the archive has been read.
    if (m_extractions > 0) {
        m_finish_pending = true;
        show_button(ui.stopButton, false);
        ui.downloadInfoLabel->setVisible(true);
        ui.downloadInfoLabel->setText(tr("Extraction en cours..."));
        return;
    }
    ui.progressBar->setVisible(false);
    show_button(ui.stopButton, false);
    show_button(ui.openRepButton, true);
    show_button(ui.tryAgainButton, m_stopped);
    setFinished();
    log(QStringLiteral("finished :: downloadInfoLabel :: ") + ui.downloadInfoLabel->text());
    emit statusChanged();
}

// Asks the transfer to stop but does not wait for it, so its report may still come; error and
// item_finished look at m_stopped for that reason. The pending files stay in the row for tryAgain
// and only leave the log.
void DownloadMultiItems_Presentation::stop()
{
    log(QStringLiteral("stop"));
    m_stopped = true;
    // Holds back repainting so that the three button changes appear together.
    setUpdatesEnabled(false);
    show_button(ui.stopButton, false);
    show_button(ui.openRepButton, true);
    show_button(ui.tryAgainButton, true);
    setUpdatesEnabled(true);
    // A retry already scheduled would otherwise start the download again after the stop.
    m_retry_timer->stop();
    if (m_thread)
        m_thread->set_stop();
    ZTDownload_log::remove_files(m_pending_files);
}

void DownloadMultiItems_Presentation::stop_button()
{
    log(QStringLiteral("stop button called"));
    // The row keeps retrying, and may end and be replaced, while the operator answers: the
    // question goes with the row, and an answer to a row that ended meanwhile stops nothing.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Information"),
                                QStringLiteral("Confirmer l'arrêt du téléchargement ?"),
                                QMessageBox::NoButton, this);
    box->addButton(QStringLiteral("Non"), QMessageBox::NoRole);
    QPushButton *yes = box->addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
    dialog_answers::ask(box, this, [this, yes](QAbstractButton *clicked) {
        if (clicked != yes || is_finished())
            return;
        m_stopped = true;
        // Lets error tell an operator's stop from one the transfer asked for, and show "Arrêt
        // Utilisateur".
        m_stopped_by_user = true;
        stop();
    });
}

// Serves both the button and the retry timer. The first pending file is fetched again from its
// beginning, not resumed. After a file has been given up, it only emits tryAgainFromError and
// starts nothing itself.
void DownloadMultiItems_Presentation::tryAgain()
{
    log(QStringLiteral("try Again ") + QString::number(m_error ? 1 : 0));
    if (m_error) {
        log(QStringLiteral("tryAgain :: tryAgainFromError"));
        show_button(ui.tryAgainButton, true);
        m_error = false;
        emit tryAgainFromError(m_type);
        return;
    }
    m_stopped = false;
    m_stopped_by_user = false;
    set_flags(false, true, false);
    if (!ui.tryAgainButton->isEnabled())
        return;
    show_button(ui.tryAgainButton, false);
    show_button(ui.stopButton, true);
    show_button(ui.openRepButton, false);
    ui.progressBar->setVisible(true);
    if (!m_pending_files.isEmpty()) {
        // The partial file goes only once its transfer thread has let it go.
        release_thread();
        m_output.close();
        QFile::remove(m_pending_files.first().register_path());
        // Puts the files back in the log, from which stop took them out.
        ZTDownload_log::add_file_list(m_pending_files);
    }
    start_downloading_item();
    emit statusChanged();
}

void DownloadMultiItems_Presentation::openRep()
{
    if (m_target_folder.isEmpty())
        return;
    log(QStringLiteral("open rep :: ") + m_target_folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_target_folder));
}
