/*
 * Reads all favourites in one pass, sorts them into their lists, then refreshes the lists whose
 * positions needed mending.
 */
#include "connection/favorissnapshot.h"

#include <QSet>

namespace {

// Positions 0, 1, 1 need mending because one repeats, and a lone -1 because no position is set. A
// single -1 beside a 0 passes, and an empty list never needs it.
bool needs_mending(const QList<FavorisEntry> &members)
{
    QSet<int> seen;
    bool any_position = false;
    for (const FavorisEntry &entry : members) {
        if (entry.group_position >= 0)
            any_position = true;
        if (seen.contains(entry.group_position))
            return true;
        seen.insert(entry.group_position);
    }
    return !members.isEmpty() && !any_position;
}

} // namespace

FavorisSnapshot FavorisSnapshot::read(const QStringList &list_names)
{
    FavorisSnapshot snapshot;
    Settings settings;
    // The default list's reader mends the store positions as a whole, once.
    settings.get_favoris_list_for_group(QString());
    const QStringList ids = settings.get_favoris_ids();
    for (const QString &id : ids) {
        FavorisEntry entry = settings.get_favoris(id);
        snapshot.lists[settings.get_favoris_group(id)].append(entry);
    }
    QStringList mended;
    for (const QString &name : list_names) {
        if (needs_mending(snapshot.lists.value(name))) {
            settings.get_favoris_list_for_group(name);
            mended.append(name);
        }
    }
    // The copies were taken before mending, so they are fetched again by id to pick up the new
    // positions.
    for (const QString &name : std::as_const(mended)) {
        QList<FavorisEntry> &members = snapshot.lists[name];
        for (FavorisEntry &entry : members)
            entry = settings.get_favoris(entry.id);
    }
    return snapshot;
}
