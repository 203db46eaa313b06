// The application's start-URL probe and the tab widget's test of a direct opening, against the
// scripted device fixture.
#include "app/browserapplication.h"
#include "app/startup.h"
#include "connection/connectiontest.h"
#include "core/builtin_ca.h"
#include "core/http_singleton.h"
#include "shell/mainwindow.h"
#include "shell/sessioncommands.h"
#include "shell/shellhosts.h"
#include "shell/tabwidget.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Runs the application's own opening paths against a local HTTP server and judges them by request
// counts, tabs and captured log lines. The first test lets a new main window probe the start URL
// and then open it. The second sends a direct opening through SessionCommands, whose host double
// passes the server test to the application's hook and records the tab that would open.
// initTestCase has to come first, because both tests rely on the log capture, the authority
// override and the services it installs.
constexpr int kWaitMs = 15000;
const QString kCheck = QStringLiteral("/bin/ztservercheck.php");
const QString kApi = QStringLiteral("/cgi-bin/ztapictrl");

// Collects lines over the whole run and is not cleared between tests, so a count is cumulative and
// has to be compared with one taken beforehand.
QStringList g_log;
QtMessageHandler g_previous = nullptr;

// Stores each message before the level check, so debug lines can be searched although they are not
// passed on to the previous handler.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log.append(message);
    if (g_previous && type != QtDebugMsg)
        g_previous(type, context, message);
}

int count_logged(const QString &text)
{
    int count = 0;
    for (const QString &line : g_log)
        count += line.contains(text) ? 1 : 0;
    return count;
}

// Session commands over a fake tab list whose server test is the application's hook.
class HookedHost : public SessionHost
{
public:
    // Both pointers are borrowed and filled in after construction: SessionCommands needs the
    // host's address first, so the host can learn of the commands only afterwards.
    TabWidget *tabs = nullptr;
    SessionCommands *commands = nullptr;
    // Openings are recorded here instead of being loaded, so the device sees just the requests of
    // the server test.
    QList<QUrl> directTabs;

    int current_index() const override { return 1; }
    int count() const override { return 2; }
    std::optional<DeviceViewValues> view_at(int index) const override
    {
        if (index != 1)
            return std::nullopt;
        DeviceViewValues view;
        view.url = QUrl(QStringLiteral("https://dev/main.php"));
        return view;
    }
    void load_in_new_tab(const QUrl &, const QUrl &) override {}
    void load_in_new_direct_tab(const QUrl &url, bool, const QUrl &) override { directTabs << url; }
    QRect main_window_geometry(bool *) const override { return {}; }
    void open_in_new_window(const QRect &, const QString &, const QUrl &) override {}
    void start_server_test(const QString &base, const QString &url, bool repeat) override
    {
        shell_host_hooks().start_server_test(tabs, commands, base, url, repeat);
    }
};

} // namespace

class StartUrlTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_work;
    TestCert m_ca;

private slots:
    void initTestCase()
    {
        g_previous = qInstallMessageHandler(capture);
        m_work = std::make_unique<QTemporaryDir>();
        // Relative paths used by the application now resolve inside the temporary directory, which
        // m_work keeps on disk for the life of the test object.
        QVERIFY(QDir::setCurrent(m_work->path()));
        m_ca = CertFactory::makeCa(QStringLiteral("Kestrova Test CA"));
        builtin_ca::set_test_override(m_ca.certPem);
        install_application_services(*BrowserApplication::instance());
    }

    void opensTheStartUrlAfterItsTest()
    {
        // The server-check page is missing: the device API path answers instead.
        TestHttpServer server;
        server.route(kCheck, TestReply::error(404));
        server.route(kApi, TestReply::json("{\"ok\":\"1\"}"));
        server.route(QStringLiteral("/device/index.php"),
                     TestReply::text("<html><body>device</body></html>", 200, "text/html"));
        QVERIFY(server.listen());
        // The value t0k marks the query, so a single search of the log shows whether any part of
        // the run wrote it out.
        const QString url = server.baseUrl() + QStringLiteral("/device/index.php?ztaccount64=t0k");
        auto *app = BrowserApplication::instance();
        app->setStartUrl(url);
        MainWindow *window = app->newMainWindow(true);
        QVERIFY(window);
        QVERIFY(app->connectionTest());
        // Delivers pending deferred deletions and no other events, so the tab count below is
        // settled before the probe's answer can add a tab.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const int tabs = window->tabWidget()->count();
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(kApi), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->tabWidget()->count(), tabs + 1, kWaitMs);
        QCOMPARE(server.requestCount(kCheck), 1);
        // The new device tab loads the start URL itself.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(QStringLiteral("/device/index.php")), 1,
                                  kWaitMs);
        QVERIFY(count_logged(QStringLiteral("[INFO] Application :: check connect :: url :: ") +
                             server.baseUrl()) >= 1);
        QCOMPARE(count_logged(QStringLiteral("t0k")), 0);

        // A second window neither tests nor opens the start URL again.
        MainWindow *second = app->newMainWindow(true);
        // An absent request cannot be waited for, so the test allows 300 ms in which a second
        // probe would raise the count from 1 to 2.
        QTest::qWait(300);
        QCOMPARE(server.requestCount(kApi), 1);
        QCOMPARE(window->tabWidget()->count(), tabs + 1);
        delete second;
        delete window;
    }

    void tabWidgetTestsDirectOpenings_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("answers") << QStringLiteral("answers");
        QTest::newRow("closed port") << QStringLiteral("closed");
        QTest::newRow("device authority after one repeat") << QStringLiteral("repeat");
    }

    void tabWidgetTestsDirectOpenings()
    {
        QFETCH(QString, kind);
        auto *app = BrowserApplication::instance();
        MainWindow *window = app->newMainWindow(false);
        HookedHost host;
        host.tabs = window->tabWidget();
        SessionCommands commands(&host);
        host.commands = &commands;
        QStringList boxes;
        // The observer notes a message box's text and accepts the dialog from a zero timer, which
        // fires only once an event loop is running. Without it the box would wait for a user.
        SessionCommands::set_box_observer([&boxes](QDialog *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog))
                boxes << box->informativeText();
            QTimer::singleShot(0, dialog, &QDialog::accept);
        });

        TestHttpServer server;
        QString base;
        if (kind == QLatin1String("closed")) {
            // Listening without a port number makes the system pick a free one. The probe closes
            // at the end of this block, so the later connection finds nobody listening there.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            base = QStringLiteral("https://127.0.0.1:") + QString::number(probe.serverPort());
        } else {
            const bool tls = kind == QLatin1String("repeat");
            if (tls)
                server.setTlsCertificate(CertFactory::makeServer(m_ca));
            server.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
            QVERIFY(server.listen(tls));
            base = server.baseUrl();
        }
        const QUrl target(base + QStringLiteral("/live/page.php?cam=3"));
        const int ssl_before = count_logged(QStringLiteral("[INFO] Test connection :: ssl errors"));
        commands.openDirectUrlInNewTab(target, true);
        if (kind == QLatin1String("closed")) {
            QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, kWaitMs);
            QCOMPARE(boxes.first(), QStringLiteral("Echec de connexion ") + base);
            QVERIFY(host.directTabs.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(host.directTabs.size(), 1, kWaitMs);
            QCOMPARE(host.directTabs.first(), target);
            // Holds for the repeat row too: its first attempt stops in the TLS handshake, before
            // any HTTP request, so only the repetition is counted.
            QCOMPARE(server.requestCount(kCheck), 1);
            QCOMPARE(server.lastRequest().body.contains("ztctrl=apicheck"), true);
            // The device certificate fails with the system's trust, then passes with the
            // built-in authority on the one repetition.
            QCOMPARE(count_logged(QStringLiteral("[INFO] Test connection :: ssl errors")),
                     ssl_before + (kind == QLatin1String("repeat") ? 1 : 0));
        }
        QCOMPARE(commands.pending_openings(), 0);
        // One test object per tab widget, reused by the next opening.
        QCOMPARE(window->tabWidget()->findChildren<ConnectionTest *>().size(), 1);
        // The observer refers to the local list of boxes, so it is removed before that list goes
        // out of scope.
        SessionCommands::set_box_observer(nullptr);
        delete window;
    }
};

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt reads this attribute while the application object is being built, so it has to be set
    // earlier.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    Http_singleton::instance()->set_log_level(1);
    // The application gets its own argument list and QTest the real one. The array, the pointers
    // into it and app_argc are declared before app because QApplication keeps referring to them
    // while it lives.
    QByteArrayList args = {argv[0], "--disable_autoupdate"};
    std::vector<char *> app_argv;
    for (QByteArray &a : args)
        app_argv.push_back(a.data());
    int app_argc = int(app_argv.size());
    BrowserApplication app(app_argc, app_argv.data());
    StartUrlTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_starturl.moc"
