// The page's joystick and keypad messages, with SDL's virtual joystick as the device.

#include "bridge/jsinterface.h"
#include "bridge/plugincontroller.h"
#include "ptz/joystick/joystickplugin.h"
#include "ptz/joystick/ztjoystick.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"
#include "tests/media/display_test_support.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_http_server.h"

#include <QJsonArray>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <SDL.h>

// Sends the page's messages straight to the bridge of a real tab and checks the answers, the log
// and the controller's plugin. initTestCase has to set the service factories before the window
// opens its tab, because the tab gets its bridge and plugin controller from them. After each test
// or data row cleanup destroys the plugin, while the window, the bridge and the virtual device,
// once attached, carry over. The last test follows the chain to its end: a stick movement becomes
// an HTTP request to a local server that plays the camera.
static shell_test::Environment environment;

namespace {

// The type is inserted after the values, so it wins over a "mesg_type" among them. Without values
// the message holds its type alone, which is how the tests send one that has no action.
QJsonObject message(const QString &type, const QVariantMap &values = {})
{
    QJsonObject m = QJsonObject::fromVariantMap(values);
    m.insert(QStringLiteral("mesg_type"), type);
    return m;
}

} // namespace

class tst_capabilities_joystick : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> m_window;
    // Becomes null by itself when the window takes the view down.
    QPointer<WebView> m_view;
    // Borrowed from the view and valid as long as the view lives.
    JsInterface *m_bridge = nullptr;
    // Device index from SDL, -1 while nothing is attached. The device stays attached from one test
    // to the next, so this is also the sign not to attach a second one.
    int m_virtual = -1;

    // The view hands out the PagePlugins interface, hence the cast. initTestCase checks the result
    // once, and the tests then use it without a null check.
    PluginController *plugins() const
    {
        return dynamic_cast<PluginController *>(m_view->plugin_controller());
    }

    // Collects what the bridge emits while mesg() runs. No event loop is run here before the spy
    // is read, so an empty list means that nothing was answered within the call, not that nothing
    // can follow later.
    QList<QJsonObject> answers_of(const QJsonObject &m)
    {
        QSignalSpy spy(m_bridge, &JsInterface::signalmesg);
        m_bridge->mesg(m);
        QList<QJsonObject> out;
        for (const QList<QVariant> &args : spy)
            out.append(args.at(0).toJsonObject());
        return out;
    }

    void attach_virtual()
    {
        SDL_VirtualJoystickDesc desc;
        // Clears the fields that are not set below, the callbacks among them, so SDL does not read
        // leftover stack contents.
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 3;
        desc.nbuttons = 4;
        desc.name = "Test Pad";
        // Gives a negative index on failure; the callers check it and show SDL's error.
        m_virtual = SDL_JoystickAttachVirtualEx(&desc);
    }

private slots:
    void initTestCase()
    {
        display_log::install();
        QVERIFY2(SDL_Init(SDL_INIT_JOYSTICK) == 0, SDL_GetError());
        ShellServices &services = shell_services();
        // Both factories must be in place before createTab() below, which builds the view that
        // uses them.
        services.make_js_interface = [](WebView *view) -> QObject * {
            return new JsInterface(view);
        };
        services.make_plugin_controller = [](WebView *) -> PagePlugins * {
            return new PluginController;
        };
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        m_view = m_window->tabWidget()->createTab(false, QStringLiteral("J1"), false, false,
                                                  QString(), false);
        QVERIFY(m_view);
        m_bridge = qobject_cast<JsInterface *>(m_view->js_interface());
        QVERIFY(m_bridge);
        QVERIFY(plugins());
    }

    void cleanupTestCase()
    {
        // The window goes first, while SDL is still running and the device attached. The device is
        // detached before the joystick subsystem is shut down.
        m_window.reset();
        shell_services() = ShellServices();
        if (m_virtual >= 0)
            SDL_JoystickDetachVirtual(m_virtual);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        display_log::uninstall();
    }

    // Runs before each data row too, so the counts of log lines in a test start from zero.
    void init() { display_log::clear(); }

    void cleanup()
    {
        plugins()->destroy_joystick();
        // Carries out pending deferred deletions now, so that a plugin of this test does not
        // linger into the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void refusals_data()
    {
        // An empty state stands for "no answer at all". The last column tells whether a plugin
        // must exist after the message.
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("plugin");
        QTest::newRow("empty action") << QVariantMap{} << "error : empty action" << false;
        // Differs from the accepted "load" by its capital alone: actions are matched with regard
        // to case.
        QTest::newRow("unknown action") << QVariantMap{{"action", "Load"}}
                                        << "error : unknown action" << false;
        // The error comes after the plugin was created, so this refused load still leaves one
        // behind.
        QTest::newRow("no event url") << QVariantMap{{"action", "load"}} << "error : no event url"
                                      << true;
        QTest::newRow("unload") << QVariantMap{{"action", "unload"}} << "joystick unload" << false;
        QTest::newRow("update without plugin")
            << QVariantMap{{"action", "update"}, {"joystick_sensibility", 3}} << "" << false;
    }

    void refusals()
    {
        QFETCH(QVariantMap, values);
        QFETCH(QString, state);
        QFETCH(bool, plugin);
        const QList<QJsonObject> answers = answers_of(message("joystick_control", values));
        if (state.isEmpty()) {
            QVERIFY(answers.isEmpty());
        } else {
            QCOMPARE(answers.size(), 1);
            QCOMPARE(answers.first().value("mesg_type").toString(),
                     QStringLiteral("joystick_control"));
            QCOMPARE(answers.first().value("state").toString(), state);
        }
        // cleanup() removed the plugin of the row before, so one found here was created by this
        // message.
        QCOMPARE(plugins()->joystick_plugin() != nullptr, plugin);
        QCOMPARE(display_log::containing("[INFO] JSInterface :: joystick_control").size() >= 1,
                 true);
    }

    void loadAndUpdateKeepOnePlugin()
    {
        // The deadzone has more digits than the log shows: 0.0512345678 is expected there as
        // 0.0512346, six significant digits. The base64 password holds a non-ASCII character in
        // UTF-8.
        const QVariantMap load{{"action", "load"},
                               {"joystick_uri", "/ptz/event"},
                               {"joystick_sensibility", 2.5},
                               {"joystick_deadzone", 0.0512345678},
                               {"onvif_ip", "10.0.0.8"},
                               {"onvif_password", "plain"},
                               {"onvif_password64", QString::fromLatin1(QByteArray("s3cr\xc3\xa9t").toBase64())}};
        // Turns null when the first plugin is really deleted, which is how the test sees that a
        // later load does not leave it behind.
        QPointer<JoystickPlugin> first;
        for (int i = 0; i < 5; ++i) {
            m_bridge->mesg(message("joystick_control", load));
            QVERIFY(plugins()->joystick_plugin());
            QCOMPARE(plugins()->joystick_plugin()->get_event_url(), QStringLiteral("/ptz/event"));
            if (i == 0)
                first = plugins()->joystick_plugin();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // Each load replaced the previous plugin.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 15000);
        // One line for each of the five loads: the settings are applied to every new plugin, not
        // just to the first.
        QCOMPARE(display_log::containing("joystick_control :: set deadzone 0.0512346").size(), 5);
        QCOMPARE(display_log::containing("joystick_control :: set_sensibility").size(), 5);
        // The decoded password must not show up in the log.
        QVERIFY(display_log::containing("s3cr").isEmpty());

        // An update reaches the plugin the last load left. The log was not cleared since, but 0.25
        // does not match the five earlier deadzone lines.
        m_bridge->mesg(message("joystick_control",
                               {{"action", "update"}, {"joystick_deadzone", 0.25}}));
        QCOMPARE(display_log::containing("joystick_control :: set deadzone 0.25").size(), 1);
        QCOMPARE(answers_of(message("joystick_control", {{"action", "unload"}})).size(), 1);
        QVERIFY(!plugins()->joystick_plugin());
    }

    void keypadListsDevices()
    {
        // No plugin: an empty list, and "list" creates none.
        QList<QJsonObject> answers = answers_of(message("external_keypad", {{"action", "list"}}));
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().value("mesg_type").toString(), QStringLiteral("external_keypad"));
        QCOMPARE(answers.first().value("action").toString(), QStringLiteral("list"));
        QVERIFY(answers.first().value("external_keypad_list").toArray().isEmpty());
        QVERIFY(!plugins()->joystick_plugin());
        // A keypad message without an action gets no answer.
        QVERIFY(answers_of(message("external_keypad")).isEmpty());

        // Attached before the load, so the plugin finds the device when it is created.
        attach_virtual();
        QVERIFY2(m_virtual >= 0, SDL_GetError());
        m_bridge->mesg(message("external_keypad", {{"action", "load"}}));
        QVERIFY(plugins()->joystick_plugin());
        answers = answers_of(message("external_keypad", {{"action", "list"}}));
        QCOMPARE(answers.size(), 1);
        const QJsonArray list = answers.first().value("external_keypad_list").toArray();
        // Expects the virtual pad to be the one joystick SDL sees; a real one plugged into the
        // machine would make the list longer.
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0).toObject().value("name").toString(), QStringLiteral("Test Pad"));
        QCOMPARE(list.at(0).toObject().value("state").toString(), QStringLiteral("loaded"));
        // The length of an SDL joystick GUID in hexadecimal: 16 bytes, two digits each.
        QCOMPARE(list.at(0).toObject().value("device_uuid").toString().size(), 32);

        // "check" reuses the plugin and answers with the joystick's name.
        JoystickPlugin *plugin = plugins()->joystick_plugin();
        answers = answers_of(message("joystick_control", {{"action", "check"}}));
        QCOMPARE(plugins()->joystick_plugin(), plugin);
        bool checked = false;
        // The check may bring more than one answer, so the wanted state is looked for in all of
        // them.
        for (const QJsonObject &a : answers)
            checked = checked || a.value("state").toString() == QLatin1String("check");
        QVERIFY(checked);
    }

    // A load without ratios moves the camera at the speeds the stick gives; a ratio the page
    // sends, 0 included, is applied as sent, also as text.
    void nativeLoadRatiosReachTheCamera_data()
    {
        // The stick is pushed fully over in every row, which gives pan 100 without a ratio. The
        // ratio scales that: 0.5 gives 50, the text "0.25" gives 25, and 0 gives 0.
        QTest::addColumn<QVariantMap>("ratios");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no ratios") << QVariantMap{}
                                   << QByteArray("<PTZData><pan>100</pan><tilt>0</tilt><zoom>0"
                                                 "</zoom></PTZData>");
        QTest::newRow("ratio 0.5") << QVariantMap{{"direct_ptz_speed_ratio", 0.5}}
                                   << QByteArray("<PTZData><pan>50</pan><tilt>0</tilt><zoom>0"
                                                 "</zoom></PTZData>");
        QTest::newRow("explicit 0") << QVariantMap{{"direct_ptz_speed_ratio", 0}}
                                    << QByteArray("<PTZData><pan>0</pan><tilt>0</tilt><zoom>0"
                                                  "</zoom></PTZData>");
        QTest::newRow("ratio as text") << QVariantMap{{"direct_ptz_speed_ratio", "0.25"}}
                                       << QByteArray("<PTZData><pan>25</pan><tilt>0</tilt><zoom>0"
                                                     "</zoom></PTZData>");
        // Text that does not parse counts as no ratio. Were it read as 0, the pan would be 0 and
        // not 100.
        QTest::newRow("text that is no number") << QVariantMap{{"direct_ptz_speed_ratio", "abc"}}
                                                << QByteArray("<PTZData><pan>100</pan><tilt>0"
                                                              "</tilt><zoom>0</zoom></PTZData>");
    }

    void nativeLoadRatiosReachTheCamera()
    {
        QFETCH(QVariantMap, ratios);
        QFETCH(QByteArray, body);
        TestHttpServer camera;
        camera.route(QStringLiteral("/ISAPI/*"), TestReply::text("<ResponseStatus/>"));
        QVERIFY(camera.listen());
        // Attaches the device when no earlier test did, for instance when this test is run alone.
        if (m_virtual < 0)
            attach_virtual();
        QVERIFY2(m_virtual >= 0, SDL_GetError());
        SDL_Joystick *stick = SDL_JoystickOpen(m_virtual);
        QVERIFY2(stick, SDL_GetError());
        // The stick is centred before the load, so the movement further down is a real change of
        // the axis.
        SDL_JoystickSetVirtualAxis(stick, 0, 0);
        SDL_JoystickUpdate();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get(), 5000));

        QVariantMap load{{"action", "load"},
                         {"direct_ptz_driver", "hik"},
                         {"direct_ptz_ip", "127.0.0.1"},
                         {"direct_ptz_port", int(camera.port())},
                         {"direct_ptz_user", "admin"},
                         {"direct_ptz_password", "pw"},
                         {"direct_ptz_channel", 1}};
        // Adds nothing for the row without ratios: the key is then absent from the message, which
        // is not the same as sending 0.
        load.insert(ratios);
        m_bridge->mesg(message("joystick_control", load));
        QVERIFY(plugins()->joystick_plugin());
        QVERIFY(plugins()->joystick_plugin()->get_joystick());
        QVERIFY(plugins()->joystick_plugin()->get_joystick()->is_native());
        // The largest value of an SDL axis, full deflection to one side.
        SDL_JoystickSetVirtualAxis(stick, 0, 32767);
        const QString path = QStringLiteral("/ISAPI/PTZCtrl/channels/1/continuous");
        QTRY_VERIFY_WITH_TIMEOUT(camera.requestCount(path) >= 1, 5000);
        // Copied before the stick is centred again, and the first request is taken, so a later
        // stop cannot be mistaken for the movement.
        const QByteArray sent = camera.requests(path).first().body;
        SDL_JoystickSetVirtualAxis(stick, 0, 0);
        SDL_JoystickClose(stick);
        // Gone while the camera still listens: its final stop has somewhere to go.
        plugins()->destroy_joystick();
        // Compared last because a failing QCOMPARE returns at once and would skip closing the
        // stick and destroying the plugin.
        QCOMPARE(sent, body);
    }
};

QTEST_MAIN(tst_capabilities_joystick)
#include "tst_capabilities_joystick.moc"
