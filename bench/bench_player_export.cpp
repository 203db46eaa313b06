// Player exports against their peers, interleaved in rounds under the same load:
// - ff_export of a stretch of one camera (1080p25 H.264 made once with ffmpeg) with libx264,
//   against ffmpeg encoding the same frames with the encoder settings the export uses;
// - RawExport of a day of several cameras against `cp -r` of the same files.
//
//   bench_player_export [--seconds 4] [--rounds 2] [--cameras 4] [--minutes 120] [--dir PATH]

#include "bench/bench_recording_minute.h"
#include "core/http_singleton.h"
#include "downloads/ff_export.h"
#include "downloads/rawexport.h"
#include "media/recordingdecoder.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Times two export classes against outside programs, first encoding and then plain copying, within
// one temporary folder. In both parts each round runs ours and the peer one after the other and
// swaps the order the next round, so caches and background load fall on both alike. Each output is
// deleted before the next run, outside the timed span. A peer that fails ends the program, because
// no ratio could be formed.
constexpr int kFrameMs = 40;

int arg_int(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], name))
            return std::atoi(argv[i + 1]);
    return fallback;
}

// On Linux ru_maxrss is in kilobytes and is a high-water mark that never falls. RUSAGE_SELF leaves
// out child processes, so the memory of ffmpeg and cp does not show here.
long peak_rss_kb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Gives milliseconds including the process start, or -1 if the program cannot be started, runs
// past ten minutes or exits with a code other than 0. Callers test for a negative value.
double run_process(const QString &program, const QStringList &args)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

// Adds the size once per name, so hard links to one file count in full each time. That matches the
// work done, since cp -r writes a separate copy for each name.
qint64 tree_bytes(const QString &root)
{
    qint64 total = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = std::clamp(arg_int(argc, argv, "--seconds", 4), 1, 600);
    const int rounds = std::max(1, arg_int(argc, argv, "--rounds", 2));
    const int cameras = std::clamp(arg_int(argc, argv, "--cameras", 4), 1, 64);
    const int minutes = std::clamp(arg_int(argc, argv, "--minutes", 120), 1, 1440);
    QString base = QDir::tempPath();
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--dir"))
            base = QString::fromLocal8Bit(argv[i + 1]);
    Http_singleton::instance()->set_log_level(0);
    install_media_recording_support();

    QTemporaryDir dir(base + QStringLiteral("/bench_export_XXXXXX"));
    const QString elementary = dir.filePath(QStringLiteral("minute.h264"));
    const TestClip clip = make_benchmark_minute(elementary);
    if (clip.packets.isEmpty())
        return 1;

    // The encoded export's stretch: minutes of camera 1 from 12:00, as many as it needs.
    const QString root = dir.filePath(QStringLiteral("orvane_aaaa-bbbb-cccc-dddd"));
    const QDateTime start(QDate(2024, 3, 15), QTime(12, 0));
    // Rounds up to whole minutes: 4 s needs (4 + 59) / 60 = 1 file, 61 s needs 2 and the limit of
    // 600 s needs 10.
    const int exportMinutes = (seconds + 59) / 60;
    QStringList files;
    for (int m = 0; m < exportMinutes; ++m) {
        const QDateTime at = start.addSecs(60 * m);
        const QString path = recording_data_path(root, 1, at);
        // Real files here, not links, because each minute's seek file must carry its own times for
        // the export to find the stretch.
        if (!write_recording_pair(path, clip, at, kFrameMs))
            return 1;
        files << path;
    }
    const int frames = seconds * 25;
    // For 4 seconds this is 120004 against a start of 120000. The longest stretch ends at 121000,
    // so the time of day never wraps.
    const QString end = start.addSecs(seconds).toString(QStringLiteral("HHmmss"));
    // The peer reads the same frames as one elementary stream.
    const QString peerInput = dir.filePath(QStringLiteral("stretch.h264"));
    {
        QFile out(peerInput);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        // Past the end of the clip it begins again at packet 0, just as each minute file repeats
        // the same clip. Both sides therefore decode the same pictures for stretches over a
        // minute.
        for (int i = 0; i < frames; ++i)
            out.write(clip.packets[i % clip.packets.size()]);
    }

    double oursTotal = 0, peerTotal = 0;
    long rssAfterFirst = 0;
    int encoded = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int which = 0; which < 2; ++which) {
            const bool ours = (which + r) % 2 == 0;
            const QString target = dir.filePath(QStringLiteral("out_%1_%2.mp4").arg(r).arg(which));
            if (ours) {
                // A new exporter each round, so no state carries over; it is destroyed at the end
                // of this block, after wait() has returned.
                ff_export exporter;
                exporter.set_files(files);
                exporter.set_start_time(start.toString(QStringLiteral("HHmmss")));
                exporter.set_end_time(end);
                exporter.set_video_stream(QStringLiteral("1"));
                exporter.set_output(target, QStringLiteral("h264"), 2048, false,
                                    QStringLiteral("normal"));
                // The main thread sits in wait() and runs no event loop, so a queued signal would
                // not arrive in time. A direct connection counts in the emitting thread, and the
                // plain int is read only after wait() has returned.
                QObject::connect(
                    &exporter, &ff_export::frame_downloaded_encoded, &exporter,
                    [&encoded] { ++encoded; }, Qt::DirectConnection);
                QElapsedTimer timer;
                timer.start();
                exporter.start();
                exporter.wait();
                oursTotal += double(timer.nsecsElapsed()) / 1e6;
            } else {
                // -framerate stands before -i because it describes the input: a bare H.264 stream
                // has no container to give its timing. The single thread and the rate and
                // key-frame options come after -i and so apply to the encoder.
                const double ms =
                    run_process(QStringLiteral("ffmpeg"),
                                {"-hide_banner", "-loglevel", "error",      "-y",
                                 "-f",           "h264",      "-framerate", "25",
                                 "-i",           peerInput,   "-frames:v",  QString::number(frames),
                                 "-c:v",         "libx264",   "-crf",       "10",
                                 "-g",           "25",        "-pix_fmt",   "yuv420p",
                                 "-threads",     "1",         target});
                if (ms < 0)
                    return 1;
                peerTotal += ms;
            }
            QFile::remove(target);
        }
        // The baseline comes after one full round, when one-time allocations have been made.
        // Growth from here to the last figure points to memory kept per export; with --rounds 1
        // there is nothing to compare.
        if (r == 0)
            rssAfterFirst = peak_rss_kb();
    }
    // A ratio of times, so above 1 means ours is slower. The count of encoded frames is per round
    // and should be read beside the number asked for.
    std::printf("encoded export of %d s (%d frames of 1080p25): ours %.0f ms, ffmpeg %.0f ms per "
                "round, ratio %.2f (frames encoded by ours %d)\n",
                seconds, frames, oursTotal / rounds, peerTotal / rounds,
                oursTotal / std::max(1.0, peerTotal), encoded / rounds);
    std::printf("peak RSS: %ld MB after the first round, %ld MB after %d rounds\n",
                rssAfterFirst / 1024, peak_rss_kb() / 1024, rounds);

    // Raw export: a day of cameras, 256 KB data files (hard links to one) and their seek files.
    const QString dayRoot = dir.filePath(QStringLiteral("raw/orvane_1111-2222-3333-4444"));
    QByteArray block(256 * 1024, Qt::Uninitialized);
    // The shifted term changes the pattern every 512 bytes: byte 0 is 0 and byte 512 is 1. Without
    // it the content would repeat every 256 bytes.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + (i >> 9)) & 0xff);
    QStringList rawFiles;
    QString firstData;
    for (int m = 0; m < minutes; ++m) {
        for (int camera = 1; camera <= cameras; ++camera) {
            const QDateTime at = QDateTime(QDate(2024, 3, 15), QTime(0, 0)).addSecs(60 * m);
            const QString path = recording_data_path(dayRoot, camera, at);
            if (firstData.isEmpty()) {
                QFile data(path);
                if (!data.open(QIODevice::WriteOnly) || data.write(block) != block.size())
                    return 1;
                firstData = path;
            } else if (::link(firstData.toLocal8Bit().constData(),
                              path.toLocal8Bit().constData())) {
                return 1;
            }
            // Seek files are written one by one, since each has its own time. The single line
            // gives the data size as 262144, which is 256 * 1024, so it has to change together
            // with the block.
            QFile seek(recording_seek_path(path));
            if (!seek.open(QIODevice::WriteOnly))
                return 1;
            seek.write(at.toString(QStringLiteral("yyyyMMddHHmmsszzz")).toLatin1() +
                       ":video1:frame/h264:1920x1080:1:262144\n");
            // The list names data files alone, although the tree also holds a seek file beside
            // each; that is why the report doubles the count.
            rawFiles << path;
        }
    }
    const qint64 bytes = tree_bytes(dayRoot);
    double oursRaw = 0, cpRaw = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int which = 0; which < 2; ++which) {
            const bool ours = (which + r) % 2 == 0;
            const QString target = dir.filePath(QStringLiteral("rawout_%1_%2").arg(r).arg(which));
            // The folder must exist before cp -r runs: cp then places the tree inside it, while
            // with no such folder the copy would take the target's own name.
            QDir().mkpath(target);
            if (ours) {
                RawExport raw;
                // The path names something inside the target folder, so its folder part is the
                // target.
                raw.set_output_info(QFileInfo(target + QStringLiteral("/x")));
                raw.set_files(rawFiles);
                QElapsedTimer timer;
                timer.start();
                raw.start();
                raw.wait();
                oursRaw += double(timer.nsecsElapsed()) / 1e6;
            } else {
                const double ms =
                    run_process(QStringLiteral("cp"), {QStringLiteral("-r"), dayRoot, target});
                if (ms < 0)
                    return 1;
                cpRaw += ms;
            }
            QDir(target).removeRecursively();
        }
    }
    // Decimal megabytes per second over all rounds. The default 480 data files of 262144 bytes
    // make about 126 MB, so two rounds in 500 ms come to roughly 503 MB/s.
    const double oursRate = double(bytes) * rounds / (oursRaw / 1000.0) / 1e6;
    const double cpRate = double(bytes) * rounds / (cpRaw / 1000.0) / 1e6;
    // A ratio of rates, so above 1 means ours is faster, the opposite sense to the encoding ratio.
    std::printf("raw export of %d cameras x %d minutes (%.0f MB, %lld files): ours %.0f MB/s, "
                "cp -r %.0f MB/s, throughput ratio %.2f\n",
                cameras, minutes, double(bytes) / 1e6, (long long)rawFiles.size() * 2, oursRate,
                cpRate, oursRate / std::max(0.001, cpRate));
    return 0;
}
