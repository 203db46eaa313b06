/*
 * Stores the set of unfinished downloads as a single JSON object, with one member per file keyed
 * by its register path. Every change takes the mutex, reads the whole object, edits it in memory
 * and writes it all back, so two threads cannot overwrite each other's entries. The reading and
 * writing helpers take no lock themselves, because the mutex is not recursive and their callers
 * already hold it. A log that is absent or unreadable counts as an empty one, so the operations
 * need no error path of their own.
 */
#include "downloads/ztdownload_log.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMutexLocker>
#include <QSaveFile>

namespace {

// The register path is not stored inside the entry, since it is the key. Empty fields are left
// out, and downloading_files reads a missing member back as an empty string, so nothing is lost.
QJsonObject entry_for(const DownloadFileRecord &record, bool with_folders)
{
    QJsonObject entry;
    const auto put = [&entry](const char *name, const QString &value) {
        if (!value.isEmpty())
            entry.insert(QLatin1String(name), value);
    };
    put("file_name", record.file_name());
    put("file_size", record.file_size());
    put("file_url", record.file_url());
    if (with_folders) {
        put("archive_path", record.archive_path());
        // Beside the original members, so that a resumed file is checked and recorded in its
        // own day folder; older logs without them still read.
        put("sha256", record.sha256());
        put("date_folder", record.date_folder());
        put("time_folder", record.time_folder());
    }
    // Inserting replaces the entry under the same key as a whole, so adding a file again turns its
    // flag back on even if set_downloading had cleared it.
    entry.insert(QStringLiteral("is_downloading"), true);
    return entry;
}

} // namespace

QString ZTDownload_log::directory()
{
    return QDir::homePath() + QStringLiteral("/.") + Http_singleton::instance()->get_app_name() +
           QStringLiteral("/ZTDOWNLOAD");
}

QString ZTDownload_log::file_path()
{
    return directory() + QStringLiteral("/.download_log.json");
}

QBasicMutex *ZTDownload_log::mutex()
{
    // QBasicMutex has a constant initialiser and needs no destruction, so the lock is usable at
    // any point of program start or exit.
    static QBasicMutex lock;
    return &lock;
}

QJsonDocument ZTDownload_log::read()
{
    QDir().mkpath(directory());
    const QString path = file_path();
    QFile file(path);
    if (!file.exists())
        return QJsonDocument(QJsonObject());
    if (!file.open(QIODevice::ReadOnly)) {
        debug_log(QStringLiteral("ZTDownload_log:: Couldn't open file for read: ") + path);
        return QJsonDocument(QJsonObject());
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A document that parses but has an array at its top level also ends here, because the callers
    // work on an object.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        debug_log(QStringLiteral("ZTDownload_log:: JSON parse error: ") + error.errorString() +
                  QStringLiteral(" @offset ") + QString::number(error.offset));
        return QJsonDocument(QJsonObject());
    }
    return document;
}

void ZTDownload_log::write(const QJsonDocument &document)
{
    QDir().mkpath(directory());
    const QString path = file_path();
    // QSaveFile writes to a temporary file and puts it in place on commit, so a crash in the
    // middle of a write leaves the previous log whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        debug_log(QStringLiteral("ZTDownload_log:: Couldn't open file for write: ") + path);
        return;
    }
    file.write(document.toJson(QJsonDocument::Compact));
    if (!file.commit())
        debug_log(QStringLiteral("ZTDownload_log:: Failed to commit save file: ") + path);
}

void ZTDownload_log::add_file(const QString &file_name, const QString &file_size,
                              const QString &file_url, const QString &key)
{
    QMutexLocker locker(mutex());
    QJsonObject log = read().object();
    DownloadFileRecord record;
    record.set_file_name(file_name);
    record.set_file_size(file_size);
    record.set_file_url(file_url);
    log.insert(key, entry_for(record, false));
    write(QJsonDocument(log));
}

void ZTDownload_log::add_file_list(const QList<DownloadFileRecord> &files)
{
    debug_log(QStringLiteral("[INFO] ZTDownload_log:: file list count ") +
              QString::number(files.size()));
    QMutexLocker locker(mutex());
    QJsonObject log = read().object();
    for (const DownloadFileRecord &record : files) {
        // The path becomes the key; with an empty one, all such records would share and overwrite
        // a single entry.
        if (record.register_path().isEmpty()) {
            debug_log(QStringLiteral("[WARN] ZTDownload_log:: empty register_path, skipping"));
            continue;
        }
        log.insert(record.register_path(), entry_for(record, true));
    }
    write(QJsonDocument(log));
}

void ZTDownload_log::remove_files(const QList<DownloadFileRecord> &files)
{
    // Returning before the lock spares a read and a rewrite of the file for nothing.
    if (files.isEmpty())
        return;
    QMutexLocker locker(mutex());
    QJsonObject log = read().object();
    int removed = 0;
    for (const DownloadFileRecord &record : files) {
        const QString key = record.register_path();
        if (key.isEmpty()) {
            debug_log(QStringLiteral("[WARN] ZTDownload_log:: empty register_path, skipping"));
            continue;
        }
        // A path listed twice is removed and counted once. Of three records, one known, one
        // unknown and one without a path, the line below reports 1/3.
        if (log.contains(key)) {
            log.remove(key);
            ++removed;
        } else {
            debug_log(QStringLiteral("[INFO] ZTDownload_log:: key not found, nothing to delete: ") +
                      key);
        }
    }
    debug_log(QStringLiteral("[INFO] ZTDownload_log:: deleted %1/%2 entries")
                  .arg(removed)
                  .arg(files.size()));
    write(QJsonDocument(log));
}

void ZTDownload_log::set_downloading(const QString &key, bool downloading)
{
    debug_log(QStringLiteral("[INFO] ZTDownload_log :: set video downloading ") + key +
              QStringLiteral(" // ") + QString::number(downloading ? 1 : 0));
    QMutexLocker locker(mutex());
    QJsonObject log = read().object();
    // An unknown key is left alone: inserting it would create an entry holding only the flag,
    // which downloading_files would return without a name or URL.
    if (!log.contains(key))
        return;
    // toObject gives a copy, so the changed entry has to be inserted again to reach the log.
    QJsonObject entry = log.value(key).toObject();
    entry.insert(QStringLiteral("is_downloading"), downloading);
    log.insert(key, entry);
    write(QJsonDocument(log));
}

QList<DownloadFileRecord> ZTDownload_log::downloading_files()
{
    QMutexLocker locker(mutex());
    const QJsonObject log = read().object();
    QList<DownloadFileRecord> files;
    for (auto it = log.constBegin(); it != log.constEnd(); ++it) {
        // A member that is not an object converts to an empty one, whose flag is undefined, so it
        // is skipped.
        const QJsonObject entry = it.value().toObject();
        if (!is_true(entry.value(QStringLiteral("is_downloading"))))
            continue;
        debug_log(QStringLiteral("ZTDownload_log::jsonObject :: key  ") + it.key());
        DownloadFileRecord record;
        record.set_register_path(it.key());
        record.set_file_name(entry.value(QStringLiteral("file_name")).toString());
        record.set_file_size(entry.value(QStringLiteral("file_size")).toString());
        record.set_file_url(entry.value(QStringLiteral("file_url")).toString());
        record.set_archive_path(entry.value(QStringLiteral("archive_path")).toString());
        record.set_sha256(entry.value(QStringLiteral("sha256")).toString());
        record.set_date_folder(entry.value(QStringLiteral("date_folder")).toString());
        record.set_time_folder(entry.value(QStringLiteral("time_folder")).toString());
        files.append(record);
    }
    return files;
}

void ZTDownload_log::clear()
{
    debug_log(QStringLiteral("[INFO] ZTDownload_log :: clear download log "));
    QMutexLocker locker(mutex());
    // Nothing is read first, so this also replaces a file that no longer parses. The lock keeps it
    // from falling between another operation's read and write.
    write(QJsonDocument(QJsonObject()));
}

// Accepts the flag as a boolean, a number or text: true, 1, "1" and "TRUE" count as set, while 0,
// "yes", null and a missing member do not.
bool ZTDownload_log::is_true(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble() != 0.0;
    case QJsonValue::String: {
        const QString text = value.toString();
        return text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    default:
        return false;
    }
}
