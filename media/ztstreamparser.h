#pragma once

#include "core/retry_backoff.h"
#include "media/multipartparser.h"

#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

struct AVFrame;
class Frame;
class QTimer;
class StreamReceiver;
class VideoDecoder;

// Reads one live stream of a device with libcurl, cuts it into parts, decodes them and hands them
// on: directly as BGRA pictures to its receiver, or as Frame records appended to a queue
// (buffered display, or export without receiver).
//
// Threads: configuration happens in the owner's thread before start(); run() and everything it
// calls (libcurl callbacks, parsing, decoding, hand-over) run in the reader thread, which alone
// touches libcurl, the parser, the decoder and the counters. The flags written from other threads
// (stop, pause, abort, self delete, delete after reply, replay pending) are atomics; the multi
// handle pointer is guarded by m_multi_mutex only so that another thread may wake its poll. The
// frame list belongs to the consumer and is appended to under its mutex; the receiver pointer and
// the frame list pointers are guarded by m_display_mutex.
class ZTStreamParser : public QThread, private MultipartListener
{
    Q_OBJECT

public:
    // Undecodable parts in a row (direct mode) before the stream is shown as corrupted.
    static constexpr int kErrorLimit = 100;
    static constexpr int kBackPressureWaitMs = 50;
    static constexpr int kBackPressureMaxWaits = 40;
    static constexpr int kTextAnswerRestartMs = 3000;
    // A failed transfer is retried at once the first time, then after a delay doubling from the
    // first step to the ceiling, until a transfer lives kTransferLivedMs (or, after transfers
    // that brought nothing at all, until a picture comes). Logged once past kFailingAfter.
    static constexpr int kRetryFirstStepMs = 250;
    static constexpr int kRetryMaxDelayMs = 1000;
    static constexpr int kTransferLivedMs = 2000;
    static constexpr int kFailingAfter = 2;
    // Delay before the next transfer after `failures` transfers in a row without a picture.
    static int retry_delay_ms(int failures);

    ZTStreamParser();
    ZTStreamParser(QString proto, QString ip, QString port, QString videoport2, QString request,
                   bool motion_only, QString codec, bool video_loop, StreamReceiver *display);
    ~ZTStreamParser() override;

    void set_name(const std::string &name) { m_name = name; }
    void set_name(const QString &name) { m_name = name.toStdString(); }
    std::string get_name() const { return m_name; }

    void set_frame_list(std::deque<Frame *> *list, std::mutex *lock);
    void set_max_list_size(int size) { m_max_list_size.store(size); }
    int get_max_list_size() const { return m_max_list_size.load(); }
    void set_buffered_mode(bool buffered) { m_buffered = buffered; }
    void set_export_mode(bool export_mode) { m_export_mode = export_mode; }
    void set_raw_frames(bool raw) { m_raw_frames = raw; }
    void set_video_quality(int quality) { m_video_quality = quality; }
    void set_proxy(const QString &host, const QString &port, bool use);
    void set_auth_token(const QString &token) { m_auth_token = token; }
    // Thread-safe: the next transfer uses the new request.
    void set_request(const QString &request);
    QString get_request() const;
    QString get_codec() const { return m_codec; }
    bool is_motion_only() const { return m_motion_only; }
    bool is_buffered() const { return m_buffered; }
    void set_abort(bool abort);
    bool is_stopped() const { return m_stop.load(); }
    bool is_paused() const { return m_pause.load(); }
    bool is_replay_pending() const { return m_replay_pending.load(); }
    void clear_replay_pending() { m_replay_pending.store(false); }
    void request_delete();
    void force_stop();

    // Back-pressure figures (also logged at destruction).
    int back_pressure_waits() const { return m_bp_waits.load(); }
    int back_pressure_events() const { return m_bp_events.load(); }
    int dropped_frames() const { return m_bp_drops.load(); }
    // The id the next part gets.
    int next_frame_id() const { return m_frame_counter; }
    // Tests: start the counter elsewhere.
    void set_next_frame_id(int id) { m_frame_counter = id; }
    // The last transfers brought no picture: the device is retried quietly.
    bool is_retrying() const { return m_retrying.load(); }

public slots:
    void threadStop(bool delete_after_reply);
    void threadPause();
    void self_delete();
    void calc_network_fps();
    void restart_network_fps(int bytes, bool is_keyframe);

signals:
    void send_status_message(QString message);
    void set_restart();
    void can_delete();

protected:
    void run() override;

private:
    int get_stream();
    int transfer();
    void check_response_type();
    int list_size() const;
    bool has_frame_list() const;
    // Hands a BGRA picture (or, with null, the picture-less first frame) to the receiver with a
    // held reference; false without a receiver.
    bool send_picture(AVFrame *picture, const QString &time_text, const QString &overlay,
                      int width, int height, double fps, const QString &tag, bool keyframe);
    void read_stream(const char *bytes, int length);
    void process_frame(const char *data, int size);
    void queued_hand_over(const char *data, int size, const QString &time_text, qint64 time_ms,
                          double fps);
    void direct_hand_over(const char *data, int size, const QString &time_text, double fps);
    // True when a looping stream is to be requested again.
    bool stream_finished();
    void send_error(const QString &overlay, const QString &message, bool is_opacity);
    void wake_transfer();
    void create_decoder();
    void destroy_decoder();

    // MultipartListener
    bool multipart_interrupted() const override;
    void multipart_payload_begins(int payload_size) override;
    void multipart_part(const char *data, int size) override;
    void multipart_corrupted(Corruption what, long long value) override;

    static size_t write_callback(char *data, size_t size, size_t count, void *reader);
    static size_t header_callback(char *data, size_t size, size_t count, void *headers);
    static int progress_callback(void *reader, long long dltotal, long long dlnow,
                                 long long ultotal, long long ulnow);

    void log_info(const QString &text) const;
    // Per-transfer lines, left out while a device that is away is retried.
    void log_attempt(const QString &text) const;
    // A plugin message, sent only when it differs from the last one.
    void send_status(const QString &status);
    void schedule_restart(int delay_ms);
    void log_warn(const QString &text) const;
    void log_error(const QString &text) const;

    std::deque<Frame *> *m_frame_list = nullptr;
    std::mutex *m_list_mutex = nullptr;
    std::string m_name;
    // Guards m_display, m_frame_list and m_list_mutex: held across every call into the
    // receiver and every use of its queue (never across decoding), so that once request_delete
    // has returned the reader never touches either again.
    mutable std::mutex m_display_mutex;
    StreamReceiver *m_display = nullptr;
    VideoDecoder *m_decoder = nullptr;
    void *m_easy = nullptr;
    void *m_multi = nullptr;
    mutable std::mutex m_multi_mutex;

    QString m_proto;
    QString m_ip;
    QString m_port;
    QString m_videoport2;
    QString m_request; // guarded by m_request_mutex
    mutable std::mutex m_request_mutex;
    QString m_codec;
    QString m_proxy_host;
    QString m_proxy_port;
    QString m_auth_token;
    bool m_use_proxy = false;
    bool m_motion_only = false;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_pause{false};
    bool m_buffered = false;
    bool m_video_loop = false;
    bool m_decoder_open = false;
    std::atomic<bool> m_replay_pending{false};
    bool m_raw_frames = false;
    bool m_export_mode = false;
    bool m_connected_sent = false;
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_force_stop{false};
    int m_first_frame_sent = 0;
    int m_rate_bytes = 0;
    int m_video_quality = -1;
    int m_last_width = -1;
    int m_last_height = -1;
    // Written by the display thread, read by the reader thread.
    std::atomic<int> m_max_list_size{-1};
    std::atomic<int> m_bp_waits{0};
    std::atomic<int> m_bp_events{0};
    std::atomic<int> m_bp_drops{0};
    std::atomic<int> m_running_handles{-1};

    MultipartParser m_parser;
    bool m_frame_in_progress = false;
    std::atomic<bool> m_can_delete_sent{false};
    std::atomic<bool> m_delete_after_reply{false};
    std::atomic<bool> m_self_delete{false};
    bool m_text_answer = false;
    std::string m_response_headers;
    size_t m_headers_checked = 0; // bytes of m_response_headers already looked at
    bool m_headers_typed = false; // a Content-Type line was seen
    bool m_headers_text = false;  // ... and the last one names a text answer
    int m_bytes_since_last_part = 0;
    int m_frame_counter = 1;
    int m_error_count = 0;
    int m_error_limit = kErrorLimit;
    // Reader thread: the restart back-off, the last plugin message, the result of the last
    // transfer.
    static RetryBackoff make_backoff();
    RetryBackoff m_backoff = make_backoff();
    QString m_status;
    int m_last_result = 0;
    // Written by the reader thread, read by the display thread.
    std::atomic<bool> m_retrying{false};
    // Delayed restarts; lives in this object's thread, like the object.
    QTimer *m_restart_timer = nullptr;
    QElapsedTimer m_rate_timer;
    qint64 m_last_rate_time = 0; // 100 ns ticks
    qint64 m_last_data_time = 0; // 100 ns ticks
};
