/*
 * Searches the reports folder and its subfolders for dump files, keeps the newest and shows it in
 * a reporter window. When the display-only USB transmission state is set, it deletes all dumps and
 * opens nothing.
 */
#include "maintenance/crashfilechecker.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "maintenance/reporterwidget.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

QString CrashFileChecker::reports_folder()
{
    return QDir::homePath() + QStringLiteral("/.") + Http_singleton::instance()->get_app_name()
           + QStringLiteral("/crash_reports/reports");
}

void CrashFileChecker::checkCrashReports()
{
    const QString folder = reports_folder();
    debug_log(QStringLiteral("[INFO] Crash File checker :: directory + ") + folder);
    QList<QFileInfo> found;
    QDirIterator it(folder, {QStringLiteral("*.dmp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        found << it.fileInfo();
    }
    if (found.isEmpty())
        return;
    if (Http_singleton::instance()->is_display_only_usb_device_in_transmission()) {
        for (const QFileInfo &info : found)
            QFile::remove(info.absoluteFilePath());
        return;
    }
    // Points into the list, which must therefore stay unchanged until the reporter is opened. Of
    // dumps with equal times, the first one found stays.
    const QFileInfo *newest = &found.first();
    for (const QFileInfo &info : found) {
        if (info.lastModified() > newest->lastModified())
            newest = &info;
    }
    // If the newest dump has vanished since the search, the older ones are left in place.
    if (!QFile::exists(newest->absoluteFilePath()))
        return;
    for (const QFileInfo &info : found) {
        if (info.absoluteFilePath() != newest->absoluteFilePath())
            QFile::remove(info.absoluteFilePath());
    }
    openReporter(newest->fileName(), newest->absoluteFilePath());
}

void CrashFileChecker::openReporter(const QString &dumpName, const QString &dumpPath)
{
    auto *form = new ReporterWidget(dumpName, dumpPath);
    form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Returns at once, so the check does not wait for the user.
    form->show();
}
