/*
 * Drives a real tab widget with real web views against a local HTTP server and checks what the
 * server received, what the tabs show and which objects survive. Most tests first add a plain
 * widget, because tab 0 is treated specially, and then create device tabs behind it. Tool tabs are
 * replaced by a fake page, and file handling by functions put into shell_services(). That services
 * object and Http_singleton are shared by the whole process, so a test that changes them has to
 * put them back before the next one runs.
 */
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/tabbar.h"
#include "shell/tabwidget.h"
#include "shell/webpage.h"
#include "shell/webview.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_http_server.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

// Constructed before QTEST_MAIN creates the application object, because it has static storage.
static shell_test::Environment environment;

namespace {

// Upper limit in milliseconds, not a fixed delay: waits that use it end as soon as their condition
// holds.
constexpr int kLoadTimeoutMs = 20000;

// Runs the event loop until the view reports the end of a load. Returns false both on timeout and
// when the engine reports a failed load. The spy is attached before load() so that the signal
// cannot be missed.
bool load_and_wait(WebView *view, const QUrl &url)
{
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    view->load(url);
    return finished.wait(kLoadTimeoutMs) && finished.constLast().constFirst().toBool();
}

// A tool tab whose kind and running downloads a test chooses.
class FakeToolTab : public QWidget, public ToolTabPage
{
public:
    FakeToolTab(Kind kind, int running) : m_kind(kind), m_running(running) {}
    Kind tool_kind() const override { return m_kind; }
    // Only counts, so a test can tell a tab that was closed properly from one whose closing was
    // refused.
    void close_tool() override { ++closed; }
    // A fixed number: it stays the same after close_tool().
    int running_downloads() const override { return m_running; }
    int closed = 0;

private:
    Kind m_kind;
    int m_running;
};

// Whether agent is the state object's User-Agent for this session text and flag (at the access
// time it names).
bool is_user_agent_for(const QString &agent, const QString &vpn_domain, bool is_vpn)
{
    // The agent text contains the time it was made, so a freshly built one could differ. The time
    // is cut out of the given text and used to rebuild the whole agent, which then has to match
    // exactly. Text without the fourteen digits gives false.
    static const QRegularExpression time(QStringLiteral("access_time (\\d{14})"));
    const QRegularExpressionMatch match = time.match(agent);
    return match.hasMatch() && agent == Http_singleton::instance()->get_user_agent_at(
                                            vpn_domain, is_vpn, match.captured(1));
}

} // namespace

class TabWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void deviceTabsKeepSeparateCookiesWhilePageOpenedTabShares();
    void profileGoesWithItsLastPage();
    void profileUserAgentComesFromStateObject();
    void pageOpenedTabSetsSharedUserAgent_data();
    void pageOpenedTabSetsSharedUserAgent();
    void firstTabKeepsEmptyLabelAndHasNoCloseButton();
    void laterTabWithEmptyLabelShowsLoading();
    void tabZeroIsNeverClosedAndGivesNoActiveView();
    void closeAllTabsRemovesEveryDeviceTab();
    void progressTitle_data();
    void progressTitle();
    void lockIconOnlyForHttpsScheme_data();
    void lockIconOnlyForHttpsScheme();
    void downloadTabWithRunningDownloadsAsks();
    void toolTabQueriesFindTheirKinds();
    void pageDownloadGoesWhereItsUrlSays_data();
    void pageDownloadGoesWhereItsUrlSays();

private:
    // Shared by all tests of the class, so its request log grows from one to the next. Tests that
    // read the last request clear the log first.
    TestHttpServer m_server;
};

void TabWidgetTest::initTestCase()
{
    TestReply login = TestReply::text(
        "<html><head><title>Login</title></head><body>ok</body></html>", 200, "text/html");
    // The cookie is the marker for profile sharing: a later request to /whoami carries it only if
    // its tab uses the profile that visited /login.
    login.headers << qMakePair(QByteArray("Set-Cookie"), QByteArray("sid=tab-a; Path=/"));
    m_server.route(QStringLiteral("/login"), login);
    m_server.route(QStringLiteral("/whoami"),
                   TestReply::text("<html><head><title>Live</title></head><body>who</body></html>",
                                   200, "text/html"));
    QVERIFY(m_server.listen());
}

// Qt Test runs this after every test function and data row, also after a failed one. Kiosk mode
// lives in a singleton and would otherwise leak into the following test.
void TabWidgetTest::cleanup()
{
    Http_singleton::instance()->set_kiosk(false);
}

void TabWidgetTest::deviceTabsKeepSeparateCookiesWhilePageOpenedTabShares()
{
    TabWidget tabs;
    // Takes index 0, so that the device tabs created next are ordinary, closable ones.
    tabs.add_tab(new QWidget, QString());
    WebView *first = tabs.createTab(false, QString(), false);
    WebView *second = tabs.createTab(false, QString(), false);
    QVERIFY(first->profile() != second->profile());

    QVERIFY(load_and_wait(first, m_server.url(QStringLiteral("/login"))));
    m_server.clearRequests();
    QVERIFY(load_and_wait(second, m_server.url(QStringLiteral("/whoami"))));
    // The second device tab has its own profile, so the login cookie of the first must not reach
    // the server.
    QVERIFY(!m_server.requests(QStringLiteral("/whoami"))
                 .constLast()
                 .header("cookie")
                 .contains("sid=tab-a"));

    // A tab opened by a page is handed its opener's profile instead of getting a new one. With
    // true as first argument it also becomes the current tab, as checked below.
    WebView *opened = tabs.webCreateTab(true, QString(), first->profile(), QString(), false);
    QCOMPARE(opened->profile(), first->profile());
    QCOMPARE(tabs.currentWidget(), opened);
    m_server.clearRequests();
    QVERIFY(load_and_wait(opened, m_server.url(QStringLiteral("/whoami"))));
    QVERIFY(m_server.requests(QStringLiteral("/whoami"))
                .constLast()
                .header("cookie")
                .contains("sid=tab-a"));
    // The shared profile now speaks with the plain User-Agent, for its opener too.
    QVERIFY(is_user_agent_for(first->profile()->httpUserAgent(), QString(), false));
}

// Follows the page count of one shared profile: 2 with opener and opened tab, 1 after the opener
// closes, and then the profile itself is destroyed with the last page. The QPointer turns null at
// that moment.
void TabWidgetTest::profileGoesWithItsLastPage()
{
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    WebView *opener = tabs.createTab(false, QString(), false);
    QPointer<QWebEngineProfile> profile = opener->profile();
    WebView *opened = tabs.webCreateTab(false, QString(), profile, QString(), false);
    QCOMPARE(WebPage::pages_using(profile), 2);

    tabs.closeTab(tabs.indexOf(opener));
    // Lets pending deletions run. Checking at once would prove nothing, since a profile that was
    // wrongly scheduled for deletion would still be alive.
    QTest::qWait(50);
    QVERIFY(!profile.isNull());
    QCOMPARE(WebPage::pages_using(profile), 1);

    tabs.closeTab(tabs.indexOf(opened));
    // Destruction happens through the event loop, so this polls instead of testing right after
    // closeTab.
    QTRY_VERIFY_WITH_TIMEOUT(profile.isNull(), 5000);
    QCOMPARE(tabs.count(), 1);
}

void TabWidgetTest::profileUserAgentComesFromStateObject()
{
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    WebView *view = tabs.createTab(false, QString(), false);
    m_server.clearRequests();
    QVERIFY(load_and_wait(view, m_server.url(QStringLiteral("/whoami"))));
    const QByteArray agent =
        m_server.requests(QStringLiteral("/whoami")).constLast().header("user-agent");
    QVERIFY2(agent.startsWith("KESTROVA-3.4.5"), agent.constData());
    // Compares what travelled over the network with what the profile is set to, so the agent is
    // proven to reach the server unchanged.
    QCOMPARE(QString::fromUtf8(agent), view->profile()->httpUserAgent());
}

void TabWidgetTest::pageOpenedTabSetsSharedUserAgent_data()
{
    QTest::addColumn<bool>("appProtection");
    QTest::newRow("with app protection: the VPN form") << true;
    QTest::newRow("without: the plain form") << false;
}

void TabWidgetTest::pageOpenedTabSetsSharedUserAgent()
{
    QFETCH(bool, appProtection);
    const QString vpn = QStringLiteral("vpn.example");
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    // The opener starts in the VPN form, so the row without protection has something to change.
    WebView *opener = tabs.createTab(false, QString(), false, true, vpn, true);
    QVERIFY(is_user_agent_for(opener->profile()->httpUserAgent(), vpn, true));
    QCOMPARE(opener->vpn_domain(), vpn);
    QVERIFY(opener->app_protection());
    // The new view itself is not needed: its creation rewrites the agent on the shared profile,
    // which is then read through the opener. The VPN domain is passed in both rows, so it is the
    // flag that decides. With false the expected agent is the one for an empty domain.
    tabs.webCreateTab(true, QString(), opener->profile(), vpn, appProtection);
    QVERIFY(is_user_agent_for(opener->profile()->httpUserAgent(), appProtection ? vpn : QString(),
                              appProtection));
}

void TabWidgetTest::firstTabKeepsEmptyLabelAndHasNoCloseButton()
{
    TabWidget tabs;
    QCOMPARE(tabs.add_tab(new QWidget, QString()), 0);
    QCOMPARE(tabs.tabText(0), QString());
    QWidget *button = tabs.tab_bar()->tabButton(0, QTabBar::RightSide);
    // Having no button and having a hidden one both count, since the user sees the same.
    QVERIFY(!button || button->isHidden());
}

void TabWidgetTest::laterTabWithEmptyLabelShowsLoading()
{
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    const int index = tabs.add_tab(new QWidget, QString());
    // An empty label is replaced by the loading text for any index after 0; the test above shows
    // that tab 0 keeps it empty.
    QCOMPARE(tabs.tabText(index), QStringLiteral("Loading... (0%)"));
    QWidget *button = tabs.tab_bar()->tabButton(index, QTabBar::RightSide);
    QVERIFY(button && !button->isHidden());
}

void TabWidgetTest::tabZeroIsNeverClosedAndGivesNoActiveView()
{
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    // Tab 0 is current but holds a plain widget, so there is no web view to return.
    QVERIFY(tabs.activeWebView() == nullptr);
    tabs.closeTab(0);
    tabs.closeTab(-1);
    QCOMPARE(tabs.count(), 1);

    // Kiosk mode: the first device tab is tab 0, the active view, and cannot be closed either.
    Http_singleton::instance()->set_kiosk(true);
    // No placeholder is added here, so the device tab lands on index 0. The flag is set before the
    // widget is built, and cleanup() resets it.
    TabWidget kiosk;
    WebView *view = kiosk.createTab(false, QString(), false);
    QCOMPARE(kiosk.indexOf(view), 0);
    QCOMPARE(kiosk.activeWebView(), view);
    kiosk.closeTab(0);
    QCOMPARE(kiosk.count(), 1);
}

void TabWidgetTest::closeAllTabsRemovesEveryDeviceTab()
{
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    QList<QPointer<WebView>> views;
    for (int i = 0; i < 4; ++i)
        views << tabs.createTab(false, QString(), false);
    // The tabs leave the bar at once, so the count can be compared directly; the views are
    // destroyed later and need the polling below.
    tabs.closeAllTabs();
    QCOMPARE(tabs.count(), 1);
    for (const QPointer<WebView> &view : views)
        QTRY_VERIFY_WITH_TIMEOUT(view.isNull(), 5000);
}

void TabWidgetTest::progressTitle_data()
{
    QTest::addColumn<int>("progress");
    QTest::addColumn<QString>("text");
    // Both ends of the range show the bare title: 0 and 100 carry no percentage, 1 to 99 do.
    QTest::newRow("zero") << 0 << "Live";
    QTest::newRow("one") << 1 << "Live (1%)";
    QTest::newRow("forty-two") << 42 << "Live (42%)";
    QTest::newRow("ninety-nine") << 99 << "Live (99%)";
    QTest::newRow("hundred") << 100 << "Live";
}

void TabWidgetTest::progressTitle()
{
    QFETCH(int, progress);
    QFETCH(QString, text);
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    WebView *view = tabs.createTab(false, QString(), false);
    // The load has to finish first, because it supplies the title "Live" and reports progress of
    // its own that would overwrite the value under test.
    QVERIFY(load_and_wait(view, m_server.url(QStringLiteral("/whoami"))));
    QCOMPARE(view->title(), QStringLiteral("Live"));
    // The progress is one value for all tabs, stored by the display slots.
    QMetaObject::invokeMethod(&tabs, "view_setProgress", Q_ARG(int, progress));
    // The slot above ran synchronously, being called in the same thread, so the stored progress is
    // already in place when the title is rebuilt.
    tabs.view_adjustTitle(tabs.indexOf(view));
    QCOMPARE(tabs.tabText(tabs.indexOf(view)), text);
}

void TabWidgetTest::lockIconOnlyForHttpsScheme_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("lock");
    QTest::newRow("https only in the query") << "/whoami?next=https://x" << false;
    QTest::newRow("plain http") << "/whoami" << false;
}

void TabWidgetTest::lockIconOnlyForHttpsScheme()
{
    QFETCH(QString, path);
    QFETCH(bool, lock);
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    WebView *view = tabs.createTab(false, QString(), false);
    QVERIFY(load_and_wait(view, m_server.url(path)));
    const int index = tabs.indexOf(view);
    // Clears whatever icon the load left, so the icon compared below comes from view_adjustTitle.
    tabs.setTabIcon(index, QIcon());
    tabs.view_adjustTitle(index);
    const QImage shown = tabs.tabIcon(index).pixmap(16, 16).toImage();
    const QImage lockImage =
        QIcon(QStringLiteral(":/imgs/lock-solid-black.png")).pixmap(16, 16).toImage();
    // If the resource failed to load, the comparison would run against a null image and say
    // nothing about the lock.
    QVERIFY(!lockImage.isNull());
    QCOMPARE(shown == lockImage, lock);
}

void TabWidgetTest::downloadTabWithRunningDownloadsAsks()
{
    int cleared = 0;
    // The function refers to a local counter, so it is taken out again at the end of the test.
    shell_services().clear_download_log = [&cleared]() { ++cleared; };
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    auto *downloads = new FakeToolTab(ToolTabPage::Kind::Downloads, 2);
    QPointer<QWidget> guard(downloads);
    const int index = tabs.add_tab(downloads, QStringLiteral("TELECHARGEMENTS"));

    shell_test::BoxAnswer answer;
    // Set up before closeTab, because the question box opens inside that call and has to be
    // answered while it is running.
    shell_test::click_box_button(QStringLiteral("Non"), &answer);
    tabs.closeTab(index);
    QVERIFY(answer.seen);
    QCOMPARE(answer.text, QStringLiteral("Téléchargements actifs"));
    QCOMPARE(answer.informativeText,
             QStringLiteral("Souhaitez-vous annuler les téléchargements actifs ?"));
    // The order of message box buttons differs between platforms, so only the set of them is
    // compared.
    answer.buttons.sort();
    QCOMPARE(answer.buttons, QStringList({QStringLiteral("Non"), QStringLiteral("Oui")}));
    // Refusing leaves everything as it was: the tool is not closed, the log is kept and the tab
    // stays.
    QCOMPARE(downloads->closed, 0);
    QCOMPARE(cleared, 0);
    QCOMPARE(tabs.count(), 2);

    shell_test::click_box_button(QStringLiteral("Oui"), nullptr);
    tabs.closeTab(index);
    // Read straight after closeTab, before the event loop runs again; the widget's deletion is
    // awaited two lines further down.
    QCOMPARE(downloads->closed, 1);
    QCOMPARE(cleared, 1);
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);
    QCOMPARE(tabs.count(), 1);
    shell_services().clear_download_log = nullptr;
}

void TabWidgetTest::toolTabQueriesFindTheirKinds()
{
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    QVERIFY(!tabs.has_download_tab() && !tabs.has_player_tab() && !tabs.has_transcode_tab());
    // No running downloads in either fake, so closing the tab below raises no question and needs
    // no prepared answer.
    tabs.add_tab(new FakeToolTab(ToolTabPage::Kind::Player, 0), QStringLiteral("ZAVEVARI"));
    auto *transcode = new FakeToolTab(ToolTabPage::Kind::Transcode, 0);
    tabs.add_tab(transcode, QStringLiteral("TRANSMISSION VIDEO"));
    QVERIFY(!tabs.has_download_tab());
    QVERIFY(tabs.has_player_tab());
    QVERIFY(tabs.has_transcode_tab());
    // Index 2 is the transcode tab, after the placeholder and the player. A tool tab is not a web
    // view, so the lookup gives null.
    QVERIFY(tabs.webViewAt(2) == nullptr);
    QPointer<QWidget> guard(transcode);
    tabs.closeTab(2);
    QCOMPARE(transcode->closed, 1);
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);
    QVERIFY(!tabs.has_transcode_tab());
}

void TabWidgetTest::pageDownloadGoesWhereItsUrlSays_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("kiosk");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QString>("route"); // "web", "request" or "" (nothing handed over)
    // The page that starts the download: none (the link is loaded directly), one on the file's
    // own server, or one on another server.
    QTest::addColumn<QString>("page");
    QTest::newRow("engine download") << "/files/report.bin" << false << true << "web"
                                     << "";
    // Only this row expects the separate request: the path has the device prefix and the page
    // comes from the same server as the file. Each of the three following rows changes one of
    // these conditions and falls back to the engine.
    QTest::newRow("device file of the page's own device")
        << "/ztdownload/clip.bin" << false << true << "request"
        << "same";
    QTest::newRow("device link on another address goes through the engine")
        << "/ztdownload/clip.bin" << false << true << "web"
        << "other";
    QTest::newRow("device link without a page goes through the engine")
        << "/ztdownload/clip.bin" << false << true << "web"
        << "";
    QTest::newRow("upper case goes through the engine")
        << "/ZTDOWNLOAD/clip.bin" << false << true << "web"
        << "same";
    // An empty file name from the save dialog means the user cancelled, so nothing is handed over.
    QTest::newRow("save cancelled") << "/files/report.bin" << false << false << ""
                                    << "";
    QTest::newRow("kiosk drops it") << "/files/report.bin" << true << true << ""
                                    << "";
}

void TabWidgetTest::pageDownloadGoesWhereItsUrlSays()
{
    QFETCH(QString, path);
    QFETCH(bool, kiosk);
    QFETCH(bool, chosen);
    QFETCH(QString, route);
    QFETCH(QString, page);
    TestReply file = TestReply::text("payload", 200, "application/octet-stream");
    // Marks the reply as an attachment, so the engine starts a download instead of displaying it.
    file.headers << qMakePair(QByteArray("Content-Disposition"),
                              QByteArray("attachment; filename=\"report.bin\""));
    m_server.route(path, file);

    QTemporaryDir target;
    int asked = 0;
    int shown = 0;
    QString handedPath;
    QString routeTaken;
    QUrl requestUrl;
    ShellServices &services = shell_services();
    QString caption;
    // Stands in for the save dialog and answers at once. It also counts the questions, because
    // kiosk mode must not even ask.
    services.choose_save_file = [&](QWidget *, const QString &text, const QString &) {
        ++asked;
        caption = text;
        return chosen ? target.filePath(QStringLiteral("saved.bin")) : QString();
    };
    services.download_web = [&](QWebEngineDownloadRequest *request, const QString &where) {
        routeTaken = QStringLiteral("web");
        handedPath = where;
        // The test only cares about which route was taken, so the real transfer is stopped here.
        request->cancel();
    };
    services.download_request = [&](const QNetworkRequest &request, const QString &where) {
        routeTaken = QStringLiteral("request");
        handedPath = where;
        requestUrl = request.url();
    };
    services.show_download_manager = [&]() { ++shown; };

    Http_singleton::instance()->set_kiosk(kiosk);
    TabWidget tabs;
    if (!kiosk)
        tabs.add_tab(new QWidget, QString());
    WebView *view = tabs.createTab(false, QString(), false);
    // A second server listening beside m_server, so a page served from it has another address than
    // the file.
    TestHttpServer pageServer;
    if (page.isEmpty()) {
        view->load(m_server.url(path));
    } else {
        // The page sends itself to the file once loaded.
        QVERIFY(pageServer.listen());
        TestHttpServer &host = page == QLatin1String("same") ? m_server : pageServer;
        // The navigation starts inside the page, which gives the download an originating page. The
        // direct load above has none.
        const QByteArray html = "<html><body onload=\"location.href='" +
                                m_server.url(path).toString().toUtf8() + "'\"></body></html>";
        host.route(QStringLiteral("/start.html"), TestReply::text(html, 200, "text/html"));
        view->load(host.url(QStringLiteral("/start.html")));
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(path) >= 1, kLoadTimeoutMs);
    // Gives an unwanted prompt or hand-over time to appear, since the branch below checks that
    // things did not happen.
    QTest::qWait(300);
    if (kiosk || !chosen) {
        // Kiosk mode drops the download before asking; a cancelled save has asked exactly once.
        QTRY_COMPARE_WITH_TIMEOUT(asked, kiosk ? 0 : 1, 5000);
        QCOMPARE(routeTaken, QString());
        QCOMPARE(shown, 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(routeTaken, route, kLoadTimeoutMs);
        QCOMPARE(caption, QStringLiteral("Sauvegarder le fichier"));
        QCOMPARE(handedPath, target.filePath(QStringLiteral("saved.bin")));
        QCOMPARE(shown, 1);
        // The separate request must point at the file itself, not at the page that led to it.
        if (route == QLatin1String("request"))
            QCOMPARE(requestUrl, m_server.url(path));
    }
    // The functions installed above capture local variables by reference, so all of them are
    // replaced before those variables go out of scope.
    shell_services() = ShellServices();
}

QTEST_MAIN(TabWidgetTest)
#include "tst_tabwidget.moc"
