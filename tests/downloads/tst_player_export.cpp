/*
 * Runs raw copies and re-encoded exports of short generated recordings on their worker threads and
 * checks the files, signals and log lines that result. One source tree is built once and then only
 * read, while each export goes to a temporary folder of its own. The pattern is to configure the
 * exporter, attach the spies, call start(), wait for the thread and only then compare. A raw
 * export emits its ending signal even after an error; an encoded one that fails or is stopped
 * emits an error and no ending. Two table-driven checks cover encoder names and the light or dark
 * theme.
 */
#include "downloads/ff_export.h"
#include "downloads/rawexport.h"
#include "platform/color_scheme.h"
#include "tests/downloads/export_probe.h"
#include "tests/recordings/playback_support.h"

#include <QApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace playback_test;

namespace {

// Tests search source paths for this name to work out where a copy must land. The upper-case
// folder in rawExportKeepsTheRootsCase is the same name in other letters, so the two have to
// change together.
const QString kRoot = QStringLiteral("orvane_00aa-11bb-22cc-33dd");

// Two seconds at 25 frames a second, a key frame every 10.
const TestClip &clip()
{
    // Built on the first call and reused for every recording written, so all of them hold the same
    // 50 frames. initTestCase checks isValid() before anything is written from it.
    static const TestClip c = make_test_clip(QStringLiteral("h264"), 50, 160, 120, 10);
    return c;
}

// A file that cannot be opened gives an empty array, just as an empty file does, so a missing copy
// shows up as a mismatch against expected bytes that are not empty.
QByteArray bytes_of(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, since QFile does not, and replaces existing content because
// WriteOnly truncates. A short write counts as failure.
bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestPlayerExport : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Sits under "source" in m_dir, which leaves room beside it for the "loose" folder that
    // rawExportFailures needs outside any recording root.
    QString m_root;
    // Video paths in time order, 12:00 to 12:03, all of camera 3. Tests take slices by position,
    // so the order matters: mid(0, 2) is the first two minutes.
    QStringList m_files;

private slots:
    // Qt Test runs this once before all tests and skips them if it fails, so they can rely on the
    // source tree being complete.
    void initTestCase()
    {
        set_up_suite();
        QVERIFY(m_dir.isValid());
        QVERIFY2(clip().isValid(), qPrintable(clip().error));
        m_root = m_dir.filePath(QStringLiteral("source/") + kRoot);
        for (int m = 0; m < 4; ++m) {
            // Starts are a minute apart but each clip lasts two seconds, so the day has gaps: four
            // files give 4 x 50 = 200 frames, not four minutes of video.
            const QDateTime start(QDate(2024, 3, 15), QTime(12, m));
            const QString path = recording_data_path(m_root, 3, start);
            QVERIFY(write_recording_pair(path, track(clip(), QStringLiteral("h264")), start, 40));
            m_files << path;
        }
        // The camera and index files get short known contents, so their copies can be compared
        // with literals.
        QVERIFY(write_bytes(m_root + "/2024-03-15/120000/3_cam.ztnfo", "camera 3"));
        QVERIFY(write_bytes(m_root + "/2024-03-15/index.ztnfo", "index"));
    }
    // Runs before each test function and each data row, so log checks see only lines from the
    // current one.
    void init() { clear_log(); }

    void rawExportCopiesTheLayout()
    {
        QTemporaryDir out;
        RawExport raw;
        raw.set_output_info(QFileInfo(out.filePath(QStringLiteral("export.ztvideo"))));
        raw.set_files(m_files);
        // Spies are attached before start(), as signals emitted earlier would be lost. Their
        // counts are read after wait() has returned, when the worker can emit nothing more.
        QSignalSpy progress(&raw, &RawExport::valueChanged);
        QSignalSpy ending(&raw, &RawExport::endingsignal);
        QSignalSpy errors(&raw, &RawExport::error);
        raw.start();
        QVERIFY(raw.wait(30000));
        QCOMPARE(ending.count(), 1);
        QCOMPARE(errors.count(), 0);
        QList<int> values;
        for (const QList<QVariant> &args : progress)
            values << args.first().toInt();
        // Four recordings with a video and a seek file each make eight steps, and step n reports
        // 100 * n / 8 rounded down: 12.5 becomes 12, 37.5 becomes 37. The camera and index files
        // add no steps.
        QCOMPARE(values, (QList<int>{12, 25, 37, 50, 62, 75, 87, 100}));
        for (const QString &file : m_files) {
            // Keeps the slash before the root name, so the result can be appended straight to the
            // output folder.
            const QString relative = file.mid(file.indexOf("/" + kRoot));
            QCOMPARE(bytes_of(out.path() + relative), bytes_of(file));
            QCOMPARE(bytes_of(out.path() + recording_seek_path(relative)),
                     bytes_of(recording_seek_path(file)));
        }
        QCOMPARE(bytes_of(out.path() + "/" + kRoot + "/2024-03-15/120000/3_cam.ztnfo"),
                 QByteArray("camera 3"));
        QCOMPARE(bytes_of(out.path() + "/" + kRoot + "/2024-03-15/index.ztnfo"),
                 QByteArray("index"));

    }

    void rawExportIntoTheSameFolderAgain()
    {
        QTemporaryDir out;
        // Returns false on a timeout, a missing or repeated ending signal, or more than one error,
        // and then leaves code untouched. It reports through a bool because QVERIFY returns
        // without a value and cannot be used in a lambda that returns one.
        const auto run = [&](const QStringList &files, int *code) {
            RawExport raw;
            raw.set_output_info(QFileInfo(out.filePath(QStringLiteral("export.ztvideo"))));
            raw.set_files(files);
            QSignalSpy errors(&raw, &RawExport::error);
            QSignalSpy ending(&raw, &RawExport::endingsignal);
            raw.start();
            if (!raw.wait(30000) || ending.count() != 1 || errors.count() > 1)
                return false;
            *code = errors.isEmpty() ? 0 : errors.first().first().toInt();
            return true;
        };
        const QString copied = out.path() + "/" + kRoot + "/2024-03-15/";
        // Two stretches of one day into one folder: the camera and index files come twice.
        int code = -1;
        QVERIFY(run(m_files.mid(0, 2), &code));
        QCOMPARE(code, 0);
        QVERIFY(run(m_files.mid(2, 2), &code));
        QCOMPARE(code, 0);
        QVERIFY(!has_log("failed to copy"));

        // The same files again: all there already, nothing written.
        const QDateTime old(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        QStringList targets;
        for (const QString &file : m_files) {
            const QString relative = file.mid(file.indexOf("/" + kRoot));
            // Video goes in before its seek file, so targets.first() further down is the copy of
            // the 12:00 video.
            targets << out.path() + relative << out.path() + recording_seek_path(relative);
        }
        targets << copied + "120000/3_cam.ztnfo" << copied + "index.ztnfo";
        for (const QString &target : targets) {
            QFile file(target);
            // Setting the time needs an open file, and ReadWrite keeps the content where WriteOnly
            // alone would empty it. With the old date in place, any later rewrite would show as a
            // newer time.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        QVERIFY(run(m_files, &code));
        QCOMPARE(code, 0);
        for (const QString &target : targets)
            QCOMPARE(QFileInfo(target).lastModified().toUTC(), old);

        // An index rewritten since is kept, with a log line; differing video is a failure, and
        // stays as it is.
        QVERIFY(write_bytes(copied + "index.ztnfo", "index, rebuilt"));
        const QString video = targets.first();
        QVERIFY(write_bytes(video, "other bytes"));
        clear_log();
        QVERIFY(run(m_files, &code));
        QCOMPARE(code, -9);
        QCOMPARE(bytes_of(video), QByteArray("other bytes"));
        QCOMPARE(bytes_of(copied + "index.ztnfo"), QByteArray("index, rebuilt"));
        QVERIFY(has_log("index.ztnfo differs from "));
        // Only the video counts as a failed copy. The index that differs has its own log line and
        // does not raise the count.
        QCOMPARE(log_count("copy File :: failed to copy "), 1);
    }

    void rawExportFailures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("code");
        QTest::newRow("missing source") << QStringLiteral("missing") << -27;
        QTest::newRow("outside a recording root") << QStringLiteral("outside") << -9;
    }
    void rawExportFailures()
    {
        QFETCH(QString, file);
        QFETCH(int, code);
        QTemporaryDir out;
        QString path;
        if (file == QLatin1String("missing")) {
            // Recordings exist for 12:00 to 12:03 only, so nothing is at 12:05.
            path = m_root + "/2024-03-15/120500/3_20240315_120500.ztvideo";
        } else {
            path = m_dir.filePath("loose/3_20240315_120000.ztvideo");
            QVERIFY(write_bytes(path, "v"));
            // Both halves of the pair are written, so the row fails because of where the files lie
            // and not because one is missing.
            QVERIFY(write_bytes(recording_seek_path(path), "s"));
        }
        RawExport raw;
        raw.set_output_info(QFileInfo(out.filePath(QStringLiteral("x"))));
        raw.set_files({m_files.first(), path});
        QSignalSpy errors(&raw, &RawExport::error);
        QSignalSpy ending(&raw, &RawExport::endingsignal);
        raw.start();
        QVERIFY(raw.wait(30000));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toInt(), code);
        QCOMPARE(ending.count(), 1);
        // The good pair is still copied; nothing lands outside the layout.
        QVERIFY(QFileInfo::exists(out.path() +
                                  m_files.first().mid(m_files.first().indexOf(kRoot) - 1)));
        // The root folder is the sole entry, which also shows that the name "x" passed to
        // set_output_info creates no file; only its folder is used.
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{kRoot});
    }

    void rawExportKeepsTheRootsCase()
    {
        // Found without regard to case, copied under the name as it is on disk.
        QTemporaryDir source;
        QTemporaryDir out;
        const QString root = source.filePath(QStringLiteral("ORVANE_00AA-11BB-22CC-33DD"));
        const QDateTime start(QDate(2024, 3, 15), QTime(12, 0));
        const QString path = recording_data_path(root, 3, start);
        QVERIFY(write_recording_pair(path, track(clip(), QStringLiteral("h264")), start, 40));
        QVERIFY(write_bytes(root + "/2024-03-15/120000/3_cam.ztnfo", "n"));
        RawExport raw;
        raw.set_output_info(QFileInfo(out.filePath(QStringLiteral("x"))));
        raw.set_files({path});
        QSignalSpy errors(&raw, &RawExport::error);
        raw.start();
        QVERIFY(raw.wait(30000));
        QCOMPARE(errors.count(), 0);
        const QString copied = out.path() + "/ORVANE_00AA-11BB-22CC-33DD/2024-03-15/120000/";
        QCOMPARE(bytes_of(copied + "3_20240315_120000.ztvideo"), bytes_of(path));
        QCOMPARE(bytes_of(copied + "3_cam.ztnfo"), QByteArray("n"));
    }

    void encoderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("used");
        QTest::newRow("h264") << "h264"
                              << "libx264";
        QTest::newRow("H264") << "H264"
                              << "libx264";
        QTest::newRow("h265") << "H265"
                              << "hevc";
        QTest::newRow("mjpeg") << "mjpeg"
                               << "mjpeg";
    }
    // Lookup ignores case and turns a codec name into the encoder to use: h264 and H264 both give
    // libx264, H265 gives hevc, and mjpeg stays as it is.
    void encoderNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, used);
        QCOMPARE(ff_export::encoder_for(name), used);
    }

    void encodedExport_data()
    {
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("codec");
        QTest::newRow("mp4") << "H264"
                             << "out.mp4"
                             << "h264";
        QTest::newRow("avi") << "mjpeg"
                             << "out.avi"
                             << "mjpeg";
    }
    void encodedExport()
    {
        QFETCH(QString, encoder);
        QFETCH(QString, file);
        QFETCH(QString, codec);
        QTemporaryDir out;
        const QString target = out.filePath(file);
        ff_export exporter;
        exporter.set_files(m_files.mid(0, 2));
        exporter.set_start_time(QStringLiteral("120000"));
        exporter.set_end_time(QStringLiteral("120200"));
        exporter.set_video_stream(QStringLiteral("1"));
        // Keyed by camera number; 3 is the camera of all the recordings here. The accented letter
        // takes a non-ASCII name through the export.
        exporter.set_camera_names(
            std::make_shared<const QHash<int, QString>>(QHash<int, QString>{{3, "Entrée"}}));
        QVERIFY(exporter.set_output(target, encoder, 400000, true, QStringLiteral("small")));
        QSignalSpy ending(&exporter, &ff_export::endingsignal);
        QSignalSpy errors(&exporter, &ff_export::error);
        QSignalSpy progress(&exporter, &ff_export::valueChanged);
        QSignalSpy encoded(&exporter, &ff_export::frame_downloaded_encoded);
        exporter.start();
        QVERIFY(exporter.wait(60000));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(ending.count(), 1);
        // Two recordings of 50 frames each. The window runs from 12:00 to 12:02, yet the gaps
        // between clips add no frames.
        QCOMPARE(encoded.count(), 100);
        // The second signal argument is the end of the requested window, present from the first
        // frame on.
        QCOMPARE(encoded.first().at(1).toString(), QStringLiteral("120200"));
        QCOMPARE(progress.last().first().toInt(), 100);
        QCOMPARE(probe_stream(target, QStringLiteral("codec_name")), codec);
        QCOMPARE(probe_stream(target, QStringLiteral("nb_read_frames"), true),
                 QStringLiteral("100"));
        QVERIFY(has_log("[INFO] ZAVevari Exporter :: Encodage terminé"));
    }

    void encodedExportFailures_data()
    {
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("code");
        QTest::newRow("no such encoder") << "nonesuch"
                                         << "120000" << -5;
        // The window 15:00 to 16:00 lies after the last recording, so there is nothing to encode.
        // The other row covers all the footage, which leaves the encoder name as its only cause of
        // failure.
        QTest::newRow("empty stretch") << "h264"
                                       << "150000" << -10;
    }
    void encodedExportFailures()
    {
        QFETCH(QString, encoder);
        QFETCH(QString, start);
        QFETCH(int, code);
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("out.mp4"));
        ff_export exporter;
        exporter.set_files(m_files);
        exporter.set_start_time(start);
        exporter.set_end_time(QStringLiteral("160000"));
        exporter.set_video_stream(QStringLiteral("1"));
        exporter.set_output(target, encoder, 400000, false, QStringLiteral("normal"));
        QSignalSpy ending(&exporter, &ff_export::endingsignal);
        QSignalSpy errors(&exporter, &ff_export::error);
        exporter.start();
        QVERIFY(exporter.wait(60000));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toInt(), code);
        QCOMPARE(ending.count(), 0);
        // With no footage, no output file may appear. For an unknown encoder either outcome is
        // accepted.
        QVERIFY(!QFileInfo::exists(target) || code == -5);
    }

    void stoppedExportIsPlayable()
    {
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("out.mp4"));
        // Allocated on the heap so the test can destroy it before its end and then look for the
        // destructor's log line.
        auto *exporter = new ff_export;
        exporter->set_files(m_files);
        exporter->set_start_time(QStringLiteral("120000"));
        exporter->set_end_time(QStringLiteral("120400"));
        exporter->set_video_stream(QStringLiteral("1"));
        exporter->set_output(target, QStringLiteral("h264"), 400000, false,
                             QStringLiteral("normal"));
        QSignalSpy encoded(exporter, &ff_export::frame_downloaded_encoded);
        QSignalSpy ending(exporter, &ff_export::endingsignal);
        QSignalSpy errors(exporter, &ff_export::error);
        exporter->start();
        // Waits until some frames are encoded, so the stop lands in the middle of the work and
        // leaves something to keep.
        QTRY_VERIFY_WITH_TIMEOUT(encoded.count() >= 5, 30000);
        exporter->set_stop();
        QVERIFY(exporter->wait(30000));
        // Stopped: not a success, but what was encoded is kept.
        QCOMPARE(ending.count(), 0);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toInt(), -34);
        const int frames = probe_stream(target, QStringLiteral("nb_read_frames"), true).toInt();
        // All four recordings would give 200 frames, so fewer proves the stop took effect, and at
        // least 5 proves the frames already reported reached the file.
        QVERIFY2(frames >= 5 && frames < 200, qPrintable(QString::number(frames)));
        // Frames still queued are freed with the worker.
        delete exporter;
        QVERIFY(has_log("[INFO] ZAVevari Exporter :: destruct "));
    }

    void themeFollowsThePalette_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<bool>("light");
        QTest::newRow("light") << QColor(240, 240, 240) << true;
        QTest::newRow("dark") << QColor(30, 30, 30) << false;
        // Pins the dark side of the boundary: a window grey of 127 still counts as dark.
        QTest::newRow("mid grey") << QColor(127, 127, 127) << false;
    }
    void themeFollowsThePalette()
    {
        QFETCH(QColor, window);
        QFETCH(bool, light);
        // The palette belongs to the whole application, so the original is kept and put back after
        // the comparison.
        const QPalette saved = QApplication::palette();
        QPalette palette = saved;
        palette.setColor(QPalette::Window, window);
        QApplication::setPalette(palette);
        QCOMPARE(platform::apps_use_light_theme(), light);
        QApplication::setPalette(saved);
    }
};

// The palette test needs a QApplication, which this macro creates in a widgets build. Q_OBJECT is
// used in a .cpp file here, so the moc output has to be included below.
QTEST_MAIN(TestPlayerExport)
#include "tst_player_export.moc"
