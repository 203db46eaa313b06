/*
 * Produces a repeatable id for this computer by hashing the system's machine id or, when that is
 * empty, a random id kept in a file. The stored id is used if it has the right form; otherwise a
 * fresh one is made and saved, with care for another process doing the same. Both sources pass
 * through MD5, so the result has one shape.
 */
#include "core/computer_id.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QUuid>

namespace {

QString md5_hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Accepts just the form that QUuid::Id128 writes, 32 lower-case digits without dashes. The empty
// result of a failed read is refused too.
bool is_usable_id(const QByteArray &id)
{
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    return hex32.match(QString::fromLatin1(id)).hasMatch();
}

QByteArray read_id(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The cap keeps a damaged, oversized file from being loaded whole.
    return file.read(256).trimmed();
}

// Writes id beside path and links it in only when no file is there yet, so two processes that
// start together still agree on one id.
bool create_id_file(const QString &path, const QByteArray &id)
{
    QTemporaryFile temp(path + QStringLiteral(".XXXXXX"));
    if (!temp.open() || temp.write(id) != id.size() || !temp.flush())
        return false;
    temp.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    temp.close();
    if (!temp.rename(path))
        return false;
    // After the rename the temporary object owns the final path, so leaving auto-removal on would
    // delete the new id file on return.
    temp.setAutoRemove(false);
    return true;
}

QByteArray stored_random_id(const QString &folder)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(kComputerIdFileName);
    QByteArray id = read_id(path);
    if (is_usable_id(id))
        return id;

    const QByteArray fresh = QUuid::createUuid().toByteArray(QUuid::Id128);
    QDir().mkpath(folder);
    if (!QFile::exists(path)) {
        if (create_id_file(path, fresh))
            return fresh;
        id = read_id(path); // another process got there first
        if (is_usable_id(id))
            return id;
    }
    // A damaged file: replace it whole.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(fresh) == fresh.size() && file.commit()) {
        debug_log(QStringLiteral("[WARN] computer id :: unusable id file replaced: ") + path);
        return fresh;
    }
    debug_log(QStringLiteral("[ERROR] computer id :: cannot store the computer id in: ") + path);
    // The id still serves this call, but a later call that finds no usable file makes a different
    // one.
    return fresh;
}

} // namespace

QString computer_id_for(const QByteArray &machine_id, const QString &folder)
{
    if (!machine_id.isEmpty())
        return md5_hex(machine_id);
    return md5_hex(stored_random_id(folder));
}

QString computer_id()
{
    return computer_id_for(QSysInfo::machineUniqueId(),
                           Http_singleton::instance()->get_user_folder());
}
