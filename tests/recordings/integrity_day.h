#pragma once

// Day folders of downloaded recordings written at test time: files of given sizes, their
// digests from the sha256sum program, and "hash.json" written by the program's own writer or by
// hand (openssl) for what that writer never writes.

#include "core/buildsettings.h"
#include "core/downloadfilerecord.h"
#include "core/jsonparser.h"
#include "recordings/integritycheck.h"
#include "tests/support/openssl_tool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTest>

namespace integrity_day {

inline const QString kDay = QStringLiteral("2026-03-01");

inline QByteArray sha256sum(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput().left(64);
}

// Bytes that differ from file to file.
inline bool write_file(const QString &path, qint64 size, int seed)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 16, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + seed * 7919 + (i >> 8)) & 0xff);
    for (qint64 left = size; left > 0;) {
        const qint64 n = qMin<qint64>(left, block.size());
        if (file.write(block.constData(), n) != n)
            return false;
        left -= n;
        block[0] = char(block[0] + 1);
    }
    return true;
}

struct Entry
{
    QString file;
    QString absolute;
    QString relative;
    QString sha256;
};

// A day folder under target: files in time folders, logged in "hash.json" one by one.
struct Day
{
    QString target;
    QString folder;
    QList<Entry> entries;

    Day(const QString &target_folder) : target(target_folder), folder(target_folder + "/" + kDay) {}

    // Writes the file and logs it with the program's writer.
    bool add(const QString &time, const QString &name, qint64 size, int seed)
    {
        const QString path = folder + "/" + time + "/" + name;
        if (!write_file(path, size, seed))
            return false;
        DownloadFileRecord record;
        record.set_file_name(name);
        record.set_register_path(path);
        record.set_archive_path(target);
        record.set_date_folder(kDay);
        record.set_time_folder(time);
        record.set_sha256(QString::fromLatin1(sha256sum(path)));
        entries.append({name, path, time + "/" + name, record.sha256()});
        return record.sha256().size() == 64 && JSONparser().log_file_hash(record);
    }
};

// "hash.json" written by hand, encrypted as the devices' files are.
inline bool write_hash_json(const QString &day_folder, const QJsonArray &array)
{
    const QByteArray key = buildsettings::encrypt_key_text().left(32).toHex();
    const QByteArray iv = buildsettings::encrypt_iv_text().left(16).toHex();
    return kestrova_test::openssl_encrypt_to_file(QJsonDocument(array).toJson(QJsonDocument::Compact),
                                                  day_folder + "/hash.json", key, iv);
}

inline QJsonObject entry_object(const QString &file, const QString &absolute,
                                const QString &relative, const QString &sha256)
{
    QJsonObject object;
    object.insert("absolutepath", absolute);
    object.insert("date", kDay);
    object.insert("file", file);
    object.insert("path", relative);
    object.insert("sha256", sha256);
    object.insert("time", "103000");
    return object;
}

// The check's signals as texts, in the order they came.
class SignalLog : public QObject
{
public:
    explicit SignalLog(IntegrityCheck *check)
    {
        connect(check, &IntegrityCheck::hash_file_found, this,
                [this](bool ok) { lines << QStringLiteral("hash_file_found %1").arg(ok); });
        connect(check, &IntegrityCheck::file_count, this,
                [this](int n) { lines << QStringLiteral("file_count %1").arg(n); });
        connect(check, &IntegrityCheck::start_check, this,
                [this] { lines << QStringLiteral("start_check"); });
        connect(check, &IntegrityCheck::file_count_check, this,
                [this](bool ok) { lines << QStringLiteral("file_count_check %1").arg(ok); });
        connect(check, &IntegrityCheck::begin_check_file, this,
                [this](const QString &f) { lines << QStringLiteral("begin %1").arg(f); });
        connect(check, &IntegrityCheck::end_check_file, this,
                [this](const QString &f, bool ok) {
                    lines << QStringLiteral("end %1 %2").arg(f).arg(ok);
                });
        connect(check, &IntegrityCheck::end_check, this, [this](bool ok) {
            lines << QStringLiteral("end_check %1").arg(ok);
            ++ends;
        });
    }
    QStringList lines;
    int ends = 0;
};

} // namespace integrity_day
