// The wall-clock pacing of buffered display, driven step by step with a scripted clock and
// scripted frame time stamps, so every rule is checked to the millisecond without real waits.

#include "media/frame.h"
#include "media/new_display_thread.h"
#include "tests/media/display_test_support.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QtTest>

#include <functional>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace {

constexpr qint64 kClockStartMs = 5000000;
constexpr qint64 kStreamStartMs = 1767261600000; // 2026-01-01 10:00:00 UTC
constexpr int kMaxSteps = 200000;

class ScriptedClock : public DisplayClock
{
public:
    qint64 t = kClockStartMs;
    qint64 now_ms() override { return t; }
    void sleep_ms(int ms) override { t += ms; }
    void sleep_until_ms(qint64 due_ms) override { t = std::max(t, due_ms); }
};

QString time_text(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

struct FrameSpec
{
    qint64 timeMs = -1;  // stream time; -1: no time
    bool picture = true; // a decoded picture is attached
    bool keyframe = false;
    double fps = 25.0;
    QString tag;
    int width = 64;
    int height = 48;
};

FrameSpec at(qint64 timeMs)
{
    FrameSpec spec;
    spec.timeMs = timeMs;
    return spec;
}

Frame *make_frame(int id, const FrameSpec &spec)
{
    auto *frame = new Frame;
    if (spec.picture) {
        AVFrame *picture = av_frame_alloc();
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = spec.width;
        picture->height = spec.height;
        if (av_frame_get_buffer(picture, 32) == 0) {
            for (int plane = 0; plane < 3; ++plane) {
                const int rows = plane == 0 ? spec.height : spec.height / 2;
                memset(picture->data[plane], 16 + id % 200,
                       size_t(picture->linesize[plane]) * rows);
            }
        }
        frame->set_av_frame(picture);
        av_frame_free(&picture);
        frame->set_pix_fmt(AV_PIX_FMT_YUV420P);
    }
    frame->set_decoder_width(spec.width);
    frame->set_decoder_height(spec.height);
    frame->set_frame_id(id);
    frame->set_fps(spec.fps);
    frame->set_keyframe(spec.keyframe);
    frame->set_frame_tag(spec.tag);
    if (spec.timeMs >= 0) {
        frame->set_timestamp(time_text(spec.timeMs).toUtf8().constData());
        frame->set_timestamp_ms(spec.timeMs);
    }
    return frame;
}

struct Shown
{
    qint64 atMs;
    int frameId;
    int width;
    int height;
};

// One display thread object, never started as a thread: the test runs its loop turns.
class Harness
{
public:
    explicit Harness(int bufferMs, bool tilePaints = true)
    {
        display.set_name(QStringLiteral("pacing"));
        display.set_buffer(bufferMs);
        display.set_clock(&clock);
        QObject::connect(&display, &new_display_thread::set_display_frame, &display,
                         [this, tilePaints](uint8_t *, int, int w, int h, QString, QString, bool,
                                            int id, double, bool, AVBufferRef *) {
                             shown.append({clock.t, id, w, h});
                             if (tilePaints)
                                 display.get_duration(0);
                         });
        QObject::connect(&display, &new_display_thread::release_display_buf, &display,
                         [](AVBufferRef *buf) { av_buffer_unref(&buf); });
        QObject::connect(&display, &new_display_thread::delete_consumed_frame, &display,
                         [this](Frame *f) {
                             ++consumed;
                             delete f;
                         });
        QObject::connect(&display, &new_display_thread::send_buffering, &display,
                         [this](bool on, double percent) {
                             buffering.append({on, percent});
                         });
    }

    void push(Frame *frame)
    {
        std::lock_guard<std::mutex> locker(*display.frame_queue_mutex());
        display.frame_queue()->push_back(frame);
    }

    int queued()
    {
        std::lock_guard<std::mutex> locker(*display.frame_queue_mutex());
        return int(display.frame_queue()->size());
    }

    // Runs loop turns until done() holds; feed() is called before each turn (frame arrivals).
    bool run_until(const std::function<bool()> &done, const std::function<void()> &feed = {})
    {
        for (int step = 0; step < kMaxSteps; ++step) {
            if (done())
                return true;
            if (feed)
                feed();
            display.loop_turn();
        }
        return done();
    }

    // Frames arriving every intervalMs of clock time from `first`, stream times likewise.
    std::function<void()> arrivals(qint64 firstAtMs, qint64 firstTimeMs, int count,
                                   int intervalMs = 40, int firstId = 1)
    {
        auto next = std::make_shared<int>(0);
        return [=, this] {
            while (*next < count && clock.t >= firstAtMs + qint64(*next) * intervalMs) {
                FrameSpec spec;
                spec.timeMs = firstTimeMs + qint64(*next) * intervalMs;
                spec.keyframe = *next == 0;
                push(make_frame(firstId + *next, spec));
                ++*next;
            }
        };
    }

    ScriptedClock clock;
    new_display_thread display;
    QList<Shown> shown;
    QList<QPair<bool, double>> buffering;
    int consumed = 0;
};

} // namespace

class tst_pacing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        display_log::install();
    }

    void cleanupTestCase() { display_log::uninstall(); }

    void init() { display_log::clear(); }

    void firstStartAnchorsAtOnceAndFollowsTimeStamps()
    {
        Harness h(1000);
        const qint64 start = h.clock.t;
        QCOMPARE(h.display.get_list_limit(), -1);
        auto feed = h.arrivals(start, kStreamStartMs, 5);
        QVERIFY(h.run_until([&] { return h.shown.size() == 5; }, feed));

        // Anchored on the first frame at once, shown one buffer depth later.
        QCOMPARE(h.shown[0].atMs, start + 1000);
        for (int i = 1; i < 5; ++i)
            QCOMPARE(h.shown[i].atMs - h.shown[i - 1].atMs, qint64(40));
        QCOMPARE(h.shown[0].frameId, 1);
        QCOMPARE(h.shown[4].frameId, 5);
        // The first picture makes the list limit known: 25 fps x 1000 ms / 1000 x 2.
        QCOMPARE(h.display.get_list_limit(), 50);

        // Buffering reports: true with 0 (limit unknown) until the first picture, then once
        // false with 100.
        QVERIFY(!h.buffering.isEmpty());
        QCOMPARE(h.buffering.first(), qMakePair(true, 0.0));
        QCOMPARE(h.buffering.last(), qMakePair(false, 100.0));
        QCOMPARE(h.buffering.count(qMakePair(false, 100.0)), 1);
    }

    void bufferAboveOneSecondReanchorsFirstFrameOnce()
    {
        Harness h(2000);
        const qint64 start = h.clock.t;
        auto feed = h.arrivals(start, kStreamStartMs, 3);
        QVERIFY(h.run_until([&] { return h.shown.size() == 3; }, feed));
        // Anchored, found more than a second early, anchored again: the full buffer still.
        QCOMPARE(
            display_log::containing(QStringLiteral("re-anchor on future frame, lateness=-2000ms"))
                .size(),
            1);
        QCOMPARE(h.shown[0].atMs, start + 2000);
        QCOMPARE(h.shown[2].atMs, start + 2080);
    }

    void knownLimitHoldsFirstPictureUntilFifthOfIt()
    {
        Harness h(1000);
        // First start: one picture makes the limit known (50 frames).
        h.push(make_frame(1, at(kStreamStartMs)));
        QVERIFY(h.run_until([&] { return h.shown.size() == 1; }));
        QCOMPARE(h.display.get_list_limit(), 50);

        h.display.restart_parser();
        h.buffering.clear();
        const qint64 restart = h.clock.t;
        const qint64 restartTime = kStreamStartMs + 60000;
        auto feed = h.arrivals(restart, restartTime, 30, 40, 100);
        QVERIFY(h.run_until([&] { return h.shown.size() == 2; }, feed));

        // 10 frames (a fifth of 50) arrive by restart + 360 ms; anchoring waits for them,
        // checking every 20 ms, then the picture is held one buffer depth.
        const qint64 anchoredAt = h.shown[1].atMs - 1000;
        QVERIFY2(anchoredAt >= restart + 360 && anchoredAt <= restart + 380,
                 qPrintable(QString::number(anchoredAt - restart)));
        QCOMPARE(h.shown[1].frameId, 100);

        // Progress while filling: true, rising from 0 and below 100, at most every 200 ms;
        // then false with 100.
        QVERIFY(h.buffering.size() >= 2);
        double previous = -1;
        for (int i = 0; i + 1 < h.buffering.size(); ++i) {
            QVERIFY(h.buffering[i].first);
            QVERIFY(h.buffering[i].second >= previous && h.buffering[i].second <= 99);
            previous = h.buffering[i].second;
        }
        QCOMPARE(h.buffering.last(), qMakePair(false, 100.0));
    }

    void reanchorsOnTimeStampJumps_data()
    {
        QTest::addColumn<int>("jumpMs");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<qint64>("extraDelayMs");
        QTest::newRow("6 s gap") << 6000 << QStringLiteral("re-anchor on PTS gap 6000ms")
                                 << qint64(1000);
        QTest::newRow("4 s ahead")
            << 4000 << QStringLiteral("re-anchor on future frame, lateness=-4000ms")
            << qint64(1000);
        QTest::newRow("0.8 s ahead") << 800 << QString() << qint64(800);
    }

    void reanchorsOnTimeStampJumps()
    {
        QFETCH(int, jumpMs);
        QFETCH(QString, logLine);
        QFETCH(qint64, extraDelayMs);

        Harness h(1000);
        auto first = h.arrivals(h.clock.t, kStreamStartMs, 3);
        QVERIFY(h.run_until([&] { return h.shown.size() == 3; }, first));
        const qint64 lastShown = h.shown.last().atMs;

        // The next frame arrives right away but its stamp jumps ahead of the last one.
        FrameSpec spec;
        spec.timeMs = kStreamStartMs + 80 + jumpMs;
        h.push(make_frame(10, spec));
        QVERIFY(h.run_until([&] { return h.shown.size() == 4; }));

        if (logLine.isEmpty()) {
            QVERIFY(display_log::containing(QStringLiteral("re-anchor")).isEmpty());
        } else {
            const QStringList lines = display_log::containing(logLine);
            QCOMPARE(lines.size(), 1);
            QVERIFY(lines.first().startsWith(QStringLiteral("[INFO] Display [pacing#")));
        }
        // Re-anchored: shown a buffer depth after it came; otherwise the jump is waited out.
        QCOMPARE(h.shown.last().atMs - lastShown, extraDelayMs);
    }

    void replayedStreamIsAnchoredAgain_data()
    {
        // The replayed clip starts its time stamps again from its beginning.
        QTest::addColumn<bool>("mark");
        QTest::newRow("replay mark") << true;
        QTest::newRow("step back without mark") << false;
    }

    void replayedStreamIsAnchoredAgain()
    {
        QFETCH(bool, mark);
        Harness h(500);
        const qint64 start = h.clock.t;
        // A 4 s clip: 100 frames 40 ms apart.
        QVERIFY(h.run_until([&] { return h.shown.size() == 100; },
                            h.arrivals(start, kStreamStartMs, 100)));
        const int firstLoop = h.shown.size();
        if (mark) {
            auto *replay = new Frame;
            replay->set_frame_id(-99);
            replay->set_timestamp("REPLAY");
            replay->set_fps(-1.0);
            h.push(replay);
        }
        // The same clip again, 200 ms after the end of the first loop.
        const qint64 again = start + 4200;
        QVERIFY(h.run_until([&] { return h.shown.size() == firstLoop + 100; },
                            h.arrivals(again, kStreamStartMs, 100, 40, 1000)));
        // Every frame of the second loop shown, 40 ms apart once anchored.
        for (int i = firstLoop + 1; i < h.shown.size(); ++i)
            QCOMPARE(h.shown[i].atMs - h.shown[i - 1].atMs, qint64(40));
        // The second loop begins one buffer after the end of the first.
        const qint64 pause = h.shown[firstLoop].atMs - h.shown[firstLoop - 1].atMs;
        QVERIFY2(pause >= 500 && pause <= 560, qPrintable(QString::number(pause)));
        QCOMPARE(display_log::containing(mark ? QStringLiteral("replay mark, anchor on the next")
                                              : QStringLiteral("re-anchor on PTS step back 3960ms"))
                     .size(),
                 1);
    }

    void smallStepBackIsCaughtUp()
    {
        // A step back within the buffer: the frames come a little late, none is dropped.
        Harness h(500);
        const qint64 start = h.clock.t;
        QVERIFY(h.run_until([&] { return h.shown.size() == 10; },
                            h.arrivals(start, kStreamStartMs, 10)));
        QVERIFY(h.run_until([&] { return h.shown.size() == 20; },
                            h.arrivals(h.clock.t, kStreamStartMs + 400 - 300, 10, 40, 100)));
        QVERIFY(display_log::containing(QStringLiteral("re-anchor on PTS step back")).isEmpty());
    }

    void heldFramesReleasedWhenQueueEndsInReplayMark()
    {
        // After a restart the loop is not anchored and waits for a fifth of the list limit; a
        // reader waiting for its replay mark sends nothing more.
        Harness h(500);
        h.push(make_frame(1, at(kStreamStartMs)));
        QVERIFY(h.run_until([&] { return h.shown.size() == 1; }));
        QCOMPARE(h.display.get_list_limit(), 24);
        h.display.restart_parser();
        h.push(make_frame(2, at(kStreamStartMs + 40)));
        h.push(make_frame(3, at(kStreamStartMs + 80)));
        auto *replay = new Frame;
        replay->set_frame_id(-99);
        replay->set_timestamp("REPLAY");
        replay->set_fps(-1.0);
        h.push(replay);
        QVERIFY(h.run_until([&] { return h.shown.size() == 3 && h.queued() == 0; }));
    }

    void lateFramesDroppedBeyondTwiceTheBuffer()
    {
        Harness h(500);
        const qint64 start = h.clock.t;
        h.push(make_frame(1, at(kStreamStartMs)));
        QVERIFY(h.run_until([&] { return h.shown.size() == 1; }));
        QCOMPARE(h.shown[0].atMs, start + 500);

        // Both arrive late: frame 2 due 1.2 s ago, frame 3 due 0.9 s ago.
        h.clock.t = start + 500 + 40 + 1200;
        h.push(make_frame(2, at(kStreamStartMs + 40)));
        h.push(make_frame(3, at(kStreamStartMs + 340)));
        QVERIFY(h.run_until([&] { return h.queued() == 0; }));
        QCOMPARE(h.shown.size(), 2);
        QCOMPARE(h.shown[1].frameId, 3);
        QCOMPARE(h.shown[1].atMs, start + 1740); // at once
    }

    void atMostThreePicturesInFlight()
    {
        Harness h(200, /*tilePaints*/ false);
        for (int i = 0; i < 8; ++i)
            h.push(make_frame(i + 1, at(kStreamStartMs + 40 * i)));
        QVERIFY(h.run_until([&] { return h.queued() == 0; }));
        // The tile paints nothing: three pictures go out, later ones wait 20 x 5 ms each and
        // are dropped.
        QCOMPARE(h.shown.size(), 3);
        QCOMPARE(h.consumed, 3);

        h.display.get_duration(0);
        h.push(make_frame(20, at(kStreamStartMs + 1000)));
        QVERIFY(h.run_until([&] { return h.shown.size() == 4; }));
        QCOMPARE(h.shown.last().frameId, 20);
    }

    void listLimitFromFrameRateAndBuffer_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<int>("bufferMs");
        QTest::addColumn<int>("limit");
        QTest::newRow("25 fps 1000 ms") << 25.0 << 1000 << 50;
        QTest::newRow("truncates before doubling") << 25.0 << 1020 << 50;
        QTest::newRow("fraction of fps dropped") << 12.9 << 1500 << 36;
        QTest::newRow("clamped up to 3") << 1.0 << 500 << 3;
        QTest::newRow("clamped down to 200") << 30.0 << 5000 << 200;
    }

    void listLimitFromFrameRateAndBuffer()
    {
        QFETCH(double, fps);
        QFETCH(int, bufferMs);
        QFETCH(int, limit);
        Harness h(bufferMs);
        FrameSpec spec = at(kStreamStartMs);
        spec.fps = fps;
        h.push(make_frame(1, spec));
        QVERIFY(h.run_until([&] { return h.shown.size() == 1; }));
        QCOMPARE(h.display.get_list_limit(), limit);
    }

    void staleStreamRestartsAfterTenSeconds()
    {
        Harness h(1000);
        h.push(make_frame(1, at(kStreamStartMs)));
        QVERIFY(h.run_until([&] { return h.shown.size() == 1; }));
        const qint64 anchoredAt = h.shown[0].atMs - 1000;

        QVERIFY(h.run_until(
            [&] { return !display_log::containing(QStringLiteral("stale stream")).isEmpty(); }));
        const QString line = display_log::containing(QStringLiteral("stale stream")).first();
        QVERIFY(line.startsWith(QStringLiteral("[WARN] Display [pacing#")));
        QVERIFY(line.contains(QStringLiteral("wallclock :: stale stream (no PTS progress 100")));
        QVERIFY(line.endsWith(QStringLiteral("ms), restart parser")));
        QVERIFY(h.clock.t - anchoredAt > 10000 && h.clock.t - anchoredAt <= 10020);
        QCOMPARE(display_log::containing(QStringLiteral("set stop and restart parser")).size(), 1);
    }

    void noPictureForThirtySecondsRestarts()
    {
        Harness h(500);
        h.push(make_frame(1, at(kStreamStartMs)));
        QVERIFY(h.run_until([&] { return h.shown.size() == 1; }));
        const qint64 lastPicture = h.shown[0].atMs;

        // Time goes on, but no frame decodes: no stale stream, yet no picture either.
        const qint64 from = h.clock.t;
        auto next = std::make_shared<int>(1);
        auto feed = [&, next] {
            while (h.clock.t >= from + qint64(*next) * 40) {
                FrameSpec spec = at(kStreamStartMs + qint64(*next) * 40);
                spec.picture = false;
                h.push(make_frame(1 + *next, spec));
                ++*next;
            }
        };
        QVERIFY(h.run_until(
            [&] { return !display_log::containing(QStringLiteral("no real image")).isEmpty(); },
            feed));
        const QString line = display_log::containing(QStringLiteral("no real image")).first();
        QVERIFY(line.contains(QStringLiteral("wallclock :: no real image displayed for 300")));
        QVERIFY(line.endsWith(QStringLiteral("ms, restart parser")));
        QVERIFY(h.clock.t - lastPicture > 30000 && h.clock.t - lastPicture < 30100);
        QVERIFY(display_log::containing(QStringLiteral("stale stream")).isEmpty());
        QCOMPARE(h.shown.size(), 1);
        // Picture-less frames are consumed without being counted as send errors.
        QVERIFY(display_log::containing(QStringLiteral("send frame ERROR")).isEmpty());
    }

    void repeatedTimeTextShownOnce()
    {
        Harness h(200);
        h.push(make_frame(1, at(kStreamStartMs)));
        h.push(make_frame(2, at(kStreamStartMs)));
        h.push(make_frame(3, at(kStreamStartMs + 40)));
        QVERIFY(h.run_until([&] { return h.queued() == 0; }));
        QCOMPARE(h.shown.size(), 2);
        QCOMPARE(h.shown[0].frameId, 1);
        QCOMPARE(h.shown[1].frameId, 3);
        QCOMPARE(h.consumed, 3);
    }

    void longRunOfRepeatsIsSlowedDown()
    {
        Harness h(1000); // a list limit of 50 keeps all 13 in the queue
        for (int i = 0; i < 13; ++i)
            h.push(make_frame(i + 1, at(kStreamStartMs)));
        QVERIFY(h.run_until([&] { return h.queued() == 0; }));
        QCOMPARE(h.shown.size(), 1);
        // Repeats 11 and 12 each add 100 ms.
        QCOMPARE(h.clock.t - h.shown[0].atMs, qint64(200));
    }

    void pauseMarkFreezesUntilQueueCapped()
    {
        Harness h(1000);
        FrameSpec mark = at(kStreamStartMs);
        mark.tag = QStringLiteral("PAUSE");
        mark.picture = false;
        h.push(make_frame(1, mark));
        for (int i = 0; i < 150; ++i)
            h.push(make_frame(2 + i, at(kStreamStartMs + 40 * (i + 1))));
        for (int turn = 0; turn < 50; ++turn)
            h.display.loop_turn();
        QVERIFY(h.shown.isEmpty()); // frozen behind the mark
        QCOMPARE(h.queued(), 151);

        // Before the limit is known the queue stops at 200: the oldest non-keyframes go first,
        // the mark among them, and display resumes.
        for (int i = 150; i < 260; ++i)
            h.push(make_frame(2 + i, at(kStreamStartMs + 40 * (i + 1))));
        h.display.loop_turn();
        QVERIFY(h.queued() <= 200);
        QVERIFY(h.run_until([&] { return !h.shown.isEmpty(); }));
        QVERIFY(h.shown.first().frameId > 1);
    }

    void hiddenTileGetsNoPicturesButFramesArePaced()
    {
        Harness h(200);
        h.display.get_display_hidden(false);
        for (int i = 0; i < 4; ++i)
            h.push(make_frame(i + 1, at(kStreamStartMs + 40 * i)));
        QVERIFY(h.run_until([&] { return h.consumed == 4; }));
        QVERIFY(h.shown.isEmpty());
    }

    void outputSizeIgnoresChangesUnderFourPixels()
    {
        Harness h(200);
        h.display.set_output_size(32, 24, false, 0);
        int id = 0;
        auto show_one = [&] {
            ++id;
            h.push(make_frame(id, at(kStreamStartMs + 40 * id)));
            const int before = h.shown.size();
            return h.run_until([&] { return h.shown.size() == before + 1; });
        };
        QVERIFY(show_one());
        QCOMPARE(h.shown.last().width, 32);
        QCOMPARE(h.shown.last().height, 24);

        h.display.set_output_size(35, 27, false, 0); // 3 px off: nothing changes
        QVERIFY(show_one());
        QCOMPARE(h.shown.last().width, 32);
        QCOMPARE(h.shown.last().height, 24);

        h.display.set_output_size(36, 28, false, 0); // 4 px off: rebuilt before the next
        QVERIFY(show_one());
        QCOMPARE(h.shown.last().width, 36);
        QCOMPARE(h.shown.last().height, 28);
        QCOMPARE(display_log::containing(QStringLiteral("setup scaler :: src 64x48")).size(), 2);
    }

    void sendErrorCountStartsAgainAfterAPicture()
    {
        Harness h(200);
        auto push_errors = [&](int firstId, int count) {
            for (int i = 0; i < count; ++i) {
                FrameSpec spec = at(kStreamStartMs + 40 * (firstId + i));
                spec.picture = false;
                spec.tag = QStringLiteral("noobjects");
                h.push(make_frame(firstId + i, spec));
            }
        };
        push_errors(1, 40);
        h.push(make_frame(41, at(kStreamStartMs + 40 * 41)));
        push_errors(42, 40);
        QVERIFY(h.run_until([&] { return h.queued() == 0; }));
        h.display.loop_turn();
        // 80 errors in all, but never more than 50 since the last picture shown.
        QCOMPARE(h.shown.size(), 1);
        QVERIFY(display_log::containing(QStringLiteral("send frame ERROR")).isEmpty());
    }

    void sendErrorsRestartOnceThenCountAgain()
    {
        Harness h(200);
        // Status frames without a picture cannot be shown: each counts a send error.
        for (int i = 0; i < 51; ++i) {
            FrameSpec spec = at(kStreamStartMs + 40 * i);
            spec.picture = false;
            spec.tag = QStringLiteral("noobjects");
            h.push(make_frame(i + 1, spec));
        }
        QVERIFY(h.run_until([&] { return h.queued() == 0; }));
        QCOMPARE(display_log::containing(QStringLiteral("] :: frame is NULL")).size(), 51);
        const QStringList errorLines =
            display_log::containing(QStringLiteral("send frame ERROR [51]"));
        QCOMPARE(errorLines.size(), 1);
        QVERIFY(errorLines.first().startsWith(QStringLiteral("[INFO] Display [pacing#")));
        // The restart starts the count again instead of restarting at every turn.
        for (int turn = 0; turn < 20; ++turn)
            h.display.loop_turn();
        QCOMPARE(display_log::containing(QStringLiteral("send frame ERROR")).size(), 1);
        QCOMPARE(display_log::containing(QStringLiteral("set stop and restart parser")).size(), 1);
    }

    void pictureWithoutPixelDataOnlyShowsItsTag()
    {
        Harness h(1000);
        int codecSizes = 0;
        QStringList messages;
        QObject::connect(&h.display, &new_display_thread::set_codec_size, &h.display,
                         [&](int, int) { ++codecSizes; });
        QObject::connect(&h.display, &new_display_thread::send_displayError, &h.display,
                         [&](QString, QString message, bool) { messages.append(message); });
        FrameSpec spec = at(kStreamStartMs);
        spec.picture = false;
        spec.tag = QStringLiteral("noobjects");
        Frame *frame = make_frame(1, spec);
        AVFrame *empty = av_frame_alloc();
        empty->format = AV_PIX_FMT_YUV420P;
        empty->width = 64;
        empty->height = 48;
        h.display.send_frame(frame, empty, 64, 48, 1, false);
        av_frame_free(&empty);
        delete frame;

        QCOMPARE(display_log::containing(QStringLiteral("send frame :: frame data is NULL")).size(),
                 1);
        QCOMPARE(messages, QStringList{QStringLiteral("NO ACTIVITY")});
        // Nothing announced: the next real picture is still the first one.
        QCOMPARE(codecSizes, 0);
        QCOMPARE(h.display.get_list_limit(), -1);
        h.push(make_frame(2, at(kStreamStartMs + 40)));
        QVERIFY(h.run_until([&] { return h.shown.size() == 1; }));
        QCOMPARE(codecSizes, 1);
        QCOMPARE(display_log::containing(QStringLiteral("send to display frame 2 ::")).size(), 1);
    }

    void watchdogsIgnoreTimeSpentPaused()
    {
        Harness h(1000);
        h.push(make_frame(1, at(kStreamStartMs)));
        QVERIFY(h.run_until([&] { return h.shown.size() == 1; }));

        // Hidden with pause for a minute: the loop ends, then runs again on show.
        h.display.set_pause();
        h.clock.t += 60000;
        h.display.buffer_loop();
        h.display.start_stream_parser();
        for (int turn = 0; turn < 5; ++turn)
            h.display.loop_turn();
        // The loop starts again with no anchor: a fifth of the list limit first.
        for (int id = 2; id < 2 + h.display.get_list_limit() / 5; ++id)
            h.push(make_frame(id, at(kStreamStartMs + 61000 + 40 * (id - 2))));
        QVERIFY(h.run_until([&] { return h.shown.size() == 2; }));
        QVERIFY(display_log::containing(QStringLiteral("stale stream")).isEmpty());
        QVERIFY(display_log::containing(QStringLiteral("no real image")).isEmpty());
        QVERIFY(display_log::containing(QStringLiteral("set stop and restart parser")).isEmpty());
    }

    void framesFreedWhenNoTileTakesThem()
    {
        // A closing tile goes before the loop hands back the rest of its queue.
        ScriptedClock clock;
        new_display_thread display;
        display.set_name(QStringLiteral("pacing"));
        display.set_buffer(200);
        display.set_clock(&clock);
        AVFrame *picture = av_frame_alloc();
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = 64;
        picture->height = 48;
        QCOMPARE(av_frame_get_buffer(picture, 32), 0);
        auto push = [&](int id) {
            auto *frame = new Frame;
            frame->set_av_frame(picture);
            frame->set_pix_fmt(AV_PIX_FMT_YUV420P);
            frame->set_decoder_width(64);
            frame->set_decoder_height(48);
            frame->set_frame_id(id);
            frame->set_fps(25.0);
            frame->set_timestamp(time_text(kStreamStartMs + 40 * id).toUtf8().constData());
            frame->set_timestamp_ms(kStreamStartMs + 40 * id);
            std::lock_guard<std::mutex> locker(*display.frame_queue_mutex());
            display.frame_queue()->push_back(frame);
        };
        for (int id = 0; id < 3; ++id)
            push(id);
        for (int turn = 0; turn < 200; ++turn)
            display.loop_turn();
        // Shown and consumed; only the kept source picture still refers to it.
        QCOMPARE(av_buffer_get_ref_count(picture->buf[0]), 2);
        for (int id = 3; id < 6; ++id)
            push(id);
        display.uninit_frames();
        QCOMPARE(av_buffer_get_ref_count(picture->buf[0]), 2);
        av_frame_free(&picture);
    }
};

QTEST_GUILESS_MAIN(tst_pacing)
#include "tst_pacing.moc"
