#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>

class Frame;
class ZTStreamParser;

// A device-side export: has the device play a stretch of a camera's recording back as a live
// multipart stream, reads it with the stream reader in export mode and turns the frames into one
// video file, either remuxed from the compressed frames (a format containing "raw") or decoded
// and encoded again, optionally with the date and camera burnt in; then an optional descriptor
// and zip archive. Every failure ends with error(code) (export error table), success with
// finished().
//
// Threads: the object lives in the GUI thread, where its slots run; run() and everything it
// calls run in the worker thread, which alone touches the encoder, the temporary files and the
// head of the frame queue. The reader thread appends to the queue under m_queue_mutex. m_reader
// is set and released by the worker thread (and by the destructor once run has ended) and read
// by the stop slots, under m_reader_mutex. The flags are atomics.
class ZTDownload_encode_data : public QThread
{
    Q_OBJECT

public:
    static constexpr int kRawQueueLimit = 60;
    static constexpr int kEncodeQueueLimit = 30;
    static constexpr int kRawWaitMs = 200;
    static constexpr int kEncodeWaitMs = 500;
    // Empty waits in a row tolerated from a stream that stays open and silent.
    static constexpr int kMaxEmptyWaits = 30;
    static constexpr int kMaxRemuxAttempts = 50;
    static constexpr int kMinEncodedFrames = 50;
    static constexpr int kBitRateValue = 2048;
    // Failed writes or encodings of one frame before the export is given up.
    static constexpr int kMaxFrameRetries = 50;
    static constexpr int kReaderWaitMs = 5000;
    // Frames whose times give the rate of a stream that names none.
    static constexpr int kRateFrames = 5;
    static constexpr int kRateWaitMs = 40;
    static constexpr int kMaxRateWaits = 100;

    ZTDownload_encode_data();
    ZTDownload_encode_data(QString url_scheme, QString url_host, QString url_port,
                           QString session_id, QString start_time, QString register_filepath,
                           QString video_format, QString video_stream_id, QString cam_name,
                           int cam_id, int pre_export, int time_overlay, int export_time);
    ~ZTDownload_encode_data() override;

    void set_archive_file_name(const QString &path);
    void set_descriptor(const QString &content64, const QString &path);

    QString get_playback_request() const { return m_request; }
    QString get_start_text() const { return m_start_text; }
    QString get_end_text() const { return m_end_text; }
    // Frames written or encoded by the last run.
    int frames_done() const { return m_frames_done.load(); }

public slots:
    void set_stop();
    void set_stop_from_user();
    void get_error();

signals:
    void start_download();
    void frame_downloaded_encoded(QString frame_time, QString end_time);
    void generic_message(QString message);
    void finished();
    void error(int code);

protected:
    void run() override;

private:
    void run_raw();
    void run_encode();
    void create_reader(bool raw);
    void stop_reader();
    void release_reader();
    void clear_queue();
    Frame *queue_head();
    // The rate the first queued frames' times give, at least 1; 0 while fewer than kRateFrames
    // have come and more may (no_more false).
    int rate_from_queue(bool no_more);
    void drop_head();
    bool stream_over();
    void stop_here();
    int write_descriptor();
    int archive_data(const QString &video_path);

    QString m_scheme;
    QString m_host;
    QString m_port;
    QString m_request;
    QString m_start_text;
    QString m_end_text;
    QString m_register_path;
    QString m_video_format;
    QString m_camera_name;
    QString m_descriptor_content;
    QString m_descriptor_path;
    QString m_archive_path;
    QString m_last_frame_time;
    int m_time_overlay = 0;
    int m_export_time = 0;

    std::mutex m_queue_mutex;
    std::deque<Frame *> m_frames;
    std::mutex m_reader_mutex;
    ZTStreamParser *m_reader = nullptr;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_user_stop{false};
    // Set by the destructor: the run ends without its finishing steps.
    std::atomic<bool> m_abandon{false};
    std::atomic<bool> m_reader_ended{false};
    std::atomic<int> m_frames_done{0};
    bool m_descriptor_written = false;
};
