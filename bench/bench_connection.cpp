// 200 connection tests against a local TLS device server: time to isConnected, p50 and p99,
// beside curl making the same POST in the same rounds, as a ratio. Then a connection page with
// 500 favourites in 20 lists: full reload, table reload, and a burst of 50 resizes.
//
//   bench_connection [--rounds N] [--favourites N]
#include "connection/connectiontest.h"
#include "connection/favorismodel.h"
#include "connection/favoristableview.h"
#include "connection/mainconnectionwidget.h"
#include "core/buildsettings.h"
#include "core/builtin_ca.h"
#include "core/settings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Answers every request on its connection with the device's JSON, then closes.
class DeviceServer : public QObject
{
public:
    // Runs on the main thread, but the handler is bound to this object and so runs on whichever
    // thread it lives on when a client comes. A QSslServer puts a socket in the queue only after
    // its TLS handshake, so serve() starts with an encrypted connection.
    DeviceServer(const QSslCertificate &cert, const QSslKey &key)
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(cert);
        configuration.setPrivateKey(key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server->setSslConfiguration(configuration);
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                serve(socket);
        });
    }
    bool listen() { return m_server->listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server->serverPort(); }

private:
    // The two handlers share one heap buffer, which lives as long as the connection: the
    // disconnect handler frees it and defers the socket's deletion, as it runs inside that
    // socket's own signal.
    void serve(QTcpSocket *socket)
    {
        auto *buffer = new QByteArray;
        connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The search runs on a lower-case copy because header names ignore case; offsets are
            // the same in both. The name with its colon is 15 characters: found at 100 with the
            // line ending at 118, mid(115, 3) yields " 40", so 40. Without the header the body
            // counts as empty.
            const qsizetype at = buffer->toLower().indexOf("content-length:");
            const qsizetype length =
                at < 0 ? 0 : buffer->mid(at + 15, buffer->indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            // Headers and body may come in separate reads. With the blank line at 200 and a length
            // of 40, nothing is answered before 200 + 4 + 40 = 244 bytes are in.
            if (buffer->size() < end + 4 + length)
                return;
            const QByteArray body = "{\"orvane_err\":\"failure\"}";
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                          "Content-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            // Queued bytes still go out before the close. Since the server ends each connection,
            // every round has to open a new one, for curl and for the tested class alike.
            socket->disconnectFromHost();
        });
    }

    QSslServer *m_server = new QSslServer(this); // moves with the object
};

// Here p is in percent and the index is p% of the count, cut to a whole number: of 200 values p50
// is values[100] and p99 is values[198], the second largest. The min keeps p = 100 inside the
// list, and an empty list gives 0.
double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype index =
        std::min<qsizetype>(values.size() - 1, qsizetype(p / 100.0 * double(values.size())));
    return values.at(index);
}

// The fallback applies when the name is absent or is the last argument; a value that isn't a
// number reads as 0.
int argument(const QStringList &arguments, const QString &name, int fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toLocal8Bit());
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int rounds = argument(arguments, QStringLiteral("--rounds"), 200);
    const int favourites = argument(arguments, QStringLiteral("--favourites"), 500);

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QDir().mkdir(QStringLiteral("external"));
    const QString cert_path = work.filePath(QStringLiteral("device.crt"));
    const QString key_path = work.filePath(QStringLiteral("device.key"));
    // Makes a self-signed P-256 certificate. The subjectAltName is needed because clients compare
    // the address they connect to with that entry, and -nodes leaves the key without a passphrase
    // so that QSslKey can load it directly.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), key_path, QStringLiteral("-out"), cert_path,
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // waitForFinished() also returns false when the program could not be started, so a machine
    // without openssl ends here too.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        std::fprintf(stderr, "openssl could not make the device certificate\n");
        return 1;
    }
    QFile cert_file(cert_path);
    QFile key_file(key_path);
    cert_file.open(QIODevice::ReadOnly);
    key_file.open(QIODevice::ReadOnly);
    const QByteArray cert_pem = cert_file.readAll();
    const QSslCertificate cert(cert_pem);
    // The algorithm has to match the key made above; QSslKey doesn't work it out and would give a
    // null key.
    const QSslKey key(key_file.readAll(), QSsl::Ec);
    // The device's certificate is the built-in authority here, as for a device of the maker.
    builtin_ca::set_test_override(cert_pem);

    // Client and server each get a thread, so that neither side's TLS work waits for the other's
    // event loop.
    QThread server_thread;
    auto *server = new DeviceServer(cert, key);
    server->moveToThread(&server_thread);
    server_thread.start();
    bool listening = false;
    // Blocks until the lambda has run, so the local flag is set and the port is known before the
    // URL is built.
    QMetaObject::invokeMethod(server, [server, &listening] { listening = server->listen(); },
                              Qt::BlockingQueuedConnection);
    if (!listening) {
        std::fprintf(stderr, "no local server\n");
        return 1;
    }
    const QString base = QStringLiteral("https://127.0.0.1:") + QString::number(server->port());
    const QString body = QStringLiteral("key=") + QString::fromLatin1(buildsettings::device_api_key()) +
                         QStringLiteral("&ztctrl=apicheck");
    const bool have_curl = !QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty();

    ConnectionTest test;
    QList<double> ours;
    QList<double> theirs;
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        // Each round has its own loop, ended by success, by either error signal or by the 15 s
        // timer. Only the first sets connected, so an error and a timeout both count as failures.
        QEventLoop loop;
        bool connected = false;
        const auto ok = QObject::connect(&test, qOverload<QString, QString, bool>(&ConnectionTest::isConnected),
                                         &loop, [&] { connected = true; loop.quit(); });
        const auto bad = QObject::connect(&test, qOverload<QString, QString, bool>(&ConnectionTest::connectError),
                                          &loop, [&] { loop.quit(); });
        const auto ssl = QObject::connect(&test, &ConnectionTest::ssl_error, &loop, [&] { loop.quit(); });
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        test.set_use_builtin_ca(true);
        test.set_urls(base, base + QStringLiteral("/index.php"));
        test.urlExists(base, QStringLiteral("/bin/ztservercheck.php"), 15000, true);
        loop.exec();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        // The tester outlives the round, while these lambdas refer to the round's locals.
        QObject::disconnect(ok);
        QObject::disconnect(bad);
        QObject::disconnect(ssl);
        // Failed rounds stay out of the times: a timeout of 15 s would otherwise swamp the p99.
        if (connected)
            ours.append(ms);
        else
            ++failures;

        if (have_curl) {
            // Runs right after our own request, so that changes in machine load hit both series
            // alike. time_total is curl's own clock, which leaves out the cost of starting the
            // process.
            QProcess curl;
            curl.start(QStringLiteral("curl"),
                       {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                        QStringLiteral("--cacert"), cert_path, QStringLiteral("-H"),
                        QStringLiteral("Content-Type: application/x-www-form-urlencoded"),
                        QStringLiteral("-d"), body, QStringLiteral("-w"), QStringLiteral("%{time_total}"),
                        base + QStringLiteral("/bin/ztservercheck.php")});
            curl.waitForFinished(15000);
            const double seconds = curl.readAllStandardOutput().trimmed().toDouble();
            // Empty output, as when curl is killed or times out, parses as 0 and is not recorded.
            if (seconds > 0)
                theirs.append(seconds * 1000.0);
        }
    }
    const double p50 = percentile(ours, 50);
    const double p99 = percentile(ours, 99);
    std::printf("connection tests: %d rounds, %d failed\n", rounds, failures);
    std::printf("  ours  time to isConnected: p50 %.2f ms  p99 %.2f ms\n", p50, p99);
    if (!theirs.isEmpty()) {
        const double c50 = percentile(theirs, 50);
        const double c99 = percentile(theirs, 99);
        std::printf("  curl  time_total:          p50 %.2f ms  p99 %.2f ms\n", c50, c99);
        std::printf("  ratio ours/curl:           p50 %.2f  p99 %.2f (target <= 2)\n",
                    c50 > 0 ? p50 / c50 : 0.0, c99 > 0 ? p99 / c99 : 0.0);
    } else {
        std::printf("  curl not found: no ratio\n");
    }

    // The page.
    {
        Settings settings;
        for (int list = 1; list < 20; ++list)
            settings.add_favoris_group(QStringLiteral("Liste %1").arg(list));
        // Splitting at 250 keeps both address parts in range and the addresses distinct: favourite
        // 499 becomes 10.0.1.249.
        for (int i = 0; i < favourites; ++i) {
            settings.add_favoris(QStringLiteral("Favori %1").arg(i), QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250),
                                 QStringLiteral("admin"),
                                 QStringLiteral("https://10.0.%1.%2/index.php").arg(i / 250).arg(i % 250),
                                 QString());
        }
        const QStringList ids = settings.get_favoris_ids();
        for (int i = 0; i < ids.size(); ++i) {
            // Spreads the favourites evenly: with 500, each of the 19 named lists gets 25, and the
            // 25 whose index divides by 20 are put in none of them.
            if (i % 20 != 0)
                settings.add_favoris_to_group(ids.at(i), QStringLiteral("Liste %1").arg(i % 20), -1);
        }
    }
    MainConnectionWidget page(1280, 900);
    page.central_widget()->resize(1280, 900);
    // Handles the events left by building and resizing the page, so that they don't fall into the
    // first timing.
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    page.full_reload();
    const double full_ms = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    page.reload_tables_favoris();
    const double table_ms = double(timer.nsecsElapsed()) / 1e6;
    // The two reloads above may have raised the counter already, so only the difference is
    // reported.
    const int before = page.table_reload_count();
    for (int i = 0; i < 50; ++i)
        page.set_page_size(QSize(1000 + i * 5, 900));
    // A reload put off until the resizes stop needs the event loop to run, so events are handled
    // for half a second before the count is read.
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    int shown = 0;
    for (FavorisTableView *view : page.list_views())
        shown += view->model() ? qobject_cast<FavorisModel *>(view->model()) ? 1 : 0 : 0;
    std::printf("page: %d favourites in %d lists\n", favourites, int(page.list_views().size()));
    std::printf("  full reload  %.1f ms (target < 150)\n", full_ms);
    std::printf("  table reload %.1f ms (target < 50)\n", table_ms);
    std::printf("  table reloads for a burst of 50 resizes: %d (target 1)\n",
                page.table_reload_count() - before);
    Q_UNUSED(shown);

    // The server and its sockets are deleted on their own thread while its loop still runs; after
    // quit() this blocking call would wait forever. wait() then makes sure the thread has ended
    // before its QThread object is destroyed.
    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    server_thread.quit();
    server_thread.wait();
    return 0;
}
