// Version rules, package choice, text formats and the readers of listings and package indexes.
#include "maintenance/downloadbinary.h"

#include "core/http_singleton.h"
#include "platform/platform_text.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QVariant>

#include <algorithm>

// Derives version, stamp and LTS number from the texts already stored, so name and id must be set
// before the call. The name "app-2.4.1.DEV202403051230.zip" gives version 2.4.1 and stamp
// 202403051230.
void UpdateAsset::parseVersionInfo()
{
    static const QRegularExpression pattern(QStringLiteral("(\\d+\\.\\d+\\.\\d+)(?:\\.DEV(\\d{12}))?"));
    static const QRegularExpression ltsPattern(QStringLiteral("(\\d{2})LTS"));
    const QRegularExpressionMatch n = pattern.match(name);
    const QRegularExpressionMatch i = pattern.match(id);
    // The name wins over the id, which is consulted for the version only when the name holds none.
    const QRegularExpressionMatch *found = n.hasMatch() ? &n : (i.hasMatch() ? &i : nullptr);
    const QString text = found ? found->captured(0) : QString();
    if (text.isEmpty()) {
        version = QVersionNumber();
        versionText.clear();
        devStamp = -1;
    } else {
        versionText = text;
        version = QVersionNumber::fromString(found->captured(1));
        devStamp = -1;
        bool ok = false;
        // The stamp is looked up separately from the version: a name with "2.4.1" and an id with
        // "2.4.1.DEV202403051230" take the version from the name and the stamp from the id.
        if (n.hasMatch() && !n.captured(2).isEmpty()) {
            const qint64 stamp = n.captured(2).toLongLong(&ok, 10);
            if (ok)
                devStamp = stamp;
        } else if (i.hasMatch() && !i.captured(2).isEmpty()) {
            const qint64 stamp = i.captured(2).toLongLong(&ok, 10);
            if (ok)
                devStamp = stamp;
        }
        isDev = devStamp >= 0;
    }
    // Looks at the name alone: "tool-24LTS.zip" gives 24, and -1 stands for no LTS mark.
    const QRegularExpressionMatch ltsMatch = ltsPattern.match(name);
    lts = ltsMatch.hasMatch() ? ltsMatch.captured(1).toInt() : -1;
}

// Takes one to three leading numbers: "2.4.1.DEV202403051230" gives 2.4.1, and "3" gives 3. Text
// that does not start with a digit goes to Qt unchanged and yields a null version.
QVersionNumber DownloadBinary::parseVersion(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+(?:\\.\\d+){0,2})"));
    const QRegularExpressionMatch match = pattern.match(text);
    return QVersionNumber::fromString(match.hasMatch() ? match.captured(1) : text);
}

// Needs the word DEV and twelve digits, but no version in front. The result -1 means "no stamp",
// the same mark that parseVersionInfo uses.
qint64 DownloadBinary::parseDevStamp(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("DEV(\\d{12})"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const qint64 stamp = match.captured(1).toLongLong(&ok, 10);
    return ok ? stamp : -1;
}

// Orders by version first and by stamp second, and returns exactly -1, 0 or 1, since callers test
// for 1. As a missing stamp is -1, a stamped build ranks above an unstamped one of the same
// version: 2.4.1 with 202403051230 against 2.4.1 with -1 gives 1.
int DownloadBinary::compareBuild(const QVersionNumber &va, qint64 sa, const QVersionNumber &vb,
                                 qint64 sb)
{
    const int order = QVersionNumber::compare(va, vb);
    if (order != 0)
        return order < 0 ? -1 : 1;
    if (sa == sb)
        return 0;
    return sa < sb ? -1 : 1;
}

// Compares as numbers, so "2.9" comes before "2.10", which a plain text comparison would reverse.
// It is a strict order: equal folders give false both ways, as a sort requires.
bool DownloadBinary::versionFolderLess(const QString &a, const QString &b)
{
    return QVersionNumber::compare(QVersionNumber::fromString(a + QStringLiteral(".0")),
                                   QVersionNumber::fromString(b + QStringLiteral(".0")))
           < 0;
}

// 2.4.1 gives "2.4", the same two-part form that parseVersionFolders extracts. A version without a
// minor part gets ".0".
QString DownloadBinary::majorMinorText(const QVersionNumber &v)
{
    return QString::number(v.majorVersion()) + QLatin1Char('.') + QString::number(v.minorVersion());
}

QString DownloadBinary::platformText()
{
    return platform::platform_text();
}

// Rates how well a package fits the way this program was installed. A standalone copy takes zips:
// 3 for a launcher when running from "bin", 2 for a plain zip. An installed copy prefers its own
// package kind with 2, then a plain zip with 1. Everything else gets 0.
int DownloadBinary::assetScore(const UpdateAsset &asset, bool standalone, bool inBin,
                               const QString &packageKind)
{
    const bool zip = asset.suffix == QLatin1String("zip");
    // The installer column: the package kind the program was installed from ("deb", "rpm").
    const bool installer = !standalone && !packageKind.isEmpty() && asset.suffix == packageKind;
    const bool launcher = asset.name.contains(QLatin1String("launcher"), Qt::CaseInsensitive)
                          || asset.id.contains(QLatin1String("launcher"), Qt::CaseInsensitive);
    if (standalone) {
        if (zip)
            return launcher ? (inBin ? 3 : 0) : 2;
        return 0;
    }
    if (installer)
        return 2;
    if (zip && !launcher)
        return 1;
    return 0;
}

// Filters by platform first, then takes the highest score and, among equal scores, the newest
// build. An older package of a better kind therefore beats a newer one of a lesser kind.
UpdateAsset DownloadBinary::chooseAsset(const QList<UpdateAsset> &assets) const
{
    const QString platform = platformText();
    QList<UpdateAsset> candidates;
    for (const UpdateAsset &asset : assets) {
        if (asset.arch.compare(platform, Qt::CaseInsensitive) == 0)
            candidates << asset;
    }
    // The caller receives an empty asset and has to recognise it, for instance by its invalid URL.
    if (candidates.isEmpty())
        return UpdateAsset();
    const Http_singleton *state = Http_singleton::instance();
    const bool standalone = state->is_standalone();
    const QString kind = state->get_package_kind();
    const bool inBin = QDir(QCoreApplication::applicationDirPath())
                           .dirName()
                           .compare(QLatin1String("bin"), Qt::CaseInsensitive)
                       == 0;
    // Starts with the first candidate whatever its score, so a record rated 0 is still returned
    // when nothing better exists. The pointer stays valid because the list is not changed any
    // more.
    const UpdateAsset *best = &candidates.first();
    int bestScore = assetScore(*best, standalone, inBin, kind);
    for (const UpdateAsset &candidate : candidates) {
        const int score = assetScore(candidate, standalone, inBin, kind);
        if (score > bestScore
            || (score == bestScore
                && compareBuild(candidate.version, candidate.devStamp, best->version,
                                best->devStamp)
                       == 1)) {
            best = &candidate;
            bestScore = score;
        }
    }
    return *best;
}

QString DownloadBinary::formatSize(qint64 bytes)
{
    static const char *const units[] = {"octets", "Ko", "Mo", "Go", "To"};
    double x = double(bytes);
    int unit = 0;
    // Stops at the last unit, so larger values stay in "To" and the index cannot leave the table.
    while (x >= 1024.0 && unit < 4) {
        x /= 1024.0;
        ++unit;
    }
    // About three significant digits: 1536 bytes give "1.50 Ko", 25 MiB give "25.0 Mo", and plain
    // bytes have no decimals.
    int decimals = 0;
    if (unit > 0)
        decimals = x < 10.0 ? 2 : (x < 100.0 ? 1 : 0);
    return QString::number(x, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString DownloadBinary::formatDevStamp(qint64 stamp)
{
    const QString text = QString::number(stamp);
    // 202403051230 becomes "2024-03-05 12:30". Digits that form no date, such as month 13, are
    // shown as they are.
    const QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyyMMddhhmm"));
    if (date.isValid())
        return QLocale().toString(date, QStringLiteral("yyyy-MM-dd HH:mm"));
    return text;
}

// 65 seconds give "1:05" and 3725 give "1:02:05". Hours appear only when needed, and minutes are
// padded only behind them. Negative input counts as zero.
QString DownloadBinary::formatDuration(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds / 60) % 60;
    const qint64 s = seconds % 60;
    const QString ss = QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
    if (h > 0)
        return QString::number(h) + QLatin1Char(':')
               + QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')) + QLatin1Char(':') + ss;
    return QString::number(m) + QLatin1Char(':') + ss;
}

// Reads folder names such as "2.4/" from links, from visible text and from the Key elements of XML
// listings. A link whose text repeats its target yields the folder twice, and the results are
// grouped by pattern, not sorted.
QStringList DownloadBinary::parseVersionFolders(const QByteArray &listing)
{
    static const QRegularExpression link(QStringLiteral("href=['\"](\\d+\\.\\d+)/['\"]"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression text(QStringLiteral(">(\\d+\\.\\d+)/<"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression key(QStringLiteral("<Key>(\\d+\\.\\d+)/</Key>"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression folder(QStringLiteral("^\\d+\\.\\d+$"));
    const QString decoded = QString::fromUtf8(listing);
    QStringList found;
    for (const QRegularExpression *expression : {&link, &text, &key}) {
        QRegularExpressionMatchIterator it = expression->globalMatch(decoded);
        while (it.hasNext())
            found << it.next().captured(1);
    }
    QStringList folders;
    for (const QString &entry : found) {
        if (folder.match(entry).hasMatch())
            folders << entry;
    }
    return folders;
}

// Picks the wanted track if it exists, otherwise the highest one below it. With 2.1, 2.3 and 3.0,
// a wish for 2.5 gives 2.3.
QString DownloadBinary::pickTrack(const QStringList &folders, const QString &wanted)
{
    if (folders.isEmpty())
        return wanted;
    if (folders.contains(wanted, Qt::CaseSensitive))
        return wanted;
    const QVersionNumber limit = QVersionNumber::fromString(wanted + QStringLiteral(".0"));
    const QString *best = nullptr;
    QVersionNumber bestVersion;
    for (const QString &folder : folders) {
        const QVersionNumber version = QVersionNumber::fromString(folder + QStringLiteral(".0"));
        if (QVersionNumber::compare(version, limit) > 0)
            continue;
        if (!best || QVersionNumber::compare(version, bestVersion) > 0) {
            best = &folder;
            bestVersion = version;
        }
    }
    // If all folders lie above the wanted one, the last in list order is taken, so the order the
    // caller supplies matters here. Without folders the wish itself was returned above.
    return best ? *best : folders.last();
}

namespace {

// Numbers, null and missing keys all give an empty string, so callers need one test only.
QString string_of(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// "Setup.ZIP" gives "zip" and "a.tar.gz" gives "gz". The lower case matters because assetScore
// compares suffixes exactly.
QString suffix_of(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

} // namespace

// Accepts two shapes: an array of package records, or one object describing a single release.
// Malformed JSON is neither and gives an empty list.
QList<UpdateAsset> DownloadBinary::parseAssets(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    QList<UpdateAsset> assets;
    if (document.isArray()) {
        const QJsonArray array = document.array();
        for (const QJsonValue &element : array) {
            if (!element.isObject())
                continue;
            const QJsonObject object = element.toObject();
            UpdateAsset asset;
            asset.name = string_of(object, "name");
            asset.url = QUrl(string_of(object, "url"), QUrl::TolerantMode);
            // Going through a variant accepts the size as a number or as numeric text; a missing
            // value becomes 0.
            asset.size = object.value(QLatin1String("size")).toVariant().toLongLong();
            asset.arch = string_of(object, "arch");
            asset.sha256 = string_of(object, "sha256");
            asset.id = string_of(object, "id");
            asset.id_sha256 = string_of(object, "id_sha256");
            asset.suffix = suffix_of(asset.name);
            // Must follow the assignments of name and id, which it searches.
            asset.parseVersionInfo();
            if (asset.url.isValid())
                assets << asset;
        }
    } else if (document.isObject()) {
        // In this shape the version and stamp come from the "version" field, not from the file
        // name. The record is appended even when its URL is invalid, and it carries no platform.
        const QJsonObject object = document.object();
        UpdateAsset asset;
        asset.name = string_of(object, "name");
        asset.url = QUrl(string_of(object, "url"), QUrl::TolerantMode);
        asset.sha256 = string_of(object, "sha256");
        // Without a name, the suffix is taken from the decoded URL path, which leaves out a query
        // string.
        asset.suffix = suffix_of(asset.name.isEmpty() ? asset.url.path(QUrl::FullyDecoded)
                                                      : asset.name);
        asset.versionText = string_of(object, "version");
        asset.version = parseVersion(asset.versionText);
        asset.devStamp = parseDevStamp(asset.versionText);
        assets << asset;
    }
    return assets;
}

// Returns the first entry that is marked as changelog by type or by name and has a valid URL. A
// matching entry without one does not end the search. An empty URL means no changelog.
QUrl DownloadBinary::parseChangelogUrl(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray())
        return QUrl();
    const QJsonArray array = document.array();
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            continue;
        const QJsonObject object = element.toObject();
        const QString type = object.value(QLatin1String("type")).toString();
        const QString name = object.value(QLatin1String("name")).toString();
        if (type.compare(QLatin1String("changelog"), Qt::CaseInsensitive) == 0
            || name.compare(QLatin1String("CHANGELOG.md"), Qt::CaseInsensitive) == 0) {
            const QUrl url(object.value(QLatin1String("url")).toString(), QUrl::TolerantMode);
            if (url.isValid())
                return url;
        }
    }
    return QUrl();
}

// Builds five hex digits of the MD5, an underscore and the name. Spaces are removed before
// hashing, so "My App" and "MyApp" lead to the same folder, while a change of case leads to
// another.
QString DownloadBinary::appFolderName(const QString &key)
{
    QString name = key;
    name.remove(QLatin1Char(' '));
    const QByteArray digest =
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5).toHex();
    return QString::fromLatin1(digest.left(5)) + QLatin1Char('_') + name;
}
