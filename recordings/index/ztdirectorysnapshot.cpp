/*
 * Computes a SHA-256 digest of a folder tree from names, sizes and modification times, without
 * reading the listed files, and keeps one digest per scanned folder in a cache file below the
 * root. twoPhase loads the cache, lets quickCheck find folders whose listing no longer matches,
 * rescans those and then assembles the root digest from cached parts. scanFolder does the hashing,
 * recursing into subfolders and storing an entry for each folder it computes. The cache belongs to
 * one root at a time and is written back only when dirty.
 */
#include "recordings/index/ztdirectorysnapshot.h"

#include "core/debug_log.h"
#include "recordings/index/indexpaths.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

constexpr quint32 kMagic = 0x5A544944; // "ZTID"
constexpr qint32 kVersion = 1;

qint64 seconds_of(const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    // Rounds down on both sides of the epoch: 1999 ms gives 1, -1 ms gives -1 and -1001 ms gives
    // -2. Plain division would round negative times up.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void put_i64(QCryptographicHash &hash, qint64 value)
{
    char bytes[8];
    for (int i = 7; i >= 0; --i) {
        // Highest byte first whatever the machine's byte order, so digests agree between systems:
        // 258 ends in the bytes 1, 2.
        bytes[i] = char(value & 0xff);
        value = qint64(quint64(value) >> 8);
    }
    hash.addData(QByteArrayView(bytes, 8));
}

bool by_name(const QFileInfo &a, const QFileInfo &b)
{
    // Compares character codes, not by locale; the hash depends on the order of entries, which
    // must be the same everywhere.
    return a.fileName() < b.fileName();
}

} // namespace

bool ZTDirectorySnapshot::isSkippedDir(const QString &name)
{
    // The cache's own folder must stay out, or saving the cache would change the tree it
    // describes.
    return name == QLatin1String(".") || name == QLatin1String("..") ||
           name == QLatin1String(".git") || name == QLatin1String(".svn") ||
           name == QLatin1String(".locks") || name == QLatin1String(".ztindex");
}

bool ZTDirectorySnapshot::isIgnoredFile(const QString &name)
{
    // These files count neither in the digest nor in fileCount; adding one may cause a rescan
    // through the folder's mtime, but the digest stays the same.
    return name.endsWith(QLatin1String(".json"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".ztnfo"), Qt::CaseInsensitive);
}

ZTDirectorySnapshot::Listing ZTDirectorySnapshot::list_folder(const QString &folder)
{
    Listing listing;
    const QDir dir(folder);
    // Without QDir::Hidden and QDir::System: dot names, sockets and devices stay out.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Readable,
        QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            if (!isSkippedDir(entry.fileName()))
                listing.dirs.append(entry);
        } else if (entry.isFile() && !isIgnoredFile(entry.fileName())) {
            listing.files.append(entry);
        }
    }
    std::sort(listing.files.begin(), listing.files.end(), by_name);
    std::sort(listing.dirs.begin(), listing.dirs.end(), by_name);
    listing.mtime = seconds_of(QFileInfo(folder).lastModified());
    return listing;
}

// Looks at the folder's own mtime and its direct children only; a change further down does not
// show here. A folder without an entry never matches.
bool ZTDirectorySnapshot::entry_matches(const QString &key, const Listing &listing) const
{
    const auto it = cache.constFind(key);
    return it != cache.constEnd() && it->mtime == listing.mtime &&
           it->fileCount == qint32(listing.files.size()) &&
           it->dirCount == qint32(listing.dirs.size());
}

// Returns the digest as 64 hex digits, or an empty string when rootPath is no directory;
// deepVerified is then left untouched. Otherwise it receives the folders found changed, and may be
// null.
QString ZTDirectorySnapshot::twoPhase(const QString &rootPath, QStringList *deepVerified)
{
    const QFileInfo rootInfo(rootPath);
    if (!rootInfo.isDir()) {
        debug_log(QStringLiteral("[WARNING] ZTDirectorySnapshot :: twoPhase :: Directory does not "
                                 "exist: ") +
                  rootPath);
        return QString();
    }
    const QString R = normalize_path(rootInfo.absoluteFilePath());
    // A failed load leaves the cache empty, so the root counts as changed and the whole tree is
    // scanned.
    if (!openCacheFor(R))
        debug_log("[WARN] ZTDirectorySnapshot :: twoPhase :: cache load failed (will rebuild)");

    QStringList changed;
    quickCheck(R, &changed);
    // Without the cache the scan goes through all levels below the folder and renews their
    // entries.
    for (const QString &folder : std::as_const(changed))
        scanFolder(R, folder, false);
    if (changed.isEmpty()) {
        // Recordings added to an existing time folder leave the day's own listing as it was:
        // each cached subfolder is checked too, and the day is recomputed over them.
        const Listing top = list_folder(R);
        QStringList subs;
        for (const QFileInfo &dir : top.dirs) {
            const QString key = normalize_path(dir.absoluteFilePath());
            if (cache.contains(key))
                quickCheck(key, &subs);
        }
        if (!subs.isEmpty()) {
            for (const QString &folder : std::as_const(subs))
                scanFolder(R, folder, false);
            // The root's mtime and counts still match, so without this removal the final scan
            // would return the old digest.
            cache.remove(R);
            changed.append(R);
            changed.append(subs);
        }
    }
    if (deepVerified)
        *deepVerified = changed;

    // Folders just renewed answer from the cache, so usually only a removed root entry is hashed
    // again, over its subfolders' digests.
    const QByteArray digest = scanFolder(R, R, true);
    // After a failed save dirty stays set, and the next call for the same root tries again.
    if (dirty) {
        if (saveCache())
            dirty = false;
        else
            debug_log("[WARN] ZTDirectorySnapshot :: twoPhase :: cache save failed");
    }
    return QString::fromLatin1(digest.toHex());
}

bool ZTDirectorySnapshot::openCacheFor(const QString &path)
{
    const QString P = normalize_path(path);
    // The same root keeps its entries in memory; another root drops them, saved or not.
    if (P == root && !cachePath.isEmpty())
        return true;
    cache.clear();
    dirty = false;
    root = P;
    const QString folder = P + QStringLiteral("/.ztindex");
    // Created before the first listing, because a new subfolder changes the root's mtime and would
    // make a fresh entry stale at once.
    QDir().mkpath(folder);
    cachePath = folder + QStringLiteral("/ztindex_cache.v1.bin");
    return loadCache();
}

bool ZTDirectorySnapshot::loadCache()
{
    // No file yet is the normal first run: success with an empty cache.
    if (!QFileInfo::exists(cachePath))
        return true;
    QFile file(cachePath);
    if (!file.open(QIODevice::ReadOnly)) {
        debug_log(QStringLiteral("[WARN] ZTDirectorySnapshot :: loadCache :: open failed: ") +
                  file.errorString());
        return false;
    }
    QDataStream in(&file);
    // Stream version and byte order must equal those in saveCache, or the fields are misread.
    in.setVersion(QDataStream::Qt_5_13);
    in.setByteOrder(QDataStream::BigEndian);
    quint32 magic = 0;
    qint32 version = 0;
    quint32 count = 0;
    in >> magic >> version >> count;
    if (in.status() != QDataStream::Ok || magic != kMagic || version != kVersion) {
        debug_log("[WARN] ZTDirectorySnapshot :: loadCache :: invalid header/version");
        cache.clear();
        return false;
    }
    for (quint32 i = 0; i < count; ++i) {
        QString path;
        SnapshotEntry entry;
        in >> path >> entry.digest >> entry.mtime >> entry.fileCount >> entry.dirCount;
        // Also ends the loop when count promises more entries than the file holds. What was read
        // so far is dropped: a cache is taken whole or not at all.
        if (in.status() != QDataStream::Ok) {
            debug_log("[WARN] ZTDirectorySnapshot :: loadCache :: truncated/corrupt");
            cache.clear();
            return false;
        }
        cache.insert(normalize_path(path), entry);
    }
    return true;
}

bool ZTDirectorySnapshot::saveCache()
{
    // QSaveFile writes beside the target and replaces it only on commit, so a failed save leaves
    // the previous cache file in place.
    QSaveFile file(cachePath);
    if (!file.open(QIODevice::WriteOnly)) {
        debug_log(QStringLiteral("[WARN] ZTDirectorySnapshot :: saveCache :: open failed: ") +
                  file.errorString());
        return false;
    }
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_5_13);
    out.setByteOrder(QDataStream::BigEndian);
    out << kMagic << kVersion << quint32(cache.size());
    for (auto it = cache.constBegin(); it != cache.constEnd(); ++it) {
        out << it.key() << it->digest << it->mtime << it->fileCount << it->dirCount;
        if (out.status() != QDataStream::Ok) {
            file.cancelWriting();
            debug_log("[WARN] ZTDirectorySnapshot :: saveCache :: write error");
            return false;
        }
    }
    if (out.status() != QDataStream::Ok) {
        file.cancelWriting();
        debug_log("[WARN] ZTDirectorySnapshot :: saveCache :: write error");
        return false;
    }
    if (!file.commit()) {
        debug_log(QStringLiteral("[WARN] ZTDirectorySnapshot :: saveCache :: commit failed: ") +
                  file.errorString());
        return false;
    }
    return true;
}

// Only lists and compares; the cache stays as it is until scanFolder runs.
void ZTDirectorySnapshot::quickCheck(const QString &folder, QStringList *changed)
{
    const QString K = normalize_path(folder);
    if (!entry_matches(K, list_folder(K)) && changed)
        changed->append(K);
}

// R must be in normalised form, and folder must be R or lie below it, since the relative names are
// cut off by length.
QByteArray ZTDirectorySnapshot::scanFolder(const QString &R, const QString &folder, bool useCache)
{
    const QString K = normalize_path(folder);
    const Listing listing = list_folder(K);
    // A match answers for the whole subtree without visiting it, so changed subfolders must have
    // been rescanned before.
    if (useCache && entry_matches(K, listing))
        return cache.value(K).digest;

    // Paths relative to the root, also deep in the recursion.
    QString prefix;
    if (K != R) {
        // For root "/rec/day" and folder "/rec/day/10" the prefix is "10/", so a file a.mkv is
        // hashed as "10/a.mkv".
        prefix = R.endsWith(QLatin1Char('/')) ? K.mid(R.size()) : K.mid(R.size() + 1);
        prefix += QLatin1Char('/');
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QFileInfo &file : listing.files) {
        hash.addData(QString(prefix + file.fileName()).toUtf8());
        // A zero byte cannot occur in a file name, so it marks where the name ends and the numbers
        // begin.
        hash.addData(QByteArrayView("\0", 1));
        put_i64(hash, seconds_of(file.lastModified()));
        put_i64(hash, file.size());
    }
    for (const QFileInfo &dir : listing.dirs) {
        const QByteArray sub = scanFolder(R, K + QLatin1Char('/') + dir.fileName(), useCache);
        hash.addData(QString(prefix + dir.fileName()).toUtf8());
        hash.addData(QByteArrayView("\0", 1));
        // The subfolder enters through its digest, so a change at the bottom alters the digests of
        // all folders above it once they are recomputed.
        hash.addData(sub);
        hash.addData(QByteArrayView("\0", 1));
    }
    SnapshotEntry entry;
    entry.digest = hash.result();
    entry.mtime = listing.mtime;
    entry.fileCount = qint32(listing.files.size());
    entry.dirCount = qint32(listing.dirs.size());
    cache.insert(K, entry);
    dirty = true;
    return entry.digest;
}
