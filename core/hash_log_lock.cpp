/*
 * Works out where lock files live and what they are called; it neither creates nor takes a lock.
 * On Unix the folder is made first, then checked, then restricted, and an empty result means it
 * must not be used.
 */
#include "core/hash_log_lock.h"

#include "core/debug_log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString hash_lock_file_name(const QString &log_path)
{
    // Hashing gives a name of 26 characters without separators, whatever the path. The text is
    // hashed as given, so two spellings of one path get different names.
    const QByteArray digest =
        QCryptographicHash::hash(log_path.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("hash_") + QString::fromLatin1(digest.left(16)) + QStringLiteral(".lock");
}

QString hash_lock_folder()
{
#ifdef Q_OS_UNIX
    const QString folder =
        QDir::tempPath() + QStringLiteral("/ztlocks-") + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(folder);
    // EEXIST is the normal case after the first run; the checks below then decide whether the
    // folder is usable.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        debug_log(
            QStringLiteral("[ERROR] JSONparser :: log file hash :: cannot create lock folder: ") +
            folder);
        return {};
    }
    // Someone else's folder or a link planted in the shared temporary folder is not ours to use.
    struct stat info;
    // lstat does not follow links, so a link to a folder fails the S_ISDIR test.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid()) {
        debug_log(
            QStringLiteral(
                "[ERROR] JSONparser :: log file hash :: lock folder is not a private folder: ") +
            folder);
        return {};
    }
    // 077 selects the group and other bits: 0755 leaves 055 and is tightened, 0700 leaves 0 and is
    // kept.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        debug_log(
            QStringLiteral("[ERROR] JSONparser :: log file hash :: cannot restrict lock folder: ") +
            folder);
        return {};
    }
    return folder;
#else
    const QString folder = QDir::tempPath() + QStringLiteral("/ztlocks");
    if (!QDir().mkpath(folder))
        return {};
    return folder;
#endif
}
