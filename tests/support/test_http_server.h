#pragma once

// Scripted HTTP/HTTPS peer on 127.0.0.1, port 0.
//
//   TestHttpServer server;
//   server.route(QStringLiteral("/status"), TestReply::text("OK"));
//   server.route(QStringLiteral("/live"), TestReply::multipart(parts, 40, /*loop*/ true));
//   QVERIFY(server.listen());                        // or listen(true) after setTlsCertificate
//   ... client fetches server.url("/status?x=1") ...
//   QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(QStringLiteral("/status")), 1, 5000);
//   QCOMPARE(server.lastRequest().header("user-agent"), QByteArray("..."));
//
// The sockets live on the server's own thread, so a client that blocks the test thread
// (a synchronous libcurl call) still gets its answer. Everything public is safe to call from
// the test thread; handlers given to routeHandler() run on the server thread.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

struct TestCert;
class QThread;
class TestHttpServerWorker;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct RecordedRequest
{
    QByteArray method; // "GET"
    QByteArray target; // as sent: "/path?query" (or an absolute URI)
    QString path;      // decoded path, no query
    QUrlQuery query;
    QByteArray version;   // "HTTP/1.1"
    HeaderList headers;   // in arrival order, names as sent
    QByteArray body;      // Content-Length or chunked body, decoded
    int connectionId = 0; // 1 for the first accepted connection, and so on
    bool tls = false;
    QSslCertificate peerCertificate; // client certificate, when one was given

    // First value of a header, name compared without regard to case; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

struct TestReply
{
    enum Mode {
        Normal,       // status line, headers, Content-Length, body
        NoReply,      // read the request, answer nothing, keep the connection open
        Stall,        // head with the full Content-Length, cutAfterBytes of body, then silence
        CloseMidBody, // head with the full Content-Length, cutAfterBytes of body, then close
        Drop,         // close at once without answering
        Raw,          // send rawResponse verbatim, then close
        Multipart     // head, then parts one by one every partIntervalMs (no Content-Length)
    };
    enum StreamEnd {
        Close,       // close after the last part
        StallOpen,   // keep the connection open and silent after the last part
        CloseMidPart // send half of the next part, then close
    };

    int status = 200;
    QByteArray reason;  // empty: the usual phrase
    HeaderList headers; // sent as given; Content-Length added unless present
    QByteArray body;
    Mode mode = Normal;
    int delayMs = 0;              // pause before the status line
    int cutAfterBytes = -1;       // Stall / CloseMidBody: body bytes sent first (-1: half the body)
    bool closeConnection = false; // "Connection: close" and close after the reply
    QByteArray rawResponse;

    // Multipart: each entry is a whole part (see multipart.h). The head gets
    // "Content-Type: multipart/x-mixed-replace; boundary=myboundary" unless headers has one.
    // Entries are sent as they are, so plain chunks with a Content-Length header in headers
    // pace an ordinary body instead.
    QList<QByteArray> parts;
    int partIntervalMs = 0; // pause between parts (the first part goes at once)
    bool loop = false;      // start over after the last part
    // Parts sent in all before the end (-1: the list once, or forever with loop).
    int partLimit = -1;
    StreamEnd streamEnd = Close;

    static TestReply text(const QByteArray &body, int status = 200,
                          const QByteArray &contentType = "text/plain");
    static TestReply json(const QByteArray &body, int status = 200);
    static TestReply redirect(const QByteArray &location, int status = 302);
    static TestReply error(int status, const QByteArray &body = {}); // text/html, as devices do
    static TestReply noReply();
    static TestReply stall(const QByteArray &body = {}, int cutAfterBytes = -1);
    static TestReply closeMidBody(const QByteArray &body, int cutAfterBytes = -1);
    static TestReply drop();
    static TestReply raw(const QByteArray &bytes);
    static TestReply multipart(const QList<QByteArray> &parts, int partIntervalMs = 0,
                               bool loop = false);
};

using TestHandler = std::function<TestReply(const RecordedRequest &)>;

class TestHttpServer : public QObject
{
    Q_OBJECT
public:
    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    // TLS settings, before listen(true).
    void setTlsCertificate(const QSslCertificate &cert, const QSslKey &key,
                           const QList<QSslCertificate> &chain = {});
    void setTlsCertificate(const TestCert &cert, const QList<QSslCertificate> &chain = {});
    // Asks for a client certificate and refuses the handshake without one issued by acceptedCas.
    void setRequireClientCertificate(bool require, const QList<QSslCertificate> &acceptedCas = {});

    // Listens on 127.0.0.1, port 0; tls: every connection starts with a TLS handshake.
    bool listen(bool tls = false);
    // Listens on a chosen address and port (a port below 1024 needs root); url() and the like
    // name that address.
    bool listen(const QHostAddress &address, quint16 port, bool tls);
    void close();
    bool isListening() const;
    bool isTls() const;
    quint16 port() const;
    // "http(s)://127.0.0.1:<port>" + pathAndQuery (which begins with "/").
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;
    QString baseUrl() const;     // "http(s)://127.0.0.1:<port>"
    QByteArray hostPort() const; // "127.0.0.1:<port>"

    // Route keys: an exact path ("/a/b"), a path with query ("/a?x=1", matched against the whole
    // target first), or a prefix ending in "*" ("/files/*"). Unrouted: the default reply (404).
    void route(const QString &path, const TestReply &reply);
    void routeHandler(const QString &path, const TestHandler &handler);
    // Replies in turn, the last one repeating.
    void routeSequence(const QString &path, const QList<TestReply> &replies);
    void setDefaultReply(const TestReply &reply);
    void clearRoutes();

    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requests(const QString &path) const;
    RecordedRequest lastRequest() const; // empty when none
    int requestCount() const;
    int requestCount(const QString &path) const;
    void clearRequests();

    int connectionCount() const;     // TCP connections accepted so far
    int openConnectionCount() const; // still open now
    int tlsFailureCount() const;     // handshakes that failed (no or refused client cert, ...)
    // Closes every open connection (stalled replies and live streams included).
    void closeAllConnections();

    // Spins the event loop until requestCount() >= count; false on timeout.
    bool waitForRequests(int count, int timeoutMs = 5000) const;

signals:
    // Queued to the server object's thread (the test thread).
    void requestReceived(const RecordedRequest &request);

private:
    friend class TestHttpServerWorker;
    struct Shared;
    std::shared_ptr<Shared> m_shared; // routes, records, counters; guarded by Shared::mutex
    QThread *m_thread = nullptr;      // owns m_worker and its sockets
    TestHttpServerWorker *m_worker = nullptr;
    bool m_tls = false;
    quint16 m_port = 0;
    QString m_address = QStringLiteral("127.0.0.1");
};

Q_DECLARE_METATYPE(RecordedRequest)
Q_DECLARE_METATYPE(TestReply)
