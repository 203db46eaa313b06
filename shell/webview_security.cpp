// Certificate, authentication and permission decisions of a web view.
#include "shell/webview.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "core/masking.h"
#include "core/tls_trust.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSslCertificate>
#include <QStyle>
#include <QTimer>

namespace {

// The blocked page is shown from a timer, after handleCertificateError has returned to the engine,
// and not from inside the engine's callback. This is the wait between the two, in milliseconds.
constexpr int kBlockedPageDelayMs = 50;

// The certificate log lines pass their URLs through here, so what mask_url hides stays out of the
// log. Do the same for a URL in a new log line.
QString masked(const QUrl &url)
{
    return mask_url(url);
}

// Sorts certificate errors into two levels of alarm. Dates, weak signatures, weak keys and old
// protocol versions are the mild ones; everything else, including a type added to the engine
// later, falls to the default and is treated as dangerous.
bool is_warning_type(QWebEngineCertificateError::Type type)
{
    switch (type) {
    case QWebEngineCertificateError::CertificateDateInvalid:
    case QWebEngineCertificateError::CertificateWeakSignatureAlgorithm:
    case QWebEngineCertificateError::CertificateWeakKey:
    case QWebEngineCertificateError::SslObsoleteVersion:
        return true;
    default:
        return false;
    }
}

// Only the first value counts. An empty list and a list that starts with an empty string both give
// the placeholder, so a line of the certificate details is never left blank.
QString first_or_unknown(const QStringList &values)
{
    return values.isEmpty() || values.constFirst().isEmpty() ? QStringLiteral("(non renseigné)")
                                                             : values.constFirst();
}

// Identifies a server by the SHA-256 digest of the first certificate of the chain, the server's
// own one. A renewed certificate therefore gives a new fingerprint even under the same authority.
// An empty chain gives an empty array, which callers must read as "cannot be identified" and never
// as a match.
QByteArray chain_fingerprint(const QList<QSslCertificate> &chain)
{
    if (chain.isEmpty())
        return {};
    return chain.constFirst().digest(QCryptographicHash::Sha256);
}

// The login form of the authentication prompts.
struct PasswordDialog
{
    // On the heap: its parent window may go while the operator answers.
    QPointer<QDialog> dialog;
    // These four belong to the dialog through its layout and are destroyed with it. They are plain
    // pointers that do not turn null, so test the dialog pointer before touching them once the
    // event loop has run.
    QLabel *iconLabel = nullptr;
    QLabel *infoLabel = nullptr;
    QLineEdit *userNameLineEdit = nullptr;
    QLineEdit *passwordLineEdit = nullptr;

    // Builds the whole form but does not show it. The info text set here is a placeholder, which
    // run_password_dialog replaces before the dialog opens.
    explicit PasswordDialog(QWidget *parent) : dialog(new QDialog(parent))
    {
        dialog->setObjectName(QStringLiteral("PasswordDialog"));
        dialog->resize(399, 148);
        dialog->setWindowTitle(QStringLiteral("Authentication Required"));
        // Installing the grid on the dialog makes the dialog the parent of each widget added to
        // it, which is why the labels and fields below are created without one.
        auto *grid = new QGridLayout(dialog);
        grid->setObjectName(QStringLiteral("gridLayout"));
        iconLabel = new QLabel(QStringLiteral("Icon"));
        iconLabel->setObjectName(QStringLiteral("m_iconLabel"));
        iconLabel->setAlignment(Qt::AlignCenter);
        grid->addWidget(iconLabel, 0, 0);
        infoLabel = new QLabel(QStringLiteral("Info"));
        infoLabel->setObjectName(QStringLiteral("m_infoLabel"));
        infoLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        infoLabel->setWordWrap(true);
        grid->addWidget(infoLabel, 0, 1);
        auto *userLabel = new QLabel(QStringLiteral("Username:"));
        userLabel->setObjectName(QStringLiteral("userLabel"));
        grid->addWidget(userLabel, 1, 0);
        userNameLineEdit = new QLineEdit;
        userNameLineEdit->setObjectName(QStringLiteral("m_userNameLineEdit"));
        grid->addWidget(userNameLineEdit, 1, 1);
        auto *passwordLabel = new QLabel(QStringLiteral("Password:"));
        passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
        grid->addWidget(passwordLabel, 2, 0);
        passwordLineEdit = new QLineEdit;
        passwordLineEdit->setObjectName(QStringLiteral("m_passwordLineEdit"));
        passwordLineEdit->setEchoMode(QLineEdit::Password);
        grid->addWidget(passwordLineEdit, 2, 1);
        auto *buttonBox =
            new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        grid->addWidget(buttonBox, 3, 0, 1, 2);
        // These two connections set the dialog's result code, which run_password_dialog compares
        // with QDialog::Accepted to tell a login from a cancel.
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
        dialog->setModal(true);
        const QIcon icon =
            dialog->style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, dialog);
        iconLabel->setText(QString());
        iconLabel->setPixmap(icon.pixmap(32, 32));
    }
};

// Asks for a login and writes the outcome into auth: the typed values on OK, an empty
// QAuthenticator on cancel. If asker has been destroyed meanwhile, auth is left untouched, because
// it belongs to a request that may no longer exist. Returns true only when credentials were
// written.
bool run_password_dialog(QWidget *parent, const QString &info, QAuthenticator *auth,
                         const QPointer<QObject> &asker)
{
    PasswordDialog form(parent);
    // Texts that come from the server are never read as markup.
    form.infoLabel->setTextFormat(Qt::PlainText);
    form.infoLabel->setText(info);
    const int result = dialog_answers::answer_now(form.dialog);
    // The texts are copied before the dialog is deleted, since the fields die with it. If the
    // parent window has already taken the dialog away, both stay empty and the fields are not
    // touched.
    const QString user = form.dialog ? form.userNameLineEdit->text() : QString();
    const QString password = form.dialog ? form.passwordLineEdit->text() : QString();
    delete form.dialog;
    // The view (and the request with it) may have gone while the operator answered.
    if (!asker)
        return false;
    if (result == QDialog::Accepted) {
        auth->setUser(user);
        auth->setPassword(password);
        return true;
    }
    *auth = QAuthenticator();
    return false;
}

} // namespace

// Names a server by host and port, the key shared by the accepted fingerprints, the pending errors
// and tls_trust. A URL without a port counts as 443: host "cam" gives "cam:443", while port 8443
// gives "cam:8443", which is decided separately.
QString WebView::certificate_key(const QUrl &url)
{
    return QStringLiteral("%1:%2").arg(url.host(QUrl::FullyDecoded)).arg(url.port(443));
}

// May be empty, when the error carries no chain. handleCertificateError then neither recognises
// nor remembers the certificate.
QByteArray WebView::certificate_fingerprint(const QWebEngineCertificateError &error)
{
    return chain_fingerprint(error.certificateChain());
}

// Gives the reason shown both in the decision box and on the blocked page. Types without a
// sentence of their own get the general one, so the result is never empty.
QString WebView::certificate_error_text(QWebEngineCertificateError::Type type)
{
    switch (type) {
    case QWebEngineCertificateError::CertificateCommonNameInvalid:
        return QStringLiteral("Le nom du certificat ne correspond pas au site.");
    case QWebEngineCertificateError::CertificateDateInvalid:
        return QStringLiteral("Le certificat est expiré ou pas encore valide.");
    case QWebEngineCertificateError::CertificateAuthorityInvalid:
        return QStringLiteral("L'autorité de certification n'est pas reconnue.");
    case QWebEngineCertificateError::CertificateContainsErrors:
        return QStringLiteral("Le certificat contient des erreurs.");
    case QWebEngineCertificateError::CertificateRevoked:
        return QStringLiteral("Le certificat a été révoqué.");
    case QWebEngineCertificateError::CertificateInvalid:
        return QStringLiteral("Le certificat est invalide.");
    case QWebEngineCertificateError::CertificateWeakSignatureAlgorithm:
        return QStringLiteral("Algorithme de signature trop faible.");
    case QWebEngineCertificateError::CertificateWeakKey:
        return QStringLiteral("Clé de chiffrement trop faible.");
    case QWebEngineCertificateError::SslObsoleteVersion:
        return QStringLiteral("Version SSL/TLS obsolète.");
    default:
        return QStringLiteral("Le certificat de sécurité n'a pas pu être validé.");
    }
}

// Fills the expandable part of the decision box, so the operator can compare the certificate with
// the one expected. Without a chain it still gives the engine's description, then says that the
// certificate data is unavailable.
QString WebView::certificate_details(const QWebEngineCertificateError &error)
{
    QString text = QStringLiteral("Détail technique : %1").arg(error.description());
    const QList<QSslCertificate> chain = error.certificateChain();
    if (chain.isEmpty()) {
        text += QStringLiteral("\n\nInformations du certificat indisponibles.");
        return text;
    }
    const QSslCertificate &certificate = chain.constFirst();
    QStringList hexBytes;
    // The cast to quint8 keeps bytes above 127 from being formatted as negative numbers where char
    // is signed. Each byte takes two digits: 10 becomes "0A" and 171 becomes "AB". The 32 bytes
    // joined by colons make 95 characters.
    for (char byte : certificate.digest(QCryptographicHash::Sha256))
        hexBytes << QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0')).toUpper();
    // All eight values go into one arg call, which fills the placeholders in a single pass. With
    // chained calls, a certificate name containing "%3" would itself be taken for a placeholder
    // and shift the fields after it.
    text +=
        QStringLiteral("\n\n--- Certificat ---\nÉmis pour : %1 (%2)\nÉmis par : %3 (%4)\nValide "
                       "du : %5\nValide jusqu'au : %6\nN° de série : %7\nEmpreinte SHA-256 :\n%8")
            .arg(first_or_unknown(certificate.subjectInfo(QSslCertificate::CommonName)),
                 first_or_unknown(certificate.subjectInfo(QSslCertificate::Organization)),
                 first_or_unknown(certificate.issuerInfo(QSslCertificate::CommonName)),
                 first_or_unknown(certificate.issuerInfo(QSslCertificate::Organization)),
                 certificate.effectiveDate().toString(Qt::ISODate),
                 certificate.expiryDate().toString(Qt::ISODate),
                 QString::fromLatin1(certificate.serialNumber()), hexBytes.join(QLatin1Char(':')));
    return text;
}

QString WebView::blocked_connection_page(const QWebEngineCertificateError &error, int count)
{
    return blocked_connection_page(error.url().host(), error.type(), count);
}

// Builds the page shown after a refusal. The host comes from the requested URL and is inserted in
// HTML, so it is escaped, as are the other two values; keep that for any value added here. The
// page is self-contained, with its style inline, and needs no further request.
QString WebView::blocked_connection_page(const QString &host, QWebEngineCertificateError::Type type,
                                         int count)
{
    // count includes the refused error itself, so 1 means nothing else was waiting and gives the
    // singular sentence. A count of 3 gives "3 ressources ont été bloquées sur cette page."
    const QString countText =
        count < 2 ? QStringLiteral("La connexion à cette ressource a été bloquée.")
                  : QStringLiteral("%1 ressources ont été bloquées sur cette page.").arg(count);
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Connexion "
               "bloquée</title><style>body{font-family:-apple-system,BlinkMacSystemFont,'Segoe "
               "UI',Roboto,sans-serif;max-width:600px;margin:4rem auto;padding:0 "
               "2rem;color:#333;line-height:1.6;}h1{color:#d32f2f;border-bottom:2px solid "
               "#d32f2f;padding-bottom:0.5rem;}.info{background:#fff3cd;border-left:4px solid "
               "#ffc107;padding:1rem;margin:1.5rem 0;}code{background:#f5f5f5;padding:0.2em "
               "0.4em;border-radius:3px;font-family:monospace;}</style></head><body><h1>Connexion "
               "bloquée</h1><p>Vous avez refusé le certificat de sécurité du serveur "
               "<code>%1</code>.</p><div class=\"info\"><strong>Raison :</strong> "
               "%2<br><strong>Détail :</strong> %3</div><p>Pour accéder à ce serveur, vous devrez "
               "accepter le certificat lors d'une nouvelle tentative.</p></body></html>")
        .arg(host.toHtmlEscaped(), certificate_error_text(type).toHtmlEscaped(),
             countText.toHtmlEscaped());
}

// A mild error is shown as a warning only while the certificate is not a replacement. An expired
// certificate whose fingerprint differs from the one accepted earlier for that server is shown as
// a danger.
bool WebView::is_warning_mode(QWebEngineCertificateError::Type type, bool changed)
{
    return is_warning_type(type) && !changed;
}

// Returns the wording for one of two boxes, with the members in the order of
// CertificateDialogTexts: title, text, informative text, accept label, reject label. The reason
// opens the text of a warning but closes the text of a danger, after the alert.
WebView::CertificateDialogTexts WebView::certificate_dialog_texts(bool warning,
                                                                  const QString &reason)
{
    if (warning) {
        return {QStringLiteral("Avertissement de certificat"),
                reason +
                    QStringLiteral("\n\nCe type d'erreur résulte généralement d'une configuration "
                                   "serveur à mettre à jour par l'administrateur."),
                QStringLiteral("Vous pouvez accepter pour continuer ou contacter votre "
                               "administrateur pour qu'il mette à jour le certificat."),
                QStringLiteral("Accepter pour continuer"), QStringLiteral("Refuser")};
    }
    return {
        QStringLiteral("[DANGER] Connexion non sécurisée"),
        QStringLiteral("ALERTE DE SÉCURITÉ\n\nLe certificat présenté par ce serveur n'est pas "
                       "reconnu comme valide.\nCeci est une signature caractéristique d'une "
                       "attaque \"homme du milieu\" (MITM) où un attaquant s'interpose entre vous "
                       "et le serveur.\n\n") +
            reason,
        QStringLiteral("Si vous acceptez, un attaquant pourrait :\n• voir et enregistrer vos "
                       "identifiants\n• intercepter ou altérer les flux vidéo\n• injecter du "
                       "contenu malveillant dans l'interface\n\nSi vous n'avez pas explicitement "
                       "remplacé le certificat du serveur, REFUSEZ et contactez immédiatement "
                       "votre administrateur."),
        QStringLiteral("J'accepte le risque (déconseillé)"),
        QStringLiteral("Refuser (recommandé)")};
}

// Decides one certificate error. A certificate already accepted for this server passes silently,
// an error for a server whose box is open joins its queue, and any other error opens a box. The
// answer is then applied to the error, the memory of accepted certificates, the queue and, on
// refusal, the page.
void WebView::handleCertificateError(QWebEngineCertificateError error)
{
    const QString key = certificate_key(error.url());
    const QByteArray fingerprint = certificate_fingerprint(error);
    const auto remembered = m_accepted_fingerprints.constFind(key);
    // Without a fingerprint there is nothing to compare, so such an error counts neither as known
    // nor as changed and goes to the operator even if the server has an entry.
    const bool hasRemembered =
        remembered != m_accepted_fingerprints.cend() && !fingerprint.isEmpty();
    const bool known = hasRemembered && remembered.value() == fingerprint;
    const bool changed = hasRemembered && remembered.value() != fingerprint;
    const bool warning = is_warning_mode(error.type(), changed);

    // What was accepted is the certificate, not one kind of error: the same fingerprint passes
    // again whatever the error type is now.
    if (known) {
        debug_log(
            QStringLiteral("[INFO] Web view :: handleCertificateError :: silent accept (known "
                           "fingerprint) :: url=%1")
                .arg(masked(error.url())));
        error.acceptCertificate();
        return;
    }
    // A page often loads many resources from one server, and each may raise its own error. The
    // presence of the key means a box is open for that server, so later errors wait here for its
    // answer. An error for another host or port still gets its own box.
    if (m_pending_certificate_errors.contains(key)) {
        m_pending_certificate_errors[key].append(error);
        debug_log(QStringLiteral("[INFO] Web view :: handleCertificateError :: queued under active "
                                 "dialog :: url=%1")
                      .arg(masked(error.url())));
        return;
    }
    // The empty list marks the box as open. It must be in place before the event loop starts,
    // since further errors arrive during that loop. The take below removes it again; if the mark
    // stayed, later errors for this server would be queued with no box to answer them.
    m_pending_certificate_errors.insert(key, {});
    debug_log(QStringLiteral("[INFO] Web view :: handleCertificateError :: url=%1 :: type=%2 :: "
                             "desc=%3 :: rotated=%4 :: mode=%5")
                  .arg(masked(error.url()))
                  .arg(int(error.type()))
                  .arg(error.description(), changed ? QStringLiteral("yes") : QStringLiteral("no"),
                       warning ? QStringLiteral("warning") : QStringLiteral("danger")));

    const CertificateDialogTexts texts =
        certificate_dialog_texts(warning, certificate_error_text(error.type()));
    // The box runs its own event loop: the tab, or its window, may be closed meanwhile.
    QPointer<WebView> self(this);
    QPointer<QMessageBox> box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("certificateDecision"));
    box->setIcon(warning ? QMessageBox::Warning : QMessageBox::Critical);
    box->setWindowTitle(texts.title);
    box->setText(texts.text);
    box->setInformativeText(texts.informativeText);
    QPushButton *acceptButton = box->addButton(texts.acceptButton, QMessageBox::AcceptRole);
    QPushButton *rejectButton = box->addButton(texts.rejectButton, QMessageBox::RejectRole);
    box->setTextFormat(Qt::PlainText);
    // Refusing is what Enter does by default and what Escape does, so accepting needs a deliberate
    // click.
    box->setDefaultButton(rejectButton);
    box->setEscapeButton(rejectButton);
    box->setDetailedText(certificate_details(error));
    dialog_answers::answer_now(box);
    // If the window took the box with it, or it was closed without a click on the accept button,
    // this is a refusal. The clicked button has to be read before the box is deleted.
    const bool accepted = box && box->clickedButton() == acceptButton;
    delete box;
    // The view went with its page: nothing is left to load or to remember.
    if (!self)
        return;

    if (accepted) {
        debug_log(
            QStringLiteral("[INFO] Web view :: handleCertificateError :: user accepted :: url=%1")
                .arg(masked(error.url())));
        error.acceptCertificate();
        // A non-empty fingerprint also proves that the chain has a first certificate, which the
        // constFirst call below relies on. Without one, the acceptance holds for this error alone
        // and the next one asks again.
        if (!fingerprint.isEmpty()) {
            m_accepted_fingerprints.insert(key, fingerprint);
            // The device's other roads (registration, uploads, PTZ, downloads) trust it too.
            // With the certificate itself, so live audio can trust it as its own authority.
            tls_trust::remember_accepted(key, error.certificateChain().constFirst());
        }
    } else {
        debug_log(
            QStringLiteral("[INFO] Web view :: handleCertificateError :: user rejected :: url=%1")
                .arg(masked(error.url())));
        error.rejectCertificate();
        // A refusal also forgets an earlier acceptance. If certificate A was accepted, and B is
        // then shown and refused, even A will need a new answer the next time it raises an error.
        m_accepted_fingerprints.remove(key);
        stop();
    }

    // Taking the list both collects what arrived during the box and removes the mark that a box is
    // open.
    const QList<QWebEngineCertificateError> queued = m_pending_certificate_errors.take(key);
    if (!queued.isEmpty()) {
        debug_log(
            QStringLiteral("[INFO] Web view :: handleCertificateError :: applied %1 decision to "
                           "%2 queued errors for %3")
                .arg(accepted ? QStringLiteral("accept") : QStringLiteral("reject"))
                .arg(queued.size())
                .arg(key));
        // The operator saw one certificate, so the acceptance covers just the queued errors that
        // carry the same one. A different certificate, or an error whose fingerprint could not be
        // computed, is rejected even after a yes. After a no, the whole queue is rejected.
        for (QWebEngineCertificateError pending : queued) {
            if (accepted && !fingerprint.isEmpty() &&
                chain_fingerprint(pending.certificateChain()) == fingerprint)
                pending.acceptCertificate();
            else
                pending.rejectCertificate();
        }
    }

    if (!accepted) {
        const QString html = blocked_connection_page(error, int(queued.size()) + 1);
        // The view is the timer's context object, so the call is dropped if the view is destroyed
        // during the delay. The HTML is built beforehand and captured by value, because the error
        // and the queue are local to this call.
        QTimer::singleShot(kBlockedPageDelayMs, this, [this, html]() {
            debug_log(QStringLiteral("[INFO] Web view :: handleCertificateError :: rendering error "
                                     "page (current url=%1)")
                          .arg(masked(url())));
            // Stops again, as something may have started loading since the first stop and would
            // replace the error page.
            stop();
            setHtml(html, QUrl());
        });
    }
}

// The return value is not needed: the outcome travels back through auth, which a cancel leaves
// empty. The realm is text chosen by the server; passing it in the same arg call as the URL keeps
// a "%2" inside it from being filled in.
void WebView::handleAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth)
{
    run_password_dialog(window(),
                        tr("Enter username and password for \"%1\" at %2")
                            .arg(auth->realm(), requestUrl.toString()),
                        auth, QPointer<QObject>(this));
}

void WebView::handleProxyAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth,
                                                const QString &proxyHost)
{
    Q_UNUSED(requestUrl);
    run_password_dialog(window(), tr("Connect to proxy \"%1\" using:").arg(proxyHost), auth,
                        QPointer<QObject>(this));
}

// Turns a feature into a question and the answer into a grant or denial for that origin. Features
// without a question are denied at once, so a feature reaches the operator only after a case is
// added for it here.
void WebView::handleFeaturePermissionRequested(const QUrl &securityOrigin,
                                               QWebEnginePage::Feature feature)
{
    const QString host = securityOrigin.host(QUrl::FullyDecoded);
    QString question;
    switch (feature) {
    case QWebEnginePage::Notifications:
        question = tr("Allow %1 to show notification on your desktop?");
        break;
    case QWebEnginePage::Geolocation:
        question = tr("Allow %1 to access your location information?");
        break;
    case QWebEnginePage::MediaAudioCapture:
        question = tr("Allow %1 to access your microphone?");
        break;
    case QWebEnginePage::MediaVideoCapture:
        question = tr("Allow %1 to access your webcam?");
        break;
    case QWebEnginePage::MediaAudioVideoCapture:
        question = tr("Allow %1 to access your microphone and webcam?");
        break;
    case QWebEnginePage::MouseLock:
        question = tr("Allow %1 to lock your mouse cursor?");
        break;
    case QWebEnginePage::DesktopVideoCapture:
        question = tr("Allow %1 to capture video of your desktop?");
        break;
    case QWebEnginePage::DesktopAudioVideoCapture:
        question = tr("Allow %1 to capture audio and video of your desktop?");
        break;
    default:
        break;
    }
    if (question.isEmpty()) {
        page()->setFeaturePermission(securityOrigin, feature,
                                     QWebEnginePage::PermissionDeniedByUser);
        return;
    }
    // The engine waits for the answer: the box runs no loop of its own, and goes with the
    // window; the answer goes to the page only while the view is there.
    auto *box = new QMessageBox(QMessageBox::Question, tr("Permission Request"), question.arg(host),
                                QMessageBox::Yes | QMessageBox::No, window());
    box->setTextFormat(Qt::PlainText);
    debug_log("[INFO] Web view :: permission request :: asked");
    dialog_answers::ask(box, this, [this, box, securityOrigin, feature](QAbstractButton *clicked) {
        // Only an actual click on Yes grants the feature. A null button, like a click on No, is
        // sent as a denial, so the page gets an answer in each case.
        const bool granted = clicked && clicked == box->button(QMessageBox::Yes);
        page()->setFeaturePermission(securityOrigin, feature,
                                     granted ? QWebEnginePage::PermissionGrantedByUser
                                             : QWebEnginePage::PermissionDeniedByUser);
    });
}

void WebView::handleRegisterProtocolHandlerRequested(
    QWebEngineRegisterProtocolHandlerRequest request)
{
    auto *box = new QMessageBox(
        QMessageBox::Question, tr("Permission Request"),
        tr("Allow %1 to open all %2 links?").arg(request.origin().host(), request.scheme()),
        QMessageBox::Yes | QMessageBox::No, window());
    box->setTextFormat(Qt::PlainText);
    // The request is captured by value because the answer comes after this function has returned.
    // The lambda is mutable since accept and reject modify the captured copy, which is otherwise
    // const.
    dialog_answers::ask(box, this, [box, request](QAbstractButton *clicked) mutable {
        if (clicked && clicked == box->button(QMessageBox::Yes))
            request.accept();
        else
            request.reject();
    });
}
