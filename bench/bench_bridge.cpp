// Page bridge over a real page: a device tab of a main window loads a page served on loopback
// that talks to the bridge through qwebchannel.js. Each cycle the page loads 4 tiles on an H.264
// stream (keyframe first) and unloads them all. Prints, as the page measures them, the time from
// a load message to the tile's first "plugin_message" and to its first "video_timestamp" (its
// first picture), p50/p99, the time per cycle, and every 50 cycles RSS, threads and live tiles.
//
//   bench_bridge [--cycles N] [--tiles T] [--buffer MS]   (defaults 200, 4, 0)
#include "bridge/jsinterface.h"
#include "bridge/plugincontroller.h"
#include "core/http_singleton.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"
#include "tests/media/tst_streamparser_clips.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// One frame period, 1000 ms / 25 fps. The clip is made at 25 and the parts are labelled "Fps:
// 25.00", so those two and this constant have to change together.
constexpr int kFrameMs = 40;
constexpr int kWaitMs = 10000;

// Takes the second field of statm, the resident pages, and scales it by the page size: 50000 pages
// of 4096 bytes give 50000 * 4 = 200000 KiB. Returns 0 where the file can't be read.
long rss_kib()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

int thread_count()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// Thread names ("comm") with their counts, to tell pools from leaked threads.
QMap<QString, int> thread_names()
{
    QMap<QString, int> names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // A thread can end between the listing and this open and is then left out. The kernel cuts
        // names to 15 characters, so longer names with the same start share one count.
        if (comm.open(QIODevice::ReadOnly))
            ++names[QString::fromUtf8(comm.readAll()).trimmed()];
    }
    return names;
}

// Nearest rank, p from 0 to 1: the index is p * (n - 1), rounded. With 200 values p99 gives 0.99 *
// 199 = 197.01, so values[197]; with 4 values p50 gives 1.5, rounded up to values[2]. An empty set
// gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[i];
}

// Waits without blocking: the nested loop keeps delivering the main thread's events, where a plain
// sleep would freeze the window being measured.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The loopback device: the page, qwebchannel.js, and a 25 fps multipart stream per connection.
class DeviceServer : public QObject
{
public:
    // Keeps a reference to the clip, which must outlive the server. The listener and timer are
    // left to start(), because this constructor runs on the main thread, before the move.
    DeviceServer(const TestClip &clip, const QByteArray &script) : m_clip(clip), m_script(script) {}

    // Has to run on the thread the object was moved to: the listener and timer made here belong to
    // the calling thread. Their handlers run there too, so m_clients needs no lock. Port 0 lets
    // the system pick a free port.
    quint16 start()
    {
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server->nextPendingConnection()) {
                m_clients.append({s, QByteArray(), false, 0, QDateTime::currentDateTimeUtc()});
                // The handlers carry the socket, not a Client: appending or removing entries can
                // move the list's elements, so a kept reference would go stale.
                connect(s, &QTcpSocket::readyRead, this, [this, s] { on_read(s); });
                connect(s, &QTcpSocket::disconnected, this, [this, s] {
                    for (int i = 0; i < m_clients.size(); ++i)
                        if (m_clients[i].socket == s)
                            m_clients.removeAt(i);
                    s->deleteLater();
                });
            }
        });
        auto *timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, &DeviceServer::tick);
        timer->start(kFrameMs);
        return m_server->serverPort();
    }

    // Called after start(), as the page text contains the port, and before the view loads, or
    // index.php would be served empty.
    void set_page(const QByteArray &page) { m_page = page; }

private:
    struct Client
    {
        QTcpSocket *socket;
        QByteArray request;
        bool streaming;
        int index;
        QDateTime start;
    };

    void reply(QTcpSocket *s, const QByteArray &type, const QByteArray &body)
    {
        s->write("HTTP/1.1 200 OK\r\nContent-Type: " + type +
                 "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
        s->disconnectFromHost();
    }

    void on_read(QTcpSocket *s)
    {
        for (Client &c : m_clients) {
            if (c.socket != s || c.streaming)
                continue;
            // A request may arrive in pieces, so bytes gather until the blank line that ends the
            // headers.
            c.request += s->readAll();
            if (!c.request.contains("\r\n\r\n"))
                return;
            // Second word of the request line: "GET /live?cycle=3&id=1 HTTP/1.1" gives
            // "/live?cycle=3&id=1", and the prefix tests ignore the query. A line without a second
            // word gives an empty target and ends in the 404.
            const QByteArray target = c.request.split(' ').value(1);
            if (target.startsWith("/index.php")) {
                reply(s, "text/html", m_page);
            } else if (target.startsWith("/qwebchannel.js")) {
                reply(s, "application/javascript", m_script);
            } else if (target.startsWith("/live")) {
                c.streaming = true;
                c.start = QDateTime::currentDateTimeUtc();
                s->write("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; "
                         "boundary=myboundary\r\nConnection: close\r\n\r\n");
                // The first part goes at once.
                send_part(c);
            } else {
                s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: "
                         "close\r\n\r\n");
                s->disconnectFromHost();
            }
            return;
        }
    }

    // Sends the next frame, starting the clip over at its end. With 100 packets, index 103 sends
    // packet 3, yet its timestamp is start + 103 * 40 = 4120 ms, so time keeps rising across the
    // wrap.
    void send_part(Client &c)
    {
        const int k = c.index % int(m_clip.packets.size());
        const QByteArray &payload = m_clip.packets.at(k);
        QByteArray part = "--myboundary\r\nContent-Type: frame/h264\r\nTimestamp: " +
                          c.start.addMSecs(qint64(c.index) * kFrameMs)
                              .toString(QStringLiteral("yyyyMMddHHmmsszzz"))
                              .toLatin1() +
                          "\r\n";
        if (m_clip.keys.at(k))
            part += "Keyframe: 1\r\n";
        part += "Fps: 25.00\r\nContent-Length: " + QByteArray::number(payload.size()) + "\r\n\r\n" +
                payload + "\r\n";
        c.socket->write(part);
        ++c.index;
    }

    // A client that reads too slowly gets no new part while 4 MiB or more are waiting, which
    // bounds memory. Its index stands still meanwhile, so no frame is skipped; the stream just
    // falls behind the clock.
    void tick()
    {
        for (Client &c : m_clients)
            if (c.streaming && c.socket->bytesToWrite() < 4 * 1024 * 1024)
                send_part(c);
    }

    const TestClip &m_clip;
    QByteArray m_script;
    QByteArray m_page;
    QTcpServer *m_server = nullptr;
    QList<Client> m_clients;
};

// The page does the timing: loadTile() stamps t0 right before it calls the bridge, and the signal
// handler stores now - t0 for the first message of each type. The figures thus include the way
// through the web channel and back, but not the polling in main(). ready is set after the signal
// is connected, so no answer to a load can come unheard.
QByteArray page_html(quint16 port)
{
    return "<html><head><title>Bench</title><script src=\"/qwebchannel.js\"></script><script>"
           "var ztusersession = '{\"sessionid\":\"B1\",\"server_address\":\"127.0.0.1\","
           "\"server_proto\":\"http\",\"server_port\":\"" +
           QByteArray::number(port) +
           "\"}';"
           "window.ready = false; window.t0 = {}; window.firstMsg = {}; window.firstPic = {};"
           "new QWebChannel(qt.webChannelTransport, function(channel) {"
           "  window.bridge = channel.objects.JsInterface;"
           "  bridge.signalmesg.connect(function(m) {"
           "    var id = m.video_id; var now = performance.now();"
           "    if (m.mesg_type == 'plugin_message' && !(id in firstMsg)) firstMsg[id] = now - "
           "t0[id];"
           "    if (m.mesg_type == 'video_timestamp' && !(id in firstPic)) firstPic[id] = now - "
           "t0[id];"
           "  });"
           "  window.ready = true;"
           "});"
           "window.loadTile = function(m) { var id = m.video_id; delete firstMsg[id];"
           "  delete firstPic[id]; t0[id] = performance.now(); bridge.mesg(m); };"
           "window.done = function(n) { return Object.keys(firstPic).length >= n; };"
           "window.times = function() { return JSON.stringify({m: firstMsg, p: firstPic}); };"
           "window.clearTimes = function() { firstMsg = {}; firstPic = {}; };"
           "</script></head><body>bench</body></html>";
}

// runJavaScript() returns at once and delivers its result later through the event loop, so events
// are pumped here until it arrives. World 0 is the page's own script world; from another one the
// page's functions would not be visible.
QVariant run_js(WebView *view, const QString &script)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, 0, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < kWaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    int cycles = 200;
    int tiles = 4;
    int buffer = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray a = argv[i];
        const int v = atoi(argv[i + 1]);
        if (a == "--cycles")
            cycles = std::max(1, v);
        else if (a == "--tiles")
            tiles = std::clamp(v, 1, 16);
        else if (a == "--buffer")
            buffer = std::clamp(v, 0, 3000);
    }
    // These variables are set before QApplication exists, so Qt and the browser start with them;
    // the directory is removed when main() returns.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-logging");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    Http_singleton::instance()->set_log_level(0);
    Http_singleton::instance()->set_up_to_date(true);

    const TestClip clip = make_test_clip(QStringLiteral("h264"), 100, 640, 360, 25);
    if (!clip.isValid()) {
        std::fprintf(stderr, "clip: %s\n", qPrintable(clip.error));
        return 1;
    }
    QFile js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!js.open(QIODevice::ReadOnly))
        return 1;
    // With its own thread the server keeps its frame pace while the main thread is busy with
    // scripts and tiles; sharing one would stretch the measured times.
    QThread serverThread;
    auto *server = new DeviceServer(clip, js.readAll());
    server->moveToThread(&serverThread);
    serverThread.start();
    quint16 port = 0;
    // Blocking, because the lambda writes to a local of this function and the page text needs the
    // port next. From the server's own thread the same call would deadlock.
    QMetaObject::invokeMethod(
        server, [&] { port = server->start(); }, Qt::BlockingQueuedConnection);
    const QByteArray page = page_html(port);
    QMetaObject::invokeMethod(
        server, [&] { server->set_page(page); }, Qt::BlockingQueuedConnection);

    std::unique_ptr<MainWindow> window;
    ShellServices &services = shell_services();
    services.make_js_interface = [](WebView *view) -> QObject * { return new JsInterface(view); };
    services.make_plugin_controller = [](WebView *) -> PagePlugins * {
        return new PluginController;
    };
    // Looks the window up at call time, so it gives null until the assignment below, and therefore
    // also while the MainWindow constructor runs.
    services.main_window = [&window]() { return window.get(); };
    window = std::make_unique<MainWindow>();
    window->show();
    WebView *view =
        window->tabWidget()->createTab(false, QStringLiteral("B1"), false, false, QString(), false);
    view->load(QUrl(QStringLiteral("http://127.0.0.1:%1/index.php").arg(port)));
    QElapsedTimer wait;
    wait.start();
    while (!run_js(view, QStringLiteral("window.ready === true")).toBool() &&
           wait.elapsed() < 30000)
        spin(50);
    if (!run_js(view, QStringLiteral("window.ready === true")).toBool()) {
        std::fprintf(stderr, "page did not reach the bridge\n");
        return 1;
    }

    std::printf("bench_bridge: %d cycles of %d tiles (640x360 H.264 25 fps, buffer %d ms)\n",
                cycles, tiles, buffer);
    Http_singleton *state = Http_singleton::instance();
    // The baselines are taken once the page is up, so the browser's own start isn't counted as
    // drift.
    const long rss0 = rss_kib();
    const int threads0 = thread_count();
    const int live0 = state->get_display_count();
    const QMap<QString, int> names0 = thread_names();
    std::printf("  start: RSS %ld KiB, threads %d, live tiles %d\n", rss0, threads0, live0);

    std::vector<double> first_message;
    std::vector<double> first_picture;
    std::vector<double> cycle_ms;
    int missing = 0;
    for (int c = 1; c <= cycles; ++c) {
        QElapsedTimer cycle;
        cycle.start();
        // loadTile() drops its own tile's times once more, so a late message of the last cycle
        // that slips in before the reload is discarded too.
        run_js(view, QStringLiteral("clearTimes()"));
        for (int t = 0; t < tiles; ++t) {
            // Four tiles to a row with 10 pixels between: tile 5 sits at left 10 + 330 * 1 = 340
            // and top 10 + 190 * 1 = 200. The cap of 16 tiles makes four rows.
            QJsonObject m{{"mesg_type", "video_overlay_load"},
                          {"video_id", t},
                          {"url", QStringLiteral("/live?cycle=%1&id=%2").arg(c).arg(t)},
                          {"ip", "127.0.0.1"},
                          {"proto", "http"},
                          {"videoport", int(port)},
                          {"codec", "h264"},
                          {"videobuffer", buffer},
                          {"width", 320},
                          {"height", 180},
                          {"left", 10 + 330 * (t % 4)},
                          {"top", 10 + 190 * (t / 4)},
                          {"zttextoverlay", "small"},
                          {"send_timestamp", true}};
            // JSON text is a valid script expression, so the message is pasted in as the argument.
            run_js(view,
                   QStringLiteral("loadTile(%1)")
                       .arg(QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact))));
        }
        QElapsedTimer shown;
        shown.start();
        // Polling every 5 ms adds to the cycle time only, since the page stamps the tile times
        // itself. A tile that stays dark holds the cycle for kWaitMs.
        while (!run_js(view, QStringLiteral("done(%1)").arg(tiles)).toBool() &&
               shown.elapsed() < kWaitMs)
            spin(5);
        const QJsonObject times =
            QJsonDocument::fromJson(run_js(view, QStringLiteral("times()")).toString().toUtf8())
                .object();
        for (const QJsonValue &v : times.value(QLatin1String("m")).toObject())
            first_message.push_back(v.toDouble());
        const QJsonObject pictures = times.value(QLatin1String("p")).toObject();
        // A tile without a picture adds no sample to first_picture, so the percentiles alone would
        // hide it. With 4 tiles and 3 pictures this adds 1.
        missing += tiles - int(pictures.size());
        for (const QJsonValue &v : pictures)
            first_picture.push_back(v.toDouble());
        run_js(view, QStringLiteral("bridge.mesg({mesg_type:'video_overlay_unload',video_id:-1})"));
        spin(5);
        // Covers load, wait, unload and the 5 ms spin. It is taken before the pause below, which
        // would otherwise inflate every fiftieth cycle.
        cycle_ms.push_back(cycle.nsecsElapsed() / 1e6);
        if (c % 50 == 0) {
            // Gives the unloaded tiles time to wind down, so that the figures show what stays
            // behind.
            spin(300);
            std::printf("  after %3d cycles: RSS %ld KiB, threads %d, live tiles %d\n", c,
                        rss_kib(), thread_count(), state->get_display_count());
        }
    }
    spin(1500);
    std::printf("first plugin_message p50/p99: %.1f / %.1f ms\n", percentile(first_message, 0.5),
                percentile(first_message, 0.99));
    std::printf("first picture (video_timestamp) p50/p99: %.1f / %.1f ms (%d tiles without one)\n",
                percentile(first_picture, 0.5), percentile(first_picture, 0.99), missing);
    std::printf("cycle p50/p99: %.1f / %.1f ms\n", percentile(cycle_ms, 0.5),
                percentile(cycle_ms, 0.99));
    std::printf("end: RSS %ld KiB (drift %+ld KiB), threads %d -> %d, live tiles %d -> %d\n",
                rss_kib(), rss_kib() - rss0, threads0, thread_count(), live0,
                state->get_display_count());

    const QMap<QString, int> names1 = thread_names();
    for (auto it = names1.begin(); it != names1.end(); ++it)
        if (it.value() != names0.value(it.key()))
            std::printf("  threads named %s: %d -> %d\n", qPrintable(it.key()),
                        names0.value(it.key()), it.value());

    // The window goes first, while the server still answers, then the callbacks, one of which
    // refers to the local window. The server is deleted on its own thread, where its sockets and
    // timer live, and before quit(): once that loop has ended, the blocking call would never
    // return.
    window.reset();
    shell_services() = ShellServices();
    QMetaObject::invokeMethod(
        server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}
