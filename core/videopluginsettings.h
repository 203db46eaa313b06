#pragma once

#include <QString>

// The values of one video tile as a page's "video_overlay_load" message gives them, with the
// reader's defaults already applied. The bridge builds its plugin from it with
// build_video_plugin(), which keeps the one order in which the plugin takes its values.
struct VideoPluginSettings
{
    // Constructor values.
    QString codec;
    QString ip;
    QString proto;
    QString url;
    int video_id = -1;
    int videoport = -1;
    double height = -1.0;
    double width = -1.0;
    double left = -1.0;
    double top = -1.0;

    QString eventsnapshoturl;
    QString overlaytext;
    QString zttextoverlay;
    QString ztshapes;        // Base64 text of the shape document
    int videoquality = 1024; // libswscale flag: 1024 spline, 4 bicubic, 1 fast bilinear
    bool videoinfos = false;
    int videobuffer = -1; // ms
    bool videoloop = false;
    bool fullscreen_enable = true;
    bool dewarp360_enable = false;
    bool zoom = false;
    bool send_timestamp = false;
    bool aspect_ratio = false;
    QString eventtype;
    QString eventurl;
    bool ptz_adaptative_vector = false;
    double ptz_pantilt_speed = 1.0;
    double ptz_zoom_speed = 0.5;

    QString onvif_proto = QStringLiteral("http");
    QString onvif_ip;
    QString onvif_port = QStringLiteral("-1");
    QString onvif_user;
    QString onvif_password;
    double onvif_ptz_speed_ratio = 1.0;
    double onvif_ptz_zoomspeed_ratio = 1.0;

    QString direct_ptz_driver; // lower case
    QString direct_ptz_proto = QStringLiteral("http");
    QString direct_ptz_ip;
    QString direct_ptz_port = QStringLiteral("-1");
    QString direct_ptz_user;
    QString direct_ptz_password;
    double direct_ptz_speed_ratio = 1.0;
    double direct_ptz_zoomspeed_ratio = 1.0;

    // Shared by the ONVIF and the direct PTZ: the plugin has one channel.
    QString ptz_channel = QStringLiteral("-1");

    QString session_id; // the page view's device session

    // Used only when best_videostream_url is not empty.
    QString best_videostream_url;
    QString best_stream_codec;
    QString best_stream_resolution;
    int best_stream_id = -1;

    bool has_best_stream() const { return !best_videostream_url.isEmpty(); }
};

// Makes a new plugin (owned by the caller) from the settings and hands it its values in the
// order the plugin relies on: some setters pass their value on to an existing display.
template <typename Plugin> Plugin *build_video_plugin(const VideoPluginSettings &s)
{
    auto *plugin = new Plugin(s.codec, s.ip, s.proto, s.url, s.video_id, s.videoport, s.height,
                              s.width, s.left, s.top);
    plugin->set_eventsnapshoturl(s.eventsnapshoturl);
    plugin->set_overlaytext(s.overlaytext);
    plugin->set_textoverlay(s.zttextoverlay);
    plugin->set_shapes(s.ztshapes);
    plugin->set_videoinfos(s.videoinfos);
    plugin->set_videobuffer(s.videobuffer);
    plugin->set_videoloop(s.videoloop);
    plugin->set_fullscreen_enable(s.fullscreen_enable);
    plugin->set_dewarp360_enable(s.dewarp360_enable);
    plugin->set_zoom(s.zoom);
    plugin->set_send_timestamp(s.send_timestamp);
    plugin->set_eventtype(s.eventtype);
    plugin->set_eventurl(s.eventurl);
    plugin->set_ptz_adaptative_vector(s.ptz_adaptative_vector);
    plugin->set_ptz_speeds(s.ptz_pantilt_speed, s.ptz_zoom_speed);
    plugin->set_onvif_ptz(s.onvif_proto, s.onvif_ip, s.onvif_port, s.onvif_user, s.onvif_password,
                          s.onvif_ptz_speed_ratio, s.onvif_ptz_zoomspeed_ratio, s.ptz_channel);
    plugin->set_direct_ptz(s.direct_ptz_driver, s.direct_ptz_proto, s.direct_ptz_ip,
                           s.direct_ptz_port, s.direct_ptz_user, s.direct_ptz_password,
                           s.direct_ptz_speed_ratio, s.direct_ptz_zoomspeed_ratio, s.ptz_channel);
    plugin->set_session_id(s.session_id);
    plugin->set_videoquality(s.videoquality);
    plugin->set_aspect_ratio(s.aspect_ratio);
    if (s.has_best_stream()) {
        plugin->set_best_videostream_url(s.best_videostream_url);
        plugin->set_best_stream_codec(s.best_stream_codec);
        plugin->set_best_stream_resolution(s.best_stream_resolution);
        plugin->set_best_stream_id(s.best_stream_id);
    }
    return plugin;
}
