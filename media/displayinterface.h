#pragma once

#include "media/new_display_thread.h"

#include <QMutex>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class NativePTZInterface;

// The settings and run-time state of a video tile, and the three operations a video plugin
// calls without knowing the widget. Implemented by Canvas; never deleted on its own.
class DisplayInterface
{
public:
    virtual ~DisplayInterface();

    virtual void set_shapes(QString base64) = 0;
    virtual void set_video_id(QString id) = 0;
    virtual void set_video_quality(int quality) = 0;

protected:
    DisplayInterface() = default;

    // Tick counts are 100 ns units of a monotonic clock; only differences are used.
    qint64 m_last_frame_ticks = 0;
    qint64 m_last_paint_ticks = 0;
    qint64 m_rate_window_ticks = 0;
    qint64 m_picture_age_us = 0;
    // Owned by the tile while it is live; the thread deletes itself once stopped, so the tile
    // only ever lets go of it (QPointer: it may already be gone).
    QPointer<new_display_thread> m_display_thread;
    int m_stream_copy_width = 0;
    int m_stream_copy_height = 0;
    int m_display_width = 0;
    int m_display_height = 0;
    QRect m_ptz_area_rect;
    // Guards the two picture buffers, the front index and the dewarp output.
    QMutex m_image_mutex;
    int m_highest_frame_id = -1;
    int m_limit_retries = 0;
    bool m_paused = false;
    bool m_start_pending = true;
    QString m_byte_rate = QStringLiteral("0");
    QStringList m_event_types;
    QString m_proto;
    QString m_ip;
    QString m_port;
    QString m_videoport2;
    QString m_request;
    QString m_url;
    QString m_codec;
    QString m_event_snapshot_url;
    QString m_event_url;
    QString m_plugin_id;
    QString m_camera_label;
    QString m_timestamp;
    QString m_keyframe_timestamp;
    QString m_session_key;
    QString m_auth_token;
    bool m_ptz_mode = false;
    bool m_bandeau = false;
    bool m_fullscreen = false;
    bool m_textoverlay = false;
    bool m_zoom = false;
    bool m_motion_only = false;
    bool m_dewarp360 = false;
    bool m_videoinfos = false;
    bool m_ending = false;
    bool m_videoloop = false;
    bool m_fullscreen_enable = true;
    bool m_unwrapped = false;
    bool m_send_timestamp = false;
    bool m_aspect_ratio = false;
    int m_textoverlay_size = 16;
    int m_video_buffer_ms = 0;
    int m_codec_width = -1;
    int m_codec_height = -1;
    NativePTZInterface *m_ptz_driver = nullptr;
    QString m_ptz_proto;
    QString m_ptz_ip;
    QString m_ptz_port;
    QString m_ptz_user;
    QString m_ptz_password;
    QString m_ptz_pantilt_ratio;
    QString m_ptz_zoom_ratio;
    QString m_ptz_channel;
    QString m_proxy_host;
    QString m_proxy_port;
    QString m_overlay_text;
    QString m_ptz_command;
    QString m_ptz_message;
    QString m_ptz_label;
    QString m_shapes_text;
    int m_video_quality = -1;
    int m_video_id = -1;
    double m_pantilt_speed = 1.0;
    double m_zoom_speed = 0.5;
    bool m_native_ptz = false;
    bool m_use_proxy = false;
    bool m_ptz_adaptative_vector = false;
    bool m_send_ready = true;
};
