#pragma once

#include "core/downloadfilerecord.h"
#include "downloads/presentation_interface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QPointer>
#include <QString>

#include <atomic>

class ZTDownload_thread;
class QTimer;

// The download-window row of an archive or recording download: fetches its files one after the
// other, each with its own ZTDownload_thread, checks each against the device's SHA-256, extracts
// archives, records digests in the day folder's "hash.json" and keeps the download log. A
// second constructor makes the summary rows that replace it when the list is done.
//
// Threads: the row lives in the GUI thread. The transfer thread of the current file uses
// m_output from its first accepted chunk to its last signal and reaches the row only by queued
// signals; those of a transfer that is no longer the current one (m_transfer) are dropped.
// Extraction handlers run in the extraction thread and touch no widget: they record digests
// (the hash log has its own lock), and their end reaches the row by a queued connection with
// the row as context. Extraction threads are kept in a process-wide list (GUI thread) until
// they end, so that they outlive their row and the program's end waits for them.
class DownloadMultiItems_Presentation : public Presentation_Interface
{
    Q_OBJECT

public:
    static constexpr int kMaxRetries = 5;
    static constexpr int kRetryDelayMs = 1000;
    static constexpr int kIconSize = 48;

    DownloadMultiItems_Presentation(const QList<DownloadFileRecord> &files,
                                    const QString &target_folder, QWidget *parent = nullptr);
    // Summary row.
    DownloadMultiItems_Presentation(const QList<DownloadFileRecord> &pending,
                                    const QList<DownloadFileRecord> &done,
                                    const QString &target_folder, QWidget *parent = nullptr);
    ~DownloadMultiItems_Presentation() override;

    void set_total_size(qint64 kilobytes) { m_total_size = kilobytes; }
    // The window's failure summary: its "Relancer" asks the window for a new row.
    void mark_error() { m_error = true; }
    // The window's new attempt of a failure summary: a waiting row.
    void reset_for_new_attempt() { set_flags(false, false, false); }
    qint64 total_size() const { return m_total_size; }
    QList<DownloadFileRecord> pending_files() const { return m_pending_files; }
    QList<DownloadFileRecord> done_files() const { return m_done_files; }
    QList<DownloadFileRecord> error_files() const { return m_error_files; }
    QString target_folder() const { return m_target_folder; }
    int running_extractions() const { return m_extractions; }
    // Extraction threads still running in the process, rows gone or not.
    static int extraction_threads();
    // Program end: stops every extraction thread and waits a few seconds at most; what they
    // recorded stays, the rest is not recorded.
    static void wait_for_extractions();
    // Digests of extracted files, each day folder's log written once; any thread.
    static void record_hashes(const QList<DownloadFileRecord> &records);
    // Tests: shorter stall time-out of the transfers.
    void set_stall_timeout_s(long seconds) { m_stall_timeout_s = seconds; }

    // "&file_hash=1" unless the URL names a package or asks already.
    static QString with_file_hash(const QString &url);
    static QString speed_text(qint64 bits);

    void init() override;
    void setFinished() override;
    void setStarted() override;
    bool is_stopped() const override { return m_stopped; }
    bool downloadedSuccessfully() const override;
    QString get_filename() const override { return m_display_name; }
    void updateInfoLabel() override;
    QString size_text(qint64 bytes) const override;

public slots:
    void finished() override;
    void start_downloading_item() override;
    void downloadReadyRead() override {}
    void error(QNetworkReply::NetworkError) override {}
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void metaDataChanged() override {}
    void stop() override;
    void error(const QString &url, const QString &code);
    void stop_button();
    void item_finished(const QString &file_sha);

signals:
    void tryAgainFromError(QString type);

protected slots:
    void tryAgain() override;
    void open() override {}
    void openRep() override;

private:
    void common_setup();
    void start_thread(const QString &url);
    // The current transfer's end, once its queued reports have all arrived.
    void transfer_ended(quint64 transfer);
    void release_thread();
    void wait_thread();
    void start_extraction(const DownloadFileRecord &record);
    void extraction_ended();
    void extraction_progress(qint64 read, qint64 total);
    void next_or_finish();
    static QString file_digest(const QString &path, bool *ok);
    static void record_hash(const DownloadFileRecord &record);

    ZTDownload_thread *m_thread = nullptr;
    // Each transfer's number: reports of an older transfer, still queued, are dropped.
    quint64 m_transfer = 0;
    bool m_transfer_asked_stop = false;
    bool m_transfer_reported = false;
    QTimer *m_retry_timer = nullptr;
    qint64 m_bytes_received = 0;
    qint64 m_bytes_done = 0;
    QElapsedTimer m_download_timer;
    QList<DownloadFileRecord> m_pending_files;
    QList<DownloadFileRecord> m_error_files;
    QList<DownloadFileRecord> m_done_files;
    DownloadFileRecord m_current_file;
    QString m_current_url;
    QFile m_output;
    QString m_display_name;
    QString m_target_folder;
    bool m_stopped = false;
    bool m_stopped_by_user = false;
    bool m_finish_pending = false;
    qint64 m_total_size = -1;
    int m_retry_count = 0;
    int m_extractions = 0;
    long m_stall_timeout_s = 60;
};
