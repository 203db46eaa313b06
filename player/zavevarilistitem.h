#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>

// One alarm picture or tag entry of the player.
struct ZAVevariListItem
{
    QFileInfo file;
    QString picture_name;
    QString tag_file_name;
    QString camera_name;
    QString picture_path;
    QString spare_text;
    QString date;
    QString time;
    QString camera_id;
    QString tag_datetime;
    QString tag_name;
    QString tag_description;
};

// True when an entry of the list has exactly that file name (no folder, case-sensitive).
bool contains_file_name(const QList<QFileInfo> &list, const QString &name);
