// The PTZ drivers and the device page control on loopback, against a camera double answering
// every request after a fixed delay:
//  - a 100 Hz stream of joystick vectors for S seconds (camera answering in 20 ms), then a stop:
//    requests on the wire per second, the most requests in flight at once, vectors that never
//    reached the wire, and the time from the stop to its arrival;
//  - a stop refused during a 1 s reply (R rounds): the time from the stop to its arrival.
// Target: one request in flight, the final stop always on the wire within the retry delay plus
// one reply time.
//
//   bench_ptz_drivers [--seconds S] [--rounds R]
#include "bench/ptz_loopback_camera.h"
#include "core/http_singleton.h"
#include "ptz/axisptz.h"
#include "ptz/hanwhaptz.h"
#include "ptz/hikptz.h"
#include "ptz/ptzctrlweb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSet>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

constexpr int kMoveIntervalMs = 10; // 100 Hz
constexpr int kFastReplyMs = 20;
constexpr int kSlowReplyMs = 1000;
constexpr int kWaitLimitMs = 5000;

void spin_until(const std::function<bool()> &done, int limit_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// One steering path: sends a vector, and says how a vector looks on the wire.
struct Path
{
    const char *name;
    std::function<void(int x, int y)> send;
    std::function<QByteArray(int x, int y)> marker;
    int retry_ms;
};

qint64 arrival_of(LoopbackCamera &camera, size_t from, const QByteArray &marker)
{
    for (const auto &arrival : camera.arrivals(from))
        if (arrival.target.contains(marker) || arrival.body.contains(marker))
            return arrival.ns;
    return -1;
}

void run_path(const Path &path, LoopbackCamera &camera, int seconds, int rounds)
{
    camera.set_delay_ms(kFastReplyMs);
    spin_until([] { return false; }, 300); // probes and first replies
    spin_until([&camera] { return camera.in_flight() == 0; }, kWaitLimitMs);
    camera.clear();
    const size_t start_index = camera.count();
    const int vectors = seconds * 1000 / kMoveIntervalMs;
    const qint64 start = now_ns();
    for (int i = 0; i < vectors; ++i) {
        const qint64 due = start + qint64(i) * kMoveIntervalMs * 1000000;
        spin_until([due] { return now_ns() >= due; }, kMoveIntervalMs + 5);
        path.send(1 + i % 90, 1 + (i / 90) % 90);
    }
    const qint64 stream_ns = now_ns() - start;
    const size_t before_stop = camera.count();
    const qint64 stop_at = now_ns();
    path.send(0, 0);
    qint64 stop_arrival = -1;
    spin_until(
        [&] { return (stop_arrival = arrival_of(camera, before_stop, path.marker(0, 0))) >= 0; },
        kWaitLimitMs);
    QSet<QByteArray> seen;
    int wire = 0;
    for (const auto &arrival : camera.arrivals(start_index)) {
        if (arrival.ns > stop_at)
            break;
        ++wire;
        for (int i = 0; i < vectors; ++i) {
            const QByteArray m = path.marker(1 + i % 90, 1 + (i / 90) % 90);
            if (arrival.target.contains(m) || arrival.body.contains(m)) {
                seen.insert(m);
                break;
            }
        }
    }
    std::printf("%s\n", path.name);
    std::printf("  stream: %.1f requests/s on the wire, at most %d in flight, %d of %d vectors "
                "dropped\n",
                wire / (stream_ns / 1e9), camera.max_in_flight(), vectors - int(seen.size()),
                vectors);
    if (stop_arrival < 0)
        std::printf("  final stop: NEVER on the wire\n");
    else
        std::printf("  final stop on the wire after %.1f ms (retry %d ms + reply %d ms)\n",
                    (stop_arrival - stop_at) / 1e6, path.retry_ms, kFastReplyMs);

    camera.set_delay_ms(kSlowReplyMs);
    std::vector<double> refused;
    for (int round = 0; round < rounds; ++round) {
        spin_until([] { return false; }, kSlowReplyMs + 200);
        path.send(50, 50);
        spin_until([] { return false; }, 50);
        const size_t from = camera.count();
        const qint64 at = now_ns();
        path.send(0, 0);
        qint64 arrived = -1;
        spin_until([&] { return (arrived = arrival_of(camera, from, path.marker(0, 0))) >= 0; },
                   kWaitLimitMs);
        refused.push_back(arrived < 0 ? -1 : (arrived - at) / 1e6);
    }
    std::printf("  stop refused during a %d ms reply, on the wire after:", kSlowReplyMs);
    for (double ms : refused)
        std::printf(" %.1f ms", ms);
    std::printf(" (retry %d ms + reply %d ms)\n", path.retry_ms, kSlowReplyMs);
    spin_until([] { return false; }, kSlowReplyMs + 200);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 10;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::max(1, atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::max(1, atoi(argv[i + 1]));
    }
    Http_singleton::instance()->set_log_level(0);
    LoopbackCamera camera;
    const QString port = QString::number(camera.port());
    std::printf("%d s of joystick vectors at 100 Hz, camera answering in %d ms\n", seconds,
                kFastReplyMs);
    {
        HikPtz hik(QStringLiteral("http"), QStringLiteral("127.0.0.1"), port, {}, {}, {}, {},
                   QStringLiteral("1"), true, false);
        run_path({"Hikvision",
                  [&](int x, int y) {
                      hik.do_PTZ(QStringLiteral("Joystick_ContinuousMove"), false, float(x),
                                 float(y), 0, -1, -1, 1, -1, -1);
                  },
                  [](int x, int y) {
                      return "<pan>" + QByteArray::number(x) + "</pan><tilt>" +
                             QByteArray::number(y) + "</tilt>";
                  },
                  HikPtz::kSecurityStopDelayMs},
                 camera, seconds, rounds);
    }
    {
        AxisPtz axis(QStringLiteral("http"), QStringLiteral("127.0.0.1"), port, {}, {}, {}, {},
                     QStringLiteral("1"), true, false);
        run_path({"Axis",
                  [&](int x, int y) {
                      axis.do_PTZ(QStringLiteral("Joystick_ContinuousMove"), false, float(x),
                                  float(y), 0, -1, -1, 1, -1, -1);
                  },
                  [](int x, int y) {
                      return "continuouspantiltmove=" + QByteArray::number(x) + "," +
                             QByteArray::number(y) + "&";
                  },
                  AxisPtz::kSecurityStopDelayMs},
                 camera, seconds, rounds);
    }
    {
        Hanwhaptz hanwha(QStringLiteral("http"), QStringLiteral("127.0.0.1"), port, {}, {}, {}, {},
                         QStringLiteral("1"), true, false);
        run_path({"Hanwha",
                  [&](int x, int y) {
                      hanwha.do_PTZ(QStringLiteral("Joystick_ContinuousMove"), false, float(x),
                                    float(y), 0, -1, -1, 1, -1, -1);
                  },
                  [](int x, int y) {
                      if (x == 0 && y == 0)
                          return QByteArray("msubmenu=stop");
                      return "Pan=" + QByteArray::number(x) + "&Tilt=" + QByteArray::number(y) +
                             "&";
                  },
                  Hanwhaptz::kSecurityStopDelayMs},
                 camera, seconds, rounds);
    }
    {
        PtzCtrlWeb web;
        const QString page =
            QStringLiteral("http://127.0.0.1:") + port + QStringLiteral("/ptz.php?camera=1");
        // The caller resends a refused stop when the control asks, as the tile does.
        QObject::connect(&web, &PtzCtrlWeb::security_stop, &web,
                         [&] { web.post_joystick(page, 0, 0, 0, QStringLiteral("s")); });
        run_path({"device page control",
                  [&](int x, int y) { web.post_joystick(page, x, y, 0, QStringLiteral("s")); },
                  [](int x, int y) {
                      return "joystick=" + QByteArray::number(x) + "," + QByteArray::number(y) +
                             ",0&";
                  },
                  PtzCtrlWeb::kSecurityStopDelayMs},
                 camera, seconds, rounds);
    }
    return 0;
}
