/*
 * Runs VideoDecoder over short generated clips and checks the pictures, key flags and log lines
 * that come out. A test opens a decoder by codec name, feeds it one packet per decode() call, and
 * takes either a picture or null as the result. Clips are built once per codec and shared by the
 * tests. The message handler installed in initTestCase() collects the log, and init() empties it
 * before each test or data row, so an expected count covers that row alone.
 */
#include "core/http_singleton.h"
#include "media/frame.h"
#include "media/videodecoder.h"
#include "media/ztscaler.h"
#include "tests/media/tst_streamparser_clips.h"
#include "tests/support/test_env.h"

#include <QMutex>
#include <QtTest>

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

// Guards log_lines, since Qt calls a message handler on whichever thread logs.
QMutex log_mutex;
QStringList log_lines;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // Messages are stored and not passed on, so they do not reach the console while this handler
    // is installed.
    QMutexLocker locker(&log_mutex);
    log_lines.append(message);
}

// Counts lines, not occurrences: a line holding the text twice adds 1. Matching is by substring,
// so a short text also counts longer messages that contain it.
int log_count(const QString &text)
{
    QMutexLocker locker(&log_mutex);
    int n = 0;
    for (const QString &line : log_lines)
        n += line.contains(text) ? 1 : 0;
    return n;
}

void clear_log()
{
    QMutexLocker locker(&log_mutex);
    log_lines.clear();
}

// A call for a codec not yet cached inserts into the hash, which may move its entries, so finish
// with a returned reference before asking for another codec.
const TestClip &clip(const QString &codec)
{
    static QHash<QString, TestClip> clips;
    if (!clips.contains(codec))
        clips.insert(codec, make_test_clip(codec, 12, 320, 240, 6));
    return clips[codec];
}

// Makes a deep copy of plane 0, row padding included, so the result outlives later changes to the
// frame. A BGRA picture lies wholly in that plane, at least 320 * 4 * 240 = 307200 bytes; for
// YUV420P it is the luma alone.
QByteArray plane_bytes(const AVFrame *frame)
{
    return QByteArray(reinterpret_cast<const char *>(frame->data[0]),
                      frame->linesize[0] * frame->height);
}

} // namespace

class TestVideoDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        Http_singleton::instance()->set_log_level(1);
        qInstallMessageHandler(capture);
    }
    void init() { clear_log(); }

    void opensOnlyKnownCodecNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opens");
        for (const char *name :
             {"libx264", "h264", "h.264", "hevc", "h265", "h.265", "mpeg4", "jpeg", "mjpeg"})
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        // Names match exactly and by case: "h264" opens, "H264" and "264" do not. The empty name
        // needs a row label of its own.
        for (const char *name : {"H264", "HEVC", "MJPEG", "vp8", "", "frame/h264", "264"})
            QTest::newRow(*name ? name : "empty") << QString::fromLatin1(name) << false;
    }
    void opensOnlyKnownCodecNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, opens);
        VideoDecoder decoder;
        QCOMPARE(decoder.open(name.toStdString()), opens);
        // The name is kept even when open() fails, so it does not tell whether the decoder is
        // usable.
        QCOMPARE(decoder.get_codec_name(), name.toStdString());
        QCOMPARE(log_count("[ERROR] Video Decoder :: Codec decode NULL"), opens ? 0 : 1);
        if (!opens) {
            // No context is left: decoding refuses with its own log line.
            const QByteArray data = clip("h264").packets.first();
            QCOMPARE(decoder.decode(data.constData(), int(data.size()), false), nullptr);
            QCOMPARE(log_count("codec context is NULL"), 1);
            // -1 equals AV_PIX_FMT_NONE, so it cannot be mistaken for a real format.
            QCOMPARE(decoder.get_pix_fmt(), -1);
        }
    }

    void decodesEveryCodec_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("format");
        QTest::newRow("h264") << "h264" << int(AV_PIX_FMT_YUV420P);
        QTest::newRow("hevc") << "hevc" << int(AV_PIX_FMT_YUV420P);
        QTest::newRow("mpeg4") << "mpeg4" << int(AV_PIX_FMT_YUV420P);
        QTest::newRow("mjpeg") << "mjpeg" << int(AV_PIX_FMT_YUVJ420P);
    }
    void decodesEveryCodec()
    {
        QFETCH(QString, codec);
        QFETCH(int, format);
        const TestClip &c = clip(codec);
        QVERIFY2(c.isValid(), qPrintable(c.error));
        for (bool scale : {false, true}) {
            // A new decoder for each pass, because the first-frame line is expected once per
            // decoder.
            VideoDecoder decoder;
            QVERIFY(decoder.open(codec.toStdString()));
            // Each packet has to yield its picture from the same call; a decoder that held frames
            // back would return null for packet 0.
            for (int i = 0; i < c.packets.size(); ++i) {
                // A payload as the reader hands it on: a line feed, then the frame.
                const QByteArray payload = "\n" + c.packets.at(i);
                AVFrame *picture = decoder.decode(payload.constData(), int(payload.size()), scale);
                QVERIFY2(picture, qPrintable(QStringLiteral("packet %1").arg(i)));
                QCOMPARE(picture->width, 320);
                QCOMPARE(picture->height, 240);
                QCOMPARE(picture->format, scale ? int(AV_PIX_FMT_BGRA) : format);
                QCOMPARE(decoder.is_keyframe(), c.keys.at(i));
                QCOMPARE(decoder.get_width(), 320);
                QCOMPARE(decoder.get_height(), 240);
            }
            // The format reported is the source's, even in the pass whose pictures came out as
            // BGRA.
            QCOMPARE(decoder.get_pix_fmt(), format);
            // The shorter text is also part of the longer one, so the unscaled pass would count a
            // scaled line too. One line is expected for all the packets of a pass.
            QCOMPARE(log_count(scale ? "return first frame after scale" : "return first frame"), 1);
            // init() does not run between the two passes, so each must leave an empty log for the
            // next.
            clear_log();
        }
    }

    void scalerRangeFollowsSource_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("full");
        QTest::newRow("mjpeg full range") << "mjpeg" << 1;
        QTest::newRow("h264 limited range") << "h264" << 0;
    }
    void scalerRangeFollowsSource()
    {
        QFETCH(QString, codec);
        QFETCH(int, full);
        VideoDecoder decoder;
        QVERIFY(decoder.open(codec.toStdString()));
        const QByteArray &data = clip(codec).packets.first();
        // Scaling is requested so that the scaler takes up the source's range: 1 where luma spans
        // 0 to 255, as in JPEG, 0 where it spans 16 to 235.
        QVERIFY(decoder.decode(data.constData(), int(data.size()), true));
        QCOMPARE(decoder.scaler()->get_colorspace_src_full(), full);
    }

    void reopenSwitchesCodec()
    {
        VideoDecoder decoder;
        QVERIFY(decoder.open("h264"));
        const QByteArray &h264 = clip("h264").packets.first();
        QVERIFY(decoder.decode(h264.constData(), int(h264.size()), false));
        // Reopening works without close(), which would be final. The YUVJ420P picture below shows
        // that the new codec has replaced the old.
        QVERIFY(decoder.open("mjpeg"));
        const QByteArray &jpeg = clip("mjpeg").packets.first();
        AVFrame *picture = decoder.decode(jpeg.constData(), int(jpeg.size()), false);
        QVERIFY(picture);
        QCOMPARE(picture->format, int(AV_PIX_FMT_YUVJ420P));
    }

    void undecodableInputGivesNullWithoutLog_data()
    {
        QTest::addColumn<QByteArray>("data");
        const TestClip &c = clip("h264");
        QTest::newRow("inter frame before any keyframe") << c.packets.at(1);
        QTest::newRow("garbage") << QByteArray(5000, '\xA5');
        QTest::newRow("truncated keyframe") << c.packets.first().left(40);
        // This is the prefix used in decodesEveryCodec() with no frame behind it.
        QTest::newRow("single line feed") << QByteArray("\n");
    }
    void undecodableInputGivesNullWithoutLog()
    {
        QFETCH(QByteArray, data);
        VideoDecoder decoder;
        QVERIFY(decoder.open("h264"));
        QCOMPARE(decoder.decode(data.constData(), int(data.size()), true), nullptr);
        // Bad stream data is not logged as an error; the null result is the only sign the caller
        // gets.
        QCOMPARE(log_count("[ERROR]"), 0);
        // The stream recovers at the next keyframe.
        const TestClip &c = clip("h264");
        QVERIFY(decoder.decode(c.packets.at(6).constData(), int(c.packets.at(6).size()), true));
        QVERIFY(decoder.is_keyframe());
    }

    void forgedPictureSizeIsRefused()
    {
        // A JPEG whose frame header claims 60000 x 60000 pixels.
        QByteArray jpeg = clip("mjpeg").packets.first();
        const int sof = int(jpeg.indexOf(QByteArray("\xFF\xC0", 2)));
        QVERIFY(sof > 0);
        // After the FF C0 marker come two length bytes and one precision byte, so the height
        // starts at +5 and the width at +7. Both are big-endian: 0xEA60 is 60000.
        for (int at : {sof + 5, sof + 7}) {
            // Writing through operator[] detaches this array from the cached clip, which other
            // tests still decode.
            jpeg[at] = char(0xEA);
            jpeg[at + 1] = char(0x60);
        }
        VideoDecoder decoder;
        QVERIFY(decoder.open("mjpeg"));
        QCOMPARE(decoder.decode(jpeg.constData(), int(jpeg.size()), false), nullptr);
    }

    void closeRefusesFurtherUse()
    {
        VideoDecoder decoder;
        QVERIFY(decoder.open("mpeg4"));
        const QByteArray &data = clip("mpeg4").packets.first();
        QVERIFY(decoder.decode(data.constData(), int(data.size()), false));
        decoder.close();
        // close() is final: the same object cannot be opened again, even with a codec it has just
        // decoded.
        QVERIFY(!decoder.open("mpeg4"));
        QCOMPARE(decoder.decode(data.constData(), int(data.size()), false), nullptr);
    }

    void heldPicturesStayUnchanged_data()
    {
        QTest::addColumn<bool>("scale");
        QTest::newRow("native") << false;
        QTest::newRow("bgra") << true;
    }
    void heldPicturesStayUnchanged()
    {
        QFETCH(bool, scale);
        const TestClip &c = clip("h264");
        VideoDecoder decoder;
        QVERIFY(decoder.open("h264"));
        AVFrame *first =
            decoder.decode(c.packets.at(0).constData(), int(c.packets.at(0).size()), scale);
        QVERIFY(first);
        Frame held;
        held.set_av_frame(first);
        // The bytes are copied out now; comparing the frame with itself later would prove nothing.
        const QByteArray before = plane_bytes(held.get_av_frame());
        for (int i = 1; i < 4; ++i) {
            AVFrame *next =
                decoder.decode(c.packets.at(i).constData(), int(c.packets.at(i).size()), scale);
            QVERIFY(next);
            // While a picture is held, the decoder must write the next one into another buffer.
            QVERIFY(next->data[0] != held.get_av_frame()->data[0]);
        }
        QCOMPARE(plane_bytes(held.get_av_frame()), before);
    }

    void inputNeedNotBePadded()
    {
        // The exact bytes at the end of an allocation: the decoder pads its own copy.
        const QByteArray &packet = clip("mjpeg").packets.first();
        // A QByteArray keeps a zero byte behind its data; the vector ends at the last byte of the
        // packet, so a read beyond it leaves the requested memory.
        std::vector<char> exact(packet.begin(), packet.end());
        VideoDecoder decoder;
        QVERIFY(decoder.open("jpeg"));
        QVERIFY(decoder.decode(exact.data(), int(exact.size()), true));
        // A null pointer is refused whatever length comes with it, and is logged once.
        QCOMPARE(decoder.decode(nullptr, 10, true), nullptr);
        QCOMPARE(log_count("buffer image is NULL"), 1);
    }
};

QTEST_GUILESS_MAIN(TestVideoDecoder)
#include "tst_videodecoder.moc"
