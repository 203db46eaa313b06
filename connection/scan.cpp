/*
 * Looks for servers on the local network by probing the addresses of one IPv4 prefix in turn, last
 * number 0 to 253, with a HEAD request over TLS. scan_prefix resets the state and starts the first
 * probe; after that, signals and timers drive the scan from the event loop. An answer containing
 * "200 OK" is reported through emit_ip. Whatever the outcome, timeout() is the common step that
 * drops the probe and starts the next one or emits finish. One socket is in use at a time.
 */
#include "connection/scan.h"

#include "core/debug_log.h"

#include <QNetworkInterface>

Scan::Scan(QString address, QObject *parent) : QObject(parent)
{
    scan_prefix(std::move(address));
}

Scan::Scan(QObject *parent) : QObject(parent)
{
    QString last;
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback())
            continue;
        debug_log(QStringLiteral("Scanner :: value + ") + address.toString());
        last = address.toString();
    }
    scan_prefix(last);
}

void Scan::scan_prefix(QString address)
{
    m_prefix.clear();
    drop_probe();
    m_running = true;
    m_stopped = false;
    m_hostNumber = 0;
    if (!address.isEmpty() && address.contains(QLatin1Char('.'))) {
        m_prefix = address.left(address.lastIndexOf(QLatin1Char('.')) + 1);
        debug_log(QStringLiteral("Scanner :: parsed + ") + m_prefix);
    }
    if (m_prefix.isEmpty()) {
        m_running = false;
        // Queued because this can run inside the constructor, before the creator has been able to
        // connect to finish.
        QMetaObject::invokeMethod(this, &Scan::finish, Qt::QueuedConnection);
        return;
    }
    probe(m_prefix + QStringLiteral("0"), 443, true);
}

// Can be called with no probe open. The socket is disconnected before abort, so its closing
// signals cannot start another step, and deleteLater is used because the caller may be running in
// a signal of the object being dropped.
void Scan::drop_probe()
{
    for (QTimer *timer : {m_timer.data(), m_answerTimer.data()}) {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    }
    m_timer = nullptr;
    m_answerTimer = nullptr;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

void Scan::probe(const QString &host, int port, bool https)
{
    m_https = https;
    m_currentHost = host;
    drop_probe();
    m_probeUrl = QUrl(QStringLiteral("%1://%2:%3/cgi-bin/ztapictrl")
                          .arg(https ? QStringLiteral("https") : QStringLiteral("http"), host)
                          .arg(port));
    // Limits the connection and the TLS handshake together; on_connected stops it and starts the
    // answer timer.
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &Scan::timeout);
    m_timer->start(kHostTimeoutMs);

    m_socket = new QSslSocket(this);
    connect(m_socket, &QSslSocket::encrypted, this, &Scan::on_connected);
    connect(m_socket, &QSslSocket::readyRead, this, &Scan::readyRead);
    connect(m_socket, &QSslSocket::readChannelFinished, this, &Scan::readChannelFinished);
    connect(m_socket, qOverload<const QList<QSslError> &>(&QSslSocket::sslErrors), this,
            &Scan::sslErrorOccured);
    connect(m_socket, &QSslSocket::errorOccurred, this, &Scan::on_error);
    // A presence probe: any certificate, and nothing but the HEAD request is sent.
    m_socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    // A host that streams without closing is held to what fits in here.
    m_socket->setReadBufferSize(kReadCapBytes);
    m_socket->setProtocol(QSsl::AnyProtocol);
    m_socket->ignoreSslErrors();
    m_socket->connectToHostEncrypted(host, quint16(port), QIODevice::ReadWrite,
                                     QAbstractSocket::AnyIPProtocol);
}

void Scan::on_connected()
{
    debug_log(QStringLiteral("Scanner :: Socket connected + ") + m_currentHost);
    if (m_timer)
        m_timer->stop();
    m_answerTimer = new QTimer(this);
    m_answerTimer->setSingleShot(true);
    connect(m_answerTimer, &QTimer::timeout, this, &Scan::answer_timeout);
    m_answerTimer->start(kAnswerTimeoutMs);
    debug_log("Connect ssl:: Socket Write header");
    // With HTTP/1.0 the server normally closes after its answer, which triggers
    // readChannelFinished.
    m_socket->write(QByteArrayLiteral("HEAD ") + m_probeUrl.path().toLatin1() +
                    QByteArrayLiteral(" HTTP/1.0\r\nHost: ") + m_probeUrl.host().toLatin1() +
                    QByteArrayLiteral("\r\n\r\n"));
    m_socket->flush();
}

void Scan::readyRead()
{
    debug_log("Scanner :: readyRead");
    // At the cap the host is judged on what it sent, as if it had closed.
    if (m_socket && m_socket->bytesAvailable() >= kReadCapBytes)
        readChannelFinished();
}

void Scan::readChannelFinished()
{
    if (!m_socket)
        return;
    const QByteArray answer = m_socket->readAll();
    if (answer.contains("200 OK")) {
        debug_log("Connect ssl:: emit isConnected");
        emit emit_ip(m_currentHost, QStringLiteral("443"));
    }
    // A slot on emit_ip may have called stop_scan; timeout() then starts no probe and sends no
    // second finish.
    timeout();
}

void Scan::sslErrorOccured(const QList<QSslError> &errors)
{
    if (m_socket)
        m_socket->ignoreSslErrors(errors);
}

void Scan::on_error(QAbstractSocket::SocketError)
{
    if (!m_socket)
        return;
    // The server closing after its answer also ends here: read what it sent first.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError && m_answerTimer) {
        readChannelFinished();
        return;
    }
    debug_log(QStringLiteral("Scanner :: Socket Error ") + m_socket->errorString());
    // The answer timer exists only after the handshake. Before that, m_timer is still running and
    // will move the scan on when it fires.
    const bool connected = m_answerTimer != nullptr;
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
    // After the connection the per-host timer is stopped: move on now.
    if (connected)
        timeout();
}

void Scan::answer_timeout()
{
    debug_log(QStringLiteral("Scanner :: no answer after the connection, host given up + ") +
              m_currentHost);
    timeout();
}

void Scan::timeout()
{
    drop_probe();
    if (!m_stopped) {
        // After host 253 the number becomes 254, the test fails and the scan ends.
        ++m_hostNumber;
        if (m_hostNumber < 254) {
            probe(m_prefix + QString::number(m_hostNumber), 443, m_https);
            return;
        }
    }
    if (m_running) {
        m_running = false;
        emit finish();
    }
}

// m_running is cleared before the signal, so a later timeout() does not emit finish again.
void Scan::stop_scan()
{
    m_stopped = true;
    drop_probe();
    m_running = false;
    emit finish();
}
