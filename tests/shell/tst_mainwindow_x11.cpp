// The main window's move relay under a real X server with a window manager (Xvfb, openbox,
// xdotool): a burst of moves ends once, 500 ms after the last one.
#include "core/http_singleton.h"
#include "shell/mainwindow.h"
#include "tests/support/test_env.h"
#include "tests/support/x_display.h"

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

namespace {

constexpr int kEndDelayMs = 500;

// Set by main() before any test runs; false means that the X server or its tools could not be
// started.
bool g_display = false;

} // namespace

class MainWindowX11Test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void burstOfRealMovesEndsOnce();
};

void MainWindowX11Test::initTestCase()
{
    // A skip in initTestCase() skips every test function, so the suite does not fail on a machine
    // without these tools.
    if (!g_display)
        QSKIP("no X display (Xvfb, openbox or xdotool missing)");
    QDir().mkpath(QDir::homePath() + QStringLiteral("/ext/external"));
    Http_singleton::instance()->set_external_path(QDir::homePath() + QStringLiteral("/ext/"));
}

void MainWindowX11Test::burstOfRealMovesEndsOnce()
{
    MainWindow window;
    window.setGeometry(100, 100, 1600, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(kEndDelayMs * 2); // the window manager's placement is a move of its own
    const QString id = QString::number(window.winId());

    // The second burst shows that the relay starts afresh after an end. The first ends at (400,
    // 220), the second begins at (115, 165) and ends at (400, 260).
    for (int burst = 1; burst <= 2; ++burst) {
        QSignalSpy moves(&window, &MainWindow::event_window_move);
        QSignalSpy finished(&window, &MainWindow::event_window_move_finished);
        QSignalSpy activate(&window, &MainWindow::event_window_activate);
        for (int step = 1; step <= 20; ++step)
            QVERIFY(kestrova_test::xdotool({QStringLiteral("windowmove"), id,
                                            QString::number(100 + 15 * step),
                                            QString::number(80 + 5 * step + 40 * burst)}));
        // The number of moves is left open, since moves in quick succession may reach the window
        // merged.
        QTRY_VERIFY_WITH_TIMEOUT(moves.size() >= 1, 5000);
        QVERIFY(finished.wait(kEndDelayMs * 6));
        QTest::qWait(kEndDelayMs * 2);
        QCOMPARE(finished.size(), 1);
        QVERIFY(activate.size() >= 1);
        // Each move starts where the previous one ended.
        for (qsizetype i = 1; i < moves.size(); ++i)
            QCOMPARE(moves.at(i).at(0).toPoint(), moves.at(i - 1).at(1).toPoint());
        // The reported place is the top left of the window's contents on the screen, not that of
        // the frame that xdotool moves.
        QCOMPARE(moves.constLast().at(1).toPoint(),
                 window.mapToGlobal(window.contentsRect().topLeft()));
    }
}

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    g_display = kestrova_test::start_x_display(QStringLiteral("2200x1400x24"));
    // The platform is chosen when the application object is built, so this has to be set before
    // it.
    qputenv("QT_QPA_PLATFORM", g_display ? "xcb" : "offscreen");
    // Chromium does not start as root with its sandbox on.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt reads this attribute when the application is built, so it cannot be set later.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int result = 0;
    {
        // The inner block destroys the application before the X server is stopped, so Qt never
        // outlives its display connection.
        QApplication app(argc, argv);
        MainWindowX11Test test;
        result = QTest::qExec(&test, argc, argv);
    }
    kestrova_test::stop_x_display();
    return result;
}

#include "tst_mainwindow_x11.moc"
