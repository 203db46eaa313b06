/*
 * Checks what the player controller does with a whole day on disk: finding days, listing cameras,
 * building the index, filling the day lists, and opening its integrity, export and picture
 * windows. initTestCase() writes one root with two days, and most tests reach it through query()
 * or open_current(), which wait for the controller's asynchronous answers. The first query of a
 * day without a current index starts a rebuild, and the lists arrive with a query made after it
 * has ended. Long checks and copies are held at a known point by a named pipe in place of a
 * recording, fed by PipeFeeder. Message boxes are closed by ModalAnswerer, without which a test
 * would stay blocked in them.
 */
#include "core/buildsettings.h"
#include "downloads/exportcodec.h"
#include "downloads/popupexport.h"
#include "media/canvas.h"
#include "player/alarmviewer.h"
#include "player/zavevariinferfacecontroller.h"
#include "recordings/index/ztindexcontroller.h"
#include "recordings/index/ztindexmanager.h"
#include "recordings/integritydialog.h"
#include "tests/recordings/integrity_day.h"
#include "tests/recordings/playback_support.h"
#include "tests/support/openssl_tool.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaMethod>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace playback_test;

namespace {

// Has the form of a recording root. The index builder refuses folders with other names, as
// notARecordingRoot() shows.
const QString kRoot = QStringLiteral("orvane_00aa-11bb-22cc-33dd");
const QString kDay1 = QStringLiteral("2024-03-15");
// Later than kDay1, so this is the day get_available_days() selects by itself.
const QString kDay2 = QStringLiteral("2024-03-16");

// Encoded once, on the first call, and shared by the recordings of both days and of the tests with
// their own root.
const TestClip &clip()
{
    static const TestClip c = make_test_clip(QStringLiteral("h264"), 10, 160, 120, 5);
    return c;
}

QDateTime at(const QString &day, int h, int m)
{
    return QDateTime(QDate::fromString(day, QStringLiteral("yyyy-MM-dd")), QTime(h, m));
}

// Writes the file with the openssl tool, so the program's decryption is tested against another
// implementation. The tool takes key and iv as hex: the first 32 bytes of the key text become 64
// digits and the first 16 of the iv text become 32.
bool encrypt_to(const QString &path, const QByteArray &plain)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return kestrova_test::openssl_encrypt_to_file(
        plain, path, buildsettings::encrypt_key_text().left(32).toHex(),
        buildsettings::encrypt_iv_text().left(16).toHex());
}

// Creates missing folders and replaces what the file held. A short write counts as a failure.
// damagedIndexIsRebuilt() relies on the replacing.
bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One JPEG made by ffmpeg, copied under every picture name.
QByteArray jpeg()
{
    // Stays empty when ffmpeg is missing or fails, which initTestCase() turns into a failed run. A
    // later call would then try again.
    static QByteArray bytes;
    if (bytes.isEmpty()) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.jpg"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                      QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("color=c=red:s=64x48"),
                      QStringLiteral("-frames:v"), QStringLiteral("1"), path});
        // Waits at most one minute and also looks at the exit code, since a failed run may leave a
        // partial picture.
        if (ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                bytes = file.readAll();
        }
    }
    return bytes;
}

// Closes every modal box that shows up, keeping its texts.
class ModalAnswerer : public QObject
{
public:
    // Filled in the order in which the boxes appear. Tests clear the lists themselves between two
    // steps.
    QStringList titles;
    QStringList texts;
    ModalAnswerer()
    {
        // A modal box runs an event loop of its own, and this timer keeps firing in it. That is
        // how a box can be closed while the code that opened it is still waiting.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Other modal windows, such as the export dialog, are left open.
            if (!box)
                return;
            // Read before done(), because the box may be gone once its loop has ended.
            titles << box->windowTitle();
            texts << box->text();
            box->done(QMessageBox::Ok);
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

// Feeds a named pipe with its bytes once told (or after a long while, so that no run hangs on
// it): whatever reads the pipe is held in its open or read until then.
class PipeFeeder
{
public:
    // Path and bytes are captured by value, so the thread does not depend on the caller's
    // variables.
    PipeFeeder(const QString &path, const QByteArray &bytes)
        : m_thread([this, path, bytes] { run(path, bytes); })
    {
    }
    ~PipeFeeder()
    {
        // Comes before the join: a test that returns early on a failed check has not fed the pipe
        // yet, and the join would otherwise last until the deadline.
        feed();
        m_thread.join();
    }
    // The thread holds a pointer to this object, so a copy could not take it over.
    PipeFeeder(const PipeFeeder &) = delete;
    PipeFeeder &operator=(const PipeFeeder &) = delete;
    void feed() { m_feed.store(true); }
    // True once the thread has finished its work, also when it gave up without a reader. Tests
    // check that it is false to prove that something is still being held.
    bool fed() const { return m_fed.load(); }

private:
    void run(const QString &path, const QByteArray &bytes)
    {
        // Covers both waits below, the one for a reader and the one for feed(), with one minute in
        // all.
        QDeadlineTimer deadline(60000);
        int fd = -1;
        // Tries until a reader has the pipe open. Once feed() was called, one more failed attempt
        // ends the loop, so the destructor does not wait for a reader that will not come.
        while (fd < 0 && !deadline.hasExpired() && !(m_feed.load() && m_gave_up.load())) {
            // With O_NONBLOCK, opening a pipe for writing fails at once while nobody reads it. A
            // plain open would block here, out of reach of the deadline and of feed().
            fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
                if (m_feed.load())
                    m_gave_up.store(true); // told to feed with no reader: nothing waits on it
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        // From here the reader is past its open and held in its read: the pipe has a writer but no
        // data.
        while (fd >= 0 && !m_feed.load() && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Non-blocking mode is switched off again before writing. A recording can be larger than
        // the pipe's buffer, and write() would then return an error instead of waiting for the
        // reader. Closing the pipe afterwards is what gives the reader its end of file.
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            qsizetype at = 0;
            // One write() may take just a part of the bytes, so the rest follows from where it
            // stopped.
            while (at < bytes.size()) {
                const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
                if (n <= 0)
                    break;
                at += n;
            }
            ::close(fd);
        }
        m_fed.store(true);
    }

    std::atomic<bool> m_feed{false};
    // Used by the thread alone; feed() and fed() do not touch it.
    std::atomic<bool> m_gave_up{false};
    std::atomic<bool> m_fed{false};
    // Declared last on purpose. Members are built in the order of declaration, and the thread
    // starts reading the flags as soon as it is built.
    std::thread m_thread;
};

} // namespace

// The tests share one root, so a test that needs a special day creates its own folder and removes
// it at the end, or works in a temporary root. Index files do stay between tests, which is why
// those that depend on their absence or damage bring that about themselves.
class TestDayQueries : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_root;

    // Writes one recording and returns its path, or an empty one on failure. An empty track list
    // stands for the usual single h264 track.
    QString video(const QString &day, int camera, int h, int m,
                  const QList<RecordingTrack> &tracks = {})
    {
        const QDateTime start = at(day, h, m);
        const QString path = recording_data_path(m_root, camera, start);
        const QList<RecordingTrack> use =
            tracks.isEmpty() ? track(clip(), QStringLiteral("h264")) : tracks;
        return write_recording_pair(path, use, start, 40) ? path : QString();
    }

    // The same text as in the controller's log lines and error texts, which the tests compare with
    // it.
    QString day_folder(const QString &day) const { return m_root + QLatin1Char('/') + day; }

    // Answers the query of the day, waiting for its one signal.
    QStringList query(ZAVevariInferfaceController &c, const QString &day, QString *error = nullptr)
    {
        // Both spies exist before the question is asked, so that no answer can be missed.
        QSignalSpy ready(&c, &ZAVevariInferfaceController::camerasForDateReady);
        QSignalSpy failed(&c, &ZAVevariInferfaceController::camerasForDateError);
        // An answer is dropped when its day is no longer the selected one, so the day has to be
        // selected before it is asked for.
        c.set_selected_date(day);
        c.get_cameras_for_date_async(day);
        // QTRY_VERIFY leaves its function with a plain return, which does not compile in one that
        // returns a list; the lambda gives it a void function to leave. After a timeout query()
        // therefore goes on and returns an empty list, with the failure recorded. The sum must be
        // exactly one: ready or error, not both.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(ready.count() + failed.count() == 1, 10000); }();
        // Emptied on success as well, so a text from an earlier query cannot be taken for this
        // one's.
        if (error)
            *error = failed.isEmpty() ? QString() : failed.first().first().toString();
        return ready.isEmpty() ? QStringList() : ready.first().first().toStringList();
    }

    // A controller on the root whose day index is current.
    void open_current(ZAVevariInferfaceController &c, const QString &day = kDay1)
    {
        // Sets the root folder, which the rebuild needs. It also selects the newest day, hence the
        // explicit choice of the day further down.
        QVERIFY(!c.get_available_days(m_root).isEmpty());
        QSignalSpy generated(&c, &ZAVevariInferfaceController::indexGenerated);
        c.set_selected_date(day);
        c.regenerate_index_for_current_date();
        // A query made before the end of the rebuild would still see the old index and return
        // without the day's lists.
        QTRY_COMPARE_WITH_TIMEOUT(generated.count(), 1, 20000);
        query(c, day);
    }

private slots:
    void initTestCase()
    {
        set_up_suite();
        QVERIFY(m_dir.isValid());
        QVERIFY2(clip().isValid(), qPrintable(clip().error));
        // Makes the picture right away, so that a missing ffmpeg is reported here and not by a
        // test about alarms.
        QVERIFY(!jpeg().isEmpty());
        m_root = m_dir.filePath(kRoot);
        // Day 1: camera 3 at 12:00 and 12:01 and 12:03 (a gap), camera 5 with two streams at
        // 12:00, camera 7 known only from its video at 12:02; camera 9 only in a camera file.
        for (int m : {0, 1, 3})
            QVERIFY(!video(kDay1, 3, 12, m).isEmpty());
        // Camera 5 gets a second stream under the name video2, for the stream list of a playing
        // file.
        QList<RecordingTrack> two = track(clip(), QStringLiteral("h264"));
        two += track(clip(), QStringLiteral("h264"), QStringLiteral("video2"));
        QVERIFY(!video(kDay1, 5, 12, 0, two).isEmpty());
        QVERIFY(!video(kDay1, 7, 12, 2).isEmpty());
        const QString t0 = day_folder(kDay1) + QStringLiteral("/120000/");
        QVERIFY(encrypt_to(t0 + "3_cam.ztnfo", R"({"cam_id":3,"cam_name":"Entrée"})"));
        QVERIFY(encrypt_to(t0 + "5_cam.ztnfo", R"({"cam_id":5,"cam_name":"Quai"})"));
        // Camera 9 has a name but no recording, so it shows up among the cameras with empty lists.
        QVERIFY(encrypt_to(t0 + "9_cam.ztnfo", R"({"cam_id":9,"cam_name":"Réserve"})"));
        // A damaged camera file adds nothing.
        QVERIFY(write_bytes(t0 + "4_cam.ztnfo", "not encrypted"));
        // Alarms: a pair, a thumbnail alone, a picture alone, one of another camera.
        for (const char *name : {"3_17_20240315_120030.jpg", "3_17_20240315_120030-thumb.jpg",
                                 "3_18_20240315_120040-thumb.jpg", "3_19_20240315_120050.jpg",
                                 "5_20_20240315_120010.jpg"})
            QVERIFY(write_bytes(t0 + name, jpeg()));
        // Previews, one with no valid time.
        for (const char *name : {"3_20240315_120000_preview.jpg", "5_20240315_120000_preview.jpg",
                                 "3_20240315_996000_preview.jpg"})
            QVERIFY(write_bytes(t0 + name, jpeg()));
        // The other preview suffix, and in the folder of another minute. Both kinds belong in the
        // same list: dayLists() expects this one at 43260000 ms for camera 3.
        QVERIFY(
            write_bytes(day_folder(kDay1) + "/120100/3_20240315_120100_videopreview.jpg", jpeg()));
        // Tags: camera 3, camera 5, no JSON object, not decryptable.
        QVERIFY(encrypt_to(t0 + "a.zttag", R"({"tag_cam_id":3,"tag_datetime":"20240315120030",)"
                                           R"("tag_name":"Porte","tag_description":"ouverte"})"));
        QVERIFY(encrypt_to(t0 + "b.zttag", R"({"tag_cam_id":5,"tag_datetime":"20240315120010",)"
                                           R"("tag_name":"Quai","tag_description":""})"));
        // Decrypts well but holds an array rather than an object, while the next file cannot be
        // decrypted at all. Each of them costs one error line and adds no tag.
        QVERIFY(encrypt_to(t0 + "c.zttag", "[1, 2]"));
        QVERIFY(write_bytes(t0 + "d.zttag", "garbage"));
        // Audio of two cameras.
        QVERIFY(write_bytes(t0 + "3_20240315_120000.ztaudio", "a"));
        // Video is indexed as a pair of data and seek file, and the audio is laid out the same
        // way, so each audio file gets its partner.
        QVERIFY(write_bytes(t0 + "3_20240315_120000.ztaudioseek", "s"));
        QVERIFY(write_bytes(t0 + "5_20240315_120000.ztaudio", "a"));
        QVERIFY(write_bytes(t0 + "5_20240315_120000.ztaudioseek", "s"));
        // Day 2: camera 3 at 00:00 and 23:59.
        QVERIFY(!video(kDay2, 3, 0, 0).isEmpty());
        // The two ends of a day, 00:00 and 23:59, and the two files that damagedIndexIsRebuilt()
        // counts.
        QVERIFY(!video(kDay2, 3, 23, 59).isEmpty());
        QVERIFY(encrypt_to(day_folder(kDay2) + "/000000/3_cam.ztnfo",
                           R"({"cam_id":3,"cam_name":"Entrée"})"));
        // Folders that are no days.
        QDir().mkpath(m_root + QStringLiteral("/notes"));
        // Looks like a date but is none, so availableDays() must not list it.
        QDir().mkpath(m_root + QStringLiteral("/2024-02-31"));
    }
    // The log belongs to the process, so lines of earlier tests and rows are dropped before each
    // one.
    void init() { clear_log(); }

    void availableDays_data()
    {
        // An empty text, "url", "notes" and "file" are keywords that the test turns into paths;
        // another text is used as it is.
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QStringList>("days");
        QTest::addColumn<QString>("line");
        const QStringList both = {kDay1, kDay2};
        QTest::newRow("path") << QString() << both << "available day append 2024-03-16";
        QTest::newRow("file url") << QStringLiteral("url") << both
                                  << "get available days :: in directory file://";
        // There is no space between the path and "is": the line is compared as the controller
        // writes it.
        QTest::newRow("missing") << QStringLiteral("/none/here") << QStringList()
                                 << "get available days :: /none/hereis not a directory";
        // The folder exists but has no day in it. That ends in the same box as a missing folder,
        // with another log line.
        QTest::newRow("no day") << QStringLiteral("notes") << QStringList()
                                << "get available days :: in directory ";
        QTest::newRow("a file") << QStringLiteral("file") << QStringList() << "is not a directory";
    }
    void availableDays()
    {
        QFETCH(QString, argument);
        QFETCH(QStringList, days);
        QFETCH(QString, line);
        const QString file = m_dir.filePath(QStringLiteral("plain.txt"));
        QVERIFY(write_bytes(file, "x"));
        QString path = argument;
        if (argument.isEmpty())
            path = m_root;
        else if (argument == QLatin1String("url"))
            path = QUrl::fromLocalFile(m_root).toString();
        else if (argument == QLatin1String("notes"))
            path = m_root + QStringLiteral("/notes");
        else if (argument == QLatin1String("file"))
            path = file;
        ZAVevariInferfaceController c;
        // Not a real day: it shows whether a search without result leaves the selection alone.
        c.set_selected_date(QStringLiteral("kept"));
        // Has to exist before the call, because the "Attention" box would block it.
        ModalAnswerer answers;
        QCOMPARE(c.get_available_days(path), days);
        QVERIFY2(has_log(line), qPrintable(line));
        if (days.isEmpty()) {
            QCOMPARE(answers.titles, QStringList{QStringLiteral("Attention")});
            QVERIFY(answers.texts.first().startsWith(
                QStringLiteral("Aucun enregistrement trouvé dans le dossier ")));
            QCOMPARE(c.selected_date(), QStringLiteral("kept"));
        } else {
            QVERIFY(answers.titles.isEmpty());
            // The newest of the days found becomes the selected one.
            QCOMPARE(c.selected_date(), kDay2);
            // A file URL is reduced to a plain path, so both forms of the argument lead to the
            // same root.
            QCOMPARE(c.root_directory(), m_root);
        }
        // An empty argument (a cancelled choice) clears the folder and the day, with no box.
        answers.titles.clear();
        QVERIFY(c.get_available_days(QString()).isEmpty());
        QVERIFY(c.root_directory().isEmpty());
        QVERIFY(c.selected_date().isEmpty());
        QVERIFY(c.selected_camera().isEmpty());
        QVERIFY(c.day_video_files().isEmpty());
        QCoreApplication::processEvents();
        QVERIFY(answers.titles.isEmpty());
    }

    void staleIndexRebuildsOnceThenListsArrive()
    {
        // Each case starts without index of the day.
        QDir(m_root + QStringLiteral("/.ztindex/") + kDay1).removeRecursively();
        // The index lives in two places, a folder under .ztindex in the root and index.ztnfo in
        // the day itself. Both have to go for the day to count as not indexed.
        QFile::remove(day_folder(kDay1) + QStringLiteral("/index.ztnfo"));
        ZAVevariInferfaceController c;
        QSignalSpy starts(&c, &ZAVevariInferfaceController::startIndexGeneration);
        QSignalSpy generated(&c, &ZAVevariInferfaceController::indexGenerated);
        c.get_available_days(m_root);
        // The camera files: names of 3, 5 and 9; no video listed yet, so no camera 7.
        QCOMPARE(query(c, kDay1), (QStringList{"Entrée", "Quai", "Réserve"}));
        // The rebuild was started by the query, without a call for it.
        QCOMPARE(starts.count(), 1);
        // The first answer comes from the camera files alone; the recordings are listed once the
        // index is there.
        QVERIFY(c.day_video_files().isEmpty());
        QVERIFY(has_log("start regenerate index for current date :: " + day_folder(kDay1)));
        QVERIFY(QFileInfo(day_folder(kDay1) + "/index.ztnfo").size() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(generated.count(), 1, 20000);
        QVERIFY(has_log("finished regenerate index for current date :: " + day_folder(kDay1)));
        clear_log();
        // The page asks again: lists from the index, no second rebuild.
        QCOMPARE(query(c, kDay1), (QStringList{"Entrée", "Quai", "Camera 7", "Réserve"}));
        QCOMPARE(starts.count(), 1);
        QVERIFY(has_log("init day video list :: get values from index"));
        QVERIFY(has_log("init day video list :: media file parsed in "));
        QVERIFY(has_log("get cameras for date :: ztnfo index path "));
        // Three files of camera 3 and one each of cameras 5 and 7.
        QCOMPARE(c.day_video_files().size(), 5);
        QCOMPARE(c.camera_names().value(7), QStringLiteral("Camera 7"));
    }

    void dayLists_data()
    {
        QTest::addColumn<QString>("camera");
        // Milliseconds since midnight: 12:00 is 43200 s, so 43200000, and each further minute adds
        // 60000. 12:03 is therefore 43380000, with the gap of 12:02 between.
        QTest::addColumn<QList<qint64>>("starts");
        QTest::addColumn<QStringList>("alarms");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QList<int>>("previewMs");
        // Three alarms out of four pictures, because a picture and its thumbnail make one alarm.
        // Of the three previews that start with 3_, the one at 996000 is left out, since hour 99
        // is no time.
        QTest::newRow("camera 3") << "Entrée" << QList<qint64>{43200000, 43260000, 43380000}
                                  << QStringList{"3_17_20240315_120030", "3_18_20240315_120040",
                                                 "3_19_20240315_120050"}
                                  << QStringList{"Porte"} << QList<int>{43200000, 43260000};
        QTest::newRow("camera 5") << "Quai" << QList<qint64>{43200000}
                                  << QStringList{"5_20_20240315_120010"} << QStringList{"Quai"}
                                  << QList<int>{43200000};
        QTest::newRow("camera 7") << "Camera 7" << QList<qint64>{43320000} << QStringList()
                                  << QStringList() << QList<int>();
        // A known camera without recordings and an unknown name look the same here: empty lists
        // and no error.
        QTest::newRow("no video") << "Réserve" << QList<qint64>() << QStringList() << QStringList()
                                  << QList<int>();
        QTest::newRow("unknown") << "Nobody" << QList<qint64>() << QStringList() << QStringList()
                                 << QList<int>();
    }
    void dayLists()
    {
        QFETCH(QString, camera);
        QFETCH(QList<qint64>, starts);
        QFETCH(QStringList, alarms);
        QFETCH(QStringList, tags);
        QFETCH(QList<int>, previewMs);
        ZAVevariInferfaceController c;
        open_current(c);
        c.set_selected_camera(camera);
        QCOMPARE(c.day_timestamp_list(), starts);
        // The last four characters, ".jpg", are cut off. The alarm that has just a thumbnail still
        // gives 3_18_20240315_120040, so its "filename" does not carry the "-thumb" part.
        QStringList alarmNames;
        for (const QVariant &v : c.day_alarm_list_string())
            alarmNames << v.toMap().value("filename").toString().chopped(4);
        QCOMPARE(alarmNames, alarms);
        QStringList tagNames;
        for (const QVariant &v : c.day_tags_list_string())
            tagNames << v.toMap().value("tag_name").toString();
        QCOMPARE(tagNames, tags);
        QList<int> ms;
        for (const QVariant &v : c.day_preview_list_string())
            ms << v.toMap().value("ms").toInt();
        QCOMPARE(ms, previewMs);
        // Every camera's audio, whatever the selection.
        QCOMPARE(c.day_audio_list_string().size(), 2);
    }

    void alarmTagAndPreviewMaps()
    {
        ZAVevariInferfaceController c;
        open_current(c);
        c.set_selected_camera(QStringLiteral("Entrée"));
        const QString t0 = day_folder(kDay1) + QStringLiteral("/120000/");
        const QVariantList alarms = c.day_alarm_list_string();
        QCOMPARE(alarms.size(), 3);
        const QVariantMap pair = alarms[0].toMap();
        QCOMPARE(pair.value("image").toString(), t0 + "3_17_20240315_120030.jpg");
        QCOMPARE(pair.value("thumbnail").toString(), t0 + "3_17_20240315_120030-thumb.jpg");
        QCOMPARE(pair.value("cameraId").toString(), QStringLiteral("3"));
        QCOMPARE(pair.value("alarmId").toString(), QStringLiteral("17"));
        QCOMPARE(pair.value("datetime").toString(), QStringLiteral("20240315120030"));
        QCOMPARE(pair.value("type").toString(), QStringLiteral("20240315120030"));
        QCOMPARE(pair.value("severity").toString(), QStringLiteral("medium"));
        // A missing half is left out of the map rather than given as an empty path, so the page
        // can test for the key.
        QVERIFY(!alarms[1].toMap().contains("image"));
        QVERIFY(!alarms[2].toMap().contains("thumbnail"));
        // The lookup goes by the alarm's date and time text, the one in the "datetime" field.
        QCOMPARE(c.get_alarm_thumbnail_path("20240315120030"),
                 t0 + "3_17_20240315_120030-thumb.jpg");
        // This alarm exists but has no thumbnail. An unknown time and an alarm of another camera
        // give the same empty path.
        QCOMPARE(c.get_alarm_thumbnail_path("20240315120050"), QString());
        QCOMPARE(c.get_alarm_thumbnail_path("20240315120010"), QString()); // camera 5's

        // The counts below must belong to a single call of day_tags_list_string().
        clear_log();
        const QVariantList tags = c.day_tags_list_string();
        QCOMPARE(tags.size(), 1);
        const QVariantMap tag = tags[0].toMap();
        QCOMPARE(tag.value("tag_datetime").toString(), QStringLiteral("20240315120030"));
        QCOMPARE(tag.value("tag_description").toString(), QStringLiteral("ouverte"));
        QCOMPARE(tag.value("tag_cam_id").toInt(), 3);
        // One line each for the array in c.zttag and for d.zttag, which does not decrypt.
        QCOMPARE(log_count("Erreur de parsing JSON:"), 2);
        // One line for each of the four tag files: the values are logged before camera and format
        // are sorted out.
        QCOMPARE(log_count("day_tags_list_string :: json value "), 4);

        const QVariantMap preview = c.day_preview_list_string()[0].toMap();
        QCOMPARE(preview.value("id").toInt(), 3);
        QCOMPARE(preview.value("date").toString(), QStringLiteral("20240315"));
        // The preview is given as a URL, unlike the alarm pictures, which are plain paths.
        QCOMPARE(QUrl(preview.value("url").toString()).toLocalFile(),
                 t0 + "3_20240315_120000_preview.jpg");
    }

    void queriedDayPlays()
    {
        ZAVevariInferfaceController c;
        open_current(c);
        Receiver receiver(c.reader());
        c.set_selected_camera(QStringLiteral("Quai"));
        // 43230 s after midnight is 12:00:30, in the only file of camera 5.
        c.set_ztstream_reader_read_timestamp(QStringLiteral("43230000"));
        QCOMPARE(c.play_state(), 1);
        QVERIFY(c.current_file().endsWith("/120000/5_20240315_120000.ztvideo"));
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.shown.isEmpty(), 5000);
        // The streams of the file become known while it is being read, so they are waited for like
        // the frames.
        QTRY_VERIFY_WITH_TIMEOUT(!c.get_videostreams_list().isEmpty(), 5000);
        // Camera 7, known from its video only, plays too.
        c.set_selected_camera(QStringLiteral("Camera 7"));
        // Given as a full timestamp, five seconds into the 12:02 file.
        c.set_ztstream_reader_read_timestamp(QStringLiteral("20240315120205"));
        QVERIFY(c.current_file().endsWith("/120200/7_20240315_120200.ztvideo"));
    }

    void queryErrors_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("day");
        // The "@" in the texts stands for the root folder, which the test fills in. A row with an
        // empty root leaves the controller without one.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("line");
        QTest::newRow("no root") << "" << kDay1 << "Le répertoire principal est vide."
                                 << "[WARN] ZAVevari Interface Controller :: get cameras for date "
                                    ":: main directory empty";
        QTest::newRow("missing day") << "root"
                                     << "2024-01-01"
                                     << "Le dossier @/2024-01-01 n'existe pas."
                                     << "date directory @/2024-01-01 do not exist";
        QTest::newRow("no day") << "root"
                                << ""
                                << "Aucun jour sélectionné."
                                << "[WARN] ZAVevari Interface Controller :: get cameras for date "
                                   ":: no day selected";
        QTest::newRow("empty day") << "root"
                                   << "2024-01-02"
                                   << "Aucun enregistrement trouvé dans le dossier @/2024-01-02"
                                   << "date directory @/2024-01-02 empty";
    }
    void queryErrors()
    {
        QFETCH(QString, root);
        QFETCH(QString, day);
        QFETCH(QString, error);
        QFETCH(QString, line);
        error.replace('@', m_root);
        line.replace('@', m_root);
        // This day exists but holds nothing, which is an error of its own, different from a day
        // that does not exist.
        QDir().mkpath(day_folder(QStringLiteral("2024-01-02")));
        ZAVevariInferfaceController c;
        if (!root.isEmpty())
            c.get_available_days(m_root);
        // Names left from an earlier day. An error must clear them, or the page would show cameras
        // of a day it could not open.
        c.set_camera_names({{1, QStringLiteral("old")}});
        QString got;
        QCOMPARE(query(c, day, &got), QStringList());
        QCOMPARE(got, error);
        QVERIFY2(has_log(line), qPrintable(line));
        QVERIFY(c.camera_names().isEmpty());
        QVERIFY(c.day_video_files().isEmpty());
        // An error stops before the index: no rebuild is started for a day that cannot be read.
        QVERIFY(!c.index_controller());
        QDir(day_folder(QStringLiteral("2024-01-02"))).removeRecursively();
    }

    void dayWithoutVideoFailsOnceAndStops()
    {
        const QString day = QStringLiteral("2024-01-03");
        // The folder and the text file keep the day from being empty, so the query passes its
        // checks and gets as far as the index.
        QDir().mkpath(day_folder(day) + QStringLiteral("/120000"));
        QVERIFY(write_bytes(day_folder(day) + "/120000/notes.txt", "x"));
        ZAVevariInferfaceController c;
        c.get_available_days(m_root);
        QSignalSpy starts(&c, &ZAVevariInferfaceController::startIndexGeneration);
        QSignalSpy failed(&c, &ZAVevariInferfaceController::indexFailed);
        QSignalSpy generated(&c, &ZAVevariInferfaceController::indexGenerated);
        // The failed rebuild opens a box before it emits indexFailed, so without this object the
        // signal would not come.
        ModalAnswerer answers;
        QString error;
        QCOMPARE(query(c, day, &error), QStringList());
        // Finding no camera is an answer, not an error: the ready signal comes with an empty list.
        QVERIFY(error.isEmpty());
        QVERIFY(has_log("get cameras for date :: no camera found"));
        QCOMPARE(starts.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        QCOMPARE(answers.titles, QStringList{QStringLiteral("Attention")});
        QVERIFY(answers.texts.first().startsWith(
            QStringLiteral("Aucun enregistrement trouvé dans le dossier ") + day_folder(day)));
        QVERIFY(has_log("failed to regenerate index for current date :: " + day_folder(day)));
        // The batch still ends, and the page asks again on that.
        QTRY_COMPARE_WITH_TIMEOUT(generated.count(), 1, 20000);
        // The same stale snapshot asks for no second rebuild; its answer still comes.
        QCOMPARE(query(c, day, &error), QStringList());
        // Without this limit the page would loop, since it asks again after each rebuild and the
        // rebuild cannot succeed.
        QCOMPARE(starts.count(), 1);
        QVERIFY(has_log("already rebuilt for this snapshot"));
        // A change of the day is a new snapshot: one more rebuild.
        QDir().mkpath(day_folder(day) + QStringLiteral("/120100"));
        query(c, day, &error);
        QCOMPARE(starts.count(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 20000);
        QDir(day_folder(day)).removeRecursively();
    }

    void damagedIndexIsRebuilt()
    {
        ZAVevariInferfaceController c;
        open_current(c, kDay2);
        // The path is asked from the index manager, so the test damages the file the controller
        // really reads.
        const QString index = ZTIndexManager::index_file_path(QFileInfo(day_folder(kDay2)));
        QVERIFY(QFileInfo::exists(index));
        QVERIFY(write_bytes(index, "{ damaged"));
        QSignalSpy starts(&c, &ZAVevariInferfaceController::startIndexGeneration);
        QSignalSpy generated(&c, &ZAVevariInferfaceController::indexGenerated);
        // A damaged index is treated like a missing one: the name comes from the camera file, and
        // a rebuild starts in the background.
        QCOMPARE(query(c, kDay2), QStringList{"Entrée"});
        QCOMPARE(starts.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(generated.count(), 1, 20000);
        // The second query reads the new index. It brings both recordings and starts no further
        // rebuild.
        query(c, kDay2);
        QCOMPARE(c.day_video_files().size(), 2);
        QCOMPARE(starts.count(), 1);
    }

    void answerOfAnotherDayIsDropped()
    {
        ZAVevariInferfaceController c;
        // Both days get a current index first, so neither of the two queries below starts a
        // rebuild that would add signals and log lines.
        open_current(c, kDay2);
        open_current(c, kDay1);
        QSignalSpy ready(&c, &ZAVevariInferfaceController::camerasForDateReady);
        // Two queries in flight; the page has moved on to day 2 before either answers.
        c.set_selected_date(kDay1);
        c.get_cameras_for_date_async(kDay1);
        c.set_selected_date(kDay2);
        c.get_cameras_for_date_async(kDay2);
        QTRY_VERIFY_WITH_TIMEOUT(has_log("dropped, selection is " + day_folder(kDay2)), 10000);
        // One ready signal for two queries: the dropped answer reaches neither the page nor the
        // controller's lists, which the loop below checks by the folder of each file.
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 10000);
        QCOMPARE(ready.first().first().toStringList(), QStringList{"Entrée"});
        for (const QFileInfo &f : c.day_video_files())
            QVERIFY(f.absoluteFilePath().startsWith(day_folder(kDay2)));
    }

    void answerAfterThePlayerIsGone()
    {
        // On the heap, so that it can be deleted while its query is still running. The answer then
        // has to find out that nobody is left to take it.
        auto *c = new ZAVevariInferfaceController;
        c->get_available_days(m_root);
        c->set_selected_date(kDay1);
        c->get_cameras_for_date_async(kDay1);
        delete c;
        QTRY_VERIFY_WITH_TIMEOUT(has_log("dropped, the player is gone"), 10000);
    }

    void notARecordingRoot()
    {
        // The same day under a folder not named as a recording root: days and cameras are
        // listed, but no file passes as the camera's video.
        QTemporaryDir other;
        // A name that does not have the form of a recording root, unlike kRoot.
        const QString root = other.filePath(QStringLiteral("recordings"));
        const QDateTime start = at(kDay1, 12, 0);
        QVERIFY(write_recording_pair(recording_data_path(root, 3, start),
                                     track(clip(), QStringLiteral("h264")), start, 40));
        ZAVevariInferfaceController c;
        QCOMPARE(c.get_available_days(root), QStringList{kDay1});
        QSignalSpy failed(&c, &ZAVevariInferfaceController::indexFailed);
        ModalAnswerer answers;
        // No camera file was written here and the index cannot be built, so no camera comes back,
        // although a video is on disk.
        QCOMPARE(query(c, kDay1), QStringList{});
        // The index builder refuses a folder that is no recording root.
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        c.set_selected_camera(QStringLiteral("Camera 3"));
        QVERIFY(c.day_timestamp_list().isEmpty());
    }

    void rebuildRequests()
    {
        ZAVevariInferfaceController c;
        c.get_available_days(m_root);
        QSignalSpy starts(&c, &ZAVevariInferfaceController::startIndexGeneration);
        QSignalSpy generated(&c, &ZAVevariInferfaceController::indexGenerated);
        QSignalSpy failed(&c, &ZAVevariInferfaceController::indexFailed);
        // A day of the root that fails would report in an "Attention" box.
        ModalAnswerer answers;
        c.regenerate_index();
        // The spy still counts two starts, because the signal is emitted before the refusal. Just
        // one of them leads to indexGenerated.
        c.regenerate_index(); // refused while the first runs
        QCOMPARE(starts.count(), 2);
        QVERIFY(has_log("start regenerate full index :: " + m_root));
        QTRY_COMPARE_WITH_TIMEOUT(generated.count(), 1, 20000);
        QVERIFY(has_log("Une indexation est déjà en cours"));
        // Each error was shown, then reported.
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), answers.titles.size(), 5000);
        c.set_selected_date(kDay2);
        c.regenerate_index_for_current_date();
        QTRY_COMPARE_WITH_TIMEOUT(generated.count(), 2, 20000);
        // The first request was a full one: its reactions name no day.
        QVERIFY(!has_log("finished regenerate index for current date"));
        // Checked again after the log, to show that the second rebuild ended with one signal.
        QCOMPARE(generated.count(), 2);

        // Nothing selected: nothing is rebuilt, "/" least of all.
        clear_log();
        // Has neither root nor day. Both requests must end in a warning, without even creating the
        // index controller.
        ZAVevariInferfaceController none;
        QSignalSpy noneStarts(&none, &ZAVevariInferfaceController::startIndexGeneration);
        none.regenerate_index_for_current_date();
        none.regenerate_index();
        QCOMPARE(noneStarts.count(), 0);
        QVERIFY(!none.index_controller());
        QVERIFY(!has_log("start regenerate"));
        QVERIFY(has_log("[WARN] ZAVevari Interface Controller :: regenerate index for current "
                        "date :: no day selected, nothing done"));
        QVERIFY(has_log("[WARN] ZAVevari Interface Controller :: regenerate full index :: no "
                        "folder selected, nothing done"));
    }

    void integrityCheckOpensOneDialog()
    {
        QTemporaryDir target;
        // The day is built under a root of the proper name, in a folder of its own, because the
        // check goes through the files of the whole day.
        integrity_day::Day day(target.path() + QLatin1Char('/') + kRoot);
        QVERIFY(day.add(QStringLiteral("120000"), QStringLiteral("1_20260301_120000.ztvideo"), 5000,
                        1));
        QVERIFY(day.add(QStringLiteral("120100"), QStringLiteral("1_20260301_120100.ztvideo"), 7000,
                        2));
        ZAVevariInferfaceController c;
        QCOMPARE(c.get_available_days(day.target), QStringList{integrity_day::kDay});
        // Counted before the check, so that the comparison below shows one new window and not two.
        const int windows = QApplication::topLevelWidgets().size();
        c.check_integrity();
        // A QPointer turns null when the dialog is deleted, which is what the test waits for at
        // the end.
        QPointer<IntegrityDialog> dialog = c.integrity_dialog();
        QVERIFY(dialog);
        c.check_integrity();
        QCOMPARE(c.integrity_dialog(), dialog.data());
        QCOMPARE(QApplication::topLevelWidgets().size(), windows + 1);
        // The label is tested for null before its text is read, as it may not be there when the
        // wait begins.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->status_label() &&
                                     dialog->status_label()->text() ==
                                         QStringLiteral("État de la vérification d'intégrité : OK"),
                                 10000);
        dialog->button()->click(); // closes the finished dialog
        QVERIFY(has_log("integrity check done"));
        // The controller lets go of the dialog at once, while the deletion itself follows later
        // through the event loop.
        QVERIFY(!c.integrity_dialog());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 5000);
        // And a new check may start.
        c.check_integrity();
        QVERIFY(c.integrity_dialog());
        c.integrity_dialog()->close();
        QVERIFY(!c.integrity_dialog());
    }

    void runningIntegrityCheckIsNeitherHiddenNorDoubled_data()
    {
        // Escape reaches a dialog through its key handling and close() through its close event.
        // Both have to be refused while the check is running.
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("close") << false;
    }
    void runningIntegrityCheckIsNeitherHiddenNorDoubled()
    {
        QFETCH(bool, escape);
        QTemporaryDir target;
        integrity_day::Day day(target.path() + QLatin1Char('/') + kRoot);
        QVERIFY(day.add(QStringLiteral("120000"), QStringLiteral("1_20260301_120000.ztvideo"), 5000,
                        1));
        QVERIFY(day.add(QStringLiteral("120100"), QStringLiteral("1_20260301_120100.ztvideo"), 7000,
                        2));
        // The second file becomes a pipe the test feeds with the same bytes; a third file not in
        // "hash.json" keeps the count right (a pipe is not counted).
        const QString held = day.entries[1].absolute;
        QFile data(held);
        QVERIFY(data.open(QIODevice::ReadOnly));
        // Read before the file is replaced by the pipe. Fed back unchanged, these bytes make the
        // check end with OK.
        const QByteArray bytes = data.readAll();
        data.close();
        QVERIFY(QFile::remove(held));
        // From here a read of this path waits until the feeder writes.
        QCOMPARE(::mkfifo(QFile::encodeName(held).constData(), 0600), 0);
        QVERIFY(
            integrity_day::write_file(day.folder + "/120200/1_20260301_120200.ztvideo", 100, 3));
        PipeFeeder feeder(held, bytes);

        ZAVevariInferfaceController c;
        QCOMPARE(c.get_available_days(day.target), QStringList{integrity_day::kDay});
        c.check_integrity();
        QPointer<IntegrityDialog> dialog = c.integrity_dialog();
        QVERIFY(dialog);
        // The key press below needs a window that is really shown.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // The button says "Arrêter" while the check is running, so this is the moment to try to
        // close it.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->button()->text(), QStringLiteral("Arrêter"), 10000);
        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QVERIFY(!dialog->close());
        QCoreApplication::processEvents();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(c.integrity_dialog(), dialog.data());
        // The player's check button again: still the one check.
        c.check_integrity();
        QCOMPARE(c.integrity_dialog(), dialog.data());
        // Counts the starts in the log: the second request shows the running check instead of
        // beginning another.
        QCOMPARE(log_count(QStringLiteral("[INFO] Integrity check :: start")), 1);

        feeder.feed();
        QTRY_VERIFY_WITH_TIMEOUT(dialog->status_label()->text() ==
                                     QStringLiteral("État de la vérification d'intégrité : OK"),
                                 30000);
        // The button changes its meaning with the end of the check, from stopping to closing.
        QCOMPARE(dialog->button()->text(), QStringLiteral("Fermer"));
        QCOMPARE(log_count(QStringLiteral("[INFO] Integrity check :: start")), 1);
        // Once ended, the dialog closes as before.
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 5000);
        QVERIFY(!c.integrity_dialog());
    }

    void integrityCheckOfAVanishedDialogStopsAndBlocksNoLonger()
    {
        QTemporaryDir target;
        integrity_day::Day day(target.path() + QLatin1Char('/') + kRoot);
        QVERIFY(day.add(QStringLiteral("120000"), QStringLiteral("1_20260301_120000.ztvideo"), 5000,
                        1));
        QVERIFY(day.add(QStringLiteral("120100"), QStringLiteral("1_20260301_120100.ztvideo"), 7000,
                        2));
        // The first file this time: the check is held at its beginning, and the stop request has
        // to take effect after it is let go.
        const QString held = day.entries[0].absolute;
        QFile data(held);
        QVERIFY(data.open(QIODevice::ReadOnly));
        const QByteArray bytes = data.readAll();
        data.close();
        QVERIFY(QFile::remove(held));
        QCOMPARE(::mkfifo(QFile::encodeName(held).constData(), 0600), 0);
        QVERIFY(
            integrity_day::write_file(day.folder + "/120200/1_20260301_120200.ztvideo", 100, 3));
        PipeFeeder feeder(held, bytes);

        ZAVevariInferfaceController c;
        c.get_available_days(day.target);
        c.check_integrity();
        // Kept as a QPointer, since the dialog is deleted under the controller's eyes and the
        // variable is used again later for a new one.
        QPointer<IntegrityDialog> dialog = c.integrity_dialog();
        QTRY_COMPARE_WITH_TIMEOUT(dialog->button()->text(), QStringLiteral("Arrêter"), 10000);
        // The dialog goes anyway: its check is told to stop, and no second one starts meanwhile.
        delete dialog.data();
        QVERIFY(!c.integrity_dialog());
        // Deleting the dialog tells the check to stop, but its thread is still held in the pipe.
        QVERIFY(has_log(QStringLiteral("[INFO] Integrity check :: stopped by user")));
        c.check_integrity();
        // The check belongs to a thread that outlives its dialog, so no dialog does not mean no
        // check. A second one is refused until the first has ended.
        QVERIFY(!c.integrity_dialog());
        QVERIFY(has_log(QStringLiteral("integrity check :: a check is still running, no second "
                                       "check")));
        feeder.feed();
        // A stopped check must not report a confirmed result, even though the file it was reading
        // turned out complete.
        QTRY_VERIFY_WITH_TIMEOUT(has_log(QStringLiteral("INTEGRITY NOT CONFIRMED")), 30000);
        // Once it has ended, a new check starts, on plain files again.
        QVERIFY(QFile::remove(held));
        // The same bytes as before, now as a plain file again.
        QVERIFY(write_bytes(held, bytes));
        // This file made up for the pipe in the count. With the plain file back there would be one
        // too many.
        QVERIFY(QFile::remove(day.folder + "/120200/1_20260301_120200.ztvideo"));
        // The comma expression asks again on each poll. The controller may learn of the end a
        // little after the log line, and until then it refuses; the polling stops as soon as a
        // dialog exists.
        QTRY_VERIFY_WITH_TIMEOUT((c.check_integrity(), c.integrity_dialog() != nullptr), 10000);
        dialog = c.integrity_dialog();
        QTRY_VERIFY_WITH_TIMEOUT(dialog->status_label() &&
                                     dialog->status_label()->text() ==
                                         QStringLiteral("État de la vérification d'intégrité : OK"),
                                 30000);
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 5000);
    }

    void integrityCheckOutlivesThePlayer()
    {
        QTemporaryDir target;
        integrity_day::Day day(target.path() + QLatin1Char('/') + kRoot);
        QVERIFY(day.add(QStringLiteral("120000"), QStringLiteral("1_20260301_120000.ztvideo"), 5000,
                        1));
        auto *c = new ZAVevariInferfaceController;
        c->get_available_days(day.target);
        c->check_integrity();
        QPointer<IntegrityDialog> dialog = c->integrity_dialog();
        delete c;
        // The dialog is not a child of the player, so it survives it and can still be closed and
        // deleted by itself.
        QVERIFY(dialog);
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 5000);
    }

    void qmlContract()
    {
        // The page's QML reaches the controller by these names, in this order.
        const QStringList expected = {"dataChanged()",
                                      "timeChanged()",
                                      "startRead()",
                                      "stopRead()",
                                      "startIndexGeneration()",
                                      "indexGenerated()",
                                      "indexFailed()",
                                      "updateStreams()",
                                      "camerasForDateReady(QStringList)",
                                      "camerasForDateError(QString)",
                                      "set_next_file()",
                                      "set_previous_file()",
                                      "setTime(QTime)",
                                      "recv_available_videostream(QStringList)",
                                      "integrity_check_done()",
                                      "video_export_end()",
                                      "get_available_days(QString)",
                                      "selected_date()",
                                      "selected_camera()",
                                      "get_cameras_for_date_async(QString)",
                                      "set_selected_camera(QString)",
                                      "set_selected_date(QString)",
                                      "day_timestamp_list()",
                                      "day_alarm_list_string()",
                                      "day_tags_list_string()",
                                      "day_audio_list_string()",
                                      "day_preview_list_string()",
                                      "set_ztstream_reader_read_timestamp(QString)",
                                      "get_current_read_time_is_ms()",
                                      "pause_button()",
                                      "start_button()",
                                      "snapshot_full_button()",
                                      "snapshot_button()",
                                      "previous_frame_button()",
                                      "next_frame_button()",
                                      "set_playback_rate(int)",
                                      "check_integrity()",
                                      "video_export()",
                                      "get_alarm_thumbnail_path(QString)",
                                      "get_videostreams_list()",
                                      "set_selected_videostream(int)",
                                      "open_alarm_popup(QString)",
                                      "regenerate_index()",
                                      "regenerate_index_for_current_date()",
                                      "is_orvane_directory(QString)"};
        // moc lists signals first, then slots, then invokable methods, each in the order of their
        // declaration. Moving a declaration therefore breaks this test as much as renaming it.
        const QMetaObject &meta = ZAVevariInferfaceController::staticMetaObject;
        QStringList got;
        // Starts at methodOffset() to leave out what comes from the base class.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
            got << QString::fromLatin1(meta.method(i).methodSignature());
        QCOMPARE(got, expected);
        // The class adds no property of its own: the page reads values through methods.
        QCOMPARE(meta.propertyCount(), meta.propertyOffset());
        // The three borders of the list: index 9 is the last signal, 15 the last slot and 16 the
        // first invokable method.
        QCOMPARE(meta.method(meta.methodOffset() + 9).methodType(), QMetaMethod::Signal);
        QCOMPARE(meta.method(meta.methodOffset() + 15).methodType(), QMetaMethod::Slot);
        QCOMPARE(meta.method(meta.methodOffset() + 16).methodType(), QMetaMethod::Method);
        // Index 22 is day_timestamp_list(). Its return type is checked as text because signatures
        // leave return types out.
        QCOMPARE(QString(meta.method(meta.methodOffset() + 22).typeName()),
                 QStringLiteral("QList<qint64>"));
    }

    void pictureWindows()
    {
        ZAVevariInferfaceController c;
        open_current(c);
        c.set_selected_camera(QStringLiteral("Quai"));
        const int windows = QApplication::topLevelWidgets().size();
        // Without a tile, neither snapshot opens a window; the export opens nothing yet.
        c.snapshot_button();
        c.snapshot_full_button();
        c.video_export();
        QVERIFY(has_log("[INFO] ZAVevari Interface Controller :: export :: " + day_folder(kDay1)));
        // The total number of windows is compared, which catches a window of whatever kind.
        QCOMPARE(QApplication::topLevelWidgets().size(), windows);
        // An alarm picture opens its viewer, named after the selected camera.
        const QString image = day_folder(kDay1) + "/120000/5_20_20240315_120010.jpg";
        c.open_alarm_popup(image);
        QVERIFY(has_log("open alarm popup :: " + image));
        AlarmViewer *viewer = nullptr;
        // The controller does not hand out the viewer, so it is looked up among the top-level
        // windows by its type.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *v = qobject_cast<AlarmViewer *>(w))
                viewer = v;
        QVERIFY(viewer);
        QCOMPARE(viewer->source_path(), image);
        // Built from the selected camera's name, the alarm id 20 and the date and time in the
        // picture's file name.
        QCOMPARE(viewer->suggested_name(), QStringLiteral("Quai_20_2024-03-15_120010.jpg"));
        QPointer<AlarmViewer> guard = viewer;
        viewer->close();
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 5000);
    }

    void exportDialogAtTheShownTime()
    {
        ZAVevariInferfaceController c;
        Canvas canvas;
        c.set_canvas(&canvas);
        open_current(c);
        c.set_selected_camera(QStringLiteral("Entrée"));
        // Before any frame was shown, nothing opens.
        canvas.set_timestamp(QString());
        c.video_export();
        QVERIFY(!c.export_popup());
        canvas.set_timestamp(QStringLiteral("2024-03-15 12:00:30.000"));
        c.video_export();
        QPointer<PopupExport> popup = c.export_popup();
        QVERIFY(popup);
        QVERIFY(popup->isModal() && popup->isVisible());
        // Taken from the canvas timestamp, without date and milliseconds.
        QCOMPARE(popup->start_edit()->text(), QStringLiteral("12:00:30"));
        QCOMPARE(popup->camera_box()->currentText(), QStringLiteral("Entrée"));
        QVERIFY(has_log("export ::  timestamp 2024-03-15 12:00:30.000"));

        // A raw export shows its progress, then its end box; the dialog goes.
        QTemporaryDir out;
        popup->format_box()->setCurrentText(QStringLiteral("RAW (orvane format)"));
        popup->file_name_edit()->setText(out.filePath(QStringLiteral("raw")));
        // The progress window exists just during the export, so it is looked at from within the
        // dialog's own signal and the result is kept in this flag.
        bool progressShown = false;
        connect(popup, &PopupExport::valueChanged, this, [&] {
            progressShown =
                progressShown || (c.export_progress() && c.export_progress()->isVisible() &&
                                  c.export_progress()->windowTitle() ==
                                      QStringLiteral("Exportation d'une séquence vidéo"));
        });
        // Created before the export starts, because the end box would block it.
        ModalAnswerer answers;
        // Called by name through the meta-object. The dialog lives in this thread, so the call
        // runs directly.
        QMetaObject::invokeMethod(popup, "doExport");
        // The dialog deletes itself after the end box, which makes this the sign that the export
        // is over.
        QTRY_VERIFY_WITH_TIMEOUT(!popup, 20000);
        QVERIFY(progressShown);
        QVERIFY(!c.export_progress());
        QCOMPARE(answers.texts, QStringList{QStringLiteral("Votre exportation est terminée.")});
        // The copy keeps the layout of the source: root, day, time folder, file name. The 12:01
        // file is included although the start is 12:00:30.
        QVERIFY(QFileInfo::exists(out.path() + "/" + kRoot +
                                  "/2024-03-15/120100/3_20240315_120100.ztvideo"));

        // The same export again finds its files there already: done, nothing written over.
        const auto again = [&] {
            c.video_export();
            popup = c.export_popup();
            popup->format_box()->setCurrentText(QStringLiteral("RAW (orvane format)"));
            popup->file_name_edit()->setText(out.filePath(QStringLiteral("raw")));
            // Cleared before the export, so the box of the earlier one is not counted.
            answers.texts.clear();
            QMetaObject::invokeMethod(popup, "doExport");
        };
        again();
        QTRY_VERIFY_WITH_TIMEOUT(!popup, 20000);
        QCOMPARE(answers.texts, QStringList{QStringLiteral("Votre exportation est terminée.")});
        // A copied video that differs from its source is kept, and the export is an error.
        const QString copied = out.path() + "/" + kRoot + "/2024-03-15/120100/3_20240315_120100.ztvideo";
        {
            // The inner block closes the file before the next export compares it, so the new
            // content is on disk by then.
            QFile changed(copied);
            QVERIFY(changed.open(QIODevice::WriteOnly | QIODevice::Truncate));
            changed.write("changed");
        }
        again();
        QTRY_VERIFY_WITH_TIMEOUT(!popup, 20000);
        QCOMPARE(answers.texts, QStringList{export_error_text(-9)});
        QFile kept(copied);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The export reports the conflict and leaves the differing file untouched.
        QCOMPARE(kept.readAll(), QByteArray("changed"));
    }

    void streamChangesKeepTheDayAndPlaybackEnds()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(kRoot);
        QList<QFileInfo> files;
        // Three minutes in a row with two streams each, in a root of its own, so that playback
        // runs from file to file without a gap.
        for (int m = 0; m < 3; ++m) {
            QList<RecordingTrack> two = track(clip(), QStringLiteral("h264"));
            two += track(clip(), QStringLiteral("h264"), QStringLiteral("video2"));
            const QString path = recording_data_path(root, 3, at(kDay1, 12, m));
            QVERIFY(write_recording_pair(path, two, at(kDay1, 12, m), 40));
            files.append(QFileInfo(path));
        }
        ZAVevariInferfaceController c;
        c.set_camera_names({{3, QStringLiteral("Entrée")}});
        c.set_day_lists(files, {});
        c.set_selected_date(kDay1);
        c.set_selected_camera(QStringLiteral("Entrée"));
        c.set_ztstream_reader_read_timestamp(QStringLiteral("20240315120000"));
        // The reader has the whole day in its list, not just the file that is playing.
        QCOMPARE(c.reader()->file_list().size(), 3);
        // Two stream changes reload the day: its list keeps its length.
        c.set_selected_videostream(2);
        QCOMPARE(c.reader()->get_stream_id(), QStringLiteral("2"));
        c.set_selected_videostream(1);
        QCOMPARE(c.reader()->get_stream_id(), QStringLiteral("1"));
        // Still three: a stream change fills the list anew. If it added to the old one there would
        // be nine entries by now.
        QCOMPARE(c.reader()->file_list().size(), 3);
        // Played from the last minute, playback ends with the day.
        c.set_ztstream_reader_read_timestamp(QStringLiteral("20240315120200"));
        QVERIFY(c.current_file().endsWith(QStringLiteral("3_20240315_120200.ztvideo")));
        // Drops earlier lines, so that a "switching to next file" found below could come from the
        // last file alone.
        clear_log();
        // A higher rate gets to the end of the file sooner.
        c.set_playback_rate(8);
        QTRY_VERIFY_WITH_TIMEOUT(
            has_log(
                QStringLiteral("[INFO] ZTStream read & control :: next :: end of list reached")),
            20000);
        QVERIFY(!has_log(QStringLiteral("switching to next file")));
        QCOMPARE(c.reader()->file_list().size(), 3);
    }

    void secondExportDuringARawCopyOpensNothing()
    {
        // Camera 3 at 12:00 and 12:01; the 12:01 data file is a pipe the test feeds, so the copy
        // holds there until it is fed.
        QTemporaryDir dir;
        const QString root = dir.filePath(kRoot);
        const QString first = recording_data_path(root, 3, at(kDay1, 12, 0));
        // The second file is the one held: progress is reported after a finished file, so the
        // first one makes the progress window appear.
        const QString held = recording_data_path(root, 3, at(kDay1, 12, 1));
        QVERIFY(write_recording_pair(first, track(clip(), QStringLiteral("h264")), at(kDay1, 12, 0),
                                     40));
        QVERIFY(write_recording_pair(held, track(clip(), QStringLiteral("h264")), at(kDay1, 12, 1),
                                     40));
        QFile data(held);
        QVERIFY(data.open(QIODevice::ReadOnly));
        const QByteArray bytes = data.readAll();
        data.close();
        QVERIFY(QFile::remove(held));
        QCOMPARE(::mkfifo(QFile::encodeName(held).constData(), 0600), 0);
        PipeFeeder feeder(held, bytes);

        ZAVevariInferfaceController c;
        Canvas canvas;
        c.set_canvas(&canvas);
        QVERIFY(!c.get_available_days(root).isEmpty());
        // Set by hand, because no index is built for this root. The pipe stands in the list like
        // an ordinary recording.
        c.set_day_lists({QFileInfo(first), QFileInfo(held)}, {});
        canvas.set_timestamp(QStringLiteral("2024-03-15 12:00:00.000"));
        c.video_export();
        QPointer<PopupExport> popup = c.export_popup();
        QVERIFY(popup);
        QTemporaryDir out;
        popup->format_box()->setCurrentText(QStringLiteral("RAW (orvane format)"));
        // Twenty seconds into the second file, so the range from 12:00:00 takes in both.
        popup->end_edit()->setTime(QTime(12, 1, 20));
        popup->file_name_edit()->setText(out.filePath(QStringLiteral("raw")));
        ModalAnswerer answers;
        QMetaObject::invokeMethod(popup, "doExport");
        // The first file is copied, the copy holds on the pipe.
        QTRY_VERIFY_WITH_TIMEOUT(c.export_progress() && c.export_progress()->isVisible(), 20000);
        // The dialog hides for the copy but has to stay alive, since it carries the export.
        QVERIFY(!popup->isVisible());

        // Hidden by hand to show that the second export request brings this window back.
        c.export_progress()->hide();
        c.video_export();
        QVERIFY(has_log("[INFO] ZAVevari Interface Controller :: export :: a raw export is "
                        "running, no new export"));
        // Still the same dialog: opening a new one would replace the running copy's.
        QCOMPARE(c.export_popup(), popup.data());
        QVERIFY(c.export_progress()->isVisible());
        // The event loop turns, the deferred deletions run, and the copy is still held.
        int turns = 0;
        // Twenty ticks of 10 ms give the event loop at least 200 ms, enough for a wrong deletion
        // of the dialog to show itself.
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&turns] { ++turns; });
        ticker.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(turns >= 20, 20000);
        // Deferred deletions are sent explicitly, as the polling above might leave them pending.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(popup);
        // The pipe has not been fed, so the checks before this line did run in the middle of the
        // copy.
        QVERIFY(!feeder.fed());
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<PopupExport *>(w) || w == popup.data());

        feeder.feed();
        QTRY_COMPARE_WITH_TIMEOUT(
            answers.texts, QStringList{QStringLiteral("Votre exportation est terminée.")}, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!popup, 10000);
        QVERIFY(!c.export_progress());
        QFile copied(out.path() + "/" + kRoot + "/2024-03-15/120100/3_20240315_120100.ztvideo");
        QVERIFY(copied.open(QIODevice::ReadOnly));
        // The bytes came through the pipe, and the copy must be identical to the recording that
        // was there first.
        QCOMPARE(copied.readAll(), bytes);
    }

    // Before the copy's first file is done there is no progress yet: a second Export shows the
    // copy's window at once instead of only a log line.
    void secondExportBeforeTheFirstFileShowsTheCopy()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(kRoot);
        // The first file is the one held, unlike in the test above, so no file gets finished and
        // no progress is reported.
        const QString held = recording_data_path(root, 3, at(kDay1, 12, 0));
        const QString next = recording_data_path(root, 3, at(kDay1, 12, 1));
        QVERIFY(write_recording_pair(held, track(clip(), QStringLiteral("h264")), at(kDay1, 12, 0),
                                     40));
        QVERIFY(write_recording_pair(next, track(clip(), QStringLiteral("h264")), at(kDay1, 12, 1),
                                     40));
        QFile data(held);
        QVERIFY(data.open(QIODevice::ReadOnly));
        const QByteArray bytes = data.readAll();
        data.close();
        QVERIFY(QFile::remove(held));
        QCOMPARE(::mkfifo(QFile::encodeName(held).constData(), 0600), 0);
        PipeFeeder feeder(held, bytes);

        ZAVevariInferfaceController c;
        Canvas canvas;
        c.set_canvas(&canvas);
        QVERIFY(!c.get_available_days(root).isEmpty());
        c.set_day_lists({QFileInfo(held), QFileInfo(next)}, {});
        canvas.set_timestamp(QStringLiteral("2024-03-15 12:00:00.000"));
        c.video_export();
        QPointer<PopupExport> popup = c.export_popup();
        QVERIFY(popup);
        QTemporaryDir out;
        popup->format_box()->setCurrentText(QStringLiteral("RAW (orvane format)"));
        popup->end_edit()->setTime(QTime(12, 1, 20));
        popup->file_name_edit()->setText(out.filePath(QStringLiteral("raw")));
        // Has to stay at zero until the second export request, which proves that no progress
        // signal has created the window.
        QSignalSpy values(popup.data(), &PopupExport::valueChanged);
        ModalAnswerer answers;
        QMetaObject::invokeMethod(popup, "doExport");
        // True as soon as the call returns, before a single file is copied. This is what the
        // second request goes by.
        QVERIFY(popup->raw_export_running());
        QVERIFY(!popup->isVisible());
        // The copy has reached the held file, so what follows happens while it is waiting there.
        QTRY_VERIFY_WITH_TIMEOUT(has_log("ZAVevari Raw Exporter :: copy File " + held), 10000);
        QCoreApplication::processEvents();
        QCOMPARE(values.count(), 0);

        c.video_export();
        QVERIFY(has_log("[INFO] ZAVevari Interface Controller :: export :: a raw export is "
                        "running, no new export"));
        QCOMPARE(c.export_popup(), popup.data());
        // Created by the second request itself, as no progress value has come yet.
        QVERIFY(c.export_progress());
        QVERIFY(c.export_progress()->isVisible());
        QCOMPARE(c.export_progress()->windowTitle(),
                 QStringLiteral("Exportation d'une séquence vidéo"));
        QVERIFY(!feeder.fed());

        feeder.feed();
        QTRY_COMPARE_WITH_TIMEOUT(
            answers.texts, QStringList{QStringLiteral("Votre exportation est terminée.")}, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!popup, 10000);
        QVERIFY(!c.export_progress());
    }

    void aDialogGoneMidCopyWaitsForNothing()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(kRoot);
        const QString held = recording_data_path(root, 3, at(kDay1, 12, 0));
        const QString next = recording_data_path(root, 3, at(kDay1, 12, 1));
        QVERIFY(write_recording_pair(held, track(clip(), QStringLiteral("h264")), at(kDay1, 12, 0),
                                     40));
        QVERIFY(write_recording_pair(next, track(clip(), QStringLiteral("h264")), at(kDay1, 12, 1),
                                     40));
        QFile data(held);
        QVERIFY(data.open(QIODevice::ReadOnly));
        const QByteArray bytes = data.readAll();
        data.close();
        QVERIFY(QFile::remove(held));
        QCOMPARE(::mkfifo(QFile::encodeName(held).constData(), 0600), 0);
        PipeFeeder feeder(held, bytes);
        QTemporaryDir out;
        const QString copy =
            out.path() + "/" + kRoot + "/2024-03-15/120000/3_20240315_120000.ztvideo";
        {
            // Built directly, without a controller, so the test decides when the dialog goes.
            auto *popup = new PopupExport({QFileInfo(held), QFileInfo(next)}, 3,
                                          QStringLiteral("1"), {}, root + QLatin1Char('/') + kDay1,
                                          QStringLiteral("2024-03-15 12:00:00.000"));
            popup->format_box()->setCurrentText(QStringLiteral("RAW (orvane format)"));
            popup->end_edit()->setTime(QTime(12, 1, 20));
            popup->file_name_edit()->setText(out.filePath(QStringLiteral("raw")));
            // Returns once the copy has been started; the work itself runs in its own thread.
            QVERIFY(popup->launchExport());
            // The copy's file appears while its source is still held, which shows that the worker
            // is in the middle of the first file.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(copy), 10000);
            // Gone while the copy is held: neither the delete nor the deferred deletions wait.
            delete popup;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            // If the delete had waited for the worker, it would have lasted until the feeder's
            // deadline, and the pipe would be fed by now.
            QVERIFY(!feeder.fed());
        }
        // The worker runs on to its end and goes by itself.
        feeder.feed();
        // The seek file of the second recording, which the worker reaches after the first one.
        const QString lastCopy =
            out.path() + "/" + kRoot + "/2024-03-15/120100/3_20240315_120100.ztseek";
        // Sizes are compared because a file exists before it is complete. Waiting here also keeps
        // the temporary folders in place until the worker is done with them.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(copy).size() == bytes.size() &&
                                     QFileInfo(lastCopy).size() ==
                                         QFileInfo(recording_seek_path(next)).size(),
                                 20000);
    }

    void repeatedQueriesStayFlat()
    {
        ZAVevariInferfaceController c;
        open_current(c);
        c.set_selected_camera(QStringLiteral("Entrée"));
        // Counted after one full query and rebuild, when the lasting children already exist.
        const int children = c.children().size();
        for (int i = 0; i < 20; ++i) {
            // Switches between the two days, so each query has to load another index and drop the
            // lists of the day before.
            QCOMPARE(query(c, i % 2 ? kDay2 : kDay1).isEmpty(), false);
            c.day_alarm_list_string();
            c.day_tags_list_string();
        }
        // Objects waiting for their deferred deletion would still count as children.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(c.children().size(), children);
    }
};

// The program uses widgets, so this macro creates a QApplication. The moc file has to follow
// because the test class is declared in this source file.
QTEST_MAIN(TestDayQueries)
#include "tst_day_queries.moc"
