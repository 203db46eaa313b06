// The device server test: what it posts, what each answer, time-out and certificate case gives.
#include "connection/connectiontest.h"
#include "core/buildsettings.h"
#include "core/builtin_ca.h"
#include "core/networkaccessmanager.h"
#include "tests/connection/connection_test_support.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_http_server.h"
#include "tests/support/widget_suite.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

// Upper bound for the QTRY waits, which return as soon as their condition holds, so a passing run
// does not spend it.
constexpr int kWaitMs = 15000;
// Used both as the path handed to urlExists() and as the route key on the test server, so
// requestCount(kCheck) counts just the requests that reached this path.
const QString kCheck = QStringLiteral("/bin/ztservercheck.php");

// Every signal of one test object.
struct Signals
{
    // Build it before start(), because a spy records only what is emitted after it connects.
    // connectError and isConnected are overloaded, so qOverload has to pick the signature for each
    // spy.
    explicit Signals(ConnectionTest *test)
        : error3(test, qOverload<QString, QString, bool>(&ConnectionTest::connectError)),
          error1(test, qOverload<QString>(&ConnectionTest::connectError)),
          timeout(test, &ConnectionTest::connectTimeout),
          ssl(test, &ConnectionTest::ssl_error),
          connected3(test, qOverload<QString, QString, bool>(&ConnectionTest::isConnected)),
          connected5(test,
                     qOverload<QString, QString, bool, QString, bool>(&ConnectionTest::isConnected)),
          saved(test, &ConnectionTest::register_ssl_warning),
          fingerprint(test, &ConnectionTest::register_ssl_fingerprint)
    {
    }
    // Counts ended tests, one per outcome. error1 is left out because an empty answer emits both
    // connectError forms and would count twice; the price is that a refused certificate, which
    // emits error1 alone, stays invisible here and must be waited for on error1 itself.
    int results() const
    {
        return int(error3.size() + timeout.size() + ssl.size() + connected3.size() +
                   connected5.size());
    }
    // The spies are never cleared, so a test that starts the same object several times compares
    // with running totals.
    QSignalSpy error3, error1, timeout, ssl, connected3, connected5, saved, fingerprint;
};

// ConnectedVpn5 is the five-argument isConnected. Error is the three-argument connectError alone,
// while ErrorEmpty is that signal together with the one-argument form.
enum class Result { Connected, ConnectedVpn5, Error, ErrorEmpty };

} // namespace

// Needed for Result as a data column and in QFETCH. The macro has to stand at global scope, after
// the unnamed namespace has closed.
Q_DECLARE_METATYPE(Result)

class ConnectionTestSuite : public QObject
{
    Q_OBJECT

private:
    // Issues m_fromCa and m_expired, so it must be made before them. Tests that want it accepted
    // as the built-in authority install its PEM through set_test_override().
    TestCert m_ca;
    TestCert m_fromCa;
    TestCert m_expired;
    TestCert m_selfSigned;
    // Shared by the whole suite. cleanup() resets the prompt count but not the button, so a test
    // that expects the certificate question sets its own button first.
    connection_test::PromptAnswer m_answer;

    // Stores one pair of URLs in the object and tests a different one, with its own path and
    // query, so that a check can tell which of them was used. It returns before the outcome is
    // known; callers wait on the spies.
    void start(ConnectionTest &test, const TestHttpServer &server, int timeoutMs = 15000)
    {
        const QString base = server.baseUrl();
        test.set_urls(base, base + QStringLiteral("/index.php?key=secret"));
        test.urlExists(base + QStringLiteral("/some/path?x=1"), kCheck, timeoutMs,
                       server.isTls());
    }

private slots:
    void initTestCase()
    {
        // Comes first so that the log searches in the tests also cover what is written from here
        // on.
        connection_test::capture_log();
        m_ca = CertFactory::makeCa(QStringLiteral("Kestrova Test CA"));
        m_fromCa = CertFactory::makeServer(m_ca);
        m_expired = CertFactory::makeServer(m_ca, CertOptions::expired());
        m_selfSigned = CertFactory::makeSelfSigned();
        m_answer.install();
    }

    // Qt runs this after every data row, also when a comparison failed and left the test early, so
    // an authority override or a prompt count cannot reach the next row.
    void cleanup()
    {
        builtin_ca::set_test_override(QByteArray());
        m_answer.prompts = 0;
    }

    void postsTheApiCheckToTheServerBase()
    {
        TestHttpServer server;
        // This answer counts as connected even though it carries an error word, hence the wait on
        // connected3 below.
        server.route(kCheck, TestReply::json("{\"orvane_err\":\"failure\"}"));
        QVERIFY(server.listen());
        ConnectionTest test;
        Signals spies(&test);
        start(test, server);
        QTRY_COMPARE_WITH_TIMEOUT(spies.connected3.size(), 1, kWaitMs);
        const RecordedRequest request = server.lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, kCheck);
        // The tested URL ended in /some/path?x=1. Its path gives way to kCheck and x=1 is dropped
        // instead of being sent along.
        QVERIFY(request.query.isEmpty());
        // An exact comparison, so the order of the two fields and the absence of further ones are
        // fixed as well.
        QCOMPARE(request.body,
                 QByteArray("key=") + buildsettings::device_api_key() + "&ztctrl=apicheck");
        QCOMPARE(request.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(request.header("connection"), QByteArray("keep-alive"));
        // The signals carry the stored URLs, never the tested one.
        QCOMPARE(spies.connected3.at(0).at(0).toString(), server.baseUrl());
        QCOMPARE(spies.connected3.at(0).at(1).toString(),
                 server.baseUrl() + QStringLiteral("/index.php?key=secret"));
        QCOMPARE(buildsettings::device_api_key().size(), 32);
        // The key was just posted and key=secret was part of a stored URL, so both passed through
        // the tested code; neither may show up in the captured log.
        QVERIFY(!connection_test::logged(QString::fromLatin1(buildsettings::device_api_key())));
        QVERIFY(!connection_test::logged(QStringLiteral("key=secret")));
    }

    // vpn, domain and protection are compared only for the connected results; in the error rows
    // they just fill the columns. domain and protection matter for ConnectedVpn5 alone.
    void reportsEachAnswer_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<Result>("result");
        QTest::addColumn<bool>("vpn");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("protection");
        const auto json = [](const char *text) { return TestReply::json(text); };
        QTest::newRow("device failure") << json("{\"orvane_err\":\"failure\"}") << Result::Connected
                                        << false << QString() << false;
        // The error word decides before connection_type is looked at: the same field alone gives
        // vpn true in a later row, here it stays false.
        QTest::newRow("failed beats connection type")
            << json("{\"orvane_err\":\"check failed\",\"connection_type\":\"vpn\"}")
            << Result::Connected << false << QString() << false;
        QTest::newRow("denied") << json("{\"orvane_err\":\"access denied\"}") << Result::Error
                                << false << QString() << false;
        // Only the failure words above count as connected. A word that is not known ends as an
        // error, just like a denial.
        QTest::newRow("unknown word is a refusal")
            << json("{\"orvane_err\":\"maintenance\"}") << Result::Error << false << QString()
            << false;
        QTest::newRow("word in capitals") << json("{\"orvane_err\":\"DENIED\"}") << Result::Error
                                          << false << QString() << false;
        // This row and the next three share one result: none of the bodies yields a JSON object
        // with a member in it. The array is valid JSON and still counts as empty.
        QTest::newRow("empty object") << json("{}") << Result::ErrorEmpty << false << QString()
                                      << false;
        QTest::newRow("html page") << TestReply::text("<html><body>hi</body></html>", 200,
                                                      "text/html")
                                   << Result::ErrorEmpty << false << QString() << false;
        QTest::newRow("empty body") << TestReply::text("") << Result::ErrorEmpty << false
                                    << QString() << false;
        QTest::newRow("json array") << json("[1,2]") << Result::ErrorEmpty << false << QString()
                                    << false;
        // One unknown member is enough to be connected, in contrast to the empty object.
        QTest::newRow("plain answer") << json("{\"ok\":\"1\"}") << Result::Connected << false
                                      << QString() << false;
        // The presence of the field sets vpn, not its value: "relay" does it too.
        QTest::newRow("connection type alone")
            << json("{\"connection_type\":\"relay\"}") << Result::Connected << true << QString()
            << false;
        // A vpn_domain moves the result to the five-argument signal, which has room for the domain
        // and the protection flag.
        QTest::newRow("vpn domain and protection")
            << json("{\"vpn_domain\":\"site.example\",\"ztappprotection\":\"1\"}")
            << Result::ConnectedVpn5 << true << QStringLiteral("site.example") << true;
        QTest::newRow("protection must be exactly 1")
            << json("{\"vpn_domain\":\"site.example\",\"ztappprotection\":\"true\"}")
            << Result::ConnectedVpn5 << true << QStringLiteral("site.example") << false;
        QTest::newRow("installation state") << json("{\"state\":\"installation running\"}")
                                            << Result::Connected << true << QString() << false;
        // The search for the word is case-sensitive: the lower-case state above sets vpn, this one
        // leaves it false.
        QTest::newRow("installation in capitals") << json("{\"state\":\"Installation\"}")
                                                  << Result::Connected << false << QString()
                                                  << false;
        // The JSON takes 10 bytes, the NUL 1 and the rest 9, which makes the 20 of Content-Length.
        // The explicit size is needed because QByteArray would otherwise stop at the NUL.
        QTest::newRow("text up to the first NUL")
            << TestReply::raw(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n") +
                              QByteArray("{\"ok\":\"1\"}\0garbage!!", 20))
            << Result::Connected << false << QString() << false;
        // The body alone would be connected, as in the plain answer row. The test function raises
        // the status to 500 for this row, so the status has to win over the body.
        QTest::newRow("json with a server error") << json("{\"ok\":\"1\"}") << Result::Error
                                                  << false << QString() << false;
        // With status 200 an HTML page is ErrorEmpty; with 404 the one-argument signal must stay
        // silent.
        QTest::newRow("not found page") << TestReply::error(404, "<html>404</html>")
                                        << Result::Error << false << QString() << false;
        QTest::newRow("dropped connection") << TestReply::drop() << Result::Error << false
                                            << QString() << false;
    }

    void reportsEachAnswer()
    {
        QFETCH(TestReply, reply);
        QFETCH(Result, result);
        QFETCH(bool, vpn);
        QFETCH(QString, domain);
        QFETCH(bool, protection);
        // Tied to the row's name: if the row is renamed without this line, the reply keeps its
        // normal status and the row ends connected.
        if (QByteArray(QTest::currentDataTag()) == "json with a server error")
            reply.status = 500;
        TestHttpServer server;
        server.route(kCheck, reply);
        QVERIFY(server.listen());
        ConnectionTest test;
        Signals spies(&test);
        start(test, server);
        // Waits for whichever outcome comes first. As the total is exactly 1, a size of 1 in the
        // switch also proves that the other outcomes did not occur.
        QTRY_COMPARE_WITH_TIMEOUT(spies.results(), 1, kWaitMs);
        switch (result) {
        case Result::Connected:
            QCOMPARE(spies.connected3.size(), 1);
            QCOMPARE(spies.connected3.at(0).at(2).toBool(), vpn);
            break;
        case Result::ConnectedVpn5:
            QCOMPARE(spies.connected5.size(), 1);
            QCOMPARE(spies.connected5.at(0).at(2).toBool(), vpn);
            QCOMPARE(spies.connected5.at(0).at(3).toString(), domain);
            QCOMPARE(spies.connected5.at(0).at(4).toBool(), protection);
            break;
        case Result::Error:
            QCOMPARE(spies.error3.size(), 1);
            // The one check that separates Error from ErrorEmpty.
            QCOMPARE(spies.error1.size(), 0);
            QCOMPARE(spies.error3.at(0).at(2).toBool(), false);
            break;
        case Result::ErrorEmpty:
            QCOMPARE(spies.error3.size(), 1);
            QCOMPARE(spies.error1.size(), 1);
            QCOMPARE(spies.error1.at(0).at(0).toString(), QStringLiteral("Connexion impossible"));
            break;
        }
    }

    void closedPortIsAConnectError()
    {
        // Listening without a port number lets the system choose a free one. Closing the probe
        // leaves a port with no listener, so the connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        ConnectionTest test;
        Signals spies(&test);
        const QString base = QStringLiteral("http://127.0.0.1:") + QString::number(port);
        test.set_urls(base, base);
        test.urlExists(base, kCheck, 15000, false);
        QTRY_COMPARE_WITH_TIMEOUT(spies.error3.size(), 1, kWaitMs);
        // The refusal is reported once, with no time-out or other outcome beside it.
        QCOMPARE(spies.results(), 1);
    }

    void timesOutOnlyWithAPositiveTimeout()
    {
        TestHttpServer server;
        server.route(kCheck, TestReply::noReply());
        QVERIFY(server.listen());
        ConnectionTest test;
        Signals spies(&test);
        // The server takes the request and stays silent, so the 200 ms timer is the only thing
        // that can end this test.
        start(test, server, 200);
        QTRY_COMPARE_WITH_TIMEOUT(spies.timeout.size(), 1, kWaitMs);
        QCOMPARE(spies.results(), 1);
        // After a time-out the object no longer holds a network manager.
        QVERIFY(test.manager() == nullptr);

        // Zero and a negative value both mean no timer. The time-out from the first part stays in
        // its spy, so that count must remain 1 in both rounds.
        for (const int none : {0, -1}) {
            // The client sends a request again once when its connection closes unanswered.
            server.routeSequence(kCheck, {TestReply::noReply(), TestReply::drop()});
            // The server's count keeps growing over the rounds and includes repeated requests, so
            // the wait below is relative to it.
            const int before = server.requestCount(kCheck);
            start(test, server, none);
            QVERIFY(!test.findChild<QTimer *>());
            // The request must have arrived before the connections are closed, or there would be
            // nothing to break and no error to wait for.
            QVERIFY(server.waitForRequests(before + 1));
            server.closeAllConnections();
            // Without a timer the test ends only with the network's answer.
            QTRY_COMPARE_WITH_TIMEOUT(spies.error3.size(), none == 0 ? 1 : 2, kWaitMs);
            QCOMPARE(spies.timeout.size(), 1);
        }
    }

    void onlyTheNewestRequestIsReported()
    {
        TestHttpServer slow;
        slow.route(kCheck, TestReply::noReply());
        QVERIFY(slow.listen());
        TestHttpServer fast;
        fast.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        QVERIFY(fast.listen());
        ConnectionTest test;
        Signals spies(&test);
        start(test, slow);
        // Makes sure the first request is really under way when the second one replaces it.
        QVERIFY(slow.waitForRequests(1));
        start(test, fast);
        QTRY_COMPARE_WITH_TIMEOUT(spies.connected3.size(), 1, kWaitMs);
        // The first request's connection ending later reports nothing.
        slow.closeAllConnections();
        // A signal that must not come cannot be waited for, so the event loop runs for a fixed
        // time before the count is checked.
        QTest::qWait(200);
        QCOMPARE(spies.results(), 1);
    }

    void sameObjectRunsManyTestsWithoutLeaking()
    {
        TestHttpServer server;
        server.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        QVERIFY(server.listen());
        ConnectionTest test;
        Signals spies(&test);
        for (int i = 0; i < 30; ++i) {
            start(test, server);
            QTRY_COMPARE_WITH_TIMEOUT(spies.connected3.size(), i + 1, kWaitMs);
        }
        // Objects released with deleteLater() may still be queued after the last answer. They are
        // deleted here, so that what findChildren() finds would be a real leftover.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(test.findChildren<QObject *>().size(), 0);
    }

    // m_ca is not installed as an authority in this test, so both certificates fail the first
    // handshake in the same way.
    void handshakeFailureSwitchesToTheBuiltInAuthority_data()
    {
        QTest::addColumn<bool>("selfSigned");
        QTest::newRow("self-signed") << true;
        QTest::newRow("issued by another authority") << false;
    }

    void handshakeFailureSwitchesToTheBuiltInAuthority()
    {
        QFETCH(bool, selfSigned);
        TestHttpServer server;
        server.setTlsCertificate(selfSigned ? m_selfSigned : m_fromCa);
        server.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        QVERIFY(server.listen(true));
        ConnectionTest test;
        Signals spies(&test);
        test.set_use_builtin_ca(false);
        start(test, server);
        QTRY_COMPARE_WITH_TIMEOUT(spies.ssl.size(), 1, kWaitMs);
        // The signal carries the second stored URL, not the one under test.
        QCOMPARE(spies.ssl.at(0).at(0).toString(),
                 server.baseUrl() + QStringLiteral("/index.php?key=secret"));
        QVERIFY(spies.ssl.at(0).at(1).toBool());
        // The object has switched itself over. Nothing is retried here; the caller has to start
        // again to use the built-in authority.
        QVERIFY(test.is_use_builtin_ca());
        QCOMPARE(m_answer.prompts, 0);
        // The handshake failed before any HTTP was sent, so the posted key did not leave the
        // client.
        QCOMPARE(server.requestCount(kCheck), 0);
    }

    void builtInAuthorityTrustsItsDevicesWithoutAQuestion()
    {
        builtin_ca::set_test_override(m_ca.certPem);
        TestHttpServer server;
        server.setTlsCertificate(m_fromCa);
        server.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        QVERIFY(server.listen(true));
        ConnectionTest test;
        Signals spies(&test);
        // The first start still fails and only switches the object to the built-in authority. The
        // second start is the one that accepts the certificate issued by m_ca.
        start(test, server);
        QTRY_COMPARE_WITH_TIMEOUT(spies.ssl.size(), 1, kWaitMs);
        start(test, server);
        QTRY_COMPARE_WITH_TIMEOUT(spies.connected3.size(), 1, kWaitMs);
        QCOMPARE(m_answer.prompts, 0);
    }

    void operatorAnswersTheCertificateQuestion_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("allowSave");
        QTest::addColumn<bool>("expired");
        QTest::newRow("Oui") << QStringLiteral("Oui") << false << false;
        QTest::newRow("Non") << QStringLiteral("Non") << false << false;
        QTest::newRow("Oui et sauvegarder") << QStringLiteral("Oui et sauvegarder") << true
                                            << false;
        // Saving is offered here but plain Oui is pressed, so nothing may be saved. The
        // certificate comes from the installed authority, which shows that an expired date alone
        // also raises the question.
        QTest::newRow("expired, Oui") << QStringLiteral("Oui") << true << true;
    }

    void operatorAnswersTheCertificateQuestion()
    {
        QFETCH(QString, button);
        QFETCH(bool, allowSave);
        QFETCH(bool, expired);
        // With m_ca installed, the self-signed certificate fails for its issuer and the expired
        // one for its date.
        builtin_ca::set_test_override(m_ca.certPem);
        const TestCert &cert = expired ? m_expired : m_selfSigned;
        TestHttpServer server;
        server.setTlsCertificate(cert);
        server.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        QVERIFY(server.listen(true));
        ConnectionTest test;
        test.set_allow_ssl_warning_save(allowSave);
        Signals spies(&test);
        start(test, server);
        QTRY_COMPARE_WITH_TIMEOUT(spies.ssl.size(), 1, kWaitMs);
        // Set between the two starts, since the question can only come up in the second, after the
        // switch to the built-in authority.
        m_answer.button = button;
        start(test, server, 300); // the question stops the timer: no time-out while it is open
        // A refusal emits the one-argument error alone and no second ssl_error. The return skips
        // the checks that need an accepted certificate.
        if (button == QLatin1String("Non")) {
            QTRY_COMPARE_WITH_TIMEOUT(spies.error1.size(), 1, kWaitMs);
            QCOMPARE(spies.error1.at(0).at(0).toString(),
                     QStringLiteral("Echec de connexion sécurisée"));
            QCOMPARE(spies.error3.size(), 0);
            QCOMPARE(spies.ssl.size(), 1);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(spies.connected3.size(), 1, kWaitMs);
        QCOMPARE(m_answer.prompts, 1);
        // The save button is offered exactly when saving was allowed, whichever button is pressed.
        QCOMPARE(m_answer.buttons.contains(QStringLiteral("Oui et sauvegarder")), allowSave);
        QCOMPARE(spies.timeout.size(), 0);
        if (button == QLatin1String("Oui et sauvegarder")) {
            // Saving hands out two values, the expiry text and the fingerprint. These are what a
            // later object needs to pass without a question, as the saved certificate test shows.
            QCOMPARE(spies.saved.size(), 1);
            QCOMPARE(spies.saved.at(0).at(0).toString(),
                     NetworkAccessManager::expiry_text(cert.cert));
            QCOMPARE(spies.fingerprint.size(), 1);
            QCOMPARE(spies.fingerprint.at(0).at(0).toString(),
                     NetworkAccessManager::fingerprint(cert.cert));
        } else {
            QCOMPARE(spies.saved.size(), 0);
        }
        // Accepted once, accepted for the following tests of this object.
        for (int i = 0; i < 3; ++i) {
            start(test, server);
            // One connection is already counted, so the rounds wait for 2, 3 and 4.
            QTRY_COMPARE_WITH_TIMEOUT(spies.connected3.size(), i + 2, kWaitMs);
        }
        QCOMPARE(m_answer.prompts, 1);
    }

    void savedCertificatePassesOnlyWithItsFingerprint_data()
    {
        QTest::addColumn<bool>("rightFingerprint");
        QTest::newRow("expiry and fingerprint") << true;
        QTest::newRow("expiry with another fingerprint") << false;
    }

    void savedCertificatePassesOnlyWithItsFingerprint()
    {
        QFETCH(bool, rightFingerprint);
        builtin_ca::set_test_override(m_ca.certPem);
        TestHttpServer server;
        server.setTlsCertificate(m_selfSigned);
        server.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        QVERIFY(server.listen(true));
        ConnectionTest test;
        // Starting with the built-in authority skips the failing first round, so a single start
        // reaches the certificate decision.
        test.set_use_builtin_ca(true);
        test.set_ssl_expiration_date(NetworkAccessManager::expiry_text(m_selfSigned.cert));
        // In the second row the expiry text still matches and only the fingerprint differs, so a
        // match on the date alone would be caught.
        test.set_ssl_fingerprint(rightFingerprint
                                     ? NetworkAccessManager::fingerprint(m_selfSigned.cert)
                                     : QString(64, QLatin1Char('a')));
        // With Non, a question ends in error1 and not in a connection, so the two rows cannot be
        // mistaken for each other.
        m_answer.button = QStringLiteral("Non");
        Signals spies(&test);
        start(test, server);
        if (rightFingerprint) {
            QTRY_COMPARE_WITH_TIMEOUT(spies.connected3.size(), 1, kWaitMs);
            QCOMPARE(m_answer.prompts, 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(spies.error1.size(), 1, kWaitMs);
            QCOMPARE(m_answer.prompts, 1);
        }
    }
};

int main(int argc, char **argv)
{
    // The runner's return value becomes the exit code of the process, which tells the caller
    // whether the suite passed.
    return kestrova_test::run_widget_suite<ConnectionTestSuite>(argc, argv);
}

#include "tst_connectiontest.moc"
