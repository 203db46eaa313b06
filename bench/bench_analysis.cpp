// Analysis tools and crash-report upload: the cost of one process sample (p50, p99), the GUI
// event-loop latency while a bandwidth test hangs on a stalled server, the measured speed of the
// test file beside curl's on the same URL (interleaved), and the body of a report with a 15 MB
// log: build time and peak RSS growth.
//   bench_analysis [--samples N] [--rounds N]      (defaults: 10000 samples, 5 rounds)
#include "maintenance/analysetools.h"
#include "maintenance/dumpsender.h"
#include "maintenance/processusage.h"
#include "maintenance/testbandwidth.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Resident memory of this process in KiB, from the kernel's status file. It gives 0 when the file
// cannot be opened or has no VmRSS line, so a growth figure means something only when both of its
// readings succeeded.
qint64 rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The line looks like "VmRSS:   51200 kB": mid(6) cuts the label, trimmed() the padding,
        // and the first word left is the number, 51200.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Sorts its own copy, so the caller's list keeps its order. The index is p times the count, cut to
// a whole number: 10000 samples at 0.99 give index 9900, and 5 ratios at 0.5 give index 2, the
// middle one.
double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // The qMin keeps p = 1.0 inside the list, where the index would equal the size.
    return values.at(qMin(values.size() - 1, qsizetype(p * double(values.size()))));
}

// "SPEED n kbyte/sec." of the newest bandwidth entry, in kB/s.
double last_speed(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Goes backwards from the end because the log grows with each test and only the newest entry
    // counts. The empty piece after a final newline simply does not match.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const qsizetype at = lines.at(i).indexOf("SPEED ");
        // Both marks must be on the same line. From "SPEED 512 kbyte/sec." the six characters of
        // "SPEED " are skipped and the word up to the next space, 512, is converted.
        if (lines.at(i).contains("Bandwidth Usage") && at >= 0)
            return lines.at(i).mid(at + 6).split(' ').value(0).toDouble();
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    // QApplication picks its platform plugin while it is constructed, so the variable has to be
    // set before that. A value given from outside is kept, which lets the bench run on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int samples = 10000;
    int rounds = 5;
    const QStringList args = app.arguments();
    // Stops one short of the end, so a flag without a value is ignored. Text that is no number
    // converts to 0 and is raised to 1, which leaves at least one sample and one round to measure.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--samples"))
            samples = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--rounds"))
            rounds = std::max(1, args.at(i + 1).toInt());
    }
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::printf("curl missing: installing it\n");
        QProcess::execute(QStringLiteral("apt-get"), {"install", "-y", "curl"});
    }
    QDir().mkpath(QDir::homePath() + QStringLiteral("/.Kestrova"));

    // 1. One process sample, written to the analysis log.
    {
        AnalyseTools tools;
        tools.start(QStringLiteral("bench.sample"));
        ProcessUsage usage(&tools);
        QList<double> micros;
        for (int i = 0; i < samples; ++i) {
            // A fresh clock for each sample keeps the cost of storing the previous result out of
            // the figure. Nanoseconds divided by 1000 give microseconds.
            QElapsedTimer clock;
            clock.start();
            usage.log_usage();
            micros << clock.nsecsElapsed() / 1000.0;
        }
        std::printf("process sample: p50 %.1f us, p99 %.1f us over %d (target p99 < 200 us)\n",
                    percentile(micros, 0.5), percentile(micros, 0.99), samples);
    }

    // 2. Event-loop latency while the test file stalls.
    {
        TestHttpServer stalled;
        stalled.listen(false);
        stalled.route(QStringLiteral("/lib/256k.bytes"), TestReply::stall(QByteArray(262144, 'b'), 4096));
        // On the heap, so that its deletion can be timed by itself further down, with the
        // bandwidth test possibly still pending.
        auto *tools = new AnalyseTools();
        tools->start(QStringLiteral("bench.stall"));
        tools->set_bandwidth_url(stalled.baseUrl());
        qint64 worstNs = 0;
        QElapsedTimer gap;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            // The probe is due every 5 ms, so 5000000 ns are taken off each gap: a tick 7.5 ms
            // after the previous one counts as 2.5 ms of delay. Early ticks come out negative and
            // lose against the starting 0.
            worstNs = std::max(worstNs, gap.nsecsElapsed() - 5000000);
            gap.restart();
        });
        tools->bandwidth_timer_finished();
        // Started after the test was set off, so the time that call takes is not counted, and
        // before the probe, whose first tick already reads it.
        gap.start();
        probe.start(5);
        QElapsedTimer run;
        run.start();
        // Turns the event loop by hand for 3 s, so the probe's ticks and the network events share
        // this thread as they would in the GUI.
        while (run.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Stopped first, so the deletion is reported only as its own figure.
        probe.stop();
        QElapsedTimer stop;
        stop.start();
        delete tools;
        std::printf("event loop during a stalled test: worst extra delay %.2f ms over 3 s "
                    "(target < 10 ms); deleting the tools took %lld ms\n",
                    double(worstNs) / 1e6, stop.elapsed());
    }

    // 3. The test file over loopback beside curl, interleaved.
    {
        TestHttpServer server;
        server.listen(false);
        server.route(QStringLiteral("/lib/256k.bytes"),
                     TestReply::text(QByteArray(262144, 'b'), 200, "application/octet-stream"));
        AnalyseTools tools;
        const QString path = tools.start(QStringLiteral("bench.speed"));
        tools.set_bandwidth_url(server.baseUrl());
        QList<double> ratios;
        double oursLast = 0;
        double curlLast = 0;
        // Both programs fetch the file in the same round and are compared within it, so a change
        // in the machine's load tends to affect both sides of a ratio.
        for (int round = 0; round < rounds; ++round) {
            bool done = false;
            // Connected before the test starts, so that a quick finish is not missed.
            QMetaObject::Connection c = QObject::connect(tools.test_bandwidth(),
                                                         &TestBandwidth::testFinished,
                                                         [&done] { done = true; });
            tools.bandwidth_timer_finished();
            QElapsedTimer limit;
            limit.start();
            while (!done && limit.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            // The lambda holds a reference to this round's "done", which ends with the round; the
            // connection must not outlive it.
            QObject::disconnect(c);
            oursLast = last_speed(path);
            QProcess curl;
            curl.start(QStringLiteral("curl"), {"-s", "-o", "/dev/null", "-w", "%{speed_download}",
                                                server.baseUrl() + "/lib/256k.bytes"});
            // Waits in 10 ms slices with event handling between them: a server living on this
            // thread could not answer curl during one long blocking wait.
            while (!curl.waitForFinished(10))
                QCoreApplication::processEvents();
            // curl prints bytes per second; 1048576 becomes 1024 kB/s, to match the unit in the
            // log.
            curlLast = curl.readAllStandardOutput().trimmed().toDouble() / 1024.0;
            if (curlLast > 0 && oursLast > 0)
                ratios << oursLast / curlLast;
        }
        std::printf("test file speed: ours %.0f kB/s, curl %.0f kB/s (last round); median ratio "
                    "%.2f over %d rounds (target within 20 %%)\n",
                    oursLast, curlLast, percentile(ratios, 0.5), rounds);
    }

    // 4. A report with a 15 MB log and a 1 MB report file.
    {
        QTemporaryDir dir;
        QFile log(DumpSender::report_log_path());
        log.open(QIODevice::WriteOnly);
        const QByteArray line(100, 'l');
        // 150000 writes of 100 bytes make 15000000 bytes. With the 1048576 bytes of the report
        // file that is about 15.3 MiB, the base of the ratio printed at the end.
        for (int i = 0; i < 150000; ++i)
            log.write(line);
        log.close();
        const QString dumpPath = dir.filePath(QStringLiteral("r.dmp"));
        QFile dump(dumpPath);
        dump.open(QIODevice::WriteOnly);
        dump.write(QByteArray(1024 * 1024, 'd'));
        dump.close();
        const double filesMib = (15000000.0 + 1048576.0) / 1048576.0;
        const qint64 before = rss_kib();
        qint64 peak = before;
        QElapsedTimer clock;
        clock.start();
        qsizetype size = 0;
        {
            DumpSender sender;
            const QByteArray body = sender.build_body(dumpPath);
            size = body.size();
            // Read while the body still exists, so the memory it holds is part of the growth.
            peak = std::max(peak, rss_kib());
        }
        // Taken after the block, so the time also covers the memory reading and the release of the
        // body and the sender.
        const double ms = clock.nsecsElapsed() / 1e6;
        std::printf("report body: %.1f MB built in %.1f ms; RSS growth %.1f MiB = %.2fx the files "
                    "(target < 3x)\n",
                    double(size) / 1e6, ms, double(peak - before) / 1024.0,
                    double(peak - before) / 1024.0 / filesMib);
    }
    return 0;
}
