/*
 * Drives real web engine pages against a local HTTP server to check how popups and downloads tie a
 * page to its browser profile. initTestCase registers the replies once and the tests share that
 * one server, so a test that counts requests clears the record first. Download handling is steered
 * through the global shell_services() hooks, which cleanup empties after each test. Popups are
 * found by scanning the application's top-level widgets, not through the view that opened them.
 */
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/tabwidget.h"
#include "shell/webpage.h"
#include "shell/webpopupwindow.h"
#include "shell/webview.h"
#include "tests/shell/recorded_log.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_http_server.h"

#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

static shell_test::Environment environment;

namespace {

constexpr int kLoadTimeoutMs = 20000;

// The first match wins and hidden popups count too, so the result is unambiguous only while at
// most one popup exists.
WebPopupWindow *find_popup()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *popup = qobject_cast<WebPopupWindow *>(widget))
            return popup;
    }
    return nullptr;
}

} // namespace

class WebPageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void popupSharesOpenersProfileAndShowsOnGeometryRequest();
    void pageOutsideMainWindowOpensNoWindow();
    void runningDownloadKeepsItsProfile();
    void pageDownloadWithoutServiceIsCancelled();
    void cleanup();

private:
    TestHttpServer m_server;
};

void WebPageTest::initTestCase()
{
    Http_singleton::instance()->set_up_to_date(true);
    TestReply opener = TestReply::text(
        "<html><head><title>Opener</title></head><body></body></html>", 200, "text/html");
    // The popup test looks for this cookie in the request for /popup.php, where it shows that
    // opener and popup share one cookie store.
    opener.headers << qMakePair(QByteArray("Set-Cookie"), QByteArray("sid=opener; Path=/"));
    m_server.route(QStringLiteral("/opener.php"), opener);
    m_server.route(QStringLiteral("/popup.php"),
                   TestReply::text("<html><head><title>Popup</title></head><body></body></html>",
                                   200, "text/html"));
    // The stalling reply keeps the download unfinished while runningDownloadKeepsItsProfile
    // deletes the tabs. The attachment header below makes the engine raise a download request
    // instead of showing the body as a page.
    TestReply file = TestReply::stall(QByteArray(200000, 'x'), 1000);
    file.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream"))
                 << qMakePair(QByteArray("Content-Disposition"),
                              QByteArray("attachment; filename=\"big.bin\""));
    m_server.route(QStringLiteral("/big.bin"), file);
    QVERIFY(m_server.listen());
}

void WebPageTest::cleanup()
{
    // The hooks hold lambdas that capture a test's locals by reference, so they must not outlast
    // that test.
    shell_services().choose_save_file = {};
    shell_services().download_web = {};
}

// Deleting a profile ends its downloads: the last page going does not take it while one runs.
void WebPageTest::runningDownloadKeepsItsProfile()
{
    QTemporaryDir folder;
    QPointer<QWebEngineDownloadRequest> accepted;
    shell_services().choose_save_file = [&folder](QWidget *, const QString &, const QString &) {
        return folder.filePath(QStringLiteral("big.bin"));
    };
    shell_services().download_web = [&accepted](QWebEngineDownloadRequest *request,
                                                const QString &) {
        request->accept();
        accepted = request;
    };
    // On the heap, because the test deletes the tabs halfway through while the download goes on.
    auto *tabs = new TabWidget;
    tabs->add_tab(new QWidget, QString());
    WebView *view = tabs->createTab(false, QString(), false);
    QPointer<QWebEngineProfile> profile = view->page()->profile();
    view->load(m_server.url(QStringLiteral("/big.bin")));
    // Waiting for the first bytes makes sure data is really flowing before the tabs go, not merely
    // that the request was accepted.
    QTRY_VERIFY_WITH_TIMEOUT(accepted && accepted->receivedBytes() > 0, kLoadTimeoutMs);
    QCOMPARE(accepted->state(), QWebEngineDownloadRequest::DownloadInProgress);

    delete tabs;
    // Runs pending deleteLater() calls now. Without this, the profile could still be alive just
    // because its deletion was queued, and the next check would prove nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(profile);
    QVERIFY(accepted);
    QCOMPARE(accepted->state(), QWebEngineDownloadRequest::DownloadInProgress);

    // Ending the download removes the last reason to keep the profile, so it must now go without
    // further help.
    accepted->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(profile.isNull(), 5000);
    m_server.closeAllConnections();
}

// Until a download service is there, a page's download ends at once with a log line.
void WebPageTest::pageDownloadWithoutServiceIsCancelled()
{
    // Must stay 0: with no download service, the user is not asked for a file name that would lead
    // nowhere.
    int asked = 0;
    shell_services().choose_save_file = [&asked](QWidget *, const QString &, const QString &) {
        ++asked;
        return QStringLiteral("/tmp/never-written.bin");
    };
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    WebView *view = tabs.createTab(false, QString(), false);
    QPointer<QWebEngineDownloadRequest> seen;
    connect(view->page()->profile(), &QWebEngineProfile::downloadRequested, this,
            [&seen](QWebEngineDownloadRequest *request) { seen = request; });
    // Created before the load so that the warning falls within its lifetime.
    RecordedLog log;
    view->load(m_server.url(QStringLiteral("/big.bin")));
    QTRY_VERIFY_WITH_TIMEOUT(seen, kLoadTimeoutMs);
    QCOMPARE(seen->state(), QWebEngineDownloadRequest::DownloadCancelled);
    QCOMPARE(asked, 0);
    QVERIFY(RecordedLog::lines().join('\n').contains(
        "[WARN] TabWidget :: download Requested :: no download service, cancelled"));
    m_server.closeAllConnections();
}

void WebPageTest::popupSharesOpenersProfileAndShowsOnGeometryRequest()
{
    MainWindow window;
    window.setConnection(false); // tab 0: an empty connection page
    window.show();
    window.setBrowser(m_server.baseUrl(), m_server.url(QStringLiteral("/opener.php")).toString(),
                      false);
    WebView *view = window.activeWebView();
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("Opener"), kLoadTimeoutMs);
    // A script started by runJavaScript carries no user click, so window.open depends on this
    // attribute.
    view->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);

    m_server.clearRequests();
    view->page()->runJavaScript(
        QStringLiteral("window.open('/popup.php', 'popup', 'width=320,height=240');"));
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/popup.php")) == 1,
                             kLoadTimeoutMs);
    QVERIFY(m_server.requests(QStringLiteral("/popup.php"))
                .constFirst()
                .header("cookie")
                .contains("sid=opener"));

    // The request for /popup.php has already arrived, so the popup must exist by now. It may still
    // be hidden, which is why visibility is waited for separately below.
    QPointer<WebPopupWindow> popup = find_popup();
    QVERIFY(popup);
    QCOMPARE(popup->view()->page()->profile(), view->page()->profile());
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), kLoadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(popup->windowTitle(), QStringLiteral("Popup"), kLoadTimeoutMs);
    QVERIFY(popup->address_line()->text().endsWith(QStringLiteral("/popup.php")));
    QVERIFY(popup->address_line()->isReadOnly());
    // Two pages, opener and popup. After window.close() the count must fall back to 1, and that is
    // polled because the page may go later than its window.
    QCOMPARE(WebPage::pages_using(view->page()->profile()), 2);

    // A page that closes itself deletes its window.
    popup->view()->page()->runJavaScript(QStringLiteral("window.close();"));
    QTRY_VERIFY_WITH_TIMEOUT(popup.isNull(), kLoadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(WebPage::pages_using(view->page()->profile()), 1, 5000);
}

void WebPageTest::pageOutsideMainWindowOpensNoWindow()
{
    TabWidget tabs; // not inside a main window
    tabs.add_tab(new QWidget, QString());
    WebView *view = tabs.createTab(false, QString(), false);
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    view->load(m_server.url(QStringLiteral("/opener.php")));
    // The script must run in the loaded opener page, since the relative /popup.php is resolved
    // against its URL.
    QVERIFY(finished.wait(kLoadTimeoutMs));
    view->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    m_server.clearRequests();
    view->page()->runJavaScript(QStringLiteral("window.open('/popup.php', 'popup', 'width=320');"));
    // There is no signal for something that does not happen, so a fixed pause gives a wrong popup
    // time to appear.
    QTest::qWait(500);
    QVERIFY(!find_popup());
    QCOMPARE(m_server.requestCount(QStringLiteral("/popup.php")), 0);
    // The plain widget and the view: the popup was not turned into an extra tab either.
    QCOMPARE(tabs.count(), 2);
}

QTEST_MAIN(WebPageTest)
#include "tst_webpage.moc"
