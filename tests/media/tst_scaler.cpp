/*
 * Converts flat test pictures through the video scaler and checks the size, format and content of
 * the BGRA frames that come back. A scaler is first given the source size, the requested size and
 * an aspect flag; scale_frame then returns a frame that stays with the scaler, so the tests free
 * only their own sources and take a reference to keep a result longer. Later tests change the
 * source, the quality or the name between conversions and look at what the next scale_frame call
 * makes of it.
 */
#include "media/ztscaler.h"
#include "tests/support/test_env.h"

#include <QtTest>

#include <atomic>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

// The caller frees the result; null means that no buffer could be allocated. Luma is filled with
// the given value and chroma with 128, its neutral value, so the picture is a uniform grey. The
// row count of the chroma planes fits 4:2:0 formats only: a 3x1 picture has 1 luma row and (1 + 1)
// / 2 = 1 chroma row.
AVFrame *make_picture(int width, int height, int format, uint8_t fill)
{
    AVFrame *frame = av_frame_alloc();
    // av_frame_get_buffer lays out the planes from these three fields, so they must be set before
    // it.
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, 32) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    for (int plane = 0; plane < 3 && frame->data[plane]; ++plane) {
        const int rows = plane == 0 ? height : (height + 1) / 2;
        memset(frame->data[plane], plane == 0 ? fill : 128, size_t(frame->linesize[plane]) * rows);
    }
    return frame;
}

} // namespace

class TestScaler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { kestrova_test::isolate_home(); }

    void fitsRequestedSize_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QSize>("output");
        // The tighter side decides: 960/1920 = 0.5 against 960/1080 = 0.89, hence 960x540.
        QTest::newRow("1080p into 960x960")
            << QSize(1920, 1080) << QSize(960, 960) << true << QSize(960, 540);
        QTest::newRow("never enlarged")
            << QSize(1920, 1080) << QSize(3840, 2160) << true << QSize(1920, 1080);
        QTest::newRow("portrait") << QSize(1080, 1920) << QSize(960, 960) << true
                                  << QSize(540, 960);
        // One third of a single row would come to 0; the output height has to stay at least 1.
        QTest::newRow("3x1 into 1x1") << QSize(3, 1) << QSize(1, 1) << true << QSize(1, 1);
        QTest::newRow("no size asked: source size")
            << QSize(640, 480) << QSize(0, 0) << true << QSize(640, 480);
        QTest::newRow("stretched without keep aspect")
            << QSize(1920, 1080) << QSize(960, 960) << false << QSize(960, 960);
        QTest::newRow("enlarged without keep aspect")
            << QSize(320, 240) << QSize(640, 480) << false << QSize(640, 480);
    }
    void fitsRequestedSize()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, requested);
        QFETCH(bool, keep);
        QFETCH(QSize, output);
        ZTScaler scaler;
        scaler.setup_scaler(source.width(), source.height(), requested.width(), requested.height(),
                            keep, AV_PIX_FMT_YUV420P, ZTScaler::kBgra);
        QVERIFY(scaler.is_ready());
        AVFrame *src = make_picture(source.width(), source.height(), AV_PIX_FMT_YUV420P, 200);
        AVFrame *out = scaler.scale_frame(src);
        QVERIFY(out);
        QCOMPARE(QSize(out->width, out->height), output);
        QCOMPARE(out->format, int(AV_PIX_FMT_BGRA));
        // 540 BGRA pixels take 2160 bytes, which 32 does not divide, so that row is padded to at
        // least 2176.
        QVERIFY(out->linesize[0] % 32 == 0);
        av_frame_free(&src);
    }

    void notReadyWithoutContext()
    {
        ZTScaler scaler;
        scaler.setup_scaler(0, 480, 100, 100, true, AV_PIX_FMT_YUV420P, ZTScaler::kBgra);
        QVERIFY(!scaler.is_ready());
        // This picture has a usable size of its own, yet a scaler without a context must answer
        // null and not set itself up from it.
        AVFrame *src = make_picture(64, 64, AV_PIX_FMT_YUV420P, 10);
        QCOMPARE(scaler.scale_frame(src), nullptr);
        QCOMPARE(scaler.scale_frame(nullptr), nullptr);
        // A reset scaler must say so, or its users would never set it up again.
        scaler.setup_scaler(64, 64, 0, 0, true, AV_PIX_FMT_YUV420P, ZTScaler::kBgra);
        QVERIFY(scaler.is_ready());
        scaler.reset();
        QVERIFY(!scaler.is_ready());
        av_frame_free(&src);
    }

    void sourceChangeRebuildsWithRequestedSize()
    {
        ZTScaler scaler;
        scaler.setup_scaler(320, 240, 160, 160, true, AV_PIX_FMT_YUV420P, ZTScaler::kBgra);
        // The new source is fitted into the 160x160 box again: 160/640 = 0.25 is the smaller
        // factor, giving 160x90 instead of the 160x120 of the first source.
        AVFrame *wide = make_picture(640, 360, AV_PIX_FMT_YUVJ420P, 50);
        AVFrame *out = scaler.scale_frame(wide);
        QVERIFY(out);
        QCOMPARE(QSize(out->width, out->height), QSize(160, 90));
        QCOMPARE(scaler.get_src_width(), 640);
        QCOMPARE(scaler.get_src_height(), 360);
        QCOMPARE(scaler.get_colorspace_src_full(), 1); // YUVJ without range tag: full range
        // Size and pixel format stay the same here. The explicit range tag must win over the full
        // range that the YUVJ format implies, and the BT.709 tag must reach the scaler as 1.
        wide->color_range = AVCOL_RANGE_MPEG;
        wide->colorspace = AVCOL_SPC_BT709;
        QVERIFY(scaler.scale_frame(wide));
        QCOMPARE(scaler.get_colorspace_src_full(), 0);
        QCOMPARE(scaler.get_colorspace(), 1);
        av_frame_free(&wide);
    }

    void referencedDestinationIsNotOverwritten()
    {
        ZTScaler scaler;
        scaler.setup_scaler(64, 64, 64, 64, false, AV_PIX_FMT_YUV420P, ZTScaler::kBgra);
        AVFrame *dark = make_picture(64, 64, AV_PIX_FMT_YUV420P, 16);
        AVFrame *light = make_picture(64, 64, AV_PIX_FMT_YUV420P, 235);
        AVFrame *held = av_frame_alloc();
        // The second reference keeps this buffer in use, so the next conversion has to write into
        // another one.
        QVERIFY(av_frame_ref(held, scaler.scale_frame(dark)) == 0);
        // QByteArray copies the bytes here, so a later write into the held buffer would show in
        // the comparison.
        const QByteArray before(reinterpret_cast<const char *>(held->data[0]),
                                held->linesize[0] * held->height);
        AVFrame *next = scaler.scale_frame(light);
        QVERIFY(next);
        QVERIFY(next->data[0] != held->data[0]);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(held->data[0]),
                            held->linesize[0] * held->height),
                 before);
        QVERIFY(next->data[0][0] != held->data[0][0]);
        av_frame_free(&held);
        av_frame_free(&dark);
        av_frame_free(&light);
    }

    void qualityChangeRebuildsContext()
    {
        ZTScaler scaler;
        scaler.setup_scaler(320, 240, 100, 100, true, AV_PIX_FMT_YUV420P, ZTScaler::kBgra);
        AVFrame *src = make_picture(320, 240, AV_PIX_FMT_YUV420P, 90);
        QVERIFY(scaler.scale_frame(src));
        // The size is not given again: the next conversion must still fit 320x240 into 100x100,
        // with 100/320 as the factor, giving 100x75.
        scaler.set_quality(2);
        QCOMPARE(scaler.get_quality(), 2);
        AVFrame *out = scaler.scale_frame(src);
        QVERIFY(out);
        QCOMPARE(QSize(out->width, out->height), QSize(100, 75));
        av_frame_free(&src);
    }

    void configuredFromOneThreadUsedFromAnother()
    {
        // The result stays valid until the converting thread's next call, so another thread
        // changes only what takes effect inside that next call: quality and name.
        ZTScaler scaler;
        scaler.setup_scaler(320, 240, 160, 120, true, AV_PIX_FMT_YUV420P, ZTScaler::kBgra);
        std::atomic<bool> done{false};
        std::atomic<int> bad{0};
        std::thread user([&] {
            AVFrame *src = make_picture(320, 240, AV_PIX_FMT_YUV420P, 120);
            for (int i = 0; i < 300; ++i) {
                AVFrame *out = scaler.scale_frame(src);
                if (!out || out->width != 160 || out->height != 120 || !out->data[0])
                    ++bad;
            }
            av_frame_free(&src);
            done = true;
        });
        const int flags[] = {1024, 4, 2, 1};
        // Runs for as long as the other thread converts, so the settings change in the middle of
        // its calls; the upper bound ends the loop in any case.
        for (int i = 0; !done.load() && i < 1000000; ++i) {
            scaler.set_quality(flags[i % 4]);
            scaler.set_name(QStringLiteral("tile %1").arg(i % 7));
        }
        // The join must come before bad is read and before the scaler goes out of scope.
        user.join();
        QCOMPARE(bad.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestScaler)
#include "tst_scaler.moc"
