// Global favourite groups from the page's bar, and the favourites model of one list.
#include "connection/favorisitemdelegate.h"
#include "connection/favorismodel.h"
#include "connection/favoristableview.h"
#include "connection/globalfavoritesmanagement.h"
#include "connection/mainconnectionwidget.h"
#include "tests/connection/page_test_support.h"
#include "tests/support/widget_suite.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QInputDialog>
#include <QMessageBox>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

using page_test::Store;

// Answers the next dialog of the manager: a text for the name dialog (null: cancel), or Yes/No.
void answer_next(const QString &text, bool yes = true)
{
    // The observer stays installed until the next call or until it is set to nullptr, and answers
    // each later dialog in the same way. Text and yes are captured by value because it outlives
    // this call.
    GlobalFavoritesManagement::set_dialog_observer([text, yes](QDialog *dialog) {
        // Deferred to the event loop, so that the dialog is answered after the observer has
        // returned. With the dialog as context object, nothing runs if it is gone by then.
        QTimer::singleShot(0, dialog, [dialog, text, yes] {
            if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
                if (text.isNull()) {
                    input->reject();
                } else {
                    input->setTextValue(text);
                    input->accept();
                }
            } else if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                // Clicks the real button, so the box closes with the result that a user's choice
                // would give.
                box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
            }
        });
    });
}

QStringList combo_items(QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

// Reads the stored name, not the one shown in the combo box. An empty result means the default
// group.
QString current_group()
{
    Settings settings;
    return settings.get_global_favorites_current_groupname();
}

} // namespace

// The tests drive GlobalFavoritesManagement, through a page or alone, and compare its refresh
// signal with the stored settings and, where there is a page, with what it shows. An answer has to
// be installed with answer_next() before the call that opens a dialog, since the results are
// checked right after that call, without waiting. The last two tests use the model and its
// delegate without a page.
class GlobalGroupsTest : public QObject
{
    Q_OBJECT

private slots:
    void createsSelectsAndRemovesGroups()
    {
        // Declared before the page, so it is destroyed after it.
        Store store;
        Store::add(QStringLiteral("Base"), QStringLiteral("http://base/x"));
        MainConnectionWidget page(800, 600);
        page.refreshUi();
        QComboBox *combo = page.global_groups_combo();
        // The default group is shown as "Défaut", while its stored name is empty.
        QCOMPARE(combo_items(combo), QStringList{QStringLiteral("Défaut")});
        GlobalFavoritesManagement *manager = page.global_groups_manager();
        // The count adds up over the whole test: it is 1 after the first creation and must still
        // be 1 after the duplicate and the cancelled dialog.
        QSignalSpy refresh(manager, &GlobalFavoritesManagement::refresh);

        answer_next(QStringLiteral("Chantier"));
        manager->create_new_group();
        QCOMPARE(refresh.size(), 1);
        QCOMPARE(current_group(), QStringLiteral("Chantier"));
        QCOMPARE(combo_items(combo), (QStringList{QStringLiteral("Défaut"), QStringLiteral("Chantier")}));
        QCOMPARE(combo->currentText(), QStringLiteral("Chantier"));
        // The new group shows its own (empty) favourites.
        auto *model = qobject_cast<FavorisModel *>(page.list_views().first()->model());
        QCOMPARE(model->entry_count(), 0);

        // The same name again changes nothing.
        answer_next(QStringLiteral("Chantier"));
        manager->create_new_group();
        QCOMPARE(refresh.size(), 1);
        // A cancelled dialog changes nothing.
        answer_next(QString());
        manager->create_new_group();
        QCOMPARE(refresh.size(), 1);

        // Choosing "Défaut" stores the empty name and shows the default group again.
        combo->setCurrentIndex(0);
        QCOMPARE(current_group(), QString());
        // Fetched again instead of reusing the pointer, so the check does not depend on the page
        // keeping the same model object.
        model = qobject_cast<FavorisModel *>(page.list_views().first()->model());
        QCOMPARE(model->entry_count(), 1);

        // The default group cannot be removed.
        const int before = int(refresh.size());
        // The observer left by the cancelled dialog would click Yes in a message box, so the
        // unchanged count does not come from a refused confirmation.
        manager->remove_current_group();
        QCOMPARE(refresh.size(), before);

        // Removing Chantier after confirmation; its favourites stay in the store.
        combo->setCurrentIndex(1);
        // Added while Chantier is the current group. The search for "favorisChantier/" keys at the
        // end relies on it being written there.
        Store::add(QStringLiteral("InChantier"), QStringLiteral("http://c/x"));
        // First No, which must leave the group in place, then Yes, which removes it and selects
        // the default group.
        answer_next(QString(), false);
        manager->remove_current_group();
        QCOMPARE(current_group(), QStringLiteral("Chantier"));
        answer_next(QString(), true);
        manager->remove_current_group();
        QCOMPARE(current_group(), QString());
        QCOMPARE(combo_items(combo), QStringList{QStringLiteral("Défaut")});
        {
            Settings chantier;
            QVERIFY(chantier.get_favoris_ids().size() == 1); // the default group's
        }
        // Reads the ini file directly, by its full key paths, because the removed group is no
        // longer offered by the combo box. The lambda is called at once, and its QSettings is
        // closed before the checks.
        const QMap<QString, QString> ini = [&store] {
            QMap<QString, QString> entries;
            QSettings raw(store.ini_path(), QSettings::IniFormat);
            for (const QString &key : raw.allKeys())
                entries.insert(key, raw.value(key).toString());
            return entries;
        }();
        bool kept = false;
        for (auto it = ini.cbegin(); it != ini.cend(); ++it)
            kept = kept || it.key().startsWith(QStringLiteral("favorisChantier/"));
        QVERIFY(kept);
        // The observer is static and would otherwise answer dialogs of the following tests.
        GlobalFavoritesManagement::set_dialog_observer(nullptr);
    }

    void emptyNameIsAddedAndSelectsTheDefaultGroup()
    {
        Store store;
        MainConnectionWidget page(800, 600);
        // Empty but not null, so the name dialog is accepted rather than cancelled.
        answer_next(QStringLiteral(""));
        page.global_groups_manager()->create_new_group();
        Settings settings;
        // The empty name enters the list of groups although it is also the name that stands for
        // the default group.
        QVERIFY(settings.get_global_favorites_groupnames().contains(QString()));
        QCOMPARE(current_group(), QString());
        GlobalFavoritesManagement::set_dialog_observer(nullptr);
    }

    void aCurrentGroupThatIsGoneFallsBackToTheDefault()
    {
        Store store;
        {
            Settings settings;
            // Names a group that was not added to the list. The inner scope destroys this Settings
            // before the page is built and reads the store.
            settings.set_global_favorites_current_groupname(QStringLiteral("Perdu"));
        }
        MainConnectionWidget page(800, 600);
        page.reloadFavoris();
        // The fallback is written back to the settings, not only shown in the combo box.
        QCOMPARE(current_group(), QString());
        QCOMPARE(page.global_groups_combo()->currentText(), QStringLiteral("Défaut"));
    }

    void movesAFavouriteToAnotherGroup()
    {
        Store store;
        const QString key = Store::add(QStringLiteral("Mobile"), QStringLiteral("http://m/x"));
        {
            Settings settings;
            // Set only to show below that the move does not carry the auto-connect mark along.
            settings.set_favoris_auto_connect(key);
            settings.set_global_favorites_groupnames({QStringLiteral("Chantier")});
        }
        GlobalFavoritesManagement manager;
        QSignalSpy refresh(&manager, &GlobalFavoritesManagement::refresh);
        manager.set_favorite_to_group(key, QStringLiteral("Chantier"));
        QCOMPARE(refresh.size(), 1);
        {
            Settings here;
            // The favourite has left its old group: it is moved, not copied.
            QVERIFY(here.get_favoris_ids().isEmpty());
            // Passing a name reads that group directly, without making it the current one.
            Settings there(QStringLiteral("Chantier"));
            // The id is looked up again, so the test does not assume that the favourite keeps its
            // old key in the new group.
            const QStringList ids = there.get_favoris_ids();
            QCOMPARE(ids.size(), 1);
            const FavorisEntry moved = there.get_favoris(ids.first());
            QCOMPARE(moved.name, QStringLiteral("Mobile"));
            QCOMPARE(moved.password, QStringLiteral("pw"));
            QVERIFY(moved.auto_connect.isEmpty());
        }
        // Without a URL nothing moves, and the page still refreshes.
        manager.set_favorite_to_group(QStringLiteral("9-none-none"), QStringLiteral("Chantier"));
        QCOMPARE(refresh.size(), 2);
    }

    void modelShowsOneListInItsGrid()
    {
        Store store;
        QStringList keys;
        // The favourite at index i has the host "host" + i, which the tooltip check uses to find
        // its way back from a key. Five favourites leave one of the six cells empty.
        for (int i = 0; i < 5; ++i)
            keys.append(Store::add(QStringLiteral("F%1").arg(i), QStringLiteral("http://f%1/x").arg(i),
                                   QString(), QStringLiteral("host%1").arg(i)));
        // An entry without a URL is left out by the model: the count stays 5 and its name is in no
        // cell.
        const QString hidden = Store::add(QStringLiteral("NoUrl"), QString());
        Store::set_raw(QStringLiteral("favoris/") + keys.at(1) + QStringLiteral("/serv_ishttps"),
                       QStringLiteral("true"));
        // Two favourites sharing a list position are both shown, in store order.
        Store::set_raw(QStringLiteral("favoris/") + keys.at(3) + QStringLiteral("/serv_group_position"), 1);
        Store::set_raw(QStringLiteral("favoris/") + keys.at(4) + QStringLiteral("/serv_group_position"), 1);
        FavorisModel model;
        // Two columns and three rows. Cell n is at row n / 2, column n % 2, so cell 3 is (1, 1),
        // cell 4 is (2, 0) and the free sixth cell is (2, 1).
        model.set_grid_size(2, 3);
        model.reload(QString());
        QCOMPARE(model.entry_count(), 5);
        QStringList names;
        for (int cell = 0; cell < 5; ++cell)
            names.append(model.data(model.index(cell / 2, cell % 2), Qt::DisplayRole).toString());
        QCOMPARE(names.size(), 5);
        // Five different names show that the two entries with the same position did not overwrite
        // or repeat each other.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 5);
        QVERIFY(!names.contains(QStringLiteral("NoUrl")));
        const QModelIndex empty = model.index(2, 1);
        QVERIFY(!model.data(empty, Qt::DisplayRole).isValid());
        QVERIFY(model.get_key(empty).isEmpty() && model.get_url(empty).isEmpty() &&
                model.get_position(empty).isEmpty());
        QVERIFY(!(model.flags(empty) & Qt::ItemIsDragEnabled));
        // An empty cell can receive a favourite but has none to drag away.
        QVERIFY(model.flags(empty) & Qt::ItemIsDropEnabled);
        for (int cell = 0; cell < 5; ++cell) {
            const QModelIndex index = model.index(cell / 2, cell % 2);
            const QString key = model.get_key(index);
            // Worked out from the key and not from the cell number, so the check holds whatever
            // the order of the tiles. The key at index 3 gives "host3".
            const QString host = QStringLiteral("host%1").arg(keys.indexOf(key));
            QCOMPARE(model.data(index, Qt::ToolTipRole).toString(),
                     (key == keys.at(1) ? QStringLiteral("https://") : QStringLiteral("http://")) + host);
            // This role returns text here, not a brush.
            QCOMPARE(model.data(index, Qt::BackgroundRole).toString(), QStringLiteral("admin"));
            QVERIFY(model.flags(index) & Qt::ItemIsDragEnabled);
        }
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::SizeHintRole).toSize(), QSize(250, 140));
        // The model itself refuses the drop, even for a move action.
        QVERIFY(!model.dropMimeData(nullptr, Qt::MoveAction, 0, 0, {}));
        Q_UNUSED(hidden);
    }

    void longNamesShrinkBeforeTheyAreElided()
    {
        QFont font;
        font.setPointSize(12);
        const QRectF rect(0, 0, 190, 50);
        // A name that fits keeps the size of the font it was given.
        QCOMPARE(FavorisItemDelegate::fitted_name_point_size(font, QStringLiteral("Court"), rect), 12);
        const int shrunk =
            FavorisItemDelegate::fitted_name_point_size(font, QStringLiteral("Un nom de favori bien trop long pour sa tuile"), rect);
        QVERIFY(shrunk < 12);
        QVERIFY(shrunk >= 5);
        // 5 is the lower limit: a name of 400 wide letters stops there instead of shrinking
        // further.
        QCOMPARE(FavorisItemDelegate::fitted_name_point_size(font, QString(400, QLatin1Char('W')), rect), 5);
        // For a tile of 260 by 100 this leaves 260 - 190 - 30 = 40 pixels to the right and 100 -
        // 56 - 22 = 22 below.
        QCOMPARE(FavorisItemDelegate::menu_hit_rect(QRect(0, 0, 260, 100)), QRect(190, 56, 30, 22));

        // A tile paints on a real surface; an empty cell paints nothing.
        Store store;
        Store::add(QStringLiteral("Peint"), QStringLiteral("http://p/x"));
        FavorisModel model;
        // Two cells for one favourite, so that (0, 0) is a tile and (0, 1) is empty.
        model.set_grid_size(2, 1);
        model.reload(QString());
        FavorisItemDelegate delegate(&model, nullptr);
        QImage image(260, 100, QImage::Format_ARGB32);
        // A new QImage has undefined content. The fill gives both pixel checks a known starting
        // colour.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 260, 100);
        // The empty cell comes first because both calls paint into the same rectangle: after the
        // tile, the pixel would no longer be transparent.
        delegate.paint(&painter, option, model.index(0, 1));
        QCOMPARE(image.pixel(100, 50), QColor(Qt::transparent).rgba());
        delegate.paint(&painter, option, model.index(0, 0));
        painter.end();
        QVERIFY(image.pixel(100, 50) != QColor(Qt::transparent).rgba());
        // The hint does not follow option.rect, which is 260 by 100 here.
        QCOMPARE(delegate.sizeHint(option, model.index(0, 0)), QSize(500, 500));
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<GlobalGroupsTest>(argc, argv);
}

#include "tst_globalgroups.moc"
