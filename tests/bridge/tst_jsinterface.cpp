// The page bridge over a real page: qwebchannel.js served by the fixture, a device tab of a real
// main window, tiles on streams made with FFmpeg, the page hearing the plugins' messages.

#include "bridge/jsinterface.h"
#include "bridge/plugincontroller.h"
#include "bridge/videoplugin.h"
#include "core/http_singleton.h"
#include "media/canvas.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"
#include "tests/media/display_test_support.h"
#include "tests/media/tst_streamparser_clips.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/multipart.h"
#include "tests/support/test_http_server.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

// Drives the page bridge from both ends: script inside a loaded page calls it in the first test,
// and the later ones call the same JsInterface directly, then look at tiles, geometry, captured
// log lines and what the page heard. One window, one view and one local HTTP server are built in
// initTestCase and shared by the whole run. A test loads the tiles it needs and cleanup unloads
// them, so no test may build on plugins of an earlier one. Results that cross the page or the
// network are polled with a time limit, while most effects of a direct call are checked at once.
static shell_test::Environment environment;

namespace {

// Upper bound for waits on the page, the streams and the server. A wait ends as soon as its
// condition holds, so a large value costs time only in a run that fails.
constexpr int kWaitMs = 20000;
// Fixed UTC time of the first frame, so stamps do not depend on the clock or the time zone of the
// machine.
const QDateTime kStart = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);

// Turns the clip's packets into multipart frames and starts over when count exceeds their number.
// With 25 packets, i = 30 sends packet 5 stamped 1200 ms after kStart. The clip must hold at least
// one packet, because the index is taken modulo their number.
QList<QByteArray> clip_parts(const TestClip &clip, int count)
{
    QList<QByteArray> parts;
    for (int i = 0; i < count; ++i) {
        const int k = i % int(clip.packets.size());
        // 1000 ms / 25 frames gives the 40 ms step that fits the Fps header. The time follows i
        // and keeps rising when the clip repeats, while the key flag follows k and so stays with
        // its own packet.
        parts.append(multipart_frame("h264", clip.packets.at(k), kStart.addMSecs(qint64(i) * 40),
                                     clip.keys.at(k), {{"Fps", "25.00"}}));
    }
    return parts;
}

// Builds the device page, which plays both ends of the message path: it offers window.bridge to
// scripts run by the tests, and it keeps what it hears in window.received and posts it to /report.
QByteArray page_html(quint16 port)
{
    // The pieces join into one JSON object with the port as a string, for example
    // "server_port":"8080" for port 8080. The page holds it as text between single quotes, so it
    // must not contain one.
    const QByteArray session = R"({"sessionid":"S1","server_address":"127.0.0.1",)"
                               R"("server_proto":"http","server_port":")" +
                               QByteArray::number(port) + R"("})";
    // The channel script stands before the inline one, so QWebChannel is defined when it is used.
    // bridgeReady turns true last, after signalmesg is connected; a test that waits for it cannot
    // lose a message sent afterwards.
    return "<html><head><title>Device</title><script src=\"/qwebchannel.js\"></script><script>"
           "var ztusersession = '" +
           session +
           "';"
           "window.bridgeReady = false; window.received = [];"
           "new QWebChannel(qt.webChannelTransport, function(channel) {"
           "  window.bridge = channel.objects.JsInterface;"
           "  window.bridge.signalmesg.connect(function(m) {"
           "    window.received.push(m);"
           "    var x = new XMLHttpRequest(); x.open('POST', '/report', true);"
           "    x.send(JSON.stringify(m)); });"
           "  window.bridgeReady = true;"
           "});"
           "</script></head><body>device</body></html>";
}

} // namespace

// A slot ending in _data supplies the rows for the slot of the same name, and Qt Test runs init
// and cleanup around each row, not just around each function.
class tst_jsinterface : public QObject
{
    Q_OBJECT

private:
    TestHttpServer m_server;
    TestClip m_clip;
    std::unique_ptr<MainWindow> m_window;
    // The view belongs to the window's tab, not to the test. This pointer turns null when the view
    // is destroyed, which cleanup checks before using it.
    QPointer<WebView> m_view;

    // Gives null when the view's bridge is of another class. initTestCase verifies the result of
    // both accessors once, so the tests use them unchecked.
    JsInterface *bridge() const { return qobject_cast<JsInterface *>(m_view->js_interface()); }
    // The factory hands the controller over as PagePlugins, and the tests need calls of the
    // concrete class, hence the cast.
    PluginController *plugins() const
    {
        return dynamic_cast<PluginController *>(m_view->plugin_controller());
    }

    // Runs a script and waits until the page has answered. True means that the script was run, not
    // that its effect is there: a bridge call travels on through the channel, so callers poll for
    // the result.
    bool run_script(const QString &script)
    {
        bool done = false;
        // World 0 is the page's main world, where window.bridge lives; a script in another world
        // would not see it.
        m_view->page()->runJavaScript(script, 0, [&done](const QVariant &) { done = true; });
        QElapsedTimer timer;
        timer.start();
        // The answer arrives through the event loop, so the wait has to keep processing events. A
        // plain sleep would hold back the very callback it waits for.
        while (!done && timer.elapsed() < kWaitMs)
            QTest::qWait(10);
        return done;
    }

    // What the page received, in its order.
    QList<QJsonObject> reports()
    {
        QString text;
        bool done = false;
        // The array crosses as one JSON string, which keeps the order of the messages and their
        // nested fields in a single answer.
        m_view->page()->runJavaScript(QStringLiteral("JSON.stringify(window.received)"), 0,
                                      [&](const QVariant &v) {
                                          text = v.toString();
                                          done = true;
                                      });
        QElapsedTimer timer;
        timer.start();
        while (!done && timer.elapsed() < kWaitMs)
            QTest::qWait(5);
        // If the page did not answer in time, the text is empty, parsing yields an empty array,
        // and the caller sees no messages instead of an error.
        QList<QJsonObject> out;
        for (const QJsonValue &v : QJsonDocument::fromJson(text.toUtf8()).array())
            out.append(v.toObject());
        return out;
    }

    // Counts received messages of one type; an empty message text matches any. The list is fetched
    // from the page again on every call, so it can be used as a polled condition.
    int reports_of(const QString &type, const QString &message = QString())
    {
        int n = 0;
        for (const QJsonObject &o : reports())
            if (o.value(QLatin1String("mesg_type")).toString() == type &&
                (message.isEmpty() || o.value(QLatin1String("message")).toString() == message))
                ++n;
        return n;
    }

    // Builds a complete load message that points at the fixture server, so a test names just the
    // id and the path. The default tile covers x from 10 to 330; a second one at left = 400
    // therefore lies beside it.
    QJsonObject load_message(int id, const QString &url, int left = 10, int top = 20) const
    {
        QJsonObject m;
        m.insert(QStringLiteral("mesg_type"), QStringLiteral("video_overlay_load"));
        m.insert(QStringLiteral("video_id"), id);
        m.insert(QStringLiteral("url"), url);
        m.insert(QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
        m.insert(QStringLiteral("proto"), QStringLiteral("http"));
        m.insert(QStringLiteral("videoport"), int(m_server.port()));
        m.insert(QStringLiteral("codec"), QStringLiteral("h264"));
        m.insert(QStringLiteral("videobuffer"), 300);
        m.insert(QStringLiteral("width"), 320);
        m.insert(QStringLiteral("height"), 180);
        m.insert(QStringLiteral("left"), left);
        m.insert(QStringLiteral("top"), top);
        m.insert(QStringLiteral("zttextoverlay"), QStringLiteral("normal"));
        m.insert(QStringLiteral("send_timestamp"), true);
        return m;
    }

private slots:
    void initTestCase()
    {
        display_log::install();
        m_clip = make_test_clip(QStringLiteral("h264"), 25, 320, 180, 10);
        QVERIFY2(m_clip.isValid(), qPrintable(m_clip.error));
        // Qt WebChannel carries its page script as a resource. Serving that copy keeps the page
        // side and the C++ side of the channel from the same Qt.
        QFile js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QVERIFY(js.open(QIODevice::ReadOnly));
        m_server.route(QStringLiteral("/qwebchannel.js"),
                       TestReply::text(js.readAll(), 200, "application/javascript"));
        // 100 frames at 40 ms cover 4 s of stream time. The same reply serves /live and /best, so
        // the ordinary and the best stream differ by address alone.
        TestReply live = TestReply::multipart(clip_parts(m_clip, 100), 40, true);
        m_server.route(QStringLiteral("/live"), live);
        m_server.route(QStringLiteral("/best"), live);
        // Stands for a best stream that brings no picture, which makes the full screen swap run
        // into its time limit.
        TestReply silent = TestReply::stall();
        m_server.route(QStringLiteral("/silent"), silent);
        m_server.route(QStringLiteral("/report"), TestReply::text("ok"));
        QVERIFY(m_server.listen());
        // The page text contains the server's port, so this route can be built only after listen
        // has succeeded.
        m_server.route(QStringLiteral("/index.php"),
                       TestReply::text(page_html(m_server.port()), 200, "text/html"));

        Http_singleton::instance()->set_up_to_date(true);
        // Must stay a reference, as the assignments have to reach the shared registry and not a
        // copy. The factories are set before the window and its tab exist, because the tab's view
        // gets its bridge and plugins from them.
        ShellServices &services = shell_services();
        services.make_js_interface = [](WebView *view) -> QObject * {
            return new JsInterface(view);
        };
        services.make_plugin_controller = [](WebView *) -> PagePlugins * {
            return new PluginController;
        };
        // Reads m_window at the time of the call, so it may be installed while the window does not
        // exist yet and gives null after it is reset.
        services.main_window = [this]() { return m_window.get(); };

        m_window = std::make_unique<MainWindow>();
        m_window->show();
        m_view = m_window->tabWidget()->createTab(false, QStringLiteral("S1"), false, false,
                                                  QString(), false);
        QVERIFY(m_view);
        // Created before the load starts, so a fast finish is not missed.
        QSignalSpy finished(m_view.data(), &QWebEngineView::loadFinished);
        m_view->load(m_server.url(QStringLiteral("/index.php")));
        QVERIFY(finished.wait(kWaitMs));
        // A finished load does not mean that the view has its session values yet, so they are
        // polled. The snapshot test relies on them when it expects session S1 and the server's own
        // address.
        QTRY_VERIFY_WITH_TIMEOUT(m_view->session_id() == QLatin1String("S1") &&
                                     !m_view->server_port().isEmpty(),
                                 kWaitMs);
        bool ready = false;
        QElapsedTimer timer;
        timer.start();
        // The channel's handshake ends at a time of its own, later than the load. Each round asks
        // again, and the wait lets the answer arrive.
        while (!ready && timer.elapsed() < kWaitMs) {
            m_view->page()->runJavaScript(QStringLiteral("window.bridgeReady"), 0,
                                          [&ready](const QVariant &v) { ready = v.toBool(); });
            QTest::qWait(50);
        }
        QVERIFY(ready);
        QVERIFY(bridge());
        QVERIFY(plugins());
    }

    // The window goes first, while the services its views use are still set. Then the registry is
    // emptied, which drops the lambda holding this test object, and the log capture ends last so
    // that it spans the teardown.
    void cleanupTestCase()
    {
        m_window.reset();
        shell_services() = ShellServices();
        display_log::uninstall();
    }

    // Tests compare exact numbers of log lines, so lines of earlier rows must be gone.
    void init() { display_log::clear(); }

    // Leaves no plugins and no recorded requests behind; the next row counts both from zero.
    void cleanup()
    {
        if (m_view)
            m_view->unload_video_plugins();
        m_server.clearRequests();
    }

    // Sends its messages from the page's own script, so the channel's conversion of arguments is
    // part of what is tested. The other tests hand JSON objects straight to mesg.
    void pageMessagesDispatchAndPluginMessagesComeBack()
    {
        // A string only logs; an object with a password is logged masked.
        QVERIFY(run_script(QStringLiteral("bridge.mesg('just text\\n[INFO] forged')")));
        // The line break sent by the page appears as "?" in the log. One message thus stays one
        // line, and its tail cannot pass for a separate [INFO] entry.
        QTRY_VERIFY_WITH_TIMEOUT(
            !display_log::containing(QStringLiteral("MESG value (string) just text?[INFO] forged"))
                 .isEmpty(),
            kWaitMs);
        QVERIFY(run_script(QStringLiteral(
            "bridge.mesg({mesg_type:'Video_Overlay_Load', onvif_password:'s3cret'})")));
        // Types are compared with case, so this spelling of video_overlay_load is unknown and
        // opens no tile.
        QTRY_VERIFY_WITH_TIMEOUT(
            !display_log::containing(QStringLiteral("Unknown type Video_Overlay_Load")).isEmpty(),
            kWaitMs);
        // Meaningful only after the wait above: before the message has been handled, the password
        // would be missing from the log in any case.
        QVERIFY(display_log::containing(QStringLiteral("s3cret")).isEmpty());

        // A load over the page: a tile with pictures, its statuses and stream time reach the page
        // in order.
        const QString load =
            QString::fromUtf8(QJsonDocument(load_message(3, QStringLiteral("/live?x=1&id=3")))
                                  .toJson(QJsonDocument::Compact));
        // Compact JSON is also a valid JavaScript object literal, so it can be pasted in as the
        // argument.
        QVERIFY(run_script(QStringLiteral("bridge.mesg(%1)").arg(load)));
        QTRY_VERIFY_WITH_TIMEOUT(plugins()->contains(3), kWaitMs);
        Canvas *tile = plugins()->find(3)->display();
        QVERIFY(tile);
        QVERIFY(tile->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(tile->isWindow());
        // The tile is a window of its own, so its geometry is in screen coordinates and the page's
        // offsets are added to this rectangle. With a reference at (100, 50) the tile belongs at
        // (110, 70).
        const QRect reference = bridge()->reference_rect();
        QCOMPARE(tile->geometry(), QRect(reference.x() + 10, reference.y() + 20, 320, 180));
        QTRY_VERIFY_WITH_TIMEOUT(tile->is_first_frame_shown(), kWaitMs);
        // Stream times keep coming while the tile plays, so only a lower bound can be checked.
        QTRY_VERIFY_WITH_TIMEOUT(reports_of(QStringLiteral("video_timestamp")) >= 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(reports_of(QStringLiteral("plugin_message"), "connected") >= 1,
                                 kWaitMs);
        // Checked after "connected" has arrived, when the first connection attempt is over: one
        // load must announce it exactly once.
        QCOMPARE(reports_of(QStringLiteral("plugin_message"), "connecting"), 1);
        // The statuses in the order the tile sent them (the view's own position messages may
        // come in between).
        QList<QJsonObject> got;
        for (const QJsonObject &o : reports())
            if (o.value(QLatin1String("mesg_type")).toString() == QLatin1String("plugin_message"))
                got.append(o);
        // Guards the access to element 1 below, which needs two entries.
        QVERIFY(got.size() >= 2);
        QCOMPARE(got.first().value(QLatin1String("message")).toString(),
                 QStringLiteral("connecting"));
        QCOMPARE(got.first().value(QLatin1String("video_id")).toInt(), 3);
        QCOMPARE(got.at(1).value(QLatin1String("message")).toString(), QStringLiteral("connected"));
        // The fixture saw the same messages (the page also posts them).
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/report")) >= 2, kWaitMs);

        // A second load of the same id replaces the first plugin.
        QPointer<Canvas> first = tile;
        QVERIFY(run_script(QStringLiteral("bridge.mesg(%1)").arg(load)));
        // Id 3 is present before and after the replacement, so contains alone would prove nothing;
        // the null pointer shows that the old tile was deleted. The plain pointer tile must not be
        // used from here on.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull() && plugins()->contains(3), kWaitMs);
        QCOMPARE(plugins()->count(), 1);
    }

    void overlayMessagesActOnOneOrAll_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QList<bool>>("hiddenAfterHide");
        QTest::addColumn<int>("leftAfterUnload");
        // -99 is this test's own mark for a message without "video_id". Such a message must touch
        // no tile, just like -5, an id that is not loaded.
        QTest::newRow("-99") << -99 << QList<bool>{false, false} << 2;
        QTest::newRow("-5") << -5 << QList<bool>{false, false} << 2;
        // -1 addresses all tiles at once, unlike other negative ids.
        QTest::newRow("-1 all") << -1 << QList<bool>{true, true} << 0;
        // 0 is an ordinary id and must not be taken for a missing one: tile 0 is hidden and
        // unloaded, tile 1 stays.
        QTest::newRow("0 one") << 0 << QList<bool>{true, false} << 1;
    }

    void overlayMessagesActOnOneOrAll()
    {
        QFETCH(int, id);
        QFETCH(QList<bool>, hiddenAfterHide);
        QFETCH(int, leftAfterUnload);
        JsInterface *js = bridge();
        js->mesg(load_message(0, QStringLiteral("/live?id=0")));
        js->mesg(load_message(1, QStringLiteral("/live?id=1"), 400));
        QCOMPARE(plugins()->count(), 2);
        QVERIFY(plugins()->find(0)->display()->isVisible());
        QJsonObject m{{"mesg_type", "video_overlay_hide"}};
        if (id != -99)
            m.insert(QStringLiteral("video_id"), id);
        js->mesg(m);
        QCOMPARE(!plugins()->find(0)->display()->isVisible(), hiddenAfterHide.at(0));
        QCOMPARE(!plugins()->find(1)->display()->isVisible(), hiddenAfterHide.at(1));
        // insert replaces the type and keeps the id, so the same address goes through hide, show
        // and unload in turn.
        m.insert(QStringLiteral("mesg_type"), QStringLiteral("video_overlay_show"));
        js->mesg(m);
        // Both tiles must be visible whichever row runs: those that were hidden come back, the
        // others were never hidden.
        QVERIFY(plugins()->find(0)->display()->isVisible());
        QVERIFY(plugins()->find(1)->display()->isVisible());
        m.insert(QStringLiteral("mesg_type"), QStringLiteral("video_overlay_unload"));
        js->mesg(m);
        QCOMPARE(plugins()->count(), leftAfterUnload);
    }

    void controlPositionAndPtzReachTheRightTile()
    {
        JsInterface *js = bridge();
        js->mesg(load_message(4, QStringLiteral("/live?id=4")));
        // Loaded after 4, so the lowest id is not also the first one loaded.
        js->mesg(load_message(2, QStringLiteral("/live?id=2"), 400));
        Canvas *tile = plugins()->find(4)->display();
        // The word works opposite to how it reads: "play" must leave the tile paused, and "pause"
        // must leave it running.
        js->mesg(QJsonObject{{"mesg_type", "video_control"}, {"control", "play"}, {"video_id", 4}});
        QVERIFY(tile->is_paused());
        js->mesg(
            QJsonObject{{"mesg_type", "video_control"}, {"control", "pause"}, {"video_id", 4}});
        QVERIFY(!tile->is_paused());
        js->mesg(QJsonObject{{"mesg_type", "video_control"}, {"control", "play"}, {"video_id", 9}});
        QCOMPARE(
            display_log::containing(QStringLiteral("video control :: id not found :: 9")).size(),
            1);

        // Without "plugin_id" the lowest id is steered.
        Canvas *lowest = plugins()->find(2)->display();
        // Both tiles start from 9, a value no message here sets, so a changed speed and an
        // untouched one can be told apart.
        lowest->set_ptz_speed(9, 9);
        tile->set_ptz_speed(9, 9);
        js->mesg(QJsonObject{{"mesg_type", "ptz_control"}, {"action", "update"}});
        // An update without speeds sets 1.0 for pan and tilt and 0.5 for zoom; it does not keep
        // the old 9.
        QCOMPARE(lowest->get_pantilt_speed(), 1.0);
        QCOMPARE(lowest->get_zoom_speed(), 0.5);
        QCOMPARE(tile->get_pantilt_speed(), 9.0);
        js->mesg(QJsonObject{{"mesg_type", "ptz_control"},
                             {"action", "update"},
                             {"plugin_id", 4},
                             {"ptz_pantilt_speed", 2.5}});
        QCOMPARE(tile->get_pantilt_speed(), 2.5);

        // The view is shared, and no earlier test sends positions, so the flag must still be off
        // here.
        QVERIFY(!m_view->plugins_positioned_by_page());
        const QRect reference = js->reference_rect();
        // Fractions are cut, not rounded: left 10.7 becomes 10. The second entry names a plugin
        // that is not loaded, which must not stop the first from being applied.
        js->mesg(QJsonObject{
            {"mesg_type", "video_plugins_position"},
            {"video_plugins",
             QJsonArray{QJsonObject{
                            {"id", 4}, {"left", 10.7}, {"top", 5}, {"width", 200}, {"height", 100}},
                        QJsonObject{{"id", 77}, {"left", 1}}}}});
        QVERIFY(m_view->plugins_positioned_by_page());
        QCOMPARE(tile->geometry(), QRect(reference.x() + 10, reference.y() + 5, 200, 100));
        QCOMPARE(display_log::containing(QStringLiteral("video_plugins_position :: plugin")).size(),
                 1);
    }

    void snapshotUploadsStayOnTheDevice_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("sent");
        QTest::newRow("device path") << "/cgi-bin/upload.php?x=1" << true;
        QTest::newRow("other host") << "http://10.0.0.1/upload" << false;
        // placeholder
        QTest::newRow("network path") << "//10.0.0.1/upload" << false;
        // Refused as well, even though it names no host: the accepted form is a path from the
        // device's root.
        QTest::newRow("relative") << "upload.php" << false;
    }

    void snapshotUploadsStayOnTheDevice()
    {
        QFETCH(QString, uri);
        QFETCH(bool, sent);
        JsInterface *js = bridge();
        js->mesg(load_message(5, QStringLiteral("/live?id=5")));
        VideoPlugin *plugin = plugins()->find(5);
        // Attached before the message, because the signal comes within the call to mesg and is
        // counted right after it.
        QSignalSpy full(plugin, &VideoPlugin::snapshot_full);
        js->mesg(QJsonObject{{"mesg_type", "video_overlay_snapshot"},
                             {"snapshot_type", "full"},
                             {"video_id", 5},
                             {"snapshot_upload_uri", uri}});
        QCOMPARE(full.count(), sent ? 1 : 0);
        if (sent) {
            // The signal carries the session and the absolute address: the path and query from the
            // page, put behind the device's own base address.
            QCOMPARE(full.first().at(0).toString(), QStringLiteral("S1"));
            QCOMPARE(full.first().at(1).toString(),
                     m_server.baseUrl() + QStringLiteral("/cgi-bin/upload.php?x=1"));
            // A snapshot at tile size reaches the tile, which posts it to the device.
            js->mesg(QJsonObject{{"mesg_type", "video_overlay_snapshot"},
                                 {"video_id", 5},
                                 {"snapshot_upload_uri", uri}});
            // The tile posts at a time of its own, so the request is polled. It is looked up by
            // path, without the query x=1.
            QTRY_VERIFY_WITH_TIMEOUT(
                m_server.requestCount(QStringLiteral("/cgi-bin/upload.php")) >= 1, 10000);
            QCOMPARE(m_server.requests(QStringLiteral("/cgi-bin/upload.php")).first().method,
                     QByteArray("POST"));
        } else {
            QCOMPARE(display_log::containing(QStringLiteral("upload uri refused")).size(), 1);
        }
    }

    void loadsFollowTheWindowAndTheReloadTime_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("reload");
        QTest::addColumn<QString>("expected");
        // The reload time replaces the value of starttime as plain digits, without the
        // milliseconds: 10:00:05.123 becomes 100005. The other query items keep their place.
        QTest::newRow("playback start rewritten")
            << 9 << "/live?playback=1&starttime=20260101000000&id=9"
            << "2026-03-01 10:00:05.123"
            << "/live?playback=1&starttime=20260301100005&id=9";
        // An address without starttime does not get one added.
        QTest::newRow("no start item") << 9 << "/live?playback=1&id=9"
                                       << "2026-03-01 10:00:05.123"
                                       << "/live?playback=1&id=9";
        // A reload time that cannot be read leaves the address as the page sent it.
        QTest::newRow("time that does not parse") << 9 << "/live?playback=1&starttime=1&id=9"
                                                  << "soon"
                                                  << "/live?playback=1&starttime=1&id=9";
        // Loading id 666 empties the stored reload time, and its own address is not rewritten
        // either.
        QTest::newRow("666 clears the reload time") << 666 << "/live?playback=1&starttime=1&id=666"
                                                    << "2026-03-01 10:00:05.123"
                                                    << "/live?playback=1&starttime=1&id=666";
    }

    void loadsFollowTheWindowAndTheReloadTime()
    {
        QFETCH(int, id);
        QFETCH(QString, url);
        QFETCH(QString, reload);
        QFETCH(QString, expected);
        plugins()->set_reload_timestamp(reload);
        // Hidden only around the load. The tile must stay invisible even though the window counts
        // as visible again when the checks run.
        m_view->set_window_hidden(true);
        bridge()->mesg(load_message(id, url));
        m_view->set_window_hidden(false);
        VideoPlugin *plugin = plugins()->find(id);
        QVERIFY(plugin);
        QCOMPARE(plugin->url(), expected);
        QCOMPARE(plugin->display()->get_request(), expected);
        QVERIFY(!plugin->display()->isVisible());
        QCOMPARE(display_log::containing(QStringLiteral("parent not visible")).size(), 1);
        if (id == 666)
            QVERIFY(plugins()->reload_timestamp().isEmpty());
        // The controller outlives the row, and a time left in it would rewrite playback addresses
        // of later loads.
        plugins()->set_reload_timestamp(QString());
    }

    void badMessagesLogAndDoNothing()
    {
        JsInterface *js = bridge();
        // Counts messages to the page; none of the malformed messages may produce one.
        QSignalSpy replies(js, &JsInterface::signalmesg);
        js->mesg(QJsonObject{});
        js->mesg(QJsonObject{{"mesg_type", 5}});
        js->mesg(QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", "x"}});
        // The download question, cancelled: nothing starts and nothing answers the page.
        shell_test::answer_next_dialog([](QWidget *modal) { modal->close(); });
        js->mesg(QJsonObject{{"mesg_type", "archive_download"}});
        js->mesg(QJsonObject{{"mesg_type", "no_such_type"}});
        QCOMPARE(display_log::containing(QStringLiteral("Unknown type no_such_type")).size(), 1);
        // Together with the line above this shows that the earlier messages, with no type or a
        // number as type, are not logged as unknown types.
        QCOMPARE(display_log::containing(QStringLiteral("Unknown type")).size(), 1);
        QCOMPARE(replies.count(), 0);
        QCOMPARE(plugins()->count(), 0);

        // A view outside any tab widget gets no tile, and the plugin is not left behind.
        WebView lone(false, QStringLiteral("S9"), nullptr, false);
        // Declared after the view it works on, so it is destroyed first.
        JsInterface loneBridge(&lone);
        loneBridge.mesg(load_message(6, QStringLiteral("/live?id=6")));
        QCOMPARE(display_log::containing(QStringLiteral("no reference rectangle")).size(), 1);
    }

    void fullScreenSwapsToTheBestStream_data()
    {
        QTest::addColumn<QString>("best");
        QTest::addColumn<bool>("swaps");
        QTest::newRow("best stream shows") << "/best?id=7" << true;
        QTest::newRow("silent best stream") << "/silent?id=7" << false;
    }

    // Plays a tile, sends it to full screen and follows the second plugin, the shadow, that loads
    // the best stream. If that one shows a picture it takes over; if not, it is dropped and the
    // first tile stays in full screen.
    void fullScreenSwapsToTheBestStream()
    {
        QFETCH(QString, best);
        QFETCH(bool, swaps);
        JsInterface *js = bridge();
        QJsonObject m = load_message(7, QStringLiteral("/live?id=7"));
        m.insert(QStringLiteral("best_videostream_url"), best);
        js->mesg(m);
        VideoPlugin *sd = plugins()->find(7);
        Canvas *sd_tile = sd->display();
        // The ordinary stream has to be showing before the switch, so that the swap starts from a
        // running tile.
        QTRY_VERIFY_WITH_TIMEOUT(sd_tile->is_first_frame_shown(), kWaitMs);
        // State first, then the signal: the signal starts the shadow, and has_fullscreen_plugin is
        // checked right afterwards.
        sd_tile->set_fullscreen(true);
        emit sd_tile->entered_fullscreen();
        QVERIFY(plugins()->hd_shadow(7));
        QVERIFY(plugins()->has_fullscreen_plugin());
        // The shadow is deleted behind the test's back; the null pointer is how its end is
        // noticed.
        QPointer<VideoPlugin> shadow = plugins()->hd_shadow(7);
        if (swaps) {
            QTRY_VERIFY_WITH_TIMEOUT(!sd_tile->isVisible(), kWaitMs);
            QVERIFY(!sd_tile->is_fullscreen());
            QVERIFY(shadow && shadow->display()->is_first_frame_shown());
            // Leaving full screen on the shadow removes it and brings the ordinary tile back.
            emit shadow->display()->exited_fullscreen();
            QTRY_VERIFY_WITH_TIMEOUT(shadow.isNull(), kWaitMs);
            QVERIFY(sd_tile->isVisible());
        } else {
            QElapsedTimer timer;
            timer.start();
            QTRY_VERIFY_WITH_TIMEOUT(shadow.isNull(), kWaitMs);
            // A lower bound that tells a real time limit from a shadow dropped at once. The clock
            // starts after the shadow was created, so it measures slightly less than the shadow's
            // life.
            QVERIFY(timer.elapsed() >= 2500);
            QVERIFY(sd_tile->is_fullscreen());
            QCOMPARE(display_log::containing(QStringLiteral("best stream timeout")).size(), 1);
        }
        QVERIFY(!plugins()->hd_shadow(7));
    }
};

QTEST_MAIN(tst_jsinterface)
#include "tst_jsinterface.moc"
