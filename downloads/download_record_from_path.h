#pragma once

#include "core/downloadfilerecord.h"

#include <QString>

// Describes a recording file found on disk: its name, absolute path, the day and time folders
// above it and the recording root folder holding them (empty outside such a root).
DownloadFileRecord download_record_from_path(const QString &path);
