/*
 * Has the ffmpeg program encode a synthetic test picture into an elementary stream on disk, then
 * demuxes that file with libavformat into packets held in memory. run_ffmpeg is the step that
 * leaves the process, and make_benchmark_minute reads the file only after it has succeeded. The
 * two lists of the clip, packets and keys, grow together, so one index serves both.
 */
#pragma once

// The recording the recordings benchmarks play: one minute of 1080p25 H.264 (4 Mbit/s, GOP 50,
// no B-frames) made with ffmpeg, cut into one packet per frame.

#include "tests/support/recording_writer.h"

#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

// Blocks for at most 600000 ms, ten minutes. A program that cannot start, a time-out and a
// non-zero exit code all give false; ms receives the wall time in each case.
inline bool run_ffmpeg(const QStringList &args, double *ms = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-hide_banner", "-loglevel", "error"} + args);
    const bool ok = ffmpeg.waitForFinished(600000) && ffmpeg.exitCode() == 0;
    if (ms)
        *ms = double(timer.nsecsElapsed()) / 1e6;
    if (!ok)
        std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
    return ok;
}

// Writes the minute as an H.264 elementary stream and returns its packets (empty on failure).
inline TestClip make_benchmark_minute(const QString &elementary)
{
    TestClip clip;
    clip.width = 1920;
    clip.height = 1080;
    clip.path = elementary;
    clip.format = QStringLiteral("h264");
    std::printf("encoding one minute of 1080p25 H.264 ...\n");
    std::fflush(stdout);
    // With -g and -keyint_min at 50 and scene-cut detection off, keyframes fall at a fixed
    // distance: 60 s at 25 fps is 1500 frames with 30 keyframes.
    if (!run_ffmpeg({"-f",
                     "lavfi",
                     "-i",
                     "testsrc2=size=1920x1080:rate=25",
                     "-t",
                     "60",
                     "-c:v",
                     "libx264",
                     "-preset",
                     "veryfast",
                     "-b:v",
                     "4M",
                     "-maxrate",
                     "4M",
                     "-bufsize",
                     "8M",
                     "-g",
                     "50",
                     "-keyint_min",
                     "50",
                     "-sc_threshold",
                     "0",
                     "-bf",
                     "0",
                     "-pix_fmt",
                     "yuv420p",
                     "-f",
                     "h264",
                     elementary}))
        return clip;
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, elementary.toLocal8Bit().constData(),
                            av_find_input_format("h264"), nullptr) < 0)
        return clip;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        // This QByteArray constructor copies the bytes, which is needed because av_packet_unref
        // drops the packet's own buffer straight after.
        clip.packets.append(QByteArray(reinterpret_cast<const char *>(packet->data), packet->size));
        clip.keys.append((packet->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return clip;
}
