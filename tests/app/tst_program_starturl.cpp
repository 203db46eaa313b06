// The program started with a start URL: it tests the device and opens it in a tab, and a secure
// connection that keeps failing is tried once more, then given up.
#include "tests/support/cert_factory.h"
#include "tests/support/test_http_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>

namespace {

// Runs the program as a child process against a local server and judges it by the requests that
// arrive and the lines it logs. Both tests go through run(), which polls the log until the
// caller's condition holds or this limit in milliseconds passes, then kills the program and
// returns the log. A timeout is not reported as an error by run() itself, so the tests repeat
// their condition as a check afterwards.
constexpr int kProgramWaitMs = 45000;
const QString kCheck = QStringLiteral("/bin/ztservercheck.php");
const QString kPage = QStringLiteral("/device/index.php");

} // namespace

class ProgramStartUrlTest : public QObject
{
    Q_OBJECT

private:
    // Runs the program with one argument until done() holds for its log, then stops it.
    static QByteArray run(const QString &argument, const std::function<bool(const QByteArray &)> &done)
    {
        QTemporaryDir work;
        QTemporaryDir home;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The XDG variables are set along with HOME because inherited values would otherwise take
        // precedence over it and lead outside the temporary home.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
        // The device tab's web engine needs a real display where the test run has one.
        if (!env.contains(QStringLiteral("DISPLAY")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        else
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(work.path());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(qEnvironmentVariable("KESTROVA_PROGRAM"),
                      {QStringLiteral("--disable_autoupdate"), argument});
        // The empty log returned here makes the caller's first check fail.
        if (!program.waitForStarted(10000))
            return {};
        const QString log = home.path() + QStringLiteral("/.Kestrova/ztlogfile.log");
        QByteArray content;
        QElapsedTimer timer;
        timer.start();
        bool reached = false;
        // The whole log is read again on each pass, and content stays empty until the file exists,
        // so done() must cope with an empty log. qWait keeps this process's event loop running
        // between passes, which a plain sleep would not.
        while (!reached && timer.elapsed() < kProgramWaitMs) {
            QFile file(log);
            if (file.open(QIODevice::ReadOnly))
                content = file.readAll();
            reached = done(content);
            if (!reached)
                QTest::qWait(100);
        }
        // A failure message is cut short; the whole log and the program's output say why.
        if (!reached) {
            std::fprintf(stderr, "--- log after %lld ms ---\n%s\n--- program output ---\n%s\n",
                         static_cast<long long>(timer.elapsed()), content.constData(),
                         program.readAll().constData());
        }
        // The variable holds a file path. Each run overwrites that file, so after several runs
        // only the last log remains.
        if (qEnvironmentVariableIsSet("KESTROVA_KEEP_LOG")) {
            QFile keep(qEnvironmentVariable("KESTROVA_KEEP_LOG"));
            if (keep.open(QIODevice::WriteOnly))
                keep.write(content);
        }
        // The program is killed outright, so the log holds no orderly shutdown. Waiting for the
        // exit keeps the temporary folders in place until the process is gone.
        program.kill();
        program.waitForFinished(10000);
        program.readAll();
        // This is the log as read just before the last done() call. Callers can count only on
        // lines written before the event they wait for.
        return content;
    }

private slots:
    void opensTheDeviceAfterItsTest_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("--url=") << QStringLiteral("--url=");
        QTest::newRow("--kiosk=") << QStringLiteral("--kiosk=");
    }

    void opensTheDeviceAfterItsTest()
    {
        QFETCH(QString, option);
        TestHttpServer server;
        server.route(kCheck, TestReply::json("{\"orvane_err\":\"failure\"}"));
        server.route(kPage, TestReply::text("<html><body>device</body></html>", 200, "text/html"));
        QVERIFY(server.listen());
        const QString url = server.baseUrl() + kPage;
        // The condition ignores the log and watches the server: the run ends once the device page
        // has been requested.
        const QByteArray log = run(option + url, [&server](const QByteArray &) {
            return server.requestCount(kPage) >= 1;
        });
        // Exactly one check request is expected, while the page may be fetched more than once.
        // This check also guards the first() call below, which needs a non-empty list.
        QVERIFY2(server.requestCount(kCheck) == 1, log.constData());
        QVERIFY2(server.requestCount(kPage) >= 1, log.constData());
        QCOMPARE(server.requests(kCheck).first().method, QByteArray("POST"));
        QVERIFY(log.contains("[INFO] Application :: check connect :: url :: " +
                             server.baseUrl().toUtf8()));
        QVERIFY(log.contains("[INFO] Main Window :: setBrowser :: url connection     " +
                             url.toUtf8()));
    }

    void secureFailureIsRepeatedOnce()
    {
        // Kiosk mode asks nobody about a certificate: every handshake fails the same way.
        TestHttpServer server;
        // The certificate is set before listen(true) starts the secure server.
        server.setTlsCertificate(CertFactory::makeSelfSigned());
        server.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        QVERIFY(server.listen(true));
        const QByteArray given_up =
            "[WARN] Application :: check connect :: secure connection failed again, start url "
            "not opened";
        const QByteArray log = run(QStringLiteral("--kiosk=") + server.baseUrl() + kPage,
                                   [&given_up](const QByteArray &text) {
                                       return text.contains(given_up);
                                   });
        QVERIFY2(log.contains(given_up), log.constData());
        // One entry for the first attempt and one for the repeat; a third attempt before giving up
        // would make it 3.
        QCOMPARE(log.count("[INFO] Test connection :: ssl errors"), 2);
        // An HTTP request can only follow a completed handshake, so a count above zero would mean
        // the certificate error had been passed over.
        QCOMPARE(server.requestCount(kCheck), 0);
    }
};

QTEST_GUILESS_MAIN(ProgramStartUrlTest)
#include "tst_program_starturl.moc"
