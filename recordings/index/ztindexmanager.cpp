/*
 * Turns one day folder into a JSON index of its media files and reads that index back.
 * background_generation checks the folder name, sorts the files found one level down into lists,
 * rebuilds index.ztnfo and has the JSON written with a fingerprint of the tree. The index lies
 * beside the day folder under .ztindex, at a place that the writer and the readers derive through
 * split_day_folder. Because the index holds absolute paths, get_value_from_indexfile maps them to
 * the folder's present place and saves the index again when that changed an entry.
 */
#include "recordings/index/ztindexmanager.h"

#include "core/debug_log.h"
#include "recordings/index/indexpaths.h"
#include "recordings/index/ztdirectorysnapshot.h"
#include "recordings/ztfile.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace {

void log(const QString &text)
{
    debug_log(text);
}

// Orders by name here, so the result does not depend on the order of the directory on disk. With a
// case-insensitive compare, two names that differ only in case have no fixed order between them.
QFileInfoList sorted_subfolders(const QString &path, Qt::CaseSensitivity cs)
{
    QFileInfoList dirs =
        QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(dirs.begin(), dirs.end(), [cs](const QFileInfo &a, const QFileInfo &b) {
        return a.fileName().compare(b.fileName(), cs) < 0;
    });
    return dirs;
}

bool is_calendar_date(const QString &name)
{
    // The day of the month is checked as well: 2023-02-29 has the right shape but is refused.
    return name.size() == 10 &&
           QDate::fromString(name, QStringLiteral("yyyy-MM-dd")).isValid();
}

// Stores absolute paths, which is why an index read after its folder has moved needs its entries
// rebased.
QJsonArray paths_of(const QFileInfoList &list)
{
    QJsonArray array;
    for (const QFileInfo &info : list)
        array.append(info.absoluteFilePath());
    return array;
}

// A recording counts only with its seek file next to it, both longer than zero bytes.
// completeBaseName cuts just the last suffix, so cam.01.ztvideo needs cam.01.ztseek.
bool has_nonempty_partner(const QFileInfo &file, const QString &suffix)
{
    const QFileInfo partner(file.absolutePath() + QLatin1Char('/') + file.completeBaseName() +
                            suffix);
    return partner.isFile() && partner.size() > 0 && file.size() > 0;
}

bool looks_absolute(const QString &entry, const QString &normalised)
{
    if (!QDir::isRelativePath(entry))
        return true;
    if (normalised.size() >= 3 && normalised.at(0).isLetter() &&
        normalised.at(1) == QLatin1Char(':') && normalised.at(2) == QLatin1Char('/'))
        return true;
    return normalised.startsWith(QLatin1String("//"));
}

} // namespace

ZTIndexManager::ZTIndexManager(QObject *parent) : QObject(parent) {}

ZTIndexManager::~ZTIndexManager() = default;

// Sends either success or errorOccurred and then finished. finished must stay last, since the
// controller has this object deleted on it.
void ZTIndexManager::background_generation(QString root_directory)
{
    QString path = root_directory;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // Both patterns are searched anywhere in the path, so there may be folders above. A path with
    // orvane_0a1b-2c3d-4e5f-6789/2024-05-01 matches both; without the date part it matches only
    // the first.
    const QRegularExpression rootPattern(
        QStringLiteral("orvane_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression dayPattern(
        QStringLiteral("orvane_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}/\\d{4}-\\d{2}-\\d{2}"),
        QRegularExpression::CaseInsensitiveOption);

    bool ok = false;
    QString error;
    if (!rootPattern.match(path).hasMatch()) {
        log(QStringLiteral("[WARN] ZTIndex Manager :: failed to start background generation in :: ") +
            path);
        error = QStringLiteral("Le dossier ") + path + QStringLiteral(" n'est pas un dossier orvane.");
    } else if (dayPattern.match(path).hasMatch()) {
        log(QStringLiteral("[INFO] ZTIndex Manager :: start background generation in :: ") + path);
        QElapsedTimer clock;
        clock.start();
        QFileInfoList videos, alarms, tags, audios, previews, cameras;
        parse_informations_with_multiple_directory(path, &videos, &alarms, &tags, &audios,
                                                   &previews, &cameras);
        // Runs before create_ztindexfile, so the fingerprint taken there is computed after
        // index.ztnfo has been written. It also runs for a day without videos.
        regenerate_ztnfo_index_with_filelist(path, cameras);
        if (!videos.isEmpty()) {
            if (create_ztindexfile(path, videos, alarms, tags, audios, previews)) {
                const double elapsed = double(clock.nsecsElapsed()) / 1e6;
                log(QStringLiteral("[INFO] ZTIndex Manager :: background generation :: regenerated "
                                   "index for ") +
                    path + QStringLiteral(" in ") + QString::number(elapsed, 'g', 6) +
                    QStringLiteral(" ms"));
                ok = true;
            } else {
                // A stale index must never pass for a rebuilt one.
                error = QStringLiteral("L'index du dossier ") + path +
                        QStringLiteral(" n'a pas pu être écrit.");
            }
        } else {
            log(QStringLiteral("[WARN] ZTIndex Manager :: background generation :: no video data "
                               "found in ") +
                path);
            error = QStringLiteral("Aucun enregistrement trouvé dans le dossier ") + path;
        }
    } else {
        log(QStringLiteral("[INFO] ZTIndex Manager :: base orvane directory :: ") + path);
        // For the folder above the days nothing is built, and the call still counts as a success.
        ok = true;
    }

    if (ok) {
        emit success();
    } else if (!error.isEmpty()) {
        log(QStringLiteral("[INFO] ZTIndex Manager :: error Occurred :: ") + error);
        emit errorOccurred(error);
    }
    emit finished();
}

// Adds to the lists and leaves what they already hold. On a null list, an empty path or a missing
// folder it returns with the lists untouched, which background_generation then sees as a day
// without videos.
void ZTIndexManager::parse_informations_with_multiple_directory(
    const QString &path, QFileInfoList *videos, QFileInfoList *alarms, QFileInfoList *tags,
    QFileInfoList *audios, QFileInfoList *previews, QFileInfoList *cameras)
{
    if (!videos || !alarms || !tags || !audios || !previews || !cameras) {
        log("[ERROR] ZTIndex Manager :: parse_informations_with_multiple_directory :: null output "
            "list");
        return;
    }
    if (path.isEmpty()) {
        log("[WARN] ZTIndex Manager :: parse_informations_with_multiple_directory :: empty root");
        return;
    }
    if (!QFileInfo(path).isDir()) {
        log(QStringLiteral("[WARN] ZTIndex Manager :: parse_informations_with_multiple_directory :: "
                           "root not found: ") +
            path);
        return;
    }
    // Files are taken from direct subfolders only; those in the day folder itself, such as
    // index.ztnfo, and those deeper down are left out.
    const QFileInfoList dirs = sorted_subfolders(path, Qt::CaseSensitive);
    log(QStringLiteral("[INFO] ZTIndex Manager :: videolist with multiple directory :: dir list "
                       "count : ") +
        QString::number(dirs.size()));

    static const QStringList patterns = {QStringLiteral("*.ztvideo"), QStringLiteral("*.ztaudio"),
                                         QStringLiteral("*.jpg"), QStringLiteral("*.zttag"),
                                         QStringLiteral("*.ztnfo")};
    QFileInfoList v, al, t, au, p, c;
    for (const QFileInfo &dir : dirs) {
        QFileInfoList files = QDir(dir.absoluteFilePath()).entryInfoList(patterns, QDir::Files,
                                                                         QDir::NoSort);
        std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
            return a.fileName() < b.fileName();
        });
        for (const QFileInfo &file : files) {
            const QString name = file.fileName();
            // QDir name filters ignore case by default, so A.JPG gets this far; lower-casing lets
            // one comparison per type do.
            const QString suffix = file.suffix().toLower();
            if (suffix == QLatin1String("ztvideo")) {
                if (has_nonempty_partner(file, QStringLiteral(".ztseek")))
                    v.append(file);
            } else if (suffix == QLatin1String("ztaudio")) {
                if (has_nonempty_partner(file, QStringLiteral(".ztaudioseek")))
                    au.append(file);
            } else if (suffix == QLatin1String("jpg")) {
                // The preview names must be tested first, because the remaining jpg files are
                // taken as alarms: x_preview.jpg goes to the previews, x.jpg to the alarms.
                if (name.endsWith(QLatin1String("_preview.jpg"), Qt::CaseInsensitive) ||
                    name.endsWith(QLatin1String("_videopreview.jpg"), Qt::CaseInsensitive))
                    p.append(file);
                else
                    al.append(file);
            } else if (suffix == QLatin1String("zttag")) {
                t.append(file);
            } else if (suffix == QLatin1String("ztnfo")) {
                c.append(file);
            }
        }
    }
    videos->append(v);
    alarms->append(al);
    tags->append(t);
    audios->append(au);
    previews->append(p);
    cameras->append(c);
}

// Each parse call is given the map returned by the one before, so results can build up across the
// files.
void ZTIndexManager::regenerate_ztnfo_index_with_filelist(const QString &path,
                                                          const QFileInfoList &cameras)
{
    QHash<int, QString> map;
    for (const QFileInfo &file : cameras) {
        log(QStringLiteral("[INFO] ZTIndex Manager :: regenerate ztnfo index with filelist :: "
                           "ztnfo path ") +
            file.absoluteFilePath());
        map = ZTFile::check_and_parse_nfo_file(file.absoluteFilePath(), map);
    }
    // The legacy reader is tried only when the first pass left the map empty; a single entry from
    // that pass is enough to skip it for all files.
    if (map.isEmpty()) {
        for (const QFileInfo &file : cameras)
            map = ZTFile::parse_legacy_nfo_file(file.absoluteFilePath(), map);
    }
    // An empty map writes nothing, so an existing index.ztnfo stays as it is.
    if (!map.isEmpty()) {
        QString folder = path;
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        ZTFile::create_ztnfo_index_file(folder + QStringLiteral("index.ztnfo"), map);
    }
}

bool ZTIndexManager::create_ztindexfile(const QString &path, const QFileInfoList &videos,
                                        const QFileInfoList &alarms, const QFileInfoList &tags,
                                        const QFileInfoList &audios,
                                        const QFileInfoList &previews)
{
    QJsonArray dates;
    if (QFileInfo(path).isDir()) {
        for (const QFileInfo &dir : sorted_subfolders(path, Qt::CaseInsensitive)) {
            // Folders without a date name are passed over, so a day that holds just camera folders
            // gives an empty array.
            if (is_calendar_date(dir.fileName()))
                dates.append(dir.absoluteFilePath());
        }
    } else {
        log(QStringLiteral("[WARN] ZTIndex Manager :: create ztindexfile :: get available days :: ") +
            path + QStringLiteral("is not a directory"));
    }
    QJsonObject object;
    object.insert(QStringLiteral("ztvideo_files"), paths_of(videos));
    object.insert(QStringLiteral("ztalarm_files"), paths_of(alarms));
    object.insert(QStringLiteral("zttag_files"), paths_of(tags));
    object.insert(QStringLiteral("ztaudio_files"), paths_of(audios));
    object.insert(QStringLiteral("ztpreview_files"), paths_of(previews));

    // The fingerprint ends up in last_modified, the value that
    // get_ztvideo_indexfile_lastmodified_hash returns, so a caller can compare it without reading
    // the file lists.
    ZTDirectorySnapshot snapshot;
    QStringList deep;
    const QString fingerprint = snapshot.twoPhase(path, &deep);
    if (!deep.isEmpty())
        log(QStringLiteral("[INFO] Snapshot: deep verified subtrees = ") +
            deep.join(QStringLiteral(", ")));

    object.insert(QStringLiteral("root_directory"), path);
    object.insert(QStringLiteral("date_directory"), dates);
    object.insert(QStringLiteral("last_modified"), fingerprint);
    log(QStringLiteral("[INFO] ZTIndex Manager :: create ztindexfile :: last modified value ") +
        fingerprint);

    QString written;
    if (writeDayIndexJson(QFileInfo(path), QJsonDocument(object).toJson(QJsonDocument::Compact),
                          &written)) {
        log(QStringLiteral("[INFO] ZTIndex Manager :: create ztindexfile :: index written at ") +
            written);
        return true;
    }
    log("[ERROR] ZTIndex Manager :: create ztindexfile :: writeDayIndexJson failed");
    return false;
}

// Splits /data/rec/2024-05-01 into the root name rec, the day name 2024-05-01 and the root path
// /data/rec. Null outputs are skipped, and on false none is written. The pattern checks digits and
// dashes, not the calendar.
bool ZTIndexManager::split_day_folder(const QFileInfo &info, QString *rootName, QString *dayName,
                                      QString *rootPath)
{
    static const QRegularExpression dayName_(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QString absolute = normalize_path(info.absoluteFilePath());
    const QFileInfo entry(absolute);
    // A file is judged by the folder that holds it. A path that does not exist is treated the same
    // way, so a missing day folder fails unless its parent has a day name.
    const QString folder = entry.isDir() ? absolute : normalize_path(entry.absolutePath());
    const int slash = int(folder.lastIndexOf(QLatin1Char('/')));
    // Also refuses a day folder directly under "/", where the slash is at 0 and the parent would
    // be empty.
    if (slash <= 0)
        return false;
    const QString name = folder.mid(slash + 1);
    const QString parent = folder.left(slash);
    if (!dayName_.match(name).hasMatch())
        return false;
    const int parentSlash = int(parent.lastIndexOf(QLatin1Char('/')));
    // A parent without a slash, such as C:, gives -1 from lastIndexOf, and mid(0) then takes the
    // whole of it.
    if (rootName)
        *rootName = parent.mid(parentSlash + 1);
    if (dayName)
        *dayName = name;
    if (rootPath)
        *rootPath = normalize_path(parent);
    return true;
}

QString ZTIndexManager::index_file_path(const QFileInfo &day)
{
    QString rootName, dayName, rootPath;
    if (!split_day_folder(day, &rootName, &dayName, &rootPath))
        return QString();
    return rootPath + QStringLiteral("/.ztindex/") + dayName + QStringLiteral("/ztvideoindex.json");
}

bool ZTIndexManager::writeDayIndexJson(const QFileInfo &day, const QByteArray &json,
                                       QString *writtenPath)
{
    QString rootName, dayName, rootPath;
    if (!split_day_folder(day, &rootName, &dayName, &rootPath))
        return false;
    const QString folder = rootPath + QStringLiteral("/.ztindex/") + dayName;
    if (!QDir().mkpath(folder))
        return false;
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failure on the
    // way leaves the former index whole.
    QSaveFile file(folder + QStringLiteral("/ztvideoindex.json"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(json) != json.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    if (writtenPath)
        *writtenPath = file.fileName();
    return true;
}

// Returns an empty string when there is no day folder, when the file is missing or unreadable, and
// when the JSON is broken or lacks the key, since a null document yields an empty object.
QString ZTIndexManager::get_ztvideo_indexfile_lastmodified_hash(const QFileInfo &day)
{
    const QString path = index_file_path(day);
    log(QStringLiteral("[INFO] ZTIndex Manager :: get_ztvideo_indexfile_lastmodified_hash :: "
                       "ztvideoindex.json path :: ") +
        path);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.object().value(QStringLiteral("last_modified")).toString();
}

// Appends to the lists; when the index cannot be read they stay as they were. The files handed out
// are not checked for existence.
void ZTIndexManager::get_value_from_indexfile(const QString &path, QFileInfoList *videos,
                                              QFileInfoList *alarms, QFileInfoList *tags,
                                              QFileInfoList *audios, QFileInfoList *previews)
{
    if (!videos || !alarms || !tags || !audios || !previews) {
        log("[ERROR] ZTIndex Manager :: get_value_from_indexfile :: null output list");
        return;
    }
    const QString indexPath = index_file_path(QFileInfo(path));
    log(QStringLiteral("[INFO] ZTIndex Manager :: get_value_from_indexfile :: ztvideoindex.json "
                       "path :: ") +
        indexPath);
    if (indexPath.isEmpty()) {
        log("[WARN] ZTIndex Manager :: get_value_from_indexfile :: empty index path (bad root?)");
        return;
    }
    QFile file(indexPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        log(QStringLiteral("[WARN] ZTIndex Manager :: get_value_from_indexfile :: failed to open "
                           "index file: ") +
            file.errorString());
        return;
    }
    const QByteArray text = file.readAll();
    // Closed before the rewrite below, because Windows may refuse to replace a file that is still
    // open.
    file.close();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        log(QStringLiteral("[WARN] ZTIndex Manager :: get_value_from_indexfile :: invalid JSON: ") +
            parseError.errorString());
        return;
    }
    QJsonObject object = doc.object();

    // current is where the day folder is now, parent the folder above it, and stored the place the
    // index was made for. A value that is not a string leaves stored empty, which turns off the
    // first way of rebasing.
    const QString current = normalize_path(QFileInfo(path).absoluteFilePath());
    const QString parent = normalize_path(QFileInfo(current).absolutePath());
    const QJsonValue storedValue = object.value(QStringLiteral("root_directory"));
    const QString stored = storedValue.isString() ? normalize_path(storedValue.toString())
                                                  : QString();
    static const QRegularExpression datePattern(QStringLiteral("(\\d{4}-\\d{2}-\\d{2})"));

    const struct
    {
        const char *key;
        QFileInfoList *list;
    } keys[] = {{"ztvideo_files", videos},
                {"ztalarm_files", alarms},
                {"zttag_files", tags},
                {"ztaudio_files", audios},
                {"ztpreview_files", previews}};
    bool moved = false;
    QJsonObject rewritten;
    for (const auto &k : keys) {
        const QJsonArray array = object.value(QLatin1String(k.key)).toArray();
        k.list->reserve(k.list->size() + array.size());
        QJsonArray kept;
        for (const QJsonValue &value : array) {
            const QString entry = value.toString();
            if (entry.isEmpty()) {
                // An empty or non-string value stays in the JSON but yields no file.
                kept.append(value);
                continue;
            }
            const QString norm = normalize_path(entry);
            QString target;
            QString keep = entry;
            bool rebased = false;
            if (looks_absolute(entry, norm)) {
                if (!stored.isEmpty() && is_path_under(norm, stored, Qt::CaseInsensitive)) {
                    // The tail below the stored root is kept. With stored /old/2024-05-01 and
                    // current /new/2024-05-01, the entry /old/2024-05-01/cam1/a.jpg leaves
                    // cam1/a.jpg and becomes /new/2024-05-01/cam1/a.jpg; the + 1 skips the slash.
                    const QString remainder = norm.size() > stored.size()
                                                  ? norm.mid(stored.size() + 1)
                                                  : QString();
                    target = remainder.isEmpty() ? current : current + QLatin1Char('/') + remainder;
                    rebased = true;
                } else if (!is_path_under(norm, parent, Qt::CaseInsensitive)) {
                    // Neither root fits, so the part after the first date in the raw entry is
                    // used: D:\rec\2024-05-01\cam1\a.jpg leaves cam1\a.jpg, which goes under
                    // current. The raw text may hold either kind of slash, so both are handled.
                    const QRegularExpressionMatch match = datePattern.match(entry);
                    if (match.hasMatch()) {
                        QString remainder = entry.mid(match.capturedEnd(1));
                        if (remainder.startsWith(QLatin1Char('/')) ||
                            remainder.startsWith(QLatin1Char('\\')))
                            remainder.remove(0, 1);
                        target = remainder.isEmpty() ? current
                                                     : current + QLatin1Char('/') + remainder;
                        rebased = true;
                    } else {
                        target = entry;
                    }
                } else {
                    // A path under the parent is left as it is; if it belongs to another day, the
                    // test below keeps it out of the list.
                    target = entry;
                }
            } else {
                // A relative entry follows the folder by itself, so keep is not changed and the
                // JSON stays relative.
                target = current + QLatin1Char('/') + entry;
            }
            // An entry never leads out of the day being read.
            const QString clean = normalize_path(target);
            // Tested on the normalised target, the same path that is handed out. A refused entry
            // stays in the JSON but does not reach the list.
            if (!is_path_under(clean, current, Qt::CaseSensitive)) {
                log(QStringLiteral("[WARN] ZTIndex Manager :: get_value_from_indexfile :: entry "
                                   "outside the day folder :: ") +
                    entry);
                kept.append(value);
                continue;
            }
            if (rebased) {
                // When rebasing gives back the same text, as for a folder that has not moved,
                // moved stays false and the read writes nothing.
                keep = clean;
                if (clean != entry)
                    moved = true;
            }
            kept.append(keep);
            k.list->append(QFileInfo(clean));
        }
        rewritten.insert(QLatin1String(k.key), kept);
    }
    if (!moved)
        return;

    // Replaces the five path arrays and the root; last_modified and the other keys keep their
    // stored values. With the new root stored, the next read rebases against the present place.
    for (auto it = rewritten.constBegin(); it != rewritten.constEnd(); ++it)
        object.insert(it.key(), it.value());
    object.insert(QStringLiteral("root_directory"), current);
    log("[INFO] ZTIndex Manager :: get_value_from_indexfile :: root moved — rewriting index");
    QSaveFile out(indexPath);
    // From here on a failure is just logged: the lists are already filled, and the old index stays
    // in place.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) {
        log(QStringLiteral("[WARN] ZTIndex Manager :: get_value_from_indexfile :: cannot rewrite "
                           "index: ") +
            out.errorString());
        return;
    }
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (out.write(json) != json.size()) {
        out.cancelWriting();
        log("[WARN] ZTIndex Manager :: get_value_from_indexfile :: rewrite short write");
        return;
    }
    if (!out.commit())
        log(QStringLiteral("[WARN] ZTIndex Manager :: get_value_from_indexfile :: rewrite commit "
                           "failed: ") +
            out.errorString());
}

// Collects the ztnfo entries one level below the path, ordered by folder and then by name, both
// without regard to case. An empty path returns early, since QDir would take it as the current
// directory.
QFileInfoList ZTIndexManager::ztnfo_with_multiple_directory(const QString &path)
{
    QFileInfoList result;
    if (path.isEmpty())
        return result;
    const QFileInfoList dirs = sorted_subfolders(path, Qt::CaseInsensitive);
    log(QStringLiteral("[INFO] ZTIndex Manager :: ztnfo with multiple directory :: dir list count "
                       ":: ") +
        QString::number(dirs.size()));
    for (const QFileInfo &dir : dirs) {
        QFileInfoList files = QDir(dir.absoluteFilePath())
                                  .entryInfoList({QStringLiteral("*.ztnfo")}, QDir::AllEntries |
                                                     QDir::NoDotAndDotDot, QDir::NoSort);
        std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
            return a.fileName().compare(b.fileName(), Qt::CaseInsensitive) < 0;
        });
        result.append(files);
    }
    return result;
}
