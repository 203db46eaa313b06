// Opens and closes 20 device tabs against a local page server; prints the time per tab and the
// process's resident memory before, after opening and after closing.

#include "core/http_singleton.h"
#include "shell/mainwindow.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kTabCount = 20;
constexpr int kLoadTimeoutMs = 30000;

// Yields -1 when the status file cannot be opened or has no VmRSS line, so a negative figure in
// the output means "not measured". A line such as "VmRSS:   51200 kB" loses its six-character
// label, is trimmed to "51200 kB" and gives 51200.
long resident_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').constFirst().toLong();
    }
    return -1;
}

// One page for every request: a device-like page with the session global.
class PageServer : public QTcpServer
{
public:
    PageServer()
    {
        // The server shares the main thread with the window, so a page is answered only while
        // main() runs an event loop or calls processEvents().
        connect(this, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket]() {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    const QByteArray body =
                        "<html><head><title>Device</title><script>var ztusersession = "
                        "'{\"sessionid\":\"bench\",\"server_proto\":\"http\"}';</script></head>"
                        "<body>live</body></html>";
                    // Content-Length tells the browser where the body ends, since the connection
                    // is not closed after the reply.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Declared before the application and the window, so the directory is removed only after both
    // are destroyed.
    QTemporaryDir home;
    // The environment has to be set before QApplication is constructed, because Qt reads the
    // platform name there and later path lookups follow these variables.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium refuses to start as root with its sandbox enabled.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Takes effect only when set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QDir().mkpath(home.path() + QStringLiteral("/external"));
    Http_singleton::instance()->set_external_path(home.path() + QLatin1Char('/'));
    Http_singleton::instance()->set_up_to_date(true);

    PageServer server;
    // Port 0 lets the system pick a free port, which serverPort() reports for the URL below.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/index.php").arg(server.serverPort());

    MainWindow window;
    window.setConnection(false);
    window.show();
    TabWidget *tabs = window.tabWidget();
    // Let the throw-away view of tab 0 go first.
    QElapsedTimer settle;
    settle.start();
    while (tabs->count() > 1 && settle.elapsed() < kLoadTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    const long rssBefore = resident_kib();
    QElapsedTimer openTimer;
    openTimer.start();
    for (int i = 0; i < kTabCount; ++i) {
        window.setBrowser(QStringLiteral("http://127.0.0.1"), url, false);
        WebView *view = window.activeWebView();
        QEventLoop loop;
        bool loaded = false;
        // Connected before the loop runs, so a result delivered by the event loop is not missed.
        // With the loop as context, the connection ends before the captured locals go out of
        // scope.
        QObject::connect(view, &QWebEngineView::loadFinished, &loop, [&](bool ok) {
            loaded = ok;
            loop.quit();
        });
        // On a timeout the loop quits with loaded still false, so a stalled page ends the run just
        // as a failed load does.
        QTimer::singleShot(kLoadTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        if (!loaded) {
            std::fprintf(stderr, "tab %d did not load\n", i);
            return 1;
        }
    }
    const qint64 openMs = openTimer.elapsed();
    const long rssOpen = resident_kib();

    QElapsedTimer closeTimer;
    closeTimer.start();
    tabs->closeAllTabs();
    QElapsedTimer drain;
    drain.start();
    // Outside exec() deferred deletions only run when asked for: the views, then their profiles.
    while (drain.elapsed() < 2000) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // The drain loop lasts at least 2000 ms, so that fixed share is taken off; both constants must
    // change together. If the timer reads 2043 ms, 43 ms remain, or 2.15 ms for each of 20 tabs.
    const qint64 closeMs = closeTimer.elapsed() - 2000;
    const long rssAfter = resident_kib();
    // The search is recursive, so it counts views at any depth under the window that outlived the
    // drain.
    const qsizetype viewsLeft = window.findChildren<WebView *>().size();

    std::printf("tabs: %d\n", kTabCount);
    std::printf("open+load per tab: %.1f ms\n", double(openMs) / kTabCount);
    std::printf("close per tab: %.2f ms\n", double(qMax<qint64>(closeMs, 0)) / kTabCount);
    std::printf("RSS before: %ld KiB\n", rssBefore);
    std::printf("RSS with %d tabs: %ld KiB\n", kTabCount, rssOpen);
    std::printf("RSS after closing: %ld KiB (%lld views left)\n", rssAfter, qlonglong(viewsLeft));
    return 0;
}
