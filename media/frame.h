#pragma once

#include <QString>

#include <cstdint>

struct AVFrame;

// One video frame on its way between threads: a reference to a decoded picture or a private copy
// of the compressed bytes, with its time stamps, ids, sizes and the texts that came with it.
// It always has exactly one holder, which deletes it; it has no lock of its own (the hand-over
// through a queue mutex or a queued signal orders the accesses).
class Frame
{
public:
    // Longest time text kept, without its terminating NUL.
    static constexpr int kMaxTimestampChars = 128;

    Frame();
    ~Frame();
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    // Takes a new reference to src's buffers (no copy); null changes nothing.
    void set_av_frame(AVFrame *src);
    // Releases the picture reference; the AVFrame object itself stays.
    void reset_image();
    // Keeps a private copy of length bytes and releases any picture. The copy is followed by
    // zeroed padding so that it can go to a decoder as it is.
    void set_raw_data(const char *bytes, int length);

    void set_timestamp(const char *text);
    const char *get_timestamp() const { return m_timestamp; }
    void set_timestamp_ms(int64_t ms) { m_timestamp_ms = ms; }
    int64_t get_timestamp_ms() const { return m_timestamp_ms; }
    void set_frame_id(int id) { m_frame_id = id; }
    int get_frame_id() const { return m_frame_id; }
    void set_width(int width) { m_width = width; }
    int get_width() const { return m_width; }
    void set_height(int height) { m_height = height; }
    int get_height() const { return m_height; }
    void set_decoder_width(int width) { m_decoder_width = width; }
    int get_decoder_width() const { return m_decoder_width; }
    void set_decoder_height(int height) { m_decoder_height = height; }
    int get_decoder_height() const { return m_decoder_height; }
    void set_pix_fmt(int format) { m_pix_fmt = format; }
    int get_pix_fmt() const { return m_pix_fmt; }
    void set_fps(double fps) { m_fps = fps; }
    double get_fps() const { return m_fps; }
    void set_keyframe(bool keyframe) { m_keyframe = keyframe; }
    bool is_keyframe() const { return m_keyframe; }
    void set_draw_overlay(const QString &text) { m_draw_overlay = text; }
    QString get_draw_overlay() const { return m_draw_overlay; }
    void set_frame_tag(const QString &tag) { m_frame_tag = tag; }
    QString get_frame_tag() const { return m_frame_tag; }

    // Null before the first set_av_frame.
    AVFrame *get_av_frame() const { return m_av_frame; }
    const char *get_raw_data() const { return m_raw_data; }
    int get_raw_size() const { return m_raw_size; }

private:
    void free_raw();

    AVFrame *m_av_frame = nullptr;
    int m_pix_fmt = -1;
    QString m_draw_overlay;
    QString m_frame_tag;
    char *m_timestamp = nullptr;
    int m_raw_size = 0;
    int m_frame_id = -1;
    int m_width = -1;
    int m_height = -1;
    int m_decoder_width = -1;
    int m_decoder_height = -1;
    double m_fps = -1.0;
    int64_t m_timestamp_ms = -1;
    bool m_keyframe = false;
    char *m_raw_data = nullptr;
};
