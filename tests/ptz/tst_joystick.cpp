// The joystick path against SDL2 virtual joysticks: the reader's mapping and events, the
// controller in page and native mode (loopback camera and PTZ page), the window test, the
// stops, and the plugin's lifetime.

#include "ptz/joystick/joystickplugin.h"
#include "ptz/joystick/joystickviewhost.h"
#include "ptz/joystick/qjoystick.h"
#include "ptz/joystick/ztjoystick.h"
#include "tests/ptz/ptz_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"
#include "tests/support/x_display.h"

#include <QApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include <SDL.h>

#include <memory>

namespace {

// A virtual game controller: 4 axes, 4 buttons.
class VirtualStick
{
public:
    // Attaches the device, then opens it to get the handle the setters need. If either step fails,
    // handle stays null and ok() is false, so a test has to check ok() before it moves an axis or
    // presses a button.
    VirtualStick()
    {
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 4, 4, 0);
        if (index >= 0) {
            // The instance id is kept because a device index is only a position in SDL's current
            // list and can shift when devices come or go.
            id = SDL_JoystickGetDeviceInstanceID(index);
            handle = SDL_JoystickOpen(index);
        }
        // Attaching queues device events; emptying the queue here leaves only the input that the
        // test itself produces afterwards.
        drain();
    }
    ~VirtualStick()
    {
        // This gives back just the test's own reference. SDL counts opens per device, so code
        // under test that opened the same stick keeps its handle until it closes it.
        if (handle)
            SDL_JoystickClose(handle);
        detach();
    }
    bool ok() const { return handle != nullptr; }
    // The value is stored in the virtual device and becomes an event only when SDL next updates
    // its joysticks, for example while polling events. Several calls before that update leave just
    // the last value. The value must fit Sint16, -32768 to 32767.
    void axis(int number, int value) { SDL_JoystickSetVirtualAxis(handle, number, Sint16(value)); }
    void button(int number, bool down) { SDL_JoystickSetVirtualButton(handle, number, down ? 1 : 0); }
    QString guid() const { return QJoystick::joystick_guid(handle); }
    // Looks up the current index from the instance id, since SDL detaches by index. It returns
    // right after detaching because the remaining indexes may have moved. With no match it does
    // nothing, so a failed attach is harmless here.
    void detach()
    {
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) {
                SDL_JoystickDetachVirtual(i);
                return;
            }
        }
    }
    // Discards the whole SDL event queue, which all sticks and readers share. Calling it after
    // setting an axis would swallow that movement before the reader sees it.
    static void drain()
    {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
    }

private:
    SDL_Joystick *handle = nullptr;
    SDL_JoystickID id = -1;
};

// The page's view and a plugin tile, as real windows.
class WidgetHost : public JoystickViewHost
{
public:
    // Both pointers are borrowed from the test object and are null until initTestCase sets them;
    // each query answers false for a null widget.
    QWidget *view = nullptr;
    QWidget *tile = nullptr;
    bool is_active_window() const override { return view && view->isActiveWindow(); }
    bool is_visible() const override { return view && view->isVisible(); }
    bool has_active_plugin_window() const override { return tile && tile->isActiveWindow(); }
};

// Takes a snapshot of the first argument of each recorded signal. It has to be called inside the
// QTRY macros, which evaluate their expression again on each attempt, or they would keep looking
// at an old list.
QList<QJsonObject> messages(const QSignalSpy &spy)
{
    QList<QJsonObject> list;
    for (const auto &arguments : spy)
        list.append(arguments.at(0).toJsonObject());
    return list;
}

// The message the page gets for a move. The tests compare whole objects, so the spacing in the
// state text and the set of keys must match exactly, e.g. "P: 60 T: 0 Z: -70".
QJsonObject values(int pan, int tilt, int zoom)
{
    return QJsonObject{{"mesg_type", "joystick_control"},
                       {"state", QStringLiteral("P: %1 T: %2 Z: %3").arg(pan).arg(tilt).arg(zoom)},
                       {"is_joystick_loaded", true}};
}

// Raw value whose percent is p (positive p).
int raw_for(int p)
{
    // Adding 99 before the integer division rounds p * 327.65 up, so the raw value does not fall
    // just short of p percent. For p = 45: 1474425 + 99 = 1474524, which gives 14745, where plain
    // division would give 14744.
    return (p * 32765 + 99) / 100;
}

// Compared byte for byte with the body the loopback camera received, so element order and the lack
// of whitespace count.
QByteArray hik_body(int pan, int tilt, int zoom)
{
    return "<PTZData><pan>" + QByteArray::number(pan) + "</pan><tilt>" + QByteArray::number(tilt) +
           "</tilt><zoom>" + QByteArray::number(zoom) + "</zoom></PTZData>";
}

} // namespace

// Each test attaches a virtual stick, lets a plugin create its controller, and observes the result
// from three sides: the send_mesg signals, the requests at a loopback server, and the log. The
// windows and the SDL state are shared by all tests, so init() brings them back to a known state.
// The tests expect exact device counts, so no other joystick may be visible to SDL while they run.
class TestJoystick : public QObject
{
    Q_OBJECT

    QWidget view;
    QWidget tile;
    // Not known to the host, so giving it the focus means that neither the page nor the tile is
    // active.
    QWidget other;
    WidgetHost host;

    // Shows the window and waits until it really has the focus, as the host's answers depend on
    // it. A failing QVERIFY leaves only this helper: the failure is recorded, but the calling test
    // carries on.
    void activate(QWidget &window)
    {
        window.show();
        window.raise();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        // The window manager may be slow to hand over the focus on a loaded machine.
        QVERIFY(QTest::qWaitForWindowActive(&window, 20000));
    }

    // A plugin started in page mode (or native with a driver) with the page active.
    std::unique_ptr<JoystickPlugin> start_plugin(const QString &url, const QString &driver = {},
                                                 quint16 port = 0, double sensibility = 0,
                                                 double deadzone = 0)
    {
        // Only configures the plugin. The caller attaches its spy first and then calls
        // create_and_start_ztjoystick(), which reports the loaded stick before it returns; a spy
        // attached later would miss that message.
        auto plugin = std::make_unique<JoystickPlugin>(&host);
        plugin->set_event_url(url);
        // Zero means "keep the plugin's default" for both settings, so a test that wants
        // practically no dead zone passes a tiny positive number.
        if (sensibility > 0)
            plugin->set_sensibility(sensibility);
        if (deadzone > 0)
            plugin->set_deadzone(deadzone);
        // The port selects the mode: with 0 no native parameters are set and the moves go to the
        // page URL.
        if (port)
            plugin->set_native_ptz_parameters(driver, {}, QStringLiteral("127.0.0.1"),
                                              QString::number(port), QStringLiteral("admin"),
                                              QStringLiteral("s3cret"), 1, 1, QStringLiteral("1"));
        return plugin;
    }

private slots:
    void initTestCase()
    {
        ptz_test::install();
        // SDL reads the driver variables during SDL_Init, so they must be set before it. The dummy
        // drivers keep SDL off the display and the sound device.
        qputenv("SDL_VIDEODRIVER", "dummy");
        qputenv("SDL_AUDIODRIVER", "dummy");
        // The web page's flags.
        QVERIFY2(SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO |
                          SDL_INIT_GAMECONTROLLER) == 0,
                 SDL_GetError());
        view.resize(300, 200);
        tile.resize(100, 100);
        other.resize(100, 100);
        host.view = &view;
        host.tile = &tile;
        activate(view);
    }

    void cleanupTestCase()
    {
        SDL_Quit();
    }

    // QtTest runs this before each test and before each data row. A row may have ended early with
    // the page hidden or another window active, and refusedPageUrlFailsOnce counts log lines from
    // zero in both of its rows.
    void init()
    {
        activate(view);
        VirtualStick::drain();
        ptz_test::clear();
    }

    // The expected values fit this pattern: below the dead zone 0; under 50 percent (p - width) *
    // 50 / (50 - width), cut to a whole number; from 50 to 90 p itself; above 90 full speed. With
    // width 5, p 45 gives 40 * 50 / 45 = 44.4, so 44; with width 10, p 15 gives 5 * 50 / 40 =
    // 6.25, so 6. Raw 3000 is 9.2 percent, taken as 9, and gives 4.
    void axisMapping_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<double>("deadzone");
        QTest::addColumn<float>("expected");
        QTest::newRow("full right") << 32767 << 5.0 << 100.0f;
        QTest::newRow("full left") << -32768 << 5.0 << -100.0f;
        QTest::newRow("p 9") << 3000 << 5.0 << 4.0f;
        QTest::newRow("p 3 in dead zone") << 1000 << 5.0 << 0.0f;
        QTest::newRow("p -9") << -3000 << 5.0 << -4.0f;
        QTest::newRow("p 45") << raw_for(45) << 5.0 << 44.0f;
        QTest::newRow("p 50 unreduced") << raw_for(50) << 5.0 << 50.0f;
        QTest::newRow("p 90 stays") << raw_for(90) << 5.0 << 90.0f;
        QTest::newRow("p 91 full") << raw_for(91) << 5.0 << 100.0f;
        QTest::newRow("p -91 full") << -raw_for(91) << 5.0 << -100.0f;
        QTest::newRow("width 10, p 15") << raw_for(15) << 10.0 << 6.0f;
        QTest::newRow("width 0, p 2") << raw_for(2) << 0.0 << 2.0f;
    }

    void axisMapping()
    {
        QFETCH(int, raw);
        QFETCH(double, deadzone);
        QFETCH(float, expected);
        QCOMPARE(QJoystick::map_axis(raw, deadzone), expected);
    }

    void readerEvents()
    {
        VirtualStick stick;
        QVERIFY(stick.ok());
        QJoystick reader;
        // The stick must exist before this call, since the reader follows only the devices it
        // opened here.
        reader.open_all();
        QCOMPARE(reader.joystick_count(), 1);
        QVERIFY(reader.joystick_at(0));
        QVERIFY(!reader.joystick_at(-1));
        QVERIFY(!reader.joystick_at(1));
        QCOMPARE(QJoystick::joystick_guid(reader.first_joystick()).size(), 32);
        // A null handle gives 32 zeros, the same length as a real GUID, rather than an empty
        // string.
        QCOMPARE(QJoystick::joystick_guid(nullptr), QStringLiteral("0").repeated(32));
        QCOMPARE(ptz_test::log_count(QStringLiteral("[INFO] Joystick Driver :: Joystick nb axes 4")), 1);
        QCOMPARE(ptz_test::log_count(QStringLiteral("[INFO] Joystick Driver :: Joystick numbers 1")), 1);
        QSignalSpy updates(&reader, &QJoystick::update);
        QSignalSpy buttons(&reader, &QJoystick::send_button);
        VirtualStick::drain();

        // One update is sent per changed axis, hence two. The y axis is inverted: raw -32768 is
        // read as +100.
        stick.axis(0, 32767);
        stick.axis(1, -32768);
        reader.poll_events();
        QCOMPARE(updates.size(), 2);
        QCOMPARE(reader.x, 100.0f);
        QCOMPARE(reader.y, 100.0f);
        QVERIFY(reader.x_changed && reader.y_changed && !reader.z_changed);

        // The reader leaves its changed flags set after a poll; they are cleared by hand so that
        // the next check sees only what axis 3 does.
        reader.x_changed = reader.y_changed = false;
        // Axis 3 still sends an update but sets no changed flag. The signal's first argument stays
        // at the earlier 100, although 20000 is only about 61 percent.
        stick.axis(3, 20000);
        reader.poll_events();
        QCOMPARE(updates.size(), 3);
        QCOMPARE(updates.last().at(0).toFloat(), 100.0f);
        QVERIFY(!reader.x_changed && !reader.y_changed && !reader.z_changed);

        stick.button(2, true);
        // The poll between press and release is needed: the virtual device holds just its current
        // state, so without it the press would be overwritten and no event would be seen.
        reader.poll_events();
        stick.button(2, false);
        reader.poll_events();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.at(0), (QVariantList{stick.guid(), 2, QStringLiteral("PRESSED")}));
        QCOMPARE(buttons.at(1), (QVariantList{stick.guid(), 2, QStringLiteral("RELEASED")}));

        // A device attached after opening is not this reader's.
        VirtualStick late;
        late.axis(0, 32767);
        late.button(1, true);
        reader.poll_events();
        QCOMPARE(updates.size(), 3);
        QCOMPARE(buttons.size(), 2);

        // The setter takes a fraction while the deadzone field holds percent: 0.1 becomes 10.
        reader.set_deadzone(0.1);
        QCOMPARE(reader.deadzone, 10.0);
        QCOMPARE(ptz_test::log_count(QStringLiteral("[INFO] Joystick Driver :: set deadzone 10")), 1);
    }

    void pageModeMovesAndStops()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/ptz.php"), TestReply::text("ok"));
        QVERIFY(server.listen());
        VirtualStick stick;
        QVERIFY(stick.ok());
        auto plugin = start_plugin(server.baseUrl() + QStringLiteral("/ptz.php?camera=1"));
        // Connected before the start, because the "loaded" message is expected as soon as
        // create_and_start_ztjoystick() returns.
        QSignalSpy page(plugin.get(), &JoystickPlugin::send_mesg);
        plugin->create_and_start_ztjoystick();
        // A QPointer, because the controller outlives the plugin for a moment and deletes itself
        // later; the pointer turns null when that happens.
        QPointer<ZTJoystick> controller = plugin->get_joystick();
        QVERIFY(controller->is_running());
        QVERIFY(!controller->is_native());
        QCOMPARE(page.size(), 1);
        QCOMPARE(messages(page).at(0),
                 (QJsonObject{{"mesg_type", "joystick_control"},
                              {"name", "Virtual Controller"},
                              {"device_uuid", stick.guid()},
                              {"state", "loaded"},
                              {"is_joystick_loaded", true}}));

        // 60 and 70 percent lie in the range that the mapping passes through unchanged, so the
        // request carries the same numbers. Both are expected in one request as pan, tilt, zoom,
        // which is why the test waits for the latest target to match and not just for a first
        // request.
        stick.axis(0, raw_for(60));
        stick.axis(2, -raw_for(70));
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() >= 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(server.lastRequest().target.contains("joystick=60,0,-70"), 5000);
        QVERIFY(messages(page).contains(values(60, 0, -70)));

        stick.button(1, true);
        QTRY_VERIFY_WITH_TIMEOUT(
            messages(page).contains(QJsonObject{{"mesg_type", "external_keypad"},
                                                {"device_uuid", stick.guid()},
                                                {"button_id", 1},
                                                {"action", "PRESSED"},
                                                {"is_joystick_loaded", true}}),
            3000);

        // Released: the zero move reaches the page.
        stick.axis(0, 0);
        stick.axis(2, 0);
        QTRY_VERIFY_WITH_TIMEOUT(server.lastRequest().target.contains("joystick=0,0,0"), 5000);

        // Destroyed while running: the stop goes out, then the controller goes.
        server.clearRequests();
        stick.axis(1, -32768);
        QTRY_VERIFY_WITH_TIMEOUT(server.lastRequest().target.contains("joystick=0,100,0"), 5000);
        // The log line is expected at once, but the controller needs the event loop to send its
        // stop. The last request is checked only after the controller is gone, which shows that
        // the stop reached the server before the controller ended.
        plugin.reset();
        QCOMPARE(ptz_test::log_count(QStringLiteral("[INFO] Joystick Plugin :: stop ztjoystick instance")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!controller, 5000);
        QVERIFY(server.lastRequest().target.contains("joystick=0,0,0"));
    }

    // A page URL the control will not open ends each move like a failed request: one error per
    // move, the page told once, nothing sent again in a loop.
    void refusedPageUrlFailsOnce_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << QString();
        QTest::newRow("relative") << QStringLiteral("/ptz.php?camera=1");
    }

    void refusedPageUrlFailsOnce()
    {
        QFETCH(QString, url);
        VirtualStick stick;
        QVERIFY(stick.ok());
        auto plugin = start_plugin(url);
        QSignalSpy page(plugin.get(), &JoystickPlugin::send_mesg);
        plugin->create_and_start_ztjoystick();
        QPointer<ZTJoystick> controller = plugin->get_joystick();
        QVERIFY(controller->is_running());
        QVERIFY(!controller->is_native());
        const QString refused = QStringLiteral("[ERROR] PTZ Ctrl Web :: url refused");
        // The second move uses another axis and starts only after the first refusal was logged, so
        // the two errors can be matched to two separate moves.
        stick.axis(0, 32767);
        QTRY_COMPARE_WITH_TIMEOUT(ptz_test::log_count(refused), 1, 5000);
        stick.axis(1, 32767);
        QTRY_COMPARE_WITH_TIMEOUT(ptz_test::log_count(refused), 2, 5000);
        // Absence of a loop: well over ten update ticks.
        QTest::qWait(800);
        QCOMPARE(ptz_test::log_count(refused), 2);
        const QJsonObject failed{{"mesg_type", "joystick_control"},
                                 {"state", "PTZ command failed"},
                                 {"is_joystick_loaded", true}};
        // Two moves were refused, yet the page hears of the failure once; the speeds themselves
        // are still reported for both moves, as the count below checks.
        QCOMPARE(messages(page).count(failed), 1);
        int moves = 0;
        for (const QJsonObject &m : messages(page))
            moves += m.value("state").toString().startsWith(QLatin1String("P: ")) ? 1 : 0;
        QCOMPARE(moves, 2);
        // The final stop is refused too, and ends the controller at once.
        plugin.reset();
        // Half the quit bound is the point of this check: a controller that ended only because its
        // time ran out would take longer and fail.
        QTRY_VERIFY_WITH_TIMEOUT(!controller, ZTJoystick::kQuitBoundMs / 2);
    }

    void nativeModeScalesAndKeepsOneInFlight()
    {
        TestHttpServer server;
        TestReply slow = TestReply::text("<ResponseStatus/>");
        // The delay keeps the first request unanswered long enough for the checks below to run
        // while it is still in flight.
        slow.delayMs = 300;
        server.route(QStringLiteral("/ISAPI/*"), slow);
        QVERIFY(server.listen());
        VirtualStick stick;
        QVERIFY(stick.ok());
        // Sensibility 2 doubles the speeds, so 40 percent becomes pan 80. The dead zone is 0.0001
        // because the helper would skip 0, and a wider one would reduce the 40 before it is
        // doubled. The page URL is set as well, but the driver takes precedence.
        auto plugin = start_plugin(QStringLiteral("http://127.0.0.1:1/unused?camera=1"),
                                   QStringLiteral("HIK"), server.port(), 2, 0.0001);
        QSignalSpy page(plugin.get(), &JoystickPlugin::send_mesg);
        plugin->create_and_start_ztjoystick();
        QPointer<ZTJoystick> controller = plugin->get_joystick();
        QVERIFY(controller->is_native());
        QCOMPARE(ptz_test::log_count(QStringLiteral(
                     "[INFO] ZTJOYSTICK :: Native PTZ {HIK} 127.0.0.1 + ")),
                 1);
        // The camera password must not show up in the log, although the line checked above
        // describes the native connection.
        QCOMPARE(ptz_test::log_count(QStringLiteral("s3cret")), 0);

        stick.axis(0, raw_for(40));
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() >= 1, 5000);
        QCOMPARE(server.requests().at(0).body, hik_body(80, 0, 0));
        // Further moves while the camera answers are not sent.
        for (int v = 41; v < 50; ++v)
            stick.axis(0, raw_for(v));
        // Well below the 300 ms reply delay, so the first request is still open when the count is
        // checked.
        QTest::qWait(50);
        QCOMPARE(server.requestCount(), 1);
        // The re-check sends the newest speeds once the camera answered.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() >= 2, 5000);
        QVERIFY(messages(page).contains(values(80, 0, 0)));

        // Destroyed: a stop, then the final zero move; then the controller goes.
        QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty(), 1000);
        plugin.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!controller, 5000);
        // Read after the controller has gone, so this is the last thing the camera was told: no
        // movement on any axis.
        QCOMPARE(server.lastRequest().body, hik_body(0, 0, 0));
        QVERIFY(ptz_test::log_count(QStringLiteral("[INFO] ZTJoystick :: set value to security exit")) >= 1);
    }

    void windowTestGatesInput_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("sent");
        QTest::newRow("page active") << 0 << true;
        QTest::newRow("plugin tile active") << 1 << true;
        QTest::newRow("another window active") << 2 << false;
        QTest::newRow("page hidden") << 3 << false;
    }

    // The window state is changed after the controller has started, so this also shows that the
    // test is made while running and not just once at the start. State 0 needs no step, as init()
    // has already activated the page.
    void windowTestGatesInput()
    {
        QFETCH(int, state);
        QFETCH(bool, sent);
        TestHttpServer server;
        server.route(QStringLiteral("/ptz.php"), TestReply::text("ok"));
        QVERIFY(server.listen());
        VirtualStick stick;
        QVERIFY(stick.ok());
        auto plugin = start_plugin(server.baseUrl() + QStringLiteral("/ptz.php?camera=1"));
        plugin->create_and_start_ztjoystick();
        if (state == 1)
            activate(tile);
        else if (state == 2)
            activate(other);
        else if (state == 3)
            view.hide();
        stick.axis(0, 32767);
        if (sent) {
            QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() >= 1, 5000);
        } else {
            // That nothing is sent can only be shown by waiting. 300 ms spans several update
            // ticks, given that 800 ms is well over ten.
            QTest::qWait(300);
            QCOMPARE(server.requestCount(), 0);
        }
        // Puts the windows back for the next row; otherwise the tile or the other window would
        // stay on screen beside the page.
        tile.hide();
        other.hide();
        activate(view);
    }

    void unpluggedStopsAndReports()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/ptz.php"), TestReply::text("ok"));
        QVERIFY(server.listen());
        // Held by pointer so that the test can destroy the stick, and with it the SDL device,
        // while the plugin is still running.
        auto stick = std::make_unique<VirtualStick>();
        QVERIFY(stick->ok());
        auto plugin = start_plugin(server.baseUrl() + QStringLiteral("/ptz.php?camera=1"));
        QSignalSpy page(plugin.get(), &JoystickPlugin::send_mesg);
        plugin->create_and_start_ztjoystick();
        stick->axis(0, 32767);
        // Waiting for the full-speed move first makes sure that the camera is moving when the
        // stick disappears, so the zero request further down is a real stop.
        QTRY_VERIFY_WITH_TIMEOUT(server.lastRequest().target.contains("joystick=100,0,0"), 5000);
        stick.reset();
        QTRY_VERIFY_WITH_TIMEOUT(
            messages(page).contains(QJsonObject{{"mesg_type", "joystick_control"},
                                                {"state", "joystick disconnected"},
                                                {"is_joystick_loaded", false}}),
            5000);
        QTRY_VERIFY_WITH_TIMEOUT(server.lastRequest().target.contains("joystick=0,0,0"), 5000);
        // After a teardown the count is -1 and not 0, and the controller object still exists until
        // the plugin is destroyed.
        QCOMPARE(plugin->get_joystick()->get_joystick_count(), -1);
        QVERIFY(!plugin->get_joystick()->is_running());
        QPointer<ZTJoystick> controller = plugin->get_joystick();
        plugin.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!controller, 2000);
    }

    void noJoystickDetected()
    {
        auto plugin = start_plugin(QStringLiteral("http://127.0.0.1:1/p?camera=1"));
        QSignalSpy page(plugin.get(), &JoystickPlugin::send_mesg);
        // Without a device this only logs a warning and tells the page nothing, but it does create
        // the controller. The page is informed when start() is called on that controller directly.
        plugin->create_and_start_ztjoystick();
        QCOMPARE(page.size(), 0);
        QCOMPARE(ptz_test::log_count(QStringLiteral(
                     "[WARN] Joystick Plugin :: create and start ztjoystick :: no joystick available")),
                 1);
        plugin->get_joystick()->start();
        QCOMPARE(messages(page),
                 (QList<QJsonObject>{QJsonObject{{"mesg_type", "joystick_control"},
                                                 {"state", "no joystick detected"},
                                                 {"is_joystick_loaded", false}}}));
        QPointer<ZTJoystick> controller = plugin->get_joystick();
        plugin.reset();
        // A controller that is not running is logged as deleted, whereas pageModeMovesAndStops,
        // with a running one, expects the "stop" line instead.
        QCOMPARE(ptz_test::log_count(QStringLiteral("[INFO] Joystick Plugin :: delete ztjoystick instance")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!controller, 2000);
    }

    void driverFaultMutesForASecond()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/ISAPI/*"), TestReply::error(500, "<html>500</html>"));
        QVERIFY(server.listen());
        VirtualStick stick;
        QVERIFY(stick.ok());
        auto plugin = start_plugin({}, QStringLiteral("hik"), server.port());
        QSignalSpy page(plugin.get(), &JoystickPlugin::send_mesg);
        plugin->create_and_start_ztjoystick();
        stick.axis(0, 32767);
        const QJsonObject fault{{"mesg_type", "joystick_control"},
                                {"state", "HTTP 500"},
                                {"is_joystick_loaded", true}};
        QTRY_VERIFY_WITH_TIMEOUT(messages(page).contains(fault), 5000);
        // Taken once the fault has reached the page, as the baseline for counting what is sent
        // during the mute.
        const int requests = server.requestCount();
        QElapsedTimer muted;
        muted.start();
        stick.axis(1, 32767);
        // The stick is still pushed fully on two axes, yet the last message reports zero speeds
        // once the mute is over.
        QTRY_VERIFY_WITH_TIMEOUT(messages(page).endsWith(values(0, 0, 0)), 3000);
        // The limit is 900 and not 1000 because the timer starts only after the polling wait has
        // noticed the fault, a little after the mute began.
        QVERIFY(muted.elapsed() >= 900);
        QVERIFY(server.requestCount() <= requests + 1);
    }

    void connectionFailedTearsDown()
    {
        VirtualStick stick;
        QVERIFY(stick.ok());
        auto plugin = start_plugin({}, QStringLiteral("axis"), 1);
        QSignalSpy page(plugin.get(), &JoystickPlugin::send_mesg);
        plugin->create_and_start_ztjoystick();
        // The driver's failure report is handed in directly, so the test needs no real connection
        // attempt and can check the outcome at once. The page is told that no joystick is loaded
        // although the stick is still attached, and the controller ends in the same state as after
        // an unplug: count -1, not running.
        plugin->get_joystick()->get_direct_ptz_message(-99, QStringLiteral("Probe:GetSystemDateAndTime"),
                                                       QStringLiteral("no date"),
                                                       QStringLiteral("AXIS"));
        QVERIFY(messages(page).contains(QJsonObject{{"mesg_type", "joystick_control"},
                                                    {"state", "Connection failed."},
                                                    {"is_joystick_loaded", false}}));
        QCOMPARE(plugin->get_joystick()->get_joystick_count(), -1);
        QVERIFY(!plugin->get_joystick()->is_running());
    }

    void zeroMoveReplyGetsOneStop()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/ISAPI/*"), TestReply::text("<ResponseStatus/>"));
        QVERIFY(server.listen());
        VirtualStick stick;
        QVERIFY(stick.ok());
        auto plugin = start_plugin({}, QStringLiteral("hik"), server.port());
        plugin->create_and_start_ztjoystick();
        QElapsedTimer clock;
        clock.start();
        // Called directly in place of a real reply, and no axis is moved, so the single request
        // the server sees can only be the delayed stop. The clock starts before the call so that
        // the measured delay is not cut short.
        plugin->get_joystick()->ptz_request_finished(2);
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, 3000);
        QVERIFY(clock.elapsed() >= 450);
        QCOMPARE(server.lastRequest().body, hik_body(0, 0, 0));
        QCOMPARE(ptz_test::log_count(QStringLiteral("[INFO] ZTJoystick :: send security stop")), 1);
        // Longer than the delay just measured as at least 450 ms: if the reply to the stop caused
        // another stop, it would arrive within this wait.
        QTest::qWait(600);
        QCOMPARE(server.requestCount(), 1);
    }

    // The mixed spellings show that the driver name is matched without regard to case. An unknown
    // name leaves the controller out of native mode and logs one warning.
    void driverNames_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<bool>("native");
        QTest::newRow("axis") << "Axis" << true;
        QTest::newRow("hik") << "hik" << true;
        QTest::newRow("hanwha") << "HANWHA" << true;
        QTest::newRow("onvif") << "ONVIF" << true;
        QTest::newRow("fuji") << "fuji" << false;
    }

    void driverNames()
    {
        QFETCH(QString, driver);
        QFETCH(bool, native);
        ZTJoystick controller(&host);
        controller.set_native_ptz(driver, QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                  QStringLiteral("1"), QStringLiteral("u"), QStringLiteral("pw"), 1, 1,
                                  QStringLiteral("1"));
        QCOMPARE(controller.is_native(), native);
        QCOMPARE(ptz_test::log_count(QStringLiteral("[WARN] ZTJOYSTICK :: Native PTZ type ") + driver +
                                     QStringLiteral("not found")),
                 native ? 0 : 1);
    }

    void repeatedPluginsLeaveNothing()
    {
        VirtualStick stick;
        QVERIFY(stick.ok());
        // Measured with the stick already attached, so that threads SDL may have started for it
        // count towards the baseline.
        const int threads = ptz_test::thread_count();
        for (int i = 0; i < 20; ++i) {
            auto plugin = start_plugin(QStringLiteral("http://127.0.0.1:1/p?camera=1"));
            plugin->create_and_start_ztjoystick();
            QPointer<ZTJoystick> controller = plugin->get_joystick();
            plugin.reset();
            // Each round waits for its controller to go before the next plugin starts, so
            // controllers do not pile up and the thread count at the end reflects leaks only.
            QTRY_VERIFY_WITH_TIMEOUT(!controller, ZTJoystick::kQuitBoundMs + 2000);
        }
        // Threads may finish a little later, hence the retry. The margin of 2 allows for helper
        // threads that stay, while one leaked thread per round would add 20.
        QTRY_VERIFY_WITH_TIMEOUT(ptz_test::thread_count() <= threads + 2, 5000);
    }
};

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    // The display has to be up and the platform chosen before QApplication is constructed, because
    // Qt loads its platform plugin and connects there. If the display does not start, the tests
    // run on the offscreen platform.
    const bool started = kestrova_test::start_x_display();
    qputenv("QT_QPA_PLATFORM", started ? "xcb" : "offscreen");
    int result = 0;
    {
        // The inner block destroys the test with its widgets first and then the application, both
        // before the X display they are connected to is stopped.
        QApplication app(argc, argv);
        TestJoystick test;
        result = QTest::qExec(&test, argc, argv);
    }
    kestrova_test::stop_x_display();
    return result;
}

#include "tst_joystick.moc"
