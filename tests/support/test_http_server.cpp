/*
 * Runs an HTTP/1.x server, plain or TLS, on a worker thread, so that a test can wait in its own
 * thread while replies go out. TestHttpServer is the test's side and TestHttpServerWorker owns the
 * sockets; they meet in Shared, whose mutex guards routes, recorded requests, counters and the TLS
 * setup. Received bytes pass through process and parse to become a recorded request, Shared::find
 * picks its handler, and the resulting TestReply goes out through respond and send. Shared
 * outlives the worker, so routes may be set before listen and records read after close.
 */
#include "tests/support/test_http_server.h"

#include "tests/support/cert_factory.h"
#include "tests/support/multipart.h"
#include "tests/support/worker_thread.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutexLocker>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace {

// A longer request head, or one still unfinished at this size, is answered with 431.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr int kMaxHeaderLines = 256;
constexpr qsizetype kMaxBodyBytes = 512 * 1024 * 1024; // the upload benchmark posts 200 MB
// A live stream waits for the client to drain this much before writing the next part.
constexpr qint64 kMaxQueuedBytes = 4 * 1024 * 1024;

bool has_header(const HeaderList &headers, const QByteArray &name)
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Used when a reply brings no reason of its own and for the server's own refusals; an unlisted
// status still gets a word, which keeps the status line complete.
QByteArray reason_phrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// 1: whole chunked body decoded (end set past it), 0: more bytes needed, -1: malformed.
int dechunk(const QByteArray &buf, qsizetype pos, QByteArray *out, qsizetype *end)
{
    // Each call decodes from the first chunk again, as no position is kept between arrivals.
    out->clear();
    for (;;) {
        const qsizetype lineEnd = buf.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return buf.size() - pos > 1024 ? -1 : 0;
        QByteArray sizeText = buf.mid(pos, lineEnd - pos);
        // A chunk extension after the semicolon is ignored: "5;x=1" followed by "hello" gives a
        // chunk of 5 bytes. Sizes are hexadecimal, so "1A" means 26.
        const qsizetype semi = sizeText.indexOf(';');
        if (semi >= 0)
            sizeText.truncate(semi);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || out->size() + size > kMaxBodyBytes)
            return -1;
        pos = lineEnd + 2;
        if (size == 0) {
            for (;;) { // trailer lines up to the empty one
                const qsizetype t = buf.indexOf("\r\n", pos);
                if (t < 0)
                    return 0;
                if (t == pos) {
                    *end = pos + 2;
                    return 1;
                }
                pos = t + 2;
            }
        }
        // The chunk counts only once its data and the two bytes of its closing CRLF have arrived.
        if (buf.size() < pos + size + 2)
            return 0;
        out->append(buf.constData() + pos, size);
        pos += size + 2;
    }
}

// Hands over the bare descriptor instead of letting QTcpServer build a socket, so the worker can
// choose between a plain and a TLS socket.
class AcceptingServer : public QTcpServer
{
public:
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

// State of one client connection, touched only on the worker thread and so without a lock. The
// socket's signal handlers share ownership of it, so it stays valid after drop has taken it out of
// the worker's table.
struct Connection
{
    QTcpSocket *socket = nullptr;
    int id = 0;
    bool tls = false;
    QByteArray buffer;
    bool busy = false;      // a reply in progress owns the connection
    bool dedicated = false; // the rest of the connection belongs to one reply
    bool closed = false;
    bool encrypted = false;
    // Keeps one failed handshake from being counted twice, as both the error and the disconnect
    // report it.
    bool failureCounted = false;
    // Belongs to the request being received; process resets it once that request is complete.
    bool continueSent = false;
    QSslCertificate peer;
    int partsSent = 0;
};
using ConnectionPtr = std::shared_ptr<Connection>;

} // namespace

struct TestHttpServer::Shared
{
    struct Route
    {
        QString key;
        TestHandler handler;
    };

    mutable QMutex mutex;
    QSslConfiguration tlsConfig = QSslConfiguration::defaultConfiguration();
    // Set when a client certificate is demanded but no issuers are named. The TLS layer does not
    // enforce that case, so the worker checks it after the handshake.
    bool requireAnyClientCert = false;
    QList<Route> routes;
    TestReply defaultReply = TestReply::error(404, "Not Found");
    QList<RecordedRequest> records;
    // Counts accepted connections and also supplies their ids, the first being 1; open below goes
    // down again when a connection is dropped.
    int connections = 0;
    int open = 0;
    int tlsFailures = 0;

    // The caller holds the mutex. The handler is returned as a copy, so it can run after the lock
    // is released even if the routes change meanwhile. A key equal to the raw target, query
    // included, wins over one equal to the path, and that wins over a key ending in '*'.
    TestHandler find(const RecordedRequest &request) const
    {
        const QString target = QString::fromLatin1(request.target);
        const Route *best = nullptr;
        // Starts below zero so that a lone "*", whose prefix is empty, can still match.
        qsizetype bestLength = -1;
        for (const Route &r : routes) {
            if (r.key == target)
                return r.handler;
        }
        for (const Route &r : routes) {
            if (r.key == request.path)
                return r.handler;
            if (r.key.endsWith(u'*')) {
                const QString prefix = r.key.chopped(1);
                if (request.path.startsWith(prefix) && prefix.size() > bestLength) {
                    best = &r;
                    bestLength = prefix.size();
                }
            }
        }
        if (best)
            return best->handler;
        // Copied into the handler, since defaultReply may be changed once the lock is gone.
        const TestReply fallback = defaultReply;
        return [fallback](const RecordedRequest &) { return fallback; };
    }
};

class TestHttpServerWorker : public QObject
{
public:
    TestHttpServerWorker(std::shared_ptr<TestHttpServer::Shared> shared, TestHttpServer *owner)
        : m_shared(std::move(shared)), m_owner(owner)
    {
    }

    // Runs on the worker thread from here on.
    quint16 start(bool tls, const QHostAddress &address = QHostAddress::LocalHost,
                  quint16 port = 0)
    {
        m_tls = tls;
        // Created here and not in the constructor, because a socket object must live in the thread
        // that uses it and the worker itself is constructed by the thread calling listen.
        m_server = new AcceptingServer;
        m_server->setParent(this);
        m_server->onIncoming = [this](qintptr d) { accept(d); };
        if (!m_server->listen(address, port)) {
            qWarning("TestHttpServer: listen failed: %s", qPrintable(m_server->errorString()));
            // Port 0 stands for failure; TestHttpServer::listen turns it into false.
            return 0;
        }
        return m_server->serverPort();
    }

    void stop()
    {
        closeAll();
        // Deleted here, on their own thread, with their stream timers.
        qDeleteAll(findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly));
        delete m_server;
        m_server = nullptr;
    }

    void closeAll()
    {
        // Iterates over a copy, as abort and drop remove entries from m_connections during the
        // loop.
        const auto all = m_connections;
        for (const ConnectionPtr &c : all) {
            c->socket->abort();
            // Does nothing if the disconnected signal raised by abort has already dropped the
            // connection.
            drop(c);
        }
    }

private:
    void accept(qintptr descriptor)
    {
        // The worker is the parent, which is how stop finds sockets that still wait for their
        // deferred deletion.
        QTcpSocket *socket = m_tls ? new QSslSocket(this) : new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        c->tls = m_tls;
        {
            QMutexLocker lock(&m_shared->mutex);
            c->id = ++m_shared->connections;
            ++m_shared->open;
        }
        m_connections.insert(socket, c);
        // With the socket as context the handlers go away together with it, and with them their
        // hold on the Connection.
        connect(socket, &QTcpSocket::readyRead, socket, [this, c] { onReadyRead(c); });
        connect(socket, &QTcpSocket::disconnected, socket, [this, c] {
            countTlsFailure(c);
            drop(c);
        });
        connect(socket, &QAbstractSocket::errorOccurred, socket, [this, c] {
            // Before the handshake completes, an error means it failed, so the connection is
            // counted and ended. Later errors are left to the disconnected handler.
            if (c->tls && !c->encrypted) {
                countTlsFailure(c);
                c->socket->abort();
            }
        });
        if (m_tls) {
            auto *ssl = static_cast<QSslSocket *>(socket);
            bool requireAny = false;
            {
                QMutexLocker lock(&m_shared->mutex);
                // The settings are copied per connection at accept time, so changing the
                // certificate or the client check affects later connections only.
                ssl->setSslConfiguration(m_shared->tlsConfig);
                requireAny = m_shared->requireAnyClientCert;
            }
            connect(ssl, &QSslSocket::encrypted, ssl, [this, c, ssl, requireAny] {
                c->encrypted = true;
                c->peer = ssl->peerCertificate();
                if (requireAny && c->peer.isNull()) {
                    // Cleared again because countTlsFailure skips connections marked as encrypted.
                    // A client that sent no certificate is thereby counted as a failed handshake.
                    c->encrypted = false;
                    countTlsFailure(c);
                    ssl->abort();
                    return;
                }
                // Takes up request bytes that may already have been decrypted by the time the
                // handshake ended.
                onReadyRead(c);
            });
            ssl->startServerEncryption();
        }
    }

    void countTlsFailure(const ConnectionPtr &c)
    {
        if (!c->tls || c->encrypted || c->failureCounted)
            return;
        c->failureCounted = true;
        QMutexLocker lock(&m_shared->mutex);
        ++m_shared->tlsFailures;
    }

    void drop(const ConnectionPtr &c)
    {
        // Several paths lead here for the same connection; the flag makes sure that the open count
        // goes down once.
        if (c->closed)
            return;
        c->closed = true;
        m_connections.remove(c->socket);
        // Deferred, since drop may be running inside one of this socket's own signals.
        c->socket->deleteLater();
        QMutexLocker lock(&m_shared->mutex);
        --m_shared->open;
    }

    void onReadyRead(const ConnectionPtr &c)
    {
        if (c->closed)
            return;
        // No further request is expected here, so the input is read and discarded instead of
        // piling up in the socket.
        if (c->dedicated) {
            c->socket->readAll();
            return;
        }
        // Bytes that arrive while a reply is pending are kept; process leaves them alone until
        // busy is cleared.
        c->buffer += c->socket->readAll();
        process(c);
    }

    void process(const ConnectionPtr &c)
    {
        // Handles pipelined requests one after another: a delayed or dedicated reply leaves busy
        // set and ends the loop, so replies keep the order of the requests.
        while (!c->busy && !c->closed) {
            qsizetype lead = 0;
            // Skips stray line breaks between requests, which would otherwise be taken for an
            // empty request line.
            while (lead < c->buffer.size() && (c->buffer[lead] == '\r' || c->buffer[lead] == '\n'))
                ++lead;
            c->buffer.remove(0, lead);
            if (c->buffer.isEmpty())
                return;
            RecordedRequest request;
            qsizetype consumed = 0;
            int errorStatus = 0;
            const int r = parse(c, &request, &consumed, &errorStatus);
            // The buffer stays as it is, and the next arrival parses the same request from its
            // start.
            if (r == 0)
                return;
            if (r < 0) {
                const QByteArray text = reason_phrase(errorStatus);
                c->socket->write("HTTP/1.1 " + QByteArray::number(errorStatus) + ' ' + text +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                finish(c);
                return;
            }
            c->buffer.remove(0, consumed);
            c->continueSent = false;
            request.connectionId = c->id;
            request.tls = c->tls;
            request.peerCertificate = c->peer;
            TestHandler handler;
            {
                QMutexLocker lock(&m_shared->mutex);
                m_shared->records.append(request);
                // Recording and lookup share one lock, and both come before the handler, so a
                // handler that asks for the request count finds its own request included.
                handler = m_shared->find(request);
            }
            TestHttpServer *owner = m_owner;
            // The signal is emitted from the owner's thread through its event loop, with a copy of
            // the request; it may therefore arrive after the reply has been sent.
            QMetaObject::invokeMethod(
                owner, [owner, request] { emit owner->requestReceived(request); },
                Qt::QueuedConnection);
            // The handler runs on the worker thread with the mutex released, so it may call the
            // functions that lock it, such as routeHandler.
            respond(c, request, handler(request));
        }
    }

    // 1: one whole request taken, 0: more bytes needed, -1: refused with errorStatus.
    int parse(const ConnectionPtr &c, RecordedRequest *req, qsizetype *consumed, int *errorStatus)
    {
        const QByteArray &buf = c->buffer;
        qsizetype headEnd = buf.indexOf("\r\n\r\n");
        qsizetype sepLength = 4;
        // Heads with bare line feeds are accepted too, and the earlier end wins. "GET / HTTP/1.1"
        // followed by two line feeds ends at 14, so its body starts at 16.
        const qsizetype bareEnd = buf.indexOf("\n\n");
        if (bareEnd >= 0 && (headEnd < 0 || bareEnd < headEnd)) {
            headEnd = bareEnd;
            sepLength = 2;
        }
        if (headEnd < 0 || headEnd > kMaxHeadBytes) {
            if (headEnd < 0 && buf.size() <= kMaxHeadBytes)
                return 0;
            *errorStatus = 431;
            return -1;
        }
        const QList<QByteArray> lines = buf.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/") ||
            lines.size() > kMaxHeaderLines) {
            *errorStatus = lines.size() > kMaxHeaderLines ? 431 : 400;
            return -1;
        }
        req->method = requestLine[0];
        req->target = requestLine[1];
        req->version = requestLine[2];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            // A line without a colon or with an empty name refuses the whole request.
            if (colon <= 0) {
                *errorStatus = 400;
                return -1;
            }
            req->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        QUrl url = QUrl::fromEncoded(req->target);
        // A placeholder host keeps the target a path: "//a/b" on its own would be read as host a
        // with path /b. Absolute targets, as sent to a proxy, are parsed as they are.
        if (req->target.startsWith('/'))
            url = QUrl::fromEncoded("http://host" + req->target);
        // The path is percent-decoded while target stays raw, so a route for "/a b" matches a
        // request for /a%20b.
        req->path = url.path();
        req->query = QUrlQuery(url);

        const qsizetype bodyStart = headEnd + sepLength;
        const bool expectContinue =
            req->header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;
        // Called when the head is complete but the body is not. A client that sent Expect:
        // 100-continue holds its body back until it gets the interim reply, which goes out once
        // per request even though parse runs again on each arrival.
        auto needMore = [&] {
            if (expectContinue && !c->continueSent) {
                c->continueSent = true;
                c->socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            return 0;
        };
        // Chunked coding is looked at first, so a Content-Length beside it is ignored.
        if (req->header("Transfer-Encoding").toLower().contains("chunked")) {
            qsizetype end = 0;
            const int r = dechunk(buf, bodyStart, &req->body, &end);
            if (r == 0)
                return needMore();
            if (r < 0) {
                *errorStatus = 400;
                return -1;
            }
            *consumed = end;
            return 1;
        }
        // Without a Content-Length the body is empty, and the bytes after the head belong to the
        // next request.
        qlonglong length = 0;
        if (req->hasHeader("Content-Length")) {
            bool ok = false;
            length = req->header("Content-Length").toLongLong(&ok);
            if (!ok || length < 0) {
                *errorStatus = 400;
                return -1;
            }
            if (length > kMaxBodyBytes) {
                *errorStatus = 413;
                return -1;
            }
        }
        if (buf.size() - bodyStart < length)
            return needMore();
        req->body = buf.mid(bodyStart, length);
        *consumed = bodyStart + length;
        return 1;
    }

    static bool wants_close(const RecordedRequest &request, const TestReply &reply)
    {
        const QByteArray connection = request.header("Connection").toLower();
        if (reply.closeConnection || connection.contains("close"))
            return true;
        // HTTP/1.0 closes after a reply unless the client asks for keep-alive; later versions stay
        // open unless one side asks for a close.
        return request.version == "HTTP/1.0" && !connection.contains("keep-alive");
    }

    static QByteArray status_line(const RecordedRequest &request, const TestReply &reply)
    {
        const QByteArray version = request.version == "HTTP/1.0" ? "HTTP/1.0" : "HTTP/1.1";
        const QByteArray reason =
            reply.reason.isEmpty() ? reason_phrase(reply.status) : reply.reason;
        return version + ' ' + QByteArray::number(reply.status) + ' ' + reason + "\r\n";
    }

    static QByteArray head(const RecordedRequest &request, const TestReply &reply, bool close)
    {
        QByteArray out = status_line(request, reply);
        for (const auto &h : reply.headers)
            out += h.first + ": " + h.second + "\r\n";
        // A multipart stream has no length known in advance, so it gets a content type instead. In
        // the other modes the length is that of the whole body, even if send then cuts it or
        // leaves it out for HEAD. A header set by the reply replaces the computed one.
        if (reply.mode == TestReply::Multipart) {
            if (!has_header(reply.headers, "Content-Type"))
                out += "Content-Type: " + multipart_content_type() + "\r\n";
        } else if (!has_header(reply.headers, "Content-Length")) {
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        }
        if (close && !has_header(reply.headers, "Connection"))
            out += "Connection: close\r\n";
        return out + "\r\n";
    }

    void respond(const ConnectionPtr &c, const RecordedRequest &request, const TestReply &reply)
    {
        // Set before any delay, so a pipelined request cannot overtake this reply.
        c->busy = true;
        if (reply.delayMs > 0) {
            QTimer::singleShot(reply.delayMs, c->socket, [this, c, request, reply] {
                // The connection may have been dropped during the delay while its socket still
                // waits for deletion.
                if (!c->closed)
                    send(c, request, reply);
            });
            return;
        }
        send(c, request, reply);
    }

    // Flushes what is queued, then closes.
    void finish(const ConnectionPtr &c)
    {
        c->busy = true;
        // Closing waits for queued output, so more input can still arrive; it is discarded, and
        // busy keeps process from starting another request.
        c->dedicated = true;
        c->socket->disconnectFromHost();
    }

    void send(const ConnectionPtr &c, const RecordedRequest &request, const TestReply &reply)
    {
        QTcpSocket *s = c->socket;
        const bool close = wants_close(request, reply);
        const bool headOnly = request.method == "HEAD";
        // For a body of 10 bytes, cutAfterBytes 4 sends 4, 25 sends all 10, and a negative value
        // sends half, 5.
        const qsizetype cut = reply.cutAfterBytes >= 0
                                  ? qMin<qsizetype>(reply.cutAfterBytes, reply.body.size())
                                  : reply.body.size() / 2;
        switch (reply.mode) {
        case TestReply::Normal:
            s->write(head(request, reply, close));
            if (!headOnly)
                s->write(reply.body);
            if (close) {
                finish(c);
            } else {
                c->busy = false;
                // Requests buffered during a delayed reply have no readyRead left to start them,
                // so they are taken up here.
                process(c);
            }
            return;
        case TestReply::NoReply:
            // busy stays set and nothing is written, so the client waits until it gives up or the
            // server closes.
            c->dedicated = true;
            return;
        case TestReply::Stall:
            c->dedicated = true;
            // The head promises the full body and only the cut part follows, while the connection
            // stays open: with 100 bytes and the default cut, the client gets 50 and waits for the
            // rest.
            s->write(head(request, reply, close));
            s->write(reply.body.left(cut));
            return;
        case TestReply::CloseMidBody:
            // Same shortfall as in a stall, but the client sees the connection end before the
            // promised length.
            s->write(head(request, reply, true));
            s->write(reply.body.left(cut));
            finish(c);
            return;
        case TestReply::Drop:
            finish(c);
            return;
        case TestReply::Raw:
            s->write(reply.rawResponse);
            finish(c);
            return;
        case TestReply::Multipart:
            c->dedicated = true;
            s->write(head(request, reply, false));
            startStream(c, reply);
            return;
        }
    }

    void startStream(const ConnectionPtr &c, const TestReply &reply)
    {
        const qsizetype count = reply.parts.size();
        // An explicit partLimit comes first, even over loop; otherwise looping has no limit (-1)
        // and a plain stream sends its list once. Three parts with a limit of 5 go out as 0, 1, 2,
        // 0, 1.
        const int limit = reply.partLimit >= 0 ? reply.partLimit : reply.loop ? -1 : int(count);
        // A child of the socket, so no tick can come after the socket is deleted.
        auto *timer = new QTimer(c->socket);
        timer->setTimerType(Qt::PreciseTimer); // pacing tests measure the gaps
        timer->setInterval(reply.partIntervalMs);
        auto ended = [c, count, limit] {
            return count == 0 || (limit >= 0 && c->partsSent >= limit);
        };
        auto end = [this, c, reply, count, timer] {
            timer->stop();
            // The stream just stops: the socket stays open and the client sees silence, not an
            // end.
            if (reply.streamEnd == TestReply::StallOpen)
                return;
            if (reply.streamEnd == TestReply::CloseMidPart && count > 0) {
                // Sends half of the part that would have come next, so the client is left inside a
                // part when the connection closes.
                const QByteArray &next = reply.parts[c->partsSent % count];
                c->socket->write(next.left(next.size() / 2));
            }
            finish(c);
        };
        if (ended()) {
            end();
            return;
        }
        auto tick = [c, reply, count, ended, end] {
            // A skipped tick does not advance partsSent, so a slow client gets the parts later but
            // misses none.
            if (c->closed || c->socket->bytesToWrite() > kMaxQueuedBytes)
                return; // gone, or let the client catch up
            c->socket->write(reply.parts[c->partsSent % count]);
            ++c->partsSent;
            if (ended())
                end();
        };
        connect(timer, &QTimer::timeout, timer, tick);
        // The first part goes out at once; the timer supplies the gaps between parts.
        tick();
        // The first tick may already have ended the stream, and starting the timer then would run
        // the end steps again.
        if (!ended())
            timer->start();
    }

    std::shared_ptr<TestHttpServer::Shared> m_shared;
    TestHttpServer *m_owner;
    AcceptingServer *m_server = nullptr;
    bool m_tls = false;
    QHash<QTcpSocket *, ConnectionPtr> m_connections;
};

// ---------------------------------------------------------------------------------------------

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    // Names compare without regard to case, and the first of several equal headers counts.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    return has_header(headers, name);
}

TestReply TestReply::text(const QByteArray &body, int status, const QByteArray &contentType)
{
    TestReply r;
    r.status = status;
    r.body = body;
    r.headers = {{"Content-Type", contentType}};
    return r;
}

TestReply TestReply::json(const QByteArray &body, int status)
{
    return text(body, status, "application/json");
}

TestReply TestReply::redirect(const QByteArray &location, int status)
{
    TestReply r;
    r.status = status;
    r.headers = {{"Location", location}};
    return r;
}

TestReply TestReply::error(int status, const QByteArray &body)
{
    return text(body, status, "text/html");
}

TestReply TestReply::noReply()
{
    TestReply r;
    r.mode = NoReply;
    return r;
}

TestReply TestReply::stall(const QByteArray &body, int cutAfterBytes)
{
    TestReply r;
    r.mode = Stall;
    r.body = body;
    r.cutAfterBytes = cutAfterBytes;
    return r;
}

TestReply TestReply::closeMidBody(const QByteArray &body, int cutAfterBytes)
{
    TestReply r;
    r.mode = CloseMidBody;
    r.body = body;
    r.cutAfterBytes = cutAfterBytes;
    return r;
}

TestReply TestReply::drop()
{
    TestReply r;
    r.mode = Drop;
    return r;
}

TestReply TestReply::raw(const QByteArray &bytes)
{
    TestReply r;
    r.mode = Raw;
    r.rawResponse = bytes;
    return r;
}

TestReply TestReply::multipart(const QList<QByteArray> &parts, int partIntervalMs, bool loop)
{
    TestReply r;
    r.mode = Multipart;
    r.parts = parts;
    r.partIntervalMs = partIntervalMs;
    r.loop = loop;
    return r;
}

// ---------------------------------------------------------------------------------------------

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    // Needed for requestReceived to carry its argument through queued connections and signal
    // spies.
    qRegisterMetaType<RecordedRequest>();
}

TestHttpServer::~TestHttpServer()
{
    // The worker keeps a plain pointer to this object, so it has to be stopped first.
    close();
}

void TestHttpServer::setTlsCertificate(const QSslCertificate &cert, const QSslKey &key,
                                       const QList<QSslCertificate> &chain)
{
    QMutexLocker lock(&m_shared->mutex);
    // The server's own certificate must come first, followed by its issuers. Connections accepted
    // from now on use it.
    m_shared->tlsConfig.setLocalCertificateChain(QList<QSslCertificate>{cert} + chain);
    m_shared->tlsConfig.setPrivateKey(key);
}

void TestHttpServer::setTlsCertificate(const TestCert &cert, const QList<QSslCertificate> &chain)
{
    setTlsCertificate(cert.cert, cert.key, chain);
}

void TestHttpServer::setRequireClientCertificate(bool require,
                                                 const QList<QSslCertificate> &acceptedCas)
{
    QMutexLocker lock(&m_shared->mutex);
    QSslConfiguration &config = m_shared->tlsConfig;
    // Three cases: not required asks for nothing; required without issuers asks for a certificate
    // and takes whichever comes, with the worker refusing a client that has none; required with
    // issuers lets the TLS layer verify the certificate against them.
    m_shared->requireAnyClientCert = require && acceptedCas.isEmpty();
    if (!require) {
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
    } else if (acceptedCas.isEmpty()) {
        config.setPeerVerifyMode(QSslSocket::QueryPeer);
    } else {
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        config.setCaCertificates(acceptedCas);
    }
}

bool TestHttpServer::listen(bool tls)
{
    // Ends an earlier run first; routes, records and counters stay, as they live in m_shared.
    close();
    m_tls = tls;
    m_address = QStringLiteral("127.0.0.1");
    // Binds to the loopback address with port 0, so the system picks a free port and tests running
    // side by side do not collide.
    m_port = test_support::start_worker(
        m_thread, m_worker, new TestHttpServerWorker(m_shared, this),
        QStringLiteral("TestHttpServer"), [tls](TestHttpServerWorker *w) { return w->start(tls); });
    if (!m_port)
        close();
    return m_port != 0;
}

bool TestHttpServer::listen(const QHostAddress &address, quint16 port, bool tls)
{
    close();
    m_tls = tls;
    m_port = test_support::start_worker(
        m_thread, m_worker, new TestHttpServerWorker(m_shared, this),
        QStringLiteral("TestHttpServer"),
        [tls, address, port](TestHttpServerWorker *w) { return w->start(tls, address, port); });
    // A failed start still leaves a thread to stop, and close does that.
    if (!m_port)
        close();
    else
        m_address = address.toString();
    return m_port != 0;
}

void TestHttpServer::close()
{
    if (!m_thread)
        return;
    test_support::stop_worker(m_thread, m_worker);
    m_port = 0;
}

bool TestHttpServer::isListening() const
{
    return m_port != 0;
}

bool TestHttpServer::isTls() const
{
    return m_tls;
}

quint16 TestHttpServer::port() const
{
    return m_port;
}

QString TestHttpServer::baseUrl() const
{
    return (m_tls ? QStringLiteral("https://") : QStringLiteral("http://")) + m_address +
           QLatin1Char(':') + QString::number(m_port);
}

QByteArray TestHttpServer::hostPort() const
{
    return m_address.toLatin1() + ':' + QByteArray::number(m_port);
}

QUrl TestHttpServer::url(const QString &pathAndQuery) const
{
    return QUrl(baseUrl() + pathAndQuery);
}

void TestHttpServer::route(const QString &path, const TestReply &reply)
{
    routeHandler(path, [reply](const RecordedRequest &) { return reply; });
}

void TestHttpServer::routeHandler(const QString &path, const TestHandler &handler)
{
    QMutexLocker lock(&m_shared->mutex);
    // An existing key keeps its place and gets the new handler, so a test can change a reply while
    // the server runs.
    for (Shared::Route &r : m_shared->routes) {
        if (r.key == path) {
            r.handler = handler;
            return;
        }
    }
    m_shared->routes.append({path, handler});
}

void TestHttpServer::routeSequence(const QString &path, const QList<TestReply> &replies)
{
    // The counter is shared because find hands out copies of the handler; a counter held by value
    // would start again in each copy.
    auto next = std::make_shared<std::atomic<int>>(0);
    routeHandler(path, [replies, next](const RecordedRequest &) {
        if (replies.isEmpty())
            return TestReply::error(404);
        // The last reply repeats: with three replies, five requests get number 0, 1, 2, 2 and 2.
        return replies.value(qMin<qsizetype>((*next)++, replies.size() - 1));
    });
}

void TestHttpServer::setDefaultReply(const TestReply &reply)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->defaultReply = reply;
}

void TestHttpServer::clearRoutes()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->routes.clear();
}

QList<RecordedRequest> TestHttpServer::requests() const
{
    QMutexLocker lock(&m_shared->mutex);
    // Returns a copy, so the caller can go through it while the worker records more.
    return m_shared->records;
}

QList<RecordedRequest> TestHttpServer::requests(const QString &path) const
{
    QList<RecordedRequest> out;
    QMutexLocker lock(&m_shared->mutex);
    // Compares the decoded path without its query, so /a?x=1 and /a?x=2 both count for /a.
    for (const RecordedRequest &r : std::as_const(m_shared->records))
        if (r.path == path)
            out.append(r);
    return out;
}

RecordedRequest TestHttpServer::lastRequest() const
{
    QMutexLocker lock(&m_shared->mutex);
    // With nothing recorded the caller gets an empty request.
    return m_shared->records.isEmpty() ? RecordedRequest() : m_shared->records.last();
}

int TestHttpServer::requestCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return int(m_shared->records.size());
}

int TestHttpServer::requestCount(const QString &path) const
{
    return int(requests(path).size());
}

void TestHttpServer::clearRequests()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->records.clear();
}

int TestHttpServer::connectionCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    // A running total over the object's life, listen calls included; unchanged between two
    // requests, it shows that they shared a connection.
    return m_shared->connections;
}

int TestHttpServer::openConnectionCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->open;
}

int TestHttpServer::tlsFailureCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->tlsFailures;
}

void TestHttpServer::closeAllConnections()
{
    if (!m_worker)
        return;
    // Blocks until the worker has dropped its connections. Calling it from a route handler would
    // deadlock, since the handler occupies the thread that has to run closeAll.
    QMetaObject::invokeMethod(
        m_worker, [this] { m_worker->closeAll(); }, Qt::BlockingQueuedConnection);
}

bool TestHttpServer::waitForRequests(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // Counts all requests recorded since the last clearRequests. A request is recorded before its
    // handler runs, so true does not mean that the reply has gone out.
    while (requestCount() < count) {
        if (deadline.hasExpired())
            return false;
        // Keeps this thread's event loop running, so a client that lives in it can go on sending.
        QTest::qWait(10);
    }
    return true;
}
