/*
 * Drives ZTStreamReadAndControl through small encoded clips written to disk as recordings, and
 * checks what its Receiver was sent: frame numbers, slider moves, times, rates, errors and picture
 * quality. Clips and their reference pictures are built once for a given codec, length and key
 * frame spacing, and shared between tests through static tables. A typical test opens a recording
 * with open_single, sets a rate or position, pauses, and then calls the next or previous tick by
 * hand, so progress does not depend on a running timer. Many checks read the captured log, which
 * is emptied before a test or data row starts.
 */
#include "tests/recordings/playback_support.h"

#include <QTemporaryDir>

using namespace playback_test;

namespace {

// Encoding is slow, so a clip is made on first request and kept under a key such as "h264/10/5"
// for codec, frame count and key frame spacing. A clip that failed to encode is stored as well,
// which is why callers check isValid().
const TestClip &clip(const QString &codec, int frames = 10, int gop = 5)
{
    static QHash<QString, TestClip> clips;
    const QString key = QStringLiteral("%1/%2/%3").arg(codec).arg(frames).arg(gop);
    if (!clips.contains(key))
        clips.insert(key, make_test_clip(codec, frames, 160, 120, gop));
    return clips[key];
}

// Decodes the clip that clip() holds under the same key, so the expected pictures come from the
// very bytes the controller will read.
const QList<QByteArray> &reference(const QString &codec, int frames = 10, int gop = 5)
{
    static QHash<QString, QList<QByteArray>> pictures;
    const QString key = QStringLiteral("%1/%2/%3").arg(codec).arg(frames).arg(gop);
    if (!pictures.contains(key))
        pictures.insert(key, reference_bgra_pictures(clip(codec, frames, gop)));
    return pictures[key];
}

// Creates the parent folders and replaces old content. The file is closed when the helper returns,
// so the text is on disk before a parser opens it. A failed QVERIFY leaves this helper but not the
// calling test.
void write_text(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Turns the per-frame key flags into frame numbers: ten frames with a spacing of 5 give {0, 5}.
// Tests use it to confirm that the encoder placed key frames where their expected numbers assume
// them.
QList<int> key_positions(const TestClip &c)
{
    QList<int> keys;
    for (int i = 0; i < c.keys.size(); ++i) {
        if (c.keys[i])
            keys.append(i);
    }
    return keys;
}

} // namespace

// Qt Test runs the private slots as tests and feeds a slot from the one with the same name plus
// _data. The helpers above the slots section are therefore not run by themselves.
class TestPlayback : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before use, so the first folder is root1. Separate folders matter because some tests
    // shorten or delete the data files they opened.
    int m_serial = 0;

    // Builds the path only and does not create the folder.
    QString fresh_root() { return m_dir.filePath(QStringLiteral("root%1").arg(++m_serial)); }

    // One file of the clip, opened; the receiver compares with ffmpeg's decode.
    Day open_single(ZTStreamReadAndControl &controller, const QString &codec, int frames = 10,
                    int gop = 5)
    {
        const TestClip &c = clip(codec, frames, gop);
        // An empty Day stands for failure here and after init_displayer below, so callers test
        // data.isEmpty() before going on.
        if (!c.isValid())
            return Day();
        const Day day = make_day(fresh_root(), {track(c, codec)});
        // Ends any playback still running on this controller before it is given another recording.
        controller.stop();
        if (!controller.init_displayer(QFileInfo(day.seek(0)), QStringLiteral("1"), day.data_infos))
            return Day();
        return day;
    }

private slots:
    // Runs once before the other tests; if it fails, Qt Test skips them. The key frame check
    // guards the many expected values below that rely on key frames at 0 and 5.
    void initTestCase()
    {
        set_up_suite();
        QVERIFY(m_dir.isValid());
        QVERIFY2(clip(QStringLiteral("h264")).isValid(), qPrintable(clip("h264").error));
        QCOMPARE(key_positions(clip(QStringLiteral("h264"))), QList<int>({0, 5}));
    }
    // Qt Test calls this before every test function and every data row, so a log check cannot be
    // satisfied by a line from an earlier one.
    void init() { clear_log(); }

    void parsesSeekFilesForPlayback()
    {
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        const QString seek = m_dir.filePath(QStringLiteral("p/12_20240315_143000.ztseek"));
        // Five cases in one file: a full line, a blank line to skip, a short line without a
        // length, an upper-case codec name, and a second stream with a trailing space after its
        // length.
        write_text(seek, "20240315143000000:video1:frame/h264:160x120:1:100\n"
                         "  \n"
                         "20240315143000040:video1:frame/h264:160x120:0\n"
                         "20240315143000080:video1:frame/MPEG4:160x120:0:50\n"
                         "20240315143000120:video2:frame/jpeg:160x120:1:70 \n");
        QString detected;
        const QList<ZTFrame> frames =
            controller.parse_seek_file(QFileInfo(seek), QStringLiteral("1"), detected);
        QCOMPARE(frames.size(), 2);
        // The data file's path comes from the seek file's own name with the suffix exchanged, and
        // the camera name from the digits before the first underscore.
        QCOMPARE(frames[0].get_file_path(),
                 m_dir.filePath(QStringLiteral("p/12_20240315_143000.ztvideo")));
        QCOMPARE(frames[0].get_camera_name(), QStringLiteral("CAMERA 12"));
        // Codec names are mapped on the way in: h264 becomes libx264, MPEG4 is lowered to mpeg4,
        // and jpeg further down becomes mjpeg.
        QCOMPARE(frames[0].get_content_type(), QStringLiteral("libx264"));
        QCOMPARE(frames[1].get_content_type(), QStringLiteral("mpeg4"));
        // The five-field line has no stream and no extent.
        QCOMPARE(frames[1].get_offset(), 100);
        QVERIFY(detected.isEmpty());
        // Both streams are announced although only stream 1 was asked for.
        QCOMPARE(receiver.streams, QList<QStringList>({{"1", "2"}}));

        // An empty request takes every frame, the short line too, and detects stream 1.
        const QList<ZTFrame> all = controller.parse_seek_file(QFileInfo(seek), QString(), detected);
        QCOMPARE(all.size(), 4);
        QCOMPARE(all[1].get_stream_id(), QString());
        QCOMPARE(all[3].get_content_type(), QStringLiteral("mjpeg"));
        // Offsets are running sums of the lengths before a line, whatever its stream: 100 + 0 + 50
        // = 150.
        QCOMPARE(all[3].get_offset(), 150);
        QCOMPARE(all[3].get_length(), 70);
        QCOMPARE(detected, QStringLiteral("1"));

        // Neither a missing file nor a foreign name announces anything.
        receiver.clear();
        QVERIFY(
            controller.parse_seek_file(QFileInfo(seek + QStringLiteral("x")), QString(), detected)
                .isEmpty());
        QVERIFY(
            controller
                .parse_seek_file(QFileInfo(m_dir.filePath("p/none.ztseek")), QString(), detected)
                .isEmpty());
        QVERIFY(receiver.streams.isEmpty());
    }

    // An empty or unknown request falls back to stream 1 and logs it. Stream 11 must not be taken
    // for stream 1, and a request with its kind word is kept as given while still finding the
    // frames of stream 1.
    void detectsTheStream_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("played");
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("logged");
        QTest::newRow("empty request") << ""
                                       << "1" << 10 << true;
        QTest::newRow("missing stream") << "3"
                                        << "1" << 10 << true;
        QTest::newRow("stream 11") << "11"
                                   << "11" << 6 << false;
        QTest::newRow("kind word") << "video1"
                                   << "video1" << 10 << false;
    }
    void detectsTheStream()
    {
        QFETCH(QString, requested);
        QFETCH(QString, played);
        QFETCH(int, frames);
        QFETCH(bool, logged);
        // The two streams share one data file but differ in length, 10 frames against 6, so the
        // frame count alone tells which one was loaded.
        const TestClip &one = clip(QStringLiteral("h264"));
        const TestClip &eleven = clip(QStringLiteral("mjpeg"), 6, 1);
        QList<RecordingTrack> tracks = track(one, QStringLiteral("h264"));
        tracks += track(eleven, QStringLiteral("mjpeg"), QStringLiteral("video11"));
        const Day day = make_day(fresh_root(), {tracks});
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        QVERIFY(controller.init_displayer(QFileInfo(day.seek(0)), requested, day.data_infos));
        QCOMPARE(controller.get_stream_id(), played);
        QCOMPARE(controller.frames().size(), frames);
        for (const ZTFrame &frame : controller.frames())
            QCOMPARE(frame.get_stream_id(), bare_stream_id(played));
        // Compared with the row's flag rather than just verified, so an unwanted fallback message
        // fails the test too.
        QCOMPARE(has_log(QStringLiteral(
                     "[INFO] ZTStream read & control :: ID STREAM NOT FOUND, set to 1")),
                 logged);
        // Every stream of the file is offered, the played one among them.
        QCOMPARE(receiver.streams.last(), QStringList({"1", "11"}));
        QVERIFY(receiver.streams.last().contains(bare_stream_id(played)));
    }

    // The rows fit the number of frames divided by the changes of second, where a change on the
    // last frame is not counted. In the first row the second changes at the fourth and fifth
    // frames, the fifth is last, so 5 / 1 = 5.
    void estimatesFps_data()
    {
        QTest::addColumn<QStringList>("times");
        QTest::addColumn<double>("fps");
        QTest::newRow("one change")
            << QStringList{"120000000", "120000040", "120000080", "120001000", "120002000"} << 5.0;
        // A hundred stamps 40 ms apart run from 12:00:00.000 to 12:00:03.960. The second changes
        // at frames 25, 50 and 75, giving 100 / 3 rather than the true 25.
        QTest::newRow("25 per second") << [] {
            QStringList t;
            for (int i = 0; i < 100; ++i)
                t << QTime(12, 0).addMSecs(i * 40).toString(QStringLiteral("HHmmsszzz"));
            return t;
        }() << 100.0 / 3.0;
        // The single change falls on the last frame, so nothing is counted and the division by
        // zero gives infinity. Short recordings hit this case, as the ten-frame clip does below.
        QTest::newRow("one second") << QStringList{"120000000", "120000500", "120001000"}
                                    << std::numeric_limits<double>::infinity();
    }
    void estimatesFps()
    {
        QFETCH(QStringList, times);
        QFETCH(double, fps);
        QList<ZTFrame> frames;
        for (const QString &t : times) {
            ZTFrame frame;
            // The rows hold the time of day with milliseconds; the date is put in front to form a
            // complete stamp.
            frame.set_timestamp(QStringLiteral("20240315") + t);
            frames.append(frame);
        }
        QCOMPARE(ZTStreamReadAndControl::fps_of(frames), fps);
    }

    void showsEveryCodecAsFfmpegDecodesIt_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::newRow("h264") << "h264";
        QTest::newRow("mjpeg") << "mjpeg";
        QTest::newRow("mpeg4") << "mpeg4";
    }
    void showsEveryCodecAsFfmpegDecodesIt()
    {
        QFETCH(QString, codec);
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        receiver.reference = &reference(codec);
        QCOMPARE(reference(codec).size(), 10);
        QVERIFY(!open_single(controller, codec).data.isEmpty());
        // Each step shows the next frame, the first step frame 1 (frame 0 was decoded).
        for (int i = 0; i < 9; ++i)
            controller.read_and_display_next_frame(true);
        QCOMPARE(receiver.shown_ids(), QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9}));
        // The worst picture is judged by signal-to-noise ratio in decibels, so small rounding
        // differences in colour conversion pass while a wrong or damaged picture does not.
        QVERIFY2(receiver.worst_psnr() > 40.0, qPrintable(QString::number(receiver.worst_psnr())));
        // The recording starts at 12:00:00 and runs at 25 frames a second, so frame 1 is 40 ms in.
        // The same moment reaches the receiver in three forms: display text, slider stamp and
        // QTime.
        QCOMPARE(receiver.shown[0].time, QStringLiteral("2024-03-15 12:00:00.040"));
        QCOMPARE(receiver.slider_stamps[0], QStringLiteral("20240315120000040"));
        QCOMPARE(receiver.times[0], QTime(12, 0, 0, 40));
        // Backward steps come back down to frame 0.
        receiver.clear();
        for (int i = 0; i < 9; ++i)
            controller.read_and_display_previous_frame(true);
        QCOMPARE(receiver.shown_ids(), QList<int>({8, 7, 6, 5, 4, 3, 2, 1, 0}));
        QVERIFY(receiver.worst_psnr() > 40.0);
        QCOMPARE(receiver.held_refs, 0);
    }

    void stepsFromTheNearestKeyframe()
    {
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        receiver.reference = &reference(QStringLiteral("h264"));
        QVERIFY(!open_single(controller, QStringLiteral("h264")).data.isEmpty());
        QCOMPARE(controller.get_last_read_index(), 0);
        QCOMPARE(controller.get_index(), 0);
        for (int i = 0; i < 6; ++i)
            controller.read_and_display_next_frame(true);
        QCOMPARE(controller.get_last_read_index(), 6);
        receiver.clear();
        clear_log();
        controller.read_and_display_next_frame(true);
        QCOMPARE(receiver.shown_ids(), QList<int>{7});
        QCOMPARE(receiver.slider, QList<int>{7});
        // After a forward move the index is one past the frame shown; after the backward step
        // below it is the shown frame itself. Code that turns around has to allow for this
        // difference.
        QCOMPARE(controller.get_index(), 8);
        QVERIFY(receiver.worst_psnr() > 40.0);
        // From 7 a backward step decodes from key frame 5 and shows 6.
        receiver.clear();
        controller.read_and_display_previous_frame(true);
        QCOMPARE(receiver.shown_ids(), QList<int>{6});
        QCOMPARE(controller.get_index(), 6);
        QVERIFY(receiver.worst_psnr() > 40.0);
    }

    void timedForwardReadsAllFramesAtNormalRate()
    {
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        receiver.reference = &reference(QStringLiteral("h264"));
        QVERIFY(!open_single(controller, QStringLiteral("h264")).data.isEmpty());
        controller.read_forward();
        QVERIFY(controller.is_playing());
        // Ten frames in 0.4 s: no counted change of second, so one tick a second.
        QVERIFY(std::isinf(controller.get_base_fps()));
        QCOMPARE(controller.timer_interval_ms(), 1000);
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control ::  get FPS :: inf")));
        // Pausing leaves the position alone, and ticks called directly still work, so the test
        // decides how many are run.
        controller.toggle_pause();
        QVERIFY(!controller.is_playing());
        // These are timed ticks (false) and begin with frame 0, while a single step (true) after
        // opening begins with frame 1.
        for (int i = 0; i < 10; ++i)
            controller.read_and_display_next_frame(false);
        QCOMPARE(receiver.shown_ids(), QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        QCOMPARE(receiver.slider, QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        QVERIFY(receiver.worst_psnr() > 40.0);
        QVERIFY(!controller.is_waiting_for_keyframe());
        // slider_pressed while paused resumes playing.
        controller.slider_pressed();
        QVERIFY(controller.is_playing());
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control :: unset pause")));
    }

    void ratesSetIntervalsAndFrames_data()
    {
        // Two and a half seconds at 25 fps, key frames at 0, 25, 50: base fps 60 / 2 = 30, so
        // normal reading runs at 29 frames a second.
        QTest::addColumn<double>("rate");
        // The rate is kept as an integer, so 0.5 is stored as 0 even though the effective rate is
        // worked out from 0.5.
        QTest::addColumn<int>("storedRate");
        // At rates 1, 0.5, 0 and -1 this is 1000 / 29 = 34 ms with the fraction dropped. Faster
        // rates in either direction fit 500 / rate: 250 for 2, 125 for 4 and -4, and 62.5 cut to
        // 62 for 8.
        QTest::addColumn<int>("interval");
        // Usually base fps times rate, such as 30 * 4 = 120. Rate -1 is the exception with -5.
        QTest::addColumn<double>("effective");
        QTest::addColumn<QList<int>>("shown"); // of four forward ticks
        QTest::addColumn<QList<int>>("slider");
        QTest::newRow("1") << 1.0 << 1 << 34 << 30.0 << QList<int>({0, 1, 2, 3})
                           << QList<int>({0, 1, 2, 3});
        // From rate 2 upwards a tick jumps to the next key frame. The clip has three, so the
        // fourth tick shows nothing and leaves the slider where it is.
        QTest::newRow("2") << 2.0 << 2 << 250 << 60.0 << QList<int>({0, 25, 50})
                           << QList<int>({0, 25, 50});
        QTest::newRow("4") << 4.0 << 4 << 125 << 120.0 << QList<int>({0, 25, 50})
                           << QList<int>({0, 25, 50});
        QTest::newRow("8") << 8.0 << 8 << 62 << 240.0 << QList<int>({0, 25, 50})
                           << QList<int>({0, 25, 50});
        // The slider still moves frame by frame, but frames 1 to 3 are not key frames and are not
        // shown.
        QTest::newRow("0.5 shows key frames only")
            << 0.5 << 0 << 34 << 15.0 << QList<int>({0}) << QList<int>({0, 1, 2, 3});
        QTest::newRow("-1") << -1.0 << -1 << 34 << -5.0 << QList<int>() << QList<int>();
        QTest::newRow("-4") << -4.0 << -4 << 125 << -120.0 << QList<int>() << QList<int>();
        QTest::newRow("0 reads backward") << 0.0 << 0 << 34 << 0.0 << QList<int>() << QList<int>();
    }
    void ratesSetIntervalsAndFrames()
    {
        QFETCH(double, rate);
        QFETCH(int, storedRate);
        QFETCH(int, interval);
        QFETCH(double, effective);
        QFETCH(QList<int>, shown);
        QFETCH(QList<int>, slider);
        const TestClip &c = clip(QStringLiteral("h264"), 60, 25);
        QVERIFY(c.isValid());
        QCOMPARE(key_positions(c), QList<int>({0, 25, 50}));
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        receiver.reference = &reference(QStringLiteral("h264"), 60, 25);
        QVERIFY(!open_single(controller, QStringLiteral("h264"), 60, 25).data.isEmpty());
        QCOMPARE(controller.get_base_fps(), 30.0);
        controller.change_rate(rate);
        QCOMPARE(controller.get_rate(), storedRate);
        QVERIFY(controller.is_playing());
        QCOMPARE(controller.timer_interval_ms(), interval);
        QCOMPARE(controller.get_effective_fps(), effective);
        controller.toggle_pause();
        // The backward rows end here; only their rate, interval and effective fps are checked.
        if (shown.isEmpty())
            return;
        for (int i = 0; i < 4; ++i)
            controller.read_and_display_next_frame(false);
        QCOMPARE(receiver.shown_ids(), shown);
        QCOMPARE(receiver.slider, slider);
        QVERIFY(receiver.worst_psnr() > 40.0);
        for (const Receiver::Shown &s : receiver.shown)
            QCOMPARE(s.fps, effective);
    }

    void changingTheRateWaitsForAKeyframe()
    {
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        QVERIFY(!open_single(controller, QStringLiteral("h264")).data.isEmpty());
        controller.read_and_display_next_frame(true); // shows 1, index 2
        // Changing the rate also starts playing, so the pause has to come after it. The index
        // stays at 2, between key frames.
        controller.change_rate(1.0);
        controller.toggle_pause();
        receiver.clear();
        for (int i = 0; i < 5; ++i)
            controller.read_and_display_next_frame(false);
        // Frames 2 to 4 are passed over unread while the slider moves; key frame 5 is shown.
        QCOMPARE(receiver.slider, QList<int>({2, 3, 4, 5, 6}));
        QCOMPARE(receiver.shown_ids(), QList<int>({5, 6}));
    }

    void directionChangeResetsBothPrefetches()
    {
        ZTStreamReadAndControl controller;
        QVERIFY(!open_single(controller, QStringLiteral("h264")).data.isEmpty());
        controller.change_rate(2.0);
        // Drops what the first rate change logged, so the counts below belong to the turn from
        // forward to backward.
        clear_log();
        controller.change_rate(-2.0);
        QCOMPARE(log_count(QStringLiteral("reset Forward Prefetch")), 1);
        QCOMPARE(log_count(QStringLiteral("reset backward Prefetch")), 2); // and read_backward
        QCOMPARE(controller.timer_interval_ms(), 250);
        clear_log();
        // A change of speed within the same direction must leave the forward prefetch alone.
        controller.change_rate(-1.0);
        QCOMPARE(log_count(QStringLiteral("reset Forward Prefetch")), 0);
        // This clip is too short for a finite base fps, so -5 cannot be a product of base and
        // rate; it is a fixed value for rate -1.
        QCOMPARE(controller.get_effective_fps(), -5.0);
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control ::  change rate :: -1")));
    }

    void backwardTicksFollowTheClock()
    {
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        receiver.reference = &reference(QStringLiteral("h264"));
        qint64 now = 1000000000000LL;
        // The clock counts nanoseconds and reads the local variable by reference, so the test
        // moves time on by adding to it.
        controller.set_clock([&now] { return now; });
        QVERIFY(!open_single(controller, QStringLiteral("h264")).data.isEmpty());
        controller.set_index(9);
        controller.change_rate(-1.0);
        controller.toggle_pause();
        // Read back rather than written as a number, so the steps below hold for whatever interval
        // the clip's base fps leads to.
        const int interval = controller.timer_interval_ms();
        // The first tick ever moves back five frames.
        controller.read_and_display_previous_frame(false);
        QCOMPARE(receiver.shown_ids().last(), 4);
        // A tick before one interval shows the same frame again, a late one skips.
        now += qint64(interval / 2) * 1000000;
        controller.read_and_display_previous_frame(false);
        QCOMPARE(receiver.shown_ids().last(), 4);
        // The extra millisecond puts the tick clearly past the boundary. Two and a half intervals
        // have now gone by since the first tick, two of them whole, so the picture moves from 4 to
        // 2.
        now += qint64(interval * 2) * 1000000 + 1000000;
        controller.read_and_display_previous_frame(false);
        QCOMPARE(receiver.shown_ids().last(), 2);
        now += qint64(interval) * 1000000 + 1000000;
        controller.read_and_display_previous_frame(false);
        QCOMPARE(receiver.shown_ids().last(), 1);
        QVERIFY(receiver.worst_psnr() > 40.0);
        QCOMPARE(controller.get_index(), 1);
    }

    void reversePlayKeepsRealSpeedWithSlowTicks()
    {
        // A minute at 25 frames a second; each tick takes 70 ms, as a large picture's decode
        // from its key frame does, longer than the timer's interval.
        const TestClip &minute = clip(QStringLiteral("h264"), 1500, 25);
        QVERIFY(minute.isValid());
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        qint64 now = 1000000000000LL;
        controller.set_clock([&now] { return now; });
        QVERIFY(!open_single(controller, QStringLiteral("h264"), 1500, 25).data.isEmpty());
        // Leaves ample room: ten seconds backward need about 250 frames, so the start of the clip
        // is not reached.
        controller.set_index(1400);
        controller.change_rate(-1.0);
        controller.toggle_pause();
        QVERIFY(controller.timer_interval_ms() < 70);
        controller.read_and_display_previous_frame(false);
        // Taken after the first tick, whose jump has a fixed size and would distort the measured
        // speed.
        const int from = controller.get_index();
        constexpr qint64 kTickNs = 70000000;
        constexpr int kTicks = 143; // 10.01 s
        // A tick of 70 ms spans 1.75 frames of 40 ms. Moving one whole frame per tick would cover
        // 143 frames or 5.72 s, and two would cover 286 or 11.44 s, both far from 10.01 s. The
        // part of a frame left over must therefore carry into the next tick.
        for (int i = 0; i < kTicks; ++i) {
            now += kTickNs;
            controller.read_and_display_previous_frame(false);
        }
        const double footageSeconds = (from - controller.get_index()) / 25.0;
        const double clockSeconds = kTicks * kTickNs / 1e9;
        QVERIFY2(std::abs(footageSeconds / clockSeconds - 1.0) < 0.05,
                 qPrintable(QString::number(footageSeconds / clockSeconds)));
        QCOMPARE(receiver.shown_ids().last(), controller.get_index());
    }

    void seeksLandOnKeyframes_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("shown");
        QTest::newRow("start") << "20240315120000" << 0 << true;
        // Text that is not a time is treated like the start of the recording.
        QTest::newRow("unparsable") << "not a time" << 0 << true;
        // One second is 25 frames, which is exactly the second key frame.
        QTest::newRow("one second in") << "20240315120001" << 25 << true;
        // The last key frame, 50, lies at 12:00:02, so no target exists. The -1 is a filler that
        // the test does not read.
        QTest::newRow("after the last key frame") << "20240315120003" << -1 << false;
    }
    void seeksLandOnKeyframes()
    {
        QFETCH(QString, time);
        QFETCH(int, index);
        QFETCH(bool, shown);
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        receiver.reference = &reference(QStringLiteral("h264"), 60, 25);
        QVERIFY(!open_single(controller, QStringLiteral("h264"), 60, 25).data.isEmpty());
        // Moves the index to 2 first, so a seek to frame 0 is a real move and a failed seek has a
        // position worth keeping.
        controller.read_and_display_next_frame(true);
        receiver.clear();
        const int before = controller.get_index();
        controller.set_read_timestamp(time);
        // Holds for a seek that finds no key frame as well.
        QVERIFY(controller.is_waiting_for_keyframe());
        if (!shown) {
            QVERIFY(receiver.shown.isEmpty());
            QCOMPARE(controller.get_index(), before);
            return;
        }
        QCOMPARE(receiver.shown_ids(), QList<int>{index});
        QCOMPARE(controller.get_index(), index);
        // A seek reports the new time once but does not move the slider.
        QVERIFY(receiver.slider.isEmpty());
        QCOMPARE(receiver.times.size(), 1);
        QVERIFY(receiver.worst_psnr() > 40.0);
        // The next forward tick shows the same frame again.
        controller.read_and_display_next_frame(false);
        QCOMPARE(receiver.shown_ids(), QList<int>({index, index}));
    }

    void badFramesAreRefused()
    {
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        // Called before a recording is opened, so the empty list is reported ahead of the index.
        QVERIFY(!controller.read_frame(false, 0, QStringLiteral("1")));
        QVERIFY(has_log(QStringLiteral("[WARN] read frame :: framelist empty")));
        const Day day = open_single(controller, QStringLiteral("h264"));
        QVERIFY(!day.data.isEmpty());
        QVERIFY(!controller.read_frame(false, -1, QStringLiteral("1")));
        QVERIFY(has_log(QStringLiteral("[WARN] read frame :: invalid index")));
        QVERIFY(!controller.read_frame(false, 10, QStringLiteral("1")));
        QVERIFY(has_log(QStringLiteral("[WARN] read frame :: index out of bounds")));
        QVERIFY(!controller.read_frame(false, 1, QStringLiteral("11")));
        QVERIFY(
            has_log(QStringLiteral("[WARN] read frame :: frame stream mismatch. want=11 got=1")));
        // Requests refused for their index or stream leave the last read position untouched.
        QCOMPARE(controller.get_last_read_index(), 0);

        // A data file cut short: the frame past its end fails with the counts.
        const QList<ZTFrame> frames = controller.frames();
        const ZTFrame last = frames.last();
        // Cuts the file three bytes before the end of the last frame, so its offset is still valid
        // but the read comes up short.
        QVERIFY(QFile::resize(day.data[0], last.get_offset() + last.get_length() - 3));
        QVERIFY(!controller.read_frame(false, 9, QStringLiteral("1")));
        QVERIFY(has_log(QStringLiteral("[WARN] read frame :: short read %1 / %2")
                            .arg(last.get_length() - 3)
                            .arg(last.get_length())));
        // Unlike a refused request, a short read does count as the last one read. The good read of
        // frame 0 after it shows that the controller recovers.
        QCOMPARE(controller.get_last_read_index(), 9);
        QVERIFY(controller.read_frame(false, 0, QStringLiteral("1")));

        // A missing data file.
        controller.read_and_display_next_frame(true);
        QVERIFY(QFile::remove(day.data[0]));
        controller.stop();
        // The list of data files is empty here; the path in the log still names the missing file
        // because it follows from the seek file's name.
        QVERIFY(!controller.init_displayer(QFileInfo(day.seek(0)), QStringLiteral("1"), {}));
        QVERIFY(
            has_log(QStringLiteral("[WARN] read frame :: cannot open data file ") + day.data[0]));
        QVERIFY(has_log(QStringLiteral("failed to read first frame")));
        QCOMPARE(receiver.held_refs, 0);
    }

    void missingSeekFileReportsNoFrame()
    {
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        const QString data = m_dir.filePath(QStringLiteral("gone/3_20240315_120000.ztvideo"));
        QVERIFY(!controller.init_displayer(QFileInfo(recording_seek_path(data)),
                                           QStringLiteral("1"), {QFileInfo(data)}));
        QVERIFY(has_log(QStringLiteral("[ERROR] ZTStream read & control :: Read Seek File :: no "
                                       "frame found")));
        QVERIFY(has_log(QStringLiteral("[ERROR] ZTStream read & control ::  init displayer for "
                                       "stream :: failed to read SEEK file")));
        // The receiver is told of the failure once, with code -10.
        QCOMPARE(receiver.errors, QList<int>{-10});
        // Ticks, steps and rates on an empty list only log.
        controller.read_and_display_next_frame(false);
        controller.read_and_display_previous_frame(true);
        controller.change_rate(0.5);
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control :: next :: no frame")));
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control :: prev :: no frame")));
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control ::  change rate  :: no "
                                       "frame")));
        // On a loaded recording change_rate starts playing; with no frames it must not.
        QVERIFY(!controller.is_playing());
    }

    void unknownCodecIsNotDecoded()
    {
        const TestClip &c = clip(QStringLiteral("mjpeg"));
        QList<RecordingTrack> tracks = track(c, QStringLiteral("mjpeg"));
        // The stored pictures stay valid mjpeg and only the declared type changes, so the failure
        // comes from the codec name and not from the data.
        tracks[0].content_type = QStringLiteral("frame/av1");
        const Day day = make_day(fresh_root(), {tracks});
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        QVERIFY(!controller.init_displayer(QFileInfo(day.seek(0)), QStringLiteral("1"),
                                           day.data_infos));
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control :: init decoder for codec "
                                       "av1")));
        QVERIFY(has_log(QStringLiteral("failed to init decoder")));
        clear_log();
        // The frame list was loaded although opening failed, so these reads get as far as the
        // decoder check. Two different frames show that the failed open is not tried again for the
        // next frame.
        QVERIFY(!controller.read_frame(false, 2, QStringLiteral("1")));
        QVERIFY(!controller.read_frame(false, 3, QStringLiteral("1")));
        QCOMPARE(log_count(QStringLiteral("[WARN] read frame :: decoder not open")), 2);
        QCOMPARE(log_count(QStringLiteral("decoder change/open")), 0);
        QVERIFY(receiver.shown.isEmpty());
    }

    void audioSeekFileLoadsNothing()
    {
        ZTStreamReadAndControl controller;
        QVERIFY(!open_single(controller, QStringLiteral("h264")).data.isEmpty());
        const int before = int(controller.frames().size());
        // An audio seek file counts as success even though this one does not exist, and the frames
        // loaded before stay in place.
        QVERIFY(controller.init_displayer(QFileInfo(m_dir.filePath("a/1_x.ztaudioseek")),
                                          QStringLiteral("1"), {}));
        QCOMPARE(controller.frames().size(), before);
    }
};

// Runs the suite with a core application and no window system. The moc include after it is needed
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestPlayback)
#include "tst_playback.moc"
