/*
 * Holds what a page asked for one video, builds the Canvas tile that plays it, and turns the
 * tile's signals into JSON messages. The page's values are stored first; create_and_set_display()
 * then copies them into a new tile, picks a proxy, connects the signals in both directions and
 * places the window. After that, requests go down to the tile, and its events come back through
 * the slots and leave as send_mesg. Methods used after creation test m_display first, because the
 * tile can be gone while this object still lives.
 */
#include "bridge/videoplugin.h"

#include "core/debug_log.h"
#include "core/masking.h"
#include "media/canvas.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>

#include <algorithm>

namespace {

// Upper limit, in milliseconds, on the buffer handed to the tile; m_videobuffer itself keeps the
// page's value uncapped.
constexpr int kMaxVideoBufferMs = 3000;

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

void log_info(const QString &text)
{
    debug_log(QStringLiteral("[INFO] VideoPlugin :: create & set display :: ") + text);
}

// Maps the page's value into 0 to 3000: the unset value -1 gives 0, 500 stays 500, and 5000
// becomes 3000.
int clamped_buffer(int ms)
{
    if (ms <= 0)
        return 0;
    return std::min(ms, kMaxVideoBufferMs);
}

} // namespace

VideoPlugin::VideoPlugin(const QString &codec, const QString &ip, const QString &proto,
                         const QString &url, int video_id, int videoport, double height,
                         double width, double left, double top)
    : QObject(nullptr), m_codec(codec), m_ip(ip), m_proto(proto), m_url(url), m_video_id(video_id),
      m_videoport(videoport), m_height(height), m_width(width), m_left(left), m_top(top)
{
    // A port below 1 means the page gave none, so the scheme decides: "https" with 0 becomes 443,
    // while 8443 is kept. The match is exact and lower case; with another scheme the port stays as
    // passed.
    if (m_videoport < 1) {
        if (proto == QLatin1String("https"))
            m_videoport = 443;
        else if (proto == QLatin1String("http"))
            m_videoport = 80;
    }
}

VideoPlugin::~VideoPlugin()
{
    debug_log(QStringLiteral("[INFO] VideoPlugin :: destroy %1").arg(m_video_id));
    // Null when no tile was created or its parent has already deleted it; the QPointer is what
    // prevents a second delete here.
    if (Canvas *tile = m_display.data()) {
        tile->set_ending(true);
        tile->setStream_start(false);
        tile->hide();
        // The tile stops its display thread first and releases every picture in flight.
        delete tile;
    }
}

void VideoPlugin::set_ptz_speeds(double pantilt, double zoom)
{
    m_ptz_pantilt_speed = pantilt;
    m_ptz_zoom_speed = zoom;
}

// Only stores the values; the tile receives them when create_and_set_display() runs, so a later
// call does not change a tile that exists. The channel field is shared with set_direct_ptz(), and
// the last of the two calls decides it.
void VideoPlugin::set_onvif_ptz(const QString &proto, const QString &ip, const QString &port,
                                const QString &user, const QString &password, double speed_ratio,
                                double zoomspeed_ratio, const QString &channel)
{
    m_onvif_proto = proto;
    m_onvif_ip = ip;
    m_onvif_port = port;
    m_onvif_user = user;
    m_onvif_password = password;
    m_onvif_speed_ratio = speed_ratio;
    m_onvif_zoomspeed_ratio = zoomspeed_ratio;
    m_ptz_channel = channel;
}

void VideoPlugin::set_direct_ptz(const QString &driver, const QString &proto, const QString &ip,
                                 const QString &port, const QString &user, const QString &password,
                                 double speed_ratio, double zoomspeed_ratio, const QString &channel)
{
    m_direct_driver = driver;
    m_direct_proto = proto;
    m_direct_ip = ip;
    m_direct_port = port;
    m_direct_user = user;
    m_direct_password = password;
    m_direct_speed_ratio = speed_ratio;
    m_direct_zoomspeed_ratio = zoomspeed_ratio;
    m_ptz_channel = channel;
}

// Stored as well as forwarded, so the value holds whether it is set before or after the tile is
// created. The next three setters work the same way.
void VideoPlugin::set_aspect_ratio(bool value)
{
    m_aspect_ratio = value;
    if (m_display)
        m_display->set_aspect_ratio(value);
}

void VideoPlugin::set_zoom(bool value)
{
    m_zoom = value;
    if (m_display)
        m_display->set_zoom(value);
}

void VideoPlugin::set_videoinfos(bool value)
{
    m_videoinfos = value;
    if (m_display)
        m_display->set_videoinfos(value);
}

void VideoPlugin::set_videobuffer(int ms)
{
    // Keep the raw value: videobuffer() reports it and a shadow copies it. The limit is applied
    // only on the way to the tile, here and at creation.
    m_videobuffer = ms;
    if (m_display)
        m_display->set_video_buffer(clamped_buffer(ms));
}

// Finds a proxy for the stream's URL and gives the tile the first real one. It uses m_display
// without a check, so the tile must exist before the call. When the application does not use the
// system proxy configuration, it does nothing.
void VideoPlugin::apply_proxy()
{
    if (!QNetworkProxyFactory::usesSystemConfiguration())
        return;
    QString target = m_proto + QStringLiteral("://") + m_ip;
    if (m_videoport != -1)
        target += QStringLiteral(":") + QString::number(m_videoport);
    target += m_url;
    // The braces matter: with parentheses, the compiler would read this line as the declaration of
    // a function taking a QUrl.
    const QNetworkProxyQuery query{QUrl(target)};
    // This list is only logged; the choice below is made from proxyForQuery().
    const QList<QNetworkProxy> system = QNetworkProxyFactory::systemProxyForQuery(query);
    if (!system.isEmpty()) {
        log_info(QStringLiteral("Check system proxy"));
        for (const QNetworkProxy &proxy : system) {
            log_info(QStringLiteral("proxy hostname    + ") + proxy.hostName());
            log_info(QStringLiteral("proxy port        + ") + QString::number(proxy.port()));
        }
    }
    const QList<QNetworkProxy> best = QNetworkProxyFactory::proxyForQuery(query);
    if (best.isEmpty())
        return;
    log_info(QStringLiteral("Check best proxy for query"));
    for (const QNetworkProxy &proxy : best) {
        log_info(QStringLiteral("proxy hostname    + ") + proxy.hostName());
        log_info(QStringLiteral("proxy port        + ") + QString::number(proxy.port()));
    }
    // NoProxy entries stand for a direct connection and are skipped. A list of NoProxy, A, B
    // selects A; a list with nothing but NoProxy leaves the tile without a set_proxy() call.
    for (const QNetworkProxy &proxy : best) {
        if (proxy.type() == QNetworkProxy::NoProxy)
            continue;
        log_info(QStringLiteral("Proxy to use    + ") + proxy.hostName() + QStringLiteral(" / ") +
                 QString::number(proxy.port()));
        m_display->set_proxy(proxy.hostName(), QString::number(proxy.port()), true);
        break;
    }
}

// Builds the tile from the stored values, so the plain setters must have been called before. Call
// it once per plugin, since m_display is overwritten without deleting an earlier tile. reference
// is the page's area in screen coordinates, to which the page's left and top are added. With show
// false the tile is fully set up but stays hidden until show_display().
void VideoPlugin::create_and_set_display(QWidget *parent, const QRect &reference, bool show)
{
    auto *tile = new Canvas(parent);
    // Set before apply_proxy(), which reaches the tile through this member.
    m_display = tile;
    tile->set_url(m_url);
    tile->set_session_key(m_session_id);
    tile->setup_parameters(m_proto, m_ip, QString::number(m_videoport), QStringLiteral("-1"),
                           m_url);
    apply_proxy();

    // Splitting an empty string would give a list with one empty entry, hence the test. "a,b"
    // gives two entries and turns event mode on.
    if (!m_eventtype.isEmpty())
        tile->set_eventtype_list(m_eventtype.split(QLatin1Char(',')));
    tile->set_event_mode(!m_eventtype.isEmpty());
    tile->set_ptz_adaptative_vector(m_ptz_adaptative_vector);
    tile->set_ptz_speed(m_ptz_pantilt_speed, m_ptz_zoom_speed);

    // Native PTZ needs both an address and a port, and is left out altogether when the page
    // supplied shapes.
    if (m_shapes.isEmpty() && !m_onvif_ip.isEmpty() && !m_onvif_port.isEmpty()) {
        log_info(QStringLiteral("onvif ptz ip       + ") + m_onvif_ip);
        log_info(QStringLiteral("onvif ptz port     + ") + m_onvif_port);
        log_info(QStringLiteral("onvif ptz speed    + ") + number(m_onvif_speed_ratio));
        log_info(QStringLiteral("onvif ptz zspeed   + ") + number(m_onvif_zoomspeed_ratio));
        tile->set_native_ptz(QStringLiteral("onvif"), m_onvif_proto, m_onvif_ip, m_onvif_port,
                             m_onvif_user, m_onvif_password, m_onvif_speed_ratio,
                             m_onvif_zoomspeed_ratio, m_ptz_channel);
    }
    // Same conditions for the direct driver. When both sets of values are present, this call comes
    // second on the same tile.
    if (m_shapes.isEmpty() && !m_direct_ip.isEmpty() && !m_direct_port.isEmpty()) {
        log_info(QStringLiteral("direct_ptz ptz proto    + ") + m_direct_proto);
        log_info(QStringLiteral("direct_ptz ptz ip       + ") + m_direct_ip);
        log_info(QStringLiteral("direct_ptz ptz port     + ") + m_direct_port);
        log_info(QStringLiteral("direct_ptz ptz speed    + ") + number(m_direct_speed_ratio));
        log_info(QStringLiteral("direct_ptz ptz zspeed   + ") + number(m_direct_zoomspeed_ratio));
        tile->set_native_ptz(m_direct_driver, m_direct_proto, m_direct_ip, m_direct_port,
                             m_direct_user, m_direct_password, m_direct_speed_ratio,
                             m_direct_zoomspeed_ratio, m_ptz_channel);
    }

    tile->setup_resize(int(m_width), int(m_height));
    tile->set_ending_flag(false);
    // An empty string switches the text overlay off; otherwise the string itself is passed on as
    // the overlay's size.
    if (m_textoverlay.isEmpty()) {
        tile->set_textoverlay(false);
    } else {
        tile->set_textoverlay(true);
        tile->set_textoverlay_size(m_textoverlay);
    }
    tile->set_overlaytext(m_overlaytext);
    tile->set_eventsnapshoturl(m_eventsnapshoturl);
    tile->set_eventurl(m_eventurl);
    tile->set_zoom(m_zoom);
    tile->set_codec(m_codec);
    tile->set_videoloop(m_videoloop);
    tile->set_fullscreen_enable(m_fullscreen_enable);
    tile->set_dewarp360(m_dewarp360);
    tile->set_shapes(m_shapes);
    tile->set_video_id(QString::number(m_video_id));
    tile->set_video_quality(m_videoquality);
    tile->set_aspect_ratio(m_aspect_ratio);
    tile->set_send_timestamp(m_send_timestamp);
    tile->set_videoinfos(m_videoinfos);
    tile->set_video_buffer(clamped_buffer(m_videobuffer));

    // Snapshot requests travel down to the tile through these signals. Qt drops the connections
    // when either object is destroyed, so no manual disconnect is needed.
    connect(this, &VideoPlugin::snapshot_full, tile, &Canvas::get_snapshot_full);
    connect(this, &VideoPlugin::snapshot, tile, &Canvas::get_snapshot);
    connect(tile, &Canvas::onchange_timestamp, this, &VideoPlugin::zttimestampupdate_javascript);
    connect(tile, &Canvas::change_camera_id, this, &VideoPlugin::ztchange_cameraid_javascript);
    connect(tile, &Canvas::hide_all_plugins, this, &VideoPlugin::hide_all_plugins);
    connect(tile, &Canvas::show_all_plugins, this, &VideoPlugin::show_all_plugins);
    connect(tile, &Canvas::send_status_message, this, &VideoPlugin::get_status_message);
    // Click reports go to no message.
    connect(tile, &Canvas::send_clic_event, this, [](QString, int, int, int) {});
    // These three are forwarded signal to signal, with no handling here.
    connect(tile, &Canvas::stream_ready, this, &VideoPlugin::stream_ready);
    connect(tile, &Canvas::entered_fullscreen, this, &VideoPlugin::entered_fullscreen);
    connect(tile, &Canvas::exited_fullscreen, this, &VideoPlugin::exited_fullscreen);

    log_info(QStringLiteral("tab geometry   %1x%2 - %3x%4")
                 .arg(reference.x())
                 .arg(reference.y())
                 .arg(reference.width())
                 .arg(reference.height()));
    log_info(QStringLiteral("JSON geometry  %1x%2 - %3x%4")
                 .arg(number(m_top), number(m_left), number(m_width), number(m_height)));
    // The sum is made in double and then cut toward zero: a reference x of 100 and a left of 10.7
    // give 110.
    const int x = int(double(reference.x()) + m_left);
    const int y = int(double(reference.y()) + m_top);
    const int w = int(m_width);
    const int h = int(m_height);
    log_info(QStringLiteral("plugin geometry   %1x%2 - %3x%4").arg(x).arg(y).arg(w).arg(h));
    tile->setGeometry(x, y, w, h);
    // The Window flag makes the tile top-level although it has a parent, which is why its position
    // is in screen coordinates. Changing the flags hides a widget, so show() has to come after
    // this line.
    tile->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    if (show) {
        log_info(QStringLiteral("show plugin "));
        tile->show();
    }
}

// Makes a second plugin for the same video id and place that plays the best stream's URL. Returns
// null when the page gave no such URL. The result has no tile and no QObject parent, so the caller
// must take ownership and call create_and_set_display().
VideoPlugin *VideoPlugin::create_best_stream_shadow() const
{
    if (m_best_videostream_url.isEmpty()) {
        debug_log(QStringLiteral("[WARN] VideoPlugin [%1] :: create_best_stream_shadow :: no best "
                                 "stream available")
                      .arg(m_video_id));
        return nullptr;
    }
    // The main stream's codec stands in when the page named none for the best stream.
    const QString codec = m_best_stream_codec.isEmpty() ? m_codec : m_best_stream_codec;
    auto *shadow = new VideoPlugin(codec, m_ip, m_proto, m_best_videostream_url, m_video_id,
                                   m_videoport, m_height, m_width, m_left, m_top);
    // Only playback settings are carried over. Overlay, event, shape and PTZ values keep their
    // defaults in the shadow, so a new setting must be added here if the shadow needs it.
    shadow->m_session_id = m_session_id;
    shadow->m_videoquality = m_videoquality;
    shadow->m_videobuffer = m_videobuffer;
    shadow->m_aspect_ratio = m_aspect_ratio;
    shadow->m_videoloop = m_videoloop;
    shadow->m_zoom = m_zoom;
    shadow->m_dewarp360 = m_dewarp360;
    shadow->m_fullscreen_enable = false;
    debug_log(QStringLiteral("[INFO] VideoPlugin [%1] :: create_best_stream_shadow :: shadow "
                             "created :: codec=%2 url=%3")
                  .arg(m_video_id)
                  .arg(codec, mask_secrets(m_best_videostream_url)));
    return shadow;
}

// Pushes the current URL, connection values and session id into the existing tile, then sets its
// start flag. Needed after set_session_id(), which changes only the stored value. The start flag
// goes last so that the new values are in place by then.
void VideoPlugin::apply_stream_parameters(bool start)
{
    Canvas *tile = m_display.data();
    if (!tile)
        return;
    tile->set_url(m_url);
    tile->setup_parameters(m_proto, m_ip, QString::number(m_videoport), QStringLiteral("-1"),
                           m_url);
    tile->set_session_key(m_session_id);
    tile->setStream_start(start);
}

// Takes the same first two steps as the destructor but keeps the tile. False means there was no
// tile to stop.
bool VideoPlugin::stop_display()
{
    Canvas *tile = m_display.data();
    if (!tile)
        return false;
    tile->set_ending(true);
    tile->setStream_start(false);
    return true;
}

bool VideoPlugin::hide_display()
{
    if (!m_display)
        return false;
    m_display->hide();
    return true;
}

bool VideoPlugin::show_display()
{
    if (!m_display)
        return false;
    m_display->show();
    return true;
}

// Unlike creation, adds no reference offset: x and y must already be final screen coordinates. The
// size is set again from the page's values.
bool VideoPlugin::move_display(int x, int y)
{
    if (!m_display)
        return false;
    m_display->setGeometry(x, y, int(m_width), int(m_height));
    return true;
}

void VideoPlugin::set_url(const QString &url)
{
    // Stored even without a tile, so that create_and_set_display() picks it up later.
    m_url = url;
    Canvas *tile = m_display.data();
    if (!tile)
        return;
    tile->set_request(url);
    for (QString item : url.split(QLatin1Char('&'))) {
        if (!item.contains(QStringLiteral("id=")))
            continue;
        item.remove(QStringLiteral("id="));
        tile->set_plugin_id(item);
    }
}

// Reaches the tile only through the connection made in create_and_set_display(); a request before
// that gets to no tile.
void VideoPlugin::request_snapshot(const QString &session_id, const QString &upload_uri)
{
    emit snapshot(session_id, upload_uri);
}

void VideoPlugin::request_snapshot_full(const QString &session_id, const QString &upload_uri)
{
    debug_log("[INFO] VideoPlugin :: emit send_snapshot_full");
    emit snapshot_full(session_id, upload_uri);
}

// Wraps the tile's text with this plugin's id, so the receiver can tell which video it concerns.
void VideoPlugin::get_status_message(QString text)
{
    QJsonObject message;
    message.insert(QStringLiteral("mesg_type"), QStringLiteral("plugin_message"));
    message.insert(QStringLiteral("message"), text);
    message.insert(QStringLiteral("video_id"), m_video_id);
    emit send_mesg(message);
}

// Both ids come from the tile's signal; m_video_id is not added.
void VideoPlugin::ztchange_cameraid_javascript(int plugin_id, int camera_id)
{
    debug_log("[INFO] VideoPlugin :: ztchange_cameraid_javascript");
    QJsonObject message;
    message.insert(QStringLiteral("mesg_type"), QStringLiteral("camera_switch"));
    message.insert(QStringLiteral("plugin_id"), plugin_id);
    message.insert(QStringLiteral("camera_id"), camera_id);
    emit send_mesg(message);
}

// All three values stay strings, and speed travels under the key "bandwith".
void VideoPlugin::zttimestampupdate_javascript(QString timestamp, QString fps, QString speed)
{
    QJsonObject message;
    message.insert(QStringLiteral("mesg_type"), QStringLiteral("video_timestamp"));
    message.insert(QStringLiteral("video_id"), m_video_id);
    message.insert(QStringLiteral("timestamp"), timestamp);
    message.insert(QStringLiteral("fps"), fps);
    message.insert(QStringLiteral("bandwith"), speed);
    emit send_mesg(message);
}

// A tile knows only its own plugin, so this request and its counterpart below are passed on for a
// listener that knows them all.
void VideoPlugin::hide_all_plugins()
{
    debug_log("[INFO] VideoPlugin :: hide_all_plugins");
    emit send_hide_all_plugins();
}

void VideoPlugin::show_all_plugins()
{
    debug_log("[INFO] VideoPlugin :: show_all_plugins");
    emit send_show_all_plugins();
}

// Carries only the event type, with no video id and no coordinates.
void VideoPlugin::ztsendmove_javascript(QString event_type)
{
    QJsonObject message;
    message.insert(QStringLiteral("mesg_type"), QStringLiteral("video_plugins_position"));
    message.insert(QStringLiteral("event_type"), event_type);
    emit send_mesg(message);
}
