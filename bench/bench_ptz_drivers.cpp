// The PTZ drivers and the device page control on loopback, against a camera double answering
// every request after a fixed delay:
//  - a 100 Hz stream of joystick vectors for S seconds (camera answering in 20 ms), then a stop:
//    requests on the wire per second, the most requests in flight at once, vectors that never
//    reached the wire, and the time from the stop to its arrival;
//  - a stop refused during a 1 s reply (R rounds): the time from the stop to its arrival.
// Target: one request in flight, the final stop always on the wire within the retry delay plus
// one reply time.
//  - the device page control over http and over https (a certificate of the built-in authority)
//    at joystick rate, a vector every 50 ms for S seconds, with a 1 ms timer on the GUI thread:
//    the longest late tick of each 50 ms window (p50, p99, max) and the time of each call.
//    Target: p99 at most 2 ms over https as over http.
//
//   bench_ptz_drivers [--seconds S] [--rounds R]
#include "bench/ptz_loopback_camera.h"
#include "core/builtin_ca.h"
#include "core/http_singleton.h"
#include "core/tls_trust.h"
#include "ptz/axisptz.h"
#include "ptz/hanwhaptz.h"
#include "ptz/hikptz.h"
#include "ptz/ptzctrlweb.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSet>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

constexpr int kMoveIntervalMs = 10; // 100 Hz
constexpr int kFastReplyMs = 20;
constexpr int kSlowReplyMs = 1000;
constexpr int kWaitLimitMs = 5000;
constexpr int kJoystickIntervalMs = 50;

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

double percentile(QList<double> values, double share)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype at = std::min<qsizetype>(values.size() - 1, qsizetype(share * values.size()));
    return values.at(at);
}

void run_page_stalls(const char *name, TestHttpServer &server, int seconds)
{
    PtzCtrlWeb web;
    const QString page = server.baseUrl() + QStringLiteral("/ptz.php?camera=1");
    QList<double> calls_ms;
    QList<double> stalls_ms;
    double window_ms = 0;
    qint64 last_tick = now_ns();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = now_ns();
        window_ms = std::max(window_ms, (now - last_tick) / 1e6 - 1.0);
        last_tick = now;
    });
    server.clearRequests();
    ticker.start();
    const int vectors = seconds * 1000 / kJoystickIntervalMs;
    const qint64 start = now_ns();
    for (int i = 0; i < vectors; ++i) {
        const qint64 due = start + qint64(i) * kJoystickIntervalMs * 1000000;
        spin_until([due] { return now_ns() >= due; }, kJoystickIntervalMs + 5);
        if (i > 0)
            stalls_ms.append(std::max(0.0, window_ms));
        window_ms = 0;
        last_tick = now_ns();
        const qint64 before = now_ns();
        web.post_joystick(page, 1 + i % 90, 1 + (i / 90) % 90, 0, QStringLiteral("s"));
        calls_ms.append((now_ns() - before) / 1e6);
    }
    spin_until([] { return false; }, 200);
    ticker.stop();
    std::printf("device page control over %s, a vector every %d ms for %d s: %d requests on the "
                "wire over %d connections\n",
                name, kJoystickIntervalMs, seconds, server.requestCount(),
                server.connectionCount());
    std::printf("  GUI event-loop stall per 50 ms: p50 %.2f ms, p99 %.2f ms, max %.2f ms "
                "(target p99 <= 2 ms)\n",
                percentile(stalls_ms, 0.5), percentile(stalls_ms, 0.99),
                percentile(stalls_ms, 1.0));
    std::printf("  post_joystick call: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                percentile(calls_ms, 0.5), percentile(calls_ms, 0.99), percentile(calls_ms, 1.0));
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
    // As the program does at start.
    tls_trust::load_in_background();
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
    {
        // What every https request of the page control paid before the trusted set was kept.
        QList<double> parse_ms;
        for (int i = 0; i < 3; ++i) {
            const qint64 before = now_ns();
            const qsizetype count = QSslConfiguration::systemCaCertificates().size();
            parse_ms.append((now_ns() - before) / 1e6);
            if (i == 0)
                std::printf("system store: %d certificates, read in", int(count));
        }
        std::printf(" median %.1f ms (once per process now)\n", percentile(parse_ms, 0.5));
        const TestCert ca = CertFactory::makeCa(QStringLiteral("Bench CA"));
        builtin_ca::set_test_override(ca.certPem);
        TestHttpServer plain;
        plain.setDefaultReply(TestReply::text("ok"));
        TestHttpServer tls;
        tls.setTlsCertificate(CertFactory::makeServer(ca));
        tls.setDefaultReply(TestReply::text("ok"));
        if (!plain.listen() || !tls.listen(true))
            return 1;
        run_page_stalls("http", plain, seconds);
        run_page_stalls("https", tls, seconds);
        std::printf("  system store reads in this process: %d\n", tls_trust::system_store_loads());
        builtin_ca::set_test_override({});
    }
    return 0;
}
