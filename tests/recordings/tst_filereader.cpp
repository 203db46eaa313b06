/*
 * Tests the reader that turns a day's seek files into a frame list and then reads and queues those
 * frames from its own thread. Many tests write a fresh day, call read_seek_file directly and
 * compare the list and the log text. The export tests hand the reader a queue and mutex owned by a
 * Consumer, start the thread and check what arrives. Log lines are part of the expectations, so
 * the log is emptied before each test and each data row.
 */
#include "media/frame.h"
#include "recordings/playback/ztstreamreadandcontrol.h"
#include "recordings/ztaudiovideofilereader.h"
#include "tests/recordings/playback_support.h"

#include <QTemporaryDir>

#include <thread>

using namespace playback_test;

namespace {

// Built once and kept for the whole run, since tracks hold a pointer to the clip and tests read
// its packets and keys later. Its ten frames are behind the counts below: 10 for one file, 20 for
// two, 30 for a day.
const TestClip &h264()
{
    static TestClip c = make_test_clip(QStringLiteral("h264"), 10, 160, 120, 5);
    return c;
}

const TestClip &mjpeg()
{
    static TestClip c = make_test_clip(QStringLiteral("mjpeg"), 6, 160, 120, 1);
    return c;
}

// Plays the exporter: a bounded queue, its mutex, a consumer thread that takes frames slowly.
struct Consumer
{
    // Frames belong to whoever takes them out: the thread deletes each one after copying its
    // fields, and the destructor deletes the rest.
    std::deque<Frame *> queue;
    std::mutex mutex;
    // The thread fills these lists without the mutex, so a test may read them only once the thread
    // is joined or has nothing left to take.
    QList<int> ids;
    QStringList stamps;
    QStringList overlays;
    QList<bool> keys;
    QList<QSize> sizes;
    int max_queued = 0;
    std::atomic<bool> quit{false};
    std::atomic<int> taken{0};
    std::thread thread;

    void start(int pauseMs)
    {
        thread = std::thread([this, pauseMs] {
            while (!quit.load()) {
                Frame *frame = nullptr;
                {
                    std::lock_guard<std::mutex> locker(mutex);
                    max_queued = std::max(max_queued, int(queue.size()));
                    if (!queue.empty()) {
                        frame = queue.front();
                        queue.pop_front();
                    }
                }
                if (!frame) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                ids.append(frame->get_frame_id());
                stamps.append(QString::fromUtf8(frame->get_timestamp()));
                overlays.append(frame->get_draw_overlay());
                keys.append(frame->is_keyframe());
                sizes.append(QSize(frame->get_width(), frame->get_height()));
                delete frame;
                // Counted last, so that once a test sees taken reach n, the fields of n frames are
                // in the lists.
                taken.fetch_add(1);
                if (pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
        });
    }
    // The thread must end before the queue and mutex go, and destroying a joinable std::thread
    // would terminate the program. A test may have joined it already or never started it, hence
    // the check. Tests declare the consumer before the reader, so the reader, which holds pointers
    // to both, is destroyed first.
    ~Consumer()
    {
        quit.store(true);
        if (thread.joinable())
            thread.join();
        std::lock_guard<std::mutex> locker(mutex);
        for (Frame *frame : queue)
            delete frame;
    }
};


} // namespace

class TestFileReader : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;

    Day day(const QList<QList<RecordingTrack>> &files)
    {
        return make_day(m_dir.filePath(QStringLiteral("day%1").arg(++m_serial)), files);
    }
    Day three()
    {
        return day({track(h264(), "h264"), track(h264(), "h264"), track(h264(), "h264")});
    }

private slots:
    // A failure here makes Qt Test skip the test functions, so an unusable clip shows up once and
    // not as wrong counts later.
    void initTestCase()
    {
        set_up_suite();
        QVERIFY(m_dir.isValid());
        QVERIFY(h264().isValid());
        QVERIFY(mjpeg().isValid());
    }
    void init() { clear_log(); }

    // In init mode, the last argument, each call returns the frames of the next usable file, and
    // the reader keeps its place between calls. The second seek file holds no valid line, so the
    // calls give file 0, then file 2, then an empty list with error -10.
    void initModeReadsOneFileAtATime()
    {
        Day d = three();
        QFile broken(d.seek(1));
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not a seek line\n");
        broken.close();
        ZTAudioVideoFileReader reader(d.data_infos, QStringLiteral("1"));
        QSignalSpy errors(&reader, &ZTAudioVideoFileReader::error);
        QList<ZTFrame> frames =
            reader.read_seek_file(d.data_infos, QStringLiteral("1"), QString(), QString(), true);
        QCOMPARE(frames.size(), 10);
        QCOMPARE(frames[0].get_file_path(), d.data[0]);
        QVERIFY(has_log(QStringLiteral("[INFO] ZTAudioVideo file reader :: Read Seek File :: used "
                                       "for init & framelist size 10")));
        frames =
            reader.read_seek_file(d.data_infos, QStringLiteral("1"), QString(), QString(), true);
        QCOMPARE(frames.size(), 10);
        QCOMPARE(frames[0].get_file_path(), d.data[2]);
        QVERIFY(
            has_log(QStringLiteral("[INFO] ZTAudioVideo file reader :: Read Seek File :: readed "
                                   "file ") +
                    d.data[1]));
        frames =
            reader.read_seek_file(d.data_infos, QStringLiteral("1"), QString(), QString(), true);
        QVERIFY(frames.isEmpty());
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0][0].toInt(), -10);
        // With an empty list the count reads -1, not 0, and the indexes 0 and -1 both give a blank
        // frame.
        QCOMPARE(reader.get_frame_count(), -1);
        QCOMPARE(reader.get_frame(0).get_length(), 0);
        QCOMPARE(reader.get_frame(-1).get_timestamp(), QString());

        // Without init mode every file at once.
        ZTAudioVideoFileReader all(d.data_infos, QStringLiteral("1"));
        // A fresh reader is needed because the first has used up its files. Two good files of ten
        // frames make 20.
        QCOMPARE(all.read_seek_file(d.data_infos, "1", QString(), QString(), false).size(), 20);
        QCOMPARE(all.get_frame_count(), 20);
    }

    void missingSeekFileIsPassedOver()
    {
        Day d = three();
        QVERIFY(QFile::remove(d.seek(0)));
        ZTAudioVideoFileReader reader(d.data_infos, QStringLiteral("1"));
        const QList<ZTFrame> frames =
            reader.read_seek_file(d.data_infos, QStringLiteral("1"), QString(), QString(), false);
        QCOMPARE(frames.size(), 20);
        QVERIFY(has_log(QStringLiteral("[INFO] ZTAudioVideo file reader :: Read Seek File :: Error "
                                       "Opening Seek File ") +
                        d.seek(0)));
    }

    // File 0 carries only video2 and file 1 only video1. Asking for 3 makes the reader switch to 2
    // and report it through get_stream_id; passing that 2 on for the next file makes it switch
    // again, to 1.
    void fallsBackToTheStreamOfEachFile()
    {
        Day d = day({track(h264(), "h264", "video2"), track(h264(), "h264", "video1")});
        ZTAudioVideoFileReader reader(d.data_infos, QStringLiteral("2"));
        QList<ZTFrame> frames =
            reader.read_seek_file(d.data_infos, QStringLiteral("3"), QString(), QString(), true);
        QCOMPARE(frames.size(), 10);
        QCOMPARE(reader.get_stream_id(), QStringLiteral("2"));
        QVERIFY(has_log(QStringLiteral("[INFO] ZTAudioVideo file reader :: Read Seek File :: ID "
                                       "STREAM NOT FOUND set it to 2")));
        frames =
            reader.read_seek_file(d.data_infos, reader.get_stream_id(), QString(), QString(), true);
        QCOMPARE(frames.size(), 10);
        QCOMPARE(reader.get_stream_id(), QStringLiteral("1"));
    }

    void readsTheTimeRangeWithTheLatch_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first");
        // Both ends are included: the ten frames from 12:01:00.000 to .360 and the third file's
        // first frame, exactly at 12:02:00.000, make 11. The next one, at .040, is past the end.
        QTest::newRow("second minute") << "120100"
                                       << "120200" << 11 << "20240315120100000";
        QTest::newRow("no range") << ""
                                  << "" << 30 << "20240315120000000";
        QTest::newRow("before everything") << "110000"
                                           << "115900" << 0 << "";
    }
    void readsTheTimeRangeWithTheLatch()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(int, count);
        QFETCH(QString, first);
        Day d = three();
        ZTAudioVideoFileReader reader(d.data_infos, QStringLiteral("1"), start, end);
        const QList<ZTFrame> frames =
            reader.read_seek_file(d.data_infos, QStringLiteral("1"), start, end, false);
        QCOMPARE(frames.size(), count);
        if (count)
            QCOMPARE(frames[0].get_timestamp(), first);
        if (count == 11)
            QCOMPARE(frames.last().get_timestamp(), QStringLiteral("20240315120200000"));
    }

    void estimatesFps_data()
    {
        QTest::addColumn<QStringList>("times");
        QTest::addColumn<double>("fps");
        // Times run from hours to milliseconds and get a fixed date in front. Five frames reaching
        // two seconds give 5.0; three frames reaching one second give -1.0, the answer for no
        // estimate, and so does a single frame.
        QTest::newRow("one change")
            << QStringList{"100000000", "100000500", "100001000", "100001500", "100002000"} << 5.0;
        QTest::newRow("no change") << QStringList{"100000000", "100000500", "100001000"} << -1.0;
        QTest::newRow("one frame") << QStringList{"100000000"} << -1.0;
    }
    void estimatesFps()
    {
        QFETCH(QStringList, times);
        QFETCH(double, fps);
        QList<ZTFrame> frames;
        for (const QString &t : times) {
            ZTFrame f;
            f.set_timestamp("20240315" + t);
            frames.append(f);
        }
        QCOMPARE(ZTAudioVideoFileReader::compute_fps(frames), fps);
    }

    void findsFramesByTime_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("index");
        QTest::newRow("14 digits") << "20240315120100" << 10;
        // The frame at .120 is index 13, yet 10 is expected: the search goes by the whole second
        // and returns its first frame, the one after the ten of file 0.
        QTest::newRow("17 digits") << "20240315120100120" << 10;
        // Unreadable text gives 0, while a readable time that is not in the list gives -1.
        QTest::newRow("unparsable") << "soon" << 0;
        QTest::newRow("absent") << "20240315130000" << -1;
    }
    void findsFramesByTime()
    {
        QFETCH(QString, time);
        QFETCH(int, index);
        Day d = three();
        ZTAudioVideoFileReader reader(d.data_infos, QStringLiteral("1"));
        QCOMPARE(reader.get_frame_index_for_timestamp(time), -1);
        QVERIFY(has_log(QStringLiteral("[WARN] ZTAudioVideo file reader :: get frame index for "
                                       "timestamp :: frame list is empty ")));
        reader.read_seek_file(d.data_infos, QStringLiteral("1"), QString(), QString(), false);
        QCOMPARE(reader.get_frame_index_for_timestamp(time), index);
    }

    // The reader fills the queue from its own thread while the consumer pauses 5 ms after each
    // frame, so the limit of 4 comes into play. No frame may be lost, repeated or reordered on the
    // way across three files.
    void exportsEveryFrameThroughTheBoundedQueue()
    {
        // Stream 11 shares the files and never reaches the decoder of stream 1.
        QList<QList<RecordingTrack>> files;
        // Each file holds ten frames of stream 1 and six of stream 11. A match on the leading 1
        // alone would list 48 frames instead of 30.
        for (int i = 0; i < 3; ++i) {
            QList<RecordingTrack> tracks = track(h264(), "h264");
            tracks += track(mjpeg(), "mjpeg", "video11");
            files.append(tracks);
        }
        Day d = day(files);
        Consumer consumer;
        ZTAudioVideoFileReader reader(d.data_infos, QStringLiteral("1"), QStringLiteral("120000"),
                                      QStringLiteral("130000"));
        reader.set_output_buffer(&consumer.queue, &consumer.mutex);
        reader.set_buffer_limit(4);
        reader.set_camera_names({{12, QStringLiteral("Entrée")}});
        consumer.start(5);
        reader.start();
        QVERIFY(reader.wait(30000));
        QTRY_COMPARE_WITH_TIMEOUT(consumer.taken.load(), 30, 10000);
        // The consumer leaves its loop on quit even with frames queued, so the wait for 30 comes
        // first. The join then lets the lists be read without a lock.
        consumer.quit.store(true);
        consumer.thread.join();
        QList<int> ids;
        for (int i = 0; i < 30; ++i)
            ids.append(i);
        QCOMPARE(consumer.ids, ids);
        QVERIFY(consumer.max_queued <= 4);
        QCOMPARE(consumer.stamps[0], QStringLiteral("20240315120000000"));
        QCOMPARE(consumer.stamps[10], QStringLiteral("20240315120100000"));
        QCOMPARE(consumer.overlays[29], QStringLiteral("Entrée"));
        QCOMPARE(consumer.sizes[0], QSize(160, 120));
        for (int i = 0; i < 30; ++i)
            QCOMPARE(consumer.keys[i], h264().keys[i % 10]);
        QCOMPARE(reader.get_frames_read(), 30);
        QVERIFY(!has_log(QStringLiteral("failed to read frame")));
    }

    // Thirty frames are listed but 19 arrive: file 1 has lost its data, ten frames, and file 2 is
    // cut where its last frame starts, one more. The seek files are untouched, so the list still
    // names all thirty.
    void missingAndShortDataFilesArePassedOver()
    {
        Day d = three();
        QVERIFY(QFile::remove(d.data[1]));
        const QList<ZTFrame> all = [&] {
            ZTAudioVideoFileReader probe(d.data_infos, QStringLiteral("1"));
            return probe.read_seek_file(d.data_infos, "1", QString(), QString(), false);
        }();
        QVERIFY(QFile::resize(d.data[2], all[29].get_offset()));
        Consumer consumer;
        ZTAudioVideoFileReader reader(d.data_infos, QStringLiteral("1"));
        reader.set_output_buffer(&consumer.queue, &consumer.mutex);
        reader.set_buffer_limit(30);
        consumer.start(0);
        reader.start();
        QVERIFY(reader.wait(30000));
        QTRY_COMPARE_WITH_TIMEOUT(consumer.taken.load(), 19, 10000);
        QCOMPARE(log_count(QStringLiteral("[WARN] ZTAudioVideo file reader :: read frame :: Error "
                                          "Opening Video File ") +
                           d.data[1]),
                 1);
        QCOMPARE(log_count(QStringLiteral("data file shorter than its frames")), 1);
        QCOMPARE(consumer.stamps.last(), all[28].get_timestamp());
    }

    // With nobody taking frames, the reader fills the queue to 3 and then has to wait for room.
    // The stop comes from another thread during that wait, and the reader must end without another
    // push.
    void stopEndsTheThreadWithinOnePause()
    {
        Day d = three();
        Consumer consumer; // never started: the queue stays full
        ZTAudioVideoFileReader reader(d.data_infos, QStringLiteral("1"));
        reader.set_output_buffer(&consumer.queue, &consumer.mutex);
        reader.set_buffer_limit(3);
        reader.start();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::lock_guard<std::mutex> locker(consumer.mutex);
                return consumer.queue.size() == 3;
            }(),
            10000);
        QElapsedTimer timer;
        timer.start();
        std::thread stopper([&reader] { reader.stop(); });
        stopper.join();
        QVERIFY(reader.wait(5000));
        QVERIFY(timer.elapsed() < 2000);
        QVERIFY(has_log(QStringLiteral("[INFO] ZTAudioVideo file reader :: stop")));
        // Declared after the consumer, so it unlocks before the consumer's destructor locks the
        // same mutex.
        std::lock_guard<std::mutex> locker(consumer.mutex);
        QCOMPARE(int(consumer.queue.size()), 3);
    }

    // In raw mode read_frame leaves the undecoded packet in raw_data. Reading 3, then 0, then 9
    // shows that each read goes to the frame's own offset and does not depend on the one before.
    void rawModeLeavesExactlyTheFrameBytes()
    {
        Day d = three();
        ZTAudioVideoFileReader reader({d.data_infos[1]}, QStringLiteral("1"));
        reader.raw_mode = true;
        QCOMPARE(reader.read_seek_file({d.data_infos[1]}, "1", QString(), QString(), false).size(),
                 10);
        for (int i : {3, 0, 9}) {
            QVERIFY(reader.read_frame(false, i, QStringLiteral("1")));
            QCOMPARE(reader.raw_data(), h264().packets[i]);
        }
        QVERIFY(!reader.read_frame(false, 10, QStringLiteral("1")));
        QVERIFY(has_log(QStringLiteral("[WARN] ZTAudioVideo file reader :: read frame :: index out "
                                       "of bounds")));
        QVERIFY(!reader.read_frame(false, 1, QStringLiteral("2")));
        reader.raw_mode = false;
        QVERIFY(!reader.read_frame(false, 1, QStringLiteral("1")));
        QVERIFY(has_log(QStringLiteral("[WARN] ZTAudioVideo file reader :: read frame :: no "
                                       "decoder")));
    }

    void badSeekLengthIsSkippedByBothReaders_data()
    {
        QTest::addColumn<QByteArray>("length");
        // Added to the offset 1 left by the first line, this would overflow 64 bits.
        QTest::newRow("largest 64-bit") << QByteArray("9223372036854775807");
        // 1 plus this is exactly the largest 64-bit value, so a check for overflow alone would let
        // it pass.
        QTest::newRow("largest 64-bit less one") << QByteArray("9223372036854775806");
        // This is 2^32 + 1, which cut to 32 bits becomes a plausible 1.
        QTest::newRow("past 32 bits") << QByteArray("4294967297");
        // Added as it stands, this would put the next frame's offset far below zero.
        QTest::newRow("negative") << QByteArray("-9223372036854775807");
    }
    void badSeekLengthIsSkippedByBothReaders()
    {
        QFETCH(QByteArray, length);
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("3_20240315_120000.ztvideo"));
        QFile file(data);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("abcdefgh");
        file.close();
        QFile seek(recording_seek_path(data));
        QVERIFY(seek.open(QIODevice::WriteOnly));
        seek.write("20240315120000000:video1:frame/h264:1x1:1:1\n"
                   "20240315120000040:video1:frame/h264:1x1:0:" +
                   length +
                   "\n"
                   "20240315120000080:video1:frame/h264:1x1:0:4\n");
        seek.close();
        // A frame's offset is the sum of the accepted lengths before it: 0 for the first line, 1
        // for the third. The bad line adds nothing, so the four bytes from offset 1 are bcde.
        const QList<QPair<int, int>> wanted = {{0, 1}, {1, 4}};

        ZTAudioVideoFileReader reader({QFileInfo(data)}, QStringLiteral("1"));
        reader.raw_mode = true;
        const QList<ZTFrame> frames =
            reader.read_seek_file({QFileInfo(data)}, "1", QString(), QString(), false);
        QList<QPair<int, int>> extents;
        for (const ZTFrame &frame : frames)
            extents.append({frame.get_offset(), frame.get_length()});
        QCOMPARE(extents, wanted);
        QVERIFY(reader.read_frame(false, 1, QStringLiteral("1")));
        QCOMPARE(reader.raw_data(), QByteArray("bcde"));

        const PlaybackSeekParse parse =
            ZTStreamReadAndControl::parse_seek_entries(data, QStringLiteral("1"));
        extents.clear();
        for (const ZTFrame &frame : parse.frames)
            extents.append({frame.get_offset(), frame.get_length()});
        QCOMPARE(extents, wanted);
        // One line from each of the two parsers; the log was cleared before this row.
        QCOMPARE(log_count(QStringLiteral("frame length out of range, line skipped")), 2);
    }

    // Called directly on the test's own thread, so it has to return by itself: with no queue set
    // it logs the error and ends.
    void readAllFramesWithoutAQueueEnds()
    {
        ZTAudioVideoFileReader reader;
        reader.read_all_frames();
        QVERIFY(has_log(QStringLiteral("[ERROR] ZTAudioVideo file reader :: read all frames :: "
                                       "buffer is null")));
    }
};

QTEST_GUILESS_MAIN(TestFileReader)
#include "tst_filereader.moc"
