// The display thread with its real stream reader against the scripted HTTP peer: buffered and
// direct hand-over, restarts, replay loops, stopping and lifetimes.

#include "tests/media/display_run.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

using namespace display_run;


class tst_displaythread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        display_log::install();
        // Encoded once for all tests; 40 is the largest count a test here asks stream_parts for.
        // If the encoder gives another number, this function fails and Qt Test runs none of the
        // tests.
        m_packets = encode_packets(40);
        QVERIFY2(m_packets.size() == 40, "no MPEG-4 encoder");

    }

    void cleanupTestCase() { display_log::uninstall(); }

    // Runs before each test function and each data row, so the exact log_count comparisons below
    // start from zero every time.
    void init() { display_log::clear(); }

    // Checks the steady state of buffered playback: scaling, order of pictures, their spacing, and
    // that each one is given back.
    void bufferedStreamIsPacedOneBufferLate()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/live"),
                     TestReply::multipart(stream_parts(m_packets, 30), 40));
        QVERIFY(server.listen());

        DisplayRun run;
        run.create(400, QStringLiteral("/live"), server.port());
        // Set before the start, so the very first picture must already have the size 80x60, while
        // codecSize still reports the size of the stream.
        run.display->set_output_size(80, 60, true, 0);
        run.start();
        // Twenty of the thirty pictures are enough, so the check does not depend on what happens
        // at the end of the stream.
        QTRY_VERIFY_WITH_TIMEOUT(run.tile.pictures.size() >= 20, kWaitMs);

        QCOMPARE(run.tile.codecSize, QSize(kWidth, kHeight));
        QCOMPARE(run.tile.pictures.first().width, 80);
        QCOMPARE(run.tile.pictures.first().height, 60);
        QCOMPARE(run.tile.pictures.first().timestamp, QStringLiteral("2026-01-01 10:00:00.000"));
        QList<qint64> intervals;
        for (int i = 1; i < run.tile.pictures.size(); ++i) {
            // Strictly rising ids rule out both repeated and reordered pictures.
            QVERIFY(run.tile.pictures[i].frameId > run.tile.pictures[i - 1].frameId);
            intervals.append(run.tile.pictures[i].atMs - run.tile.pictures[i - 1].atMs);
        }
        std::sort(intervals.begin(), intervals.end());
        // The median is used because a few late wake-ups of the event loop would spoil a mean or a
        // maximum. With 20 pictures there are 19 intervals and index 9 is the middle one; it must
        // lie within 5 ms of the 40 ms at which parts are sent.
        const qint64 median = intervals[intervals.size() / 2];
        QVERIFY2(median >= 35 && median <= 45, qPrintable(QString::number(median)));
        // Compared at once, without waiting, so the release of each shown picture must already
        // have reached the tile by now.
        QCOMPARE(run.tile.released, run.tile.pictures.size());
        QVERIFY(run.stop());
    }

    void firstPictureWaitsTheBuffer()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/live"),
                     TestReply::multipart(stream_parts(m_packets, 10), 40));
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(600, QStringLiteral("/live"), server.port());
        // Taken before the start, in milliseconds of the monotonic clock, so connecting and
        // decoding count towards the delay. The upper limit below leaves 900 ms for them on top of
        // the 600 ms buffer.
        const qint64 startMs = platform::monotonic_now_ns() / 1000000;
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(!run.tile.pictures.isEmpty(), kWaitMs);
        const qint64 delay = run.tile.pictures.first().atMs - startMs;
        // Anchored on the first frame as it came (limit not known yet), shown 600 ms later.
        QVERIFY2(delay >= 600 && delay < 1500, qPrintable(QString::number(delay)));
        QVERIFY(run.stop());
    }

    // A stream that ends without looping must be requested again by the display, and the pictures
    // of the second answer must be shown.
    void endedStreamIsRequestedAgain()
    {
        TestHttpServer server;
        // Ten pictures 40 ms apart fill 400 ms, so the second answer continues in time where the
        // first one stopped and its pictures can be told apart by their time stamps.
        const QDateTime second = kStreamStart.addMSecs(400);
        server.routeSequence(QStringLiteral("/live"),
                             {TestReply::multipart(stream_parts(m_packets, 10), 40),
                              TestReply::multipart(stream_parts(m_packets, 10, second), 40)});
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(200, QStringLiteral("/live"), server.port());
        run.start();
        QVERIFY(server.waitForRequests(2, kWaitMs));
        // The time stamps have fields of fixed width, so comparing them as text orders them by
        // time.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(run.tile.pictures.begin(), run.tile.pictures.end(),
                                             [](const TileStandIn::Picture &p) {
                                                 return p.timestamp >=
                                                        QStringLiteral("2026-01-01 10:00:00.400");
                                             }),
                                 kWaitMs);
        QVERIFY(run.stop());
    }

    // The two rows place starttime after an ampersand and directly after the question mark,
    // because both forms have to be found and replaced in the request.
    void playbackRestartResumesAtLastKeyframe_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("start time among the items")
            << QStringLiteral("/playback?cam=1&starttime=20260101100000&dur=60");
        QTest::newRow("start time first")
            << QStringLiteral("/playback?starttime=20260101100000&cam=1&dur=60");
    }

    // After the stream ends, a playback request must be repeated with starttime moved to the last
    // keyframe, not to the original start and not to the last picture shown.
    void playbackRestartResumesAtLastKeyframe()
    {
        QFETCH(QString, request);
        TestHttpServer server;
        // A keyframe at 10:05:07.880, then pictures into the next second.
        const QDateTime key(QDate(2026, 1, 1), QTime(10, 5, 7, 880), Qt::UTC);
        // The second request is left without a reply, so the reader stays waiting there and
        // exactly two requests can be examined.
        server.routeSequence(
            QStringLiteral("/playback"),
            {TestReply::multipart(stream_parts(m_packets, 20, key), 40), TestReply::noReply()});
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(200, request, server.port());
        run.start();
        QVERIFY(server.waitForRequests(2, kWaitMs));
        const QList<RecordedRequest> requests = server.requests(QStringLiteral("/playback"));
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].query.queryItemValue(QStringLiteral("starttime")),
                 QStringLiteral("20260101100000"));
        // Shows that playback had passed into second 08. Without this the next check would prove
        // little, as the last picture and the keyframe could share the same second.
        QVERIFY(std::any_of(
            run.tile.pictures.begin(), run.tile.pictures.end(), [](const TileStandIn::Picture &p) {
                return p.timestamp.startsWith(QStringLiteral("2026-01-01 10:05:08"));
            }));
        // The keyframe time 10:05:07.880 is cut to whole seconds, giving 20260101100507. Rounding
        // it up would give 08 and skip the keyframe.
        QCOMPARE(requests[1].query.queryItemValue(QStringLiteral("starttime")),
                 QStringLiteral("20260101100507"));
        // Replacing the start time must leave the path and the other query items as they were, in
        // both item orders.
        QCOMPARE(requests[1].query.queryItemValue(QStringLiteral("cam")), QStringLiteral("1"));
        QCOMPARE(requests[1].query.queryItemValue(QStringLiteral("dur")), QStringLiteral("60"));
        QCOMPARE(requests[1].path, QStringLiteral("/playback"));
        QVERIFY(run.stop());
    }

    // In loop mode the reader waits at the end of the stream until the replay mark has left the
    // display queue, and then requests the stream again.
    void loopingStreamReplaysOnceMarkLeavesQueue()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/live"), TestReply::multipart(stream_parts(m_packets, 5), 40));
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(200, QStringLiteral("/live"), server.port(), /*loop*/ true);
        run.start();
        QVERIFY(server.waitForRequests(3, kWaitMs));
        // Three requests mean two replays, and each replay is preceded by one release of the
        // waiting reader.
        QVERIFY(log_count(QStringLiteral("] :: unwait threads")) >= 2);
        QVERIFY(run.stop());
    }

    // The reader is stuck in its replay wait here, so only the stop itself can wake it. A stop
    // that waited for the queue to drain would never end.
    void stopEndsReplayWaitBehindPauseMark()
    {
        // A pause mark at the head holds the queue, so the replay mark never leaves it.
        QList<QByteArray> parts = stream_parts(m_packets, 4);
        // Same packet, start time and rate as an ordinary first part, with the pause tag added as
        // a further header.
        parts[0] = multipart_frame("mpeg4", m_packets[0], kStreamStart, true,
                                   {{"Fps", "25.00"}, {"Frametag", "PAUSE"}});
        TestHttpServer server;
        server.route(QStringLiteral("/live"), TestReply::multipart(parts, 40));
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(300, QStringLiteral("/live"), server.port(), /*loop*/ true);
        run.start();
        // Once parsing has finished the reader has nothing left to read. One request and no
        // pictures then confirm that the pause mark holds everything back.
        QTRY_VERIFY_WITH_TIMEOUT(log_count(QStringLiteral("] :: stream parsing finished")) >= 1,
                                 kWaitMs);
        QCOMPARE(server.requestCount(), 1);
        QVERIFY(run.tile.pictures.isEmpty());

        QElapsedTimer timer;
        timer.start();
        run.display->set_stop();
        QVERIFY(timer.elapsed() < 1000);
        // The run keeps a guarded pointer, which turns null when the display deletes itself.
        QTRY_VERIFY_WITH_TIMEOUT(run.display.isNull(), 5000);
        // Being woken by the stop must not be taken for a replay: no further request may go out.
        QCOMPARE(server.requestCount(), 1);
    }

    // Both hand-over modes are covered: 500 ms goes through the buffer, 0 hands pictures over
    // directly.
    void stopDuringConnectReturnsWithinASecond_data()
    {
        QTest::addColumn<int>("bufferMs");
        QTest::newRow("buffered") << 500;
        QTest::newRow("direct") << 0;
    }

    void stopDuringConnectReturnsWithinASecond()
    {
        QFETCH(int, bufferMs);
        TestHttpServer server;
        server.route(QStringLiteral("/live"), TestReply::noReply());
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(bufferMs, QStringLiteral("/live"), server.port());
        run.start();
        // The request has arrived but is never answered, so the stop below falls while the reader
        // waits for the reply.
        QVERIFY(server.waitForRequests(1, kWaitMs));

        QElapsedTimer timer;
        timer.start();
        run.display->set_stop();
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        // Both threads end and the object deletes itself without anyone waiting for it.
        QTRY_VERIFY_WITH_TIMEOUT(run.display.isNull(), 5000);
    }

    // Display and tile are created by hand here, so that the tile can be deleted alone while the
    // display goes on sending.
    void tileDeletedWhilePicturesInFlight()
    {
        TestHttpServer server;
        // The server repeats the parts, so pictures keep coming long after the 40 packets are used
        // up.
        server.route(QStringLiteral("/live"),
                     TestReply::multipart(stream_parts(m_packets, 40), 20, /*loop*/ true));
        QVERIFY(server.listen());
        // The display deletes itself after a stop; the guarded pointer is how the test sees that.
        QPointer<new_display_thread> display = new new_display_thread;
        display->set_name(QStringLiteral("lifetime"));
        display->set_buffer(100);
        auto *tile = new TileStandIn;
        tile->attach(display);
        std::atomic<int> emitted{0};
        // A direct connection runs the lambda in whichever thread emits, which is why the counter
        // is atomic. It keeps counting after the tile is gone, as the display itself is the
        // context object.
        connect(
            display, &new_display_thread::set_display_frame, display, [&emitted] { ++emitted; },
            Qt::DirectConnection);
        display->init_stream_parser(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                    QString::number(server.port()), QString(),
                                    QStringLiteral("/live"), false, QStringLiteral("mpeg4"), false,
                                    QString(), QString(), false, QString());
        display->start();
        QTRY_VERIFY_WITH_TIMEOUT(tile->pictures.size() >= 3, kWaitMs);

        // Pictures and consumed frames already queued to the tile are dropped with it.
        delete tile;
        // Read after the deletion, so the two further emissions show that the display carries on
        // without its tile.
        const int before = emitted.load();
        QTRY_VERIFY_WITH_TIMEOUT(emitted.load() >= before + 2, kWaitMs);
        display->set_stop();
        // The counter is a local captured by reference, so the display has to be gone before this
        // function returns.
        QTRY_VERIFY_WITH_TIMEOUT(display.isNull(), kWaitMs);
    }

    // The decision depends on the request path alone: the two playback-like paths must not pause,
    // the live one must.
    void hiddenTilePausesUnlessPlayback_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("pauses");
        QTest::newRow("live") << QStringLiteral("/live?cam=1") << true;
        QTest::newRow("playbacksync") << QStringLiteral("/playbacksync?cam=1") << false;
        QTest::newRow("mpt video") << QStringLiteral("/ztstreammptvideo?cam=1") << false;
    }

    void hiddenTilePausesUnlessPlayback()
    {
        QFETCH(QString, request);
        QFETCH(bool, pauses);
        DisplayRun run;
        // The run is never started. The hide slot is called directly and judged by its log lines,
        // so no server is needed.
        run.create(500, request, 1);
        run.display->get_display_hidden(true);
        QCOMPARE(
            log_count(QStringLiteral("] :: Display is hidden :: pause %1").arg(pauses ? 1 : 0)), 1);
        // The first log line tells the decision, this one that it was acted on. For the live row
        // both counts are 1; for the other rows the decision reads 0 and set_pause is never
        // logged.
        QCOMPARE(log_count(QStringLiteral("] :: set_pause")), pauses ? 1 : 0);
    }

    // Follows the hand-over without a buffer step by step. The tile counts as busy from a
    // hand-over until get_duration reports a paint; while it is busy pictures are dropped and
    // freed, but after 30 dropped in a row the next one is sent regardless.
    void directModeHandsHeldPicturesAndDropsWhileTileBusy()
    {
        new_display_thread display;
        display.set_name(QStringLiteral("direct"));
        // 64 pixels of four bytes make a line of 256 bytes.
        constexpr int kLine = 64 * 4;
        constexpr int kRows = 8;
        // Reader pictures whose frees are counted.
        static std::atomic<int> freed{0};
        // The free callback is a plain function pointer and cannot capture, so the counter is
        // static and has to be reset for each run.
        freed = 0;
        auto picture = [] {
            uint8_t *data = static_cast<uint8_t *>(av_malloc(kLine * kRows));
            std::memset(data, 0x5a, kLine * kRows);
            return av_buffer_create(
                data, kLine * kRows, [](void *, uint8_t *d) { av_free(d); ++freed; }, nullptr, 0);
        };
        QList<AVBufferRef *> held;
        QList<uint8_t *> data;
        QList<AVBufferRef *> released;
        // Sender and receiver live in this thread, so the lambda runs inside the send call and the
        // counts can be checked straight after it.
        connect(&display, &new_display_thread::set_display_frame, &display,
                [&](uint8_t *frame, int, int, int, QString, QString, bool, int, double, bool,
                    AVBufferRef *buf) {
                    data.append(frame);
                    held.append(buf);
                });
        // Kept until the end of the test, like a tile that has not copied them yet.
        connect(&display, &new_display_thread::release_display_buf, &display,
                [&](AVBufferRef *buf) { released.append(buf); });

        QList<AVBufferRef *> sent;
        // Each call gives the only reference away. The list of sent buffers keeps bare addresses
        // for comparison and must not be dereferenced once a picture may have been freed.
        auto send = [&](int id) {
            AVBufferRef *buf = picture();
            sent.append(buf);
            display.get_streamparser_frame_decoded_old(
                buf->data, kLine, QStringLiteral("t%1").arg(id), QString(), false, id, 64, kRows,
                25.0, QString(), false, buf);
        };
        // A picture-less frame leaves the tile free for the next picture.
        display.get_streamparser_frame_decoded_old(nullptr, 0, QStringLiteral("t0"), QString(),
                                                   false, 0, -99, -99, 0, QString(), false,
                                                   nullptr);
        // The empty frame is passed on with a null buffer and does not make the tile busy, so
        // picture 1 follows at once.
        QCOMPARE(held.size(), 1);
        QVERIFY(!held[0]);
        send(1);
        QCOMPARE(held.size(), 2);
        // The reader's own picture and reference reach the tile: nothing is copied.
        QCOMPARE(held[1], sent[0]);
        QCOMPARE(data[1], sent[0]->data);
        // The release is signalled together with the hand-over, without waiting for a paint.
        // Whoever receives it takes over the reference and has to unref it.
        QCOMPARE(released.size(), 1);
        QCOMPARE(released[0], held[1]);

        // The tile has not painted: 30 pictures are dropped (and freed), the 31st goes anyway.
        for (int id = 2; id <= 31; ++id)
            send(id);
        // Ids 2 to 31 are the 30 dropped pictures; none reached the tile, and each was freed by
        // the display itself.
        QCOMPARE(held.size(), 2);
        QCOMPARE(freed.load(), 30);
        send(32);
        QCOMPARE(held.size(), 3);
        // A paint report frees the tile for the next one.
        display.get_duration(0);
        send(33);
        QCOMPARE(held.size(), 4);
        // Released are pictures 1, 32 and 33, the three that were handed over.
        QCOMPARE(released.size(), 3);
        for (AVBufferRef *buf : released)
            av_buffer_unref(&buf);
        // 30 dropped pictures and the 3 unreferenced here make 33, so each picture sent was freed
        // exactly once.
        QCOMPARE(freed.load(), 33);
    }

    void heldPicturesAreFreedWithoutReleaseReceiver_data()
    {
        QTest::addColumn<bool>("pictureReceiver");
        QTest::newRow("picture receiver only") << true;
        QTest::newRow("no receiver") << false;
    }

    // With nothing connected to release_display_buf no receiver can take the reference over, so
    // the display has to drop it itself.
    void heldPicturesAreFreedWithoutReleaseReceiver()
    {
        QFETCH(bool, pictureReceiver);
        static std::atomic<int> freed{0};
        freed = 0;
        {
            new_display_thread display;
            display.set_name(QStringLiteral("direct"));
            int shown = 0;
            if (pictureReceiver)
                connect(&display, &new_display_thread::set_display_frame, &display,
                        [&] { ++shown; });
            for (int id = 1; id <= 5; ++id) {
                uint8_t *data = static_cast<uint8_t *>(av_malloc(256));
                AVBufferRef *buf = av_buffer_create(
                    data, 256, [](void *, uint8_t *d) { av_free(d); ++freed; }, nullptr, 0);
                display.get_streamparser_frame_decoded_old(data, 64, QStringLiteral("t%1").arg(id),
                                                           QString(), false, id, 16, 4, 25.0,
                                                           QString(), false, buf);
                // Reports a paint after each picture, so none of the five is dropped for a busy
                // tile and the receiver sees them all.
                display.get_duration(0);
            }
            QCOMPARE(shown, pictureReceiver ? 5 : 0);
            // Checked while the display still exists: the pictures must be freed as they pass, not
            // only by the destructor.
            QCOMPARE(freed.load(), 5);
        }
    }

    // Both signals are emitted in the reader thread while the receiver lives in this one, so they
    // are queued and delivered later, in the order they were sent.
    void heldPicturesOutliveTheirDeliveryFromAnotherThread()
    {
        // Several pictures sent from the reader thread before the tile's thread runs: each
        // release must come after its own picture, not with the first.
        static std::atomic<int> freedMask{0};
        // One bit for each picture id, set when its memory is freed: id 3 sets bit value 8.
        freedMask = 0;
        new_display_thread display;
        display.set_name(QStringLiteral("direct"));
        QList<uint8_t *> sent;
        // Counts pictures that were already freed on arrival, or whose address is unknown. It must
        // stay zero.
        int deliveredFreed = 0;
        int delivered = 0;
        connect(&display, &new_display_thread::set_display_frame, this,
                [&](uint8_t *frame, int, int, int, QString, QString, bool, int, double, bool,
                    AVBufferRef *) {
                    ++delivered;
                    const int index = int(sent.indexOf(frame));
                    if (index < 0 || (freedMask.load() & (1 << index)))
                        ++deliveredFreed;
                });
        // Drops the reference that came with the signal. This must happen only after the slot
        // above has seen the same picture.
        connect(&display, &new_display_thread::release_display_buf, this,
                [](AVBufferRef *buf) { av_buffer_unref(&buf); });
        // Allocated before the thread starts, so the addresses are known to the slot and the list
        // does not change while both threads use it.
        for (int id = 0; id < 6; ++id)
            sent.append(static_cast<uint8_t *>(av_malloc(256)));
        std::thread reader([&] {
            for (int id = 0; id < 6; ++id) {
                AVBufferRef *buf = av_buffer_create(
                    sent[id], 256,
                    [](void *opaque, uint8_t *d) {
                        // The id travels in the opaque pointer, because the callback cannot
                        // capture it.
                        freedMask |= 1 << int(reinterpret_cast<quintptr>(opaque));
                        av_free(d);
                    },
                    reinterpret_cast<void *>(quintptr(id)), 0);
                display.get_streamparser_frame_decoded_old(sent[id], 64,
                                                           QStringLiteral("t%1").arg(id), QString(),
                                                           false, id, 16, 4, 25.0, QString(), false,
                                                           buf);
                display.get_duration(0);
            }
        });
        // No events are processed before the join, so all six pictures are waiting in the queue
        // when delivery begins. This is the case in which a release tied to the wrong picture
        // would show.
        reader.join();
        QTRY_COMPARE_WITH_TIMEOUT(delivered, 6, kWaitMs);
        QCOMPARE(deliveredFreed, 0);
        // 0x3f has bits 0 to 5 set: all six pictures were freed in the end.
        QTRY_COMPARE_WITH_TIMEOUT(freedMask.load(), 0x3f, kWaitMs);
    }

    // Three ways a queued release can lose its receiver or sender: the tile is deleted, the
    // display is deleted, or the events are discarded. In each case the reference must still be
    // freed once.
    void releaseQueuedToDeletedTileIsStillFreed()
    {
        // The picture comes from the reader thread, the tile lives here and goes before the
        // queued hand-over reaches it.
        static std::atomic<int> freed{0};
        freed = 0;
        QPointer<new_display_thread> display = new new_display_thread;
        display->set_name(QStringLiteral("direct"));
        auto *tile = new TileStandIn;
        tile->attach(display);
        std::thread reader([&] {
            for (int id = 1; id <= 4; ++id) {
                uint8_t *data = static_cast<uint8_t *>(av_malloc(256));
                AVBufferRef *buf = av_buffer_create(
                    data, 256, [](void *, uint8_t *d) { av_free(d); ++freed; }, nullptr, 0);
                display->get_streamparser_frame_decoded_old(data, 64, QStringLiteral("t%1").arg(id),
                                                            QString(), false, id, 16, 4, 25.0,
                                                            QString(), false, buf);
                display->get_duration(0);
            }
        });
        reader.join();
        // The hand-overs are still queued, so nothing may have been freed yet.
        QCOMPARE(freed.load(), 0);
        delete tile;
        QCoreApplication::processEvents();
        // Deleting the tile discards the events queued to it; the four references must be freed
        // all the same.
        QCOMPARE(freed.load(), 4);

        // One picture from a reader thread, not painted.
        const auto send_from_reader = [](new_display_thread *to, int id) {
            std::thread sender([to, id] {
                uint8_t *data = static_cast<uint8_t *>(av_malloc(256));
                AVBufferRef *buf = av_buffer_create(
                    data, 256, [](void *, uint8_t *d) { av_free(d); ++freed; }, nullptr, 0);
                to->get_streamparser_frame_decoded_old(data, 64, QStringLiteral("t%1").arg(id),
                                                       QString(), false, id, 16, 4, 25.0,
                                                       QString(), false, buf);
            });
            sender.join();
        };

        // Still queued when the display goes: its destructor frees them.
        auto *second = new TileStandIn;
        second->attach(display);
        // The paint reported after the fourth picture left the display ready to send, so this one
        // is not dropped.
        send_from_reader(display, 9);
        // The picture still reaches the tile intact, and is freed after it.
        delete display.data();
        // Deleting the display alone must not free the picture, as its queued hand-over still
        // points to the memory.
        QCOMPARE(freed.load(), 4);
        QCoreApplication::processEvents();
        QCOMPARE(second->pictures.size(), 1);
        // One pass of the event loop delivers the picture and then frees it: four from before and
        // this one make five.
        QCOMPARE(freed.load(), 5);

        // The same, but the application ends before the queued releases run: dropped undelivered,
        // they still free the reference.
        QPointer<new_display_thread> third = new new_display_thread;
        third->set_name(QStringLiteral("direct"));
        second->attach(third);
        send_from_reader(third, 10);
        delete third.data();
        QCOMPARE(freed.load(), 5);
        // Discards what is queued to the tile and then what is queued to the application object,
        // without running any of it. The reference must be freed by the destruction of the events,
        // which brings the count to six.
        QCoreApplication::removePostedEvents(second);
        QCoreApplication::removePostedEvents(QCoreApplication::instance());
        QCOMPARE(freed.load(), 6);
        delete second;
    }

    // Rebuilding the scaler is costly while a tile is dragged to a new size, so small changes keep
    // the old one. The log lines show when it was rebuilt and with which settings.
    void directOutputSizeRebuildsOnlyFromFourPixels()
    {
        new_display_thread display;
        display.set_name(QStringLiteral("direct"));
        display.setup_scaler(640, 480, AV_PIX_FMT_YUV420P);
        // No output size has been set yet, so the source size is used as the destination.
        QCOMPARE(log_count(QStringLiteral("setup scaler :: src 640x480 -> dst 640x480")), 1);
        display.set_output_size(320, 240, true, 0);
        QCOMPARE(log_count(QStringLiteral("setup scaler :: src 640x480 -> dst 320x240 ar=1 q=2")),
                 1);
        display.set_output_size(323, 237, true, 0);
        // 323x237 is three pixels away from 320x240 in each direction, so the scaler stays and the
        // count is still the two earlier set-ups.
        QCOMPARE(log_count(QStringLiteral("setup scaler :: src 640x480")), 2);
        display.set_output_size(324, 240, true, 0);
        // The comparison is with the size last built, not the last one asked for: 324 is four away
        // from 320 but only one from 323.
        QCOMPARE(log_count(QStringLiteral("-> dst 324x240")), 1);
        // Large outputs use the video quality, small ones bilinear.
        display.set_video_quality(4);
        display.set_output_size(1000, 600, false, 0);
        // The set quality of 4 applies at 1000x600, while 800x600 below falls back to 2. The last
        // flag of the log line follows the keep-ratio argument, now false.
        QCOMPARE(log_count(QStringLiteral("-> dst 1000x600 ar=0 q=4")), 1);
        display.set_output_size(800, 600, false, 0);
        QCOMPARE(log_count(QStringLiteral("-> dst 800x600 ar=0 q=2")), 1);
    }

private:
    // Filled in initTestCase and only read afterwards.
    QList<QByteArray> m_packets;
};

QTEST_GUILESS_MAIN(tst_displaythread)
#include "tst_displaythread.moc"
