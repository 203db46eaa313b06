// The display thread and its reader over long runs and the operator's day: a looping clip
// played for a minute, a watchdog restart inside a loop, hiding and showing at any speed, time
// stamps that went back while hidden, a stop at the replay mark, a direct tile holding pictures.
// KESTROVA_LOOP_TEST_SECONDS shortens the looping run (60 s by default).

#include "tests/media/display_run.h"
#include "tests/support/test_env.h"

#include <algorithm>

using namespace display_run;

// These tests run in real time and watch how the reader, the queue and the tile work together.
// Most streams last far longer than the test, so an end of stream occurs only where a loop or a
// stall is wanted.
class tst_displaythread_live : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        display_log::install();
        // Two groups of pictures, which cycling_parts strings together into streams of any length.
        m_cycle = encode_packets(2 * kGop, kGop);
        QVERIFY2(m_cycle.size() == 2 * kGop, "no MPEG-4 encoder");
    }

    void cleanupTestCase() { display_log::uninstall(); }

    void init() { display_log::clear(); }

    // Counts the pictures of every second of the run, so that a freeze in the middle cannot hide
    // behind a good total.
    void loopingBufferedTilePlaysForAsLongAsShown()
    {
        // A 4 s clip played in a loop through a 500 ms buffer.
        const int seconds = qEnvironmentVariableIsSet("KESTROVA_LOOP_TEST_SECONDS")
                                ? qEnvironmentVariableIntValue("KESTROVA_LOOP_TEST_SECONDS")
                                : 60;
        TestHttpServer server;
        server.route(QStringLiteral("/live"),
                     TestReply::multipart(cycling_parts(m_cycle, kGop, 100), 40));
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(500, QStringLiteral("/live"), server.port(), /*loop*/ true);
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(!run.tile.pictures.isEmpty(), kWaitMs);
        // Seconds are counted from the first picture shown, which keeps connecting and filling the
        // buffer out of the first second.
        const qint64 first = run.tile.pictures.first().atMs;
        QElapsedTimer watched;
        watched.start();
        while (watched.elapsed() < seconds * 1000LL)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

        QList<int> perSecond(seconds, 0);
        for (const TileStandIn::Picture &p : run.tile.pictures) {
            // A picture 2350 ms after the first falls into second 2. Pictures beyond the last full
            // second are left out.
            const qint64 second = (p.atMs - first) / 1000;
            if (second >= 0 && second < seconds)
                ++perSecond[int(second)];
        }
        // Full rate is 25 pictures a second. Five is enough here because a second that contains a
        // replay loses about half its pictures while the buffer fills again.
        for (int second = 0; second < seconds; ++second)
            QVERIFY2(perSecond[second] >= 5,
                     qPrintable(QStringLiteral("second %1: %2 pictures")
                                    .arg(second)
                                    .arg(perSecond[second])));
        // A request for every loop of about 4.5 s.
        QVERIFY2(server.requestCount() >= seconds / 5,
                 qPrintable(QString::number(server.requestCount())));
        // Each loop begins again with the same first time stamp, so this counts the loops really
        // shown and not just requested. For 60 seconds at least 12 are expected, about one for
        // every 4.5 seconds being possible.
        const int loopStarts = int(std::count_if(
            run.tile.pictures.begin(), run.tile.pictures.end(), [](const TileStandIn::Picture &p) {
                return p.timestamp == QStringLiteral("2026-01-01 10:00:00.000");
            }));
        QVERIFY(loopStarts >= seconds / 5);
        // Checked at the end of the whole run, so even one picture not given back in many loops is
        // noticed.
        QCOMPARE(run.tile.released, run.tile.pictures.size());
        QVERIFY(run.stop());
    }

    void watchdogRestartInLoopingStream()
    {
        // The first answer goes silent after 2 s without closing: the stale-stream watchdog
        // restarts the reader, which goes on looping through the next answers.
        TestReply silent = TestReply::multipart(cycling_parts(m_cycle, kGop, 50), 40);
        // The connection stays open after the last part, so the reader sees no end of stream and
        // only the watchdog can get it going again.
        silent.streamEnd = TestReply::StallOpen;
        TestHttpServer server;
        server.routeSequence(QStringLiteral("/live"),
                             {silent, TestReply::multipart(cycling_parts(m_cycle, kGop, 25), 40)});
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(300, QStringLiteral("/live"), server.port(), /*loop*/ true);
        run.start();
        // Exactly one stale stream is expected, from the first answer; the later answers end
        // normally.
        QTRY_VERIFY_WITH_TIMEOUT(log_count(QStringLiteral("wallclock :: stale stream")) == 1,
                                 20000);
        const int before = run.tile.pictures.size();
        // The restarted transfer plays, ends, and is replayed, again and again.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() >= 4, kWaitMs);
        // Sixty pictures are more than two answers of 25 can supply, so the replay must have
        // worked repeatedly after the restart.
        QTRY_VERIFY_WITH_TIMEOUT(run.tile.pictures.size() >= before + 60, kWaitMs);
        // A replay must find its new stream each time; this message would mean the loop had
        // broken.
        QCOMPARE(log_count(QStringLiteral("could not get new stream")), 0);
        QVERIFY(run.stop());
    }

    // The gaps run from 0 to 150 ms in steps of 10, so that the show call meets the pausing
    // threads at many different points. The value -1 calls show directly after hide, with no gap
    // loop at all.
    void hideThenShowNeverFreezes_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::newRow("same turn") << -1;
        for (int gap = 0; gap <= 150; gap += 10)
            QTest::newRow(qPrintable(QStringLiteral("%1 ms").arg(gap))) << gap;
    }

    void hideThenShowNeverFreezes()
    {
        QFETCH(int, gapMs);
        TestHttpServer server;
        // 1500 parts at 40 ms last a minute, so the stream does not end within a row and missing
        // pictures can only come from hiding.
        server.route(QStringLiteral("/live"),
                     TestReply::multipart(cycling_parts(m_cycle, kGop, 1500), 40));
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(300, QStringLiteral("/live"), server.port());
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.tile.pictures.size() >= 5, kWaitMs);

        run.display->get_display_hidden(true);
        if (gapMs >= 0) {
            QElapsedTimer gap;
            gap.start();
            while (gap.elapsed() < gapMs)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        run.display->get_display_show();
        // Counted after the show call, so pictures from before or during the gap do not help.
        // Twenty-five more are a full second of playback, which one leftover picture could not
        // imitate.
        const int before = run.tile.pictures.size();
        QTRY_VERIFY_WITH_TIMEOUT(run.tile.pictures.size() >= before + 25, kWaitMs);
        QVERIFY(run.stop());
    }

    void timeWentBackWhileHiddenIsShownWithinABuffer()
    {
        // Shown an hour ahead, then, after the tile was hidden, the stream comes back earlier.
        TestHttpServer server;
        // The first answer starts at 11:00:00, the second at 10:00:00. A display that still
        // measured against the earlier stamps would hold the new pictures back for an hour.
        server.routeSequence(
            QStringLiteral("/live"),
            {TestReply::multipart(cycling_parts(m_cycle, kGop, 1500, kStreamStart.addSecs(3600)),
                                  40),
             TestReply::multipart(cycling_parts(m_cycle, kGop, 1500), 40)});
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(500, QStringLiteral("/live"), server.port());
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.tile.pictures.size() >= 10, kWaitMs);
        run.display->get_display_hidden(true);
        // Both messages are awaited so that the display has fully paused before it is shown again;
        // otherwise the first stream could simply go on.
        QTRY_VERIFY_WITH_TIMEOUT(log_count(QStringLiteral("buffering calculation :: quit")) == 1,
                                 kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(log_count(QStringLiteral("pause active")) == 1, kWaitMs);

        QElapsedTimer shown;
        shown.start();
        run.display->get_display_show();
        auto earlier = [&] {
            return std::any_of(run.tile.pictures.begin(), run.tile.pictures.end(),
                               [](const TileStandIn::Picture &p) {
                                   // The prefix covers 10:00 to 10:09 and cannot match the first
                                   // answer, whose pictures start at 11:00.
                                   return p.timestamp.startsWith(QStringLiteral("2026-01-01 10:0"));
                               });
        };
        QTRY_VERIFY_WITH_TIMEOUT(earlier(), kWaitMs);
        // Connecting, a fifth of the list limit (160 ms of stream), then the buffer.
        QVERIFY2(shown.elapsed() < 500 + 700, qPrintable(QString::number(shown.elapsed())));
        QVERIFY(run.stop());
    }

    // The delays reach from 0 to 500 ms around a buffer of 250 ms, so the stop comes before, near
    // and after the moment the replay mark leaves the queue.
    void stopAtReplayMarkDeletesDisplay_data()
    {
        QTest::addColumn<int>("delayMs");
        for (int delay = 0; delay <= 500; delay += 50)
            QTest::newRow(qPrintable(QStringLiteral("%1 ms after the end").arg(delay))) << delay;
    }

    void stopAtReplayMarkDeletesDisplay()
    {
        QFETCH(int, delayMs);
        TestHttpServer server;
        // Ten parts make a stream of only 400 ms, so the replay mark is reached quickly in each
        // row.
        server.route(QStringLiteral("/live"),
                     TestReply::multipart(cycling_parts(m_cycle, kGop, 10), 40));
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(250, QStringLiteral("/live"), server.port(), /*loop*/ true);
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(log_count(QStringLiteral("] :: stream parsing finished")) >= 1,
                                 kWaitMs);
        QElapsedTimer delay;
        delay.start();
        while (delay.elapsed() < delayMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QPointer<new_display_thread> display = run.display;
        display->set_stop();
        // Whatever the reader is doing at that moment, waiting at the mark or already connecting
        // again, the display must still delete itself.
        QTRY_VERIFY_WITH_TIMEOUT(display.isNull(), 5000);
    }

    void directTileGetsTheReadersHeldPictures()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/live"),
                     TestReply::multipart(cycling_parts(m_cycle, kGop, 50), 20));
        QVERIFY(server.listen());
        DisplayRun run;
        // Set before the run is created. The tile keeps each picture until the next one arrives,
        // so a decoder reusing the memory too early would be noticed.
        run.tile.holdUntilNext = true;
        run.create(0, QStringLiteral("/live"), server.port());
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.tile.pictures.size() >= 30, kWaitMs);
        QCOMPARE(run.tile.codecSize, QSize(kWidth, kHeight));
        QCOMPARE(run.tile.notTheHeldBuffer, 0);
        // The reader's decoder wrote every later picture elsewhere.
        QCOMPARE(run.tile.changedWhileHeld, 0);
        // The release may arrive after its picture, so the two counts are allowed to become equal
        // instead of being compared at once.
        QTRY_COMPARE_WITH_TIMEOUT(run.tile.released, run.tile.pictures.size(), kWaitMs);
        QVERIFY(run.stop());
    }

    void busyTileKeepsNoDecodedPictureOfConsumedFrames()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/live"),
                     TestReply::multipart(cycling_parts(m_cycle, kGop, 1500), 40));
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(500, QStringLiteral("/live"), server.port());
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.tile.pictures.size() >= 10, kWaitMs);
        // The tile's thread is busy elsewhere for a second and a half: the consumed frames wait
        // for it, without the decoder's buffers.
        QThread::msleep(1500);
        // The sleep blocked this thread's event loop, so nothing queued during it is counted yet.
        // About 37 pictures fell due in that time at 40 ms each.
        const int before = run.tile.pictures.size();
        QTRY_VERIFY_WITH_TIMEOUT(run.tile.pictures.size() >= before + 10, kWaitMs);
        // Consumed frames may pile up for a busy tile, but each must have let go of its decoded
        // picture first.
        QCOMPARE(run.tile.consumedWithPicture, 0);
        QVERIFY(run.stop());
    }

private:
    // At 40 ms a picture, one group lasts a second.
    static constexpr int kGop = 25;
    QList<QByteArray> m_cycle;
};

QTEST_GUILESS_MAIN(tst_displaythread_live)
#include "tst_displaythread_live.moc"
