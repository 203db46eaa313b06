// The program ends cleanly while a page has one of its dialogs open: the signal's close rejects
// the dialog and lets its loop return before any window, tab or view goes.
#include "tests/app/program_run.h"
#include "tests/support/test_http_server.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>

using namespace program_run;

// Each data row gives a script for a page to run and a pattern for the window title that script
// should bring up. The test serves the page from a local server, starts the program on it, waits
// for the matching window, and only then sends SIGTERM. The run is judged by exit status, last log
// line, crash report folder and files left in the home folder. Server, folders and process are
// locals of the test function, so rows share no state.
class ProgramDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    // Titles are regular expressions, hence the escaped dots. The first three patterns have no end
    // anchor, so whatever follows the host, such as a port, still matches; the last two must match
    // the whole title.
    void endsCleanlyWithAPageRaisedDialogOpen_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("title");
        QTest::newRow("alert") << QByteArray("alert('Caméra hors ligne');")
                               << QStringLiteral("^Javascript Alert - http://127\\.0\\.0\\.1");
        QTest::newRow("confirm") << QByteArray("confirm('Redémarrer ?');")
                                 << QStringLiteral("^Javascript Confirm - http://127\\.0\\.0\\.1");
        QTest::newRow("prompt") << QByteArray("prompt('Nom ?', 'cam');")
                                << QStringLiteral("^Javascript Prompt - http://127\\.0\\.0\\.1");
        QTest::newRow("notification permission") << QByteArray("Notification.requestPermission();")
                                                 << QStringLiteral("^Permission Request$");
        QTest::newRow("save dialog") << QByteArray("window.location.href = '/files/report.csv';")
                                     << QStringLiteral("^Sauvegarder le fichier$");
    }

    void endsCleanlyWithAPageRaisedDialogOpen()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the test display (scripts/run-tests.sh starts one)");
        QFETCH(QByteArray, script);
        QFETCH(QString, title);
        TestHttpServer device;
        // The script runs 300 ms after the load event, from a timer, so a blocking alert() does
        // not hold up the load handler itself.
        const QByteArray page = "<html><head><title>Device</title><script>"
                                "window.addEventListener('load', function() {"
                                "  setTimeout(function() { " +
                                script +
                                " }, 300);"
                                "});"
                                "</script></head><body>cam</body></html>";
        device.route(QStringLiteral("/index.php"), TestReply::text(page, 200, "text/html"));
        device.route(QStringLiteral("/bin/ztservercheck.php"),
                     TestReply::json("{\"orvane_err\":\"failure\"}"));
        TestReply file = TestReply::text("a;b\n1;2\n", 200, "text/csv");
        // The attachment disposition makes the navigation a download instead of a page view, which
        // is what the save dialog row needs.
        file.headers = {{"Content-Type", "text/csv"},
                        {"Content-Disposition", "attachment; filename=\"report.csv\""}};
        device.route(QStringLiteral("/files/report.csv"), file);
        QVERIFY(device.listen());
        QTemporaryDir work;
        QTemporaryDir home;
        // Declared after the folders, so it is destroyed first: when a check returns early,
        // QProcess kills the child and waits for it before its folders are removed.
        QProcess program;
        QVERIFY2(start_on_display(program, work.path(), home.path(),
                                  device.url(QStringLiteral("/index.php"))),
                 (program.readAll() + "\n---\n" + log_of(home.path())).constData());
        QVERIFY2(wait_while_running(
                     program, [&] { return window_shown(title); }, 30000),
                 ("no window titled " + title.toUtf8() + "\n" + log_of(home.path()).right(3000))
                     .constData());

        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        // A dialog loop that never returns shows up here as a timeout instead of hanging the test.
        QVERIFY2(program.waitForFinished(10000),
                 ("still running 10 s after the signal\n" + log_of(home.path()).right(3000))
                     .constData());
        const QByteArray output = program.readAll();
        // Printed before the comparisons, because a failing QCOMPARE leaves the function at once
        // and reports only the two values.
        if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0)
            std::fprintf(stderr, "--- program output (exit code %d) ---\n%s\n", program.exitCode(),
                         output.constData());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QByteArray log = log_of(home.path());
        QVERIFY2(last_line(log).endsWith("\"[INFO] MAIN :: Quit\""), last_line(log).constData());
        // A missing folder also lists as empty, so this holds whether or not the program created
        // it.
        const QDir reports(home.path() + QStringLiteral("/.Kestrova/crash_reports/reports"));
        QVERIFY2(reports.entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty(),
                 qPrintable(reports.entryList(QDir::Files).join(' ')));
        // Nothing was answered: the file was not fetched into any folder of the operator's.
        QVERIFY(
            QDir(home.path()).entryList({QStringLiteral("report*.csv")}, QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(ProgramDialogsTest)
#include "tst_program_dialogs.moc"
