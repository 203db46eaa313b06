#pragma once

#include "downloads/presentation_interface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWidget>

class QNetworkAccessManager;

// The form of a row of the manager's web list: the shared row form under its own name and look.
class Ui_DownloadItem : public Ui_DownloadItem_Presentation
{
public:
    void setupUi(QWidget *row);
};

// One row of the download manager's "Downloads" window: follows a network reply already under
// way (and writes it to its target file) or a download of the web engine (which writes the file
// itself), with progress, stop, retry and open. GUI thread only.
class DownloadItem : public QWidget, public Ui_DownloadItem
{
    Q_OBJECT

public:
    // A reply row: follows the reply at once; the row becomes the reply's parent.
    DownloadItem(QNetworkReply *reply, bool ask_file_name, QWidget *parent,
                 const QString &target_path);
    // A web row, waiting until start_downloading_item(). The request belongs to its profile and
    // must already be accepted; the row only watches it.
    DownloadItem(QWebEngineDownloadRequest *request, const QString &target_path,
                 QWidget *parent = nullptr);
    ~DownloadItem() override;

    void start_downloading_item();

    bool is_finished() const { return m_is_finished; }
    bool is_started() const { return m_is_started; }
    bool is_waiting() const { return !m_is_finished && !m_is_started; }
    bool is_running() const { return m_is_started && !m_is_finished; }
    bool is_error() const { return m_is_error; }
    // Finished with no retry offered.
    bool downloadedSuccessfully() const;
    // Its retry button is enabled.
    bool is_retryable() const;
    QString target_path() const { return m_target_path; }
    QUrl url() const { return m_url; }
    QWebEngineDownloadRequest *web_request() const { return m_web_request; }
    // The engine request's URL as the row first got it (empty for a reply row).
    QString web_url_text() const { return m_url_text; }
    // The engine sent the download again: the row starts over with the new, accepted request.
    void follow_web_request(QWebEngineDownloadRequest *request);
    // A running web row whose engine request received bytes within the last ms milliseconds.
    bool web_transfer_moved_within(qint64 ms) const;
    // A running web row that receives nothing for this long fails with "Relancer" offered, so
    // a transfer the engine forgot never holds its place for ever. Tests shorten it.
    static constexpr int kDefaultStallTimeoutMs = 60000;
    static void set_stall_timeout_ms(int ms);
    static int stall_timeout_ms();

    // Retries go through this manager; a row without one makes its own.
    void set_network_manager(QNetworkAccessManager *manager) { m_network_manager = manager; }

    static QString size_text(qint64 bytes);
    static QString size_with_unit(double bytes);

signals:
    void statusChanged();

public slots:
    void stop();
    void tryAgain();
    void open();
    void openRep();
    void downloadReadyRead();
    void error(QNetworkReply::NetworkError code);
    void downloadProgress(qlonglong bytes_received, qlonglong bytes_total);
    void metaDataChanged();
    void update_web_widget();
    void finished();

private:
    void common_setup();
    void init();
    void init_for_web();
    void updateInfoLabel();
    void set_progress(qint64 value, qint64 total);
    // Ends the row as failed with this information text and "Relancer" offered.
    void fail(const QString &text);
    void stop_transfer();
    QNetworkAccessManager *retry_manager();
    void watch_web_transfer();

    QUrl m_url;
    QFile m_output;
    QPointer<QNetworkReply> m_reply;
    QNetworkAccessManager *m_network_manager = nullptr;
    QPointer<QWebEngineDownloadRequest> m_web_request;
    QString m_url_text;
    // Scheme, host and port of the page that started a web download; a retry on any other
    // address does not use the program's own network access.
    QUrl m_page_origin;
    bool m_is_finished = false;
    bool m_is_started = false;
    bool m_is_error = false;
    bool m_ask_file_name = false;
    // Set while the row aborts its own reply, so the abort is not taken for a network error.
    bool m_aborting = false;
    qint64 m_bytes_received = 0;
    qint64 m_bytes_total = 0;   // 0 when unknown
    qint64 m_bytes_written = 0; // to the target file, by a reply row
    QElapsedTimer m_download_timer;
    QElapsedTimer m_label_clock; // spaces out the texts shown from written bytes
    QString m_target_path;
    QNetworkAccessManager *m_own_manager = nullptr;
    // A web row's watch over its engine request while it runs: the bytes last seen and when
    // they last changed.
    QTimer *m_watchdog = nullptr;
    qint64 m_watched_bytes = -1;
    QElapsedTimer m_moved_clock;
};
