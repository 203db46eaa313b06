/*
 * Moves pictures and frames from the emitting thread to the tile's thread through queued calls.
 * What a call carries sits in a small owner object shared with the queued lambda; the tile takes
 * it when the call runs, and the owner's destructor frees it when the call is discarded. The mutex
 * covers the test of m_tile and the queuing together.
 */
#include "media/canvas_framegate.h"

#include "media/canvas.h"
#include "media/frame.h"

#include <QMetaObject>

#include <memory>

namespace {

// Owns a reference until the queued call takes it; a call that is never delivered still
// releases it.
struct HeldBuffer
{
    AVBufferRef *ref = nullptr;
    explicit HeldBuffer(AVBufferRef *r) : ref(r) {}
    HeldBuffer(const HeldBuffer &) = delete;
    HeldBuffer &operator=(const HeldBuffer &) = delete;
    ~HeldBuffer()
    {
        if (ref)
            av_buffer_unref(&ref);
    }
    // Clearing ref passes ownership to the caller; otherwise the destructor would release the same
    // reference a second time.
    AVBufferRef *take()
    {
        AVBufferRef *r = ref;
        ref = nullptr;
        return r;
    }
};

struct HeldFrame
{
    Frame *frame = nullptr;
    explicit HeldFrame(Frame *f) : frame(f) {}
    HeldFrame(const HeldFrame &) = delete;
    HeldFrame &operator=(const HeldFrame &) = delete;
    ~HeldFrame() { delete frame; }
    Frame *take()
    {
        Frame *f = frame;
        frame = nullptr;
        return f;
    }
};

} // namespace

CanvasFrameGate::CanvasFrameGate(Canvas *tile) : m_tile(tile) {}

void CanvasFrameGate::hand_picture(uint8_t *frame, int linesize, int width, int height,
                                   const QString &timestamp, const QString &drawoverlay,
                                   bool isUnwrapped, int frame_id, double fps, bool is_keyframe,
                                   AVBufferRef *held_buf)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_tile)
        return;
    AVBufferRef *own = nullptr;
    if (held_buf) {
        own = av_buffer_ref(held_buf);
        // Without a reference nothing would keep the pixels alive until the queued call runs, so
        // the picture is dropped before it is counted.
        if (!own)
            return;
        m_buffers.fetch_add(1);
    }
    m_pictures.fetch_add(1);
    auto held = std::make_shared<HeldBuffer>(own);
    // The lambda runs after the mutex is released, when detach may already have cleared m_tile, so
    // it captures this local copy.
    Canvas *tile = m_tile;
    QMetaObject::invokeMethod(
        tile,
        [tile, held, frame, linesize, width, height, timestamp, drawoverlay, isUnwrapped, frame_id,
         fps, is_keyframe]() {
            tile->displayFrame(frame, linesize, width, height, timestamp, drawoverlay, isUnwrapped,
                               frame_id, fps, is_keyframe, held->ref);
            if (held->ref)
                tile->onReleaseDisplayBuf(held->take());
        },
        Qt::QueuedConnection);
}

void CanvasFrameGate::hand_buffer(AVBufferRef *buf)
{
    if (buf)
        av_buffer_unref(&buf);
}

void CanvasFrameGate::hand_frame(Frame *frame)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_tile) {
        delete frame;
        return;
    }
    m_frames.fetch_add(1);
    auto held = std::make_shared<HeldFrame>(frame);
    Canvas *tile = m_tile;
    QMetaObject::invokeMethod(
        tile, [tile, held]() { tile->onDeleteConsumedFrame(held->take()); }, Qt::QueuedConnection);
}

// Calls queued earlier are not withdrawn and still run as long as the tile exists.
void CanvasFrameGate::detach()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_tile = nullptr;
}
