#pragma once

#include <QString>
#include <QUrl>
#include <QVersionNumber>

// One package file as an update source describes it. A record whose url is invalid means "no
// package".
struct UpdateAsset
{
    QString name;
    QUrl url;
    qint64 size = 0;
    QString arch;
    QString sha256;
    QString id;
    QString id_sha256;
    QString versionText;
    QVersionNumber version;
    qint64 devStamp = -1;
    int lts = -1;
    QString suffix;
    bool isDev = false;

    // Fills versionText, version, devStamp, isDev and lts from name and id.
    void parseVersionInfo();
};
