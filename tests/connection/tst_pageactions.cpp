// What the operator does on the page with a favourite or a list, read back from the store.
#include "connection/favorismodel.h"
#include "connection/favoristableview.h"
#include "connection/mainconnectionwidget.h"
#include "connection/titledropwidget.h"
#include "core/buildsettings.h"
#include "core/stringscrambler.h"
#include "tests/connection/page_test_support.h"
#include "tests/support/widget_suite.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QFile>
#include <QHash>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QInputDialog>
#include <QMimeData>
#include <QLabel>
#include <QVBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

using page_test::Store;

// Answers the page's next dialogs in turn: a text for an input dialog (null: cancel), a button
// text for a message box, a colour for a colour dialog. Records what each box said.
struct Answers
{
    // Answers still to give, used from the front, one per dialog whatever its kind. A test may
    // refill the list between two actions without installing again.
    QStringList answers;
    QStringList shown;

    // The observer keeps a pointer to this object, so the object must stay in place while
    // installed; the destructor takes the observer away.
    void install()
    {
        MainConnectionWidget::set_dialog_observer([this](QDialog *dialog) {
            // Taken when the dialog appears, not when the timer fires, so answers follow the order
            // of the dialogs. With none left the answer is null, which cancels an input dialog.
            const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
            if (auto *box = qobject_cast<QMessageBox *>(dialog))
                shown << box->text();
            // Queued on the dialog, so it runs inside the dialog's own event loop and is dropped
            // if the dialog is destroyed first.
            QTimer::singleShot(0, dialog, [dialog, answer] {
                if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
                    // Null and empty differ here: QString() cancels, while an empty but non-null
                    // text would be typed and accepted.
                    if (answer.isNull()) {
                        input->reject();
                        return;
                    }
                    input->setTextValue(answer);
                    input->accept();
                } else if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                    for (QAbstractButton *button : box->buttons()) {
                        // A button matches by its exact text, as "Oui" or "Non" do. "Yes" also
                        // matches by role, whatever the label says. A standard OK button is
                        // pressed for any answer, even a null one, so a plain message never blocks
                        // the test.
                        if (button->text() == answer ||
                            (answer == QLatin1String("Yes") &&
                             box->buttonRole(button) == QMessageBox::YesRole) ||
                            box->standardButton(button) == QMessageBox::Ok) {
                            button->click();
                            return;
                        }
                    }
                    // No button matched: closing the box keeps the test from hanging in it.
                    box->reject();
                } else if (auto *colour = qobject_cast<QColorDialog *>(dialog)) {
                    colour->setCurrentColor(QColor(answer));
                    colour->accept();
                }
            });
        });
    }
    ~Answers() { MainConnectionWidget::set_dialog_observer(nullptr); }
};

// The view of a list by its name; an empty name is the default list. Null means that the page
// shows no such list, which the deletion test relies on.
FavorisTableView *view_of(MainConnectionWidget &page, const QString &list)
{
    for (FavorisTableView *view : page.list_views()) {
        if (view->group_name() == list)
            return view;
    }
    return nullptr;
}

// Searches the grid cell by cell, row after row. A key that is not shown gives an invalid index;
// the view itself must not be null.
QModelIndex index_of_key(FavorisTableView *view, const QString &key)
{
    auto *model = qobject_cast<FavorisModel *>(view->model());
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            if (model->get_key(model->index(r, c)) == key)
                return model->index(r, c);
        }
    }
    return {};
}

// Opens the tile menu of a favourite, which also selects it.
QMenu *open_menu(MainConnectionWidget &page, const QString &key)
{
    // The list is looked up in the store at each call, so this still finds a favourite that an
    // earlier step moved.
    FavorisTableView *view = view_of(page, Settings().get_favoris_group(key));
    const QModelIndex index = index_of_key(view, key);
    // Lets a pending layout finish, since the position below comes from the cell's rectangle.
    QCoreApplication::processEvents();
    // Calls the page's handler directly with the centre of the cell, in place of a real right
    // click.
    page.customMenuRequested(view->visualRect(index).center(),
                             qobject_cast<FavorisModel *>(view->model()), view);
    return page.tile_menu();
}

// Names in the order the store holds them. This says nothing about the view; shown_in reads that
// side.
QStringList names_in(const QString &list)
{
    Settings settings;
    QStringList names;
    for (const QString &id : settings.get_favoris_list_for_group(list))
        names << settings.get_favoris(id).name;
    return names;
}

// First favourite with this name, or an empty key if there is none. Tests that use it therefore
// give each favourite its own name.
QString key_named(const QString &name)
{
    Settings settings;
    for (const QString &id : settings.get_favoris_ids()) {
        if (settings.get_favoris(id).name == name)
            return id;
    }
    return {};
}

// The buttons of a list title are told apart by their tooltip, so the tip must match the page's
// text exactly. Null if the list or the button is not there.
QPushButton *title_button(MainConnectionWidget &page, const QString &list, const QString &tip)
{
    for (TitleDropWidget *title : page.lists_container()->findChildren<TitleDropWidget *>()) {
        if (title->list_name() != list)
            continue;
        for (QPushButton *button : title->findChildren<QPushButton *>()) {
            if (button->toolTip() == tip)
                return button;
        }
    }
    return nullptr;
}

// Relative luminance of a colour, as the contrast ratio of text against its background uses it.
double luminance(QRgb pixel)
{
    // Turns a stored channel value into linear light: a short straight part near black, a power
    // curve above it. For example, 27 (0x1B) is 0.106 of full scale but only about 0.011 in linear
    // light.
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) +
           0.0722 * channel(qBlue(pixel));
}

// The contrast of a label's text with the background around it, read from what was painted:
// the most frequent colour is the background, the pixel farthest from it the text.
double label_contrast(QWidget *dialog)
{
    // Renders the dialog with its style sheets applied, so the result reflects the colours really
    // drawn and not those the palette announces.
    const QImage image = dialog->grab().toImage();
    QLabel *label = nullptr;
    // With several visible labels that have text, the last one found is measured.
    for (QLabel *candidate : dialog->findChildren<QLabel *>()) {
        if (candidate->isVisible() && !candidate->text().isEmpty())
            label = candidate;
    }
    // 0 is lower than any real ratio, which starts at 1, so a dialog without a readable label
    // fails the caller's check.
    if (!label || image.isNull())
        return 0;
    // The label's rectangle in dialog coordinates, cut to the image so that no pixel is read
    // outside it.
    const QRect area = QRect(label->mapTo(dialog, QPoint(0, 0)), label->size()) & image.rect();
    QHash<QRgb, int> counts;
    // Forces full opacity, so that one colour with two alpha values is counted once.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000];
    // Glyphs cover less of a label than the space around them, so the most common colour is taken
    // as the background. On a tie, the first one met in the hash is kept.
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    const double lb = luminance(background);
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double lt = luminance(it.key());
        // The lighter luminance goes on top, so the order of text and background does not matter.
        // Equal colours give 1, black on white gives 1.05 / 0.05 = 21. Smoothed glyph edges lie
        // between the two colours, and taking the maximum passes over them.
        best = std::max(best, (std::max(lb, lt) + 0.05) / (std::min(lb, lt) + 0.05));
    }
    return best;
}

// The names of a list's favourites as its view shows them, cell by cell.
QStringList shown_in(MainConnectionWidget &page, const QString &list)
{
    QStringList names;
    FavorisTableView *view = view_of(page, list);
    // A list without a view gives an empty result, not a crash.
    if (!view)
        return names;
    auto *model = qobject_cast<FavorisModel *>(view->model());
    Settings settings;
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            // The grid can have more cells than favourites; the spare ones have an empty key and
            // are skipped. The order is that of the view, and only the names come from the store.
            const QString key = model->get_key(model->index(r, c));
            if (!key.isEmpty())
                names << settings.get_favoris(key).name;
        }
    }
    return names;
}

// Builds a page of known size from what the store holds at this moment. Favourites must be added
// before this call, or the test must call full_reload afterwards.
std::unique_ptr<MainConnectionWidget> make_page()
{
    auto page = std::make_unique<MainConnectionWidget>(800, 700);
    QCoreApplication::processEvents();
    // The tests take cell positions from the laid out views, so the widget needs its size and must
    // be shown before the lists are reloaded.
    page->central_widget()->resize(800, 700);
    page->central_widget()->show();
    page->refreshUi();
    page->set_page_size(QSize(800, 700));
    page->reload_tables_favoris();
    QCoreApplication::processEvents(); // the lists laid out at their size
    return page;
}

} // namespace

// Each test declares its Store first and the page after it. Locals are destroyed in reverse order,
// so the page goes before the store it reads.
class PageActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void tileMenuOffersTheActions()
    {
        Store store;
        const QString a = Store::add(QStringLiteral("A"), QStringLiteral("http://a/x"));
        {
            // The list is added before the page exists, so that the page finds it in the store
            // when it is built.
            Settings settings;
            settings.add_favoris_group(QStringLiteral("Chantier"));
        }
        auto page = make_page();
        QMenu *menu = open_menu(*page, a);
        QVERIFY(menu);
        QCOMPARE(page->selected_key(), a);
        QStringList texts;
        for (QAction *action : menu->actions())
            texts << action->text();
        // Only the first three entries are compared; the submenus come after them.
        QCOMPARE(texts.mid(0, 3), (QStringList{QStringLiteral("Modifier"), QStringLiteral("Supprimer"),
                                               QStringLiteral("Auto-Connect")}));
        // value(0) gives null when there is no submenu, which the next check reports, where at(0)
        // would assert.
        QMenu *lists = menu->findChildren<QMenu *>().value(0);
        QVERIFY(lists);
        QCOMPARE(lists->actions().at(0)->text(), QStringLiteral("Aucun"));
        // "Aucun" stands for the default list, and it is ticked because A was added without a
        // list.
        QVERIFY(lists->actions().at(0)->isChecked());
        QCOMPARE(lists->actions().at(1)->text(), QStringLiteral("Chantier"));
        menu->close();

        // The menu's "Chantier" moves the favourite to the end of that list.
        menu = open_menu(*page, a);
        // Entry 0 is "Aucun", so entry 1 is the only named list.
        menu->findChildren<QMenu *>().value(0)->actions().at(1)->trigger();
        QCOMPARE(names_in(QStringLiteral("Chantier")), QStringList{QStringLiteral("A")});
        QVERIFY(names_in(QString()).isEmpty());

        // An empty cell opens nothing.
        FavorisTableView *view = view_of(*page, QString());
        // A has just left the default list, so the second cell of its first row is empty. The page
        // must keep the same menu pointer after the request; a new menu would change it.
        QPointer<QMenu> before = page->tile_menu();
        page->customMenuRequested(view->visualRect(view->model()->index(0, 1)).center(),
                                  qobject_cast<FavorisModel *>(view->model()), view);
        QCOMPARE(page->tile_menu(), before.data());
    }

    void renamesAndMarksAFavourite()
    {
        Store store;
        const QString a = Store::add(QStringLiteral("Ancien"), QStringLiteral("http://a/x"));
        const QString b = Store::add(QStringLiteral("B"), QStringLiteral("http://b/x"));
        auto page = make_page();
        Answers answers;
        answers.install();
        // Opening the menu is what selects A; favoris_modify and favoris_auto below take no key
        // and act on the selection.
        QVERIFY(open_menu(*page, a));
        page->tile_menu()->close();
        // The spaces around the name must be gone in the store.
        answers.answers = {QStringLiteral("  Nouveau  ")};
        page->favoris_modify();
        Settings settings;
        QCOMPARE(settings.get_favoris(a).name, QStringLiteral("Nouveau"));
        // A rename changes the name only; the password stored with the favourite is still there.
        QCOMPARE(settings.get_favoris(a).password, QStringLiteral("pw"));
        // A null answer cancels the dialog, and the earlier name must remain.
        answers.answers = {QString()};
        page->favoris_modify();
        QCOMPARE(settings.get_favoris(a).name, QStringLiteral("Nouveau"));

        page->favoris_auto();
        QCOMPARE(settings.get_favoris(a).auto_connect, QStringLiteral("true"));
        // Selects B while A is still marked. Marking B must clear A, since one favourite at most
        // connects by itself.
        QVERIFY(open_menu(*page, b));
        page->tile_menu()->close();
        page->favoris_auto();
        QVERIFY(settings.get_favoris(a).auto_connect.isEmpty());
        QCOMPARE(settings.get_favoris(b).auto_connect, QStringLiteral("true"));
        // A second call on the same favourite removes the mark, so the action works as a switch.
        page->favoris_auto();
        QVERIFY(settings.get_favoris(b).auto_connect.isEmpty());
    }

    // Without a PIN the page asks for confirmation, answered "Oui" or "Non". With one it asks for
    // the code in an input dialog instead.
    void deletesBehindTheConfirmationOrThePin_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("message");
        QTest::newRow("no pin, Oui") << QString() << QStringList{QStringLiteral("Oui")} << true << QString();
        QTest::newRow("no pin, Non") << QString() << QStringList{QStringLiteral("Non")} << false << QString();
        QTest::newRow("right pin") << QStringLiteral("4321") << QStringList{QStringLiteral("4321")}
                                   << true << QString();
        // Two answers, since two dialogs follow each other: the wrong code, then the message that
        // refuses it.
        QTest::newRow("wrong pin") << QStringLiteral("4321")
                                   << QStringList{QStringLiteral("1234"), QStringLiteral("OK")}
                                   << false
                                   << QStringLiteral("Code PIN incorrect. Veuillez contacter votre "
                                                     "administrateur.");
        // A list holding one null text, which cancels the input dialog; no message is expected.
        QTest::newRow("cancelled pin") << QStringLiteral("4321") << QStringList{QString()} << false
                                       << QString();
    }

    void deletesBehindTheConfirmationOrThePin()
    {
        QFETCH(QString, pin);
        QFETCH(QStringList, answers);
        QFETCH(bool, deleted);
        QFETCH(QString, message);
        Store store;
        // The file holds the PIN scrambled with the external key, not as plain text. It is written
        // before the page is built, and the end of the block closes it, so its content is on disk
        // by then. WriteOnly does not create the folder, hence the check on open.
        if (!pin.isEmpty()) {
            QFile file(QStringLiteral("external/pin.conf"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(StringScrambler(buildsettings::scrambler_key_external())
                           .encrypt_to_string(pin)
                           .toUtf8());
        }
        const QString a = Store::add(QStringLiteral("A"), QStringLiteral("http://a/x"));
        // B is there to show that the deletion takes the selected favourite and no other.
        Store::add(QStringLiteral("B"), QStringLiteral("http://b/x"));
        auto page = make_page();
        Answers given;
        given.answers = answers;
        given.install();
        QVERIFY(open_menu(*page, a));
        page->tile_menu()->close();
        page->check_favoris_delete();
        QCOMPARE(names_in(QString()).contains(QStringLiteral("A")), !deleted);
        QVERIFY(names_in(QString()).contains(QStringLiteral("B")));
        if (!message.isEmpty())
            QVERIFY(given.shown.contains(message));
        // The view must follow the store: one entry left after a deletion, both after a refusal.
        auto *model = qobject_cast<FavorisModel *>(view_of(*page, QString())->model());
        QCOMPARE(model->entry_count(), deleted ? 1 : 2);
    }

    void createsColoursAndDeletesLists()
    {
        Store store;
        auto page = make_page();
        Answers answers;
        answers.install();
        page->add_new_group(QStringLiteral("Chantier"));
        {
            Settings settings;
            // The new list must be in the store at once, with the fully transparent colour
            // "#00000000" as its starting value.
            QCOMPARE(settings.get_favoris_group_names(), QStringList{QStringLiteral("Chantier")});
            QCOMPARE(settings.get_favoris_group_color(settings.get_favoris_group_number(QStringLiteral("Chantier"))),
                     QStringLiteral("#00000000"));
        }
        QVERIFY(view_of(*page, QStringLiteral("Chantier")));
        // Answers the message about the existing name. Neither this duplicate nor the empty name
        // below may add a list, so the count stays at 1.
        answers.answers = {QStringLiteral("OK")};
        page->add_new_group(QStringLiteral("Chantier"));
        QVERIFY(answers.shown.contains(QStringLiteral("Groupe déjà existant.")));
        page->add_new_group(QString());
        QCOMPARE(Settings().get_favoris_group_names().size(), 1);

        // The colour is stored with an alpha of 00 in front: "#ff0000" chosen gives "#00ff0000"
        // read back.
        answers.answers = {QStringLiteral("#ff0000")};
        title_button(*page, QStringLiteral("Chantier"), QStringLiteral("Coloriser la liste"))->click();
        // Polls for up to five seconds, so the test also holds if the colour reaches the store
        // after click() has returned.
        QTRY_COMPARE_WITH_TIMEOUT(
            Settings().get_favoris_group_color(Settings().get_favoris_group_number(QStringLiteral("Chantier"))),
            QStringLiteral("#00ff0000"), 5000);

        // Its favourites go back to the end of the default list, in their order.
        Store::add(QStringLiteral("Zero"), QStringLiteral("http://z/x"));
        // These go straight into the store behind the page's back, so the page needs the
        // full_reload below to show them.
        Store::add(QStringLiteral("A"), QStringLiteral("http://a/x"), QStringLiteral("Chantier"));
        Store::add(QStringLiteral("B"), QStringLiteral("http://b/x"), QStringLiteral("Chantier"));
        page->full_reload();
        // Refused first: the list must survive a click on its delete button alone.
        answers.answers = {QStringLiteral("No")};
        title_button(*page, QStringLiteral("Chantier"), QStringLiteral("Supprimer la liste"))->click();
        QCOMPARE(Settings().get_favoris_group_names().size(), 1);
        answers.answers = {QStringLiteral("Yes")};
        title_button(*page, QStringLiteral("Chantier"), QStringLiteral("Supprimer la liste"))->click();
        QVERIFY(Settings().get_favoris_group_names().isEmpty());
        // Zero was in the default list already and stays first. A and B follow in the order they
        // had in "Chantier".
        QCOMPARE(names_in(QString()), (QStringList{QStringLiteral("Zero"), QStringLiteral("A"),
                                                   QStringLiteral("B")}));
        QVERIFY(!view_of(*page, QStringLiteral("Chantier")));
    }

    void dialogsAreReadableInTheWindow_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("rename") << QStringLiteral("rename");
        QTest::newRow("list deletion") << QStringLiteral("list deletion");
    }

    void dialogsAreReadableInTheWindow()
    {
        QFETCH(QString, dialog);
        Store store;
        const QString a = Store::add(QStringLiteral("A"), QStringLiteral("http://a/x"),
                                     QStringLiteral("Chantier"));
        auto page = make_page();
        // As the main window holds the page: inside its dark connection container.
        QWidget window;
        auto *container = new QWidget(&window);
        // A style sheet also applies to the children of its widget, dialogs included. A dialog
        // parented inside this container would get the dark background, while one parented to the
        // window does not.
        container->setStyleSheet(QStringLiteral("background:#1B1B1B;"));
        auto *outer = new QVBoxLayout(&window);
        outer->addWidget(container);
        auto *inner = new QVBoxLayout(container);
        inner->addWidget(page->central_widget());
        window.resize(900, 760);
        window.show();
        // Waits until the window is really on screen, so that dialogs open over a visible parent.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        page->full_reload();
        QCoreApplication::processEvents();

        // Stays -1 if no dialog opens, so the contrast check then fails too.
        double contrast = -1;
        QWidget *shownParent = nullptr;
        MainConnectionWidget::set_dialog_observer([&](QDialog *shown) {
            // The delay gives the dialog time to be shown and painted before it is grabbed. It is
            // then rejected, which lets the blocked call below return.
            QTimer::singleShot(300, shown, [&, shown] {
                shownParent = shown->parentWidget();
                contrast = label_contrast(shown);
                shown->reject();
            });
        });
        // Both branches return only after the dialog has closed, so the values the observer wrote
        // can be checked straight away.
        if (dialog == QLatin1String("rename")) {
            QVERIFY(open_menu(*page, a));
            page->tile_menu()->close();
            page->favoris_modify();
        } else {
            QPushButton *remove =
                title_button(*page, QStringLiteral("Chantier"), QStringLiteral("Supprimer la liste"));
            QVERIFY(remove);
            remove->click();
        }
        // The observer refers to local variables of this test, so it must be removed before they
        // go out of scope.
        MainConnectionWidget::set_dialog_observer(nullptr);
        // On failure the measured ratio is printed as the message.
        QVERIFY2(contrast >= 4.5, QByteArray::number(contrast));
        // The dialog must belong to the top window, outside the reach of the container's style
        // sheet.
        QCOMPARE(shownParent, &window);
        // Nothing was answered: the list and its favourite are still there.
        QCOMPARE(names_in(QStringLiteral("Chantier")), QStringList{QStringLiteral("A")});
    }

    // Crosses the default and a named global group with the two submenus, so each menu is tried
    // under both storage prefixes.
    void tickedGroupOrListChangesNothing_data()
    {
        QTest::addColumn<QString>("globalGroup");
        QTest::addColumn<QString>("menu");
        QTest::newRow("Groupes, default group") << QString() << QStringLiteral("Groupes");
        QTest::newRow("Groupes, named group") << QStringLiteral("Site") << QStringLiteral("Groupes");
        QTest::newRow("Listes, default group") << QString() << QStringLiteral("Listes");
        QTest::newRow("Listes, named group") << QStringLiteral("Site") << QStringLiteral("Listes");
    }

    // Choosing the entry that is already ticked must leave the settings file the same byte for
    // byte. Even a move to the same place that rewrote or reordered entries would show.
    void tickedGroupOrListChangesNothing()
    {
        QFETCH(QString, globalGroup);
        QFETCH(QString, menu);
        Store store;
        if (!globalGroup.isEmpty()) {
            Settings settings;
            // The named group must exist and be current before the favourite is added, because the
            // group decides where it is stored.
            settings.set_global_favorites_groupnames({globalGroup});
            settings.set_global_favorites_current_groupname(globalGroup);
        }
        const QString key =
            Store::add(QStringLiteral("Enreg HTTP"), QStringLiteral("https://127.0.0.1:8443/x"),
                       QStringLiteral("Chantier"));
        {
            // Gives the favourite more than its basic fields, so that a rewrite which loses one of
            // them changes the file.
            Settings settings;
            settings.set_favoris_auto_connect(key);
            settings.set_favoris_ssl_expiration_date(key, QStringLiteral("2030-01-01"));
            settings.set_favoris_ssl_fingerprint(key, QStringLiteral("ab:cd"));
        }
        // With the default group the entry lies under "favoris/" and its key; with group "Site" it
        // lies under "favorisSite/" and its key.
        const QString prefix = (globalGroup.isEmpty() ? QStringLiteral("favoris/")
                                                      : QStringLiteral("favoris") + globalGroup +
                                                            QStringLiteral("/")) + key;
        // Written directly under the entry and not through a setter of Settings, so the comparison
        // also covers values that a copy field by field might leave behind.
        Store::set_raw(prefix + QStringLiteral("/serv_port"), QStringLiteral("8443"));
        Store::set_raw(prefix + QStringLiteral("/serv_ishttps"), QStringLiteral("true"));
        auto page = make_page();
        QFile ini(store.ini_path());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        // Taken after the page is built, so anything written while building it is already in the
        // snapshot.
        const QByteArray before = ini.readAll();
        ini.close();
        // Makes sure the snapshot really holds the entry; two empty reads would compare equal and
        // prove nothing.
        QVERIFY(before.contains("serv_ishttps=true"));

        QMenu *tile = open_menu(*page, key);
        QVERIFY(tile);
        QAction *ticked = nullptr;
        for (QMenu *sub : tile->findChildren<QMenu *>()) {
            // The submenu is chosen by its title, as "Groupes" and "Listes" are in the same menu.
            if (sub->title() != menu)
                continue;
            for (QAction *action : sub->actions()) {
                if (action->isChecked())
                    ticked = action;
            }
        }
        QVERIFY(ticked);
        ticked->trigger();
        // Gives work queued by the action a chance to run before the file is read again.
        QCoreApplication::processEvents();
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(ini.readAll(), before);
    }

    void movesLandWhereAsked_data()
    {
        // Twelve favourites D00..D11 in the default list, then D05 and D09 in list "L1" and D03
        // and D11 in list "L2" (moved there in that order): the moved ones hold low slots.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("expected");
        // Turns numbers into names padded to two digits: {5, 9, 0} becomes D05, D09, D00.
        const auto names = [](std::initializer_list<int> numbers) {
            QStringList out;
            for (int n : numbers)
                out << QStringLiteral("D%1").arg(n, 2, 10, QLatin1Char('0'));
            return out;
        };
        // The action is split at its spaces: the way to move, then the favourite, then the target.
        // For "delete" the second word is the list. Before each action the default list shows D00,
        // D01, D02, D04, D06, D07, D08, D10.
        QTest::newRow("menu list: last") << "menu D00 L1" << "L1" << names({5, 9, 0});
        QTest::newRow("title drop: last") << "title D01 L1" << "L1" << names({5, 9, 1});
        QTest::newRow("list deleted: after the default's own")
            << "delete L2" << "" << names({0, 1, 2, 4, 6, 7, 8, 10, 3, 11});
        QTest::newRow("empty space: first of the default list")
            << "area D07" << "" << names({7, 0, 1, 2, 4, 6, 8, 10});
        // In the three tile rows the moved favourite ends at the index its target had before the
        // move. D02 is at index 2, so D11 takes index 2 and D02 slides down.
        QTest::newRow("tile from another list: its place")
            << "tile D11 D02" << "" << names({0, 1, 11, 2, 4, 6, 7, 8, 10});
        // D06 is at index 4. Taking D01 out shifts D06 to 3, so index 4 is now the place just
        // after it.
        QTest::newRow("tile from before it: just after it")
            << "tile D01 D06" << "" << names({0, 2, 4, 6, 1, 7, 8, 10});
        // D01 is at index 1, and taking D08 out from behind does not shift it, so D08 lands in
        // front.
        QTest::newRow("tile from after it: its place")
            << "tile D08 D01" << "" << names({0, 8, 1, 2, 4, 6, 7, 10});
        QTest::newRow("empty cell: last") << "cell D00" << "" << names({1, 2, 4, 6, 7, 8, 10, 0});
    }

    void movesLandWhereAsked()
    {
        QFETCH(QString, action);
        QFETCH(QString, list);
        QFETCH(QStringList, expected);
        Store store;
        for (int i = 0; i < 12; ++i)
            Store::add(QStringLiteral("D%1").arg(i, 2, 10, QLatin1Char('0')),
                       QStringLiteral("http://d%1/x").arg(i));
        {
            Settings settings;
            settings.add_favoris_group(QStringLiteral("L1"));
            settings.add_favoris_group(QStringLiteral("L2"));
        }
        // The current count of the target list is passed as the position, which puts each
        // favourite at its end. The order of the pairs therefore sets the order in the lists.
        for (const auto &[name, target] :
             {std::pair{"D05", "L1"}, {"D09", "L1"}, {"D03", "L2"}, {"D11", "L2"}}) {
            Settings settings;
            settings.move_favoris_in_group(key_named(QLatin1String(name)), QLatin1String(target),
                                           settings.count_favoris_in_group(QLatin1String(target)));
        }
        auto page = make_page();
        // Checks the starting point, so that a wrong setup is not mistaken for a wrong move.
        QCOMPARE(shown_in(*page, QStringLiteral("L2")), (QStringList{"D03", "D11"}));
        Answers answers;
        answers.install();
        const QStringList words = action.split(QLatin1Char(' '));
        // Only favourites start with "D"; for "delete L2" the key stays empty and is not used.
        const QString key = words.value(1).startsWith(QLatin1Char('D')) ? key_named(words.at(1))
                                                                         : QString();
        if (words.at(0) == QLatin1String("menu")) {
            QMenu *menu = open_menu(*page, key);
            QVERIFY(menu);
            QAction *chosen = nullptr;
            for (QMenu *sub : menu->findChildren<QMenu *>()) {
                // Matches both the submenu title and the entry text, so an entry of the same name
                // under "Groupes" is not taken.
                for (QAction *entry : sub->actions()) {
                    if (sub->title() == QLatin1String("Listes") && entry->text() == words.at(2))
                        chosen = entry;
                }
            }
            QVERIFY(chosen);
            chosen->trigger();
        } else if (words.at(0) == QLatin1String("delete")) {
            answers.answers = {QStringLiteral("Yes")};
            QPushButton *remove = title_button(*page, words.at(1), QStringLiteral("Supprimer la liste"));
            QVERIFY(remove);
            remove->click();
        } else {
            // Sets what the start of a drag would have set; the test then plays only the drop.
            page->set_dragged_key(key);
            QWidget *target = nullptr;
            // Used as it is for the title and the empty area; a tile or cell drop replaces it with
            // the centre of the cell.
            QPoint point(5, 5);
            if (words.at(0) == QLatin1String("title")) {
                for (TitleDropWidget *title : page->lists_container()->findChildren<TitleDropWidget *>()) {
                    if (title->list_name() == words.at(2))
                        target = title;
                }
            } else if (words.at(0) == QLatin1String("area")) {
                target = page->scroll_area()->viewport();
            } else {
                FavorisTableView *view = view_of(*page, QString());
                // visualRect gives viewport coordinates, so the drop must go to the viewport and
                // not to the view around it.
                target = view->viewport();
                if (words.at(0) == QLatin1String("tile")) {
                    point = view->visualRect(index_of_key(view, key_named(words.at(2)))).center();
                } else {
                    auto *model = qobject_cast<FavorisModel *>(view->model());
                    const int cells = model->rowCount() * model->columnCount();
                    // The last cell is used as the empty one, which needs fewer favourites than
                    // cells.
                    QVERIFY(model->entry_count() < cells);
                    point = view->visualRect(model->index(model->rowCount() - 1,
                                                          model->columnCount() - 1))
                                .center();
                }
            }
            QVERIFY(target);
            QVERIFY(page_test::drop_on(target, point));
        }
        QCoreApplication::processEvents();
        // Reads the page that took the drop, so a move that is stored but not shown fails here.
        QCOMPARE(shown_in(*page, list), expected);
        // As stored: a new page shows the same.
        auto fresh = make_page();
        QCOMPARE(shown_in(*fresh, list), expected);
    }

    void dropsMoveFavourites()
    {
        Store store;
        Store::add(QStringLiteral("A"), QStringLiteral("http://a/x"));
        Store::add(QStringLiteral("B"), QStringLiteral("http://b/x"));
        Store::add(QStringLiteral("L"), QStringLiteral("http://l/x"), QStringLiteral("Liste"));
        auto page = make_page();
        // A joins the end of the list, after L, and the page must forget the dragged key once the
        // drop is done.
        page->drop_on_title(key_named(QStringLiteral("A")), QStringLiteral("Liste"));
        QCOMPARE(names_in(QStringLiteral("Liste")), (QStringList{QStringLiteral("L"), QStringLiteral("A")}));
        QVERIFY(page->dragged_key().isEmpty());
        // The empty name is the default list, and 0 asks for its first place.
        page->change_favoris_group(key_named(QStringLiteral("L")), QString(), 0);
        QCOMPARE(names_in(QStringLiteral("Liste")), QStringList{QStringLiteral("A")});
        QVERIFY(names_in(QString()).contains(QStringLiteral("L")));
        // A drop that names no favourite, or one the store does not hold, stores nothing.
        const QStringList before = Settings().get_favoris_ids();
        page->change_favoris_group(QString(), QString(), 0);
        // Shaped like a key, but no favourite in the store has it.
        page->change_favoris_group(QStringLiteral("7-gone-gone"), QString(), 0);
        page->drop_on_title(QStringLiteral("7-gone-gone"), QStringLiteral("Liste"));
        QCOMPARE(Settings().get_favoris_ids().size(), before.size());
        auto *model = qobject_cast<FavorisModel *>(view_of(*page, QStringLiteral("Liste"))->model());
        // Only A is left in "Liste", so the drop of the unknown key has added no tile either.
        QCOMPARE(model->entry_count(), 1);
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<PageActionsTest>(argc, argv);
}

#include "tst_pageactions.moc"
