/*
 * Answers where the program and its surrounding folders are, by path arithmetic from the
 * executable's folder or by climbing its parents until a name fits a pattern.
 */
#include "player/appinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

QString AppInfo::appDir() const
{
    return QCoreApplication::applicationDirPath();
}

QString AppInfo::workingDir() const
{
    return QDir::currentPath();
}

QString parent_app_dir_of(const QString &programDir)
{
    // Path arithmetic only: the folders need not exist.
    QString path = QDir::cleanPath(QDir(programDir).absolutePath());
    // "/opt/app/bin" is first cut to "/opt/app", so it gives "/opt", the same answer as
    // "/opt/app".
    if (QFileInfo(path).fileName() == QLatin1String("bin"))
        path = QFileInfo(path).path();
    return QFileInfo(path).path();
}

QString AppInfo::parentAppDir() const
{
    return parent_app_dir_of(appDir());
}

QString AppInfo::parentOrvaneDir() const
{
    return findParentOrvaneDir(appDir());
}

QString findParentOrvaneDir(const QString &startPath)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(?:orvane)_[0-9a-f]{4}(?:-[0-9a-f]{4}){3}$"),
        QRegularExpression::CaseInsensitiveOption);
    const QString start = startPath.isEmpty() ? QCoreApplication::applicationDirPath() : startPath;
    const QFileInfo info(start);
    // A file as start is replaced by its folder; cleaning drops a trailing slash, which would
    // leave an empty name to match.
    QString path = QDir::cleanPath(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
    while (true) {
        if (pattern.match(QFileInfo(path).fileName()).hasMatch())
            return path;
        const QString parent = QFileInfo(path).path();
        // The root is its own parent, which ends the climb.
        if (parent == path)
            return QString();
        path = parent;
    }
}
