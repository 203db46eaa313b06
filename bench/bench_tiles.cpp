// Live tiles: N tiles of 640x360 H.264 at 25 fps with a buffer, in one window, fed over loopback.
// Prints per tile the pictures received and painted per second; overall the GUI thread's busy
// share, displayFrame and paint durations (p50/p99), allocations per displayed picture after
// warm-up, RSS, process CPU per picture, and the same streams through reader, decoder, scaler and
// display thread without tiles, in interleaved rounds, as a ratio. Then create/destroy cycles with
// pictures in flight: stop time p50/p99 and RSS, thread and live-tile counts against the start.
//
//   bench_tiles [--tiles N] [--seconds S] [--warmup S] [--rounds R] [--buffer MS] [--cycles C]
//   (defaults 16 tiles, 20 s per round, 5 s warm-up, 2 rounds, 1000 ms, 200 cycles;
//    the full run is --seconds 60 --rounds 2)
#include "core/http_singleton.h"
#include "media/canvas.h"
#include "media/frame.h"
#include "media/new_display_thread.h"
#include "tests/media/tst_streamparser_clips.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
}

// ---- allocation counting ----------------------------------------------------------------------

extern "C" {
// Entry points glibc exports to its own allocator. The replacements below go through them, since a
// malloc that called malloc would recurse without end.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
// Constant-initialised, so it is ready even for allocations made before dynamic initialisers run.
// It is never reset; a measurement is the difference between two reads.
std::atomic<unsigned long long> g_allocs{0};
inline void count_alloc()
{
    // Relaxed order is enough because the counter guards no other data and only the total matters.
    g_allocs.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" {
// Being defined in the executable, this also takes the calls of dynamically linked libraries such
// as Qt and FFmpeg, and of operator new, which gets its memory from malloc.
void *malloc(size_t size)
{
    count_alloc();
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size)
{
    count_alloc();
    return __libc_calloc(n, size);
}
// Growing a block counts as one allocation, even where the block can stay in place.
void *realloc(void *p, size_t size)
{
    count_alloc();
    return __libc_realloc(p, size);
}
// Not counted, but it has to be replaced along with the others so that blocks from the __libc_
// functions go back to the same allocator.
void free(void *p)
{
    __libc_free(p);
}
// Failure is reported through the return value and leaves the caller's pointer untouched.
int posix_memalign(void **out, size_t alignment, size_t size)
{
    count_alloc();
    void *p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
void *aligned_alloc(size_t alignment, size_t size)
{
    count_alloc();
    return __libc_memalign(alignment, size);
}
void *memalign(size_t alignment, size_t size)
{
    count_alloc();
    return __libc_memalign(alignment, size);
}
}

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
// Has to agree with the 25 fps given to make_test_clip and with the Fps header in tick(), as 1000
// / 25 = 40.
constexpr int kFrameMs = 40;

// User plus system time of the whole process in milliseconds, all threads together. The loopback
// server is therefore part of the figure in both halves of a round, and callers use only
// differences.
double cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 +
           usage.ru_stime.tv_sec * 1000.0 + usage.ru_stime.tv_usec / 1000.0;
}

// The second field of statm is the resident size in pages. With 4096-byte pages, 25,000 pages give
// 25,000 * 4 = 100,000 KiB. An unreadable file gives 0.
long rss_kib()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Linux keeps one directory per live thread under /proc/self/task, so counting them also finds
// threads started by libraries.
int thread_count()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// Rounds to the nearest rank instead of interpolating. For 100 values, p = 0.99 gives 0.99 * 99 +
// 0.5 = 98.51, so index 98. The list is taken by value because sorting must not reorder the
// caller's samples; an empty list gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[i];
}

// ---- the loopback device: one multipart stream per connection, 25 parts per second ------------

class StreamServer : public QObject
{
public:
    // Only a reference to the clip is kept, so the clip must outlive the server. main() declares
    // it first and deletes the server before returning.
    explicit StreamServer(const TestClip &clip) : m_clip(clip) {}

    // Has to run in the server's own thread, after moveToThread: the listening socket and the
    // timer are created here and belong to the thread that creates them. Port 0 lets the system
    // pick a free one, which is returned.
    quint16 start()
    {
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // drained.
            while (QTcpSocket *s = m_server->nextPendingConnection()) {
                m_clients.append({s, QByteArray(), false, 0, QDateTime::currentDateTimeUtc()});
                connect(s, &QTcpSocket::readyRead, this, [this, s] { on_read(s); });
                // The entry goes before the socket does, so tick() never writes to a deleted
                // socket. The deletion is deferred because this runs inside a signal of that same
                // socket.
                connect(s, &QTcpSocket::disconnected, this, [this, s] {
                    for (int i = 0; i < m_clients.size(); ++i)
                        if (m_clients[i].socket == s)
                            m_clients.removeAt(i);
                    s->deleteLater();
                });
            }
        });
        auto *timer = new QTimer(this);
        // A coarse timer may be off by about 5 % of its interval, which would shift the picture
        // rate being measured.
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, &StreamServer::tick);
        timer->start(kFrameMs);
        return m_server->serverPort();
    }

private:
    // The index counts the parts written to this client and drives both the position in the clip
    // and the timestamp.
    struct Client
    {
        QTcpSocket *socket;
        QByteArray request;
        bool streaming;
        int index;
        QDateTime start;
    };

    // Gathers the request until the blank line that ends its headers, which may take several
    // reads, then answers once. The path is not looked at, so every client gets the same clip
    // whatever its query says.
    void on_read(QTcpSocket *s)
    {
        for (Client &c : m_clients) {
            if (c.socket != s || c.streaming)
                continue;
            c.request += s->readAll();
            if (!c.request.contains("\r\n\r\n"))
                return;
            c.streaming = true;
            // Replaces the time of connecting, so that the first part is stamped with the moment
            // the stream was asked for.
            c.start = QDateTime::currentDateTimeUtc();
            s->write("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; "
                     "boundary=myboundary\r\nConnection: close\r\n\r\n");
        }
    }

    void tick()
    {
        for (Client &c : m_clients) {
            if (!c.streaming)
                continue;
            // A slow reader gets no more than a second queued.
            if (c.socket->bytesToWrite() > 4 * 1024 * 1024)
                continue;
            // The clip loops while time runs on. With 250 packets, index 250 sends packet 0 again,
            // stamped 250 * 40 = 10,000 ms after the start.
            const int k = c.index % int(m_clip.packets.size());
            const QByteArray &payload = m_clip.packets.at(k);
            QByteArray part = "--myboundary\r\nContent-Type: frame/h264\r\nTimestamp: " +
                              c.start.addMSecs(qint64(c.index) * kFrameMs)
                                  .toString(QStringLiteral("yyyyMMddHHmmsszzz"))
                                  .toLatin1() +
                              "\r\n";
            if (m_clip.keys.at(k))
                part += "Keyframe: 1\r\n";
            // Content-Length covers the payload alone; the line break after it belongs to the
            // multipart framing.
            part += "Fps: 25.00\r\nContent-Length: " + QByteArray::number(payload.size()) +
                    "\r\n\r\n" + payload + "\r\n";
            c.socket->write(part);
            // Reached only after a write, so a client passed over for its backlog gets the same
            // picture on a later tick. Its stream is delayed but has no gap that would break
            // decoding.
            ++c.index;
        }
    }

    const TestClip &m_clip;
    QTcpServer *m_server = nullptr;
    QList<Client> m_clients;
};

// ---- GUI thread accounting --------------------------------------------------------------------

class BenchApplication : public QApplication
{
public:
    using QApplication::QApplication;

    // Times event deliveries. A nested delivery already lies within the time of the one around it,
    // so only the outermost adds to the busy sum. Tiles are timed at any depth, because their
    // paint events arrive while the window's own update is being handled.
    bool notify(QObject *receiver, QEvent *event) override
    {
        // The receiver may be gone once the event has been delivered.
        const bool tile = m_recording && qobject_cast<Canvas *>(receiver);
        const QEvent::Type type = event->type();
        const bool outermost = m_depth == 0;
        // Nested events for other receivers need no figures, so they skip the clock and only keep
        // the depth right.
        if (!outermost && !tile) {
            ++m_depth;
            const bool result = QApplication::notify(receiver, event);
            --m_depth;
            return result;
        }
        ++m_depth;
        const qint64 start = m_clock.nsecsElapsed();
        const bool result = QApplication::notify(receiver, event);
        const double ms = (m_clock.nsecsElapsed() - start) / 1e6;
        --m_depth;
        if (outermost) {
            m_busy_ms += ms;
            m_max_event_ms = std::max(m_max_event_ms, ms);
        }
        if (tile) {
            // The receiver serves here as a key and is not dereferenced, which holds even if the
            // event destroyed it.
            if (type == QEvent::Paint) {
                m_paint_ms.push_back(ms);
                ++m_paints[receiver];
            } else if (type == QEvent::MetaCall) {
                // A queued slot call arrives as a MetaCall event, so each queued call to a tile
                // lands in this list, whichever slot it is for.
                m_call_ms.push_back(ms);
            }
        }
        return result;
    }

    // Starts a measuring window by dropping all earlier sums. The restarted clock also gives
    // main() the wall time of the window. The depth is left alone, since it tracks deliveries in
    // progress and not a figure.
    void start_window()
    {
        m_clock.start();
        m_busy_ms = 0;
        m_max_event_ms = 0;
        m_paint_ms.clear();
        m_call_ms.clear();
        m_paints.clear();
        m_recording = true;
    }

    QElapsedTimer m_clock;
    int m_depth = 0;
    double m_busy_ms = 0;
    double m_max_event_ms = 0;
    // Gates only the per-tile figures. Busy time keeps adding up afterwards, so main() must read
    // it before it spins again.
    bool m_recording = false;
    std::vector<double> m_paint_ms;
    std::vector<double> m_call_ms;
    QHash<QObject *, int> m_paints;
};

// Stand-in for a tile without a widget: takes the display thread's pictures and releases them.
class Sink : public QObject
{
public:
    std::atomic<int> pictures{0};

    // Connect before the display thread is started, or early pictures would be neither counted nor
    // released. With the sink as context, the handlers run in the sink's thread and end with the
    // sink.
    void attach(new_display_thread *display)
    {
        connect(display, &new_display_thread::set_display_frame, this,
                [this](uint8_t *, int, int, int, QString, QString, bool, int, double, bool,
                       AVBufferRef *) { pictures.fetch_add(1); });
        // av_buffer_unref wants the address of the pointer; it clears the lambda's own copy and
        // drops the reference handed over.
        connect(display, &new_display_thread::release_display_buf, this,
                [](AVBufferRef *buf) { av_buffer_unref(&buf); });
        // The sink becomes the owner of frames passed this way and has to delete them.
        connect(display, &new_display_thread::delete_consumed_frame, this,
                [](Frame *f) { delete f; });
        m_display = display;
        // What a tile's paint report does: the next picture may come.
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            if (m_display)
                m_display->get_duration(0);
        });
        // Four reports per 40 ms picture interval, so waiting for a report hardly holds back the
        // next picture.
        timer->start(10);
    }

private:
    // Becomes null when the display thread object is deleted, while the timer above is still
    // running.
    QPointer<new_display_thread> m_display;
};

// Runs the event loop for the given time instead of sleeping, so that paints, timers and queued
// signals go on being handled.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Options
{
    int tiles = 16;
    int seconds = 20;
    int warmup = 5;
    int rounds = 2;
    int buffer = 1000;
    int cycles = 200;
};

// All stream settings are made before the tile is shown. The window is its parent, but callers
// delete the tile themselves because its lifetime is what they measure.
Canvas *make_tile(QWidget *window, int i, quint16 port, int buffer)
{
    auto *tile = new Canvas(window);
    tile->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                           QString::number(port), QStringLiteral("-1"),
                           QStringLiteral("/live?cam=%1&id=%1").arg(i));
    tile->set_codec(QStringLiteral("h264"));
    tile->set_video_buffer(buffer);
    tile->set_textoverlay(true);
    // Fills a grid of 4 by 4. Tile 6 goes to column 2, row 1, at (1280, 360), and tile 16 would
    // land on tile 0 again.
    tile->setGeometry((i % 4) * kWidth, (i / 4 % 4) * kHeight, kWidth, kHeight);
    tile->show();
    return tile;
}

// Sums over all rounds, divided only when printed, so that each picture weighs the same whichever
// round it came from. CPU time is in milliseconds.
struct RoundFigures
{
    double seconds = 0;
    long pictures = 0;
    double cpu = 0;
    unsigned long long allocs = 0;
};

} // namespace

// Each round measures the tiles first and then the bare display threads, one after the other, so
// that neither half's CPU time contains the other's.
int main(int argc, char **argv)
{
    // Qt picks its platform plugin when the application object is constructed, so the variable has
    // to be set before that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Options o;
    // Arguments are read in pairs: an unknown name is skipped with its value and a last name
    // without a value is ignored. Text that is no number reads as 0 and is then raised to the
    // option's minimum, so "--seconds x" gives 2.
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray a = argv[i];
        const int v = atoi(argv[i + 1]);
        if (a == "--tiles")
            o.tiles = std::clamp(v, 1, 16);
        else if (a == "--seconds")
            o.seconds = std::max(2, v);
        else if (a == "--warmup")
            o.warmup = std::max(1, v);
        else if (a == "--rounds")
            o.rounds = std::max(1, v);
        else if (a == "--buffer")
            o.buffer = std::max(0, v);
        else if (a == "--cycles")
            o.cycles = std::max(0, v);
    }
    BenchApplication app(argc, argv);
    Http_singleton::instance()->set_log_level(0);

    const TestClip clip = make_test_clip(QStringLiteral("h264"), 250, kWidth, kHeight, 25);
    if (!clip.isValid()) {
        std::fprintf(stderr, "clip: %s\n", qPrintable(clip.error));
        return 1;
    }
    QThread serverThread;
    // Created without a parent, since an object with a parent cannot be moved to another thread.
    auto *server = new StreamServer(clip);
    server->moveToThread(&serverThread);
    serverThread.start();
    quint16 port = 0;
    // Blocks until start() has run, so the port is set before use and the captured references stay
    // valid. This works only because the server lives in another thread; in the same one it would
    // deadlock.
    QMetaObject::invokeMethod(
        server, [&] { port = server->start(); }, Qt::BlockingQueuedConnection);

    std::printf("bench_tiles: %d tiles %dx%d H.264 25 fps, buffer %d ms, %d rounds of %d s "
                "(warm-up %d s)\n",
                o.tiles, kWidth, kHeight, o.buffer, o.rounds, o.seconds, o.warmup);
    // Taken once the clip and the server thread exist, so neither counts as growth later.
    const long rss_start = rss_kib();
    const int threads_start = thread_count();
    const int count_start = Http_singleton::instance()->get_display_count();

    QWidget window;
    // Rows are rounded up: 5 tiles give (5 + 3) / 4 = 2 rows, a height of 720.
    window.resize(4 * kWidth, ((o.tiles + 3) / 4) * kHeight);
    window.show();

    RoundFigures with_tiles;
    RoundFigures without;
    std::vector<double> per_tile_received(size_t(o.tiles), 0);
    std::vector<double> per_tile_painted(size_t(o.tiles), 0);
    double busy_ms = 0;
    double wall_ms = 0;
    double max_event_ms = 0;
    std::vector<double> paints;
    std::vector<double> calls;
    long rss_after_first_round = 0;

    for (int round = 0; round < o.rounds; ++round) {
        // Tiles.
        std::vector<Canvas *> tiles;
        for (int i = 0; i < o.tiles; ++i)
            tiles.push_back(make_tile(&window, i, port, o.buffer));
        // Keeps connecting, the filling of the buffer and first-time allocations out of the
        // measured window.
        spin(o.warmup * 1000);
        std::vector<int> released0;
        // The released-buffer count runs for the life of a tile, so its value after the warm-up is
        // the zero point.
        for (Canvas *t : tiles)
            released0.push_back(t->get_buffers_released());
        app.start_window();
        const double cpu0 = cpu_ms();
        const unsigned long long allocs0 = g_allocs.load();
        spin(o.seconds * 1000);
        const double wall = app.m_clock.nsecsElapsed() / 1e6;
        app.m_recording = false;
        with_tiles.cpu += cpu_ms() - cpu0;
        with_tiles.allocs += g_allocs.load() - allocs0;
        with_tiles.seconds += wall / 1000.0;
        busy_ms += app.m_busy_ms;
        wall_ms += wall;
        max_event_ms = std::max(max_event_ms, app.m_max_event_ms);
        // Samples of all rounds are pooled, so the percentiles are taken over the whole run and
        // not averaged per round.
        paints.insert(paints.end(), app.m_paint_ms.begin(), app.m_paint_ms.end());
        calls.insert(calls.end(), app.m_call_ms.begin(), app.m_call_ms.end());
        for (int i = 0; i < o.tiles; ++i) {
            const int got = tiles[size_t(i)]->get_buffers_released() - released0[size_t(i)];
            with_tiles.pictures += got;
            // Each round adds its share of the mean. With 2 rounds, 500 pictures in 20 s add 500 /
            // 20 / 2 = 12.5, and two such rounds make 25 per second.
            per_tile_received[size_t(i)] += got / (wall / 1000.0) / o.rounds;
            per_tile_painted[size_t(i)] +=
                app.m_paints.value(tiles[size_t(i)]) / (wall / 1000.0) / o.rounds;
        }
        // Has to follow the paint lookup above, which uses the tile addresses as keys. A later
        // round may reuse an address, but start_window() empties the table.
        for (Canvas *t : tiles)
            delete t;
        spin(500);
        // Later rounds repeat the same work, so growth from here to the end of the rounds tells
        // more than growth from the start.
        if (round == 0)
            rss_after_first_round = rss_kib();

        // The same streams without tiles.
        std::vector<std::unique_ptr<Sink>> sinks;
        // Only watches the threads. Nothing here deletes them; a null pointer tells that one is
        // gone.
        std::vector<QPointer<new_display_thread>> displays;
        for (int i = 0; i < o.tiles; ++i) {
            auto *d = new new_display_thread;
            d->set_name(QStringLiteral("bare%1").arg(i));
            d->set_buffer(o.buffer);
            auto sink = std::make_unique<Sink>();
            sink->attach(d);
            d->init_stream_parser(
                QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(port),
                QStringLiteral("-1"), QStringLiteral("/live?bare=%1").arg(i), false,
                QStringLiteral("h264"), false, QString(), QString(), false, QString());
            // The size of a tile, so that both halves ask for the same scaling work.
            d->set_output_size(kWidth, kHeight, true, 0);
            d->start();
            displays.push_back(d);
            sinks.push_back(std::move(sink));
        }
        spin(o.warmup * 1000);
        long sink0 = 0;
        for (auto &s : sinks)
            sink0 += s->pictures.load();
        const double bcpu0 = cpu_ms();
        const unsigned long long ballocs0 = g_allocs.load();
        QElapsedTimer bwall;
        bwall.start();
        spin(o.seconds * 1000);
        without.cpu += cpu_ms() - bcpu0;
        without.allocs += g_allocs.load() - ballocs0;
        without.seconds += bwall.elapsed() / 1000.0;
        long sink1 = 0;
        for (auto &s : sinks)
            sink1 += s->pictures.load();
        without.pictures += sink1 - sink0;
        // All are told to stop before any is waited for, so they wind down side by side.
        for (auto &d : displays)
            if (d)
                d->set_stop();
        QElapsedTimer gone;
        gone.start();
        // Spins, because queued signals and deferred deletions need a running event loop. The
        // limit of 10 s keeps one stuck thread from hanging the program.
        while (gone.elapsed() < 10000 &&
               std::any_of(displays.begin(), displays.end(), [](auto &d) { return !d.isNull(); }))
            spin(20);
        // The sinks go last, so that buffers and frames handed over during the stop still find a
        // receiver to release them.
        sinks.clear();
    }

    std::printf("\nper tile: pictures received / painted per second\n");
    for (int i = 0; i < o.tiles; ++i)
        std::printf("  tile %2d: %5.2f / %5.2f\n", i, per_tile_received[size_t(i)],
                    per_tile_painted[size_t(i)]);
    const double cpu_tile = with_tiles.pictures ? with_tiles.cpu / with_tiles.pictures : 0;
    const double cpu_bare = without.pictures ? without.cpu / without.pictures : 0;
    std::printf("GUI thread busy: %.1f %% of one core; longest event %.1f ms\n",
                100.0 * busy_ms / std::max(1.0, wall_ms), max_event_ms);
    std::printf("displayFrame call p50/p99: %.3f / %.3f ms; paint p50/p99: %.3f / %.3f ms\n",
                percentile(calls, 0.5), percentile(calls, 0.99), percentile(paints, 0.5),
                percentile(paints, 0.99));
    std::printf("allocations per displayed picture: tiles %.1f, without tiles %.1f\n",
                with_tiles.pictures ? double(with_tiles.allocs) / with_tiles.pictures : 0,
                without.pictures ? double(without.allocs) / without.pictures : 0);
    // The ratio is the price of the widgets: 1.25 means a picture in a tile costs a quarter more
    // CPU than through the bare display thread.
    std::printf("process CPU per picture: tiles %.3f ms (%ld pictures), without tiles %.3f ms "
                "(%ld pictures), ratio %.2f\n",
                cpu_tile, with_tiles.pictures, cpu_bare, without.pictures,
                cpu_bare > 0 ? cpu_tile / cpu_bare : 0);
    std::printf("RSS: start %ld KiB, after the first round %ld KiB, end of rounds %ld KiB\n",
                rss_start, rss_after_first_round, rss_kib());

    // Create and destroy with pictures in flight.
    if (o.cycles > 0) {
        // Fresh baselines after the rounds, so memory and threads that the rounds left behind do
        // not count against the cycles.
        const long rss0 = rss_kib();
        const int threads0 = thread_count();
        const int count0 = Http_singleton::instance()->get_display_count();
        std::vector<double> stops;
        int without_picture = 0;
        for (int c = 0; c < o.cycles; ++c) {
            // Even cycles run without a buffer and odd ones with it, so deletion is tried in both
            // modes.
            Canvas *tile = make_tile(&window, c % 16, port, c % 2 ? o.buffer : 0);
            QElapsedTimer wait;
            wait.start();
            // Waits for a first picture so that the deletion meets a running stream. A cycle that
            // gets none within 5 s is counted and carries on.
            while (!tile->is_first_frame_shown() && wait.elapsed() < 5000)
                spin(5);
            if (!tile->is_first_frame_shown())
                ++without_picture;
            // Waits 40 to 120 ms, 100 ms for cycle 3, so that deletions do not all come equally
            // long after the first picture.
            spin(40 + (c % 5) * 20);
            QElapsedTimer stop;
            stop.start();
            // Only the destructor is timed. Work it leaves to other threads shows up in the counts
            // taken after the wait below.
            delete tile;
            stops.push_back(stop.nsecsElapsed() / 1e6);
        }
        spin(1500);
        // The cycle count is above 0 here and each cycle adds one stop time, so max_element has an
        // element to point to.
        std::printf("\n%d create/destroy cycles (%d without a picture in 5 s): stop p50/p99/max "
                    "%.2f / %.2f / %.2f ms\n",
                    o.cycles, without_picture, percentile(stops, 0.5), percentile(stops, 0.99),
                    *std::max_element(stops.begin(), stops.end()));
        std::printf("  RSS %ld -> %ld KiB, threads %d -> %d, live tiles %d -> %d\n", rss0,
                    rss_kib(), threads0, thread_count(), count0,
                    Http_singleton::instance()->get_display_count());
    }
    std::printf("since start: threads %d -> %d, live tiles %d -> %d\n", threads_start,
                thread_count(), count_start, Http_singleton::instance()->get_display_count());

    // The server's sockets and timer belong to its thread, so it is deleted there. This must come
    // before quit(): without a running event loop the blocking call would never return.
    QMetaObject::invokeMethod(
        server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    // Destroying a QThread that still runs aborts the process, so its end is awaited before it
    // leaves scope.
    serverThread.wait();
    return 0;
}
