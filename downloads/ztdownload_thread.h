#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <atomic>

class QFile;

// Fetches one device file over HTTP or HTTPS with libcurl into its row's output file, checking
// that the device answered with file data and not with an error page, and hands over the
// SHA-256 that the device announced ("Content-Digest: sha-256=").
//
// Threads: created, connected and deleted in the GUI thread; run() and the libcurl callbacks run
// in the worker thread, which alone uses the output file from its first accepted chunk to its
// last signal. Requests on the row's widgets and the row's stop go out as signals (queued to the
// row). Only the stop flag is shared: an atomic.
class ZTDownload_thread : public QThread
{
    Q_OBJECT

public:
    static constexpr long kConnectTimeoutS = 60;
    // A transfer that receives nothing for this long fails, so a stalled device reaches the
    // retry path.
    static constexpr long kStallTimeoutS = 60;
    static constexpr long kPollMs = 1000;
    static constexpr qint64 kProgressIntervalMs = 40;
    static constexpr long kReceiveBufferBytes = 256 * 1024;

    // output_file belongs to the row and is named local_path when the first data arrives.
    ZTDownload_thread(QFile *output_file, const QString &local_path, const QString &url);
    ~ZTDownload_thread() override;

    void set_stop();
    // Tests: a shorter stall time-out.
    void set_stall_timeout_s(long seconds) { m_stall_timeout_s = seconds; }

signals:
    void download_finished(QString file_sha);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void download_error(QString url, QString error_message);
    void statusChanged();
    // Towards the row's widgets and its stop operation.
    void file_name_text(QString text);
    void info_shown(QString text);
    void info_text(QString text);
    void try_again_offered();
    void open_folder_withdrawn();
    void row_stop_requested();

protected:
    void run() override;

private:
    void get_data(const QString &url);
    void read_stream(const char *data, size_t length);
    void stop_row();
    void end_checks(const QString &url);
    void report_error(const QString &url, const QString &text);

    static size_t write_callback(char *data, size_t size, size_t count, void *self);
    static size_t header_callback(char *data, size_t size, size_t count, void *self);
    static int progress_callback(void *self, long long dltotal, long long dlnow, long long ultotal,
                                 long long ulnow);

    QFile *m_output = nullptr;
    QString m_local_path;
    QString m_url;
    QByteArray m_headers;
    QString m_content_type;
    QString m_digest;
    int m_running = -1;
    bool m_error = false;
    // download_error went out: the row handles the failure through it, once.
    bool m_error_sent = false;
    // The refused content's reason, for the failure report of a transfer libcurl completed.
    QString m_refused_reason;
    bool m_opened = false;
    long m_stall_timeout_s = kStallTimeoutS;
    QElapsedTimer m_progress_clock;
    qint64 m_last_report_ms = 0;
    qint64 m_last_reported = -1;
    std::atomic<bool> m_stop{false};
};
