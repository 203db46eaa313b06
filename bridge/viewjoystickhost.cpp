/*
 * Answers questions about a web view's window, visibility and plugin windows, giving false when
 * the view is null; the plugin question is also false when the view's controller is not a
 * PluginController.
 */
#include "bridge/viewjoystickhost.h"

#include "bridge/plugincontroller.h"
#include "shell/webview.h"

ViewJoystickHost::ViewJoystickHost(WebView *view) : JoystickViewHost(view), m_view(view) {}

bool ViewJoystickHost::is_active_window() const
{
    return m_view && m_view->window() && m_view->window()->isActiveWindow();
}

bool ViewJoystickHost::is_visible() const
{
    return m_view && m_view->isVisible();
}

bool ViewJoystickHost::has_active_plugin_window() const
{
    if (!m_view)
        return false;
    auto *plugins = dynamic_cast<PluginController *>(m_view->plugin_controller());
    return plugins && plugins->has_active_plugin_window();
}
