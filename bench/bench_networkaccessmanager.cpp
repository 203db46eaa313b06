// 500 GETs through one device request manager to a local keep-alive server: requests per second
// and how many reached the server (the disk cache at work), beside the same GETs through a plain
// QNetworkAccessManager without cache, as a ratio.
#include "core/networkaccessmanager.h"

#include <QAbstractNetworkCache>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace {

// Times 500 GETs in three runs against a loopback server: cacheable paths and uncacheable paths
// through NetworkAccessManager, then the cacheable ones through a plain QNetworkAccessManager. The
// server works on its own thread and counts request heads in an atomic, which the main thread
// reads before and after a run. run() keeps six requests going by sending the next one from a
// finished handler. main prints rates and ratios, and fails if a reply was bad.
constexpr int kRequests = 500;
// Paths repeat after 50 requests, so 500 GETs ask for each path ten times; a cache that keeps each
// first answer would let 50 through.
constexpr int kDistinctPaths = 50;
constexpr int kInFlight = 6;
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

// Answers every request head with a 4 KiB body on a kept-alive connection; "/cached/..." may be
// cached for ten minutes, anything else may not.
class KeepAliveServer : public QTcpServer
{
public:
    std::atomic<int> requests{0};

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        // Holds the unanswered bytes of one connection, since a head can arrive in pieces; the
        // disconnected handler frees it.
        auto *pending = new QByteArray;
        connect(socket, &QTcpSocket::disconnected, socket, [socket, pending] {
            delete pending;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
            pending->append(socket->readAll());
            if (pending->size() > kMaxHeadBytes) {
                socket->abort();
                // abort() emits disconnected before it returns, so pending is already deleted here
                // and must not be touched again.
                return;
            }
            qsizetype end;
            // One read may hold several heads or part of one: complete heads are answered in turn,
            // the rest waits for the next readyRead.
            while ((end = pending->indexOf("\r\n\r\n")) >= 0) {
                const QByteArray head = pending->left(end);
                pending->remove(0, end + 4);
                // "GET /cached/7 HTTP/1.1" gives "/cached/7"; a head without a space gives an
                // empty target and so no-store.
                const QByteArray target = head.split(' ').value(1);
                ++requests;
                const QByteArray body(4096, 'b');
                const QByteArray cache = target.startsWith("/cached/") ? "max-age=600" : "no-store";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                              "Cache-Control: " +
                              cache + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\n\r\n" + body);
            }
        });
    }
};

struct Run
{
    double requests_per_second = 0;
    int reached_server = 0;
    int failures = 0;
};

Run run(QNetworkAccessManager &manager, KeepAliveServer &server, quint16 port,
        const QByteArray &prefix)
{
    const int before = server.requests.load();
    int sent = 0;
    int done = 0;
    Run result;
    QEventLoop loop;
    std::function<void()> send_next = [&] {
        const QUrl url(QStringLiteral("http://127.0.0.1:%1%2%3")
                           .arg(port)
                           .arg(QString::fromLatin1(prefix))
                           .arg(sent % kDistinctPaths));
        ++sent;
        QNetworkReply *reply = manager.get(QNetworkRequest(url));
        // The captured references to run()'s locals stay valid because the loop quits after the
        // last of the 500 replies. A failed reply still raises done, otherwise the loop would not
        // end.
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
            if (reply->error() != QNetworkReply::NoError || reply->readAll().size() != 4096)
                ++result.failures;
            reply->deleteLater();
            if (++done == kRequests)
                loop.quit();
            else if (sent < kRequests)
                send_next();
        });
    };
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kInFlight; ++i)
        send_next();
    loop.exec();
    // 500 GETs in 250 ms give 2000 requests/s; qMax avoids a division by zero when the run takes
    // under a millisecond.
    result.requests_per_second = kRequests * 1000.0 / qMax<qint64>(1, timer.elapsed());
    result.reached_server = server.requests.load() - before;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before the application and the manager exist, so that paths derived from these variables
    // fall inside the temporary directory.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toLocal8Bit());
    QCoreApplication app(argc, argv);

    QThread server_thread;
    KeepAliveServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    // Listening and reading the port come before the move, while the server still belongs to this
    // thread.
    const quint16 port = server.serverPort();
    server.moveToThread(&server_thread);
    server_thread.start();

    NetworkAccessManager manager;
    // Start empty, so that the first request for a path has to go to the server.
    if (manager.cache())
        manager.cache()->clear();
    const Run cached = run(manager, server, port, "/cached/");
    const Run fresh = run(manager, server, port, "/fresh/");

    QNetworkAccessManager plain;
    const Run peer = run(plain, server, port, "/cached/");

    std::printf("NetworkAccessManager, %d GETs over %d cacheable paths: %.0f requests/s, "
                "%d reached the server, %d failed\n",
                kRequests, kDistinctPaths, cached.requests_per_second, cached.reached_server,
                cached.failures);
    std::printf("NetworkAccessManager, %d GETs not cacheable: %.0f requests/s, "
                "%d reached the server, %d failed\n",
                kRequests, fresh.requests_per_second, fresh.reached_server, fresh.failures);
    std::printf("QNetworkAccessManager without cache, same %d GETs: %.0f requests/s, "
                "%d reached the server\n",
                kRequests, peer.requests_per_second, peer.reached_server);
    std::printf("ratio cached / plain: %.2f, not cacheable / plain: %.2f\n",
                cached.requests_per_second / qMax(1.0, peer.requests_per_second),
                fresh.requests_per_second / qMax(1.0, peer.requests_per_second));

    // A QThread must not be destroyed while running; the server and its sockets are then destroyed
    // with their thread stopped.
    server_thread.quit();
    server_thread.wait();
    return cached.failures + fresh.failures + peer.failures == 0 ? 0 : 1;
}
