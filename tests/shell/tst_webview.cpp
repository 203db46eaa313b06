/*
 * Loads small pages from a local HTTP server into a WebView and checks how it reacts to their
 * script globals, to URL changes and to the death of its render process. The pages are routed once
 * in initTestCase. Before each test, init installs hooks in the global shell_services() that
 * record plugin and workspace calls in members of the test object, and cleanup removes them. A
 * finished load is not enough for many checks, because the view reads page values through
 * asynchronous script callbacks, so tests poll or pause after it.
 */
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_http_server.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

static shell_test::Environment environment;

namespace {

// An upper bound, not a pause: the waits that use it end as soon as their condition holds.
constexpr int kLoadTimeoutMs = 20000;

// Counts what the view asks of its plugin registry.
class CountingPlugins : public EmptyPagePlugins
{
public:
    // Only counts, so a test can compare the number before and after one URL change.
    void destroy_all_video_plugins() override { ++videoUnloads; }
    int videoUnloads = 0;
};

// The script stands in the head and runs while the page is parsed, so its globals exist before
// loadFinished. It is inserted as is, without escaping.
QByteArray page_with(const QByteArray &script)
{
    return "<html><head><title>Page</title><script>" + script +
           "</script></head><body></body></html>";
}

// The spy is set up before load() so that an early signal is not missed. A timeout gives false
// even when expectOk is false: a load that should fail must still report its end.
bool load_and_wait(WebView *view, const QUrl &url, bool expectOk = true)
{
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    view->load(url);
    return finished.wait(kLoadTimeoutMs) && finished.constLast().constFirst().toBool() == expectOk;
}

// Turns the asynchronous runJavaScript into a blocking call by spinning the event loop until the
// result callback has run. World 0 is the page's own script world, so the script acts on the
// page's real history and location.
void run_script(WebView *view, const QString &script)
{
    bool done = false;
    view->page()->runJavaScript(script, 0, [&done](const QVariant &) { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
}

} // namespace

class WebViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pageGlobalsFillSessionValues_data();
    void pageGlobalsFillSessionValues();
    void pluginsSurviveOnlyScriptAndPlaybackUrlChanges();
    void workspaceReadOnlyForTopLevelPages_data();
    void workspaceReadOnlyForTopLevelPages();
    void pageControlSetsAutoReload_data();
    void pageControlSetsAutoReload();
    void backgroundTabRedirectsItsFirstNavigation();
    void renderProcessCrashOffersReload();
    void renderCrashBoxOutlivesItsOwner_data();
    void renderCrashBoxOutlivesItsOwner();

private:
    TestHttpServer m_server;
    QPointer<CountingPlugins> m_unused;
    // The controller made last by the hook in init; null until a view has asked for one.
    CountingPlugins *m_plugins = nullptr;
    // The arguments of one restore_workspace call, without the tab widget.
    struct Restore
    {
        QString proto, host, port, json;
    };
    QList<Restore> m_restores;
};

void WebViewTest::initTestCase()
{
    const QByteArray full =
        R"({"sessionid":"S1","session_auto_key":"K1","server_hostname":"rec-1",)"
        R"("user_login":"op","server_address":"127.0.0.1","server_proto":"http",)"
        R"("server_port":"8080"})";
    // The same values are served twice: here the global is a string holding JSON, in the next
    // route it is an object literal. Both must be read alike.
    m_server.route(
        QStringLiteral("/full/index.php"),
        TestReply::text(page_with("var ztusersession = '" + full + "';"), 200, "text/html"));
    m_server.route(
        QStringLiteral("/object/index.php"),
        TestReply::text(page_with("var ztusersession = " + full + ";"), 200, "text/html"));
    // The address here is not the host the page came from. The test expects address, proto and
    // port from the page URL then, while the session id S2 is still taken.
    m_server.route(
        QStringLiteral("/other/index.php"),
        TestReply::text(
            page_with(
                R"(var ztusersession = '{"sessionid":"S2","server_address":"10.9.9.9","server_proto":"https","server_port":"443"}';)"),
            200, "text/html"));
    // A number as session id, an empty login, and a port without an address: none of them may
    // reach the view, not even port 443.
    m_server.route(
        QStringLiteral("/typed/index.php"),
        TestReply::text(
            page_with(
                R"(var ztusersession = '{"sessionid":5,"user_login":"","server_port":"443"}';)"),
            200, "text/html"));
    m_server.route(QStringLiteral("/none/index.php"),
                   TestReply::text(page_with(""), 200, "text/html"));
    m_server.route(
        QStringLiteral("/index.php"),
        TestReply::text(page_with(R"(var ztworkspaces = '{"w":1}';)"), 200, "text/html"));
    m_server.route(
        QStringLiteral("/a/index.php"),
        TestReply::text(page_with(R"(var ztworkspaces = '{"w":1}';)"), 200, "text/html"));
    m_server.route(QStringLiteral("/empty.php"),
                   TestReply::text(page_with(R"(var ztworkspaces = '';)"), 200, "text/html"));
    // The connection is dropped without a reply, which gives the failed load that the workspace
    // test needs.
    m_server.route(QStringLiteral("/broken.php"), TestReply::drop());
    m_server.route(QStringLiteral("/control-off.php"),
                   TestReply::text(page_with(R"(var ztappcontrol = '{"ztpageautoreload":false}';)"),
                                   200, "text/html"));
    m_server.route(QStringLiteral("/control-bad.php"),
                   TestReply::text(page_with(R"(var ztappcontrol = '{"ztpageautoreload":"no"}';)"),
                                   200, "text/html"));
    // Answers paths without a route of their own, such as /plain.php or /cam.php, with a page that
    // sets no globals.
    m_server.route(QStringLiteral("/*"), TestReply::text(page_with(""), 200, "text/html"));
    QVERIFY(m_server.listen());
    // The device update check is out of the way: the state says up to date.
    Http_singleton::instance()->set_up_to_date(true);
}

void WebViewTest::init()
{
    m_restores.clear();
    m_plugins = nullptr;
    // Each new controller replaces the pointer, so with several views m_plugins follows only the
    // latest request.
    shell_services().make_plugin_controller = [this](WebView *) {
        m_plugins = new CountingPlugins;
        return m_plugins;
    };
    shell_services().restore_workspace = [this](const QString &proto, const QString &host,
                                                const QString &port, TabWidget *,
                                                const QString &json) {
        m_restores.append({proto, host, port, json});
    };
}

void WebViewTest::cleanup()
{
    // Assigning a fresh object drops every hook at once, including those that capture this test
    // object.
    shell_services() = ShellServices();
}

void WebViewTest::pageGlobalsFillSessionValues_data()
{
    // Qt Test calls data functions after initTestCase, so the server is already listening and its
    // port is known.
    const QString port = QString::number(m_server.port());
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>(
        "expected"); // id, auto key, hostname, login, address, proto, port
    QTest::newRow("all values taken")
        << "/full/index.php" << QStringList{"S1", "K1", "rec-1", "op", "127.0.0.1", "http", "8080"};
    QTest::newRow("global as object")
        << "/object/index.php"
        << QStringList{"S1", "K1", "rec-1", "op", "127.0.0.1", "http", "8080"};
    QTest::newRow("foreign address, proto and port fall back to the URL")
        << "/other/index.php" << QStringList{"S2", "", "", "", "127.0.0.1", "http", port};
    QTest::newRow("non-string values count as missing")
        << "/typed/index.php" << QStringList{"", "", "", "", "127.0.0.1", "http", port};
    QTest::newRow("no global") << "/none/index.php"
                               << QStringList{"", "", "", "", "127.0.0.1", "http", port};
}

void WebViewTest::pageGlobalsFillSessionValues()
{
    QFETCH(QString, path);
    QFETCH(QStringList, expected);
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    WebView *view = tabs.createTab(false, QStringLiteral("from-constructor"), false);
    // The id given at creation holds only until the page is read: in the row without a global it
    // ends up empty.
    QCOMPARE(view->session_id(), QStringLiteral("from-constructor"));
    QVERIFY(load_and_wait(view, m_server.url(path)));
    // The values arrive some time after loadFinished. The proto, at index 5, is non-empty in every
    // row, so it can serve as the sign that they are in.
    QTRY_COMPARE_WITH_TIMEOUT(view->server_proto(), expected.at(5), 10000);
    const QStringList actual = {view->session_id(),      view->session_auto_key(),
                                view->server_hostname(), view->user_login(),
                                view->server_address(),  view->server_proto(),
                                view->server_port()};
    QCOMPARE(actual, expected);
}

void WebViewTest::pluginsSurviveOnlyScriptAndPlaybackUrlChanges()
{
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    WebView *view = tabs.createTab(false, QString(), false);
    QVERIFY(load_and_wait(view, m_server.url(QStringLiteral("/live/index.php"))));
    QVERIFY(m_plugins);
    // Created after the first load, so it sees only the URL changes made by the scripts below.
    QSignalSpy urls(view, &QWebEngineView::urlChanged);

    // Returns how many unloads one script caused. With 1 unload before and 2 after, the result is
    // 1, so unloads from earlier steps or full loads do not matter.
    auto unloadsAfter = [&](const QString &script) {
        const int before = m_plugins->videoUnloads;
        const qsizetype changes = urls.size();
        run_script(view, script);
        // The wait macro leaves its function with a plain return, which does not compile in a
        // lambda that returns an int, hence the inner void lambda.
        [&]() { QTRY_VERIFY_WITH_TIMEOUT(urls.size() > changes, 10000); }();
        return m_plugins->videoUnloads - before;
    };
    // A bare '#' changes the URL but names no target, so the video plugins stay.
    QCOMPARE(unloadsAfter(QStringLiteral("location.href = location.href + '#';")), 0);
    QCOMPARE(unloadsAfter(QStringLiteral(
                 "history.pushState({}, '', '/main.php?section=playback&msync=1');")),
             0);
    // Differs from the step before only in the missing msync=1, and that alone makes the plugins
    // go.
    QCOMPARE(
        unloadsAfter(QStringLiteral("history.pushState({}, '', '/main.php?section=playback');")),
        1);
    // Back to a page outside playback, so that the next step tests the fragment alone. Unlike the
    // bare '#', a named one such as #camera2 unloads the plugins.
    QVERIFY(load_and_wait(view, m_server.url(QStringLiteral("/live/index.php"))));
    QCOMPARE(unloadsAfter(QStringLiteral("location.hash = 'camera2';")), 1);
}

void WebViewTest::workspaceReadOnlyForTopLevelPages_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("restores");
    QTest::newRow("one slash") << "/index.php" << true << 1;
    // Serves the same workspace as /index.php, so only the depth of the path can explain why
    // nothing is restored.
    QTest::newRow("two slashes") << "/a/index.php" << true << 0;
    QTest::newRow("empty workspace") << "/empty.php" << true << 0;
    QTest::newRow("failed load") << "/broken.php" << false << 0;
}

void WebViewTest::workspaceReadOnlyForTopLevelPages()
{
    QFETCH(QString, path);
    QFETCH(bool, ok);
    QFETCH(int, restores);
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    WebView *view = tabs.createTab(false, QString(), false);
    // The failed load goes through the same steps: the session values must still be filled in
    // afterwards, but no workspace may be restored.
    QVERIFY(load_and_wait(view, m_server.url(path), ok));
    // The session values come first; give the last callback a moment after them.
    QTRY_VERIFY_WITH_TIMEOUT(!view->server_proto().isEmpty(), 10000);
    QTest::qWait(200);
    QCOMPARE(m_restores.size(), restores);
    if (restores) {
        QCOMPARE(m_restores.constFirst().json, QStringLiteral("{\"w\":1}"));
        QCOMPARE(m_restores.constFirst().proto, QStringLiteral("http"));
        QCOMPARE(m_restores.constFirst().host, QStringLiteral("127.0.0.1"));
        QCOMPARE(m_restores.constFirst().port, QString::number(m_server.port()));
    }
}

void WebViewTest::pageControlSetsAutoReload_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("autoReload");
    QTest::newRow("switched off") << "/control-off.php" << false;
    // The string "no" is not taken as false; the setting keeps its default of true.
    QTest::newRow("not a boolean") << "/control-bad.php" << true;
    QTest::newRow("no global") << "/plain.php" << true;
}

void WebViewTest::pageControlSetsAutoReload()
{
    QFETCH(QString, path);
    QFETCH(bool, autoReload);
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    WebView *view = tabs.createTab(false, QString(), false);
    QVERIFY(load_and_wait(view, m_server.url(path)));
    QTRY_VERIFY_WITH_TIMEOUT(!view->server_proto().isEmpty(), 10000);
    // In the rows that expect true, a wrong change could still be on its way, and there is nothing
    // to poll for.
    QTest::qWait(200);
    QCOMPARE(view->page_auto_reload(), autoReload);
}

void WebViewTest::backgroundTabRedirectsItsFirstNavigation()
{
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    m_server.clearRequests();
    // The session id passed here must come back as PHPSESSID in the redirect request.
    WebView *view = tabs.createTab(true, QStringLiteral("SESSION42"), true);
    view->load(m_server.url(QStringLiteral("/cam.php?id=3")));
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/bin/ztredirect.php")) == 1,
                             kLoadTimeoutMs);
    const RecordedRequest request =
        m_server.requests(QStringLiteral("/bin/ztredirect.php")).constFirst();
    QCOMPARE(request.query.queryItemValue(QStringLiteral("PHPSESSID")),
             QStringLiteral("SESSION42"));
    // The target travels in Base64 and holds only path and query: the host and port of the loaded
    // URL are left out.
    QCOMPARE(QByteArray::fromBase64(
                 request.query.queryItemValue(QStringLiteral("REDIRECTION")).toLatin1()),
             QByteArray("/cam.php?id=3"));
    // The redirect is used up by the first navigation, so later ones in this tab go straight to
    // their target.
    QVERIFY(!view->need_redirect());

    // An account link is never redirected.
    WebView *account = tabs.createTab(true, QStringLiteral("SESSION42"), true);
    m_server.clearRequests();
    QVERIFY(load_and_wait(account, m_server.url(QStringLiteral("/login.php?ztaccount=1"))));
    QCOMPARE(m_server.requestCount(QStringLiteral("/bin/ztredirect.php")), 0);
    // The account link went out directly and did not use up the redirect, so the flag is still
    // set.
    QVERIFY(account->need_redirect());
}

void WebViewTest::renderProcessCrashOffersReload()
{
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    WebView *view = tabs.createTab(false, QString(), false);
    QVERIFY(load_and_wait(view, m_server.url(QStringLiteral("/crash.php"))));
    const qint64 pid = view->page()->renderProcessPid();
    // Without a separate render process there is nothing to kill, and a pid of 0 or less would
    // make kill() address a group of processes.
    if (pid <= 0)
        QSKIP("the engine runs its pages in this process");
    // Set up after the first load, so the only load it can report is the one that answering Yes
    // starts.
    QSignalSpy reloaded(view, &QWebEngineView::loadFinished);
    shell_test::BoxAnswer answer;
    // Armed before the kill, because the box waits in its own event loop and something must
    // already be there to press its button.
    shell_test::click_box_button(QStringLiteral("&Yes"), &answer);
    ::kill(pid_t(pid), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(answer.seen, 20000);
    // The exit code between the two fixed parts depends on the platform, so only the start and the
    // end are compared.
    QVERIFY2(answer.text.startsWith(QStringLiteral("Render process exited with code: ")),
             qPrintable(answer.text));
    QVERIFY(answer.text.endsWith(QStringLiteral("\nDo you want to reload the page ?")));
    QVERIFY(answer.title.startsWith(QStringLiteral("Render process ")));
    QVERIFY(reloaded.wait(kLoadTimeoutMs));
}

void WebViewTest::renderCrashBoxOutlivesItsOwner_data()
{
    QTest::addColumn<bool>("windowGoes");
    QTest::newRow("window closed by code") << true;
    QTest::newRow("view deleted inside the box's loop") << false;
}

// The box's event loop may delete the window or the view; the code after it must not use them.
void WebViewTest::renderCrashBoxOutlivesItsOwner()
{
    QFETCH(bool, windowGoes);
    // Guarded pointers, because both objects may be deleted inside the box's event loop and the
    // test must notice that.
    QPointer<TabWidget> tabs = new TabWidget;
    tabs->add_tab(new QWidget, QString());
    QPointer<WebView> view = tabs->createTab(false, QString(), false);
    QVERIFY(load_and_wait(view, m_server.url(QStringLiteral("/crash.php"))));
    const qint64 pid = view->page()->renderProcessPid();
    if (pid <= 0) {
        // QSKIP returns from the function, so the tabs have to be deleted first.
        delete tabs;
        QSKIP("the engine runs its pages in this process");
    }
    bool seen = false;
    shell_test::answer_next_dialog(
        [&](QWidget *modal) {
            seen = true;
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (windowGoes) {
                // Deletes the window while its message box is still open. The box may be gone
                // after this, so the handler returns without touching it.
                delete tabs.data();
                return;
            }
            // Posted from inside the box's event loop, so that loop carries out the deletion while
            // the box is still open. The click 50 ms later then answers Yes for a view that no
            // longer exists.
            view->deleteLater();
            // The box could disappear before the timer fires, so the timer checks a guarded
            // pointer instead of keeping the raw one.
            QPointer<QMessageBox> guarded(box);
            QTimer::singleShot(50, [guarded] {
                if (guarded)
                    guarded->button(QMessageBox::Yes)->click();
            });
        },
        20000);
    ::kill(pid_t(pid), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(seen, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(view.isNull(), 5000);
    // No modal widget left means that the box's loop has ended, so the code after it has been
    // reached without a crash.
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 5000);
    // In the first row the window is already gone and the pointer is null, which delete accepts.
    delete tabs.data();
}

QTEST_MAIN(WebViewTest)
#include "tst_webview.moc"
