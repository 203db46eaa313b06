// The program itself: started in a folder with an external configuration, it brings itself up
// in order and logs what it read.
#include "tests/app/external_configuration_file.h"
#include "tests/app/program_run.h"
#include "tests/support/test_http_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWebChannel>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

// Each test runs the real program as a child process, with temporary folders as its working
// directory and home, and judges it from outside: by exit status, log, files left behind and
// requests that reached a test server. The KESTROVA_PROGRAM variable names the executable. Tests
// that need only the start go through runUntilWindow(), which kills the program; those about its
// shutdown send it signals and wait for it to end.
class ProgramTest : public QObject
{
    Q_OBJECT

private:
    // Runs the program until its first window is up, then stops it; returns its log file.
    QByteArray runUntilWindow(const QString &work, const QString &home)
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The XDG folders are set along with HOME because inherited values would take precedence
        // over it and lead the program to the user's own settings.
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        // The tests look for the external folder under this directory, so the working directory
        // decides which configuration and store the program uses.
        program.setWorkingDirectory(work);
        program.start(qEnvironmentVariable("KESTROVA_PROGRAM"),
                      {QStringLiteral("--disable_autoupdate")});
        if (!program.waitForStarted(10000))
            return {};
        const QString log = home + QStringLiteral("/.Kestrova/ztlogfile.log");
        QByteArray content;
        QElapsedTimer timer;
        timer.start();
        // Reads the whole log again about every 100 ms, for up to 30 s. On a time-out the caller
        // gets what was read last, so it has to check for the marker itself.
        while (timer.elapsed() < 30000) {
            QFile file(log);
            if (file.open(QIODevice::ReadOnly))
                content = file.readAll();
            if (content.contains("[INFO] Application :: new window :: show"))
                break;
            // Serves as the pause between two reads, and returns early if the program ends.
            program.waitForFinished(100);
        }
        // On Unix this is SIGKILL: the program gets no chance to close normally, so callers cannot
        // expect its closing log lines. The wait that follows lets the process end before the
        // QProcess object is destroyed.
        program.kill();
        program.waitForFinished(10000);
        return content;
    }

    // A failure message is cut short, and a sanitizer report comes last in the program's
    // output: an unclean exit shows all of it on the test's error stream.
    static void showOutputUnlessClean(const QProcess &program, const QByteArray &output)
    {
        // The exit code means something only after a normal exit, so the status is tested as well.
        if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0)
            std::fprintf(stderr, "--- program output (exit code %d) ---\n%s\n", program.exitCode(),
                         output.constData());
    }

    // A failure message is cut after about 1 kB: the program's whole output and log go to a
    // file of the test's folder, which the message names with how the program ended.
    static QByteArray savedOutput(QProcess &program, const QString &home)
    {
        QByteArray ended = "still running";
        // The exit status describes a process that has ended, so it is asked only once the state
        // is NotRunning.
        if (program.state() == QProcess::NotRunning)
            ended = program.exitStatus() == QProcess::CrashExit
                        ? "ended by a crash or a signal"
                        : "exited with code " + QByteArray::number(program.exitCode());
        // The name holds the test function but not the data row: each row of
        // endsCleanlyOnTerminationSignal uses
        // tst_program-endsCleanlyOnTerminationSignal.output.txt, and a later one replaces the
        // content.
        const QString path = QDir::current().absoluteFilePath(
            QStringLiteral("tst_program-%1.output.txt")
                .arg(QString::fromLatin1(QTest::currentTestFunction())));
        // readAll() takes the output out of the process's buffer, so it is kept here for both the
        // file and the message.
        const QByteArray output = program.readAll();
        QFile file(path);
        // The write is tried only if the file opened; write() returns -1 on an error, which makes
        // saved false.
        const bool saved = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                           file.write("--- program " + ended + "; its output\n" + output +
                                      "\n--- its log\n" + program_run::log_of(home)) >= 0;
        file.close();
        // Says how the program ended and where the file is first, then adds only the last 600
        // bytes of output, so the important part survives the cut.
        return "the program " + ended + "; " +
               (saved ? "its whole output and log are in " + QFile::encodeName(path)
                      : "its output and log could not be written to " + QFile::encodeName(path)) +
               "\n--- the end of its output\n" + output.right(600);
    }

// A macro, not a function, because QSKIP returns from the function it stands in: inside a helper
// it would leave only the helper, and the test would go on. The do-while makes it a single
// statement that takes a semicolon.
#define NEEDS_DISPLAY()                                                                            \
    do {                                                                                           \
        if (qEnvironmentVariableIsEmpty("DISPLAY"))                                                \
            QSKIP("needs the test display (scripts/run-tests.sh starts one)");                     \
    } while (false)

    // Returns the nine permission bits, or -1 if the file cannot be examined. A regular file with
    // st_mode 0100600 gives 0600, since the mask drops the file type.
    static int modeOf(const QString &path)
    {
        struct stat info = {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777)
                                                                       : -1;
    }

private slots:
    void keepsUserFolderAndStoreOwnerOnly_data()
    {
        // True means that folder and store exist beforehand with wider permissions, which the
        // program then has to narrow.
        QTest::addColumn<bool>("existing");
        QTest::newRow("first start") << false;
        QTest::newRow("folder and store left open by an older version") << true;
    }

    void keepsUserFolderAndStoreOwnerOnly()
    {
        QFETCH(bool, existing);
        QTemporaryDir work;
        QTemporaryDir home;
        const QString folder = home.path() + QStringLiteral("/.Kestrova");
        const QString store = work.path() + QStringLiteral("/external/config.conf");
        QVERIFY(QDir(work.path()).mkdir(QStringLiteral("external")));
        const QByteArray stored = "[geometry]\nx=11\n";
        if (existing) {
            QVERIFY(QDir(home.path()).mkdir(QStringLiteral(".Kestrova")));
            // The mode is set explicitly because the one mkdir gives depends on the umask of
            // whoever runs the test.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
            QFile file(store);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(stored);
            file.close();
            QVERIFY(::chmod(QFile::encodeName(store).constData(), 0644) == 0);
        }
        // What a usual session gives: without the program's own care, 0755 and 0644.
        const mode_t previous = ::umask(022);
        // The child inherits the umask set just above. It is put back right after this call,
        // before a failing check can leave the function and pass it on to later tests.
        const QByteArray log = runUntilWindow(work.path(), home.path());
        ::umask(previous);
        QVERIFY2(log.contains("[INFO] Application :: new window :: show"), log.constData());
        // Compared as octal text, so that a failure shows a readable mode such as 755 and not the
        // decimal 493.
        QCOMPARE(QString::number(modeOf(folder), 8), QStringLiteral("700"));
        QCOMPARE(QString::number(modeOf(store), 8), QStringLiteral("600"));
        // The old value must still be there: narrowing the permissions may not replace the store
        // with a fresh one.
        if (existing) {
            QFile file(store);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().contains("x=11"));
        }
    }

    void endsCleanlyOnTerminationSignal_data()
    {
        // The number serves twice: it is sent to the program and then looked for in its log.
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void endsCleanlyOnTerminationSignal()
    {
        NEEDS_DISPLAY();
        QFETCH(int, signalNumber);
        TestHttpServer device;
        device.route(QStringLiteral("/"),
                     TestReply::text("<html><body>cam</body></html>", 200, "text/html"));
        QVERIFY(device.listen());
        QTemporaryDir work;
        QTemporaryDir home;
        QProcess program;
        QVERIFY2(program_run::start_on_display(program, work.path(), home.path(),
                                               device.url(QStringLiteral("/"))),
                 savedOutput(program, home.path()).constData());

        QElapsedTimer stopping;
        stopping.start();
        // The check that the program started has to come first: processId() is 0 for a process
        // that is not running, and kill() with 0 signals the caller's whole process group, this
        // test included.
        QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
        QVERIFY2(program.waitForFinished(5000), "still running 5 s after the signal");
        QVERIFY(stopping.elapsed() < 5000);
        // Comes before the comparisons, because a failing one returns at once and the output would
        // be lost.
        showOutputUnlessClean(program, program.readAll());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QByteArray log = program_run::log_of(home.path());
        // The log names the signal by number: SIGTERM, which is 15 on Linux, gives "signal 15 ::
        // close all windows".
        QVERIFY2(log.contains("[INFO] MAIN :: signal " + QByteArray::number(signalNumber) +
                              " :: close all windows"),
                 log.constData());
        // Quit has to be the very last line here, so nothing may be logged after it.
        QVERIFY2(program_run::last_line(log).endsWith("\"[INFO] MAIN :: Quit\""),
                 program_run::last_line(log).constData());
        // The normal close path ran: the window's geometry is in the store.
        QFile store(work.path() + QStringLiteral("/external/config.conf"));
        QVERIFY(store.open(QIODevice::ReadOnly));
        QVERIFY(store.readAll().contains("[geometry]"));
    }

    // A page dialog open on the device page when the signal comes: the close is the normal one.
    void endsCleanlyWithAPageDialogOpen_data()
    {
        // The message is pasted into the page's script as a JavaScript object literal, which is
        // why its keys are unquoted and its strings stand in single quotes.
        QTest::addColumn<QByteArray>("message");
        // The first word of a row's name must be its mesg_type: the test builds the log text it
        // waits for from it. "video_export with file names" thus waits for video_export.
        QTest::newRow("ztdata_direct_download")
            << QByteArray("{mesg_type:'ztdata_direct_download', default_name:'report.csv',"
                          " download_uri:'/cgi-bin/data?f=1'}");
        QTest::newRow("archive_download")
            << QByteArray("{mesg_type:'archive_download', archive_id:'A1'}");
        // Held without braces so that the second video row can append its two file names before
        // the object is closed.
        const QByteArray video = "mesg_type:'video_export', datetime_start:'20240301101500',"
                                 " export_name:'EXP', export_video_format:'H264_MP4',"
                                 " video_stream_id:'hd', cam_id:3, export_pretime:0,"
                                 " is_time_overlay:0, export_time:10";
        QTest::newRow("video_export") << "{" + video + "}";
        QTest::newRow("video_export with file names")
            << "{" + video + ", export_file_name:'clip.mp4', archive_file_name:'clip.zip'}";
    }

    void endsCleanlyWithAPageDialogOpen()
    {
        NEEDS_DISPLAY();
        QFETCH(QByteArray, message);
        // The bridge logs the message as it takes it; its handler opens the dialog in the same
        // turn, before the signal can be handled.
        const QByteArray opened = "\\\"mesg_type\\\":\\\"" +
                                  QByteArray(QTest::currentDataTag()).split(' ').first() + "\\\"";
        TestHttpServer device;
        // The page's side of the channel comes from the channel library's resources.
        const QWebChannel library_in_use;
        QFile js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QVERIFY(js.open(QIODevice::ReadOnly));
        device.route(QStringLiteral("/qwebchannel.js"),
                     TestReply::text(js.readAll(), 200, "application/javascript"));
        QVERIFY(device.listen());
        // Built only after listen(), because the session text carries the server's port. The page
        // waits 500 ms after the channel is ready before it sends the message.
        const QByteArray page =
            "<html><head><title>Device</title><script src=\"/qwebchannel.js\"></script><script>"
            "var ztusersession = '{\"sessionid\":\"S1\",\"server_address\":\"127.0.0.1\","
            "\"server_proto\":\"http\",\"server_port\":\"" +
            QByteArray::number(device.port()) +
            "\"}';"
            "new QWebChannel(qt.webChannelTransport, function(channel) {"
            "  setTimeout(function() { channel.objects.JsInterface.mesg(" +
            message +
            "); }, 500);"
            "});"
            "</script></head><body>cam</body></html>";
        device.route(QStringLiteral("/index.php"), TestReply::text(page, 200, "text/html"));
        // The start URL's connection check: a device that answers.
        device.route(QStringLiteral("/bin/ztservercheck.php"),
                     TestReply::json("{\"orvane_err\":\"failure\"}"));
        // 120 parts, 250 ms apart, make an answer of 30 s. That is well beyond the 10 s allowed
        // for the exit, so a program that waited for the answer would fail the test.
        device.route(QStringLiteral("/cgi-bin/ztapp"),
                     TestReply::multipart(QList<QByteArray>(120, QByteArray(" ")), 250));
        QTemporaryDir work;
        QTemporaryDir home;
        QProcess program;
        QVERIFY2(program_run::start_on_display(program, work.path(), home.path(),
                                               device.url(QStringLiteral("/index.php"))),
                 savedOutput(program, home.path()).constData());
        QElapsedTimer waiting;
        waiting.start();
        // Ends when the message is logged, after 30 s, or as soon as the program stops running;
        // the check below then tells the first case from the others.
        while (!program_run::log_of(home.path()).contains(opened) && waiting.elapsed() < 30000 &&
               program.state() == QProcess::Running)
            program.waitForFinished(50);
        QVERIFY2(program_run::log_of(home.path()).contains(opened),
                 savedOutput(program, home.path()).constData());
        // The export options ask the device for its viewer packages on a pool thread; the signal
        // comes while that answer still trickles in (a byte every 250 ms for 30 s), and the exit,
        // which joins the pool, does not wait for it.
        if (QByteArray(QTest::currentDataTag()) == "archive_download") {
            // The timer is not restarted, so both waits share the same 30 s.
            while (device.requestCount(QStringLiteral("/cgi-bin/ztapp")) == 0 &&
                   waiting.elapsed() < 30000 && program.state() == QProcess::Running)
                program.waitForFinished(50);
            QCOMPARE(device.requestCount(QStringLiteral("/cgi-bin/ztapp")), 1);
        }

        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        QVERIFY2(program.waitForFinished(10000), ("still running 10 s after the signal\n" +
                                                  program_run::log_of(home.path()).right(3000))
                                                     .constData());
        showOutputUnlessClean(program, program.readAll());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // The export options' package lookup may still log from its pool thread after the Quit.
        const QByteArray log = program_run::log_of(home.path());
        // Only the presence of the Quit line is checked, not that it comes last as in
        // endsCleanlyOnTerminationSignal.
        QVERIFY2(log.contains("\"[INFO] MAIN :: Quit\""), program_run::last_line(log).constData());
        // A crash during the close could leave a report here, so the folder must hold no files.
        const QDir reports(home.path() + QStringLiteral("/.Kestrova/crash_reports/reports"));
        QVERIFY2(reports.entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty(),
                 qPrintable(reports.entryList(QDir::Files).join(' ')));
        // Nothing was asked for: no download started.
        QCOMPARE(device.requestCount(QStringLiteral("/cgi-bin/data")), 0);
        // With the data request above, this shows that closing the dialog did not count as
        // accepting it.
        QCOMPARE(device.requestCount(QStringLiteral("/cgi-bin/ztapictrl")), 0);
    }

    void secondSignalEndsAtOnce()
    {
        NEEDS_DISPLAY();
        TestHttpServer device;
        device.route(QStringLiteral("/"), TestReply::noReply());
        QVERIFY(device.listen());
        QTemporaryDir work;
        QTemporaryDir home;
        QProcess program;
        QVERIFY2(program_run::start_on_display(program, work.path(), home.path(),
                                               device.url(QStringLiteral("/"))),
                 savedOutput(program, home.path()).constData());

        // Held stopped, the two requests arrive together when it goes on: the second one comes
        // while the first close has not even begun.
        const pid_t pid = pid_t(program.processId());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        // Two different signals are needed: ordinary signals do not queue, so a second SIGTERM
        // sent to the stopped process would merge with the first and only one would arrive.
        QCOMPARE(::kill(pid, SIGTERM), 0);
        QCOMPARE(::kill(pid, SIGINT), 0);
        QElapsedTimer stopping;
        // Started just before SIGCONT, so the time the program is held stopped does not count
        // against its 2 s.
        stopping.start();
        QCOMPARE(::kill(pid, SIGCONT), 0);
        QVERIFY2(program.waitForFinished(2000), "a second signal did not end the program");
        QVERIFY(stopping.elapsed() < 2000);
        // QProcess reports death by a signal as CrashExit, so here that is the expected result.
        // The missing Quit line confirms that the normal close did not run to its end.
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QVERIFY(!program_run::log_of(home.path()).contains("[INFO] MAIN :: Quit"));
    }

    void startsHeadlessOnTheSoftwareRenderer()
    {
        // No renderer saved and no back end in the environment: the default hardware back end
        // would crash the first time the device page paints on this platform.
        TestHttpServer device;
        device.route(QStringLiteral("/bin/ztservercheck.php"),
                     TestReply::json("{\"orvane_err\":\"failure\"}"));
        device.route(QStringLiteral("/device/index.php"),
                     TestReply::text("<html><body><h1>cam</h1></body></html>", 200, "text/html"));
        QVERIFY(device.listen());
        QTemporaryDir work;
        QTemporaryDir home;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Both variables are removed from the inherited environment; otherwise the renderer could
        // come from the machine running the test and not from the program's own choice.
        env.remove(QStringLiteral("QT_QUICK_BACKEND"));
        env.remove(QStringLiteral("QSG_RHI_BACKEND"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(work.path());
        // Merged, so that readAll() also returns what the program writes to its error stream.
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(
            qEnvironmentVariable("KESTROVA_PROGRAM"),
            {QStringLiteral("--disable_autoupdate"),
             QStringLiteral("--kiosk=") + device.baseUrl() + QStringLiteral("/device/index.php")});
        QVERIFY(program.waitForStarted(10000));
        QElapsedTimer timer;
        timer.start();
        // The page is requested, then given time to paint before the end is asked.
        while (timer.elapsed() < 45000 && program.state() == QProcess::Running &&
               device.requestCount(QStringLiteral("/device/index.php")) < 1)
            QTest::qWait(50);
        // The loop above also ends on a time-out or when the program dies, so the request is
        // checked again, with the output saved for the message.
        QVERIFY2(device.requestCount(QStringLiteral("/device/index.php")) >= 1,
                 savedOutput(program, home.path()).constData());
        QTest::qWait(2000);
        // A crash while painting shows up here, with its output, before a signal is sent to a
        // process that is gone.
        QVERIFY2(program.state() == QProcess::Running,
                 savedOutput(program, home.path()).constData());
        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        QVERIFY2(program.waitForFinished(10000), "still running 10 s after SIGTERM");
        showOutputUnlessClean(program, program.readAll());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QByteArray log = program_run::log_of(home.path());
        // Proves that the program chose the software renderer itself, as no variable asked for it.
        QVERIFY2(log.contains("[INFO] MAIN :: renderer :: Software"), log.constData());
        QVERIFY2(program_run::last_line(log).endsWith("\"[INFO] MAIN :: Quit\""),
                 program_run::last_line(log).constData());
    }

    void startsInOrderAndReadsTheConfiguration()
    {
        QTemporaryDir work;
        QTemporaryDir home;
        QVERIFY(QDir(work.path()).mkdir(QStringLiteral("external")));
        QVERIFY(write_configuration(
            work.path() + QStringLiteral("/external/ztconfiguration.bin"),
            "{\"ztserverlist\":[{\"name\":\"Site A\",\"address\":\"127.0.0.1\",\"port\":\"1\"}]}"));
        const QByteArray log = runUntilWindow(work.path(), home.path());
        // Fragments of log lines in the order they must appear. The renderer entry stops before
        // the value, so that any renderer will do, and the bare address shows that the
        // configuration file was really read.
        const QList<QByteArray> order = {
            "\"[INFO] Application :: START KESTROVA 3.4.5\"",
            "\"[INFO] Application :: is standalone  1\"",
            "\"[INFO] MAIN :: crashpad started\"",
            "\"[INFO] MAIN :: renderer :: ",
            "\"[INFO] External Configuration :: search and get configuration file\"",
            "127.0.0.1",
            "\"[INFO] Application :: new window :: 1\"",
        };
        qsizetype at = 0;
        for (const QByteArray &line : order) {
            // Each search starts where the previous fragment was found. If the crashpad line stood
            // at 500 and the renderer line only at 300, searching from 500 would give -1 and fail,
            // although both lines are in the log.
            const qsizetype found = log.indexOf(line, at);
            QVERIFY2(found >= 0, (line + "\n---\n" + log).constData());
            at = found;
        }
        // The folder for crash reports must exist after a start, even when there was no crash.
        QVERIFY(QDir(home.path() + QStringLiteral("/.Kestrova/crash_reports/reports")).exists());
    }
};

// The test process needs only a QCoreApplication: the windows belong to the child process, so the
// test itself can run without a display.
QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
