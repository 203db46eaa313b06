/*
 * Checks the Frame record, which holds either a reference to a decoded picture or its own padded
 * copy of raw bytes, together with a time stamp and some numbers. Setting one kind of content
 * drops the other, and the size and pixel format follow the picture. Ownership is proved with the
 * buffer reference counts of libavutil: two while the test and the record both hold a picture, one
 * when either has let go. Each test builds its own records and frees its own picture.
 */
#include "media/frame.h"
#include "tests/support/test_env.h"

#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

// A small YUV picture with its own buffers.
AVFrame *make_picture(int width, int height)
{
    AVFrame *frame = av_frame_alloc();
    // Format and size have to be set first, because av_frame_get_buffer works out the planes from
    // them.
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    // On failure av_frame_free also sets the pointer to null, so the caller gets null. Otherwise
    // the caller owns the frame and has to free it.
    if (av_frame_get_buffer(frame, 32) < 0)
        av_frame_free(&frame);
    return frame;
}

} // namespace

class TestFrame : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { kestrova_test::isolate_home(); }

    // Unset numbers read as -1 and unset pointers as null, but the raw size is 0, so it can be
    // used as a length without a check.
    void startsEmpty()
    {
        Frame frame;
        QCOMPARE(frame.get_av_frame(), nullptr);
        QCOMPARE(frame.get_pix_fmt(), -1);
        QCOMPARE(frame.get_timestamp(), nullptr);
        QCOMPARE(frame.get_raw_size(), 0);
        QCOMPARE(frame.get_raw_data(), nullptr);
        QCOMPARE(frame.get_frame_id(), -1);
        QCOMPARE(frame.get_width(), -1);
        QCOMPARE(frame.get_decoder_height(), -1);
        QCOMPARE(frame.get_fps(), -1.0);
        QCOMPARE(frame.get_timestamp_ms(), qint64(-1));
        QVERIFY(!frame.is_keyframe());
    }

    void timestampKeepsAtMost128Characters_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("usual") << QByteArray("2026-01-02 03:04:05.678")
                               << QByteArray("2026-01-02 03:04:05.678");
        QTest::newRow("exactly 128") << QByteArray(128, 'a') << QByteArray(128, 'a');
        QTest::newRow("200 cut to 128") << QByteArray(200, 'b') << QByteArray(128, 'b');
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
    }
    void timestampKeepsAtMost128Characters()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, stored);
        Frame frame;
        // An earlier text is set first, so each row also covers replacing one.
        frame.set_timestamp("old");
        frame.set_timestamp(text.constData());
        QVERIFY(frame.get_timestamp() != text.constData()); // a copy, not the caller's buffer
        // Read back as a C string, so a text of 128 characters must still be followed by its
        // terminating zero.
        QCOMPARE(QByteArray(frame.get_timestamp()), stored);
        frame.set_timestamp(nullptr);
        QCOMPARE(frame.get_timestamp(), nullptr);
    }

    void pictureIsReferencedNotCopied()
    {
        AVFrame *picture = make_picture(64, 48);
        QVERIFY(picture);
        Frame frame;
        frame.set_av_frame(picture);
        QVERIFY(frame.get_av_frame());
        // Equal data addresses show that the pixels are shared and not copied.
        QCOMPARE(frame.get_av_frame()->data[0], picture->data[0]);
        QCOMPARE(frame.get_width(), 64);
        QCOMPARE(frame.get_height(), 48);
        QCOMPARE(frame.get_pix_fmt(), int(AV_PIX_FMT_YUV420P));
        // The decoder's own frame may go; the record keeps the buffers alive.
        uint8_t *data = picture->data[0];
        av_frame_free(&picture);
        QCOMPARE(frame.get_av_frame()->data[0], data);
        // With the test's frame freed, the record holds the last reference.
        QCOMPARE(av_buffer_get_ref_count(frame.get_av_frame()->buf[0]), 1);
    }

    void nullPictureLeavesEarlierOne()
    {
        AVFrame *picture = make_picture(32, 16);
        Frame frame;
        frame.set_av_frame(picture);
        // A null picture is ignored rather than treated as a request to clear; reset_image does
        // that.
        frame.set_av_frame(nullptr);
        QCOMPARE(frame.get_av_frame()->data[0], picture->data[0]);
        QCOMPARE(frame.get_width(), 32);
        av_frame_free(&picture);
    }

    void pictureAndRawCopyExcludeEachOther()
    {
        AVFrame *picture = make_picture(32, 16);
        Frame frame;
        const QByteArray bytes("\nabcdef");
        frame.set_raw_data(bytes.constData(), int(bytes.size()));
        // The size counts only the 7 bytes given, without the padding that follows them.
        QCOMPARE(frame.get_raw_size(), int(bytes.size()));
        QCOMPARE(QByteArray(frame.get_raw_data(), frame.get_raw_size()), bytes);
        QVERIFY(frame.get_raw_data() != bytes.constData());
        // Zeroed padding follows, so the copy can go to a decoder as it is.
        for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
            QCOMPARE(frame.get_raw_data()[bytes.size() + i], '\0');

        frame.set_av_frame(picture);
        // Setting a picture drops the raw copy, so a record never offers both.
        QCOMPARE(frame.get_raw_size(), 0);
        QCOMPARE(frame.get_raw_data(), nullptr);
        QCOMPARE(frame.get_width(), 32);

        frame.set_raw_data(bytes.constData(), 0); // no copy, and the picture is released
        QCOMPARE(frame.get_raw_size(), 0);
        QCOMPARE(frame.get_raw_data(), nullptr);
        QVERIFY(frame.get_av_frame());
        // The AVFrame object is kept but empty, so a non-null frame does not by itself mean there
        // is a picture.
        QCOMPARE(frame.get_av_frame()->buf[0], nullptr);
        QCOMPARE(frame.get_width(), -1);
        QCOMPARE(frame.get_pix_fmt(), -1);
        // Only the test's own reference is left, so the record really gave its one back.
        QCOMPARE(av_buffer_get_ref_count(picture->buf[0]), 1);
        av_frame_free(&picture);
    }

    void resetImageReleasesReference()
    {
        AVFrame *picture = make_picture(16, 16);
        Frame frame;
        frame.set_av_frame(picture);
        // One reference belongs to the test's picture and one to the record.
        QCOMPARE(av_buffer_get_ref_count(picture->buf[0]), 2);
        frame.reset_image();
        QCOMPARE(av_buffer_get_ref_count(picture->buf[0]), 1);
        QVERIFY(frame.get_av_frame()); // the AVFrame object stays
        QCOMPARE(frame.get_height(), -1);
        av_frame_free(&picture);
    }

    void markFrameIsDeletedLikeAnyOther()
    {
        auto *mark = new Frame();
        // A mark carries its meaning in the id and the text and has no picture, so its deletion
        // must cope with a null AVFrame.
        mark->set_frame_id(-99);
        mark->set_timestamp("REPLAY");
        mark->set_fps(-1.0);
        QCOMPARE(QByteArray(mark->get_timestamp()), QByteArray("REPLAY"));
        QCOMPARE(mark->get_av_frame(), nullptr);
        delete mark;
        auto *holder = new Frame();
        AVFrame *picture = make_picture(8, 8);
        holder->set_av_frame(picture);
        delete holder;
        // The destructor must return the reference; a count of 2 here would mean that each deleted
        // record leaks a picture.
        QCOMPARE(av_buffer_get_ref_count(picture->buf[0]), 1);
        av_frame_free(&picture);
    }
};

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
