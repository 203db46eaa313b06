/*
 * Turns keyboard shortcuts, context menu choices, clicks and mouse moves on the tab bar into
 * signals that carry a tab index or a text, and leaves closing, cloning and reloading to whoever
 * is connected. The constructor creates the shortcuts as children of the bar and binds them to
 * slots without arguments. Those slots learn their tab from sender(): the position of a shortcut
 * in m_tabShortcuts, or the index stored in a menu action. Called directly, they have no such
 * sender to read. Selecting a tab, toggling full screen and running the address drag are done here
 * directly.
 */
#include "shell/tabbar.h"

#include "core/debug_log.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QShortcut>
#include <QUrl>

namespace {
constexpr int kTabShortcutCount = 10;
// Ctrl+1 is the first shortcut of the list but reaches the eleventh tab.
constexpr int kCtrlOneTabIndex = 10;
constexpr int kDragMaxSidewaysPx = 2;
constexpr int kDragMinUpPx = 10;
} // namespace

TabBar::TabBar(QWidget *parent) : QTabBar(parent)
{
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAcceptDrops(true);
    connect(this, &QTabBar::customContextMenuRequested, this, &TabBar::contextMenuRequested);

    for (int i = 0; i < kTabShortcutCount; ++i) {
        // Digits run 1 to 9 and then 0: i = 0 gives Ctrl+1, i = 9 gives (9 + 1) % 10 = 0, so
        // Ctrl+0.
        const int digit = (i + 1) % kTabShortcutCount;
        auto *shortcut =
            new QShortcut(QKeySequence::fromString(QStringLiteral("Ctrl+%1").arg(digit),
                                                   QKeySequence::NativeText),
                          this);
        // selectTabAction derives the tab from the position in this list, so the append order must
        // stay the digit order.
        m_tabShortcuts.append(shortcut);
        connect(shortcut, &QShortcut::activated, this, &TabBar::selectTabAction);
    }

    struct Binding
    {
        const char *key;
        void (TabBar::*slot)();
    };
    // reloadTab names both a signal taking an index and a slot without arguments; qOverload<>()
    // picks the slot, which the member pointer type needs.
    const Binding bindings[] = {
        {"F5", qOverload<>(&TabBar::reloadTab)},
        {"F11", &TabBar::showfullscreen},
        {"Ctrl+R", qOverload<>(&TabBar::reloadTab)},
        {"Ctrl+Shift+T", &TabBar::display_toolbar},
        {"Ctrl+F", &TabBar::display_search},
        {"Ctrl+P", &TabBar::print_page},
        {"Ctrl+Shift+D", &TabBar::raw_download},
        {"Ctrl+Shift+B", &TabBar::zt_transcode},
        {"Ctrl+Shift+V", &TabBar::show_zavevari},
        {"Ctrl+Shift+U", &TabBar::show_hidden_textbox},
        {"Ctrl+Shift+F", &TabBar::register_manual_favoris},
        {"Ctrl+Shift+S", &TabBar::send_ztlog},
        {"Ctrl+Shift+A", &TabBar::analyse_tab},
    };
    for (const Binding &b : bindings) {
        auto *shortcut = new QShortcut(
            QKeySequence::fromString(QString::fromLatin1(b.key), QKeySequence::NativeText), this);
        connect(shortcut, &QShortcut::activated, this, b.slot);
    }

    setTabsClosable(true);
    setSelectionBehaviorOnRemove(QTabBar::SelectPreviousTab);
    setMovable(false);
    // Signal to signal: the int overload of closeTab is the signal, so the close button's index
    // goes straight to the listeners.
    connect(this, &QTabBar::tabCloseRequested, this, qOverload<int>(&TabBar::closeTab));
}

void TabBar::selectTabAction()
{
    debug_log("[INFO] Tab bar :: selectTabAction");
    int index = -1;
    if (auto *shortcut = qobject_cast<QShortcut *>(sender())) {
        const int position = int(m_tabShortcuts.indexOf(shortcut));
        // Ctrl+2 sits at position 1 and selects index 1, the second tab; Ctrl+0 at position 9
        // selects index 9. Position 0 is the exception and becomes index 10.
        index = position == 0 ? kCtrlOneTabIndex : position;
    }
    // A shortcut for a tab that does not exist is ignored: with ten tabs or fewer, Ctrl+1 changes
    // nothing.
    if (index >= 0 && index < count())
        setCurrentIndex(index);
}

void TabBar::showfullscreen()
{
    debug_log("[INFO] Tab bar :: showfullscreen");
    // The hook may be unset and may also return null; in both cases the key has no effect.
    MainWindow *window = shell_services().main_window ? shell_services().main_window() : nullptr;
    if (!window)
        return;
    if (window->isFullScreen())
        window->showNormal();
    else
        window->showFullScreen();
}

void TabBar::display_toolbar()
{
    debug_log("[INFO] Tab bar :: display_toolbar");
    emit load_toolbar();
}

void TabBar::display_search()
{
    emit display_search_toolbar();
}

void TabBar::print_page()
{
    debug_log("[INFO] Tab bar :: print page");
    emit tabbar_print_current_page();
}

void TabBar::raw_download()
{
    debug_log("[INFO] Tab bar :: raw_download");
    emit tabbar_raw_download();
}

void TabBar::zt_transcode()
{
    debug_log("[INFO] Tab bar :: zt_transcode");
    emit tabbar_zt_transcode();
}

void TabBar::show_zavevari()
{
    debug_log("[INFO] Tab bar :: show_zavevari");
    emit tabbar_show_zavevari();
}

void TabBar::show_hidden_textbox()
{
    debug_log("[INFO] Tab bar :: show_hidden_textbox");
    emit tabbar_show_hidden_textbox();
}

void TabBar::register_manual_favoris()
{
    debug_log("[INFO] Tab bar :: register_manual_favoris");
    emit tabbar_register_manual_favoris();
}

void TabBar::send_ztlog()
{
    debug_log("[INFO] Tab bar :: send_ztlog");
    emit tabbar_send_ztlog();
}

void TabBar::analyse_tab()
{
    debug_log("[INFO] Tab bar :: analyse tab");
    emit tabbar_analyse_tab();
}

void TabBar::get_search_text(QString text)
{
    emit tabbar_search(text);
}

void TabBar::get_search_previous_text(QString text)
{
    emit tabbar_search_previous(text);
}

void TabBar::get_search_next_text(QString text)
{
    emit tabbar_search_next(text);
}

// Tab 0 and the area beside the tabs (tabAt gives -1) get no actions, just a separator. For other
// tabs the index is fixed in each action's data when the menu is built, and the slots without
// arguments read it back.
QMenu *TabBar::build_context_menu(const QPoint &position)
{
    auto *menu = new QMenu;
    const int index = tabAt(position);
    if (index != -1 && index != 0) {
        QAction *action = menu->addAction(tr("Ouvrir une nouvelle fenêtre"), this,
                                          qOverload<>(&TabBar::cloneTabinNewWindow));
        action->setData(index);
        action =
            menu->addAction(tr("Ouvrir dans un onglet"), this, qOverload<>(&TabBar::cloneTabinTab));
        action->setData(index);
        action = menu->addAction(tr("Fermer l'onglet"), this, qOverload<>(&TabBar::closeTab));
        action->setData(index);
        menu->addSeparator();
        action = menu->addAction(tr("Recharger l'onglet"), this, qOverload<>(&TabBar::reloadTab));
        action->setShortcut(QKeySequence::Refresh);
        action->setData(index);
    } else {
        menu->addSeparator();
    }
    return menu;
}

void TabBar::contextMenuRequested(const QPoint &position)
{
    QMenu *menu = build_context_menu(position);
    // exec() blocks until the menu closes, so the chosen action's slot has read its data before
    // the menu is deleted. The popup needs global coordinates, hence the cursor position instead
    // of the bar-relative one.
    menu->exec(QCursor::pos());
    delete menu;
}

void TabBar::cloneTabinNewWindow()
{
    if (auto *action = qobject_cast<QAction *>(sender())) {
        const int index = action->data().toInt();
        // Index 0 is refused here too; action data that is missing or not a number also converts
        // to 0 and is dropped.
        if (index != 0)
            emit cloneTabinNewWindow(index);
    }
}

void TabBar::cloneTabinTab()
{
    if (auto *action = qobject_cast<QAction *>(sender())) {
        const int index = action->data().toInt();
        if (index != 0)
            emit cloneTabinTab(index);
    }
}

void TabBar::closeTab()
{
    if (auto *action = qobject_cast<QAction *>(sender())) {
        debug_log("[INFO] Tab bar :: closeTab");
        emit closeTab(action->data().toInt());
    }
}

// Serves both the menu and the F5 and Ctrl+R shortcuts. A shortcut is not a QAction, so the signal
// then carries -1 instead of a tab index, and receivers must accept that value.
void TabBar::reloadTab()
{
    debug_log("[INFO] Tab bar :: reloadTab");
    int index = -1;
    if (auto *action = qobject_cast<QAction *>(sender())) {
        index = action->data().toInt();
        debug_log(QStringLiteral("[INFO] Tab bar :: index + ") + QString::number(index));
    }
    emit reloadTab(index);
}

void TabBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        debug_log("[INFO] Tab bar :: mousePressEvent right");
    } else if (event->button() == Qt::LeftButton) {
        debug_log("[INFO] Tab bar :: mousePressEvent");
        m_dragStartPos = event->position().toPoint();
    } else if (event->button() == Qt::MiddleButton) {
        debug_log("[INFO] Tab bar :: MidButton");
        // The index is passed on unfiltered, so a middle click beside the tabs emits -1.
        emit closeTab(tabAt(event->position().toPoint()));
    }
    QTabBar::mousePressEvent(event);
}

// The move must go almost straight up with the left button alone held. With a start distance of
// 10, an offset of (1, -12) qualifies: 13 > 10, 1 is within 2 and -12 < -10. (0, -10) fails the
// strict comparisons, and (5, -20) is too far sideways.
bool TabBar::starts_drag(Qt::MouseButtons buttons, const QPoint &offset)
{
    return buttons == Qt::LeftButton &&
           offset.manhattanLength() > QApplication::startDragDistance() &&
           offset.x() >= -kDragMaxSidewaysPx && offset.x() <= kDragMaxSidewaysPx &&
           offset.y() < -kDragMinUpPx;
}

void TabBar::mouseMoveEvent(QMouseEvent *event)
{
    // The offset is measured from the last left press, which mousePressEvent records.
    if (starts_drag(event->buttons(), event->position().toPoint() - m_dragStartPos)) {
        const int index = tabAt(event->position().toPoint());
        auto *drag = new QDrag(this);
        auto *mimeData = new QMimeData;
        // The address comes from the tab's data, so whoever fills the bar must store a value there
        // that converts to QUrl.
        mimeData->setUrls({tabData(index).toUrl()});
        mimeData->setText(tabText(index));
        mimeData->setData(QStringLiteral("action"), QByteArrayLiteral("tab-reordering"));
        // The drag takes ownership of the mime data, and Qt disposes of the drag object itself
        // after exec(), so neither is deleted here.
        drag->setMimeData(mimeData);
        drag->exec(Qt::MoveAction);
    }
    QTabBar::mouseMoveEvent(event);
}
