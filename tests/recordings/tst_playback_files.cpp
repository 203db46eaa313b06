/*
 * Drives a ZTStreamReadAndControl across the borders of small recordings and checks what it shows,
 * logs and prefetches. A test writes a day of three files, opens one, then calls the tick or step
 * methods by hand while a Receiver collects the pictures, often for comparison with shared
 * reference pictures. Pictures that follow a file switch come through the event loop and are
 * awaited with a timeout; those within a file are checked right after the call. Tests that need a
 * late prefetch hold back the global thread pool.
 */
#include "tests/recordings/playback_support.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

using namespace playback_test;

namespace {

const TestClip &h264()
{
    // The clip is made on the first call and later calls return the same object. That first call
    // is in initTestCase, which reports the clip's error if it is not valid.
    static TestClip c = make_test_clip(QStringLiteral("h264"), 10, 160, 120, 5);
    return c;
}

const QList<QByteArray> &reference()
{
    // Made once from the clip, so h264() has to be valid before the first call.
    static QList<QByteArray> pictures = reference_bgra_pictures(h264());
    return pictures;
}

// Holds the only thread of the global pool, so that prefetch tasks stay queued until release.
class PoolBlocker
{
public:
    PoolBlocker()
    {
        // The order counts: earlier tasks finish, the pool shrinks to one thread, then a task that
        // waits on m_gate takes that thread. Tasks started afterwards stay queued.
        m_saved = QThreadPool::globalInstance()->maxThreadCount();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([this] {
            m_started.release();
            m_gate.acquire();
        });
        // Waits until the blocking task really runs, so the thread is known to be taken when the
        // constructor returns.
        m_started.acquire();
    }
    ~PoolBlocker()
    {
        // The gate has to open before waitForDone, which would otherwise never return. The wait
        // also keeps both semaphores alive until the task, which captures this, has ended; only
        // then does the pool get its old thread count back.
        release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(m_saved);
    }
    void release()
    {
        // The flag lets a test release early and the destructor call this again without giving the
        // gate a second permit.
        if (!m_released)
            m_gate.release();
        m_released = true;
    }

private:
    QSemaphore m_started;
    QSemaphore m_gate;
    int m_saved = 1;
    bool m_released = false;
};

// The log lines checked below name recordings by file name, not by full path.
QString name(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

class TestPlaybackFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;

    // Writes one file per entry of streams. They share the same ten-picture clip, so picture ids
    // repeat from file to file, and the time or the current path tells the files apart. The
    // growing m_serial gives each call its own folder (day1, day2 and so on), so deleting files in
    // one test cannot disturb another.
    Day make_three(const QList<QString> &streams = {"video1", "video1", "video1"})
    {
        QList<QList<RecordingTrack>> files;
        for (const QString &stream : streams)
            files.append(track(h264(), QStringLiteral("h264"), stream));
        return make_day(m_dir.filePath(QStringLiteral("day%1").arg(++m_serial)), files);
    }

    bool open(ZTStreamReadAndControl &controller, const Day &day, int file)
    {
        // Stopping first lets a controller that has already played be opened again, as the
        // repeated playback test does. The requested stream "1" fits the default "video1" tracks.
        controller.stop();
        return controller.init_displayer(QFileInfo(day.seek(file)), QStringLiteral("1"),
                                         day.data_infos);
    }

    // Timed forward ticks driven by hand until the controller has moved to another file and
    // shown its first picture (or stopped).
    void tick_to_next_file(ZTStreamReadAndControl &controller, Receiver &receiver)
    {
        // Twenty ticks are more than enough to leave a ten-picture file. The bound ends the loop
        // if the controller neither moves on nor drops its timer.
        const QString from = controller.current_seek_file().filePath();
        for (int i = 0; i < 20 && controller.current_seek_file().filePath() == from &&
                        controller.has_frame_timer();
             ++i)
            controller.read_and_display_next_frame(false);
        if (controller.current_seek_file().filePath() != from) {
            // Counted after the switch, so the wait is for the new file's picture and not
            // satisfied by the last one of the old file. If playback ended instead, the path is
            // unchanged and nothing is awaited.
            const int shown = int(receiver.shown.size());
            QTRY_VERIFY_WITH_TIMEOUT(receiver.shown.size() > shown, 5000);
        }
    }

private slots:
    void initTestCase()
    {
        set_up_suite();
        QVERIFY(m_dir.isValid());
        // The clip is checked before reference() builds pictures from it. The tick counts and id
        // lists in the tests below depend on there being exactly ten.
        QVERIFY2(h264().isValid(), qPrintable(h264().error));
        QCOMPARE(reference().size(), 10);
    }
    // Starts each test with an empty log, so has_log cannot match a line from an earlier one.
    void init() { clear_log(); }

    void playsADayForwardThroughPrefetchedFiles()
    {
        const Day day = make_three();
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        receiver.reference = &reference();
        QVERIFY(open(controller, day, 0));
        controller.read_forward();
        // Pausing right after the start keeps the frame timer in place but leaves the pace to the
        // manual tick calls.
        controller.toggle_pause();
        // Without this wait the tick could reach the file end before the prefetch is done and take
        // the synchronous path instead.
        controller.wait_for_prefetches();
        QCOMPARE(controller.forward_prefetch_target().filePath(), day.seek(1));

        tick_to_next_file(controller, receiver);
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control :: next :: switching to "
                                       "next file (prefetched): ") +
                        name(day.seek(1))));
        QCOMPARE(controller.current_seek_file().filePath(), day.seek(1));
        // The switch moves the target on to the file after the new one.
        QCOMPARE(controller.forward_prefetch_target().filePath(), day.seek(2));
        controller.wait_for_prefetches();
        tick_to_next_file(controller, receiver);
        QCOMPARE(controller.current_seek_file().filePath(), day.seek(2));

        // The end of the last file ends playback.
        for (int i = 0; i < 12; ++i)
            controller.read_and_display_next_frame(false);
        // After the switch the last file stands at picture 0, so nine ticks show 1 to 9, the tenth
        // finds no next file, and the two left over must change nothing.
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control :: next :: end of list "
                                       "reached")));
        QVERIFY(!controller.has_frame_timer());
        // Once the end has removed the frame timer, another toggle must not leave the controller
        // playing.
        controller.toggle_pause();
        QVERIFY(!controller.is_playing());

        // Three files of ten pictures give 0 to 9 three times, 30 entries in all, so a picture
        // lost or doubled at a border breaks the comparison.
        QList<int> expected;
        for (int file = 0; file < 3; ++file)
            for (int i = 0; i < 10; ++i)
                expected.append(i);
        QCOMPARE(receiver.shown_ids(), expected);
        QVERIFY(receiver.worst_psnr() > 40.0);
        // Entry 10 is the first picture of the second file, which starts one minute after the
        // first.
        QCOMPARE(receiver.shown[10].time, QStringLiteral("2024-03-15 12:01:00.000"));
        QCOMPARE(receiver.held_refs, 0);
    }

    void switchesSynchronouslyWhenThePrefetchIsLate()
    {
        const Day day = make_three();
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        receiver.reference = &reference();
        // Has to exist before open(), which already queues a prefetch of the next file.
        PoolBlocker blocker;
        QVERIFY(open(controller, day, 0));
        controller.read_forward();
        controller.toggle_pause();
        QVERIFY(!controller.forward_prefetch_ready());
        clear_log();
        tick_to_next_file(controller, receiver);
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control :: next :: synchronously "
                                       "loading: ") +
                        name(day.seek(1))));
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control :: next :: switched to next "
                                       "file (sync): ") +
                        name(day.seek(1)) + QStringLiteral(" (stream=1)")));
        // The synchronous switch also requests the file after the new one, so being late once does
        // not end prefetching.
        QVERIFY(has_log(QStringLiteral("[DEBUG] Triggering prefetch for: ") + name(day.seek(2))));
        QCOMPARE(receiver.shown.last().id, 0);
        QVERIFY(receiver.worst_psnr() > 40.0);
        blocker.release();
    }

    void syncSwitchSkipsBrokenFilesAndRetriesTheStream()
    {
        // The third file carries only stream 2, while open() asks for stream 1.
        const Day day = make_three({"video1", "video1", "video2"});
        // Without its seek file the second recording cannot be prefetched. The tick falls back to
        // synchronous loading, fails on this file, goes on to the third, finds no stream 1 there
        // and retries with the detected 2.
        QVERIFY(QFile::remove(day.seek(1)));
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        receiver.reference = &reference();
        QVERIFY(open(controller, day, 0));
        controller.read_forward();
        controller.toggle_pause();
        controller.wait_for_prefetches();
        tick_to_next_file(controller, receiver);
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control :: next :: synchronously "
                                       "loading: ") +
                        name(day.seek(1))));
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control :: next :: requested stream "
                                       "'1' not found, retry with detected '2'")));
        // The detected stream replaces the requested one in the controller's state.
        QCOMPARE(controller.get_stream_id(), QStringLiteral("2"));
        QCOMPARE(controller.current_seek_file().filePath(), day.seek(2));
        QCOMPARE(receiver.shown.last().id, 0);
        QVERIFY(receiver.worst_psnr() > 40.0);
    }

    void noUsableNextFileEndsPlayback()
    {
        const Day day = make_three();
        // The day is built before the files are deleted, so it still names them. Both have to be
        // tried and rejected before playback gives up and drops the frame timer, which also ends
        // the loop in tick_to_next_file.
        QVERIFY(QFile::remove(day.seek(1)));
        QVERIFY(QFile::remove(day.seek(2)));
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        QVERIFY(open(controller, day, 0));
        controller.read_forward();
        controller.toggle_pause();
        controller.wait_for_prefetches();
        tick_to_next_file(controller, receiver);
        QVERIFY(has_log(QStringLiteral("[WARN] ZTStream read & control :: next :: no usable next "
                                       "file found (sync fallback failed)")));
        QVERIFY(!controller.has_frame_timer());
    }

    void playsBackwardIntoThePreviousFile()
    {
        const Day day = make_three();
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        receiver.reference = &reference();
        qint64 now = 1000000000000LL;
        // Every tick comes exactly one interval after the one before: one frame back each.
        controller.set_clock([&now, &controller] {
            // The interval is in milliseconds and the clock in nanoseconds: an interval of 40 ms
            // moves the clock on by 40,000,000.
            now += qint64(controller.timer_interval_ms()) * 1000000;
            return now;
        });
        // Opens the middle file at its first picture, so the very first backward tick has to cross
        // into the file before it.
        QVERIFY(open(controller, day, 1));
        controller.change_rate(-1.0);
        controller.toggle_pause();
        controller.wait_for_prefetches();
        QCOMPARE(controller.backward_prefetch_target().filePath(), day.seek(0));
        controller.read_and_display_previous_frame(false);
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control :: prev :: switching to "
                                       "previous file (prefetched): ") +
                        name(day.seek(0))));
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.shown.isEmpty(), 5000);
        QCOMPARE(controller.current_seek_file().filePath(), day.seek(0));
        for (int i = 0; i < 12 && controller.has_frame_timer(); ++i)
            controller.read_and_display_previous_frame(false);
        // Timed playback enters the previous file at picture 8, whereas a manual step back shows 9
        // first. Eight more ticks lead from 8 to 0 and the next one finds the start of the list;
        // the loop bound of 12 leaves some spare.
        QCOMPARE(receiver.shown_ids(), QList<int>({8, 7, 6, 5, 4, 3, 2, 1, 0}));
        QVERIFY(receiver.worst_psnr() > 40.0);
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control :: prev :: no previous file "
                                       "available (start of list reached)")));
        QVERIFY(!controller.has_frame_timer());
    }

    void stepsCrossIntoNeighbours()
    {
        const Day day = make_three();
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        receiver.reference = &reference();
        PoolBlocker blocker;
        QVERIFY(open(controller, day, 0));
        for (int i = 0; i < 9; ++i)
            controller.read_and_display_next_frame(true);
        // Opening stands at picture 0, so nine steps reach the last picture, 9.
        QCOMPARE(receiver.shown.last().id, 9);
        // The prefetch of the next file is still queued: the step only says so.
        controller.read_and_display_next_frame(true);
        QVERIFY(has_log(QStringLiteral("[DBG] next step :: prefetch consistent but not finished "
                                       "yet")));
        QCOMPARE(controller.current_seek_file().filePath(), day.seek(0));
        // Opening the gate lets the queued prefetch run. The same step call that only logged
        // before now switches files.
        blocker.release();
        controller.wait_for_prefetches();
        // Taken before the step, since the first picture of the new file is delivered later by the
        // event loop.
        const int before = int(receiver.shown.size());
        controller.read_and_display_next_frame(true);
        QVERIFY(has_log(QStringLiteral("[INFO] next step :: switched to next (prefetched): ") +
                        name(day.seek(1))));
        QTRY_VERIFY_WITH_TIMEOUT(receiver.shown.size() > before, 5000);
        QCOMPARE(receiver.shown.last().id, 0);
        QCOMPARE(receiver.shown.last().time, QStringLiteral("2024-03-15 12:01:00.000"));

        // Back from the first frame: no backward prefetch yet, then the previous file's last
        // frame, then the one before it.
        controller.read_and_display_previous_frame(true);
        // The forward switch left no usable backward prefetch, so this step only starts one.
        // Repeating the step after the wait performs the switch.
        QVERIFY(has_log(QStringLiteral("[DBG] prev step :: prefetch invalid")));
        QVERIFY(
            has_log(QStringLiteral("[INFO] prev step :: prefetch restarted for expected prev: ") +
                    name(day.seek(0))));
        controller.wait_for_prefetches();
        controller.read_and_display_previous_frame(true);
        QVERIFY(has_log(QStringLiteral("[INFO] prev step :: switched to previous (prefetched): ") +
                        name(day.seek(0))));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.shown.last().id, 9, 5000);
        // Picture 9 lies 9 x 40 ms = 360 ms after the start of its file.
        QCOMPARE(receiver.shown.last().time, QStringLiteral("2024-03-15 12:00:00.360"));
        controller.read_and_display_previous_frame(true);
        QCOMPARE(receiver.shown.last().id, 8);
        QVERIFY(receiver.worst_psnr() > 40.0);

        // The ends of the list.
        for (int i = 0; i < 8; ++i)
            controller.read_and_display_previous_frame(true);
        // Eight steps lead from picture 8 to 0, and the next one has no earlier file to go to.
        QCOMPARE(receiver.shown.last().id, 0);
        controller.read_and_display_previous_frame(true);
        QVERIFY(has_log(QStringLiteral("[INFO] prev step :: start of list reached")));
        QCOMPARE(receiver.held_refs, 0);
    }

    void stepPastTheLastFileEndsTheList()
    {
        const Day day = make_three();
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        QVERIFY(open(controller, day, 2));
        for (int i = 0; i < 10; ++i)
            controller.read_and_display_next_frame(true);
        // Nine of the ten steps reach picture 9; the tenth reports the end and leaves 9 as the
        // last picture shown.
        QVERIFY(has_log(QStringLiteral("[INFO] next step :: end of list reached")));
        QCOMPARE(receiver.shown.last().id, 9);
    }

    void continueReadLoadsAnotherRecording()
    {
        const Day day = make_three();
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        QVERIFY(open(controller, day, 0));
        // The files carry stream 1, so a request for 2 is refused and the file opened before stays
        // current.
        QVERIFY(!controller.continue_read(day.data[1], QStringLiteral("2"), true,
                                          QStringLiteral("next")));
        QVERIFY(has_log(QStringLiteral("[ERROR] ZTStream read & control :: continue read :: "
                                       "idstream not match")));
        QCOMPARE(controller.current_seek_file().filePath(), day.seek(0));

        QVERIFY(controller.continue_read(day.data[2], QStringLiteral("1"), true,
                                         QStringLiteral("previous")));
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control :: continue read :: seek "
                                       "ready :: ") +
                        day.seek(2)));
        // Direction "previous" enters a recording at its far end: index 9 of ten frames.
        QCOMPARE(controller.get_index(), 9);
        QVERIFY(controller.is_playing());
        QCOMPARE(controller.timer_interval_ms(), 1000); // base fps unknown
        QCOMPARE(controller.backward_prefetch_target().filePath(), day.seek(1));

        clear_log();
        // A path without a recording suffix has no seek file to read, so the frame list stays
        // empty and the call fails.
        QVERIFY(!controller.continue_read(QStringLiteral("/nowhere/1_x.mp4"), QStringLiteral("1"),
                                          false, QStringLiteral("next")));
        QVERIFY(
            has_log(QStringLiteral("[INFO] ZTStream read & control :: continue read :: seek not "
                                   "ready :: ")));
        QVERIFY(has_log(QStringLiteral("[ERROR] ZTStream read & control :: continue read :: frame "
                                       "list is empty")));
        // An audio path is answered with true right away, although the test wrote no such file and
        // stream 9 is not in use.
        QVERIFY(controller.continue_read(QStringLiteral("/x/1_x.ztaudio"), QStringLiteral("9"),
                                         false, QStringLiteral("next")));
        QVERIFY(has_log(QStringLiteral("[INFO] Zavevari Canvas :: continue decoding :: audio "
                                       "only")));
    }

    void aFileOutsideTheListPlaysAlone()
    {
        const Day day = make_three();
        // A second call writes to another folder, so none of these files belongs to the day that
        // is opened.
        const Day other = make_three();
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        QVERIFY(open(controller, day, 0));
        controller.wait_for_prefetches();
        // Cleared after the first day's prefetches are done, so a "Triggering prefetch" line could
        // come only from the call below.
        clear_log();
        QVERIFY(controller.continue_read(other.data[1], QStringLiteral("1"), true,
                                         QStringLiteral("next")));
        QVERIFY(has_log(QStringLiteral("continue read :: seek not ready :: ") + other.seek(1)));
        // The list shrinks to this one file. With no neighbour there is nothing to prefetch, and
        // the file's end counts as the end of the list.
        QCOMPARE(controller.file_list().size(), 1);
        QVERIFY(!has_log(QStringLiteral("Triggering prefetch")));
        controller.toggle_pause();
        for (int i = 0; i < 11; ++i)
            controller.read_and_display_next_frame(false);
        QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control :: next :: end of list "
                                       "reached")));
        QVERIFY(!controller.has_frame_timer());
    }

    void loadingTakesOverTheRunningPrefetch()
    {
        const Day day = make_three();
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        PoolBlocker blocker;
        QVERIFY(open(controller, day, 0));
        QVERIFY(!controller.forward_prefetch_ready());
        clear_log();
        // The GUI thread waits for (here: runs) the queued task of the same file.
        QVERIFY(controller.continue_read(day.data[1], QStringLiteral("1"), false,
                                         QStringLiteral("next")));
        // The gate is still shut, so these frames cannot have come from the pool thread.
        QCOMPARE(controller.frames().size(), 10);
        QCOMPARE(controller.frames().first().get_file_path(), day.data[1]);
        // Neither a new trigger nor a reset may be logged: the queued work is used, not dropped
        // and started again.
        QVERIFY(!has_log(QStringLiteral("Triggering prefetch")));
        QVERIFY(!has_log(QStringLiteral("reset Forward Prefetch")));
        QCOMPARE(controller.forward_prefetch_target().filePath(), day.seek(1));
        blocker.release();
    }

    void stopKeepsFramesAndEndsAtTheFileEnd()
    {
        const Day day = make_three();
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        QVERIFY(open(controller, day, 0));
        controller.wait_for_prefetches();
        controller.read_forward();
        // Stopping clears the stream id and the file list but keeps the ten loaded frames, which
        // the toggle below can still play.
        controller.stop();
        QVERIFY(!controller.is_playing());
        QVERIFY(controller.get_stream_id().isEmpty());
        QCOMPARE(controller.frames().size(), 10);
        QVERIFY(controller.file_list().isEmpty());
        controller.toggle_pause();
        QVERIFY(controller.is_playing());
        for (int i = 0; i < 11; ++i)
            controller.read_and_display_next_frame(false);
        // With an empty list the current file cannot be looked up at its end, so this warning
        // appears instead of the end-of-list line, and the timer goes.
        QVERIFY(has_log(QStringLiteral("[WARN] ZTStream read & control :: next :: current file not "
                                       "found in list")));
        QVERIFY(!controller.has_frame_timer());
    }

    void destructionWaitsForPrefetchesAndPendingCalls()
    {
        const Day day = make_three();
        for (int round = 0; round < 5; ++round) {
            // Declared first, so it is destroyed last in the round and the gate stays shut during
            // the delete. The destructor therefore cannot count on the pool thread to finish the
            // queued tasks.
            PoolBlocker blocker;
            auto *controller = new ZTStreamReadAndControl;
            Receiver receiver(controller);
            QVERIFY(open(*controller, day, 1));
            controller->change_rate(-1.0);
            // A queued switch call and queued tasks in both directions are pending.
            controller->switch_to_next_file();
            delete controller;
            QVERIFY(has_log(QStringLiteral("[INFO] ZTStream read & control :: destruct")));
            // Runs the event loop after the delete: the queued switch call must not reach the
            // destroyed controller.
            QCoreApplication::processEvents();
        }
    }

    void aDayPlayedManyTimesLeavesNothingBehind()
    {
        const Day day = make_three();
        ZTStreamReadAndControl controller;
        Receiver receiver(&controller);
        for (int loop = 0; loop < 4; ++loop) {
            receiver.clear();
            QVERIFY(open(controller, day, 0));
            controller.read_forward();
            controller.toggle_pause();
            // The first two passes switch files; the third runs into the end of the list, which
            // removes the frame timer.
            for (int file = 0; file < 3; ++file) {
                controller.wait_for_prefetches();
                tick_to_next_file(controller, receiver);
            }
            QCOMPARE(receiver.shown.size(), 30);
            QCOMPARE(receiver.held_refs, 0);
            QVERIFY(!controller.has_frame_timer());
            // One timer left behind per loop would bring the count to four, so at most one may
            // exist after any loop.
            QCOMPARE(controller.findChildren<QTimer *>().size() <= 1, true);
        }
    }
};

// Runs the tests on a QCoreApplication, without a GUI. The moc include below is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPlaybackFiles)
#include "tst_playback_files.moc"
