#pragma once

#include <QObject>
#include <QString>

// Where the program runs, for the QML home panel's start-up folder.
class AppInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString appDir READ appDir CONSTANT)
    Q_PROPERTY(QString workingDir READ workingDir CONSTANT)
    Q_PROPERTY(QString parentAppDir READ parentAppDir CONSTANT)
    Q_PROPERTY(QString parentOrvaneDir READ parentOrvaneDir CONSTANT)

public:
    explicit AppInfo(QObject *parent = nullptr) : QObject(parent) {}

    QString appDir() const;
    QString workingDir() const;
    // The folder above the program's one, skipping a "bin" folder.
    QString parentAppDir() const;
    QString parentOrvaneDir() const;
};

// The export folder that holds startPath (the program's folder when empty), or "".
QString findParentOrvaneDir(const QString &startPath);

// The same for a given program folder, which parentAppDir uses.
QString parent_app_dir_of(const QString &programDir);
