// Construction, request plumbing and the version-folder listing source of the self-updater.
#include "maintenance/downloadbinary.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/tls_trust.h"
#include "maintenance/sha256accumulator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QSaveFile>

#include <algorithm>

namespace {

// Limit for the listing and index requests. Qt counts the time without any data, so a slow answer
// that keeps arriving is not cut off.
constexpr int kUpdateRequestTimeoutMs = 15000;

} // namespace

DownloadBinary::DownloadBinary(const QString &currentVersionText, const QString &appId,
                               QWidget *dialogParent, QObject *parent)
    : QObject(parent),
      m_currentVersionText(currentVersionText),
      m_currentVersion(parseVersion(currentVersionText)),
      m_currentDevStamp(parseDevStamp(currentVersionText)),
      m_appId(appId),
      m_dialogParent(dialogParent),
      m_network(new QNetworkAccessManager(this)),
      // The vendor's servers: the trusted set only, nothing accepted is ever added to it.
      m_tls(tls_trust::configuration())
{
}

// The empty application id makes applicationKey() use the product name.
DownloadBinary::DownloadBinary(const QString &currentVersionText, QWidget *dialogParent,
                               QObject *parent)
    : DownloadBinary(currentVersionText, QString(), dialogParent, parent)
{
}

DownloadBinary::~DownloadBinary()
{
    // A partial download is discarded: nothing was written under the target name.
    if (m_saveFile)
        m_saveFile->cancelWriting();
    m_saveFile.reset();
    m_hash.reset();
    if (m_reply) {
        // Its slots must not run on a half-destroyed object.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void DownloadBinary::resetTransfer()
{
    if (QNetworkReply *reply = m_reply.data()) {
        // Cleared before the abort, because abort() can run the finished handler at once, and that
        // handler must find the member already empty.
        m_reply.clear();
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
    discardSaveFile();
    m_hash.reset();
}

void DownloadBinary::discardSaveFile()
{
    // A QSaveFile writes to a temporary file until it is committed, so dropping it leaves an
    // existing target file as it was.
    if (m_saveFile)
        m_saveFile->cancelWriting();
    m_saveFile.reset();
}

QNetworkRequest DownloadBinary::updateRequest(const QUrl &url, const QString &userAgentVersion,
                                              int timeoutMs) const
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", (QStringLiteral("AutoUpdate/") + userAgentVersion).toUtf8());
    // Follows redirects from http to https, but refuses those from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(timeoutMs);
    request.setSslConfiguration(m_tls);
    return request;
}

void DownloadBinary::waitForReply(QNetworkReply *reply)
{
    // A finished reply does not emit finished() again, so entering the loop for it would wait for
    // a signal that has already passed.
    if (reply->isFinished())
        return;
    // Other events of this thread are handled during the wait, so slots of this object may run
    // before the caller continues.
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The end of the application aborts the request: the export options wait on a pool thread
    // that the exit joins, and a slow server would hold the exit for the whole transfer.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, reply, &QNetworkReply::abort);
    loop.exec();
}

QByteArray DownloadBinary::fetchSync(QNetworkAccessManager *manager, const QUrl &url,
                                     QString *errorText)
{
    QNetworkReply *reply = manager->get(updateRequest(
        url, QCoreApplication::applicationVersion(), kUpdateRequestTimeoutMs));
    waitForReply(reply);
    // Stays empty after an error and also after a successful but empty answer; errorText is
    // written only in the first case.
    QByteArray body;
    if (reply->error() == QNetworkReply::NoError)
        body = reply->readAll();
    else if (errorText)
        *errorText = reply->errorString();
    reply->deleteLater();
    return body;
}

void DownloadBinary::wireReply(QNetworkReply *reply)
{
    // Does nothing on purpose: the finished handlers read the error from the reply itself.
    connect(reply, &QNetworkReply::errorOccurred, this, [](QNetworkReply::NetworkError) {});
    connect(reply, &QNetworkReply::sslErrors, this, &DownloadBinary::handleSslErrors);
}

void DownloadBinary::sendAsync(const QUrl &url, void (DownloadBinary::*slot)(QNetworkReply *))
{
    QNetworkReply *reply =
        m_network->get(updateRequest(url, m_currentVersionText, kUpdateRequestTimeoutMs));
    m_reply = reply;
    wireReply(reply);
    // The flag lets the slot run once per reply. A reply that is already finished is answered
    // directly below, and a finished() signal that still follows is then ignored.
    reply->setProperty("handled", false);
    const auto answer = [this, reply, slot] {
        if (reply->property("handled").toBool())
            return;
        reply->setProperty("handled", true);
        (this->*slot)(reply);
    };
    connect(reply, &QNetworkReply::finished, this, answer);
    if (reply->isFinished())
        answer();
}

void DownloadBinary::finishReply(QNetworkReply *r)
{
    r->deleteLater();
    // By now the member may hold a newer request, which must not be cleared by the end of an older
    // one.
    if (m_reply == r)
        m_reply.clear();
}

QString DownloadBinary::applicationKey() const
{
    QString key = m_appId.isEmpty() ? Http_singleton::instance()->get_product_name() : m_appId;
    key.remove(QLatin1Char(' '));
    return key;
}

QUrl DownloadBinary::listingUrl() const
{
    QUrl url = QUrl::fromUserInput(Http_singleton::instance()->get_app_store_url());
    // The path is read decoded and set in decoded mode, so that special characters are not
    // percent-encoded twice.
    QString path = url.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += appFolderName(applicationKey()) + QLatin1Char('/');
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

QUrl DownloadBinary::indexUrl(const QUrl &listing, const QString &track, const QString &channel)
{
    QUrl url = listing;
    QString path = listing.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // A listing path "/store/app/" with track "5.2" and channel "STABLE" gives
    // "/store/app/5.2/STABLE/index.json".
    path += track + QLatin1Char('/') + channel + QStringLiteral("/index.json");
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

namespace {

QStringList sorted_folders(const QByteArray &listing)
{
    QStringList folders = DownloadBinary::parseVersionFolders(listing);
    folders.removeDuplicates();
    std::sort(folders.begin(), folders.end(), &DownloadBinary::versionFolderLess);
    return folders;
}

// The newest record by version and stamp; a later one wins only when strictly newer.
const UpdateAsset &newest_of(const QList<UpdateAsset> &assets)
{
    // The list must not be empty; both callers test that first. The result refers into the list,
    // and they copy it.
    const UpdateAsset *newest = &assets.first();
    for (const UpdateAsset &asset : assets) {
        if (DownloadBinary::compareBuild(asset.version, asset.devStamp, newest->version,
                                         newest->devStamp)
            == 1)
            newest = &asset;
    }
    return *newest;
}

} // namespace

void DownloadBinary::startCheck()
{
    const QUrl listing = listingUrl();
    m_trackListUrl = listing;
    // Everything an earlier check decided is cleared before the first request, including the right
    // to fall back and the https mark of the last offer. The check then runs from the folder
    // listing to the STABLE index and, where allowed, to the TESTING index.
    m_track.clear();
    m_testingFallbackAllowed = false;
    m_testingFallbackDone = false;
    m_offerOverHttps = false;
    resetTransfer();
    emit updateCheckStarted(listing);
    sendAsync(listing, &DownloadBinary::onTrackListFinished);
}

void DownloadBinary::onTrackListFinished(QNetworkReply *r)
{
    if (r->error() != QNetworkReply::NoError) {
        const QString error = r->errorString();
        finishReply(r);
        emit updateCheckFailed(error);
        return;
    }
    const QByteArray body = r->readAll();
    finishReply(r);
    // The installed major and minor version is the wanted track; pickTrack() decides among the
    // folders that exist.
    m_track = pickTrack(sorted_folders(body), majorMinorText(m_currentVersion));
    const QString builtIn = Http_singleton::instance()->get_app_version();
    // Only a development or patch build may go on to TESTING. Either the version text given to the
    // constructor or the built-in version can mark it as one.
    if (m_currentDevStamp > 0 || builtIn.contains(QLatin1String(".DEV"))
        || builtIn.contains(QLatin1String(".patch")))
        m_testingFallbackAllowed = true;
    m_channel = QStringLiteral("STABLE");
    fetchMetaJson(indexUrl(m_trackListUrl, m_track, m_channel));
}

void DownloadBinary::fetchMetaJson(const QUrl &url)
{
    resetTransfer();
    m_metaJsonUrl = url;
    emit updateCheckStarted(url);
    sendAsync(url, &DownloadBinary::onMetaJsonFinished);
}

bool DownloadBinary::mayFallBack() const
{
    // Allows one fallback per check, and only from STABLE.
    return m_testingFallbackAllowed && m_channel == QLatin1String("STABLE")
           && !m_testingFallbackDone;
}

void DownloadBinary::fallBackToTesting()
{
    // Set before the new request, so a TESTING index that fails or is empty ends the check instead
    // of being requested again.
    m_testingFallbackDone = true;
    m_channel = QStringLiteral("TESTING");
    fetchMetaJson(indexUrl(m_trackListUrl, m_track, m_channel));
}

void DownloadBinary::onMetaJsonFinished(QNetworkReply *r)
{
    if (r->error() != QNetworkReply::NoError) {
        const QString error = r->errorString();
        finishReply(r);
        // A STABLE index that cannot be read is not yet a failure for a development build; the
        // error is reported only when no fallback is left.
        if (mayFallBack())
            fallBackToTesting();
        else
            emit updateCheckFailed(error);
        return;
    }
    // The offer may only lead to an installer when the index itself came over https.
    const bool overHttps = r->url().scheme() == QLatin1String("https");
    const QByteArray body = r->readAll();
    finishReply(r);
    m_changelogUrl = parseChangelogUrl(body);
    const QList<UpdateAsset> assets = parseAssets(body);
    if (assets.isEmpty()) {
        if (mayFallBack()) {
            fallBackToTesting();
            return;
        }
        m_selectedAsset.reset();
        emit updateCheckFailed(tr("JSON vide ou invalide (aucun asset)."));
        return;
    }
    const UpdateAsset newest = newest_of(assets);
    const UpdateAsset chosen = chooseAsset(assets);
    if (!chosen.url.isValid()) {
        if (mayFallBack())
            fallBackToTesting();
        else
            emit updateCheckFailed(tr("Aucun binaire compatible pour cette plateforme."));
        return;
    }
    // Stored before the versions are compared, so selectedAsset() and remoteVersion() are filled
    // even when the result is that no update is available.
    m_selectedAsset = chosen;
    m_remoteVersion = newest.version;
    m_offerOverHttps = overHttps;

    bool update = false;
    if (m_testingFallbackAllowed && m_channel == QLatin1String("STABLE")) {
        const int order = QVersionNumber::compare(newest.version, m_currentVersion);
        // On STABLE, a development build compares the version numbers alone. With an equal number
        // the stable release still counts as an update if the running build has a stamp: 5.2.1
        // with a stamp is offered the stable 5.2.1.
        update = order > 0 || (order == 0 && m_currentDevStamp > 0);
        if (!update) {
            // STABLE has nothing newer, so TESTING is asked before the user is told that there is
            // no update.
            if (!m_testingFallbackDone)
                fallBackToTesting();
            else
                emit noUpdateAvailable(m_currentVersion);
            return;
        }
    } else {
        // Here the stamps count too, so a TESTING build with the same version number can still be
        // an update.
        update = compareBuild(newest.version, newest.devStamp, m_currentVersion,
                              m_currentDevStamp)
                 == 1;
        if (!update) {
            emit noUpdateAvailable(m_currentVersion);
            return;
        }
    }
    // The notes are left empty; the change log address is available from changelogUrl().
    emit updateAvailable(m_currentVersion, newest.version, QString(), chosen.url, chosen.sha256);
}

QList<UpdateAsset> DownloadBinary::fetchChannelAssets(const QUrl &listing, const QString &track,
                                                      const QString &channel, QString *errorText)
{
    const QByteArray body = fetchSync(m_network, indexUrl(listing, track, channel), errorText);
    // An empty list stands for a failed request as well as for an index without records. Without a
    // body, the change log address of the previous index is kept.
    if (body.isEmpty())
        return {};
    m_changelogUrl = parseChangelogUrl(body);
    return parseAssets(body);
}

// Unlike the asynchronous check, this lookup turns to TESTING for any build when STABLE yields no
// records, and it does not compare the result with the installed version. It blocks in local event
// loops until the answers are in.
std::optional<QUrl> DownloadBinary::latestDownloadUrl(QString *sha256Out, QString *channelOut,
                                                      UpdateAsset *assetOut)
{
    const QUrl listing = listingUrl();
    QString error;
    const QByteArray body = fetchSync(m_network, listing, &error);
    if (body.isEmpty()) {
        debug_log(QStringLiteral("[WARN] latestDownloadUrl: listing vide: ") + error);
        return std::nullopt;
    }
    const QString track = pickTrack(sorted_folders(body), majorMinorText(m_currentVersion));
    QString channel = QStringLiteral("STABLE");
    QList<UpdateAsset> assets = fetchChannelAssets(listing, track, channel, &error);
    if (assets.isEmpty()) {
        channel = QStringLiteral("TESTING");
        assets = fetchChannelAssets(listing, track, channel, &error);
    }
    if (assets.isEmpty()) {
        debug_log(QStringLiteral("[WARN] latestDownloadUrl: pas d'assets STABLE/TESTING pour track ")
                  + track);
        return std::nullopt;
    }
    const UpdateAsset newest = newest_of(assets);
    QList<UpdateAsset> candidates;
    for (const UpdateAsset &asset : assets) {
        // Only records of the newest build go to chooseAsset(), so the package returned has the
        // version kept in m_remoteVersion. If that build has no compatible package, the lookup
        // fails rather than return an older one.
        if (asset.version == newest.version && asset.devStamp == newest.devStamp)
            candidates << asset;
    }
    const UpdateAsset chosen = chooseAsset(candidates);
    if (!chosen.url.isValid()) {
        debug_log("[WARN] latestDownloadUrl: aucun binaire compatible");
        return std::nullopt;
    }
    // The selection and the output arguments are written only on success, so after a failed lookup
    // the earlier selection still stands.
    m_selectedAsset = chosen;
    m_remoteVersion = newest.version;
    m_channel = channel;
    m_track = track;
    if (sha256Out)
        *sha256Out = chosen.sha256;
    if (channelOut)
        *channelOut = channel;
    if (assetOut)
        *assetOut = chosen;
    return chosen.url;
}
