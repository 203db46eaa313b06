#pragma once

#include "core/retry_backoff.h"
#include "media/displayinterface.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/buffer.h>
}

class CanvasFrameGate;
class Frame;
class PtzCtrlWeb;
class QPainter;
class QMouseEvent;
class QTimer;
class QWheelEvent;
class Shape;
class ZTGraphicsEllipseItem;
class ZTGraphicsItem;
class ZTScaler;
struct AVFrame;

// One magnifier window over the picture: its frame in widget pixels (recomputed at every paint),
// the part of the stream it enlarges and by how much.
struct CanvasMagnifier
{
    QRect frame;
    QRect stream;
    double magnification = 1.0;
    bool has_centre = false;
    double centre_x = 0.0;
    double centre_y = 0.0;
};

// The live video tile: one camera's picture with its time-stamp bar, information line, status
// texts, PTZ status and the page's clickable shapes. GUI thread only; pictures, frames and
// buffers of its display thread arrive through a CanvasFrameGate as queued calls.
class Canvas : public QWidget, public DisplayInterface
{
    Q_OBJECT

public:
    explicit Canvas(QWidget *parent = nullptr);
    ~Canvas() override;

    // DisplayInterface
    void set_shapes(QString base64) override;
    void set_video_id(QString id) override;
    void set_video_quality(int quality) override;

    // Page settings (the video plugin calls them once, before it shows the tile).
    void set_url(const QString &url) { m_url = url; }
    void set_session_key(const QString &key) { m_session_key = key; }
    void setup_parameters(const QString &proto, const QString &ip, const QString &port,
                          const QString &videoport2, const QString &request);
    void set_proxy(const QString &host, const QString &port, bool use);
    void set_eventtype_list(const QStringList &types) { m_event_types = types; }
    void set_event_mode(bool on) { m_ptz_mode = on; }
    void set_ptz_adaptative_vector(bool on) { m_ptz_adaptative_vector = on; }
    void set_ptz_speed(double pantilt, double zoom);
    void set_native_ptz(const QString &kind, const QString &proto, const QString &ip,
                        const QString &port, const QString &user, const QString &password,
                        double pantilt_ratio, double zoom_ratio, const QString &channel);
    void setup_resize(int width, int height);
    void set_ending_flag(bool ending) { m_ending = ending; }
    void set_textoverlay(bool on) { m_textoverlay = on; }
    void set_textoverlay_size(const QString &word);
    void set_overlaytext(const QString &text) { m_overlay_text = text; }
    void set_eventsnapshoturl(const QString &url) { m_event_snapshot_url = url; }
    void set_eventurl(const QString &url) { m_event_url = url; }
    void set_zoom(bool on) { m_zoom = on; }
    void set_codec(const QString &codec) { m_codec = codec; }
    void set_videoloop(bool on) { m_videoloop = on; }
    void set_fullscreen_enable(bool on) { m_fullscreen_enable = on; }
    void set_dewarp360(bool on) { m_dewarp360 = on; }
    void set_aspect_ratio(bool on) { m_aspect_ratio = on; }
    void set_send_timestamp(bool on) { m_send_timestamp = on; }
    void set_videoinfos(bool on) { m_videoinfos = on; }
    void set_video_buffer(int ms) { m_video_buffer_ms = ms; }

    // Other setters.
    void set_auth_token(const QString &token) { m_auth_token = token; }
    void set_bandeau(bool on) { m_bandeau = on; }
    void set_bandeau_title(const QString &title) { m_camera_label = title; }
    void set_motion_only(bool on) { m_motion_only = on; }
    void set_player_mode() { m_player_mode = true; }
    void set_shadow(bool on) { m_shadow = on; }
    void set_fullscreen(bool on) { m_fullscreen = on; }
    void set_unwrapped(bool on) { m_unwrapped = on; }
    void set_plugin_id(const QString &id) { m_plugin_id = id; }
    void set_request(const QString &request) { m_request = request; }
    void set_codec_width(int width) { m_codec_width = width; }
    void set_codec_height(int height) { m_codec_height = height; }
    void set_timestamp(const QString &text) { m_timestamp = text; }
    void set_keyframe_timestamp(const QString &text) { m_keyframe_timestamp = text; }
    void hide_with_pause(bool pause);

    // Getters.
    QString get_plugin_id() const { return m_plugin_id; }
    QString get_timestamp() const { return m_timestamp; }
    QString get_keyframe_timestamp() const { return m_keyframe_timestamp; }
    bool is_fullscreen() const { return m_fullscreen; }
    bool is_aspect_ratio() const { return m_aspect_ratio; }
    bool is_event_mode() const { return m_ptz_mode; }
    bool is_bandeau() const { return m_bandeau; }
    QString get_bandeau_title() const { return m_camera_label; }
    bool is_textoverlay() const { return m_textoverlay; }
    bool is_zoom() const { return m_zoom; }
    bool is_motion_only() const { return m_motion_only; }
    bool is_dewarp360() const { return m_dewarp360; }
    bool is_videoinfos() const { return m_videoinfos; }
    bool is_ending() const { return m_ending; }
    bool is_videoloop() const { return m_videoloop; }
    bool is_fullscreen_enable() const { return m_fullscreen_enable; }
    bool is_unwrapped() const { return m_unwrapped; }
    bool is_send_timestamp() const { return m_send_timestamp; }
    int get_textoverlay_size() const { return m_textoverlay_size; }
    int get_video_buffer() const { return m_video_buffer_ms; }
    int get_codec_width() const { return m_codec_width; }
    int get_codec_height() const { return m_codec_height; }
    QString get_proto() const { return m_proto; }
    QString get_ip() const { return m_ip; }
    QString get_port() const { return m_port; }
    QString get_videoport2() const { return m_videoport2; }
    QString get_request() const { return m_request; }
    QString get_eventurl() const { return m_event_url; }
    QString get_session_key() const { return m_session_key; }
    QString get_auth_token() const { return m_auth_token; }
    QStringList get_eventtype_list() const { return m_event_types; }
    NativePTZInterface *get_ptz_driver() const { return m_ptz_driver; }
    bool is_native_ptz() const { return m_native_ptz; }
    QString get_codec() const { return m_codec.toLower(); }
    int get_ptz_channel() const;
    int get_video_id() const { return m_video_id; }
    int get_video_quality() const { return m_video_quality; }
    double get_pantilt_speed() const { return m_pantilt_speed; }
    double get_zoom_speed() const { return m_zoom_speed; }
    QString get_shapes_text() const { return m_shapes_text; }
    bool is_paused() const { return m_paused; }
    bool is_shadow() const { return m_shadow; }
    bool is_player_mode() const { return m_player_mode; }
    bool is_first_frame_shown() const { return m_first_frame_shown; }
    bool is_error_shown() const { return m_error_shown; }
    QString get_error_message() const { return m_error_message; }
    bool is_start_pending() const { return m_start_pending; }
    new_display_thread *get_display_thread() const { return m_display_thread.data(); }
    int get_streams_created() const { return m_streams_created; }
    int get_streams_skipped() const { return m_streams_skipped; }
    int get_frames_released() const { return m_frames_released; }
    int get_buffers_released() const { return m_buffers_released; }
    // Totals queued to this tile by its display threads (each is released here once).
    int get_frames_handed() const;
    int get_buffers_handed() const;
    int get_ptz_status_code() const { return m_ptz_status_code; }
    QString get_ptz_command() const { return m_ptz_command; }
    QString get_ptz_message() const { return m_ptz_message; }
    QString get_ptz_label() const { return m_ptz_label; }
    QString get_byte_rate() const { return m_byte_rate; }
    QRect get_picture_rect() const { return m_picture_rect; }
    // The drawn shapes and their hit-test items, in document order.
    const QList<Shape *> &get_shapes() const { return m_shapes; }
    const QList<ZTGraphicsItem *> &get_shape_items() const { return m_shape_items; }
    // The front picture (a shared copy), null before the first picture.
    QImage current_image() const;
    // A copy of the dewarped panorama (stream size, null before the first dewarp set-up).
    QImage dewarp_image() const;

    static QString format_bitrate(double bytes_per_second);
    // The stream key: two starts with equal keys read the same stream.
    QString stream_key() const;

    // Stream lifecycle.
    void recreate_stream();
    void start_video_stream();
    void stopAndDeleteDisplayThread();
    void force_start_stream();
    void setStream_start(bool allowed);
    void set_ending(bool ending);
    void set_ending_now();
    void restore_from_fullscreen();
    void connect_ptz_driver();

    // Frame display.
    void setFrameForDisplay(const uint8_t *data, int linesize, int width, int height);
    QRect picture_rect(const QSize &picture) const;
    static QRect fit_aspect_ratio(const QRect &r, double ratio);

    // Digital zoom and magnifiers: what the stream lifecycle and the full-screen exit use.
    int max_magnification() const;
    void reset_zoom();
    static QRect zoom_window(const QPointF &centre, int a, int b, int c, int d, int e);
    static QRect clamp_rect(const QRect &r, int a, int b);
    static QRect scale_rect(const QRect &r, int a, int b, int c, int d);
    static QPoint map_to_stream(const QPointF &point, const QRect &p, const QRect &s);
    QRect map_to_source(const QRect &r) const;
    QPoint clamp_to_picture(const QPointF &point) const;
    int magnifier_at(const QPointF &point) const;
    // The part of the stream the window shows in v around centre; the clamped centre is written
    // back into the window.
    QRect magnifier_view(CanvasMagnifier &window, const QRect &v, const QPointF &centre) const;
    void drop_overlapping_magnifiers(const QRect &stream);
    static double wrap_dewarp_pan(double v);
    static double clamp_dewarp_tilt(double v);
    int get_zoom_level() const { return m_zoom_level; }
    bool is_zoom_active() const { return m_zoom_active; }
    QRect get_zoom_source_rect() const { return m_zoom_source_rect; }
    const QList<CanvasMagnifier> &get_magnifiers() const { return m_magnifiers; }
    QRect get_rubber_band_rect() const { return m_rubber_band_rect; }
    double get_dewarp_pan() const { return m_dewarp_pan; }
    double get_dewarp_tilt() const { return m_dewarp_tilt; }
    double get_dewarp_fov() const { return m_dewarp_fov; }
    QPainterPath get_shape_path() const { return m_shape_path; }

    // Posts the picture as a JPEG multipart form with the parameters and the session id.
    void uploadImage_multipart(const QImage &image, QHash<QString, QString> parameters,
                               const QString &url, const QString &session_id);

signals:
    void send_status_message(QString message);
    void stream_ready();
    void onchange_timestamp(QString time, QString fps, QString speed);
    void change_camera_id(int video_id, int camera_id);
    void send_clic_event(QString word, int x, int y, int value);
    void entered_fullscreen();
    void exited_fullscreen();
    void emitBandeau(QString plugin_id);
    void display_stop();
    void display_start();
    void display_pause();
    void display_show();
    void display_hidden(bool pause);
    void send_duration(qlonglong microseconds);
    void replay_frame_displayed();
    void hide_all_plugins();
    void show_all_plugins();

public slots:
    void displayFrame(uint8_t *frame, int linesize, int width, int height, QString timestamp,
                      QString drawoverlay, bool isUnwrapped, int frame_id, double fps,
                      bool is_keyframe, AVBufferRef *held_buf);
    void displayFrame(uint8_t *frame, int linesize, int width, int height, QString timestamp,
                      QString drawoverlay, bool isUnwrapped, int frame_id, double fps,
                      bool is_keyframe);
    void onReleaseDisplayBuf(AVBufferRef *buf);
    void onDeleteConsumedFrame(Frame *f);
    void displayError(QString error, QString error_message, bool is_opacity);
    void buffering(bool is_buffering, double percentage);
    void stop_buffering();
    void speed_receive(double bytes_per_second);
    void setup_codecSize(int w, int h);
    void setup_scaler_dewrap(int codec_width, int codec_height);
    void resizeDone();
    void go();
    void setPause();
    void setStart();
    void get_direct_ptz_message(int code, QString command, QString message, QString label);
    void reset_direct_ptz_message();
    void onvif_request_finished(int result);
    // Pointer gestures and the page's PTZ commands.
    void mousehold();
    void mousehold_Stop();
    void mouse_release_post_event();
    void setWheelOn();
    void onvif_request_security();
    void onvif_request_security_stop();
    void pluginptz(QString action, QString type, QString sensibility);
    void ztptz_request_security_stop();
    // Snapshots: the tile as shown, and the last decoded picture at stream size; each is uploaded
    // to the device when a session id and an upload address are given.
    QImage get_snapshot(QString session_id = QString(), QString upload_uri = QString());
    QImage get_snapshot_full(QString session_id = QString(), QString upload_uri = QString());

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

    // Gesture helpers.
    void stop_continuous_move(const QString &reason);
    void send_continuous_move(int pan, int tilt);
    // A native request the operator asked for (not a follow-up of a failure).
    void operator_ptz_request();
    QTimer *security_timer(QTimer *&timer, void (Canvas::*slot)());
    // A double click cancels the PTZ click its first half scheduled.
    void cancel_pending_click(QMouseEvent *event);
    void update_area_rect(const QPointF &point);
    // Outside the picture in aspect-ratio mode (always false otherwise).
    bool outside_aspect_picture(const QPointF &point) const;
    bool in_centre_circle(const QPoint &point) const;
    // The device PTZ page control, made on first use.
    PtzCtrlWeb *page_ptz();
    bool stream_size_known() const { return m_codec_width >= 1 && m_codec_height >= 1; }
    // Zoom, magnifier, dewarp and shape-highlight steps of the handlers; a true result ends the
    // handler's turn.
    QRect zoom_base_rect() const;
    bool zoom_gestures_allowed() const;
    bool zoom_press(const QPointF &pos);
    bool zoom_release();
    void zoom_pan(const QPointF &pos);
    bool pan_threshold(const QPointF &pos);
    bool zoom_wheel(QWheelEvent *event);
    void rubber_band_follow(const QPointF &pos);
    void end_rubber_band();
    bool magnifier_drag(const QPointF &pos);
    bool magnifier_wheel(QWheelEvent *event, int index);
    bool magnifier_reset(const QPointF &pos);
    void remove_magnifier(int index);
    bool right_press_zoom(const QPointF &pos);
    void dewarp_press(const QPointF &pos);
    void dewarp_move(QMouseEvent *event);
    bool dewarp_release(QMouseEvent *event);
    void dewarp_wheel(QWheelEvent *event);
    bool shape_highlight(const QPointF &pos, bool press);

    // Drawing layers.
    void draw_picture(QPainter &painter);
    void draw_ptz_marker(QPainter &painter);
    void draw_shapes(QPainter &painter);
    void draw_text_overlay(QPainter &painter);
    void draw_ptz_status(QPainter &painter);
    void draw_ptz_feedback(QPainter &painter);
    void draw_arrow(QPainter &painter, int x1, int y1, int x2, int y2);
    void draw_snapshot_banner(QPainter &painter, int width);

    // The native driver may take requests: present, in use, enabled and with PTZ.
    // The driver of a recognised kind word ("axis", "hik", "hanwha", "onvif"), owned by the
    // tile; null when this build has none for it.
    virtual NativePTZInterface *make_ptz_driver(const QString &kind, const QString &pantilt_ratio,
                                                const QString &zoom_ratio);
    // The driver's name as the tile shows it ("HIK").
    QString m_ptz_driver_name;
    bool has_usable_native_ptz() const;
    void set_driver_ptz_available(bool available);
    void destroy_ptz_driver();
    void clear_shapes();
    void delete_shape_items();

    // Tile fields (defaults after construction).
    int m_ptz_status_code = 0;
    bool m_zoom_active = false;
    int m_zoom_level = 0;
    QRect m_zoom_source_rect;
    QRect m_picture_rect;
    QRect m_picture_source_rect;
    QPointF m_zoom_origin;
    QWidget *m_parent = nullptr;
    PtzCtrlWeb *m_ptz_ctrl_web = nullptr;
    bool m_player_mode = false;
    bool m_error_shown = false;
    QString m_error_message;
    bool m_error_hides_picture = false;
    QTimer *m_resize_timer = nullptr;
    QTimer *m_hold_timer = nullptr;
    QTimer *m_wheel_timer = nullptr;
    QTimer *m_click_timer = nullptr;
    QTimer *m_relative_stop_timer = nullptr;
    bool m_wheel_enabled = true;
    bool m_stream_start_allowed = true;
    // Pointer-gesture state read by the drawing (the gestures set it).
    bool m_area_drag = false;
    bool m_continuous_move = false;
    bool m_native_continuous = false;
    QPoint m_continuous_target{-9999, -9999};
    // Gesture state.
    QPointF m_press_point;
    bool m_left_widget = false;
    bool m_synthetic_release = false;
    // The release that ends a double click is no click of its own.
    bool m_double_click_release = false;
    bool m_area_started = false;
    QPoint m_last_sent_target{-9999, -9999};
    QPoint m_last_sent_speeds{-9999, -9999};
    int m_wait_counter = 0;
    int m_retry_count = 0;
    // Follow-ups of failed native PTZ requests: one per failing run (a release's stop repetitions
    // are its follow-up), each on one timer so that they never pile up.
    static constexpr int kSecurityDelayMs = 500;
    RetryBackoff m_ptz_backoff{{kSecurityDelayMs}, 1, 1};
    int m_ptz_failures_seen = 0;
    QTimer *m_security_move_timer = nullptr;
    QTimer *m_security_stop_timer = nullptr;
    QElapsedTimer m_double_click_timer;
    bool m_buffering = false;
    int m_buffering_percent = -1;
    bool m_first_frame_shown = false;
    QRect m_shape_rect;
    QPainterPath m_shape_path;
    bool m_shadow = false;
    QImage m_pictures[2];
    int m_front_index = 0;
    bool m_recreate_pending = false;
    QString m_last_stream_key;
    int m_streams_created = 0;
    int m_streams_skipped = 0;
    int m_frames_released = 0;
    int m_buffers_released = 0;
    AVFrame *m_dewarp_output = nullptr;
    uint8_t *m_dewarp_buffer = nullptr;
    ZTScaler *m_dewarp_scaler = nullptr;
    double m_shown_fps = 0.0;
    double m_last_fps = 0.0;
    double m_display_updates = 0.0;
    QList<CanvasMagnifier> m_magnifiers;
    bool m_rubber_band_active = false;
    QRect m_rubber_band_rect;
    QPoint m_rubber_band_start;
    QPoint m_rubber_band_end;
    int m_selected_magnifier = -1;
    QPointF m_magnifier_drag_start;
    QPointF m_magnifier_start_centre;
    // Zoom gesture state.
    bool m_pan_start = false;
    QPointF m_zoom_press_point;
    QPoint m_zoom_centre;
    bool m_zoom_dragging = false; // a pan or a dewarp drag
    QPointF m_pan_anchor;
    double m_pan_remainder_x = 0.0;
    double m_pan_remainder_y = 0.0;
    QPoint m_dewarp_last_point;
    bool m_dewarp_moved = false;
    // Dewarp geometry.
    int m_dewarp_src_width = 0;
    int m_dewarp_src_height = 0;
    int m_dewarp_columns = 0;
    int m_dewarp_rows = 0;
    int m_dewarp_centre_x = 0;
    int m_dewarp_centre_y = 0;
    double m_dewarp_start_angle = 0.0;
    double m_dewarp_direction = 0.0;
    int m_dewarp_chord = 0;
    float m_dewarp_step = 0.0f;
    float m_dewarp_angle_step = 0.0f;
    int m_dewarp_zoom_offset = 0;
    float m_dewarp_pan = 0.0f;
    float m_dewarp_fov = 45.0f;
    float m_dewarp_tilt = 0.0f;
    float m_dewarp_last_pan = -1.0f;
    float m_dewarp_last_fov = -1.0f;
    float m_dewarp_last_tilt = -1.0f;
    // The front picture was stored as a dewarped panorama.
    bool m_shown_unwrapped = false;
    // Graphics items: the PTZ dead-zone circle and the shape items.
    ZTGraphicsEllipseItem *m_centre_item = nullptr;
    QList<ZTGraphicsItem *> m_shape_items;
    QList<Shape *> m_shapes;
    bool m_shapes_built = false;
    QRect m_shapes_reference;
    // Picture layer.
    QSize m_last_image_size;
    bool m_first_draw_logged = false;

private:
    QString log_prefix(const char *level = "INFO") const;
    void log_info(const QString &text) const;
    void log_warn(const QString &text) const;
    void log_error(const QString &text) const;
    static qint64 now_ticks();
    void set_output_size_for_widget();
    void leave_live_count();
    void join_live_count();
    // The async restart step, once the old display thread object is gone.
    void on_display_destroyed(new_display_thread *thread);
    void emit_timestamp_report(const QString &time_text);
    void update_dewarp_view();
    void build_panorama();
    void free_dewarp();
    // Stops the gate of the thread being let go from handing anything more to this tile.
    void detach_gate();

    // Pictures, frames and buffers of the current display thread come through this gate;
    // letting go of the thread detaches it so nothing more is handed to the tile.
    std::shared_ptr<CanvasFrameGate> m_gate;
    int m_frames_handed_before = 0;
    int m_buffers_handed_before = 0;
    bool m_counted_live = false;
    bool m_destroying = false;
};
