/*
 * Adds to the shared row interface the state of one network fetch: the reply, the target file and
 * the expected size. The owner starts the row with start_downloading_item(); after that the
 * reply's signals drive the slots, and statusChanged() reports the progress of the row.
 */
#pragma once

#include "downloads/presentation_interface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// The download-window row of one file fetched with the program's Qt network manager (single
// files of an archive answer, direct data downloads), and the window's result row of such
// rows. GUI thread only.
class DownloadItem_Presentation : public Presentation_Interface
{
    Q_OBJECT

public:
    DownloadItem_Presentation(QNetworkAccessManager *manager, const QString &url_text,
                              bool ask_file_name, QObject *creator, const QString &path,
                              const QString &size_text);
    // Result row.
    DownloadItem_Presentation(QWidget *window, const QString &name);
    ~DownloadItem_Presentation() override;

    void init() override;
    void setFinished() override;
    void setStarted() override;
    // Also true after a failure or a stop; downloadedSuccessfully() tells them apart.
    bool is_stopped() const override { return m_finished; }
    bool downloadedSuccessfully() const override;
    QString get_filename() const override { return m_path; }
    void updateInfoLabel() override;
    QString size_text(qint64 bytes) const override;

public slots:
    void finished() override;
    void start_downloading_item() override;
    void downloadReadyRead() override;
    void error(QNetworkReply::NetworkError code) override;
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    // Nothing to do: the file name comes from m_path and not from the answer's headers.
    void metaDataChanged() override {}
    void stop() override;

protected slots:
    void tryAgain() override;
    void open() override;
    void openRep() override;

private:
    void common_setup();
    void fail_with(const QString &text);

    QUrl m_url;
    // The network manager is the reply's parent and may delete it first; the pointer then becomes
    // null.
    QPointer<QNetworkReply> m_reply;
    QNetworkAccessManager *m_manager = nullptr;
    QString m_url_text;
    bool m_ask_file_name = false;
    qint64 m_bytes_received = 0;
    QElapsedTimer m_download_timer;
    QString m_path;
    QFile m_output;
    // Expected size as decimal text, in units of 1024 bytes; when empty, the total reported by the
    // network is used.
    QString m_size_text;
};
