// The live video tile: settings, frames handed to it, what it draws, and its stream lifecycle
// over real streams served by the fixture.

#include "core/http_singleton.h"
#include "media/canvas.h"
#include "media/frame.h"
#include "media/new_display_thread.h"
#include "ptz/nativeptzinterface.h"
#include "tests/media/display_test_support.h"
#include "tests/media/tst_streamparser_clips.h"
#include "tests/support/multipart.h"
#include "tests/support/test_http_server.h"
#include "tests/support/widget_suite.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/buffer.h>
}

namespace {

// Upper bound for the polling waits. They return as soon as their condition holds, so only a
// failing wait costs the full ten seconds.
constexpr int kWaitMs = 10000;
// Fixed start in UTC, so stream times do not depend on the clock or time zone of the machine. The
// live test expects timestamps that begin with this minute.
const QDateTime kStart = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);

// A solid BGRA picture with its own buffer.
struct TestPicture
{
    // Owns the pixels. Pointers from data() are good only while this object lives and bytes is not
    // resized.
    QByteArray bytes;
    int width = 0;
    int height = 0;
    int linesize = 0;
    // extra is added to the tight row size in bytes and may be negative. For a width of 32 the
    // tight row is 128 bytes, so -1 gives 127 and 64 gives 192. The initialisers use the
    // parameters, so they do not depend on member order.
    TestPicture(int w, int h, QRgb colour, int extra = 0)
        : width(w), height(h), linesize(4 * w + extra)
    {
        // The new bytes are not initialised, and the loop below fills whole pixels only. Padding
        // and a cut-off last pixel therefore hold arbitrary values that no check may rely on.
        bytes.resize(linesize * h);
        // A short or odd linesize leaves rows unaligned and shorter than the width: copy the
        // pixels bytewise and only as far as each row reaches.
        const int pixels = std::min(w, linesize / 4);
        // With a linesize of 127 the loop writes 31 of 32 pixels per row, and row 1 starts at byte
        // 127, which is no valid address for a 32-bit store.
        for (int y = 0; y < h; ++y) {
            char *row = bytes.data() + y * linesize;
            for (int x = 0; x < pixels; ++x)
                std::memcpy(row + 4 * x, &colour, sizeof colour);
        }
    }
    uint8_t *data() { return reinterpret_cast<uint8_t *>(bytes.data()); }
};

// Turns a clip into count multipart parts and starts again at its first packet when the clip is
// shorter. The clip must hold at least one packet, since its size is the divisor.
QList<QByteArray> clip_parts(const TestClip &clip, const QByteArray &codec, int count,
                             int stepMs = 40)
{
    QList<QByteArray> parts;
    for (int i = 0; i < count; ++i) {
        const int k = i % clip.packets.size();
        // The time follows i and not k, so it keeps rising when the packets repeat. With 25
        // packets, part 30 carries packet 5 again but is stamped 1200 ms after kStart. The key
        // flag must use the same k as the packet.
        parts.append(multipart_frame(codec, clip.packets.at(k), kStart.addMSecs(qint64(i) * stepMs),
                                     clip.keys.at(k), {{"Fps", "25.00"}}));
    }
    return parts;
}

// Renders the tile into an image at once, without waiting for a paint event. In RGB32 pixel()
// gives fully opaque values, so results can be compared directly with constants such as
// 0xffff0000.
QImage grab_image(Canvas &tile)
{
    return tile.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Leaves a little room per channel, so values that are nearly zero after decoding or blending
// still count as black.
bool is_black(QRgb c)
{
    return qRed(c) < 8 && qGreen(c) < 8 && qBlue(c) < 8;
}

// Counts the pixels in area that pass the test. The area is first cut to the image, so pixel() is
// not asked for a point outside it, and an area wholly outside gives 0.
int count_pixels(const QImage &image, const QRect &area, const std::function<bool(QRgb)> &test)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (test(image.pixel(x, y)))
                ++n;
    return n;
}

// A tile fed by hand, like a player's picture: its display thread is made but never started.
std::unique_ptr<Canvas> player_tile(int w = 320, int h = 180)
{
    auto tile = std::make_unique<Canvas>();
    // The mode comes before show(), so it is already in force when the first paint is processed.
    // The thread appears only later, which is why users of this helper call wait_for_thread()
    // next.
    tile->set_player_mode();
    tile->resize(w, h);
    tile->show();
    return tile;
}

// Polls until the tile has a display thread. qWait() runs the event loop, without which the paint
// would not be processed. The result is returned because QVERIFY cannot be used in a function with
// a return value, so callers wrap the call in it.
bool wait_for_thread(Canvas &tile)
{
    QElapsedTimer timer;
    timer.start();
    while (!tile.get_display_thread() && timer.elapsed() < kWaitMs)
        QTest::qWait(10);
    return tile.get_display_thread() != nullptr;
}

// A driver on the real base that reports what the test tells it to.
class ScriptedPtz : public NativePTZInterface
{
    Q_OBJECT
public:
    ScriptedPtz()
        : NativePTZInterface(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("1"), QString(), QString(), QStringLiteral("1"),
                             QStringLiteral("1"), QString(), false, false)
    {
        // report() sends this name as the last argument of its signal, and the tile is expected to
        // show it as the PTZ label.
        driver_name = QStringLiteral("AXIS");
    }
    // Accepts any command and does nothing, so statuses come only from report() and the tests
    // decide when.
    int do_PTZ(QString, bool, float, float, float, int, int, int, int, int) override { return 1; }
    // The tile is expected to show exactly this text as its PTZ message once its display thread
    // exists.
    QString capabilities() override { return QStringLiteral("clic, area, opticszoom"); }
    // Emits a status as a real driver would. The tests read the tile's state on the next line, so
    // the connection to the tile has to deliver it directly and not through the event queue.
    void report(int code, const QString &command, const QString &text)
    {
        emit status_message(code, command, text, driver_name);
    }
};

// A tile whose "axis" driver is the scripted one.
class ScriptedPtzCanvas : public Canvas
{
public:
    // A second handle on the object that make_ptz_driver() returns to the base class. It stays
    // null until an "axis" driver is asked for, so tests check it before use.
    ScriptedPtz *driver = nullptr;

protected:
    // The comparison is case-sensitive while the test passes "Axis", so this hook relies on the
    // base class handing over the kind in lower case. Other kinds get no driver.
    NativePTZInterface *make_ptz_driver(const QString &kind, const QString &,
                                        const QString &) override
    {
        if (kind != QLatin1String("axis"))
            return nullptr;
        // The override replaces the base version entirely, so it has to record the driver name
        // itself.
        m_ptz_driver_name = QStringLiteral("axis");
        driver = new ScriptedPtz;
        return driver;
    }
};

} // namespace

// Clips are made once in initTestCase() and shared, while the log is cleared before each test row,
// so the counts of log lines cover one row only. cleanup() compares the number of live tiles with
// the value taken at the start, which means each test must destroy its tiles before it returns.
class tst_canvas : public QObject
{
    Q_OBJECT

private:
    TestClip m_h264;
    TestClip m_mjpeg;
    // Number of live tiles before the first test. cleanup() expects to find it again after each
    // row.
    int m_count_at_start = 0;

    // Prepares a tile for the local server but does not show it. Callers add their own settings
    // and spies first, then call show(), which leads to the stream being started by the first
    // paint.
    void configure_live(Canvas &tile, quint16 port, const QString &request, const QString &codec,
                        int bufferMs)
    {
        tile.setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                              QString::number(port), QStringLiteral("-1"), request);
        tile.set_codec(codec);
        tile.set_video_buffer(bufferMs);
        tile.resize(320, 180);
    }

    // Routes a path without its query, so requests such as "/live?a=1&id=3" reach "/live". With
    // the 40 ms step of clip_parts(), 75 frames make three seconds of stream time. Tests that need
    // pictures for longer pass loop.
    void serve_live(TestHttpServer &server, const QString &path, const TestClip &clip,
                    const QByteArray &codec, int frames, bool loop = false)
    {
        TestReply reply = TestReply::multipart(clip_parts(clip, codec, frames), 40, loop);
        reply.streamEnd = TestReply::StallOpen;
        server.route(path, reply);
    }

private slots:
    void initTestCase()
    {
        // Installed before the clips and tiles are made, so that later checks can find the lines
        // they look for.
        display_log::install();
        m_h264 = make_test_clip(QStringLiteral("h264"), 25, 320, 180, 10);
        // A failure here makes Qt Test skip the test functions, so they may take valid clips for
        // granted.
        QVERIFY2(m_h264.isValid(), qPrintable(m_h264.error));
        m_mjpeg = make_test_clip(QStringLiteral("mjpeg"), 10, 320, 180);
        QVERIFY2(m_mjpeg.isValid(), qPrintable(m_mjpeg.error));
        m_count_at_start = Http_singleton::instance()->get_display_count();
    }

    void cleanupTestCase() { display_log::uninstall(); }

    void init()
    {
        // Many checks expect an exact number of log lines, so lines left by an earlier row would
        // break them.
        display_log::clear();
        // A failed check returns from its test at once and skips the reset at the end of the kiosk
        // test. Switching the mode off here keeps that failure from spreading to the next tests.
        Http_singleton::instance()->set_kiosk(false);
    }

    void cleanup()
    {
        // Let stopped display threads finish and delete themselves.
        QTest::qWait(20);
        // A tile that was counted twice or not given back shows up here, in the test that caused
        // it.
        QCOMPARE(Http_singleton::instance()->get_display_count(), m_count_at_start);
    }

    // ---- model ---------------------------------------------------------------------------

    void bitRateTexts_data()
    {
        // The input is in bytes and the text in bits, with steps of 1024 between units. For
        // example 1500 bytes are 12000 bits, and 12000 / 1024 gives 11.7 kb.
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0 b";
        QTest::newRow("bits") << 100.0 << "800 b";
        QTest::newRow("kilobits") << 1500.0 << "11.7 kb";
        QTest::newRow("one megabit") << 131072.0 << "1 Mb";
        // 128000 * 8 / 1024 is exactly 1000, still below 1024, so the unit stays kb although the
        // number has four digits.
        QTest::newRow("four digits below 1024") << 128000.0 << "1000 kb";
        QTest::newRow("1010 kb keeps four digits") << 129280.0 << "1010 kb";
        // 124.95 * 8 is 999.6. Rounded to three significant digits it would become 1000, which the
        // general number format writes as 1e+03, so the fourth digit has to be kept.
        QTest::newRow("no exponent below 1000") << 124.95 << "999.6 b";
    }

    void bitRateTexts()
    {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(Canvas::format_bitrate(bytes), text);
    }

    void overlayWordsToSizes_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("size");
        QTest::newRow("tiny") << "tiny" << 8;
        QTest::newRow("small") << "small" << 12;
        QTest::newRow("normal") << "normal" << 16;
        QTest::newRow("large") << "large" << 20;
        // The words are matched case-sensitively. "Large" is not recognised and falls back to 16,
        // like an unknown word, instead of giving 20.
        QTest::newRow("case differs") << "Large" << 16;
        QTest::newRow("unknown") << "huge" << 16;
    }

    void overlayWordsToSizes()
    {
        QFETCH(QString, word);
        QFETCH(int, size);
        Canvas tile;
        tile.set_textoverlay_size(word);
        QCOMPARE(tile.get_textoverlay_size(), size);
    }

    void settersKeepWhatTheyMust()
    {
        Canvas tile;
        tile.set_video_quality(4);
        // A negative quality is ignored and the earlier value stays.
        tile.set_video_quality(-1);
        QCOMPARE(tile.get_video_quality(), 4);
        tile.set_video_id(QStringLiteral("12"));
        QCOMPARE(tile.get_video_id(), 12);
        // An empty id leaves the old one in place, whereas text that is no number, as in the next
        // step, sets it to 0.
        tile.set_video_id(QString());
        QCOMPARE(tile.get_video_id(), 12);
        tile.set_video_id(QStringLiteral("abc"));
        QCOMPARE(tile.get_video_id(), 0);
        QCOMPARE(tile.get_ptz_channel(), 0);
        // "abc" as the channel must end as 0, as for a tile that never had one. The password is a
        // distinctive word, so the log can be searched for it afterwards.
        tile.set_native_ptz(QStringLiteral("onvif"), QStringLiteral("http"),
                            QStringLiteral("127.0.0.1"), QStringLiteral("9"), QStringLiteral("u"),
                            QStringLiteral("secret"), 0.5, 1.25, QStringLiteral("abc"));
        QCOMPARE(tile.get_ptz_channel(), 0);
        QVERIFY(display_log::containing(QStringLiteral("secret")).isEmpty());
        // The log line names the kind, host and port, and appears once for one call.
        QCOMPARE(
            display_log::containing(QStringLiteral("set Native PTZ { onvif } 127.0.0.1:9")).size(),
            1);
        tile.set_codec(QStringLiteral("H264"));
        QCOMPARE(tile.get_codec(), QStringLiteral("h264"));

        // Empty shapes keep the PTZ mode and the dewarp.
        tile.set_event_mode(true);
        tile.set_dewarp360(true);
        // An empty string means no new shapes were given, so nothing is touched. An empty JSON
        // object, used next, is a real value and clears both flags.
        tile.set_shapes(QString());
        QVERIFY(tile.is_event_mode());
        QVERIFY(tile.is_dewarp360());
        tile.set_shapes(QStringLiteral("e30=")); // "{}"
        QVERIFY(!tile.is_event_mode());
        QVERIFY(!tile.is_dewarp360());
        QCOMPARE(tile.get_shapes_text(), QStringLiteral("{}"));
    }

    void requestsGiveThePluginId_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("id");
        // Both items carry an id: camid=3 alone would give "cam3", but the later id=7 replaces it.
        QTest::newRow("last id wins") << "camid=3&id=7"
                                      << ""
                                      << "7";
        QTest::newRow("camid alone") << "camid=3"
                                     << ""
                                     << "cam3";
        // The request is cut at '&' and not at '?', so the whole of "/live?id=7" is one item.
        // Taking "id=" out of it leaves "/live?7" as the id.
        QTest::newRow("path stays in its item") << "/live?id=7"
                                                << ""
                                                << "/live?7";
        // The id now stands in its own item and gives a plain 7. The fullscreen suffix comes from
        // the previous plugin id, not from the request.
        QTest::newRow("fullscreen kept") << "/live?a=1&id=7"
                                         << "5 - fullscreen"
                                         << "7 - fullscreen";
        // A request without an id clears the previous one and does not keep "old".
        QTest::newRow("no id") << "/live?x=1"
                               << "old"
                               << "";
    }

    void requestsGiveThePluginId()
    {
        QFETCH(QString, request);
        QFETCH(QString, previous);
        QFETCH(QString, id);
        Canvas tile;
        tile.set_player_mode();
        tile.set_request(request);
        // The previous id must be set before start_video_stream(), which works out the new one
        // from it and the request. Set afterwards, it would simply overwrite the result.
        tile.set_plugin_id(previous);
        tile.start_video_stream();
        QCOMPARE(tile.get_plugin_id(), id);
        // This tile is never shown and was started by hand, so its display thread is also stopped
        // by hand before the tile goes.
        tile.stopAndDeleteDisplayThread();
    }

    // ---- frames --------------------------------------------------------------------------

    void linesizesAreCheckedAgainstTheWidth_data()
    {
        QTest::addColumn<int>("extra");
        QTest::addColumn<bool>("accepted");
        // For the 32 pixel wide picture the three rows stand for 127, 128 and 192 bytes per line,
        // and 128 is the least that holds a full row.
        QTest::newRow("one byte short") << -1 << false;
        QTest::newRow("exact") << 0 << true;
        QTest::newRow("padded") << 64 << true;
    }

    void linesizesAreCheckedAgainstTheWidth()
    {
        QFETCH(int, extra);
        QFETCH(bool, accepted);
        auto tile = player_tile();
        QVERIFY(wait_for_thread(*tile));
        // A green picture is accepted first. Without it, the empty image expected after a bad
        // linesize would prove nothing, since the tile would have started empty.
        TestPicture good(32, 16, 0xff00ff00);
        tile->displayFrame(good.data(), good.linesize, 32, 16, QStringLiteral("t"), QString(),
                           false, 1, 25.0, true);
        QVERIFY(!tile->current_image().isNull());

        TestPicture picture(32, 16, 0xffff0000, extra);
        tile->displayFrame(picture.data(), picture.linesize, 32, 16, QStringLiteral("t2"),
                           QString(), false, 2, 25.0, false);
        // A rejected picture must also remove the one before it, so the tile does not go on
        // showing an old image as if it were current.
        QCOMPARE(!tile->current_image().isNull(), accepted);
        QCOMPARE(display_log::containing(QStringLiteral("setFrameForDisplay bad linesize")).size(),
                 accepted ? 0 : 1);
        if (accepted)
            QCOMPARE(tile->current_image().pixel(5, 5), QRgb(0xffff0000));
    }

    void badPicturesAreRejectedWithoutCrash()
    {
        auto tile = player_tile();
        QVERIFY(wait_for_thread(*tile));
        QSignalSpy ready(tile.get(), &Canvas::stream_ready);
        // No data together with -99 for width, height and frame number is the request for a forced
        // repaint, not a picture.
        tile->displayFrame(nullptr, 0, -99, -99, QStringLiteral("x"), QString(), false, -99, 0,
                           false);
        QCOMPARE(display_log::containing(QStringLiteral("force update detected")).size(), 1);
        // The size is plausible here and only the data is missing, which takes a different path
        // with its own warning.
        tile->displayFrame(nullptr, 128, 32, 16, QStringLiteral("x"), QString(), false, 1, 0,
                           false);
        QCOMPARE(display_log::containing(QStringLiteral("frame display data is NULL")).size(), 1);
        // Calls the inner step directly. As the log was not cleared, a count of 1 also shows that
        // the two displayFrame() calls above did not get as far as this warning.
        tile->setFrameForDisplay(nullptr, 128, 32, 16);
        QCOMPARE(display_log::containing(QStringLiteral("setFrameForDisplay invalid args")).size(),
                 1);
        // None of the rejected calls may announce a ready stream. The first real picture does so,
        // once.
        QCOMPARE(ready.count(), 0);

        TestPicture picture(32, 16, 0xff0000ff);
        tile->displayFrame(picture.data(), picture.linesize, 32, 16, QStringLiteral("t"), QString(),
                           false, 1, 25.0, true);
        QCOMPARE(ready.count(), 1);
        // After the first picture a forced repaint does nothing.
        display_log::clear();
        tile->displayFrame(nullptr, 0, -99, -99, QStringLiteral("x"), QString(), false, -99, 0,
                           false);
        QVERIFY(display_log::containing(QStringLiteral("force update detected")).isEmpty());

        // Frames after the ending are dropped with their warning; their release still counts.
        tile->set_ending_now();
        // The tile is ending, so the time must stay at "t" and not move to "t3".
        tile->displayFrame(picture.data(), picture.linesize, 32, 16, QStringLiteral("t3"),
                           QString(), false, 3, 25.0, false);
        QCOMPARE(display_log::containing(QStringLiteral("is pause or ending")).size(), 1);
        QCOMPARE(tile->get_timestamp(), QStringLiteral("t"));
        tile->onDeleteConsumedFrame(new Frame);
        // The allocated buffer is handed over to the tile for release. The null call after it must
        // be harmless and must not count, hence two calls but a total of 1.
        tile->onReleaseDisplayBuf(av_buffer_alloc(16));
        tile->onReleaseDisplayBuf(nullptr);
        QCOMPARE(tile->get_frames_released(), 1);
        QCOMPARE(tile->get_buffers_released(), 1);
    }

    void streamTimeIsReportedOncePerSecond()
    {
        auto tile = player_tile();
        QVERIFY(wait_for_thread(*tile));
        tile->set_textoverlay(true);
        tile->set_send_timestamp(true);
        // 100000 bytes are 800000 bits, and 800000 / 1024 is 781.25. The report carries this as
        // the plain number "781", checked below.
        tile->speed_receive(100000);
        QSignalSpy spy(tile.get(), &Canvas::onchange_timestamp);
        TestPicture picture(32, 16, 0xff0000ff);
        // The five times fall into the seconds 00, 00, 01, 01 and 02. Only the first of each
        // second is reported, so frames 0, 2 and 4 give three reports.
        const QStringList times = {"2026-03-01 10:00:00.000", "2026-03-01 10:00:00.500",
                                   "2026-03-01 10:00:01.000", "2026-03-01 10:00:01.960",
                                   "2026-03-01 10:00:02.000"};
        for (int i = 0; i < times.size(); ++i)
            tile->displayFrame(picture.data(), picture.linesize, 32, 16, times.at(i), QString(),
                               false, i, 25.0, i == 0);
        QCOMPARE(spy.count(), 3);
        // The reported form is the same time with its separators removed, down to the
        // milliseconds.
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("20260301100000000"));
        QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("20260301100002000"));
        QCOMPARE(spy.at(0).at(2).toString(), QStringLiteral("781"));
        // Only the first frame was passed with the last argument true, so the later frames must
        // leave the keyframe time alone.
        QCOMPARE(tile->get_keyframe_timestamp(), times.first());

        // The error path reports a valid time without the once-per-second rule.
        tile->displayError(times.last(), QStringLiteral("message"), true);
        QCOMPARE(spy.count(), 4);
        // "NO VIDEO" cannot be read as a time, so nothing is reported, but it is still stored as
        // the tile's timestamp.
        tile->displayError(QStringLiteral("NO VIDEO"), QStringLiteral("message"), true);
        QCOMPARE(spy.count(), 4);
        QCOMPARE(tile->get_timestamp(), QStringLiteral("NO VIDEO"));
    }

    // ---- drawing -------------------------------------------------------------------------

    void errorTextsDimOrHideThePicture_data()
    {
        QTest::addColumn<bool>("opacity");
        QTest::newRow("picture hidden") << false;
        QTest::newRow("picture dimmed") << true;
    }

    void errorTextsDimOrHideThePicture()
    {
        QFETCH(bool, opacity);
        auto tile = player_tile();
        QVERIFY(wait_for_thread(*tile));
        TestPicture picture(320, 180, 0xffff0000);
        tile->displayFrame(picture.data(), picture.linesize, 320, 180, QStringLiteral("t"),
                           QString(), false, 1, 25.0, true);
        // The point near the lower left corner lies outside the middle, where the error text goes.
        // Reading it before the error shows that the picture was really painted there.
        QCOMPARE(grab_image(*tile).pixel(5, 170), QRgb(0xffff0000));
        tile->displayError(QStringLiteral("NO VIDEO"), QStringLiteral("ERREUR"), opacity);
        const QImage shown = grab_image(*tile);
        const QRgb corner = shown.pixel(5, 170);
        if (opacity) {
            // The allowed range of 61 to 94 out of 255 is about 24 to 37 percent of full red:
            // clearly darker than the picture, yet not black.
            QVERIFY2(qRed(corner) > 60 && qRed(corner) < 95,
                     qPrintable(QString::number(corner, 16)));
        } else {
            QVERIFY(is_black(corner));
        }
        // The white text sits in the middle.
        QVERIFY(count_pixels(shown, QRect(100, 70, 120, 40), [](QRgb c) {
                    return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
                }) > 0);
        // The next picture clears the error.
        tile->displayFrame(picture.data(), picture.linesize, 320, 180, QStringLiteral("t2"),
                           QString(), false, 2, 25.0, false);
        QVERIFY(!tile->is_error_shown());
    }

    void noVideoBeforeAThreadAndLoadingBarWithoutTime()
    {
        Canvas tile;
        tile.set_textoverlay(true);
        tile.resize(320, 180);
        // Set before show(), so the first paint already finds the stream switched off and makes no
        // display thread.
        tile.setStream_start(false);
        tile.show();
        QTRY_VERIFY_WITH_TIMEOUT(
            !display_log::containing(QStringLiteral("start stream not set")).isEmpty(), kWaitMs);
        QVERIFY(tile.get_display_thread() == nullptr);
        // Although the text overlay is on, nothing at all may be drawn, so not one pixel of the
        // tile may differ from black.
        QVERIFY(count_pixels(grab_image(tile), tile.rect(), [](QRgb c) { return !is_black(c); }) ==
                0);

        auto player = player_tile();
        player->set_textoverlay(true);
        QVERIFY(wait_for_thread(*player));
        // Asks for one more paint now that the thread exists. No frame was handed over, so there
        // is no time to show and the overlay draws its loading text instead.
        player->update();
        QTRY_VERIFY_WITH_TIMEOUT(
            !display_log::containing(QStringLiteral("draw overlay :: Loading ...")).isEmpty(),
            kWaitMs);
    }

    void ptzStatusLinesAreDrawnByCode_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("storedCode");
        QTest::addColumn<bool>("ptzModeAfter");
        QTest::newRow("-2 error") << -2 << "clic"
                                  << "timeout" << QColor(Qt::red) << -2 << true;
        QTest::newRow("-1 off") << -1 << "area"
                                << "not supported" << QColor(Qt::red) << -1 << true;
        QTest::newRow("0 warning") << 0 << "zoom"
                                   << "slow" << QColor(QStringLiteral("orange")) << 0 << true;
        QTest::newRow("1 ok") << 1 << "ON"
                              << "clic, area" << QColor(Qt::green) << 1 << true;
        QTest::newRow("1 starting") << 1 << "starting"
                                    << "starting" << QColor(Qt::green) << 1 << true;
        // The code says success but the text "no-ptz" wins: the status is stored as -1, drawn in
        // red, and PTZ mode ends.
        QTest::newRow("no-ptz ends ptz mode") << 1 << "ON"
                                              << "no-ptz" << QColor(Qt::red) << -1 << false;
        // The invalid colour marks a row whose line is not looked for, so only the stored code and
        // the end of PTZ mode are checked.
        QTest::newRow("-99 ends ptz mode") << -99 << "x"
                                           << "gone" << QColor() << -99 << false;
    }

    void ptzStatusLinesAreDrawnByCode()
    {
        QFETCH(int, code);
        QFETCH(QString, command);
        QFETCH(QString, message);
        QFETCH(QColor, colour);
        QFETCH(int, storedCode);
        QFETCH(bool, ptzModeAfter);
        auto tile = player_tile();
        QVERIFY(wait_for_thread(*tile));
        tile->set_event_mode(true);
        // A black picture as background, so that the coloured pixels counted below can only come
        // from the status text.
        TestPicture picture(320, 180, 0xff000000);
        tile->displayFrame(picture.data(), picture.linesize, 320, 180, QStringLiteral("t"),
                           QString(), false, 1, 25.0, true);
        tile->get_direct_ptz_message(code, command, message, QStringLiteral("AXIS"));
        QCOMPARE(tile->get_ptz_status_code(), storedCode);
        QCOMPARE(tile->is_event_mode(), ptzModeAfter);
        const QImage shown = grab_image(*tile);
        // The band starts at y = 2 * 16 + 14 = 46 and is 32 pixels high, so it covers rows 46 to
        // 77 over the full width.
        const QRect line(0, 2 * 16 + 14, 320, 32);
        if (colour.isValid()) {
            // Smoothed glyph edges mix text and background, so a pixel may be up to 39 off per
            // channel. A single hit is enough.
            const int hits = count_pixels(shown, line, [&colour](QRgb c) {
                return std::abs(qRed(c) - colour.red()) < 40 &&
                       std::abs(qGreen(c) - colour.green()) < 40 &&
                       std::abs(qBlue(c) - colour.blue()) < 40 && !is_black(c);
            });
            QVERIFY2(hits > 0, "status line not drawn in its colour");
        }
        // The message goes after three seconds (waited for once).
        if (code == 1 && command == QLatin1String("ON") && message != QLatin1String("no-ptz"))
            QTRY_VERIFY_WITH_TIMEOUT(tile->get_ptz_message().isEmpty(), 5000);
    }

    void nativeDriverStatusesReachTheTile_data()
    {
        QTest::addColumn<bool>("portOpen");
        QTest::addColumn<QString>("message");
        QTest::newRow("device refuses") << true << "HTTP 401";
        // The wording of a transport error depends on the network layer, so an empty text here
        // means that any message will do as long as there is one.
        QTest::newRow("transport failure") << false << "";
    }

    void nativeDriverStatusesReachTheTile()
    {
        QFETCH(bool, portOpen);
        QFETCH(QString, message);
        TestHttpServer server;
        serve_live(server, QStringLiteral("/live"), m_h264, "h264", 50);
        // The video and the PTZ requests share one server. Refusing only the driver's paths lets
        // the stream run while its commands fail.
        server.route(QStringLiteral("/ISAPI/*"), TestReply::error(401));
        QVERIFY(server.listen());
        quint16 ptzPort = server.port();
        if (!portOpen) {
            // Listening briefly finds a free port. The server goes at the end of this block, which
            // leaves a port that nobody answers on.
            TestHttpServer closed;
            QVERIFY(closed.listen());
            ptzPort = closed.port();
        }
        Canvas tile;
        configure_live(tile, server.port(), QStringLiteral("/live?a=1&id=3"),
                       QStringLiteral("h264"), 0);
        tile.set_event_mode(true);
        tile.set_native_ptz(QStringLiteral("HIK"), QStringLiteral("http"),
                            QStringLiteral("127.0.0.1"), QString::number(ptzPort),
                            QStringLiteral("admin"), QStringLiteral("pw"), 1.0, 1.0, QString());
        QVERIFY(tile.is_native_ptz());
        QVERIFY(tile.get_ptz_driver());
        // A second kind keeps the first driver.
        NativePTZInterface *first = tile.get_ptz_driver();
        // Kind, host and port all differ from the first call, so a replaced driver would be
        // noticed by the pointer comparison below.
        tile.set_native_ptz(QStringLiteral("axis"), QStringLiteral("http"),
                            QStringLiteral("127.0.0.2"), QStringLiteral("81"), QString(), QString(),
                            1.0, 1.0, QString());
        QCOMPARE(tile.get_ptz_driver(), first);
        tile.show();
        QTRY_VERIFY_WITH_TIMEOUT(tile.get_display_thread(), kWaitMs);
        // No command has been sent yet. The tile itself reports "ON" with the driver's
        // capabilities once the display thread exists.
        QCOMPARE(tile.get_ptz_label(), QStringLiteral("HIK"));
        QCOMPARE(tile.get_ptz_command(), QStringLiteral("ON"));
        QCOMPARE(tile.get_ptz_message(), QStringLiteral("clic, area, joystick"));
        QCOMPARE(tile.get_ptz_status_code(), 1);

        // The answer comes over the network, so the status is polled for. It changes from 1 to -2
        // both for a refusal and for a failed connection.
        first->do_PTZ(QStringLiteral("clic"), false, 10, 10, 0, 320, 180, 1, -1, -1);
        QTRY_COMPARE_WITH_TIMEOUT(tile.get_ptz_status_code(), -2, kWaitMs);
        QCOMPARE(tile.get_ptz_command(), QStringLiteral("clic"));
        if (!message.isEmpty())
            QCOMPARE(tile.get_ptz_message(), message);
        QVERIFY(!tile.get_ptz_message().isEmpty());
        // Failure of a single command does not end PTZ mode, unlike a "no-ptz" status.
        QVERIFY(tile.is_event_mode());
    }

    void createsTheDriverOfItsKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("driver");
        // The kinds are written in mixed case on purpose, and the second column is the class name
        // expected from the meta object. An empty name means that no driver may be made.
        QTest::newRow("axis") << "axis" << "AxisPtz";
        QTest::newRow("HIK") << "HIK" << "HikPtz";
        QTest::newRow("Hanwha") << "Hanwha" << "Hanwhaptz";
        QTest::newRow("ONVIF") << "ONVIF" << "Onvif";
        QTest::newRow("unknown kind") << "sony" << "";
    }
    void createsTheDriverOfItsKind()
    {
        QFETCH(QString, kind);
        QFETCH(QString, driver);
        quint16 closedPort = 0;
        {
            // Gives a port with no listener, so anything a driver sends while it is being made
            // reaches no device.
            TestHttpServer closed;
            QVERIFY(closed.listen());
            closedPort = closed.port();
        }
        Canvas tile;
        tile.set_native_ptz(kind, QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                            QString::number(closedPort), QStringLiteral("admin"),
                            QStringLiteral("pw"), 1.0, 1.0, QStringLiteral("1"));
        QCOMPARE(tile.is_native_ptz(), !driver.isEmpty());
        if (driver.isEmpty()) {
            QVERIFY(!tile.get_ptz_driver());
            return;
        }
        QVERIFY(tile.get_ptz_driver());
        // className() is filled in by the meta-object compiler, so a driver class without Q_OBJECT
        // would report the name of its base class and fail here.
        QCOMPARE(QString::fromLatin1(tile.get_ptz_driver()->metaObject()->className()), driver);
    }

    void scriptedDriverNoPtzEndsPtzMode()
    {
        TestHttpServer server;
        serve_live(server, QStringLiteral("/live"), m_h264, "h264", 50);
        QVERIFY(server.listen());
        ScriptedPtzCanvas tile;
        configure_live(tile, server.port(), QStringLiteral("/live?a=1&id=5"),
                       QStringLiteral("h264"), 0);
        tile.set_event_mode(true);
        tile.set_native_ptz(QStringLiteral("Axis"), QStringLiteral("http"),
                            QStringLiteral("127.0.0.1"), QStringLiteral("1"), QString(), QString(),
                            0.5, 2.0, QStringLiteral("2"));
        QVERIFY(tile.driver);
        // A numeric channel is taken over, in contrast to "abc", which gives 0 in the setter test.
        QCOMPARE(tile.get_ptz_channel(), 2);
        tile.show();
        QTRY_VERIFY_WITH_TIMEOUT(tile.get_display_thread(), kWaitMs);
        QCOMPARE(tile.get_ptz_label(), QStringLiteral("AXIS"));
        QCOMPARE(tile.get_ptz_message(), QStringLiteral("clic, area, opticszoom"));

        const QList<int> codes = {-2, -1, 0, 1};
        // Each code has its own text, so a status left over from the round before cannot pass for
        // the new one. None of the four codes alone may end PTZ mode.
        for (int code : codes) {
            tile.driver->report(code, QStringLiteral("zoom"), QStringLiteral("text %1").arg(code));
            QCOMPARE(tile.get_ptz_status_code(), code);
            QCOMPARE(tile.get_ptz_message(), QStringLiteral("text %1").arg(code));
            QVERIFY(tile.is_event_mode());
        }
        // The code is 1 again, so only the text can cause the change. Besides the tile's own mode,
        // the driver must be marked as having no PTZ.
        tile.driver->report(1, QStringLiteral("probe"), QStringLiteral("no-ptz"));
        QCOMPARE(tile.get_ptz_status_code(), -1);
        QVERIFY(!tile.is_event_mode());
        QVERIFY(!tile.driver->is_ptz_available());
    }

    // ---- live-tile count and kiosk limit ---------------------------------------------------

    void tilesCountOnceWhileLive()
    {
        Http_singleton *state = Http_singleton::instance();
        const int start = state->get_display_count();
        {
            Canvas tile;
            // Construction alone counts the tile, before it is shown or streams anything.
            QCOMPARE(state->get_display_count(), start + 1);
            // Three endings in a row, through both methods, may lower the count only once.
            tile.set_ending(true);
            tile.set_ending(true);
            tile.set_ending_now();
            QCOMPARE(state->get_display_count(), start);
            // Starting an ended tile counts it again, so its destructor has to give back one more
            // when the block closes.
            tile.setStream_start(true);
            QCOMPARE(state->get_display_count(), start + 1);
        }
        QCOMPARE(state->get_display_count(), start);
        // Every second tile has already given back its place when it is destroyed, the others have
        // not. Both kinds must come out even, or the error would add up over 50 tiles.
        for (int i = 0; i < 50; ++i) {
            auto tile = std::make_unique<Canvas>();
            if (i % 2)
                tile->set_ending(true);
        }
        QCOMPARE(state->get_display_count(), start);
    }

    void kioskLimitRetriesThenRefuses()
    {
        Http_singleton *state = Http_singleton::instance();
        state->set_kiosk(true);
        state->set_cameras_limit(1);
        auto first = std::make_unique<Canvas>();
        first->setStream_start(false);
        // Taken while the first tile lives and before the second is made. The refused tile must
        // bring the count back to this value, and its destruction must not lower it further.
        const int before = state->get_display_count();
        auto second = std::make_unique<Canvas>();
        second->resize(160, 90);
        second->show();
        // The refusal comes only after several paints were retried, so the wait has to outlast
        // them.
        QTRY_VERIFY_WITH_TIMEOUT(second->is_error_shown(), 8000);
        QCOMPARE(second->get_error_message(), QStringLiteral("VIDEO DISPLAY LIMITED"));
        QCOMPARE(second->get_timestamp(), QStringLiteral("NO VIDEO"));
        // Four paints were retried (each arranging a go()), the next one refused.
        QVERIFY(!display_log::containing(QStringLiteral("] :: Go initial     1")).isEmpty());
        // Only an upper limit besides "at least one", so the check does not depend on how the
        // retries fall in time.
        QVERIFY(display_log::containing(QStringLiteral("] :: Go initial     1")).size() <= 4);
        QCOMPARE(state->get_display_count(), before);
        QVERIFY(second->get_display_thread() == nullptr);
        second.reset();
        QCOMPARE(state->get_display_count(), before);
        state->set_cameras_limit(4);
        state->set_kiosk(false);
    }

    // ---- live streams ----------------------------------------------------------------------

    void liveTileShowsPicturesFromFirstPaint_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("bufferMs");
        QTest::addColumn<int>("expectedBuffer");
        QTest::newRow("h264 buffered") << "h264" << 500 << 500;
        QTest::newRow("h264 direct") << "h264" << 0 << 0;
        // The upper-case name also checks that the codec is recognised in any case. A buffer of
        // 500 is asked for, but MJPEG must end with 0.
        QTest::newRow("mjpeg always direct") << "MJPEG" << 500 << 0;
    }

    void liveTileShowsPicturesFromFirstPaint()
    {
        QFETCH(QString, codec);
        QFETCH(int, bufferMs);
        QFETCH(int, expectedBuffer);
        TestHttpServer server;
        const bool mjpeg = codec.toLower() == QLatin1String("mjpeg");
        serve_live(server, QStringLiteral("/live"), mjpeg ? m_mjpeg : m_h264,
                   mjpeg ? "mjpeg" : "h264", 75);
        QVERIFY(server.listen());

        auto tile = std::make_unique<Canvas>();
        configure_live(*tile, server.port(), QStringLiteral("/live?x=1&id=4"), codec, bufferMs);
        tile->set_textoverlay(true);
        tile->set_send_timestamp(true);
        tile->set_videoinfos(true);
        // The spies are connected before show(), otherwise the first "connecting" could be missed
        // and the order of the statuses not checked.
        QSignalSpy status(tile.get(), &Canvas::send_status_message);
        QSignalSpy ready(tile.get(), &Canvas::stream_ready);
        QSignalSpy times(tile.get(), &Canvas::onchange_timestamp);
        QVERIFY(tile->get_display_thread() == nullptr);
        tile->show();
        QTRY_VERIFY_WITH_TIMEOUT(tile->is_first_frame_shown(), kWaitMs);
        // The id comes from the request "/live?x=1&id=4" and was not set by hand, so the start of
        // the stream must have worked it out.
        QCOMPARE(tile->get_plugin_id(), QStringLiteral("4"));
        QCOMPARE(tile->get_video_buffer(), expectedBuffer);
        QCOMPARE(status.first().first().toString(), QStringLiteral("connecting"));
        QTRY_VERIFY_WITH_TIMEOUT(status.count() >= 2, kWaitMs);
        QCOMPARE(status.at(1).first().toString(), QStringLiteral("connected"));
        QCOMPARE(ready.count(), 1);
        QCOMPARE(tile->get_codec_width(), 320);
        // The picture is painted: the test pattern is colourful.
        QTRY_VERIFY_WITH_TIMEOUT(count_pixels(grab_image(*tile), QRect(0, 60, 320, 100),
                                              [](QRgb c) { return !is_black(c); }) > 1000,
                                 kWaitMs);
        // The time shown is the one stamped on the parts, counted from kStart, and not the time of
        // arrival.
        QVERIFY(tile->get_timestamp().startsWith(QStringLiteral("2026-03-01 10:00:")));
        // Three seconds of stream: once per stream second, never twice for one second.
        QTRY_VERIFY_WITH_TIMEOUT(times.count() >= 2, kWaitMs);
        // 75 frames at 40 ms run from 0 to 2960 ms and touch the seconds 00, 01 and 02, so more
        // than three reports would mean a repeated one.
        QVERIFY(times.count() <= 3);
        // The first 14 digits are the date and time down to the second. If a second were reported
        // twice, the set would be smaller than the list of reports.
        QSet<QString> seconds;
        for (const QList<QVariant> &report : std::as_const(times))
            seconds.insert(report.at(0).toString().left(14));
        QCOMPARE(seconds.size(), int(times.count()));
        // Destroyed before the log is read, because the destructor has to stop the thread, and
        // exactly once.
        tile.reset();
        QCOMPARE(display_log::containing(QStringLiteral("stopAndDeleteDisplayThread done")).size(),
                 1);
    }

    void unchangedRepaintResizesChangedKeyRestarts()
    {
        TestHttpServer server;
        // Both streams loop, so neither can run out while the test waits for the switch.
        serve_live(server, QStringLiteral("/a"), m_h264, "h264", 75, true);
        serve_live(server, QStringLiteral("/b"), m_h264, "h264", 75, true);
        QVERIFY(server.listen());
        auto tile = std::make_unique<Canvas>();
        configure_live(*tile, server.port(), QStringLiteral("/a?id=1"), QStringLiteral("h264"),
                       300);
        tile->show();
        QTRY_VERIFY_WITH_TIMEOUT(tile->is_first_frame_shown(), kWaitMs);
        QCOMPARE(display_log::containing(QStringLiteral("recreate NEEDED :: old=[<first>]")).size(),
                 1);
        // A QPointer turns null when the thread object is deleted. That is how the test later sees
        // that the old thread has gone, without touching a dangling pointer.
        QPointer<new_display_thread> first = tile->get_display_thread();
        QTRY_VERIFY_WITH_TIMEOUT(first && first->isRunning(), kWaitMs);

        // Same source as before: the running thread must be kept, so the number of created streams
        // stays at 1 and only the skipped count rises.
        tile->setStream_start(true);
        QTRY_VERIFY_WITH_TIMEOUT(tile->get_streams_skipped() == 1, kWaitMs);
        QCOMPARE(tile->get_streams_created(), 1);
        QCOMPARE(tile->get_display_thread(), first.data());
        QCOMPARE(
            display_log::containing(QStringLiteral("recreate SKIPPED (source unchanged)")).size(),
            1);
        // Makes sure the tile shows a picture again before the source is changed below.
        QTRY_VERIFY_WITH_TIMEOUT(tile->is_first_frame_shown(), kWaitMs);

        // Changing the request alone does nothing yet. The following start compares the sources
        // and makes a second stream.
        tile->set_request(QStringLiteral("/b?id=1"));
        tile->setStream_start(true);
        QTRY_VERIFY_WITH_TIMEOUT(tile->get_streams_created() == 2, kWaitMs);
        // The old thread ends on its own some time after the new one is made, so its deletion is
        // polled for.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(tile->is_first_frame_shown() && tile->get_display_thread(),
                                 kWaitMs);
        QVERIFY(server.requestCount(QStringLiteral("/b")) >= 1);
        // The skipped restart must not have taken this path, so the line appears only for the real
        // change.
        QCOMPARE(display_log::containing(QStringLiteral("recreate async :: start")).size(), 1);
    }

    void restartsAndDeletionsReleaseEverythingOnce()
    {
        TestHttpServer server;
        serve_live(server, QStringLiteral("/live"), m_h264, "h264", 100, true);
        QVERIFY(server.listen());
        Http_singleton *state = Http_singleton::instance();
        const int start = state->get_display_count();

        QList<QPointer<new_display_thread>> threads;
        // This tile lives through all rounds and is restarted in each, while a second tile is made
        // and destroyed beside it.
        auto kept = std::make_unique<Canvas>();
        configure_live(*kept, server.port(), QStringLiteral("/live?id=1"), QStringLiteral("h264"),
                       500);
        kept->show();
        for (int round = 0; round < 6; ++round) {
            auto gone = std::make_unique<Canvas>();
            // Every round has its own request, and the buffer alternates: 0 in even rounds, 500 in
            // odd ones, so both display paths are torn down.
            configure_live(*gone, server.port(),
                           QStringLiteral("/live?id=%1&r=%2").arg(10 + round).arg(round),
                           QStringLiteral("h264"), round % 2 ? 500 : 0);
            gone->show();
            QTRY_VERIFY_WITH_TIMEOUT(gone->is_first_frame_shown(), kWaitMs);
            threads.append(gone->get_display_thread());
            // Pictures are in flight while the tile goes.
            QTest::qWait(60 + 20 * round);
            gone.reset();

            QTRY_VERIFY_WITH_TIMEOUT(kept->is_first_frame_shown(), kWaitMs);
            // The thread must be noted before the request changes, since the restart replaces it.
            threads.append(kept->get_display_thread());
            kept->set_request(QStringLiteral("/live?id=1&round=%1").arg(round));
            kept->setStream_start(true);
        }
        QTRY_VERIFY_WITH_TIMEOUT(kept->is_first_frame_shown(), kWaitMs);
        // Without this, the comparison of handed and released frames below could pass as 0 equals
        // 0.
        QVERIFY(kept->get_frames_handed() > 0);
        kept->set_ending(true);
        threads.append(kept->get_display_thread());
        // The totals may be compared only when the threads are gone. Until then frames and buffers
        // may still be on their way.
        for (const QPointer<new_display_thread> &t : threads)
            QTRY_VERIFY_WITH_TIMEOUT(t.isNull(), kWaitMs);
        // Each frame and buffer handed to the tile must be released exactly once. A leak leaves
        // the released count too low, a double release too high.
        QCOMPARE(kept->get_frames_released(), kept->get_frames_handed());
        QCOMPARE(kept->get_buffers_released(), kept->get_buffers_handed());
        QVERIFY(kept->get_buffers_released() > 0);
        kept.reset();
        QCOMPARE(state->get_display_count(), start);
    }

    void hiddenShownAndPausedTilesKeepTheirThreadHonest_data()
    {
        QTest::addColumn<int>("bufferMs");
        QTest::newRow("buffered") << 500;
        QTest::newRow("direct") << 0;
    }

    void hiddenShownAndPausedTilesKeepTheirThreadHonest()
    {
        QFETCH(int, bufferMs);
        TestHttpServer server;
        serve_live(server, QStringLiteral("/live"), m_h264, "h264", 100, true);
        QVERIFY(server.listen());
        auto tile = std::make_unique<Canvas>();
        configure_live(*tile, server.port(), QStringLiteral("/live?a=1&id=8"),
                       QStringLiteral("h264"), bufferMs);
        tile->show();
        QTRY_VERIFY_WITH_TIMEOUT(tile->is_first_frame_shown(), kWaitMs);
        QPointer<new_display_thread> thread = tile->get_display_thread();

        // Hidden and shown again in one turn: pictures go on.
        tile->hide();
        tile->show();
        // Read right after hide() and show() with no event loop turn between, so the six further
        // buffers waited for must come from the time after it.
        const int before = tile->get_buffers_released();
        QTRY_VERIFY_WITH_TIMEOUT(tile->get_buffers_released() > before + 5, kWaitMs);
        QCOMPARE(tile->get_display_thread(), thread.data());

        // A paused, hidden tile that goes still lets its thread end.
        tile->hide_with_pause(true);
        QVERIFY(tile->is_paused());
        // Lets the event loop run while the tile is paused. At 40 ms a frame, two or three more
        // would fall into this time.
        QTest::qWait(100);
        // Destroyed while still paused: the thread must not stay behind waiting for a tile that no
        // longer takes its pictures.
        tile.reset();
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), kWaitMs);
    }

    void endingTileStopsItsThreadAndRevives()
    {
        TestHttpServer server;
        serve_live(server, QStringLiteral("/live"), m_h264, "h264", 100, true);
        QVERIFY(server.listen());
        auto tile = std::make_unique<Canvas>();
        configure_live(*tile, server.port(), QStringLiteral("/live?id=2"), QStringLiteral("h264"),
                       500);
        QSignalSpy status(tile.get(), &Canvas::send_status_message);
        tile->show();
        QTRY_VERIFY_WITH_TIMEOUT(tile->is_first_frame_shown(), kWaitMs);
        QPointer<new_display_thread> thread = tile->get_display_thread();
        tile->set_ending(true);
        // "disconnecting" is sent inside set_ending(), so it is checked at once. "disconnected"
        // follows later and is polled for below.
        QVERIFY(status.contains(QVariantList{QStringLiteral("disconnecting")}));
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(status.last().first().toString() == QLatin1String("disconnected"),
                                 kWaitMs);
        QVERIFY(tile->get_display_thread() == nullptr);
        // The centre must be plain black, so the last picture of the ended stream is no longer
        // drawn.
        QCOMPARE(grab_image(*tile).pixel(160, 90), QRgb(0xff000000));
        tile->setStream_start(true);
        QTRY_VERIFY_WITH_TIMEOUT(tile->is_first_frame_shown(), kWaitMs);
        // The source is the same as before, but there was no thread left to keep, so the revival
        // counts as a second stream instead of a skipped one.
        QCOMPARE(tile->get_streams_created(), 2);
    }
};

// The runner's result becomes the exit code of the program. The moc output is included at the end
// because ScriptedPtz and tst_canvas are Q_OBJECT classes defined in this source file and must be
// declared before it.
int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<tst_canvas>(argc, argv);
}

#include "tst_canvas.moc"
