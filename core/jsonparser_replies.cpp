/*
 * Reads replies about archive downloads and recorder files. Download lists become records through
 * one shared helper; the two list readers differ in the key they read and in that the tar reader
 * also makes names unique. The recorder readers instead fill a holder supplied by the caller and
 * hand the same pointer back. Nothing is kept between calls.
 */
#include "core/jsonparser.h"

#include "core/debug_log.h"
#include "core/raw_video_files.h"

#include <QHash>
#include <QJsonValue>
#include <QSet>

#include <algorithm>

namespace {

// The name is a parameter because the tar reader may have changed it. The size is expected as
// text; a JSON number gives an empty size.
DownloadFileRecord file_record(const QJsonObject &file, const QString &file_name)
{
    DownloadFileRecord record;
    record.set_file_name(file_name);
    record.set_file_size(file.value(QLatin1String("file_size")).toString());
    record.set_file_url(file.value(QLatin1String("download_uri")).toString());
    record.set_sha256(file.value(QLatin1String("sha256")).toString());
    return record;
}

} // namespace

QString JSONparser::get_download_datasize(QJsonObject reply) const
{
    return reply.value(QLatin1String("ztdownload_datasize")).toString();
}

QString JSONparser::get_download_nbfiles(QJsonObject reply) const
{
    return reply.value(QLatin1String("ztdownload_nbfiles")).toString();
}

// Names are taken as they come, so repeated file ids give records with equal names.
QList<DownloadFileRecord> JSONparser::parse_download_files(QJsonObject reply) const
{
    QList<DownloadFileRecord> records;
    const QJsonArray files = reply.value(QLatin1String("ztdownload_files")).toArray();
    for (const QJsonValue &element : files) {
        const QJsonObject file = element.toObject();
        records.append(file_record(file, file.value(QLatin1String("file_id")).toString()));
    }
    return records;
}

QList<DownloadFileRecord> JSONparser::parse_download_tar_files(QJsonObject reply) const
{
    QList<DownloadFileRecord> records;
    QHash<QString, int> seen; // base name -> files seen with it
    const QJsonArray files = reply.value(QLatin1String("ztdownload_tar_files")).toArray();
    // A new name must not be one the list holds already, before or after it: two files would
    // be written to one path.
    QSet<QString> taken;
    // Collects the names of the whole list before any is changed, so that a new name can also
    // avoid files that come later.
    for (const QJsonValue &element : files)
        taken.insert(element.toObject().value(QLatin1String("file_id")).toString());
    QSet<QString> given;
    for (const QJsonValue &element : files) {
        const QJsonObject file = element.toObject();
        const QString file_id = file.value(QLatin1String("file_id")).toString();
        // Splits at the last dot, which stays with the extension: "a.tar.gz" gives "a.tar" and
        // ".gz". A name without a dot has an empty extension.
        const qsizetype dot = file_id.lastIndexOf(QLatin1Char('.'));
        const QString base = dot < 0 ? file_id : file_id.left(dot);
        const QString extension = dot < 0 ? QString() : file_id.mid(dot);

        // Counted by base name without the extension, so "a.txt" after "a.mp4" counts as a repeat
        // and becomes "a_1.txt".
        const int count = seen.value(base, 0);
        QString name = file_id;
        if (count > 0 || given.contains(name)) {
            int suffix = std::max(count, 1);
            // Captures suffix by reference, so each call builds the name for its current value.
            // The three texts are filled in by one arg call, so a "%1" inside a file name is not
            // replaced in turn.
            const auto candidate = [&] {
                return QStringLiteral("%1_%2%3").arg(base, QString::number(suffix), extension);
            };
            // For "a.mp4", "a.mp4", "a_1.mp4" the second file skips "a_1.mp4", which the list
            // already holds, and becomes "a_2.mp4"; the third keeps its name.
            while (taken.contains(candidate()) || given.contains(candidate()))
                ++suffix;
            name = candidate();
            debug_log(QStringLiteral("[INFO ]JSONparser :: ztdownload file parse :: doublon "
                                     "détecté, renommage en :: ") +
                      name);
        }
        // The count goes to the original base, not the new name, so the next repeat starts its
        // search one suffix higher.
        seen.insert(base, count + 1);
        given.insert(name);
        records.append(file_record(file, name));
    }
    return records;
}

// Logs the status and system id even when there is no holder, then returns null. Otherwise it
// overwrites both fields, with empty texts when the reply lacks them, and adds the days in reply
// order without clearing the holder first.
Raw_video_files *JSONparser::parse_status(QJsonObject reply, Raw_video_files *holder) const
{
    const QString status = reply.value(QLatin1String("status")).toString();
    const QString system_id = reply.value(QLatin1String("system_id")).toString();
    debug_log(QStringLiteral("JSONparser :: status + ") + status);
    debug_log(QStringLiteral("JSONparser :: system_id + ") + system_id);
    if (!holder)
        return holder;
    holder->set_system_id(system_id);
    holder->set_status(status);
    const QJsonArray days = reply.value(QLatin1String("video_data")).toArray();
    for (const QJsonValue &element : days) {
        const QJsonObject day = element.toObject();
        holder->add_day(day.value(QLatin1String("day")).toString(),
                        day.value(QLatin1String("size")).toString());
    }
    return holder;
}

Raw_video_files *JSONparser::parse_files(QJsonObject reply, Raw_video_files *holder) const
{
    if (!holder)
        return holder;
    const QJsonArray files = reply.value(QLatin1String("files")).toArray();
    // An element that is not a string is passed on as an empty text, not skipped.
    for (const QJsonValue &element : files)
        holder->add_file(element.toString());
    return holder;
}
