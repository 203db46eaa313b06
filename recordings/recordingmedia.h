#pragma once

// What readers of recordings need of the media library, which sits above them: a video decoder
// and, for readers that hand decoded pictures on, the making of a filled Frame. Media implements
// these interfaces and the application installs them at start-up (tests install the same one).

#include <QString>

#include <memory>
#include <string>

struct AVFrame;
class Frame; // media's frame record; recordings only passes pointers to it on

// One decoder of compressed frames; used by one thread at a time.
class RecordingDecoder
{
public:
    virtual ~RecordingDecoder() = default;

    // Stores the word as the codec name first, also when opening fails. Opens "libx264", "h264",
    // "h.264", "hevc", "h265", "h.265", "mpeg4", "jpeg" and "mjpeg"; any other word fails.
    virtual bool open(const std::string &codec) = 0;
    virtual std::string get_codec_name() const = 0;
    // scale false: the decoder's native picture; scale true: its BGRA conversion of the decoded
    // size, with buf[0] set, so that a receiver may take its own reference to it. Both belong
    // to the decoder and stay valid until the next decode or close. Null when the packet gives
    // no picture yet.
    virtual AVFrame *decode(const char *data, int size, bool scale) = 0;
    // Of the last decoded picture.
    virtual int get_width() const = 0;
    virtual int get_height() const = 0;
    virtual bool is_keyframe() const = 0;
    // Of the codec context; -1 when closed.
    virtual int get_pix_fmt() const = 0;
    // Drains pending pictures and frees the codec; called before the decoder is deleted.
    virtual void close() = 0;
};

// The fields a reader gives a frame it hands over.
struct RecordingFrameFields
{
    int frame_id = -1;
    int width = -1;
    int height = -1;
    int pix_fmt = -1;
    bool keyframe = false;
    QString timestamp; // the 17-digit time text
    QString draw_overlay;
    QString frame_tag;
    double fps = -1.0;
};

class RecordingMedia
{
public:
    virtual ~RecordingMedia() = default;

    virtual std::unique_ptr<RecordingDecoder> create_decoder() = 0;
    // A new Frame holding its own reference to picture, filled with fields; the caller owns it
    // (and hands it to a consumer, which deletes it with delete_frame or as a Frame).
    virtual Frame *create_frame(AVFrame *picture, const RecordingFrameFields &fields) = 0;
    virtual void delete_frame(Frame *frame) = 0;
};

// Installed once at start-up, before any reader runs; any thread may read it afterwards.
void install_recording_media(std::shared_ptr<RecordingMedia> media);
// Null while nothing is installed.
std::shared_ptr<RecordingMedia> recording_media();
// A new decoder of the installed media; null when nothing is installed (after a log line).
std::unique_ptr<RecordingDecoder> create_recording_decoder();
