#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class TrustedNetworkManager;
class QNetworkReply;

// Sends one crash report (dump and program log) to the report service as a multipart form, and
// acts on the service's answer; or discards a dump. Releases itself and its manager once the
// answer is handled.
class DumpSender : public QObject
{
    Q_OBJECT

public:
    explicit DumpSender(QObject *parent = nullptr);

    void setEmail(const QString &value) { email = value; }
    void setComment(const QString &value) { comment = value; }
    void send(const QString &dumpPath);
    void remove_dump(const QString &dumpPath);

    // The report's body for these files (without posting it).
    QByteArray build_body(const QString &dumpPath) const;

    static QString report_log_path();
    // The service's "/traitement" URL; tests point it elsewhere (empty restores the built-in).
    static QUrl service_url();
    static void set_test_service_url(const QUrl &url);
    static constexpr const char *kBoundary = "---------------------------10757404324422";

signals:
    // Tests: the answer has been handled.
    void answered();

private slots:
    void slot_send_request_finished();
    void slot_uploadprogress(qint64 bytesSent, qint64 bytesTotal);

private:
    static void empty_log();

    QUrl url;
    QString dumpPath;
    QString email;
    QString comment;
    QNetworkReply *reply = nullptr;
    TrustedNetworkManager *manager = nullptr; // made for the one upload, child of the sender
};
