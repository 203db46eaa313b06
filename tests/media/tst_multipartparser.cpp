/*
 * Feeds hand-written multipart bodies to MultipartParser and compares what its listener hears with
 * what is expected. Recorder stands in as the listener and keeps payloads, header slots and
 * corruption reports; it reads slots back through a parser pointer, so a test sets that pointer
 * before the first feed. The table-driven test runs its bodies in several read sizes, because the
 * result must not depend on where a read ends. The other tests feed bodies directly to check the
 * size caps, interruption and reset, and look up header names.
 */
#include "media/multipartparser.h"
#include "tests/support/test_env.h"

#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Listener that copies what it is given, so the checks can run after feed has returned and the
// parser has moved on.
struct Recorder : MultipartListener
{
    QByteArrayList parts;
    QList<QStringList> slot_values; // every slot's value when each part completed
    QList<Corruption> corruptions;
    QList<int> begins;
    const MultipartParser *parser = nullptr;
    // Stays false once a part has lacked its zero bytes, so one check at the end covers all parts.
    bool padded = true;
    // Negative means never interrupt; with 1, feed is told to stop as soon as one part is
    // recorded.
    int interrupt_after_parts = -1;

    bool multipart_interrupted() const override
    {
        return interrupt_after_parts >= 0 && parts.size() >= interrupt_after_parts;
    }
    // The announced size includes the line feed in front of the payload: "abcde" announces 6.
    void multipart_payload_begins(int size) override { begins.append(size); }
    void multipart_part(const char *data, int size) override
    {
        parts.append(QByteArray(data, size));
        // Looks past the end of the payload on purpose: FFmpeg decoders may read beyond their
        // input, so the parser must keep this many zero bytes behind the data it hands out.
        for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
            padded = padded && data[size + i] == 0;
        QStringList values;
        // Taken inside the callback because slots change from part to part; read after feed, they
        // would show only the last state.
        for (int i = 0; i < MultipartParser::SlotCount; ++i)
            values.append(parser->slot(i));
        slot_values.append(values);
    }
    void multipart_corrupted(Corruption what, long long) override { corruptions.append(what); }
};

// Content-Length is added after the given headers, so these must each end with their own line end.
// The closing line end is not counted: part({}, "12") announces 2 bytes.
QByteArray part(const QByteArray &headers, const QByteArray &payload)
{
    return "--myboundary\r\n" + headers + "Content-Length: " + QByteArray::number(payload.size()) +
           "\r\n\r\n" + payload + "\r\n";
}

// "index:Slot=value" checks on the recorded slots.
int slot_index(const QString &name)
{
    // The order must match the parser's slot numbers, since the result indexes the recorded
    // values. An unknown name gives -1.
    static const QStringList names = {
        "Content-Length", "Content-Type", "ZtTextoverlay", "ZtDrawoverlay", "Timestamp", "Frametag",
        "Framesize",      "Fps",          "Keyframe",      "Objdetected",   "Datetime"};
    return int(names.indexOf(name));
}

} // namespace

Q_DECLARE_METATYPE(MultipartListener::Corruption)

class TestMultipartParser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { kestrova_test::isolate_home(); }

    void cutsBodyIntoParts_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArrayList>("payloads"); // without the leading line feed
        QTest::addColumn<QStringList>("checks");
        QTest::addColumn<int>("corrupted");

        // 3114 bytes with a boundary line and many line feeds inside: once the length is known,
        // the payload must be taken by count and not searched.
        const QByteArray big = QByteArray(3000, 'x') + "--myboundary\n\n" + QByteArray(100, '\n');
        QTest::newRow("one part") << part("Content-Type: frame/h264\r\n", "abcde")
                                  << QByteArrayList{"abcde"}
                                  << QStringList{"0:Content-Type=frame/h264", "0:Content-Length=5"}
                                  << 0;
        // "--mybx" starts like a boundary and breaks off; the search must begin again and find the
        // real one behind it.
        QTest::newRow("boundary after garbage")
            << "junk\r\nmore junk x" + part({}, "12") + "tail--mybx" + part({}, "345")
            << QByteArrayList{"12", "345"} << QStringList{} << 0;
        // After two matched dashes the parser wants "m"; the third dash breaks the match, and the
        // remaining "myboundary" no longer has two dashes counted before it.
        QTest::newRow("third dash hides boundary, other byte does not")
            << "-" + part({}, "hidden") + "x" + part({}, "found") << QByteArrayList{"found"}
            << QStringList{} << 0;
        // The dash that breaks the half match is used up, not taken as a new start, so the
        // boundary it belongs to is missed and the next part is the first one found.
        QTest::newRow("half boundary then boundary is hidden")
            << QByteArray("--myboundar") + part({}, "hidden") + part({}, "next")
            << QByteArrayList{"next"} << QStringList{} << 0;
        QTest::newRow("carriage returns dropped anywhere")
            << QByteArray(
                   "--myboundary\r\nConte\rnt-Type: frame/\r\rhevc\r\nContent-Length: 2\r\r\n"
                   "\r\nab")
            << QByteArrayList{"ab"} << QStringList{"0:Content-Type=frame/hevc"} << 0;
        QTest::newRow("bare line feeds")
            << QByteArray("--myboundary\nFps: 12\nContent-Length: 3\n\nxyz")
            << QByteArrayList{"xyz"} << QStringList{"0:Fps=12"} << 0;
        // An empty line ends the header block only once Content-Length is known, so Fps survives
        // the early empty lines.
        QTest::newRow("empty line before Content-Length is ignored")
            << QByteArray("--myboundary\r\n\r\n\r\nFps: 5\r\n\r\nContent-Length: 3\r\n\r\nabc")
            << QByteArrayList{"abc"} << QStringList{"0:Fps=5"} << 0;
        QTest::newRow("one blank after the colon is dropped, only one")
            << part("Fps:25\r\nZtDrawoverlay: a b\r\nFrametag:  two\r\n", "p")
            << QByteArrayList{"p"}
            << QStringList{"0:Fps=25", "0:ZtDrawoverlay=a b", "0:Frametag= two"} << 0;
        QTest::newRow("value keeps later colons")
            << part("Datetime: 2026-03-01T12:00:00.250+01:00\r\n", "p") << QByteArrayList{"p"}
            << QStringList{"0:Datetime=2026-03-01T12:00:00.250+01:00"} << 0;
        // The lower-case length is not recognised, so the header block stays open: "abc" passes as
        // a header line, and the later Content-Length: 2 takes "xy".
        QTest::newRow("name in another case is ignored")
            << QByteArray("--myboundary\r\ncontent-length: 3\r\nfps: 9\r\n\r\nabc\r\n"
                          "Content-Length: 2\r\n\r\nxy")
            << QByteArrayList{"xy"} << QStringList{"0:Fps="} << 0;
        QTest::newRow("no Content-Length: boundary read as a header line")
            << QByteArray("--myboundary\r\nFps: 1\r\n\r\nabc\r\n--myboundary\r\n"
                          "Content-Length: 1\r\n\r\nz")
            << QByteArrayList{"z"} << QStringList{} << 0;
        // With -4 the empty line does not end the block; "abcd" is read as a header line until the
        // length of 1 replaces the negative one.
        QTest::newRow("negative Content-Length never ends the header block")
            << QByteArray("--myboundary\r\nContent-Length: -4\r\n\r\nabcd\r\n"
                          "Content-Length: 1\r\n\r\nq")
            << QByteArrayList{"q"} << QStringList{} << 0;
        QTest::newRow("Content-Length 0 is complete at the header end")
            << QByteArray("--myboundary\r\nContent-Length: 0\r\n\r\n") + part({}, "n")
            << QByteArrayList{"", "n"} << QStringList{} << 0;
        // No byte follows, so the empty part must be delivered without waiting for the next read.
        QTest::newRow("Content-Length 0 at the end of a read is complete")
            << QByteArray("--myboundary\r\nContent-Length: 0\r\n\r\n") << QByteArrayList{""}
            << QStringList{} << 0;
        // The part completes empty, and "abc" is then skipped in the search for a boundary.
        QTest::newRow("Content-Length that is not a number counts as 0")
            << QByteArray("--myboundary\r\nContent-Length: many\r\n\r\nabc") << QByteArrayList{""}
            << QStringList{} << 0;
        QTest::newRow("payload holding the boundary is delivered whole")
            << part({}, big) + part({}, "after") << QByteArrayList{big, "after"} << QStringList{}
            << 0;
        // Keyframe and Objdetected belong to one part and are empty in the next. Content-Type,
        // Timestamp and Fps carry over until a part sends a new value, as the third does for
        // Content-Type.
        QTest::newRow("slot lifetimes across parts")
            << part("Content-Type: frame/mpeg4\r\nTimestamp: 20260101000000000\r\nKeyframe: 1\r\n"
                    "Objdetected: car\r\nFps: 25.00\r\n",
                    "first") +
                   part({}, "second") + part("Content-Type: frame/mjpeg\r\n", "third")
            << QByteArrayList{"first", "second", "third"}
            << QStringList{"0:Keyframe=1",
                           "0:Objdetected=car",
                           "1:Content-Type=frame/mpeg4",
                           "1:Timestamp=20260101000000000",
                           "1:Fps=25.00",
                           "1:Keyframe=",
                           "1:Objdetected=",
                           "2:Content-Type=frame/mjpeg",
                           "2:Timestamp=20260101000000000"}
            << 0;
        // "ZtDrawoverlay: " is 15 characters, so the line is exactly 8192 bytes without its line
        // end; the next row has one byte more and loses its part.
        QTest::newRow("header line of 8 KiB is kept")
            << part("ZtDrawoverlay: " + QByteArray(8192 - 15, 'd') + "\r\n", "ok")
            << QByteArrayList{"ok"} << QStringList{} << 0;
        QTest::newRow("header line above 8 KiB gives up the part")
            << part("ZtDrawoverlay: " + QByteArray(8192 - 14, 'd') + "\r\n", "lost") +
                   part({}, "next")
            << QByteArrayList{"next"} << QStringList{} << 1;
        // The 20000 bytes hold no line feed, so they form one overlong line. The cap reports it
        // once, and the rest is skipped as garbage, not counted as further long lines.
        QTest::newRow("binary without Content-Length resyncs on long lines")
            << QByteArray("--myboundary\r\n") + QByteArray(20000, '\x01') + part({}, "next")
            << QByteArrayList{"next"} << QStringList{} << 1;
        // 64 MiB is 67108864, so this is the first length refused.
        QTest::newRow("Content-Length above 64 MiB gives up the part")
            << QByteArray("--myboundary\r\nContent-Length: 67108865\r\n\r\nabc") + part({}, "next")
            << QByteArrayList{"next"} << QStringList{} << 1;
        // A negative number too large for an int is given up as well, unlike -4 above, hence two
        // reports.
        QTest::newRow("Content-Length not fitting an int gives up the part")
            << QByteArray("--myboundary\r\nContent-Length: 99999999999999999999\r\n\r\n"
                          "--myboundary\r\nContent-Length: -9999999999\r\n\r\n") +
                   part({}, "next")
            << QByteArrayList{"next"} << QStringList{} << 2;
    }

    void cutsBodyIntoParts()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArrayList, payloads);
        QFETCH(QStringList, checks);
        QFETCH(int, corrupted);

        // Whole, byte by byte, and in uneven reads: boundaries and lines split across reads.
        for (int chunk : {int(body.size()), 1, 7, 4096}) {
            // Fresh for each read size, so no slot or half-read line carries over from the
            // previous run.
            MultipartParser parser;
            Recorder recorder;
            recorder.parser = &parser;
            for (qsizetype at = 0; at < body.size(); at += chunk) {
                const qsizetype n = qMin<qsizetype>(chunk, body.size() - at);
                // Without an interruption feed must take the whole read, including bytes it only
                // skips.
                QCOMPARE(parser.feed(body.constData() + at, size_t(n), recorder), size_t(n));
            }
            QCOMPARE(recorder.parts.size(), payloads.size());
            for (int i = 0; i < payloads.size(); ++i) {
                // Payloads arrive with a line feed in front, "abcde" as "\nabcde"; the table
                // leaves it out.
                QCOMPARE(recorder.parts.at(i), QByteArray("\n") + payloads.at(i));
                QCOMPARE(recorder.begins.at(i), int(payloads.at(i).size()) + 1);
            }
            QVERIFY(recorder.padded);
            QCOMPARE(recorder.corruptions.size(), corrupted);
            // A check such as "0:Fps=25" splits into part index, slot name and value. Both later
            // cuts take the rest of the text, so the colons of a Datetime value survive.
            for (const QString &check : checks) {
                const int index = check.section(':', 0, 0).toInt();
                const QString rest = check.section(':', 1);
                const int slot = slot_index(rest.section('=', 0, 0));
                // Stops a misspelt name here, before -1 is used as an index.
                QVERIFY2(slot >= 0, qPrintable(check));
                QCOMPARE(recorder.slot_values.at(index).at(slot), rest.section('=', 1));
            }
        }
    }

    void reportsWhichCapWasHit()
    {
        MultipartParser parser;
        Recorder recorder;
        recorder.parser = &parser;
        // The Fps line passes 8192 bytes and 70000000 passes 67108864. The second report also
        // shows that the parser found the next boundary after giving up the first part.
        const QByteArray body = "--myboundary\r\nFps: " + QByteArray(9000, '1') + "\r\n" +
                                "--myboundary\r\nContent-Length: 70000000\r\n\r\n";
        parser.feed(body.constData(), size_t(body.size()), recorder);
        QCOMPARE(recorder.corruptions, (QList<MultipartListener::Corruption>{
                                           MultipartListener::Corruption::HeaderLineTooLong,
                                           MultipartListener::Corruption::ContentLengthTooLarge}));
        QCOMPARE(parser.state(), MultipartParser::SeekingBoundary);
    }

    void interruptionStopsAtOnceAndResumes()
    {
        const QByteArray body = part({}, "one") + part({}, "two") + part({}, "three");
        MultipartParser parser;
        Recorder recorder;
        recorder.parser = &parser;
        recorder.interrupt_after_parts = 1;
        // The return value is the number of bytes used, and the caller must feed the rest from
        // there.
        const size_t used = parser.feed(body.constData(), size_t(body.size()), recorder);
        QCOMPARE(recorder.parts.size(), 1);
        QVERIFY(used < size_t(body.size()));
        recorder.interrupt_after_parts = -1;
        parser.feed(body.constData() + used, size_t(body.size()) - used, recorder);
        // Nothing lost and nothing delivered twice across the stop.
        QCOMPARE(recorder.parts, (QByteArrayList{"\none", "\ntwo", "\nthree"}));
    }

    void resetDiscardsHalfPartAndSlots()
    {
        const QByteArray first = part("Fps: 25\r\n", "complete");
        // Announces 100 bytes and brings 3, so the parser is left waiting for 97 more.
        const QByteArray half = QByteArray("--myboundary\r\nContent-Length: 100\r\n\r\nabc");
        MultipartParser parser;
        Recorder recorder;
        recorder.parser = &parser;
        parser.feed(first.constData(), size_t(first.size()), recorder);
        parser.feed(half.constData(), size_t(half.size()), recorder);
        QCOMPARE(parser.state(), MultipartParser::Payload);
        // Without this, the 61 bytes fed next would all count towards the missing 97, and "fresh"
        // would never be delivered.
        parser.reset();
        QCOMPARE(parser.state(), MultipartParser::SeekingBoundary);
        QCOMPARE(parser.slot(MultipartParser::Fps), QString());
        const QByteArray fresh = "rest of old payload" + part({}, "fresh");
        parser.feed(fresh.constData(), size_t(fresh.size()), recorder);
        QCOMPARE(recorder.parts.last(), QByteArray("\nfresh"));
        // Fps normally carries over between parts, so an empty value here shows that the 25 of the
        // old stream is gone.
        QCOMPARE(recorder.slot_values.last().at(MultipartParser::Fps), QString());
    }

    // Names match exactly, case included; anything else gives -1. The numbers are the ones
    // slot_index relies on.
    void headerNamesMapToFixedSlots()
    {
        QCOMPARE(MultipartParser::slot_for_name("Content-Length"), 0);
        QCOMPARE(MultipartParser::slot_for_name("Datetime"), 10);
        QCOMPARE(MultipartParser::slot_for_name("Keyframe"), 8);
        QCOMPARE(MultipartParser::slot_for_name("keyframe"), -1);
        QCOMPARE(MultipartParser::slot_for_name("X-Other"), -1);
    }
};

QTEST_GUILESS_MAIN(TestMultipartParser)
#include "tst_multipartparser.moc"
