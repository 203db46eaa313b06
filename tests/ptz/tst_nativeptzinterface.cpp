/*
 * Checks the base PTZ driver through a small subclass that turns a command word into one GET. Some
 * cases call the reply classifier and the probe test directly, with no traffic. Others send a
 * command to a closed port or to a local HTTP server, let the event loop run until the result
 * signals arrive, then compare the signals, the log and the idle flag. Two constructor flags
 * choose whether the body, the HTTP status, both or neither decide the result. The last cases
 * delete drivers and watch for late results, open connections and leftover threads.
 */
#include "ptz/nativeptzinterface.h"
#include "tests/ptz/ptz_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <curl/curl.h>

namespace {

// The smallest driver: do_PTZ sends a GET of the command word's path.
class ProbeDriver : public NativePTZInterface
{
public:
    ProbeDriver(quint16 port, bool parser, bool http_failures, bool verbose = false)
        : NativePTZInterface(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                             QString::number(port), QStringLiteral("admin"), QStringLiteral("pw"),
                             {}, {}, QStringLiteral("1"), true, verbose),
          m_parser(parser), m_http_failures(http_failures)
    {
        // Comes back as the fourth argument of status_message, where transportFailure looks for
        // it.
        driver_name = QStringLiteral("TEST");
    }
    int do_PTZ(QString command, bool, float, float, float, int, int, int, int, int) override
    {
        // Set before the request is queued, because the result is labelled with this word:
        // transportFailure expects it back as the second argument of send_request_finished_ex.
        current_command = command;
        enqueue_get(proto + QStringLiteral("://") + ip + QLatin1Char(':') + port +
                    QStringLiteral("/ptz"));
        // Says only that the command was taken. The outcome of the transfer arrives later through
        // the signals.
        return 1;
    }
    QString capabilities() override { return QStringLiteral("test"); }
    bool hasResponseParser() override { return m_parser; }
    // Only the command matters here; the other values fill the signature, and do_PTZ above ignores
    // them.
    void send(const QString &command) { do_PTZ(command, false, 0, 0, 0, -1, -1, 1, -1, -1); }
    bool is_idle() const { return idle; }

protected:
    // With true, an HTTP error status turns the result into -2 even when no parser looks at the
    // body.
    bool http_error_is_failure() const override { return m_http_failures; }

private:
    bool m_parser;
    bool m_http_failures;
};

// Records the three result signals of one driver. A spy sees only what is emitted after its
// construction, so create this before calling send, and declare it after the driver so that it is
// destroyed first.
struct Spies
{
    explicit Spies(NativePTZInterface *driver)
        : finished(driver, &NativePTZInterface::send_request_finished),
          messages(driver, &NativePTZInterface::status_message),
          finished_ex(driver, &NativePTZInterface::send_request_finished_ex)
    {
    }
    QSignalSpy finished;
    QSignalSpy messages;
    // Arguments in order: the status, the command, then the reply body or, when the transfer
    // failed, the error text.
    QSignalSpy finished_ex;
};

} // namespace

class TestNativePtzInterface : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        ptz_test::install();
    }
    // Runs before every data row, not just once per test function. The two probe rows of
    // transportFailure log the same line and each expects a count of exactly 1, so the count must
    // start afresh.
    void init() { ptz_test::clear(); }

    // The rows pin the default rules: blank text, a leading NG, the word error anywhere and
    // "invalid parameter" give -2, in upper or lower case; other text gives 1. The fault is the
    // reply with its outer white space removed, so "  ng busy\n" becomes "ng busy".
    void defaultClassifier_data()
    {
        QTest::addColumn<QString>("response");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fault");
        QTest::newRow("white space only") << " \r\n\t " << -2 << "Empty response";
        QTest::newRow("empty") << "" << -2 << "Empty response";
        QTest::newRow("ng lower case") << "  ng busy\n" << -2 << "ng busy";
        QTest::newRow("NG alone") << "NG" << -2 << "NG";
        QTest::newRow("error word in lower case")
            << "ok but an error here" << -2 << "ok but an error here";
        QTest::newRow("Error Code") << "Error Code: 4" << -2 << "Error Code: 4";
        QTest::newRow("quoted error in JSON")
            << "{\"error\":{\"code\":3}}" << -2 << "{\"error\":{\"code\":3}}";
        QTest::newRow("invalid parameter any case")
            << "invalid PARAMETER" << -2 << "invalid PARAMETER";
        QTest::newRow("plain OK") << "OK" << 1 << "";
        QTest::newRow("NG not at the start") << "SIGNAL" << 1 << "";
        QTest::newRow("XML without the words") << "<ok/>" << 1 << "";
        // Six characters of "Error " plus 694 make 700, and the fault text is cut to the first
        // 500.
        const QString long_error = QStringLiteral("Error ") + QString(694, QLatin1Char('x'));
        QTest::newRow("700 characters") << long_error << -2 << long_error.left(500);
    }
    void defaultClassifier()
    {
        QFETCH(QString, response);
        QFETCH(int, status);
        QFETCH(QString, fault);
        ProbeDriver driver(1, true, false);
        // A non-empty start value shows that a success clears the text: for "OK" the expected
        // fault is empty, not "stale".
        QString got = QStringLiteral("stale");
        QCOMPARE(driver.parseResponse(QStringLiteral("any"), response, &got), status);
        QCOMPARE(got, fault);
        // The fault pointer is optional, and leaving it out must not change the status.
        QCOMPARE(driver.parseResponse(QStringLiteral("any"), response, nullptr), status);
    }

    // A probe is recognised by its first five letters in any case, with no separator needed
    // ("pRoBeX") and no trimming (" Probe" is not one).
    void probeCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("probe");
        QTest::newRow("Probe") << "Probe" << true;
        QTest::newRow("Probe:optics") << "Probe:optics" << true;
        QTest::newRow("lower case") << "probe:ptz" << true;
        QTest::newRow("mixed case") << "pRoBeX" << true;
        QTest::newRow("move") << "PTZ:ContinuousMove" << false;
        QTest::newRow("probe later in the word") << "PTZ:Probe" << false;
        QTest::newRow("leading blank") << " Probe" << false;
        QTest::newRow("too short") << "Prob" << false;
        QTest::newRow("empty") << "" << false;
    }
    void probeCommands()
    {
        QFETCH(QString, command);
        QFETCH(bool, probe);
        QCOMPARE(NativePTZInterface::is_probe_command(command), probe);
    }

    void flagsAndConstruction()
    {
        ProbeDriver driver(1, false, false);
        QVERIFY(driver.is_enabled());
        QVERIFY(driver.is_ptz_available());
        QVERIFY(driver.is_idle());
        // Availability of PTZ is a separate flag: clearing it must leave the driver enabled.
        driver.set_ptz_available(false);
        QVERIFY(!driver.is_ptz_available());
        QVERIFY(driver.is_enabled());
        // The lookup by name succeeds only for a registered type, so registration must have
        // happened by the time a driver exists.
        QVERIFY(QMetaType::fromName("PtzHeaders").isValid());
    }

    void transportFailure_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("probe");
        QTest::newRow("probe") << "Probe:ptz" << true;
        QTest::newRow("probe in lower case") << "probe" << true;
        QTest::newRow("move") << "ContinuousMove" << false;
    }
    // A refused connection gives -1 in both finished signals but -2 in status_message. For a probe
    // the failure is logged as information and no status_message is sent, so that a device lacking
    // a feature raises no alarm.
    void transportFailure()
    {
        QFETCH(QString, command);
        QFETCH(bool, probe);
        ProbeDriver driver(ptz_test::closed_port(), false, false);
        Spies spies(&driver);
        driver.send(command);
        // The flag drops inside send itself, before the event loop has run; it is true again once
        // the result has been delivered.
        QVERIFY(!driver.is_idle());
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished_ex.size(), 1, 5000);
        QVERIFY(driver.is_idle());
        // The expected text comes from libcurl, so the test does not depend on the wording of one
        // release.
        const QString error = QString::fromLatin1(curl_easy_strerror(CURLE_COULDNT_CONNECT));
        QCOMPARE(spies.finished.size(), 1);
        QCOMPARE(spies.finished.at(0).at(0).toInt(), -1);
        QCOMPARE(spies.finished_ex.at(0).at(0).toInt(), -1);
        QCOMPARE(spies.finished_ex.at(0).at(1).toString(), command);
        QCOMPARE(spies.finished_ex.at(0).at(2).toString(), error);
        QCOMPARE(ptz_test::log_count(
                     QStringLiteral("[INFO] Native PTZ interface :: probe failed :: ") + error),
                 probe ? 1 : 0);
        QCOMPARE(ptz_test::log_count(QStringLiteral("[ERROR] Native PTZ interface :: error :: ") +
                                     error),
                 probe ? 0 : 1);
        if (probe) {
            QCOMPARE(spies.messages.size(), 0);
        } else {
            QCOMPARE(spies.messages.size(), 1);
            const QList<QVariant> message = spies.messages.at(0);
            QCOMPARE(message.at(0).toInt(), -2);
            QCOMPARE(message.at(1).toString(), command);
            QCOMPARE(message.at(2).toString(), error);
            QCOMPARE(message.at(3).toString(), QStringLiteral("TEST"));
        }
    }

    void repliesAreJudged_data()
    {
        QTest::addColumn<bool>("parser");
        QTest::addColumn<bool>("httpFailures");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fault"); // empty: no status_message
        // The body contains "error" and the status is 401, yet the result is 1: with both flags
        // off neither is looked at.
        QTest::newRow("no parser, 401 page is a success")
            << false << false << "PTZ:x" << 401 << QByteArray("<html>Unauthorized error</html>")
            << 1 << "";
        QTest::newRow("parser, OK")
            << true << false << "PTZ:x" << 200 << QByteArray("OK") << 1 << "";
        QTest::newRow("parser, NG")
            << true << false << "PTZ:x" << 200 << QByteArray("NG") << -2 << "NG";
        // The empty fault means that no status_message is expected; the status itself is still -2.
        QTest::newRow("parser, NG of a probe is quiet")
            << true << false << "Probe:x" << 200 << QByteArray("NG") << -2 << "";
        QTest::newRow("HTTP status judged, 401")
            << false << true << "PTZ:x" << 401 << QByteArray("<html>denied</html>") << -2
            << "HTTP 401";
        // Passing the parser is not enough: the body gives 1, then the status 500 turns it into
        // -2.
        QTest::newRow("HTTP status judged, 500 after a passing parser")
            << true << true << "PTZ:x" << 500 << QByteArray("OK") << -2 << "HTTP 500";
        // When body and status both fail, the parser's text "NG" is reported rather than "HTTP
        // 404".
        QTest::newRow("HTTP status judged, parser fault kept")
            << true << true << "PTZ:x" << 404 << QByteArray("NG") << -2 << "NG";
        // An empty body passes here because no parser runs; the default classifier would answer
        // "Empty response".
        QTest::newRow("HTTP status judged, 200")
            << false << true << "PTZ:x" << 200 << QByteArray("") << 1 << "";
        QTest::newRow("HTTP status judged, probe is quiet")
            << false << true << "Probe:x" << 401 << QByteArray("x") << -2 << "";
    }
    void repliesAreJudged()
    {
        QFETCH(bool, parser);
        QFETCH(bool, httpFailures);
        QFETCH(QString, command);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, fault);
        TestHttpServer server;
        server.route(QStringLiteral("/ptz"), TestReply::text(body, httpStatus));
        // The driver is built with the server's port, so the server has to listen first.
        QVERIFY(server.listen());
        ProbeDriver driver(server.port(), parser, httpFailures);
        Spies spies(&driver);
        driver.send(command);
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished_ex.size(), 1, 5000);
        QCOMPARE(spies.finished.at(0).at(0).toInt(), status);
        QCOMPARE(spies.finished_ex.at(0).at(0).toInt(), status);
        QCOMPARE(spies.finished_ex.at(0).at(2).toString(), QString::fromUtf8(body));
        QCOMPARE(driver.last_http_status(), httpStatus);
        QCOMPARE(spies.messages.size(), fault.isEmpty() ? 0 : 1);
        if (!fault.isEmpty()) {
            QCOMPARE(spies.messages.at(0).at(0).toInt(), status);
            QCOMPARE(spies.messages.at(0).at(2).toString(), fault);
        }
    }

    void successIsLoggedOnlyWhenVerbose_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("quiet") << false;
        QTest::newRow("verbose") << true;
    }
    void successIsLoggedOnlyWhenVerbose()
    {
        QFETCH(bool, verbose);
        TestHttpServer server;
        server.route(QStringLiteral("/ptz"), TestReply::text("all good"));
        QVERIFY(server.listen());
        ProbeDriver driver(server.port(), false, false, verbose);
        Spies spies(&driver);
        driver.send(QStringLiteral("PTZ:x"));
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, 5000);
        QCOMPARE(ptz_test::log_count(
                     QStringLiteral("[INFO] Native PTZ interface :: response :: all good")),
                 verbose ? 1 : 0);
        if (!verbose)
            QCOMPARE(ptz_test::log_count(QStringLiteral("PTZ JOB WORKER")), 0);
    }

    void destroyingInMidTransferIsQuickAndSilent()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/ptz"), TestReply::noReply());
        QVERIFY(server.listen());
        const int threads_before = ptz_test::thread_count();
        for (int round = 0; round < 10; ++round) {
            auto *driver = new ProbeDriver(server.port(), true, true);
            int results = 0;
            // Outlives the driver within a round, so a result that was already queued for it could
            // still be delivered after the delete and be counted.
            QObject receiver;
            connect(driver, &NativePTZInterface::send_request_finished, &receiver,
                    [&results](int) { ++results; });
            connect(
                driver, &NativePTZInterface::status_message, &receiver,
                [&results](int, const QString &, const QString &, const QString &) { ++results; });
            driver->send(QStringLiteral("PTZ:x"));
            // The delete must hit a transfer that is really under way. The server counts requests
            // over all rounds, hence round + 1.
            QVERIFY(server.waitForRequests(round + 1));
            QElapsedTimer clock;
            clock.start();
            delete driver;
            QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
            QTRY_COMPARE_WITH_TIMEOUT(server.openConnectionCount(), 0, 5000);
            // Delivers whatever is still queued, so that a late result would show up in the count
            // checked next.
            QCoreApplication::sendPostedEvents();
            QCOMPARE(results, 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(ptz_test::thread_count() <= threads_before, 5000);
        QCOMPARE(ptz_test::log_count(QStringLiteral("still running")), 0);
    }

    void destroyingAnIdleDriverEndsItsThread()
    {
        // Threads that earlier cases ended may still be leaving /proc: compare with at most.
        const int threads_before = ptz_test::thread_count();
        // Repeating makes a leak visible: one thread left behind per driver would add 20 to the
        // count.
        for (int round = 0; round < 20; ++round) {
            ProbeDriver driver(1, false, false);
            QVERIFY(driver.is_idle());
        }
        QTRY_VERIFY_WITH_TIMEOUT(ptz_test::thread_count() <= threads_before, 5000);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestNativePtzInterface)
#include "tst_nativeptzinterface.moc"
