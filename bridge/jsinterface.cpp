/*
 * Takes messages from the page in a WebView and turns them into calls on that tab's video plugins.
 * Calls made for the page pass from_device_page() first; mesg() with a JSON object then picks a
 * handler by the message type. The handlers reach the plugins through controller() and look them
 * up by video id. Messages for the page leave through signalmesg, whether a plugin sent them or
 * they were built here. Overlays are placed relative to reference_rect(), the window's area below
 * its bars.
 */
#include "bridge/jsinterface.h"

#include "bridge/plugincontroller.h"
#include "bridge/videoplugin.h"
#include "core/debug_log.h"
#include "core/jsonparser.h"
#include "core/masking.h"
#include "media/canvas.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/tabbar.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QToolBar>
#include <QUrl>

namespace {

// Form of the reload timestamp that video_overlay_load() parses.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

// A page's text for the log: no secret, and no line break or other control character that could
// forge a log line.
QString loggable(const QString &text)
{
    QString out = mask_secrets(text);
    for (QChar &c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    return out;
}

// The compact form has no line breaks of its own, so a message takes one log line.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void log_info(const QString &text)
{
    debug_log(QStringLiteral("[INFO] JSInterface :: ") + text);
}

// Six significant digits: 12.5 stays "12.5", and 1234567 becomes "1.23457e+06".
QString number(double value)
{
    return QString::number(value, 'g', 6);
}

// Lets a URL without a port be compared with one that names it: for https both come to 443. Other
// schemes give -1, which is also what QUrl returns for a port that is not set.
int default_port(const QString &scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

} // namespace

// m_view is null when the parent is not a WebView. from_device_page() then refuses and
// controller() returns null.
JsInterface::JsInterface(QObject *parent) : QObject(parent), m_view(qobject_cast<WebView *>(parent))
{
    debug_log("[INFO] JsInterface :: construct");
}

// Decides whether the current page may use the bridge. It is asked on each call, because the page
// in the tab can change while this object lives.
bool JsInterface::from_device_page(const char *what)
{
    if (m_view && m_view->bridge_allowed()) {
        m_refusal_logged = false;
        return true;
    }
    // One warning for a run of refusals, so a page that keeps calling does not fill the log. The
    // next allowed call clears the flag, and a later refusal is logged again.
    if (!m_refusal_logged) {
        m_refusal_logged = true;
        // Query, fragment and user info are cut from the logged address, as they can carry
        // credentials.
        const QUrl page = m_view && m_view->page() ? m_view->page()->url() : QUrl();
        debug_log(
            QStringLiteral("[WARN] JSInterface :: ") + QLatin1String(what) +
            QStringLiteral(" :: refused, the page is not the tab's device :: ") +
            loggable(page.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                         .toString()));
    }
    return false;
}

// Null without a view, and also when the view's controller is of another type, so callers have to
// test the result.
PluginController *JsInterface::controller() const
{
    return m_view ? dynamic_cast<PluginController *>(m_view->plugin_controller()) : nullptr;
}

void JsInterface::send_state_reply(const QString &type, const QString &state)
{
    QJsonObject reply;
    reply.insert(QStringLiteral("mesg_type"), type);
    reply.insert(QStringLiteral("state"), state);
    emit signalmesg(reply);
}

// Empty without a view. video_overlay_snapshot() resolves the page's upload path against this
// address and compares the result with it.
QString JsInterface::device_base_url() const
{
    if (!m_view)
        return QString();
    return m_view->server_proto() + QStringLiteral("://") + m_view->server_address() +
           QStringLiteral(":") + m_view->server_port();
}

// The window's geometry with its top edge moved down by the tab bar and, if visible, the toolbar.
// The bottom edge stays: y 100 and height 800 with bars of 30 and 40 give y 170 and height 730. A
// null rectangle means that the view is not inside a TabWidget in a MainWindow, and callers must
// not place anything then.
QRect JsInterface::reference_rect() const
{
    if (!m_view)
        return {};
    auto *tabs = qobject_cast<TabWidget *>(m_view->tab_widget());
    if (!tabs)
        return {};
    auto *window = qobject_cast<MainWindow *>(tabs->window());
    if (!window)
        return {};
    QRect reference = window->geometry();
    int shift = 0;
    // The bar heights come from the main window the shell services name; the view's own window
    // stands in when they name none.
    MainWindow *current = shell_services().main_window ? shell_services().main_window() : nullptr;
    if (!current)
        current = window;
    if (current->tabWidget() && current->tabWidget()->tab_bar())
        shift += current->tabWidget()->tab_bar()->height();
    if (QToolBar *toolbar = current->navigation_toolbar(); toolbar && toolbar->isVisible())
        shift += toolbar->height();
    reference.setTop(reference.top() + shift);
    return reference;
}

// ---------------------------------------------------------------------------------------------
// Slots and invokables

void JsInterface::recv_mesg_from_cpp(QJsonObject message)
{
    // The plugins' send_mesg signal ends here, and the object goes on unchanged.
    emit signalmesg(message);
}

// Called by the page and also by a plugin's send_hide_all_plugins signal, so a plugin's request
// passes the same page check.
void JsInterface::hide_all_plugins()
{
    debug_log("[INFO] JsInterface :: hide_all_plugins");
    if (!from_device_page("hide_all_plugins"))
        return;
    if (PluginController *plugins = controller())
        plugins->hide_all_plugins();
}

void JsInterface::show_all_plugins()
{
    debug_log("[INFO] JsInterface :: show_all_plugins");
    if (!from_device_page("show_all_plugins"))
        return;
    if (PluginController *plugins = controller())
        plugins->show_all_plugins();
}

void JsInterface::log(QString str)
{
    if (!from_device_page("LOG"))
        return;
    debug_log(QStringLiteral("[INFO] JSInterface :: LOG value (string) ") + loggable(str));
}

void JsInterface::mesg(QString str)
{
    if (!from_device_page("MESG"))
        return;
    debug_log(QStringLiteral("[INFO] JSInterface :: MESG value (string) ") + loggable(str));
}

// Entry point for structured messages: the object is logged, its type is read and one handler gets
// the whole object. A message without a type ends after the log line.
void JsInterface::mesg(QJsonObject str)
{
    if (!from_device_page("MESG"))
        return;
    debug_log(QStringLiteral("[INFO] JSInterface :: MESG value (jsonobject) ") +
              loggable(compact(str)));
    const QString type = JSONparser().get_mesg_type(str);
    if (type.isEmpty())
        return;

    using Handler = void (JsInterface::*)(const QJsonObject &);
    struct Entry
    {
        const char *type;
        Handler handler; // null: a capability this build does not have
    };
    // A new message type needs an entry here and a handler with this signature. The table is
    // static, so it is built once and shared by all instances.
    static const Entry kTypes[] = {
        {"video_overlay_load", &JsInterface::video_overlay_load},
        {"video_overlay_unload", &JsInterface::video_overlay_unload},
        {"video_overlay_hide", &JsInterface::video_overlay_hide},
        {"video_overlay_show", &JsInterface::video_overlay_show},
        {"video_overlay_snapshot", &JsInterface::video_overlay_snapshot},
        {"raw_video_download", &JsInterface::raw_video_download},
        {"archive_download", &JsInterface::archive_download},
        {"ztdata_direct_download", &JsInterface::ztdata_direct_download},
        {"video_export", &JsInterface::video_export},
        {"get_browsers_list", &JsInterface::get_browsers_list},
        {"http_redirection", &JsInterface::http_redirection},
        {"video_control", &JsInterface::video_control},
        {"ptz_control", &JsInterface::ptz_control},
        {"audio_play", &JsInterface::audio_play},
        {"audio_stream_playing", &JsInterface::audio_stream_playing},
        {"audio_recording", &JsInterface::audio_recording},
        {"joystick_control", &JsInterface::joystick_control},
        {"external_keypad", &JsInterface::external_keypad},
        {"active_session_windows", &JsInterface::active_session_windows},
        {"set_url_to_window", &JsInterface::set_url_to_window},
        {"video_plugins_position", &JsInterface::video_plugins_position},
    };
    // The match is exact, including case, and the scan stops at the first one. A type that is not
    // in the table is only logged.
    for (const Entry &entry : kTypes) {
        if (type != QLatin1String(entry.type))
            continue;
        if (entry.handler)
            (this->*entry.handler)(str);
        else
            capability_not_built(type);
        return;
    }
    debug_log(QStringLiteral("[ERROR] JSInterface :: Unknown type ") + loggable(type));
}

void JsInterface::capability_not_built(const QString &type)
{
    log_info(type + QStringLiteral(" :: not available in this build"));
}

// ---------------------------------------------------------------------------------------------
// Video overlay messages

void JsInterface::video_overlay_load(const QJsonObject &message)
{
    // Both are needed further down: the controller keeps the plugin, and the view gives the
    // session id and the parent for the display.
    PluginController *plugins = controller();
    if (!plugins || !m_view) {
        debug_log("[ERROR] JSInterface :: video_overlay_load :: no plugin controller");
        return;
    }
    const std::optional<VideoPluginSettings> settings =
        JSONparser().parse_video_overlay_load(message, m_view->session_id());
    if (!settings)
        return;
    // Belongs to this function until add_video_plugin() at the end, so a return in between has to
    // delete it.
    VideoPlugin *plugin = build_video_plugin<VideoPlugin>(*settings);
    const int id = plugin->video_id();
    // A page may load an id that is in use. The old plugin is unloaded first, and the new one
    // takes over the id.
    if (plugins->contains(id))
        m_view->unload_video_plugin(id);
    // Has to come before the timestamp is read below, since a timestamp that is still set can
    // change the start time of a playback url.
    if (id == 666)
        plugins->set_reload_timestamp(QString());
    // Connected before the display is created, so that anything the plugin emits during that step
    // is already received.
    connect(plugin, &VideoPlugin::send_mesg, this, &JsInterface::recv_mesg_from_cpp);
    connect(plugin, &VideoPlugin::send_hide_all_plugins, this, &JsInterface::hide_all_plugins);
    connect(plugin, &VideoPlugin::send_show_all_plugins, this, &JsInterface::show_all_plugins);

    const QString reload = plugins->reload_timestamp();
    log_info(QStringLiteral("video_overlay_load :: is reload timestamp exist : ") + reload);
    log_info(QStringLiteral("video_overlay_load :: plugin url : ") + mask_secrets(plugin->url()));

    const QString url = plugin->url();
    // After a reload, playback resumes at the saved time instead of the start time in the page's
    // url. Other urls, and loads without a timestamp, stay as they are.
    if (url.contains(QStringLiteral("playback")) && !reload.isEmpty()) {
        QString start_item;
        // The last item containing "starttime" is taken. In "a&starttime=1&b" that is
        // "starttime=1", and only this part is exchanged.
        for (const QString &item : url.split(QLatin1Char('&'))) {
            if (item.contains(QStringLiteral("starttime")))
                start_item = item;
        }
        if (!start_item.isEmpty()) {
            // A time of 10:20:30.500 ends up as 102030 after the eight digits of the date; the
            // milliseconds are dropped. A timestamp that does not parse gives an empty string, and
            // the url is kept.
            const QString when = QDateTime::fromString(reload, kTimeFormat)
                                     .toString(QStringLiteral("yyyyMMddHHmmss"));
            if (!when.isEmpty()) {
                QString rewritten = url;
                rewritten.replace(start_item, QStringLiteral("starttime=") + when);
                if (!rewritten.isEmpty()) {
                    log_info(QStringLiteral("video_overlay_load :: plugin set new url : ") +
                             mask_secrets(rewritten));
                    plugin->set_url(rewritten);
                }
            }
        }
    }

    const QRect reference = reference_rect();
    if (reference.isNull()) {
        // Nobody would own it otherwise.
        debug_log(QStringLiteral("[ERROR] JSInterface :: video_overlay_load :: no reference "
                                 "rectangle, plugin %1 deleted")
                      .arg(id));
        delete plugin;
        return;
    }
    plugin->create_and_set_display(m_view, reference, false);
    // In a hidden window the display is created but not shown. The plugin is still added below, so
    // a later video_overlay_show message can find it.
    if (m_view->is_window_hidden())
        log_info(QStringLiteral("video_overlay_load :: parent not visible, do not show plugin"));
    else
        plugin->show_display();
    plugins->add_video_plugin(id, plugin);
}

void JsInterface::video_overlay_unload(const QJsonObject &message)
{
    // An id from 0 up names one plugin and -1 means all of them; lower values do nothing. The hide
    // and show handlers follow the same rule.
    const int id = JSONparser().get_video_overlay_id(message);
    if (!m_view)
        return;
    if (id >= 0)
        m_view->unload_video_plugin(id);
    else if (id == -1)
        m_view->unload_video_plugins();
}

void JsInterface::video_overlay_hide(const QJsonObject &message)
{
    const int id = JSONparser().get_video_overlay_id(message);
    PluginController *plugins = controller();
    if (!plugins)
        return;
    // An id the controller does not know is ignored without a log line.
    if (id >= 0) {
        if (VideoPlugin *plugin = plugins->find(id))
            plugin->hide_display();
    } else if (id == -1) {
        plugins->hide_all_plugins();
    }
}

void JsInterface::video_overlay_show(const QJsonObject &message)
{
    const int id = JSONparser().get_video_overlay_id(message);
    PluginController *plugins = controller();
    if (!plugins)
        return;
    // Unlike video_overlay_load(), this does not ask whether the window is hidden before it shows
    // a single plugin.
    if (id >= 0) {
        if (VideoPlugin *plugin = plugins->find(id))
            plugin->show_display();
    } else if (id == -1) {
        plugins->show_all_plugins();
    }
}

void JsInterface::video_overlay_snapshot(const QJsonObject &message)
{
    log_info(QStringLiteral("type video_overlay_snapshot"));
    const JSONparser parser;
    const QString type = parser.get_snapshot_type(message);
    const int id = parser.get_snapshot_video_id(message);
    const QString uri = parser.get_snapshot_upload_uri(message);
    // The type and the uri are the page's own text, so both go through loggable().
    log_info(QStringLiteral("type video_overlay_snapshot : %1 // video_id %2 // upload uri : %3")
                 .arg(loggable(type))
                 .arg(id)
                 .arg(loggable(uri)));
    PluginController *plugins = controller();
    // A plugin can only be found through controller(), which needs m_view, so m_view is not null
    // after this check.
    VideoPlugin *plugin = plugins ? plugins->find(id) : nullptr;
    if (!plugin) {
        debug_log("[ERROR] JSInterface :: snapshot :: plugin not found");
        return;
    }
    // The upload carries the session id: it may only go to the device itself.
    const QUrl base(device_base_url());
    const QUrl path(uri);
    const QUrl target = base.resolved(path);
    // Accepts "/a/b" but not "a/b" or a full URL. "//host/a" starts with a slash too, yet it would
    // replace the host when resolved, so it is excluded by name.
    const bool is_path = uri.startsWith(QLatin1Char('/')) &&
                         !uri.startsWith(QStringLiteral("//")) && path.scheme().isEmpty() &&
                         path.host().isEmpty();
    // The resolved address is compared as well, with default ports filled in, so that https with
    // no port equals https with port 443. Scheme, host and port must all match the device.
    if (!is_path || !base.isValid() || target.scheme() != base.scheme() ||
        target.host() != base.host() ||
        target.port(default_port(target.scheme())) != base.port(default_port(base.scheme()))) {
        debug_log(QStringLiteral("[ERROR] JSInterface :: snapshot :: upload uri refused :: ") +
                  loggable(uri));
        return;
    }
    const QString upload = target.toString();
    // Any type other than "full", an empty one included, takes the ordinary snapshot.
    if (type == QLatin1String("full"))
        plugin->request_snapshot_full(m_view->session_id(), upload);
    else
        plugin->request_snapshot(m_view->session_id(), upload);
}

void JsInterface::video_control(const QJsonObject &message)
{
    log_info(QStringLiteral("video_control"));
    const QString control = message.value(QLatin1String("control")).toString();
    // A missing id, a string or a number with a fraction gives -1.
    const int id = message.value(QLatin1String("video_id")).toInt(-1);
    PluginController *plugins = controller();
    VideoPlugin *plugin = plugins ? plugins->find(id) : nullptr;
    if (!plugin) {
        debug_log(
            QStringLiteral("[WARN] JSInterface :: video control :: id not found :: %1").arg(id));
        return;
    }
    // A plugin can be without a display, and a message can lack the control word; neither does
    // anything. Words other than the two below are ignored too.
    Canvas *tile = plugin->display();
    if (!tile || control.isEmpty())
        return;
    // Pages rely on the crosswise mapping.
    if (control == QLatin1String("play"))
        tile->setPause();
    else if (control == QLatin1String("pause"))
        tile->setStart();
}

void JsInterface::ptz_control(const QJsonObject &message)
{
    log_info(QStringLiteral("ptz_control"));
    const QString ptz = message.value(QLatin1String("ptz")).toString();
    const QString type = message.value(QLatin1String("type")).toString();
    const QString action = message.value(QLatin1String("action")).toString();
    const int plugin_id = message.value(QLatin1String("plugin_id")).toInt(-1);
    PluginController *plugins = controller();
    if (!plugins || plugins->is_empty())
        return;
    // Without a plugin_id the message goes to the first video plugin, so a page with a single
    // video need not name it.
    VideoPlugin *plugin =
        plugin_id == -1 ? plugins->first_video_plugin() : plugins->find(plugin_id);
    if (!plugin || !plugin->display())
        return;
    Canvas *tile = plugin->display();
    // The move and the speed update are independent, and one message can carry both; the move is
    // then passed on first. A move needs both fields, while a missing sensibility is passed as an
    // empty string.
    if (!type.isEmpty() && !ptz.isEmpty())
        tile->pluginptz(ptz, type, message.value(QLatin1String("sensibility")).toString());
    if (action == QLatin1String("update")) {
        // A speed that is not in the message is set to its default, not left as it was: an update
        // with only a zoom speed of 0.8 sets 1.0 and 0.8.
        const double pantilt = message.value(QLatin1String("ptz_pantilt_speed")).toDouble(1.0);
        const double zoom = message.value(QLatin1String("ptz_zoom_speed")).toDouble(0.5);
        tile->set_ptz_speed(pantilt, zoom);
    }
}

void JsInterface::video_plugins_position(const QJsonObject &message)
{
    if (!m_view)
        return;
    // Set even when the list turns out empty, because the message itself shows that the page does
    // the positioning.
    m_view->set_plugins_positioned_by_page(true);
    log_info(QStringLiteral("MESG value (jsonobject) :: video_plugins_position"));
    PluginController *plugins = controller();
    const QJsonArray list = message.value(QLatin1String("video_plugins")).toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject element = value.toObject();
        const int id = element.value(QLatin1String("id")).toInt(-1);
        const double height = element.value(QLatin1String("height")).toDouble(-1.0);
        const double width = element.value(QLatin1String("width")).toDouble(-1.0);
        const double left = element.value(QLatin1String("left")).toDouble(-1.0);
        const double top = element.value(QLatin1String("top")).toDouble(-1.0);
        // The order in the log is top x left - width x height, unlike the x, y order of the
        // rectangle below.
        const QString numbers = QStringLiteral("%1x%2 - %3x%4")
                                    .arg(number(top), number(left), number(width), number(height));
        log_info(
            QStringLiteral("MESG value (jsonobject) :: video_plugins_position :: %1 : ").arg(id) +
            numbers);
        // Without a reference the page's offsets cannot be turned into a position, so the element
        // is skipped after its values were logged.
        const QRect reference = reference_rect();
        if (reference.isNull())
            continue;
        // The page's left and top count from the reference corner, and fractions are cut. With the
        // reference at 50, 170, a left of 10.7 and a top of 20 give x 60 and y 190.
        const QRect target(int(reference.x() + left), int(reference.top() + top), int(width),
                           int(height));
        VideoPlugin *plugin = plugins ? plugins->find(id) : nullptr;
        if (!plugin || !plugin->display())
            continue;
        log_info(QStringLiteral("MESG value (jsonobject) :: video_plugins_position :: plugin %1 "
                                ": set geometry  ")
                     .arg(id) +
                 numbers);
        Canvas *tile = plugin->display();
        tile->setGeometry(target);
        // The geometry is set even in a hidden window, so the tile is in place when it is shown
        // later. Only a tile that was not visible is shown and raised; one already on screen keeps
        // its stacking order.
        if (!m_view->is_window_hidden() && !tile->isVisible()) {
            tile->show();
            tile->raise();
        }
    }
}
