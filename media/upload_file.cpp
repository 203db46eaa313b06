/*
 * Sends one local file to a device as a multipart form and deletes the local copy once the answer
 * is a 2xx status. upload() checks its input, builds the request and posts it; finished() runs
 * when the reply ends, reports the outcome through send_message and schedules the object's own
 * deletion. Both paths end in deleteLater(), so the object has to be created on the heap and
 * serves one upload.
 */
#include "media/upload_file.h"

#include "core/debug_log.h"
#include "core/masking.h"
#include "core/tls_trust.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// A device that takes the connection and never answers must not leave the page "Uploading...".
constexpr int kUploadTimeoutMs = 60000;

} // namespace

Upload_file::Upload_file()
    : m_manager(
          new TrustedNetworkManager(tls_trust::Scope::Device, QStringLiteral("Upload_file"), this))
{
    // The manager announces its replies through this signal, so it is connected before upload()
    // can post anything.
    connect(m_manager, &QNetworkAccessManager::finished, this, &Upload_file::finished);
}

void Upload_file::upload(const QString &file_path, const QString &url, const QString &session_id)
{
    if (url.isEmpty()) {
        debug_log("[ERROR] Upload file :: upload url not found ");
        deleteLater();
        return;
    }
    if (file_path.isEmpty()) {
        debug_log("[ERROR] Upload file :: output file path not found ");
        deleteLater();
        return;
    }
    m_url = url;
    m_file_path = file_path;

    // Opened before the request is built: the part reads its body from this device while the
    // transfer runs, and a file that can't be opened ends the upload here.
    auto *file = new QFile(file_path);
    if (!file->open(QIODevice::ReadOnly)) {
        debug_log(QStringLiteral("[ERROR] Upload_file :: File not found ") + file_path);
        delete file;
        deleteLater();
        return;
    }

    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Set-Cookie", QByteArrayLiteral("PHPSESSID=") + session_id.toUtf8());
    request.setTransferTimeout(kUploadTimeoutMs);

    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart file_part;
    file_part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("video/mpeg4"));
    // The device names the upload by the file's own name, never by a local path.
    file_part.setHeader(QNetworkRequest::ContentDispositionHeader,
                        QStringLiteral("form-data; name=\"audiofile\"; filename=\"%1\";")
                            .arg(QFileInfo(file_path).fileName()));
    file_part.setBodyDevice(file);
    // A body device is not owned by the multipart, so the file is made its child. With the
    // multipart made a child of the reply further down, deleting the reply frees all three.
    file->setParent(multipart);
    multipart->append(file_part);

    QHttpPart session_part;
    session_part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"PHPSESSID\""));
    session_part.setBody(session_id.toLatin1());
    multipart->append(session_part);

    QNetworkReply *reply = m_manager->post(request, multipart);
    // The multipart has to outlive post(), since the body is read from it during the transfer.
    multipart->setParent(reply);
}

void Upload_file::finished(QNetworkReply *reply)
{
    const QByteArray body = reply->readAll();
    debug_log(QStringLiteral("[INFO] Upload_file :: Finished ") + mask_url(reply->url()));
    debug_log(QStringLiteral("[INFO] Upload_file :: Finished ") +
              mask_secrets(QString::fromUtf8(body.left(4096))));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A redirect that is not followed can end without a network error, so the status is checked
    // too. With no HTTP answer the attribute is invalid and toInt() gives 0, which is outside 200
    // to 299.
    const bool went_through =
        reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    const bool ours = reply->url().toString().contains(m_url);
    // This only schedules the deletion, so reply->errorString() can still be read in the failure
    // branch.
    reply->deleteLater();
    if (ours && went_through) {
        debug_log(QStringLiteral("[INFO] Upload_file + del_file ") + m_file_path);
        if (QFile::exists(m_file_path) && QFile::remove(m_file_path))
            debug_log(QStringLiteral("[INFO] Upload_file :: remove ") + m_file_path);
        emit send_message(QStringLiteral("Upload finished."));
    } else {
        // The recording stays for another try.
        const QString why = mask_secrets(reply->errorString());
        debug_log(
            QStringLiteral("[ERROR] Upload_file :: upload failed :: status %1 :: ").arg(status) +
            why);
        emit send_message(QStringLiteral("Failed to upload : ") + why);
    }
    deleteLater();
}
