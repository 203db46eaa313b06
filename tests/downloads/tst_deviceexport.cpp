// The device-side export against a device played by the test server: raw and encoded paths,
// streams that end, stall, break or answer HTML, descriptor and archive, refusals, stops and
// lifetime. Outputs are judged with ffprobe, ffmpeg and zipinfo.

#include "core/http_singleton.h"
#include "downloads/ztdownload_encode_data.h"
#include "tests/downloads/export_probe.h"
#include "tests/media/tst_streamparser_clips.h"
#include "tests/support/multipart.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The frame stamps, the start time given to the worker and the one expected in the request all
// derive from this moment, so they have to move together.
const QDateTime kStart(QDate(2024, 5, 3), QTime(10, 15, 30), Qt::UTC);
constexpr int kExportSeconds = 4;
// Frames stamped up to the end of the stretch: 0 .. 4000 ms at 40 ms.
constexpr int kFramesInStretch = 101;
// An upper limit for a hung export, in milliseconds. Tests that care about speed measure the time
// themselves with tighter bounds.
constexpr int kRunTimeoutMs = 30000;

// What one run signalled. The error codes are kept as a list, so comparing with a list of one code
// also proves that no second error followed.
struct Outcome
{
    int finished = 0;
    QList<int> errors;
    int progress = 0;
    QStringList messages;
};

} // namespace

class TestDeviceExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rawExportRemuxesTheStretch();
    void encodedExport_data();
    void encodedExport();
    void streamEndingInsideTheStretch_data();
    void streamEndingInsideTheStretch();
    void emptyOrHtmlStream_data();
    void emptyOrHtmlStream();
    void silentOpenStreamFailsRaw();
    void tooFewFramesLeaveNoFile();
    void archiveHoldsDescriptorAndVideo_data();
    void archiveHoldsDescriptorAndVideo();
    void refusesToTouchExistingFiles_data();
    void refusesToTouchExistingFiles();
    void operatorStop_data();
    void operatorStop();
    void twoExportsAtOnce();
    void rerunExportsAnew();
    void destroyedWithItsReaderRunning();
    void encodedRateFromFrameTimes_data();
    void encodedRateFromFrameTimes();

private:
    QList<QByteArray> frame_parts(int count) const;
    std::unique_ptr<ZTDownload_encode_data> make_worker(const QString &format,
                                                        const QString &path, int overlay = 0);
    Outcome run_worker(ZTDownload_encode_data *worker);
    QStringList temporary_files() const;

    // Made once in initTestCase() and read by the tests as the source of frame data and key flags.
    TestClip m_clip;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_out;
    QString m_home;
};

void TestDeviceExport::initTestCase()
{
    m_home = kestrova_test::isolate_home();
    m_clip = make_test_clip(QStringLiteral("h264"), 120, 320, 240, 10);
    QVERIFY2(m_clip.isValid(), qPrintable(m_clip.error));
}

// Each test and data row gets a server and an output folder of its own, so request counts start
// from zero and no output file is left over. The default route serves the whole clip; tests that
// need another stream replace the route before they start the worker. The server listens before
// make_worker() asks for its port.
void TestDeviceExport::init()
{
    m_server = std::make_unique<TestHttpServer>();
    m_server->route(QStringLiteral("/cgi-bin/playback"),
                    TestReply::multipart(frame_parts(m_clip.packets.size())));
    QVERIFY(m_server->listen());
    m_out = std::make_unique<QTemporaryDir>();
    QVERIFY(m_out->isValid());
}

// Runs after each test and data row, so a temporary file left by a success, a refusal or a stop
// fails the test that caused it. If the comparison fails, the resets are skipped and the next
// init() replaces both objects.
void TestDeviceExport::cleanup()
{
    // Every run leaves its temporary files behind it.
    QCOMPARE(temporary_files(), QStringList());
    m_server.reset();
    m_out.reset();
}

// A folder that does not exist gives an empty list, so an export that never created it passes the
// check too.
QStringList TestDeviceExport::temporary_files() const
{
    return QDir(Http_singleton::instance()->get_user_folder() + QStringLiteral("/ZTDOWNLOAD"))
        .entryList(QDir::Files | QDir::NoDotAndDotDot);
}

// Stamps part i at kStart plus i times 40 ms, which agrees with the Fps value of 25.00. Part 100
// falls at 4000 ms, the last one inside the stretch. Beyond the length of the clip the packets
// repeat, and the key flag uses the same index so that it stays with its packet.
QList<QByteArray> TestDeviceExport::frame_parts(int count) const
{
    QList<QByteArray> parts;
    for (int i = 0; i < count; ++i)
        parts << multipart_frame("h264", m_clip.packets.at(i % m_clip.packets.size()),
                                 kStart.addMSecs(qint64(i) * 40), m_clip.keys.at(i % m_clip.keys.size()),
                                 {{"Fps", "25.00"}});
    return parts;
}

// The arguments are positional. The raw export test shows where some of them end up in the
// request: s3cr3t as key, 2 as id and hd as resolution. The worker is returned unstarted, so a
// test can still set a descriptor, an archive name or connections.
std::unique_ptr<ZTDownload_encode_data>
TestDeviceExport::make_worker(const QString &format, const QString &path, int overlay)
{
    return std::make_unique<ZTDownload_encode_data>(
        QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(m_server->port()),
        QStringLiteral("s3cr3t"), kStart.toString(QStringLiteral("yyyyMMddHHmmss")), path, format,
        QStringLiteral("hd"), QStringLiteral("CAM 1"), 2, 0, overlay, kExportSeconds);
}

// Starts the worker, waits for its thread and returns what it signalled. The signals are emitted
// in the worker's thread while context lives in this one, so the lambdas are queued and run here,
// which makes locking needless. When context is destroyed on return, the connections go with it
// and no lambda can reach the dead outcome; this also lets the same worker be run again without
// counting twice.
Outcome TestDeviceExport::run_worker(ZTDownload_encode_data *worker)
{
    Outcome outcome;
    QObject context;
    connect(worker, &ZTDownload_encode_data::finished, &context, [&] { ++outcome.finished; });
    connect(worker, &ZTDownload_encode_data::error, &context,
            [&](int code) { outcome.errors << code; });
    connect(worker, &ZTDownload_encode_data::frame_downloaded_encoded, &context,
            [&] { ++outcome.progress; });
    connect(worker, &ZTDownload_encode_data::generic_message, &context,
            [&](const QString &text) { outcome.messages << text; });
    worker->start();
    // A timeout gives just a warning here; the test then fails on its counts, as finished is still
    // 0.
    if (!worker->wait(kRunTimeoutMs))
        qWarning("export still running");
    // Deliver the queued signals.
    QCoreApplication::processEvents();
    // wait() blocks without turning the event loop, so up to this point the signals have been
    // piling up. The repeated passes also catch events posted while the first ones were handled.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return outcome;
}

// The clip's packets go into the file without being encoded again, so codec, frame count and
// duration can be checked against what the server sent.
void TestDeviceExport::rawExportRemuxesTheStretch()
{
    const QString path = m_out->filePath(QStringLiteral("raw export.mp4"));
    auto worker = make_worker(QStringLiteral("RAW"), path);
    const Outcome outcome = run_worker(worker.get());
    QCOMPARE(outcome.errors, QList<int>());
    QCOMPARE(outcome.finished, 1);
    // The stretch takes in both of its ends: 4000 / 40 + 1 = 101 frames. The clip goes on beyond
    // that, and the later frames must not be counted.
    QCOMPARE(outcome.progress, kFramesInStretch);

    // The space in the requested name becomes an underscore in the file that is written.
    const QString written = m_out->filePath(QStringLiteral("raw_export.mp4"));
    QVERIFY(QFile::exists(written));
    QCOMPARE(probe_stream(written, QStringLiteral("codec_name")), QStringLiteral("h264"));
    QCOMPARE(probe_stream(written, QStringLiteral("nb_read_frames"), true).toInt(),
             kFramesInStretch);
    // The file has to open on a key frame, since a decoder cannot start from one that depends on
    // earlier frames.
    QCOMPARE(probe_key_pattern(written).at(0), QLatin1Char('K'));
    // 101 frames at 25 per second last 4.04 s.
    QVERIFY(std::abs(probe_duration(written) - kFramesInStretch / 25.0) < 0.1);
    QCOMPARE(decode_errors(written), QString());

    const RecordedRequest request = m_server->lastRequest();
    QCOMPARE(request.query.queryItemValue(QStringLiteral("key")), QStringLiteral("s3cr3t"));
    QCOMPARE(request.query.queryItemValue(QStringLiteral("id")), QStringLiteral("2"));
    QCOMPARE(request.query.queryItemValue(QStringLiteral("resolution")), QStringLiteral("hd"));
    QCOMPARE(request.query.queryItemValue(QStringLiteral("starttime")),
             QStringLiteral("20240503101530"));
    // Four seconds after 10:15:30 is 10:15:34, but the request asks for one second more. The frame
    // count above shows that the extra second does not reach the file.
    QCOMPARE(request.query.queryItemValue(QStringLiteral("endtime")),
             QStringLiteral("20240503101535"));
    QCOMPARE(request.query.queryItemValue(QStringLiteral("ztmultipart")), QStringLiteral("1"));
}

// The format chooses the encoder and the file name the container. H264 and libx264 both have to
// give h264, and MJPEG has the full-range pixel format yuvj420p.
void TestDeviceExport::encodedExport_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("overlay");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("pix_fmt");
    QTest::newRow("H264 to mp4") << "H264" << "e.mp4" << 0 << "h264" << "yuv420p";
    QTest::newRow("MJPEG to avi with caption") << "MJPEG" << "e.avi" << 1 << "mjpeg" << "yuvj420p";
    QTest::newRow("libx264 to mkv with caption") << "libx264" << "e.mkv" << 1 << "h264"
                                                 << "yuv420p";
}

void TestDeviceExport::encodedExport()
{
    QFETCH(QString, format);
    QFETCH(QString, file);
    QFETCH(int, overlay);
    const QString path = m_out->filePath(file);
    auto worker = make_worker(format, path, overlay);
    const Outcome outcome = run_worker(worker.get());
    QCOMPARE(outcome.errors, QList<int>());
    QCOMPARE(outcome.finished, 1);
    QCOMPARE(outcome.progress, kFramesInStretch);
    // QTEST compares with the named column of the current row, so codec and pix_fmt need no
    // QFETCH.
    QTEST(probe_stream(path, QStringLiteral("codec_name")), "codec");
    QTEST(probe_stream(path, QStringLiteral("pix_fmt")), "pix_fmt");
    QCOMPARE(probe_stream(path, QStringLiteral("nb_read_frames"), true).toInt(), kFramesInStretch);
    QCOMPARE(probe_stream(path, QStringLiteral("width")), QStringLiteral("320"));
    QCOMPARE(probe_key_pattern(path).at(0), QLatin1Char('K'));
    QCOMPARE(decode_errors(path), QString());
}

// The way the stream ends is stored as an int, which needs no metatype registration, and is cast
// back in the test.
void TestDeviceExport::streamEndingInsideTheStretch_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("end");
    QTest::newRow("raw, closed") << "RAW" << int(TestReply::Close);
    QTest::newRow("raw, closed mid-part") << "RAW" << int(TestReply::CloseMidPart);
    QTest::newRow("encoded, closed") << "H264" << int(TestReply::Close);
    QTest::newRow("encoded, closed mid-part") << "H264" << int(TestReply::CloseMidPart);
}

// A stream that ends early is a shorter export, not an error, whether it closes between two parts
// or in the middle of one.
void TestDeviceExport::streamEndingInsideTheStretch()
{
    QFETCH(QString, format);
    QFETCH(int, end);
    constexpr int kServed = 60;
    // Builds 61 parts with a limit of 60, and 60 frames are expected in each row: a part broken
    // off at the end must not be counted or written.
    TestReply reply = TestReply::multipart(frame_parts(kServed + 1));
    reply.partLimit = kServed;
    reply.streamEnd = static_cast<TestReply::StreamEnd>(end);
    m_server->route(QStringLiteral("/cgi-bin/playback"), reply);
    const QString path = m_out->filePath(QStringLiteral("short.mp4"));
    auto worker = make_worker(format, path);
    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = run_worker(worker.get());
    // The end of the device's stream ends the export without waiting out the empty waits.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(outcome.errors, QList<int>());
    QCOMPARE(outcome.finished, 1);
    QCOMPARE(outcome.progress, kServed);
    // At 40 ms apart, 60 frames last 2.4 s. Spreading them over the requested 4 s would give 15
    // fps and a file 1.6 s too long, far outside the tolerance below.
    QCOMPARE(probe_stream(path, QStringLiteral("nb_read_frames"), true).toInt(), kServed);
    // The raw rate comes from the frames' own times: 25 fps, not 60 frames / 4 s.
    QVERIFY2(std::abs(probe_duration(path) - kServed / 25.0) < 0.1,
             qPrintable(QString::number(probe_duration(path))));
}

// The code depends on the export path and not on the cause: without a single frame, raw gives -1
// and encoded gives -10, for an HTML answer as for an empty stream.
void TestDeviceExport::emptyOrHtmlStream_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("html");
    QTest::addColumn<int>("code");
    QTest::newRow("raw, html") << "RAW" << true << -1;
    QTest::newRow("encoded, html") << "H264" << true << -10;
    QTest::newRow("raw, closed without frames") << "RAW" << false << -1;
    QTest::newRow("encoded, closed without frames") << "H264" << false << -10;
}

void TestDeviceExport::emptyOrHtmlStream()
{
    QFETCH(QString, format);
    QFETCH(bool, html);
    if (html)
        m_server->route(QStringLiteral("/cgi-bin/playback"),
                        TestReply::error(500, "<html><body>Erreur</body></html>"));
    else
        m_server->route(QStringLiteral("/cgi-bin/playback"), TestReply::multipart({}));
    const QString path = m_out->filePath(QStringLiteral("none.mp4"));
    auto worker = make_worker(format, path);
    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = run_worker(worker.get());
    // Both cases can be known as soon as the connection ends, so the worker must not sit out its
    // waits for further frames.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(outcome.finished, 0);
    QFETCH(int, code);
    QCOMPARE(outcome.errors, QList<int>({code}));
    QVERIFY(!QFile::exists(path));
}

// Here the connection stays open after 20 frames and sends nothing more. No end of stream tells
// the worker to stop, so it has to give up by itself within the limit of run_worker(). Unlike a
// stream that closes early, this counts as a failure, and the frames already received are not
// delivered.
void TestDeviceExport::silentOpenStreamFailsRaw()
{
    TestReply reply = TestReply::multipart(frame_parts(20));
    reply.streamEnd = TestReply::StallOpen;
    m_server->route(QStringLiteral("/cgi-bin/playback"), reply);
    const QString path = m_out->filePath(QStringLiteral("stalled.mp4"));
    auto worker = make_worker(QStringLiteral("RAW"), path);
    const Outcome outcome = run_worker(worker.get());
    QCOMPARE(outcome.progress, 20);
    QCOMPARE(outcome.finished, 0);
    QCOMPARE(outcome.errors, QList<int>({-1}));
    QVERIFY(!QFile::exists(path));
}

// An encoded export of 40 frames is refused with -14, while streamEndingInsideTheStretch() accepts
// 60. The frames are received and counted first, so the refusal comes late and the file must not
// remain.
void TestDeviceExport::tooFewFramesLeaveNoFile()
{
    TestReply reply = TestReply::multipart(frame_parts(40));
    m_server->route(QStringLiteral("/cgi-bin/playback"), reply);
    const QString path = m_out->filePath(QStringLiteral("few.mp4"));
    auto worker = make_worker(QStringLiteral("H264"), path);
    const Outcome outcome = run_worker(worker.get());
    QCOMPARE(outcome.progress, 40);
    QCOMPARE(outcome.finished, 0);
    QCOMPARE(outcome.errors, QList<int>({-14}));
    QVERIFY(!QFile::exists(path));
}

// The raw row has a space in its file name, so the entry in the archive shows the underscore that
// the written file gets.
void TestDeviceExport::archiveHoldsDescriptorAndVideo_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("entry");
    QTest::newRow("raw") << "RAW" << "video file.mp4" << "video_file.mp4";
    QTest::newRow("encoded") << "H264" << "video.mp4" << "video.mp4";
}

// With a descriptor and an archive name set, the worker writes the text file and the video, packs
// both and removes them, leaving the archive as the sole result.
void TestDeviceExport::archiveHoldsDescriptorAndVideo()
{
    QFETCH(QString, format);
    QFETCH(QString, file);
    QFETCH(QString, entry);
    const QString path = m_out->filePath(file);
    const QString descriptor = m_out->filePath(QStringLiteral("descripteur.txt"));
    const QString archive = m_out->filePath(QStringLiteral("export.zip"));
    const QString text = QStringLiteral("Export caméra 2\nDu 03/05/2024 10:15:30");
    auto worker = make_worker(format, path);
    // The descriptor is handed over as Base64 of its UTF-8 bytes. Base64 is plain ASCII, so
    // fromLatin1() loses nothing, and the accented letter in the text shows that the decoding side
    // uses UTF-8.
    worker->set_descriptor(QString::fromLatin1(text.toUtf8().toBase64()), descriptor);
    worker->set_archive_file_name(archive);
    const Outcome outcome = run_worker(worker.get());
    QCOMPARE(outcome.errors, QList<int>());
    QCOMPARE(outcome.finished, 1);
    // The order matters: the descriptor is announced before the archiving that packs it.
    QCOMPARE(outcome.messages,
             QStringList({QStringLiteral("Création du descripteur [") + descriptor + "]",
                          QStringLiteral("Archivage des fichiers en cours ... [") + archive + "]"}));
    // Only the archive is left.
    QCOMPARE(QDir(m_out->path()).entryList(QDir::Files), QStringList({"export.zip"}));
    const ToolResult names = run_tool(QStringLiteral("zipinfo"), {QStringLiteral("-1"), archive});
    // zipinfo -1 prints one name per line in archive order, so this also fixes the descriptor as
    // the first entry.
    QCOMPARE(names.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({"descripteur.txt", entry}));
    const ToolResult content =
        run_tool(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, "descripteur.txt"});
    // The worker ends the descriptor with a line feed that the given text does not have.
    QCOMPARE(content.out, text + QLatin1Char('\n'));
    const QString extracted = m_out->filePath(QStringLiteral("check"));
    QCOMPARE(run_tool(QStringLiteral("unzip"),
                      {QStringLiteral("-q"), archive, entry, QStringLiteral("-d"), extracted})
                 .exitCode,
             0);
    // Counting the frames of the extracted video shows that it was complete when it was packed.
    QCOMPARE(probe_stream(extracted + QLatin1Char('/') + entry, QStringLiteral("nb_read_frames"),
                          true)
                 .toInt(),
             kFramesInStretch);
}

// Each kind of clash has its own code, and for the video it also depends on raw or encoded. The
// refusal of an existing video is tied to an archive being asked for: rerunExportsAnew() writes
// three times to one path without an archive and succeeds.
void TestDeviceExport::refusesToTouchExistingFiles_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("existing");
    QTest::addColumn<int>("code");
    QTest::newRow("archive exists") << "RAW" << "archive" << -29;
    QTest::newRow("raw video exists, archive asked") << "RAW" << "video" << -20;
    QTest::newRow("encoded video exists, archive asked") << "H264" << "video" << -9;
    QTest::newRow("descriptor exists") << "RAW" << "descriptor" << -31;
}

void TestDeviceExport::refusesToTouchExistingFiles()
{
    QFETCH(QString, format);
    QFETCH(QString, existing);
    const QString path = m_out->filePath(QStringLiteral("v.mp4"));
    const QString descriptor = m_out->filePath(QStringLiteral("d.txt"));
    const QString archive = m_out->filePath(QStringLiteral("a.zip"));
    const QString target = existing == QLatin1String("archive")  ? archive
                           : existing == QLatin1String("video") ? path
                                                                 : descriptor;
    {
        // The inner scope closes the file before the worker starts, so the content is on disk when
        // the worker meets it.
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("operator's own file");
    }
    auto worker = make_worker(format, path);
    worker->set_descriptor(QString::fromLatin1(QByteArray("texte").toBase64()), descriptor);
    worker->set_archive_file_name(archive);
    const Outcome outcome = run_worker(worker.get());
    QCOMPARE(outcome.finished, 0);
    QFETCH(int, code);
    QCOMPARE(outcome.errors, QList<int>({code}));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("operator's own file"));
    // An existing archive or video must be noticed before the device is asked for anything. For
    // the descriptor the test makes no such demand.
    if (existing != QLatin1String("descriptor"))
        QCOMPARE(m_server->requestCount(QStringLiteral("/cgi-bin/playback")), 0);
    // Except where the archive itself was the existing file, a refused export must not leave one
    // behind.
    QVERIFY(!QFile::exists(archive) || existing == QLatin1String("archive"));
}

void TestDeviceExport::operatorStop_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("raw delivers what it collected") << "RAW";
    QTest::newRow("encoded leaves no file") << "H264";
}

// The same stop has two outcomes: raw finishes normally with the frames it has, while encoded
// reports -34 and leaves no file.
void TestDeviceExport::operatorStop()
{
    QFETCH(QString, format);
    m_server->route(QStringLiteral("/cgi-bin/playback"),
                    TestReply::multipart(frame_parts(120), 20));
    const QString path = m_out->filePath(QStringLiteral("stopped.mp4"));
    auto worker = make_worker(format, path);
    int progress = 0;
    bool stopped = false;
    // The worker object lives in this thread although its code runs in another, so the lambda is
    // queued and runs here. That needs a turning event loop, which is why the test polls
    // isFinished() instead of calling wait(): a blocked thread would deliver the stop after the
    // export was over.
    connect(worker.get(), &ZTDownload_encode_data::frame_downloaded_encoded, worker.get(),
            [&] {
                if (++progress == 60 && !stopped) {
                    stopped = true;
                    worker->set_stop_from_user();
                }
            });
    int finished = 0;
    QList<int> errors;
    connect(worker.get(), &ZTDownload_encode_data::finished, this, [&] { ++finished; });
    connect(worker.get(), &ZTDownload_encode_data::error, this, [&](int code) { errors << code; });
    QElapsedTimer timer;
    timer.start();
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), kRunTimeoutMs);
    QCoreApplication::processEvents();
    QVERIFY(stopped);
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    if (format == QLatin1String("RAW")) {
        QCOMPARE(errors, QList<int>());
        QCOMPARE(finished, 1);
        const int frames = probe_stream(path, QStringLiteral("nb_read_frames"), true).toInt();
        // The stop is given once 60 frames have been counted here, and the worker may collect a
        // few more before it notices. Fewer than 101 proves that it did not run to the end of the
        // stretch.
        QVERIFY2(frames >= 60 && frames < kFramesInStretch, qPrintable(QString::number(frames)));
    } else {
        QCOMPARE(errors, QList<int>({-34}));
        QCOMPARE(finished, 0);
        QVERIFY(!QFile::exists(path));
    }
}

// Two workers run side by side in one process, so state shared between them, such as a common
// temporary file name, would show up as wrong frame counts or errors.
void TestDeviceExport::twoExportsAtOnce()
{
    m_server->route(QStringLiteral("/cgi-bin/playback"),
                    TestReply::multipart(frame_parts(120), 2));
    const QString first = m_out->filePath(QStringLiteral("one.mp4"));
    const QString second = m_out->filePath(QStringLiteral("two.avi"));
    auto a = make_worker(QStringLiteral("RAW"), first);
    // Written in lower case on purpose: both spellings have to select the raw export.
    auto b = make_worker(QStringLiteral("raw"), second);
    // A spy records in the emitting thread, so the counts are right after wait() without turning
    // the event loop.
    QSignalSpy a_done(a.get(), &ZTDownload_encode_data::finished);
    QSignalSpy b_done(b.get(), &ZTDownload_encode_data::finished);
    QSignalSpy a_errors(a.get(), &ZTDownload_encode_data::error);
    QSignalSpy b_errors(b.get(), &ZTDownload_encode_data::error);
    a->start();
    b->start();
    QVERIFY(a->wait(kRunTimeoutMs));
    QVERIFY(b->wait(kRunTimeoutMs));
    QCOMPARE(a_errors.count() + b_errors.count(), 0);
    QCOMPARE(a_done.count(), 1);
    QCOMPARE(b_done.count(), 1);
    QCOMPARE(probe_stream(first, QStringLiteral("nb_read_frames"), true).toInt(), kFramesInStretch);
    QCOMPARE(probe_stream(second, QStringLiteral("nb_read_frames"), true).toInt(),
             kFramesInStretch);
    // The name says the container.
    const ToolResult format = run_tool(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                    QStringLiteral("-show_entries"),
                                    QStringLiteral("format=format_name"), QStringLiteral("-of"),
                                    QStringLiteral("default=nw=1:nk=1"), second});
    QCOMPARE(format.out.trimmed(), QStringLiteral("avi"));
    // AVI keeps the device's frames byte for byte.
    const QStringList sizes =
        run_tool(QStringLiteral("ffprobe"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                  QStringLiteral("packet=size"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                  second})
            .out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The csv=p=0 output is one packet size per line, so the number of lines is the number of
    // frames.
    QCOMPARE(sizes.size(), kFramesInStretch);
    // Indexes the clip directly, without wrapping round, so it needs a clip of at least 101
    // packets.
    for (int i = 0; i < kFramesInStretch; ++i)
        QCOMPARE(sizes.at(i).toInt(), int(m_clip.packets.at(i).size()));
}

// Starts the same worker object three times. Counters, buffers or a stop state left from one round
// would change the next: progress has to be 101 each time, not 202 in the second. From the second
// round on, the output file already exists and is replaced.
void TestDeviceExport::rerunExportsAnew()
{
    const QString path = m_out->filePath(QStringLiteral("again.mp4"));
    auto worker = make_worker(QStringLiteral("H264"), path);
    for (int round = 0; round < 3; ++round) {
        const Outcome outcome = run_worker(worker.get());
        QCOMPARE(outcome.errors, QList<int>());
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(outcome.progress, kFramesInStretch);
        QCOMPARE(probe_stream(path, QStringLiteral("nb_read_frames"), true).toInt(),
                 kFramesInStretch);
    }
    // One request per round shows that the frames were fetched anew and not kept from the first
    // run.
    QCOMPARE(m_server->requestCount(QStringLiteral("/cgi-bin/playback")), 3);
}


void TestDeviceExport::destroyedWithItsReaderRunning()
{
    TestReply reply = TestReply::multipart(frame_parts(120), 30);
    // The looping stream does not end by itself, so the worker is sure to be still reading when it
    // is destroyed.
    reply.loop = true;
    m_server->route(QStringLiteral("/cgi-bin/playback"), reply);
    for (const QString &format : {QStringLiteral("RAW"), QStringLiteral("H264")}) {
        const QString path = m_out->filePath(QStringLiteral("gone.mp4"));
        auto worker = make_worker(format, path);
        QSignalSpy progress(worker.get(), &ZTDownload_encode_data::frame_downloaded_encoded);
        worker->start();
        // Waits for real progress first; destroying a worker that has not yet connected would test
        // much less.
        QTRY_VERIFY_WITH_TIMEOUT(progress.count() >= 5, 10000);
        QElapsedTimer timer;
        timer.start();
        // Destroying a QThread that is still running aborts the program, so the worker's
        // destructor has to stop its thread and wait for it. The time limit makes sure it does not
        // wait for the stream instead.
        worker.reset();
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!QFile::exists(path));
    }
}

// The rate must come out right when the Fps header is zero or absent: 40 ms between frames gives
// 1000 / 40 = 25. In the last row frames 2 s apart would mean 0.5 per second, but 1/1 is expected,
// so the rate does not drop below one.
void TestDeviceExport::encodedRateFromFrameTimes_data()
{
    QTest::addColumn<QByteArray>("fps");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("rate");
    QTest::newRow("Fps 25.00") << QByteArray("25.00") << 40 << kExportSeconds << "25/1";
    QTest::newRow("Fps 0.00") << QByteArray("0.00") << 40 << kExportSeconds << "25/1";
    QTest::newRow("no Fps") << QByteArray() << 40 << kExportSeconds << "25/1";
    QTest::newRow("no Fps, 2 s apart") << QByteArray() << 2000 << 120 << "1/1";
}

void TestDeviceExport::encodedRateFromFrameTimes()
{
    QFETCH(QByteArray, fps);
    QFETCH(int, intervalMs);
    QFETCH(int, seconds);
    QFETCH(QString, rate);
    // Frames stamped from the start to the end of the stretch, then the stream ends.
    const int frames = seconds * 1000 / intervalMs + 1;
    QList<QByteArray> parts;
    for (int i = 0; i < frames; ++i) {
        MultipartHeaders headers;
        // An empty value leaves the header out altogether, which is a different case from sending
        // it with nothing in it.
        if (!fps.isEmpty())
            headers.append({"Fps", fps});
        parts << multipart_frame("h264", m_clip.packets.at(i % m_clip.packets.size()),
                                 kStart.addMSecs(qint64(i) * intervalMs),
                                 m_clip.keys.at(i % m_clip.keys.size()), headers);
    }
    m_server->route(QStringLiteral("/cgi-bin/playback"), TestReply::multipart(parts));
    const QString path = m_out->filePath(QStringLiteral("rate.mp4"));
    // Built directly because make_worker() fixes the length at kExportSeconds, while the last row
    // needs 120 s.
    ZTDownload_encode_data worker(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                  QString::number(m_server->port()), QStringLiteral("s3cr3t"),
                                  kStart.toString(QStringLiteral("yyyyMMddHHmmss")), path,
                                  QStringLiteral("H264"), QStringLiteral("hd"),
                                  QStringLiteral("CAM 1"), 2, 0, 0, seconds);
    const Outcome outcome = run_worker(&worker);
    QCOMPARE(outcome.errors, QList<int>());
    QCOMPARE(outcome.finished, 1);
    QCOMPARE(probe_stream(path, QStringLiteral("nb_read_frames"), true).toInt(), frames);
    QCOMPARE(probe_stream(path, QStringLiteral("avg_frame_rate")), rate);
    // The encoder counts frames: the stretch lasts its frames at that rate.
    const double per_second = rate.section(QLatin1Char('/'), 0, 0).toDouble();
    // At 25 fps, 101 frames give 4.04 s. In the last row 61 frames at 1 fps give 61 s, although
    // their stamps span 120 s.
    const double expected = frames / per_second;
    // The margin grows by the length of one frame, so it is 0.14 s at 25 fps and 1.1 s at 1 fps.
    QVERIFY2(std::abs(probe_duration(path) - expected) < 0.1 + 1.0 / per_second,
             qPrintable(QString::number(probe_duration(path))));
}

QTEST_MAIN(TestDeviceExport)
#include "tst_deviceexport.moc"
