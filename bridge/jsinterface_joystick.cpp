// The joystick and keypad that steer the page's cameras.
#include "bridge/jsinterface.h"

#include "bridge/plugincontroller.h"
#include "bridge/viewjoystickhost.h"
#include "core/debug_log.h"
#include "core/jsonparser.h"
#include "ptz/joystick/joystickplugin.h"
#include "ptz/joystick/ztjoystick.h"
#include "shell/webview.h"

#include <QJsonArray>

namespace {

// Goes with each state text joystick_control sends through send_state_reply; external_keypad
// builds its own answer instead.
const QString kJoystick = QStringLiteral("joystick_control");

// The fallback applies when the member is missing or is not text. An empty text that was sent is
// kept: an "onvif_proto" of "" stays empty and does not become "http".
QString text_of(const QJsonObject &m, const char *key, const QString &fallback = QString())
{
    return m.value(QLatin1String(key)).toString(fallback);
}

// Ports and channels travel on as text. Only a whole JSON number counts: 8080 gives "8080", while
// a missing member, the text "8080" or 80.5 gives "-1".
QString integer_text(const QJsonObject &m, const char *key)
{
    return QString::number(m.value(QLatin1String(key)).toInt(-1));
}

// Takes JSON numbers only: the text "0.5" gives the fallback, whereas ratio_of accepts a number
// sent as text.
double number_of(const QJsonObject &m, const char *key, double fallback)
{
    return m.value(QLatin1String(key)).toDouble(fallback);
}

// A ratio the page leaves out keeps the driver's speeds as they are (1.0); an explicit one, 0
// included, is used as sent, also when sent as text.
double ratio_of(const QJsonObject &m, const char *key)
{
    return JSONparser::speed_ratio(m.value(QLatin1String(key)));
}

// A Base64 member that decodes to text replaces the plain password.
QString password_of(const QJsonObject &m, const char *plain, const char *base64)
{
    // With "YWJj" in the Base64 member the result is "abc", whatever the plain member holds.
    const QString encoded = text_of(m, base64);
    if (!encoded.isEmpty()) {
        const QString decoded = QString::fromUtf8(QByteArray::fromBase64(encoded.toLatin1()));
        // An encoded member that decodes to nothing falls through to the plain password, so a bad
        // value does not blank it.
        if (!decoded.isEmpty())
            return decoded;
    }
    return text_of(m, plain);
}

// Six significant digits: 0.05 is logged as 0.05 and 0.1234567 as 0.123457.
void log_deadzone(double deadzone)
{
    debug_log(QStringLiteral("[INFO] JSInterface :: joystick_control :: set deadzone ") +
              QString::number(deadzone, 'g', 6));
}

} // namespace

// Builds a plugin, routes its messages to the page's receiver and registers it with the
// controller. Registering drops the plugin held before, so callers must go on with the returned
// pointer. Returns null when there is no view or no controller. The plugin is not started here;
// that takes create_and_start_ztjoystick.
JoystickPlugin *JsInterface::new_joystick_plugin()
{
    PluginController *plugins = controller();
    if (!m_view || !plugins)
        return nullptr;
    // The host is made on first use and kept, so plugins created by later loads share it.
    if (!m_joystick_host)
        m_joystick_host = new ViewJoystickHost(m_view);
    auto *plugin = new JoystickPlugin(m_joystick_host);
    connect(plugin, &JoystickPlugin::send_mesg, this, &JsInterface::recv_mesg_from_cpp);
    plugins->set_joystick_plugin(plugin);
    return plugin;
}

// Errors, "unload" and "check" can produce a state message. "update" changes values without a
// reply, and "load" itself answers only when it lacks an event source.
void JsInterface::joystick_control(const QJsonObject &message)
{
    debug_log("[INFO] JSInterface :: joystick_control");
    const QString action = text_of(message, "action");
    if (action.isEmpty()) {
        debug_log(QStringLiteral("[ERROR] JSInterface :: Unknown action ") + action);
        send_state_reply(kJoystick, QStringLiteral("error : empty action"));
        return;
    }
    debug_log(QStringLiteral("[INFO] JSInterface :: joystick_control :: action ") + action);
    PluginController *plugins = controller();

    // Asks for the present state without starting anything: a plugin is created if none is
    // registered, but the state is sent only if it already has a joystick object.
    if (action == QLatin1String("check")) {
        JoystickPlugin *plugin = plugins ? plugins->joystick_plugin() : nullptr;
        if (!plugin)
            plugin = new_joystick_plugin();
        if (plugin && plugin->get_joystick())
            plugin->get_joystick()->send_joystick_state(QStringLiteral("check"));
    } else if (action == QLatin1String("load")) {
        // A load starts from a fresh plugin, so no setting of an earlier load carries over. The
        // old one is unregistered here and deleted later by the event loop.
        if (plugins)
            plugins->destroy_joystick();
        JoystickPlugin *plugin = new_joystick_plugin();
        const QString uri = text_of(message, "joystick_uri");
        const QString onvif_proto = text_of(message, "onvif_proto", QStringLiteral("http"));
        const QString onvif_ip = text_of(message, "onvif_ip");
        const QString onvif_port = integer_text(message, "onvif_port");
        const QString onvif_user = text_of(message, "onvif_user");
        const QString onvif_password = password_of(message, "onvif_password", "onvif_password64");
        const double onvif_speed = ratio_of(message, "onvif_ptz_speed_ratio");
        const double onvif_zoom = ratio_of(message, "onvif_ptz_zoomspeed_ratio");
        const QString direct_proto = text_of(message, "direct_ptz_proto", QStringLiteral("http"));
        const QString direct_ip = text_of(message, "direct_ptz_ip");
        const QString direct_port = integer_text(message, "direct_ptz_port");
        const QString direct_user = text_of(message, "direct_ptz_user");
        const QString direct_password =
            password_of(message, "direct_ptz_password", "direct_ptz_password64");
        const QString driver = text_of(message, "direct_ptz_driver").toLower();
        const double direct_speed = ratio_of(message, "direct_ptz_speed_ratio");
        const double direct_zoom = ratio_of(message, "direct_ptz_zoomspeed_ratio");
        // The fallbacks 0 and -1 both fail the "> 0" tests below, so a value the page leaves out,
        // or sends as 0, keeps the plugin's own setting.
        const double sensibility = number_of(message, "joystick_sensibility", 0);
        const double deadzone = number_of(message, "joystick_deadzone", -1);
        // One channel serves both the ONVIF and the direct settings.
        const QString channel = integer_text(message, "direct_ptz_channel");

        // A load needs an event URL or a direct driver. This comes before the null test on the
        // plugin, so the page gets its error even when no plugin could be made.
        if (driver.isEmpty() && uri.isEmpty()) {
            send_state_reply(kJoystick, QStringLiteral("error : no event url"));
            return;
        }
        if (!plugin)
            return;
        // The settings are handed over before create_and_start_ztjoystick at the end, so the
        // joystick starts with them in place.
        plugin->set_event_url(uri);
        if (sensibility > 0) {
            debug_log("[INFO] JSInterface :: joystick_control :: set_sensibility");
            plugin->set_sensibility(sensibility);
        }
        if (deadzone > 0) {
            log_deadzone(deadzone);
            plugin->set_deadzone(deadzone);
        }
        // The two address blocks are independent: a message with both addresses makes two calls,
        // ONVIF first. A block without an address is skipped, even if its other members were sent.
        if (!onvif_ip.isEmpty())
            plugin->set_native_ptz_parameters(QStringLiteral("onvif"), onvif_proto, onvif_ip,
                                              onvif_port, onvif_user, onvif_password, onvif_speed,
                                              onvif_zoom, channel);
        if (!direct_ip.isEmpty())
            plugin->set_native_ptz_parameters(driver, direct_proto, direct_ip, direct_port,
                                              direct_user, direct_password, direct_speed,
                                              direct_zoom, channel);
        plugin->create_and_start_ztjoystick();
    } else if (action == QLatin1String("unload")) {
        // The reply goes out even when no joystick was loaded, so the page can unload twice and
        // get the same answer.
        if (plugins)
            plugins->destroy_joystick();
        send_state_reply(kJoystick, QStringLiteral("joystick unload"));
    } else if (action == QLatin1String("update")) {
        const double sensibility = number_of(message, "joystick_sensibility", 0);
        const double deadzone = number_of(message, "joystick_deadzone", -1);
        JoystickPlugin *plugin = plugins ? plugins->joystick_plugin() : nullptr;
        // An update never creates a plugin; without one it has nothing to change.
        if (!plugin)
            return;
        if (sensibility > 0)
            plugin->set_sensibility(sensibility);
        if (deadzone > 0) {
            log_deadzone(deadzone);
            plugin->set_deadzone(deadzone);
        }
    } else {
        debug_log(QStringLiteral("[ERROR] JSInterface :: Unknown action ") + action);
        send_state_reply(kJoystick, QStringLiteral("error : unknown action"));
    }
}

// Only "list" is answered from here. An empty or unknown action ends without a reply, unlike in
// joystick_control.
void JsInterface::external_keypad(const QJsonObject &message)
{
    debug_log("[INFO] JSInterface :: external_keypad");
    const QString action = text_of(message, "action");
    if (action.isEmpty())
        return;
    debug_log(QStringLiteral("[INFO] JSInterface :: external_keypad :: action ") + action);
    PluginController *plugins = controller();
    JoystickPlugin *plugin = plugins ? plugins->joystick_plugin() : nullptr;

    if (action == QLatin1String("load")) {
        // Unlike the load of joystick_control, this keeps a registered plugin and its settings and
        // starts the joystick on it again.
        if (!plugin)
            plugin = new_joystick_plugin();
        if (plugin)
            plugin->create_and_start_ztjoystick();
    } else if (action == QLatin1String("list")) {
        QJsonArray devices;
        // Without a plugin or joystick the array stays empty and is still sent, so the page can
        // tell "no device" from "no answer".
        ZTJoystick *joystick = plugin ? plugin->get_joystick() : nullptr;
        if (joystick && joystick->get_joystick_count() > 0) {
            for (int i = 0; i < joystick->get_joystick_count(); ++i) {
                QJsonObject device;
                device.insert(QStringLiteral("name"), joystick->get_joystick_name(i));
                device.insert(QStringLiteral("device_uuid"), joystick->get_joystick_guid(i));
                // A constant: a device is listed because the joystick object counts it, not after
                // a state query.
                device.insert(QStringLiteral("state"), QStringLiteral("loaded"));
                devices.append(device);
            }
        }
        QJsonObject answer;
        answer.insert(QStringLiteral("external_keypad_list"), devices);
        answer.insert(QStringLiteral("action"), QStringLiteral("list"));
        answer.insert(QStringLiteral("mesg_type"), QStringLiteral("external_keypad"));
        // The same receiver the plugin's own messages are connected to in new_joystick_plugin.
        recv_mesg_from_cpp(answer);
    }
}
