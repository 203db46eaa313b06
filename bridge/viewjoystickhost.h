#pragma once

#include "ptz/joystick/joystickviewhost.h"

#include <QPointer>

class WebView;

// The joystick's view of its page: input is taken only while the page's window is active (or
// one of its tiles is) and the view is shown. Parented to the view.
class ViewJoystickHost : public JoystickViewHost
{
    Q_OBJECT
public:
    explicit ViewJoystickHost(WebView *view);

    bool is_active_window() const override;
    bool is_visible() const override;
    bool has_active_plugin_window() const override;

private:
    QPointer<WebView> m_view;
};
