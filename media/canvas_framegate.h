#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

extern "C" {
#include <libavutil/buffer.h>
}

class Canvas;
class Frame;

// Between a display thread and its tile. The thread's picture, frame and buffer signals reach it
// directly in the emitting thread (display or reader thread); while attached it queues them to
// the tile, each picture with a buffer reference of its own that the tile releases after the
// copy. Once detached (the tile lets go of the thread) it releases them itself. Hand-over and
// detach hold the same mutex, so nothing is queued to a tile that has let go, and nothing that
// was queued loses its pixels.
class CanvasFrameGate
{
public:
    explicit CanvasFrameGate(Canvas *tile);

    void hand_picture(uint8_t *frame, int linesize, int width, int height, const QString &timestamp,
                      const QString &drawoverlay, bool isUnwrapped, int frame_id, double fps,
                      bool is_keyframe, AVBufferRef *held_buf);
    // The thread's own reference of a picture it handed: the tile holds its own.
    void hand_buffer(AVBufferRef *buf);
    void hand_frame(Frame *frame);
    void detach();

    // Totals queued to the tile (each is released there once).
    int pictures_handed() const { return m_pictures.load(); }
    int buffers_handed() const { return m_buffers.load(); }
    int frames_handed() const { return m_frames.load(); }

private:
    std::mutex m_mutex;
    Canvas *m_tile; // guarded by m_mutex; null once detached
    std::atomic<int> m_pictures{0};
    std::atomic<int> m_buffers{0};
    std::atomic<int> m_frames{0};
};
