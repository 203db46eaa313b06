/*
 * Runs a real MainWindow through its tabs, its move and resize signals and its ways of closing,
 * with fakes in place of the connection page and of a downloads tab. Before each test, init()
 * points the shell_services() hooks at the test object, so setConnection() puts a
 * FakeConnectionPage into m_page and log or settings clears land in two counters. A test that
 * needs another hook has to install it before the call that uses it, and has to call
 * setConnection() before touching m_page. A closed window is deleted later from the event loop, so
 * the closing tests hold it in a QPointer and wait for null.
 */
#include "core/settings.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/tabbar.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_http_server.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

// A file-scope object is built before main() runs, so what it sets up is in place before
// QTEST_MAIN creates the application.
static shell_test::Environment environment;

namespace {

// Records the calls the window makes on its page and does nothing else with them, so a test can
// check how often a call came and with which arguments. The tests emit the page's signals
// themselves.
class FakeConnectionPage : public ConnectionPage
{
public:
    QWidget *central_widget() override { return m_central; }
    void set_page_size(QSize size) override { sizes << size; }
    void auto_connect_favoris() override { ++autoConnects; }
    void checkConnect(QString serveur, bool isHttps) override
    {
        checks << qMakePair(serveur, isHttps);
    }
    void reloadFavoris() override { ++reloads; }
    void display_hidden_textbox() override { ++hiddenBoxes; }

    QList<QSize> sizes;
    QList<QPair<QString, bool>> checks;
    int autoConnects = 0;
    int reloads = 0;
    int hiddenBoxes = 0;

private:
    QLabel *m_central = new QLabel; // the window's container takes it over
};

// A QWidget so that it can be added as a tab, and a ToolTabPage so that the window can ask it
// about downloads. The running count is fixed for life and close_tool() only counts, so a window
// that asked again after the first answer would still find a running download.
class FakeDownloads : public QWidget, public ToolTabPage
{
public:
    explicit FakeDownloads(int running) : m_running(running) {}
    Kind tool_kind() const override { return Kind::Downloads; }
    void close_tool() override { ++closed; }
    int running_downloads() const override { return m_running; }
    int closed = 0;

private:
    int m_running;
};

// Scale for the waits on the end signals: four times the delay (2000 ms) is the limit for an end
// to arrive, twice the delay (1000 ms) is the quiet time that shows no further one comes.
constexpr int kEndDelayMs = 500;

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void titleAndMinimumSize();
    void connectionPageBecomesTabZeroWithoutCloseButton();
    void connectionOpensDeviceTabWithoutAppProtection();
    void scannerPanelTogglesAndTestsScannedDevices();
    void moveRelayEndsOncePerMove();
    void frameReleaseEndsMoveAtOnce();
    void resizeSequence();
    void stateChangeStopsPendingResizeEnd();
    void closeWithRunningDownloadsAsks_data();
    void closeWithRunningDownloadsAsks();
    void closeStoresGeometryAndClearsLogOnlyForLastWindow_data();
    void closeStoresGeometryAndClearsLogOnlyForLastWindow();
    void closingAllWindowsTogetherClearsLogOnce();
    void closeWithoutQuestionsLeavesDownloadsToResume();
    void tabsGoWhileTheWindowIsWhole_data();
    void tabsGoWhileTheWindowIsWhole();

private:
    // Follows the page made last and turns null when that page is deleted; with two windows it is
    // the second one's. It owns nothing.
    QPointer<FakeConnectionPage> m_page;
    int m_logClears = 0;
    int m_settingsClears = 0;
};

// Qt Test calls this before each test function and again before each data row, so the counters
// start from zero in every row.
void MainWindowTest::init()
{
    m_logClears = 0;
    m_settingsClears = 0;
    ShellServices &services = shell_services();
    // The new page is returned without a parent and only observed through m_page.
    services.make_connection_page = [this](int, int) {
        auto *page = new FakeConnectionPage;
        m_page = page;
        return page;
    };
    services.clear_download_log = [this]() { ++m_logClears; };
    services.clear_download_settings = [this]() { ++m_settingsClears; };
}

// Also runs when a check ended the test early. Dropping the hooks matters because they capture
// this and, in some tests, local variables by reference, which are gone once the test function
// returns.
void MainWindowTest::cleanup()
{
    shell_services() = ShellServices();
}

void MainWindowTest::titleAndMinimumSize()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("KESTROVA 3.4.5"));
    QCOMPARE(window.minimumSize(), QSize(1600, 900));
    QVERIFY(window.main_toolbar());
    QCOMPARE(window.tabWidget()->cornerWidget(Qt::TopRightCorner), window.main_toolbar());
}

void MainWindowTest::connectionPageBecomesTabZeroWithoutCloseButton()
{
    MainWindow window;
    window.setConnection(true);
    QVERIFY(m_page);
    QCOMPARE(m_page->autoConnects, 1);
    TabWidget *tabs = window.tabWidget();
    QCOMPARE(tabs->widget(0), window.connection_container());
    QWidget *button = tabs->tab_bar()->tabButton(0, QTabBar::RightSide);
    // Both forms count as no close button: the tab bar may hold none at all, or a hidden one.
    QVERIFY(!button || button->isHidden());
    // The throw-away view goes at the next turn of the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(tabs->count(), 1, 5000);
    // Tab zero holds the connection page and not a web view, so with that tab alone there is no
    // active view.
    QVERIFY(window.activeWebView() == nullptr);

    // The two signals come from different objects, the window and its tab bar, and each must reach
    // the page exactly once.
    emit window.reload_favoris();
    QCOMPARE(m_page->reloads, 1);
    emit tabs->tab_bar()->tabbar_show_hidden_textbox();
    QCOMPARE(m_page->hiddenBoxes, 1);
}

void MainWindowTest::connectionOpensDeviceTabWithoutAppProtection()
{
    TestHttpServer server;
    server.route(
        QStringLiteral("/index.php"),
        TestReply::text("<html><head><title>Device</title></head></html>", 200, "text/html"));
    QVERIFY(server.listen());
    MainWindow window;
    window.setConnection(false);
    QCOMPARE(m_page->autoConnects, 0);
    const QUrl url = server.url(QStringLiteral("/index.php"));
    emit m_page->connection(server.baseUrl(), url.toString(), false, QString(), true);
    // The view is there and active as soon as the signal returns; only the page load that follows
    // needs waiting for.
    WebView *view = window.activeWebView();
    QVERIFY(view);
    QVERIFY(!view->app_protection());
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(QStringLiteral("/index.php")) == 1, 20000);
    // The expression is evaluated again at each poll, so the index stays right if the throw-away
    // view leaves the tab bar meanwhile.
    QTRY_COMPARE_WITH_TIMEOUT(window.tabWidget()->tabText(window.tabWidget()->indexOf(view)),
                              QStringLiteral("Device"), 20000);
}

void MainWindowTest::scannerPanelTogglesAndTestsScannedDevices()
{
    QPointer<ScanPanel> panel;
    // Replaces the hook before the window is built. It captures the local pointer by reference,
    // which cleanup() ends by resetting the services.
    shell_services().make_scan_panel = [&panel]() {
        panel = new ScanPanel;
        return panel.data();
    };
    MainWindow window;
    window.setConnection(false);
    // Called by name through the meta-object, so renaming the slot still compiles; it shows up at
    // run time, when no panel is made.
    QMetaObject::invokeMethod(&window, "setup_ztscan");
    QVERIFY(panel);
    QCOMPARE(window.scanner_panel(), panel.data());
    // Equal minimum and maximum make the width fixed at 250.
    QCOMPARE(panel->minimumWidth(), 250);
    QCOMPARE(panel->maximumWidth(), 250);

    emit panel->emit_ip(QStringLiteral("192.0.2.7"), QString());
    QVERIFY(m_page->checks.isEmpty());
    emit panel->emit_ip(QStringLiteral("192.0.2.7"), QStringLiteral("443"));
    QCOMPARE(m_page->checks.size(), 1);
    QCOMPARE(m_page->checks.constFirst().first, QStringLiteral("https://192.0.2.7/"));
    QVERIFY(m_page->checks.constFirst().second);

    // The panel's own close request hides it again; the page is laid out for the full width.
    const qsizetype layouts = m_page->sizes.size();
    emit panel->emit_close();
    // Null with no event loop turn in between: the close request deletes the panel at once, and
    // the window must forget it in the same call.
    QVERIFY(panel.isNull());
    QVERIFY(!window.scanner_panel());
    QCOMPARE(m_page->sizes.size(), layouts + 1);
    QCOMPARE(m_page->sizes.constLast(), window.size());
}

void MainWindowTest::moveRelayEndsOncePerMove()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The spies start after the window is exposed, so moves handled while it was being shown are
    // not recorded.
    QSignalSpy moves(&window, &MainWindow::event_window_move);
    QSignalSpy finished(&window, &MainWindow::event_window_move_finished);
    QSignalSpy activate(&window, &MainWindow::event_window_activate);

    const QPoint start = window.pos();
    for (int step = 1; step <= 3; ++step)
        window.move(start + QPoint(10 * step, 5 * step));
    QTRY_VERIFY_WITH_TIMEOUT(moves.size() >= 3, 5000);
    // The end is only due once the moves have been quiet for the delay, so none may have come
    // while they were still arriving.
    QCOMPARE(finished.size(), 0);
    // The first move has nothing earlier to compare with; later ones carry the previous place.
    QCOMPARE(moves.at(0).at(0).toPoint(), moves.at(0).at(1).toPoint());
    // Argument 0 is the place left and argument 1 the place reached, so each move must begin where
    // the one before it ended.
    for (qsizetype i = 1; i < moves.size(); ++i)
        QCOMPARE(moves.at(i).at(0).toPoint(), moves.at(i - 1).at(1).toPoint());
    // The first step reaches start + (10, 5) and the third start + (30, 15), a difference of (20,
    // 10). Comparing two reported places cancels any constant offset from pos().
    QCOMPARE(moves.constLast().at(1).toPoint() - moves.constFirst().at(1).toPoint(),
             QPoint(20, 10));

    QVERIFY(finished.wait(kEndDelayMs * 4));
    const qsizetype activationsAtEnd = activate.size();
    QVERIFY(activationsAtEnd >= 1);
    // A second end for the same move would fall into this extra second.
    QTest::qWait(kEndDelayMs * 2);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!window.is_moving());
}

void MainWindowTest::frameReleaseEndsMoveAtOnce()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy finished(&window, &MainWindow::event_window_move_finished);
    QSignalSpy resizeFinished(&window, &MainWindow::event_window_resize_finished);
    window.move(window.pos() + QPoint(30, 30));
    QTRY_VERIFY_WITH_TIMEOUT(window.is_moving(), 5000);

    // The left button is the one released and no button stays down, as when the user lets go of
    // the title bar.
    QMouseEvent release(QEvent::NonClientAreaMouseButtonRelease, QPointF(1, 1), QPointF(1, 1),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // sendEvent() delivers before it returns, so the end must already be counted on the next line,
    // without the timer.
    QCoreApplication::sendEvent(&window, &release);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!window.is_moving());
    // The delay started by the move would run out in this time; the count staying at one shows
    // that the release cancelled it.
    QTest::qWait(kEndDelayMs * 2);
    QCOMPARE(finished.size(), 1);
}

void MainWindowTest::resizeSequence()
{
    MainWindow window;
    window.resize(1600, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Lets the end of the resize and show above pass before the spies start, so it is not taken
    // for the end of the sequence below.
    QTest::qWait(kEndDelayMs * 2);
    QSignalSpy resizes(&window, &MainWindow::event_window_resize);
    QSignalSpy finished(&window, &MainWindow::event_window_resize_finished);
    window.resize(1650, 920);
    window.resize(1700, 940);
    // Each of the two sizes is relayed, although they are set in one turn; only the end is merged.
    QTRY_COMPARE_WITH_TIMEOUT(resizes.size(), 2, 5000);
    QVERIFY(window.is_resizing());
    QCOMPARE(finished.size(), 0);
    QVERIFY(finished.wait(kEndDelayMs * 4));
    QTest::qWait(kEndDelayMs);
    QCOMPARE(finished.size(), 1);
    // The timer alone does not clear the flag; activation without move does.
    QVERIFY(window.is_resizing());
    // Sent by hand, so the check does not depend on the platform giving the window focus.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&window, &activate);
    QVERIFY(!window.is_resizing());
    QCOMPARE(finished.size(), 1);
}

void MainWindowTest::stateChangeStopsPendingResizeEnd()
{
    MainWindow window;
    window.resize(1600, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(kEndDelayMs * 2);
    QSignalSpy finished(&window, &MainWindow::event_window_resize_finished);
    QSignalSpy activate(&window, &MainWindow::event_window_activate);
    window.resize(1700, 950);
    QTRY_VERIFY_WITH_TIMEOUT(window.is_resizing(), 5000);
    // The argument is the old state, so the event tells of a window leaving the maximized state.
    // The window's real state is not changed.
    QWindowStateChangeEvent change(Qt::WindowMaximized);
    QCoreApplication::sendEvent(&window, &change);
    QVERIFY(!window.is_resizing());
    QVERIFY(activate.size() >= 1);
    // The end pending from the resize would arrive within this time if the state change had not
    // stopped it.
    QTest::qWait(kEndDelayMs * 2);
    QCOMPARE(finished.size(), 0);
}

void MainWindowTest::closeWithRunningDownloadsAsks_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Non keeps the window") << "Non" << false;
    QTest::newRow("Oui closes") << "Oui" << true;
}

void MainWindowTest::closeWithRunningDownloadsAsks()
{
    QFETCH(QString, button);
    QFETCH(bool, closes);
    // Made on the heap because a close that goes through deletes the window; one on the stack
    // would be destroyed twice.
    QPointer<MainWindow> window = new MainWindow;
    window->setConnection(false);
    auto *downloads = new FakeDownloads(1);
    window->tabWidget()->add_tab(downloads, QStringLiteral("TELECHARGEMENTS"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    shell_test::BoxAnswer answer;
    // Has to be armed before close(), which does not return until the question is answered.
    shell_test::click_box_button(button, &answer);
    window->close();
    QVERIFY(answer.seen);
    QCOMPARE(answer.text, QStringLiteral("Téléchargements actifs"));
    QCOMPARE(answer.informativeText,
             QStringLiteral("Souhaitez-vous annuler les téléchargements actifs ?"));
    if (!closes) {
        // Gives a deletion queued by mistake the time to run before the window is checked.
        QTest::qWait(100);
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(m_logClears, 0);
        QCOMPARE(downloads->closed, 0);
        // The refused close leaves the window alive, so the test has to delete it.
        delete window;
        return;
    }
    // Asked once: the tab closing that follows does not ask again.
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 5000);
    // Closing a last window clears log and settings once each; answering "Oui" adds one more log
    // clear, hence 2 and 1.
    QCOMPARE(m_logClears, 2);
    QCOMPARE(m_settingsClears, 1);
}

void MainWindowTest::closeStoresGeometryAndClearsLogOnlyForLastWindow_data()
{
    QTest::addColumn<bool>("otherWindow");
    QTest::newRow("last window") << false;
    QTest::newRow("another window stays") << true;
}

void MainWindowTest::closeStoresGeometryAndClearsLogOnlyForLastWindow()
{
    QFETCH(bool, otherWindow);
    QPointer<MainWindow> window = new MainWindow;
    // Exists in both rows. Whether it counts as another window depends only on the list the hook
    // returns.
    MainWindow other;
    // Builds the list anew at each call, so the closing window drops out once its deletion has
    // run.
    shell_services().main_windows = [&]() {
        QList<MainWindow *> list;
        if (window)
            list << window.data();
        if (otherWindow)
            list << &other;
        return list;
    };
    window->setConnection(false);
    // Larger than the minimum of 1600 by 900, so the size is not clamped.
    window->setGeometry(40, 60, 1610, 910);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Read back after showing, since the window system may place the window elsewhere than asked.
    const QRect geometry = window->geometry();
    window->close();
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 5000);
    // A fresh Settings object is asked, so the value must have been stored and not merely kept by
    // the window.
    QCOMPARE(Settings().get_geometry(), geometry);
    QVERIFY(!Settings().is_maximized());
    QCOMPARE(m_logClears, otherWindow ? 0 : 1);
    QCOMPARE(m_settingsClears, otherWindow ? 0 : 1);
}

void MainWindowTest::closingAllWindowsTogetherClearsLogOnce()
{
    // As when a workspace restore closes every window in one turn: the windows closed first are
    // still listed until their deletion runs, the last one still clears the log.
    QPointer<MainWindow> first = new MainWindow;
    QPointer<MainWindow> second = new MainWindow;
    shell_services().main_windows = [&]() {
        QList<MainWindow *> list;
        // Lists the windows in the reverse of the closing order, so the result cannot rest on the
        // closing window being last in the list.
        for (const QPointer<MainWindow> &window : {second, first}) {
            if (window)
                list << window.data();
        }
        return list;
    };
    for (MainWindow *window : {first.data(), second.data()}) {
        window->setConnection(false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    QVERIFY(first->close());
    QCOMPARE(m_logClears, 0);
    // No event loop turn may come between the two closes: it would delete the first window, and
    // the case of a closed window still being listed would no longer be tested.
    QVERIFY(second->close());
    QCOMPARE(m_logClears, 1);
    QCOMPARE(m_settingsClears, 1);
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull() && second.isNull(), 5000);
}

void MainWindowTest::closeWithoutQuestionsLeavesDownloadsToResume()
{
    QPointer<MainWindow> window = new MainWindow;
    window->setConnection(false);
    auto *downloads = new FakeDownloads(1);
    window->tabWidget()->add_tab(downloads, QStringLiteral("TELECHARGEMENTS"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    // A question would block the close: one shown is recorded and answered.
    bool asked = false;
    // A modal box runs an event loop of its own in which this timer keeps firing, so the watcher
    // can reach a box even while the close call is blocked by it.
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&asked] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            asked = true;
            modal->close();
        }
    });
    watcher.start(20);
    window->close_without_questions();
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 5000);
    QVERIFY(!asked);
    // This is a last window with a running download, yet neither clear may happen: the stored log
    // and settings are what the downloads resume from.
    QCOMPARE(m_logClears, 0);
    QCOMPARE(m_settingsClears, 0);
}

void MainWindowTest::tabsGoWhileTheWindowIsWhole_data()
{
    QTest::addColumn<bool>("closedFirst");
    QTest::newRow("deleted") << false;
    QTest::newRow("closed") << true;
}

// Removing tabs reaches the window's slots: it must still be a MainWindow then.
void MainWindowTest::tabsGoWhileTheWindowIsWhole()
{
    QFETCH(bool, closedFirst);
    QPointer<MainWindow> window = new MainWindow;
    window->setConnection(false);
    window->tabWidget()->add_tab(new QWidget, QStringLiteral("A"));
    window->tabWidget()->add_tab(new QWidget, QStringLiteral("B"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // A plain pointer, because the QPointer may already be null while the window is being
    // destroyed.
    QObject *raw = window.data();
    // Stays at -1 if the tab widget is never destroyed, so a missing signal fails the test as
    // well.
    int whole = -1;
    // The cast succeeds only until the MainWindow destructor has finished. If the tab widget went
    // later, with the children of the QWidget base, the object would no longer be a MainWindow and
    // whole would be 0.
    connect(window->tabWidget(), &QObject::destroyed, this,
            [&whole, raw] { whole = qobject_cast<MainWindow *>(raw) != nullptr ? 1 : 0; });
    if (closedFirst) {
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 5000);
    } else {
        delete window.data();
    }
    QCOMPARE(whole, 1);
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
