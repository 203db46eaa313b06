/*
 * Creates, removes and selects favourite groups and moves a favourite from the current group to
 * another. The group names and the current one are kept in the settings store, not in this object,
 * so each operation reads them afresh. Every change ends with refresh, on which the page rebuilds.
 * The default group is stored as an empty name.
 */
#include "connection/globalfavoritesmanagement.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "core/settings.h"

#include <QInputDialog>
#include <QMessageBox>

namespace {

std::function<void(QDialog *)> &dialog_observer()
{
    static std::function<void(QDialog *)> observer;
    return observer;
}

// Empty, "Default" and "Défaut" all mean the default group. remove_current_group uses this to
// refuse to delete it, set_selected_group to store it as an empty name.
bool is_default_name(const QString &name)
{
    return name.isEmpty() || name == QLatin1String("Default") || name == QStringLiteral("Défaut");
}

} // namespace

void GlobalFavoritesManagement::set_dialog_observer(std::function<void(QDialog *)> observer)
{
    dialog_observer() = std::move(observer);
}

void GlobalFavoritesManagement::create_new_group()
{
    debug_log("[INFO] Global favorites management :: create new group");
    QInputDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Groupe"));
    dialog.setLabelText(QStringLiteral("Entrer le nom du nouveau groupe de favoris"));
    dialog.setTextValue(QString());
    // add_new_group runs inside answer_now and only when the prompt is accepted; a cancelled
    // prompt changes nothing.
    connect(&dialog, &QInputDialog::textValueSelected, this,
            &GlobalFavoritesManagement::add_new_group);
    if (dialog_observer())
        dialog_observer()(&dialog);
    dialog_answers::answer_now(&dialog);
}

void GlobalFavoritesManagement::add_new_group(QString name)
{
    Settings settings;
    QStringList names = settings.get_global_favorites_groupnames();
    // A name already in the list ends here: it is neither added twice nor selected, and no refresh
    // follows.
    if (names.contains(name))
        return;
    names.append(name);
    settings.set_global_favorites_groupnames(names);
    settings.set_global_favorites_current_groupname(name);
    emit refresh();
}

void GlobalFavoritesManagement::remove_current_group()
{
    QString current;
    {
        Settings settings;
        current = settings.get_global_favorites_current_groupname();
    }
    if (is_default_name(current))
        return;
    debug_log(QStringLiteral("[INFO] Global favorites management :: remove current group ") +
              current);
    QMessageBox box;
    box.setText(QStringLiteral("Confirmation"));
    box.setInformativeText(QStringLiteral("Souhaitez-vous vraiment supprimer le groupe \"") +
                           current + QStringLiteral("\" ?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    if (dialog_observer())
        dialog_observer()(&box);
    dialog_answers::answer_now(&box);
    // Anything but Yes keeps the group.
    if (box.clickedButton() != box.button(QMessageBox::Yes))
        return;

    // The names are read after the box has closed, as they may have changed while it was open. If
    // the group is gone by then, nothing is written and no refresh is sent.
    Settings settings;
    QStringList names = settings.get_global_favorites_groupnames();
    if (!names.contains(current))
        return;
    names.removeAll(current);
    settings.set_global_favorites_groupnames(names);
    // The removed group was the current one, so the selection falls back to the default group.
    settings.set_global_favorites_current_groupname(QString());
    emit refresh();
}

void GlobalFavoritesManagement::set_selected_group(QString name)
{
    debug_log(QStringLiteral("[INFO] Global favorites management :: set selected group : ") +
              name);
    if (is_default_name(name))
        name = QString();
    {
        Settings settings;
        settings.set_global_favorites_current_groupname(name);
    }
    emit refresh();
}

void GlobalFavoritesManagement::set_favorite_to_group(QString favourite, QString group)
{
    {
        Settings current_store;
        const QString current = current_store.get_global_favorites_current_groupname();
        // A move re-creates the record, which drops its list, mark, port and certificate: the
        // group it is already in is left alone.
        if (is_default_name(group) ? current.isEmpty() : group == current) {
            debug_log(QStringLiteral("[INFO] Global favorites management :: ") + favourite +
                      QStringLiteral(" already in ") + group);
            return;
        }
        debug_log(QStringLiteral("[INFO] Global favorites management :: move ") + favourite +
                  QStringLiteral(" from ") + current + QStringLiteral(" to ") + group);
        // The entry is copied out before its record is removed, because the new record is built
        // from that copy. An entry without a URL is not moved, though refresh is still emitted.
        const FavorisEntry entry = current_store.get_favoris(favourite);
        if (!entry.url.isEmpty()) {
            current_store.remove_favoris_with_id(QString::number(entry.position));
            // A second Settings object opened on the target group receives the record;
            // current_store goes on working on the group the favourite came from.
            Settings target(group);
            target.add_favoris(entry.name, entry.address, entry.login, entry.url,
                               entry.password);
        }
    }
    emit refresh();
}
