// The recorder test against a TLS recorder on loopback: both forms byte for byte, every answer,
// silence and certificate case ending in exactly one signal, and nothing secret in the log.
#include "core/buildsettings.h"
#include "core/http_singleton.h"
#include "tests/support/test_env.h"
#include "tests/transcode/fake_recorder.h"
#include "transcode/zt_transcode_test_connection.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTest>

using namespace fake_recorder;

namespace {

// Ten times the transfer timeout set in initTestCase(), so a silent recorder is ended by the
// tested class and not by this wait.
constexpr int kWaitMs = 15000;
// Guards g_log, since a message handler is called on whichever thread logs.
QMutex g_log_mutex;
QStringList g_log;
QtMessageHandler g_previous = nullptr;

// Keeps every message, debug ones included, but passes only the others on to the previous handler.
// The lock ends before that call, so a handler that logs in turn does not block on the mutex.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&g_log_mutex);
        g_log.append(message);
    }
    if (g_previous && type != QtDebugMsg)
        g_previous(type, context, message);
}

// The log is not cleared between cases, so this returns everything captured since initTestCase().
QString whole_log()
{
    QMutexLocker lock(&g_log_mutex);
    return g_log.join(QLatin1Char('\n'));
}

// Records both end signals of one test object. Create it before start_test(), because a spy sees
// only what is emitted after it was connected.
struct Outcome
{
    explicit Outcome(ZT_Transcode_test_connection *test)
        : ok(test, &ZT_Transcode_test_connection::test_ok),
          error(test, &ZT_Transcode_test_connection::test_error)
    {
    }
    int count() const { return int(ok.size() + error.size()); }
    QSignalSpy ok;
    QSignalSpy error;
};

} // namespace

// Each case brings up its own Recorder, scripts its answers, starts a test object against its port
// and checks the signals and the stored requests. The cases share the authority, the message
// handler and the short transfer timeout that initTestCase() sets up.
class RecorderTestSuite : public QObject
{
    Q_OBJECT

    Authority m_authority;

    // Waits for the one end, then a little more for a second one that must not come.
    static void settle(const Outcome &outcome)
    {
        // These macros return from settle() alone: a failure is recorded, and the calling case
        // runs on.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.count() >= 1, kWaitMs);
        QTest::qWait(100);
        QCOMPARE(outcome.count(), 1);
    }

private slots:
    void initTestCase()
    {
        // HOME is switched before the first use of Http_singleton, so that nothing is read from or
        // written to the real one.
        kestrova_test::isolate_home();
        Http_singleton::instance()->set_log_level(1);
        // Installed before the first request, so that the search for secrets covers the log of all
        // the cases.
        g_previous = qInstallMessageHandler(capture);
        m_authority.install();
        // Applies to the whole suite: each case with a silent or stalled recorder lasts at least
        // this long.
        ZT_Transcode_test_connection::set_transfer_timeout_ms(1500);
    }

    void sendsBothFormsByteForByte()
    {
        // Without scripted answers the recorder sends "{}" to the api check and a ZTRETURN_CODE of
        // "OK" to the key check.
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        ZT_Transcode_test_connection test(QStringLiteral("127.0.0.1"), recorder.port(),
                                          QStringLiteral("Code42xy"));
        Outcome outcome(&test);
        test.start_test(QStringLiteral("20261226120000"), QStringLiteral("/a/b.ztseek"));
        settle(outcome);
        QCOMPARE(outcome.ok.size(), 1);
        // The signal's argument is the VPN flag; "{}" names neither a connection type nor a VPN
        // domain, so it is false.
        QCOMPARE(outcome.ok.at(0).at(0).toBool(), false);

        const QList<RecordedRequest> api = recorder.server().requests(kApi);
        QCOMPARE(api.size(), 1);
        QCOMPARE(api.at(0).method, QByteArray("POST"));
        QVERIFY(api.at(0).tls);
        QCOMPARE(api.at(0).body,
                 QByteArray("key=") + buildsettings::device_api_key() + "&ztctrl=apicheck");
        QCOMPARE(api.at(0).header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(api.at(0).header("Connection"), QByteArray("keep-alive"));
        QVERIFY(api.at(0).header("User-Agent").startsWith("KESTROVA-"));

        const QList<RecordedRequest> key = recorder.key_checks();
        QCOMPARE(key.size(), 1);
        // The whole body is compared, which also shows that the path given to start_test() is not
        // sent.
        QCOMPARE(key.at(0).body,
                 QByteArray("key=Code42xy&action=checkkey&starttime=20261226120000"));
        QCOMPARE(key.at(0).header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));

        // The code may appear in the log only masked: the eight characters of "Code42xy" become
        // six stars and "xy". The last check asks for that masked line, so the two before it
        // cannot pass merely because nothing was logged.
        const QString log = whole_log();
        QVERIFY(!log.contains(QString::fromLatin1(buildsettings::device_api_key())));
        QVERIFY(!log.contains(QStringLiteral("Code42xy")));
        QVERIFY(log.contains(QStringLiteral(
            "[INFO] Transcode Test connect :: check_key :: params  key=******xy&action=checkkey")));
    }

    // With the default arguments the form ends after the action; there is no empty starttime
    // field.
    void startWithoutDateSendsNoStartTime()
    {
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        ZT_Transcode_test_connection test(QStringLiteral("127.0.0.1"), recorder.port(),
                                          QStringLiteral("ABC123"));
        Outcome outcome(&test);
        test.start_test();
        settle(outcome);
        QCOMPARE(recorder.key_checks().at(0).body, QByteArray("key=ABC123&action=checkkey"));
    }

    void formEncodesTheCodeAndDate_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("letters and digits") << "Zx09ab"
                                            << "" << QByteArray("key=Zx09ab&action=checkkey");
        // The "&" and "=" in the code must arrive as %26 and %3D. Sent raw, they would add a
        // second action field to the form.
        QTest::newRow("field injection")
            << "a&action=delete"
            << "" << QByteArray("key=a%26action%3Ddelete&action=checkkey");
        // A literal plus becomes %2B, since a form reader takes a bare "+" for a blank; the blank
        // itself is sent as %20. The date goes through the same encoding.
        QTest::newRow("plus percent blank")
            << "a+b%c d"
            << "2026 1" << QByteArray("key=a%2Bb%25c%20d&action=checkkey&starttime=2026%201");
    }
    void formEncodesTheCodeAndDate()
    {
        QFETCH(QString, code);
        QFETCH(QString, start);
        QFETCH(QByteArray, body);
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        ZT_Transcode_test_connection test(QStringLiteral("127.0.0.1"), recorder.port(), code);
        Outcome outcome(&test);
        // An empty start drops the starttime field, as the first two rows expect.
        test.start_test(start, QString());
        settle(outcome);
        QCOMPARE(recorder.key_checks().size(), 1);
        QCOMPARE(recorder.key_checks().at(0).body, body);
    }

    // Each row scripts the answers to the two requests and gives the expected signal. keyChecks is
    // the number of key checks that must arrive: 0 when the api answer already ends the test, -1
    // when at least one is enough.
    void endsOnceForEachAnswer_data()
    {
        QTest::addColumn<TestReply>("api");
        QTest::addColumn<TestReply>("key");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("vpn");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("keyChecks");
        const auto json = [](const char *text) { return TestReply::json(text); };
        const TestReply okKey = json("{\"ZTRETURN_CODE\":\"OK\"}");
        const QString err = QStringLiteral("ERREUR DE TRANSMISSION");

        QTest::newRow("orvane_err failed")
            << json("{\"orvane_err\":\"check failed\"}") << okKey << false << false << err << 0;
        QTest::newRow("orvane_err failure")
            << json("{\"orvane_err\":\"failure\"}") << okKey << false << false << err << 0;
        // The wording does not matter: a text in orvane_err ends the test with the general
        // message, and the key check is not sent.
        QTest::newRow("orvane_err other text")
            << json("{\"orvane_err\":\"maintenance\"}") << okKey << false << false << err << 0;
        // Either of these two fields alone raises the VPN flag, and the test still goes on to the
        // key check.
        QTest::newRow("connection type")
            << json("{\"connection_type\":\"relay\"}") << okKey << true << true << QString() << 1;
        QTest::newRow("vpn domain alone")
            << json("{\"vpn_domain\":\"site.example\"}") << okKey << true << true << QString() << 1;
        // A page that is not JSON but comes with status 200 counts as an answer without fields, so
        // the test goes on. The same kind of page with status 500, below, ends it.
        QTest::newRow("api answer not json") << TestReply::text("<html>x</html>", 200, "text/html")
                                             << okKey << true << false << QString() << 1;
        // Only text values count: the number 5 is not taken as an error, nor 1 as a connection
        // type.
        QTest::newRow("api number value counts empty")
            << json("{\"orvane_err\":5,\"connection_type\":1}") << okKey << true << false
            << QString() << 1;
        // An HTTP error, a dropped connection, silence and a stalled body all end alike, with the
        // general message and no key check.
        QTest::newRow("api http error")
            << TestReply::error(500, "<html>no</html>") << okKey << false << false << err << 0;
        QTest::newRow("api dropped") << TestReply::drop() << okKey << false << false << err << 0;
        QTest::newRow("api silent") << TestReply::noReply() << okKey << false << false << err << 0;
        QTest::newRow("api stalls mid body")
            << TestReply::stall("{\"connection_type\":\"relay\"}", 5) << okKey << false << false
            << err << 0;
        // Success means that the code contains "OK", not that it equals it, so "XOKX" passes.
        QTest::newRow("code containing OK") << json("{}") << json("{\"ZTRETURN_CODE\":\"XOKX\"}")
                                            << true << false << QString() << 1;
        // A code from the message table is reported as its French text followed by the code in
        // brackets; the unknown one further down is reported as the bare code.
        QTest::newRow("auth failed")
            << json("{}") << json("{\"ZTRETURN_CODE\":\"ERR_AUTH_FAILED\"}") << false << false
            << QStringLiteral("Erreur d'authentification, clé de transmission malformée "
                              "(ERR_AUTH_FAILED)")
            << 1;
        QTest::newRow("last table row")
            << json("{}") << json("{\"ZTRETURN_CODE\":\"ERR_INVALID_ENDTIME_CAMERA\"}") << false
            << false
            << QStringLiteral("Date/Heure d'importation située après la période autorisée "
                              "(ERR_INVALID_ENDTIME_CAMERA)")
            << 1;
        QTest::newRow("unknown code") << json("{}") << json("{\"ZTRETURN_CODE\":\"ERR_NEW_THING\"}")
                                      << false << false << QStringLiteral("ERR_NEW_THING") << 1;
        // "OK" counts only in ZTRETURN_CODE; under another name, or in the error page of the next
        // row, it leads to the general message.
        QTest::newRow("no code") << json("{}") << json("{\"other\":\"OK\"}") << false << false
                                 << err << 1;
        QTest::newRow("key html") << json("{}") << TestReply::error(404, "<html>OK</html>") << false
                                  << false << err << 1;
        QTest::newRow("key dropped")
            << json("{}") << TestReply::drop() << false << false << err << -1;
        QTest::newRow("key silent")
            << json("{}") << TestReply::noReply() << false << false << err << 1;
        QTest::newRow("key stalls")
            << json("{}") << TestReply::stall("{\"ZTRETURN_CODE\":\"OK\"}", 4) << false << false
            << err << 1;
    }
    void endsOnceForEachAnswer()
    {
        QFETCH(TestReply, api);
        QFETCH(TestReply, key);
        QFETCH(bool, ok);
        QFETCH(bool, vpn);
        QFETCH(QString, message);
        QFETCH(int, keyChecks);
        Recorder recorder;
        // One answer is enough, because the last one repeats: a request that Qt sends again gets
        // the same treatment.
        recorder.set_api({api});
        recorder.set_key({key});
        QVERIFY(recorder.listen(m_authority.device));
        // On the heap, so that the case can delete it while the spies in outcome still exist.
        auto *test = new ZT_Transcode_test_connection(QStringLiteral("127.0.0.1"), recorder.port(),
                                                      QStringLiteral("K1"));
        Outcome outcome(test);
        test->start_test(QStringLiteral("20261226120000"), QStringLiteral("/x/file.ztseek"));
        settle(outcome);
        // Qt sends a request once more when its connection closed before any answer.
        if (keyChecks < 0)
            QVERIFY(recorder.key_checks().size() >= 1);
        else
            QCOMPARE(recorder.key_checks().size(), keyChecks);
        // settle() has already checked that there was one signal in total, so finding it on one
        // side proves the other side empty.
        if (ok) {
            QCOMPARE(outcome.ok.size(), 1);
            QCOMPARE(outcome.ok.at(0).at(0).toBool(), vpn);
        } else {
            QCOMPARE(outcome.error.size(), 1);
            QCOMPARE(outcome.error.at(0).at(0).toString(), message);
            // The path given to start_test() comes back unchanged as the second argument, which
            // tells the receiver which file failed.
            QCOMPARE(outcome.error.at(0).at(1).toString(), QStringLiteral("/x/file.ztseek"));
        }
        // Released right after its signal, as its users do.
        delete test;
    }

    void certificateOutsideThePolicyFails()
    {
        Recorder recorder;
        // This certificate does not come from the authority installed as override, so the client
        // must give up during the TLS handshake. That is why the recorder counts no request at
        // all: neither the api key nor the code has left the program.
        QVERIFY(recorder.listen(m_authority.selfSigned));
        ZT_Transcode_test_connection test(QStringLiteral("127.0.0.1"), recorder.port(),
                                          QStringLiteral("K1"));
        Outcome outcome(&test);
        test.start_test();
        settle(outcome);
        QCOMPARE(outcome.error.size(), 1);
        QCOMPARE(outcome.error.at(0).at(0).toString(), QStringLiteral("ERREUR DE TRANSMISSION"));
        QCOMPARE(recorder.server().requestCount(), 0);
    }

    void deletedMidTestSignalsNothing()
    {
        Recorder recorder;
        // Without an answer the first request is still open when the object is deleted.
        recorder.set_api({TestReply::noReply()});
        QVERIFY(recorder.listen(m_authority.device));
        auto *test = new ZT_Transcode_test_connection(QStringLiteral("127.0.0.1"), recorder.port(),
                                                      QStringLiteral("K1"));
        QSignalSpy ok(test, &ZT_Transcode_test_connection::test_ok);
        QSignalSpy error(test, &ZT_Transcode_test_connection::test_error);
        test->start_test();
        // Deleting before the request has arrived would test only an object that had not yet got
        // to work.
        QVERIFY(recorder.server().waitForRequests(1, kWaitMs));
        delete test;
        // Longer than the 1500 ms transfer timeout, so a timer or reply that outlived the object
        // would have fired by now.
        QTest::qWait(2000);
        QCOMPARE(ok.size() + error.size(), 0);
    }

    // Repeats the whole exchange to show that what a test creates is released each time. The
    // object itself lives until the end of the round, so its children must disappear on their own
    // and not through its destructor.
    void manyTestsLeaveNoObjectBehind()
    {
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        for (int round = 0; round < 15; ++round) {
            ZT_Transcode_test_connection test(QStringLiteral("127.0.0.1"), recorder.port(),
                                              QStringLiteral("K1"));
            Outcome outcome(&test);
            test.start_test();
            // Both waits run the event loop, which deferred deletions need in order to take place.
            QTRY_COMPARE_WITH_TIMEOUT(outcome.ok.size(), 1, kWaitMs);
            // Managers and replies go with their answers.
            QTRY_COMPARE_WITH_TIMEOUT(test.children().size(), 0, kWaitMs);
        }
    }
};

QTEST_MAIN(RecorderTestSuite)
#include "tst_recorder_test.moc"
