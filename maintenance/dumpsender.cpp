/*
 * Builds a multipart form from a crash dump and the program log, posts it, and clears away
 * whichever of the two the service confirms. The work is asynchronous: send() starts the upload
 * and returns, and slot_send_request_finished() later reads the answer and schedules the object's
 * deletion. A sender must therefore be created with new, run under an event loop, and be used for
 * one send(). The log's path is derived from Http_singleton both for reading and for emptying, so
 * the names held there must not change in between.
 */
#include "maintenance/dumpsender.h"

#include "core/buildsettings.h"
#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "core/tls_trust.h"
#include "maintenance/reporterwidget.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// A service that takes the upload and goes silent must not keep the sender for the whole run.
constexpr int kUploadTimeoutMs = 60000;

// Guards test_url, which is shared by all senders and may be set and read from different threads.
QMutex test_url_mutex;
QUrl test_url;

// "OK" in the status, or "ERROR" with error code 4, counts as delivered.
bool delivered(const QJsonObject &answer, const char *part)
{
    // A missing part turns into an empty object with an empty status, which is not delivered. An
    // unreadable answer thus never leads to a file being removed.
    const QJsonObject file = answer.value(QLatin1String(part)).toObject();
    const QString status = file.value(QLatin1String("status")).toString();
    if (status.contains(QLatin1String("OK")))
        return true;
    // error_code must be a JSON number; the text "4" reads as 0 and does not match.
    return status.contains(QLatin1String("ERROR"))
           && file.value(QLatin1String("status_info")).toObject().value(QLatin1String("error_code")).toInt()
                  == 4;
}

// One text field of the form. Each part opens with "--" plus the boundary and ends with a line
// break, so parts can simply be appended to one another; build_body adds the closing boundary.
QByteArray text_part(const QByteArray &name, const QByteArray &value)
{
    return QByteArray("--") + DumpSender::kBoundary + "\r\nContent-Disposition: form-data; name=\""
           + name + "\"\r\n\r\n" + value + "\r\n";
}

// Same framing as text_part, with a file name and a binary content type. The bytes go in raw,
// without any text encoding.
QByteArray file_part(const QByteArray &name, const QByteArray &fileName, const QByteArray &bytes)
{
    return QByteArray("--") + DumpSender::kBoundary + "\r\nContent-Disposition: form-data; name=\""
           + name + "\"; filename=\"" + fileName
           + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
}

} // namespace

// The service URL is read once here, so a later set_test_service_url() does not affect an existing
// sender.
DumpSender::DumpSender(QObject *parent) : QObject(parent), url(service_url()) {}

QUrl DumpSender::service_url()
{
    {
        const QMutexLocker lock(&test_url_mutex);
        if (!test_url.isEmpty())
            return test_url;
    }
    return QUrl(QStringLiteral("https://") + buildsettings::report_service_host()
                + QStringLiteral("/traitement"));
}

void DumpSender::set_test_service_url(const QUrl &value)
{
    const QMutexLocker lock(&test_url_mutex);
    test_url = value;
}

// For an application "demo" with log file "demo.log" this gives ".demo/demo.log" under the home
// directory.
QString DumpSender::report_log_path()
{
    const Http_singleton *state = Http_singleton::instance();
    return QDir::homePath() + QStringLiteral("/.") + state->get_app_name() + QLatin1Char('/')
           + state->get_log_file_name();
}

// Reads both files completely into memory. A file that cannot be opened is left out along with its
// own fields, and the report still goes out with at least os, product_name and version.
QByteArray DumpSender::build_body(const QString &path) const
{
    const Http_singleton *state = Http_singleton::instance();
    QString version = state->get_app_version();
    if (version.isEmpty())
        version = QStringLiteral("1.0.0");
    QFile dump(path);
    // An empty path means a report without a dump.
    const bool dumpOpen = !path.isEmpty() && dump.open(QIODevice::ReadOnly);
    QFile log(report_log_path());
    const bool logOpen = log.open(QIODevice::ReadOnly);
    // The files are sent as read: their digests describe exactly these bytes.
    const QByteArray dumpBytes = dumpOpen ? dump.readAll() : QByteArray();
    const QByteArray logBytes = logOpen ? log.readAll() : QByteArray();

    QList<QPair<QByteArray, QString>> fields;
    fields.append({"os", ReporterWidget::os_text()});
    fields.append({"product_name", state->get_product_name()});
    fields.append({"version", version});
    if (dumpOpen)
        fields.append({"dumpdate", QFileInfo(dump).lastModified().toString(
                                       QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    if (!email.isEmpty())
        fields.append({"email", email});
    if (!comment.isEmpty())
        fields.append({"comment", comment});
    // sha_dump is the dump's digest when there is a dump and otherwise repeats the log's digest.
    // With neither file open, no digest field is added.
    const QString logDigest = QString::fromLatin1(
        QCryptographicHash::hash(logBytes, QCryptographicHash::Sha256).toHex());
    if (logOpen)
        fields.append({"sha_log", logDigest});
    if (dumpOpen)
        fields.append({"sha_dump", QString::fromLatin1(QCryptographicHash::hash(
                                       dumpBytes, QCryptographicHash::Sha256).toHex())});
    else if (logOpen)
        fields.append({"sha_dump", logDigest});

    QByteArray body;
    // The extra 4096 bytes leave room for part headers and text fields. It is only a size hint; a
    // long comment makes the array grow.
    body.reserve(dumpBytes.size() + logBytes.size() + 4096);
    for (const auto &field : fields) {
        debug_log(QStringLiteral("add to header    :: ") + QString::fromLatin1(field.first)
                  + QLatin1Char('/') + field.second);
        body += text_part(field.first, field.second.toUtf8());
    }
    if (dumpOpen) {
        // Everything from the first dot on is replaced, so "crash.1.tmp" is announced as
        // "crash.dmp".
        const QString base = QFileInfo(path).fileName().section(QLatin1Char('.'), 0, 0);
        body += file_part("upload_file_minidump", (base + QStringLiteral(".dmp")).toUtf8(),
                          dumpBytes);
    }
    if (logOpen)
        body += file_part("upload_file_log", report_log_path().toUtf8(), logBytes);
    // The trailing "--" marks the end of the form; without it the multipart body is incomplete.
    body += QByteArray("--") + kBoundary + "--\r\n";
    return body;
}

// Keeps the path because the dump can be deleted only once the answer confirms it.
void DumpSender::send(const QString &path)
{
    dumpPath = path;
    const QByteArray body = build_body(path);
    QNetworkRequest request(url);
    request.setRawHeader("Referer", url.toString().toUtf8());
    request.setRawHeader("Content-Type",
                         QByteArray("multipart/form-data; boundary=") + kBoundary);
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    request.setTransferTimeout(kUploadTimeoutMs);
    // The vendor's service: the trusted set only, no certificate accepted for a device.
    manager = new TrustedNetworkManager(tls_trust::Scope::Vendor, QStringLiteral("ZTDumpSender"),
                                        this);
    reply = manager->post(request, body);
    // Connecting after post() loses nothing, as the reply's signals arrive through the event loop.
    // A timeout also ends in finished, so the clean-up runs then too.
    connect(reply, &QNetworkReply::finished, this, &DumpSender::slot_send_request_finished);
    connect(reply, &QNetworkReply::uploadProgress, this, &DumpSender::slot_uploadprogress);
}

void DumpSender::slot_uploadprogress(qint64 bytesSent, qint64 bytesTotal)
{
    debug_log(QStringLiteral("ZTDumpSender :: upload progress ") + QString::number(bytesSent)
              + QStringLiteral(" / ") + QString::number(bytesTotal));
}

// Runs after success and failure alike. The two files are judged separately: if the dump is
// confirmed and the log is not, the dump is deleted and the log keeps its content.
void DumpSender::slot_send_request_finished()
{
    const QByteArray answer = reply ? reply->readAll() : QByteArray();
    if (reply && reply->error() != QNetworkReply::NoError)
        debug_log(QStringLiteral("ZTDumpSender :: send_request_finished :: failed :: ") +
                  mask_secrets(reply->errorString()) + QStringLiteral(" :: ") +
                  mask_url(reply->url()));
    debug_log(QStringLiteral("ZTDumpSender :: send_request_finished + ") + QString::fromUtf8(answer));
    // Text that is not a JSON object gives an empty object here, so both files are kept.
    const QJsonObject object = QJsonDocument::fromJson(answer).object();
    if (delivered(object, "upload_file_minidump")) {
        debug_log(QStringLiteral("ZTDumpSender :: send_request_finished :: DUMPFILE IS OK + ")
                  + dumpPath);
        if (!dumpPath.isEmpty() && QFile::exists(dumpPath))
            QFile::remove(dumpPath);
    }
    if (delivered(object, "upload_file_log"))
        empty_log();
    if (reply)
        reply->deleteLater();
    reply = nullptr;
    // Emitted before deleteLater(), while the sender is still alive for its listeners.
    emit answered();
    // Done: the sender and its manager go.
    deleteLater();
}

// Empties the log but keeps the file. Append mode opens it without needing it to exist, and
// resize(0) then drops the content.
void DumpSender::empty_log()
{
    QFile log(report_log_path());
    if (log.open(QIODevice::Append))
        log.resize(0);
}

// Discards a report without sending it. The log is emptied even when the path is empty or the dump
// is already gone, and the sender itself stays alive.
void DumpSender::remove_dump(const QString &path)
{
    debug_log(QStringLiteral("ZTDumpSender :: remove dump :: check file ") + path);
    if (!path.isEmpty() && QFile::exists(path)) {
        debug_log(QStringLiteral("ZTDumpSender :: remove dump :: remove file ") + path);
        QFile::remove(path);
    }
    empty_log();
}
