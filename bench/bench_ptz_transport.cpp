// PTZ transport on loopback, against a camera double that answers every request after a fixed
// delay and closes the connection:
//  - a 100 Hz stream of continuous moves into one Hikvision driver (server answering in 50 ms),
//    in bursts that each end with a stop: requests on the wire per second, moves refused, the
//    arrival of each burst's final stop (the newest move) after the burst ends, p50/p99, split
//    into stops sent at once and stops refused and retried, and the longest GUI-thread stall;
//  - the same bursts into the bare driver base, which posts every move (latest wins in the
//    worker): the arrival of each burst's newest move, p50/p99;
//  - 1,000 PUT jobs in a row (instant server): ms per job, beside the same PUTs made by one curl
//    process (a config file of 1,000 requests with "Connection: close"), interleaved in rounds,
//    as a ratio.
//
//   bench_ptz_transport [--seconds S] [--jobs N] [--rounds R]
#include "bench/ptz_loopback_camera.h"
#include "core/http_singleton.h"
#include "ptz/hikptz.h"
#include "ptz/nativeptzinterface.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kMoveIntervalMs = 10; // 100 Hz
constexpr int kBurstMs = 500;
constexpr int kQuietLimitMs = 2000;
constexpr int kSlowReplyMs = 50;

// The driver base alone: every move is posted, so the worker's waiting room decides.
class RawDriver : public NativePTZInterface
{
public:
    explicit RawDriver(quint16 port)
        : NativePTZInterface(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                             QString::number(port), {}, {}, {}, {}, QStringLiteral("1"), true,
                             false)
    {
    }
    int do_PTZ(QString command, bool, float x, float, float, int, int, int, int, int) override
    {
        current_command = command;
        enqueue_put(
            QStringLiteral("http://127.0.0.1:%1/ISAPI/PTZCtrl/channels/1/continuous").arg(port),
            "<PTZData><pan>" + QByteArray::number(int(x)) + "</pan></PTZData>",
            QStringLiteral("application/xml"), {});
        return 1;
    }
    QString capabilities() override { return {}; }
};

QByteArray pan_marker(int pan)
{
    return "<pan>" + QByteArray::number(pan) + "</pan>";
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

void spin_until(const std::function<bool()> &done, int limit_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Longest gap between turns of the GUI thread's event loop, seen by a 1 ms timer.
struct StallMeter
{
    QTimer timer;
    qint64 last_ns = 0;
    qint64 worst_ns = 0;
    StallMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = now_ns();
            if (last_ns)
                worst_ns = std::max(worst_ns, now - last_ns);
            last_ns = now;
        });
    }
    void start()
    {
        last_ns = 0;
        worst_ns = 0;
        timer.start();
    }
    double worst_extra_ms() const { return std::max<qint64>(0, worst_ns - 1000000) / 1e6; }
};

struct BurstFigures
{
    double wire_per_s = 0;
    int moves = 0;
    int refused = 0;
    std::vector<double> newest_ms;
    std::vector<double> stop_at_once_ms;
    std::vector<double> stop_refused_ms;
    double longest_call_ms = 0;
    double stall_ms = 0;
    int lost = 0;
};

// Bursts of kBurstMs at 100 Hz until seconds of streaming; each ends with its newest move (a stop
// for the Hikvision driver, a marked move for the raw driver) and a quiet time until that move
// is on the wire.
BurstFigures run_bursts(NativePTZInterface *driver, LoopbackCamera &camera, int seconds,
                        bool end_with_stop)
{
    BurstFigures figures;
    StallMeter stall;
    camera.clear();
    stall.start();
    const int bursts = std::max(1, seconds * 1000 / kBurstMs);
    qint64 streaming_ns = 0;
    size_t wire_during_stream = 0;
    int serial = 1000;
    for (int burst = 0; burst < bursts; ++burst) {
        const size_t before = camera.count();
        const qint64 burst_start = now_ns();
        const int ticks = kBurstMs / kMoveIntervalMs;
        for (int tick = 0; tick < ticks; ++tick) {
            const qint64 due = burst_start + qint64(tick) * kMoveIntervalMs * 1000000;
            spin_until([due] { return now_ns() >= due; }, kMoveIntervalMs + 5);
            const bool last = tick == ticks - 1;
            const int pan = (last && end_with_stop) ? 0 : ++serial % 90 + 1;
            const size_t seen = camera.count();
            const qint64 call_start = now_ns();
            const int result = driver->do_PTZ(QStringLiteral("ContinuousMove"), false, float(pan),
                                              0.0f, 0.0f, -1, -1, 1, -1, -1);
            const qint64 call_end = now_ns();
            figures.longest_call_ms =
                std::max(figures.longest_call_ms, (call_end - call_start) / 1e6);
            ++figures.moves;
            if (result < 0)
                ++figures.refused;
            if (!last)
                continue;
            streaming_ns += call_end - burst_start;
            wire_during_stream += camera.count() - before;
            // The newest move: the first arrival after call_start carrying its body.
            const QByteArray marker = end_with_stop ? QByteArray("<pan>0</pan>") : pan_marker(pan);
            qint64 arrived = -1;
            spin_until(
                [&] {
                    for (const auto &arrival : camera.arrivals(seen))
                        if (arrival.ns >= call_start && arrival.body.contains(marker)) {
                            arrived = arrival.ns;
                            return true;
                        }
                    return false;
                },
                kQuietLimitMs);
            if (arrived < 0) {
                ++figures.lost;
            } else {
                const double ms = (arrived - call_start) / 1e6;
                figures.newest_ms.push_back(ms);
                if (end_with_stop)
                    (result < 0 ? figures.stop_refused_ms : figures.stop_at_once_ms).push_back(ms);
            }
            // Let the last reply come back before the next burst.
            spin_until([] { return false; }, 2 * kSlowReplyMs);
        }
    }
    stall.timer.stop();
    figures.stall_ms = stall.worst_extra_ms();
    figures.wire_per_s = streaming_ns > 0 ? wire_during_stream / (streaming_ns / 1e9) : 0;
    return figures;
}

void print_bursts(const char *name, const BurstFigures &f)
{
    std::printf("%s\n", name);
    std::printf("  moves %d, refused %d, requests on the wire %.1f/s while streaming\n", f.moves,
                f.refused, f.wire_per_s);
    std::printf("  newest move of a burst on the wire: p50 %.1f ms, p99 %.1f ms (%zu bursts, %d "
                "never arrived)\n",
                percentile(f.newest_ms, 0.5), percentile(f.newest_ms, 0.99), f.newest_ms.size(),
                f.lost);
    if (!f.stop_refused_ms.empty() || !f.stop_at_once_ms.empty()) {
        std::printf("  stop sent at once:       p50 %.1f ms, p99 %.1f ms (%zu)\n",
                    percentile(f.stop_at_once_ms, 0.5), percentile(f.stop_at_once_ms, 0.99),
                    f.stop_at_once_ms.size());
        std::printf("  refused stop on the wire: p50 %.1f ms, p99 %.1f ms (%zu; retry %d ms + "
                    "reply %d ms)\n",
                    percentile(f.stop_refused_ms, 0.5), percentile(f.stop_refused_ms, 0.99),
                    f.stop_refused_ms.size(), HikPtz::kSecurityStopDelayMs, kSlowReplyMs);
    }
    std::printf("  longest GUI-thread stall %.3f ms (event loop gap beyond 1 ms), longest do_PTZ "
                "call %.3f ms\n",
                f.stall_ms, f.longest_call_ms);
}

double run_jobs(HikPtz *driver, int jobs)
{
    int done = 0;
    QObject context;
    QObject::connect(driver, &NativePTZInterface::send_request_finished, &context,
                     [&done](int) { ++done; });
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < jobs; ++i) {
        driver->do_PTZ(QStringLiteral("ContinuousMove"), false, float(i % 90 + 1), 0.0f, 0.0f, -1,
                       -1, 1, -1, -1);
        spin_until([&done, i] { return done > i; }, 10000);
    }
    return double(clock.nsecsElapsed()) / 1e6 / jobs;
}

double run_curl(const QString &curl, const QString &config, int jobs)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(curl, {QStringLiteral("-s"), QStringLiteral("-K"), config});
    process.waitForFinished(120000);
    return double(clock.nsecsElapsed()) / 1e6 / jobs;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 10;
    int jobs = 1000;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::max(1, atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--jobs"))
            jobs = std::max(1, atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::max(1, atoi(argv[i + 1]));
    }
    Http_singleton::instance()->set_log_level(0);

    LoopbackCamera camera;
    camera.set_delay_ms(kSlowReplyMs);
    std::printf("stream: %d s of moves at 100 Hz in %d ms bursts, camera answering in %d ms\n",
                seconds, kBurstMs, kSlowReplyMs);
    {
        HikPtz hik(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                   QString::number(camera.port()), {}, {}, {}, {}, QStringLiteral("1"), true,
                   false);
        print_bursts("Hikvision driver (bursts end with a stop)",
                     run_bursts(&hik, camera, seconds, true));
    }
    {
        RawDriver raw(camera.port());
        print_bursts("driver base posting every move (latest wins)",
                     run_bursts(&raw, camera, seconds, false));
    }

    camera.set_delay_ms(0);
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("curl.cfg"));
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (int i = 0; i < jobs; ++i) {
            file.write("url = \"http://127.0.0.1:" + QByteArray::number(camera.port()) +
                       "/ISAPI/PTZCtrl/channels/1/continuous\"\n"
                       "request = \"PUT\"\n"
                       "data = \"<PTZData><pan>" +
                       QByteArray::number(i % 90 + 1) +
                       "</pan><tilt>0</tilt><zoom>0</zoom></PTZData>\"\n"
                       "header = \"Content-Type: application/xml\"\n"
                       "header = \"Connection: close\"\n"
                       "output = \"/dev/null\"\n"
                       "next\n");
        }
    }
    std::printf("%d PUT jobs in a row, instant camera, %d interleaved rounds\n", jobs, rounds);
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    HikPtz hik(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(camera.port()),
               {}, {}, {}, {}, QStringLiteral("1"), true, false);
    for (int round = 0; round < rounds; ++round) {
        camera.clear();
        const double mine = run_jobs(&hik, jobs);
        const size_t mine_count = camera.count();
        camera.clear();
        const double peer = curl.isEmpty() ? -1 : run_curl(curl, config, jobs);
        const size_t peer_count = camera.count();
        ours.push_back(mine);
        theirs.push_back(peer);
        if (peer > 0)
            ratios.push_back(mine / peer);
        std::printf("  round %d: worker %.3f ms/job (%zu on the wire), curl %.3f ms/job (%zu), "
                    "ratio %.2f\n",
                    round + 1, mine, mine_count, peer, peer_count, peer > 0 ? mine / peer : -1.0);
    }
    std::printf("  median: worker %.3f ms/job, curl %.3f ms/job, ratio %.2f\n",
                percentile(ours, 0.5), percentile(theirs, 0.5), percentile(ratios, 0.5));
    return 0;
}
