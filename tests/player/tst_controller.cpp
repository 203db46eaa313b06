/*
 * Checks how the player controller turns a seek text, a camera choice or a button into a playing
 * file, on short recordings written to a temporary folder. initTestCase() writes the recordings
 * once and gathers them in m_video; most tests then build a fresh controller, hand it that list
 * through prepare() and look at its current file, play state, signals and log lines. The log is
 * shared by the whole process and cleared before each test, so a test reads just its own lines.
 * Tests must leave the recordings as they are, because later ones count on the same gaps and
 * broken pairs.
 */
#include "media/canvas.h"
#include "player/zavevariinferfacecontroller.h"
#include "player/zavevarilistitem.h"
#include "tests/recordings/playback_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace playback_test;

namespace {

// The prefix and four groups of four hex digits are the form is_orvane_directory() accepts. The
// recordings are written under a folder of this name, and rootNameForm() uses it as its plain
// case.
const QString kRoot = QStringLiteral("orvane_00aa-11bb-22cc-33dd");

// Made on the first call and then shared, so the encoding work is done once. The first call comes
// from initTestCase(), after set_up_suite().
const TestClip &clip()
{
    static const TestClip c = make_test_clip(QStringLiteral("h264"), 10, 160, 120, 5);
    return c;
}

// The day is fixed, which is why the texts in the tests start with 20240315.
QDateTime at(int h, int m, int s = 0)
{
    return QDateTime(QDate(2024, 3, 15), QTime(h, m, s));
}

} // namespace

class TestController : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_root;
    // Kept in the order of writing, broken pairs included. Camera 3's 12:00 file has to stay
    // first: an empty seek text and the start button both resolve to the first file of the list.
    QList<QFileInfo> m_video;

    // Returns an empty path when the pair could not be written, and then adds nothing to m_video,
    // so the caller's QVERIFY stops the run before a test works on a missing file.
    QString write(int camera, const QDateTime &start)
    {
        const QString path = recording_data_path(m_root, camera, start);
        if (!write_recording_pair(path, track(clip(), QStringLiteral("h264")), start, 40))
            return QString();
        m_video.append(QFileInfo(path));
        return path;
    }

    // Builds the expected file name apart from recording_data_path(), so the two check each other:
    // camera 3 at 12:01 gives 3_20240315_120100.ztvideo.
    QString name(int camera, const QDateTime &start) const
    {
        return QString::number(camera) + QLatin1Char('_') +
               start.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".ztvideo");
    }

    // A controller on the day, camera 3 selected.
    void prepare(ZAVevariInferfaceController &c)
    {
        c.set_camera_names({{3, QStringLiteral("Entrée")}, {5, QStringLiteral("Quai")}});
        // The second list stays empty. Neither this nor the selections below start playback, so a
        // test that seeks afterwards starts from state 0 with no current file.
        c.set_day_lists(m_video, {});
        c.set_selected_date(QStringLiteral("2024-03-15"));
        c.set_selected_camera(QStringLiteral("Entrée"));
    }

private slots:
    void initTestCase()
    {
        set_up_suite();
        QVERIFY(m_dir.isValid());
        QVERIFY2(clip().isValid(), qPrintable(clip().error));
        // Must be set before the first write(), which builds its paths from it.
        m_root = m_dir.filePath(kRoot);
        // Camera 3: 12:00, 12:01, a gap, 12:03 and 23:59; camera 5: 12:01.
        for (const QDateTime &t : {at(12, 0), at(12, 1), at(12, 3), at(23, 59)})
            QVERIFY(!write(3, t).isEmpty());
        // Shares its minute with a file of camera 3, so that a change of camera at 12:01 has
        // something to resume on.
        QVERIFY(!write(5, at(12, 1)).isEmpty());
        // A pair without seek file at 12:04 and an empty pair at 12:05.
        const QString noSeek = write(3, at(12, 4));
        // The entry stays in m_video: the list names the video, and the controller has to notice
        // by itself that the seek file is gone.
        QVERIFY(QFile::remove(recording_seek_path(noSeek)));
        const QString empty = recording_data_path(m_root, 3, at(12, 5));
        // The temporary QFile creates the file and closes it at the end of the statement, which
        // leaves zero bytes on disk.
        QFile(empty).open(QIODevice::WriteOnly);
        QFile(recording_seek_path(empty)).open(QIODevice::WriteOnly);
        m_video.append(QFileInfo(empty));
    }
    // Runs before each data row too, so a line logged by one row cannot satisfy the next.
    void init() { clear_log(); }

    void containsFileName_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        // The second name ends like a name of camera 3 would: 13_20240315_120100 contains
        // 3_20240315_120100. The "tail" row uses this to show that a match on the end of a path is
        // not enough.
        const QStringList files = {QStringLiteral("/a/3_20240315_120000.ztvideo"),
                                   QStringLiteral("/b/13_20240315_120100.ztvideo")};
        QTest::newRow("exact") << files << QStringLiteral("3_20240315_120000.ztvideo") << true;
        QTest::newRow("second") << files << QStringLiteral("13_20240315_120100.ztvideo") << true;
        QTest::newRow("case") << files << QStringLiteral("3_20240315_120000.ZTVIDEO") << false;
        QTest::newRow("tail") << files << QStringLiteral("3_20240315_120100.ztvideo") << false;
        // Only the file name is compared, so a full path is not found even though that very file
        // is in the list.
        QTest::newRow("with folder") << files << QStringLiteral("/a/3_20240315_120000.ztvideo")
                                     << false;
        QTest::newRow("empty list") << QStringList() << QStringLiteral("x") << false;
    }
    void containsFileName()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, name);
        QFETCH(bool, found);
        QList<QFileInfo> list;
        for (const QString &f : files)
            list.append(QFileInfo(f));
        QCOMPARE(contains_file_name(list, name), found);
    }

    void rootNameForm_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("root");
        QTest::newRow("plain") << kRoot << true;
        // Letter case does not matter and just the last folder of the path is looked at.
        QTest::newRow("upper") << QStringLiteral("/x/ORVANE_00AA-11BB-22CC-33DD") << true;
        QTest::newRow("slash") << QStringLiteral("/x/") + kRoot + QStringLiteral("/") << true;
        // The first group has three digits instead of four.
        QTest::newRow("short") << QStringLiteral("orvane_00a-11bb-22cc-33dd") << false;
        QTest::newRow("not hex") << QStringLiteral("orvane_00ag-11bb-22cc-33dd") << false;
        // The form must fit the whole name, not just its beginning.
        QTest::newRow("longer") << kRoot + QStringLiteral("x") << false;
        QTest::newRow("other") << QStringLiteral("/x/recordings") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void rootNameForm()
    {
        QFETCH(QString, path);
        QFETCH(bool, root);
        ZAVevariInferfaceController c;
        QCOMPARE(c.is_orvane_directory(path), root);
    }

    // A seek text has several readings: fourteen digits are a full timestamp, an empty text means
    // the first file, and other texts count as milliseconds since midnight, unless timeForm asks
    // for HHmmss first. The log column tells which reading was taken, since two of them could give
    // the same target.
    void seekTexts_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("timeForm");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("log");
        const QString d = QStringLiteral("2024-03-15");
        QTest::newRow("full") << d << "20240315120130" << false << "20240315120130"
                              << "set ztstream reader read timestamp 20240315120130";
        // A full timestamp carries its own day, so it works with none selected.
        QTest::newRow("full without day") << QString() << "20240315120130" << false
                                          << "20240315120130" << "read timestamp";
        // Read as milliseconds: 120000 ms are 120 s, hence 00:02:00 of the selected day.
        QTest::newRow("click at two minutes") << d << "120000" << false << "20240315000200"
                                              << "create timestamp from ms 20240315000200";
        // The same text as above, now read as a time of day: 12:00:00.
        QTest::newRow("own time") << d << "120000" << true << "20240315120000"
                                  << "create timestamp from time 20240315120000";
        // Hour 99 is no time, so the text falls back to milliseconds: 990 s are 16 min 30 s, hence
        // 00:16:30.
        QTest::newRow("own time not a time") << d << "990000" << true << "20240315001630"
                                             << "from ms 20240315001630";
        QTest::newRow("first file") << d << "" << false << "20240315120000"
                                    << "create from first file 3_20240315_120000.ztvideo";
        // 86400000 ms are a full 24 hours, which would be the next day; the target is held at the
        // last second of this one.
        QTest::newRow("day end") << d << "86400000" << false << "20240315235959"
                                 << "from ms 20240315235959";
        // Negative values are held at midnight, and a text that is no number counts as zero.
        QTest::newRow("below zero") << d << "-5" << false << "20240315000000" << "from ms";
        QTest::newRow("no number") << d << "abc" << false << "20240315000000" << "from ms";
        // Without a valid day a short text cannot become a timestamp, so the target is empty. The
        // empty log column means that no line is checked.
        QTest::newRow("no day") << QString() << "5000" << false << QString() << QString();
        QTest::newRow("bad day") << "2024-02-31" << "120000" << true << QString() << QString();
    }
    void seekTexts()
    {
        QFETCH(QString, date);
        QFETCH(QString, text);
        QFETCH(bool, timeForm);
        QFETCH(QString, target);
        QFETCH(QString, log);
        ZAVevariInferfaceController c;
        // No camera is selected here: the target depends on the text, the day and the file list
        // alone.
        c.set_day_lists(m_video, {});
        c.set_selected_date(date);
        QCOMPARE(c.seek_target(text, timeForm), target);
        if (!log.isEmpty())
            QVERIFY2(has_log(log), qPrintable(log));
    }

    void seekPlaysTheFileOfTheTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("file");
        QTest::newRow("alarm time") << "20240315120130" << name(3, at(12, 1));
        // 12:03:10 is 43390 s after midnight, so the text is 43390000 and the file is the one
        // starting at 12:03.
        QTest::newRow("milliseconds") << QString::number((12 * 3600 + 3 * 60 + 10) * 1000)
                                      << name(3, at(12, 3));
        QTest::newRow("last minute") << "20240315235930" << name(3, at(23, 59));
        // Held at 23:59:59, which still falls in the last file of the day.
        QTest::newRow("day end") << "86400000" << name(3, at(23, 59));
        QTest::newRow("first file") << "" << name(3, at(12, 0));
    }
    void seekPlaysTheFileOfTheTime()
    {
        QFETCH(QString, text);
        QFETCH(QString, file);
        ZAVevariInferfaceController c;
        Receiver receiver(c.reader());
        Canvas canvas;
        c.set_canvas(&canvas);
        prepare(c);
        // Created after prepare(), so it counts what the seek itself emits.
        QSignalSpy started(&c, &ZAVevariInferfaceController::startRead);
        c.set_ztstream_reader_read_timestamp(text);
        // The file and the state are set before the call returns; the frames come later, through
        // the event loop, which is why they alone are waited for.
        QCOMPARE(QFileInfo(c.current_file()).fileName(), file);
        QCOMPARE(c.play_state(), 1);
        QCOMPARE(started.count(), 2); // the fresh load and the seek
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.shown.isEmpty(), 5000);
        QVERIFY(has_log("change camera :: init decoder :: "));
    }

    void seekFindsNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("emptyDay");
        QTest::addColumn<QString>("log");
        // Camera 3 has no file starting in minute 12:02. The controller reports this rather than
        // jumping to the file before or after.
        QTest::newRow("gap") << "20240315120230" << false << "timeline get datetime :: file not found";
        QTest::newRow("other day") << "20240316120030" << false << "file not found";
        // The 12:04 and 12:05 videos are in the list, but without a filled seek file they count as
        // not there.
        QTest::newRow("no seek file") << "20240315120430" << false << "file not found";
        QTest::newRow("empty pair") << "20240315120530" << false << "file not found";
        QTest::newRow("empty day") << "20240315120030" << true << "medialist is empty";
    }
    void seekFindsNothing()
    {
        QFETCH(QString, text);
        QFETCH(bool, emptyDay);
        QFETCH(QString, log);
        ZAVevariInferfaceController c;
        prepare(c);
        // Emptied after prepare(), so the day and the camera are still selected and the list is
        // the one thing missing.
        if (emptyDay)
            c.set_day_lists({}, {});
        QSignalSpy started(&c, &ZAVevariInferfaceController::startRead);
        c.set_ztstream_reader_read_timestamp(text);
        QVERIFY(has_log(log));
        QVERIFY(has_log("set ztstream reader read on empty file"));
        QCOMPARE(started.count(), 0);
        QCOMPARE(c.play_state(), 0);
        QVERIFY(c.current_file().isEmpty());
    }

    // A seek that finds no file leaves the current one in place. The spy is created after the
    // first, successful seek, so its zero belongs to the failing one.
    void failedSeekKeepsReading()
    {
        ZAVevariInferfaceController c;
        prepare(c);
        c.set_ztstream_reader_read_timestamp(QStringLiteral("20240315120030"));
        const QString playing = c.current_file();
        QVERIFY(!playing.isEmpty());
        QSignalSpy started(&c, &ZAVevariInferfaceController::startRead);
        c.set_ztstream_reader_read_timestamp(QStringLiteral("20240315120230"));
        QVERIFY(has_log("fail to get datetime"));
        QCOMPARE(started.count(), 0);
        QCOMPARE(c.current_file(), playing);
    }

    void neighbours_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("file");
        // True when the file one minute away is not in the list and the controller has to look
        // further, which it logs. From 12:01 "next" would be 12:02, so it searches and lands on
        // 12:03.
        QTest::addColumn<bool>("searched");
        QTest::newRow("next") << at(12, 0) << "next" << name(3, at(12, 1)) << false;
        QTest::newRow("next over gap") << at(12, 1) << "next" << name(3, at(12, 3)) << true;
        QTest::newRow("previous over gap") << at(12, 3) << "previous" << name(3, at(12, 1))
                                           << true;
        QTest::newRow("previous") << at(12, 1) << "previous" << name(3, at(12, 0)) << false;
        // 12:04 has no seek file and 12:05 is empty, so the next playable file is 23:59.
        QTest::newRow("next skips broken pairs") << at(12, 3) << "next" << name(3, at(23, 59))
                                                 << true;
    }
    void neighbours()
    {
        QFETCH(QDateTime, from);
        QFETCH(QString, direction);
        QFETCH(QString, file);
        QFETCH(bool, searched);
        ZAVevariInferfaceController c;
        prepare(c);
        c.set_ztstream_reader_read_timestamp(from.toString(QStringLiteral("yyyyMMddHHmmss")));
        QCOMPARE(c.play_state(), 1);
        // Drops the lines of the seek above, so that the checks on "NOT contain" see set_file()
        // alone.
        clear_log();
        c.set_file(direction);
        QCOMPARE(QFileInfo(c.current_file()).fileName(), file);
        QCOMPARE(QFileInfo(c.current_file()).exists(), true);
        QCOMPARE(has_log("day video list NOT contain"), searched);
        QVERIFY(has_log("set file :: new file :: "));
    }

    void failedLoadIsNotPlaying()
    {
        // A seek file the reader refuses: the pair exists but no frame line parses.
        const QString bad = recording_data_path(m_root, 7, at(12, 0));
        // Both files get some bytes, since an empty pair would already be turned down as not
        // found. The file is left out of m_video, so other tests do not meet it.
        QFile data(bad);
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write("xx");
        data.close();
        QFile seek(recording_seek_path(bad));
        QVERIFY(seek.open(QIODevice::WriteOnly));
        seek.write("not a frame line\n");
        seek.close();
        ZAVevariInferfaceController c;
        c.set_camera_names({{7, QStringLiteral("Cour")}});
        c.set_day_lists({QFileInfo(bad)}, {});
        c.set_selected_date(QStringLiteral("2024-03-15"));
        c.set_selected_camera(QStringLiteral("Cour"));
        QSignalSpy started(&c, &ZAVevariInferfaceController::startRead);
        // Falls in the minute of the bad file: the lookup succeeds and the failure comes from
        // loading it. The outcome must be the same as for no file: no startRead, state 0, no
        // current file.
        c.set_ztstream_reader_read_timestamp(QStringLiteral("20240315120010"));
        QCOMPARE(started.count(), 0);
        QCOMPARE(c.play_state(), 0);
        QVERIFY(c.current_file().isEmpty());
        QVERIFY(has_log("set ztstream reader read on empty file"));
    }

    void noNeighbourWithoutCurrentFile()
    {
        ZAVevariInferfaceController c;
        prepare(c);
        // Next is counted from the current file, and no seek has set one yet.
        c.set_next_file();
        QVERIFY(has_log("[WARN] ZAVevari Interface Controller :: set file :: current file empty"));
    }

    void cameraSelection()
    {
        ZAVevariInferfaceController c;
        prepare(c);
        QCOMPARE(c.selected_camera_id(), 3);
        QSignalSpy changed(&c, &ZAVevariInferfaceController::dataChanged);
        c.set_selected_camera(QStringLiteral("Quai"));
        QCOMPARE(c.selected_camera_id(), 5);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(c.play_state(), 0);
        QVERIFY(has_log("set selected camera to Quai to empty read time "));
        // The first file of the day is camera 3's 12:00, which camera 5 lacks.
        c.start_button();
        QVERIFY(has_log("file not found"));
        // The state goes to playing on the button alone, even though no file was found.
        QCOMPARE(c.play_state(), 1);
        // With a displayed time, a camera change resumes there.
        c.setTime(QTime(12, 1, 20));
        // 12:01:20 is 43280 s after midnight, so 43280000 ms.
        QCOMPARE(c.get_current_read_time_is_ms(), (12 * 3600 + 60 + 20) * 1000);
        // Choosing the camera that is already selected still runs the whole change, and now that a
        // time is displayed it loads the file of that time.
        c.set_selected_camera(QStringLiteral("Quai"));
        QCOMPARE(QFileInfo(c.current_file()).fileName(), name(5, at(12, 1)));
        QCOMPARE(c.play_state(), 1);
        // A name missing from the camera names gives the id -1.
        c.set_selected_camera(QStringLiteral("Inconnue"));
        QCOMPARE(c.selected_camera_id(), -1);
    }

    // Walks through the states: 1 is playing, 2 is paused. Pausing twice stays paused, a frame
    // step pauses, and setting a rate, even a negative one, plays again.
    void transport()
    {
        ZAVevariInferfaceController c;
        Receiver receiver(c.reader());
        prepare(c);
        c.start_button();
        QCOMPARE(QFileInfo(c.current_file()).fileName(), name(3, at(12, 0)));
        QCOMPARE(c.play_state(), 1);
        c.pause_button();
        QCOMPARE(c.play_state(), 2);
        c.pause_button();
        QCOMPARE(c.play_state(), 2);
        c.start_button();
        QCOMPARE(c.play_state(), 1);
        c.next_frame_button();
        QCOMPARE(c.play_state(), 2);
        c.set_playback_rate(-2);
        QCOMPARE(c.play_state(), 1);
        QVERIFY(has_log("set playback rate -2"));
        QVERIFY(has_log("next frame button"));
    }

    void repeatedSeeksStayFlat()
    {
        ZAVevariInferfaceController c;
        prepare(c);
        c.set_ztstream_reader_read_timestamp(QStringLiteral("20240315120010"));
        // Objects given to deleteLater() stay children until this event is handled, so the count
        // is taken after it, here and at the end.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const int children = c.children().size() + c.reader()->children().size();
        // Alternates between 12:00:10 and 12:01:30, so each round has to change file. Readers or
        // timers left behind would raise the number of children.
        for (int i = 0; i < 30; ++i) {
            c.set_ztstream_reader_read_timestamp(
                QStringLiteral("20240315120%1").arg(i % 2 ? QStringLiteral("130") : QStringLiteral("010")));
            QCOMPARE(c.play_state(), 1);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(c.children().size() + c.reader()->children().size(), children);
    }
};

// The moc file is included by name because the Q_OBJECT class lives in this source file rather
// than in a header.
QTEST_MAIN(TestController)
#include "tst_controller.moc"
