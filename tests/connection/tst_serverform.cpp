// The server address form: what it tests for the typed text, what it shows and emits after.
#include "connection/connect.h"
#include "connection/connectiontest.h"
#include "connection/serveurconnectionwidget.h"
#include "core/builtin_ca.h"
#include "core/http_singleton.h"
#include "tests/connection/connection_test_support.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_http_server.h"
#include "tests/support/widget_suite.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QScopeGuard>
#include <QTest>

namespace {

constexpr int kWaitMs = 15000;
// The form asks this path first and turns to kApi when the answer does not settle the matter, as
// the rows of showsTheOutcome show.
const QString kCheck = QStringLiteral("/bin/ztservercheck.php");
const QString kApi = QStringLiteral("/cgi-bin/ztapictrl");

// Records what a form emits. Trigger has four overloads, for a plain or VPN connection with or
// without parameters, and each gets its own spy so that a test can tell which one fired. Create it
// before the attempt starts, since a spy sees only signals emitted after it is connected.
struct FormSignals
{
    explicit FormSignals(ServeurConnectionWidget *form)
        : plain(form, qOverload<QString, QString, bool>(&ServeurConnectionWidget::trigger)),
          vpn(form,
              qOverload<QString, QString, bool, QString, bool>(&ServeurConnectionWidget::trigger)),
          params(form,
                 qOverload<QString, QString, QString, bool>(&ServeurConnectionWidget::trigger)),
          paramsVpn(form, qOverload<QString, QString, QString, bool, QString, bool>(
                              &ServeurConnectionWidget::trigger)),
          begin(form, &ServeurConnectionWidget::beginConnect),
          stop(form, &ServeurConnectionWidget::stopConnect)
    {
    }
    // The sum over all overloads lets a test require exactly one outcome, or none, whatever its
    // kind. The cast gives QCOMPARE the same type on both sides.
    int triggers() const
    {
        return int(plain.size() + vpn.size() + params.size() + paramsVpn.size());
    }
    QSignalSpy plain, vpn, params, paramsVpn, begin, stop;
};

// Return and Enter are separate key codes in Qt, for the main keyboard and the keypad, so the form
// has to handle both.
enum class How { Button, Return, Enter };

} // namespace

// Needed for How to travel through the QVariant of a test data column; the macro has to be used
// outside any namespace.
Q_DECLARE_METATYPE(How)

class ServerFormTest : public QObject
{
    Q_OBJECT

private:
    // The authority is made once for the suite. m_fromCa is signed by it and passes without a
    // question, while m_selfSigned leads to the prompt, or to a plain failure in kiosk mode.
    TestCert m_ca;
    TestCert m_fromCa;
    TestCert m_selfSigned;
    // Kept across tests, with its answer and its count. A test that expects a number of prompts
    // after an earlier one has raised some must set prompts to 0 first, as the refused certificate
    // test does.
    connection_test::PromptAnswer m_answer;

    // Submits the form in one of its three ways. The keys go to the address field, not to the
    // button, because that is where an operator types them.
    static void press(ServeurConnectionWidget &form, How how)
    {
        if (how == How::Button)
            form.ui().pushButton->click();
        else
            QTest::keyClick(form.ui().inServeur, how == How::Return ? Qt::Key_Return : Qt::Key_Enter);
    }

    // A TLS fixture the built-in authority trusts, so the form's https reaches it after one
    // repetition of its first probe.
    static void serve(TestHttpServer &server, const TestCert &cert)
    {
        server.setTlsCertificate(cert);
        QVERIFY(server.listen(true));
    }

private slots:
    void initTestCase()
    {
        connection_test::capture_log();
        Http_singleton::instance()->set_log_level(1);
        m_ca = CertFactory::makeCa(QStringLiteral("Kestrova Test CA"));
        m_fromCa = CertFactory::makeServer(m_ca);
        m_selfSigned = CertFactory::makeSelfSigned();
        // Set before any form exists, so that every attempt in the suite is judged against the
        // test authority.
        builtin_ca::set_test_override(m_ca.certPem);
        m_answer.install();
    }

    // Runs before each test and each data row, so a line found by logged() comes from that row and
    // not from an earlier one.
    void init() { connection_test::g_log.clear(); }

    void buildsItsForm()
    {
        ServeurConnectionWidget form;
        QCOMPARE(form.ui().inPort->text(), QStringLiteral("443"));
        // The parameters field starts hidden; filling it changes which trigger the form emits, see
        // parametersOpenTheDeviceOnce.
        QVERIFY(form.ui().paramsLine->isHidden());
        QCOMPARE(form.ui().inServeur->placeholderText(), QStringLiteral("Here your server URL"));
        QCOMPARE(form.ui().pushButton->text(), QStringLiteral("Connect"));
        QVERIFY(form.ui().pushButton->autoDefault());
        QCOMPARE(form.ui().inServeur->parentWidget(), form.ui().connectFrame);
        form.setFrameGeometry(0, 0, 900, 125);
        QCOMPARE(form.geometry(), QRect(0, 0, 900, 125));
        // The child positions follow from the frame set just above, so they are checked only after
        // setFrameGeometry().
        QCOMPARE(form.ui().pluslabel->geometry(), QRect(50, 14, 64, 64));
        QCOMPARE(form.ui().inPort->width(), 70);
        QVERIFY(!form.ui().label_error->isEnabled());
        // No icon file is found in the test run. The form must log that and still lay itself out,
        // which the geometry checks have just shown.
        QVERIFY(connection_test::logged(
            QStringLiteral("[INFO] Serveur Connection widget :: setFrameGeometry :: icon file "
                           "missing")));
    }

    void testsTheTypedAddressOverHttps_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("port");
        QTest::addColumn<How>("how");
        QTest::newRow("spaces, button") << QStringLiteral(" 127.0. 0.1 ") << QStringLiteral(" %1")
                                        << How::Button;
        QTest::newRow("spaces, Return") << QStringLiteral("127 .0.0.1") << QStringLiteral("%1 ")
                                        << How::Return;
        QTest::newRow("typed https, Enter")
            << QStringLiteral("https://127.0.0.1") << QStringLiteral("%1") << How::Enter;
        // A typed http scheme, in any case of letters, is replaced: the expected URL is https for
        // this row too.
        QTest::newRow("typed http, button")
            << QStringLiteral("HTTP://127.0.0.1") << QStringLiteral("%1") << How::Button;
        // The slash is dropped on the keyboard path only. The button keeps it, as
        // buttonKeepsATrailingSlash checks, so this row must not be switched to the button.
        QTest::newRow("trailing slash, Return")
            << QStringLiteral("127.0.0.1/") << QStringLiteral("%1") << How::Return;
    }

    void testsTheTypedAddressOverHttps()
    {
        QFETCH(QString, typed);
        QFETCH(QString, port);
        QFETCH(How, how);
        TestHttpServer server;
        server.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        serve(server, m_fromCa);
        ServeurConnectionWidget form;
        // Connected before the key press because beginConnect is emitted during the press itself.
        FormSignals spies(&form);
        form.ui().inServeur->setText(typed);
        form.ui().inPort->setText(port.arg(server.port()));
        press(form, how);
        // No wait here: the begin signal and the progress text must be in place before any network
        // event is handled.
        QCOMPARE(spies.begin.size(), 1);
        QCOMPARE(form.ui().label_error->text(), QStringLiteral("Connexion en cours ..."));
        QTRY_COMPARE_WITH_TIMEOUT(spies.plain.size(), 1, kWaitMs);
        const QString expected = QStringLiteral("https://127.0.0.1:") + QString::number(server.port());
        QCOMPARE(spies.plain.at(0).at(0).toString(), expected);
        // Without parameters or VPN, the first two arguments of the trigger carry the same URL.
        QCOMPARE(spies.plain.at(0).at(1).toString(), expected);
        // The repeated first probe leaves a single request on this path.
        QCOMPARE(server.requestCount(kCheck), 1);
        QVERIFY(form.ui().label_error->text().isEmpty());
        // Success clears the progress text and disables the label again, which brings it back to
        // the state of a new form.
        QVERIFY(!form.ui().label_error->isEnabled());
        QCOMPARE(spies.stop.size(), 0);
        // The certificate comes from the trusted authority, so nobody is asked. The count is not
        // reset here; it holds as long as no earlier test raises a prompt.
        QCOMPARE(m_answer.prompts, 0);
    }

    void buttonKeepsATrailingSlash()
    {
        ServeurConnectionWidget form;
        FormSignals spies(&form);
        form.ui().inServeur->setText(QStringLiteral("127.0.0.1/"));
        form.ui().inPort->setText(QStringLiteral("9"));
        form.ui().pushButton->click();
        QVERIFY(connection_test::logged(
            QStringLiteral("[INFO] Connect :: Check Connect https://127.0.0.1/:9")));
        // Waiting for the stop lets the attempt end while the form and its spies still exist.
        QTRY_COMPARE_WITH_TIMEOUT(spies.stop.size(), 1, kWaitMs);
    }

    void showsTheOutcome_data()
    {
        // Check and api are the replies of the first and the second path. An empty api list means
        // that the second path gets no route, and an empty text means that the row expects a
        // trigger instead of an error.
        QTest::addColumn<QList<TestReply>>("check");
        QTest::addColumn<QList<TestReply>>("api");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("vpnTriggers");
        const auto json = [](const char *body) { return TestReply::json(body); };
        // A vpn_domain in the first answer selects the VPN overload and needs no second probe.
        QTest::newRow("vpn domain") << QList<TestReply>{json("{\"vpn_domain\":\"d.example\"}")}
                                    << QList<TestReply>{} << QString() << 1;
        // A 404 on the first path is not final: a good answer on the second still opens the
        // device, through a trigger other than the plain VPN one.
        QTest::newRow("fallback answers") << QList<TestReply>{TestReply::error(404)}
                                          << QList<TestReply>{json("{\"ok\":\"1\"}")}
                                          << QString() << 0;
        QTest::newRow("both html") << QList<TestReply>{TestReply::text("<html/>")}
                                   << QList<TestReply>{TestReply::text("<html/>")}
                                   << QStringLiteral("Connexion impossible") << 0;
        // This answer is valid JSON but carries an error, so the form shows the unreachable text
        // and not the one for answers without JSON.
        QTest::newRow("unknown words") << QList<TestReply>{json("{\"orvane_err\":\"busy\"}")}
                                       << QList<TestReply>{json("{\"orvane_err\":\"busy\"}")}
                                       << QStringLiteral("Serveur injoignable, connexion impossible.")
                                       << 0;
        QTest::newRow("denied") << QList<TestReply>{json("{\"orvane_err\":\"denied\"}")}
                                << QList<TestReply>{TestReply::error(404)}
                                << QStringLiteral("Serveur injoignable, connexion impossible.")
                                << 0;
    }

    void showsTheOutcome()
    {
        QFETCH(QList<TestReply>, check);
        QFETCH(QList<TestReply>, api);
        QFETCH(QString, text);
        QFETCH(int, vpnTriggers);
        TestHttpServer server;
        server.routeSequence(kCheck, check);
        if (!api.isEmpty())
            server.routeSequence(kApi, api);
        serve(server, m_fromCa);
        ServeurConnectionWidget form;
        FormSignals spies(&form);
        form.ui().inServeur->setText(QStringLiteral("127.0.0.1"));
        form.ui().inPort->setText(QString::number(server.port()));
        // Starts the attempt directly, without the key or button handling that
        // testsTheTypedAddressOverHttps covers.
        form.connection();
        if (text.isEmpty()) {
            // Checking the sum first makes sure that the VPN count below describes the one and
            // only trigger.
            QTRY_COMPARE_WITH_TIMEOUT(spies.triggers(), 1, kWaitMs);
            QCOMPARE(int(spies.vpn.size()), vpnTriggers);
            return;
        }
        // Both probes end before the form shows its last text: an answer without JSON shows
        // "Connexion impossible" at once and again after the second probe.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(kApi), 1, kWaitMs);
        // Of the failing rows, only the HTML one has this text, and it stops three times; the
        // other two stop once. Waiting for the exact count keeps the text check from reading a
        // message that is still to be replaced.
        const int stops = text == QLatin1String("Connexion impossible") ? 3 : 1;
        QTRY_COMPARE_WITH_TIMEOUT(int(spies.stop.size()), stops, kWaitMs);
        QCOMPARE(form.ui().label_error->text(), text);
        QCOMPARE(spies.triggers(), 0);
        QVERIFY(form.ui().label_error->isEnabled());
        QVERIFY(form.ui().label_error->styleSheet().contains(QLatin1String("color:red")));
        QCOMPARE(server.requestCount(kApi), 1);
    }

    void closedPortIsUnreachable()
    {
        // Listening without a port lets the system choose a free one. After the close nothing
        // listens there, so a connection to that number is refused quickly instead of timing out.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        ServeurConnectionWidget form;
        FormSignals spies(&form);
        form.ui().inServeur->setText(QStringLiteral("127.0.0.1"));
        form.ui().inPort->setText(QString::number(port));
        form.connection();
        QTRY_COMPARE_WITH_TIMEOUT(form.ui().label_error->text(),
                                  QStringLiteral("Serveur injoignable, connexion impossible."),
                                  kWaitMs);
        QCOMPARE(spies.stop.size(), 1);
    }

    void refusedCertificateEndsTheAttempt()
    {
        TestHttpServer server;
        server.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        serve(server, m_selfSigned);
        // The answer is matched by the French label of the prompt's button.
        m_answer.button = QStringLiteral("Non");
        m_answer.prompts = 0;
        ServeurConnectionWidget form;
        FormSignals spies(&form);
        form.ui().inServeur->setText(QStringLiteral("127.0.0.1"));
        form.ui().inPort->setText(QString::number(server.port()));
        form.connection();
        QTRY_COMPARE_WITH_TIMEOUT(form.ui().label_error->text(),
                                  QStringLiteral("Echec de connexion sécurisée"), kWaitMs);
        QCOMPARE(spies.stop.size(), 1);
        // One question for the whole attempt: a refusal is final and must not lead to a repeated
        // probe that asks again.
        QCOMPARE(m_answer.prompts, 1);
        // The form's prompt never offers to save: there is no favourite to save it for.
        QVERIFY(!m_answer.buttons.contains(QStringLiteral("Oui et sauvegarder")));
    }

    void handshakeFailingWithoutQuestionIsRepeatedOnce()
    {
        // In kiosk mode nobody is asked: every handshake with an unknown certificate fails.
        TestHttpServer server;
        server.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        serve(server, m_selfSigned);
        Http_singleton::instance()->set_kiosk(true);
        // The kiosk flag sits in a singleton shared by the process. The guard resets it even when
        // a failing check returns early, so later tests can still be prompted.
        const auto restore = qScopeGuard([] { Http_singleton::instance()->set_kiosk(false); });
        m_answer.prompts = 0;
        ServeurConnectionWidget form;
        FormSignals spies(&form);
        // The form emits only its final stop, so the repetition has to be counted on the
        // connection test inside it.
        QSignalSpy ssl(form.connector()->test(), &ConnectionTest::ssl_error);
        form.ui().inServeur->setText(QStringLiteral("127.0.0.1"));
        form.ui().inPort->setText(QString::number(server.port()));
        form.connection();
        QTRY_COMPARE_WITH_TIMEOUT(spies.stop.size(), 1, kWaitMs);
        QCOMPARE(form.ui().label_error->text(), QStringLiteral("Echec de connexion sécurisée"));
        // Two failures are the first handshake and its single repetition. The pause that follows
        // gives a third one time to show itself before the count is compared again.
        QCOMPARE(ssl.size(), 2);
        QTest::qWait(200);
        QCOMPARE(ssl.size(), 2);
        QCOMPARE(m_answer.prompts, 0);
    }

    void parametersOpenTheDeviceOnce()
    {
        TestHttpServer server;
        server.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        serve(server, m_fromCa);
        ServeurConnectionWidget form;
        FormSignals spies(&form);
        form.ui().paramsLine->setText(QStringLiteral("/page.php?x=1"));
        form.ui().inServeur->setText(QStringLiteral("127.0.0.1"));
        form.ui().inPort->setText(QString::number(server.port()));
        form.connection();
        QTRY_COMPARE_WITH_TIMEOUT(spies.params.size(), 1, kWaitMs);
        QCOMPARE(spies.params.at(0).at(2).toString(), QStringLiteral("/page.php?x=1"));
        // The variant with parameters replaces the plain trigger; emitting both would open the
        // device twice.
        QCOMPARE(spies.triggers(), 1);
    }

    void newAttemptReplacesTheRunningOne()
    {
        TestHttpServer slow;
        // The first server takes the request and never answers, which keeps the first attempt
        // running for as long as the test needs.
        slow.route(kCheck, TestReply::noReply());
        serve(slow, m_fromCa);
        TestHttpServer fast;
        fast.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        serve(fast, m_fromCa);
        ServeurConnectionWidget form;
        FormSignals spies(&form);
        form.ui().inServeur->setText(QStringLiteral("127.0.0.1"));
        form.ui().inPort->setText(QString::number(slow.port()));
        form.connection();
        // The request must have arrived before the second attempt starts, or there would be no
        // running attempt to replace.
        QVERIFY(slow.waitForRequests(1, kWaitMs));
        form.ui().inPort->setText(QString::number(fast.port()));
        form.connection();
        QTRY_COMPARE_WITH_TIMEOUT(spies.plain.size(), 1, kWaitMs);
        // Cutting the connections ends whatever is left of the first attempt. After the pause
        // there must be neither a second trigger nor a stop, so a replaced attempt can no longer
        // reach the form.
        slow.closeAllConnections();
        QTest::qWait(200);
        QCOMPARE(spies.triggers(), 1);
        QCOMPARE(spies.stop.size(), 0);
        QVERIFY(spies.plain.at(0).at(0).toString().endsWith(QString::number(fast.port())));
    }

    void escapeQuitsTheProgram()
    {
        ServeurConnectionWidget form;
        // Posted with a zero timer so that the key arrives once exec() is running; a quit asked
        // for before that would have no loop to end.
        QTimer::singleShot(0, &form, [&form] { QTest::keyClick(form.ui().inServeur, Qt::Key_Escape); });
        // If Escape does not quit, this ends the loop after ten seconds with code 7, and the
        // comparison with 0 fails instead of hanging.
        QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(7); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<ServerFormTest>(argc, argv);
}

#include "tst_serverform.moc"
