// The queues' rules on names, paths and the log: kinds by file name, the server of a queued
// file, profile sizes, converted picture names, picture dates, day mode and the resume plan.
#include "core/http_singleton.h"
#include "tests/support/test_env.h"
#include "transcode/zt_transcode_log.h"
#include "transcode/zt_transmission_rules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

namespace {

// Qt may call a message handler from any thread, so g_lines is read and written only while this
// mutex is held.
QMutex g_lines_mutex;
QStringList g_lines;

// Keeps the bare text and drops the type and context. The "[INFO] ZTTranscode display" prefix that
// selectsTheDaysFiles looks for must therefore be part of the message itself.
void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&g_lines_mutex);
    g_lines.append(message);
}

// Hands over the lines gathered so far and leaves the list empty in one locked step, so a line
// logged by another thread meanwhile lands in either this batch or the next, and is not lost.
QStringList take_lines()
{
    QMutexLocker lock(&g_lines_mutex);
    return std::exchange(g_lines, QStringList());
}

} // namespace

// Lets QList<int> be a column type for QTest::addColumn and QFETCH, as the "taken" column of
// selectsTheDaysFiles needs. The macro has to stand at global scope.
Q_DECLARE_METATYPE(QList<int>)

class TransmissionRulesSuite : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Makes the missing parent folders, then a one-byte file; an existing file is cut down to that
    // byte. A failed QVERIFY marks the running test as failed but returns from this helper only,
    // so the calling test goes on to its next line.
    static void touch(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        QVERIFY(make_transmission_folder());
        Http_singleton::instance()->set_log_level(1);
        // Installed last, so messages of the setup above are not gathered. It stays in place for
        // the rest of the run, which means lines of one test are still in g_lines when the next
        // one starts.
        qInstallMessageHandler(capture);
    }

    // Runs after each test function and each data row, so no log entry reaches the next one; the
    // exact step counts expected from plan_resume depend on that. Only the log goes: files made in
    // the transmission folder must be removed by the test that made them.
    void cleanup() { QFile::remove(ZT_Transcode_log::json_path()); }

    void tellsKindsByFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<bool>("thumbnail");
        QTest::newRow("jpg") << "/a/b/x.jpg" << true << false;
        QTest::newRow("upper-case PNG") << "/a/b/X.PNG" << true << false;
        QTest::newRow("tif") << "/a/x.Tif" << true << false;
        // The ending counts only at the end of the file name: ".jpg" in a folder name, or before
        // ".mp4" as in the next row, does not make a picture.
        QTest::newRow("picture word in a folder") << "/a/shots.jpg/clip.mp4" << false << false;
        QTest::newRow("jpg inside a name") << "/a/x.jpg.mp4" << false << false;
        QTest::newRow("video under Thumbnails") << "/data/Thumbnails/clip.mp4" << false << false;
        // "THUMB" is matched whatever its case, and a thumbnail still counts as a picture.
        QTest::newRow("thumbnail picture") << "/data/x_THUMB.jpg" << true << true;
    }
    void tellsKindsByFileName()
    {
        QFETCH(QString, path);
        QFETCH(bool, picture);
        QFETCH(bool, thumbnail);
        QCOMPARE(is_picture_file_name(path), picture);
        QCOMPARE(is_thumbnail_file_name(path), thumbnail);
    }

    // A picture entry goes whole with its file; a video under a picture-like folder keeps its
    // other minutes.
    void logTellsPicturesByFileName()
    {
        // The folder ends in ".png" on purpose. If the whole path were searched for a picture
        // ending, removing one minute would drop the entry and its second minute with it.
        const QString video = QStringLiteral("/v/shots.png/clip.mp4");
        ZT_Transcode_log::json_add_video_file(video, QStringLiteral("/t/1.ztvideo"),
                                              QStringLiteral("rec"), QStringLiteral("443"),
                                              QStringLiteral("C1"), QString());
        // A second call for the same source adds its output to the waiting list and does not
        // replace the first one.
        ZT_Transcode_log::json_add_video_file(video, QStringLiteral("/t/2.ztvideo"),
                                              QStringLiteral("rec"), QStringLiteral("443"),
                                              QStringLiteral("C1"), QString());
        ZT_Transcode_log::json_set_video_transcoding(video, false);
        ZT_Transcode_log::json_remove_video_file(video, QStringLiteral("/t/1.ztvideo"));
        QCOMPARE(ZT_Transcode_log::waiting_list(video),
                 QStringList{QStringLiteral("/t/2.ztvideo")});
        const QString picture = QStringLiteral("/p/Alarm.PNG");
        ZT_Transcode_log::json_add_video_file(picture, QStringLiteral("Alarm.PNG"),
                                              QStringLiteral("rec"), QStringLiteral("443"),
                                              QStringLiteral("C1"), QString());
        // "other" is not the output listed for this picture, yet the entry must go: for a picture
        // the output argument does not narrow the removal.
        ZT_Transcode_log::json_remove_video_file(picture, QStringLiteral("other"));
        QVERIFY(!ZT_Transcode_log::sources().contains(picture));
    }

    // Log entry first, then the folder name, then the form; whatever is chosen must pass the
    // folder-name checks.
    void choosesTheServerOfAQueuedFile()
    {
        // Server, port and code all differ from those in the folder name and in the log entry
        // below, so the result shows which of the three sources was used.
        const TransmissionServer form{QStringLiteral("form.host"), QStringLiteral("443"),
                                      QStringLiteral("FORMCODE")};
        // Split at underscores this gives rec, a, 8443, co, de. The first all-digit part is the
        // port; the parts before it are joined again to "rec_a" and those after it to "co_de".
        const QString folder = transmission_folder() + QStringLiteral("/rec_a_8443_co_de");
        const QString pair = folder + QStringLiteral("/1_20261226_101500");

        // The log has no entry for this source yet, so the name of the folder that holds the pair
        // decides, although the form is complete.
        TransmissionServer got = queued_file_server(QStringLiteral("/v/a.mp4"), pair, form);
        // The port is the first all-digit part: "rec_a" is the server.
        QCOMPARE(got.server, QStringLiteral("rec_a"));
        QCOMPARE(got.port, QStringLiteral("8443"));
        QCOMPARE(got.code, QStringLiteral("co_de"));

        // Same source and same pair as before, but now with a log entry: its server must win over
        // the "rec_a" of the folder name.
        ZT_Transcode_log::json_add_video_file(
            QStringLiteral("/v/a.mp4"), QString(), QStringLiteral("host_with_underscore"),
            QStringLiteral("8443"), QStringLiteral("co_de"), QString());
        got = queued_file_server(QStringLiteral("/v/a.mp4"), pair, form);
        QCOMPARE(got.server, QStringLiteral("host_with_underscore"));
        QCOMPARE(got.port, QStringLiteral("8443"));
        QCOMPARE(got.code, QStringLiteral("co_de"));

        // This source has no log entry, and the pair's folder is "y", which holds no port, so the
        // form is the last resort.
        got = queued_file_server(QStringLiteral("/v/other.mp4"), QStringLiteral("/x/y/z"), form);
        QCOMPARE(got.server, form.server);
        QCOMPARE(got.code, form.code);

        QString why;
        // A server called "../up" would lead out of the transmission folder once used in a folder
        // name. The form is refused, the result stays incomplete and the reason is written to why.
        got = queued_file_server(
            QStringLiteral("/v/other.mp4"), QStringLiteral("/x/y/z"),
            {QStringLiteral("../up"), QStringLiteral("1"), QStringLiteral("c")}, &why);
        QVERIFY(!got.is_complete());
        QVERIFY(!why.isEmpty());
    }

    void parsesServerFolderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("code");
        QTest::newRow("plain") << "10.0.0.5_443_ABC"
                               << "10.0.0.5"
                               << "443"
                               << "ABC";
        QTest::newRow("code with underscore") << "rec_8443_a_b"
                                              << "rec"
                                              << "8443"
                                              << "a_b";
        // "abc" is not all digits, so no part can be the port and the name is refused.
        QTest::newRow("no port") << "rec_abc_x"
                                 << ""
                                 << ""
                                 << "";
        // The port is there but nothing follows it; a name without a code is refused too.
        QTest::newRow("two parts") << "rec_443"
                                   << ""
                                   << ""
                                   << "";
    }
    void parsesServerFolderNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(QString, code);
        TransmissionServer got;
        // An empty expected server stands for "must be refused". The comparisons below then also
        // check that a refused name leaves the fields of got empty.
        QCOMPARE(parse_server_folder_name(name, &got), !server.isEmpty());
        QCOMPARE(got.server, server);
        QCOMPARE(got.port, port);
        QCOMPARE(got.code, code);
    }

    void readsProfileSizes_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QSize>("size");
        QTest::newRow("medium") << "MEDIUM (1280x960)" << QSize(1280, 960);
        QTest::newRow("original") << QStringLiteral("Qualité originale") << QSize(-1, -1);
        // A side that is missing gives -1, while a side that is there but is not a number gives 0,
        // as in the next row: "abcx10" becomes 0 by 10.
        QTest::newRow("width only") << "W (640x)" << QSize(640, -1);
        QTest::newRow("not a number") << "X (abcx10)" << QSize(0, 10);
        // Without a lower-case x between two sides there is no size, and the result is the invalid
        // -1 by -1. The capital X of the profile's name is not taken as the separator.
        QTest::newRow("no x") << "X (640)" << QSize(-1, -1);
    }
    void readsProfileSizes()
    {
        QFETCH(QString, profile);
        QFETCH(QSize, size);
        QCOMPARE(picture_profile_size(profile), size);
    }

    void namesConvertedPicturesWithoutOverwriting()
    {
        const QString folder = m_dir.filePath(QStringLiteral("converted"));
        QVERIFY(QDir().mkpath(folder));
        // The name is the source's base name, the size and ".jpeg", whatever the source's own
        // ending: photo.tif at 1280 by 960 becomes photo_1280x960.jpeg.
        const QString first =
            converted_jpeg_path(folder, QStringLiteral("/a/photo.tif"), {1280, 960});
        QCOMPARE(first, folder + QStringLiteral("/photo_1280x960.jpeg"));
        // The number is chosen by looking at the files on disk, so each name has to exist before
        // the next call. The three sources come from different folders and share only the base
        // name "photo".
        touch(first);
        const QString second =
            converted_jpeg_path(folder, QStringLiteral("/b/photo.png"), {1280, 960});
        QCOMPARE(second, folder + QStringLiteral("/photo_1280x960-2.jpeg"));
        touch(second);
        QCOMPARE(converted_jpeg_path(folder, QStringLiteral("/c/photo.jpg"), {1280, 960}),
                 folder + QStringLiteral("/photo_1280x960-3.jpeg"));
    }

    void datesQueuedPictures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("date");
        // With three parts the name's own date and time, 20261225 and 081530, are joined and win
        // over the given date.
        QTest::newRow("camera, date, time") << "12_20261225_081530.jpg"
                                            << "20200101000000"
                                            << "20261225081530";
        // A fourth part, the alarm id, changes the rule: the date in the name is passed over and
        // the given one is used.
        QTest::newRow("alarm id takes the given date") << "12_7_20261225_081530.jpg"
                                                       << "20200101000000"
                                                       << "20200101000000";
        // "mtime" is a marker, not a date; the test swaps it for the modification time it sets on
        // the file.
        QTest::newRow("alarm id without date: mtime") << "12_7_20261225_081530.jpg"
                                                      << ""
                                                      << "mtime";
    }
    void datesQueuedPictures()
    {
        QFETCH(QString, name);
        QFETCH(QString, given);
        QFETCH(QString, date);
        const QString path = m_dir.filePath(name);
        touch(path);
        if (date == QLatin1String("mtime")) {
            // setFileTime needs an open file. ReadWrite keeps the content, and the file is closed
            // at the end of this block, before the date is read. The chosen day, 1 December,
            // differs from the 25 December in the name, so a date taken from the name would fail
            // the comparison.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime(QDate(2026, 12, 1), QTime(1, 2, 3)),
                                     QFileDevice::FileModificationTime));
            date = QStringLiteral("20261201010203");
        }
        QCOMPARE(picture_queue_date(path, given), date);
    }

    void selectsTheDaysFiles_data()
    {
        QTest::addColumn<QStringList>("paths");
        // Indexes into the paths column, in the order day_mode_selection returns them.
        QTest::addColumn<QList<int>>("taken");
        QTest::addColumn<QStringList>("lines"); // written, after the common prefix
        const QString d = QStringLiteral("/rec/2026-12-26/");
        // The period asked for is the same in all rows, 10:00:00 to 10:30:00 on 26 December 2026,
        // and so are these two lines wherever a row expects them.
        const QStringList period{QStringLiteral("transmit first timestamp        20261226100000"),
                                 QStringLiteral("transmit last timestamp         20261226103000")};
        // The first recording starts at 09:58:30, before the period, but the next one starts at
        // 10:00:00, so the first is taken along with it. The start of the period is included. The
        // "<" is fixed text of the log line: it is also printed for equal times.
        QTest::newRow("before the period, next recording inside")
            << QStringList{d + "3_20261226_095830.ztvideo", d + "3_20261226_100000.ztvideo"}
            << QList<int>{0, 1}
            << period +
                   QStringList{"camera id                   3",
                               "transmit filename           " + d + "3_20261226_095830.ztvideo",
                               "transmit video_time         095830",
                               "NOT transmit video_time         09:58:30 < 10:00:00",
                               "::next_video_time          100000",
                               "TRANSMIT video_time         10:00:00 < 10:00:00",
                               "TRANSMIT video_time         10:00:00 < 10:30:00"};
        // The same early recording with no next one after it gives no next start time to go by, so
        // it is left out.
        QTest::newRow("before the period, last recording")
            << QStringList{d + "3_20261226_095830.ztvideo"} << QList<int>{}
            << QStringList{"NOT transmit video_time         09:58:30 < 10:00:00"};
        // The end is excluded: a recording that starts exactly at 10:30:00 is not taken, whereas
        // one at exactly 10:00:00 is.
        QTest::newRow("at the period's end")
            << QStringList{d + "3_20261226_103000.ztvideo"} << QList<int>{}
            << period + QStringList{"transmit video_time         103000", "failed to transmit"};
        // The test asks for camera 3 and this name starts with 4. The period lines are still
        // written, and the last check of the test makes sure that no camera line follows them.
        QTest::newRow("another camera")
            << QStringList{d + "4_20261226_101000.ztvideo"} << QList<int>{} << period;
        // In a four-part name the camera is still the first part and the time the last one: camera
        // 3, alarm id 9, 10:15:00.
        QTest::newRow("alarm picture of four parts")
            << QStringList{d + "3_9_20261226_101500.jpg"} << QList<int>{0}
            << QStringList{"TRANSMIT video_time         10:15:00 < 10:00:00",
                           "TRANSMIT video_time         10:15:00 < 10:30:00"};
        // Neither name has the camera, date and time parts, so nothing is taken. The empty list of
        // lines means that this row checks nothing about the log.
        QTest::newRow("other names")
            << QStringList{d + "notes.txt", d + "3_x.ztvideo"} << QList<int>{} << QStringList{};
    }
    void selectsTheDaysFiles()
    {
        QFETCH(QStringList, paths);
        QFETCH(QList<int>, taken);
        QFETCH(QStringList, lines);
        // Throws away what earlier tests and rows have logged, so that written holds the lines of
        // this call alone.
        take_lines();
        QCOMPARE(day_mode_selection(paths, QStringLiteral("3"), QStringLiteral("20261226100000"),
                                    QStringLiteral("20261226103000")),
                 taken);
        const QStringList written = take_lines();
        for (const QString &line : std::as_const(lines)) {
            // Expected lines that start with "::" follow the short prefix directly, such as
            // "::next_video_time          100000"; the others also carry the "transcode directory"
            // part.
            const QString whole =
                line.startsWith(QLatin1String("::"))
                    ? QStringLiteral("[INFO] ZTTranscode display ") + line
                    : QStringLiteral("[INFO] ZTTranscode display :: transcode directory :: ") +
                          line;
            // Looks for each line somewhere in the joined text, so the order of the lines and any
            // further ones are not checked. The spacing inside a line must match exactly.
            QVERIFY2(written.join(QLatin1Char('\n')).contains(whole), qPrintable(whole));
        }
        // The search above can only prove that lines are there. The row of the other camera, known
        // by its path, needs this check that a line is absent.
        if (paths.contains(QStringLiteral("/rec/2026-12-26/4_20261226_101000.ztvideo")))
            QVERIFY(!written.join('\n').contains(QStringLiteral("camera id")));
    }

    // The work of a living page is left to it; the rest becomes the resuming page's, and when no
    // other page lives the pairs no entry lists (a killed transcoder's) go.
    void resumesOnlyWhatNoLivingPageHolds_data()
    {
        QTest::addColumn<bool>("other_alive");
        QTest::newRow("alone") << false;
        QTest::newRow("another page alive") << true;
    }
    void resumesOnlyWhatNoLivingPageHolds()
    {
        QFETCH(bool, other_alive);
        const QString folder = make_server_folder(QStringLiteral("rec"), QStringLiteral("443"),
                                                  QStringLiteral("CODE2"));
        QVERIFY(!folder.isEmpty());
        // No log entry names this pair, so it stands for what a killed transcoder left behind. The
        // listed file below differs in that the "waiting" entry names it, and it must survive in
        // both rows.
        const QString leftover = folder + QStringLiteral("/1_20261226_110100");
        touch(leftover + QStringLiteral(".ztvideo"));
        touch(leftover + QStringLiteral(".ztseek"));
        const QString listed = folder + QStringLiteral("/1_20261226_120000-2.ztvideo");
        touch(listed);
        // A page counts as alive while its lock is held. A stale time of 0 means the lock never
        // goes stale by age. The object must live until the end of the test: its destructor lets
        // the lock go, which would turn page-other into a page that has gone.
        QLockFile other(holder_lock_path(QStringLiteral("page-other")));
        other.setStaleLockTime(0);
        if (other_alive)
            QVERIFY(other.tryLock(0));
        QCOMPARE(is_holder_alive(QStringLiteral("page-other")), other_alive);
        const auto add = [](const QString &source, const QString &output, const QString &holder,
                            bool transcoding) {
            ZT_Transcode_log::json_add_video_file(source, output, QStringLiteral("rec"),
                                                  QStringLiteral("443"), QStringLiteral("CODE2"),
                                                  QString(), holder);
            ZT_Transcode_log::json_set_video_transcoding(source, transcoding);
        };
        // One entry of another page and two with no holder. With page-other gone all three are
        // resumed; with it alive, held.mp4 stays out of the plan and keeps its holder.
        add(QStringLiteral("/v/held.mp4"), QString(), QStringLiteral("page-other"), true);
        add(QStringLiteral("/v/older.mp4"), QString(), QString(), true);
        add(QStringLiteral("/v/waiting.mp4"), listed, QString(), false);
        QCOMPARE(ZT_Transcode_log::holder(QStringLiteral("/v/held.mp4")),
                 QStringLiteral("page-other"));

        QStringList resumed;
        for (const ResumeStep &step : plan_resume(QStringLiteral("page-me")))
            resumed << step.origin;
        // The order of the plan is not part of the check. Sorted, the names read held, older,
        // waiting, which is why held.mp4 is put in front of the expected list.
        resumed.sort();
        QStringList expected{QStringLiteral("/v/older.mp4"), QStringLiteral("/v/waiting.mp4")};
        if (!other_alive)
            expected.prepend(QStringLiteral("/v/held.mp4"));
        QCOMPARE(resumed, expected);
        // Planning is more than reading: plan_resume also writes the resuming page into the log as
        // the holder of each entry it takes.
        for (const QString &source : std::as_const(expected))
            QCOMPARE(ZT_Transcode_log::holder(source), QStringLiteral("page-me"));
        if (other_alive)
            QCOMPARE(ZT_Transcode_log::holder(QStringLiteral("/v/held.mp4")),
                     QStringLiteral("page-other"));
        QCOMPARE(QFile::exists(leftover + QStringLiteral(".ztvideo")), other_alive);
        QCOMPARE(QFile::exists(leftover + QStringLiteral(".ztseek")), other_alive);
        QVERIFY(QFile::exists(listed));
        // cleanup() removes only the log, and in the row with a living page the leftover pair is
        // still there. Removing a file that has already gone merely returns false.
        QFile::remove(listed);
        QFile::remove(leftover + QStringLiteral(".ztvideo"));
        QFile::remove(leftover + QStringLiteral(".ztseek"));
    }

    // The same source pressed again for another recorder: the pairs made for the first one go to
    // the first one, whatever the entry's parameters now say; only the pairs of the entry's own
    // recorder are made again when it was still transcoding.
    void pairsOfAnEarlierPressResumeToTheirRecorder_data()
    {
        QTest::addColumn<bool>("transcoding");
        QTest::newRow("still transcoding for the second") << true;
        QTest::newRow("waiting for both") << false;
    }
    void pairsOfAnEarlierPressResumeToTheirRecorder()
    {
        QFETCH(bool, transcoding);
        const QString first = make_server_folder(QStringLiteral("rec1"), QStringLiteral("443"),
                                                 QStringLiteral("CODE1"));
        const QString second = make_server_folder(QStringLiteral("rec2"), QStringLiteral("8443"),
                                                  QStringLiteral("CODE2"));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        // Both pairs have the same file name, so only their folders tell which recorder each was
        // made for.
        const QString pair1 = first + QStringLiteral("/1_20261226_090000");
        const QString pair2 = second + QStringLiteral("/1_20261226_090000");
        for (const QString &pair : {pair1, pair2}) {
            touch(pair + QStringLiteral(".ztvideo"));
            touch(pair + QStringLiteral(".ztseek"));
        }
        const QString source = QStringLiteral("/v/twice.mp4");
        ZT_Transcode_log::json_add_video_file(source, pair1 + QStringLiteral(".ztvideo"),
                                              QStringLiteral("rec1"), QStringLiteral("443"),
                                              QStringLiteral("CODE1"), QString());
        // The second press adds pair2 to the same entry, whose parameters now name rec2, while
        // pair1 stays in its waiting list.
        ZT_Transcode_log::json_add_video_file(source, pair2 + QStringLiteral(".ztvideo"),
                                              QStringLiteral("rec2"), QStringLiteral("8443"),
                                              QStringLiteral("CODE2"), QString());
        ZT_Transcode_log::json_set_video_transcoding(source, transcoding);

        // Keyed by path and not by origin: both steps can come from the same source, and with
        // origin as the key one would overwrite the other.
        QHash<QString, ResumeStep> by_path;
        for (const ResumeStep &step : plan_resume(QStringLiteral("page-me")))
            by_path.insert(step.path, step);
        // QHash::value gives a default step for a missing key, so the key itself is checked first.
        // The path of a recording step is the pair without its ".ztvideo" ending.
        QVERIFY(by_path.contains(pair1));
        QCOMPARE(by_path.value(pair1).kind, ResumeStep::TransmitRecording);
        QCOMPARE(by_path.value(pair1).server.server, QStringLiteral("rec1"));
        QCOMPARE(by_path.value(pair1).server.port, QStringLiteral("443"));
        QCOMPARE(by_path.value(pair1).server.code, QStringLiteral("CODE1"));
        QVERIFY(QFile::exists(pair1 + QStringLiteral(".ztvideo")));
        // Still transcoding, the source is done again for rec2 and pair2 is deleted, which leaves
        // pair1 and the source as the two steps. Otherwise the two steps are the two finished
        // pairs, each for its own recorder.
        if (transcoding) {
            QCOMPARE(by_path.size(), 2);
            QCOMPARE(by_path.value(source).kind, ResumeStep::Transcode);
            QCOMPARE(by_path.value(source).server.server, QStringLiteral("rec2"));
            QVERIFY(!QFile::exists(pair2 + QStringLiteral(".ztvideo")));
        } else {
            QCOMPARE(by_path.size(), 2);
            QCOMPARE(by_path.value(pair2).kind, ResumeStep::TransmitRecording);
            QCOMPARE(by_path.value(pair2).server.server, QStringLiteral("rec2"));
            QCOMPARE(by_path.value(pair2).server.code, QStringLiteral("CODE2"));
        }
        for (const QString &pair : {pair1, pair2}) {
            QFile::remove(pair + QStringLiteral(".ztvideo"));
            QFile::remove(pair + QStringLiteral(".ztseek"));
        }
    }

    // A later check while the page lives takes only what a page that has gone left: never its
    // own work, nor an older entry, nor a living page's.
    void laterCheckTakesOnlyAGonePagesWork()
    {
        QLockFile other(holder_lock_path(QStringLiteral("page-other")));
        other.setStaleLockTime(0);
        QVERIFY(other.tryLock(0));
        // The four cases are the page itself, an older entry without a holder, a living page and
        // one that has gone. No lock is taken for page-me here, so its entry has to be left out by
        // its name and not because it looks alive.
        for (const QString &holder : {QStringLiteral("page-me"), QString(),
                                      QStringLiteral("page-other"), QStringLiteral("page-gone")}) {
            const QString source = QStringLiteral("/v/of-") + holder + QStringLiteral(".mp4");
            ZT_Transcode_log::json_add_video_file(source, QString(), QStringLiteral("rec"),
                                                  QStringLiteral("443"), QStringLiteral("CODE3"),
                                                  QString(), holder);
            ZT_Transcode_log::json_set_video_transcoding(source, true);
        }
        // The second argument makes this the later check. Without it, as in
        // resumesOnlyWhatNoLivingPageHolds, entries without a holder are taken as well.
        const QList<ResumeStep> steps = plan_resume(QStringLiteral("page-me"), true);
        QCOMPARE(steps.size(), 1);
        QCOMPARE(steps.first().origin, QStringLiteral("/v/of-page-gone.mp4"));
        QCOMPARE(ZT_Transcode_log::holder(QStringLiteral("/v/of-page-gone.mp4")),
                 QStringLiteral("page-me"));
        QCOMPARE(ZT_Transcode_log::holder(QStringLiteral("/v/of-page-other.mp4")),
                 QStringLiteral("page-other"));
    }

    // A page's lock is refreshed while held, so that another host sees its holder alive; once
    // let go it is gone, and the release is told.
    void heldLockIsRefreshedAndItsReleaseTold()
    {
        // Shortened so that the refresh comes well within the waits below. The setting is shared
        // by the whole process, so the last line of the test puts the normal rate back.
        ZT_Holder_locks::set_refresh_ms(100);
        QString holder;
        std::shared_ptr<QLockFile> lock = ZT_Holder_locks::take(&holder);
        QVERIFY(lock);
        const QString path = holder_lock_path(holder);
        {
            // Makes the lock file look an hour old. ExistingOnly keeps the open from creating a
            // file if the lock has none, and the block closes the file before the wait starts.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                     QFileDevice::FileModificationTime));
        }
        // The file was set back 3600 seconds, so an age under 600 can only come from a refresh.
        // The macro keeps the event loop running while it waits and builds a new QFileInfo each
        // time, so no cached time is read.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo(path).lastModified().secsTo(QDateTime::currentDateTime()) < 600, 10000);
        QVERIFY(is_holder_alive(holder));
        // The spy must be listening before the lock is let go, or a signal sent during reset()
        // would be missed.
        QSignalSpy released(ZT_Holder_locks::instance(), &ZT_Holder_locks::released);
        // Drops the test's reference, which has to be the last one: the lock file must be gone by
        // the next line. The signal may come later, so it is waited for.
        lock.reset();
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!is_holder_alive(holder));
        QTRY_COMPARE_WITH_TIMEOUT(released.size(), 1, 10000);
        QCOMPARE(released.first().first().toString(), holder);
        ZT_Holder_locks::set_refresh_ms(ZT_Holder_locks::kRefreshMs);
    }

    // A source still transcoding loses its listed minutes (only pairs inside the transmission
    // folder are deleted) and is transcoded again; waiting outputs are sent again; an entry
    // whose code fails the folder-name checks stays in the log.
    void plansTheResume()
    {
        const QString server_folder = make_server_folder(
            QStringLiteral("rec"), QStringLiteral("443"), QStringLiteral("CODE1"));
        QVERIFY(!server_folder.isEmpty());
        const QString pair = server_folder + QStringLiteral("/1_20261226_101500.ztvideo");
        touch(pair);
        touch(server_folder + QStringLiteral("/1_20261226_101500.ztseek"));
        // Same kind of file as pair, but in the temporary folder and so outside the transmission
        // folder. It is listed under two entries, and the resume must not delete it for either.
        const QString mine = m_dir.filePath(QStringLiteral("rec/3_20261226_101500.ztvideo"));
        touch(mine);

        ZT_Transcode_log::json_add_video_file(
            QStringLiteral("/v/a.mp4"), pair, QStringLiteral("rec"), QStringLiteral("443"),
            QStringLiteral("CODE1"), QStringLiteral("2026-12-26 10:15:00"));
        // The second output comes with an empty date, and the first date must survive it: the step
        // is expected to carry "2026-12-26 10:15:00".
        ZT_Transcode_log::json_add_video_file(QStringLiteral("/v/a.mp4"), mine,
                                              QStringLiteral("rec"), QStringLiteral("443"),
                                              QStringLiteral("CODE1"), QString());
        ZT_Transcode_log::json_set_video_transcoding(QStringLiteral("/v/a.mp4"), true);
        // A recording that is only sent has its own path without the ending as its source, so
        // origin and path of its step are the same.
        const QString base = m_dir.filePath(QStringLiteral("rec/3_20261226_101500"));
        ZT_Transcode_log::json_add_video_file(base, mine, QStringLiteral("rec"),
                                              QStringLiteral("443"), QStringLiteral("CODE1"),
                                              QString());
        ZT_Transcode_log::json_add_video_file(
            QStringLiteral("/p/Shot.PNG"), QStringLiteral("Shot.PNG"), QStringLiteral("rec"),
            QStringLiteral("443"), QStringLiteral("CODE1"), QString());
        // Queued for transmission only, as the queue marks them.
        ZT_Transcode_log::json_set_video_transcoding(base, false);
        ZT_Transcode_log::json_set_video_transcoding(QStringLiteral("/p/Shot.PNG"), false);
        // The code "a/../b" would change the path if it became part of a folder name. No step is
        // made for this entry, hence three steps from four sources, but entry and output stay in
        // the log.
        ZT_Transcode_log::json_add_video_file(
            QStringLiteral("/v/bad.mp4"), QStringLiteral("/x.ztvideo"), QStringLiteral("rec"),
            QStringLiteral("443"), QStringLiteral("a/../b"), QString());

        const QList<ResumeStep> steps = plan_resume();
        QCOMPARE(steps.size(), 3);
        QHash<QString, ResumeStep> by_origin;
        for (const ResumeStep &step : steps)
            by_origin.insert(step.origin, step);
        QCOMPARE(by_origin.value(QStringLiteral("/v/a.mp4")).kind, ResumeStep::Transcode);
        QCOMPARE(by_origin.value(QStringLiteral("/v/a.mp4")).datetime,
                 QStringLiteral("2026-12-26 10:15:00"));
        QCOMPARE(by_origin.value(QStringLiteral("/v/a.mp4")).server.code, QStringLiteral("CODE1"));
        QCOMPARE(by_origin.value(base).kind, ResumeStep::TransmitRecording);
        QCOMPARE(by_origin.value(base).path, base);
        QCOMPARE(by_origin.value(QStringLiteral("/p/Shot.PNG")).kind, ResumeStep::TransmitPicture);
        QCOMPARE(by_origin.value(QStringLiteral("/p/Shot.PNG")).path, QStringLiteral("Shot.PNG"));

        // The log lists the .ztvideo file alone; the .ztseek file beside it must be deleted with
        // it.
        QVERIFY(!QFile::exists(pair));
        QVERIFY(!QFile::exists(server_folder + QStringLiteral("/1_20261226_101500.ztseek")));
        QVERIFY(QFile::exists(mine)); // the operator's recording stays
        QVERIFY(ZT_Transcode_log::waiting_list(QStringLiteral("/v/a.mp4")).isEmpty());
        QVERIFY(ZT_Transcode_log::sources().contains(QStringLiteral("/v/bad.mp4")));
        QCOMPARE(ZT_Transcode_log::waiting_list(QStringLiteral("/v/bad.mp4")),
                 QStringList{QStringLiteral("/x.ztvideo")});
    }
};

// Supplies main() and the application object whose event loop the waiting checks rely on. The moc
// include after it is needed because a class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(TransmissionRulesSuite)
#include "tst_transmission_rules.moc"
