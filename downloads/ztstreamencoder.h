#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <cstdio>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

// Encodes decoded pictures with FFmpeg, optionally with a date and camera caption burnt in, and
// writes the packets either into a container file (exports) or, in file mode, as a device
// recording pair: packets back to back in a video data file and one seek line per packet.
//
// File mode: an encoder given a start date-time (set_start_datetime) before init_encoder writes
// only the pair files handed to encode_frame and drain_packet; it opens no container file (the
// output name then only picks the stream format). A packet's seek time is the start plus the
// rounded elapsed decode time, so the time line never drifts; after each packet the caller's
// date-time is set to the time the next picture is due. At the end of input, call drain_packet
// until it returns 0 (one packet per call, so the caller can cut its pair between packets), then
// end_encoding.
//
// Used by one thread at a time; holds no lock.
class ZTStreamEncoder : public QObject
{
    Q_OBJECT

public:
    ZTStreamEncoder();
    ~ZTStreamEncoder() override;
    ZTStreamEncoder(const ZTStreamEncoder &) = delete;
    ZTStreamEncoder &operator=(const ZTStreamEncoder &) = delete;

    void set_start_datetime(const QDateTime &start);
    bool init_encoder(const QString &output_path, const QString &encoder_name, int bit_rate,
                      int fps, int width, int height, bool overlay, const QString &overlay_size,
                      int source_pixel_format);
    // File mode when video_file, seek_file and time are all given (and the encoder was set up for
    // it); the container otherwise.
    bool encode_frame(const AVFrame *picture, int width, int height, const QString &time_text,
                      const QString &camera_text, int frame_number, FILE *video_file = nullptr,
                      FILE *seek_file = nullptr, QDateTime *time = nullptr);
    // File mode end of input: writes at most one remaining packet. 1: a packet was written;
    // 0: nothing is left; -1: failure.
    int drain_packet(FILE *video_file, FILE *seek_file, QDateTime *time);
    void end_encoding();

    bool is_initialised() const { return m_initialised; }
    bool is_file_mode() const { return m_file_mode; }
    int font_size() const { return m_font_size; }
    int packets_written() const { return m_packets_written; }
    // The caption burnt into the picture for a frame's texts.
    static QString caption_text(const QString &time_text, const QString &camera_text);
    // "frame/h264" for "libx264" and so on; empty for "raw" and unknown names.
    static QString content_type_for(const QString &encoder_name);

signals:
    void error(int code);

private:
    bool setup_scalers(int width, int height, int source_format);
    void free_scalers();
    bool receive_packets(FILE *video_file, FILE *seek_file, QDateTime *time, int max_packets,
                         int *written);
    bool write_packet(AVPacket *packet, FILE *video_file, FILE *seek_file, QDateTime *time);
    void paint_caption(const QString &time_text, const QString &camera_text);
    void release();

    AVFormatContext *m_output = nullptr;
    AVStream *m_stream = nullptr;
    const AVCodec *m_codec = nullptr;
    AVCodecContext *m_context = nullptr;
    AVPacket *m_packet = nullptr;
    QByteArray m_output_name; // local 8-bit
    QString m_encoder_name;
    QString m_content_type;
    bool m_overlay = false;
    bool m_initialised = false;
    bool m_file_mode = false;
    bool m_output_open = false;
    bool m_header_written = false;
    bool m_draining = false;
    bool m_ended = false;
    int m_font_size = -1;
    int m_bit_rate = 0;
    int m_width = -1;
    int m_height = -1;
    int m_fps = -1;

    // File mode time line.
    QDateTime m_start_time;
    QDateTime m_running_time;
    bool m_have_first_dts = false;
    int64_t m_first_dts = 0;
    int64_t m_last_pts = INT64_MIN;
    int m_packets_written = 0;

    // Source geometry the scalers were made for.
    int m_source_width = -1;
    int m_source_height = -1;
    int m_source_format = -1;
    SwsContext *m_main_scaler = nullptr;
    SwsContext *m_to_overlay = nullptr;
    SwsContext *m_from_overlay = nullptr;
    AVFrame *m_encoder_picture = nullptr;
    AVFrame *m_overlay_picture = nullptr;
};
