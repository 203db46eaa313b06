/*
 * Keeps the settings of one device page and passes them to its joystick controller. The setters
 * only store most values; create_and_start_ztjoystick hands them over and starts the controller,
 * so the page has to set them before that call. Messages run the other way, from the controller's
 * send_mesg through recv_mesg_from_joystick to the page. On destruction a running controller is
 * told to stop and deletes itself when it reports quit_done.
 */
#include "ptz/joystick/joystickplugin.h"

#include "core/debug_log.h"
#include "ptz/joystick/joystickviewhost.h"
#include "ptz/joystick/ztjoystick.h"

JoystickPlugin::JoystickPlugin(JoystickViewHost *view_host) : view(view_host)
{
    debug_log("[INFO] Joystick Plugin :: Create");
    joystick = new ZTJoystick(view_host);
    connect(joystick, &ZTJoystick::send_mesg, this, &JoystickPlugin::recv_mesg_from_joystick);
}

JoystickPlugin::~JoystickPlugin()
{
    debug_log("[INFO] Joystick Plugin :: Destroy");
    if (!joystick)
        return;
    ZTJoystick *controller = joystick;
    // Ends the message relay to the plugin that is going away. The quit_done connection made below
    // has the controller as its own receiver, so it does not depend on the plugin.
    disconnect(controller, nullptr, this, nullptr);
    if (controller->is_running()) {
        debug_log("[INFO] Joystick Plugin :: ztjoystick instance is active");
        debug_log("[INFO] Joystick Plugin :: stop ztjoystick instance");
        // Connected first: the stop may end at once.
        connect(controller, &ZTJoystick::quit_done, controller, &QObject::deleteLater);
        controller->stop();
    } else {
        debug_log("[INFO] Joystick Plugin :: delete ztjoystick instance");
        controller->deleteLater();
    }
}

void JoystickPlugin::set_native_ptz_parameters(const QString &driver_name,
                                               const QString &proto_text, const QString &ip_text,
                                               const QString &port_text, const QString &user_text,
                                               const QString &password_text, double speed,
                                               double zoom, const QString &channel_text)
{
    driver = driver_name;
    proto = proto_text.isEmpty() ? QStringLiteral("http") : proto_text;
    ip = ip_text;
    port = port_text;
    user = user_text;
    password = password_text;
    speed_ratio = speed;
    zoom_ratio = zoom;
    // Channel "0" stands for no choice; the HIK driver turns it into channel 1.
    channel = channel_text.isEmpty() ? QStringLiteral("0") : channel_text;
}

void JoystickPlugin::set_sensibility(double value)
{
    sensibility = value;
    // Zero or a negative value is stored but not passed on, so the controller keeps what it had.
    if (value > 0 && joystick)
        joystick->set_sensibility(value);
}

void JoystickPlugin::set_deadzone(double value)
{
    deadzone = value;
    if (value > 0 && joystick)
        joystick->set_deadzone(value);
}

ZTJoystick *JoystickPlugin::get_joystick() const
{
    return joystick;
}

void JoystickPlugin::create_and_start_ztjoystick()
{
    if (!joystick) {
        debug_log("[ERROR] Joystick Plugin :: create and start ztjoystick :: joystick object empty");
        return;
    }
    // The count is -1 once the controller has released its reader, so a controller that has shut
    // down is not started again from here.
    if (joystick->get_joystick_count() < 1) {
        debug_log("[WARN] Joystick Plugin :: create and start ztjoystick :: no joystick available");
        return;
    }
    joystick->set_event_url(event_url);
    if (sensibility > 0)
        joystick->set_sensibility(sensibility);
    // Without an address and port no native driver is set up, and the controller posts its moves
    // to event_url instead.
    if (!ip.isEmpty() && !port.isEmpty())
        joystick->set_native_ptz(driver, proto, ip, port, user, password, speed_ratio, zoom_ratio,
                                 channel);
    debug_log("[INFO] Joystick Plugin :: create and start ztjoystick :: start ztplugin");
    joystick->start();
}

void JoystickPlugin::recv_mesg_from_joystick(QJsonObject mesg)
{
    emit send_mesg(mesg);
}
