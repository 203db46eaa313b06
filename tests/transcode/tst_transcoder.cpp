/*
 * Runs ZT_Transcode on small clips made with ffmpeg and checks the .ztvideo and .ztseek pairs it
 * writes for each clock minute, the signals it sends and the progress bar text. Most tests get a
 * clip from make_source, pass it to transcode, which blocks until an end signal arrives, and then
 * examine the files with read_seek and decoded_frames. Clips stay in one temporary folder and are
 * reused between tests, while the output folder is emptied at the start of each test because names
 * and file counts are compared exactly. The programs ffmpeg, ffprobe and touch must be on the
 * path.
 */
#include "tests/support/test_env.h"
#include "transcode/zt_transcode.h"
#include "transcode/zt_transcode_log.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// One line of a .ztseek file, which describes one picture. The six fields are split by colons, as
// in 20240503101530000:video1:frame/h264:320x240:1:5000: time to the millisecond, two fixed words,
// size, key flag and the picture's length in bytes.
struct SeekLine
{
    QDateTime time;
    int width = 0;
    int height = 0;
    bool key = false;
    qint64 length = 0;
};

// Runs a program to its end and returns its trimmed standard output, even when it failed; only ok
// tells the two apart. Failing to start, running over two minutes, crashing and a non-zero exit
// code all count as failure, and the error output then goes to the test log.
QString run_tool(const QString &program, const QStringList &args, bool *ok = nullptr)
{
    QProcess process;
    process.start(program, args);
    const bool done = process.waitForFinished(120000) &&
                      process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (ok)
        *ok = done;
    if (!done)
        qWarning() << program << args << process.readAllStandardError();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Parses a .ztseek file strictly. A problem is described in why, which is not cleared here, so the
// caller must pass an empty string. On a bad line the pictures read so far are returned.
QList<SeekLine> read_seek(const QString &path, QString *why)
{
    QList<SeekLine> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = "cannot open " + path;
        return lines;
    }
    const QList<QByteArray> raw = file.readAll().split('\n');
    for (int i = 0; i < raw.size(); ++i) {
        if (raw[i].isEmpty()) {
            // The newline after the last picture leaves one empty piece at the end, which is fine.
            // A completely empty file also splits into one empty piece, so it gives no pictures
            // and no error, as the pair with 0 pictures in pairs needs.
            if (i != raw.size() - 1)
                *why = "empty line in " + path;
            continue;
        }
        const QStringList f = QString::fromLatin1(raw[i]).split(':');
        if (f.size() != 6 || f[1] != "video1" || f[2] != "frame/h264") {
            *why = "bad line " + QString::fromLatin1(raw[i]);
            return lines;
        }
        SeekLine line;
        // A time that does not parse becomes an invalid QDateTime, and a bad number below becomes
        // 0. Neither sets why; they show up only when the values are compared.
        line.time = QDateTime::fromString(f[0], "yyyyMMddHHmmsszzz");
        const QStringList size = f[3].split('x');
        line.width = size.value(0).toInt();
        line.height = size.value(1).toInt();
        line.key = f[4] == "1";
        line.length = f[5].toLongLong();
        lines << line;
    }
    return lines;
}

} // namespace

// The two members are shared by all tests: sources holds the generated clips until the object is
// destroyed, and server_folder is the full path of the output folder, set once in initTestCase.
class TestTranscoder : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir sources;
    QString server_folder;

    // Makes a clip with ffmpeg unless a file of that name already exists, and returns its path, or
    // an empty string on failure. The arguments are not compared on reuse, so different arguments
    // need a different name.
    QString make_source(const QString &name, const QStringList &args)
    {
        const QString path = sources.filePath(name);
        if (QFile::exists(path))
            return path;
        bool ok = false;
        run_tool("ffmpeg",
                 QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args + QStringList{path},
                 &ok);
        return ok ? path : QString();
    }
    // Builds a test pattern of 320x240. Everything that varies goes into the name, as the reuse in
    // make_source demands: 20 seconds at 30000/1001 becomes clip_20_30000_1001.mkv, the slash
    // being replaced because it would read as a folder. Only the extra value "audio" changes the
    // arguments; it adds a sine tone as a second input.
    QString clip(double seconds, const QString &rate, const QString &extra = QString())
    {
        const QString name = QString("clip_%1_%2%3.mkv")
                                 .arg(seconds)
                                 .arg(QString(rate).replace('/', '_'))
                                 .arg(extra);
        QStringList args{
            "-f", "lavfi", "-i",
            QString("testsrc2=size=320x240:rate=%1:duration=%2").arg(rate).arg(seconds)};
        if (extra == "audio")
            args << "-f"
                 << "lavfi"
                 << "-i" << QString("sine=duration=%1").arg(seconds) << "-c:a"
                 << "aac";
        args << "-c:v"
             << "libx264"
             << "-preset"
             << "ultrafast"
             << "-pix_fmt"
             << "yuv420p";
        return make_source(name, args);
    }
    // Counts pictures by really decoding the first video stream, independently of the .ztseek
    // file, and returns -1 if ffprobe fails. The format options come before the path because they
    // apply to the input: {"-f", "h264"} reads a .ztvideo as a bare H.264 stream.
    static int decoded_frames(const QString &path, const QStringList &format = {})
    {
        bool ok = false;
        const QString out =
            run_tool("ffprobe",
                     QStringList{"-v", "error"} + format +
                         QStringList{"-select_streams", "v:0", "-count_frames", "-show_entries",
                                     "stream=nb_read_frames", "-of", "csv=p=0", path},
                     &ok);
        return ok ? out.split('\n').first().trimmed().toInt() : -1;
    }

    // What one run left behind: the announced base paths in order and without extension, the
    // number of each end signal, and the bar's text after the run.
    struct Run
    {
        QStringList announced;
        int finished = 0;
        int errors = 0;
        QString format;
    };

    // Performs one run and fills result. It returns void because the QTRY macro leaves the
    // function with a plain return on a timeout; transcode wraps it to hand back a value.
    void transcode_into(Run &result, const QString &source, const QString &datetime,
                        const QString &quality)
    {
        // Declared before the thread so that they are destroyed after it; the transcoder holds
        // pointers to both.
        QProgressBar bar;
        QWidget row;
        ZT_Transcode thread;
        thread.set_source_file(source);
        // Only the folder's own name and a slash are passed, yet the announced paths are expected
        // to start with the full server_folder.
        thread.append_output_folder(QFileInfo(server_folder).fileName() + "/");
        // An empty date or quality is not set at all, which leaves the transcoder to its own
        // default. For the date that is the file's modification time, as
        // modification_time_is_start checks.
        if (!datetime.isEmpty())
            thread.set_datetime(datetime);
        if (!quality.isEmpty())
            thread.set_quality(quality);
        thread.set_progressbar(&bar, &row);
        // The bar is the context object of these connections, so signals from the worker thread
        // are queued and the lambdas run in the bar's thread. That lets them change result without
        // a lock. An announcement counts only if it carries this source and this row.
        QObject::connect(&thread, &ZT_Transcode::minute_finished, &bar,
                         [&](const QString &src, const QString &base, QWidget *w) {
                             if (src == source && w == &row)
                                 result.announced << base;
                         });
        QObject::connect(&thread, &ZT_Transcode::finished, &bar, [&] { ++result.finished; });
        QObject::connect(&thread, &ZT_Transcode::error, &bar, [&] { ++result.errors; });
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(result.finished + result.errors > 0, 120000);
        // The end signal does not end the thread, which goes on idling until quit. Once it has
        // stopped, processEvents delivers what is still queued, so that the bar has its final text
        // before it is read.
        thread.quit();
        thread.wait(20000);
        QCoreApplication::processEvents();
        result.format = bar.format();
    }
    Run transcode(const QString &source, const QString &datetime,
                  const QString &quality = QString())
    {
        Run result;
        transcode_into(result, source, datetime, quality);
        if (result.finished + result.errors == 0)
            qWarning() << "no end signal for" << source;
        return result;
    }

    // Removes the files but keeps the folder. The text log goes too, not just the pairs.
    void clear_outputs()
    {
        QDir dir(server_folder);
        for (const QString &name : dir.entryList(QDir::Files))
            QFile::remove(dir.filePath(name));
    }

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        QVERIFY(sources.isValid());
        QVERIFY(make_transmission_folder());
        server_folder = make_server_folder("127.0.0.1", "8443", "SECRETCODE");
        QVERIFY(!server_folder.isEmpty());
    }

    // Each row gives a clip, a start time and the expected pairs with their picture counts. Pairs
    // follow the clock minute, not the length since the start.
    void pairs_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("fps");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("pictures");
        // Starting at second 30 leaves 30 s in the first minute: 30 x 25 = 750 pictures, then a
        // full minute of 1500, then the last 10 s with 250.
        QTest::newRow("25 fps 100 s")
            << 100.0 << "25"
            << ""
            << "2024-05-03 10:15:30" << 25
            << QStringList{"1_20240503_101500", "1_20240503_101600", "1_20240503_101700"}
            << QList<int>{750, 1500, 250};
        QTest::newRow("30 fps with audio")
            << 20.0 << "30"
            << "audio"
            << "2024-05-03 10:15:50" << 30 << QStringList{"1_20240503_101500", "1_20240503_101600"}
            << QList<int>{300, 300};
        // The source has 600 pictures at 30000/1001 per second, and they are laid out at exactly
        // 30: 300 fill the 10 s before midnight and 300 follow. The second name therefore carries
        // the next day's date.
        QTest::newRow("29.97 fps at 30")
            << 20.0 << "30000/1001"
            << ""
            << "2024-05-03 23:59:50" << 30 << QStringList{"1_20240503_235900", "1_20240504_000000"}
            << QList<int>{300, 300};
        QTest::newRow("1 fps") << 100.0 << "1"
                               << ""
                               << "2024-05-03 10:15:30" << 1
                               << QStringList{"1_20240503_101500", "1_20240503_101600",
                                              "1_20240503_101700"}
                               << QList<int>{30, 60, 10};
        // 250 pictures take exactly 10 s and end at 10:16:00.000. The next minute's pair is still
        // expected, announced and on disk, but with 0 pictures.
        QTest::newRow("ends on a minute")
            << 10.0 << "25"
            << ""
            << "2024-05-03 10:15:50" << 25 << QStringList{"1_20240503_101500", "1_20240503_101600"}
            << QList<int>{250, 0};
    }
    void pairs()
    {
        QFETCH(double, seconds);
        QFETCH(QString, rate);
        QFETCH(QString, extra);
        QFETCH(QString, start);
        QFETCH(int, fps);
        QFETCH(QStringList, names);
        QFETCH(QList<int>, pictures);
        clear_outputs();
        const QString source = clip(seconds, rate, extra);
        QVERIFY(!source.isEmpty());
        const Run run = transcode(source, start);
        QCOMPARE(run.errors, 0);
        QCOMPARE(run.finished, 1);
        QStringList expected;
        for (const QString &name : names)
            expected << server_folder + "/" + name;
        QCOMPARE(run.announced, expected);
        QCOMPARE(run.format, "Encodage termine  [" + source + "]");
        QCOMPARE(QDir(server_folder).entryList({"*.ztvideo"}, QDir::Files).size(), names.size());

        const QDateTime begin = QDateTime::fromString(start, "yyyy-MM-dd HH:mm:ss");
        // Runs on across the pairs and is not reset, so a gap or a repeated time at a minute
        // change would show up.
        qint64 index = 0;
        int decoded_sum = 0;
        for (int p = 0; p < names.size(); ++p) {
            QString why;
            const QList<SeekLine> lines = read_seek(expected[p] + ".ztseek", &why);
            QVERIFY2(why.isEmpty(), qPrintable(why));
            QCOMPARE(lines.size(), pictures[p]);
            qint64 bytes = 0;
            for (const SeekLine &line : lines) {
                // Exact time line: start + round(n * 1000 / fps), never drifting.
                const qint64 due = std::llround(double(index) * 1000.0 / fps);
                QCOMPARE(begin.msecsTo(line.time), due);
                // Each picture must lie in the minute its file is named after: 10:15:59.960
                // belongs to 1_20240503_101500. mid(2) cuts off the leading "1_".
                QCOMPARE(line.time.toString("yyyyMMdd_HHmm") + "00",
                         QFileInfo(expected[p]).fileName().mid(2));
                QCOMPARE(line.width, 320);
                QCOMPARE(line.height, 240);
                bytes += line.length;
                ++index;
            }
            // A pair has to be decodable without the one before it, so its first picture must be a
            // key frame.
            if (!lines.isEmpty())
                QVERIFY(lines.first().key);
            // The lengths add up to the file size, so a picture's offset is the sum of the lengths
            // before it.
            QCOMPARE(QFileInfo(expected[p] + ".ztvideo").size(), bytes);
            // An empty pair is left out: it has nothing to decode, and a failed probe would count
            // as -1.
            if (!lines.isEmpty())
                decoded_sum += decoded_frames(expected[p] + ".ztvideo", {"-f", "h264"});
        }
        // All pairs together hold as many pictures as the source, so none is lost or doubled where
        // one file ends and the next begins.
        QCOMPARE(decoded_sum, decoded_frames(source));
        // The text log names the pairs with the code masked.
        QFile log(server_folder + "/ztlogfile.log");
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY(text.contains("Close output video file       :: "));
        // The code given in initTestCase has ten characters; the log shows eight stars and the
        // last two.
        QVERIFY(text.contains("127.0.0.1_8443_********DE"));
        QVERIFY(!text.contains("SECRETCODE"));
    }

    void quality_and_streams_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // The clip is 320x240, so both named qualities enlarge it to exactly the size in their
        // label, and HIGH even changes the 4:3 shape.
        QTest::newRow("high") << "plain"
                              << "HIGH (1920x1080)" << 1920 << 1080;
        QTest::newRow("low") << "plain"
                             << "LOW (640x480)" << 640 << 480;
        QTest::newRow("original") << "plain"
                                  << "Qualité originale" << 320 << 240;
        // The expected size and length are those of the second stream, which is smaller than the
        // first but lasts 3 s instead of 2.
        QTest::newRow("two video streams") << "two"
                                           << "" << 160 << 120;
        QTest::newRow("odd width made even") << "odd"
                                             << "" << 320 << 240;
    }
    void quality_and_streams()
    {
        QFETCH(QString, kind);
        QFETCH(QString, quality);
        QFETCH(int, width);
        QFETCH(int, height);
        clear_outputs();
        QString source;
        // Without the two -map options ffmpeg would keep only one of the video streams.
        if (kind == "two")
            source = make_source("two.mkv",
                                 {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
                                  "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=3",
                                  "-map", "0:v", "-map", "1:v", "-c:v", "libx264", "-preset",
                                  "ultrafast", "-pix_fmt", "yuv420p"});
        else if (kind == "odd")
            source = make_source(
                "odd.mkv",
                {"-f", "lavfi", "-i", "testsrc2=size=321x240:rate=25:duration=2", "-c:v", "ffv1"});
        else
            source = clip(2, "25");
        QVERIFY(!source.isEmpty());
        const Run run = transcode(source, "2024-05-03 10:15:10", quality);
        QCOMPARE(run.finished, 1);
        QCOMPARE(run.announced.size(), 1);
        QString why;
        const QList<SeekLine> lines = read_seek(run.announced.first() + ".ztseek", &why);
        QVERIFY(why.isEmpty());
        // At 25 fps, 3 s give 75 pictures and 2 s give 50, so the count also tells which stream
        // was used.
        QCOMPARE(lines.size(), kind == "two" ? 75 : 50);
        QCOMPARE(lines.first().width, width);
        QCOMPARE(lines.first().height, height);
    }

    // With no date set, the timeline starts at the file's modification time. The file name drops
    // the seconds (08:41:00), while the first picture keeps them (08:41:17.000).
    void modification_time_is_start()
    {
        clear_outputs();
        const QString source = sources.filePath("touched.mkv");
        // The test works on a copy, since touch would change the shared clip. The old copy is
        // removed first because QFile::copy does not overwrite.
        QFile::remove(source);
        QVERIFY(QFile::copy(clip(2, "25"), source));
        bool ok = false;
        run_tool("touch", {"-d", "2023-11-02 08:41:17", source}, &ok);
        QVERIFY(ok);
        const Run run = transcode(source, QString());
        QCOMPARE(run.finished, 1);
        QCOMPARE(run.announced, QStringList{server_folder + "/1_20231102_084100"});
        QString why;
        const QList<SeekLine> lines = read_seek(run.announced.first() + ".ztseek", &why);
        QCOMPARE(lines.first().time.toString("yyyyMMddHHmmsszzz"), QString("20231102084117000"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("audio only") << "audio"
                                    << "Flux video introuvable.";
        QTest::newRow("missing") << "missing"
                                 << "No such file or directory";
        QTest::newRow("bad date") << "baddate"
                                  << "Echec de transcodage";
    }
    // A failed run sends exactly one error, no finished signal and no announcement, and the bar
    // shows the source with the reason.
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        clear_outputs();
        QString source;
        QString date = "2024-05-03 10:15:10";
        if (kind == "audio")
            source =
                make_source("audio.mka", {"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac"});
        else if (kind == "missing")
            source = sources.filePath("none.mkv");
        else {
            // The clip itself is good here, so the unreadable date alone must cause the failure.
            source = clip(2, "25");
            date = "not a date";
        }
        QVERIFY(!source.isEmpty());
        const Run run = transcode(source, date);
        QCOMPARE(run.errors, 1);
        QCOMPARE(run.finished, 0);
        QVERIFY(run.announced.isEmpty());
        QCOMPARE(run.format, "[" + source + "] Erreur - " + text);
    }

    // A source that breaks off is not an error: the run finishes and writes every picture that
    // ffprobe can still decode from the same file.
    void cut_short_source()
    {
        clear_outputs();
        const QString full = make_source(
            "long.ts", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=8", "-c:v",
                        "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        QVERIFY(!full.isEmpty());
        QFile in(full);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QString cut = sources.filePath("cut.ts");
        QFile out(cut);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // MPEG-TS packets are 188 bytes, so half of a file of whole packets ends on a packet
        // boundary or 94 bytes into one. Adding 77 puts the cut 77 or 171 bytes into a packet,
        // never between two.
        out.write(in.read(in.size() / 2 + 77));
        out.close();
        const Run run = transcode(cut, "2024-05-03 10:15:10");
        QCOMPARE(run.finished, 1);
        QCOMPARE(run.announced.size(), 1);
        QCOMPARE(decoded_frames(run.announced.first() + ".ztvideo", {"-f", "h264"}),
                 decoded_frames(cut));
    }

    void stop_midway_and_delete_widgets()
    {
        clear_outputs();
        const QString source = clip(100, "25");
        // On the heap, because the test deletes both while the transcoder is still running.
        auto *bar = new QProgressBar;
        auto *row = new QWidget;
        ZT_Transcode thread;
        thread.set_source_file(source);
        thread.append_output_folder(QFileInfo(server_folder).fileName() + "/");
        thread.set_datetime("2024-05-03 10:15:30");
        thread.set_progressbar(bar, row);
        QSignalSpy announced(&thread, &ZT_Transcode::minute_finished);
        QSignalSpy finished(&thread, &ZT_Transcode::finished);
        QSignalSpy errors(&thread, &ZT_Transcode::error);
        QSignalSpy progress(&thread, &ZT_Transcode::set_progress);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(progress.size() > 20, 30000);
        delete bar;
        delete row;
        // Progress has to keep climbing after the widgets are gone, which shows that the run does
        // not depend on them.
        QTRY_VERIFY_WITH_TIMEOUT(progress.size() > 100, 30000);
        QVERIFY(thread.get_progressbar() == nullptr);
        thread.stop();
        // Stopped: the thread idles in its loop; the open pair, never announced, is gone.
        QVERIFY(!thread.wait(500));
        thread.quit();
        QVERIFY(thread.wait(20000));
        QCOMPARE(finished.size(), 0);
        QCOMPARE(errors.size(), 0);
        // Starting at second 30, the first minute closes after 750 pictures and the second only
        // after 2250, so an early stop leaves one announced pair at most.
        QVERIFY(announced.size() <= 1);
        QStringList kept;
        for (const QList<QVariant> &signal : std::as_const(announced))
            kept << QFileInfo(signal.at(1).toString()).fileName() + ".ztvideo";
        // The folder must hold exactly the announced videos; a half-written one would be an extra
        // name here.
        QCOMPARE(QDir(server_folder).entryList({"*.ztvideo"}, QDir::Files), kept);
    }

    // Run again on the same object, as "Recommencer" does (quit, then start): each run counts
    // its frames from 0 against its own maximum and carries no error text of an earlier run.
    void run_again_starts_from_nothing()
    {
        clear_outputs();
        const QString clip_path = clip(60, "25");
        QVERIFY(!clip_path.isEmpty());
        const QString source = sources.filePath("later.mkv");
        // The path is set but nothing lies there, so the first run fails. The file appears later
        // under the same name, and the same object can then succeed without being set up again.
        QFile::remove(source);
        QProgressBar bar;
        QWidget row;
        ZT_Transcode thread;
        thread.set_source_file(source);
        thread.append_output_folder(QFileInfo(server_folder).fileName() + "/");
        thread.set_datetime("2024-05-03 10:15:00");
        thread.set_progressbar(&bar, &row);
        QSignalSpy finished(&thread, &ZT_Transcode::finished);
        QSignalSpy errors(&thread, &ZT_Transcode::error);
        QSignalSpy progress(&thread, &ZT_Transcode::set_progress);
        QSignalSpy maximum(&thread, &ZT_Transcode::set_progress_maximum);
        QSignalSpy formats(&thread, &ZT_Transcode::set_progress_format);
        const auto run_once = [&] {
            progress.clear();
            maximum.clear();
            formats.clear();
            // finished and errors are not cleared between runs, so the wait looks for one end
            // signal more than before. The three lists cleared above hold the current run only.
            const qsizetype ends = finished.size() + errors.size();
            thread.start();
            QTRY_VERIFY_WITH_TIMEOUT(finished.size() + errors.size() > ends, 120000);
            thread.quit();
            QVERIFY(thread.wait(20000));
        };
        run_once(); // no file yet: fails before its first frame
        QCOMPARE(errors.size(), 1);
        QVERIFY(!thread.get_error_text().isEmpty());
        QVERIFY(QFile::copy(clip_path, source));
        for (int round = 1; round <= 2; ++round) {
            clear_outputs();
            run_once();
            QCOMPARE(finished.size(), round);
            QCOMPARE(thread.get_error_text(), QString());
            QCOMPARE(maximum.size(), 1);
            // 60 s at 25 fps is 1500 pictures. A frame counter carried over from the first good
            // run would push the second run's values past that maximum.
            QCOMPARE(maximum.first().first().toInt(), 1500);
            QList<int> values;
            for (const QList<QVariant> &signal : std::as_const(progress))
                values << signal.first().toInt();
            QVERIFY(!values.isEmpty());
            QCOMPARE(values.first(), 0);
            QCOMPARE(*std::max_element(values.begin(), values.end()), 1500);
            QCOMPARE(values.last(), 1500);
            for (const QList<QVariant> &signal : std::as_const(formats)) {
                const QString text = signal.first().toString();
                // The first word of the bar's text is read as the percentage. Text that does not
                // begin with a number gives 0 and passes.
                const int percent = text.section(' ', 0, 0).toInt();
                QVERIFY2(percent <= 100, qPrintable(text));
            }
        }
        QVERIFY(bar.maximum() == 1500 && bar.value() <= bar.maximum());
    }

    // A name on disk belongs to another source's minute: the pair takes "-2", the other stays.
    void taken_pair_name_gets_a_suffix()
    {
        clear_outputs();
        const QString source = clip(20, "25");
        const QString taken = server_folder + "/1_20240503_101500";
        // Both files of the pair are put in place beforehand, with bytes that can be recognised
        // afterwards.
        for (const QString &extension : {QStringLiteral(".ztvideo"), QStringLiteral(".ztseek")}) {
            QFile file(taken + extension);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("another source's minute");
        }
        const Run run = transcode(source, "2024-05-03 10:15:30");
        QCOMPARE(run.finished, 1);
        // 20 s from 10:15:30 end at 10:15:50, inside one minute, so a single pair is expected,
        // under the suffixed name.
        QCOMPARE(run.announced, QStringList{taken + "-2"});
        for (const QString &extension : {QStringLiteral(".ztvideo"), QStringLiteral(".ztseek")}) {
            QFile file(taken + extension);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("another source's minute"));
        }
        // The suffixed pair holds the whole clip, 20 x 25 = 500 pictures, so nothing went into the
        // file that was already there.
        QCOMPARE(decoded_frames(taken + "-2.ztvideo", {"-f", "h264"}), 500);
    }
};

QTEST_MAIN(TestTranscoder)
#include "tst_transcoder.moc"
