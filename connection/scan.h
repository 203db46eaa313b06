#pragma once

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QSslSocket>
#include <QString>
#include <QTimer>
#include <QUrl>

// Sweeps one /24 IPv4 network, host after host: a TLS connection to port 443 that accepts any
// certificate (a presence probe only), a HEAD request for the device API path, and every host
// whose answer holds "200 OK" is reported. A chosen host is opened through the connection test,
// never from here. GUI thread only; one probe at a time.
class Scan : public QObject
{
    Q_OBJECT

public:
    static constexpr int kHostTimeoutMs = 250;
    // A host that completed TLS and then neither answers nor closes is given up after this.
    static constexpr int kAnswerTimeoutMs = 2000;
    // What a probe keeps of a host's answer before judging it.
    static constexpr qint64 kReadCapBytes = 16 * 1024;

    Scan(QString address, QObject *parent);
    explicit Scan(QObject *parent);

    void scan_prefix(QString address);
    void stop_scan();
    bool is_running() const { return m_running; }
    QString current_host() const { return m_currentHost; }

signals:
    void emit_ip(QString ip, QString port);
    void finish();

private slots:
    void on_connected();
    void readyRead();
    void readChannelFinished();
    void on_error(QAbstractSocket::SocketError error);
    void sslErrorOccured(const QList<QSslError> &errors);
    void timeout();
    void answer_timeout();

private:
    void probe(const QString &host, int port, bool https);
    void drop_probe();

    QUrl m_probeUrl;
    bool m_https = true;
    int m_hostNumber = 0;
    QString m_prefix;
    QPointer<QTimer> m_timer;       // child of the sweep
    QPointer<QSslSocket> m_socket;  // child of the sweep
    QPointer<QTimer> m_answerTimer; // bounds the wait after the connection
    QString m_currentHost;
    bool m_running = false;
    bool m_stopped = false;
};
