/*
 * Sorts a file path into the fields of a record by pattern matching on its text; a folder field
 * whose pattern finds nothing keeps the record's default.
 */
#include "downloads/download_record_from_path.h"

#include <QFileInfo>
#include <QRegularExpression>

DownloadFileRecord download_record_from_path(const QString &path)
{
    static const QRegularExpression day_and_time(
        QStringLiteral(R"(orvane_[a-zA-Z0-9\-]+[\\/](\d{4}-\d{2}-\d{2})[\\/](\d{6}))"));
    static const QRegularExpression root(QStringLiteral(R"((.*[\\/])?(orvane_[a-zA-Z0-9\-]+))"));

    const QFileInfo info(path);
    DownloadFileRecord record;
    record.set_file_name(info.fileName());
    const QString absolute = info.absoluteFilePath();
    record.set_register_path(absolute);
    const QRegularExpressionMatch folders = day_and_time.match(path);
    if (folders.hasMatch()) {
        record.set_date_folder(folders.captured(1));
        record.set_time_folder(folders.captured(2));
    }
    // For /rec/orvane_a1/2024-05-06/101530/x.mp4 the folders above are 2024-05-06 and 101530, and
    // the archive path is /rec/orvane_a1.
    const QRegularExpressionMatch top = root.match(absolute);
    if (top.hasMatch())
        record.set_archive_path(top.captured(1) + top.captured(2));
    return record;
}
