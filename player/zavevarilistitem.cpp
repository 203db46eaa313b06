/*
 * Scans the list in order and stops at the first matching name.
 */
#include "player/zavevarilistitem.h"

bool contains_file_name(const QList<QFileInfo> &list, const QString &name)
{
    for (const QFileInfo &entry : list) {
        if (entry.fileName() == name)
            return true;
    }
    return false;
}
