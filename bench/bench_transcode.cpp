// Transcoder against the ffmpeg program on the same 1080p25 source, interleaved in rounds.
// bench_transcode [--seconds 60] [--rounds 1]   (short default: 10 s of source)

#include "transcode/zt_transcode.h"
#include "transcode/zt_transcode_log.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

// Sums user and system time over the threads of this process (RUSAGE_SELF) or over children
// already waited for (RUSAGE_CHILDREN). Both totals only grow, so a caller reads before and after
// and subtracts.
double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The field must include its colon, since what follows the prefix is parsed: "VmRSS:   51200 kB"
// is cut to "51200 kB" and gives 51200. An unreadable file or an absent field gives -1.
long status_kib(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int seconds = 10;
    int rounds = 1;
    const QStringList args = app.arguments();
    // Stopping one short of the end means a flag with no value after it is ignored and keeps its
    // default.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
    }
    QTemporaryDir home;
    // Set before the folder calls below, so that paths taken from HOME fall in the temporary
    // directory, which is removed when main returns.
    qputenv("HOME", home.path().toLocal8Bit());
    make_transmission_folder();
    const QString folder = make_server_folder(QStringLiteral("127.0.0.1"), QStringLiteral("443"),
                                              QStringLiteral("BENCHCODE"));
    const QString source = home.filePath(QStringLiteral("source.mkv"));
    std::printf("making %d s of 1080p25 source...\n", seconds);
    std::fflush(stdout);
    // The fixed noise seed keeps the source the same from run to run. execute returns a negative
    // number when ffmpeg cannot start or crashes, so a missing program ends here too.
    if (QProcess::execute(QStringLiteral("ffmpeg"),
                          {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           QStringLiteral("testsrc2=size=1920x1080:rate=25:duration=%1").arg(seconds),
                           "-vf", "noise=alls=12:allf=t:all_seed=1234", "-c:v", "libx264",
                           "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", source}) != 0) {
        std::printf("ffmpeg failed to make the source\n");
        return 1;
    }
    std::printf("threads: decoder 1 on both sides (ffmpeg -threads 1 on the input), libx264 "
                "automatic on both sides\n");
    double our_wall = 0, our_cpu = 0, ff_wall = 0, ff_cpu = 0;
    qint64 our_bytes = 0, ff_bytes = 0;
    int frames = seconds * 25;
    for (int round = 0; round < rounds; ++round) {
        // Ours.
        QDir out(folder);
        // Clears the previous round's pairs so that each round starts with an empty output folder.
        for (const QString &name : out.entryList(QDir::Files))
            QFile::remove(out.filePath(name));
        // The bar and row are declared before the thread so that they are destroyed after it.
        QProgressBar bar;
        QWidget row;
        ZT_Transcode thread;
        thread.set_source_file(source);
        thread.append_output_folder(QFileInfo(folder).fileName() + QLatin1Char('/'));
        thread.set_datetime(QStringLiteral("2024-05-03 10:15:00"));
        thread.set_quality(QStringLiteral("Qualité originale"));
        thread.set_progressbar(&bar, &row);
        QList<long> rss;
        QList<qint64> pair_bytes;
        // With app as context the lambda runs on the GUI thread, so the two lists need no lock.
        // They grow together, so index i is the same pair in both.
        QObject::connect(&thread, &ZT_Transcode::minute_finished, &app,
                         [&](const QString &, const QString &base) {
                             rss << status_kib("VmRSS:");
                             pair_bytes << QFileInfo(base + QStringLiteral(".ztvideo")).size();
                         });
        QEventLoop loop;
        QObject::connect(&thread, &ZT_Transcode::finished, &loop, &QEventLoop::quit);
        QObject::connect(&thread, &ZT_Transcode::error, &loop, &QEventLoop::quit);
        QList<qint64> late;
        QElapsedTimer tick;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &app, [&] {
            // The gap since the last tick less the 10 ms interval, in microseconds and never below
            // 0: a tick after 13.2 ms gives 3200.
            late << std::max<qint64>(0, tick.nsecsElapsed() / 1000 - 10000);
            tick.start();
        });
        const double cpu0 = cpu_seconds(RUSAGE_SELF);
        QElapsedTimer wall;
        wall.start();
        tick.start();
        timer.start(10);
        thread.start();
        loop.exec();
        timer.stop();
        // Both readings are taken before quit and wait, so the thread's shutdown does not count.
        // The wait is still needed: a QThread must not be destroyed while it runs.
        const double w = wall.nsecsElapsed() / 1e9;
        const double c = cpu_seconds(RUSAGE_SELF) - cpu0;
        thread.quit();
        thread.wait();
        std::sort(late.begin(), late.end());
        // With 1000 ticks this is index 990 of the sorted list; the factor below 1 keeps the index
        // inside it.
        const qint64 p99 = late.isEmpty() ? 0 : late[int(late.size() * 0.99)];
        qint64 bytes = 0;
        for (qint64 b : pair_bytes)
            bytes += b;
        our_wall += w;
        our_cpu += c;
        // Sizes are kept from the last round while times are summed. ff_bytes does the same, so
        // the size ratio compares one round with one round.
        our_bytes = bytes;
        std::printf("round %d ours:   wall %.2f s, cpu %.2f s, %.1f frames/s, %lld bytes in %lld "
                    "pairs, event-loop p99 lateness %.2f ms, peak RSS %ld KiB\n",
                    round + 1, w, c, frames / w, static_cast<long long>(bytes),
                    static_cast<long long>(pair_bytes.size()), p99 / 1000.0,
                    status_kib("VmHWM:"));
        for (int i = 0; i < rss.size(); ++i)
            std::printf("  pair %d: %lld bytes, RSS %ld KiB\n", i + 1,
                        static_cast<long long>(pair_bytes[i]), rss[i]);

        // ffmpeg, same work.
        const QString target = home.filePath(QStringLiteral("ffmpeg.h264"));
        // Children are counted once they have been waited for, which execute does. The subtraction
        // leaves out the ffmpeg run that made the source and those of earlier rounds.
        const double child0 = cpu_seconds(RUSAGE_CHILDREN);
        wall.restart();
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {"-hide_banner", "-loglevel", "error", "-y", "-threads", "1", "-i",
                           source, "-map", "0:v:0", "-an", "-c:v", "libx264", "-crf", "10", "-g",
                           "25", "-pix_fmt", "yuv420p", "-f", "h264", target});
        const double fw = wall.nsecsElapsed() / 1e9;
        const double fc = cpu_seconds(RUSAGE_CHILDREN) - child0;
        ff_wall += fw;
        ff_cpu += fc;
        ff_bytes = QFileInfo(target).size();
        std::printf("round %d ffmpeg: wall %.2f s, cpu %.2f s, %.1f frames/s, %lld bytes\n",
                    round + 1, fw, fc, frames / fw, static_cast<long long>(ff_bytes));
        std::fflush(stdout);
    }
    std::printf("ratios ours/ffmpeg: wall %.3f, cpu %.3f, size %.3f\n", our_wall / ff_wall,
                our_cpu / ff_cpu, double(our_bytes) / double(ff_bytes));
    return 0;
}
