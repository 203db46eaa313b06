// Which certificates a device request manager lets through, and the operator's prompt.
#include "core/buildsettings.h"
#include "core/builtin_ca.h"
#include "core/http_singleton.h"
#include "core/maker_certificate.h"
#include "core/networkaccessmanager.h"
#include "core/settings.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"
#include "tests/support/widget_suite.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <openssl/x509.h>

#include <memory>

namespace {

// Longest wait for one request, in milliseconds; a request that finishes sooner ends the wait at
// once.
constexpr int kWaitMs = 15000;

// Debug lines of the process, for the prompt's log lines.
QStringList g_log;
// Null until initTestCase installs the capture, and possibly after it, hence the check before the
// call.
QtMessageHandler g_previous_handler = nullptr;

// Keeps a copy of each message and hands it on, so the test run's own output stays complete.
void capture_handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log.append(message); // the manager logs on this, the GUI, thread
    if (g_previous_handler)
        g_previous_handler(type, context, message);
}

// Accepted means that the request passes without a question, Prompted that the operator is asked,
// and Refused that it fails with no question. The last two end in the same handshake error and are
// told apart by the prompt count and by which signal the manager emits.
enum class Outcome { Accepted, Prompted, Refused };

// Each value selects a certificate and, for the saved and other-host cases, what the manager
// already knows before the request.
enum class Case {
    UnknownCa,
    Expired,
    WrongHost,
    MakerRightWords,
    MakerIpSan,
    MakerForged,
    SavedRightFingerprint,
    SavedWrongFingerprint,
    SavedWithoutFingerprint,
    AcceptedOnOtherHost
};

// Sends a GET and runs the event loop until it ends. The caller owns the reply and must destroy it
// before the manager, which is its parent and would otherwise delete it first. After a timeout the
// unfinished reply is still returned with a warning, so callers have to check its state or error.
std::unique_ptr<QNetworkReply> fetch(QNetworkAccessManager &manager, const QUrl &url)
{
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    // A reply that has already finished will not emit the signal again, and waiting for it would
    // use up the whole timeout.
    if (!reply->isFinished()) {
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(kWaitMs))
            qWarning("request did not finish in time");
    }
    return reply;
}

// Converts through DER. The caller owns the result and frees it with X509_free; bytes that do not
// parse give null.
X509 *to_x509(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    // d2i_X509 moves the pointer it is given past what it has read, so it gets a local copy and
    // the array's own pointer stays put.
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    return d2i_X509(nullptr, &data, long(der.size()));
}

} // namespace

// Lets the type be stored in a QVariant, which the data columns and QFETCH rely on.
Q_DECLARE_METATYPE(Case)
Q_DECLARE_METATYPE(TestCert)
Q_DECLARE_METATYPE(Outcome)

class CertificatePolicyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        g_previous_handler = qInstallMessageHandler(capture_handler);
        Http_singleton::instance()->set_log_level(1);
        // The authority's name includes the issuer word that the maker check looks for. The other
        // authority lacks it, so its certificates fail that check even when their host name fits.
        m_maker_ca = CertFactory::makeCa(buildsettings::ca_issuer_word() +
                                         QStringLiteral(" Test Device CA"));
        m_other_ca = CertFactory::makeCa(QStringLiteral("Other Test CA"));
        QVERIFY(!m_maker_ca.isNull() && !m_other_ca.isNull());
        m_maker_name = QStringLiteral("cam1.") + buildsettings::ca_certificate_name_word() +
                       QStringLiteral(".local");
        // From here on the test authority is the built-in one, for the maker check as well as for
        // the managers.
        builtin_ca::set_test_override(m_maker_ca.certPem);

        // Called with each message box the manager raises. It copies what the tests compare, since
        // the box does not outlive the request, and then schedules the operator's answer. It
        // captures this, so the suite object must outlive every prompt.
        NetworkAccessManager::set_prompt_observer([this](QMessageBox *box) {
            ++m_prompts;
            m_prompt_text = box->text();
            m_prompt_title = box->windowTitle();
            m_prompt_icon = box->icon();
            m_prompt_parent = box->parentWidget();
            m_prompt_buttons.clear();
            // The role is stored as an int so that the text and role pairs can be sorted and
            // compared.
            for (QAbstractButton *button : box->buttons())
                m_prompt_buttons.append({button->text(), int(box->buttonRole(button))});
            // Each prompt uses up one answer, and once the list is empty the answer is Non. A
            // prompt that no test expected is thus refused instead of blocking the run.
            const QString answer =
                m_answers.isEmpty() ? QStringLiteral("Non") : m_answers.takeFirst();
            // The answer has to wait until the box runs its own event loop. With the box as
            // context, the timer is dropped if the box goes first.
            QTimer::singleShot(0, box, [box, answer] {
                if (answer == QLatin1String("close")) {
                    box->close();
                    return;
                }
                if (answer == QLatin1String("parent gone")) {
                    // Deleting the parent deletes the box as its child, so box must not be touched
                    // after this; the return keeps the code from reaching the button loop.
                    delete box->parentWidget(); // a window closed by code under the box
                    return;
                }
                for (QAbstractButton *button : box->buttons()) {
                    if (button->text() == answer)
                        button->click();
                }
            });
        });
    }

    // Runs before each test and each data row. Answers left over from a row that raised no prompt
    // must not be taken by the next one, and kiosk mode would suppress prompts altogether.
    void init()
    {
        m_prompts = 0;
        m_answers.clear();
        m_prompt_text.clear();
        Http_singleton::instance()->set_kiosk(false);
    }

    // The authority compiled into the program, and the test's own in its place.
    void shipsOneAuthorityCertificate()
    {
        // The override is lifted only while the shipped certificate is read.
        builtin_ca::set_test_override(QByteArray());
        const QList<QSslCertificate> shipped = builtin_ca::certificates();
        X509_STORE *store = X509_STORE_new();
        const int added = builtin_ca::add_to_store(store);
        X509_STORE_free(store);
        // Put back before the first comparison, because a failing one leaves the function and the
        // tests after it need the test authority.
        builtin_ca::set_test_override(m_maker_ca.certPem);

        QCOMPARE(shipped.size(), 1);
        QCOMPARE(added, 1);
        QVERIFY(shipped.first()
                    .subjectInfo(QSslCertificate::CommonName)
                    .join(", ")
                    .contains(buildsettings::ca_issuer_word()));
        QCOMPARE(subject_key_id(shipped.first()).size(), 20);
        QCOMPARE(builtin_ca::certificates(), QList<QSslCertificate>{m_maker_ca.cert});
    }

    // A maker certificate is recognised alike in the Qt, OpenSSL and DER forms.
    void recognisesMakerCertificates_data()
    {
        QTest::addColumn<TestCert>("server");
        QTest::addColumn<bool>("maker");

        const QStringList names{m_maker_name};
        // The only row that is a maker certificate. The others each change one property of it, so
        // a wrong verdict points to the rule that failed.
        QTest::newRow("right words") << CertFactory::makeServer(m_maker_ca, dns(names)) << true;
        CertOptions expired = dns(names);
        // Valid from 60 days ago until yesterday, so the period is over but otherwise well formed.
        expired.notBefore = QDateTime::currentDateTimeUtc().addDays(-60);
        expired.notAfter = QDateTime::currentDateTimeUtc().addDays(-1);
        QTest::newRow("expired") << CertFactory::makeServer(m_maker_ca, expired) << false;
        CertOptions future = dns(names);
        // The opposite case: the period begins tomorrow.
        future.notBefore = QDateTime::currentDateTimeUtc().addDays(1);
        future.notAfter = QDateTime::currentDateTimeUtc().addDays(60);
        QTest::newRow("not yet valid") << CertFactory::makeServer(m_maker_ca, future) << false;
        CertOptions with_ip = dns(names);
        // An IP address among the names rules the certificate out, even though the DNS name beside
        // it has the right word.
        with_ip.ipSans = {QStringLiteral("10.1.2.3")};
        QTest::newRow("ip address name") << CertFactory::makeServer(m_maker_ca, with_ip) << false;
        CertOptions forged = dns(names);
        forged.forgedSignature = true;
        QTest::newRow("forged signature") << CertFactory::makeServer(m_maker_ca, forged) << false;
        // The issuer fits and the name does not; the next row has it the other way round. Both
        // words are required together.
        QTest::newRow("name without the word")
            << CertFactory::makeServer(m_maker_ca, dns({QStringLiteral("cam1.example.local")}))
            << false;
        QTest::newRow("issuer without the word")
            << CertFactory::makeServer(m_other_ca, dns(names)) << false;
        CertOptions other_aki = dns(names);
        // Twenty bytes of 0x11 do not equal the authority's key identifier, so the certificate
        // points to another key although this authority issued it.
        other_aki.authorityKeyIdentifier = QByteArray(20, '\x11');
        QTest::newRow("other authority key id")
            << CertFactory::makeServer(m_maker_ca, other_aki) << false;
        CertOptions client = dns(names);
        client.clientAuth = true;
        QTest::newRow("client certificate") << CertFactory::makeServer(m_maker_ca, client) << false;
    }

    void recognisesMakerCertificates()
    {
        QFETCH(TestCert, server);
        QFETCH(bool, maker);
        QVERIFY(!server.isNull());
        QCOMPARE(maker_certificate::is_maker_certificate({server.cert}), maker);
        // The same verdict is asked of each form, so a rule changed for one of them but not for
        // the others shows up here.
        QCOMPARE(maker_certificate::is_maker_certificate_der(server.cert.toDer()), maker);

        X509 *leaf = to_x509(server.cert);
        STACK_OF(X509) *chain = sk_X509_new_null();
        QVERIFY(leaf && chain);
        // The certificate now has two owners, the local pointer and the chain. Without the extra
        // reference, freeing the chain would also free leaf, and the X509_free after it would
        // release it a second time.
        X509_up_ref(leaf);
        sk_X509_push(chain, leaf); // a verify callback's chain holds the leaf too
        // Kept in a variable so that both references are dropped before a comparison can leave the
        // function.
        const bool native = maker_certificate::is_maker_certificate(leaf, chain);
        sk_X509_pop_free(chain, X509_free);
        X509_free(leaf);
        QCOMPARE(native, maker);

        // Only the built-in authority counts.
        QVERIFY(!maker_certificate::is_maker_certificate({server.cert}, {m_other_ca.cert}));
    }

    void readsKeyIdentifiers_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("expected");
        // Blanks and colons are removed and the hex digits decoded without regard to case, so "
        // B3:6D:b2 " becomes the three bytes b3 6d b2.
        QTest::newRow("text with colons")
            << QVariant(QStringLiteral(" B3:6D:b2 ")) << QByteArray::fromHex("b36db2");
        QTest::newRow("hex bytes")
            << QVariant(QByteArray("b36db2")) << QByteArray::fromHex("b36db2");
        // Three digits do not make whole bytes, so the input comes back as it is instead of being
        // cut or padded.
        QTest::newRow("odd length kept") << QVariant(QByteArray("abc")) << QByteArray("abc");
        // The colon is removed before the hex test fails, which is why "xy:z" comes back as "xyz"
        // and not unchanged.
        QTest::newRow("not hex kept") << QVariant(QStringLiteral("xy:z")) << QByteArray("xyz");
    }

    void readsKeyIdentifiers()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(extension_value_to_bytes(value), expected);
    }

    void matchesAuthorityByKeyIdentifier()
    {
        const TestCert server = CertFactory::makeServer(m_maker_ca, dns({m_maker_name}));
        const QByteArray ca_key = subject_key_id(m_maker_ca.cert);
        QCOMPARE(ca_key.size(), 20);
        QCOMPARE(authority_key_id(server.cert), ca_key);
        // The wrong authority is listed first, so the match has to come from comparing key
        // identifiers and not from taking the first entry.
        const auto match = ca_matches_server_aki(server.cert, {m_other_ca.cert, m_maker_ca.cert});
        QVERIFY(match && *match == m_maker_ca.cert);
        QVERIFY(!ca_matches_server_aki(server.cert, {m_other_ca.cert}));

        // A forged certificate names the authority's key but is not signed by it.
        CertOptions forged = dns({m_maker_name});
        // This pair of checks shows that a key identifier match only finds a candidate: the lookup
        // succeeds, yet the maker check, which also needs a valid signature, says no.
        forged.forgedSignature = true;
        const TestCert fake = CertFactory::makeServer(m_maker_ca, forged);
        QVERIFY(ca_matches_server_aki(fake.cert, {m_maker_ca.cert}));
        QVERIFY(!maker_certificate::is_maker_certificate({fake.cert}));
    }

    void decidesCertificateErrors_data()
    {
        QTest::addColumn<Case>("which");
        QTest::addColumn<bool>("builtinCa");
        QTest::addColumn<Outcome>("outcome");
        // with_flag is the outcome when the manager uses the built-in authority; the outcome
        // without it is derived in the loop below.
        const struct
        {
            const char *name;
            Case which;
            Outcome with_flag;
        } cases[] = {
            {"unknown CA", Case::UnknownCa, Outcome::Prompted},
            {"expired", Case::Expired, Outcome::Prompted},
            {"wrong host", Case::WrongHost, Outcome::Prompted},
            {"maker CA with the right words", Case::MakerRightWords, Outcome::Accepted},
            {"maker CA with an IP address name", Case::MakerIpSan, Outcome::Prompted},
            {"maker CA with a forged signature", Case::MakerForged, Outcome::Prompted},
            {"saved expiry, right fingerprint", Case::SavedRightFingerprint, Outcome::Accepted},
            {"saved expiry, wrong fingerprint", Case::SavedWrongFingerprint, Outcome::Prompted},
            {"saved expiry, no fingerprint", Case::SavedWithoutFingerprint, Outcome::Prompted},
            {"accepted for one host, met on another", Case::AcceptedOnOtherHost, Outcome::Prompted},
        };
        // Each of the ten cases gives two rows, twenty in all. A case accepted with the flag is
        // accepted without it as well, and only Prompted turns into Refused.
        for (const auto &c : cases) {
            QTest::addRow("%s, built-in CA", c.name) << c.which << true << c.with_flag;
            // Without the flag there is no prompt: what would be asked is refused.
            QTest::addRow("%s, default CA", c.name)
                << c.which << false
                << (c.with_flag == Outcome::Prompted ? Outcome::Refused : c.with_flag);
        }
    }

    // Runs one case in four steps: make the certificate, serve it, give the manager what it should
    // already know, then send a single request and compare reply, prompts and signals with the
    // expected outcome.
    void decidesCertificateErrors()
    {
        QFETCH(Case, which);
        QFETCH(bool, builtinCa);
        QFETCH(Outcome, outcome);

        const QStringList names{m_maker_name};
        TestCert certificate;
        switch (which) {
        case Case::UnknownCa:
        case Case::SavedRightFingerprint:
        case Case::SavedWrongFingerprint:
        case Case::SavedWithoutFingerprint:
        case Case::AcceptedOnOtherHost:
            // These cases share a certificate from an authority the manager does not trust. What
            // sets them apart is the manager's state, which is filled in further down.
            certificate = CertFactory::makeServer(m_other_ca);
            break;
        case Case::Expired: {
            // The names and the issuer are those of a good maker certificate, so it is the dates
            // alone that cost it the silent acceptance.
            CertOptions options = dns(names);
            options.notBefore = QDateTime::currentDateTimeUtc().addDays(-60);
            options.notAfter = QDateTime::currentDateTimeUtc().addDays(-1);
            certificate = CertFactory::makeServer(m_maker_ca, options);
            break;
        }
        case Case::WrongHost:
            certificate = CertFactory::makeServer(m_maker_ca, CertOptions::wrongHost());
            break;
        case Case::MakerRightWords:
            certificate = CertFactory::makeServer(m_maker_ca, dns(names));
            break;
        case Case::MakerIpSan: {
            // Another address, so that the built-in-CA manager sees a host-name mismatch too.
            CertOptions options = dns(names);
            options.ipSans = {QStringLiteral("10.1.2.3")};
            certificate = CertFactory::makeServer(m_maker_ca, options);
            break;
        }
        case Case::MakerForged: {
            CertOptions options = dns(names);
            options.forgedSignature = true;
            certificate = CertFactory::makeServer(m_maker_ca, options);
            break;
        }
        }
        QVERIFY(!certificate.isNull());

        TestHttpServer server;
        server.route(QStringLiteral("/t"), TestReply::text("through"));
        server.setTlsCertificate(certificate);
        QVERIFY(server.listen(true));

        NetworkAccessManager manager;
        manager.set_use_builtin_ca(builtinCa);
        // Saving is allowed so that the last check means something: answering Non must not save,
        // even when the prompt offers it.
        manager.set_allow_save_ssl_warning(true);
        const QString expiry = NetworkAccessManager::expiry_text(certificate.cert);
        const QString print = NetworkAccessManager::fingerprint(certificate.cert);
        if (which == Case::SavedRightFingerprint || which == Case::SavedWrongFingerprint ||
            which == Case::SavedWithoutFingerprint) {
            // The three saved cases register the same, correct expiry. Only the one with the
            // matching fingerprint passes, so an expiry alone is never enough.
            manager.set_registered_ssl_expiration(expiry);
            if (which == Case::SavedRightFingerprint)
                manager.set_registered_ssl_fingerprint(print);
            // The fingerprint of another certificate from the same authority: well formed, but not
            // that of the one being served.
            if (which == Case::SavedWrongFingerprint)
                manager.set_registered_ssl_fingerprint(
                    NetworkAccessManager::fingerprint(CertFactory::makeServer(m_other_ca).cert));
        }

        // The same certificate on a first server, accepted there.
        TestHttpServer first;
        first.route(QStringLiteral("/t"), TestReply::text("first"));
        // An acceptance is stored with host and port as well as the fingerprint. The first server
        // gets its own port, so the later request to the second one brings the same certificate
        // from a host not yet accepted.
        if (which == Case::AcceptedOnOtherHost) {
            first.setTlsCertificate(certificate);
            QVERIFY(first.listen(true));
            if (builtinCa) {
                m_answers = {QStringLiteral("Oui")};
                QCOMPARE(fetch(manager, first.url(QStringLiteral("/t")))->error(),
                         QNetworkReply::NoError);
                QCOMPARE(m_prompts, 1);
                // Reset so that the counts below belong to the request under test; the next fetch
                // from the first server must leave it at 0.
                m_prompts = 0;
            } else {
                // Copied from the manager on which the operator answered.
                manager.set_ssl_accepted(true);
                manager.set_accepted_certificates({{QString::fromLatin1(first.hostPort()), print}});
            }
            // Still accepted where it was accepted.
            QCOMPARE(fetch(manager, first.url(QStringLiteral("/t")))->readAll(),
                     QByteArray("first"));
            QCOMPARE(m_prompts, 0);
        }

        // The spies are created after the exchange with the first server, so its signals do not
        // enter the counts.
        QSignalSpy ssl_error(&manager, &NetworkAccessManager::ssl_error);
        QSignalSpy ssl_fail(&manager, &NetworkAccessManager::ssl_fail);
        QSignalSpy saved(&manager, &NetworkAccessManager::register_ssl_warning);
        // Used only if a prompt appears. With Non, a case that ought to be prompted always ends in
        // a handshake error, which the switch below expects.
        m_answers = {QStringLiteral("Non")};
        const auto reply = fetch(manager, server.url(QStringLiteral("/t")));
        QVERIFY(reply->isFinished());
        switch (outcome) {
        case Outcome::Accepted:
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray("through"));
            QCOMPARE(m_prompts, 0);
            QCOMPARE(ssl_error.count() + ssl_fail.count(), 0);
            break;
        case Outcome::Prompted:
            QCOMPARE(m_prompts, 1);
            // ssl_fail reports that a prompt was declined, whereas ssl_error, checked in the next
            // case, reports a refusal nobody was asked about. One request emits just one of them.
            QCOMPARE(ssl_fail.count(), 1);
            QCOMPARE(ssl_error.count(), 0);
            QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
            break;
        case Outcome::Refused:
            QCOMPARE(m_prompts, 0);
            QCOMPARE(ssl_error.count(), 1);
            QCOMPARE(ssl_fail.count(), 0);
            QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
            break;
        }
        // Holds for every outcome, as no case here answers with the saving button.
        QCOMPARE(saved.count(), 0);
    }

    void promptEndsWhenItsWindowGoes()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/t"), TestReply::text("through"));
        server.setTlsCertificate(CertFactory::makeServer(m_other_ca));
        QVERIFY(server.listen(true));

        // A guarded pointer, since the scripted answer deletes this window while the prompt is
        // open; both the provider and the check below then read null instead of a dead address.
        QPointer<QWidget> main_window = new QWidget;
        // The provider refers to a local variable and is kept outside the manager, so it is
        // cleared once the request has finished.
        NetworkAccessManager::set_prompt_parent_provider(
            [&main_window] { return main_window.data(); });
        NetworkAccessManager manager;
        manager.set_use_builtin_ca(true);
        QSignalSpy ssl_fail(&manager, &NetworkAccessManager::ssl_fail);
        m_answers = {QStringLiteral("parent gone")};
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url("/t"))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(kWaitMs));
        NetworkAccessManager::set_prompt_parent_provider({});

        QCOMPARE(m_prompts, 1);
        QVERIFY(main_window.isNull());
        // A box that vanishes with its window counts as a refusal: the request still ends, with
        // one ssl_fail and nothing accepted.
        QCOMPARE(ssl_fail.count(), 1);
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        QVERIFY(!manager.is_ssl_accepted());
    }

    void promptsInFrench_data()
    {
        QTest::addColumn<bool>("allowSave");
        QTest::addColumn<QString>("answer");
        QTest::newRow("Oui") << false << QStringLiteral("Oui");
        QTest::newRow("Non") << false << QStringLiteral("Non");
        // Saving is offered here, and closing the box must still count as a plain no.
        QTest::newRow("closed") << true << QStringLiteral("close");
        QTest::newRow("Oui et sauvegarder") << true << QStringLiteral("Oui et sauvegarder");
    }

    void promptsInFrench()
    {
        QFETCH(bool, allowSave);
        QFETCH(QString, answer);

        const TestCert certificate = CertFactory::makeServer(m_other_ca);
        TestHttpServer server;
        server.route(QStringLiteral("/t"), TestReply::text("through"));
        server.setTlsCertificate(certificate);
        QVERIFY(server.listen(true));

        QWidget main_window;
        NetworkAccessManager::set_prompt_parent_provider([&main_window] { return &main_window; });
        NetworkAccessManager manager;
        manager.set_use_builtin_ca(true);
        manager.set_allow_save_ssl_warning(allowSave);
        QSignalSpy stop_timer(&manager, &NetworkAccessManager::stop_timer);
        QSignalSpy ssl_fail(&manager, &NetworkAccessManager::ssl_fail);
        QSignalSpy saved(&manager, &NetworkAccessManager::register_ssl_warning);
        QSignalSpy saved_print(&manager, &NetworkAccessManager::register_ssl_fingerprint);

        m_answers = {answer};
        g_log.clear();
        // Sent without fetch(), because the reply's sslErrors has to be connected before the event
        // loop runs and the handshake begins.
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url("/t"))));
        QList<QSslError> errors;
        // Collects the errors Qt reports, so that the expected prompt text is built from the same
        // list and does not depend on the wording of the TLS library.
        connect(reply.get(), &QNetworkReply::sslErrors, this,
                [&errors](const QList<QSslError> &list) { errors = list; });
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(kWaitMs));
        NetworkAccessManager::set_prompt_parent_provider({});

        const QString print = NetworkAccessManager::fingerprint(certificate.cert);
        // SHA-256 gives 32 bytes, written as 64 hex digits without separators.
        QCOMPARE(print.size(), 64);
        QStringList texts;
        for (const QSslError &error : errors)
            texts.append(error.errorString());
        QVERIFY(!texts.isEmpty());
        QCOMPARE(m_prompts, 1);
        // The prompt has the errors one to a line, then the fingerprint, then the question; the
        // operator needs the fingerprint to compare it with the device's.
        QCOMPARE(m_prompt_text, QStringLiteral("Erreurs SSL :\n\n") + texts.join('\n') +
                                    QStringLiteral("\n\nSHA256 fingerprint: ") + print +
                                    QStringLiteral("\n\nVoulez vous tout de même vous "
                                                   "connecter ?"));
        QCOMPARE(m_prompt_title, QCoreApplication::applicationName());
        QCOMPARE(m_prompt_icon, QMessageBox::Warning);
        QCOMPARE(m_prompt_parent, &main_window);
        QList<QPair<QString, int>> buttons{{QStringLiteral("Oui"), int(QMessageBox::YesRole)},
                                           {QStringLiteral("Non"), int(QMessageBox::NoRole)}};
        if (allowSave)
            buttons.append({QStringLiteral("Oui et sauvegarder"), int(QMessageBox::YesRole)});
        // QMessageBox orders its buttons by the platform's style, so both lists are sorted and
        // only text and role are compared.
        std::sort(buttons.begin(), buttons.end());
        std::sort(m_prompt_buttons.begin(), m_prompt_buttons.end());
        QCOMPARE(m_prompt_buttons, buttons);
        // Emitted once for the prompt, whatever the answer turns out to be.
        QCOMPARE(stop_timer.count(), 1);
        const QString log = g_log.join('\n');
        QVERIFY2(log.contains(
                     QStringLiteral("[INFO] Network controller :: ssl errors :: reply Host :: ") +
                     QString::fromLatin1(server.hostPort())),
                 qPrintable(log));
        QVERIFY(log.contains(
            QStringLiteral("[INFO] Network controller :: ssl errors :: text errors :: ") +
            texts.first()));
        QCOMPARE(
            log.contains(QLatin1String("[INFO] Network controller :: sslErrors :: send ssl_fail")),
            !answer.startsWith(QLatin1String("Oui")));

        // Covers both "Oui" and "Oui et sauvegarder"; a closed box and "Non" fall on the other
        // side.
        const bool yes = answer.startsWith(QLatin1String("Oui"));
        QCOMPARE(reply->error(),
                 yes ? QNetworkReply::NoError : QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(ssl_fail.count(), yes ? 0 : 1);
        QCOMPARE(manager.is_ssl_accepted(), yes);
        QList<AcceptedCertificate> accepted;
        if (yes)
            accepted.append({QString::fromLatin1(server.hostPort()), print});
        // A yes leaves one entry, tied to this host and port and this fingerprint. A no leaves the
        // list empty.
        QCOMPARE(manager.accepted_certificates(), accepted);
        const bool save = answer == QLatin1String("Oui et sauvegarder");
        QCOMPARE(saved.count(), save ? 1 : 0);
        QCOMPARE(saved_print.count(), save ? 1 : 0);
        if (save) {
            const QString expiry = saved.first().first().toString();
            // Year in four digits and five fields of two make 14. The expiry is written in UTC, so
            // a favourite saved in one time zone still matches in another.
            QVERIFY(QRegularExpression(QStringLiteral("^\\d{14}$")).match(expiry).hasMatch());
            QCOMPARE(expiry, certificate.cert.expiryDate().toUTC().toString("yyyyMMddhhmmss"));
            QCOMPARE(saved_print.first().first().toString(), print);
            QCOMPARE(manager.saved_ssl_fingerprint(), print);

            // Saved with the favourite, it lets the next manager through without asking.
            {
                // The store lives in its own block, so it is destroyed before the next one reads
                // the values back; they have to pass through the saved settings, not through one
                // object's memory.
                Settings store;
                store.add_favoris(QStringLiteral("cam"), QStringLiteral("127.0.0.1"),
                                  QStringLiteral("admin"), server.baseUrl(), QString());
                const QString id = store.get_favoris_ids().value(0);
                store.set_favoris_ssl_expiration_date(id, expiry);
                store.set_favoris_ssl_fingerprint(id, print);
            }
            Settings store;
            const FavorisEntry favourite = store.get_favoris(store.get_favoris_ids().value(0));
            QCOMPARE(favourite.ssl_fingerprint, print);
            // A new manager with no accepted certificates of its own. It gets only the saved pair
            // of expiry and fingerprint, and the prompt count staying at 1 shows that this was
            // enough.
            NetworkAccessManager next;
            next.set_use_builtin_ca(true);
            next.set_registered_ssl_expiration(favourite.ssl_expiration_date);
            next.set_registered_ssl_fingerprint(favourite.ssl_fingerprint);
            QCOMPARE(fetch(next, server.url(QStringLiteral("/t")))->error(),
                     QNetworkReply::NoError);
            QCOMPARE(m_prompts, 1);
        }
    }

    void kioskNeverPrompts()
    {
        const TestCert certificate = CertFactory::makeServer(m_other_ca);
        TestHttpServer server;
        server.route(QStringLiteral("/t"), TestReply::text("through"));
        server.setTlsCertificate(certificate);
        QVERIFY(server.listen(true));
        Http_singleton::instance()->set_kiosk(true);
        NetworkAccessManager manager;
        // With this flag the same certificate leads to a prompt outside kiosk mode, so it is the
        // kiosk setting that turns the question into a refusal with ssl_error.
        manager.set_use_builtin_ca(true);
        QSignalSpy ssl_error(&manager, &NetworkAccessManager::ssl_error);
        const auto reply = fetch(manager, server.url(QStringLiteral("/t")));
        // Reset before the comparisons, as a failing one would leave the function with kiosk mode
        // still on.
        Http_singleton::instance()->set_kiosk(false);
        QCOMPARE(m_prompts, 0);
        QCOMPARE(ssl_error.count(), 1);
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    }

private:
    // Options with DNS names and no IP address, because an IP address name would already
    // disqualify a maker certificate. Each row then adds the one change it is about.
    static CertOptions dns(const QStringList &names) { return CertOptions::dnsOnly(names); }

    TestCert m_maker_ca;
    TestCert m_other_ca;
    QString m_maker_name;
    int m_prompts = 0;
    // Button labels to press, one for each prompt in turn, plus two words the observer treats
    // specially: "close" shuts the box and "parent gone" deletes its window.
    QStringList m_answers;
    QString m_prompt_text;
    QString m_prompt_title;
    QMessageBox::Icon m_prompt_icon = QMessageBox::NoIcon;
    // Only compared, never followed: the window may have been deleted since the prompt.
    QWidget *m_prompt_parent = nullptr;
    QList<QPair<QString, int>> m_prompt_buttons;
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<CertificatePolicyTest>(argc, argv);
}

#include "tst_certificatepolicy.moc"
