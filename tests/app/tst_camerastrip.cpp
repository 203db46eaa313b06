// The camera strip as the application plugs it into a main window: the window's strip commands
// get a working strip and dialog, and a camera page found while the main window is gone opens in
// a new main window.
#include "app/browserapplication.h"
#include "app/startup.h"
#include "core/http_singleton.h"
#include "core/settings.h"
#include "media/bandeau_display.h"
#include "media/bandeauconfig.h"
#include "shell/mainwindow.h"
#include "shell/shellhosts.h"
#include "shell/tabwidget.h"
#include "shell/windowcommands.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Upper limit in milliseconds for a polled wait; a wait ends as soon as its condition holds.
constexpr int kWaitMs = 15000;

// Collects messages from initTestCase on and is not cleared between slots, so a count covers the
// whole run so far.
QStringList g_log;
QtMessageHandler g_previous = nullptr;

// Records each message, debug ones included, but passes only the others on to the previous
// handler, which keeps the test output short.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log.append(message);
    if (g_previous && type != QtDebugMsg)
        g_previous(type, context, message);
}

// Counts messages, not occurrences: a message that holds the text twice adds one.
int count_logged(const QString &text)
{
    int count = 0;
    for (const QString &line : g_log)
        count += line.contains(text) ? 1 : 0;
    return count;
}

} // namespace

class CameraStripTest : public QObject
{
    Q_OBJECT

private:
    // Serves as the current directory of the whole run, so it has to stay until the last slot is
    // done.
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<TestHttpServer> m_server;

    // Reads the port from the server, so it may be called only after initTestCase has made the
    // server listen.
    DeviceViewValues view() const
    {
        DeviceViewValues v;
        v.proto = QStringLiteral("http");
        v.address = QStringLiteral("127.0.0.1");
        v.port = QString::number(m_server->port());
        // A distinctive value, so that the last slot can search the log for it and prove that the
        // session was not written there.
        v.session_id = QStringLiteral("sessKEY9");
        v.user_login = QStringLiteral("admin");
        v.url = QUrl(m_server->baseUrl() + QStringLiteral("/main.php"));
        return v;
    }

private slots:
    void initTestCase()
    {
        // Installed before the services, so that what they log while being installed is recorded
        // too.
        g_previous = qInstallMessageHandler(capture);
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(m_work->path()));
        QDir(m_work->path()).mkpath(QStringLiteral("external"));
        m_server = std::make_unique<TestHttpServer>();
        // One camera with id 5, the id that the last slot passes to the click.
        m_server->route(QStringLiteral("/ctrl/cameras"),
                        TestReply::json(R"({"cameras":[{"camera_id":5,"camera_isconnected":0,)"
                                        R"("camera_name":"Hall"}]})"));
        m_server->route(QStringLiteral("/view_k.php"), TestReply::text("page"));
        QVERIFY(m_server->listen());
        install_application_services(*BrowserApplication::instance());
    }

    void cleanupTestCase() { m_server.reset(); }

    void hooksGiveTheWindowAStripAndADialog()
    {
        QVERIFY(shell_host_hooks().make_camera_strip);
        QVERIFY(shell_host_hooks().make_strip_configuration);
        MainWindow window;
        const DeviceViewValues v = view();
        // The strip's settings are stored under the server text, a dash and the login. The key
        // must be composed exactly so, or the checks would read another entry.
        const QString key = v.server_text() + QStringLiteral("-admin");

        // No places yet: the dialog comes instead of the window.
        QPointer<CameraStripHandle> strip(shell_host_hooks().make_camera_strip(&window, v));
        QVERIFY(strip);
        QSignalSpy closed(strip.data(), &CameraStripHandle::bandeau_closed);
        BandeauConfig *dialog = nullptr;
        // The search is repeated on each poll because the dialog appears some time after the
        // handle, and its form later still.
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = window.findChild<BandeauConfig *>()) && dialog->has_form(), kWaitMs);
        QVERIFY(!strip->has_window());
        // Accepting the untouched dialog stores 4 active cameras and ends the strip with
        // bandeau_closed.
        dialog->accept();
        QVERIFY(closed.size() >= 1);
        QCOMPARE(Settings().get_bandeau_ActiveCams(key), 4);
        delete strip.data();

        // The dialog alone.
        QPointer<CameraStripHandle> config(shell_host_hooks().make_strip_configuration(&window, v));
        QVERIFY(config);
        // The dialog opened alone reports its end through closed, whereas the strip above used
        // bandeau_closed.
        QSignalSpy config_closed(config.data(), &CameraStripHandle::closed);
        QTRY_VERIFY_WITH_TIMEOUT(config->has_window(), kWaitMs);
        config->close_window();
        QVERIFY(config_closed.size() >= 1);
        delete config.data();
        // The dialog is a child of the window, so this shows that it goes with its handle and does
        // not linger until the window is destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<BandeauConfig *>(), kWaitMs);
    }

    void pageFoundWhileTheWindowIsGoneOpensANewOne()
    {
        auto *app = BrowserApplication::instance();
        MainWindow *window = app->newMainWindow(false);
        QVERIFY(window);
        const DeviceViewValues v = view();
        // With a configuration stored under this key the strip opens its window at once; without
        // one, the slot above got the dialog.
        Settings().set_bandeau_config(v.server_text() + QStringLiteral("-admin"), 1, 0, 0, 0, 1, 0);
        QPointer<CameraStripHandle> strip(shell_host_hooks().make_camera_strip(window, v));
        QVERIFY(strip);
        QTRY_VERIFY_WITH_TIMEOUT(strip->has_window(), kWaitMs);
        Bandeau_display *inner = strip->findChild<Bandeau_display *>();
        QVERIFY(inner);

        // The main window is hidden: the lookup makes a new one with its connection page and
        // sends the page there.
        window->hide();
        // Counted after hiding: a hidden window stays in the list, so the new one makes it exactly
        // one more.
        const int windows = app->mainWindows().size();
        inner->getBandeauClick(QStringLiteral("5"));
        QTRY_COMPARE_WITH_TIMEOUT(app->mainWindows().size(), windows + 1, kWaitMs);
        auto *made = qobject_cast<MainWindow *>(inner->main_window());
        QVERIFY(made && made != window);
        QVERIFY(made->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(
            count_logged(
                QStringLiteral("[INFO] Tab view :: open camera from bandeau in new tab")) >= 1,
            kWaitMs);
        QCOMPARE(count_logged(QStringLiteral("sessKEY9")), 0);

        // The handle going ends the strip: its window and tiles go, its rectangle is stored.
        QPointer<QMainWindow> strip_window(inner->window());
        delete strip.data();
        QTRY_VERIFY_WITH_TIMEOUT(!strip_window, kWaitMs);
        // The returned array belongs to the caller, hence the array form of unique_ptr.
        std::unique_ptr<int[]> rect(
            Settings().get_bandeau_geometry(v.server_text() + QStringLiteral("-admin")));
        QVERIFY(rect[2] > 0);
        delete made;
        delete window;
    }
};

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    Http_singleton::instance()->set_log_level(1);
    // The strings in args back the raw pointers in app_argv, so both are declared before the
    // application and outlive it.
    QByteArrayList args = {argv[0], "--disable_autoupdate"};
    std::vector<char *> app_argv;
    for (QByteArray &a : args)
        app_argv.push_back(a.data());
    int app_argc = int(app_argv.size());
    BrowserApplication app(app_argc, app_argv.data());
    CameraStripTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_camerastrip.moc"
