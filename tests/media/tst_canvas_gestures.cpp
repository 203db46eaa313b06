// Pointer gestures on a live tile showing a real stream: PTZ clicks, areas, holds, wheel zoom and
// the page's PTZ commands reaching a native driver, its flow control and security stops.

#include "core/http_singleton.h"
#include "media/canvas.h"
#include "ptz/hikptz.h"
#include "ptz/nativeptzinterface.h"
#include "tests/media/display_test_support.h"
#include "tests/support/multipart.h"
#include "tests/support/test_clips.h"
#include "tests/support/test_http_server.h"
#include "tests/support/widget_suite.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The upper limit for the slow waits on stream and network. The waits poll and return as soon as
// their condition holds, so a large value costs time only on failure.
constexpr int kWaitMs = 10000;
const QDateTime kStart = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);

// One recorded driver request. RecordingPtz fills it by position from the arguments of do_PTZ, so
// the field order must follow that parameter list. Swapping two of the int fields would still
// compile and quietly mix up the values.
struct PtzCall
{
    QString command;
    bool flag = false;
    float x = 0, y = 0, z = 0;
    int width = 0, height = 0, channel = 0, extra1 = 0, extra2 = 0;
    // Milliseconds on the driver's own clock, which starts when the driver is constructed. Only
    // differences between two calls, or against a reading of the same clock, measure a gesture's
    // delay.
    qint64 atMs = 0;
};

// A driver on the real base that records every request and answers each one after a chosen
// delay with a chosen code (no answer when the delay is negative).
class RecordingPtz : public NativePTZInterface
{
    Q_OBJECT
public:
    // The base class gets the same fixed connection values for each driver. Only driver_name
    // varies, which lets a test run the tile against different driver names without a real device.
    explicit RecordingPtz(const QString &name)
        : NativePTZInterface(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("1"), QString(), QString(), QStringLiteral("1"),
                             QStringLiteral("1"), QString(), false, false)
    {
        driver_name = name;
        clock.start();
    }
    int do_PTZ(QString command, bool flag, float x, float y, float z, int width, int height,
               int channel, int extra1, int extra2) override
    {
        // The request is recorded before any answer is scheduled, so a test sees the call as soon
        // as the tile has made it.
        calls.append({command, flag, x, y, z, width, height, channel, extra1, extra2,
                      clock.elapsed()});
        // Counts requests still waiting for an answer, and the next line keeps the peak. With a
        // negative delay nothing brings the count down again, so the peak then says nothing about
        // overlapping requests.
        ++outstanding;
        maxOutstanding = std::max(maxOutstanding, outstanding);
        if (answerDelayMs >= 0) {
            // Passing this as the timer's context drops the answer if the driver is destroyed
            // first. The delay is fixed when the request is made, but answerCode is read when the
            // timer fires, so a later change also affects answers still pending.
            QTimer::singleShot(answerDelayMs, this, [this] {
                // The count drops before the signal goes out. If the tile sends its next request
                // from inside the slot, that request then counts as 1 outstanding and not 2.
                --outstanding;
                emit send_request_finished(answerCode);
            });
        }
        // Only the immediate return value; the outcome chosen by the test arrives later through
        // send_request_finished.
        return 1;
    }
    QString capabilities() override { return caps; }
    // Returns copies in the order the calls were made. The match is exact, so asking for
    // ContinuousMove leaves out STOP_PanTilt_ContinuousMove. The list may be empty, so callers
    // check its size before taking first().
    QList<PtzCall> named(const QString &command) const
    {
        QList<PtzCall> out;
        for (const PtzCall &c : calls)
            if (c.command == command)
                out.append(c);
        return out;
    }

    QList<PtzCall> calls;
    QElapsedTimer clock;
    // By default each request is answered after 20 ms with code 1. A test changes these two fields
    // before its gesture to play a slow, silent or failing device.
    int answerDelayMs = 20;
    int answerCode = 1;
    int outstanding = 0;
    int maxOutstanding = 0;
    // Returned unchanged by capabilities(), so a test can alter what the driver claims to support
    // while the tile is live.
    QString caps = QStringLiteral("clic, area");
};

// A canvas whose driver factory yields a RecordingPtz and keeps a plain pointer to it, through
// which the tests set up answers and read the calls. The pointer stays null until the canvas asks
// for a driver, and a further request would make it point to the newer one.
class GestureCanvas : public Canvas
{
public:
    RecordingPtz *driver = nullptr;
    QString name = QStringLiteral("axis");

protected:
    NativePTZInterface *make_ptz_driver(const QString &, const QString &,
                                        const QString &) override
    {
        // The driver name requested by the canvas is ignored in favour of the name field. That
        // field must therefore be set before set_native_ptz, as live_tile does.
        m_ptz_driver_name = name;
        driver = new RecordingPtz(name);
        return driver;
    }
};

// Builds the move by hand so that the held buttons are stated explicitly, which is what makes it a
// drag. sendEvent delivers it synchronously, so the tile has handled it on return.
void send_move(QWidget *w, const QPoint &pos, Qt::MouseButtons buttons)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(w->mapToGlobal(pos)), Qt::NoButton,
                     buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
}

// The buttons argument is the state after the event: the left button for a press or double click,
// no button for a release. The button that caused the event is the left one in both cases.
void send_button(QWidget *w, QEvent::Type type, const QPoint &pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

// A double click as the window system delivers it: press, release, double click, release.
void send_double_click(QWidget *w, const QPoint &pos)
{
    send_button(w, QEvent::MouseButtonPress, pos, Qt::LeftButton);
    send_button(w, QEvent::MouseButtonRelease, pos, Qt::NoButton);
    send_button(w, QEvent::MouseButtonDblClick, pos, Qt::LeftButton);
    send_button(w, QEvent::MouseButtonRelease, pos, Qt::NoButton);
}

// The delta travels as the vertical angle delta, and the pixel delta stays null. Its sign gives
// the direction: the tests use 120 for forward and -120 for back.
void send_wheel(QWidget *w, const QPoint &pos, int delta)
{
    QWheelEvent wheel(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &wheel);
}

} // namespace

// One local server plays both the video source and, under /ISAPI/, the camera. Most tests take a
// GestureCanvas from live_tile, send it pointer events and read what its RecordingPtz recorded.
// The last ones use a plain Canvas and check the HTTP requests that arrive. Where nothing must be
// sent, a test waits longer than the delay concerned before it looks.
class tst_canvas_gestures : public QObject
{
    Q_OBJECT

private:
    TestClip m_clip;
    std::unique_ptr<TestHttpServer> m_server;

    // A 640x360 stream in a 320x180 tile, PTZ mode, native driver, first picture shown.
    std::unique_ptr<GestureCanvas> live_tile(const QStringList &words,
                                             const QString &driver = QStringLiteral("axis"))
    {
        auto tile = std::make_unique<GestureCanvas>();
        // Has to come before set_native_ptz below, because make_ptz_driver reads this field. The
        // name "axis" passed there does not decide what the tile sees.
        tile->name = driver;
        tile->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                               QString::number(m_server->port()), QStringLiteral("-1"),
                               QStringLiteral("/live?id=7"));
        tile->set_codec(QStringLiteral("h264"));
        tile->set_video_buffer(0);
        // These words choose the gestures under test, such as clic, area, holdclic or zoom. An
        // empty list is used for the tests of page commands.
        tile->set_eventtype_list(words);
        tile->set_event_mode(true);
        tile->set_native_ptz(QStringLiteral("axis"), QStringLiteral("http"),
                             QStringLiteral("127.0.0.1"), QStringLiteral("1"), QString(),
                             QString(), 1.0, 1.0, QStringLiteral("2"));
        // Half the stream size in both directions, so a point on the tile maps to twice its
        // coordinates in the stream: (80, 45) becomes (160, 90).
        tile->resize(320, 180);
        tile->show();
        if (!QTest::qWaitFor([&] { return tile->is_first_frame_shown(); }, kWaitMs))
            return nullptr;
        // A second condition after the first picture: the expected coordinates are in stream
        // pixels, so the tile must know the stream's width before a gesture is sent. Either
        // timeout returns null.
        if (!QTest::qWaitFor([&] { return tile->get_codec_width() == 640; }, kWaitMs))
            return nullptr;
        // Paints at once, so the gestures that follow do not depend on when the event loop would
        // next paint.
        tile->repaint();
        return tile;
    }

private slots:
    void initTestCase()
    {
        display_log::install();
        m_clip = make_test_clip(QStringLiteral("h264"), 10, 640, 360, 5);
        // Must pass before the loop, where an empty packet list would lead to a modulo by zero.
        QVERIFY2(m_clip.isValid(), qPrintable(m_clip.error));
        QList<QByteArray> parts;
        for (int i = 0; i < 50; ++i) {
            // Reuses the packets in a cycle while the time stamps keep advancing. Frames are 40 ms
            // apart, which agrees with the Fps value of 25.00.
            const int k = i % m_clip.packets.size();
            parts.append(multipart_frame("h264", m_clip.packets.at(k), kStart.addMSecs(i * 40),
                                         m_clip.keys.at(k), {{"Fps", "25.00"}}));
        }
        m_server = std::make_unique<TestHttpServer>();
        TestReply reply = TestReply::multipart(parts, 40, true);
        reply.streamEnd = TestReply::StallOpen;
        m_server->route(QStringLiteral("/live"), reply);
        // Answers the requests of the hik driver. The hik tests give this server's port as the
        // device port, so their PTZ requests are recorded here.
        m_server->route(QStringLiteral("/ISAPI/*"), TestReply::text("<ok/>"));
        QVERIFY(m_server->listen());
    }

    void cleanupTestCase()
    {
        m_server.reset();
        display_log::uninstall();
    }

    void init() { display_log::clear(); }

    void clickSendsClicAfterTheDelay_data()
    {
        QTest::addColumn<bool>("aspect");
        QTest::newRow("stretched") << false;
        QTest::newRow("aspect ratio") << true;
    }

    // Both rows expect the same coordinates: the tile (320x180) and the stream (640x360) share a
    // 16:9 shape, so keeping the aspect ratio adds no bars and shifts nothing.
    void clickSendsClicAfterTheDelay()
    {
        QFETCH(bool, aspect);
        auto tile = live_tile({QStringLiteral("clic")});
        QVERIFY(tile);
        tile->set_aspect_ratio(aspect);
        tile->repaint();
        RecordingPtz *d = tile->driver;
        QTest::mousePress(tile.get(), Qt::LeftButton, {}, QPoint(80, 45));
        // Read just before the release, so the measured gap can only come out longer than the real
        // one. Reading it afterwards could make a correct delay look too short.
        const qint64 released = d->clock.elapsed();
        QTest::mouseRelease(tile.get(), Qt::LeftButton, {}, QPoint(80, 45));
        // The release on its own sends nothing. The click is held back, which leaves time for a
        // double click to take its place.
        QVERIFY(d->calls.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(d->named(QStringLiteral("clic")).size(), 1, 2000);
        const PtzCall c = d->named(QStringLiteral("clic")).first();
        QVERIFY2(c.atMs - released >= 140, qPrintable(QString::number(c.atMs - released)));
        // 80 * 640 / 320 = 160 and 45 * 360 / 180 = 90: the driver receives stream pixels, along
        // with the stream size they refer to.
        QCOMPARE(c.x, 160.0f);
        QCOMPARE(c.y, 90.0f);
        QCOMPARE(c.width, 640);
        QCOMPARE(c.height, 360);
        // The channel comes from the last argument of set_native_ptz in live_tile, the text "2".
        QCOMPARE(c.channel, 2);
        QCOMPARE(display_log::containing(
                     QStringLiteral("ptz ctrl native : post clic 160, 90"))
                     .size(),
                 1);
    }

    void doubleClickSendsNoClick_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::newRow("clic") << QStringList{QStringLiteral("clic")};
        QTest::newRow("clic, area, holdclic") << QStringList{
            QStringLiteral("clic"), QStringLiteral("area"), QStringLiteral("holdclic")};
    }

    // The first half of a double click looks just like a single click. The test sends the full
    // sequence of four events and checks that neither the first release nor the trailing one
    // leaves a PTZ click behind.
    void doubleClickSendsNoClick()
    {
        QFETCH(QStringList, words);
        auto tile = live_tile(words);
        QVERIFY(tile);
        QSignalSpy clics(tile.get(), &Canvas::send_clic_event);
        // (30, 30) is well away from the tile's centre at (160, 90), which matters for the
        // full-screen check further down.
        send_double_click(tile.get(), QPoint(30, 30));
        QCOMPARE(clics.size(), 1);
        QCOMPARE(clics.first().at(0).toString(), QStringLiteral("double_clic"));
        QCOMPARE(clics.first().at(1).toInt(), 30);
        QCOMPARE(clics.first().at(3).toInt(), 0);
        // Absence: the click delay passes with room to spare.
        QTest::qWait(400);
        QVERIFY(tile->driver->named(QStringLiteral("clic")).isEmpty());
        QVERIFY(tile->driver->calls.isEmpty());
        // Outside the centre circle a PTZ tile with a native driver stays normal.
        QVERIFY(!tile->is_fullscreen());

        // The next single click is a click again.
        send_button(tile.get(), QEvent::MouseButtonPress, QPoint(80, 45), Qt::LeftButton);
        send_button(tile.get(), QEvent::MouseButtonRelease, QPoint(80, 45), Qt::NoButton);
        QTRY_COMPARE_WITH_TIMEOUT(tile->driver->named(QStringLiteral("clic")).size(), 1, 2000);
        QCOMPARE(tile->driver->named(QStringLiteral("clic")).first().x, 160.0f);
    }

    // A second double click within the debounce is ignored as a double click, and is no PTZ
    // click either: neither its first half nor its trailing release sends one.
    void doubleClicksInARowSendNoClick_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::newRow("axis") << "axis";
        QTest::newRow("hanwha") << "hanwha";
    }

    // The two sequences follow each other without a pause, so the second falls within the
    // debounce. It must show up as one log line, not as a second signal or a PTZ request.
    void doubleClicksInARowSendNoClick()
    {
        QFETCH(QString, driver);
        auto tile = live_tile({QStringLiteral("clic")}, driver);
        QVERIFY(tile);
        QSignalSpy clics(tile.get(), &Canvas::send_clic_event);
        send_double_click(tile.get(), QPoint(30, 30));
        send_double_click(tile.get(), QPoint(30, 30));
        QCOMPARE(clics.size(), 1);
        QCOMPARE(display_log::containing(QStringLiteral("mouse double click ignored")).size(), 1);
        // Absence: the click delay passes with room to spare.
        QTest::qWait(400);
        QVERIFY(tile->driver->calls.isEmpty());
    }

    // The larger speeds fit the offset from the centre (160, 90), divided by half the tile size
    // and multiplied by 90 for pan and 50 for tilt. Pressing at x = 300 gives 140 / 160 * 90 =
    // 78.75, cut to 78; y = 30 gives 60 / 90 * 50 = 33.3, cut to 33. Points above the centre have
    // a positive tilt.
    void holdMovesTowardsThePoint_data()
    {
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<int>("pan");
        QTest::addColumn<int>("tilt");
        QTest::newRow("right edge") << QPoint(300, 90) << 78 << 0;
        // By that arithmetic an offset of 5 pixels would give about 2.8, yet the expected speed is
        // 1. The next row checks the same for tilt.
        QTest::newRow("small pan is one") << QPoint(165, 30) << 1 << 33;
        QTest::newRow("small tilt up is one") << QPoint(40, 85) << -67 << 1;
        QTest::newRow("centre circle aims at the centre") << QPoint(170, 95) << 0 << 0;
    }

    void holdMovesTowardsThePoint()
    {
        QFETCH(QPoint, press);
        QFETCH(int, pan);
        QFETCH(int, tilt);
        auto tile = live_tile({QStringLiteral("holdclic")});
        QVERIFY(tile);
        RecordingPtz *d = tile->driver;
        QTest::mousePress(tile.get(), Qt::LeftButton, {}, press);
        // The button stays down: the move has to start from the hold alone, before any release.
        QTRY_VERIFY_WITH_TIMEOUT(!d->named(QStringLiteral("ContinuousMove")).isEmpty(), 2000);
        const PtzCall move = d->named(QStringLiteral("ContinuousMove")).first();
        QVERIFY2(move.atMs >= 235, qPrintable(QString::number(move.atMs)));
        // The conversion to int drops the fraction towards zero, so -67.5 compares as -67.
        QCOMPARE(int(move.x), pan);
        QCOMPARE(int(move.y), tilt);
        QVERIFY(!move.flag);
        // Same speeds are not sent again.
        QTest::qWait(300);
        QCOMPARE(d->named(QStringLiteral("ContinuousMove")).size(), 1);

        // Forgets the move itself, so the counts below start at zero and cover only what the
        // release causes.
        d->calls.clear();
        QTest::mouseRelease(tile.get(), Qt::LeftButton, {}, press);
        // The stop, then its repetitions: ten at most.
        QTRY_VERIFY_WITH_TIMEOUT(d->named(QStringLiteral("ContinuousMove")).size() >= 3, 2000);
        const QList<PtzCall> stops = d->named(QStringLiteral("ContinuousMove"));
        QCOMPARE(stops.first().x, 0.0f);
        QCOMPARE(stops.first().y, 0.0f);
        // Eleven is the stop plus its ten repetitions. The wait after it would reveal a twelfth.
        QTRY_COMPARE_WITH_TIMEOUT(d->named(QStringLiteral("ContinuousMove")).size(), 11, 5000);
        QTest::qWait(500);
        QCOMPARE(d->named(QStringLiteral("ContinuousMove")).size(), 11);
    }

    void oneNativeMoveOutstanding_data()
    {
        QTest::addColumn<int>("answerMs");
        QTest::newRow("no answer") << -1;
        QTest::newRow("answer after 300 ms") << 300;
    }

    // Checks the flow control on a moving pointer. With answers, a new move may go out only once
    // the previous one is answered; without them, the tile must neither flood the driver nor stay
    // blocked for good.
    void oneNativeMoveOutstanding()
    {
        QFETCH(int, answerMs);
        auto tile = live_tile({QStringLiteral("holdclic")});
        QVERIFY(tile);
        RecordingPtz *d = tile->driver;
        // Set before the press, since the driver reads the delay at the moment of each request.
        d->answerDelayMs = answerMs;
        tile->set_ptz_adaptative_vector(true);
        QTest::mousePress(tile.get(), Qt::LeftButton, {}, QPoint(300, 90));
        QTRY_VERIFY_WITH_TIMEOUT(!d->named(QStringLiteral("ContinuousMove")).isEmpty(), 2000);
        // The pointer moves on: each new aim waits for the answer (or for the wait to run out).
        for (int i = 0; i < 20; ++i) {
            // Twenty steps of 50 ms drag the aim from (300, 20) to (110, 115) in about one second.
            // That is close to the 51 * 20 = 1020 ms after which the tile stops waiting for an
            // answer, hence at most two moves in the silent case.
            send_move(tile.get(), QPoint(300 - 10 * i, 20 + 5 * i), Qt::LeftButton);
            QTest::qWait(50);
        }
        const QList<PtzCall> moves = d->named(QStringLiteral("ContinuousMove"));
        if (answerMs < 0) {
            // Without answers the tile frees itself after 51 ticks of 20 ms.
            QVERIFY2(moves.size() <= 2, qPrintable(QString::number(moves.size())));
        } else {
            // Checked only in the row with answers, because without them the driver's count of
            // open requests never goes down.
            QCOMPARE(d->maxOutstanding, 1);
            // With an answer every 300 ms, a drag of about one second has room for roughly four
            // moves. The range allows for timers that run late.
            QVERIFY2(moves.size() >= 2 && moves.size() <= 5,
                     qPrintable(QString::number(moves.size())));
        }
        QTest::mouseRelease(tile.get(), Qt::LeftButton, {}, QPoint(100, 100));
        // The last recorded move must be a stop, even if an earlier aim was still waiting for its
        // answer at the release.
        QTRY_VERIFY_WITH_TIMEOUT(d->named(QStringLiteral("ContinuousMove")).constLast().x == 0, 2000);
    }

    // The button is never released here: the Leave event alone has to end the move. Otherwise the
    // camera would keep turning after the pointer had left the tile.
    void leavingTheTileStopsTheMove()
    {
        auto tile = live_tile({QStringLiteral("holdclic")});
        QVERIFY(tile);
        RecordingPtz *d = tile->driver;
        QTest::mousePress(tile.get(), Qt::LeftButton, {}, QPoint(10, 10));
        QTRY_VERIFY_WITH_TIMEOUT(!d->named(QStringLiteral("ContinuousMove")).isEmpty(), 2000);
        // Clears the opening move, so the first call read below is the stop.
        d->calls.clear();
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(tile.get(), &leave);
        QTRY_COMPARE_WITH_TIMEOUT(d->named(QStringLiteral("ContinuousMove")).size(), 1, 2000);
        QVERIFY(d->calls.first().atMs >= 0);
        QCOMPARE(d->calls.first().x, 0.0f);
        QCOMPARE(display_log::containing(QStringLiteral("MOUSE HOLD STOP")).size(), 1);
    }

    // The same drag is expected in two forms. The box covers (160, 90) to (320, 180) in the
    // stream: axis gets its centre (240, 135), while hanwha and hik get its top-left corner.
    void areaSendsItsBox_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("y");
        QTest::newRow("centre") << "axis" << 240.0f << 135.0f;
        QTest::newRow("hanwha top-left") << "hanwha" << 160.0f << 90.0f;
        QTest::newRow("hik top-left") << "hik" << 160.0f << 90.0f;
    }

    void areaSendsItsBox()
    {
        QFETCH(QString, driver);
        QFETCH(float, x);
        QFETCH(float, y);
        auto tile = live_tile({QStringLiteral("clic"), QStringLiteral("area")}, driver);
        QVERIFY(tile);
        RecordingPtz *d = tile->driver;
        QTest::mousePress(tile.get(), Qt::LeftButton, {}, QPoint(80, 45));
        // Eight moves draw the box. The extra 5 in the last step takes y from 85 to 90, so the
        // drag ends exactly at (160, 90), where the button is released.
        for (int i = 1; i <= 8; ++i)
            send_move(tile.get(), QPoint(80 + 10 * i, 45 + 5 * i + (i == 8 ? 5 : 0)),
                      Qt::LeftButton);
        QCOMPARE(tile->get_picture_rect().isValid(), true);
        QTest::mouseRelease(tile.get(), Qt::LeftButton, {}, QPoint(160, 90));
        // No polling is needed: unlike a click, the area request goes out during the release
        // itself.
        QCOMPARE(d->named(QStringLiteral("area")).size(), 1);
        const PtzCall a = d->named(QStringLiteral("area")).first();
        QCOMPARE(a.x, x);
        QCOMPARE(a.y, y);
        // The value fits the stream width over the box width, in percent: 640 / 160 * 100 = 400.
        // The two extra values below are the width and height of the box in stream pixels.
        QCOMPARE(a.z, 400.0f);
        QCOMPARE(a.extra1, 160);
        QCOMPARE(a.extra2, 90);
        QTest::qWait(300);
        // The tile also has the clic word, so this makes sure that the press and release of a drag
        // are not taken for a click.
        QVERIFY(d->named(QStringLiteral("clic")).isEmpty());
    }

    void wheelZoomsAndStopsLater_data()
    {
        QTest::addColumn<int>("delta");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<float>("z");
        QTest::newRow("forward") << 120 << false << 50.0f;
        QTest::newRow("back") << -120 << false << -50.0f;
        // On a paused tile the direction is reversed: the same forward step gives -50 instead of
        // 50.
        QTest::newRow("forward on a paused tile") << 120 << true << -50.0f;
    }

    void wheelZoomsAndStopsLater()
    {
        QFETCH(int, delta);
        QFETCH(bool, paused);
        QFETCH(float, z);
        auto tile = live_tile({QStringLiteral("zoom")});
        QVERIFY(tile);
        RecordingPtz *d = tile->driver;
        if (paused)
            tile->setPause();
        send_wheel(tile.get(), QPoint(100, 100), delta);
        send_wheel(tile.get(), QPoint(100, 100), delta); // locked for 500 ms
        // Both wheel events have been handled by now, so a single request shows that the second
        // one was dropped and not merely delayed.
        QCOMPARE(d->named(QStringLiteral("ContinuousMove")).size(), 1);
        const PtzCall c = d->named(QStringLiteral("ContinuousMove")).first();
        // The flag is set for zoom requests and clear for pan and tilt moves, as the hold test
        // checks.
        QVERIFY(c.flag);
        QCOMPARE(c.z, z);
        QTRY_COMPARE_WITH_TIMEOUT(d->named(QStringLiteral("STOP_PanTilt_ContinuousMove")).size(),
                                  1, 2000);
        QVERIFY(d->named(QStringLiteral("STOP_PanTilt_ContinuousMove")).first().atMs - c.atMs >=
                740);
    }

    // The answer code decides the follow-up: -1 leads to a PanTilt_ContinuousMove, 2 to a
    // STOP_PanTilt_ContinuousMove. An empty name means that nothing may follow.
    void failedRequestsLeadToSecurityMoves_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("followUp");
        QTest::newRow("failure") << -1 << "PanTilt_ContinuousMove";
        QTest::newRow("code 2") << 2 << "STOP_PanTilt_ContinuousMove";
        QTest::newRow("success") << 1 << "";
    }

    void failedRequestsLeadToSecurityMoves()
    {
        QFETCH(int, code);
        QFETCH(QString, followUp);
        auto tile = live_tile({QStringLiteral("clic")});
        QVERIFY(tile);
        RecordingPtz *d = tile->driver;
        // Must be set before the click, so that the answer to that click already carries this
        // code.
        d->answerCode = code;
        QTest::mouseClick(tile.get(), Qt::LeftButton, {}, QPoint(50, 50));
        QTRY_COMPARE_WITH_TIMEOUT(d->named(QStringLiteral("clic")).size(), 1, 2000);
        const qint64 clic = d->named(QStringLiteral("clic")).first().atMs;
        if (followUp.isEmpty()) {
            // 800 ms is longer than the 500 ms after which a follow-up is expected in the other
            // rows, so a stray one would have arrived by now.
            QTest::qWait(800);
            QCOMPARE(d->calls.size(), 1);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(d->named(followUp).size(), 1, 2000);
        QVERIFY(d->named(followUp).first().atMs - clic >= 500);
    }

    // An empty command means that the driver must not be called at all. In the other rows exactly
    // one call is expected, made before pluginptz returns.
    void pagePtzCommands_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("z");
        QTest::newRow("zoom only sets the flag") << "0,0,0.5" << "continuous" << "ContinuousMove"
                                                 << true << 0.0f << 0.5f;
        QTest::newRow("pan clears the flag") << "0.5,0,0" << "continuous" << "ContinuousMove"
                                             << false << 0.5f << 0.0f;
        // Two values are not read as a partial move: the request is still sent, but x is 0 and not
        // 0.5.
        QTest::newRow("two values are all zero") << "0.5,0.5" << "continuous"
                                                 << "ContinuousMove" << false << 0.0f << 0.0f;
        QTest::newRow("zoom word") << "zoomtele" << "continuous" << "zoomtele" << true << 0.0f
                                   << 0.0f;
        QTest::newRow("no type") << "0.5,0,0" << "" << "" << false << 0.0f << 0.0f;
        QTest::newRow("other words") << "home" << "absolute" << "" << false << 0.0f << 0.0f;
    }

    void pagePtzCommands()
    {
        QFETCH(QString, action);
        QFETCH(QString, type);
        QFETCH(QString, command);
        QFETCH(bool, flag);
        QFETCH(float, x);
        QFETCH(float, z);
        // The tile gets no gesture words, which shows that commands from the page do not depend on
        // them.
        auto tile = live_tile({});
        QVERIFY(tile);
        RecordingPtz *d = tile->driver;
        tile->pluginptz(action, type, QStringLiteral("5"));
        if (command.isEmpty()) {
            QVERIFY(d->calls.isEmpty());
            return;
        }
        QCOMPARE(d->calls.size(), 1);
        QCOMPARE(d->calls.first().command, command);
        QCOMPARE(d->calls.first().flag, flag);
        QCOMPARE(d->calls.first().x, x);
        QCOMPARE(d->calls.first().z, z);
        QCOMPARE(display_log::containing(QStringLiteral("pluginptz : ") + action).size(), 1);
    }

    // A relative move is carried out as a continuous move followed by a timed stop. The second
    // half shows the exception, a driver that lists opticszoom and gets no stop.
    void relativeMoveStopsAfterItsDelay()
    {
        auto tile = live_tile({});
        QVERIFY(tile);
        RecordingPtz *d = tile->driver;
        tile->pluginptz(QStringLiteral("0.2,0,0"), QStringLiteral("relative"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(d->named(QStringLiteral("STOP_PanTilt_ContinuousMove")).size(),
                                  1, 2000);
        const qint64 gap = d->named(QStringLiteral("STOP_PanTilt_ContinuousMove")).first().atMs -
                           d->named(QStringLiteral("ContinuousMove")).first().atMs;
        // Coarse timers may fire up to 5 % early.
        QVERIFY2(gap >= 710, qPrintable(QString::number(gap) + QLatin1Char(' ') +
                                         QString::number(d->calls.size())));
        // A driver with optical zoom stops by itself.
        d->calls.clear();
        // The capabilities change on the live tile, so the second command has to take account of
        // the new text.
        d->caps = QStringLiteral("clic, opticszoom");
        tile->pluginptz(QStringLiteral("0.2,0,0"), QStringLiteral("relative"), QString());
        // Longer than the delay of the stop in the first half, so a stop sent by mistake would be
        // counted.
        QTest::qWait(1000);
        QCOMPARE(d->calls.size(), 1);
    }

    // No stream is set up, so no picture ever arrives. The native driver does exist, which means
    // that an empty call list comes from the tile ignoring the gestures and not from a lack of
    // anywhere to send them.
    void eventsBeforeThePictureAreIgnored()
    {
        GestureCanvas tile;
        tile.set_player_mode();
        tile.set_eventtype_list({QStringLiteral("clic"), QStringLiteral("zoom")});
        tile.set_event_mode(true);
        tile.set_native_ptz(QStringLiteral("axis"), QStringLiteral("http"),
                            QStringLiteral("127.0.0.1"), QStringLiteral("1"), QString(), QString(),
                            1.0, 1.0, QString());
        tile.resize(320, 180);
        tile.show();
        QSignalSpy clics(&tile, &Canvas::send_clic_event);
        QTest::mouseClick(&tile, Qt::LeftButton, {}, QPoint(50, 50));
        send_wheel(&tile, QPoint(50, 50), 120);
        QTest::qWait(300);
        QVERIFY(tile.driver->calls.isEmpty());
    }

    // Without a native driver the gestures go to the device's PTZ page, one request at a time.
    void pageClickAndHoldReachThePage()
    {
        // The PTZ page gets a server of its own, so its request counts are not mixed with those
        // for the video.
        TestHttpServer page;
        TestReply slow = TestReply::text("ok");
        // The slow answer keeps each request open long enough for the tile to have more to send,
        // which is when the limit of one at a time matters.
        slow.delayMs = 300;
        page.route(QStringLiteral("/ptz"), slow);
        QVERIFY(page.listen());
        Canvas tile;
        tile.setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                              QString::number(m_server->port()), QStringLiteral("-1"),
                              QStringLiteral("/live?id=8"));
        tile.set_codec(QStringLiteral("h264"));
        tile.set_eventtype_list({QStringLiteral("clic"), QStringLiteral("holdclic")});
        tile.set_event_mode(true);
        // The address already has a query string, so the tile has to add its click values to it.
        tile.set_eventurl(page.baseUrl() + QStringLiteral("/ptz?cam=1"));
        tile.set_session_key(QStringLiteral("k1"));
        tile.resize(320, 180);
        tile.show();
        QTRY_VERIFY_WITH_TIMEOUT(tile.is_first_frame_shown() && tile.get_codec_width() == 640,
                                 kWaitMs);
        QTest::mouseClick(&tile, Qt::LeftButton, {}, QPoint(80, 45));
        QTRY_COMPARE_WITH_TIMEOUT(page.requestCount(QStringLiteral("/ptz")), 1, kWaitMs);
        QVERIFY2(page.requests().first().target.contains("clic=160,90"),
                 page.requests().first().target.constData());
        QTest::qWait(400); // the slow answer
        // Drops the click, so that the checks below see only requests from the hold.
        page.clearRequests();

        // A 1 s hold: one request at a time (300 ms each), then the release.
        QTest::mousePress(&tile, Qt::LeftButton, {}, QPoint(300, 90));
        QTRY_VERIFY_WITH_TIMEOUT(page.requestCount(QStringLiteral("/ptz")) >= 1, kWaitMs);
        QTest::qWait(700);
        QTest::mouseRelease(&tile, Qt::LeftButton, {}, QPoint(300, 90));
        // The lambda is called again on each poll and reads the current request list, so it
        // notices a release request that arrives late, after a slow answer.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const RecordedRequest &r : page.requests())
                    if (r.target.contains("releaseclic="))
                        return true;
                return false;
            }(),
            kWaitMs);
        int holds = 0;
        for (const RecordedRequest &r : page.requests())
            holds += r.target.contains("holdclic=600,180") ? 1 : 0;
        // The same aim is sent once.
        QCOMPARE(holds, 1);
    }

    // Uses the real hik driver against the local server, and so covers the whole path from a mouse
    // click to the XML body the camera would receive.
    void hikClickReachesTheCamera()
    {
        Canvas tile;
        tile.setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                              QString::number(m_server->port()), QStringLiteral("-1"),
                              QStringLiteral("/live?id=9"));
        tile.set_codec(QStringLiteral("h264"));
        tile.set_eventtype_list({QStringLiteral("clic")});
        tile.set_event_mode(true);
        tile.set_native_ptz(QStringLiteral("hik"), QStringLiteral("http"),
                            QStringLiteral("127.0.0.1"), QString::number(m_server->port()),
                            QStringLiteral("admin"), QStringLiteral("pw"), 1.0, 1.0, QString());
        tile.resize(320, 180);
        tile.show();
        QTRY_VERIFY_WITH_TIMEOUT(tile.is_first_frame_shown() && tile.get_codec_width() == 640,
                                 kWaitMs);
        // The start-up probes go first.
        QTest::qWait(300);
        // Clears the requests made at start-up, leaving only those caused by the click.
        m_server->clearRequests();
        QTest::mouseClick(&tile, Qt::LeftButton, {}, QPoint(160, 90));
        // The click is at the centre of the tile, (320, 180) in the stream. On the camera's scale
        // x is 320 * 255 / 640 = 127.5, cut to 127, and y is 255 - 127 = 128, since it counts from
        // the bottom.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_server->requestCount(QStringLiteral("/ISAPI/PTZCtrl/channels/1/position3D")) == 1,
            kWaitMs);
        const RecordedRequest r =
            m_server->requests(QStringLiteral("/ISAPI/PTZCtrl/channels/1/position3D")).first();
        QCOMPARE(r.method, QByteArray("PUT"));
        QVERIFY2(r.body.contains("<positionX>127</positionX><positionY>128</positionY>"), r.body.constData());
    }

    // The box the operator drew is the box the camera is asked to show.
    void hikAreaReachesTheCameraAsDrawn()
    {
        Canvas tile;
        tile.setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                              QString::number(m_server->port()), QStringLiteral("-1"),
                              QStringLiteral("/live?id=10"));
        tile.set_codec(QStringLiteral("h264"));
        tile.set_eventtype_list({QStringLiteral("clic"), QStringLiteral("area")});
        tile.set_event_mode(true);
        tile.set_native_ptz(QStringLiteral("hik"), QStringLiteral("http"),
                            QStringLiteral("127.0.0.1"), QString::number(m_server->port()),
                            QStringLiteral("admin"), QStringLiteral("pw"), 1.0, 1.0, QString());
        tile.resize(320, 180);
        tile.show();
        QTRY_VERIFY_WITH_TIMEOUT(tile.is_first_frame_shown() && tile.get_codec_width() == 640,
                                 kWaitMs);
        tile.repaint();
        QTest::qWait(300);
        // From here on the server's list holds only what the drag sends, which the exact count at
        // the end relies on.
        m_server->clearRequests();
        // Dragged over [80..160]x[45..90] of the tile: [160..320]x[90..180] of the stream.
        send_button(&tile, QEvent::MouseButtonPress, QPoint(80, 45), Qt::LeftButton);
        for (int i = 1; i <= 8; ++i)
            send_move(&tile, QPoint(80 + 10 * i, 45 + 5 * i + (i == 8 ? 5 : 0)), Qt::LeftButton);
        // Released at the point of the last move, so the box does not change between the final
        // move and the release.
        send_button(&tile, QEvent::MouseButtonRelease, QPoint(160, 90), Qt::NoButton);
        const QString box = QStringLiteral("/ISAPI/PTZCtrl/channels/1/position3D");
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(box), 1, kWaitMs);
        // The vertical values follow from the stream rows: 90 * 255 / 360 is cut to 63 and gives
        // 255 - 63 = 192 for the top edge, and 180 gives 255 - 127 = 128 for the bottom edge.
        const RecordedRequest r = m_server->requests(box).first();
        QCOMPARE(r.method, QByteArray("PUT"));
        // 160 * 255 / 640 = 63, 320 * 255 / 640 = 127; the vertical axis grows upwards.
        QCOMPARE(r.body, QByteArray("<Position3D><StartPoint><positionX>63</positionX><positionY>"
                                    "192</positionY></StartPoint><EndPoint><positionX>127"
                                    "</positionX><positionY>128</positionY></EndPoint>"
                                    "</Position3D>"));
        // Nothing else: the drag is no click.
        QTest::qWait(300);
        QCOMPARE(m_server->requestCount(box), 1);
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<tst_canvas_gestures>(argc, argv);
}

#include "tst_canvas_gestures.moc"
