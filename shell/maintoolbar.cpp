/*
 * Supplies a toolbar that reports mouse presses as a signal, and free helpers that build the
 * icons, labels and renderer menu for such a bar. The helpers keep no state: the renderer menu
 * reads the stored choice from Settings once, when it is built, and later choices go out through a
 * callback. Storing or applying a choice is left to that callback.
 */
#include "shell/maintoolbar.h"

#include "core/settings.h"

#include <QAction>
#include <QActionGroup>
#include <QBitmap>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QToolButton>

MainToolbar::MainToolbar(QWidget *parent) : QToolBar(nullptr)
{
    if (parent)
        setParent(parent);
}

MainToolbar::~MainToolbar() = default;

void MainToolbar::mousePressEvent(QMouseEvent *event)
{
    // Not handed to QToolBar: the window decides what a press on the bar means.
    emit signalMousePressEvent(event);
}

namespace toolbar {

// Matches by substring, so "SOFTWARE" or a longer text containing it gives kRendererSoftware,
// while an empty or unknown text falls back to kRendererAuto.
QString checked_renderer(const QString &stored)
{
    const QString lower = stored.toLower();
    if (lower.contains(QStringLiteral("opengl")))
        return kRendererOpenGL;
    if (lower.contains(QStringLiteral("software")))
        return kRendererSoftware;
    return kRendererAuto;
}

QIcon recoloured_icon(const QString &resource, const QColor &colour)
{
    QPixmap pixmap(resource);
    if (pixmap.isNull())
        return {};
    // The mask has to be taken before fill(), which overwrites every pixel and would leave no
    // shape to extract.
    const QBitmap mask = pixmap.createMaskFromColor(QColor(Qt::white), Qt::MaskOutColor);
    pixmap.fill(colour);
    pixmap.setMask(mask);
    return QIcon(pixmap);
}

QIcon renderer_icon()
{
    return recoloured_icon(QStringLiteral(":/imgs/icones_bandeau/gpu-icon.svg"),
                           QColor(QStringLiteral("white")));
}

QIcon proxy_icon(bool system_proxy_in_use)
{
    if (system_proxy_in_use)
        return QIcon(QStringLiteral(":/imgs/icones_bandeau/proxy.svg"));
    return recoloured_icon(QStringLiteral(":/imgs/icones_bandeau/proxy.svg"),
                           QColor(QStringLiteral("gray")));
}

QString proxy_text(bool system_proxy_in_use)
{
    return system_proxy_in_use ? kProxyDisableText : kProxyEnableText;
}

QAction *add_renderer_menu(QToolBar *bar, QWidget *window,
                           const std::function<void(const QString &)> &on_choice)
{
    auto *action = new QAction(renderer_icon(), kRendererActionText, window);
    bar->addAction(action);
    auto *menu = new QMenu(window);
    auto *group = new QActionGroup(menu);
    group->setExclusive(true);
    const QString checked = checked_renderer(Settings().get_hardware_decoder());
    for (const QString &text : {kRendererAuto, kRendererOpenGL, kRendererSoftware}) {
        QAction *entry = group->addAction(text);
        entry->setCheckable(true);
        entry->setChecked(text == checked);
        menu->addAction(entry);
    }
    // on_choice is captured by copy because the caller's reference may be gone when an entry is
    // chosen. Only triggered is connected, so the setChecked calls above never reach the callback.
    QObject::connect(group, &QActionGroup::triggered, menu,
                     [on_choice](QAction *entry) { on_choice(entry->text()); });
    action->setMenu(menu);
    // The bar creates the button in addAction, so it can only be looked up after that call.
    if (auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(action)))
        button->setPopupMode(QToolButton::InstantPopup);
    return action;
}

} // namespace toolbar
