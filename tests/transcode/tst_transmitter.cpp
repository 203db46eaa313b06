// Uploads to a TLS recorder on loopback: every minute's form byte for byte (inner stream parsed
// back into the pair's frames, "sha" checked with openssl), gaps, deletion only inside the
// transmission folder, the failure table, pause, stop, a row deleted mid-post, and pictures.
#include "core/http_singleton.h"
#include "tests/support/recording_writer.h"
#include "tests/support/test_clips.h"
#include "tests/support/test_env.h"
#include "tests/transcode/fake_recorder.h"
#include "transcode/zt_transcode_log.h"
#include "transcode/zt_transcode_test_connection.h"
#include "transcode/zt_transmitter.h"

#include <QImage>
#include <QMutex>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace fake_recorder;

namespace {

// Upper limit for each QTRY wait. It has to stay well above the 1500 ms transfer timeout set in
// initTestCase, because the "silent" row ends only once that timeout has run out.
constexpr int kWaitMs = 20000;
// Used as the upload key, as part of the server folder's name and as the text searched for in the
// logs. It has to be a string that no ordinary log line would contain, or those searches would
// fail for the wrong reason.
const QString kCode = QStringLiteral("Tx9code42");
// The value has leading dashes of its own. A delimiter line in the body puts two more in front of
// it, and the closing line also has two behind it.
const QByteArray kBoundary = "---------------------------193971182219750";
// Start of a recording's inner stream. Its lines end in a bare \n while the form around it uses
// \r\n. A picture's inner stream has no such head, so sendsPictures passes an empty one to
// split_inner.
const QByteArray kInnerHead = "Content-type: multipart/mixed/ztdata; boundary=\"myboundary\"\n\n";

// Guards g_log. Qt calls the message handler in whichever thread logs, and that may be the
// transmitter's thread while the test reads the list.
QMutex g_log_mutex;
QStringList g_log;
// Handler that was active before capture. It stays null until qInstallMessageHandler has returned,
// so capture checks it before the call.
QtMessageHandler g_previous = nullptr;

// Message handler for the whole suite. It stores the text under the lock and leaves that scope
// before passing the message on, so the previous handler runs without the mutex being held.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&g_log_mutex);
        g_log.append(message);
    }
    // Debug messages are stored but not forwarded: the search for the transmission code covers
    // them while the test output stays short.
    if (g_previous && type != QtDebugMsg)
        g_previous(type, context, message);
}

QString whole_log()
{
    // The join also runs under the lock, since another thread may be appending at the same moment.
    QMutexLocker lock(&g_log_mutex);
    return g_log.join(QLatin1Char('\n'));
}

// Hashes the data with the openssl program, so that the expected "sha" does not come from the code
// under test. It needs openssl on the search path. Any failure gives an empty result, which cannot
// match a real digest, so check_form then reports a mismatch instead of passing.
QByteArray openssl_sha256(const QByteArray &data)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("inner")));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return {};
    // QFile buffers its writes. Without the close, openssl could read a file that is still missing
    // its end.
    file.close();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"),
                                              QStringLiteral("-r"), file.fileName()});
    if (!openssl.waitForFinished(20000))
        return {};
    // With -r the output is the hex digest, a space and then the file name, so the first piece is
    // the digest alone.
    return openssl.readAllStandardOutput().split(' ').value(0).trimmed();
}

// One seek line as the recorder's index holds it.
struct SeekLine
{
    // The stamp has 17 digits, down to the millisecond, as in 20261226100001000. The size is the
    // picture's width and height, and the key is "1" or "0".
    QByteArray stamp, stream, type, size, key;
    // The frame's bytes. They go to the data file; the seek line holds only their count.
    QByteArray data;
};

// Writes a pair by hand; raw lines are written as given (for malformed tables).
bool write_pair(const QString &video, const QList<QByteArray> &seek_lines, const QByteArray &data)
{
    // Both files are opened before anything is written, so a missing folder gives false. They are
    // flushed and closed when v and s go out of scope, which makes the pair complete on disk
    // before a transmitter is started on it.
    QFile v(video);
    QFile s(recording_seek_path(video));
    if (!v.open(QIODevice::WriteOnly) || !s.open(QIODevice::WriteOnly))
        return false;
    v.write(data);
    for (const QByteArray &line : seek_lines)
        s.write(line + '\n');
    return true;
}

// Joins six fields with colons and takes the last from the data itself. Stream "1" with 700 bytes
// gives "20261226100001000:1:frame/h264:320x240:1:700".
QByteArray line_of(const SeekLine &l)
{
    return l.stamp + ':' + l.stream + ':' + l.type + ':' + l.size + ':' + l.key + ':' +
           QByteArray::number(l.data.size());
}

// Appends the frames' bytes in list order. A seek line stores no offset, so a frame's place is the
// sum of the sizes before it: after frames of 700 and 3 bytes the third begins at 703.
bool write_pair(const QString &video, const QList<SeekLine> &lines)
{
    QList<QByteArray> seek;
    QByteArray data;
    for (const SeekLine &l : lines) {
        seek.append(line_of(l));
        data += l.data;
    }
    return write_pair(video, seek, data);
}

// The inner stream of one minute from the Parts' literal texts.
QByteArray expected_inner(const QList<SeekLine> &lines)
{
    QByteArray inner = kInnerHead;
    for (const SeekLine &l : lines) {
        // An id without "video" gets it as a prefix, so "1" is expected as "video1", while
        // "video2" stays as it is.
        const QByteArray stream = l.stream.contains("video") ? l.stream : "video" + l.stream;
        // Content-Length counts the frame's bytes only, not the \n that follows them. No closing
        // boundary comes after the last part.
        inner += "--myboundary\nStreamid: " + stream + "\nContent-Type: " + l.type +
                 "\nFramesize: " + l.size + "\nKeyframe: " + l.key +
                 "\nContent-Length: " + QByteArray::number(l.data.size()) +
                 "\nTimestamp: " + l.stamp + "\n\n" + l.data + "\n";
    }
    return inner;
}

// One plain field of the form as literal text, with \r\n line ends and an empty line between the
// head and the value. check_form strings these together to rebuild the body.
QByteArray parameter_block(const QByteArray &name, const QByteArray &value)
{
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
}

// Checks a recorded upload against the literal form: head, inner stream, the given parameters
// in the order the body has them, the closing line. Returns the inner stream.
QByteArray check_form(const RecordedRequest &request, const QByteArray &file_name,
                      const QHash<QByteArray, QByteArray> &parameters, const QString &port)
{
    // The Referer has to name the recorder with its port but without a path or a trailing slash.
    const QByteArray base = "https://127.0.0.1:" + port.toLatin1();
    // The announced length is compared with the bytes that arrived, so a wrong Content-Length
    // fails here before any parsing.
    if (request.header("Referer") != base || request.path != kImport ||
        request.header("Content-Type") != "multipart/form-data; boundary=" + kBoundary ||
        request.header("Content-Length") != QByteArray::number(request.body.size())) {
        qWarning() << "request head" << request.headers;
        return {};
    }
    QList<FormPart> parts;
    if (!split_form(request.body, kBoundary, &parts) || parts.isEmpty()) {
        qWarning() << "not a form";
        return {};
    }
    // The frame data has to be the first part. An empty return value stands for failure
    // throughout, so callers either test for it or compare the result with a text that is not
    // empty.
    const QByteArray inner = parts.first().value;
    // The inner stream is copied from the request, so the final comparison proves only the
    // wrapping around it. Its content is covered by the "buffersize" and "sha" fields and by the
    // caller's own checks.
    QByteArray expected =
        "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"ztframe\"; filename=\"" +
        file_name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + inner + "\r\n";
    // The caller gives the fields it knows, and the two that depend on the inner stream are worked
    // out here. Comparing whole hashes makes a missing field fail just as an extra or a wrong one
    // does.
    QHash<QByteArray, QByteArray> wanted = parameters;
    wanted.insert("buffersize", QByteArray::number(inner.size()));
    wanted.insert("sha", openssl_sha256(inner));
    const QHash<QByteArray, QByteArray> got = form_fields(parts);
    if (got != wanted) {
        qWarning() << "fields" << got << "wanted" << wanted;
        return {};
    }
    // Starts at 1 because part 0 is the frame data. The names are taken in the order of the body
    // while the values come from the wanted set, so the order of the fields is left open but their
    // bytes are not.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray name = form_fields({parts.at(i)}).keys().value(0);
        expected += parameter_block(name, wanted.value(name));
    }
    expected += "--" + kBoundary + "--\r\n";
    // Comparing the complete body also catches a stray byte or a wrong line end between the parts,
    // which the comparison of parsed fields would not show.
    if (expected != request.body) {
        qWarning() << "body differs from the literal form";
        return {};
    }
    return inner;
}

// Stands in for a row of the page. The widget is the bar's parent, so deleting the Row destroys
// both, and the QPointer turns null by itself. Some tests create it on the heap to delete it while
// an upload is in flight.
struct Row
{
    Row()
    {
        widget = new QWidget;
        bar = new QProgressBar(widget);
        auto *layout = new QVBoxLayout(widget);
        layout->addWidget(bar);
    }
    ~Row() { delete widget; }
    QWidget *widget;
    QPointer<QProgressBar> bar;
};

// Records how a run ends. Build it before start(), or an early signal would be missed. The
// qOverload picks the finished signal with three arguments from among its overloads. Both signals
// carry the data file as the second argument and the row's widget as the third.
struct Ends
{
    explicit Ends(ZT_Transmitter *t)
        : finished(
              t, qOverload<const QString &, const QString &, QWidget *>(&ZT_Transmitter::finished)),
          error(t, &ZT_Transmitter::error)
    {
    }
    // Adds both kinds of end, so a run that reported finished and then error would count as 2.
    int count() const { return int(finished.size() + error.size()); }
    QSignalSpy finished;
    QSignalSpy error;
};

// Formats a time as 17 digits down to the millisecond, not to the minute: 10:15:07 on 26 December
// 2026 gives 20261226101507000.
QString minute_stamp(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyyMMddHHmmsszzz"));
}

} // namespace

// Drives ZT_Transmitter against a recorder that each test starts for itself. The usual path is to
// set the recorder's answers, listen, write a pair or a picture, prepare the transmitter, attach
// Ends, start, settle, and then compare the signals, the recorded requests, the row and the files
// left on disk. The certificates, the temporary folder and the clip are shared by the whole suite,
// and initTestCase must have run before they are used.
class TransmitterSuite : public QObject
{
    Q_OBJECT

    Authority m_authority;
    // Shared by the tests and kept until the suite object is destroyed, so every test has to use
    // file or folder names of its own.
    QTemporaryDir m_dir;
    // Made once in initTestCase. Its packets and key flags are the reference that the uploaded
    // frames are compared with.
    TestClip m_clip;

    // Call it after recorder.listen(), since the port is read here. A null row means a transmitter
    // without a progress bar.
    void prepare(ZT_Transmitter &t, const Recorder &recorder, const QString &video, Row *row,
                 const QString &code = kCode)
    {
        t.set_server(QStringLiteral("127.0.0.1"), recorder.port(), code);
        t.set_files(video, recording_seek_path(video), QString());
        t.set_origin(QStringLiteral("/origin/source.mp4"));
        if (row) {
            t.set_progressbar(row->bar, row->widget);
            // The bar is the receiver, so Qt drops this connection when the bar is destroyed. A
            // row deleted during a run therefore gets no more values from it.
            connect(&t, &ZT_Transmitter::set_progress, row->bar, &QProgressBar::setValue);
        }
    }

    // Waits for the one end and for the thread, then checks no second end follows.
    static void settle(ZT_Transmitter &t, const Ends &ends)
    {
        // The end signal and the end of the thread are waited for separately. A failed check
        // returns from settle only, not from the test, so callers compare the number of signals
        // again before they read the arguments.
        QTRY_VERIFY_WITH_TIMEOUT(ends.count() >= 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(t.isFinished(), kWaitMs);
        // Keeps the event loop running for a moment, so that a second end still waiting in the
        // queue is delivered before the count.
        QTest::qWait(50);
        QCOMPARE(ends.count(), 1);
    }

    // The folder name contains the port, so it is right only after listen() and belongs to that
    // one recorder.
    QString server_folder(const Recorder &recorder)
    {
        return make_server_folder(QStringLiteral("127.0.0.1"), recorder.port(), kCode);
    }

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        Http_singleton::instance()->set_log_level(1);
        // Installed before the first transmitter exists, so the search for the code covers
        // everything the uploads log.
        g_previous = qInstallMessageHandler(capture);
        m_authority.install();
        ZT_Transcode_test_connection::set_transfer_timeout_ms(1500);
        // Short enough for the timeout rows to end quickly. It also limits the gated tests: an
        // upload held by the recorder has to be released sooner than this, or it ends like the
        // silent one.
        ZT_Transmitter::set_transfer_timeout_ms(1500);
        QVERIFY(make_transmission_folder());
        m_clip = make_test_clip(QStringLiteral("h264"), 20, 64, 48, 5);
        QVERIFY2(m_clip.isValid(), qPrintable(m_clip.error));
    }

    // A recording over three minutes from the pair writer: three posts, each the literal form,
    // its inner stream parsed back into exactly that minute's seek lines and bytes.
    void uploadsEachMinuteOfARecording()
    {
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        const QDateTime start(QDate(2026, 12, 26), QTime(10, 15, 0));
        const QString video = recording_data_path(m_dir.filePath(QStringLiteral("rec")), 3, start);
        QVERIFY(write_recording_pair(video, m_clip, start, 7000)); // 20 frames over 133 s

        Row row;
        ZT_Transmitter t;
        prepare(t, recorder, video, &row);
        Ends ends(&t);
        t.start();
        settle(t, ends);
        QCOMPARE(ends.finished.size(), 1);
        QCOMPARE(ends.finished.at(0).at(0).toString(), QStringLiteral("/origin/source.mp4"));
        QCOMPARE(ends.finished.at(0).at(1).toString(), video);
        QCOMPARE(ends.finished.at(0).at(2).value<QWidget *>(), row.widget);
        // The key check announces the time of the first frame, cut to whole seconds: 14 digits
        // without the milliseconds.
        QCOMPARE(recorder.key_checks().at(0).body,
                 "key=" + kCode.toLatin1() + "&action=checkkey&starttime=20261226101500");

        const QList<RecordedRequest> uploads = recorder.uploads();
        QCOMPARE(uploads.size(), 3);
        // Runs on across the minutes instead of starting again at 0. The frames are 7 s apart, so
        // 0 to 8 (0 to 56 s) belong to 10:15, 9 to 17 (63 to 119 s) to 10:16, and 18 and 19 (126
        // and 133 s) to 10:17.
        int frame = 0;
        for (int minute = 0; minute < 3; ++minute) {
            // Start of the minute with its seconds at 00: minute 1 gives 20261226101600.
            // "datetime" and "buffertime" both carry it, whatever the time of the first frame in
            // that minute.
            const QByteArray stamp = "2026122610" + QByteArray::number(15 + minute) + "00";
            const QByteArray inner =
                check_form(uploads.at(minute), "DSCF1055.jpg",
                           {{"key", kCode.toLatin1()}, {"datetime", stamp}, {"buffertime", stamp}},
                           recorder.port());
            QVERIFY2(!inner.isEmpty(), qPrintable(QString::number(minute)));
            QList<InnerPart> parts;
            QVERIFY(split_inner(inner, kInnerHead, &parts));
            for (const InnerPart &part : parts) {
                const QDateTime at = start.addMSecs(qint64(frame) * 7000);
                // The first 12 digits go down to the minute, so a frame posted with a neighbouring
                // minute fails here.
                QCOMPARE(at.toString(QStringLiteral("yyyyMMddHHmm")).toLatin1(), stamp.left(12));
                QCOMPARE(part.header("Streamid"), QByteArray("video1"));
                QCOMPARE(part.header("Content-Type"), QByteArray("frame/h264"));
                QCOMPARE(part.header("Framesize"), QByteArray("64x48"));
                QCOMPARE(part.header("Keyframe"), QByteArray(m_clip.keys[frame] ? "1" : "0"));
                QCOMPARE(part.header("Timestamp"), minute_stamp(at).toLatin1());
                QCOMPARE(part.data, m_clip.packets[frame]);
                ++frame;
            }
        }
        // The loop sees only the parts that were sent. The total shows that none is missing at the
        // end.
        QCOMPARE(frame, 20);
        // Chosen outside the transmission folder: kept, untouched.
        QVERIFY(QFile::exists(video) && QFile::exists(recording_seek_path(video)));
        // The value arrives through the set_progress connection made in prepare.
        QCOMPARE(row.bar->value(), 100);
        QVERIFY2(row.bar->format().startsWith(QFileInfo(video).fileName() +
                                              QStringLiteral(" - Transfert terminé - ")),
                 qPrintable(row.bar->format()));
        QVERIFY(!t.is_running());
        const QString log = whole_log();
        QVERIFY(!log.contains(kCode));
    }

    // The literal inner stream of a hand-written minute, a stream id without "video", and the
    // next minute chosen by the first frame not yet sent, across a gap.
    void skipsGapsAndPrefixesStreamIds()
    {
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        // Two frames near the two ends of minute 10:00. The second one's data contains a \n, so it
        // survives only if frames are cut by their length and not by lines.
        const QList<SeekLine> first = {
            {"20261226100001000", "1", "frame/h264", "320x240", "1", QByteArray(700, 'a')},
            {"20261226100059500", "video2", "frame/h264", "320x240", "0", "b\nc"},
        };
        // The next frame is at 10:03:10, which leaves 10:01 and 10:02 empty. Its five bytes look
        // like the start of a delimiter line and still have to pass through unchanged.
        const QList<SeekLine> after_gap = {
            {"20261226100310000", "video1", "frame/jpeg", "32x24", "1", QByteArray("\r\n--x", 5)},
        };
        const QString video = m_dir.filePath(QStringLiteral("gap.ztvideo"));
        QVERIFY(write_pair(video, first + after_gap));
        ZT_Transmitter t;
        prepare(t, recorder, video, nullptr);
        Ends ends(&t);
        t.start();
        settle(t, ends);
        QCOMPARE(ends.finished.size(), 1);
        const QList<RecordedRequest> uploads = recorder.uploads();
        // Two posts for four minutes of clock time: an empty minute is jumped over, not sent as an
        // empty form.
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(check_form(uploads.at(0), "DSCF1055.jpg",
                            {{"key", kCode.toLatin1()},
                             {"datetime", "20261226100000"},
                             {"buffertime", "20261226100000"}},
                            recorder.port()),
                 expected_inner(first));
        // The minute is the frame's own time rounded down, 10:03:10 to 10:03:00, not the minute
        // that follows the previous post.
        QCOMPARE(check_form(uploads.at(1), "DSCF1055.jpg",
                            {{"key", kCode.toLatin1()},
                             {"datetime", "20261226100300"},
                             {"buffertime", "20261226100300"}},
                            recorder.port()),
                 expected_inner(after_gap));
    }

    void readsTheIndexLineByLine_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QList<QByteArray>>("sent"); // the frames' bytes, in order
        const QByteArray d = "0123456789";
        // The first line has no byte count, so it neither gives a frame nor moves the offset. The
        // second line reads 4 bytes from 0.
        QTest::newRow("five fields skipped")
            << QList<QByteArray>{"20261226100000000:video1:frame/h264:8x8:1",
                                 "20261226100001000:video1:frame/h264:8x8:1:4"}
            << d << QList<QByteArray>{"0123"};
        // The line has a count of 3, but its stream is empty. It is dropped along with its count:
        // the next frame is "0123" and not "3456".
        QTest::newRow("empty field skipped")
            << QList<QByteArray>{"20261226100000000::frame/h264:8x8:1:3",
                                 "20261226100001000:video1:frame/h264:8x8:1:4"}
            << d << QList<QByteArray>{"0123"};
        // The frames lie at 0 (2 bytes) and at 2 (3 bytes). The -1 in between must not pull the
        // offset back to 1, and the spaces around the last 3 are ignored.
        QTest::newRow("minus one dropped, offsets unmoved")
            << QList<QByteArray>{"20261226100000000:video1:frame/h264:8x8:1:2",
                                 "20261226100000500:video1:frame/h264:8x8:0:-1",
                                 "20261226100001000:video1:frame/h264:8x8:0: 3 "}
            << d << QList<QByteArray>{"01", "234"};
        // "abc" counts as 0 bytes. Unlike the skipped lines above, this one is still sent as a
        // part without data, and the next frame also starts at 0.
        QTest::newRow("not a number is an empty frame")
            << QList<QByteArray>{"20261226100000000:video1:frame/h264:8x8:1:abc",
                                 "20261226100001000:video1:frame/h264:8x8:0:5"}
            << d << QList<QByteArray>{"", "01234"};
        // The text after the sixth field is ignored, however long it is. The rest of the long line
        // must not be taken for a line of its own, and the next frame begins at 3.
        QTest::newRow("long line continued")
            << QList<QByteArray>{"20261226100000000:video1:frame/h264:8x8:1:3:" +
                                     QByteArray(700, 'x'),
                                 "20261226100001000:video1:frame/h264:8x8:0:2"}
            << d << QList<QByteArray>{"012", "34"};
    }
    void readsTheIndexLineByLine()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QByteArray, data);
        QFETCH(QList<QByteArray>, sent);
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        // The row's name goes into the file name with its spaces replaced, so each row writes a
        // pair of its own.
        const QString video = m_dir.filePath(QStringLiteral("lines_%1.ztvideo")
                                                 .arg(QTest::currentDataTag())
                                                 .replace(QLatin1Char(' '), QLatin1Char('_')));
        QVERIFY(write_pair(video, lines, data));
        ZT_Transmitter t;
        prepare(t, recorder, video, nullptr);
        Ends ends(&t);
        t.start();
        settle(t, ends);
        QCOMPARE(ends.finished.size(), 1);
        // The stamps in each row fall within 10:00, so the frames arrive in a single post.
        QCOMPARE(recorder.uploads().size(), 1);
        QList<FormPart> parts;
        QVERIFY(split_form(recorder.uploads().at(0).body, kBoundary, &parts));
        QList<InnerPart> inner;
        QVERIFY(split_inner(parts.at(0).value, kInnerHead, &inner));
        QList<QByteArray> got;
        for (const InnerPart &part : inner)
            got.append(part.data);
        QCOMPARE(got, sent);
    }

    // Only the transcoder's own pairs go, judged by whole path components.
    void deletesOnlyPairsInsideTheTransmissionFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("deleted");
        // Placeholder. The real folder depends on the port, which is not known until the recorder
        // listens in the test itself.
        QTest::newRow("server folder") << QStringLiteral("<server>") << true;
        // The path begins with the same characters as the transmission folder but is a different
        // directory. A plain prefix comparison would delete the pair.
        QTest::newRow("sibling with the same prefix")
            << transmission_folder() + QStringLiteral("_old/127.0.0.1_1_x") << false;
        QTest::newRow("recording folder") << m_dir.filePath(QStringLiteral("kept")) << false;
    }
    void deletesOnlyPairsInsideTheTransmissionFolder()
    {
        QFETCH(QString, folder);
        QFETCH(bool, deleted);
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        if (folder == QLatin1String("<server>"))
            folder = server_folder(recorder);
        QVERIFY(QDir().mkpath(folder));
        const QString video = folder + QStringLiteral("/1_20261226_101500.ztvideo");
        const QDateTime start(QDate(2026, 12, 26), QTime(10, 15, 0));
        // 20 frames one second apart end at 10:15:19, so one post covers the file.
        QVERIFY(write_recording_pair(video, m_clip, start, 1000));
        ZT_Transmitter t;
        prepare(t, recorder, video, nullptr);
        Ends ends(&t);
        t.start();
        settle(t, ends);
        QCOMPARE(ends.finished.size(), 1);
        // The two files share one fate: both are removed, or both stay.
        QCOMPARE(QFile::exists(video), !deleted);
        QCOMPARE(QFile::exists(recording_seek_path(video)), !deleted);
        if (deleted) {
            // The text log lies beside the pair in the server folder. It has to name both removals
            // and must not show the code.
            QFile text_log(folder + QStringLiteral("/ztlogfile.log"));
            QVERIFY(text_log.open(QIODevice::ReadOnly));
            const QByteArray all = text_log.readAll();
            QVERIFY(all.contains("Remove video file :: "));
            QVERIFY(all.contains("Remove seek file :: "));
            QVERIFY(all.contains("Video file transmit finished :: "));
            QVERIFY(!all.contains(kCode.toLatin1()));
        }
    }

    void endsEveryFailureVisibly_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QString>("row"); // "<name>" stands for the data file's name
        // Number of uploads the recorder must have seen, not counting the key check. -1 stands for
        // "at least one".
        QTest::addColumn<int>("posts");
        // Whether anything of the pair is still on disk afterwards.
        QTest::addColumn<bool>("kept");
        const QString err = QStringLiteral("<name> - ERREUR DE TRANSMISSION");
        const QString io = QStringLiteral("[<name>] - ERROR_IO_FILE");
        QTest::newRow("refused minute")
            << "corrupted" << false << "<name> - ERR_FRAME_CORRUPTED" << 1 << true;
        QTest::newRow("html answer") << "html" << false << err << 1 << true;
        QTest::newRow("dropped upload") << "drop" << false << err << -1 << true;
        QTest::newRow("silent recorder") << "silent" << false << err << 1 << true;
        QTest::newRow("stalled answer") << "stall" << false << err << 1 << true;
        // The recording spans three minutes. The refusal of the second ends the run, so the third
        // is never posted.
        QTest::newRow("second minute refused")
            << "second" << false << "<name> - ERR_DATA_UPLOAD_FAILED" << 2 << true;
        // The key check fails, so the run ends before a single frame is sent.
        QTest::newRow("unknown code at test") << "testcode" << false
                                              << "<name> - Erreur d'authentification, clé de "
                                                 "transmission inconnue (ERR_UNKNOWN_TRANSMIT_CODE)"
                                              << 0 << true;
        QTest::newRow("bad certificate") << "cert" << false << err << 0 << true;
        QTest::newRow("seek missing") << "noseek" << false << io << 0 << true;
        QTest::newRow("data missing") << "nodata" << false << io << 0 << true;
        QTest::newRow("index past the data") << "short" << false << io << 0 << true;
        QTest::newRow("offset past 32 bits") << "huge" << false << io << 0 << true;
        // A pair without frames is an error when it lies elsewhere. In the server folder, as in
        // the next row, the same empty pair counts as finished: nothing is posted and the files
        // are removed.
        QTest::newRow("no frame outside the folder") << "empty" << false << io << 0 << true;
        QTest::newRow("empty last pair") << "emptyinside" << true << "" << 0 << false;
        QTest::newRow("no server anywhere") << "noserver" << false << err << 0 << true;
        // The transmitter is given no server and has to take it from the transcode log's entry for
        // this file. The pair lies outside the transmission folder, so it is kept after its three
        // posts.
        QTest::newRow("server from the log") << "logserver" << true << "" << 3 << true;
    }
    void endsEveryFailureVisibly()
    {
        QFETCH(QString, kind);
        QFETCH(bool, finished);
        QFETCH(QString, row);
        QFETCH(int, posts);
        QFETCH(bool, kept);
        Recorder recorder;
        const auto json = [](const char *text) { return TestReply::json(text); };
        // These kinds fail through the recorder's answers. The others keep its usual replies and
        // differ in the certificate, the files or the server settings further down.
        if (kind == QLatin1String("corrupted"))
            recorder.set_upload({json("{\"ZTRETURN_CODE\":\"ERR_FRAME_CORRUPTED\"}")});
        else if (kind == QLatin1String("html"))
            recorder.set_upload({TestReply::text("<html>OK</html>", 200, "text/html")});
        else if (kind == QLatin1String("drop"))
            recorder.set_upload({TestReply::drop()});
        else if (kind == QLatin1String("silent"))
            recorder.set_upload({TestReply::noReply()});
        else if (kind == QLatin1String("stall"))
            recorder.set_upload({TestReply::stall("{\"ZTRETURN_CODE\":\"OK\"}", 3)});
        else if (kind == QLatin1String("second"))
            recorder.set_upload({json("{\"ZTRETURN_CODE\":\"OK\"}"),
                                 json("{\"ZTRETURN_CODE\":\"ERR_DATA_UPLOAD_FAILED\"}")});
        else if (kind == QLatin1String("testcode"))
            recorder.set_key({json("{\"ZTRETURN_CODE\":\"ERR_UNKNOWN_TRANSMIT_CODE\"}")});
        QVERIFY(recorder.listen(kind == QLatin1String("cert") ? m_authority.selfSigned
                                                              : m_authority.device));

        QString folder = m_dir.filePath(QStringLiteral("fail_") + kind);
        // Replaced only after listen(), because the folder name needs the port.
        if (kind == QLatin1String("emptyinside"))
            folder = server_folder(recorder);
        QVERIFY(QDir().mkpath(folder));
        const QString video = folder + QStringLiteral("/1_20261226_101500.ztvideo");
        const QDateTime start(QDate(2026, 12, 26), QTime(10, 15, 0));
        QVERIFY(write_recording_pair(video, m_clip, start, 7000));
        if (kind == QLatin1String("noseek"))
            QFile::remove(recording_seek_path(video));
        if (kind == QLatin1String("nodata"))
            QFile::remove(video);
        // One byte less than the index adds up to. The table expects no post at all, so the sizes
        // have to be checked before the first minute goes out and not when the last frame is
        // reached.
        if (kind == QLatin1String("short"))
            QVERIFY(QFile::resize(video, QFileInfo(video).size() - 1));
        if (kind == QLatin1String("huge")) {
            // The second frame starts at 2147483647, the largest signed 32-bit value, and the
            // third at 2147483657. The sum has to be kept in a wider type, or it would turn
            // negative. The data file itself holds a single byte.
            QVERIFY(write_pair(video,
                               {"20261226101500000:video1:frame/h264:8x8:1:2147483647",
                                "20261226101501000:video1:frame/h264:8x8:0:10",
                                "20261226101502000:video1:frame/h264:8x8:0:10"},
                               "x"));
        }
        if (kind == QLatin1String("empty") || kind == QLatin1String("emptyinside")) {
            // Overwrites the recording with two files that exist but are empty, which is a
            // different case from a missing file.
            QVERIFY(write_pair(video, QList<QByteArray>{}, QByteArray()));
        }

        Row r;
        ZT_Transmitter t;
        prepare(t, recorder, video, &r);
        if (kind == QLatin1String("logserver"))
            ZT_Transcode_log::json_add_video_file(QStringLiteral("/origin/source.mp4"), video,
                                                  QStringLiteral("127.0.0.1"), recorder.port(),
                                                  kCode, QString());
        // Clears what prepare has just set, so it has to come after it. With "logserver" the entry
        // added above is then the only source of the server.
        if (kind == QLatin1String("noserver") || kind == QLatin1String("logserver"))
            t.set_server(QString(), QString(), QString());
        Ends ends(&t);
        const QString before = r.bar->format();
        t.start();
        settle(t, ends);
        // The other tests use the same origin, so the entry is taken out before the checks, where
        // a failure would leave the function early.
        if (kind == QLatin1String("logserver"))
            ZT_Transcode_log::json_remove_video_file(QStringLiteral("/origin/source.mp4"), video);
        QCOMPARE(ends.finished.size(), finished ? 1 : 0);
        QCOMPARE(ends.error.size(), finished ? 0 : 1);
        // Read only after both counts were compared, so the list is known to hold an entry.
        const QList<QVariant> end = finished ? ends.finished.at(0) : ends.error.at(0);
        QCOMPARE(end.at(1).toString(), video);
        QCOMPARE(end.at(2).value<QWidget *>(), r.widget);
        if (!row.isEmpty())
            QCOMPARE(r.bar->format(),
                     QString(row).replace(QStringLiteral("<name>"), QFileInfo(video).fileName()));
        else if (!finished)
            QCOMPARE(r.bar->format(), before);
        if (kind == QLatin1String("testcode") || kind == QLatin1String("cert"))
            QCOMPARE(r.bar->styleSheet(),
                     QStringLiteral("QProgressBar { background-color: red; }"));
        // Qt sends a post once more when its connection closed before any answer.
        if (posts < 0)
            QVERIFY(recorder.uploads().size() >= 1);
        else
            QCOMPARE(recorder.uploads().size(), posts);
        // Either file is enough for "kept", since "noseek" and "nodata" leave just one of the two.
        // For a removed pair both have to be gone.
        QCOMPARE(QFile::exists(video) || QFile::exists(recording_seek_path(video)), kept);
        QVERIFY(!t.is_running());
    }

    // Paused in an earlier minute: that minute completes, the row says so, no end; started again
    // it sends the whole file from its first minute. Paused in the last minute: the file completes.
    void pausesAfterTheMinuteInFlight()
    {
        Recorder recorder;
        // Holds the uploads in the recorder, so that pause() is sure to arrive while the first
        // minute is still unanswered.
        recorder.gate_uploads(true);
        QVERIFY(recorder.listen(m_authority.device));
        const QDateTime start(QDate(2026, 12, 26), QTime(10, 15, 0));
        const QString video =
            recording_data_path(m_dir.filePath(QStringLiteral("pause")), 1, start);
        QVERIFY(write_recording_pair(video, m_clip, start, 7000));
        Row row;
        ZT_Transmitter t;
        prepare(t, recorder, video, &row);
        Ends ends(&t);
        t.start();
        // The first upload waits in the recorder's handler until released.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.server().requestCount(kImport) == 2, kWaitMs);
        // The key check and the upload go to the same path. A request count of 2 therefore means
        // that the upload itself has arrived.
        t.pause();
        recorder.release();
        QTRY_VERIFY_WITH_TIMEOUT(t.isFinished(), kWaitMs);
        QTest::qWait(50);
        QCOMPARE(ends.count(), 0);
        // A paused transmitter still counts as running although its thread has ended. After a
        // finish, an error or a stop it does not.
        QVERIFY(t.is_running());
        QCOMPARE(row.bar->format(),
                 QFileInfo(video).fileName() + QStringLiteral(" - Transfert en pause..."));
        QCOMPARE(recorder.uploads().size(), 1);

        // The gate is opened before the second start, or the new run would wait for a release
        // again.
        recorder.gate_uploads(false);
        t.start();
        settle(t, ends);
        QCOMPARE(ends.finished.size(), 1);
        QCOMPARE(recorder.uploads().size(), 4); // the first minute again, then the other two
        // The repeated minute is identical byte for byte, "sha" included, so nothing in the form
        // depends on when or how often it is sent.
        QCOMPARE(recorder.uploads().at(1).body, recorder.uploads().at(0).body);

        // Paused during the last (only) minute: it still completes.
        const QString one = m_dir.filePath(QStringLiteral("pause_last.ztvideo"));
        // 20 frames 100 ms apart take 1.9 s, so the first minute is also the last one.
        QVERIFY(write_recording_pair(one, m_clip, start, 100));
        recorder.gate_uploads(true);
        ZT_Transmitter last;
        prepare(last, recorder, one, nullptr);
        Ends last_ends(&last);
        last.start();
        // Four uploads are left from the run before, and the fifth is the one now held.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.uploads().size() == 5, kWaitMs);
        last.pause();
        recorder.release();
        // With no later minute to hold back, the pause has nothing to act on, and the run ends
        // with finished.
        settle(last, last_ends);
        QCOMPARE(last_ends.finished.size(), 1);
        recorder.gate_uploads(false);
    }

    // Stopped mid-post, and the row deleted right after: nothing more is sent, no end, no touch.
    void stopMidPostEndsQuietly()
    {
        Recorder recorder;
        recorder.gate_uploads(true);
        QVERIFY(recorder.listen(m_authority.device));
        const QDateTime start(QDate(2026, 12, 26), QTime(10, 15, 0));
        const QString video = recording_data_path(m_dir.filePath(QStringLiteral("stop")), 1, start);
        QVERIFY(write_recording_pair(video, m_clip, start, 7000));
        // On the heap, so that it can be deleted while the transmitter and the recorder still
        // exist.
        auto *row = new Row;
        ZT_Transmitter t;
        prepare(t, recorder, video, row);
        Ends ends(&t);
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.server().requestCount(kImport) == 2, kWaitMs);
        // Stopped before the row goes. The answer released below then arrives at a stopped
        // transmitter whose bar no longer exists.
        t.stop();
        delete row;
        recorder.release(5);
        QTRY_VERIFY_WITH_TIMEOUT(t.isFinished(), kWaitMs);
        // Gives a wrongly sent second minute or a late end signal time to show up before the
        // counts are taken. settle() cannot be used here, as it waits for an end.
        QTest::qWait(300);
        QCOMPARE(ends.count(), 0);
        QCOMPARE(recorder.uploads().size(), 1);
        QVERIFY(!t.is_running());
    }

    // The page may delete the row while a minute is in flight; the file still ends.
    void rowDeletedMidPostStillEnds()
    {
        Recorder recorder;
        recorder.gate_uploads(true);
        QVERIFY(recorder.listen(m_authority.device));
        const QDateTime start(QDate(2026, 12, 26), QTime(10, 15, 0));
        const QString video =
            recording_data_path(m_dir.filePath(QStringLiteral("rowgone")), 1, start);
        QVERIFY(write_recording_pair(video, m_clip, start, 7000));
        auto *row = new Row;
        ZT_Transmitter t;
        prepare(t, recorder, video, row);
        Ends ends(&t);
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.server().requestCount(kImport) == 2, kWaitMs);
        // Takes the widget and the bar away while the transmitter still has answers to show. This
        // run is not stopped, so it has to go on without a row.
        delete row;
        // Opened before the held upload is released, so that the two minutes after it pass without
        // waiting.
        recorder.gate_uploads(false);
        recorder.release(5);
        settle(t, ends);
        QCOMPARE(ends.finished.size(), 1);
        // The signal has to carry a null pointer. The old address would point to a deleted widget.
        QCOMPARE(ends.finished.at(0).at(2).value<QWidget *>(), nullptr);
    }

    // The same transmitter many times: its children stay the same, and every run ends once.
    void repeatedRunsKeepObjectsFlat()
    {
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        const QDateTime start(QDate(2026, 12, 26), QTime(10, 15, 0));
        const QString video =
            recording_data_path(m_dir.filePath(QStringLiteral("again")), 1, start);
        QVERIFY(write_recording_pair(video, m_clip, start, 7000));
        ZT_Transmitter t;
        prepare(t, recorder, video, nullptr);
        Ends ends(&t);
        qsizetype children = -1;
        for (int round = 1; round <= 8; ++round) {
            t.start();
            // The spy keeps the signals of earlier rounds, so the count has to equal the round
            // number. A run that ended twice would put it ahead.
            QTRY_COMPARE_WITH_TIMEOUT(ends.finished.size(), round, kWaitMs);
            // The thread has to be over before start() is called again in the next round.
            QTRY_VERIFY_WITH_TIMEOUT(t.isFinished(), kWaitMs);
            // Managers and replies go with their answers: the transfer timer alone stays.
            QTRY_COMPARE_WITH_TIMEOUT(t.children().size(), 1, kWaitMs);
            children = t.children().size();
            // Nor does the reused transmitter keep the index of the run that ended.
            QCOMPARE(t.held_frames(), qsizetype(0));
        }
        QCOMPARE(children, 1);
        // Eight rounds of three minutes, 24 uploads: every run sends the whole file again and
        // carries over no position from the last one.
        QCOMPARE(recorder.uploads().size(), 8 * 3);
    }

    // Every end of a run lets the frame index go; the next run reads it again.
    void everyEndReleasesTheFrameIndex_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("finished") << "finished";
        QTest::newRow("error") << "error";
        QTest::newRow("pause") << "pause";
        QTest::newRow("stop") << "stop";
    }
    void everyEndReleasesTheFrameIndex()
    {
        QFETCH(QString, end);
        Recorder recorder;
        if (end == QLatin1String("error"))
            recorder.set_upload({TestReply::json("{\"ZTRETURN_CODE\":\"ERR_REFUSED\"}")});
        // Pause and stop have to hit a run in progress, so these two hold the first upload. The
        // other two ends come about without help.
        const bool held = end == QLatin1String("pause") || end == QLatin1String("stop");
        recorder.gate_uploads(held);
        QVERIFY(recorder.listen(m_authority.device));
        const QDateTime start(QDate(2026, 12, 26), QTime(10, 15, 0));
        const QString video =
            recording_data_path(m_dir.filePath(QStringLiteral("index_") + end), 1, start);
        QVERIFY(write_recording_pair(video, m_clip, start, 7000));
        ZT_Transmitter t;
        prepare(t, recorder, video, nullptr);
        Ends ends(&t);
        t.start();
        if (held) {
            QTRY_VERIFY_WITH_TIMEOUT(recorder.uploads().size() == 1, kWaitMs);
            if (end == QLatin1String("pause"))
                t.pause();
            else
                t.stop();
            recorder.release(5);
        }
        // Waits for the thread instead of using settle(), since pause and stop send no end signal.
        QTRY_VERIFY_WITH_TIMEOUT(t.isFinished(), kWaitMs);
        QTest::qWait(50);
        QCOMPARE(ends.finished.size(), end == QLatin1String("finished") ? 1 : 0);
        QCOMPARE(ends.error.size(), end == QLatin1String("error") ? 1 : 0);
        QCOMPARE(t.held_frames(), qsizetype(0));
        // The index is already gone at this point. Finishing now shows that a resumed run reads it
        // from the file again.
        if (end == QLatin1String("pause")) {
            recorder.gate_uploads(false);
            t.start();
            settle(t, ends);
            QCOMPARE(ends.finished.size(), 1);
            QCOMPARE(t.held_frames(), qsizetype(0));
        }
    }

    void formatsRates_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("bits");
        QTest::addColumn<QString>("text");
        // Rates are given in bytes per second. In bits this is 100 * 8 = 800, still below 1024, so
        // no larger unit is used.
        QTest::newRow("100 B/s in bits") << 100.0 << true << "800.00 bits";
        QTest::newRow("1.5 KiB/s") << 1536.0 << false << "1.50 Ko";
        // 1536 * 8 = 12288 bits, divided by 1024 gives 12.00. The factor 8 is applied before the
        // unit is chosen.
        QTest::newRow("1.5 KiB/s in bits") << 1536.0 << true << "12.00 Kbits";
        // 2097152 is 2 * 1024 * 1024, so the rate is divided by 1024 twice.
        QTest::newRow("2 MiB/s") << 2097152.0 << false << "2.00 Mo";
        QTest::newRow("zero") << 0.0 << false << "0.00 octets";
    }
    void formatsRates()
    {
        QFETCH(double, rate);
        QFETCH(bool, bits);
        QFETCH(QString, text);
        QCOMPARE(ZT_Transmitter::format_rate(rate, bits), text);
    }

    void sendsPictures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        // Value for set_image_datetime. Empty means that the date has to come from the file.
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("date");  // "mtime": the file's modification time
        QTest::addColumn<QString>("start"); // of the key check
        // With four parts the date and the time are the third and the fourth. Milliseconds of 000
        // are added for the upload, while the key check gets the seconds only.
        QTest::newRow("four parts jpeg") << "12_7_20261225_081530.jpg" << QByteArray("JPEG") << ""
                                         << "20261225081530000"
                                         << "20261225081530";
        // With three parts they are the second and the third, and the same holds for the five
        // parts below.
        QTest::newRow("three parts png") << "12_20261225_081530.png" << QByteArray("PNG") << ""
                                         << "20261225081530000"
                                         << "20261225081530";
        QTest::newRow("five parts tif") << "a_20261225_081530_x_y.tif" << QByteArray("TIFF") << ""
                                        << "20261225081530000"
                                        << "20261225081530";
        QTest::newRow("tiff extension") << "12_7_20261225_081530.tiff" << QByteArray("TIFF") << ""
                                        << "20261225081530000"
                                        << "20261225081530";
        // The name has a date, but the upper-case extension keeps it from being read. The upload
        // then has an empty "datetime", and the key check has no "starttime" at all.
        QTest::newRow("upper-case extension kept")
            << "12_7_20261225_081530.JPG" << QByteArray("JPEG") << ""
            << ""
            << "";
        // An underscore without enough parts gives an empty date. The file's time is used only
        // when the name has no underscore, as in the next row.
        QTest::newRow("two parts") << "cam_shot.jpg" << QByteArray("JPEG") << ""
                                   << ""
                                   << "";
        QTest::newRow("no underscore") << "holiday.png" << QByteArray("PNG") << ""
                                       << "mtime"
                                       << "mtime";
        // A given date wins over the one in the name and is sent as it is, with 14 digits and no
        // added milliseconds.
        QTest::newRow("date given")
            << "12_7_20200101_000000.jpg" << QByteArray("JPEG") << "20261224235959"
            << "20261224235959"
            << "20261224235959";
    }
    void sendsPictures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        QFETCH(QString, given);
        QFETCH(QString, date);
        QFETCH(QString, start);
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        // The name itself is part of the test and cannot be changed, so each row gets its own
        // folder, named after the name's hash.
        const QString folder =
            m_dir.filePath(QStringLiteral("pictures_") + QString::number(qHash(name)));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + name;
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(QColor(10, 200, 30));
        QVERIFY(image.save(path, format.constData()));
        // Set after the image has been written, because writing changes the modification time. The
        // 432 ms have to appear in the upload's stamp and be cut off in the key check.
        if (date == QLatin1String("mtime")) {
            const QDateTime when(QDate(2026, 12, 20), QTime(7, 6, 5, 432));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
            file.close();
            date = QStringLiteral("20261220070605432");
            start = QStringLiteral("20261220070605");
        }
        Row row;
        ZT_Transmitter t;
        // prepare() is not used, as it would set a video pair. Here the first two paths are empty
        // and only the picture is given.
        t.set_server(QStringLiteral("127.0.0.1"), recorder.port(), kCode);
        t.set_files(QString(), QString(), path);
        t.set_image_datetime(given);
        t.set_origin(path);
        t.set_progressbar(row.bar, row.widget);
        Ends ends(&t);
        t.start();
        settle(t, ends);
        QCOMPARE(ends.finished.size(), 1);
        QCOMPARE(ends.finished.at(0).at(1).toString(), path);
        QByteArray key_body = "key=" + kCode.toLatin1() + "&action=checkkey";
        // Without a date the parameter is left out completely, not sent with an empty value.
        if (!start.isEmpty())
            key_body += "&starttime=" + start.toLatin1();
        QCOMPARE(recorder.key_checks().at(0).body, key_body);
        QCOMPARE(recorder.uploads().size(), 1);
        const QByteArray stamp = date.toLatin1();
        // The file name and the format are the same for every row: PNG and TIFF files are also
        // sent as JPEG.
        const QByteArray inner = check_form(recorder.uploads().at(0), "ztframe.jpg",
                                            {{"key", kCode.toLatin1()},
                                             {"datetime", stamp},
                                             {"format", "JPEG"},
                                             {"buffertime", stamp}},
                                            recorder.port());
        QVERIFY(!inner.isEmpty());
        QList<InnerPart> parts;
        // Empty head: a picture's inner stream starts directly with its only part.
        QVERIFY(split_inner(inner, QByteArray(), &parts));
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts.at(0).headers.size(), 3);
        QCOMPARE(parts.at(0).header("Content-Type"), QByteArray("image/jpeg"));
        QCOMPARE(parts.at(0).header("Timestamp"), stamp);
        QImage sent;
        // Decoded explicitly as JPEG, which shows that the picture was really converted and not
        // just labelled. Only its size is compared, since JPEG does not keep exact pixels.
        QVERIFY(sent.loadFromData(parts.at(0).data, "JPEG"));
        QCOMPARE(sent.size(), QSize(40, 30));
        QVERIFY(row.bar->format().startsWith(name + QStringLiteral(" - Transfert terminé ")));
        QVERIFY(QFile::exists(path)); // the operator's own picture stays
    }

    void readsRedirectedPictureAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QString>("row");
        // The page behind the redirect answers with lower-case keys, unlike the direct replies in
        // the other tests.
        QTest::newRow("accepted") << QByteArray("{\"ztreturncode\":\"OK\"}") << true << QString();
        // The row shows the text of "zterrcode", not the "FAILED" of the return code.
        QTest::newRow("refused") << QByteArray(
                                        "{\"ztreturncode\":\"FAILED\",\"zterrcode\":\"ERR_X\"}")
                                 << false << QStringLiteral("p.jpg - ERR_X");
        QTest::newRow("upper-case keys do not count")
            << QByteArray("{\"ZTRETURN_CODE\":\"OK\"}") << false
            << QStringLiteral("p.jpg - ERREUR DE TRANSMISSION");
    }
    void readsRedirectedPictureAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, finished);
        QFETCH(QString, row);
        Recorder recorder;
        // The upload is answered with a 303, and the verdict is found only at the target, which
        // the route below serves.
        recorder.set_upload({TestReply::redirect("/cgi-bin/ztdataimport?id=1", 303)});
        recorder.server().route(QStringLiteral("/cgi-bin/ztdataimport"), TestReply::json(answer));
        QVERIFY(recorder.listen(m_authority.device));
        // The picture is put into the server folder on purpose, so that the last check can see
        // whether it is removed.
        const QString folder = server_folder(recorder);
        const QString path = folder + QStringLiteral("/p.jpg");
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(path, "JPEG"));
        Row r;
        ZT_Transmitter t;
        t.set_server(QStringLiteral("127.0.0.1"), recorder.port(), kCode);
        t.set_files(QString(), QString(), path);
        t.set_image_datetime(QStringLiteral("20261224235959"));
        t.set_progressbar(r.bar, r.widget);
        Ends ends(&t);
        t.start();
        settle(t, ends);
        QCOMPARE(ends.finished.size(), finished ? 1 : 0);
        // The redirect has to be followed, and exactly once.
        QCOMPARE(recorder.server().requestCount(QStringLiteral("/cgi-bin/ztdataimport")), 1);
        if (!row.isEmpty())
            QCOMPARE(r.bar->format(), row);
        // Inside the transmission folder: removed once accepted, kept when refused.
        QCOMPARE(QFile::exists(path), !finished);
    }

    void refusesWhatIsNotAPicture()
    {
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        // The name has a valid date and extension, so the content is the only thing that can fail.
        const QString path = m_dir.filePath(QStringLiteral("12_7_20261225_081530.jpg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture at all");
        file.close();
        Row r;
        ZT_Transmitter t;
        t.set_server(QStringLiteral("127.0.0.1"), recorder.port(), kCode);
        t.set_files(QString(), QString(), path);
        t.set_progressbar(r.bar, r.widget);
        Ends ends(&t);
        t.start();
        settle(t, ends);
        QCOMPARE(ends.error.size(), 1);
        QCOMPARE(r.bar->format(), QStringLiteral("[12_7_20261225_081530.jpg] - ERROR_IO_FILE"));
        // The recorder is listening and would have counted a post, so the file was rejected before
        // anything was uploaded.
        QCOMPARE(recorder.uploads().size(), 0);
    }
};

QTEST_MAIN(TransmitterSuite)
#include "tst_transmitter.moc"
