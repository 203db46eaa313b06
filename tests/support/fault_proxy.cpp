/*
 * Forwards TCP connections from loopback clients to a loopback server and resets them on demand.
 * FaultProxy is the handle a test holds, while FaultProxyWorker owns the sockets and runs on its
 * own thread. Cuts are passed to the worker as blocking calls; the shared counters and the
 * refusing flag are atomics that both sides use directly. Each accepted client is paired with its
 * own upstream socket, and when either ends, both are closed.
 */
#include "tests/support/fault_proxy.h"
#include "tests/support/worker_thread.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <functional>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Passes on the raw descriptor before any QTcpSocket wraps it, so a refused connection can be
// reset directly. onIncoming must be set before listening starts.
class FaultListener : public QTcpServer
{
public:
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

// Closed with linger 0: the peer gets a reset, as from a device that has just gone.
void reset_descriptor(qintptr descriptor)
{
    linger hard{1, 0};
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(int(descriptor));
}

} // namespace

// The client and upstream sockets are direct children of this object, which is how stop() and
// cut_all() find them without a separate list.
class FaultProxyWorker : public QObject
{
public:
    FaultProxyWorker(std::shared_ptr<FaultProxy::Counters> counters, quint16 upstream)
        : m_counters(std::move(counters)), m_upstream(upstream)
    {
    }

    // Port 0 lets the system pick a free port, so a return of 0 can only mean failure. The
    // listener is made here because the constructor runs on the caller's thread.
    quint16 start()
    {
        m_listener = new FaultListener;
        m_listener->setParent(this);
        m_listener->onIncoming = [this](qintptr d) { accept(d); };
        if (!m_listener->listen(QHostAddress::LocalHost, 0))
            return 0;
        return m_listener->serverPort();
    }

    // Clients are reset first, uncounted, so that shutting down does not show in cutCount(). The
    // sockets are then deleted outright, without waiting for an event loop to handle
    // deleteLater().
    void stop()
    {
        cut_all(false);
        qDeleteAll(findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly));
        delete m_listener;
        m_listener = nullptr;
    }

    // Only client sockets carry the "client" property. Aborting one emits disconnected, and
    // close_pair then takes its upstream socket down too. With mid_part nothing is cut or counted
    // yet: the socket is only marked for the upstream readyRead handler.
    void cut_all(bool count, bool mid_part = false)
    {
        const QList<QTcpSocket *> sockets = findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
        for (QTcpSocket *socket : sockets) {
            if (!socket->property("client").toBool())
                continue;
            if (mid_part) {
                // Cut by the upstream side once it has forwarded half of its next block.
                socket->setProperty("cutMidPart", true);
                continue;
            }
            if (count)
                m_counters->cut.fetch_add(1);
            const qintptr descriptor = socket->socketDescriptor();
            if (descriptor >= 0) {
                linger hard{1, 0};
                ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            socket->abort();
        }
    }

private:
    // The attempt is counted before the refusing test, so attempts include refused connections.
    // Otherwise the client is paired with a new upstream socket, and handlers pass the bytes each
    // way.
    void accept(qintptr descriptor)
    {
        m_counters->attempts.fetch_add(1);
        if (m_counters->refusing.load()) {
            m_counters->refused.fetch_add(1);
            reset_descriptor(descriptor);
            return;
        }
        auto *client = new QTcpSocket(this);
        if (!client->setSocketDescriptor(descriptor)) {
            delete client;
            return;
        }
        client->setProperty("client", true);
        auto *upstream = new QTcpSocket(this);
        // Either socket may be gone when a handler runs, so the handlers hold guarded pointers and
        // test them.
        QPointer<QTcpSocket> c(client);
        QPointer<QTcpSocket> u(upstream);
        // Holds what the client sends before the upstream connection is up; the connected handler
        // writes it out first, so no request bytes are lost or reordered.
        auto pending = std::make_shared<QByteArray>();
        // Four signals can end a pair, and abort() may emit disconnected again from inside
        // close_pair. The flag is set before the aborts, so open drops exactly once per pair.
        auto closed = std::make_shared<bool>(false);
        m_counters->open.fetch_add(1);
        auto close_pair = [c, u, closed, counters = m_counters] {
            if (*closed)
                return;
            *closed = true;
            counters->open.fetch_sub(1);
            if (c) {
                c->abort();
                c->deleteLater();
            }
            if (u) {
                u->abort();
                u->deleteLater();
            }
        };
        connect(client, &QTcpSocket::readyRead, this, [c, u, pending] {
            if (!c)
                return;
            const QByteArray bytes = c->readAll();
            if (u && u->state() == QAbstractSocket::ConnectedState)
                u->write(bytes);
            else
                pending->append(bytes);
        });
        connect(upstream, &QTcpSocket::connected, this, [u, pending, counters = m_counters] {
            counters->forwarded.fetch_add(1);
            if (u && !pending->isEmpty())
                u->write(*pending);
            pending->clear();
        });
        connect(upstream, &QTcpSocket::readyRead, this, [this, c, u] {
            if (!c || !u)
                return;
            const QByteArray bytes = u->readAll();
            if (!c->property("cutMidPart").toBool()) {
                c->write(bytes);
                return;
            }
            // Half the block, but at least one byte: 1000 bytes forward 500, and a single byte is
            // forwarded whole.
            c->write(bytes.left(std::max<qsizetype>(1, bytes.size() / 2)));
            // abort() discards Qt's write buffer, so the half block has to be handed to the system
            // first.
            c->flush();
            m_counters->cut.fetch_add(1);
            const qintptr descriptor = c->socketDescriptor();
            if (descriptor >= 0) {
                linger hard{1, 0};
                ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            c->abort();
        });
        connect(client, &QTcpSocket::disconnected, this, close_pair);
        connect(upstream, &QTcpSocket::disconnected, this, close_pair);
        connect(client, &QTcpSocket::errorOccurred, this, close_pair);
        connect(upstream, &QTcpSocket::errorOccurred, this, close_pair);
        // Started after the handlers are connected, so no signal is missed. If the upstream server
        // is down, errorOccurred closes the client as well.
        upstream->connectToHost(QHostAddress::LocalHost, m_upstream);
    }

    std::shared_ptr<FaultProxy::Counters> m_counters;
    quint16 m_upstream = 0;
    FaultListener *m_listener = nullptr;
};

FaultProxy::FaultProxy(quint16 upstreamPort, QObject *parent)
    : QObject(parent), m_counters(std::make_shared<Counters>()), m_upstream_port(upstreamPort)
{
}

FaultProxy::~FaultProxy()
{
    close();
}

// Closes any earlier run first, so it can be called again; the port may then differ.
bool FaultProxy::listen()
{
    close();
    m_port = test_support::start_worker(
        m_thread, m_worker, new FaultProxyWorker(m_counters, m_upstream_port),
        QStringLiteral("FaultProxy"), [](FaultProxyWorker *w) { return w->start(); });
    if (!m_port)
        close();
    return m_port != 0;
}

void FaultProxy::close()
{
    test_support::stop_worker(m_thread, m_worker);
    m_port = 0;
}

// The flag is set before cutting. The other way round, a client that reconnects at once could
// still be forwarded.
void FaultProxy::setRefusing(bool refusing)
{
    m_counters->refusing.store(refusing);
    if (refusing)
        cutAll();
}

bool FaultProxy::isRefusing() const
{
    return m_counters->refusing.load();
}

// Blocks until the worker has made the cuts, so cutCount() is up to date on return. Calling it
// from the worker's own thread would deadlock.
void FaultProxy::cutAll()
{
    if (!m_worker)
        return;
    FaultProxyWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->cut_all(true); }, Qt::BlockingQueuedConnection);
}

// Returns once the connections are marked, not cut. Each is cut, and counted, when its upstream
// next sends data; an idle one stays open until then.
void FaultProxy::cutMidPart()
{
    if (!m_worker)
        return;
    FaultProxyWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->cut_all(true, true); }, Qt::BlockingQueuedConnection);
}
