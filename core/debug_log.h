#pragma once

#include <QString>
#include <QtGlobal>

// The one log call of the program. Any thread may call it.
void debug_log(const QString &text);
void debug_log(const char *text);

// The process-wide Qt message handler: stamps, prints on stderr, appends to the log file.
void install_message_handler();
void message_handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// ~/.Kestrova/ztlogfile.log
QString log_file_path();

// The byte count past which the log file is emptied.
constexpr qint64 kLogFileResetBytes = 15000000;
