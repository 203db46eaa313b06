/*
 * Adapts VideoDecoder and Frame to the RecordingMedia interface. Installing the support registers
 * one shared factory object; each create_decoder() call on it returns a separate decoder. A
 * decoded picture and its properties can then be turned into a Frame by create_frame().
 */
#include "media/recordingdecoder.h"

#include "media/frame.h"
#include "media/videodecoder.h"

namespace {

class MediaRecordingDecoder final : public RecordingDecoder
{
public:
    bool open(const std::string &codec) override { return m_decoder.open(codec); }
    std::string get_codec_name() const override { return m_decoder.get_codec_name(); }
    AVFrame *decode(const char *data, int size, bool scale) override
    {
        return m_decoder.decode(data, size, scale);
    }
    int get_width() const override { return m_decoder.get_width(); }
    int get_height() const override { return m_decoder.get_height(); }
    bool is_keyframe() const override { return m_decoder.is_keyframe(); }
    int get_pix_fmt() const override { return m_decoder.get_pix_fmt(); }
    void close() override { m_decoder.close(); }

private:
    // Held by value, so each wrapper has its own codec state and two recordings can be decoded
    // independently.
    VideoDecoder m_decoder;
};

class MediaRecordingSupport final : public RecordingMedia
{
public:
    std::unique_ptr<RecordingDecoder> create_decoder() override
    {
        return std::make_unique<MediaRecordingDecoder>();
    }

    Frame *create_frame(AVFrame *picture, const RecordingFrameFields &fields) override
    {
        // Allocated with plain new and not tracked here; delete_frame() is the matching release.
        auto *frame = new Frame;
        frame->set_frame_id(fields.frame_id);
        frame->set_av_frame(picture);
        frame->set_height(fields.height);
        frame->set_width(fields.width);
        // One size fills both pairs: fields of 640 by 480 set the frame size and the decoder size
        // to 640 by 480.
        frame->set_decoder_width(fields.width);
        frame->set_decoder_height(fields.height);
        frame->set_pix_fmt(fields.pix_fmt);
        frame->set_keyframe(fields.keyframe);
        // The temporary UTF-8 bytes die when this statement ends, so the pointer is valid only
        // during the call.
        frame->set_timestamp(fields.timestamp.toUtf8().constData());
        frame->set_fps(fields.fps);
        frame->set_draw_overlay(fields.draw_overlay);
        frame->set_frame_tag(fields.frame_tag);
        return frame;
    }

    void delete_frame(Frame *frame) override { delete frame; }
};

} // namespace

std::shared_ptr<RecordingMedia> make_media_recording_support()
{
    return std::make_shared<MediaRecordingSupport>();
}

void install_media_recording_support()
{
    install_recording_media(make_media_recording_support());
}
