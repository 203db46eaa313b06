/*
 * Puts the program's own dialogs in place of the engine's for file choice, script boxes and client
 * certificates, and passes certificate errors on by signal. The constructor and destructor keep a
 * page count on the profile, and an adopted profile whose count falls to zero goes to
 * release_when_unused. That function puts the deletion off while a dialog answer is awaited or a
 * download runs, and is called again by a timer or by the download's own signal.
 */
#include "shell/webpage.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "shell/usbexplorerdialog.h"

#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <SDL.h>

namespace {
// Dynamic properties: the first two sit on the profile, so its pages share them, and the third on
// a download. An unset one reads as 0 or false, so a profile nobody marked counts no page and is
// not adopted.
const char kPageCountProperty[] = "kestrovaPageCount";
const char kAdoptedProperty[] = "kestrovaAdoptedProfile";
const char kWatchedProperty[] = "kestrovaProfileWaits";
// The wait between two tries to release a profile while a question is open.
constexpr int kReleaseRetryMs = 100;

// The operator picks the certificate to present; -1 means none.
int ask_client_certificate(const QString &host, const QList<QSslCertificate> &certificates)
{
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Certificat client"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *label =
        new QLabel(QStringLiteral("Choisissez le certificat à présenter à %1 :").arg(host));
    // The host name goes into this label, so it must never be read as markup.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto *list = new QListWidget;
    // One row per certificate in list order: the row returned at the end is also the index into
    // certificates. A certificate without a common name is listed by its serial number.
    for (const QSslCertificate &certificate : certificates) {
        const QStringList names = certificate.subjectInfo(QSslCertificate::CommonName);
        const QString name = names.isEmpty() ? certificate.serialNumber() : names.constFirst();
        list->addItem(name + QStringLiteral(" (") + certificate.expiryDate().toString(Qt::ISODate) +
                      QLatin1Char(')'));
    }
    // Ok without another click therefore returns 0, the first certificate; the caller has already
    // ruled out an empty list.
    list->setCurrentRow(0);
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    // The reject role ends the dialog as not accepted, so this button gives -1.
    QPushButton *none = buttons->addButton(QStringLiteral("Aucun"), QDialogButtonBox::RejectRole);
    none->setObjectName(QStringLiteral("noneButton"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog_answers::answer_now(&dialog) != QDialog::Accepted)
        return -1;
    return list->currentRow();
}

// The engine's downloads of this profile that have not ended: deleting the profile ends them.
QList<QWebEngineDownloadRequest *> running_downloads(const QWebEngineProfile *profile)
{
    QList<QWebEngineDownloadRequest *> running;
    for (QWebEngineDownloadRequest *download :
         profile->findChildren<QWebEngineDownloadRequest *>()) {
        // A download that was requested but not yet accepted is left out: only one in progress
        // holds the profile back.
        if (!download->isFinished() &&
            download->state() == QWebEngineDownloadRequest::DownloadInProgress)
            running << download;
    }
    return running;
}

// An adopted profile goes once it has neither a page nor a running download.
void release_when_unused(QWebEngineProfile *profile)
{
    // A new page may have taken the profile since this call was scheduled; the destructor of the
    // last page then starts the release again.
    if (WebPage::pages_using(profile) > 0)
        return;
    // Tried again every 100 ms until no answer is awaited. The profile is the timer's context, so
    // a pending try dies with it.
    if (dialog_answers::answers_waiting() > 0) {
        // A question the engine waits on (a page download's save dialog) may hold one of this
        // profile's requests: the profile goes after it is answered.
        QTimer::singleShot(kReleaseRetryMs, profile, [profile] { release_when_unused(profile); });
        return;
    }
    const QList<QWebEngineDownloadRequest *> running = running_downloads(profile);
    if (running.isEmpty()) {
        // The engine wants the pages gone before their profile: delete it on a later turn.
        profile->deleteLater();
        return;
    }
    debug_log(QStringLiteral("[INFO] Web page :: profile kept for its running downloads :: ") +
              QString::number(running.size()));
    // Each download is watched once, however often this runs. With two running, the end of the
    // first calls back here, finds the second already watched and skips it; the end of the second
    // finds none left and deletes the profile.
    for (QWebEngineDownloadRequest *download : running) {
        if (download->property(kWatchedProperty).toBool())
            continue;
        download->setProperty(kWatchedProperty, true);
        QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, profile,
                         [profile] { release_when_unused(profile); });
    }
}
} // namespace

WebPage::WebPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent), m_profile(profile)
{
    connect(this, &QWebEnginePage::certificateError, this, &WebPage::handleCertificateError);
    connect(this, &QWebEnginePage::selectClientCertificate, this,
            &WebPage::handleSelectClientCertificate);
    // Every page calls this; SDL counts the calls per subsystem and sets one up only the first
    // time. A failure is logged and the page is built all the same.
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) < 0)
        debug_log("[INFO] Web page :: ERREUR CHARGEMENT SDL");
    // The destructor takes this one back, so the two must stay paired: a missed step would delete
    // a profile in use or keep it for good.
    if (m_profile)
        m_profile->setProperty(kPageCountProperty, pages_using(m_profile) + 1);
}

// m_profile is a plain pointer read here, so the profile must outlive its pages. With two pages on
// an adopted profile, the first to go leaves 1 and nothing more happens; the second leaves 0 and
// starts the release. A profile that was not adopted is left to its owner.
WebPage::~WebPage()
{
    if (!m_profile)
        return;
    const int left = pages_using(m_profile) - 1;
    m_profile->setProperty(kPageCountProperty, left);
    // The engine's part of this page still exists at this point, so the release may only schedule
    // the deletion, never do it at once.
    if (left <= 0 && m_profile->property(kAdoptedProperty).toBool())
        release_when_unused(m_profile);
}

// Only sets a mark that a page reads when it goes, so it must be set before the last page does.
// The profile must be on the heap, since its release ends in deleteLater.
void WebPage::adopt_profile(QWebEngineProfile *profile)
{
    profile->setProperty(kAdoptedProperty, true);
}

int WebPage::pages_using(const QWebEngineProfile *profile)
{
    return profile ? profile->property(kPageCountProperty).toInt() : 0;
}

// Types are compared exactly and the order is kept. A type without "/" is taken as a file suffix:
// "image/png" and ".pdf" give *.png and *.pdf, while "text/plain" is not in the table and gives
// nothing.
QStringList WebPage::patterns_for(const QStringList &acceptedTypes)
{
    QStringList patterns;
    for (const QString &type : acceptedTypes) {
        if (type == QLatin1String("image/jpeg"))
            patterns << QStringLiteral("*.jpg") << QStringLiteral("*.jpeg");
        else if (type == QLatin1String("image/png"))
            patterns << QStringLiteral("*.png");
        else if (type == QLatin1String("image/gif"))
            patterns << QStringLiteral("*.gif");
        else if (type == QLatin1String("image/bmp"))
            patterns << QStringLiteral("*.bmp");
        else if (type == QLatin1String("application/pdf"))
            patterns << QStringLiteral("*.pdf");
        else if (!type.contains(QLatin1Char('/')))
            patterns << QLatin1Char('*') + type;
    }
    return patterns;
}

QString WebPage::name_filter_for(const QStringList &acceptedTypes)
{
    const QStringList patterns = patterns_for(acceptedTypes);
    // No known type means no restriction, so an unknown MIME type never leaves the operator with a
    // filter that matches nothing.
    if (patterns.isEmpty())
        return QStringLiteral("Tous les fichiers (*)");
    return QStringLiteral("Fichiers acceptés (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// Returns the paths for the upload form; an empty list stands for a cancelled choice. The address
// of the page decides which of the two dialogs is shown.
QStringList WebPage::chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                                 const QStringList &acceptedMimeTypes)
{
    Q_UNUSED(oldFiles);
    const QString urlText = url().toString();
    debug_log(QStringLiteral("[INFO] Web page :: chooseFiles on url :: ") + mask_secrets(urlText));

    if (!urlText.contains(QLatin1String("/importation/index.php"))) {
        QFileDialog dialog(nullptr, QString(), QDir::homePath(), QString());
        // Every mode but the multiple one gives a single existing file.
        dialog.setFileMode(mode == FileSelectOpenMultiple ? QFileDialog::ExistingFiles
                                                          : QFileDialog::ExistingFile);
        dialog.setNameFilter(name_filter_for(acceptedMimeTypes));
        if (dialog_answers::answer_now(&dialog) == QDialog::Accepted)
            return dialog.selectedFiles();
        return {};
    }

    debug_log("[INFO] Web page :: chooseFiles on url :: show usb explorer dialog");
    // The same table as the ordinary dialog: a type with "/" that it does not know gives no
    // pattern, so it cannot turn into "*" plus a MIME text.
    const QStringList patterns = patterns_for(acceptedMimeTypes);
    for (const QString &pattern : patterns)
        debug_log(QStringLiteral("[INFO] Web page :: chooseFiles on url :: mimetype :: ") +
                  pattern);

    UsbExplorerDialog chooser(
        patterns, Http_singleton::instance()->is_display_only_usb_device_in_transmission(),
        nullptr);
    if (chooser.exec() != QDialog::Accepted) {
        qDebug() << "Aucune sélection ou annulation.";
        return {};
    }
    // The picked paths come first, then the files the chooser found; nothing is merged, so a path
    // in both lists would come twice.
    const QStringList selected = chooser.selectedPaths();
    const QStringList found = chooser.foundFiles();
    for (const QString &path : selected)
        qDebug() << "Path ::" << path;
    for (const QString &path : found)
        qDebug() << "Fichier .ztvideo trouvé:" << path;
    return selected + found;
}

namespace {
// A page's message as the engine's boxes show it: never read as markup.
QString page_text(const QString &message)
{
    // The prompt's label guesses its format from the text. Escaped text still counts as rich
    // there, so a tag in the message shows as typed. A message such as "a & b" must stay
    // unescaped, or the entity itself would show.
    return Qt::mightBeRichText(message) ? message.toHtmlEscaped() : message;
}
} // namespace

// The boxes are children of the view: on the heap, read through a guard after the loop.
void WebPage::javaScriptAlert(const QUrl &securityOrigin, const QString &msg)
{
    Q_UNUSED(securityOrigin);
    QWebEngineView *view = QWebEngineView::forPage(this);
    if (!view)
        return;
    debug_log("[INFO] Web page :: javaScriptAlert");
    QPointer<QMessageBox> box = new QMessageBox(
        QMessageBox::Information, QStringLiteral("Javascript Alert - %1").arg(url().toString()),
        msg, QMessageBox::Ok, view);
    box->setTextFormat(Qt::PlainText);
    dialog_answers::answer_now(box);
    // Null if the view went during the loop and took the box along; deleting null does nothing.
    delete box;
}

bool WebPage::javaScriptConfirm(const QUrl &securityOrigin, const QString &msg)
{
    Q_UNUSED(securityOrigin);
    QWebEngineView *view = QWebEngineView::forPage(this);
    if (!view)
        return false;
    debug_log("[INFO] Web page :: javaScriptConfirm");
    QPointer<QMessageBox> box = new QMessageBox(
        QMessageBox::Information, QStringLiteral("Javascript Confirm - %1").arg(url().toString()),
        msg, QMessageBox::Ok | QMessageBox::Cancel, view);
    box->setTextFormat(Qt::PlainText);
    dialog_answers::answer_now(box);
    // Anything but a click on Ok is a refusal, and so is a box that vanished with its view.
    const bool confirmed = box && box->clickedButton() == box->button(QMessageBox::Ok);
    // From the loop on only locals are used, since the view may have taken this page with it.
    delete box;
    return confirmed;
}

bool WebPage::javaScriptPrompt(const QUrl &securityOrigin, const QString &msg,
                               const QString &defaultValue, QString *result)
{
    Q_UNUSED(securityOrigin);
    QWebEngineView *view = QWebEngineView::forPage(this);
    if (!view || !result)
        return false;
    debug_log("[INFO] Web page :: javaScriptPrompt");
    QPointer<QInputDialog> dialog = new QInputDialog(view);
    dialog->setWindowTitle(QStringLiteral("Javascript Prompt - %1").arg(url().toString()));
    dialog->setLabelText(page_text(msg));
    dialog->setTextEchoMode(QLineEdit::Normal);
    dialog->setTextValue(defaultValue);
    // The guard is tested after the loop, because the dialog may be gone by then. *result is
    // written only on acceptance and otherwise keeps what the caller put there.
    const bool accepted = dialog_answers::answer_now(dialog) == QDialog::Accepted && dialog;
    if (accepted)
        *result = dialog->textValue();
    delete dialog;
    return accepted;
}

void WebPage::handleCertificateError(QWebEngineCertificateError error)
{
    debug_log(
        QStringLiteral("[INFO] Web page :: handleCertificateError :: url=%1 :: type=%2 :: desc=%3")
            .arg(mask_url(error.url()))
            .arg(int(error.type()))
            .arg(error.description()));
    // Keeps the decision open after this handler returns; otherwise the engine would refuse the
    // certificate before anybody was asked.
    error.defer();
    // The lambda's copy keeps the deferred error alive until the signal is sent. The later turn
    // lets the engine leave its notification before a receiver opens a dialog.
    QTimer::singleShot(0, this, [this, error]() { emit createCertificateErrorDialog(error); });
}

void WebPage::handleSelectClientCertificate(
    QWebEngineClientCertificateSelection clientCertSelection)
{
    debug_log("[INFO] Web page :: handleSelectClientCertificate");
    const QList<QSslCertificate> certificates = clientCertSelection.certificates();
    // Each way out of this handler answers the selection, here without a dialog as there is
    // nothing to choose from.
    if (certificates.isEmpty()) {
        debug_log("[WARN] Web page :: handleSelectClientCertificate :: aucun certificat client "
                  "disponible");
        clientCertSelection.selectNone();
        return;
    }
    // Nothing leaves the machine without the operator's choice.
    const int chosen =
        ask_client_certificate(clientCertSelection.host().host(QUrl::FullyDecoded), certificates);
    // Covers the -1 of a declined dialog as well as a row outside the list.
    if (chosen < 0 || chosen >= certificates.size()) {
        debug_log("[INFO] Web page :: handleSelectClientCertificate :: none selected");
        clientCertSelection.selectNone();
        return;
    }
    clientCertSelection.select(certificates.at(chosen));
}

void WebPage::visibleChanged(bool visible)
{
    Q_UNUSED(visible);
    debug_log("[INFO] Web page :: visibleChanged");
}
