#pragma once

#include "media/streamreceiver.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

class Frame;
class ZTScaler;
class ZTStreamParser;

// Time source of the pacing loop: a monotonic millisecond clock and the two kinds of waits the
// loop makes. Tests drive the loop with a scripted one.
class DisplayClock
{
public:
    virtual ~DisplayClock() = default;
    virtual qint64 now_ms() = 0;
    // Ordinary short sleep.
    virtual void sleep_ms(int ms) = 0;
    // Precise wait until the clock reads due_ms.
    virtual void sleep_until_ms(qint64 due_ms) = 0;
};

// The per-tile thread between a tile and its stream reader. Buffered mode (buffer > 0 ms) runs
// the wall-clock pacing loop in its own thread; direct mode (buffer 0) never starts the thread and
// forwards the reader's BGRA pictures from the reader thread.
class new_display_thread : public QThread, public StreamReceiver
{
    Q_OBJECT

public:
    new_display_thread();
    ~new_display_thread() override;

    void set_name(const QString &name);
    QString get_name() const { return m_name; }
    int get_instance() const { return m_instance; }
    void set_buffer(int bufferMs);
    int get_buffer() const { return m_buffer; }
    void set_nominal_fps(int fps) { m_nominal_fps = fps; }

    void init_stream_parser(const QString &proto, const QString &ip, const QString &port,
                            const QString &videoport2, const QString &request, bool motion_only,
                            const QString &codec, bool video_loop, const QString &proxy_host,
                            const QString &proxy_port, bool use_proxy, const QString &auth_token);

    bool is_stopped() const { return m_stop.load(); }
    int get_source_frame(AVFrame *dst);
    void set_output_size(int width, int height, bool keep_aspect, int zoom_factor);
    void set_video_quality(int quality);

    // Frames the reader may queue: -1 until known, then 3 to 200.
    int get_list_limit() const { return m_list_limit.load(); }
    // The list limit for a frame rate and a buffer depth.
    static int list_limit_for(int fps, int bufferMs);

    // The clock of the pacing loop; not owned. Set before the loop runs.
    void set_clock(DisplayClock *clock);

    // One pacing step and its parts (run by the loop in the display thread).
    void buffer_loop();
    // One turn of the loop: trim the queue, one pacing step, the send-error watchdog.
    void loop_turn();
    int pace_frames();
    void reanchor(qint64 frame_time);
    void send_frame(Frame *frame, AVFrame *picture, int width, int height, int frame_id,
                    bool keyframe);
    void uninit_frames();
    void restart_parser();

    // StreamReceiver: called directly from the reader thread.
    std::deque<Frame *> *frame_queue() override { return &m_frames; }
    std::mutex *frame_queue_mutex() override { return &m_frames_mutex; }
    void set_first_frame(bool first) override { m_first_frame.store(first); }

signals:
    void send_buffering(bool is_buffering, double percent);
    void set_display_frame(uint8_t *frame, int linesize, int width, int height, QString timestamp,
                           QString drawoverlay, bool isUnwrapped, int frame_id, double fps,
                           bool is_keyframe, AVBufferRef *held_buf);
    void release_display_buf(AVBufferRef *buf);
    void delete_consumed_frame(Frame *f);
    void set_codec_size(int width, int height);
    void send_displayError(QString overlay, QString message, bool is_opacity);
    void send_streamparser_speed(double speed);
    void send_streamparser_scaler_dewrap(int width, int height);
    void send_streamparser_stop_buffering();
    void send_status_message(QString message);

public slots:
    void setup_scaler(int w, int h, AVPixelFormat origin_pix_fmt);
    void security_unlock_display();
    void get_duration(qlonglong microseconds);
    void get_replay_frame_displayed();
    void set_stop();
    void set_pause();
    void start_stream_parser();
    void delete_stream_parser();
    void get_streamparser_codecSize(int width, int height) override;
    void get_streamparser_frame_decoded_old(uint8_t *_frame, int _linesize, QString _timestamp,
                                            QString _drawoverlay, bool isUnwrapped, int frame_id,
                                            int width, int height, double fps, QString _frametag,
                                            bool is_keyframe, AVBufferRef *held_buf) override;
    void get_streamparser_displayError(QString error_overlay, QString error_message,
                                       bool is_opacity) override;
    void get_streamparser_speed(double speed) override;
    void get_streamparser_scaler_dewrap(int width, int height) override;
    void get_streamparser_stop_buffering() override;
    void keep_source_picture(const AVFrame *picture) override;
    void get_display_hidden(bool pause);
    void get_display_show();

protected:
    void run() override;

private:
    QString prefix(const char *level) const;
    void log_info(const QString &text) const;
    void log_warn(const QString &text) const;
    void log_error(const QString &text) const;

    bool is_direct() const { return m_buffer <= 0; }
    bool in_display_thread() const { return QThread::currentThread() == this; }
    int queue_size();
    bool take_head(Frame *head);
    void discard_frame(Frame *frame);
    void consume_frame(Frame *frame);
    void release_held(AVBufferRef *held);
    void flush_releases();
    void restart_loop_when_finished();
    void unanchor();
    bool replay_mark_ahead();
    void release_replay_wait(Frame *frame);
    void trim_queue();
    bool precise_wait_until(qint64 due_ms);
    void stop_reader();
    void delete_when_finished();
    void try_delete_later();
    QString reader_request() const;
    void emit_frame_tag(const QString &timestamp, const QString &tag);

    // Set by the tile in the GUI thread before the display thread or the reader run.
    QString m_name;
    const int m_instance;
    int m_buffer = 0;
    int m_nominal_fps = -1;

    // Written by the loop in the display thread, read by the tile's thread.
    std::atomic<bool> m_loop_ended{false};

    // The queue shared with the reader thread; every look, removal and size read holds
    // m_frames_mutex.
    std::mutex m_frames_mutex;
    std::deque<Frame *> m_frames;

    // Created, replaced and deleted in the GUI thread only; the display thread uses it under
    // m_reader_mutex, which the GUI thread takes to change the pointer.
    ZTStreamParser *m_reader = nullptr;
    mutable QMutex m_reader_mutex;

    std::atomic<int> m_list_limit{-1};
    // Display thread (buffered) or reader thread (direct).
    int m_last_frame_id = -1;
    std::atomic<int> m_video_quality{1024};
    // Counted by the loop, cleared by restarts in the GUI thread too.
    std::atomic<int> m_send_errors{0};
    int m_skipped_direct = 0;
    int m_repeats = 0;
    int m_cap_drops = 0;

    // Pacing state: display thread only, except m_in_flight (lowered by the tile's paint report).
    qint64 m_anchor_ts = -1;
    qint64 m_anchor_wall = -1;
    qint64 m_last_ts = -1;
    qint64 m_last_progress = -1;
    qint64 m_last_picture = 0;
    qint64 m_last_buffering_report = 0;
    std::atomic<int> m_in_flight{0};
    qint64 m_last_emit = -1;
    int m_in_flight_waits = 0;

    bool m_buffering_shown = true;
    double m_fps = -1.0;
    std::atomic<bool> m_first_frame{true};
    // Written in the GUI thread, polled by the loop.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_pause{false};
    std::atomic<bool> m_display_free{true};
    std::atomic<bool> m_hidden{false};
    std::atomic<bool> m_reader_being_deleted{false};
    std::atomic<bool> m_delete_requested{false};
    std::atomic<bool> m_restart_pending{false};
    std::atomic<bool> m_loop_restart_pending{false};

    // Held pictures whose release waits to be handed over in this object's thread.
    std::mutex m_release_mutex;
    std::deque<AVBufferRef *> m_pending_releases;

    // Guards the two time texts (read by the tile for snapshots and the playback resume).
    mutable QMutex m_time_text_mutex;
    QString m_last_time_text;
    QString m_last_keyframe_time_text;

    // Conversion to the tile's size: the scaler locks itself; the settings below are written by
    // the tile (atomics) and by whichever thread converts.
    ZTScaler *m_scaler = nullptr;
    int m_codec_width = -1;
    int m_codec_height = -1;
    int m_source_format = -1;
    std::atomic<int> m_output_width{0};
    std::atomic<int> m_output_height{0};
    std::atomic<bool> m_keep_aspect{true};
    std::atomic<int> m_zoom_factor{0};
    std::atomic<bool> m_resetup_pending{false};

    // Reference to the source picture of the last frame shown, guarded by m_last_source_mutex.
    AVFrame *m_last_source = nullptr;
    QMutex m_last_source_mutex;

    DisplayClock *m_clock = nullptr;
};
