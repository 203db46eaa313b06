// The frame encoder in container and file mode, its caption, and the remuxer, judged with
// ffprobe and ffmpeg.

#include "downloads/ztstreamencoder.h"
#include "downloads/ztstreamremux.h"
#include "tests/downloads/export_probe.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdio>

// Each _data slot fills the rows for the slot of the same name. Container tests give a path and
// let the encoder write the file; file mode tests give a bare name and pass open file handles with
// each picture. Results are judged by external tools, so a mistake shared by writer and reader of
// the same code cannot hide.
class TestStreamEncoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void containerOutput_data();
    void containerOutput();
    void refusesWhatItCannotEncode_data();
    void refusesWhatItCannotEncode();
    void unwritableOutputEmitsMinus9();
    void captionBandIsBurntIn();
    void followsASizeChange();
    void fileModeSeekLines_data();
    void fileModeSeekLines();
    void fileModeOpensNoContainer();
    void repeatedEncodersKeepMemoryFlat();

    void remuxCopiesWithEvenTimes_data();
    void remuxCopiesWithEvenTimes();
    void remuxReplacesAnExistingFinalFile();
    void remuxKeepsAudio();
    void remuxFailures_data();
    void remuxFailures();

private:
    QString make_h264_stream(const QString &name, int frames);
    // One folder for the whole run, removed with the test object. Tests therefore use distinct
    // file names, or names that are meant to be rewritten.
    QTemporaryDir m_dir;
};

void TestStreamEncoder::initTestCase()
{
    // Comes first, so that nothing created later touches the real home folder.
    kestrova_test::isolate_home();
    QVERIFY(m_dir.isValid());
}

void TestStreamEncoder::containerOutput_data()
{
    QTest::addColumn<QString>("encoder_name");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("pix_fmt");
    QTest::addColumn<QString>("format");
    // 0: key pictures not checked; 1: one per second; 2: also at every fps-th picture.
    QTest::addColumn<int>("gop");
    // With 50 pictures at 25 per second, level 2 expects key pictures exactly at 0 and 25.
    QTest::newRow("libx264 mp4") << "libx264" << "a.mp4" << "h264" << "yuv420p" << "" << 2;
    // Level 1 expects two key pictures as well, but leaves their positions open apart from the
    // first.
    QTest::newRow("hevc mp4") << "hevc" << "b.mp4" << "hevc" << "yuv420p" << "" << 1;
    // The input is yuv420p, yet the stream is expected as yuvj420p, the full-range variant used by
    // MJPEG. Every MJPEG picture stands alone, so a key interval has no meaning here.
    QTest::newRow("mjpeg avi") << "mjpeg" << "c.avi" << "mjpeg" << "yuvj420p" << "" << 0;
    QTest::newRow("vp9 webm") << "vp9" << "d.webm" << "vp9" << "yuv420p" << "" << 0;
    QTest::newRow("mpeg4 avi") << "mpeg4" << "e.avi" << "mpeg4" << "yuv420p" << "" << 2;
    // The extension names no container, so the output is a bare H.264 stream. ffprobe then has to
    // be told the format, which is why this row fills the last text column.
    QTest::newRow("libx264 without extension falls back to h264")
        << "libx264" << "f.ztvideo" << "h264" << "yuv420p" << "h264" << 2;
}

void TestStreamEncoder::containerOutput()
{
    QFETCH(QString, encoder_name);
    QFETCH(QString, file);
    QFETCH(QString, format);
    QFETCH(int, gop);
    const QString path = m_dir.filePath(file);
    constexpr int kFrames = 50;
    constexpr int kFps = 25;
    {
        // The scope ends the encoder's life before the file is probed, so the tools read a
        // finished file.
        ZTStreamEncoder encoder;
        QVERIFY(encoder.init_encoder(path, encoder_name, 0, kFps, 160, 120, false,
                                     QStringLiteral("large"), AV_PIX_FMT_YUV420P));
        for (int i = 0; i < kFrames; ++i) {
            AVFrame *picture = make_picture(160, 120, i);
            // Picture numbers start at 1. The caller keeps ownership of the picture and frees it
            // after each call.
            QVERIFY(encoder.encode_frame(picture, 160, 120, QString(), QString(), i + 1));
            av_frame_free(&picture);
        }
        // Pictures may still be held inside the encoder at this point. The count of 50 below only
        // comes out if ending also writes those.
        encoder.end_encoding();
    }
    QTEST(probe_stream(path, QStringLiteral("codec_name"), false, format), "codec");
    QTEST(probe_stream(path, QStringLiteral("pix_fmt"), false, format), "pix_fmt");
    QCOMPARE(probe_stream(path, QStringLiteral("nb_read_frames"), true, format).toInt(), kFrames);
    QCOMPARE(decode_errors(path), QString());
    // One character per picture, with K for a key picture, so the string length doubles as a
    // picture count.
    const QString keys = probe_key_pattern(path, format);
    QCOMPARE(keys.size(), kFrames);
    QCOMPARE(keys.at(0), QLatin1Char('K'));
    // 50 / 25 = 2 key pictures, one for each second of video.
    if (gop >= 1)
        QCOMPARE(keys.count(QLatin1Char('K')), kFrames / kFps);
    if (gop == 2) {
        for (int i = 0; i < kFrames; ++i)
            QVERIFY2((keys.at(i) == QLatin1Char('K')) == (i % kFps == 0), qPrintable(keys));
    }
    // A bare stream stores no duration, so only container rows are checked: 50 pictures at 25 per
    // second last 2.0 seconds.
    if (format.isEmpty())
        QVERIFY2(std::abs(probe_duration(path) - 2.0) < 0.1,
                 qPrintable(QString::number(probe_duration(path))));
}

void TestStreamEncoder::refusesWhatItCannotEncode_data()
{
    QTest::addColumn<QString>("encoder_name");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("signal");
    // The encoder goes by encoder names such as libx264, so the codec's own name is refused. A
    // signal of 0 in these rows means that no error may be emitted.
    QTest::newRow("h264 is not an encoder name") << "h264" << "a.mp4" << 25 << 0;
    QTest::newRow("empty name") << "" << "a.mp4" << 25 << 0;
    // This refusal does emit an error, -8, unlike an unknown name or a zero frame rate, which are
    // reported by the return value alone.
    QTest::newRow("raw without a known extension") << "raw" << "a.ztvideo" << 25 << -8;
    QTest::newRow("frame rate 0") << "libx264" << "z.mp4" << 0 << 0;
}

void TestStreamEncoder::refusesWhatItCannotEncode()
{
    QFETCH(QString, encoder_name);
    QFETCH(QString, file);
    QFETCH(int, fps);
    QFETCH(int, signal);
    ZTStreamEncoder encoder;
    QSignalSpy errors(&encoder, &ZTStreamEncoder::error);
    QVERIFY(!encoder.init_encoder(m_dir.filePath(file), encoder_name, 0, fps, 160, 120, false,
                                  QStringLiteral("large"), AV_PIX_FMT_YUV420P));
    // A refused start must leave the object uninitialised, so callers can rely on either the
    // return value or this state.
    QVERIFY(!encoder.is_initialised());
    if (signal == 0) {
        QCOMPARE(errors.count(), 0);
    } else {
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toInt(), signal);
    }
    // Using the encoder after a refusal has to fail quietly: encode_frame returns false and
    // end_encoding just returns.
    AVFrame *picture = make_picture(160, 120, 0);
    QVERIFY(!encoder.encode_frame(picture, 160, 120, QString(), QString(), 1));
    av_frame_free(&picture);
    encoder.end_encoding();
}

void TestStreamEncoder::unwritableOutputEmitsMinus9()
{
    ZTStreamEncoder encoder;
    QSignalSpy errors(&encoder, &ZTStreamEncoder::error);
    // The parent folder does not exist and is not created for the caller. The encoder settings are
    // valid, so -9 can only come from opening the output.
    QVERIFY(!encoder.init_encoder(m_dir.filePath(QStringLiteral("missing/folder/x.mp4")),
                                  QStringLiteral("libx264"), 0, 25, 160, 120, false,
                                  QStringLiteral("large"), AV_PIX_FMT_YUV420P));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toInt(), -9);
}

void TestStreamEncoder::captionBandIsBurntIn()
{
    const QString path = m_dir.filePath(QStringLiteral("caption.mp4"));
    {
        ZTStreamEncoder encoder;
        // The true after the size turns the caption on; containerOutput passes false there.
        QVERIFY(encoder.init_encoder(path, QStringLiteral("libx264"), 0, 25, 320, 240, true,
                                     QStringLiteral("large"), AV_PIX_FMT_YUV420P));
        for (int i = 0; i < 5; ++i) {
            // The last argument asks for a plain grey picture, so that any black or white pixel
            // found later must come from the caption.
            AVFrame *picture = make_picture(320, 240, i, true);
            QVERIFY(encoder.encode_frame(picture, 320, 240, QStringLiteral("20240503101530123"),
                                         QStringLiteral("CAM 1"), i + 1));
            av_frame_free(&picture);
        }
        encoder.end_encoding();
    }
    const QString gray = m_dir.filePath(QStringLiteral("caption.gray"));
    // Extracts the first picture as raw grey values, one byte per pixel and no header. Its size is
    // therefore exactly 320 * 240 = 76800 bytes.
    QCOMPARE(run_tool(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                       QStringLiteral("-i"), path, QStringLiteral("-frames:v"), QStringLiteral("1"),
                       QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                       QStringLiteral("gray"), gray})
                 .exitCode,
             0);
    QFile file(gray);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pixels = file.readAll();
    QCOMPARE(pixels.size(), 320 * 240);
    // Rows follow each other without padding: x 5 in row 2 is byte 2 * 320 + 5 = 645. The cast
    // matters because char may be signed, and a bright value such as 200 would read as -56.
    const auto at = [&](int x, int y) { return static_cast<uint8_t>(pixels.at(y * 320 + x)); };
    // The top rows are the black band, above the text.
    for (int x = 0; x < 320; ++x)
        QVERIFY2(at(x, 1) < 40, qPrintable(QString::number(at(x, 1))));
    // White text inside the band.
    int white = 0;
    // Counts bright pixels instead of comparing shapes, so the test does not depend on the exact
    // font. The limits here and around it leave room for lossy compression.
    for (int y = 2; y < 30; ++y)
        for (int x = 0; x < 320; ++x)
            white += at(x, y) > 200 ? 1 : 0;
    QVERIFY2(white > 30, qPrintable(QString::number(white)));
    // The picture below the band is untouched grey.
    for (int x = 0; x < 320; x += 8)
        QVERIFY(std::abs(int(at(x, 200)) - 128) < 12);
}

void TestStreamEncoder::followsASizeChange()
{
    const QString path = m_dir.filePath(QStringLiteral("resized.mp4"));
    {
        ZTStreamEncoder encoder;
        QVERIFY(encoder.init_encoder(path, QStringLiteral("libx264"), 0, 25, 160, 120, true,
                                     QStringLiteral("small"), AV_PIX_FMT_YUV420P));
        for (int i = 0; i < 20; ++i) {
            // The encoder is opened at 160x120 and the picture size doubles from the eleventh
            // picture on, as when a camera changes its resolution.
            const int width = i < 10 ? 160 : 320;
            const int height = i < 10 ? 120 : 240;
            AVFrame *picture = make_picture(width, height, i);
            QVERIFY(encoder.encode_frame(picture, width, height, QString(), QString(), i + 1));
            av_frame_free(&picture);
        }
        encoder.end_encoding();
    }
    // The stream keeps the size it was opened with, and the larger pictures are fitted to it
    // instead of being dropped: all 20 are still there.
    QCOMPARE(probe_stream(path, QStringLiteral("width")), QStringLiteral("160"));
    QCOMPARE(probe_stream(path, QStringLiteral("nb_read_frames"), true).toInt(), 20);
}

// One line of a seek file, split at its colons: time, stream, type, size, key flag and packet
// length. For example "20240503101530000:video1:frame/h264:160x120:1:900" is a key packet of 900
// bytes.
struct SeekLine
{
    QString time;
    QString stream;
    QString type;
    QString size;
    bool key = false;
    int length = 0;
};

// Returns an empty list for a file that is unreadable, cut off or malformed. The caller compares
// the list size with the number of pictures, so each of these cases fails there.
static QList<SeekLine> read_seek_lines(const QString &path)
{
    QFile file(path);
    QList<SeekLine> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray all = file.readAll();
    // A last line without a line feed was only partly written, and its length field could be
    // missing digits.
    if (!all.isEmpty() && !all.endsWith('\n'))
        return lines;
    for (const QByteArray &line : all.split('\n')) {
        // Splitting at line feeds leaves an empty piece after the final one.
        if (line.isEmpty())
            continue;
        const QList<QByteArray> f = line.split(':');
        // A single bad line discards the whole list, so that a damaged file is never taken for a
        // shorter one.
        if (f.size() != 6)
            return {};
        lines.append({QString::fromUtf8(f[0]), QString::fromUtf8(f[1]), QString::fromUtf8(f[2]),
                      QString::fromUtf8(f[3]), f[4] == "1", f[5].toInt()});
    }
    return lines;
}

void TestStreamEncoder::fileModeSeekLines_data()
{
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("frames");
    QTest::newRow("25 fps") << 25 << 60;
    // 1000 / 30 is not a whole number of milliseconds, so this row shows whether times are rounded
    // from the picture index or drift by adding a rounded step.
    QTest::newRow("30 fps") << 30 << 95;
    // Only 7 pictures, fewer than in the other rows, and some must still be held back until
    // draining.
    QTest::newRow("1 fps") << 1 << 7;
}

void TestStreamEncoder::fileModeSeekLines()
{
    QFETCH(int, fps);
    QFETCH(int, frames);
    // UTC has no daylight-saving changes, so adding milliseconds always moves the written time by
    // the same amount.
    const QDateTime start(QDate(2024, 5, 3), QTime(10, 15, 30), Qt::UTC);
    const QString base = m_dir.filePath(QStringLiteral("1_pair_%1").arg(fps));
    const QString video_path = base + QStringLiteral(".ztvideo");
    const QString seek_path = base + QStringLiteral(".ztseek");
    // The test owns both handles and the encoder only writes through them. Mode wb+ empties any
    // older file, which matters because lengths are later compared with the whole file size.
    FILE *video = std::fopen(QFile::encodeName(video_path).constData(), "wb+");
    FILE *seek = std::fopen(QFile::encodeName(seek_path).constData(), "wb+");
    QVERIFY(video && seek);
    QDateTime due = start;
    QList<QDateTime> dues;
    int drained = 0;
    {
        ZTStreamEncoder encoder;
        // Set before init_encoder: it is the time of the first picture, from which the times in
        // the seek file are counted.
        encoder.set_start_datetime(start);
        // Only the bare name is passed. The packets go to the handles given with each picture, not
        // to a file the encoder opens.
        QVERIFY(encoder.init_encoder(QFileInfo(video_path).fileName(), QStringLiteral("libx264"),
                                     0, fps, 160, 120, false, QStringLiteral("large"),
                                     AV_PIX_FMT_YUV420P));
        QVERIFY(encoder.is_file_mode());
        for (int i = 0; i < frames; ++i) {
            AVFrame *picture = make_picture(160, 120, i);
            // encode_frame can succeed without writing anything while the encoder looks ahead.
            // Comparing the packet counter before and after tells whether this call produced a
            // packet, and only then does `due` belong to one.
            const int before = encoder.packets_written();
            QVERIFY(encoder.encode_frame(picture, 160, 120, QString(), QString(), i + 1, video,
                                         seek, &due));
            if (encoder.packets_written() > before)
                dues.append(due);
            av_frame_free(&picture);
        }
        int result = 0;
        // drain_packet returns 1 for each packet written and 0 once none is left. Anything else
        // also ends the loop and is caught by the check after it.
        while ((result = encoder.drain_packet(video, seek, &due)) == 1) {
            ++drained;
            dues.append(due);
        }
        QCOMPARE(result, 0);
        // Every picture has led to one packet, counting those written while encoding and those
        // drained.
        QCOMPARE(encoder.packets_written(), frames);
        encoder.end_encoding();
    }
    // Closed before reading back, because the C library may still hold the last bytes in its
    // buffers.
    std::fclose(video);
    std::fclose(seek);
    // The encoder holds pictures back (look-ahead): they come out one per drain call.
    QVERIFY(drained > 0);

    const QList<SeekLine> lines = read_seek_lines(seek_path);
    QCOMPARE(lines.size(), frames);
    qint64 total = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const SeekLine &line = lines.at(i);
        // The expected time comes from the index, not from a running sum. At 30 per second the
        // offsets are 0, 33, 67 and 100 ms, while adding a rounded 33 would reach only 99.
        const qint64 offset_ms = std::llround(i * 1000.0 / fps);
        QCOMPARE(line.time, start.addMSecs(offset_ms).toString(QStringLiteral("yyyyMMddHHmmsszzz")));
        QCOMPARE(line.stream, QStringLiteral("video1"));
        QCOMPARE(line.type, QStringLiteral("frame/h264"));
        QCOMPARE(line.size, QStringLiteral("160x120"));
        // After each packet the caller's time is when the next picture is due.
        QCOMPARE(dues.at(i), start.addMSecs(std::llround((i + 1) * 1000.0 / fps)));
        total += line.length;
    }
    // The lengths add up to the whole data file, so the packets lie end to end with nothing
    // between them. A reader can find each packet by summing the lengths before it.
    QCOMPARE(total, QFileInfo(video_path).size());
    // A player can only begin decoding at a key picture, so the pair has to start with one.
    QVERIFY(lines.first().key);

    // The same packets as FFmpeg reads them from the data file.
    const ToolResult probe = run_tool(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("h264"),
         QStringLiteral("-show_entries"), QStringLiteral("packet=size,flags"), QStringLiteral("-of"),
         QStringLiteral("csv=p=0"), video_path});
    const QStringList packets = probe.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(packets.size(), frames);
    for (int i = 0; i < frames; ++i) {
        // ffprobe prints "size,flags" for each packet, and the flags begin with K for a key
        // packet. Both must agree with the seek line at the same position.
        const QStringList f = packets.at(i).split(QLatin1Char(','));
        QCOMPARE(f.at(0).toInt(), lines.at(i).length);
        QCOMPARE(f.at(1).startsWith(QLatin1Char('K')), lines.at(i).key);
    }
    QCOMPARE(probe_stream(video_path, QStringLiteral("nb_read_frames"), true,
                          QStringLiteral("h264"))
                 .toInt(),
             frames);
}

void TestStreamEncoder::fileModeOpensNoContainer()
{
    QTemporaryDir cwd;
    const QString previous = QDir::currentPath();
    // A bare file name is resolved against the current folder, so any container opened by mistake
    // would appear in this empty one.
    QVERIFY(QDir::setCurrent(cwd.path()));
    {
        ZTStreamEncoder encoder;
        encoder.set_start_datetime(QDateTime::currentDateTimeUtc());
        QVERIFY(encoder.init_encoder(QStringLiteral("1_20240503_101500.ztvideo"),
                                     QStringLiteral("libx264"), 0, 25, 160, 120, false,
                                     QStringLiteral("large"), AV_PIX_FMT_YUV420P));
        AVFrame *picture = make_picture(160, 120, 0);
        // Without its pair files the packets have nowhere to go.
        QVERIFY(!encoder.encode_frame(picture, 160, 120, QString(), QString(), 1));
        av_frame_free(&picture);
        encoder.end_encoding();
    }
    // The current folder belongs to the whole process. It is put back before the check, which may
    // return early, and before the temporary folder is removed.
    QDir::setCurrent(previous);
    QCOMPARE(QDir(cwd.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
}

// Resident memory of this process in KiB, or 0 where Linux's /proc is not available.
static long resident_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Files in /proc report a size of 0, so the text is read in one go. From "VmRSS:    5120 kB",
    // dropping six characters, trimming and taking the first word leaves 5120.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

void TestStreamEncoder::repeatedEncodersKeepMemoryFlat()
{
#if defined(__SANITIZE_ADDRESS__)
    // GCC defines a macro for AddressSanitizer, while Clang offers __has_feature. That test sits
    // in a nested #if because a compiler without it could not parse the expression.
    constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    constexpr bool sanitized = true;
#else
    constexpr bool sanitized = false;
#endif
#else
    constexpr bool sanitized = false;
#endif
    // AddressSanitizer quarantines freed memory, so the resident size grows by design; its leak
    // report covers the same ground there.
    if (sanitized)
        QSKIP("resident size is not meaningful under AddressSanitizer");
    // One full encoder life with captions on. The remainder of the round switches between two file
    // names, so files are overwritten instead of piling up.
    const auto one = [this](int round) {
        ZTStreamEncoder encoder;
        QVERIFY(encoder.init_encoder(m_dir.filePath(QStringLiteral("r%1.avi").arg(round % 2)),
                                     QStringLiteral("mjpeg"), 0, 25, 320, 240, true,
                                     QStringLiteral("normal"), AV_PIX_FMT_YUV420P));
        for (int i = 0; i < 10; ++i) {
            AVFrame *picture = make_picture(320, 240, i);
            QVERIFY(encoder.encode_frame(picture, 320, 240, QStringLiteral("20240503101530000"),
                                         QStringLiteral("CAM"), i + 1));
            av_frame_free(&picture);
        }
        encoder.end_encoding();
    };
    // Warm-up rounds: one-time allocations such as codec tables, fonts and allocator pools happen
    // here, before the baseline is taken.
    for (int round = 0; round < 10; ++round)
        one(round);
    const long before = resident_kib();
    for (int round = 0; round < 60; ++round)
        one(round);
    const long after = resident_kib();
    // 8 MiB over 60 rounds allows about 136 KiB per round. A 320x240 yuv420p picture takes 115200
    // bytes, so losing one per encoded frame would add about 66 MiB and be noticed.
    QVERIFY2(after - before < 8 * 1024, qPrintable(QString::number(after - before)));
}

// Makes a bare H.264 stream of 25 pictures per second with a key picture every 10. Without
// B-frames the stored order is also the display order. The format is forced because the callers'
// .raw names do not imply one. Returns an empty path if ffmpeg fails, which callers can test.
QString TestStreamEncoder::make_h264_stream(const QString &name, int frames)
{
    const QString path = m_dir.filePath(name);
    const ToolResult r = run_tool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=160x120:rate=25"), QStringLiteral("-frames:v"),
         QString::number(frames), QStringLiteral("-c:v"), QStringLiteral("libx264"),
         QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-g"),
         QStringLiteral("10"), QStringLiteral("-bf"), QStringLiteral("0"), QStringLiteral("-f"),
         QStringLiteral("h264"), path});
    return r.exitCode == 0 ? path : QString();
}

void TestStreamEncoder::remuxCopiesWithEvenTimes_data()
{
    QTest::addColumn<QString>("extension");
    QTest::newRow("mp4") << ".mp4";
    QTest::newRow("avi") << ".avi";
    QTest::newRow("mkv") << ".mkv";
}

void TestStreamEncoder::remuxCopiesWithEvenTimes()
{
    QFETCH(QString, extension);
    // Built again for each row, because a successful remux deletes its input.
    const QString input = make_h264_stream(QStringLiteral("in1.raw"), 75);
    QVERIFY(!input.isEmpty());
    const QString intermediate = m_dir.filePath(QStringLiteral("tmp1") + extension);
    const QString final_path = m_dir.filePath(QStringLiteral("my export") + extension);
    ZTStreamRemux remux;
    // The rate has to be given, since the bare stream carries no container times. 75 pictures at
    // 25 per second make the 3.0 seconds checked below.
    QCOMPARE(remux.remux(input, intermediate, final_path, 25.0), 0);
    // Spaces in the final name become underscores. Callers have to ask final_name for the real
    // path, as nothing exists under the name they passed.
    const QString written = m_dir.filePath(QStringLiteral("my_export") + extension);
    QCOMPARE(ZTStreamRemux::final_name(final_path), written);
    QVERIFY(QFile::exists(written));
    QVERIFY(!QFile::exists(final_path));
    // Success removes both the input and the intermediate file, which leaves the renamed result
    // alone.
    QVERIFY(!QFile::exists(input));
    QVERIFY(!QFile::exists(intermediate));
    QCOMPARE(probe_stream(written, QStringLiteral("codec_name")), QStringLiteral("h264"));
    QCOMPARE(probe_stream(written, QStringLiteral("nb_read_frames"), true).toInt(), 75);
    QVERIFY(std::abs(probe_duration(written) - 3.0) < 0.1);
    QCOMPARE(probe_stream(written, QStringLiteral("avg_frame_rate")), QStringLiteral("25/1"));
    QCOMPARE(decode_errors(written), QString());
}

void TestStreamEncoder::remuxReplacesAnExistingFinalFile()
{
    const QString input = make_h264_stream(QStringLiteral("in2.raw"), 30);
    const QString final_path = m_dir.filePath(QStringLiteral("replaced.mp4"));
    {
        // The old file is filled with bytes that are no video, so a readable result proves that it
        // was replaced, not kept or appended to.
        QFile old(final_path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
    }
    ZTStreamRemux remux;
    // The pictures were generated at 25 per second, but the rate passed here is 10: 30 / 10 = 3.0
    // seconds instead of 1.2. The argument alone decides the timing.
    QCOMPARE(remux.remux(input, m_dir.filePath(QStringLiteral("tmp2.mp4")), final_path, 10.0), 0);
    QCOMPARE(probe_stream(final_path, QStringLiteral("nb_read_frames"), true).toInt(), 30);
    QVERIFY(std::abs(probe_duration(final_path) - 3.0) < 0.15);
}

void TestStreamEncoder::remuxKeepsAudio()
{
    const QString input = m_dir.filePath(QStringLiteral("av.mkv"));
    // Unlike the other inputs, this one is a container with two streams of one second each, H.264
    // video and AAC audio.
    QCOMPARE(run_tool(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("testsrc2=size=160x120:rate=25:duration=1"),
                       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=duration=1"), QStringLiteral("-c:v"),
                       QStringLiteral("libx264"), QStringLiteral("-preset"),
                       QStringLiteral("ultrafast"), QStringLiteral("-bf"), QStringLiteral("0"),
                       QStringLiteral("-c:a"), QStringLiteral("aac"), input})
                 .exitCode,
             0);
    const QString final_path = m_dir.filePath(QStringLiteral("av_out.mkv"));
    ZTStreamRemux remux;
    QCOMPARE(remux.remux(input, m_dir.filePath(QStringLiteral("tmp3.mkv")), final_path, 25.0), 0);
    const ToolResult streams = run_tool(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("stream=codec_type"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
         final_path});
    // Checks the order as well as the presence: video stays first and audio second, as in the
    // input.
    QCOMPARE(streams.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({"video", "audio"}));
}

void TestStreamEncoder::remuxFailures_data()
{
    QTest::addColumn<QString>("case_name");
    QTest::addColumn<int>("code");
    // Each stage that can fail has its own code, so a caller can tell an unreadable input from an
    // unknown output format or a file that cannot be created.
    QTest::newRow("missing input") << "missing" << -15;
    QTest::newRow("intermediate without format") << "noformat" << -17;
    QTest::newRow("intermediate folder missing") << "nofolder" << -20;
}

void TestStreamEncoder::remuxFailures()
{
    QFETCH(QString, case_name);
    QFETCH(int, code);
    // The input is valid in every row and is only then spoilt where the row asks for it, so each
    // code has a single possible cause.
    QString input = make_h264_stream(case_name + QStringLiteral(".raw"), 10);
    QVERIFY(!input.isEmpty());
    QString intermediate = m_dir.filePath(case_name + QStringLiteral(".mp4"));
    if (case_name == QLatin1String("missing")) {
        QFile::remove(input);
    } else if (case_name == QLatin1String("noformat")) {
        // The container is chosen by the extension of the intermediate file, so an unknown one
        // fails although the final name ends in .mp4.
        intermediate = m_dir.filePath(case_name + QStringLiteral(".unknownext"));
    } else {
        intermediate = m_dir.filePath(QStringLiteral("no/such/folder/x.mp4"));
    }
    const QString final_path = m_dir.filePath(case_name + QStringLiteral("_final.mp4"));
    ZTStreamRemux remux;
    QCOMPARE(remux.remux(input, intermediate, final_path, 25.0), code);
    QVERIFY(!QFile::exists(final_path));
    // A failed remux must leave its input in place, as it is then the only copy of the video. The
    // row that removed the input itself is left out.
    if (case_name != QLatin1String("missing"))
        QVERIFY(QFile::exists(input));
}

QTEST_MAIN(TestStreamEncoder)
#include "tst_streamencoder.moc"
