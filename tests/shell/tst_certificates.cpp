/*
 * Loads pages from local test servers in real WebView tabs and checks what the operator is asked
 * about certificates, sign-in and client certificates, and what follows from each answer. The
 * dialogs are modal and run their own event loop, so timers started before the load find and
 * answer them while the test waits for a page title or a signal. WebView's text and mode functions
 * are checked directly from tables. The certificates and two servers are made once and shared, and
 * acceptances kept in tls_trust outlast a test, so a test that expects none must clear them first.
 */
#include "core/tls_trust.h"
#include "shell/shell_services.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_http_server.h"

#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineClientCertificateStore>
#include <QWebEngineProfile>

// Nothing refers to this object: its constructor does all the work, so it has to stay although it
// looks unused.
static shell_test::Environment environment;

namespace {

// A limit, not a delay: each wait ends as soon as its condition holds.
constexpr int kLoadTimeoutMs = 20000;

// Holds copies of the texts, because the box may be gone by the time the test looks at them.
struct DialogRecord
{
    QString title;
    QString text;
    QString informativeText;
    QStringList buttons;
    QString defaultButton;
    QString details;
};

// Answers every certificate decision box with the button text given, recording each box.
class CertificateAnswerer : public QObject
{
public:
    // Works from construction to destruction, so it must exist before the load that raises the
    // question. The text has to equal a button's text exactly; "Escape" is special and presses the
    // key instead.
    explicit CertificateAnswerer(QString button) : m_button(std::move(button))
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this]() {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // The object name is the same for the danger and the warning box, while their titles
            // differ. Other dialogs are left alone, and the next tick looks again.
            if (!box || box->objectName() != QLatin1String("certificateDecision"))
                return;
            DialogRecord record{
                box->windowTitle(), box->text(), box->informativeText(), {}, {}, {}};
            for (QAbstractButton *b : box->buttons()) {
                // A box with detailed text also gets a button from Qt that shows the details. Its
                // role is neither of these two, so it stays out of the list.
                const QMessageBox::ButtonRole role = box->buttonRole(b);
                if (role == QMessageBox::AcceptRole || role == QMessageBox::RejectRole)
                    record.buttons << b->text();
            }
            // The order of the buttons depends on the platform's layout; sorted, the list can be
            // compared with a fixed one.
            record.buttons.sort();
            record.details = box->detailedText();
            if (box->defaultButton())
                record.defaultButton = box->defaultButton()->text();
            // Recorded before the answer, since the click closes the box and lets the waiting test
            // go on.
            seen << record;
            if (m_button == QLatin1String("Escape")) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            // If no button has the text, the box stays open and is recorded again at each tick, so
            // a changed label shows up as too many entries in the list.
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == m_button) {
                    b->click();
                    return;
                }
            }
        });
        m_timer.start();
    }
    QList<DialogRecord> seen;

private:
    QString m_button;
    QTimer m_timer;
};

// True means that a load ended, not that it worked: the signal's own flag is not looked at.
// Callers check the title to know which page they got.
bool load_and_wait(WebView *view, const QUrl &url)
{
    // Made before the load starts, so the signal cannot come too early to be counted.
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    view->load(url);
    return finished.wait(kLoadTimeoutMs);
}

} // namespace

// QtTest runs the slots in the order they are declared. The shared servers keep their ports for
// the whole run, so what one test accepts for a host and port is still on record in the next.
class CertificatesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reasonTexts_data();
    void reasonTexts();
    void decisionMode_data();
    void decisionMode();
    void warningDialogTexts();
    void blockedPageCounts_data();
    void blockedPageCounts();
    void untrustedCertificateAsksDangerDialogAndRemembersFingerprint();
    void rejectedCertificateShowsBlockedPage_data();
    void rejectedCertificateShowsBlockedPage();
    void closingTabWhileCertificateQuestionIsOpenIsSafe();
    void authenticationShowsRealmAsPlainText();
    void clientCertificateIsSentOnlyWhenChosen_data();
    void clientCertificateIsSentOnlyWhenChosen();

private:
    // Kept after the set-up because it also signs the client certificate in the last test and is
    // the authority that test's server asks for.
    TestCert m_ca;
    TestCert m_serverCert;
    TestHttpServer m_tls;
    TestHttpServer m_plain;
};

void CertificatesTest::initTestCase()
{
    // This authority is made on the spot and the web engine does not know it, which is what makes
    // the server's certificate raise an error.
    m_ca = CertFactory::makeCa(QStringLiteral("Kestrova Test CA"), QStringLiteral("Orvane"));
    CertOptions options;
    options.organization = QStringLiteral("Orvane");
    m_serverCert = CertFactory::makeServer(m_ca, options);
    QVERIFY(!m_serverCert.isNull());
    m_tls.setTlsCertificate(m_serverCert);
    m_tls.route(QStringLiteral("/*"),
                TestReply::text("<html><head><title>Secure</title></head><body>s</body></html>",
                                200, "text/html"));
    QVERIFY(m_tls.listen(true));

    // The realm carries HTML tags on purpose: the sign-in test checks that they reach the operator
    // as characters.
    TestReply challenge = TestReply::error(401, "no");
    challenge.headers << qMakePair(QByteArray("WWW-Authenticate"),
                                   QByteArray("Basic realm=\"<b>Device</b>\""));
    // Any Authorization header opens the page; the sign-in test compares the header's value
    // itself. The reply is captured by value because the handler runs long after this function has
    // returned.
    m_plain.routeHandler(QStringLiteral("/protected"), [challenge](const RecordedRequest &request) {
        if (request.hasHeader("authorization"))
            return TestReply::text("<html><head><title>In</title></head></html>", 200, "text/html");
        return challenge;
    });
    QVERIFY(m_plain.listen());
}

void CertificatesTest::reasonTexts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::newRow("name") << -200 << "Le nom du certificat ne correspond pas au site.";
    QTest::newRow("date") << -201 << "Le certificat est expiré ou pas encore valide.";
    QTest::newRow("authority") << -202 << "L'autorité de certification n'est pas reconnue.";
    QTest::newRow("revoked") << -206 << "Le certificat a été révoqué.";
    QTest::newRow("weak key") << -211 << "Clé de chiffrement trop faible.";
    QTest::newRow("obsolete") << -218 << "Version SSL/TLS obsolète.";
    // -205 has no sentence of its own and stands for the general text given to the remaining
    // types.
    QTest::newRow("other") << -205 << "Le certificat de sécurité n'a pas pu être validé.";
}

void CertificatesTest::reasonTexts()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QCOMPARE(WebView::certificate_error_text(QWebEngineCertificateError::Type(type)), text);
}

void CertificatesTest::decisionMode_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("warning");
    QTest::newRow("expired") << -201 << false << true;
    QTest::newRow("weak signature") << -208 << false << true;
    QTest::newRow("weak key") << -211 << false << true;
    QTest::newRow("obsolete tls") << -218 << false << true;
    // Differs from the "expired" row only in the changed flag: a certificate that is not the one
    // accepted before takes the case out of warning mode, even for an error that is otherwise
    // mild.
    QTest::newRow("expired but changed") << -201 << true << false;
    QTest::newRow("unknown authority") << -202 << false << false;
    QTest::newRow("wrong name") << -200 << false << false;
}

void CertificatesTest::decisionMode()
{
    QFETCH(int, type);
    QFETCH(bool, changed);
    QFETCH(bool, warning);
    QCOMPARE(WebView::is_warning_mode(QWebEngineCertificateError::Type(type), changed), warning);
}

void CertificatesTest::warningDialogTexts()
{
    // The first argument picks the warning wording. The danger wording is checked on a live box in
    // the test of the untrusted certificate.
    const WebView::CertificateDialogTexts texts = WebView::certificate_dialog_texts(
        true, WebView::certificate_error_text(QWebEngineCertificateError::CertificateDateInvalid));
    QCOMPARE(texts.title, QStringLiteral("Avertissement de certificat"));
    QCOMPARE(texts.text,
             QStringLiteral("Le certificat est expiré ou pas encore valide.\n\nCe type "
                            "d'erreur résulte généralement d'une configuration serveur à "
                            "mettre à jour par l'administrateur."));
    QCOMPARE(texts.informativeText,
             QStringLiteral("Vous pouvez accepter pour continuer ou contacter votre administrateur "
                            "pour qu'il mette à jour le certificat."));
    QCOMPARE(texts.acceptButton, QStringLiteral("Accepter pour continuer"));
    QCOMPARE(texts.rejectButton, QStringLiteral("Refuser"));
}

void CertificatesTest::blockedPageCounts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    // One blocked resource gets a sentence without a number; from the other row, 5 appears as a
    // figure in the plural sentence.
    QTest::newRow("one") << 1 << "La connexion à cette ressource a été bloquée.";
    QTest::newRow("five") << 5 << "5 ressources ont été bloquées sur cette page.";
}

void CertificatesTest::blockedPageCounts()
{
    QFETCH(int, count);
    QFETCH(QString, text);
    // The host is given as a tag, so the page has to escape it before putting it between its own
    // tags.
    const QString html = WebView::blocked_connection_page(
        QStringLiteral("<host>"), QWebEngineCertificateError::CertificateAuthorityInvalid, count);
    QVERIFY(html.contains(text.toHtmlEscaped()));
    QVERIFY(html.contains(QStringLiteral("<code>&lt;host&gt;</code>")));
    QVERIFY(html.contains(QStringLiteral("<title>Connexion bloquée</title>")));
}

void CertificatesTest::untrustedCertificateAsksDangerDialogAndRemembersFingerprint()
{
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    WebView *view = tabs.createTab(false, QString(), false);
    CertificateAnswerer answerer(QStringLiteral("J'accepte le risque (déconseillé)"));
    QVERIFY(load_and_wait(view, m_tls.url(QStringLiteral("/index.php"))));
    // The title shows that the real page arrived, which the end of a load alone does not.
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("Secure"), kLoadTimeoutMs);
    QCOMPARE(answerer.seen.size(), 1);
    const DialogRecord &dialog = answerer.seen.constFirst();
    QCOMPARE(dialog.title, QStringLiteral("[DANGER] Connexion non sécurisée"));
    QVERIFY(dialog.text.startsWith(QStringLiteral("ALERTE DE SÉCURITÉ\n\n")));
    QVERIFY(
        dialog.text.endsWith(QStringLiteral("L'autorité de certification n'est pas reconnue.")));
    QVERIFY(dialog.informativeText.startsWith(
        QStringLiteral("Si vous acceptez, un attaquant pourrait :")));
    // In the order the answerer sorts them, J before R, not as they stand in the box.
    QCOMPARE(dialog.buttons, QStringList({QStringLiteral("J'accepte le risque (déconseillé)"),
                                          QStringLiteral("Refuser (recommandé)")}));
    // Pressing Enter without reading must refuse, so the default is the button that rejects.
    QCOMPARE(dialog.defaultButton, QStringLiteral("Refuser (recommandé)"));
    QVERIFY(dialog.details.startsWith(QStringLiteral("Détail technique : ")));
    QVERIFY(dialog.details.contains(
        QStringLiteral("\n\n--- Certificat ---\nÉmis pour : 127.0.0.1 (Orvane)\n"
                       "Émis par : Kestrova Test CA (Orvane)\n")));

    // Decisions are kept by host and port together: the same host on another port is a different
    // key.
    const QString key = QStringLiteral("127.0.0.1:%1").arg(m_tls.port());
    // The view keeps the raw SHA-256 digest of the certificate, so a renewed certificate on the
    // same host and port would not match.
    QCOMPARE(view->accepted_fingerprint(key), m_serverCert.cert.digest(QCryptographicHash::Sha256));
    // The device's other roads (registration, uploads, page PTZ) trust it from now on.
    QVERIFY(tls_trust::is_accepted(key, tls_trust::fingerprint(m_serverCert.cert)));
    {
        TrustedNetworkManager road(tls_trust::Scope::Device, QStringLiteral("Test road"));
        QNetworkReply *reply = road.get(QNetworkRequest(m_tls.url(QStringLiteral("/index.php"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(kLoadTimeoutMs));
        // The authority is still unknown at this point, so a reply without an error means that the
        // stored acceptance was used.
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        delete reply;
    }

    // The same view loads again without a question; the tab's icon shows the lock.
    QVERIFY(load_and_wait(view, m_tls.url(QStringLiteral("/other.php"))));
    QCOMPARE(answerer.seen.size(), 1);
    tabs.view_adjustTitle(tabs.indexOf(view));
    // QIcon has no comparison of its own, so both are drawn at 16 by 16 and compared as images.
    QCOMPARE(tabs.tabIcon(tabs.indexOf(view)).pixmap(16, 16).toImage(),
             QIcon(QStringLiteral(":/imgs/lock-solid-black.png")).pixmap(16, 16).toImage());

    // Another tab has its own profile and its own decisions: it asks again.
    WebView *other = tabs.createTab(false, QString(), false);
    QVERIFY(load_and_wait(other, m_tls.url(QStringLiteral("/index.php"))));
    // The count goes from 1 to 2 although tls_trust already holds this fingerprint: a new tab does
    // not take its answer from there.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 2, kLoadTimeoutMs);
}

void CertificatesTest::rejectedCertificateShowsBlockedPage_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("reject button") << "Refuser (recommandé)";
    // Closing the box with the key has to count as a refusal, with the same page and nothing
    // stored.
    QTest::newRow("escape") << "Escape";
}

void CertificatesTest::rejectedCertificateShowsBlockedPage()
{
    QFETCH(QString, answer);
    // The test before this one accepted the same certificate for the same host and port; left in
    // place, that entry would fail the last check.
    tls_trust::forget_accepted();
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    WebView *view = tabs.createTab(false, QString(), false);
    CertificateAnswerer answerer(answer);
    view->load(m_tls.url(QStringLiteral("/index.php")));
    // Waits for the title because the blocked page is a second page, shown after the refused load.
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("Connexion bloquée"), kLoadTimeoutMs);
    QCOMPARE(answerer.seen.size(), 1);
    QVERIFY(view->accepted_fingerprint(QStringLiteral("127.0.0.1:%1").arg(m_tls.port())).isEmpty());
    QVERIFY(!tls_trust::is_accepted(QStringLiteral("127.0.0.1:%1").arg(m_tls.port()),
                                    tls_trust::fingerprint(m_serverCert.cert)));
}

void CertificatesTest::closingTabWhileCertificateQuestionIsOpenIsSafe()
{
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    // Becomes null when the view is deleted, which is how the timer below knows that the tab is
    // really gone.
    QPointer<WebView> view = tabs.createTab(false, QString(), false);
    bool closedTab = false;
    bool answered = false;
    QTimer answerer;
    answerer.setInterval(20);
    // Works in steps over several ticks: the first one that finds the box closes the tab, later
    // ones wait for the view to be deleted, and only then is the question refused. The box has to
    // outlive its view, or the answer is never given and the wait runs out.
    connect(&answerer, &QTimer::timeout, this, [&]() {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QLatin1String("certificateDecision"))
            return;
        if (!closedTab) {
            // The page closes its tab while the operator still reads the question.
            closedTab = true;
            tabs.closeTab(tabs.indexOf(view));
            return;
        }
        // An answer given while the view still exists would miss the case this test is for.
        if (view)
            return;
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == QStringLiteral("Refuser (recommandé)")) {
                answered = true;
                b->click();
                return;
            }
        }
    });
    answerer.start();
    view->load(m_tls.url(QStringLiteral("/closing.php")));
    QTRY_VERIFY_WITH_TIMEOUT(answered, kLoadTimeoutMs);
    QVERIFY(view.isNull());
    QTest::qWait(200); // the blocked page would be shown 50 ms after the answer
    // What is left is the plain widget's tab: the late answer must not bring a page back.
    QCOMPARE(tabs.count(), 1);
    QVERIFY(!QApplication::activeModalWidget());
}

void CertificatesTest::authenticationShowsRealmAsPlainText()
{
    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    WebView *view = tabs.createTab(false, QString(), false);
    QString info;
    // Starts as the wrong value, so the check below fails if the label was never found.
    Qt::TextFormat format = Qt::RichText;
    shell_test::answer_next_dialog([&](QWidget *dialog) {
        // The widgets are looked up by object name, so these names must stay equal to the dialog's
        // own.
        auto *label = dialog->findChild<QLabel *>(QStringLiteral("m_infoLabel"));
        if (label) {
            info = label->text();
            format = label->textFormat();
        }
        dialog->findChild<QLineEdit *>(QStringLiteral("m_userNameLineEdit"))
            ->setText(QStringLiteral("op"));
        dialog->findChild<QLineEdit *>(QStringLiteral("m_passwordLineEdit"))
            ->setText(QStringLiteral("pw"));
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
            ->button(QDialogButtonBox::Ok)
            ->click();
    });
    QVERIFY(load_and_wait(view, m_plain.url(QStringLiteral("/protected"))));
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("In"), kLoadTimeoutMs);
    QCOMPARE(format, Qt::PlainText);
    QVERIFY2(
        info.startsWith(QStringLiteral("Enter username and password for \"<b>Device</b>\" at ")),
        qPrintable(info));
    // The last request is the one repeated after the sign-in; the one before it had no header and
    // got the 401. "op:pw" in Base64 is b3A6cHc=.
    QCOMPARE(m_plain.requests(QStringLiteral("/protected")).constLast().header("authorization"),
             QByteArray("Basic ") + QByteArray("op:pw").toBase64());
}

void CertificatesTest::clientCertificateIsSentOnlyWhenChosen_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("operator chooses the certificate") << true;
    QTest::newRow("operator answers Aucun") << false;
}

void CertificatesTest::clientCertificateIsSentOnlyWhenChosen()
{
    QFETCH(bool, choose);
    const TestCert client = CertFactory::makeClient(m_ca);
    // A server of its own, because the shared one does not ask for a client certificate.
    TestHttpServer server;
    server.setTlsCertificate(m_serverCert);
    server.setRequireClientCertificate(true, {m_ca.cert});
    server.route(
        QStringLiteral("/*"),
        TestReply::text("<html><head><title>Client</title></head></html>", 200, "text/html"));
    QVERIFY(server.listen(true));

    TabWidget tabs;
    tabs.add_tab(new QWidget, QString());
    WebView *view = tabs.createTab(false, QString(), false);
    // The store belongs to this view's profile and is filled before the load, so there is a
    // certificate to offer when the server asks.
    view->profile()->clientCertificateStore()->add(client.cert, client.key);

    // The server's own certificate is untrusted too, and this server has a new port, so the danger
    // box comes up and must be accepted as well.
    CertificateAnswerer certificates(QStringLiteral("J'accepte le risque (déconseillé)"));
    QString question;
    bool asked = false;
    QTimer chooser;
    chooser.setInterval(20);
    connect(&chooser, &QTimer::timeout, this, [&]() {
        QWidget *modal = QApplication::activeModalWidget();
        // The title separates this dialog from the certificate decision box, which the other timer
        // answers.
        if (!modal || modal->windowTitle() != QLatin1String("Certificat client"))
            return;
        asked = true;
        // The texts are added up across labels and across questions, so the exact comparison below
        // also fails if the operator is asked twice.
        for (QLabel *label : modal->findChildren<QLabel *>())
            question += label->text();
        auto *box = modal->findChild<QDialogButtonBox *>();
        if (choose)
            box->button(QDialogButtonBox::Ok)->click();
        else
            modal->findChild<QPushButton *>(QStringLiteral("noneButton"))->click();
    });
    chooser.start();

    view->load(server.url(QStringLiteral("/client.php")));
    QTRY_VERIFY_WITH_TIMEOUT(asked, kLoadTimeoutMs);
    QCOMPARE(question, QStringLiteral("Choisissez le certificat à présenter à 127.0.0.1 :"));
    if (choose) {
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(QStringLiteral("/client.php")) >= 1,
                                 kLoadTimeoutMs);
        QCOMPARE(server.requests(QStringLiteral("/client.php")).constLast().peerCertificate,
                 client.cert);
    } else {
        // Without a certificate the handshake itself fails at the server, so no HTTP request gets
        // through and the count stays 0.
        QTRY_VERIFY_WITH_TIMEOUT(server.tlsFailureCount() >= 1, kLoadTimeoutMs);
        QCOMPARE(server.requestCount(QStringLiteral("/client.php")), 0);
    }
}

// Builds a full QApplication, which the tabs and dialogs need.
QTEST_MAIN(CertificatesTest)
#include "tst_certificates.moc"
