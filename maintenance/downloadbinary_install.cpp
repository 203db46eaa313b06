// The blocking checks, the question, the download with its progress dialog, the SHA-256
// verification and the installer start.
#include "maintenance/downloadbinary.h"

#include "core/debug_log.h"
#include "core/tls_trust.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "maintenance/sha256accumulator.h"
#include "maintenance/update_hooks.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

namespace {

// Minimum gap in milliseconds between two label refreshes. The rate in updateProgressDialog
// divides by the elapsed time, so this floor also keeps that divisor above zero.
constexpr qint64 kLabelRefreshMs = 250;
constexpr int kChangelogMaxChars = 12000;
constexpr int kQuitDelayMs = 100;
// Upper limit of what the reply holds back for us, 8 MiB. onDownloadReadyRead drains it in 1 MiB
// chunks, so a full buffer takes eight reads.
constexpr qint64 kReadBufferBytes = 8 * 1024 * 1024;
constexpr qint64 kReadChunkBytes = 1024 * 1024;

// Blanks and colons out, lower case: how a published digest is compared.
QString normalised_digest(const QString &text)
{
    // "AB:CD ef" becomes "abcdef". Both sides of a comparison must pass through here, since
    // publishers write digests in different styles.
    QString out = text.toLower();
    out.remove(QLatin1Char(' '));
    out.remove(QLatin1Char(':'));
    return out;
}

// Expects text that normalised_digest has already treated: upper-case digits or separators do not
// match. The 64 digits are the 32 bytes of a SHA-256.
bool is_sha256_hex(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

} // namespace

// Turns the signal-driven check into a blocking call. True means the program goes on starting: no
// offer, a failed check, a refused question or a download that led to nothing. False comes back
// from downloadAndWait alone, once the installer was opened.
bool DownloadBinary::checkAtStartup()
{
    bool offer = false;
    bool failed = false;
    bool ended = false;
    QUrl packageUrl;
    QString sha256;
    QVersionNumber remote;
    // Declared after the variables the lambdas capture by reference and used as their context
    // object, so it is destroyed before them and its connections go with it.
    QEventLoop wait;
    const auto end = [&] {
        ended = true;
        wait.quit();
    };
    const QMetaObject::Connection a = connect(
        this, &DownloadBinary::updateAvailable, &wait,
        [&](const QVersionNumber &, const QVersionNumber &r, const QString &, const QUrl &url,
            const QString &digest) {
            offer = true;
            Http_singleton::instance()->set_up_to_date(true);
            packageUrl = url;
            sha256 = digest;
            remote = r;
            end();
        });
    const QMetaObject::Connection b =
        connect(this, &DownloadBinary::noUpdateAvailable, &wait, [&](const QVersionNumber &) {
            debug_log("[INFO] Auto Update :: no update available");
            offer = false;
            end();
        });
    const QMetaObject::Connection c =
        connect(this, &DownloadBinary::updateCheckFailed, &wait, [&](const QString &error) {
            debug_log(QStringLiteral("[WARN] Auto Update :: check failed :: ") + mask_secrets(error));
            offer = false;
            failed = true;
            end();
        });
    // The slots must be connected before this call, because an answer may already be signalled
    // while startCheck() is still running.
    startCheck();
    // quit() on a loop that is not yet running has no effect, so without this test an answer given
    // inside startCheck() would leave exec() waiting for a signal that has already passed.
    if (!ended)
        wait.exec();
    disconnect(a);
    disconnect(b);
    disconnect(c);

    // Only an offer read over https, for an https package, may lead to an installer.
    const bool usable = packageUrl.isValid() && m_offerOverHttps
                        && packageUrl.scheme() == QLatin1String("https");
    if (offer && usable && !failed) {
        // A refusal is not an error: nothing is downloaded and the program starts.
        if (!askQuestion(remote, sha256))
            return true;
        return downloadAndWait(packageUrl, sha256);
    }
    // A failed check also leaves offer false and passes through here first. The block for failed
    // further down then sets the state back to false, so the order of these blocks decides the
    // final value.
    if (!offer) {
        debug_log("[INFO] Auto Update :: no update available");
        Http_singleton::instance()->set_up_to_date(true);
    }
    if (!packageUrl.isEmpty() && !usable) {
        debug_log(QStringLiteral("[WARN] Auto Update :: update url not valid :: ")
                  + mask_secrets(packageUrl.toString()));
        Http_singleton::instance()->set_up_to_date(false);
    }
    if (failed) {
        debug_log("[WARN] Auto Update :: failed to get update");
        Http_singleton::instance()->set_up_to_date(false);
    }
    return true;
}

// The blocking check against a device. It looks for the newest build among all records, keeps the
// packages of exactly that build, lets chooseAsset pick one for this machine, then asks and
// downloads. The return value means the same as in checkAtStartup.
bool DownloadBinary::checkZtappsUpdate(const QUrl &url)
{
    Http_singleton::instance()->set_up_to_date(true);
    // Neither the answer nor the token may travel in clear.
    if (url.scheme() != QLatin1String("https")) {
        debug_log(QStringLiteral("[INFO] Auto Update :: ztapps :: device not over https, no check :: ")
                  + mask_secrets(url.toString()));
        return true;
    }
    QList<UpdateAsset> assets;
    QList<ZtappsPackage> packages;
    const std::optional<QList<QUrl>> urls = listZtappsAssets(url, &assets, true, &packages);
    if (!urls || urls->isEmpty() || assets.isEmpty()) {
        debug_log("[INFO] Auto Update :: no update available (ztapps)");
        return true;
    }
    // A linear search for the highest build. compareBuild must return exactly 1 to replace the
    // current one, so the first of several equal builds stays. The list was tested for emptiness
    // above, which first() needs.
    const UpdateAsset *newest = &assets.first();
    for (const UpdateAsset &asset : assets) {
        if (compareBuild(asset.version, asset.devStamp, newest->version, newest->devStamp) == 1)
            newest = &asset;
    }
    // An equal build stops here as well as an older one, so the installed version is not offered
    // again.
    if (compareBuild(newest->version, newest->devStamp, m_currentVersion, m_currentDevStamp)
        != 1) {
        debug_log("[INFO] Auto Update :: ztapps :: remote <= current → skip");
        return true;
    }
    // Only records that yielded a URL can be fetched.
    QList<UpdateAsset> candidates;
    for (const ZtappsPackage &package : std::as_const(packages)) {
        const UpdateAsset &asset = package.asset;
        if (asset.version == newest->version && asset.devStamp == newest->devStamp)
            candidates << asset;
    }
    if (candidates.isEmpty()) {
        debug_log("[WARN] Auto Update :: ztapps returned invalid URL");
        return true;
    }
    // With no record for this platform, chooseAsset returns an empty asset rather than an error.
    // Its empty ids cannot satisfy the first two tests below.
    const UpdateAsset chosen = chooseAsset(candidates);
    // The URL is the one the chosen record yielded; a record that yielded none has no package.
    QUrl packageUrl;
    for (const ZtappsPackage &package : std::as_const(packages)) {
        const UpdateAsset &asset = package.asset;
        // An id counts only when it is not empty, otherwise two records without ids would be taken
        // for the same one. Records without ids are recognised by URL, digest and name together.
        if ((!asset.id.isEmpty() && asset.id == chosen.id)
            || (!asset.id_sha256.isEmpty() && asset.id_sha256 == chosen.id_sha256)
            || (asset.url == chosen.url && asset.sha256 == chosen.sha256
                && asset.name == chosen.name)) {
            packageUrl = package.url;
            break;
        }
    }
    // An http package would be fetched, and its token sent, in clear.
    if (!packageUrl.isValid() || packageUrl.scheme() != QLatin1String("https")) {
        debug_log("[WARN] Auto Update :: ztapps returned invalid URL");
        return true;
    }
    // askQuestion reads these members, so they must be set before it is called. Clearing the
    // channel and the changelog address keeps values from an earlier check out of this question.
    m_selectedAsset = chosen;
    m_remoteVersion = newest->version;
    m_channel.clear();
    m_changelogUrl.clear();
    const QString sha256 = chosen.sha256;
    if (!askQuestion(m_remoteVersion, sha256))
        return true;
    return downloadAndWait(packageUrl, sha256);
}

// Builds the text from the members that the preceding check filled in, adds changelog and digest
// as details, and blocks until the user answers. Nothing is downloaded here except the changelog.
bool DownloadBinary::askQuestion(const QVersionNumber &remote, const QString &expectedSha256)
{
    QString current = m_currentVersion.toString();
    // A stamp of -1 marks a build without one, so a plain release shows its version alone.
    if (m_currentDevStamp > 0)
        current += tr(" (TESTING, %1)").arg(formatDevStamp(m_currentDevStamp));
    QString remoteText = remote.toString();
    QStringList qualifiers;
    if (!m_channel.isEmpty())
        qualifiers << m_channel;
    if (m_selectedAsset && m_selectedAsset->devStamp > 0)
        qualifiers << QStringLiteral(" %1").arg(formatDevStamp(m_selectedAsset->devStamp));
    if (!qualifiers.isEmpty())
        remoteText += QStringLiteral(" (") + qualifiers.join(QStringLiteral(", "))
                      + QLatin1Char(')');
    QString body = tr("Version actuelle : %1\nVersion disponible : %2").arg(current, remoteText);

    QString sizeText = tr("inconnue");
    QString fileName;
    QString platform;
    if (m_selectedAsset) {
        fileName = m_selectedAsset->name;
        // A record without a name is shown under the last part of its URL path, with percent
        // escapes decoded.
        if (fileName.isEmpty())
            fileName = QFileInfo(m_selectedAsset->url.path(QUrl::FullyDecoded)).fileName();
        // A size that was absent from the listing arrives as 0 and leaves the "unknown" text in
        // place.
        if (m_selectedAsset->size > 0)
            sizeText = formatSize(m_selectedAsset->size);
        platform = m_selectedAsset->arch;
    }
    if (!fileName.isEmpty())
        body += tr("\nFichier : %1").arg(fileName);
    if (!sizeText.isEmpty())
        body += tr("\nTaille : %1").arg(sizeText);
    if (!platform.isEmpty())
        body += tr("\nPlateforme : %1").arg(platform);

    QMessageBox box(QMessageBox::Question, tr("Mise à jour disponible"), body,
                    QMessageBox::Yes | QMessageBox::No, m_dialogParent);
    box.setInformativeText(tr("Télécharger et installer maintenant ?"));
    QString details;
    if (m_changelogUrl.isValid()) {
        // Fetched before the box opens, so the question appears after this call returns. Empty
        // notes are simply left out and do not stop the update.
        const QByteArray notes = fetchSync(m_network, m_changelogUrl);
        if (!notes.isEmpty()) {
            QString text = QString::fromUtf8(notes);
            // Notes of 15000 characters are cut to the first 12000, followed by a line break and
            // an ellipsis. Text of exactly 12000 characters stays whole.
            if (text.size() > kChangelogMaxChars)
                text = text.left(kChangelogMaxChars) + QStringLiteral("\n…");
            details = tr("%1").arg(text);
        }
    }
    if (!expectedSha256.isEmpty()) {
        if (!details.isEmpty())
            details += QLatin1Char('\n');
        details += tr("SHA-256 : %1").arg(expectedSha256);
    }
    if (!details.isEmpty())
        box.setDetailedText(details);
    // Answers other than Yes count as a refusal.
    return update_dialogs::ask(box) == QMessageBox::Yes;
}

// Runs downloadAsset and blocks until one of its end signals arrives. It returns false when the
// package was saved and the installer opened, and true when the program should carry on starting.
bool DownloadBinary::downloadAndWait(const QUrl &url, const QString &expectedSha256)
{
    bool completed = false;
    bool launched = false;
    bool ended = false;
    QEventLoop wait;
    const auto end = [&](bool done) {
        completed = done;
        ended = true;
        wait.quit();
    };
    // quit() merely marks the loop for leaving. onDownloadFinished therefore still runs to its
    // end, including the installer start, before exec() returns and launched is read.
    const QMetaObject::Connection a = connect(this, &DownloadBinary::downloadFinished, &wait,
                                              [&](const QString &) { end(true); });
    const QMetaObject::Connection b = connect(this, &DownloadBinary::downloadFailed, &wait,
                                              [&](const QString &) { end(false); });
    const QMetaObject::Connection c = connect(this, &DownloadBinary::verificationFailed, &wait,
                                              [&](const QString &, const QString &) { end(false); });
    // The installer is opened right after downloadFinished, still inside onDownloadFinished.
    const QMetaObject::Connection d = connect(this, &DownloadBinary::installerLaunched, &wait,
                                              [&](const QString &) { launched = true; });
    downloadAsset(url, expectedSha256, true);
    // downloadAsset can fail at once, for example on a missing digest or a cancelled file dialog.
    // The signal has then already come, and waiting for it would not end.
    if (!ended)
        wait.exec();
    disconnect(a);
    disconnect(b);
    disconnect(c);
    disconnect(d);
    if (completed && !launched) {
        // Nothing was installed: the program starts as usual.
        debug_log(QStringLiteral("[WARN] Auto Update :: installer not opened, starting normally :: ")
                  + m_targetPath);
        return true;
    }
    // A completed download without installer has returned above, so completed here implies
    // launched: success gives false, failure gives true.
    return !completed;
}

// Refuses unsuitable packages before asking for a file, then prepares target, hash and reply, and
// connects the slots that do the rest. It returns while the transfer is still running; the result
// comes through downloadFinished, downloadFailed or verificationFailed.
void DownloadBinary::downloadAsset(const QUrl &url, const QString &expectedSha256,
                                   bool quitAfterLaunch)
{
    resetTransfer();
    m_downloadUrl = url;
    m_expectedSha256 = expectedSha256.trimmed();
    m_quitAfterInstallerLaunch = quitAfterLaunch;

    // Downloaded code is run only when its digest was published with it, over https.
    if (url.scheme() != QLatin1String("https")) {
        debug_log(QStringLiteral("[WARN] Auto Update :: package url not https, refused :: ")
                  + mask_secrets(url.toString()));
        emit downloadFailed(tr("Téléchargement annulé."));
        return;
    }
    // The stored digest keeps its published spelling for messages and is normalised at each
    // comparison. The empty second argument of the signal below tells that no digest was computed,
    // since nothing was downloaded.
    if (!is_sha256_hex(normalised_digest(m_expectedSha256))) {
        debug_log(QStringLiteral("[WARN] Auto Update :: no valid SHA-256 published, refused :: ")
                  + mask_secrets(url.toString()));
        emit verificationFailed(m_expectedSha256, QString());
        return;
    }

    // "/pkg/my%20app.deb" suggests "my app.deb"; a path ending in a slash has no file name and
    // falls back to the fixed one.
    QString suggested = QFileInfo(url.path(QUrl::FullyDecoded)).fileName();
    if (suggested.isEmpty())
        suggested = QStringLiteral("update.bin");
    const QString start = QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
                              .filePath(suggested);
    // Only the last suffix is used: "tool.tar.gz" gives the filter "*.gz".
    const QString filter = tr("Fichier (%1)").arg(QStringLiteral("*.") + QFileInfo(suggested).suffix());
    const QString target =
        update_dialogs::save_file(m_dialogParent, tr("Enregistrer la mise à jour"), start, filter);
    if (target.isEmpty()) {
        emit downloadFailed(tr("Opération annulée par l’utilisateur."));
        return;
    }
    m_targetPath = target;
    // QSaveFile writes to a temporary file and replaces the target on commit(). Until then an
    // existing file of that name keeps its content.
    m_saveFile = std::make_unique<QSaveFile>(m_targetPath);
    if (!m_saveFile->open(QIODevice::WriteOnly)) {
        m_saveFile.reset();
        emit downloadFailed(tr("Impossible d’ouvrir le fichier destination."));
        return;
    }
    // A fresh accumulator for each transfer, as the digest must cover the bytes of this package
    // alone.
    m_hash = std::make_unique<Sha256Accumulator>();

    QNetworkReply *reply =
        m_network->get(updateRequest(url, m_currentVersionText, m_downloadTimeoutMs));
    // The network thread waits for the file instead of piling the package up in memory.
    reply->setReadBufferSize(kReadBufferBytes);
    // Must be set before the dialog is shown, which ties its cancel button to m_reply, and before
    // data arrives, because the slots compare sender() with it.
    m_reply = reply;
    wireReply(reply);
    showProgressDialog(tr("Téléchargement de la mise à jour"),
                       QFileInfo(m_downloadUrl.path(QUrl::FullyDecoded)).fileName());
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadBinary::updateProgressDialog);
    // Qt calls slots in the order they were connected. Of these two, the dialog is closed before
    // onDownloadFinished reports a result or opens the installer.
    connect(reply, &QNetworkReply::finished, this, &DownloadBinary::closeProgressDialog);
    connect(reply, &QNetworkReply::errorOccurred, this, &DownloadBinary::closeProgressDialog);
    emit downloadStarted(url, m_targetPath);
    connect(reply, &QNetworkReply::readyRead, this, &DownloadBinary::onDownloadReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { emit downloadProgress(received, total); });
    connect(reply, &QNetworkReply::finished, this, &DownloadBinary::onDownloadFinished);
}

void DownloadBinary::onDownloadReadyRead()
{
    // Signals of a reply that is no longer the current one are dropped, so a previous transfer
    // cannot write into the present file.
    if (!m_reply || !m_saveFile || sender() != m_reply)
        return;
    // Straight from the reply into the file and the digest, one reused chunk at a time.
    static thread_local QByteArray chunkBuffer(kReadChunkBytes, Qt::Uninitialized);
    char *chunk = chunkBuffer.data();
    qint64 count;
    // Reads until nothing is available (0) or an error occurs (-1). Digest and file receive the
    // same bytes in the same order, otherwise the verification would say nothing about the file on
    // disk.
    while ((count = m_reply->read(chunk, kReadChunkBytes)) > 0) {
        if (m_hash)
            m_hash->addData(chunk, count);
        // QSaveFile remembers a failed write, such as a full disk, and then makes commit() fail,
        // which onDownloadFinished reports.
        m_saveFile->write(chunk, count);
    }
}

// Ends the transfer in a fixed order: release the reply, sort out errors, take the last bytes,
// verify, commit, announce, open. Each early exit emits one failure signal, on which
// downloadAndWait relies to stop waiting.
void DownloadBinary::onDownloadFinished()
{
    QNetworkReply *reply = m_reply.data();
    if (!reply || sender() != reply)
        return;
    // Clearing the member makes later signals of this reply fail the sender test. The local
    // pointer stays usable below, as deleteLater() destroys the object only after control is back
    // in the event loop.
    m_reply.clear();
    reply->deleteLater();

    // The cancel button calls abort(), which ends up here with this error. It gets its own wording
    // instead of Qt's error string.
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        discardSaveFile();
        emit downloadFailed(tr("Téléchargement annulé."));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        discardSaveFile();
        emit downloadFailed(reply->errorString());
        return;
    }
    // Whatever is still buffered belongs to the file and the digest.
    if (m_saveFile && reply->bytesAvailable() > 0) {
        const QByteArray rest = reply->readAll();
        if (m_hash)
            m_hash->addData(rest);
        m_saveFile->write(rest);
    }
    const QString actual =
        m_hash ? QString::fromLatin1(m_hash->result().toHex()) : QString();
    m_hash.reset();
    const QString expected = normalised_digest(m_expectedSha256);
    // Verified before the commit: a rejected package never appears under the target name.
    if (actual.isEmpty() || expected.isEmpty() || expected != normalised_digest(actual)) {
        discardSaveFile();
        debug_log(QStringLiteral("[WARN] Auto Update :: SHA-256 mismatch, package discarded :: ")
                  + m_targetPath);
        emit verificationFailed(m_expectedSha256, actual);
        return;
    }
    if (m_saveFile) {
        m_saveFile->flush();
        // Renames the temporary file to the target. On failure the target name was not given the
        // new package, and the installer is not opened.
        if (!m_saveFile->commit()) {
            m_saveFile.reset();
            emit downloadFailed(tr("Échec de l’enregistrement du fichier."));
            return;
        }
        m_saveFile.reset();
    }
    // Emitted before the file is opened: downloadAndWait expects completed first and launched
    // second.
    emit downloadFinished(m_targetPath);
    if (update_dialogs::open_url(QUrl::fromLocalFile(m_targetPath))) {
        emit installerLaunched(m_targetPath);
        // The delay lets this slot and its callers return before the application is told to quit.
        if (m_quitAfterInstallerLaunch)
            QTimer::singleShot(kQuitDelayMs, qApp, [] { QCoreApplication::quit(); });
    } else {
        emit installerLaunchFailed(tr("Impossible d’ouvrir le fichier téléchargé."));
    }
}

// Serves both the check and the download. It reports one failure to the matching signal, then
// aborts the reply so that no second failure follows.
void DownloadBinary::handleSslErrors(const QList<QSslError> &errors)
{
    if (errors.isEmpty())
        return;
    // Logged with its reason; nothing is ignored on the update road.
    tls_trust::check_reply(qobject_cast<QNetworkReply *>(sender()), errors, tls_trust::Scope::Vendor,
                           QStringLiteral("Update"));
    const QString message = tr("Erreur SSL: %1").arg(errors.first().errorString());
    // Reported before the abort, whose cancelled reply is answered at once.
    const bool downloading = bool(m_saveFile);
    // An open save file tells a download from a check. The answer was stored beforehand because it
    // is needed again after discardSaveFile() has run.
    if (downloading) {
        discardSaveFile();
        emit downloadFailed(message);
    } else {
        // The check ends with this one failure: the aborted reply is not answered again.
        if (m_reply)
            m_reply->setProperty("handled", true);
        emit updateCheckFailed(message);
    }
    // Read anew after the signals above, since a connected slot may have released the reply
    // meanwhile.
    if (QNetworkReply *reply = m_reply.data()) {
        if (downloading) {
            // The download ends with this one failure, not a second "cancelled" one.
            m_reply.clear();
            // abort() emits errorOccurred and finished. Without the disconnect they would reach
            // this object again; with it, the dialog is no longer closed by them either, hence the
            // explicit call at the end.
            reply->disconnect(this);
            reply->deleteLater();
        }
        if (reply->isRunning())
            reply->abort();
        if (!downloading && reply->property("handled").toBool()) {
            m_reply.clear();
            reply->deleteLater();
        }
    }
    closeProgressDialog();
}

void DownloadBinary::showProgressDialog(const QString &title, const QString &fileName)
{
    if (m_progressDialog)
        return;
    auto *dialog = new QProgressDialog(m_dialogParent);
    m_progressDialog = dialog;
    dialog->setWindowTitle(title);
    dialog->setLabelText(tr("Téléchargement du paquet\nFichier : %1")
                             .arg(fileName.isEmpty() ? tr("(inconnu)") : fileName));
    dialog->setMinimumDuration(0);
    // Reaching 100 percent must not hide or reset the dialog by itself; closeProgressDialog does
    // that when the reply ends.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setRange(0, 100);
    dialog->setValue(0);
    dialog->setCancelButtonText(tr("Annuler"));
    dialog->setWindowModality(Qt::WindowModal);
    if (m_reply) {
        // A guarded copy, so pressing cancel after the reply was deleted does nothing.
        const QPointer<QNetworkReply> reply = m_reply;
        connect(dialog, &QProgressDialog::canceled, this, [reply] {
            if (reply)
                reply->abort();
        });
    }
    // Starting point of the first rate measurement; updateProgressDialog moves both values forward
    // at each label refresh.
    m_rateBytes = 0;
    m_rateTimeMs = QDateTime::currentMSecsSinceEpoch();
    dialog->show();
}

void DownloadBinary::updateProgressDialog(qint64 received, qint64 total)
{
    QProgressDialog *dialog = m_progressDialog.data();
    if (!dialog)
        return;
    // The size is unknown when the server sends none, and a range of 0 to 0 shows a busy bar.
    // Otherwise 50 of 200 bytes gives 25; the clamp holds odd totals within the range.
    if (total > 0) {
        dialog->setRange(0, 100);
        dialog->setValue(int(std::clamp<qint64>(received * 100 / total, 0, 100)));
    } else {
        dialog->setRange(0, 0);
    }
    // A window-modal dialog handles events in setValue; the download may have ended there.
    if (!m_progressDialog)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_rateTimeMs < kLabelRefreshMs)
        return;
    // Speed since the last refresh, not the average: 500000 bytes in 250 ms give 2000000 bytes per
    // second, shown as "1.91 Mo/s". A received count that went down counts as zero.
    const double rate =
        double(std::max<qint64>(received - m_rateBytes, 0)) * 1000.0 / double(now - m_rateTimeMs);
    const QString rateText =
        rate > 0 ? tr("%1/s").arg(formatSize(qint64(rate))) : QStringLiteral("—");
    QString extra;
    // The remaining time divides by the rate, so a stalled transfer shows no estimate. With
    // 10000000 bytes left at 2000000 per second it shows "0:05".
    if (total > 0 && rate > 1) {
        extra = tr("\nReçu : %1 / %2  ·  Débit : %3  ·  Restant : %4")
                    .arg(formatSize(received), formatSize(total), rateText,
                         formatDuration(qint64(double(total - received) / rate)));
    } else if (received > 0) {
        extra = tr("\nReçu : %1  ·  Débit : %2").arg(formatSize(received), rateText);
    }
    // Keeps the text up to the first line break and replaces what follows, so that measurements do
    // not pile up line after line.
    const QString label = dialog->labelText();
    const qsizetype lineBreak = label.indexOf(QLatin1Char('\n'));
    dialog->setLabelText((lineBreak < 0 ? label : label.left(lineBreak)) + extra);
    m_rateBytes = received;
    m_rateTimeMs = now;
}

// May be called several times for one transfer, from errorOccurred, finished and handleSslErrors;
// the second call finds a null pointer and does nothing.
void DownloadBinary::closeProgressDialog()
{
    if (QProgressDialog *dialog = m_progressDialog.data()) {
        // Cleared first, so updateProgressDialog sees at once that the dialog is gone. It is
        // hidden rather than closed because QProgressDialog treats a close event as a cancel.
        m_progressDialog.clear();
        dialog->hide();
        dialog->deleteLater();
    }
}
