/*
 * Checks a tab bar on its own by provoking an input and looking at the signal, index or menu that
 * results. Keyboard cases skip real key events: shortcut_for finds the child QShortcut and the
 * test emits its activated signal. Mouse cases need a shown, exposed bar because they aim at
 * positions taken from tabRect. In the reload and close signals an index names a tab and -1 stands
 * for the current one. Each test builds its own bar, so no selection or tab passes from one case
 * to the next.
 */
#include "shell/tabbar.h"
#include "tests/shell/shell_test_support.h"

#include <QAction>
#include <QMenu>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

// Has static storage, so it is constructed before QTEST_MAIN creates the application object.
static shell_test::Environment environment;

namespace {

// Compares parsed key sequences, so a match does not depend on how the bar spelled the key.
// Returns null when no child shortcut has that key; the one found still belongs to the bar.
QShortcut *shortcut_for(TabBar &bar, const QString &key)
{
    const QKeySequence wanted = QKeySequence::fromString(key, QKeySequence::NativeText);
    for (QShortcut *shortcut : bar.findChildren<QShortcut *>()) {
        if (shortcut->key() == wanted)
            return shortcut;
    }
    return nullptr;
}

void add_tabs(TabBar &bar, int count)
{
    bar.setExpanding(false); // leaves an empty part of the bar to click on
    for (int i = 0; i < count; ++i)
        bar.addTab(QStringLiteral("tab %1").arg(i));
}

} // namespace

class TabBarTest : public QObject
{
    Q_OBJECT

private slots:
    void ctrlDigitSelectsTab_data();
    void ctrlDigitSelectsTab();
    void reloadShortcutsReloadCurrentTab_data();
    void reloadShortcutsReloadCurrentTab();
    void toolShortcutsRaiseTheirSignals_data();
    void toolShortcutsRaiseTheirSignals();
    void middleClickClosesTabUnderPointerOrCurrent();
    void contextMenuOffersTabEntriesExceptOnTabZero();
    void contextMenuReloadsTheRightClickedTab();
    void dragStartsOnlyStraightUp_data();
    void dragStartsOnlyStraightUp();
};

void TabBarTest::ctrlDigitSelectsTab_data()
{
    QTest::addColumn<int>("tabs");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("selected");
    QTest::newRow("ctrl+2 of three") << 3 << "Ctrl+2" << 1;
    QTest::newRow("ctrl+9") << 9 << "Ctrl+9" << 8;
    // The digit is one more than the index, so 0 serves as the tenth tab, index 9.
    QTest::newRow("ctrl+0 tenth tab") << 10 << "Ctrl+0" << 9;
    QTest::newRow("ctrl+1 with fewer than eleven") << 5 << "Ctrl+1" << 0;
    // Ctrl+1 has two meanings: with eleven tabs it reaches index 10, with fewer it selects index 0
    // as in the row above.
    QTest::newRow("ctrl+1 eleventh tab") << 11 << "Ctrl+1" << 10;
    // Three tabs end at index 2, so index 4 does not exist and the selection stays at 0, where the
    // test body put it.
    QTest::newRow("ctrl+5 without such tab") << 3 << "Ctrl+5" << 0;
}

void TabBarTest::ctrlDigitSelectsTab()
{
    QFETCH(int, tabs);
    QFETCH(QString, key);
    QFETCH(int, selected);
    TabBar bar;
    add_tabs(bar, tabs);
    bar.setCurrentIndex(0);
    QCOMPARE(bar.tab_shortcuts().size(), 10);
    QShortcut *shortcut = shortcut_for(bar, key);
    QVERIFY(shortcut);
    // Emitting the signal directly needs neither focus nor a visible window, which real key
    // presses would.
    emit shortcut->activated();
    QCOMPARE(bar.currentIndex(), selected);
}

void TabBarTest::reloadShortcutsReloadCurrentTab_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("F5") << "F5";
    QTest::newRow("Ctrl+R") << "Ctrl+R";
}

void TabBarTest::reloadShortcutsReloadCurrentTab()
{
    QFETCH(QString, key);
    TabBar bar;
    add_tabs(bar, 3);
    QSignalSpy reload(&bar, qOverload<int>(&TabBar::reloadTab));
    emit shortcut_for(bar, key)->activated();
    QCOMPARE(reload.size(), 1);
    // The shortcut sends -1 instead of looking up the current index itself.
    QCOMPARE(reload.constFirst().constFirst().toInt(), -1);
}

void TabBarTest::toolShortcutsRaiseTheirSignals_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("signal");
    // SIGNAL yields the signature as text, the form taken by the spy's string constructor. It is
    // resolved at run time, so a renamed signal shows up as a failing row, not as a compile error.
    QTest::newRow("toolbar") << "Ctrl+Shift+T" << QByteArray(SIGNAL(load_toolbar()));
    QTest::newRow("search") << "Ctrl+F" << QByteArray(SIGNAL(display_search_toolbar()));
    QTest::newRow("print") << "Ctrl+P" << QByteArray(SIGNAL(tabbar_print_current_page()));
    QTest::newRow("raw download") << "Ctrl+Shift+D" << QByteArray(SIGNAL(tabbar_raw_download()));
    QTest::newRow("transcode") << "Ctrl+Shift+B" << QByteArray(SIGNAL(tabbar_zt_transcode()));
    QTest::newRow("player") << "Ctrl+Shift+V" << QByteArray(SIGNAL(tabbar_show_zavevari()));
    QTest::newRow("hidden box") << "Ctrl+Shift+U"
                                << QByteArray(SIGNAL(tabbar_show_hidden_textbox()));
    QTest::newRow("manual favourite")
        << "Ctrl+Shift+F" << QByteArray(SIGNAL(tabbar_register_manual_favoris()));
    QTest::newRow("log report") << "Ctrl+Shift+S" << QByteArray(SIGNAL(tabbar_send_ztlog()));
    QTest::newRow("analysis") << "Ctrl+Shift+A" << QByteArray(SIGNAL(tabbar_analyse_tab()));
}

void TabBarTest::toolShortcutsRaiseTheirSignals()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, signal);
    TabBar bar;
    add_tabs(bar, 2);
    QSignalSpy spy(&bar, signal.constData());
    QShortcut *shortcut = shortcut_for(bar, key);
    QVERIFY(shortcut);
    emit shortcut->activated();
    QCOMPARE(spy.size(), 1);
}

void TabBarTest::middleClickClosesTabUnderPointerOrCurrent()
{
    TabBar bar;
    add_tabs(bar, 3);
    bar.resize(600, 30);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy close(&bar, qOverload<int>(&TabBar::closeTab));
    QTest::mouseClick(&bar, Qt::MiddleButton, {}, bar.tabRect(2).center());
    // The tabs do not stretch, so x = 590 in a bar 600 pixels wide lies right of the last one, and
    // this click reports -1.
    QTest::mouseClick(&bar, Qt::MiddleButton, {}, QPoint(590, 15));
    QCOMPARE(close.size(), 2);
    QCOMPARE(close.at(0).constFirst().toInt(), 2);
    QCOMPARE(close.at(1).constFirst().toInt(), -1);
}

void TabBarTest::contextMenuOffersTabEntriesExceptOnTabZero()
{
    TabBar bar;
    add_tabs(bar, 3);
    bar.resize(600, 30);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));

    std::unique_ptr<QMenu> onTab(bar.build_context_menu(bar.tabRect(1).center()));
    QStringList texts;
    for (QAction *action : onTab->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(texts, QStringList({QStringLiteral("Ouvrir une nouvelle fenêtre"),
                                 QStringLiteral("Ouvrir dans un onglet"),
                                 QStringLiteral("Fermer l'onglet"), QStringLiteral("-"),
                                 QStringLiteral("Recharger l'onglet")}));

    // Tab 0 and the empty area get the same bare menu: one separator and no tab entries.
    for (const QPoint &where : {bar.tabRect(0).center(), QPoint(590, 15)}) {
        std::unique_ptr<QMenu> menu(bar.build_context_menu(where));
        QCOMPARE(menu->actions().size(), 1);
        QVERIFY(menu->actions().constFirst()->isSeparator());
    }
}

void TabBarTest::contextMenuReloadsTheRightClickedTab()
{
    TabBar bar;
    add_tabs(bar, 3);
    bar.resize(600, 30);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // Tab 1 is current while tab 2 gets the right click, so the 2 expected from each signal can
    // only come from the click position.
    bar.setCurrentIndex(1);
    std::unique_ptr<QMenu> menu(bar.build_context_menu(bar.tabRect(2).center()));
    QSignalSpy reload(&bar, qOverload<int>(&TabBar::reloadTab));
    QSignalSpy clone(&bar, qOverload<int>(&TabBar::cloneTabinTab));
    QSignalSpy close(&bar, qOverload<int>(&TabBar::closeTab));
    // Positions follow the order checked in the test above: 4 reloads, 1 clones, 2 closes, and 3
    // is the separator.
    menu->actions().at(4)->trigger();
    menu->actions().at(1)->trigger();
    menu->actions().at(2)->trigger();
    QCOMPARE(reload.size(), 1);
    QCOMPARE(reload.constFirst().constFirst().toInt(), 2);
    QCOMPARE(clone.constFirst().constFirst().toInt(), 2);
    QCOMPARE(close.constFirst().constFirst().toInt(), 2);
}

void TabBarTest::dragStartsOnlyStraightUp_data()
{
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<bool>("drag");
    // y grows downwards, so a negative y is an upward move. It must exceed the drag distance of
    // 10: 11 pixels pass, exactly 10 do not.
    QTest::newRow("up 11") << QPoint(0, -11) << int(Qt::LeftButton) << true;
    QTest::newRow("up 10") << QPoint(0, -10) << int(Qt::LeftButton) << false;
    QTest::newRow("up 20 sideways 3") << QPoint(3, -20) << int(Qt::LeftButton) << false;
    // Two pixels sideways are still tolerated, while the three in the row above are not.
    QTest::newRow("up 20 sideways -2") << QPoint(-2, -20) << int(Qt::LeftButton) << true;
    QTest::newRow("down 20") << QPoint(0, 20) << int(Qt::LeftButton) << false;
    QTest::newRow("two buttons") << QPoint(0, -20) << int(Qt::LeftButton | Qt::RightButton)
                                 << false;
}

void TabBarTest::dragStartsOnlyStraightUp()
{
    QFETCH(QPoint, offset);
    QFETCH(int, buttons);
    QFETCH(bool, drag);
    // The distance is a platform setting, and the rows with 10 and 11 pixels only mean something
    // when it is 10.
    if (QApplication::startDragDistance() != 10)
        QSKIP("the cases assume a start-drag distance of 10 pixels");
    QCOMPARE(TabBar::starts_drag(Qt::MouseButtons(buttons), offset), drag);
}

QTEST_MAIN(TabBarTest)
#include "tst_tabbar.moc"
