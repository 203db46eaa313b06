#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>

class QLockFile;
struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
class ZTStreamEncoder;

// Re-encodes one video file as H.264 into one device recording pair per minute of its time line,
// in the per-server folder, announcing each pair as soon as it is closed. The thread never
// touches a widget: the bar's maximum, format and value go out as signals (set_progressbar
// connects them, queued, to the bar).
class ZT_Transcode : public QThread
{
    Q_OBJECT

public:
    ZT_Transcode();
    ~ZT_Transcode() override;

    void set_source_file(const QString &path) { source_file = path; }
    // Kept until this object goes: the queuing page's lock outlives the page while this runs.
    void set_holder_lock(std::shared_ptr<QLockFile> lock) { holder_lock = std::move(lock); }
    QString get_source_file() const { return source_file; }
    void append_output_folder(const QString &sub_folder) { output_folder += sub_folder; }
    QString get_output_folder() const { return output_folder; }
    void set_datetime(const QString &text) { datetime_text = text; }
    void set_quality(const QString &text) { quality = text; }
    void set_progressbar(QProgressBar *bar, QWidget *row);
    QProgressBar *get_progressbar() const { return progressbar; }
    void stop() { running.store(false); }
    QString get_error_text() const { return error_text; }

signals:
    void set_progress(int frames);
    void set_progress_maximum(int maximum);
    void set_progress_format(const QString &format);
    void finished(const QString &source, QWidget *row);
    void minute_finished(const QString &source, const QString &output_base, QWidget *row);
    void error(const QString &source, QWidget *row);

protected:
    void run() override;

private:
    int transcode();
    int write_frame(AVPacket *packet);
    int encode_picture();
    int drain_decoder();
    bool cut_if_due();
    bool open_pair();
    void close_pair(bool log_close);
    void discard_open_pair();
    void report_error(const QString &text, const QString &source);
    void release_input();
    void log_text(const QString &text);
    QString masked(const QString &text) const;

    ZTStreamEncoder *encoder = nullptr;
    QString source_file;
    QString output_folder;
    int video_stream_index = -1;
    AVFrame *decoded_picture = nullptr;
    double average_rate = 0.0;
    QString datetime_text;
    QDateTime start_datetime;
    QDateTime current_datetime;
    QDateTime minute_datetime;
    AVFormatContext *demuxer = nullptr;
    AVCodecContext *decoder_context = nullptr;
    const AVCodec *decoder = nullptr;
    AVPacket *packet = nullptr;
    int frame_counter = 0;
    int total_frames = 0;
    FILE *video_file = nullptr;
    FILE *seek_file = nullptr;
    int fps = 0;
    int bit_rate = 0;
    int height = 0;
    int width = 0;
    QString quality;
    QPointer<QProgressBar> progressbar;
    QWidget *row_widget = nullptr;
    std::atomic<bool> running{true};
    QString output_base;
    bool pair_open = false; // output_base names a pair this run made and has not announced
    QElapsedTimer elapsed_timer;
    QString error_text;
    std::shared_ptr<QLockFile> holder_lock;
};
