#include "core/jsonparser.h"

#include "core/debug_log.h"
#include "core/encrypt.h"
#include "core/hash_log_lock.h"
#include "core/jsonparser_p.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QLockFile>
#include <QThread>

namespace {

// Moves a log that cannot be used out of the way, so its entries stay on disk for whoever
// needs them. Returns the new name, or an empty text when it could not be moved.
QString move_aside(const QString &log_path)
{
    const QString stem = log_path + QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = stem;
    for (int n = 1; n < 1000; ++n) {
        if (QFile::rename(log_path, target))
            return target;
        if (!QFileInfo::exists(log_path))
            return {};
        target = stem + QLatin1Char('-') + QString::number(n);
    }
    return {};
}

// Adds the entries to one log under its lock.
bool write_hash_entries(const QString &log_path, const QList<QJsonObject> &added)
{
    const QString lock_folder = hash_lock_folder();
    if (lock_folder.isEmpty())
        return false;

    QLockFile lock(lock_folder + QLatin1Char('/') + hash_lock_file_name(log_path));
    lock.setStaleLockTime(kHashLockStaleMs);
    QElapsedTimer waited;
    waited.start();
    while (!lock.tryLock(0)) {
        if (waited.elapsed() >= kHashLockWaitMs) {
            debug_log(QStringLiteral("[ERROR] JSONparser :: log file hash :: Timeout (%1 ms) "
                                     "waiting for lock on: %2")
                          .arg(QString::number(waited.elapsed()), log_path));
            return false;
        }
        QThread::msleep(kHashLockPollMs);
    }

    const QString folder = QFileInfo(log_path).absolutePath();
    if (!QFileInfo::exists(folder) && !QDir().mkpath(folder)) {
        debug_log(
            QStringLiteral("[ERROR] JSONparser :: log file hash :: cannot create directory: ") +
            folder);
        return false;
    }

    jsonparser_detail::EncryptedArray current = jsonparser_detail::read_encrypted_array(log_path);
    if (current.status == jsonparser_detail::EncryptedArray::Unreadable ||
        current.status == jsonparser_detail::EncryptedArray::NotAnArray) {
        // Never replace a log we cannot read by a shorter one: keep it aside and start anew.
        const QString kept = move_aside(log_path);
        if (kept.isEmpty()) {
            debug_log(
                QStringLiteral(
                    "[ERROR] JSONparser :: log file hash :: cannot move unreadable log aside: ") +
                log_path);
            return false;
        }
        debug_log(
            QStringLiteral("[WARN] JSONparser :: log file hash :: unreadable log moved aside: ") +
            log_path + QStringLiteral(" -> ") + kept);
        current.array = QJsonArray();
    }

    // The last entry given for a path is the one written.
    QHash<QString, qsizetype> last_of;
    for (qsizetype i = 0; i < added.size(); ++i)
        last_of.insert(added.at(i).value(QLatin1String("absolutepath")).toString(), i);

    QJsonArray entries;
    for (const QJsonValue &value : std::as_const(current.array)) {
        const QString path = value.toObject().value(QLatin1String("absolutepath")).toString();
        if (last_of.contains(path)) {
            debug_log(
                QStringLiteral("[INFO] JSONparser :: log file hash :: already contain file ") +
                path + QStringLiteral(" — remove it"));
            continue;
        }
        entries.append(value);
    }
    for (qsizetype i = 0; i < added.size(); ++i) {
        if (last_of.value(added.at(i).value(QLatin1String("absolutepath")).toString()) == i)
            entries.append(added.at(i));
    }

    const QByteArray json = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    // Encrypt writes beside the log and renames over it, so a failed write keeps the old log.
    const int written = Encrypt().encrypt_to_file(
        std::string(json.constData(), size_t(json.size())), log_path.toLocal8Bit().constData());
    if (written < 0) {
        debug_log(
            QStringLiteral("[ERROR] JSONparser :: log file hash :: encrypt/write failed for: ") +
            log_path);
        return false;
    }
    return true;
}

} // namespace

bool JSONparser::log_file_hash(DownloadFileRecord record) const
{
    return log_file_hashes({record});
}

bool JSONparser::log_file_hashes(const QList<DownloadFileRecord> &records) const
{
    // One read and one write per log, whatever the number of files: a whole archive's files
    // cost what one file costs (each write decrypts, scans and encrypts the whole log).
    QStringList log_order;
    QHash<QString, QList<QJsonObject>> by_log;
    for (const DownloadFileRecord &record : records) {
        const QString day_prefix =
            record.archive_path() + QLatin1Char('/') + record.date_folder() + QLatin1Char('/');
        const QString log_path = day_prefix + QStringLiteral("hash.json");
        const QString local_path = record.register_path();
        QJsonObject entry;
        entry.insert(QStringLiteral("file"), record.file_name());
        entry.insert(QStringLiteral("date"), record.date_folder());
        entry.insert(QStringLiteral("time"), record.time_folder());
        entry.insert(QStringLiteral("absolutepath"), local_path);
        // Relative to the day folder only when the file lies under it.
        entry.insert(QStringLiteral("path"), local_path.startsWith(day_prefix)
                                                 ? local_path.mid(day_prefix.size())
                                                 : local_path);
        entry.insert(QStringLiteral("sha256"), record.sha256());
        auto found = by_log.find(log_path);
        if (found == by_log.end()) {
            log_order.append(log_path);
            found = by_log.insert(log_path, {});
        }
        found->append(entry);
    }
    bool all_written = true;
    for (const QString &log_path : std::as_const(log_order))
        all_written = write_hash_entries(log_path, by_log.value(log_path)) && all_written;
    return all_written;
}
