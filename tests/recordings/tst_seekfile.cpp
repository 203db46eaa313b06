/*
 * Checks the functions that turn a recording's text index into frames: pairing index and data
 * paths, mapping content types to codec words, matching streams, and judging times against a
 * range. The reading tests write small seek files into a temporary folder, pass a SeekReadRequest
 * to read_seek_entries and compare the frames that come back. Offsets are not stored in the lines;
 * they build up from the lengths before them, so much of the checking is about which lines may
 * move them. Qt messages are captured in a list, so that warnings can be counted.
 */
#include "core/http_singleton.h"
#include "recordings/seekfile.h"
#include "tests/support/test_env.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Guards log_lines, because Qt calls the message handler on whichever thread logs.
QMutex log_mutex;
QStringList log_lines;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&log_mutex);
    log_lines.append(message);
}

// Counts lines that contain the text anywhere, so a prefix or suffix added to the message does not
// matter.
int log_count(const QString &text)
{
    QMutexLocker locker(&log_mutex);
    int n = 0;
    for (const QString &line : log_lines)
        n += line.contains(text) ? 1 : 0;
    return n;
}

void write_file(const QString &path, const QByteArray &content)
{
    // Creates the folders first, since QFile does not make missing parents and the tests use
    // subfolders such as a/ and b/.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

class TestSeekFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        Http_singleton::instance()->set_log_level(1);
        // From here on Qt messages go to log_lines, which init() empties before each test or data
        // row.
        qInstallMessageHandler(capture);
        QVERIFY(m_dir.isValid());
    }
    void init()
    {
        QMutexLocker locker(&log_mutex);
        log_lines.clear();
    }

    // Rows for the test of the same name without _data. Qt Test runs it once per row, and the
    // QFETCH names there must match these columns.
    void resolvesPairsBySuffixOnly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("seek");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("kind");
        QTest::newRow("video data") << "/r/d/12_20240315_143000.ztvideo"
                                    << "/r/d/12_20240315_143000.ztseek"
                                    << "/r/d/12_20240315_143000.ztvideo"
                                    << "video";
        QTest::newRow("video seek") << "/r/1_x.ztseek"
                                    << "/r/1_x.ztseek"
                                    << "/r/1_x.ztvideo"
                                    << "video";
        QTest::newRow("audio seek") << "/r/1_x.ztaudioseek"
                                    << "/r/1_x.ztaudioseek"
                                    << "/r/1_x.ztaudio"
                                    << "audio";
        QTest::newRow("audio data") << "/r/1_x.ztaudio"
                                    << "/r/1_x.ztaudioseek"
                                    << "/r/1_x.ztaudio"
                                    << "audio";
        // Only the ending of the whole path may change: the folders that contain "ztvideo" have to
        // come through untouched.
        QTest::newRow("folder named like a data file") << "/r/a.ztvideo/ztvideo/1_x.ztvideo"
                                                       << "/r/a.ztvideo/ztvideo/1_x.ztseek"
                                                       << "/r/a.ztvideo/ztvideo/1_x.ztvideo"
                                                       << "video";
        // A path that does not end in one of the four recording suffixes gives an empty pair and
        // an empty kind, as does the next row, where the suffix is followed by ".bak".
        QTest::newRow("no extension") << "/r/1_x.mp4"
                                      << ""
                                      << ""
                                      << "";
        QTest::newRow("extension inside the name") << "/r/1_x.ztvideo.bak"
                                                   << ""
                                                   << ""
                                                   << "";
    }
    void resolvesPairsBySuffixOnly()
    {
        QFETCH(QString, path);
        QFETCH(QString, seek);
        QFETCH(QString, data);
        QFETCH(QString, kind);
        const RecordingPair pair = recording_pair_for(path);
        QCOMPARE(pair.seek_path, seek);
        QCOMPARE(pair.data_path, data);
        QCOMPARE(pair.kind, kind);
    }

    void choosesCodecWords_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("word");
        QTest::newRow("h264") << "frame/h264"
                              << "libx264";
        // Upper and lower case give the same word, here and for MPEG4.
        QTest::newRow("H264") << "frame/H264"
                              << "libx264";
        QTest::newRow("h265") << "frame/h265"
                              << "hevc";
        QTest::newRow("MPEG4") << "frame/MPEG4"
                               << "mpeg4";
        QTest::newRow("mpeg4 as written") << "frame/mpeg4"
                                          << "mpeg4";
        // Both spellings, jpeg and mjpeg, lead to the one word mjpeg.
        QTest::newRow("jpeg") << "frame/jpeg"
                              << "mjpeg";
        QTest::newRow("mjpeg") << "frame/mjpeg"
                               << "mjpeg";
        QTest::newRow("aac") << "frame/aac"
                             << "aac";
        // A type without a mapping passes on the part after "frame/", so av1 stays av1.
        QTest::newRow("unknown keeps its word") << "frame/av1"
                                                << "av1";
        QTest::newRow("empty") << ""
                               << "";
    }
    void choosesCodecWords()
    {
        QFETCH(QString, type);
        QFETCH(QString, word);
        QCOMPARE(codec_word_for_content_type(type), word);
    }

    void matchesStreamsExactly_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same") << "1"
                              << "1" << true;
        // The kind word is dropped from the request before comparing, so "video1" finds frame id
        // "1".
        QTest::newRow("kind word on request") << "1"
                                              << "video1" << true;
        // Ids are compared whole. A prefix or substring match would mix up streams 1 and 11, in
        // either direction.
        QTest::newRow("11 is not 1") << "11"
                                     << "1" << false;
        QTest::newRow("1 is not 11") << "1"
                                     << "11" << false;
        // An empty request means no filter and accepts the frame, but an empty frame id in the
        // last row does not match a given request.
        QTest::newRow("empty request") << "11"
                                       << "" << true;
        QTest::newRow("empty frame id") << ""
                                        << "1" << false;
    }
    void matchesStreamsExactly()
    {
        QFETCH(QString, frame);
        QFETCH(QString, requested);
        QFETCH(bool, matches);
        QCOMPARE(stream_matches(frame, requested), matches);
    }

    void readsLinesWithOffsetsAndFields()
    {
        const QString path = m_dir.filePath(QStringLiteral("a/12_20240315_143000.ztvideo"));
        write_file(recording_pair_for(path).seek_path,
                   "20240315143000000:video1:frame/h264:1920x1080:1:1000\n"
                   "garbage line\n"
                   "2024031514300004:video1:frame/h264:1920x1080:0:7\n"
                   ":video1:frame/h264:1920x1080:0:7\n"
                   "20240315143000040:video2::640x480:0:500\n"
                   "20240315143000080:1:frame/h264:640x480:0:x\n"
                   "20240315143000120:video1:frame/h264\n");
        bool latch = false;
        SeekReadRequest request;
        request.path = path;
        request.latch = &latch;
        const SeekReading reading = read_seek_entries(request);
        QVERIFY(reading.opened);
        QCOMPARE(reading.frames.size(), 4);
        // The kind word is stripped and a repeated id is listed once: video1, video2, 1 and video1
        // give 1 and 2.
        QCOMPARE(reading.streams_seen, QStringList({"1", "2"}));
        const ZTFrame &first = reading.frames[0];
        QCOMPARE(first.get_timestamp(), QStringLiteral("20240315143000000"));
        QCOMPARE(first.get_stream_id(), QStringLiteral("1"));
        QCOMPARE(first.get_content_type(), QStringLiteral("frame/h264"));
        QCOMPARE(first.get_frame_size(), QStringLiteral("1920x1080"));
        QCOMPARE(first.get_keyframe(), QStringLiteral("1"));
        QCOMPARE(first.get_length(), 1000);
        QCOMPARE(first.get_offset(), 0);
        QCOMPARE(first.get_kind(), QStringLiteral("video"));
        QCOMPARE(first.get_file_path(), path);
        // Without a table of names, the name is made from the number before the first underscore
        // of the file name.
        QCOMPARE(first.get_camera_name(), QStringLiteral("CAMERA 12"));
        // With no start or end in the request, the frame counts as in range.
        QCOMPARE(first.get_in_range(), 1);
        // The rejected lines between them change no offset.
        QCOMPARE(reading.frames[1].get_offset(), 1000);
        QCOMPARE(reading.frames[1].get_content_type(), QString());
        QCOMPARE(reading.frames[1].get_length(), 500);
        // An id without the kind word stays; a non-numeric length is an empty extent.
        QCOMPARE(reading.frames[2].get_stream_id(), QStringLiteral("1"));
        QCOMPARE(reading.frames[2].get_length(), 0);
        // 1000 + 500 from the two frames before; the empty extent that follows adds nothing, so
        // the last frame starts at 1500 too.
        QCOMPARE(reading.frames[2].get_offset(), 1500);
        // A short line keeps the defaults of what it lacks.
        QCOMPARE(reading.frames[3].get_offset(), 1500);
        QCOMPARE(reading.frames[3].get_length(), 0);
        QCOMPARE(reading.frames[3].get_keyframe(), QString());
    }

    void readsAudioLinesAndNames()
    {
        const QString path = m_dir.filePath(QStringLiteral("b/7_20240315_143000.ztaudio"));
        // Audio lines have no size or keyframe field, so the length is the fourth field and not
        // the sixth.
        write_file(recording_pair_for(path).seek_path, "20240315143000000:audio1:frame/aac:320\n"
                                                       "20240315143000100:audio1:frame/aac:330\n");
        // The key is the number that begins the file name, 7 here. The request holds only a
        // pointer, so the table has to outlive the read.
        const QHash<int, QString> names{{7, QStringLiteral("Entrée")}};
        SeekReadRequest request;
        request.path = path;
        request.camera_names = &names;
        const SeekReading reading = read_seek_entries(request);
        QCOMPARE(reading.frames.size(), 2);
        QCOMPARE(reading.frames[1].get_kind(), QStringLiteral("audio"));
        QCOMPARE(reading.frames[1].get_stream_id(), QStringLiteral("1"));
        QCOMPARE(reading.frames[1].get_offset(), 320);
        QCOMPARE(reading.frames[1].get_length(), 330);
        QCOMPARE(reading.frames[1].get_camera_name(), QStringLiteral("Entrée"));
    }

    void cutsLongLinesAndStops()
    {
        const QString path = m_dir.filePath(QStringLiteral("c/3_x.ztseek"));
        QByteArray longLine = "20240315143000000:video1:frame/h264:1x1:1:10:";
        // The 600 extra characters come after the length field, so cutting the line loses nothing
        // that is needed. The cut-off rest must not turn up as another frame, and the next line
        // still starts at offset 10.
        longLine += QByteArray(600, 'z');
        write_file(path, longLine + "\n20240315143000040:video1:frame/h264:1x1:0:5\n");
        SeekReadRequest request;
        request.path = path;
        SeekReading reading = read_seek_entries(request);
        QCOMPARE(reading.frames.size(), 2);
        QCOMPARE(reading.frames[1].get_offset(), 10);
        // The frame keeps the path as it was requested, here the seek file itself.
        QCOMPARE(reading.frames[0].get_file_path(), path);

        // Already set before the read starts: the file is still opened, but no frame is taken from
        // it.
        std::atomic<bool> stop{true};
        request.stop = &stop;
        reading = read_seek_entries(request);
        QVERIFY(reading.opened);
        QVERIFY(reading.frames.isEmpty());
    }

    void skipsLengthsOutOfRangeOncePerFile()
    {
        const QString path = m_dir.filePath(QStringLiteral("d/3_x.ztseek"));
        // The largest int is 2147483647. The second line fits, but the third would end at
        // 2147484000 and is dropped although its own length is small. The last one ends at
        // 2147483004 and fits again. The negative length and the one too large for an int are
        // dropped as well.
        write_file(path, "20240315143000000:video1:frame/h264:1x1:1:-5\n"
                         "20240315143000040:video1:frame/h264:1x1:0:2147483000\n"
                         "20240315143000080:video1:frame/h264:1x1:0:1000\n"
                         "20240315143000120:video1:frame/h264:1x1:0:99999999999\n"
                         "20240315143000160:video1:frame/h264:1x1:0:4\n");
        SeekReadRequest request;
        request.path = path;
        const SeekReading reading = read_seek_entries(request);
        QCOMPARE(reading.frames.size(), 2);
        QCOMPARE(reading.frames[0].get_length(), 2147483000);
        // The skipped lines add nothing, so this frame follows directly on the accepted large one.
        QCOMPARE(reading.frames[1].get_offset(), 2147483000);
        QCOMPARE(reading.frames[1].get_length(), 4);
        // Three lines are skipped, yet the warning appears once for the file.
        QCOMPARE(log_count(QStringLiteral("frame length out of range, line skipped")), 1);
    }

    void missingSeekFileIsNotOpened()
    {
        SeekReadRequest request;
        // The first path has a proper suffix but no seek file on disk, the second has no matching
        // pair at all. Both have to report opened as false.
        request.path = m_dir.filePath(QStringLiteral("none/1_x.ztvideo"));
        QVERIFY(!read_seek_entries(request).opened);
        request.path = m_dir.filePath(QStringLiteral("1_x.avi"));
        QVERIFY(!read_seek_entries(request).opened);
    }

    void appliesTheRangeLatch_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("times");
        QTest::addColumn<QList<int>>("inRange");
        // Both limits are inclusive: 120000 and 120500 are in, 115959 and 120501 are out. The last
        // entry shows that a later time inside the range is accepted again.
        QTest::newRow("range with latch")
            << "120000"
            << "120500" << QStringList{"115959", "120000", "120459", "120500", "120501", "120000"}
            << QList<int>{0, 1, 1, 1, 0, 1};
        // After 120100 has entered the range, the earlier 115000 still counts. The first time
        // beyond the end, 120600, counts too and closes the run, so 120700 is out.
        QTest::newRow("latch keeps earlier times")
            << "120000"
            << "120500" << QStringList{"120100", "115000", "120600", "120700"}
            << QList<int>{1, 1, 1, 0};
        // If either limit is empty there is no range, and times on both sides of the other limit
        // are in.
        QTest::newRow("empty start")
            << ""
            << "120500" << QStringList{"110000", "130000"} << QList<int>{1, 1};
        QTest::newRow("empty end") << "120000"
                                   << "" << QStringList{"110000"} << QList<int>{1};
    }
    void appliesTheRangeLatch()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QStringList, times);
        QFETCH(QList<int>, inRange);
        // One latch serves the whole row, so a result depends on the times before it and the order
        // of the list matters.
        bool latch = false;
        for (int i = 0; i < times.size(); ++i)
            QCOMPARE(in_range_for(times[i], start, end, &latch), inRange[i]);
    }

    void carriesTheLatchAcrossFiles()
    {
        const QString first = m_dir.filePath(QStringLiteral("e/1_a.ztseek"));
        const QString second = m_dir.filePath(QStringLiteral("e/1_b.ztseek"));
        write_file(first, "20240315120400000:video1:frame/h264:1x1:1:1\n");
        write_file(second, "20240315120500000:video1:frame/h264:1x1:1:1\n"
                           "20240315120501000:video1:frame/h264:1x1:1:1\n");
        // The caller owns the latch and passes the same one to both reads, so the second file goes
        // on in the state the first one left.
        bool latch = false;
        SeekReadRequest request;
        request.start = QStringLiteral("120000");
        request.end = QStringLiteral("120500");
        request.latch = &latch;
        request.path = first;
        QCOMPARE(read_seek_entries(request).frames[0].get_in_range(), 1);
        request.path = second;
        const SeekReading reading = read_seek_entries(request);
        // The six digits after the date are compared with the range: 120500 equals the end and is
        // still in, while 120501 is out.
        QCOMPARE(reading.frames[0].get_in_range(), 1);
        QCOMPARE(reading.frames[1].get_in_range(), 0);
    }
};

// Starts the tests without a GUI application; the moc output is included below because the
// Q_OBJECT class lives in this source file.
QTEST_GUILESS_MAIN(TestSeekFile)
#include "tst_seekfile.moc"
