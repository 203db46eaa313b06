/*
 * Runs command line media tools and turns what they print into values a test can compare. The
 * probe functions build an argument list, hand it to run_tool(), which blocks until the program
 * ends or the time is up, and then trim or parse the standard output. They drop the exit code, so
 * a failed probe shows as an empty text or a duration of 0, while decode_errors() reports the
 * code. make_picture() stands apart and fills frames in memory.
 */
#pragma once

// What the export suites judge outputs with: the ffprobe, ffmpeg and zipinfo programs, and
// synthetic pictures to feed the encoder.

#include <QProcess>
#include <QString>
#include <QStringList>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>

struct ToolResult
{
    // Stays -1 unless the program ended by itself, so 0 can be read as success.
    int exitCode = -1;
    QString out;
    QString err;
};

inline ToolResult run_tool(const QString &program, const QStringList &args, int timeoutMs = 60000)
{
    QProcess process;
    process.start(program, args);
    ToolResult result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // kill() does not wait, so this gives the process up to two seconds to end before QProcess
        // is destroyed.
        process.waitForFinished(2000);
        result.err = QStringLiteral("timed out");
        return result;
    }
    // The exit code means something only after a normal exit; a crash is reported as -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// One field of the first video stream ("codec_name", "pix_fmt", "nb_read_frames" with count).
inline QString probe_stream(const QString &file, const QString &field, bool count = false,
                            const QString &format = {})
{
    QStringList args = {QStringLiteral("-v"), QStringLiteral("error")};
    // Names the container format for input that ffprobe should not have to detect.
    if (!format.isEmpty())
        args << QStringLiteral("-f") << format;
    // ffprobe fills nb_read_frames only when it is told to read and count the frames.
    if (count)
        args << QStringLiteral("-count_frames");
    // nw=1 and nk=1 drop the section lines and the field name, leaving the bare value.
    args << QStringLiteral("-select_streams") << QStringLiteral("v:0")
         << QStringLiteral("-show_entries") << QStringLiteral("stream=") + field
         << QStringLiteral("-of") << QStringLiteral("default=nw=1:nk=1") << file;
    return run_tool(QStringLiteral("ffprobe"), args).out.trimmed();
}

inline double probe_duration(const QString &file)
{
    return run_tool(QStringLiteral("ffprobe"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                     QStringLiteral("format=duration"), QStringLiteral("-of"),
                     QStringLiteral("default=nw=1:nk=1"), file})
        .out.trimmed()
        .toDouble();
}

// "K" or "_" per video packet, in file order: the key pattern of the stream.
inline QString probe_key_pattern(const QString &file, const QString &format = {})
{
    QStringList args = {QStringLiteral("-v"), QStringLiteral("error")};
    if (!format.isEmpty())
        args << QStringLiteral("-f") << format;
    args << QStringLiteral("-select_streams") << QStringLiteral("v:0")
         << QStringLiteral("-show_entries") << QStringLiteral("packet=flags")
         << QStringLiteral("-of") << QStringLiteral("csv=p=0") << file;
    QString pattern;
    const QStringList lines = run_tool(QStringLiteral("ffprobe"), args).out.split(QLatin1Char('\n'),
                                                                                 Qt::SkipEmptyParts);
    // ffprobe prints one flags text per packet, with K in front for a key packet: K__, ___, ___
    // gives "K__".
    for (const QString &line : lines)
        pattern += line.startsWith(QLatin1Char('K')) ? QLatin1Char('K') : QLatin1Char('_');
    return pattern;
}

// Decodes the whole file with ffmpeg; empty when it decoded without a single error.
inline QString decode_errors(const QString &file)
{
    const ToolResult r = run_tool(QStringLiteral("ffmpeg"),
                                  {QStringLiteral("-v"), QStringLiteral("error"),
                                   QStringLiteral("-xerror"), QStringLiteral("-i"), file,
                                   QStringLiteral("-f"), QStringLiteral("null"),
                                   QStringLiteral("-")});
    // With -xerror an error ends the run with a failure code. The code is put in the text, so the
    // result is not empty even when ffmpeg printed nothing.
    if (r.exitCode != 0)
        return QStringLiteral("exit ") + QString::number(r.exitCode) + QLatin1Char(' ') + r.err;
    return r.err.trimmed();
}

// A planar YUV 4:2:0 picture: a moving gradient, or one flat grey when flat is set.
inline AVFrame *make_picture(int width, int height, int index, bool flat = false,
                             AVPixelFormat format = AV_PIX_FMT_YUV420P)
{
    AVFrame *frame = av_frame_alloc();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // Needs format, width and height set first. Rows may be padded, so the loops step by linesize
    // and not by width.
    av_frame_get_buffer(frame, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame->data[0][y * frame->linesize[0] + x] =
                flat ? 128 : static_cast<uint8_t>((x + y + index * 3) & 0xff);
    // Halves are rounded up, so a height of 5 has 3 chroma rows. One byte is written per sample,
    // so format must be 8-bit planar 4:2:0.
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < (height + 1) / 2; ++y)
            std::memset(frame->data[p] + y * frame->linesize[p], flat ? 128 : (y + index) & 0xff,
                        static_cast<size_t>((width + 1) / 2));
    // The caller owns the frame and releases it with av_frame_free().
    return frame;
}
