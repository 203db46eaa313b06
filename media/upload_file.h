#pragma once

#include <QObject>
#include <QString>

class QNetworkReply;
class TrustedNetworkManager;

// Posts one recording to the device as a form with the page's session id. It deletes itself once
// the reply has been handled (or at once when nothing could be sent). GUI thread.
class Upload_file : public QObject
{
    Q_OBJECT

public:
    Upload_file();

    void upload(const QString &file_path, const QString &url, const QString &session_id);

signals:
    void send_message(QString message);

public slots:
    void finished(QNetworkReply *reply);

private:
    TrustedNetworkManager *m_manager = nullptr; // child of the upload
    QString m_url;
    QString m_file_path;
};
