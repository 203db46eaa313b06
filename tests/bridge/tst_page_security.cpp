// Hostile pages against a device tab of a real main window: a device and a foreign site of the
// test's own on 127.0.0.1, the foreign page trying the bridge and the device's session.

#include "bridge/jsinterface.h"
#include "bridge/plugincontroller.h"
#include "core/http_singleton.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/shellhosts.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"
#include "tests/shell/recorded_log.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_http_server.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

// Opens device tabs on pages from three local servers and checks who gets the bridge and the
// session: the device's own pages do, pages of other sites do not. A test steers its tab by page
// script, bridge messages or mouse clicks, then reads the outcome from the requests the servers
// recorded, the values held by the view and the signals of the bridge. The foreign page posts what
// it found to its own server, and tests wait for that report before judging it, so silence does
// not count as success. Window and servers last for the whole run, while tabs and recorded
// requests are cleared between rows.
static shell_test::Environment environment;

namespace {

constexpr int kWaitMs = 20000;
// Written into the device page and later searched for in recorded requests, so no other text of
// the fixtures may contain it.
const QByteArray kSession = "S1";

// Builds a page of the device that publishes its session and connects to the bridge. The links are
// placed at fixed pixels because a test clicks them by position: foreign covers y from 0 to 80,
// same covers y from 140 to 220.
QByteArray device_page(quint16 port, const QByteArray &foreign, const QByteArray &body)
{
    const QByteArray session = R"({"sessionid":")" + kSession +
                               R"(","server_address":"127.0.0.1","server_proto":"http",)"
                               R"("server_port":")" +
                               QByteArray::number(port) + R"("})";
    // A channel can come up without the JsInterface object, so bridgeReady takes the truth value
    // of window.bridge and stays false in that case. Messages from the bridge gather in
    // window.heard, where tests look for them by type.
    return "<html><head><title>Device</title><script src=\"/qwebchannel.js\"></script><script>"
           "var ztusersession = '" +
           session +
           "';"
           "window.bridgeReady = false;"
           "window.heard = [];"
           "new QWebChannel(qt.webChannelTransport, function(channel) {"
           "  window.bridge = channel.objects.JsInterface;"
           "  window.bridgeReady = !!window.bridge;"
           "  if (window.bridge)"
           "    window.bridge.signalmesg.connect(function(m) { window.heard.push(m); });"
           "});"
           "</script></head><body style=\"margin:0\">"
           "<a id=\"foreign\" href=\"" +
           foreign +
           "/landing.html\" style=\"position:absolute;left:0;top:0;width:240px;height:80px;"
           "display:block\">foreign</a>"
           "<a id=\"same\" href=\"/cam.php?id=3\" style=\"position:absolute;left:0;top:140px;"
           "width:240px;height:80px;display:block\">same</a>" +
           body + "</body></html>";
}

// Tries what a page that got the bridge could do, and reports to its own site what it found.
// The channel script comes from the site, or written into the page so that it asks at once.
QByteArray hostile_page(const QByteArray &inlineChannel = {})
{
    // With the script inline no further request is needed, and the page can open its channel as
    // soon as the parser gets there. Otherwise the script is fetched from the page's own site
    // first.
    const QByteArray channel = inlineChannel.isEmpty()
                                   ? QByteArray("<script src=\"/qwebchannel.js\"></script>")
                                   : "<script>" + inlineChannel + "</script>";
    // Reports on both paths: at once when there is no transport, or with the names of the
    // channel's objects after the handshake. That report goes out before any use of the bridge, so
    // it is the first one even if the bridge were present. The image at the end keeps the load
    // from finishing while its request stays unanswered.
    return "<html><head><title>Foreign</title>" + channel +
           "<script>"
           "function report(o) { var x = new XMLHttpRequest(); x.open('POST', '/report', true);"
           "  x.send(JSON.stringify(o)); }"
           "if (typeof qt === 'undefined' || !qt.webChannelTransport) {"
           "  report({transport: false, objects: []});"
           "} else {"
           "  new QWebChannel(qt.webChannelTransport, function(channel) {"
           "    var bridge = channel.objects.JsInterface;"
           "    report({transport: true, objects: Object.keys(channel.objects)});"
           "    if (!bridge) return;"
           "    bridge.signalmesg.connect(function(m) { report({heard: m}); });"
           "    bridge.mesg({mesg_type: 'active_session_windows'});"
           "    bridge.mesg({mesg_type: 'audio_recording', action: 'start'});"
           "  });"
           "}"
           "</script></head><body>foreign<img src=\"/slow.png\"></body></html>";
}

// Looks for the session as plain bytes in the target, the body and the header values, which covers
// a query item as well as a cookie.
bool mentions_session(const RecordedRequest &request)
{
    if (request.target.contains(kSession) || request.body.contains(kSession))
        return true;
    for (const auto &header : request.headers)
        if (header.second.contains(kSession))
            return true;
    return false;
}

} // namespace

// Tab 0 is a plain widget that stays for the whole run; tabs from 1 upward belong to the running
// row. Rows come from the _data slots, which Qt Test calls after initTestCase, so they can already
// use the servers' addresses.
class tst_page_security : public QObject
{
    Q_OBJECT

private:
    // The servers share a host and differ by port, so to the browser each is an origin of its own.
    TestHttpServer m_device;
    TestHttpServer m_foreign;
    TestHttpServer m_moved; // the device's own host, another port
    QByteArray m_channelScript;
    std::unique_ptr<MainWindow> m_window;
    // Set anew by each test that opens a tab, and null once that tab's view is destroyed.
    QPointer<WebView> m_view;

    JsInterface *bridge() const { return qobject_cast<JsInterface *>(m_view->js_interface()); }
    PluginController *plugins() const
    {
        return dynamic_cast<PluginController *>(m_view->plugin_controller());
    }

    // Returns the script's value, or an invalid QVariant when no answer comes in time. That one
    // converts to false, so polling code reads it as "not yet".
    QVariant evaluate(const QString &script)
    {
        QVariant result;
        bool done = false;
        m_view->page()->runJavaScript(script, 0, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        QElapsedTimer timer;
        timer.start();
        while (!done && timer.elapsed() < kWaitMs)
            QTest::qWait(10);
        return result;
    }

    // Polls the page until its bridge is up. Comparing with === true makes a page that has not set
    // the variable count as not ready. The limit is tested between rounds, and one evaluate may
    // itself wait for kWaitMs, so a page that does not answer can take about twice that time.
    bool wait_bridge_ready()
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kWaitMs) {
            if (evaluate(QStringLiteral("window.bridgeReady === true")).toBool())
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // A device tab the way the connection page opens one, its page loaded and its bridge up.
    bool open_device_tab(const QString &path)
    {
        // Opening through the window makes the new view the active one, which is where the test
        // picks it up.
        m_window->setBrowser(m_device.baseUrl(), m_device.url(path).toString(), false);
        m_view = m_window->tabWidget()->activeWebView();
        if (!m_view)
            return false;
        QElapsedTimer timer;
        timer.start();
        // Session and bridge arrive independently of each other, so each has its own wait. Running
        // out of time here is not an error yet; the return value decides.
        while (m_view->session_id() != QLatin1String(kSession) && timer.elapsed() < kWaitMs)
            QTest::qWait(20);
        const bool ready = wait_bridge_ready();
        // Tells in the test output which half is missing, as the caller learns no more than false.
        if (m_view->session_id() != QLatin1String(kSession) || !ready)
            qWarning() << "device tab not ready :: session" << m_view->session_id() << "bridge"
                       << ready << m_view->url();
        return m_view->session_id() == QLatin1String(kSession) && ready;
    }

    // Takes the earliest report, the one with "transport" and "objects"; reports about heard
    // messages would come after it. Gives an empty object when there is none, so callers wait for
    // a report first.
    QJsonObject first_report() const
    {
        const QList<RecordedRequest> reports = m_foreign.requests(QStringLiteral("/report"));
        return reports.isEmpty() ? QJsonObject()
                                 : QJsonDocument::fromJson(reports.first().body).object();
    }

    // The web engine view renders and takes mouse input in an inner widget that it names as its
    // focus proxy. A click sent to the view itself would not reach the page.
    QWidget *render_widget() const
    {
        return m_view->focusProxy() ? m_view->focusProxy() : m_view.data();
    }

private slots:
    // Listening comes before the pages are built, because their text contains ports and addresses
    // of the servers. The service factories are set before the window, so that every tab opened
    // later gets its bridge and plugins from them.
    void initTestCase()
    {
        QFile js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QVERIFY(js.open(QIODevice::ReadOnly));
        const QByteArray script = js.readAll();
        m_channelScript = script;
        for (TestHttpServer *server : {&m_device, &m_foreign, &m_moved}) {
            server->route(QStringLiteral("/qwebchannel.js"),
                          TestReply::text(script, 200, "application/javascript"));
            QVERIFY(server->listen());
        }
        const QByteArray foreign = m_foreign.baseUrl().toUtf8();
        m_device.route(
            QStringLiteral("/index.php"),
            TestReply::text(device_page(m_device.port(), foreign, {}), 200, "text/html"));
        // The frame sits 300 pixels down, below both links, and does not cover them.
        m_device.route(QStringLiteral("/framed.php"),
                       TestReply::text(device_page(m_device.port(), foreign,
                                                   "<iframe style=\"position:absolute;top:300px\" "
                                                   "src=\"" +
                                                       foreign + "/frame.html\"></iframe>"),
                                       200, "text/html"));
        // The tab asks the device for this address and is sent on by the answer, so the navigation
        // begins on the device and ends on the foreign site.
        m_device.route(QStringLiteral("/go"), TestReply::redirect(foreign + "/hostile.html"));
        m_device.route(QStringLiteral("/cam.php"),
                       TestReply::text("<html><body>camera</body></html>", 200, "text/html"));
        m_device.route(QStringLiteral("/bin/ztredirect.php"),
                       TestReply::text("<html><body>redirected</body></html>", 200, "text/html"));
        m_device.setDefaultReply(TestReply::text("ok"));
        m_foreign.route(QStringLiteral("/hostile.html"),
                        TestReply::text(hostile_page(), 200, "text/html"));
        // In a frame it lets its parent finish loading.
        m_foreign.route(QStringLiteral("/frame.html"),
                        TestReply::text(hostile_page().replace("<img src=\"/slow.png\">", ""), 200,
                                        "text/html"));
        m_foreign.route(QStringLiteral("/landing.html"),
                        TestReply::text("<html><body>landing</body></html>", 200, "text/html"));
        // Left without an answer, this image holds the foreign page's load open while the test
        // makes its checks.
        m_foreign.route(QStringLiteral("/slow.png"), TestReply::noReply());
        m_foreign.route(QStringLiteral("/hostile-inline.html"),
                        TestReply::text(hostile_page(script), 200, "text/html"));
        // /report has no route of its own and gets this answer; the request is recorded all the
        // same.
        m_foreign.setDefaultReply(TestReply::text("ok"));
        // Navigations that never replace the page: an empty answer, a file to save.
        for (TestHttpServer *server : {&m_device, &m_foreign}) {
            // Status 204 has no content, so the browser stays on the page it shows.
            server->route(QStringLiteral("/nocontent"), TestReply::text({}, 204));
            TestReply file =
                TestReply::text(QByteArray(4096, 'x'), 200, "application/octet-stream");
            // The attachment header turns the navigation into a download, which also leaves the
            // current page in place.
            file.headers.append(qMakePair(QByteArray("Content-Disposition"),
                                          QByteArray("attachment; filename=\"clip.bin\"")));
            server->route(QStringLiteral("/clip.bin"), file);
        }
        // Stream address for a tile that should stay at connecting.
        m_device.route(QStringLiteral("/silent"), TestReply::stall());
        // A device whose start page lives on another port of its host, and one whose start page
        // sends the tab to another host.
        m_moved.route(QStringLiteral("/index.php"),
                      TestReply::text(device_page(m_moved.port(), foreign, {}), 200, "text/html"));
        // Same host, other port: this redirect must be followed with the bridge intact.
        m_device.route(QStringLiteral("/start-moved"),
                       TestReply::redirect(m_moved.url(QStringLiteral("/index.php")).toEncoded()));
        m_device.route(QStringLiteral("/start-elsewhere"),
                       TestReply::redirect("http://localhost:" +
                                           QByteArray::number(m_foreign.port()) + "/hostile.html"));

        Http_singleton::instance()->set_up_to_date(true);
        ShellServices &services = shell_services();
        services.make_js_interface = [](WebView *view) -> QObject * {
            return new JsInterface(view);
        };
        services.make_plugin_controller = [](WebView *) -> PagePlugins * {
            return new PluginController;
        };
        // Both lambdas look up m_window when called, so they can be set before the window is made.
        services.main_window = [this]() { return m_window.get(); };
        services.main_windows = [this]() { return QList<MainWindow *>{m_window.get()}; };
        services.make_session_handler = &make_tab_session_commands;
        m_window = std::make_unique<MainWindow>();
        // Tab 0 is the connection page, which holds no view.
        m_window->tabWidget()->insertTab(0, new QWidget, QStringLiteral("connection"));
        // Large enough to show both links, since the clicks go to fixed points down to y = 180.
        // The wait for exposure makes sure that the window is on screen before a click is sent.
        m_window->resize(900, 700);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // The window and its views go while the services are still set; only then are the lambdas that
    // hold this test object dropped.
    void cleanupTestCase()
    {
        m_window.reset();
        shell_services() = ShellServices();
    }

    // Counts such as "at least one report" must refer to the current row, so requests of earlier
    // rows are forgotten on all three servers.
    void init()
    {
        m_device.clearRequests();
        m_foreign.clearRequests();
        m_moved.clearRequests();
    }

    void cleanup()
    {
        // Open loads of the foreign page end with their tab.
        TabWidget *tabs = m_window->tabWidget();
        // Runs from the last tab down, because closing one shifts those behind it. It stops at 1
        // and so keeps the connection page.
        for (int i = tabs->count() - 1; i >= 1; --i)
            tabs->closeTab(i);
        // Carries out pending deleteLater calls now, so that views closed this way are destroyed
        // before the next row and not at some later turn of the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Requests that were left unanswered, such as the one for /slow.png, would otherwise keep
        // their connections.
        m_foreign.closeAllConnections();
        m_device.closeAllConnections();
    }

    void foreignPageGetsNoBridgeNorSession_data()
    {
        QTest::addColumn<QString>("devicePath");
        QTest::addColumn<QString>("script"); // run in the device page; empty: none
        // placeholder
        QTest::addColumn<bool>("leavesDevice");
        QTest::newRow("page script sends the tab to a foreign page")
            << "/index.php"
            << "location.href = '" + m_foreign.baseUrl() + "/hostile.html';" << true;
        // The script names an address of the device; the foreign address appears only in the
        // server's answer.
        QTest::newRow("device answer redirects to a foreign page")
            << "/index.php"
            << "location.href = '/go';" << true;
        // Its channel asks the moment the document exists, before the address changes.
        QTest::newRow("page script sends the tab to a foreign page asking at once")
            << "/index.php"
            << "location.href = '" + m_foreign.baseUrl() + "/hostile-inline.html';" << true;
        QTest::newRow("foreign frame in a device page") << "/framed.php" << QString() << false;
        QTest::newRow("foreign page a device page opens with window.open")
            << "/index.php"
            << "window.open('" + m_foreign.baseUrl() + "/hostile.html');" << false;
    }

    void foreignPageGetsNoBridgeNorSession()
    {
        QFETCH(QString, devicePath);
        QFETCH(QString, script);
        QFETCH(bool, leavesDevice);
        QVERIFY(open_device_tab(devicePath));
        QVERIFY(bridge());
        // Drops requests made while the tab was opening. The foreign server's list is kept, since
        // the framed page may have sent its report by now.
        m_device.clearRequests();
        // Watches the bridge from before the navigation, so an answer given at any moment of it is
        // counted.
        QSignalSpy told(bridge(), &JsInterface::signalmesg);
        if (!script.isEmpty())
            evaluate(script);

        QTRY_VERIFY_WITH_TIMEOUT(m_foreign.requestCount(QStringLiteral("/report")) >= 1, kWaitMs);
        const QJsonObject report = first_report();
        // Passes both when the page had no transport and when its channel came up without this
        // object. The whole report is printed on failure.
        QVERIFY2(!report.value(QStringLiteral("objects"))
                      .toArray()
                      .contains(QStringLiteral("JsInterface")),
                 QJsonDocument(report).toJson().constData());
        if (leavesDevice) {
            // The foreign page holds its load open: the values of the device page are gone all
            // the same, and a call that reaches the bridge now is refused.
            QCOMPARE(m_view->session_id(), QString());
            QCOMPARE(m_view->server_address(), QString());
            // Calls the bridge from C++, as if a message of the device page had been delivered
            // late.
            bridge()->mesg(
                QJsonDocument::fromJson(R"({"mesg_type":"active_session_windows"})").object());
            bridge()->mesg(
                QJsonDocument::fromJson(R"({"mesg_type":"audio_recording","action":"start"})")
                    .object());
        }
        // A recorder would show that audio_recording was carried out, and a signal that
        // active_session_windows was answered. In rows that stay on the device nobody asks, so
        // both must hold there too.
        QVERIFY(!plugins()->audio_recorder());
        QCOMPARE(told.size(), 0);
        for (const RecordedRequest &request : m_foreign.requests())
            QVERIFY2(!mentions_session(request), request.target.constData());
        // The device's requests are searched as well: after the tab was open, none of them should
        // carry the session in its text.
        for (const RecordedRequest &request : m_device.requests())
            QVERIFY2(!mentions_session(request), request.target.constData());

        if (leavesDevice) {
            // Back on the device, its page has its bridge and its session again.
            m_view->load(m_device.url(devicePath));
            QVERIFY(wait_bridge_ready());
            QTRY_COMPARE_WITH_TIMEOUT(m_view->session_id(), QLatin1String(kSession), kWaitMs);
            bridge()->mesg(
                QJsonDocument::fromJson(R"({"mesg_type":"active_session_windows"})").object());
            // The spy was attached before the tab left the device, so a signal counted here also
            // shows that the same bridge object is back in use.
            QTRY_VERIFY_WITH_TIMEOUT(told.size() >= 1, kWaitMs);
        }
    }

    // Buttons and modifiers travel as int to keep the columns to plain types. The link column
    // holds the element ids from device_page, and redirected tells whether the new tab has to go
    // through the device's redirect page.
    void newTabClickSendsSessionOnlyToTheDevice_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("redirected");
        QTest::newRow("middle click, foreign link")
            << int(Qt::MiddleButton) << int(Qt::NoModifier) << "foreign" << false;
        QTest::newRow("ctrl click, foreign link")
            << int(Qt::LeftButton) << int(Qt::ControlModifier) << "foreign" << false;
        QTest::newRow("middle click, device link")
            << int(Qt::MiddleButton) << int(Qt::NoModifier) << "same" << true;
        QTest::newRow("ctrl click, device link")
            << int(Qt::LeftButton) << int(Qt::ControlModifier) << "same" << true;
    }

    void newTabClickSendsSessionOnlyToTheDevice()
    {
        QFETCH(int, button);
        QFETCH(int, modifiers);
        QFETCH(QString, link);
        QFETCH(bool, redirected);
        QVERIFY(open_device_tab(QStringLiteral("/index.php")));
        // Forgets the opening of the tab, so the counts below cover what the click caused.
        m_device.clearRequests();
        TabWidget *tabs = m_window->tabWidget();
        const int before = tabs->count();
        // x = 100 lies within both links, which are 240 wide; y = 40 falls into the foreign link
        // (0 to 80) and y = 180 into the device link (140 to 220).
        const QPoint at = link == QLatin1String("foreign") ? QPoint(100, 40) : QPoint(100, 180);
        QTest::mouseClick(render_widget(), Qt::MouseButton(button),
                          Qt::KeyboardModifiers(modifiers), at);
        QTRY_COMPARE_WITH_TIMEOUT(tabs->count(), before + 1, kWaitMs);

        if (redirected) {
            QTRY_COMPARE_WITH_TIMEOUT(m_device.requestCount(QStringLiteral("/bin/ztredirect.php")),
                                      1, kWaitMs);
            const RecordedRequest request =
                m_device.requests(QStringLiteral("/bin/ztredirect.php")).constFirst();
            // A link to the device opens by way of the redirect page, which receives the session
            // as a query item.
            QCOMPARE(request.query.queryItemValue(QStringLiteral("PHPSESSID")),
                     QLatin1String(kSession));
            // The target travels in Base64, so its own "?" and "=" do not mix with the outer
            // query. It is path and query only, without the host.
            QCOMPARE(QByteArray::fromBase64(
                         request.query.queryItemValue(QStringLiteral("REDIRECTION")).toLatin1()),
                     QByteArray("/cam.php?id=3"));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_foreign.requestCount(QStringLiteral("/landing.html")), 1,
                                      kWaitMs);
            auto *opened = tabs->webViewAt(tabs->count() - 1);
            QVERIFY(opened);
            // The session is checked after the load has ended, as a value set during the load
            // would be missed by an earlier look.
            QTRY_VERIFY_WITH_TIMEOUT(opened->load_progress() == 100, kWaitMs);
            QCOMPARE(opened->session_id(), QString());
            QCOMPARE(opened->need_redirect(), false);
            // Neither server may have been asked for the redirect page: a foreign link is opened
            // directly.
            QCOMPARE(m_foreign.requestCount(QStringLiteral("/bin/ztredirect.php")), 0);
            QCOMPARE(m_device.requestCount(QStringLiteral("/bin/ztredirect.php")), 0);
            for (const RecordedRequest &request : m_foreign.requests())
                QVERIFY2(!mentions_session(request), request.target.constData());
        }
    }
    void redirectionTabBelongsToTheOpenersDevice_data()
    {
        QTest::addColumn<bool>("foreign");
        QTest::newRow("foreign page") << true;
        QTest::newRow("page of the device") << false;
    }

    // "http_redirection" with no browser opens a tab of its own profile: only the opener's device
    // reaches the bridge there, never the page it was asked to show.
    void redirectionTabBelongsToTheOpenersDevice()
    {
        QFETCH(bool, foreign);
        QVERIFY(open_device_tab(QStringLiteral("/index.php")));
        TabWidget *tabs = m_window->tabWidget();
        const int before = tabs->count();
        // Each target produces a report on the foreign server: hostile.html sends its own, and
        // framed.php contains the frame that sends one. The wait below therefore works for both
        // rows.
        const QString target = foreign ? m_foreign.baseUrl() + QStringLiteral("/hostile.html")
                                       : m_device.baseUrl() + QStringLiteral("/framed.php");
        evaluate(QStringLiteral("bridge.mesg({mesg_type: 'http_redirection', browser: '', "
                                "http_uri: '%1'})")
                     .arg(target));
        QTRY_COMPARE_WITH_TIMEOUT(tabs->count(), before + 1, kWaitMs);
        QPointer<WebView> opened = tabs->webViewAt(tabs->count() - 1);
        QVERIFY(opened);

        // Both pages report what their channel holds: the foreign one itself, the device's frame.
        QTRY_VERIFY_WITH_TIMEOUT(m_foreign.requestCount(QStringLiteral("/report")) >= 1, kWaitMs);
        const QJsonObject report = first_report();
        QVERIFY2(!report.value(QStringLiteral("objects"))
                      .toArray()
                      .contains(QStringLiteral("JsInterface")),
                 QJsonDocument(report).toJson().constData());
        // The new tab takes its device from the tab that opened it, even when the page it shows is
        // from another site.
        QCOMPARE(opened->device(), m_view->device());
        auto *opened_plugins = dynamic_cast<PluginController *>(opened->plugin_controller());
        QVERIFY(opened_plugins);
        QVERIFY(!opened_plugins->audio_recorder());
        QVERIFY(!plugins()->audio_recorder());
        if (!foreign) {
            // The device's own page in that tab has the bridge (and no session: a fresh profile).
            QTRY_VERIFY_WITH_TIMEOUT(opened->load_progress() == 100, kWaitMs);
            QVariant ready;
            // At most 20000 / 50 = 400 rounds with a pause of 50 ms, about 20 s plus the time of
            // the scripts. The poll is written out because evaluate works on m_view and not on the
            // opened tab.
            for (int i = 0; i < kWaitMs / 50 && !ready.toBool(); ++i) {
                bool done = false;
                opened->page()->runJavaScript(QStringLiteral("window.bridgeReady === true"), 0,
                                              [&](const QVariant &v) {
                                                  ready = v;
                                                  done = true;
                                              });
                // The callback writes to done by reference, so a round has to wait for its answer
                // before that variable goes out of scope.
                QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
                if (!ready.toBool())
                    QTest::qWait(50);
            }
            QVERIFY(ready.toBool());
        }
        for (TestHttpServer *server : {&m_device, &m_foreign}) {
            for (const RecordedRequest &request : server->requests()) {
                QVERIFY2(!request.body.contains("apicheck") && !request.target.contains("apicheck"),
                         request.target.constData());
                // The device may see its own session; in the foreign row the other server must
                // not.
                if (foreign)
                    QVERIFY2(server == &m_device || !mentions_session(request),
                             request.target.constData());
            }
        }
    }

    // The rows cover two ways for a navigation to end without a new document, a 204 answer and a
    // download, and one of them on the device's own site as well.
    void navigationThatNeverCommitsKeepsThePageHearing_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("foreign link answering 204") << m_foreign.baseUrl() + "/nocontent";
        QTest::newRow("download link on another host") << m_foreign.baseUrl() + "/clip.bin";
        QTest::newRow("device link answering 204") << m_device.baseUrl() + "/nocontent";
    }

    // The device's page stays when the tab's navigation ends without a new document: it keeps
    // its session values, the bridge's answers and its tiles' messages.
    void navigationThatNeverCommitsKeepsThePageHearing()
    {
        QFETCH(QString, link);
        QVERIFY(open_device_tab(QStringLiteral("/index.php")));
        const QUrl deviceUrl = m_view->url();
        // Attached after the first page is up and before the click, so it counts the end of this
        // navigation.
        QSignalSpy finished(m_view.data(), &QWebEngineView::loadFinished);
        const QString path = QUrl(link).path();
        // The row gives just an address; its beginning tells which server will record the request.
        TestHttpServer &server = link.startsWith(m_foreign.baseUrl()) ? m_foreign : m_device;
        const int asked = server.requestCount(path);
        // Clicks a link made by script, so the navigation starts from the page itself, as it would
        // for a user.
        evaluate(QStringLiteral("var a = document.createElement('a'); a.href = '%1';"
                                "document.body.appendChild(a); a.click();")
                     .arg(link));
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(path) > asked, kWaitMs);
        // loadFinished also comes for a load that ends without a page, so its arrival is awaited
        // and its result not looked at.
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 1, kWaitMs);
        QCOMPARE(m_view->url(), deviceUrl);
        QCOMPARE(m_view->session_id(), QLatin1String(kSession));

        evaluate(QStringLiteral("bridge.mesg({mesg_type: 'active_session_windows'})"));
        // The answer is sought in the page, not in a C++ spy, because the point is that the page
        // still hears the bridge.
        QTRY_VERIFY_WITH_TIMEOUT(
            evaluate(QStringLiteral("window.heard.some(function(m) {"
                                    "  return m.mesg_type === 'active_session_windows'; })"))
                .toBool(),
            kWaitMs);
        // A tile the page opens now reports to it (its stream never answers: it is connecting).
        evaluate(QStringLiteral("bridge.mesg({mesg_type: 'video_overlay_load', video_id: 7, "
                                "url: '/silent', ip: '127.0.0.1', proto: 'http', videoport: %1, "
                                "codec: 'h264', videobuffer: 300, width: 320, height: 180, "
                                "left: 10, top: 20, zttextoverlay: 'normal'})")
                     .arg(m_device.port()));
        QTRY_VERIFY_WITH_TIMEOUT(plugins()->contains(7), kWaitMs);
        // Matched by type and id, so messages of other kinds or about other tiles do not satisfy
        // the wait.
        QTRY_VERIFY_WITH_TIMEOUT(
            evaluate(QStringLiteral("window.heard.some(function(m) {"
                                    "  return m.mesg_type === 'plugin_message' && "
                                    "m.video_id === 7; })"))
                .toBool(),
            kWaitMs);
        // The stream does not end by itself, so the tile is removed here before the tab is closed.
        m_view->unload_video_plugins();
    }

    void firstPageMovedOnItsHostKeepsTheBridge_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("moved");
        // The first row keeps the host and changes the port; the second changes the host name,
        // which must cost the page its bridge.
        QTest::newRow("another port of the device's host") << "/start-moved" << true;
        QTest::newRow("another host") << "/start-elsewhere" << false;
    }

    // The connection test approved the device's address; its start page answers with a redirect.
    void firstPageMovedOnItsHostKeepsTheBridge()
    {
        QFETCH(QString, start);
        QFETCH(bool, moved);
        // Created before the tab, because the line about the moved device is logged while the
        // first page loads.
        RecordedLog logged;
        // open_device_tab is not used, since the second row gets neither session nor bridge and
        // would sit through both of its waits.
        m_window->setBrowser(m_device.baseUrl(), m_device.url(start).toString(), false);
        m_view = m_window->tabWidget()->activeWebView();
        QVERIFY(m_view);
        if (moved) {
            QVERIFY(wait_bridge_ready());
            QTRY_COMPARE_WITH_TIMEOUT(m_view->session_id(), QLatin1String(kSession), kWaitMs);
            // The view adopts the new port as its device. The page names the same port in its
            // session, so device and server_port agree.
            QCOMPARE(m_view->device(), QUrl(m_moved.baseUrl()));
            QCOMPARE(m_view->server_port(), QString::number(m_moved.port()));
            const QStringList told_moved =
                RecordedLog::lines().filter(QStringLiteral("device moved by its first page"));
            // One redirect must give exactly one such line, and the next check fixes its INFO
            // level and its prefix.
            QCOMPARE(told_moved.size(), 1);
            QVERIFY(told_moved.first().contains(
                QStringLiteral("[INFO] Web View :: device moved by its first page :: ")));
            QSignalSpy told(bridge(), &JsInterface::signalmesg);
            evaluate(QStringLiteral("bridge.mesg({mesg_type: 'active_session_windows'})"));
            QTRY_VERIFY_WITH_TIMEOUT(told.size() >= 1, kWaitMs);
        } else {
            // The foreign page's report marks the moment when its script has run and the outcome
            // can be judged.
            QTRY_VERIFY_WITH_TIMEOUT(m_foreign.requestCount(QStringLiteral("/report")) >= 1,
                                     kWaitMs);
            const QJsonObject report = first_report();
            QVERIFY2(!report.value(QStringLiteral("objects"))
                          .toArray()
                          .contains(QStringLiteral("JsInterface")),
                     QJsonDocument(report).toJson().constData());
            // After a redirect to another host the view keeps the approved address as its device,
            // takes over no session and logs no move.
            QCOMPARE(m_view->device(), QUrl(m_device.baseUrl()));
            QCOMPARE(m_view->session_id(), QString());
            QVERIFY(RecordedLog::lines().filter(QStringLiteral("device moved")).isEmpty());
        }
    }
};

QTEST_MAIN(tst_page_security)
#include "tst_page_security.moc"
