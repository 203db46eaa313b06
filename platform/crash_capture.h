#pragma once

#include <QString>

namespace platform {

// Installs the process's crash capture. On a fatal signal a small report (signal, time and
// backtrace) is written into <database>/reports/<id>.dmp, where the crash-report feature looks
// for dumps. handlerPath names an out-of-process handler where the system has one; the Linux
// capture runs in-process and ignores it. Returns false when nothing could be installed.
bool install_crash_capture(const QString &databaseFolder, const QString &metricsFolder,
                           const QString &handlerPath);

// Takes the fatal signals back after a library that reset them (the web engine does at start).
// False when the capture was never installed.
bool reclaim_crash_signals();

// The report file the capture will write, once installed (empty before).
QString crash_report_path();

} // namespace platform
