// An operator's wall through device restarts: N live tiles (1280x720 and 1920x1080 H.264 at
// 25 fps, alternating, 500 ms buffer) read one loopback device through a proxy that drops every
// connection and refuses new ones for D s every P s, for M minutes. Prints per restart and in
// total: time from the device's return to each tile's first live picture and to its first time
// report (the page's "video_timestamp") after it (p50, p95, max), connection attempts per tile
// per second during the outage after its first second, plugin messages per tile per outage, log
// bytes per minute, RSS before the first restart, after each recovery and at the end, and the
// process CPU per shown picture beside `ffmpeg -re` decoding the same streams to the tiles' size
// in the same run.
//
// Then, in interleaved rounds, the tiles' own cost: CPU per shown picture of the wall beside the
// same streams through display threads without tiles.
//
// With --one-picture K, first, in interleaved rounds of W s each: the whole wall streaming, then
// the device answering the first K tiles with one picture per answer and closing: per tile of
// each kind, connection attempts per second, log bytes per minute, pictures per second and CPU
// (a short-answer tile's CPU is the round's CPU less the normal tiles' share of the round before).
//
//   bench_live_wall [--tiles N] [--outage D] [--period P] [--minutes M] [--cost-rounds R]
//                   [--one-picture K] [--window W] [--no-ffmpeg]
//   (defaults 16 tiles, 5 s, 60 s, 10 minutes, 2 rounds, no one-picture tiles, 20 s)
#include "core/http_singleton.h"
#include "media/canvas.h"
#include "media/frame.h"
#include "media/new_display_thread.h"
#include "tests/media/tst_streamparser_clips.h"
#include "tests/support/fault_proxy.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGridLayout>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
}

namespace {

// One frame at 25 fps. The device's timer, the step between its timestamps and the frame count
// credited to ffmpeg all use this value, so it has to agree with the rate of 25 the clips are made
// with and with the "Fps" header of each part.
constexpr int kFrameMs = 40;
constexpr int kTileWidth = 320;
constexpr int kTileHeight = 180;
constexpr int kBufferMs = 500;

// User plus system time of all threads of this process, so the loopback device, the proxy and the
// bench itself are in it as well as the tiles. Only the difference between two calls is used.
double cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 +
           usage.ru_stime.tv_sec * 1000.0 + usage.ru_stime.tv_usec / 1000.0;
}

// The kernel adds a child's time here once the child has ended and been waited for. A reading
// taken while ffmpeg still runs lacks its time, so the caller reads after the peer has stopped.
double children_cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 +
           usage.ru_stime.tv_sec * 1000.0 + usage.ru_stime.tv_usec / 1000.0;
}

// The second field of statm is the resident size in pages. With 4 KiB pages, 51200 pages give
// 204800 KiB and so 200 MiB. The result is 0 when the file can't be opened or has too few fields.
long rss_mib()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024) / 1024 : 0;
}

// Nearest rank on a sorted copy; the argument comes by value so that the caller's order stays.
// With 16 values and p = 0.95 the index is int(0.95 * 15 + 0.5) = 14. An empty set gives -1, which
// can't be mistaken for a measured time.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[i];
}

// Milliseconds on one clock that starts at the first call. The GUI thread and the threads that
// emit pictures share it, so their times can be compared directly; the initialisation of a
// function's static is thread-safe in C++.
qint64 now_ms()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

// Waits in an event loop of its own instead of sleeping: the tiles, their signals and the timers
// of the GUI thread go on working while the bench waits.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Log bytes, counted from the message channel the log file is written from, in all and per tile
// (a tile's lines carry its name, "...?id]" or "...?id#").
constexpr int kMaxTiles = 256;
std::atomic<long long> g_log_bytes{0};
// Indexed by the tile id itself, 0 to kMaxTiles, hence the extra element. Tiles are numbered from
// 1.
std::atomic<long long> g_tile_log_bytes[kMaxTiles + 1];
QtMessageHandler g_previous = nullptr;

// Looks at each '?' in turn and accepts the first that is followed by digits and then ']' or '#'.
// In "live720?id=3 x?12]" the first has no digit behind it and is passed over, and the second
// gives 12. Returns -1 if no place fits.
int tile_of(const QString &line)
{
    for (qsizetype at = line.indexOf(QLatin1Char('?')); at >= 0;
         at = line.indexOf(QLatin1Char('?'), at + 1)) {
        qsizetype end = at + 1;
        int id = 0;
        // Reading stops as soon as the number passes kMaxTiles, so a long run of digits can't
        // overflow the int. "?99999]" stops at 999 with a digit next, and is rejected.
        while (end < line.size() && line.at(end).isDigit() && id <= kMaxTiles)
            id = id * 10 + line.at(end++).digitValue();
        if (end > at + 1 && end < line.size() &&
            (line.at(end) == QLatin1Char(']') || line.at(end) == QLatin1Char('#')) &&
            id <= kMaxTiles)
            return id;
    }
    return -1;
}

// Runs in whichever thread logs, so the counters are atomic. The text is counted in UTF-8 with one
// byte for the line end, and is not passed on to the previous handler: while this one is installed
// the messages are only counted.
void count_message(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const long long bytes = message.toUtf8().size() + 1;
    g_log_bytes.fetch_add(bytes);
    const int tile = tile_of(message);
    if (tile >= 0)
        g_tile_log_bytes[tile].fetch_add(bytes);
}

// ---- the device: one multipart stream per connection, 25 parts a second, stamped with its
// present time ------------------------------------------------------------------------------------

class Device : public QObject
{
public:
    // The clips are kept by reference and must outlive the device; main declares them first and
    // deletes the device before they go out of scope.
    Device(const TestClip &small, const TestClip &large) : m_small(small), m_large(large) {}

    // Has to run in the device's own thread, because the server, its sockets and the timer belong
    // to the thread that creates them. Port 0 lets the system choose a free port, and a return of
    // 0 means that listening failed.
    quint16 start()
    {
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server->nextPendingConnection()) {
                // Shared between the client list and the socket's handlers, so a client taken off
                // the list on disconnect stays valid for a handler that is still running.
                auto client = std::make_shared<Client>();
                client->socket = s;
                m_clients.append(client);
                connect(s, &QTcpSocket::readyRead, this, [this, client] { on_read(*client); });
                connect(s, &QTcpSocket::disconnected, this, [this, client] {
                    m_clients.removeAll(client);
                    client->socket->deleteLater();
                });
            }
        });
        auto *timer = new QTimer(this);
        // A coarse timer may be off by about 5 %, which at 40 ms would be 2 ms per frame and would
        // shift the stream's rate against its timestamps.
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, &Device::tick);
        timer->start(kFrameMs);
        return m_server->serverPort();
    }

    // Tiles with an id up to this get one picture per answer, then the answer ends.
    std::atomic<int> one_picture_upto{0};
    // Requests per tile id (written by the device thread).
    std::atomic<int> attempts[kMaxTiles + 1];

    void stop()
    {
        for (const auto &c : std::as_const(m_clients))
            c->socket->abort();
        m_clients.clear();
        delete m_server;
        m_server = nullptr;
    }

private:
    // State of one connection. It collects the request until the header is complete, then streams;
    // index counts the parts sent and gives both the packet to send and its timestamp. The id
    // stays -1 for a request without a usable one.
    struct Client
    {
        QTcpSocket *socket = nullptr;
        QByteArray request;
        bool streaming = false;
        bool large = false;
        int id = -1;
        bool closing = false;
        int index = 0;
        QDateTime start;
    };

    void on_read(Client &c)
    {
        // One request is served per connection; whatever arrives later is read and dropped so that
        // it doesn't pile up in the socket.
        if (c.streaming) {
            c.socket->readAll();
            return;
        }
        // A request may arrive in several pieces, so it is gathered until the blank line that ends
        // the header.
        c.request += c.socket->readAll();
        if (!c.request.contains("\r\n\r\n"))
            return;
        c.streaming = true;
        c.large = c.request.contains("/live1080");
        int id = -1;
        // If "id=" is absent, indexOf gives -1, the start becomes 2 and the test at >= 3 ends the
        // loop at once, leaving -1. For "id=12 " the id goes 1, then 12, and stops at the space.
        // The bound on id ends a long number before it can overflow.
        for (qsizetype at = c.request.indexOf("id=") + 3;
             at >= 3 && at < c.request.size() && std::isdigit(uchar(c.request.at(at))) &&
             id <= kMaxTiles;
             ++at)
            id = std::max(0, id) * 10 + (c.request.at(at) - '0');
        if (id >= 0 && id <= kMaxTiles) {
            // Counts requests that reached the device. Connections the proxy refuses never get
            // here and are counted by the proxy.
            attempts[id].fetch_add(1);
            c.id = id;
        }
        // The stream's time base. The part with index 25 is stamped exactly one second after this
        // moment, whatever the timer's jitter was.
        c.start = QDateTime::currentDateTimeUtc();
        c.socket->write("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; "
                        "boundary=myboundary\r\nConnection: close\r\n\r\n");
    }

    void tick()
    {
        for (const auto &client : std::as_const(m_clients)) {
            Client &c = *client;
            // A reader that falls behind is passed over once 8 MiB wait for it, which bounds the
            // memory. Its index stands still meanwhile, so it later gets the next packet in order
            // and the H.264 stream has no gap.
            if (!c.streaming || c.closing || c.socket->bytesToWrite() > 8 * 1024 * 1024)
                continue;
            // An index above 0 means the one picture went out on an earlier tick, so the answer
            // ends one frame time after it. The limit is read on each tick, so raising it also
            // ends streams that are already running.
            if (c.id >= 1 && c.id <= one_picture_upto.load() && c.index > 0) {
                // The answer's end: a closing part without picture, and the connection goes.
                c.closing = true;
                c.socket->write(
                    "--myboundary\r\nFramesize: null\r\nContent-Length: 2\r\n\r\n00\r\n");
                // Closes after the bytes still waiting have been written, so the closing part
                // reaches the reader. Until then the client stays in the list, and the closing
                // flag keeps later ticks from writing to it.
                c.socket->disconnectFromHost();
                continue;
            }
            const TestClip &clip = c.large ? m_large : m_small;
            // The clip repeats without end: with 50 packets, index 50 sends packet 0 again, two
            // seconds after the first time. The timestamp is taken from the unwrapped index and so
            // keeps rising across the seam.
            const int k = c.index % int(clip.packets.size());
            const QByteArray &payload = clip.packets.at(k);
            QByteArray part = "--myboundary\r\nContent-Type: frame/h264\r\nTimestamp: " +
                              c.start.addMSecs(qint64(c.index) * kFrameMs)
                                  .toString(QStringLiteral("yyyyMMddHHmmsszzz"))
                                  .toLatin1() +
                              "\r\n";
            if (clip.keys.at(k))
                part += "Keyframe: 1\r\n";
            part += "Fps: 25.00\r\nContent-Length: " + QByteArray::number(payload.size()) +
                    "\r\n\r\n" + payload + "\r\n";
            c.socket->write(part);
            ++c.index;
        }
    }

    const TestClip &m_small;
    const TestClip &m_large;
    QTcpServer *m_server = nullptr;
    QList<std::shared_ptr<Client>> m_clients;
};

// ---- one tile and what it shows
// ------------------------------------------------------------------

struct TileRecord
{
    Canvas *tile = nullptr;
    // The display thread already connected, so that repeated calls of hook() don't count a picture
    // twice. It turns null when that thread object is deleted.
    QPointer<new_display_thread> hooked;
    QMutex mutex;
    // Appended by the thread that emits the picture and read by the GUI thread, hence the lock.
    // The two lists below are filled and read in the GUI thread and need none.
    std::vector<qint64> pictures; // ms, guarded by mutex
    std::atomic<int> shown{0};
    std::vector<qint64> reports;                      // time reports, GUI thread
    std::vector<std::pair<qint64, QString>> statuses; // GUI thread

    // Can be called again and again: it does nothing while the tile has no display thread or still
    // has the one connected before, and connects to a new one otherwise.
    void hook()
    {
        new_display_thread *display = tile->get_display_thread();
        if (!display || display == hooked.data())
            return;
        hooked = display;
        // The direct connection runs the handler in the emitting thread, so the time is that of
        // the picture being handed over, not of the GUI thread getting round to it. The frame is
        // only tested for null and never kept. The handler uses this record, which therefore has
        // to outlive the display thread.
        QObject::connect(
            display, &new_display_thread::set_display_frame, display,
            [this](uint8_t *frame) {
                if (!frame)
                    return;
                shown.fetch_add(1);
                QMutexLocker locker(&mutex);
                pictures.push_back(now_ms());
            },
            Qt::DirectConnection);
    }

    // Times are appended as they occur, so the first that fits is the earliest. Returns -1 while
    // there is none, which the recovery loop takes as "not back yet".
    qint64 first_picture_after(qint64 at)
    {
        QMutexLocker locker(&mutex);
        for (qint64 t : pictures)
            if (t >= at)
                return t;
        return -1;
    }

    qint64 first_report_after(qint64 at) const
    {
        for (qint64 t : reports)
            if (t >= at)
                return t;
        return -1;
    }

    // The start counts and the end doesn't, so a message on the border of two adjoining spans is
    // counted once.
    int statuses_between(qint64 from, qint64 to) const
    {
        int n = 0;
        for (const auto &s : statuses)
            if (s.first >= from && s.first < to)
                ++n;
        return n;
    }

    // Pictures come in at about 25 a second per tile, 1500 a minute. Dropping the old ones after
    // each restart keeps the list, and with it the measured RSS, from growing with the length of
    // the run.
    void trim(qint64 before)
    {
        QMutexLocker locker(&mutex);
        pictures.erase(
            std::remove_if(pictures.begin(), pictures.end(), [&](qint64 t) { return t < before; }),
            pictures.end());
    }
};

// The display thread's pictures taken as a tile takes them, without painting them.
class Sink : public QObject
{
public:
    std::atomic<int> pictures{0};

    // Takes over what the display thread hands out: buffer references are released and consumed
    // frames deleted here, else they would add up for as long as the thread runs. Only non-null
    // frames count as pictures, as in TileRecord.
    void attach(new_display_thread *display)
    {
        connect(display, &new_display_thread::set_display_frame, this, [this](uint8_t *frame) {
            if (frame)
                pictures.fetch_add(1);
        });
        connect(display, &new_display_thread::release_display_buf, this,
                [](AVBufferRef *buf) { av_buffer_unref(&buf); });
        connect(display, &new_display_thread::delete_consumed_frame, this,
                [](Frame *f) { delete f; });
        m_display = display;
        // What a tile's paint report does: the next picture may come.
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            if (m_display)
                m_display->get_duration(0);
        });
        timer->start(10);
    }

private:
    // Becomes null when the thread object is deleted, so the timer stops calling into it.
    QPointer<new_display_thread> m_display;
};

struct Options
{
    int tiles = 16;
    int outage = 5;
    // Seconds from the start of one outage to the start of the next, so the outage is part of it.
    int period = 60;
    double minutes = 10;
    int cost_rounds = 2;
    int one_picture = 0;
    int window = 20;
    bool ffmpeg = true;
};

// Options are read in pairs of name and value. Text that isn't a number reads as 0 and is then
// raised to the option's minimum, so "--tiles x" gives 1 tile. An unknown name takes its value
// with it, and a name without a value at the end is ignored.
Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--no-ffmpeg") {
            o.ffmpeg = false;
            continue;
        }
        if (i + 1 >= argc)
            break;
        const QByteArray v = argv[++i];
        if (a == "--tiles")
            o.tiles = std::max(1, v.toInt());
        else if (a == "--outage")
            o.outage = std::max(1, v.toInt());
        else if (a == "--period")
            o.period = std::max(o.outage + 5, v.toInt());
        else if (a == "--minutes")
            o.minutes = std::max(0.5, v.toDouble());
        else if (a == "--cost-rounds")
            o.cost_rounds = std::max(0, v.toInt());
        else if (a == "--one-picture")
            o.one_picture = std::max(0, v.toInt());
        else if (a == "--window")
            o.window = std::max(2, v.toInt());
    }
    // Repeated because --period may come before --outage: "--period 10 --outage 20" passes the
    // first check against the default outage of 5 and is raised to 25 here.
    o.period = std::max(o.period, o.outage + 5);
    // Ids run up to the number of tiles and index arrays of kMaxTiles + 1 elements. The
    // one-picture count is limited after this, against the final number.
    o.tiles = std::min(o.tiles, kMaxTiles);
    o.one_picture = std::min(o.one_picture, o.tiles);
    return o;
}

// `ffmpeg -re` decoding the same streams to the tiles' size, for the length of a window.
struct FfmpegPeer
{
    std::vector<std::unique_ptr<QProcess>> runs;

    // One process per tile, with the large clip at odd places as on the wall. -re holds each to
    // the clip's own rate and -stream_loop -1 repeats it until stop() ends the process, so the
    // work is that of a live stream.
    void start(const Options &o, const TestClip &small, const TestClip &large)
    {
        for (int i = 0; i < o.tiles; ++i) {
            auto p = std::make_unique<QProcess>();
            const TestClip &clip = i % 2 ? large : small;
            p->start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                      QStringLiteral("error"), QStringLiteral("-threads"), QStringLiteral("1"),
                      QStringLiteral("-re"), QStringLiteral("-stream_loop"), QStringLiteral("-1"),
                      QStringLiteral("-f"), clip.format, QStringLiteral("-i"), clip.path,
                      QStringLiteral("-vf"),
                      QStringLiteral("scale=%1:%2,format=bgra").arg(kTileWidth).arg(kTileHeight),
                      QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
            runs.push_back(std::move(p));
        }
    }

    void stop()
    {
        // Asks first and kills after 3 s. The wait is also what puts the process's CPU time into
        // children_cpu_ms().
        for (auto &p : runs) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
        runs.clear();
    }
};

} // namespace

int main(int argc, char **argv)
{
    const Options o = parse(argc, argv);
    // The platform is chosen when QApplication is constructed, so this has to come first. A value
    // already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Http_singleton::instance()->set_log_level(1);
    g_previous = qInstallMessageHandler(count_message);

    std::printf("bench_live_wall: %d tiles (1280x720 and 1920x1080 H.264, 25 fps, %d ms buffer), "
                "outage %d s every %d s, %.1f min\n",
                o.tiles, kBufferMs, o.outage, o.period, o.minutes);
    const TestClip small = make_test_clip(QStringLiteral("h264"), 50, 1280, 720, 25);
    const TestClip large = make_test_clip(QStringLiteral("h264"), 50, 1920, 1080, 25);
    if (!small.isValid() || !large.isValid()) {
        std::printf("no clips: %s %s\n", qPrintable(small.error), qPrintable(large.error));
        return 1;
    }

    QThread deviceThread;
    auto *device = new Device(small, large);
    device->moveToThread(&deviceThread);
    deviceThread.start();
    quint16 devicePort = 0;
    // Creates the server in the device's thread and blocks until that is done, so the port is
    // known before the proxy is built on it. A blocking call to the caller's own thread would
    // deadlock, so the device must have been moved and its thread started by now.
    QMetaObject::invokeMethod(
        device, [&] { devicePort = device->start(); }, Qt::BlockingQueuedConnection);
    FaultProxy proxy(devicePort);
    if (!devicePort || !proxy.listen()) {
        std::printf("no loopback device\n");
        return 1;
    }

    QWidget wall;
    auto *grid = new QGridLayout(&wall);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    // The smallest square that holds the tiles sets the columns: 16 tiles give 4 by 4, 10 tiles
    // give 4 columns and 3 rows.
    const int columns = std::max(1, int(std::ceil(std::sqrt(double(o.tiles)))));
    std::vector<std::unique_ptr<TileRecord>> records;
    for (int i = 0; i < o.tiles; ++i) {
        auto record = std::make_unique<TileRecord>();
        auto *tile = new Canvas(&wall);
        record->tile = tile;
        // Stays valid when the vector grows, because the records are held by pointer and don't
        // move themselves.
        TileRecord *r = record.get();
        QObject::connect(tile, &Canvas::send_status_message, &wall,
                         [r](const QString &s) { r->statuses.emplace_back(now_ms(), s); });
        QObject::connect(tile, &Canvas::onchange_timestamp, &wall,
                         [r] { r->reports.push_back(now_ms()); });
        // The tiles connect to the proxy, not to the device, so an outage touches them alone. Ids
        // start at 1, hence the i + 1 wherever the per-tile counters are read.
        tile->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                               QString::number(proxy.port()), QStringLiteral("-1"),
                               QStringLiteral("/live%1?id=%2").arg(i % 2 ? 1080 : 720).arg(i + 1));
        tile->set_codec(QStringLiteral("h264"));
        tile->set_video_buffer(kBufferMs);
        tile->set_textoverlay(true);
        tile->set_send_timestamp(true);
        tile->setMinimumSize(kTileWidth, kTileHeight);
        grid->addWidget(tile, i / columns, i % columns);
        tile->setStream_start(true);
        records.push_back(std::move(record));
    }
    wall.show();

    const qint64 begin = now_ms();
    const qint64 total_ms = qint64(o.minutes * 60000);
    // Stops at the first tile that isn't live, so the tiles behind it are hooked on a later poll.
    // Once it returns true, each of them has been through hook().
    auto all_live = [&] {
        for (auto &r : records) {
            r->hook();
            if (!r->tile->is_first_frame_shown())
                return false;
        }
        return true;
    };
    // Gives up after 30 s and goes on with whatever tiles are live.
    while (!all_live() && now_ms() - begin < 30000)
        spin(50);
    std::printf("start: all tiles live after %lld ms\n", now_ms() - begin);

    // Steady state and the peer, side by side, before the first restart.
    const int steady_ms = std::min<qint64>(qint64(o.period - o.outage) * 1000 / 2, 20000);
    spin(2000);
    FfmpegPeer peer;
    if (o.ffmpeg)
        peer.start(o, small, large);
    const double cpu0 = cpu_ms();
    const double child0 = children_cpu_ms();
    int shown0 = 0;
    for (auto &r : records)
        shown0 += r->shown.load();
    spin(steady_ms);
    int shown1 = 0;
    for (auto &r : records)
        shown1 += r->shown.load();
    const double cpu1 = cpu_ms();
    peer.stop();
    // Read after the peer has stopped, since only ended children are counted, while cpu1 is read
    // before it so that stopping them isn't charged to the wall.
    const double child1 = children_cpu_ms();
    const double per_picture = (cpu1 - cpu0) / std::max(1, shown1 - shown0);
    // The peer's frames are not counted but taken from its pace: 16 tiles over 20000 ms at 40 ms
    // make 8000.
    const double peer_frames = double(o.tiles) * steady_ms / kFrameMs;
    const double peer_per_frame = o.ffmpeg ? (child1 - child0) / peer_frames : 0;
    const long rss_before = rss_mib();
    std::printf("steady: %.0f pictures/s shown, CPU %.3f ms per shown picture",
                (shown1 - shown0) * 1000.0 / steady_ms, per_picture);
    if (o.ffmpeg)
        std::printf(" (ffmpeg -re: %.3f ms per frame, %.2fx)", peer_per_frame,
                    peer_per_frame > 0 ? per_picture / peer_per_frame : 0.0);
    std::printf("\nRSS before the first restart: %ld MiB\n", rss_before);

    // A device that answers the first K tiles with one picture per answer, beside the wall's
    // normal streams, in interleaved rounds: all normal, then K short.
    if (o.one_picture > 0) {
        const int k = o.one_picture;
        const int normal = o.tiles - k;
        const int window_ms = o.window * 1000;
        struct Figures
        {
            double attempts = 0, log_bytes = 0, shown = 0;
        };
        // Per tile of the first K and of the others over one window; CPU in all.
        const auto measure = [&](Figures &shortTiles, Figures &normalTiles) {
            // The counters run on for the whole program, so a window's figures are the differences
            // between two readings. The first K places are ids 1 to K, the same tiles the device
            // gives short answers.
            std::vector<int> a0(o.tiles), s0(o.tiles);
            std::vector<long long> l0(o.tiles);
            for (int i = 0; i < o.tiles; ++i) {
                a0[i] = device->attempts[i + 1].load();
                l0[i] = g_tile_log_bytes[i + 1].load();
                s0[i] = records[i]->shown.load();
            }
            const double c0 = cpu_ms();
            spin(window_ms);
            const double cpu = cpu_ms() - c0;
            for (int i = 0; i < o.tiles; ++i) {
                Figures &f = i < k ? shortTiles : normalTiles;
                f.attempts += device->attempts[i + 1].load() - a0[i];
                f.log_bytes += double(g_tile_log_bytes[i + 1].load() - l0[i]);
                f.shown += records[i]->shown.load() - s0[i];
            }
            return cpu;
        };
        const double seconds = o.window;
        for (int round = 0; round < std::max(1, o.cost_rounds); ++round) {
            device->one_picture_upto.store(0);
            // Lets the tiles cut short in the round before return to steady streams.
            spin(3000);
            Figures allA, normalA;
            const double cpuA = measure(allA, normalA);
            const double normalCpu = cpuA / o.tiles;
            device->one_picture_upto.store(k);
            // The first few quick retries are not the steady state.
            spin(5000);
            Figures shortB, normalB;
            const double cpuB = measure(shortB, normalB);
            // With 16 tiles and K = 4, a full round of 8000 ms gives 500 ms per tile. If the mixed
            // round takes 6400 ms, the 12 normal tiles account for 6000 and each short one for
            // (6400 - 6000) / 4 = 100 ms. It rests on a normal tile costing the same in both
            // rounds.
            const double shortCpu = (cpuB - normalCpu * normal) / k;
            const auto line = [&](const char *what, const Figures &f, int tiles, double cpu) {
                std::printf("  %s tile: %.2f attempts/s, %.1f KiB log/min, %.1f pictures/s, CPU "
                            "%.1f %% of a core\n",
                            what, f.attempts / tiles / seconds,
                            f.log_bytes / tiles / 1024.0 / (seconds / 60.0),
                            f.shown / tiles / seconds, cpu / window_ms * 100.0);
            };
            std::printf("one picture per answer, round %d (%d of %d tiles, %d s windows):\n",
                        round + 1, k, o.tiles, o.window);
            line("one-picture", shortB, k, shortCpu);
            if (normal > 0)
                line("normal (same window)", normalB, normal, normalCpu);
            // The full round was measured in the same two groups, so their sums are the figures of
            // the whole wall.
            line("normal (all streaming)",
                 Figures{allA.attempts + normalA.attempts, allA.log_bytes + normalA.log_bytes,
                         allA.shown + normalA.shown},
                 o.tiles, normalCpu);
            std::fflush(stdout);
        }
        device->one_picture_upto.store(0);
        spin(3000);
    }

    std::vector<double> all_back;
    std::vector<double> all_report;
    std::vector<double> all_rate;
    std::vector<long> rss_after;
    int restart = 0;
    qint64 next = now_ms();
    long long log_before = g_log_bytes.load();
    const qint64 log_begin = now_ms();
    // A restart begins only if the outage and 8 s of recovery still fit: with 10 minutes and 5 s,
    // up to 587 s after the start. The first one runs in any case, so a short run has a result
    // too.
    while (now_ms() - begin + qint64(o.outage) * 1000 + 8000 < total_ms || restart == 0) {
        ++restart;
        const qint64 down = now_ms();
        proxy.setRefusing(true);
        spin(1000);
        const int refused1 = proxy.refusedCount();
        const qint64 at1 = now_ms();
        spin(o.outage * 1000 - 1000);
        const int refused2 = proxy.refusedCount();
        const qint64 up = now_ms();
        // The refusals after the first second, per second and tile: 64 over 4 s with 16 tiles make
        // 1.0. An outage of 1 s leaves almost no span, and the lower bound of 1 ms keeps the
        // division defined.
        const double rate =
            (refused2 - refused1) * 1000.0 / std::max<qint64>(1, up - at1) / o.tiles;
        proxy.setRefusing(false);
        // Until every tile is back (bounded), then the rest of the period.
        const qint64 deadline = up + 15000;
        // A tile is back when it has both shown a picture and reported a time since the device's
        // return; a picture alone is not enough.
        auto back = [&] {
            for (auto &r : records)
                if (r->first_report_after(up) < 0 || r->first_picture_after(up) < 0)
                    return false;
            return true;
        };
        while (!back() && now_ms() < deadline)
            spin(50);
        std::vector<double> to_picture;
        std::vector<double> to_report;
        int messages = 0;
        for (auto &r : records) {
            const qint64 p = r->first_picture_after(up);
            const qint64 t = r->first_report_after(up);
            // A tile that isn't back by the deadline adds no value, so the percentiles cover only
            // those that are; the printed "of N tiles" shows how many that was.
            if (p >= 0)
                to_picture.push_back(double(p - up));
            // Counted from the tile's own first picture: a picture at 900 ms and a report at 1000
            // give 100. A report that came before the picture counts as 0.
            if (p >= 0 && t >= 0)
                to_report.push_back(double(std::max<qint64>(0, t - p)));
            messages += r->statuses_between(down, now_ms());
        }
        spin(3000);
        const long rss = rss_mib();
        rss_after.push_back(rss);
        std::printf("restart %d: back to a picture p50/p95/max %.0f/%.0f/%.0f ms (%zu of %d "
                    "tiles); time report after it p50/p95/max %.0f/%.0f/%.0f ms; %.2f attempts "
                    "per tile per s after the first second; %.1f plugin messages per tile; RSS "
                    "%ld MiB\n",
                    restart, percentile(to_picture, 0.5), percentile(to_picture, 0.95),
                    percentile(to_picture, 1.0), to_picture.size(), o.tiles,
                    percentile(to_report, 0.5), percentile(to_report, 0.95),
                    percentile(to_report, 1.0), rate, double(messages) / o.tiles, rss);
        std::fflush(stdout);
        all_back.insert(all_back.end(), to_picture.begin(), to_picture.end());
        all_report.insert(all_report.end(), to_report.begin(), to_report.end());
        all_rate.push_back(rate);
        // Done only after this restart's figures have been taken, since they are searched for in
        // the same list.
        for (auto &r : records)
            r->trim(up);
        // Measured from the start of the outage, so the length of the recovery doesn't shift the
        // rhythm. If the recovery ran past this point, the next restart follows at once.
        next = down + qint64(o.period) * 1000;
        while (now_ms() < next && now_ms() - begin < total_ms)
            spin(std::min<qint64>(500, next - now_ms()));
    }
    while (now_ms() - begin < total_ms)
        spin(500);
    const double minutes = (now_ms() - log_begin) / 60000.0;
    const long rss_end = rss_mib();
    std::printf("total: %d restarts; back to a picture p50/p95/max %.0f/%.0f/%.0f ms; time report "
                "after it p50/p95/max %.0f/%.0f/%.0f ms; attempts per tile per s during outages "
                "max %.2f; log %.0f KiB per minute; RSS before %ld MiB, after the last recovery "
                "%ld MiB, at the end %ld MiB (%+.1f %%)\n",
                restart, percentile(all_back, 0.5), percentile(all_back, 0.95),
                percentile(all_back, 1.0), percentile(all_report, 0.5),
                percentile(all_report, 0.95), percentile(all_report, 1.0),
                all_rate.empty() ? 0.0 : *std::max_element(all_rate.begin(), all_rate.end()),
                (g_log_bytes.load() - log_before) / 1024.0 / std::max(0.01, minutes), rss_before,
                rss_after.empty() ? 0L : rss_after.back(), rss_end,
                100.0 * double(rss_end - rss_before) / double(std::max(1L, rss_before)));

    // The tiles' own cost: rounds of the wall live, then, with the wall's device away, the same
    // streams through display threads that hand their pictures to a sink instead of a tile.
    std::vector<double> with_tiles;
    std::vector<double> without_tiles;
    const int cost_ms = 10000;
    for (int round = 0; round < o.cost_rounds; ++round) {
        int a0 = 0;
        for (auto &r : records)
            a0 += r->shown.load();
        const double c0 = cpu_ms();
        spin(cost_ms);
        int a1 = 0;
        for (auto &r : records)
            a1 += r->shown.load();
        with_tiles.push_back((cpu_ms() - c0) / std::max(1, a1 - a0));

        // Keeps the tiles from getting pictures while the sinks are measured. The sinks connect to
        // the device's port directly and so aren't affected; the tiles' connection attempts still
        // are part of this window's CPU.
        proxy.setRefusing(true);
        // One sink per thread, as one tile per thread.
        std::vector<std::unique_ptr<Sink>> sinks;
        std::vector<QPointer<new_display_thread>> threads;
        for (int i = 0; i < o.tiles; ++i) {
            // The bench keeps only a QPointer to each thread and doesn't delete it; the loop after
            // set_stop() learns from the pointers turning null that they are gone.
            auto *d = new new_display_thread;
            d->set_name(QStringLiteral("sink%1").arg(i));
            d->set_buffer(kBufferMs);
            d->set_output_size(kTileWidth, kTileHeight, true, 0);
            sinks.push_back(std::make_unique<Sink>());
            sinks.back()->attach(d);
            d->init_stream_parser(
                QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(devicePort),
                QString(), QStringLiteral("/live%1?id=%2").arg(i % 2 ? 1080 : 720).arg(i), false,
                QStringLiteral("h264"), false, QString(), QString(), false, QString());
            d->start();
            threads.emplace_back(d);
        }
        spin(3000);
        auto sunk = [&] {
            int n = 0;
            for (auto &k : sinks)
                n += k->pictures.load();
            return n;
        };
        const int b0 = sunk();
        const double d0 = cpu_ms();
        spin(cost_ms);
        without_tiles.push_back((cpu_ms() - d0) / std::max(1, sunk() - b0));
        for (auto &d : threads)
            if (d)
                d->set_stop();
        const qint64 stopping = now_ms();
        // The sinks live until the end of the round, so what the stopping threads still hand out
        // is taken and released. The wait ends after 20 s even if a thread remains.
        while (std::any_of(threads.begin(), threads.end(),
                           [](const QPointer<new_display_thread> &d) { return !d.isNull(); }) &&
               now_ms() - stopping < 20000) {
            spin(20);
            // Carries out pending deleteLater() requests of this thread at once, so the pointers
            // can turn null without waiting for an outer event loop.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        proxy.setRefusing(false);
        spin(3000);
        std::printf("cost round %d: CPU per shown picture %.3f ms with tiles, %.3f ms through "
                    "display threads alone, %.2fx\n",
                    round + 1, with_tiles.back(), without_tiles.back(),
                    with_tiles.back() / std::max(0.001, without_tiles.back()));
        std::fflush(stdout);
    }
    if (!with_tiles.empty()) {
        double t = 0;
        double n = 0;
        for (size_t i = 0; i < with_tiles.size(); ++i) {
            t += with_tiles[i];
            n += without_tiles[i];
        }
        // The ratio of the sums, not the mean of the rounds' ratios: 1.0 and 3.0 ms against 0.8
        // and 2.0 ms give 4.0 / 2.8 = 1.43, so a round with dearer pictures weighs more.
        std::printf("tiles' own cost: %.2fx the display threads alone (%d interleaved rounds)\n",
                    t / std::max(0.001, n), o.cost_rounds);
    }

    // Stop: every tile and its threads go.
    const qint64 stop = now_ms();
    for (auto &r : records)
        r->tile->set_ending_now();
    std::vector<QPointer<new_display_thread>> displays;
    // Taken while the tiles still exist, as they can't be asked for their display thread once
    // deleted.
    for (auto &r : records)
        displays.emplace_back(r->tile->get_display_thread());
    // A deleted widget leaves its parent, so the wall doesn't delete it a second time. The records
    // stay, because the handlers connected in hook() still use them until the display threads are
    // gone.
    for (auto &r : records)
        delete r->tile;
    auto gone = [&] {
        return std::all_of(displays.begin(), displays.end(),
                           [](const QPointer<new_display_thread> &d) { return d.isNull(); });
    };
    while (!gone() && now_ms() - stop < 20000)
        spin(20);
    std::printf("stop: %lld ms\n", now_ms() - stop);
    proxy.close();
    // Runs in the device's thread, where its sockets live. The object is deleted from here only
    // after that thread has ended, so no tick can be running at the time.
    QMetaObject::invokeMethod(
        device, [device] { device->stop(); }, Qt::BlockingQueuedConnection);
    deviceThread.quit();
    deviceThread.wait();
    delete device;
    qInstallMessageHandler(g_previous);
    return 0;
}
