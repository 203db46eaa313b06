/*
 * Creates the per-user folders for crash reports and metrics, then passes their paths and that of
 * the handler program beside the executable to the platform layer. A failure to install is only
 * logged, and start-up goes on without crash capture.
 */
#include "core/crash_handler.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "platform/crash_capture.h"

#include <QCoreApplication>
#include <QDir>

void start_crash_handler()
{
    const QString user_folder = Http_singleton::instance()->get_user_folder();
    const QString database = user_folder + QStringLiteral("/crash_reports");
    const QString metrics = user_folder + QStringLiteral("/crash_reports/metrics");
    QDir().mkpath(database);
    QDir().mkpath(metrics);
    const QString handler =
        QCoreApplication::applicationDirPath() + QStringLiteral("/crashpad_handler");

    if (platform::install_crash_capture(database, metrics, handler))
        debug_log("[INFO] MAIN :: crashpad started");
    else
        debug_log("[INFO] MAIN :: failed to start crashpad");
}
