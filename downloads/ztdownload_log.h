#pragma once

#include "core/downloadfilerecord.h"

#include <QBasicMutex>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QString>

// The download log: which device files are still being fetched, kept in
// ~/.Kestrova/ZTDOWNLOAD/.download_log.json so that a download cut short by a crash is fetched
// again at the next start. Static operations only; every read-modify-write holds the one
// process-wide mutex (not recursive: no locking operation may be called while it is held).
class ZTDownload_log
{
public:
    ZTDownload_log() = delete;

    static QString directory();
    static QString file_path();
    static QBasicMutex *mutex();

    // The caller holds the mutex.
    static QJsonDocument read();
    static void write(const QJsonDocument &document);

    static void add_file(const QString &file_name, const QString &file_size,
                         const QString &file_url, const QString &key);
    static void add_file_list(const QList<DownloadFileRecord> &files);
    static void remove_files(const QList<DownloadFileRecord> &files);
    static void set_downloading(const QString &key, bool downloading);
    static QList<DownloadFileRecord> downloading_files();
    static void clear();
    static bool is_true(const QJsonValue &value);
};
