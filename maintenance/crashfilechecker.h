#pragma once

#include <QObject>
#include <QString>

// Offers the newest crash report at main-window start and removes the older ones.
class CrashFileChecker : public QObject
{
    Q_OBJECT

public:
    static void checkCrashReports();
    static void openReporter(const QString &dumpName, const QString &dumpPath);
    static QString reports_folder();
};
