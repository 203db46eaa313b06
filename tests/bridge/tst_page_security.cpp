// Hostile pages against a device tab of a real main window: a device and a foreign site of the
// test's own on 127.0.0.1, the foreign page trying the bridge and the device's session.

#include "bridge/jsinterface.h"
#include "bridge/plugincontroller.h"
#include "core/http_singleton.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_http_server.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

static shell_test::Environment environment;

namespace {

constexpr int kWaitMs = 20000;
const QByteArray kSession = "S1";

QByteArray device_page(quint16 port, const QByteArray &foreign, const QByteArray &body)
{
    const QByteArray session = R"({"sessionid":")" + kSession +
                               R"(","server_address":"127.0.0.1","server_proto":"http",)"
                               R"("server_port":")" +
                               QByteArray::number(port) + R"("})";
    return "<html><head><title>Device</title><script src=\"/qwebchannel.js\"></script><script>"
           "var ztusersession = '" +
           session +
           "';"
           "window.bridgeReady = false;"
           "new QWebChannel(qt.webChannelTransport, function(channel) {"
           "  window.bridge = channel.objects.JsInterface;"
           "  window.bridgeReady = !!window.bridge;"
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
QByteArray hostile_page()
{
    return "<html><head><title>Foreign</title><script src=\"/qwebchannel.js\"></script><script>"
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

class tst_page_security : public QObject
{
    Q_OBJECT

private:
    TestHttpServer m_device;
    TestHttpServer m_foreign;
    std::unique_ptr<MainWindow> m_window;
    QPointer<WebView> m_view;

    JsInterface *bridge() const { return qobject_cast<JsInterface *>(m_view->js_interface()); }
    PluginController *plugins() const
    {
        return dynamic_cast<PluginController *>(m_view->plugin_controller());
    }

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
        m_window->setBrowser(m_device.baseUrl(), m_device.url(path).toString(), false);
        m_view = m_window->tabWidget()->activeWebView();
        if (!m_view)
            return false;
        QElapsedTimer timer;
        timer.start();
        while (m_view->session_id() != QLatin1String(kSession) && timer.elapsed() < kWaitMs)
            QTest::qWait(20);
        const bool ready = wait_bridge_ready();
        if (m_view->session_id() != QLatin1String(kSession) || !ready)
            qWarning() << "device tab not ready :: session" << m_view->session_id() << "bridge"
                       << ready << m_view->url();
        return m_view->session_id() == QLatin1String(kSession) && ready;
    }

    QJsonObject first_report() const
    {
        const QList<RecordedRequest> reports = m_foreign.requests(QStringLiteral("/report"));
        return reports.isEmpty() ? QJsonObject()
                                 : QJsonDocument::fromJson(reports.first().body).object();
    }

    QWidget *render_widget() const
    {
        return m_view->focusProxy() ? m_view->focusProxy() : m_view.data();
    }

private slots:
    void initTestCase()
    {
        QFile js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QVERIFY(js.open(QIODevice::ReadOnly));
        const QByteArray script = js.readAll();
        for (TestHttpServer *server : {&m_device, &m_foreign}) {
            server->route(QStringLiteral("/qwebchannel.js"),
                          TestReply::text(script, 200, "application/javascript"));
            QVERIFY(server->listen());
        }
        const QByteArray foreign = m_foreign.baseUrl().toUtf8();
        m_device.route(
            QStringLiteral("/index.php"),
            TestReply::text(device_page(m_device.port(), foreign, {}), 200, "text/html"));
        m_device.route(QStringLiteral("/framed.php"),
                       TestReply::text(device_page(m_device.port(), foreign,
                                                   "<iframe style=\"position:absolute;top:300px\" "
                                                   "src=\"" +
                                                       foreign + "/frame.html\"></iframe>"),
                                       200, "text/html"));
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
        m_foreign.route(QStringLiteral("/slow.png"), TestReply::noReply());
        m_foreign.setDefaultReply(TestReply::text("ok"));

        Http_singleton::instance()->set_up_to_date(true);
        ShellServices &services = shell_services();
        services.make_js_interface = [](WebView *view) -> QObject * {
            return new JsInterface(view);
        };
        services.make_plugin_controller = [](WebView *) -> PagePlugins * {
            return new PluginController;
        };
        services.main_window = [this]() { return m_window.get(); };
        services.main_windows = [this]() { return QList<MainWindow *>{m_window.get()}; };
        m_window = std::make_unique<MainWindow>();
        // Tab 0 is the connection page, which holds no view.
        m_window->tabWidget()->insertTab(0, new QWidget, QStringLiteral("connection"));
        m_window->resize(900, 700);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanupTestCase()
    {
        m_window.reset();
        shell_services() = ShellServices();
    }

    void init()
    {
        m_device.clearRequests();
        m_foreign.clearRequests();
    }

    void cleanup()
    {
        // Open loads of the foreign page end with their tab.
        TabWidget *tabs = m_window->tabWidget();
        for (int i = tabs->count() - 1; i >= 1; --i)
            tabs->closeTab(i);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_foreign.closeAllConnections();
    }

    void foreignPageGetsNoBridgeNorSession_data()
    {
        QTest::addColumn<QString>("devicePath");
        QTest::addColumn<QString>("script"); // run in the device page; empty: none
        QTest::addColumn<bool>("leavesDevice");
        QTest::newRow("page script sends the tab to a foreign page")
            << "/index.php"
            << "location.href = '" + m_foreign.baseUrl() + "/hostile.html';" << true;
        QTest::newRow("device answer redirects to a foreign page")
            << "/index.php"
            << "location.href = '/go';" << true;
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
        m_device.clearRequests();
        QSignalSpy told(bridge(), &JsInterface::signalmesg);
        if (!script.isEmpty())
            evaluate(script);

        QTRY_VERIFY_WITH_TIMEOUT(m_foreign.requestCount(QStringLiteral("/report")) >= 1, kWaitMs);
        const QJsonObject report = first_report();
        QVERIFY2(!report.value(QStringLiteral("objects"))
                      .toArray()
                      .contains(QStringLiteral("JsInterface")),
                 QJsonDocument(report).toJson().constData());
        if (leavesDevice) {
            // The foreign page holds its load open: the values of the device page are gone all
            // the same, and a call that reaches the bridge now is refused.
            QCOMPARE(m_view->session_id(), QString());
            QCOMPARE(m_view->server_address(), QString());
            bridge()->mesg(
                QJsonDocument::fromJson(R"({"mesg_type":"active_session_windows"})").object());
            bridge()->mesg(
                QJsonDocument::fromJson(R"({"mesg_type":"audio_recording","action":"start"})")
                    .object());
        }
        QVERIFY(!plugins()->audio_recorder());
        QCOMPARE(told.size(), 0);
        for (const RecordedRequest &request : m_foreign.requests())
            QVERIFY2(!mentions_session(request), request.target.constData());
        for (const RecordedRequest &request : m_device.requests())
            QVERIFY2(!mentions_session(request), request.target.constData());

        if (leavesDevice) {
            // Back on the device, its page has its bridge and its session again.
            m_view->load(m_device.url(devicePath));
            QVERIFY(wait_bridge_ready());
            QTRY_COMPARE_WITH_TIMEOUT(m_view->session_id(), QLatin1String(kSession), kWaitMs);
            bridge()->mesg(
                QJsonDocument::fromJson(R"({"mesg_type":"active_session_windows"})").object());
            QTRY_VERIFY_WITH_TIMEOUT(told.size() >= 1, kWaitMs);
        }
    }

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
        m_device.clearRequests();
        TabWidget *tabs = m_window->tabWidget();
        const int before = tabs->count();
        const QPoint at = link == QLatin1String("foreign") ? QPoint(100, 40) : QPoint(100, 180);
        QTest::mouseClick(render_widget(), Qt::MouseButton(button),
                          Qt::KeyboardModifiers(modifiers), at);
        QTRY_COMPARE_WITH_TIMEOUT(tabs->count(), before + 1, kWaitMs);

        if (redirected) {
            QTRY_COMPARE_WITH_TIMEOUT(m_device.requestCount(QStringLiteral("/bin/ztredirect.php")),
                                      1, kWaitMs);
            const RecordedRequest request =
                m_device.requests(QStringLiteral("/bin/ztredirect.php")).constFirst();
            QCOMPARE(request.query.queryItemValue(QStringLiteral("PHPSESSID")),
                     QLatin1String(kSession));
            QCOMPARE(QByteArray::fromBase64(
                         request.query.queryItemValue(QStringLiteral("REDIRECTION")).toLatin1()),
                     QByteArray("/cam.php?id=3"));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_foreign.requestCount(QStringLiteral("/landing.html")), 1,
                                      kWaitMs);
            auto *opened = tabs->webViewAt(tabs->count() - 1);
            QVERIFY(opened);
            QTRY_VERIFY_WITH_TIMEOUT(opened->load_progress() == 100, kWaitMs);
            QCOMPARE(opened->session_id(), QString());
            QCOMPARE(opened->need_redirect(), false);
            QCOMPARE(m_foreign.requestCount(QStringLiteral("/bin/ztredirect.php")), 0);
            QCOMPARE(m_device.requestCount(QStringLiteral("/bin/ztredirect.php")), 0);
            for (const RecordedRequest &request : m_foreign.requests())
                QVERIFY2(!mentions_session(request), request.target.constData());
        }
    }
};

QTEST_MAIN(tst_page_security)
#include "tst_page_security.moc"
