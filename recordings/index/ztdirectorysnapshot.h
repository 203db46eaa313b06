#pragma once

#include <QByteArray>
#include <QFileInfoList>
#include <QHash>
#include <QString>
#include <QStringList>

struct SnapshotEntry
{
    QByteArray digest;
    qint64 mtime = 0;
    qint32 fileCount = 0;
    qint32 dirCount = 0;
};

// Fingerprint of a folder tree from names, modification times and sizes only, with a cache
// file of every hashed folder in "<root>/.ztindex/ztindex_cache.v1.bin". One thread per object.
class ZTDirectorySnapshot
{
public:
    // 64 lower-case hex characters, empty when the root does not exist.
    QString twoPhase(const QString &rootPath, QStringList *deepVerified = nullptr);

    bool openCacheFor(const QString &path);
    bool loadCache();
    bool saveCache();
    void quickCheck(const QString &folder, QStringList *changed);
    QByteArray scanFolder(const QString &root, const QString &folder, bool useCache);

    static bool isSkippedDir(const QString &name);
    static bool isIgnoredFile(const QString &name);

    // The counted files and subfolders of a folder, each in name order.
    struct Listing
    {
        QFileInfoList files;
        QFileInfoList dirs;
        qint64 mtime = 0;
    };
    static Listing list_folder(const QString &folder);

private:
    bool entry_matches(const QString &key, const Listing &listing) const;

    QHash<QString, SnapshotEntry> cache;
    QString root;
    QString cachePath;
    bool dirty = false;
};
