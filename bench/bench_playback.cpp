// Playback controller on a day of 1080p25 H.264 (4 Mbit/s, GOP 50): one minute made once with
// ffmpeg, the day laid out as one-minute pairs whose data files are hard links to it. Prints
// p50 / p95 / max of key-frame seeks and exact seeks over random targets, the GUI-thread stall
// of a timed file switch with the prefetch and forced synchronous, decode ms per frame at rate 1,
// and ffmpeg's own seeks on an MP4 of the same encode, run interleaved, as ratios.
//
//   bench_playback [targets=200] [minutes=1440] [ffmpeg_every=10]

#include "bench/bench_recording_minute.h"
#include "core/http_singleton.h"
#include "media/recordingdecoder.h"
#include "recordings/playback/ztstreamreadandcontrol.h"
#include "recordings/seekfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

// Lays out a day of recordings on disk and drives one playback controller through it, timing its
// calls directly. After the setup, main measures seek file parsing, random seeks, file switches
// and plain decoding, in that order; the controller keeps its open file and position from one step
// to the next, so each step first sets its own. The counters shown and timeSet are raised by the
// controller's signals and tell whether a seek had an effect. A seek without effect is reported on
// stderr, while a failed setup ends the program with 1.
constexpr int kFps = 25;
// 1000 ms / 25 frames. Dividing an offset in a minute by it gives the frame index: 12345 / 40 is
// frame 308.
constexpr int kFrameMs = 40;
constexpr int kFramesPerMinute = 60 * kFps;

// Collects samples in milliseconds. at() sorts a copy and takes the nearest rank: for 200 values
// and q 0.95, 0.95 * 199 + 0.5 is 189.55, so index 189. Without samples it gives 0, which print()
// shows with n=0.
struct Stats
{
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double at(double q) const
    {
        if (values.empty())
            return 0.0;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const size_t i = std::min(sorted.size() - 1, size_t(q * double(sorted.size() - 1) + 0.5));
        return sorted[i];
    }
    void print(const char *label) const
    {
        std::printf("%-44s p50 %8.2f  p95 %8.2f  max %8.2f ms  (n=%zu)\n", label, at(0.5), at(0.95),
                    at(1.0), values.size());
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int targets = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    // The upper bound keeps the layout within one calendar day; the lower one leaves a next file
    // for the switches and a different file to move to before an exact seek.
    const int minutes = argc > 2 ? std::clamp(atoi(argv[2]), 3, 1440) : 1440;
    const int ffmpegEvery = argc > 3 ? std::max(1, atoi(argv[3])) : 10;
    Http_singleton::instance()->set_log_level(0);
    install_media_recording_support();

    QTemporaryDir dir;
    const QString elementary = dir.filePath(QStringLiteral("minute.h264"));
    const QString mp4 = dir.filePath(QStringLiteral("minute.mp4"));
    const TestClip clip = make_benchmark_minute(elementary);
    // Raw H.264 has no container timestamps, so the rate is given before the input. "-c copy"
    // keeps the encoded frames as they are, so ffmpeg later seeks in the same pictures as the
    // controller.
    if (clip.packets.isEmpty() ||
        !run_ffmpeg({"-f", "h264", "-r", "25", "-i", elementary, "-c", "copy", mp4}))
        return 1;
    // The seek files below index packets and keys up to this count, so a shorter clip would be
    // read past its end.
    if (clip.packets.size() != kFramesPerMinute) {
        std::fprintf(stderr, "expected %d packets, got %lld\n", kFramesPerMinute,
                     (long long)clip.packets.size());
        return 1;
    }

    // The day: the first pair written for real, the others hard links with their own times.
    const QString root = dir.filePath(QStringLiteral("orvane_aaaa-bbbb-cccc-dddd"));
    const QDateTime dayStart(QDate(2024, 3, 15), QTime(0, 0));
    QStringList data;
    QList<QFileInfo> infos;
    QByteArray seekTemplate;
    for (int m = 0; m < minutes; ++m) {
        const QDateTime start = dayStart.addSecs(60 * m);
        const QString path = recording_data_path(root, 1, start);
        if (m == 0) {
            if (!write_recording_pair(path, clip, start, kFrameMs))
                return 1;
        } else {
            // link() returns 0 on success. The links share the first file's data, so a day takes
            // the space of one minute; this works because they lie on the same file system.
            if (::link(data.first().toLocal8Bit().constData(), path.toLocal8Bit().constData()))
                return 1;
            QByteArray seek;
            seek.reserve(kFramesPerMinute * 48);
            for (int i = 0; i < kFramesPerMinute; ++i) {
                // The seek text cannot be linked, as its stamps differ by minute. With minutes and
                // frames counted from 0, frame 3 of minute 2 is at 00:02:00.120, so its stamp ends
                // in 000200120.
                seek += start.addMSecs(qint64(i) * kFrameMs)
                            .toString(QStringLiteral("yyyyMMddHHmmsszzz"))
                            .toLatin1();
                seek += ":video1:frame/h264:1920x1080:";
                seek += clip.keys[i] ? "1:" : "0:";
                seek += QByteArray::number(clip.packets[i].size());
                seek += '\n';
            }
            QFile file(recording_seek_path(path));
            if (!file.open(QIODevice::WriteOnly) || file.write(seek) != seek.size())
                return 1;
        }
        data.append(path);
        infos.append(QFileInfo(path));
    }
    std::printf("day of %d one-minute pairs laid out\n", minutes);

    ZTStreamReadAndControl controller;
    int shown = 0;
    QObject::connect(&controller, &ZTStreamReadAndControl::set_display_frame, &controller,
                     [&](uint8_t *, int, int, int, QString, QString, bool, int, double, bool,
                         AVBufferRef *) { ++shown; });
    int timeSet = 0;
    QObject::connect(&controller, &ZTStreamReadAndControl::setTime, &controller,
                     [&](QTime) { ++timeSet; });
    if (!controller.init_displayer(QFileInfo(recording_seek_path(data.first())),
                                   QStringLiteral("1"), infos))
        return 1;

    {
        Stats parse;
        for (int i = 0; i < 50; ++i) {
            QElapsedTimer timer;
            timer.start();
            const PlaybackSeekParse result = ZTStreamReadAndControl::parse_seek_entries(
                recording_seek_path(data[i % minutes]), QStringLiteral("1"));
            parse.add(double(timer.nsecsElapsed()) / 1e6);
            // A parse that lost lines would look fast, so a wrong frame count ends the run.
            if (result.frames.size() != kFramesPerMinute)
                return 1;
        }
        parse.print("seek file of a minute parsed");
    }

    // The fixed seed repeats the same targets from run to run of one build, which keeps the
    // figures comparable.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> minuteOf(0, minutes - 1);
    std::uniform_int_distribution<int> msOf(0, 60000 - 1);
    Stats keySeek, exactSeek, ffKey, ffExact;
    for (int t = 0; t < targets; ++t) {
        const int m = minuteOf(random);
        const int ms = msOf(random);
        const QDateTime when = dayStart.addSecs(60 * m).addMSecs(ms);

        // Key frame seek: to the minute, then to the second.
        QElapsedTimer timer;
        const int timesBefore = timeSet;
        timer.start();
        controller.continue_read(data[m], QStringLiteral("1"), false, QStringLiteral("next"));
        // The timestamp has whole seconds, so the milliseconds of the target are dropped: 12345 ms
        // asks for second 12.
        controller.set_read_timestamp(when.toString(QStringLiteral("yyyyMMddHHmmss")));
        keySeek.add(double(timer.nsecsElapsed()) / 1e6);
        if (timeSet == timesBefore)
            std::fprintf(stderr, "no time after the seek to %s\n", qPrintable(when.toString()));

        // Exact seek: the frame of the millisecond, decoded from the key frame before it.
        controller.continue_read(data[(m + 1) % minutes], QStringLiteral("1"), false,
                                 QStringLiteral("next"));
        timer.restart();
        controller.continue_read(data[m], QStringLiteral("1"), false, QStringLiteral("next"));
        const QList<ZTFrame> frames = controller.frames();
        // The largest offset, 59999 ms, gives 1499, the last of 1500 frames; the minimum guards
        // against a shorter list.
        const int target = std::min(int(frames.size()) - 1, ms / kFrameMs);
        int key = target;
        while (key > 0 && !keyframe_starts_with_1(frames[key]))
            --key;
        // H.264 frames between key frames build on earlier ones. With a key frame at 300 and
        // target 308, frames 300 to 307 are decoded without display and 308 is shown.
        for (int i = key; i < target; ++i)
            controller.read_frame(true, i, QStringLiteral("1"));
        const int shownBefore = shown;
        controller.read_frame(false, target, QStringLiteral("1"));
        exactSeek.add(double(timer.nsecsElapsed()) / 1e6);
        if (shown == shownBefore)
            std::fprintf(stderr, "exact seek showed nothing\n");

        // Starting a process is slow, so ffmpeg runs for every tenth target by default, 20 of 200.
        // Mixing its runs in exposes both sides to similar machine load.
        if (t % ffmpegEvery == 0) {
            const QString at = QString::number(double(ms) / 1000.0, 'f', 3);
            double runMs = 0;
            // Runs that fail add no sample.
            if (run_ffmpeg({"-ss", at, "-i", mp4, "-frames:v", "1", "-f", "null", "-"}, &runMs))
                ffExact.add(runMs);
            if (run_ffmpeg(
                    {"-noaccurate_seek", "-ss", at, "-i", mp4, "-frames:v", "1", "-f", "null", "-"},
                    &runMs))
                ffKey.add(runMs);
        }
    }
    keySeek.print("key frame seek (continue_read + timestamp)");
    exactSeek.print("exact seek (continue_read + step decode)");
    ffKey.print("ffmpeg -noaccurate_seek -ss (process)");
    ffExact.print("ffmpeg -ss (process)");
    // The floor of 0.001 avoids a division by zero when ffmpeg gave no sample.
    std::printf("ratios ours/ffmpeg at p50: key frame %.2f, exact %.2f\n",
                keySeek.at(0.5) / std::max(0.001, ffKey.at(0.5)),
                exactSeek.at(0.5) / std::max(0.001, ffExact.at(0.5)));

    // Timed file switches: the tick that finds the end of a file.
    Stats prefetched, synchronous;
    for (int round = 0; round < 20; ++round) {
        // The remainder leaves out the last minute, so there is a following file to switch to.
        const int m = minuteOf(random) % (minutes - 1);
        for (bool forceSync : {false, true}) {
            controller.continue_read(data[m], QStringLiteral("1"), true, QStringLiteral("next"));
            controller.toggle_pause();
            // Waiting first means the prefetched case is measured with its work finished. The
            // forced case then drops that result, so no late prefetch can help it.
            controller.wait_for_prefetches();
            if (forceSync)
                controller.reset_forward_prefetch();
            // One past the last frame, so the next tick finds the end of the file and has to
            // switch.
            controller.set_index(int(controller.frames().size()));
            QElapsedTimer timer;
            timer.start();
            controller.read_and_display_next_frame(false);
            (forceSync ? synchronous : prefetched).add(double(timer.nsecsElapsed()) / 1e6);
            // Handled after the sample is taken, so this work is neither counted nor left over for
            // the next switch.
            QCoreApplication::processEvents(); // the first picture of the new file
        }
    }
    prefetched.print("GUI stall, timed switch with the prefetch");
    synchronous.print("GUI stall, timed switch forced synchronous");

    // Rate 1: every frame decoded and converted; decode only without the conversion.
    controller.continue_read(data[0], QStringLiteral("1"), true, QStringLiteral("next"));
    controller.toggle_pause();
    QElapsedTimer timer;
    timer.start();
    // 500 frames stay well inside the 1500 of the file, so no file switch enters the average.
    for (int i = 0; i < 500; ++i)
        controller.read_and_display_next_frame(false);
    const double shownMs = double(timer.nsecsElapsed()) / 1e6 / 500.0;
    // Goes back to the start so that the same 500 frames are decoded again; the difference between
    // the two averages is what conversion and display add.
    controller.set_index(0);
    timer.restart();
    for (int i = 0; i < 500; ++i)
        controller.read_frame(true, i, QStringLiteral("1"));
    const double decodeMs = double(timer.nsecsElapsed()) / 1e6 / 500.0;
    std::printf("rate 1: %.2f ms per shown frame (decode + BGRA), %.2f ms per decode-only frame\n",
                shownMs, decodeMs);
    return 0;
}
