#pragma once

#include <QString>

// Where a file of an archive or recording list goes below the download's folder: the day folder
// "yyyy-MM-dd" and the time folder "HHmmss" (seconds zeroed) read from its name. A part that is
// not a valid date or time gives an empty folder text.
struct ArchiveFolders
{
    QString date_folder;
    QString time_folder;
};
ArchiveFolders archive_folders_of(const QString &file_name);

// base, "/", the day folder, "/" and the time folder when there is one, "/" and the name.
QString archive_target_path(const QString &base, const ArchiveFolders &folders,
                            const QString &file_name);

// A tar part's own name in the same folder: its complete base name, "_", four characters of a
// fresh UUID, "." and its extension, so that parts listed under one name never overwrite.
QString unique_tar_path(const QString &path);
