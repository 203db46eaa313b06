// Full screen of a live tile under a real X server with a window manager: double click in and
// out, Escape, the debounce, HD shadow tiles and camera-strip tiles.

#include "media/canvas.h"
#include "tests/media/display_test_support.h"
#include "tests/support/multipart.h"
#include "tests/support/test_clips.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"
#include "tests/support/x_display.h"

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Set once by main before the tests run. initTestCase skips the whole suite when it is false, and
// cleanupTestCase reads it again because it still runs after a skip, when the log capture was
// never installed.
bool g_display = false;
constexpr int kWaitMs = 10000;
// A fixed UTC time keeps the stream's time stamps the same on each run. Frame i is stamped i * 40
// ms later, so the last one, i = 49, carries 10:00:01.960.
const QDateTime kStart = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);

} // namespace

// The tests share one clip and one server, both built in initTestCase, while each test opens its
// own tile on that stream and drops it when it returns. State flags and signals are checked at
// once, but window geometry is polled, because the window manager applies it asynchronously.
class tst_canvas_fullscreen : public QObject
{
    Q_OBJECT

private:
    TestClip m_clip;
    std::unique_ptr<TestHttpServer> m_server;

    // Hands the caller an owned tile that is on screen and has shown a picture, or null when
    // either wait runs out, so each test checks the pointer before using it. The server must
    // already be listening, since its port is read here.
    std::unique_ptr<Canvas> live_tile()
    {
        auto tile = std::make_unique<Canvas>();
        tile->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                               QString::number(m_server->port()), QStringLiteral("-1"),
                               QStringLiteral("/live?id=5"));
        tile->set_codec(QStringLiteral("h264"));
        // The tile is far smaller than the 1600x1200 screen and away from its corner, so the
        // normal and full-screen rectangles cannot be confused. The click point (100, 60) lies
        // inside it.
        tile->setGeometry(200, 150, 320, 180);
        tile->show();
        if (!QTest::qWaitForWindowExposed(tile.get(), kWaitMs))
            return nullptr;
        if (!QTest::qWaitFor([&] { return tile->is_first_frame_shown(); }, kWaitMs))
            return nullptr;
        return tile;
    }

    // Past the double-click debounce.
    static void let_debounce_pass() { QTest::qWait(550); }

private slots:
    void initTestCase()
    {
        if (!g_display)
            QSKIP("no private X display (Xvfb, openbox, xdotool)");
        display_log::install();
        m_clip = make_test_clip(QStringLiteral("h264"), 10, 320, 180, 5);
        // This check has to come before the loop: an empty packet list would make the modulo below
        // divide by zero.
        QVERIFY2(m_clip.isValid(), qPrintable(m_clip.error));
        QList<QByteArray> parts;
        for (int i = 0; i < 50; ++i) {
            // Packets repeat when the clip is shorter than 50 frames, while the time stamps keep
            // rising. With 10 packets, i = 23 reuses packet 3 but is stamped 920 ms after the
            // start.
            const int k = i % m_clip.packets.size();
            parts.append(multipart_frame("h264", m_clip.packets.at(k), kStart.addMSecs(i * 40),
                                         m_clip.keys.at(k), {{"Fps", "25.00"}}));
        }
        m_server = std::make_unique<TestHttpServer>();
        TestReply reply = TestReply::multipart(parts, 40, true);
        reply.streamEnd = TestReply::StallOpen;
        m_server->route(QStringLiteral("/live"), reply);
        QVERIFY(m_server->listen());
    }

    void cleanupTestCase()
    {
        m_server.reset();
        if (g_display)
            display_log::uninstall();
    }

    // Runs before each test function and each data row, so log counts cover the current case
    // alone.
    void init() { display_log::clear(); }

    void doubleClickEntersAndLeaves()
    {
        auto tile = live_tile();
        QVERIFY(tile);
        // Taken before the first double click, as this is the rectangle the tile must come back
        // to.
        const QRect normal = tile->geometry();
        const QRect screen = tile->screen()->geometry();
        QSignalSpy entered(tile.get(), &Canvas::entered_fullscreen);
        QSignalSpy exited(tile.get(), &Canvas::exited_fullscreen);
        QSignalSpy clics(tile.get(), &Canvas::send_clic_event);

        QTest::mouseDClick(tile.get(), Qt::LeftButton, {}, QPoint(100, 60));
        QVERIFY(tile->is_fullscreen());
        QCOMPARE(entered.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(tile->geometry(), screen, kWaitMs);
        QVERIFY(tile->windowState() & Qt::WindowFullScreen);
        QCOMPARE(clics.first().at(0).toString(), QStringLiteral("double_clic"));

        // Without this pause the next double click would fall within the debounce and be ignored,
        // leaving the tile in full screen.
        let_debounce_pass();
        QTest::mouseDClick(tile.get(), Qt::LeftButton, {}, QPoint(100, 60));
        QVERIFY(!tile->is_fullscreen());
        QCOMPARE(exited.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(tile->geometry(), normal, kWaitMs);

        // Escape leaves as well; on a normal tile it does nothing.
        let_debounce_pass();
        QTest::mouseDClick(tile.get(), Qt::LeftButton, {}, QPoint(100, 60));
        QTRY_COMPARE_WITH_TIMEOUT(tile->geometry(), screen, kWaitMs);
        QTest::keyClick(tile.get(), Qt::Key_Escape);
        QVERIFY(!tile->is_fullscreen());
        QCOMPARE(exited.size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(tile->geometry(), normal, kWaitMs);
        QTest::keyClick(tile.get(), Qt::Key_Escape);
        QCOMPARE(exited.size(), 2);
    }

    void secondDoubleClickWithinTheDebounceIsIgnored()
    {
        auto tile = live_tile();
        QVERIFY(tile);
        QSignalSpy clics(tile.get(), &Canvas::send_clic_event);
        QTest::mouseDClick(tile.get(), Qt::LeftButton, {}, QPoint(100, 60));
        QVERIFY(tile->is_fullscreen());
        // 300 ms is deliberately shorter than the 550 ms that let_debounce_pass waits, so the
        // second double click arrives too early.
        QTest::qWait(300);
        QTest::mouseDClick(tile.get(), Qt::LeftButton, {}, QPoint(100, 60));
        QVERIFY(tile->is_fullscreen());
        // Only double_clic entries are counted, so other kinds of click event on the same signal
        // do not disturb the result.
        int doubles = 0;
        for (const QList<QVariant> &c : std::as_const(clics))
            doubles += c.at(0).toString() == QLatin1String("double_clic") ? 1 : 0;
        QCOMPARE(doubles, 1);
        const QStringList ignored = display_log::containing(QStringLiteral("debounce "));
        QCOMPARE(ignored.size(), 1);
        // The pattern accepts 300 to 399 ms, which ties the logged delay to the wait above with
        // some room for a slow machine.
        QVERIFY2(ignored.first().contains(QRegularExpression(QStringLiteral("debounce 3\\d\\dms"))),
                 qPrintable(ignored.first()));
        tile->restore_from_fullscreen();
        QVERIFY(!tile->is_fullscreen());
    }

    void shadowTileOnlySignals()
    {
        auto tile = live_tile();
        QVERIFY(tile);
        tile->set_shadow(true);
        QSignalSpy exited(tile.get(), &Canvas::exited_fullscreen);
        QTest::mouseDClick(tile.get(), Qt::LeftButton, {}, QPoint(100, 60));
        QVERIFY(tile->is_fullscreen());
        let_debounce_pass();
        QTest::mouseDClick(tile.get(), Qt::LeftButton, {}, QPoint(100, 60));
        // The request to leave is signalled, yet the tile keeps its full-screen state. Escape
        // below must behave the same way, raising the count to 2.
        QCOMPARE(exited.size(), 1);
        QVERIFY(tile->is_fullscreen());
        QTest::keyClick(tile.get(), Qt::Key_Escape);
        QCOMPARE(exited.size(), 2);
        QVERIFY(tile->is_fullscreen());
        QVERIFY(tile->windowState() & Qt::WindowFullScreen);
    }

    void tilesThatStayNormal_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("full screen disabled") << "disabled";
        QTest::newRow("shapes") << "shapes";
        QTest::newRow("dewarp") << "dewarp";
        QTest::newRow("camera strip") << "strip";
    }

    void tilesThatStayNormal()
    {
        QFETCH(QString, kind);
        auto tile = live_tile();
        QVERIFY(tile);
        if (kind == QLatin1String("disabled"))
            tile->set_fullscreen_enable(false);
        if (kind == QLatin1String("dewarp"))
            tile->set_dewarp360(true);
        if (kind == QLatin1String("strip")) {
            tile->set_bandeau(true);
            tile->set_plugin_id(QStringLiteral("12"));
        }
        if (kind == QLatin1String("shapes")) {
            // Any non-empty shapes text: the double click is then only reported.
            tile->set_shapes(QStringLiteral("W10="));
        }
        // Both spies are attached after the setters, so signals raised during setup are not
        // counted.
        QSignalSpy clics(tile.get(), &Canvas::send_clic_event);
        QSignalSpy strip(tile.get(), &Canvas::emitBandeau);
        QTest::mouseDClick(tile.get(), Qt::LeftButton, {}, QPoint(100, 60));
        // In each row the double click is still reported once; what must not happen is the switch
        // to full screen.
        QCOMPARE(clics.size(), 1);
        QVERIFY(!tile->is_fullscreen());
        QCOMPARE(strip.size(), kind == QLatin1String("strip") ? 1 : 0);
        if (kind == QLatin1String("strip"))
            QCOMPARE(strip.first().first().toString(), QStringLiteral("12"));
    }
};

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    g_display = kestrova_test::start_x_display(QStringLiteral("1600x1200x24"));
    // Qt chooses its platform plugin when QApplication is constructed, so the variable must be set
    // before that. The offscreen fallback lets the program start without a display and report a
    // skip.
    qputenv("QT_QPA_PLATFORM", g_display ? "xcb" : "offscreen");
    int result = 0;
    {
        // The inner block destroys the test and the application before the X server is stopped;
        // otherwise Qt would lose its display connection while still using it.
        QApplication app(argc, argv);
        tst_canvas_fullscreen test;
        result = QTest::qExec(&test, argc, argv);
    }
    kestrova_test::stop_x_display();
    return result;
}

#include "tst_canvas_fullscreen.moc"
