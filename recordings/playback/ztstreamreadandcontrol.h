#pragma once

#include "recordings/recordingmedia.h"
#include "recordings/ztframe.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTime>

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;
struct AVBufferRef;

// What one playback reading of a seek file gives: the frames of the requested stream, the streams
// seen, and the stream to use when the requested one is not there.
struct PlaybackSeekParse
{
    bool announced = false; // the seek file was opened: its stream list is announced
    QList<ZTFrame> frames;
    QStringList streams;
    QString detected;
};

// The playback engine of the recorded-video players: one stream of one camera through the seek
// files of a day, shown one decoded picture at a time, forward or backward at a rate, by steps and
// seeks, moving on to the neighbouring file with its frame list loaded in the background.
//
// A QThread that is never started: every member lives in and is used by the GUI thread. Prefetch
// tasks run on the global thread pool with only a path and a stream id of their own, and reach
// the controller through their futures, which only the GUI thread looks at.
class ZTStreamReadAndControl : public QThread
{
    Q_OBJECT

public:
    ZTStreamReadAndControl();
    ~ZTStreamReadAndControl() override;

    bool init_displayer(const QFileInfo &seekFile, const QString &streamId,
                        const QList<QFileInfo> &dataFiles);
    bool continue_read(const QString &fileName, const QString &streamId, bool start,
                       const QString &direction);
    QList<ZTFrame> read_seek_file(const QList<QFileInfo> &files, QString streamId);
    void read_forward();
    void read_backward();
    void toggle_pause();
    void stop();
    QString get_stream_id() const { return m_stream_id; }

    QList<ZTFrame> parse_seek_file(const QFileInfo &file, const QString &requested,
                                   QString &detected);
    // The reading behind parse_seek_file; touches nothing but the file (pool threads call it).
    static PlaybackSeekParse parse_seek_entries(const QString &path, const QString &requested);
    // Frames per second of the frame list, from its changes of second.
    double get_fps();
    static double fps_of(const QList<ZTFrame> &frames);
    bool read_frame(bool decodeOnly, int index, const QString &streamId);
    bool init_decoder(const QString &codecWord);
    bool init_stream(const QString &streamId);
    void set_index(int index);
    static QTime frame_time(const QString &timestamp);

    void triggerPrefetch(const QString &streamId);
    void triggerPrefetchPrev(const QString &streamId);
    void reset_forward_prefetch();
    void reset_backward_prefetch();
    bool next_prefetch_matches(const QFileInfo &expected);
    bool previous_prefetch_matches(const QFileInfo &expected);
    QFileInfo next_file_in_list() const;
    QFileInfo previous_file_in_list() const;
    void switch_to_next_file();
    void switch_to_previous_file();

    // State the players and tests read.
    QList<ZTFrame> frames() const { return m_frames; }
    QList<QFileInfo> file_list() const { return m_file_list; }
    QFileInfo current_seek_file() const { return m_current_seek_file; }
    int get_index() const { return m_index; }
    int get_last_read_index() const { return m_last_read_index; }
    int get_rate() const { return m_rate; }
    double get_base_fps() const { return m_base_fps; }
    double get_effective_fps() const { return m_effective_fps; }
    bool is_waiting_for_keyframe() const { return m_wait_keyframe; }
    bool has_frame_timer() const { return m_frame_timer != nullptr; }
    bool is_playing() const;
    int timer_interval_ms() const; // -1 without a timer
    bool forward_prefetch_ready() const;
    bool backward_prefetch_ready() const;
    QFileInfo forward_prefetch_target() const { return m_forward_target; }
    QFileInfo backward_prefetch_target() const { return m_backward_target; }
    // Blocks until every prefetch task has ended.
    void wait_for_prefetches();
    // Monotonic nanoseconds for the late-tick rule of backward reading.
    void set_clock(std::function<qint64()> nowNs) { m_clock = std::move(nowNs); }

public slots:
    void set_read_timestamp(QString timestamp);
    void read_and_display_next_frame(bool step = false);
    void read_and_display_previous_frame(bool step = false);
    void change_rate(double rate);
    void slider_pressed();

signals:
    void error(int code);
    void slidervalue(int index, QString timestamp);
    void setTime(QTime time);
    void set_next_file();
    void set_previous_file();
    // frame points into held_buf's picture; a receiver may keep its own reference to held_buf
    // (av_buffer_ref) or copy during the call, and unreferences held_buf at release_display_buf.
    void set_display_frame(uint8_t *frame, int linesize, int width, int height, QString timestamp,
                           QString drawoverlay, bool isUnwrapped, int frame_id, double fps,
                           bool is_keyframe, AVBufferRef *held_buf);
    void release_display_buf(AVBufferRef *buf);
    void send_available_videostream(QStringList streams);

private:
    enum class BackCross { FirstFrame, NoKeyframe };

    void replace_timer(bool forward);
    int frames_per_tick_second() const;
    void end_playback();
    void close_data_file();
    void show_from_keyframe(int keyframe, int target);
    void emit_position(int index);
    void step_forward();
    void step_backward();
    void step_back_to(int target);
    void step_cross_forward();
    void step_forward_without_keyframe();
    void step_cross_backward(BackCross why);
    void show_last_frame_after_switch();
    void discard(QFuture<PlaybackSeekParse> &future);
    QFuture<PlaybackSeekParse> start_prefetch(const QFileInfo &target, const QString &streamId);
    void take_prefetched(const QFileInfo &target, const PlaybackSeekParse &result);
    qint64 now_ns() const;
    qint64 backward_frame_period_ns() const;

    QList<QFileInfo> m_file_list;
    QFileInfo m_current_seek_file;
    QList<ZTFrame> m_frames;
    QTimer *m_frame_timer = nullptr;
    std::unique_ptr<RecordingDecoder> m_decoder;
    QFuture<PlaybackSeekParse> m_forward_prefetch;
    QFileInfo m_forward_target;
    QString m_forward_stream_id;
    QFuture<PlaybackSeekParse> m_backward_prefetch;
    QFileInfo m_backward_target;
    // Tasks dropped by a reset while running: their results are ignored, but the destructor still
    // waits for them.
    QList<QFuture<PlaybackSeekParse>> m_dropped_prefetches;
    bool m_wait_keyframe = true;
    bool m_decoder_open = false;
    QString m_stream_id;
    double m_effective_fps = -1.0;
    double m_base_fps = -1.0;
    int m_index = 0;
    int m_last_read_index = 0;
    int m_rate = 1;
    bool m_busy = false;
    QFile m_data_file;
    QString m_data_file_path;
    QByteArray m_frame_bytes; // reused for every frame read
    qint64 m_last_backward_tick_ns = 0;
    qint64 m_backward_owed_ns = 0; // time not yet turned into frames stepped back
    int m_backward_interval_ms = 40;
    std::function<qint64()> m_clock;
};
