/*
 * Has the ffmpeg program render a synthetic source into an elementary stream file, then reads that
 * file back through libavformat to cut it into packets. make_test_clip does both steps in one
 * blocking call and returns a TestClip by value. Failures come back as text in its error field, so
 * a caller checks isValid() before it uses the packets.
 */
#pragma once

// Test clips made with the ffmpeg program at test time and cut into one packet per frame, the
// way a device sends them (one compressed frame per stream part). Header only: the suites that
// use it link FFmpeg through the libraries they test.

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct TestClip
{
    QList<QByteArray> packets;
    // Runs parallel to packets: keys[i] tells whether packets[i] is a keyframe.
    QList<bool> keys;
    QString path;   // the elementary stream ffmpeg wrote
    QString format; // its demuxer name
    int width = 0;
    int height = 0;
    QString error;
    bool isValid() const { return error.isEmpty() && !packets.isEmpty(); }
};

// codec: "h264" (libx264), "hevc" (libx265), "mpeg4", "mjpeg". gop: keyframe distance.
inline TestClip make_test_clip(const QString &codec, int frames, int width, int height,
                               int gop = 10, const QString &source = QStringLiteral("testsrc2"))
{
    TestClip clip;
    clip.width = width;
    clip.height = height;
    // One folder serves all clips, and it outlives the call, so clip.path can still be read by the
    // caller afterwards.
    static QTemporaryDir dir;
    // The name carries every parameter, so clips that differ do not overwrite each other; the same
    // parameters again give the same path, which -y lets ffmpeg replace.
    const QString path = dir.filePath(QStringLiteral("%1_%2x%3_%4_%5_%6")
                                          .arg(codec)
                                          .arg(width)
                                          .arg(height)
                                          .arg(frames)
                                          .arg(gop)
                                          .arg(source));
    // A source with options of its own (a filter chain) stands as given.
    const QString lavfi_input =
        source.contains(QLatin1Char('='))
            ? source
            : QStringLiteral("%1=size=%2x%3:rate=25").arg(source).arg(width).arg(height);
    QStringList args = {QStringLiteral("-hide_banner"),
                        QStringLiteral("-loglevel"),
                        QStringLiteral("error"),
                        QStringLiteral("-y"),
                        QStringLiteral("-f"),
                        QStringLiteral("lavfi"),
                        QStringLiteral("-i"),
                        lavfi_input,
                        QStringLiteral("-frames:v"),
                        QString::number(frames)};
    // One name serves twice, as ffmpeg's output format and as the demuxer that reads the file
    // back; for mpeg4 it differs from the codec name (m4v).
    QString format;
    if (codec == QLatin1String("h264")) {
        // Without B-frames (-bf 0) the coded order is the display order, so packet i is picture i.
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-g") << QString::number(gop)
             << QStringLiteral("-bf") << QStringLiteral("0") << QStringLiteral("-pix_fmt")
             << QStringLiteral("yuv420p");
        format = QStringLiteral("h264");
    } else if (codec == QLatin1String("hevc")) {
        // x265 gets its keyframe distance and B-frame setting through its own parameter string.
        args << QStringLiteral("-c:v") << QStringLiteral("libx265") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-x265-params")
             << QStringLiteral("log-level=error:bframes=0:keyint=%1").arg(gop)
             << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
        format = QStringLiteral("hevc");
    } else if (codec == QLatin1String("mpeg4")) {
        args << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << QStringLiteral("-g")
             << QString::number(gop) << QStringLiteral("-bf") << QStringLiteral("0");
        format = QStringLiteral("m4v");
    } else if (codec == QLatin1String("mjpeg")) {
        args << QStringLiteral("-c:v") << QStringLiteral("mjpeg") << QStringLiteral("-pix_fmt")
             << QStringLiteral("yuvj420p");
        format = QStringLiteral("mjpeg");
    } else {
        clip.error = QStringLiteral("unknown codec ") + codec;
        return clip;
    }
    args << QStringLiteral("-f") << format << path;
    clip.path = path;
    clip.format = format;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // Covers a missing program, a run of more than two minutes and an encoder error alike; the
    // error text holds whatever ffmpeg printed.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        clip.error = QStringLiteral("ffmpeg failed: ") +
                     QString::fromLocal8Bit(ffmpeg.readAllStandardError());
        return clip;
    }

    AVFormatContext *input = nullptr;
    // Raw streams have no container header, so the demuxer is named instead of being guessed from
    // the content.
    const AVInputFormat *demuxer = av_find_input_format(format.toLatin1().constData());
    if (avformat_open_input(&input, path.toLocal8Bit().constData(), demuxer, nullptr) < 0) {
        clip.error = QStringLiteral("cannot read ") + path;
        return clip;
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        // The bytes are copied, since av_packet_unref gives up the packet's buffer before the next
        // read.
        clip.packets.append(QByteArray(reinterpret_cast<const char *>(packet->data), packet->size));
        clip.keys.append((packet->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    // With 30 frames asked for and 29 packets read, the packets stay in the clip but the error
    // makes isValid() false.
    if (clip.packets.size() != frames)
        clip.error =
            QStringLiteral("expected %1 packets, got %2").arg(frames).arg(clip.packets.size());
    return clip;
}
