/*
 * Declares the object that stands between a device page and one Canvas tile. Setters collect the
 * page's values, create_and_set_display() applies them to a new tile, and the display methods then
 * stop, hide, show or move it. Most setters change only a field, so calling them after creation
 * leaves the tile as it was. The slots receive the tile's events and the signals carry them to
 * whoever owns the plugin.
 */
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include "media/canvas.h"

class QWidget;

// One live tile a device page asked for: the page's parameters for it, the tile itself (a
// frameless top-level window over the page) and the messages the tile's events become. Owned by
// the page's plugin controller once registered, before that by its creator. GUI thread only.
class VideoPlugin : public QObject
{
    Q_OBJECT

public:
    // Height and width come before left and top; all four are doubles, so the compiler will not
    // notice a swapped pair.
    VideoPlugin(const QString &codec, const QString &ip, const QString &proto, const QString &url,
                int video_id, int videoport, double height, double width, double left, double top);
    ~VideoPlugin() override;

    // Setters of the page's values (the last four also reach an existing tile).
    void set_eventsnapshoturl(const QString &value) { m_eventsnapshoturl = value; }
    void set_overlaytext(const QString &value) { m_overlaytext = value; }
    // Serves as both switch and size: non-empty turns the text overlay on.
    void set_textoverlay(const QString &value) { m_textoverlay = value; }
    // Any non-empty value keeps both kinds of native PTZ off when the tile is created.
    void set_shapes(const QString &value) { m_shapes = value; }
    // Comma-separated list; non-empty also puts the tile in event mode.
    void set_eventtype(const QString &value) { m_eventtype = value; }
    void set_eventurl(const QString &value) { m_eventurl = value; }
    // For an existing tile, follow with apply_stream_parameters().
    void set_session_id(const QString &value) { m_session_id = value; }
    // Non-empty is what makes has_best_stream() true and a shadow possible.
    void set_best_videostream_url(const QString &value) { m_best_videostream_url = value; }
    // May stay empty; the shadow then uses the main codec.
    void set_best_stream_codec(const QString &value) { m_best_stream_codec = value; }
    void set_best_stream_resolution(const QString &value) { m_best_stream_resolution = value; }
    void set_best_stream_id(int value) { m_best_stream_id = value; }
    void set_videoquality(int value) { m_videoquality = value; }
    void set_videoloop(bool value) { m_videoloop = value; }
    void set_fullscreen_enable(bool value) { m_fullscreen_enable = value; }
    void set_dewarp360_enable(bool value) { m_dewarp360 = value; }
    void set_send_timestamp(bool value) { m_send_timestamp = value; }
    void set_ptz_adaptative_vector(bool value) { m_ptz_adaptative_vector = value; }
    void set_ptz_speeds(double pantilt, double zoom);
    // Takes effect only if ip and port are both non-empty when the tile is created.
    void set_onvif_ptz(const QString &proto, const QString &ip, const QString &port,
                       const QString &user, const QString &password, double speed_ratio,
                       double zoomspeed_ratio, const QString &channel);
    void set_direct_ptz(const QString &driver, const QString &proto, const QString &ip,
                        const QString &port, const QString &user, const QString &password,
                        double speed_ratio, double zoomspeed_ratio, const QString &channel);
    void set_aspect_ratio(bool value);
    void set_zoom(bool value);
    void set_videoinfos(bool value);
    void set_videobuffer(int ms);

    // Null before creation and after the tile is deleted, so test it on every use and do not store
    // the pointer.
    Canvas *display() const { return m_display.data(); }
    int video_id() const { return m_video_id; }
    QString url() const { return m_url; }
    bool has_best_stream() const { return !m_best_videostream_url.isEmpty(); }
    // The page's value, not the limited one the tile got.
    int videobuffer() const { return m_videobuffer; }
    // Already holds the default port if the scheme supplied one.
    int videoport() const { return m_videoport; }
    QString codec() const { return m_codec; }
    QString session_id() const { return m_session_id; }
    bool is_fullscreen_enable() const { return m_fullscreen_enable; }

    void create_and_set_display(QWidget *parent, const QRect &reference, bool show);
    // The caller owns the result, which may be null.
    VideoPlugin *create_best_stream_shadow() const;
    void apply_stream_parameters(bool start);
    // Like the three methods after it, returns false when there is no tile, and then does nothing.
    bool stop_display();
    bool hide_display();
    bool show_display();
    bool move_display(int x, int y);
    void set_url(const QString &url);
    void request_snapshot(const QString &session_id, const QString &upload_uri);
    void request_snapshot_full(const QString &session_id, const QString &upload_uri);

signals:
    void send_mesg(QJsonObject message);
    // This signal and the next run toward the tile; the others here run outward.
    void snapshot(QString session_id, QString upload_uri);
    void snapshot_full(QString session_id, QString upload_uri);
    void send_hide_all_plugins();
    void send_show_all_plugins();
    void stream_ready();
    void entered_fullscreen();
    void exited_fullscreen();

public slots:
    void get_status_message(QString text);
    void ztchange_cameraid_javascript(int plugin_id, int camera_id);
    void zttimestampupdate_javascript(QString timestamp, QString fps, QString speed);
    void hide_all_plugins();
    void show_all_plugins();
    void ztsendmove_javascript(QString event_type);

private:
    void apply_proxy();

    QString m_codec;
    QString m_ip;
    QString m_proto;
    QString m_url;
    QString m_best_videostream_url;
    QString m_best_stream_codec;
    QString m_best_stream_resolution;
    int m_best_stream_id = -1;
    QString m_eventsnapshoturl;
    QString m_overlaytext;
    QString m_textoverlay;
    QString m_shapes;
    QString m_eventtype;
    QString m_eventurl;
    QString m_onvif_proto;
    QString m_onvif_ip;
    QString m_onvif_port;
    QString m_onvif_user;
    QString m_onvif_password;
    double m_onvif_speed_ratio = 1.0;
    double m_onvif_zoomspeed_ratio = 1.0;
    QString m_direct_driver;
    QString m_direct_proto;
    QString m_direct_ip;
    QString m_direct_port;
    QString m_direct_user;
    QString m_direct_password;
    double m_direct_speed_ratio = 1.0;
    double m_direct_zoomspeed_ratio = 1.0;
    // One channel for both PTZ kinds, written by whichever setter ran last.
    QString m_ptz_channel = QStringLiteral("0");
    QString m_session_id;
    int m_video_id = -1;
    // Below 1 means not given; the constructor then tries a default for the scheme.
    int m_videoport = -1;
    // -1 means not set and reaches the tile as 0.
    int m_videobuffer = -1;
    int m_videoquality = -1;
    double m_ptz_pantilt_speed = 1.0;
    double m_ptz_zoom_speed = 0.5;
    double m_height = -1.0;
    double m_width = -1.0;
    double m_left = -1.0;
    double m_top = -1.0;
    bool m_send_timestamp = false;
    bool m_videoloop = false;
    bool m_zoom = false;
    // On by default; a best stream shadow turns it off.
    bool m_fullscreen_enable = true;
    bool m_dewarp360 = false;
    bool m_ptz_adaptative_vector = false;
    bool m_aspect_ratio = false;
    bool m_videoinfos = false;
    // Owned; QPointer because the tile's parent view may delete it first.
    QPointer<Canvas> m_display;
};
