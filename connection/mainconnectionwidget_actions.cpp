// What the operator does on the connection page with a favourite or a list: the tile menu,
// rename, delete behind the PIN, auto-connect mark, moves, list creation, colour and deletion,
// export and import, and the moves that drops ask for.
#include "connection/favorismodel.h"
#include "connection/favoristableview.h"
#include "connection/globalfavoritesmanagement.h"
#include "connection/mainconnectionwidget.h"
#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "core/externalpincode.h"
#include "core/settings.h"

#include <QAction>
#include <QActionGroup>
#include <QColorDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The static is handed out by reference, so this one accessor both reads and replaces the
// observer. It starts as an empty std::function, which tests false; callers check that before
// calling it.
std::function<void(QDialog *)> &dialog_observer()
{
    static std::function<void(QDialog *)> observer;
    return observer;
}

// The observer runs before the dialog is answered, so a test can still prepare its answer. Callers
// compare the result with QDialog::Accepted or QMessageBox::Yes, or ignore it and look at the
// dialog instead.
int run(QDialog &dialog)
{
    if (dialog_observer())
        dialog_observer()(&dialog);
    return dialog_answers::answer_now(&dialog);
}

void show_error(const QString &text)
{
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Erreur"));
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    run(box);
}

// The list a title button stands for: its object name.
QString sender_list_name(QObject *sender)
{
    // A slot called directly, not through a signal, has no sender and gets an empty name. In
    // delete_group and set_color_to_group that empty name stops the change.
    return sender ? sender->objectName() : QString();
}

} // namespace

// An empty function switches the observer off again, since run and color_group test it before the
// call.
void MainConnectionWidget::set_dialog_observer(std::function<void(QDialog *)> observer)
{
    dialog_observer() = std::move(observer);
}

// Creates the manager on first use, with the page as its parent. The connection sits inside the
// creation branch, so it is made once; from then on the manager's refresh signal runs refreshUi.
GlobalFavoritesManagement *MainConnectionWidget::groups_manager()
{
    if (!m_groupsManager) {
        m_groupsManager = new GlobalFavoritesManagement(this);
        connect(m_groupsManager, &GlobalFavoritesManagement::refresh, this,
                &MainConnectionWidget::refreshUi, Qt::UniqueConnection);
    }
    return m_groupsManager;
}

// Remembers the favourite under the pointer, then builds its menu. The actions are given no
// favourite of their own: they run after this method has returned and work on m_selectedKey and
// m_selectedPosition, so both must be set before the menu opens.
void MainConnectionWidget::customMenuRequested(QPoint pos, FavorisModel *model,
                                               FavorisTableView *view)
{
    if (!model || !view || !view->viewport()->rect().contains(pos))
        return;
    const QModelIndex index = view->indexAt(pos);
    // A cell without a URL gets no menu, and the former selection stays as it was.
    if (!index.isValid() || model->get_url(index).isEmpty())
        return;
    m_selectedKey = model->get_key(index);
    m_selectedPosition = model->get_position(index);

    auto *menu = new QMenu(view);
    // Closing the menu deletes it with its submenus and action groups, and the guarded pointer
    // m_tileMenu then turns null by itself.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral(
        "QMenu {    background-color: rgba(20, 20, 20, 240);   border: 1px solid "
        "rgba(255,255,255,80);   color: white;   font-size: 14px;} QMenu::item {    "
        "background-color: transparent;   padding: 6px 24px;} QMenu::item:selected {    "
        "background-color: rgba(255,255,255,40);}"));
    menu->addAction(QStringLiteral("Modifier"), this, &MainConnectionWidget::favoris_modify);
    menu->addAction(QStringLiteral("Supprimer"), this,
                    &MainConnectionWidget::check_favoris_delete);
    menu->addAction(QStringLiteral("Auto-Connect"), this, &MainConnectionWidget::favoris_auto);
    menu->addSeparator();

    Settings settings;
    QMenu *lists = menu->addMenu(QStringLiteral("Listes"));
    auto *list_group = new QActionGroup(lists);
    // One list can be ticked at a time. A click on the entry already ticked still sends triggered
    // with checked true, so set_list_checked has to compare the lists itself.
    list_group->setExclusive(true);
    const QString own_list = settings.get_favoris_group(m_selectedKey);
    QAction *none = lists->addAction(QStringLiteral("Aucun"));
    none->setCheckable(true);
    none->setChecked(own_list.isEmpty());
    // A QVariant holding an empty string is still valid, so set_list_checked takes this data as
    // its target, the default list, and does not fall back on the label.
    none->setData(QString());
    list_group->addAction(none);
    connect(none, &QAction::triggered, this, &MainConnectionWidget::set_list_checked);
    for (const QString &name : settings.get_favoris_group_names()) {
        QAction *action = lists->addAction(name);
        action->setCheckable(true);
        action->setChecked(name == own_list);
        action->setData(name);
        list_group->addAction(action);
        connect(action, &QAction::triggered, this, &MainConnectionWidget::set_list_checked);
    }

    QMenu *groups = menu->addMenu(QStringLiteral("Groupes"));
    auto *global_group = new QActionGroup(groups);
    global_group->setExclusive(true);
    const QString current = settings.get_global_favorites_current_groupname();
    debug_log(QStringLiteral("[INFO] Main connection page :: global fav current group : ") +
              current);
    for (const QString &name : settings.get_global_favorites_groupnames()) {
        QAction *action = groups->addAction(name);
        action->setCheckable(true);
        // With no current group stored, "Défaut" gets the tick: for an empty current and the names
        // "Défaut" and "Site", the first test fails for both and the second holds for "Défaut".
        action->setChecked(name == current ||
                           (name == QStringLiteral("Défaut") && current.isEmpty()));
        action->setData(name);
        global_group->addAction(action);
        connect(action, &QAction::triggered, this, &MainConnectionWidget::set_global_group_checked);
    }
    m_tileMenu = menu;
    // popup returns at once, unlike exec, and the chosen action runs later from the event loop.
    // The position is relative to the viewport, so it is mapped from there and not from the view.
    menu->popup(view->viewport()->mapToGlobal(pos));
}

void MainConnectionWidget::favoris_modify()
{
    debug_log("[INFO] Main connection page :: favoris_modify");
    if (m_selectedKey.isEmpty())
        return;
    QString old_name;
    {
        Settings settings;
        // Trimmed because the answer is trimmed too: a stored " Bureau " left untouched in the
        // dialog compares equal to "Bureau", and nothing is saved.
        old_name = settings.get_favoris(m_selectedKey).name.trimmed();
    }
    // Over the page's window, outside the dark container whose style would cascade into it.
    QInputDialog dialog(m_central ? m_central->window() : nullptr);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setWindowTitle(QStringLiteral("Modification"));
    dialog.setLabelText(QStringLiteral("Entrez le nouveau nom du favoris"));
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(old_name);
    if (run(dialog) != QDialog::Accepted)
        return;
    const QString answer = dialog.textValue().trimmed();
    if (!answer.isEmpty() && answer != old_name)
        favoris_register(answer);
}

// set_favoris takes the whole record, so the entry is read first and its position, address, login,
// URL and group position are passed back as read; the name is what changes.
void MainConnectionWidget::favoris_register(QString name)
{
    // Trimmed again because this slot is public and can be called without going through
    // favoris_modify.
    name = name.trimmed();
    debug_log(QStringLiteral("[INFO] Main connection page :: favoris_register new name ") + name);
    if (m_selectedKey.isEmpty())
        return;
    if (name.isEmpty()) {
        debug_log("[WARN] Main connection page :: favoris_register :: new name is empty");
        return;
    }
    {
        Settings settings;
        const FavorisEntry entry = settings.get_favoris(m_selectedKey);
        // An entry without a URL is not renamed: writing it back would save a record with no
        // server to connect to.
        if (entry.url.isEmpty()) {
            debug_log(QStringLiteral("[ERROR] Main connection page :: favoris_register :: "
                                     "UrlAutoConnect is empty for favorite: ") +
                      m_selectedKey);
            return;
        }
        if (entry.name == name) {
            debug_log("[INFO] Main connection page :: favoris_register :: unchanged name, skip");
            return;
        }
        // The stored password is kept: an empty one leaves it as it is.
        settings.set_favoris(m_selectedKey, entry.position, name, entry.address, entry.login,
                             entry.url, entry.group_position, QString());
    }
    // A new name changes the tiles but not the lists, so the tables are reloaded without
    // rebuilding the list blocks.
    reload_tables_favoris();
}

// There are two ways to confirm. With a PIN set, the dialog only collects the code and
// check_pin_code decides; without one, a yes/no box decides here. Both end in
// delete_selected_favoris.
void MainConnectionWidget::check_favoris_delete()
{
    const ExternalPincode pin;
    if (!pin.get_pincode().isEmpty()) {
        QInputDialog dialog;
        dialog.setWindowTitle(QStringLiteral("Message de securité."));
        dialog.setLabelText(QStringLiteral("Entrez le code pour confirmer la suppression."));
        dialog.setTextEchoMode(QLineEdit::Password);
        dialog.setTextValue(QString());
        // textValueSelected is sent when the dialog is accepted, so cancelling deletes nothing and
        // the result of run is not needed.
        connect(&dialog, &QInputDialog::textValueSelected, this,
                &MainConnectionWidget::check_pin_code);
        run(dialog);
        return;
    }
    debug_log("[INFO] Main connection page :: check_pin_code :: get delete confirmation");
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Information"));
    box.setText(QStringLiteral("Confirmer la suppression ?"));
    box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
    QPushButton *yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
    run(box);
    // With custom buttons the result of run says nothing useful, so the clicked button is compared
    // by pointer. Leaving the box without choosing "Oui" keeps the favourite.
    if (box.clickedButton() == yes)
        delete_selected_favoris();
}

// The PIN is read afresh here instead of being handed over by the dialog. If none is set when the
// slot runs, it returns, so this path deletes only after a matching code.
void MainConnectionWidget::check_pin_code(QString text)
{
    const ExternalPincode pin;
    if (pin.get_pincode().isEmpty())
        return;
    // The comparison is exact and the typed text is not trimmed: "1234 " does not match "1234".
    if (text != pin.get_pincode()) {
        debug_log("[INFO] Main connection page :: check_pin_code :: pin code NOT VALID");
        show_error(QStringLiteral("Code PIN incorrect. Veuillez contacter votre administrateur."));
        return;
    }
    delete_selected_favoris();
}

// Deletes by the stored position, not by the key; customMenuRequested saves both from the same
// index. It asks nothing itself, so callers must have the confirmation first.
void MainConnectionWidget::delete_selected_favoris()
{
    debug_log("[INFO] Main connection page :: favoris delete");
    if (m_selectedPosition.isEmpty())
        return;
    debug_log(QStringLiteral("[INFO] Main connection page ::delete at :: ") + m_selectedPosition);
    bool removed = false;
    {
        Settings settings;
        removed = settings.remove_favoris_with_id(m_selectedPosition);
    }
    if (removed)
        reloadFavoris();
}

// Acts on the key saved when the menu was opened; without one it logs and leaves the store
// untouched.
void MainConnectionWidget::favoris_auto()
{
    if (m_selectedKey.isEmpty()) {
        debug_log("[INFO] Main connection page :: set favoris auto connect :: selected favoris is "
                  "null");
        return;
    }
    debug_log(QStringLiteral("[INFO] Main connection page :: set favoris auto connect :: ") +
              m_selectedKey);
    {
        Settings settings;
        settings.set_favoris_auto_connect(m_selectedKey);
    }
    reloadFavoris();
}

// Needs a QAction as its sender, so it works through the menu entries; a direct call returns at
// once.
void MainConnectionWidget::set_list_checked(bool checked)
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!checked || !action || m_selectedKey.isEmpty())
        return;
    // The data wins over the label. A list really called "Aucun" carries "Aucun" as data and is
    // found, while the fixed entry carries an empty string and means the default list. The label
    // is read only for an action without data.
    QString target = action->data().isValid()
                         ? action->data().toString()
                         : (action->text() == QLatin1String("Aucun") ? QString() : action->text());
    {
        Settings settings;
        // The ticked list is the one it is in: moving it there would only re-key it.
        if (settings.get_favoris_group(m_selectedKey) == target) {
            debug_log(QStringLiteral("[INFO] Main connection page :: ") + m_selectedKey +
                      QStringLiteral(" already in list ") + target);
            return;
        }
        // The count taken before the move serves as the new position, which asks for the last
        // place: a list holding 3 gives position 3, counting from 0.
        settings.move_favoris_in_group(m_selectedKey, target,
                                       settings.count_favoris_in_group(target));
    }
    reloadFavoris();
}

// The move is left to the manager. No reload follows here, since groups_manager connects the
// manager's refresh signal to refreshUi.
void MainConnectionWidget::set_global_group_checked(bool checked)
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!checked || !action)
        return;
    const QString name = action->data().isValid() ? action->data().toString() : action->text();
    if (name.isEmpty())
        return;
    GlobalFavoritesManagement *manager = groups_manager();
    if (!m_selectedKey.isEmpty())
        manager->set_favorite_to_group(m_selectedKey, name);
}

void MainConnectionWidget::create_new_group()
{
    debug_log("[INFO] Main connection page ::create_new_group");
    QInputDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Liste"));
    dialog.setLabelText(QStringLiteral("Entrer le nom de la liste de favoris."));
    dialog.setTextValue(QString());
    // Accepting the dialog sends the text to add_new_group; cancelling sends nothing, so no list
    // is created.
    connect(&dialog, &QInputDialog::textValueSelected, this, &MainConnectionWidget::add_new_group);
    run(dialog);
}

void MainConnectionWidget::add_new_group(QString value)
{
    debug_log(QStringLiteral("[INFO] Main connection page ::add_new_group + ") + value);
    if (value.isEmpty())
        return;
    {
        Settings settings;
        // Lists are looked up by name for their number, members and colour, so two with the same
        // name could not be told apart.
        if (settings.get_favoris_group_names().contains(value)) {
            show_error(QStringLiteral("Groupe déjà existant."));
            return;
        }
        // The list must exist before its colour is set, because the colour is stored under a
        // number looked up by name.
        settings.add_favoris_group(value);
        QString color = QStringLiteral("#000000");
        // Turns "#000000" into "#00000000", Qt's #AARRGGBB form with the alpha digits first.
        // set_color_to_group stores the same form.
        color.replace(QLatin1Char('#'), QStringLiteral("#00"));
        settings.set_favoris_group_color(settings.get_favoris_group_number(value), color);
    }
    full_reload();
}

void MainConnectionWidget::delete_group()
{
    // Copied before the box runs, so the later steps do not depend on the button that sent the
    // signal.
    const QString name = sender_list_name(sender());
    debug_log(QStringLiteral("[INFO] Main connection page :: delete group ") + name);
    QMessageBox box(m_central ? m_central->window() : nullptr);
    box.setWindowModality(Qt::WindowModal);
    box.setWindowTitle(QStringLiteral("Confirmation"));
    box.setText(QStringLiteral("Souhaitez-vous vraiment supprimer le groupe \"") + name +
                QStringLiteral("\" ?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::NoButton);
    // An empty name stands for the default list, which receives the members below, so it must not
    // reach the removal.
    if (run(box) != QMessageBox::Yes || name.isEmpty())
        return;
    {
        Settings settings;
        debug_log(QStringLiteral("[INFO] Main connection page :: delete group :: group_id ") +
                  settings.get_favoris_group_number(name));
        // Members keep their order at the end of the default list; each move re-keys one.
        const QStringList members = settings.get_favoris_list_for_group_as_shown(name);
        // The keys were read before the first move, so the moves do not disturb the loop. The
        // count is read again on each turn: with 4 favourites in the default list, two members go
        // to positions 4 and 5.
        for (const QString &key : members)
            settings.move_favoris_in_group(key, QString(),
                                           settings.count_favoris_in_group(QString()));
        // Removed only after the moves, when its members already belong to the default list.
        settings.remove_favoris_group(name);
    }
    full_reload();
}

// The dialog is shown without waiting for an answer, so it lives on the heap and deletes itself on
// closing.
void MainConnectionWidget::color_group()
{
    auto *dialog = new QColorDialog();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // set_color_to_group will have this dialog as its sender, not the title button, so the list
    // name travels on as the dialog's object name.
    dialog->setObjectName(sender_list_name(sender()));
    connect(dialog, &QColorDialog::colorSelected, this, &MainConnectionWidget::set_color_to_group);
    // This dialog does not go through run, so the observer is called here.
    if (dialog_observer())
        dialog_observer()(dialog);
    dialog->show();
}

void MainConnectionWidget::set_color_to_group(QColor color)
{
    const QString name = sender_list_name(sender());
    debug_log(QStringLiteral("[INFO] Main connection page ::set_color_to_group + ") + name);
    debug_log(QStringLiteral("[INFO] Main connection page ::set_color_to_group + ") +
              color.name(QColor::HexRgb));
    if (name.isEmpty())
        return;
    // HexRgb gives six digits without alpha, and the replacement puts "00" in front: "#ff8800" is
    // stored as "#00ff8800".
    QString stored = color.name(QColor::HexRgb);
    stored.replace(QLatin1Char('#'), QStringLiteral("#00"));
    {
        Settings settings;
        settings.set_favoris_group_color(settings.get_favoris_group_number(name), stored);
    }
    full_reload();
}

// The suffix selects the current global group and the name selects the list; favoris_export passes
// an empty list name instead.
void MainConnectionWidget::export_group()
{
    const QString name = sender_list_name(sender());
    debug_log(QStringLiteral("[INFO] Main connection page :: export group :: ") + name);
    QString current;
    {
        Settings settings;
        current = settings.get_global_favorites_current_groupname();
    }
    Settings::export_settings(Settings::get_group_suffix(current), QStringLiteral("favoris"), name);
}

void MainConnectionWidget::favoris_export()
{
    debug_log("[INFO] Main connection page :: favoris export");
    // This first entry is not a group name, yet its text goes to get_group_suffix like the others,
    // with no special case here.
    QStringList choices{QStringLiteral("Tous les groupes")};
    {
        Settings settings;
        choices.append(settings.get_global_favorites_groupnames());
    }
    QInputDialog dialog;
    dialog.setComboBoxItems(choices);
    dialog.setWindowTitle(QStringLiteral("Sélectionnez un groupe à exporter"));
    dialog.setLabelText(QStringLiteral("Groupes disponibles :"));
    if (run(dialog) != QDialog::Accepted || dialog.textValue().isEmpty())
        return;
    Settings::export_settings(Settings::get_group_suffix(dialog.textValue()),
                              QStringLiteral("favoris"), QString());
}

void MainConnectionWidget::favoris_import()
{
    debug_log("[INFO] Main connection page :: favoris import");
    QString current;
    {
        Settings settings;
        current = settings.get_global_favorites_current_groupname();
    }
    Settings::import_settings(Settings::get_group_suffix(current), QStringLiteral("favoris"));
    {
        // A new Settings object is opened after the import, and only the default list, the one
        // with the empty name, is renumbered.
        Settings settings;
        settings.renumber_group_positions(QString());
    }
    full_reload();
}

// favoris_name is used as the store key, and a negative position for it means the store does not
// hold it. The caller chooses the new position here, while the menu and title drops append.
void MainConnectionWidget::change_favoris_group(QString favoris_name, QString new_group,
                                                int new_position)
{
    // A drag that named no favourite (refused elsewhere, then dropped here) moves nothing.
    if (favoris_name.trimmed().isEmpty())
        return;
    debug_log(QStringLiteral("[INFO] Main connection page ::change favoris group to new ") +
              QString::number(new_position));
    {
        Settings settings;
        // The store would make a record for a key it does not hold.
        if (settings.get_favoris_position(favoris_name) < 0)
            return;
        settings.move_favoris_in_group(favoris_name, new_group, new_position);
    }
    reload_tables_favoris();
}

void MainConnectionWidget::drop_on_title(QString favoriteName, QString targetGroup)
{
    if (favoriteName.trimmed().isEmpty())
        return;
    {
        Settings settings;
        if (settings.get_favoris_position(favoriteName) < 0)
            return;
        // A title gives no place within the list, so the favourite is sent to the end: a list of 2
        // gives position 2.
        const int count = settings.count_favoris_in_group(targetGroup);
        debug_log(QStringLiteral("[INFO] Main connection page ::change favoris group to new ") +
                  QString::number(count));
        settings.move_favoris_in_group(favoriteName, targetGroup, count);
    }
    reload_tables_favoris();
    // The drag is over: dragged_key() is empty from here until the next set_dragged_key.
    m_draggedKey.clear();
}
