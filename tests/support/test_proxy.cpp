/*
 * Runs a small forwarding proxy for tests that speaks either HTTP or SOCKS5 and connects onward to
 * loopback addresses only. The owner object passes its mode and credentials to a worker when
 * listening starts, and the two then meet in one mutex-guarded record of counts, targets and
 * request heads. For an accepted connection the worker creates a tunnel whose state decides how
 * incoming bytes are read: handshake or request head first, then connecting, then plain copying in
 * both directions. Both protocols end in the same connect step, which takes the refusal replies to
 * use in the caller's protocol. The record outlives a close and a new listen, so counts add up
 * until they are reset.
 */
#include "tests/support/test_proxy.h"
#include "tests/support/worker_thread.h"

#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QtEndian>

#include <cstring>

namespace {

constexpr qsizetype kMaxHeadBytes = 64 * 1024;

// Hands over the raw descriptor instead of queueing a pending connection, so the worker creates
// the socket itself. onIncoming must be set before listen(), because calling an empty
// std::function throws.
class ProxyListener : public QTcpServer
{
public:
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

// Loopback only: a test proxy never reaches outside the machine.
QHostAddress loopback_address(const QByteArray &host)
{
    // Brackets come off first because a CONNECT target writes IPv6 as "[::1]:443", while
    // QHostAddress parses "::1".
    QByteArray h = host;
    if (h.startsWith('[') && h.endsWith(']'))
        h = h.mid(1, h.size() - 2);
    if (h.compare("localhost", Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    // Names are not resolved: anything but "localhost" or a literal address parses to a null
    // address, which isLoopback() rejects. The null result is what open() turns into a refusal.
    const QHostAddress address(QString::fromLatin1(h));
    return address.isLoopback() ? address : QHostAddress();
}

// State of one client connection, held by shared_ptr in the signal handlers of its sockets. The
// sockets are raw pointers owned through QObject parents: the worker owns client, and client owns
// upstream.
struct Tunnel
{
    QTcpSocket *client = nullptr;
    QTcpSocket *upstream = nullptr;
    // Client bytes not yet consumed. While the upstream connection is pending they collect here,
    // and open() flushes them once it is up.
    QByteArray buffer;
    enum State {
        Greeting,
        SocksAuth,
        SocksRequest,
        HttpHead,
        Connecting,
        Piping,
        Done
    } state = HttpHead;
    QByteArray firstBytes;  // sent upstream once connected (absolute-URI request)
    QByteArray clientReply; // sent to the client once connected (CONNECT / SOCKS success)
};
using TunnelPtr = std::shared_ptr<Tunnel>;

} // namespace

// Written by the worker and read by TestProxy's getters, with mutex held on both sides.
struct TestProxy::Shared
{
    mutable QMutex mutex;
    int connections = 0;
    int refused = 0;
    // Targets that passed the loopback check, recorded before the connection attempt, so ones that
    // then failed to connect are listed too.
    QList<QByteArray> targets;
    // Complete HTTP request heads, recorded before the syntax and credential checks, so refused
    // requests appear as well.
    QList<QByteArray> heads;
};

class TestProxyWorker : public QObject
{
public:
    TestProxyWorker(std::shared_ptr<TestProxy::Shared> shared, TestProxy *owner,
                    TestProxy::Mode mode, const QByteArray &user, const QByteArray &password)
        : m_shared(std::move(shared)), m_owner(owner), m_mode(mode), m_user(user),
          m_password(password)
    {
    }

    // Returns the port the system picked, or 0 on failure. The listener is created here and
    // parented to the worker, which Qt allows only within one thread, so this has to run on the
    // worker's own thread.
    quint16 start()
    {
        m_listener = new ProxyListener;
        m_listener->setParent(this);
        m_listener->onIncoming = [this](qintptr d) { accept(d); };
        if (!m_listener->listen(QHostAddress::LocalHost, 0)) {
            qWarning("TestProxy: listen failed: %s", qPrintable(m_listener->errorString()));
            return 0;
        }
        return m_listener->serverPort();
    }

    void stop()
    {
        // Direct children are the client sockets; upstream sockets are children of their client
        // and go with it. Aborting first lets the disconnected handlers run while the objects are
        // still whole.
        const QList<QTcpSocket *> sockets = findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
        for (QTcpSocket *s : sockets)
            s->abort();
        qDeleteAll(sockets);
        delete m_listener;
        m_listener = nullptr;
    }

private:
    void accept(qintptr descriptor)
    {
        auto *client = new QTcpSocket(this);
        if (!client->setSocketDescriptor(descriptor)) {
            delete client;
            return;
        }
        {
            QMutexLocker lock(&m_shared->mutex);
            ++m_shared->connections;
        }
        // The signal is queued to the owner's thread. The count was raised before this, so a slot
        // reading connectionCount() already sees this connection.
        TestProxy *owner = m_owner;
        QMetaObject::invokeMethod(
            owner, [owner] { emit owner->connectionAccepted(); }, Qt::QueuedConnection);
        auto t = std::make_shared<Tunnel>();
        t->client = client;
        t->state = m_mode == TestProxy::Socks5 ? Tunnel::Greeting : Tunnel::HttpHead;
        connect(client, &QTcpSocket::readyRead, client, [this, t] { onClientData(t); });
        // Marking the tunnel Done keeps a late upstream connect or error from acting on it.
        // Deletion is deferred because this handler runs inside a signal of the very socket being
        // deleted.
        connect(client, &QTcpSocket::disconnected, client, [t] {
            t->state = Tunnel::Done;
            if (t->upstream)
                t->upstream->disconnectFromHost();
            t->client->deleteLater();
        });
    }

    // Counts protocol errors, bad credentials, forbidden targets and failed upstream connects
    // alike. disconnectFromHost() sends the pending reply before closing, where abort() would
    // discard it.
    void refuse(const TunnelPtr &t, const QByteArray &reply)
    {
        {
            QMutexLocker lock(&m_shared->mutex);
            ++m_shared->refused;
        }
        t->state = Tunnel::Done;
        t->client->write(reply);
        t->client->disconnectFromHost();
    }

    void onClientData(const TunnelPtr &t)
    {
        if (t->state == Tunnel::Piping) {
            t->upstream->write(t->client->readAll());
            return;
        }
        if (t->state == Tunnel::Done) {
            t->client->readAll();
            return;
        }
        t->buffer += t->client->readAll();
        // These are separate ifs, not an else chain, because one read can hold several handshake
        // steps: each step consumes its own bytes and advances the state, and the next continues
        // with the rest. An incomplete step returns without consuming anything and is retried on
        // the next read.
        if (t->state == Tunnel::Greeting)
            socksGreeting(t);
        if (t->state == Tunnel::SocksAuth)
            socksAuth(t);
        if (t->state == Tunnel::SocksRequest)
            socksRequest(t);
        if (t->state == Tunnel::HttpHead)
            httpHead(t);
    }

    void socksGreeting(const TunnelPtr &t)
    {
        const QByteArray &b = t->buffer;
        // The second byte counts the offered methods, so 05 02 00 02 needs 2 + 2 = 4 bytes. The
        // quint8 cast keeps counts above 127 from turning negative.
        if (b.size() < 2 || b.size() < 2 + quint8(b[1]))
            return;
        const int methods = quint8(b[1]);
        // Without a user the client must offer "no authentication" (0); with one it must offer
        // user name and password (2). There is no fallback between them.
        const char wanted = m_user.isEmpty() ? '\x00' : '\x02';
        if (b[0] != 5 || !b.mid(2, methods).contains(wanted)) {
            refuse(t, QByteArray("\x05\xff", 2));
            return;
        }
        t->buffer.remove(0, 2 + methods);
        t->client->write(QByteArray("\x05", 1) + wanted);
        t->state = m_user.isEmpty() ? Tunnel::SocksRequest : Tunnel::SocksAuth;
    }

    void socksAuth(const TunnelPtr &t)
    {
        const QByteArray &b = t->buffer;
        if (b.size() < 2)
            return;
        const int userLength = quint8(b[1]);
        // The 3 covers the version and the two length bytes. With user "ab" and password "xyz",
        // the password length is at index 4 and the message ends after 3 + 2 + 3 = 8 bytes.
        if (b.size() < 3 + userLength)
            return;
        const int passwordLength = quint8(b[2 + userLength]);
        if (b.size() < 3 + userLength + passwordLength)
            return;
        // Must be computed before the remove below, since b refers to the same buffer.
        const bool ok = b[0] == 1 && b.mid(2, userLength) == m_user &&
                        b.mid(3 + userLength, passwordLength) == m_password;
        t->buffer.remove(0, 3 + userLength + passwordLength);
        if (!ok) {
            refuse(t, QByteArray("\x01\x01", 2));
            return;
        }
        t->client->write(QByteArray("\x01\x00", 2));
        t->state = Tunnel::SocksRequest;
    }

    void socksRequest(const TunnelPtr &t)
    {
        const QByteArray &b = t->buffer;
        if (b.size() < 5)
            return;
        const char type = b[3];
        // For a domain name the length byte counts as part of the address: "localhost" gives 1 + 9
        // = 10, and the whole request is 4 + 10 + 2 = 16 bytes. For an unknown type this value is
        // meaningless, so the type is rejected before it is used.
        qsizetype addressLength = type == 1 ? 4 : type == 4 ? 16 : 1 + quint8(b[4]);
        if (type != 1 && type != 3 && type != 4) {
            refuse(t, QByteArray("\x05\x08\x00\x01\0\0\0\0\0\0", 10));
            return;
        }
        if (b.size() < 4 + addressLength + 2)
            return;
        if (b[0] != 5 || b[1] != 1) {
            refuse(t, QByteArray("\x05\x07\x00\x01\0\0\0\0\0\0", 10));
            return;
        }
        QByteArray host;
        if (type == 1) {
            host = QHostAddress(qFromBigEndian<quint32>(b.constData() + 4)).toString().toLatin1();
        } else if (type == 4) {
            Q_IPV6ADDR raw;
            memcpy(raw.c, b.constData() + 4, 16);
            host = QHostAddress(raw).toString().toLatin1();
        } else {
            host = b.mid(5, addressLength - 1);
        }
        const quint16 port = qFromBigEndian<quint16>(b.constData() + 4 + addressLength);
        t->buffer.remove(0, 4 + addressLength + 2);
        t->clientReply = QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10);
        open(t, host, port, QByteArray("\x05\x02\x00\x01\0\0\0\0\0\0", 10),
             QByteArray("\x05\x05\x00\x01\0\0\0\0\0\0", 10));
    }

    void httpHead(const TunnelPtr &t)
    {
        const qsizetype end = t->buffer.indexOf("\r\n\r\n");
        // The size limit applies while the blank line is still missing; until then the head just
        // keeps accumulating.
        if (end < 0) {
            if (t->buffer.size() > kMaxHeadBytes)
                refuse(t,
                       "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n");
            return;
        }
        const QByteArray head = t->buffer.left(end + 4);
        {
            QMutexLocker lock(&m_shared->mutex);
            m_shared->heads.append(head);
        }
        const qsizetype lineEnd = head.indexOf("\r\n");
        const QList<QByteArray> line = head.left(lineEnd).split(' ');
        const QByteArray badRequest = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
        if (line.size() != 3) {
            refuse(t, badRequest);
            return;
        }
        const QByteArray forbidden = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n";
        const QByteArray badGateway = "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n\r\n";
        if (!m_user.isEmpty() && !hasAuthorization(head)) {
            refuse(t, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                      "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n");
            return;
        }
        if (line[0] == "CONNECT") {
            // The last colon separates the port, so "[::1]:8443" splits into "[::1]" and 8443. A
            // missing colon (-1) or an empty host (0) is a bad request.
            const qsizetype colon = line[1].lastIndexOf(':');
            bool ok = false;
            const quint16 port = line[1].mid(colon + 1).toUShort(&ok);
            if (colon <= 0 || !ok) {
                refuse(t, badRequest);
                return;
            }
            // Bytes sent right after the CONNECT head stay in the buffer and are forwarded once
            // the tunnel is up.
            t->buffer.remove(0, head.size());
            t->clientReply = "HTTP/1.1 200 Connection established\r\n\r\n";
            open(t, line[1].left(colon), port, forbidden, badGateway);
            return;
        }
        const QUrl url = QUrl::fromEncoded(line[1]);
        if (url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
            refuse(t, badRequest);
            return;
        }
        // Origin form upstream; the proxy's own headers stop here.
        QByteArray target =
            url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (!target.startsWith('/'))
            target.prepend('/');
        QByteArray rewritten = line[0] + ' ' + target + ' ' + line[2] + "\r\n";
        // Splitting at '\n' and trimming removes the '\r'. The blank end line is skipped here too,
        // so it is added again after the loop.
        const QList<QByteArray> lines = head.mid(lineEnd + 2).split('\n');
        for (const QByteArray &l : lines) {
            const QByteArray trimmed = l.trimmed();
            if (trimmed.isEmpty() || trimmed.toLower().startsWith("proxy-"))
                continue;
            rewritten += trimmed + "\r\n";
        }
        rewritten += "\r\n";
        // Body bytes that came with the head follow the rewritten one. The buffer is then emptied
        // so that later body bytes queue behind them without duplicates.
        t->firstBytes = rewritten + t->buffer.mid(head.size());
        t->buffer.clear();
        open(t, url.host().toLatin1(), quint16(url.port(80)), forbidden, badGateway);
    }

    bool hasAuthorization(const QByteArray &head) const
    {
        // User "u" with password "p" gives "dTpw". The header name and the scheme compare without
        // regard to case, the encoded credentials exactly.
        const QByteArray expected = (m_user + ':' + m_password).toBase64();
        for (const QByteArray &l : head.split('\n')) {
            const qsizetype colon = l.indexOf(':');
            if (colon <= 0 || l.left(colon).trimmed().toLower() != "proxy-authorization")
                continue;
            const QByteArray value = l.mid(colon + 1).trimmed();
            if (value.left(6).toLower() == "basic " && value.mid(6).trimmed() == expected)
                return true;
        }
        return false;
    }

    // Last step for both protocols. notAllowedReply answers a non-loopback target, failedReply a
    // connection that could not be made.
    void open(const TunnelPtr &t, const QByteArray &host, quint16 port,
              const QByteArray &notAllowedReply, const QByteArray &failedReply)
    {
        const QHostAddress address = loopback_address(host);
        if (address.isNull()) {
            qWarning("TestProxy: refused non-loopback target %s", host.constData());
            refuse(t, notAllowedReply);
            return;
        }
        {
            QMutexLocker lock(&m_shared->mutex);
            m_shared->targets.append(host + ':' + QByteArray::number(port));
        }
        t->state = Tunnel::Connecting;
        t->upstream = new QTcpSocket(t->client);
        connect(t->upstream, &QTcpSocket::connected, t->upstream, [t] {
            if (t->state != Tunnel::Connecting)
                return;
            // The client's success reply is written before any upstream data can be relayed.
            // firstBytes goes ahead of buffer to keep the client's byte order; for CONNECT and
            // SOCKS it is empty.
            t->state = Tunnel::Piping;
            t->client->write(t->clientReply);
            t->upstream->write(t->firstBytes + t->buffer);
            t->buffer.clear();
            t->firstBytes.clear();
        });
        connect(t->upstream, &QTcpSocket::readyRead, t->upstream,
                [t] { t->client->write(t->upstream->readAll()); });
        connect(t->upstream, &QTcpSocket::disconnected, t->upstream, [t] {
            // Passes on what is still unread before closing, so the end of a response is not lost.
            t->client->write(t->upstream->readAll());
            t->client->disconnectFromHost();
        });
        connect(t->upstream, &QAbstractSocket::errorOccurred, t->upstream,
                [this, t, failedReply](QAbstractSocket::SocketError) {
                    // Errors after the connection is up need no reply in the proxy's protocol; the
                    // disconnected handler ends the tunnel then.
                    if (t->state == Tunnel::Connecting)
                        refuse(t, failedReply);
                });
        t->upstream->connectToHost(address, port);
    }

    std::shared_ptr<TestProxy::Shared> m_shared;
    TestProxy *m_owner;
    TestProxy::Mode m_mode;
    const QByteArray m_user;
    const QByteArray m_password;
    ProxyListener *m_listener = nullptr;
};

TestProxy::TestProxy(QObject *parent) : QObject(parent), m_shared(std::make_shared<Shared>()) {}

// The worker keeps a raw pointer to this object, so it has to be stopped before the object goes
// away.
TestProxy::~TestProxy()
{
    close();
}

// Takes effect at the next listen(), which copies the values into the worker. An empty user turns
// authentication off, whatever the password.
void TestProxy::setCredentials(const QByteArray &user, const QByteArray &password)
{
    m_user = user;
    m_password = password;
}

bool TestProxy::listen(Mode mode)
{
    close();
    m_mode = mode;
    m_port = test_support::start_worker(
        m_thread, m_worker, new TestProxyWorker(m_shared, this, mode, m_user, m_password),
        QStringLiteral("TestProxy"), [](TestProxyWorker *w) { return w->start(); });
    // Port 0 means start() failed; close() then takes down the worker that was set up for it.
    if (!m_port)
        close();
    return m_port != 0;
}

void TestProxy::close()
{
    if (!m_thread)
        return;
    test_support::stop_worker(m_thread, m_worker);
    m_port = 0;
}

QString TestProxy::url() const
{
    return (m_mode == Socks5 ? QStringLiteral("socks5://127.0.0.1:")
                             : QStringLiteral("http://127.0.0.1:")) +
           QString::number(m_port);
}

QNetworkProxy TestProxy::networkProxy() const
{
    return QNetworkProxy(m_mode == Socks5 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy,
                         QStringLiteral("127.0.0.1"), m_port);
}

int TestProxy::connectionCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->connections;
}

int TestProxy::refusedCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->refused;
}

QList<QByteArray> TestProxy::targets() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->targets;
}

QList<QByteArray> TestProxy::requestHeads() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->heads;
}

void TestProxy::reset()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->connections = 0;
    m_shared->refused = 0;
    m_shared->targets.clear();
    m_shared->heads.clear();
}
