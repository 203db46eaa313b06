// The application object: arguments reach the state object, and the window list.
#include "app/browserapplication.h"
#include "app/startup.h"
#include "core/http_singleton.h"
#include "shell/mainwindow.h"
#include "tests/app/external_configuration_file.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The slots share the single application object built in main and run in declaration order. A slot
// that changes the start URL or adds windows puts things back at its end, because
// keepsWindowsNewestFirst requires an empty window list when it starts.
class BrowserApplicationTest : public QObject
{
    Q_OBJECT

private slots:
    void appliesTheCommandLine()
    {
        auto *app = BrowserApplication::instance();
        auto *state = Http_singleton::instance();
        // The expected values come from the argument list that main builds, not from the command
        // line of the test runner.
        QCOMPARE(app->startUrl(), QStringLiteral("https://192.0.2.10:8443/x"));
        QCOMPARE(state->get_cameras_limit(), 8);
        QVERIFY(!state->is_auto_update());
        QVERIFY(!state->is_kiosk());
        QVERIFY(!state->is_standalone());
        QCOMPARE(app->titleText(), QStringLiteral("KESTROVA 3.4.5"));
        QVERIFY(!app->defaultIcon().isNull());
    }

    void takesTheStartUrlFromTheFirstConfiguredServer_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        const QString fromCommandLine = QStringLiteral("https://192.0.2.10:8443/x");
        QTest::newRow("first server wins over --url")
            << QByteArray("{\"ztserverlist\":[{\"name\":\"A\",\"address\":\"10.0.0.8\","
                          "\"port\":\"8443\"},{\"name\":\"B\",\"address\":\"10.0.0.9\","
                          "\"port\":\"443\"}]}")
            << QStringLiteral("https://10.0.0.8:8443/importation");
        // The second server has an address and a port, yet it is not taken as a substitute: the
        // start URL stays as it was.
        QTest::newRow("first server without a port")
            << QByteArray("{\"ztserverlist\":[{\"name\":\"A\",\"address\":\"10.0.0.8\"},"
                          "{\"name\":\"B\",\"address\":\"10.0.0.9\",\"port\":\"443\"}]}")
            << fromCommandLine;
        // An empty array is the marker on which the test writes an undecryptable file instead of
        // calling write_configuration.
        QTest::newRow("broken file") << QByteArray() << fromCommandLine;
    }

    void takesTheStartUrlFromTheFirstConfiguredServer()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        auto *app = BrowserApplication::instance();
        // Set here as well as at the end, since a failed check leaves the slot before its last
        // line and the next row would start from a changed URL.
        app->setStartUrl(QStringLiteral("https://192.0.2.10:8443/x"));
        QTemporaryDir work;
        QVERIFY(QDir(work.path()).mkdir(QStringLiteral("external")));
        const QString path = work.path() + QStringLiteral("/external/ztconfiguration.bin");
        if (json.isEmpty()) {
            QFile broken(path);
            QVERIFY(broken.open(QIODevice::WriteOnly));
            // These are 25 bytes, one block of 16 and 9 left over, so they cannot be whole cipher
            // blocks.
            broken.write("not a multiple of sixteen");
        } else {
            QVERIFY(write_configuration(path, json));
        }
        const QString previous = QDir::currentPath();
        // The call below takes no path, so the current directory leads it to
        // external/ztconfiguration.bin. The old directory is restored before the comparison, so
        // that a failure does not leave the process in a directory that is being removed.
        QDir::setCurrent(work.path());
        apply_external_start_url(*app);
        QDir::setCurrent(previous);
        QCOMPARE(app->startUrl(), expected);
        app->setStartUrl(QStringLiteral("https://192.0.2.10:8443/x"));
    }

    void keepsWindowsNewestFirst()
    {
        auto *app = BrowserApplication::instance();
        QVERIFY(app->mainWindows().isEmpty());
        // With no window, a plain one is made (not shown outside kiosk mode).
        MainWindow *first = app->mainWindow();
        QVERIFY(first);
        QVERIFY(!first->isVisible());
        QCOMPARE(first->windowTitle(), QStringLiteral("KESTROVA 3.4.5"));
        QCOMPARE(first->minimumSize(), QSize(1600, 900));

        MainWindow *second = app->newMainWindow(false);
        MainWindow *third = app->newMainWindow(false);
        QCOMPARE(app->mainWindows(), (QList<MainWindow *>{third, second, first}));
        // None active: the newest.
        QCOMPARE(app->mainWindow(), third);

        second->show();
        QApplication::setActiveWindow(second);
        // Activation arrives through the event loop, so it is awaited before the application is
        // asked for its active window.
        QTRY_VERIFY_WITH_TIMEOUT(second->isActiveWindow(), 5000);
        QCOMPARE(app->mainWindow(), second);

        // Plain deletion has to take a window out of the list without disturbing the order of the
        // others.
        delete third;
        QCOMPARE(app->mainWindows(), (QList<MainWindow *>{second, first}));
        delete second;
        delete first;
        QVERIFY(app->mainWindows().isEmpty());
    }

    void reopensSavedWindowsAtTheirGeometry()
    {
        auto *app = BrowserApplication::instance();
        // This call and the next differ only in their first argument, which decides whether the
        // window is shown.
        MainWindow *hidden = app->newMainWindow(false, false, 10, 20, 1700, 950, 0);
        QVERIFY(!hidden->isVisible());
        MainWindow *shown = app->newMainWindow(true, false, 10, 20, 1700, 950, 0);
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->geometry().size(), QSize(1700, 950));
        QCOMPARE(app->mainWindows(), (QList<MainWindow *>{shown, hidden}));
        delete shown;
        delete hidden;
    }
};

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    Http_singleton::instance()->set_log_level(1);
    QByteArrayList args = {argv[0], "--url=https://192.0.2.10:8443/x", "--cameras_limit=8",
                           "--disable_autoupdate", "--packet_type=deb"};
    std::vector<char *> app_argv;
    // The pointers refer to the bytes held by args, and QApplication keeps using argc and argv, so
    // args, app_argv and app_argc must all outlive app.
    for (QByteArray &a : args)
        app_argv.push_back(a.data());
    int app_argc = int(app_argv.size());
    BrowserApplication app(app_argc, app_argv.data());
    BrowserApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browserapplication.moc"
