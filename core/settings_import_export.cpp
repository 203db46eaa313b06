// Favourites export to and import from ".ztfav" files (Qt INI).
#include "core/settings.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"

#include <QDir>
#include <QFileDialog>
#include <QSet>

#include <utility>

namespace {

// The default group counts as existing even when the stored list lacks it, and its records use the
// plain group path with no suffix.
const QString kDefaultGroupName = QStringLiteral("Défaut");
const QString kGlobalFavorites = QStringLiteral("global_favorites");
// Holds the suffix of a whole-group export. On import, a non-empty value marks the file as
// carrying one group.
const QString kExportedGroupName = QStringLiteral("global_favorites/global_favorites_groupname");
const QString kGroupNames = QStringLiteral("global_favorites/global_favorites_groupnames");
const QString kCurrentGroupName =
    QStringLiteral("global_favorites/global_favorites_current_groupname");

// The default group is put first in the returned list only; the store changes only if the caller
// writes the list back. An empty store gives just "Défaut".
QStringList store_group_names(QSettings &store)
{
    QStringList names = store.value(kGroupNames).toStringList();
    if (!names.contains(kDefaultGroupName))
        names.prepend(kDefaultGroupName);
    return names;
}

// Favourite and favourite-group records: "favoris<suffix>/<id>/<key>" and
// "favoris_group<suffix>/<number>/<key>". Returns the record's group path, or empty.
QString record_of(const QString &key)
{
    // "favoris/12/serv_group" gives "favoris/12", while "favoris/12" alone has two parts and gives
    // an empty string, so a key that sits directly under the group is never taken for a record.
    const QStringList parts = key.split(QLatin1Char('/'));
    if (parts.size() < 3 || !parts.first().startsWith(QStringLiteral("favoris")))
        return QString();
    return parts.at(0) + QLatin1Char('/') + parts.at(1);
}

bool is_certificate_key(const QString &key)
{
    // Section -1 is the last path component, so the test works on full keys whatever group they
    // are in.
    const QString name = key.section(QLatin1Char('/'), -1);
    return name == QStringLiteral("serv_ssl_expiration_date") ||
           name == QStringLiteral("serv_ssl_fingerprint");
}

} // namespace

// Suffix "Garage" and group "Cams" give "favoris_export_Garage_<time>_Cams"; empty parts vanish
// along with their underscore. The time runs down to milliseconds, which keeps exports made in
// quick succession apart.
QString Settings::export_base_name(const QString &global_suffix, const QString &favoris_group,
                                   const QDateTime &time)
{
    QString name = QStringLiteral("favoris_export_");
    if (!global_suffix.isEmpty())
        name += global_suffix + QLatin1Char('_');
    name += time.toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    if (!favoris_group.isEmpty())
        name += QLatin1Char('_') + favoris_group;
    return name;
}

// The first folder that exists wins, with the home folder as the last resort. It is only where the
// dialog opens: the user may save elsewhere.
QString Settings::export_folder()
{
    const QString home = QDir::homePath();
    if (QDir(home + QStringLiteral("/Downloads/")).exists())
        return home + QStringLiteral("/Downloads/");
    if (QDir(home + QStringLiteral("/Téléchargements/")).exists())
        return home + QStringLiteral("/Téléchargements/");
    return home + QStringLiteral("/");
}

namespace {
// The standard file dialog, through the answer loop the program's end unwinds first.
QString ask_path(const QString &caption, const QString &folder, const QString &name,
                 QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(nullptr, caption, folder);
    dialog.setAcceptMode(mode);
    // Saving must accept a name that does not exist yet; opening must not.
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                       : QFileDialog::ExistingFile);
    if (!name.isEmpty())
        dialog.selectFile(name);
    if (dialog_answers::answer_now(&dialog) != QDialog::Accepted)
        return QString();
    // value(0) turns an empty selection into an empty path, which callers treat like a cancelled
    // dialog.
    return dialog.selectedFiles().value(0);
}
} // namespace

void Settings::export_settings(const QString &global_suffix, const QString &settings_group,
                               const QString &favoris_group)
{
    debug_log(
        QStringLiteral("[INFO] Settings Import & Export :: export_settings :: global fav :: ") +
        global_suffix);
    const QString base_name =
        export_base_name(global_suffix, favoris_group, QDateTime::currentDateTime());
    const QString folder = export_folder();
    debug_log(QStringLiteral("[INFO] Settings Import & Export :: export_settings :: dirPath + ") +
              folder);
    const QString path = ask_path(QStringLiteral("Save File"), folder,
                                  base_name + QStringLiteral(".ztfav"), QFileDialog::AcceptSave);
    if (path.isEmpty())
        return;
    export_settings_to_file(path, global_suffix, settings_group, favoris_group);
}

// Writes one of three layouts: every group for the suffix "all", one whole group when
// favoris_group is empty, or only the records belonging to favoris_group. The copies run on the
// root of both QSettings, so each copy_settings call must close the groups it opens.
void Settings::export_settings_to_file(const QString &path, const QString &global_suffix,
                                       const QString &settings_group, const QString &favoris_group)
{
    std::unique_ptr<QSettings> store = open_store();
    QSettings file(path, QSettings::IniFormat);
    // An existing file of that name keeps nothing of its former content.
    file.clear();

    // Favourites and their group records live in two parallel trees, so exporting "favoris" takes
    // "favoris_group" along. A settings_group without "favoris" in it is copied alone.
    const bool with_groups = settings_group.contains(QStringLiteral("favoris"));
    if (global_suffix == QStringLiteral("all")) {
        debug_log("[INFO] Settings Import & Export :: export_settings :: export all groups");
        // Carries the list of group names, without which the suffixed records copied below would
        // arrive with no entry naming their group.
        copy_settings(global_suffix, file, *store, kGlobalFavorites, kGlobalFavorites);
        for (const QString &name : store_group_names(*store)) {
            // The default group maps to the plain path "favoris", while "Garage" maps to
            // "favorisGarage".
            const QString suffix = name.contains(kDefaultGroupName) ? QStringLiteral("") : name;
            debug_log(
                QStringLiteral("[INFO] Settings Import & Export :: export_settings :: settings "
                               "group name :: ") +
                suffix);
            copy_settings(suffix, file, *store, settings_group + suffix, settings_group + suffix);
            if (with_groups)
                copy_settings(suffix, file, *store, QStringLiteral("favoris_group") + suffix,
                              QStringLiteral("favoris_group") + suffix);
        }
    } else if (favoris_group.isEmpty()) {
        debug_log(
            QStringLiteral("[INFO] Settings Import & Export :: export_settings :: settings_group "
                           ":: ") +
            settings_group);
        // Lets the import add this group to the store's list. For the default group the value is
        // empty, which the import reads as no named group.
        file.setValue(kExportedGroupName, global_suffix);
        copy_settings(global_suffix, file, *store, settings_group + global_suffix,
                      settings_group + global_suffix);
        if (with_groups)
            copy_settings(global_suffix, file, *store,
                          QStringLiteral("favoris_group") + global_suffix,
                          QStringLiteral("favoris_group") + global_suffix);
    } else {
        debug_log(
            QStringLiteral("[INFO] Settings Import & Export :: export_settings :: settings_group "
                           ":: ") +
            settings_group + QStringLiteral(" // ") + favoris_group);
        // Reads the suffixed group but writes under the plain name: records of "favorisGarage/5"
        // land in the file as "favoris/5". No group name is written either, so an import puts them
        // among the default group's records.
        copy_settings(global_suffix, file, *store, settings_group + global_suffix, settings_group,
                      favoris_group);
        if (with_groups)
            copy_settings(global_suffix, file, *store,
                          QStringLiteral("favoris_group") + global_suffix,
                          QStringLiteral("favoris_group"), favoris_group);
    }
    // Writes the file now instead of leaving it to the destructor.
    file.sync();
}

// Both parameters are ignored: the key paths inside the chosen file decide where its records go. A
// cancelled dialog leaves the store untouched.
void Settings::import_settings(const QString &global_suffix, const QString &settings_group)
{
    Q_UNUSED(global_suffix);
    Q_UNUSED(settings_group);
    const QString path =
        ask_path(QStringLiteral("Open File"), QDir::homePath(), QString(), QFileDialog::AcceptOpen);
    debug_log(QStringLiteral("[INFO] Settings Import & Export :: import_settings + filename  ") +
              path);
    if (path.isEmpty())
        return;
    import_settings_from_file(path);
}

void Settings::import_settings_from_file(const QString &path)
{
    QSettings file(path, QSettings::IniFormat);
    std::unique_ptr<QSettings> store = open_store();

    const QString group_name = file.value(kExportedGroupName, QStringLiteral("")).toString();
    const bool skip_global_favorites = !group_name.isEmpty();
    if (skip_global_favorites) {
        // A group new to this store is added to the list and becomes the current one. If the name
        // is already listed, both the list and the current group stay as they are.
        QStringList names = store_group_names(*store);
        if (!names.contains(group_name)) {
            names.append(group_name);
            store->setValue(kGroupNames, names);
            store->setValue(kCurrentGroupName, group_name);
        }
    }

    debug_log("[INFO] Settings Import & Export :: copy_settings ");
    // Only favourite and favourite-group records come in, each replacing the record of the same
    // id whole; certificates accepted on another machine are not carried over, and settings of
    // the window, strip or proxy stay this machine's own. Everything is read before the store
    // changes: the chosen file may be the store itself.
    QList<std::pair<QString, QVariant>> copied;
    // A set, because a record has several keys but needs removing only once.
    QSet<QString> replaced;
    for (const QString &key : file.allKeys()) {
        // These keys are written over one by one, with no removal of the others. A file holding a
        // single named group skips them, since its name was merged into the list above and copying
        // would replace this machine's own list.
        if (key.startsWith(kGlobalFavorites + QLatin1Char('/'))) {
            if (!skip_global_favorites)
                copied.append({key, file.value(key)});
            continue;
        }
        const QString record = record_of(key);
        // Skipped before the record is noted, so a record holding nothing but certificate keys
        // replaces nothing. When other keys of the record do come in, the removal below also drops
        // the certificate keys the store had for that id.
        if (record.isEmpty() || is_certificate_key(key))
            continue;
        copied.append({key, file.value(key)});
        replaced.insert(record);
    }
    // Removal must come before writing, or it would delete the values just imported. If the store
    // has keys a and b under "favoris/12" and the file only a, b is gone afterwards.
    for (const QString &record : std::as_const(replaced))
        store->remove(record);
    for (const auto &[key, value] : std::as_const(copied))
        store->setValue(key, value);
    store->sync();
}

// Copies a whole group, nested records included: allKeys() gives paths relative to the open group,
// such as "12/serv_group", and setValue() rebuilds the same nesting at the destination. Keys
// already there under other names stay.
void Settings::copy_settings(const QString &suffix, QSettings &destination, QSettings &source,
                             const QString &source_group, const QString &destination_group)
{
    Q_UNUSED(suffix);
    debug_log(QStringLiteral("[INFO] Settings Import & Export :: copy_settings with group : ") +
              source_group + QStringLiteral(" to ") + destination_group);
    source.beginGroup(source_group);
    destination.beginGroup(destination_group);
    for (const QString &key : source.allKeys())
        destination.setValue(key, source.value(key));
    destination.endGroup();
    source.endGroup();
}

// Copies only the child records whose name key equals filter. Source groups other than the two
// favourite trees of this suffix match neither test below, so nothing is copied for them.
void Settings::copy_settings(const QString &suffix, QSettings &destination, QSettings &source,
                             const QString &source_group, const QString &destination_group,
                             const QString &filter)
{
    const QString prefix =
        QStringLiteral("[INFO] Settings Import & Export :: copy_settings with 2 group");
    debug_log(prefix);
    source.beginGroup(source_group);
    destination.beginGroup(destination_group);

    // A group export takes exactly the named group: "Cams" does not take "Cams 2".
    const bool is_group_list = source_group == QStringLiteral("favoris_group") + suffix;
    // The source path is compared with its suffix because callers pass it that way; the
    // destination may be the unsuffixed name.
    const bool is_favourites = !is_group_list && source_group == QStringLiteral("favoris") + suffix;
    if (is_group_list || is_favourites) {
        // A group record carries its own name, while a favourite carries the name of the group it
        // belongs to, so the same filter selects the group and its members.
        const QString name_key =
            is_group_list ? QStringLiteral("group_name") : QStringLiteral("serv_group");
        for (const QString &child : source.childGroups()) {
            debug_log(prefix + QStringLiteral(" :: open group ") + child);
            source.beginGroup(child);
            // An empty filter takes every child. A record without the name key reads as an empty
            // string and so fails any non-empty filter.
            const bool matches =
                filter.isEmpty() || source.value(name_key, QStringLiteral("")).toString() == filter;
            if (matches) {
                debug_log(prefix + QStringLiteral(" :: open dst_group ") + child);
                destination.beginGroup(child);
                for (const QString &key : source.allKeys()) {
                    if (is_favourites)
                        debug_log(prefix + QStringLiteral(" :: keys : ") + key);
                    destination.setValue(key, source.value(key));
                }
                destination.endGroup();
            }
            // Closed for skipped records too; otherwise the next child would open inside this one,
            // as "favoris/1/2".
            source.endGroup();
        }
    }

    destination.endGroup();
    source.endGroup();
}
