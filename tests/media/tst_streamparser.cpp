/*
 * Runs the stream reader against a test HTTP server that sends multipart streams made from short
 * generated clips, and checks what reaches the receiver. Pictures go straight to the receiver or,
 * after queue_frames(), into a list of Frame records. Most tests call serve(), then adjust the
 * reader, then run it until it asks for a restart at the end of the stream; results are compared
 * after that. The log is cleared before each test, so its counts belong to that test or data row
 * alone.
 */
#include "tests/media/tst_streamparser_receiver.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QSet>
#include <QtTest>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

// Clips are made once per codec and kept for the whole run. The returned reference points into the
// hash, where a later insertion could move it; initTestCase therefore creates all four codecs
// first, and later calls only look them up.
const TestClip &clip(const QString &codec)
{
    static QHash<QString, TestClip> clips;
    if (!clips.contains(codec))
        clips.insert(codec, make_test_clip(codec, 12, 320, 240, 6));
    return clips[codec];
}

// The server's route and its request count use plain /live, so the query takes no part in the
// match.
const QString kLive = QStringLiteral("/live?camera=1");

} // namespace

class TestStreamParser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        LogCapture::install();
        for (const char *codec : {"h264", "hevc", "mpeg4", "mjpeg"})
            QVERIFY2(clip(codec).isValid(), qPrintable(clip(codec).error));
    }
    void init() { LogCapture::clear(); }

    // Three names are kept apart: the codec of the clip's data, the type that the stream states,
    // and the codec the reader was told beforehand.
    void directModeShowsEveryFrame_data()
    {
        QTest::addColumn<QString>("clipCodec");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("readerCodec");
        QTest::newRow("h264 named h.264") << "h264" << QByteArray("h264") << "h.264";
        QTest::newRow("hevc named h.265") << "hevc" << QByteArray("h265") << "h.265";
        QTest::newRow("mpeg4") << "mpeg4" << QByteArray("mpeg4") << "mpeg4";
        QTest::newRow("mjpeg, type only in the stream") << "mjpeg" << QByteArray("mjpeg") << "";
        // The stream's own type has to win: the data is hevc although the reader was set up for
        // h264.
        QTest::newRow("first part names another codec") << "hevc" << QByteArray("hevc") << "h264";
    }
    void directModeShowsEveryFrame()
    {
        QFETCH(QString, clipCodec);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, readerCodec);
        const TestClip &c = clip(clipCodec);
        ServedReader live;
        QVERIFY(
            live.serve(TestReply::multipart(clip_parts(c, contentType), 5), kLive, readerCodec));
        QVERIFY(live.run_until_restart()); // the server closed: ask again

        const QList<ReceivedPicture> pictures = live.rx.pictures_copy();
        // A width of -99 marks a frame that carries only time and overlay, no picture.
        QCOMPARE(pictures.size(), c.packets.size() + 1);
        // First a picture-less frame with the time and overlay, then one picture per part.
        QCOMPARE(pictures.first().width, -99);
        QCOMPARE(pictures.first().time, QStringLiteral("2026-03-01 10:00:00.000"));
        for (int i = 1; i < pictures.size(); ++i) {
            const ReceivedPicture &p = pictures.at(i);
            QVERIFY(p.has_data);
            // The first picture has id 1, so the picture-less frame before it used none.
            QCOMPARE(p.id, i);
            QCOMPARE(QSize(p.width, p.height), QSize(320, 240));
            QCOMPARE(p.fps, 25.0);
            QCOMPARE(p.key, c.keys.at(i - 1));
            // Parts are stamped 40 ms apart, matching 25 frames per second: the third picture is
            // at base time plus 80 ms.
            QCOMPARE(p.time, test_base_time()
                                 .addMSecs(40 * (i - 1))
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        }
        // The size is announced once for the stream, not with each picture.
        QCOMPARE(live.rx.codec_sizes, QList<QSize>{QSize(320, 240)});
        QCOMPARE(live.rx.dewrap_sizes, QList<QSize>{QSize(320, 240)});
        // Every picture comes with a reference to the decoder's own conversion buffer.
        QCOMPARE(live.rx.outside_held, 0);
        QCOMPARE(live.rx.held_without_picture, 0);
        QCOMPARE(live.rx.scaler_shared, int(c.packets.size()));
        QCOMPARE(live.rx.first_frame_cleared, int(c.packets.size()));
        QCOMPARE(live.rx.errors_copy().size(), 0);
        QVERIFY(!live.rx.speeds.isEmpty()); // measured at the first part
        // The status changes may arrive after the restart request, so they are waited for.
        QTRY_COMPARE_WITH_TIMEOUT(live.watch->statuses,
                                  (QStringList{"connected", "disconnecting", "disconnected"}),
                                  5000);
        // get_codec() gives the configured name without its dot, not what the stream turned out to
        // be: it stays h264 in the row that decodes hevc, and empty in the mjpeg row.
        QCOMPARE(live.reader->get_codec(), QString(readerCodec).remove('.'));
        QCOMPARE(live.reader->next_frame_id(), int(c.packets.size()) + 1);
        // The mismatch is logged once, when the decoder is changed, and not again for the parts
        // that follow.
        if (readerCodec == QLatin1String("h264"))
            QCOMPARE(
                LogCapture::count("current decoder codec h264 different from content type hevc"),
                1);
    }

    void directPicturesStayIntactWhileHeld()
    {
        // A tile holding every picture: the decoder writes each next one elsewhere.
        const TestClip &c = clip(QStringLiteral("h264"));
        ServedReader live;
        live.rx.keep_held = true;
        QVERIFY(live.serve(TestReply::multipart(clip_parts(c, "h264"), 5), kLive, "h264"));
        QVERIFY(live.run_until_restart());
        QCOMPARE(live.rx.kept.size(), c.packets.size());
        QSet<const uint8_t *> buffers;
        for (const TestReceiver::Kept &k : live.rx.kept) {
            // The sum stored with each picture is compared with one taken after the whole stream,
            // so a later write into a held buffer would show.
            QCOMPARE(TestReceiver::checksum(k.data, k.bytes), k.sum);
            buffers.insert(k.held->data);
        }
        // All pictures are held at the same time, so no two may share an address.
        QCOMPARE(buffers.size(), live.rx.kept.size());
    }

    void codecChangeReopensDecoder()
    {
        QList<QByteArray> parts = clip_parts(clip("h264"), "h264", 6);
        parts += clip_parts(clip("mjpeg"), "mjpeg", 4);
        parts += clip_parts(clip("mpeg4"), "mpeg4", 3);
        ServedReader live;
        QVERIFY(live.serve(TestReply::multipart(parts, 2), kLive, "h264"));
        QVERIFY(live.run_until_restart());
        // 6 + 4 + 3 parts give 13 pictures, so none is lost where the codec changes. The
        // picture-less first frame is not in this count.
        QCOMPARE(live.rx.picture_count(), 13);
        QCOMPARE(LogCapture::count("current decoder codec h264 different from content type mjpeg"),
                 1);
        // The second message names mjpeg as the current codec: the reader compares with the
        // decoder it last opened, not with the h264 it was configured for.
        QCOMPARE(LogCapture::count("current decoder codec mjpeg different from content type mpeg4"),
                 1);
    }

    // Codec names are matched with their case: H264 is as unknown as vp9.
    void unknownCodecStopsWithoutRestart_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("log");
        QTest::newRow("unknown name") << QByteArray("vp9") << "Codec decode NULL";
        QTest::newRow("upper case H264")
            << QByteArray("H264") << "[ERROR] Video Decoder :: Codec decode NULL";
    }
    void unknownCodecStopsWithoutRestart()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QString, log);
        ServedReader live;
        QVERIFY(live.serve(TestReply::multipart(clip_parts(clip("h264"), contentType), 20, true),
                           kLive, QString()));
        // The reader is started directly because no restart will be requested here; its thread
        // must end by itself within the time limit.
        live.reader->start();
        QVERIFY(live.reader->wait(10000));
        QCOMPARE(live.rx.errors_copy(),
                 (QList<QPair<QString, QString>>{{"failed to open decoder", "NO VIDEO"}}));
        QVERIFY(live.reader->is_stopped());
        QCOMPARE(live.rx.picture_count(), 0);
        QVERIFY(LogCapture::count(log) >= 1);
        QCOMPARE(LogCapture::count("] :: decoder failed to open"), 1);
        QTRY_VERIFY_WITH_TIMEOUT(live.watch->statuses.contains("disconnected"), 5000);
        QCOMPARE(live.watch->restarts, 0);
        QCOMPARE(live.watch->deletes, 0);
        // A codec that can't be opened would fail again on a new connection, so the reader must
        // not reconnect.
        QCOMPARE(live.server.requestCount(QStringLiteral("/live")), 1);
        QCOMPARE(live.reader->next_frame_id(), 1); // the failed part took no id
    }

    void queuedModeFillsFrameRecords()
    {
        const TestClip &c = clip("h264");
        const QList<QByteArray> parts =
            clip_parts(c, "h264", 8, "25.00", {{"ZtDrawoverlay", "line 1 2 3 4"}});
        ServedReader live;
        QVERIFY(live.serve(TestReply::multipart(parts, 2), kLive, "h264"));
        // Needs the reader that serve() made, and must come before the run so that the first
        // picture is queued already.
        live.queue_frames();
        QVERIFY(live.run_until_restart());

        const QList<Frame *> frames = live.rx.frames();
        QCOMPARE(frames.size(), 8);
        for (int i = 0; i < frames.size(); ++i) {
            const Frame *f = frames.at(i);
            QCOMPARE(f->get_frame_id(), i + 1);
            QVERIFY(f->get_av_frame() && f->get_av_frame()->data[0]);
            QCOMPARE(f->get_width(), 320);
            QCOMPARE(f->get_decoder_height(), 240);
            // Queued pictures keep the decoder's pixel format; no conversion to a display format
            // has taken place yet.
            QCOMPARE(f->get_pix_fmt(), int(AV_PIX_FMT_YUV420P));
            QCOMPARE(f->is_keyframe(), c.keys.at(i));
            const QDateTime when = test_base_time().addMSecs(40 * i);
            QCOMPARE(QString::fromLatin1(f->get_timestamp()),
                     when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
            QCOMPARE(f->get_timestamp_ms(), when.toMSecsSinceEpoch());
            QCOMPARE(f->get_fps(), 25.0);
            QCOMPARE(f->get_draw_overlay(), QStringLiteral("line 1 2 3 4"));
            // Raw bytes are kept only when they are asked for, as in the export test.
            QCOMPARE(f->get_raw_size(), 0);
        }
        // Queued pictures each hold their own buffers.
        QVERIFY(frames.at(0)->get_av_frame()->data[0] != frames.at(1)->get_av_frame()->data[0]);
        const QList<ReceivedPicture> shown = live.rx.pictures_copy();
        QCOMPARE(shown.size(), 1); // only the picture-less first frame goes straight to the tile
        QCOMPARE(shown.first().width, -99);
        QCOMPARE(shown.first().overlay, QStringLiteral("line 1 2 3 4"));
        // The parts state a frame rate, so the reader has no reason to leave the queue.
        QCOMPARE(live.rx.stop_buffering, 0);
    }

    void datetimeOverridesTimestamp()
    {
        const TestClip &c = clip("mjpeg");
        QList<QByteArray> parts;
        // The offset is applied: 12:00:00.250 at +01:00 becomes 11:00:00.250 UTC, in the text as
        // well as in the milliseconds.
        parts << multipart_frame("mjpeg", c.packets.at(0), test_base_time(), true,
                                 {{"Fps", "25"}, {"Datetime", "2026-03-01T12:00:00.250+01:00"}});
        // Datetime keeps overriding the Timestamp of later parts until another one comes.
        parts << multipart_frame({}, c.packets.at(1), test_base_time().addSecs(5), true);
        parts << multipart_frame({}, c.packets.at(2), test_base_time(), true,
                                 {{"Datetime", "2026-03-01T13:30:05Z"}});
        parts << multipart_frame({}, c.packets.at(3), test_base_time(), true,
                                 {{"Datetime", "not a date"}});
        ServedReader live;
        QVERIFY(live.serve(TestReply::multipart(parts, 2), kLive, "mjpeg"));
        live.queue_frames();
        QVERIFY(live.run_until_restart());
        const QList<Frame *> frames = live.rx.frames();
        QCOMPARE(frames.size(), 4);
        const QDateTime utc(QDate(2026, 3, 1), QTime(11, 0, 0, 250), QTimeZone::utc());
        QCOMPARE(QByteArray(frames.at(0)->get_timestamp()), QByteArray("2026-03-01 11:00:00.250"));
        QCOMPARE(frames.at(0)->get_timestamp_ms(), utc.toMSecsSinceEpoch());
        // This part's own Timestamp was 5 seconds after the base time, and the earlier Datetime
        // hides it.
        QCOMPARE(QByteArray(frames.at(1)->get_timestamp()), QByteArray("2026-03-01 11:00:00.250"));
        QCOMPARE(QByteArray(frames.at(2)->get_timestamp()), QByteArray("2026-03-01 13:30:05.000"));
        // An unreadable Datetime leaves the part's own Timestamp.
        QCOMPARE(QByteArray(frames.at(3)->get_timestamp()), QByteArray("2026-03-01 10:00:00.000"));
    }

    // A rate that is absent, empty or zero counts as missing, also with an extra blank before the
    // number.
    void missingFrameRateLeavesBuffering_data()
    {
        QTest::addColumn<QByteArray>("fps");
        QTest::addColumn<bool>("leaves");
        QTest::newRow("no Fps") << QByteArray() << true;
        QTest::newRow("empty Fps") << QByteArray("") << true;
        QTest::newRow("two blanks then 0.00") << QByteArray(" 0.00") << true;
        QTest::newRow("Fps 25") << QByteArray("25.00") << false;
    }
    void missingFrameRateLeavesBuffering()
    {
        QFETCH(QByteArray, fps);
        QFETCH(bool, leaves);
        ServedReader live;
        QVERIFY(live.serve(TestReply::multipart(clip_parts(clip("h264"), "h264", 6, fps), 2), kLive,
                           "h264"));
        live.queue_frames();
        QVERIFY(live.run_until_restart());
        // The switch is reported once, not for each part without a rate.
        QCOMPARE(live.rx.stop_buffering, leaves ? 1 : 0);
        // All 6 pictures take one way or the other: without a rate even the first goes straight to
        // the receiver and the queue stays empty.
        QCOMPARE(live.rx.picture_count(), leaves ? 6 : 0);
        QCOMPARE(live.rx.queued(), leaves ? 0 : 6);
        QCOMPARE(live.reader->is_buffered(), !leaves);
    }

    void frameTagsBecomeStatusTexts()
    {
        const TestClip &c = clip("mjpeg");
        const QDateTime t = test_base_time();
        QList<QByteArray> parts;
        // noobjects becomes NO ACTIVITY whatever its case, and other text is passed on unchanged,
        // both with the part's time. PAUSE and a missing tag give no status text.
        parts << multipart_frame("mjpeg", c.packets.at(0), t, true,
                                 {{"Fps", "10"}, {"Frametag", "noobjects"}});
        parts << multipart_frame({}, c.packets.at(1), t.addMSecs(100), true); // tag not kept
        parts << multipart_frame({}, c.packets.at(2), t.addMSecs(200), true,
                                 {{"Frametag", "NoObjects"}});
        parts << multipart_frame({}, c.packets.at(3), t.addMSecs(300), true,
                                 {{"Frametag", "Alarm zone 2"}});
        parts << multipart_frame({}, c.packets.at(4), t.addMSecs(400), true,
                                 {{"Frametag", "PAUSE"}});
        // A pause mark: one byte with Framesize "null" and no Frametag.
        parts << multipart_part(
            {{"Timestamp", multipart_timestamp(t.addMSecs(500))}, {"Framesize", "null"}}, "x");
        ServedReader live;
        QVERIFY(live.serve(TestReply::multipart(parts, 2), kLive, "mjpeg"));
        live.queue_frames();
        QVERIFY(live.run_until_restart());
        QCOMPARE(live.rx.errors_copy(),
                 (QList<QPair<QString, QString>>{{"2026-03-01 10:00:00.000", "NO ACTIVITY"},
                                                 {"2026-03-01 10:00:00.200", "NO ACTIVITY"},
                                                 {"2026-03-01 10:00:00.300", "Alarm zone 2"}}));
        const QList<Frame *> frames = live.rx.frames();
        // The pause mark also gets a record of its own, with the tag PAUSE filled in by the
        // reader.
        QCOMPARE(frames.size(), 6);
        const QStringList tags = {"noobjects", "", "NoObjects", "Alarm zone 2", "PAUSE", "PAUSE"};
        for (int i = 0; i < frames.size(); ++i)
            QCOMPARE(frames.at(i)->get_frame_tag(), tags.at(i));
        // Accepts a record without a frame as well as an empty frame without buffers; both mean
        // that there is no picture.
        QCOMPARE(frames.last()->get_av_frame() ? frames.last()->get_av_frame()->buf[0] : nullptr,
                 nullptr);
    }

    void exportModeKeepsRawCopies()
    {
        const TestClip &c = clip("hevc");
        TestHttpServer server;
        server.route(QStringLiteral("/live"), TestReply::multipart(clip_parts(c, "hevc", 5), 2));
        QVERIFY(server.listen());
        // The reader holds pointers to the queue and the mutex, so both are declared before it and
        // are destroyed after it.
        std::deque<Frame *> queue;
        std::mutex queue_mutex;
        auto reader = make_reader(server.port(), kLive, "hevc", nullptr);
        reader->set_export_mode(true);
        reader->set_raw_frames(true);
        reader->set_frame_list(&queue, &queue_mutex);
        ReaderWatch watch(reader.get());
        reader->start();
        QTRY_COMPARE_WITH_TIMEOUT(watch.restarts, 1, 10000);
        // Once the thread has ended, nobody else touches the queue, and it can be read without the
        // mutex.
        QVERIFY(reader->wait(5000));
        QCOMPARE(int(queue.size()), 5);
        for (int i = 0; i < 5; ++i) {
            Frame *f = queue.at(size_t(i));
            // The record starts with the line break that stands before the packet in the part, so
            // raw data is one byte longer than the packet.
            QCOMPARE(QByteArray(f->get_raw_data(), f->get_raw_size()), "\n" + c.packets.at(i));
            // Export does not decode: the record has the raw bytes and no picture.
            QVERIFY(!f->get_av_frame());
            QCOMPARE(f->get_frame_id(), i + 1);
            // Whoever takes a record from the list owns it and must delete it.
            delete f;
        }
    }

    void corruptedPartsReportedEveryHundred_data()
    {
        QTest::addColumn<int>("parts");
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<int>("reports");
        QTest::newRow("99 undecodable") << 99 << QByteArray() << 0;
        // Reports come at the 100th and 200th bad part; the remaining 50 do not reach the next
        // hundred.
        QTest::newRow("250 undecodable") << 250 << QByteArray() << 2;
        QTest::newRow("tagged parts do not count") << 250 << QByteArray("MOTION") << 0;
    }
    void corruptedPartsReportedEveryHundred()
    {
        QFETCH(int, parts);
        QFETCH(QByteArray, tag);
        QFETCH(int, reports);
        QList<QByteArray> body;
        for (int i = 0; i < parts; ++i) {
            MultipartHeaders extra;
            if (!tag.isEmpty())
                extra.append({"Frametag", tag});
            // 600 repetitions of one byte value, changing from part to part, give the decoder no
            // picture. The content type is stated in the first part alone.
            body << multipart_frame(i == 0 ? "h264" : "", QByteArray(600, char(0xA5 ^ i)),
                                    test_base_time(), false, extra);
        }
        ServedReader live;
        QVERIFY(live.serve(TestReply::multipart(body), kLive, "h264"));
        QVERIFY(live.run_until_restart());
        QCOMPARE(live.rx.error_count("NO VIDEO"), reports);
        if (reports)
            QCOMPARE(live.rx.errors_copy().first().first,
                     QStringLiteral("ERROR :: Corrupted frames"));
        QCOMPARE(LogCapture::count("] :: read stream :: Too Much errors"), reports);
    }

    void frameIdsWrapAfter999999()
    {
        ServedReader live;
        QVERIFY(live.serve(TestReply::multipart(clip_parts(clip("mjpeg"), "mjpeg", 4), 2), kLive,
                           "mjpeg"));
        // Starts two ids before the wrap, which avoids sending a million parts. The count goes on
        // at 0 after 999999, although a new reader starts at 1.
        live.reader->set_next_frame_id(999998);
        QVERIFY(live.run_until_restart());
        QList<int> ids;
        for (const ReceivedPicture &p : live.rx.pictures_copy())
            if (p.has_data)
                ids << p.id;
        QCOMPARE(ids, (QList<int>{999998, 999999, 0, 1}));
    }

    void backPressureDropsOnlyNonKeyParts()
    {
        const TestClip &c = clip("mjpeg");
        QList<QByteArray> parts;
        // The keyframe flag comes from the part's header, so this mjpeg picture, complete in
        // itself, still counts as a non-key part that may be dropped.
        parts << multipart_frame("mjpeg", c.packets.at(0), test_base_time(), false,
                                 {{"Fps", "25"}});
        parts << multipart_frame({}, c.packets.at(1), test_base_time(), true);
        ServedReader live;
        for (int i = 0; i < 3; ++i)
            live.rx.queue.push_back(new Frame()); // a consumer that never takes any
        QVERIFY(live.serve(TestReply::multipart(parts), kLive, "mjpeg"));
        live.queue_frames();
        // The list already holds 3 records against a limit of 2, so the very first part meets a
        // full list.
        live.reader->set_max_list_size(2);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(live.run_until_restart(1, 15000));
        // The full hold is 40 * 50 = 2000 ms; the limit is slightly lower to allow for timer
        // tolerance.
        QVERIFY(clock.elapsed() >= 1900); // the non-key part was held 40 x 50 ms
        QCOMPARE(live.reader->dropped_frames(), 1);
        // The total equals the waits of the one dropped part, so the keyframe after it was not
        // held at all.
        QCOMPARE(live.reader->back_pressure_waits(), ZTStreamParser::kBackPressureMaxWaits);
        QCOMPARE(live.reader->back_pressure_events(), 1);
        QCOMPARE(live.rx.queued(), 4); // the keyframe went in although the list is over its limit
        // The dropped part had already taken id 1, so a gap in the ids shows the receiver that a
        // part is missing.
        QCOMPARE(live.rx.frames().last()->get_frame_id(), 2);
        // The summary of the waits is looked for after the reader is gone, so it is destroyed
        // before the log is counted.
        live.reader.reset();
        QCOMPARE(
            LogCapture::count("1 × 50ms waits") +
                LogCapture::count("40 × 50ms waits sur 1 events, 1 frames droppées (timeout 2s)"),
            1);
    }
};

QTEST_GUILESS_MAIN(TestStreamParser)
#include "tst_streamparser.moc"
