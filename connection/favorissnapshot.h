#pragma once

#include "core/settings.h"

#include <QHash>
#include <QList>
#include <QString>

// Every favourite of the current global group read in one pass over the store, by list. The
// store's own list reader rescans every record for each list; the page reads all lists at once.
struct FavorisSnapshot
{
    // Members of each list (empty name: the default list) in the store's order, those without
    // a connection URL included.
    QHash<QString, QList<FavorisEntry>> lists;

    QList<FavorisEntry> members(const QString &list_name) const { return lists.value(list_name); }
    int count(const QString &list_name) const { return int(lists.value(list_name).size()); }

    // Lists whose positions the store must mend first (missing or repeated) go through its own
    // reader, which mends them.
    static FavorisSnapshot read(const QStringList &list_names);
};
