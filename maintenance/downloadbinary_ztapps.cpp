// The ztapps interface: signed form posts to an application-store endpoint.
#include "maintenance/downloadbinary.h"

#include "core/buildsettings.h"
#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/masking.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QVariant>

namespace {

// Passed to postZtapps for each listing attempt. listZtappsAssets may post twice, first for
// TESTING and then for STABLE, so this limit can apply twice in one call.
constexpr int kListTimeoutMs = 2000;
constexpr int kSingleTimeoutMs = 15000;

// Accepts only non-empty text made of ASCII digits: "0" and "12" pass, while "", "-1", "1a" and
// "ztreturncode" fail. packages_of relies on this to tell the package entries from the other
// fields of an answer.
bool is_digit_key(const QString &key)
{
    if (key.isEmpty())
        return false;
    for (const QChar c : key) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Text after the last dot, lower-cased and without the dot: "tool.TAR.GZ" gives "gz". Both "setup"
// and "setup." give an empty string.
QString suffix_of(const QString &text)
{
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : text.mid(dot + 1).toLower();
}

// Only JSON strings are read. A missing key, a null or a number all come back as an empty string,
// so {"id": 12} yields "" and not "12".
QString text_of(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// One package object of an answer.
UpdateAsset asset_from(const QJsonObject &object, QString *link)
{
    UpdateAsset asset;
    asset.name = text_of(object, "name");
    asset.url = QUrl(text_of(object, "url"));
    // Going through QVariant accepts the size both as a number and as numeric text: 1234 and
    // "1234" give the same result. A missing or unreadable size becomes 0.
    asset.size = object.value(QLatin1String("size")).toVariant().toLongLong();
    asset.arch = text_of(object, "arch");
    asset.sha256 = text_of(object, "sha256");
    asset.id = text_of(object, "id");
    asset.id_sha256 = text_of(object, "id_sha256");
    // The name decides the suffix. With an empty name the URL's path is used, which leaves the
    // query out, so ".../a.exe?v=1.2" still gives "exe".
    asset.suffix = suffix_of(asset.name.isEmpty() ? asset.url.path(QUrl::FullyDecoded)
                                                  : asset.name);
    // Called once the text fields are filled. Nothing else in this function sets version or
    // devStamp, the two values ztappsDownloadUrl compares to find the newest build.
    asset.parseVersionInfo();
    *link = text_of(object, "download_link");
    return asset;
}

// The packages of an answer in the order a JSON object yields its keys (as text).
QList<QPair<UpdateAsset, QString>> packages_of(const QJsonObject &answer)
{
    QList<QPair<UpdateAsset, QString>> packages;
    // Keys sort as text, so "1", "2" and "10" are visited as "1", "10", "2". The order matters to
    // the callers: it is the order of the listed URLs, and it decides which of two equal builds
    // comes first.
    for (auto it = answer.begin(); it != answer.end(); ++it) {
        if (!is_digit_key(it.key()) || !it.value().isObject())
            continue;
        QString link;
        const UpdateAsset asset = asset_from(it.value().toObject(), &link);
        packages.append({asset, link});
    }
    return packages;
}

// A missing or non-numeric code counts as success.
int return_code(const QJsonObject &answer)
{
    // Only a whole JSON number can signal failure: 3 gives 3, while the text "3" and the number
    // 1.5 both give 0.
    const QJsonValue value = answer.value(QLatin1String("ztreturncode"));
    return value.isDouble() ? value.toInt() : 0;
}

QUrl server_base(const QUrl &url)
{
    QUrl base = url;
    base.setPath(QString());
    base.setQuery(QString());
    base.setFragment(QString());
    return base;
}

bool same_origin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
           && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
                  == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// The token signs requests to the endpoint that listed the package; another server never
// receives it.
QUrl with_endpoint_token(const QUrl &candidate, const QUrl &endpoint, const QString &token)
{
    return same_origin(candidate, endpoint) ? DownloadBinary::withToken(candidate, token)
                                            : candidate;
}

} // namespace

// Hex SHA-256 of the key followed by the three values. A token fits only the stage it was made
// for, so a change of stage needs a new one, as in the second attempt of listZtappsAssets.
QString DownloadBinary::ztappsToken(const QString &appId, const QString &appVersion,
                                    const QString &stage)
{
    // The key text is a constant of the build; it is never sent or logged.
    static const QByteArray key = buildsettings::ztapps_key_text();
    // The parts are joined without separators: "app", "1.2" and "STABLE" contribute "app1.2STABLE"
    // after the key. Changing their order or format changes the token.
    const QByteArray text = key + (appId + appVersion + stage).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

// Adds the token to whatever query the URL already has. A URL that brings its own token item is
// returned unchanged, so applying this twice does not add a second one.
QUrl DownloadBinary::withToken(const QUrl &url, const QString &token)
{
    QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("token")))
        return url;
    query.addQueryItem(QStringLiteral("token"), token);
    QUrl out = url;
    out.setQuery(query);
    return out;
}

// A development stamp above zero selects TESTING; zero or less selects STABLE. The text goes into
// the request as app_stage and also into the token, so both must come from the same call.
QString DownloadBinary::stage() const
{
    return m_currentDevStamp > 0 ? QStringLiteral("TESTING") : QStringLiteral("STABLE");
}

namespace {

// The request URL carries the endpoint's own query and the four items; the body is the same
// query, fully encoded.
QUrl ztapps_request_url(const QUrl &url, const QString &appId, const QString &appVersion,
                        const QString &stage, const QString &token, QByteArray *body)
{
    // Starting from the URL's own query keeps the endpoint's items in front of the four added
    // here. The id, version and stage must be the values the token was computed from, or the
    // signature does not describe the request.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("app_id"), appId);
    query.addQueryItem(QStringLiteral("app_version"), appVersion);
    query.addQueryItem(QStringLiteral("app_stage"), stage);
    query.addQueryItem(QStringLiteral("token"), token);
    QUrl request = url;
    request.setQuery(query);
    *body = query.query(QUrl::FullyEncoded).toUtf8();
    return request;
}

} // namespace

// Posts the form and blocks in waitForReply until the reply is done. Success is told by an empty
// errorText, not by the returned bytes, since a failed request and an empty answer both return
// nothing. errorText must not be null; redirect may be, and it stays untouched on failure.
QByteArray DownloadBinary::postZtapps(const QUrl &requestUrl, const QByteArray &body,
                                      int timeoutMs, QString *errorText, QUrl *redirect)
{
    QNetworkRequest request = updateRequest(requestUrl, m_currentVersionText, timeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = m_network->post(request, body);
    waitForReply(reply);
    QByteArray answer;
    // Qt reports HTTP statuses such as 404 or 500 as errors too, so the body of such a reply is
    // dropped and only the error text reaches the caller.
    if (reply->error() != QNetworkReply::NoError) {
        *errorText = reply->errorString();
    } else {
        errorText->clear();
        answer = reply->readAll();
        if (redirect)
            *redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    }
    reply->deleteLater();
    return answer;
}

// One listing attempt for one stage. On success assets, links and urls have equal length and the
// same index means the same package. Returns false for a network error, an empty or non-object
// answer, a non-zero return code, or when no package is left after filtering. The token is set in
// every case.
bool DownloadBinary::postZtappsList(const QString &appId, const QString &appVersion,
                                    const QUrl &url, bool platformOnly, const QString &stage,
                                    QList<UpdateAsset> *assets, QStringList *links,
                                    QList<QUrl> *urls, QString *token)
{
    // Clearing first lets the caller pass the same lists to a second attempt without mixing the
    // results of two stages.
    assets->clear();
    links->clear();
    urls->clear();
    *token = ztappsToken(appId, appVersion, stage);
    QByteArray body;
    const QUrl requestUrl = ztapps_request_url(url, appId, appVersion, stage, *token, &body);
    // The URL and the body both contain the token, so the whole line goes through mask_secrets.
    debug_log(mask_secrets(QStringLiteral("[INFO] Download Binary :: ztapps list :: send POST %1 :: %2 -- %3")
                               .arg(stage, requestUrl.toString(), QString::fromUtf8(body))));
    QString error;
    // No redirect is requested here. A redirect reply without a body therefore ends in the
    // empty-body branch below and counts as a failed listing.
    const QByteArray answer = postZtapps(requestUrl, body, kListTimeoutMs, &error, nullptr);
    debug_log(mask_secrets(QStringLiteral("[INFO] Download Binary :: ztapps list :: POST %1 :: body %2")
                               .arg(stage, QString::fromUtf8(answer))));
    if (!error.isEmpty()) {
        debug_log(QStringLiteral("[WARN] Download Binary :: ztapps list :: POST %1 :: error %2")
                      .arg(stage, mask_secrets(error)));
        return false;
    }
    if (answer.isEmpty()) {
        debug_log(QStringLiteral("[WARN] Download Binary :: ztapps list :: POST %1 :: empty body")
                      .arg(stage));
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    if (!document.isObject()) {
        debug_log(QStringLiteral("[WARN] Download Binary :: ztapps list :: POST %1 :: invalid JSON")
                      .arg(stage));
        return false;
    }
    const QJsonObject object = document.object();
    if (return_code(object) != 0) {
        debug_log(
            QStringLiteral("[WARN] Download Binary :: ztapps list :: POST %1 :: ztreturncode != 0")
                .arg(stage));
        return false;
    }
    // An empty platform turns the filter off. With a platform set, the arch must match apart from
    // case, so a package without an arch is left out.
    const QString platform = platformOnly ? platformText() : QString();
    for (const auto &package : packages_of(object)) {
        if (!platform.isEmpty()
            && package.first.arch.compare(platform, Qt::CaseInsensitive) != 0)
            continue;
        assets->append(package.first);
        links->append(package.second);
        urls->append(package.first.url);
    }
    // An answer with packages but none for this platform is also a failure, which lets a TESTING
    // run go on to STABLE.
    return !assets->isEmpty();
}

// QUrl::fromUserInput completes loosely written text, for example by adding a scheme to
// "example.org/list", before the QUrl overload does the work.
std::optional<QList<QUrl>> DownloadBinary::listZtappsAssets(const QString &url,
                                                            QList<UpdateAsset> *assetsOut,
                                                            bool platformOnly,
                                                            QList<ZtappsPackage> *packagesOut)
{
    return listZtappsAssets(QUrl::fromUserInput(url), assetsOut, platformOnly, packagesOut);
}

// Lists the packages and turns them into distinct download URLs. The returned list and packagesOut
// match index by index, while assetsOut can be longer because it also holds packages whose URL was
// unusable or a duplicate. Returns nullopt when the listing fails or no URL remains.
std::optional<QList<QUrl>> DownloadBinary::listZtappsAssets(const QUrl &url,
                                                            QList<UpdateAsset> *assetsOut,
                                                            bool platformOnly,
                                                            QList<ZtappsPackage> *packagesOut)
{
    if (packagesOut)
        packagesOut->clear();
    const QString appId = appFolderName(applicationKey());
    const QString appVersion = majorMinorText(m_currentVersion);
    QString runStage = stage();
    QList<UpdateAsset> assets;
    QStringList links;
    QList<QUrl> urls;
    QString token;
    bool ok = postZtappsList(appId, appVersion, url, platformOnly, runStage, &assets, &links,
                             &urls, &token);
    // Only a TESTING run gets a second attempt. postZtappsList overwrites token, so the links
    // below are signed for the stage that actually answered.
    if (!ok && runStage == QLatin1String("TESTING")) {
        runStage = QStringLiteral("STABLE");
        ok = postZtappsList(appId, appVersion, url, platformOnly, runStage, &assets, &links,
                            &urls, &token);
    }
    if (!ok)
        return std::nullopt;
    const QUrl base = server_base(url);
    QList<QUrl> result;
    QStringList seen;
    for (qsizetype i = 0; i < assets.size(); ++i) {
        QUrl candidate;
        if (!links.at(i).isEmpty())
            candidate = base.resolved(QUrl(links.at(i)));
        // Reached with an invalid candidate when the package has no download_link or the link
        // cannot be parsed. The package's own url then takes its place.
        if (!candidate.isValid())
            candidate = urls.at(i);
        // The fallback url is not resolved against the server, so a relative one has no scheme and
        // is skipped.
        if (!candidate.isValid() || candidate.scheme().isEmpty())
            continue;
        candidate = with_endpoint_token(candidate, url, token);
        const QString text = candidate.toString(QUrl::FullyEncoded);
        // Duplicates are compared after signing. For token T, "a?x=1" and "a?x=1&token=T" on the
        // endpoint's server become the same text, and only the first is kept.
        if (seen.contains(text))
            continue;
        seen << text;
        result << candidate;
        if (packagesOut)
            packagesOut->append({candidate, assets.at(i)});
    }
    // Filled before the check for an empty result, so a caller can receive assets together with
    // nullopt. A failed listing returns earlier and leaves assetsOut untouched.
    if (assetsOut)
        *assetsOut = assets;
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

std::optional<QUrl> DownloadBinary::ztappsDownloadUrl(const QString &url, UpdateAsset *assetOut)
{
    debug_log(QStringLiteral("[INFO] Download Binary :: ztapps url : %1").arg(mask_secrets(url)));
    return ztappsDownloadUrl(QUrl::fromUserInput(url), assetOut);
}

// Asks for one download and accepts three kinds of answer, in this order: a redirect, a bare URL
// as text, or a JSON object of packages. Unlike the listing, it posts for the current stage only.
// assetOut is filled only on the JSON route, as the other two carry no package data.
std::optional<QUrl> DownloadBinary::ztappsDownloadUrl(const QUrl &url, UpdateAsset *assetOut)
{
    const QString appId = appFolderName(applicationKey());
    const QString appVersion = majorMinorText(m_currentVersion);
    const QString runStage = stage();
    const QString token = ztappsToken(appId, appVersion, runStage);
    QByteArray body;
    const QUrl requestUrl = ztapps_request_url(url, appId, appVersion, runStage, token, &body);
    QString error;
    QUrl redirect;
    const QByteArray answer = postZtapps(requestUrl, body, kSingleTimeoutMs, &error, &redirect);
    if (!error.isEmpty()) {
        debug_log(QStringLiteral("[WARN] Download Binary :: ztapps POST :: error %1")
                      .arg(mask_secrets(error)));
        return std::nullopt;
    }
    if (redirect.isValid()) {
        // A redirect may be relative, such as "/files/a.exe", so it is resolved against the
        // request URL. This comes before the empty-body check because a redirect often has no
        // body.
        const QUrl target = requestUrl.resolved(redirect);
        if (target.isValid())
            return target;
    }
    if (answer.isEmpty()) {
        debug_log("[WARN] Download Binary :: ztapps POST :: pas d'URL dans la réponse");
        return std::nullopt;
    }
    debug_log(mask_secrets(QStringLiteral("[INFO] Download Binary :: ztapps POST :: return body : %1")
                               .arg(QString::fromUtf8(answer))));
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    if (!document.isObject()) {
        // Trimming removes a trailing line break. The scheme test is needed because QUrl also
        // accepts plain words as a relative path.
        const QUrl bare(QString::fromUtf8(answer).trimmed());
        if (bare.isValid() && !bare.scheme().isEmpty())
            return with_endpoint_token(bare, url, token);
        debug_log("[WARN] Download Binary :: ztapps POST :: pas d'URL dans la réponse");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const int code = return_code(object);
    if (code != 0) {
        debug_log(QStringLiteral("[WARN] Download Binary :: ztapps POST :: ztreturncode=%1")
                      .arg(code));
        return std::nullopt;
    }
    const QList<QPair<UpdateAsset, QString>> pairs = packages_of(object);
    if (pairs.isEmpty()) {
        debug_log("[WARN] Download Binary :: ztapps POST :: aucun asset dans la réponse JSON");
        return std::nullopt;
    }
    // newest, candidates and chosenPair all point into pairs, so pairs must stay unchanged until
    // the function returns.
    const QPair<UpdateAsset, QString> *newest = &pairs.first();
    for (const auto &pair : pairs) {
        // Only a result of 1 replaces newest, so among equal builds the first in key order stays.
        if (compareBuild(pair.first.version, pair.first.devStamp, newest->first.version,
                         newest->first.devStamp)
            == 1)
            newest = &pair;
    }
    // One build can come as several packages, for instance one for each arch. All that share the
    // newest version and stamp are gathered; newest matches itself, so the list is never empty.
    QList<const QPair<UpdateAsset, QString> *> candidates;
    for (const auto &pair : pairs) {
        if (pair.first.version == newest->first.version
            && pair.first.devStamp == newest->first.devStamp)
            candidates << &pair;
    }
    const QPair<UpdateAsset, QString> *chosenPair = nullptr;
    if (candidates.size() == 1) {
        chosenPair = candidates.first();
    } else {
        QList<UpdateAsset> assets;
        for (const auto *pair : candidates)
            assets << pair->first;
        // chooseAsset returns an asset without its download link. The loop below finds the pair it
        // came from by version, stamp, name and id.
        const UpdateAsset chosen = chooseAsset(assets);
        for (const auto *pair : candidates) {
            if (pair->first.version == chosen.version && pair->first.devStamp == chosen.devStamp
                && pair->first.name == chosen.name && pair->first.id == chosen.id) {
                chosenPair = pair;
                break;
            }
        }
        // When the choice matches none of the newest packages, the search widens to the whole
        // answer, older builds included.
        if (!chosenPair) {
            QList<UpdateAsset> all;
            for (const auto &pair : pairs)
                all << pair.first;
            const UpdateAsset any = chooseAsset(all);
            for (const auto &pair : pairs) {
                // An empty id or name never counts as a match. If the chosen asset has neither,
                // chosenPair stays null and the function returns nullopt.
                if ((!any.id.isEmpty() && pair.first.id == any.id)
                    || (!any.name.isEmpty() && pair.first.name == any.name)) {
                    chosenPair = &pair;
                    break;
                }
            }
        }
    }
    if (!chosenPair) {
        debug_log("[WARN] Download Binary :: ztapps POST :: aucun binaire compatible");
        return std::nullopt;
    }
    // The download_link has priority and may be relative to the server's root. If it is empty or
    // does not resolve to a valid URL, the package's url is tried next.
    if (!chosenPair->second.isEmpty()) {
        const QUrl resolved = server_base(requestUrl).resolved(QUrl(chosenPair->second));
        if (resolved.isValid()) {
            const QUrl final = with_endpoint_token(resolved, url, token);
            debug_log(mask_secrets(
                QStringLiteral("[INFO] Download Binary :: ztapps POST :: return final :: %1")
                    .arg(final.toString())));
            if (assetOut)
                *assetOut = chosenPair->first;
            return final;
        }
    }
    if (chosenPair->first.url.isValid()) {
        const QUrl direct = with_endpoint_token(chosenPair->first.url, url, token);
        debug_log(mask_secrets(
            QStringLiteral("[INFO] Download Binary :: ztapps POST :: return direct :: %1")
                .arg(direct.toString())));
        if (assetOut)
            *assetOut = chosenPair->first;
        return direct;
    }
    debug_log("[WARN] Download Binary :: ztapps POST :: pas d'URL exploitable pour l'asset choisi");
    return std::nullopt;
}
