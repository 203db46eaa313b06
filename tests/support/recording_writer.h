#pragma once

// Recordings written the way the system's own encoder writes them: per stream a data file of
// compressed frames back to back and its seek file, one line per frame
// ("time:stream:content type:WxH:key:length"), in the folder tree root/day/HHmmss/.

#include "tests/support/test_clips.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstring>

struct RecordingTrack
{
    const TestClip *clip = nullptr;
    QString stream = QStringLiteral("video1");
    QString content_type = QStringLiteral("frame/h264");
};

// The seek file's content type of a test codec, as the writer derives it.
inline QString recording_content_type(const QString &codec)
{
    if (codec == QLatin1String("mjpeg"))
        return QStringLiteral("frame/jpeg");
    if (codec == QLatin1String("hevc"))
        return QStringLiteral("frame/h265");
    return QStringLiteral("frame/") + codec;
}

// root/yyyy-MM-dd/HHmmss/<camera>_yyyyMMdd_HHmmss.ztvideo, folders created.
inline QString recording_data_path(const QString &root, int camera, const QDateTime &start)
{
    const QString folder = root + QLatin1Char('/') + start.toString(QStringLiteral("yyyy-MM-dd")) +
                           QLatin1Char('/') + start.toString(QStringLiteral("HHmmss"));
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + QString::number(camera) + QLatin1Char('_') +
           start.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".ztvideo");
}

inline QString recording_seek_path(const QString &dataPath)
{
    return dataPath.left(dataPath.size() - int(strlen(".ztvideo"))) + QStringLiteral(".ztseek");
}

// Writes the pair; frame i of every track gets the time start + i * intervalMs, the tracks'
// frames interleaved in track order. Returns false when a file cannot be written.
inline bool write_recording_pair(const QString &dataPath, const QList<RecordingTrack> &tracks,
                                 const QDateTime &start, int intervalMs)
{
    QFile data(dataPath);
    QFile seek(recording_seek_path(dataPath));
    if (!data.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !seek.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    qsizetype longest = 0;
    for (const RecordingTrack &track : tracks)
        longest = std::max(longest, track.clip->packets.size());
    for (qsizetype i = 0; i < longest; ++i) {
        const QString stamp =
            start.addMSecs(i * intervalMs).toString(QStringLiteral("yyyyMMddHHmmsszzz"));
        for (const RecordingTrack &track : tracks) {
            if (i >= track.clip->packets.size())
                continue;
            const QByteArray &packet = track.clip->packets[i];
            data.write(packet);
            const QString line = QStringLiteral("%1:%2:%3:%4x%5:%6:%7\n")
                                     .arg(stamp, track.stream, track.content_type)
                                     .arg(track.clip->width)
                                     .arg(track.clip->height)
                                     .arg(track.clip->keys[i] ? 1 : 0)
                                     .arg(packet.size());
            seek.write(line.toUtf8());
        }
    }
    return data.error() == QFile::NoError && seek.error() == QFile::NoError;
}

// One stream of one clip.
inline bool write_recording_pair(const QString &dataPath, const TestClip &clip,
                                 const QDateTime &start, int intervalMs,
                                 const QString &contentType = QStringLiteral("frame/h264"),
                                 const QString &stream = QStringLiteral("video1"))
{
    RecordingTrack track;
    track.clip = &clip;
    track.stream = stream;
    track.content_type = contentType;
    return write_recording_pair(dataPath, QList<RecordingTrack>{track}, start, intervalMs);
}

// ffmpeg's own BGRA decode of the clip, one picture of width * height * 4 bytes per frame.
inline QList<QByteArray> reference_bgra_pictures(const TestClip &clip)
{
    QList<QByteArray> pictures;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                  QStringLiteral("error"), QStringLiteral("-f"), clip.format, QStringLiteral("-i"),
                  clip.path, QStringLiteral("-f"), QStringLiteral("rawvideo"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("bgra"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        return pictures;
    const QByteArray all = ffmpeg.readAllStandardOutput();
    const qsizetype size = qsizetype(clip.width) * clip.height * 4;
    for (qsizetype at = 0; size > 0 && at + size <= all.size(); at += size)
        pictures.append(all.mid(at, size));
    return pictures;
}

// PSNR in dB of a BGRA picture with the given line size against a packed reference (colour
// channels only); 100 for identical pictures.
inline double bgra_psnr(const uchar *picture, int lineSize, int width, int height,
                        const QByteArray &reference)
{
    if (!picture || reference.size() < qsizetype(width) * height * 4)
        return 0.0;
    double squared = 0.0;
    for (int y = 0; y < height; ++y) {
        const uchar *row = picture + qsizetype(y) * lineSize;
        const uchar *ref =
            reinterpret_cast<const uchar *>(reference.constData()) + qsizetype(y) * width * 4;
        for (int x = 0; x < width * 4; ++x) {
            if ((x & 3) == 3)
                continue;
            const double d = double(row[x]) - double(ref[x]);
            squared += d * d;
        }
    }
    const double mse = squared / (double(width) * height * 3);
    if (mse <= 0.0)
        return 100.0;
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}
