// Tile interaction figures: a PTZ hold against a driver answering after 50 ms and 300 ms (moves
// per second, most moves outstanding, release-to-stop time) and through the device's PTZ page
// answering after 300 ms (requests per second, overlaps), a 1920x1080 snapshot with its JPEG
// against ffmpeg encoding the same raw BGRA frame, and paint time of that picture in a 960x540
// tile, plain and at zoom level 2 with 4 magnifiers.
// Usage: bench_tile_interaction [--seconds S] (hold length, default 10).

#include "media/canvas.h"
#include "ptz/nativeptzinterface.h"
#include "tests/support/test_http_server.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QMutex>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void wait_ms(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void send_button(QWidget *w, QEvent::Type type, const QPoint &p)
{
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void send_wheel(QWidget *w, const QPoint &p, int delta)
{
    QWheelEvent e(QPointF(p), QPointF(w->mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}

class BenchPtz : public NativePTZInterface
{
public:
    explicit BenchPtz(int delay)
        : NativePTZInterface(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("1"), QString(), QString(), QStringLiteral("1"),
                             QStringLiteral("1"), QString(), false, false),
          delayMs(delay)
    {
        clock.start();
    }
    int do_PTZ(QString command, bool, float x, float y, float, int, int, int, int, int) override
    {
        if (command == QLatin1String("ContinuousMove")) {
            ++moves;
            if (x == 0 && y == 0)
                lastStopNs = clock.nsecsElapsed();
        }
        ++outstanding;
        maxOutstanding = std::max(maxOutstanding, outstanding);
        QTimer::singleShot(delayMs, this, [this] {
            --outstanding;
            emit send_request_finished(1);
        });
        return 1;
    }
    QString capabilities() override { return QStringLiteral("clic, area"); }
    int delayMs;
    int moves = 0;
    int outstanding = 0;
    int maxOutstanding = 0;
    qint64 lastStopNs = -1;
    QElapsedTimer clock;
};

class BenchCanvas : public Canvas
{
public:
    explicit BenchCanvas(int delay) : m_delay(delay) {}
    BenchPtz *driver = nullptr;

protected:
    NativePTZInterface *make_ptz_driver(const QString &, const QString &, const QString &) override
    {
        m_ptz_driver_name = QStringLiteral("bench");
        driver = new BenchPtz(m_delay);
        return driver;
    }

private:
    int m_delay;
};

QByteArray bgra_picture(int w, int h)
{
    QByteArray bytes(w * h * 4, Qt::Uninitialized);
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<quint32 *>(bytes.data() + qsizetype(y) * w * 4);
        for (int x = 0; x < w; ++x)
            row[x] = 0xff000000u | quint32((x * 255 / w) << 16) | quint32((y * 255 / h) << 8) |
                     quint32((x ^ y) & 0xff);
    }
    return bytes;
}

void feed(Canvas &tile, QByteArray &picture, int w, int h, int id)
{
    tile.setup_codecSize(w, h);
    tile.displayFrame(reinterpret_cast<uint8_t *>(picture.data()), w * 4, w, h,
                      QStringLiteral("2026-03-01 10:00:00"), QString(), false, id, 25.0, true);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void hold_run(int delay, int seconds, QByteArray &picture)
{
    BenchCanvas tile(delay);
    tile.set_player_mode();
    tile.set_eventtype_list({QStringLiteral("holdclic")});
    tile.set_event_mode(true);
    tile.set_ptz_adaptative_vector(true);
    tile.set_native_ptz(QStringLiteral("axis"), QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                        QStringLiteral("1"), QString(), QString(), 1.0, 1.0, QString());
    // A hand-fed tile starts no stream, so its driver is connected here.
    tile.connect_ptz_driver();
    tile.resize(960, 540);
    tile.show();
    tile.repaint(); // starts a stream without a source: its failure comes and goes first
    wait_ms(1000);
    feed(tile, picture, 1920, 1080, 1);
    tile.repaint();
    send_button(&tile, QEvent::MouseButtonPress, QPoint(900, 100));
    QElapsedTimer clock;
    clock.start();
    int i = 0;
    while (clock.elapsed() < seconds * 1000) {
        // The pointer keeps moving: every new aim is a new move.
        const QPoint p(100 + (i * 37) % 760, 60 + (i * 23) % 420);
        QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(tile.mapToGlobal(p)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&tile, &move);
        ++i;
        if (i % 4 == 0)
            feed(tile, picture, 1920, 1080, 1 + i / 4); // 25 pictures a second
        wait_ms(10);
    }
    const int moves = tile.driver->moves;
    const qint64 released = tile.driver->clock.nsecsElapsed();
    send_button(&tile, QEvent::MouseButtonRelease, QPoint(100, 60));
    wait_ms(100);
    std::printf("hold, driver answers after %d ms: %.1f moves/s, most outstanding %d, "
                "release-to-stop %.3f ms\n",
                delay, moves * 1000.0 / double(clock.elapsed()), tile.driver->maxOutstanding,
                (tile.driver->lastStopNs - released) / 1e6);
}

// The same hold through the device's PTZ page, answering after 300 ms.
void page_hold_run(int seconds, QByteArray &picture)
{
    constexpr int kAnswerMs = 300;
    TestHttpServer server;
    QMutex mutex;
    QList<qint64> arrivals;
    QElapsedTimer server_clock;
    server_clock.start();
    server.routeHandler(QStringLiteral("/ptz.php"), [&](const RecordedRequest &) {
        QMutexLocker locker(&mutex);
        arrivals.append(server_clock.elapsed());
        TestReply reply = TestReply::text("ok");
        reply.delayMs = kAnswerMs;
        return reply;
    });
    if (!server.listen())
        return;
    Canvas tile;
    tile.set_player_mode();
    tile.set_eventtype_list({QStringLiteral("holdclic")});
    tile.set_event_mode(true);
    tile.set_eventurl(server.baseUrl() + QStringLiteral("/ptz.php?id=1"));
    tile.set_session_key(QStringLiteral("k"));
    tile.resize(960, 540);
    tile.show();
    tile.repaint(); // starts a stream without a source: its failure comes and goes first
    wait_ms(1000);
    feed(tile, picture, 1920, 1080, 1);
    tile.repaint();
    send_button(&tile, QEvent::MouseButtonPress, QPoint(900, 100));
    QElapsedTimer clock;
    clock.start();
    int i = 0;
    while (clock.elapsed() < seconds * 1000) {
        const QPoint p(100 + (i * 37) % 760, 60 + (i * 23) % 420);
        QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(tile.mapToGlobal(p)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&tile, &move);
        ++i;
        wait_ms(10);
    }
    const double elapsed = double(clock.elapsed());
    send_button(&tile, QEvent::MouseButtonRelease, QPoint(100, 60));
    wait_ms(kAnswerMs + 200);
    QMutexLocker locker(&mutex);
    int overlaps = 0;
    for (int k = 1; k < arrivals.size(); ++k)
        if (arrivals.at(k) < arrivals.at(k - 1) + kAnswerMs)
            ++overlaps;
    std::printf("hold, page answers after %d ms: %.1f requests/s, %d overlapping requests of %d\n",
                kAnswerMs, arrivals.size() * 1000.0 / elapsed, overlaps, int(arrivals.size()));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int seconds = 10;
    const QStringList args = app.arguments();
    const int s = args.indexOf(QStringLiteral("--seconds"));
    if (s >= 0 && s + 1 < args.size())
        seconds = std::max(1, args.at(s + 1).toInt());

    QByteArray picture = bgra_picture(1920, 1080);
    hold_run(50, seconds, picture);
    hold_run(300, seconds, picture);
    page_hold_run(seconds, picture);

    // Snapshot of a 1920x1080 picture at full size with its JPEG, against ffmpeg.
    {
        Canvas tile;
        tile.set_player_mode();
        tile.resize(1920, 1080);
        tile.show();
        feed(tile, picture, 1920, 1080, 1);
        std::vector<double> ours;
        for (int r = 0; r < 5; ++r) {
            QElapsedTimer t;
            t.start();
            const QImage image = tile.get_snapshot();
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPG");
            ours.push_back(t.nsecsElapsed() / 1e6);
        }
        QTemporaryDir dir;
        const QString raw = dir.filePath(QStringLiteral("frame.bgra"));
        QFile f(raw);
        f.open(QIODevice::WriteOnly);
        f.write(picture);
        f.close();
        std::vector<double> theirs;
        for (int r = 0; r < 5; ++r) {
            QElapsedTimer t;
            t.start();
            QProcess ffmpeg;
            ffmpeg.start(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-loglevel"), QStringLiteral("error"),
                          QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                          QStringLiteral("-pix_fmt"), QStringLiteral("bgra"), QStringLiteral("-s"),
                          QStringLiteral("1920x1080"), QStringLiteral("-i"), raw,
                          QStringLiteral("-frames:v"), QStringLiteral("1"),
                          dir.filePath(QStringLiteral("out.jpg"))});
            if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
                break;
            theirs.push_back(t.nsecsElapsed() / 1e6);
        }
        const double a = percentile(ours, 0.5);
        const double b = percentile(theirs, 0.5);
        std::printf("snapshot 1920x1080 + JPEG: %.1f ms (median of 5); ffmpeg one JPEG: %.1f ms "
                    "(process included); ratio %.2f\n",
                    a, b, b > 0 ? a / b : 0.0);
    }

    // Paint time of the 1920x1080 picture in a 960x540 tile.
    {
        BenchCanvas tile(50);
        tile.set_player_mode();
        // A hand-fed tile has no display thread; the full-screen flag draws the picture all the
        // same (without it the tile draws only "No Video").
        tile.set_fullscreen(true);
        tile.set_video_buffer(500);
        tile.resize(960, 540);
        tile.show();
        tile.repaint(); // the first paint only clears, and starts a stream that has no source
        wait_ms(1000);  // whose failure must have come and gone before the pictures are fed
        feed(tile, picture, 1920, 1080, 1);
        QImage target(960, 540, QImage::Format_RGB32);
        std::vector<double> times;
        for (int r = 0; r < 300; ++r) {
            QElapsedTimer t;
            t.start();
            tile.render(&target);
            times.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("paint 1920x1080 in 960x540: p50 %.3f ms, p99 %.3f ms\n",
                    percentile(times, 0.5), percentile(times, 0.99));
    }

    // The same at zoom level 2 with 4 magnifiers of magnification about 3.
    {
        Canvas tile;
        tile.set_player_mode();
        tile.set_fullscreen(true);
        tile.set_video_buffer(500);
        tile.set_zoom(true);
        tile.resize(960, 540);
        tile.show();
        tile.repaint(); // the first paint only clears, and starts a stream that has no source
        wait_ms(1000);  // whose failure must have come and gone before the pictures are fed
        feed(tile, picture, 1920, 1080, 1);
        tile.repaint();
        // In the middle half, so that the zoomed view shows all four.
        const QRect bands[] = {
            {250, 145, 220, 120}, {490, 145, 220, 120}, {250, 275, 220, 120}, {490, 275, 220, 120}};
        for (const QRect &band : bands) {
            send_button(&tile, QEvent::MouseButtonPress, band.topLeft());
            for (const QPoint &p : {band.topLeft() + QPoint(6, 6), band.bottomRight()}) {
                QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(tile.mapToGlobal(p)),
                                 Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(&tile, &move);
            }
            send_button(&tile, QEvent::MouseButtonRelease, band.bottomRight());
            tile.repaint();
            for (int notch = 0; notch < 5; ++notch)
                send_wheel(&tile, band.center(), 120);
        }
        // The zoom last: magnifiers are drawn while it is on, but made while it is off.
        send_wheel(&tile, QPoint(480, 270), 120);
        feed(tile, picture, 1920, 1080, 2);
        QImage target(960, 540, QImage::Format_RGB32);
        std::vector<double> times;
        for (int r = 0; r < 300; ++r) {
            QElapsedTimer t;
            t.start();
            tile.render(&target);
            times.push_back(t.nsecsElapsed() / 1e6);
        }
        if (qEnvironmentVariableIsSet("BENCH_SAVE"))
            target.save(QString::fromLocal8Bit(qgetenv("BENCH_SAVE")));
        double magnification = 0;
        for (const CanvasMagnifier &m : tile.get_magnifiers())
            magnification = std::max(magnification, m.magnification);
        std::printf("paint 1920x1080 in 960x540 at zoom level %d with %d magnifiers (x%.2f): "
                    "p50 %.3f ms, p99 %.3f ms\n",
                    tile.get_zoom_level(), int(tile.get_magnifiers().size()), magnification,
                    percentile(times, 0.5), percentile(times, 0.99));
    }
    return 0;
}
