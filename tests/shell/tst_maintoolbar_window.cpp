// The window commands plugged into a real main window with a device page: toolbar per tab,
// URL line, cloning through the session redirect page.
#include "shell/maintoolbar.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/shellhosts.h"
#include "shell/tabbar.h"
#include "shell/tabwidget.h"
#include "shell/userworkspace_utility.h"
#include "shell/webview.h"
#include "shell/windowcommands.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_http_server.h"

#include <QAction>
#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolBar>

// These tests drive real main windows, with a local HTTP server standing in for the device in the
// tests that load a page. Each test replaces entries in the global shell services and host hooks,
// triggers a toolbar action or key, then checks the widgets, the recorded calls or the request the
// server received. The replacements capture test locals by reference, so those locals are declared
// before the window that may call them, and the globals are reset between tests. This object is
// static, so its constructor runs before main() and therefore before the QApplication exists.
static shell_test::Environment environment;

namespace {

// Separators are skipped so that checks see just the labels, in toolbar order.
QStringList texts(const QWidget *bar)
{
    QStringList list;
    for (const QAction *action : bar->actions()) {
        if (!action->isSeparator())
            list << action->text();
    }
    return list;
}

// Fires each action whose label matches exactly. An absent label does nothing and reports nothing,
// so callers first wait for the label or check the effect afterwards.
void trigger(QWidget *bar, const QString &text)
{
    for (QAction *action : bar->actions()) {
        if (action->text() == text)
            action->trigger();
    }
}

class FakeAnalysisTool : public AnalysisTool
{
public:
    // The counter belongs to the test and goes up here and down in the destructor, so 1 means one
    // tool exists and 0 means it was really deleted. It must outlive the tool.
    explicit FakeAnalysisTool(int *live) : m_live(live) { ++*m_live; }
    ~FakeAnalysisTool() override { --*m_live; }
    QString start(const QString &name) override { return QStringLiteral("/tmp/analyse-") + name; }
    void set_bandwidth_url(const QString &) override {}
    void start_bandwidth_timer() override {}
    void start_process_timer() override {}
    QString log_path() const override { return QStringLiteral("/tmp/analyse.log"); }

private:
    int *m_live;
};

} // namespace

class MainToolbarWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { install_shell_commands(); }
    // The hooks hold references to locals of the test that has just returned, so they are replaced
    // with defaults before another test can call them.
    void cleanup()
    {
        shell_services() = ShellServices();
        shell_host_hooks() = ShellHostHooks();
    }

    void toolbarFollowsTabsOfARealWindow()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        // The script hands the page its session as JSON, with the port of this very server. The
        // port is known only after listen(), so the page is built afterwards.
        const QByteArray page =
            "<html><head><title>Device</title><script>var ztusersession = '{\"sessionid\":\"S1\","
            "\"server_proto\":\"http\",\"server_address\":\"127.0.0.1\",\"server_port\":\"" +
            QByteArray::number(server.port()) + "\"}';</script></head><body>x</body></html>";
        server.route(QStringLiteral("/main.php"), TestReply::text(page, 200, "text/html"));
        server.route(QStringLiteral("/config/bin/ztworkspace-json.php"),
                     TestReply::json("{\"ztreturncode\":0}"));
        QList<QUrl> clones;
        // Recording the URL replaces opening a second window, so the clone can be checked without
        // loading it.
        shell_host_hooks().open_in_new_window = [&clones](const QRect &, const QString &,
                                                          const QUrl &url) { clones << url; };

        MainWindow window;
        // The list holds this window alone, which is why the saved workspace below must count
        // exactly one window.
        shell_services().main_windows = [&window] { return QList<MainWindow *>{&window}; };
        window.setConnection(false);
        window.resize(1600, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *bar = window.main_toolbar();
        QVERIFY(qobject_cast<MainToolbar *>(bar));
        QTRY_VERIFY_WITH_TIMEOUT(texts(bar).contains(QStringLiteral("Scanner réseau")), 5000);

        window.setBrowser(server.baseUrl(), server.url("/main.php?a=1").toString(), false);
        WebView *view = window.activeWebView();
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(texts(bar).contains(QStringLiteral("Enregistrer en favoris")),
                                 20000);
        // The session id arrives with the loaded page, and the clone URL checked below embeds it,
        // so the test has to wait for it here.
        QTRY_COMPARE_WITH_TIMEOUT(view->session_id(), QStringLiteral("S1"), 20000);

        // The URL line shows the page part and edits it on the same device.
        for (QAction *action : bar->actions()) {
            if (action->text() == QStringLiteral("Afficher l'url"))
                action->trigger();
        }
        QVERIFY(window.url_line());
        // Scheme, host and port are stripped while the query stays.
        QCOMPARE(window.url_line()->text(), QStringLiteral("/main.php?a=1"));

        // "Nouvelle fenêtre" clones the tab through the redirect page.
        for (QAction *action : bar->actions()) {
            if (action->text() == QString::fromUtf8("Nouvelle fenêtre"))
                action->trigger();
        }
        QCOMPARE(clones.size(), 1);
        // The target page travels as base64: "/main.php?a=1" becomes "L21haW4ucGhwP2E9MQ==", with
        // its padding left unescaped.
        QCOMPARE(clones.first().toString(QUrl::FullyEncoded),
                 server.baseUrl() + "/bin/ztredirect.php?PHPSESSID=S1&REDIRECTION=" +
                     QByteArray("/main.php?a=1").toBase64());

        // "Sauvegarder l'espace de travail" saves this window with its device tab.
        UserWorkspace_utility::set_box_observer(
            [](QMessageBox *box) { QTimer::singleShot(0, box, [box] { box->accept(); }); });
        for (QAction *action : bar->actions()) {
            if (action->text() == QStringLiteral("Sauvegarder l'espace de travail"))
                action->trigger();
        }
        const QString save = QStringLiteral("/config/bin/ztworkspace-json.php");
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(save), 1, 10000);
        UserWorkspace_utility::set_box_observer({});
        // The workspace is the fifth form field, and mid(13) cuts the key and its equals sign to
        // leave the base64url value. With fewer fields, value(4) is empty, the JSON object is
        // empty too, and the count check below fails with 0.
        const QByteArray position = server.requests(save).first().body.split('&').value(4).mid(13);
        const QJsonObject saved =
            QJsonDocument::fromJson(QByteArray::fromBase64(position, QByteArray::Base64UrlEncoding))
                .object();
        QCOMPARE(saved.value("window_count").toInt(), 1);
        // Saved tabs start at the device tab, although the connection page holds index 0 in the
        // tab widget.
        QCOMPARE(saved.value("windows")[0]["tabs"][0]["tab_url"].toString(),
                 QStringLiteral("/main.php?a=1"));

        // Back on the connection page: the URL line goes, the tool toolbar comes back.
        window.tabWidget()->setCurrentIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(!window.url_line(), 5000);
        QVERIFY(texts(bar).contains(QStringLiteral("Scanner réseau")));
    }
    // The connection tab's "Scanner réseau" opens the window's own scanner panel.
    void scannerActionOpensThePanel()
    {
        // A QPointer turns null when its object is deleted, so the test can tell a destroyed panel
        // from one that is merely hidden.
        QPointer<ScanPanel> panel;
        shell_services().make_scan_panel = [&panel] {
            panel = new ScanPanel;
            return panel.data();
        };
        MainWindow window;
        window.setConnection(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *bar = window.main_toolbar();
        QTRY_VERIFY_WITH_TIMEOUT(texts(bar).contains(QStringLiteral("Scanner réseau")), 5000);
        trigger(bar, QStringLiteral("Scanner réseau"));
        QVERIFY(panel);
        QCOMPARE(window.scanner_panel(), panel.data());
        trigger(bar, QStringLiteral("Scanner réseau")); // the same action hides it again
        // Checked without returning to the event loop: the second trigger must delete the panel at
        // once, as a pending deleteLater() would leave the pointer set.
        QVERIFY(panel.isNull());
        QVERIFY(!window.scanner_panel());
    }

    // Ctrl+Shift+A starts and stops the active device tab's analysis tool; the tab gets the
    // recording icon, then the icon of its page again (no lock on an http page).
    void analysisKeyTogglesTheToolOfTheActiveTab()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        const QByteArray page =
            "<html><head><title>Device</title><script>var ztusersession = '{\"sessionid\":\"S1\","
            "\"server_proto\":\"http\",\"server_address\":\"127.0.0.1\",\"server_port\":\"" +
            QByteArray::number(server.port()) + "\"}';</script></head><body>x</body></html>";
        server.route(QStringLiteral("/main.php"), TestReply::text(page, 200, "text/html"));
        // Declared before the window so that a tool destroyed along with it can still decrement
        // the counter.
        int live = 0;
        shell_services().make_analysis_tool = [&live] { return new FakeAnalysisTool(&live); };

        MainWindow window;
        shell_services().main_windows = [&window] { return QList<MainWindow *>{&window}; };
        window.setConnection(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setBrowser(server.baseUrl(), server.url("/main.php").toString(), false);
        WebView *view = window.activeWebView();
        QVERIFY(view);
        QTRY_COMPARE_WITH_TIMEOUT(view->session_id(), QStringLiteral("S1"), 20000);
        // Qt matches window shortcuts only in the active window, so being exposed is not enough
        // for the key press below.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        TabWidget *tabs = window.tabWidget();
        const int index = tabs->indexOf(view);
        // QIcon has no equality operator, so icons are rendered at 16x16 and compared as images.
        const QImage recording =
            QIcon(QStringLiteral(":/imgs/icones_bandeau/record.svg")).pixmap(16, 16).toImage();
        const QImage lock =
            QIcon(QStringLiteral(":/imgs/lock-solid-black.png")).pixmap(16, 16).toImage();
        const auto icon = [tabs, index] { return tabs->tabIcon(index).pixmap(16, 16).toImage(); };

        shell_test::BoxAnswer started;
        // Armed before the key press, because a modal box could keep keyClick() from returning
        // until it is answered.
        shell_test::click_box_button(QStringLiteral("OK"), &started);
        QTest::keyClick(tabs->tab_bar(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(started.seen, 5000);
        QVERIFY(view->has_analyse_tool());
        QCOMPARE(live, 1);
        QCOMPARE(icon(), recording);

        // An open modal box blocks input to the window, and closing it may leave another window
        // active. Both are settled before the second key press.
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 5000);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        shell_test::BoxAnswer stopped;
        shell_test::click_box_button(QStringLiteral("OK"), &stopped);
        QTest::keyClick(tabs->tab_bar(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(stopped.seen, 5000);
        QVERIFY(!view->has_analyse_tool());
        QCOMPARE(live, 0);
        // The restored icon is checked by exclusion: neither the lock nor the recording image.
        QVERIFY(icon() != lock);
        QVERIFY(icon() != recording);
    }

    void downloadsResumeInFirstShownWindowOnly()
    {
        // As the application answers: true for the first window shown in the process only.
        bool taken = false;
        // std::exchange returns the old flag while setting it, so the first call gives !false,
        // true, and later calls give !true, false.
        const auto take_first_show = [&taken] { return !std::exchange(taken, true); };
        // Both copies of the lambda refer to the same flag, so a single true is shared between the
        // two entry points.
        shell_services().take_first_show = take_first_show;
        shell_host_hooks().take_first_show = take_first_show;
        int looked = 0;
        // Counts how often the list is requested and returns one record, so there is something to
        // announce.
        shell_host_hooks().downloading_files = [&looked] {
            ++looked;
            DownloadFileRecord record;
            record.set_file_size(QStringLiteral("2048"));
            record.set_archive_path(QStringLiteral("/downloads/a"));
            return QList<DownloadFileRecord>{record};
        };
        QStringList boxes;
        // Message box texts are kept for comparison, and whatever dialog appears is accepted so
        // that none blocks the test.
        WindowCommands::set_dialog_observer([&boxes](QDialog *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog))
                boxes << box->text();
            QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
        });
        MainWindow first;
        first.setConnection(false);
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        QCOMPARE(looked, 1);
        QCOMPARE(boxes, QStringList{QString::fromUtf8("Téléchargements détectés")});
        // The first window is still open here, so the second one is a further window in the same
        // process.
        MainWindow second;
        second.setConnection(false);
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        // Cleared by hand because cleanup() does not reset this observer, which refers to the
        // local list.
        WindowCommands::set_dialog_observer({});
        // The count stays at 1, so the second window did not even request the list, beyond showing
        // no box.
        QCOMPARE(looked, 1);
        QCOMPARE(boxes, QStringList{QString::fromUtf8("Téléchargements détectés")});
    }
};

QTEST_MAIN(MainToolbarWindowTest)
#include "tst_maintoolbar_window.moc"
