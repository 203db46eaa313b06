#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <mutex>

class Frame;
struct AVBufferRef;
struct AVFrame;

// What a stream reader talks to: the display thread of a live tile. Every call below is made
// directly from the reader's own thread, so an implementation only stores atomics or emits
// signals (queued to its tile) from them.
//
// The frame queue contract (buffered mode): the receiver owns a std::deque<Frame *> and the
// std::mutex guarding it, and gives both to the reader with ZTStreamParser::set_frame_list. The
// reader appends one Frame at the back per part, holding the mutex only for the append; from
// then on the Frame belongs to the receiver, which removes frames from the front under the same
// mutex and deletes them (or hands them on). A replay mark (frame id -99, no picture, time text
// "REPLAY") is appended at the end of a looping stream; the reader waits until the receiver calls
// ZTStreamParser::clear_replay_pending (or stops the reader). Back-pressure: above the limit given
// with ZTStreamParser::set_max_list_size the reader holds a non-key part up to 2 s, then drops it.
class StreamReceiver
{
public:
    virtual ~StreamReceiver() = default;

    // The queue and its mutex the receiver hands to set_frame_list (null when it has none).
    virtual std::deque<Frame *> *frame_queue() { return nullptr; }
    virtual std::mutex *frame_queue_mutex() { return nullptr; }

    // Cleared by the reader after each direct picture.
    virtual void set_first_frame(bool first) = 0;

    // The stream's picture size is known or has changed (called with the same values as
    // get_streamparser_scaler_dewrap).
    virtual void get_streamparser_codecSize(int width, int height) = 0;
    // A BGRA picture in direct mode, or a picture-less frame (null data, width and height -99,
    // null held_buf) carrying the first time text and overlay. held_buf is a new reference to
    // the buffer behind _frame: the picture stays intact while it is held (the reader's scaler
    // writes the next picture elsewhere), and the receiver owns the reference: it releases it
    // (av_buffer_unref) or hands it on, even when it drops the picture.
    virtual void get_streamparser_frame_decoded_old(uint8_t *_frame, int _linesize,
                                                    QString _timestamp, QString _drawoverlay,
                                                    bool isUnwrapped, int frame_id, int width,
                                                    int height, double fps, QString _frametag,
                                                    bool is_keyframe, AVBufferRef *held_buf) = 0;
    // An error or status text for the tile, overlay text first.
    virtual void get_streamparser_displayError(QString error_overlay, QString error_message,
                                               bool is_opacity) = 0;
    // Stream speed in bytes per second.
    virtual void get_streamparser_speed(double speed) = 0;
    virtual void get_streamparser_scaler_dewrap(int width, int height) = 0;
    // The reader has left buffered mode and hands frames over directly from now on.
    virtual void get_streamparser_stop_buffering() = 0;
    // Direct mode: the decoded picture behind the BGRA picture just handed over, for a
    // stream-size snapshot. Valid during the call only: a receiver keeps its own reference.
    virtual void keep_source_picture(const AVFrame *) {}
};
