// Snapshots of a live tile: as shown and at stream size, their banner, and the multipart upload
// the device receives.

#include "media/canvas.h"
#include "tests/media/display_test_support.h"
#include "tests/support/multipart.h"
#include "tests/support/test_clips.h"
#include "tests/support/test_http_server.h"
#include "tests/support/widget_suite.h"

#include <QtTest>

#include <memory>

namespace {

// An upper limit in milliseconds: the waits below end as soon as their condition holds, so a large
// value costs time only when a test fails.
constexpr int kWaitMs = 10000;
const QDateTime kStart = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);

struct FormPart
{
    QByteArray disposition;
    QByteArray type;
    QByteArray body;
};

// The form-data parts of a recorded POST, split by the boundary of its content type.
QList<FormPart> split_form(const RecordedRequest &r)
{
    QList<FormPart> parts;
    const QByteArray type = r.header("Content-Type");
    const int b = type.indexOf("boundary=");
    if (b < 0)
        return parts;
    // The 9 is the length of "boundary=". Everything up to the end of the header is taken, so the
    // boundary has to be its last parameter; a quoted value loses its quotes below.
    QByteArray boundary = type.mid(b + 9);
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = r.body.indexOf(delimiter);
    while (pos >= 0) {
        const qsizetype start = pos + delimiter.size();
        // The closing delimiter is followed by two more dashes, which ends the list; after any
        // other delimiter comes a CRLF and a part.
        if (r.body.mid(start, 2) == "--")
            break;
        const qsizetype next = r.body.indexOf(delimiter, start);
        if (next < 0)
            break;
        // With delimiter "--B" and body "--B\r\nX\r\n--B--", start is 3 and next is 8, so mid(5,
        // 1) yields just "X". The 4 covers the CRLF after this delimiter and the one before the
        // next, which belong to the framing and not to the part.
        const QByteArray chunk = r.body.mid(start + 2, next - start - 4); // CRLF around
        const qsizetype head_end = chunk.indexOf("\r\n\r\n");
        FormPart part;
        for (const QByteArray &line : chunk.left(head_end).split('\n')) {
            const QByteArray l = line.trimmed();
            // Only the comparison is lowercased; the value is cut from the original line, so its
            // case survives for the exact checks in the tests.
            if (l.toLower().startsWith("content-disposition:"))
                part.disposition = l.mid(20).trimmed();
            else if (l.toLower().startsWith("content-type:"))
                part.type = l.mid(13).trimmed();
        }
        part.body = chunk.mid(head_end + 4);
        parts.append(part);
        pos = next;
    }
    return parts;
}

// Returns the body of the first part whose disposition matches exactly, so a part that also
// carries a filename is not found here. An absent field and an empty one both return an empty
// array; found tells them apart.
QByteArray field(const QList<FormPart> &parts, const QByteArray &name, bool *found = nullptr)
{
    for (const FormPart &p : parts) {
        if (p.disposition == "form-data; name=\"" + name + "\"") {
            if (found)
                *found = true;
            return p.body;
        }
    }
    if (found)
        *found = false;
    return {};
}

// Mean brightness of a band of rows.
double brightness(const QImage &image, int top, int rows)
{
    double sum = 0;
    int n = 0;
    for (int y = top; y < top + rows && y < image.height(); ++y)
        for (int x = 0; x < image.width(); x += 4, ++n)
            sum += qGray(image.pixel(x, y));
    return n ? sum / n : 0;
}

} // namespace

// Qt Test runs the private slots as tests, apart from the setup, cleanup and _data ones, while
// live_tile() in the plain private section stays a helper.
class tst_canvas_snapshot : public QObject
{
    Q_OBJECT

private:
    TestClip m_clip;
    std::unique_ptr<TestHttpServer> m_server;

    // Needs the server from initTestCase(), whose port it reads. Returns null if no frame is shown
    // within kWaitMs, so callers check the pointer before use.
    std::unique_ptr<Canvas> live_tile(int buffer_ms = 300)
    {
        auto tile = std::make_unique<Canvas>();
        tile->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                               QString::number(m_server->port()), QStringLiteral("-1"),
                               QStringLiteral("/live?id=3"));
        tile->set_codec(QStringLiteral("h264"));
        // Buffered, the display thread keeps the last decoded source picture; direct, the reader
        // hands it to the display thread with each picture.
        tile->set_video_buffer(buffer_ms);
        tile->resize(320, 180);
        tile->show();
        // qWaitFor keeps processing events, which the tile needs in order to show its picture
        // while the test waits.
        if (!QTest::qWaitFor([&] { return tile->is_first_frame_shown(); }, kWaitMs))
            return nullptr;
        tile->set_timestamp(QStringLiteral("2026-03-01 10:00:00"));
        return tile;
    }

private slots:
    void initTestCase()
    {
        display_log::install();
        m_clip = make_test_clip(QStringLiteral("h264"), 10, 640, 360, 5);
        QVERIFY2(m_clip.isValid(), qPrintable(m_clip.error));
        QList<QByteArray> parts;
        for (int i = 0; i < 50; ++i) {
            // The clip's packets repeat to fill 50 parts, and the key flag is taken at the same
            // index as its packet. Times do not wrap: they rise by 40 ms, matching 25 frames per
            // second, up to 1960 ms for the last part.
            const int k = i % m_clip.packets.size();
            parts.append(multipart_frame("h264", m_clip.packets.at(k), kStart.addMSecs(i * 40),
                                         m_clip.keys.at(k), {{"Fps", "25.00"}}));
        }
        m_server = std::make_unique<TestHttpServer>();
        TestReply reply = TestReply::multipart(parts, 40, true);
        reply.streamEnd = TestReply::StallOpen;
        m_server->route(QStringLiteral("/live"), reply);
        m_server->route(QStringLiteral("/upload"), TestReply::text("ok"));
        QVERIFY(m_server->listen());
    }

    void cleanupTestCase()
    {
        m_server.reset();
        display_log::uninstall();
    }

    // Runs before every test and data row, so the exact log and request counts below start from
    // zero.
    void init()
    {
        display_log::clear();
        m_server->clearRequests();
    }

    void shownSnapshotUploadsItsForm()
    {
        auto tile = live_tile();
        QVERIFY(tile);
        tile->set_overlaytext(QStringLiteral("Gate"));
        // The query holds a repeated key, an empty key and an empty piece. The checks below expect
        // one camera field with the later value, 4, and no part for "=x" or the empty piece.
        const QImage image = tile->get_snapshot(
            QStringLiteral("sess1"),
            m_server->baseUrl() + QStringLiteral("/upload?camera=3&token=abc&=x&&camera=4"));
        QCOMPARE(image.size(), QSize(320, 180));
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
        // The last digit is left open because the stream's own times run from 10:00:00 into
        // 10:00:01.
        QVERIFY(tile->get_timestamp().startsWith(QStringLiteral("Gate | 2026-03-01 10:00:0")));
        // Polls while events are processed, since the request need not have arrived when
        // get_snapshot() returns.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(QStringLiteral("/upload")), 1, kWaitMs);
        const RecordedRequest r = m_server->requests(QStringLiteral("/upload")).first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.header("Set-Cookie"), QByteArray("PHPSESSID=sess1"));
        const QList<FormPart> parts = split_form(r);
        QCOMPARE(parts.size(), 4); // image, camera, token, PHPSESSID
        QCOMPARE(parts.first().type, QByteArray("image/jpg"));
        QCOMPARE(parts.first().disposition,
                 QByteArray("form-data; name=\"image\"; filename=\"test.jpg\";"));
        const QImage jpeg = QImage::fromData(parts.first().body, "JPG");
        QCOMPARE(jpeg.size(), QSize(320, 180));
        QCOMPARE(field(parts, "camera"), QByteArray("4"));
        QCOMPARE(field(parts, "token"), QByteArray("abc"));
        QCOMPARE(field(parts, "PHPSESSID"), QByteArray("sess1"));
        // The secret's value and the session id never reach the log.
        QCOMPARE(display_log::containing(QStringLiteral("abc")).size(), 0);
        QCOMPARE(display_log::containing(QStringLiteral("sess1")).size(), 0);
        // Asked again, the overlay text is not repeated.
        tile->set_timestamp(QStringLiteral("Gate | 10:00:01"));
        // The text already begins with "Gate | ", so a second prefix would show up as "Gate | Gate
        // | 10:00:01".
        tile->get_snapshot();
        QCOMPARE(tile->get_timestamp(), QStringLiteral("Gate | 10:00:01"));
    }

    void fullSnapshotAtStreamSize_data()
    {
        QTest::addColumn<int>("bufferMs");
        QTest::newRow("buffered") << 300;
        QTest::newRow("direct") << 0;
    }

    void fullSnapshotAtStreamSize()
    {
        QFETCH(int, bufferMs);
        auto tile = live_tile(bufferMs);
        QVERIFY(tile);
        tile->set_overlaytext(QStringLiteral("Dock"));
        QImage plain;
        // A full snapshot may be null until a source picture is available, so the call is repeated
        // and the last result kept in plain.
        QVERIFY(QTest::qWaitFor(
            [&] {
                plain = tile->get_snapshot_full();
                return !plain.isNull();
            },
            kWaitMs));
        QCOMPARE(plain.size(), QSize(640, 360));
        const QStringList overlay = display_log::containing(QStringLiteral("define overlay :: Dock | "));
        // Exactly one line, however many tries the loop took: a try that returned null must not
        // have logged an overlay.
        QCOMPARE(overlay.size(), 1);
        QVERIFY2(overlay.first().endsWith(QStringLiteral(" :: size=640x360")), qPrintable(overlay.first()));
        // Unlike get_snapshot(), the full snapshot leaves the tile's own timestamp without the
        // overlay text.
        QVERIFY(!tile->get_timestamp().contains(QStringLiteral("Dock")));
        // The band darkens the top rows against the rows under it.
        QVERIFY(brightness(plain, 2, 10) < brightness(plain, 60, 10) * 0.8 + 1);

        const QImage image = tile->get_snapshot_full(
            QStringLiteral("s2"), m_server->baseUrl() + QStringLiteral("/upload?a=1&=x&b"));
        QCOMPARE(image.size(), QSize(640, 360));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(QStringLiteral("/upload")), 1, kWaitMs);
        const QList<FormPart> parts = split_form(m_server->requests(QStringLiteral("/upload")).first());
        QCOMPARE(QImage::fromData(parts.first().body, "JPG").size(), QSize(640, 360));
        QCOMPARE(field(parts, "a"), QByteArray("1"));
        bool empty_key = false;
        QCOMPARE(field(parts, "", &empty_key), QByteArray("x"));
        QVERIFY(empty_key);
        // The image, "a" and the empty key make three, which leaves room for one more: "b" and the
        // session id cannot both have become parts.
        QCOMPARE(parts.size(), 4);
    }

    void snapshotsWithoutUpload()
    {
        auto tile = live_tile();
        QVERIFY(tile);
        // An empty session id, or an empty address in the next call, still yields a picture but
        // must not send a request. Each call also logs the timestamp-only line, as no overlay text
        // was set.
        QVERIFY(!tile->get_snapshot(QString(), m_server->baseUrl() + "/upload?a=1").isNull());
        QVERIFY(!tile->get_snapshot(QStringLiteral("s"), QString()).isNull());
        QCOMPARE(display_log::containing(QStringLiteral("overlay base is timestamp only")).size(),
                 2);
        tile->set_aspect_ratio(true);
        tile->resize(320, 240);
        QTRY_VERIFY_WITH_TIMEOUT(tile->get_picture_rect().y() > 0, kWaitMs);
        const QRect p = tile->get_picture_rect();
        // The 640x360 picture fills 320x180 of the 320x240 tile. Centred, that leaves bars of 30
        // rows, and the snapshot must exclude them: 240 - 2 * 30 = 180.
        QCOMPARE(tile->get_snapshot().size(), QSize(320 - 2 * p.x(), 240 - 2 * p.y()));

        // This canvas was never set up or shown, so it has no display thread; the call must return
        // a null image and log that once.
        Canvas idle;
        QVERIFY(idle.get_snapshot_full(QStringLiteral("s"), QStringLiteral("/x")).isNull());
        QCOMPARE(display_log::containing(QStringLiteral("display thread is null")).size(), 1);
        // A count of 0 would pass at once, so the wait gives a stray upload time to arrive before
        // the check.
        QTest::qWait(200);
        QCOMPARE(m_server->requestCount(QStringLiteral("/upload")), 0);
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<tst_canvas_snapshot>(argc, argv);
}

#include "tst_canvas_snapshot.moc"
