#pragma once

#include <string>

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
class ZTScaler;

// Decodes the compressed payload of stream parts with libavcodec, one packet in and at most one
// picture out, returning the native picture or its same-size BGRA conversion. Used by one thread
// at a time.
class VideoDecoder
{
public:
    // A forged picture size must not make the decoder allocate without bound (8K UHD).
    static constexpr long long kMaxPixels = 7680LL * 4320LL;

    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    void set_name(const std::string &name) { m_name = name; }
    bool open(std::string codec);
    // The result belongs to the decoder (or its scaler) and stays valid until the next call.
    // data need not be padded: it is copied into a padded packet buffer.
    AVFrame *decode(const char *data, int size, bool scale);
    // The decoded picture behind the last result (before scaling), until the next call.
    const AVFrame *source_picture() const { return m_picture; }
    void close();
    void setup_scaler(int width, int height, int source_format);
    std::string get_codec_name() const { return m_codec_name; }
    int get_pix_fmt() const;
    int get_width() const { return m_last_width; }
    int get_height() const { return m_last_height; }
    bool is_keyframe() const { return m_keyframe; }
    void set_quality(int quality);
    int get_quality() const { return m_quality; }
    ZTScaler *scaler() const { return m_scaler; }

private:
    void free_context();

    std::string m_name;
    bool m_closing = false;
    bool m_keyframe = false;
    int m_first_done = 0;
    int m_last_width = -1;
    int m_last_height = -1;
    AVCodecContext *m_context = nullptr;
    AVFrame *m_picture = nullptr;
    ZTScaler *m_scaler = nullptr;
    std::string m_codec_name;
    int m_quality = 1024;
    AVPacket *m_packet = nullptr;
    // Padded, reference-counted copy of the packet data, reused while libavcodec holds no
    // reference to it (an unreferenced packet would be copied again inside libavcodec).
    AVBufferRef *m_input = nullptr;
};
