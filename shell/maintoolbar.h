#pragma once

#include <QIcon>
#include <QString>
#include <QToolBar>

#include <functional>

class QAction;
class QMouseEvent;

// The toolbar in the top-right corner of the window's tabs; its content follows the current tab.
// Mouse presses that no tool button takes (a right click on a button) are handed on as a signal,
// so that a right click on the strip action can open the strip configuration.
class MainToolbar : public QToolBar
{
    Q_OBJECT

public:
    // Built without parent, then given one.
    explicit MainToolbar(QWidget *parent = nullptr);
    ~MainToolbar() override;

signals:
    void signalMousePressEvent(QMouseEvent *event);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

namespace toolbar {

// The three renderer choices, in menu order.
inline const QString kRendererAuto = QStringLiteral("Automatique (système)");
inline const QString kRendererOpenGL = QStringLiteral("OpenGL");
inline const QString kRendererSoftware = QStringLiteral("Software");
inline const QString kRendererActionText = QStringLiteral("Moteur de rendu web");
inline const QString kProxyDisableText = QStringLiteral("Desactiver le proxy système");
inline const QString kProxyEnableText = QStringLiteral("Activer le proxy système");

// The menu entry checked for a stored renderer text (compared without regard to case, "opengl"
// tested first).
QString checked_renderer(const QString &stored);

// An SVG resource reduced to its exactly opaque white pixels, painted in colour.
QIcon recoloured_icon(const QString &resource, const QColor &colour);
QIcon renderer_icon();
QIcon proxy_icon(bool system_proxy_in_use);
QString proxy_text(bool system_proxy_in_use);

// Appends the renderer action to bar: an instant popup whose exclusive menu checks the stored
// choice; on_choice receives the text of the chosen entry. Returns the action.
QAction *add_renderer_menu(QToolBar *bar, QWidget *window,
                           const std::function<void(const QString &)> &on_choice);

} // namespace toolbar
