/*
 * Turns a download's file name into its day and minute folders, then into a path. The name loses
 * its known endings and is split at "_"; the number of parts decides which are tried as date and
 * time. Text that does not parse leaves its folder empty.
 */
#include "downloads/archive_layout.h"

#include <QDate>
#include <QFileInfo>
#include <QStringList>
#include <QTime>
#include <QUuid>

namespace {

bool is_date(const QString &text)
{
    return QDate::fromString(text, QStringLiteral("yyyyMMdd")).isValid();
}

bool is_time(const QString &text)
{
    return QTime::fromString(text, QStringLiteral("HHmmss")).isValid();
}

} // namespace

ArchiveFolders archive_folders_of(const QString &file_name)
{
    // Order matters: ".jpg" removed first would leave "_preview" behind as an extra part, and
    // ".ztaudio" before ".ztaudioseek" would leave "seek".
    static const char *const kRemoved[] = {"-thumb.jpg", "_preview.jpg", "_videopreview.jpg",
                                           ".jpeg",      ".jpg",         ".ztvideo",
                                           ".ztseek",    ".ztnfo",       ".zttag",
                                           ".ztsmart",   ".ztaudioseek", ".ztaudio",
                                           ".zttar"};
    QString rest = file_name;
    for (const char *text : kRemoved)
        rest.remove(QLatin1String(text), Qt::CaseSensitive);
    const QStringList parts = rest.split(QLatin1Char('_'), Qt::KeepEmptyParts);
    QString date;
    QString time;
    if (parts.size() == 4) {
        date = parts.at(2);
        time = parts.at(3);
    } else if (parts.size() == 3) {
        // Date and time may lead the name or follow its first part: "cam_20240131_142530.jpg"
        // fails this test and gives "2024-01-31" and "142500".
        if (is_date(parts.at(0)) && is_time(parts.at(1))) {
            date = parts.at(0);
            time = parts.at(1);
        } else {
            date = parts.at(1);
            time = parts.at(2);
        }
    } else if (parts.size() >= 2) {
        // Reached with two parts or with five and more; unless date and time lead, only the second
        // part is tried, as a date.
        if (is_date(parts.at(0)) && is_time(parts.at(1))) {
            date = parts.at(0);
            time = parts.at(1);
        } else {
            date = parts.at(1);
        }
    }
    // One part (its only "_" belonged to a removed text): no day and no time folder.
    ArchiveFolders folders;
    if (!date.isEmpty()) {
        const QDate day = QDate::fromString(date, QStringLiteral("yyyyMMdd"));
        if (day.isValid())
            folders.date_folder = day.toString(QStringLiteral("yyyy-MM-dd"));
    }
    if (!time.isEmpty()) {
        const QTime clock = QTime::fromString(time, QStringLiteral("HHmmss"));
        // Dropping the seconds puts files of the same minute in one folder.
        if (clock.isValid())
            folders.time_folder =
                QTime(clock.hour(), clock.minute(), 0).toString(QStringLiteral("HHmmss"));
    }
    return folders;
}

QString archive_target_path(const QString &base, const ArchiveFolders &folders,
                            const QString &file_name)
{
    QString path = base + QLatin1Char('/') + folders.date_folder;
    if (!folders.time_folder.isEmpty())
        path += QLatin1Char('/') + folders.time_folder;
    return path + QLatin1Char('/') + file_name;
}

QString unique_tar_path(const QString &path)
{
    const QFileInfo info(path);
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(4);
    // The tag goes before the last dot only: "a.b.zttar" becomes "a.b_1f3c.zttar" for the tag
    // "1f3c".
    return info.path() + QLatin1Char('/') +
           QStringLiteral("%1_%2.%3").arg(info.completeBaseName(), tag, info.suffix());
}
