#pragma once

#include <QObject>

// What the joystick asks of the page it steers for: whether input may be taken now. The page
// side implements it over its view and plugin controller. The joystick never owns it and
// watches it with a QPointer, so the host may go away with its page at any time (input is then
// refused). GUI thread only.
class JoystickViewHost : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~JoystickViewHost() override = default;

    // The view's window is the active window.
    virtual bool is_active_window() const = 0;
    // The view is visible.
    virtual bool is_visible() const = 0;
    // The page's plugin controller reports one of its video plugin windows as active.
    virtual bool has_active_plugin_window() const = 0;
};
