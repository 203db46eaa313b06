/*
 * Keeps either a referenced picture or a malloc'd copy of compressed bytes: filling one releases
 * the other first. The time text is a separate copy that neither touches. A failed allocation
 * leaves the field concerned empty.
 */
#include "media/frame.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

Frame::Frame() = default;

Frame::~Frame()
{
    free_raw();
    std::free(m_timestamp);
    m_timestamp = nullptr;
    if (m_av_frame)
        av_frame_free(&m_av_frame); // unreferences the picture first
    m_draw_overlay.clear();
    m_frame_tag.clear();
}

void Frame::free_raw()
{
    std::free(m_raw_data);
    m_raw_data = nullptr;
    m_raw_size = 0;
}

void Frame::set_av_frame(AVFrame *src)
{
    if (!src)
        return;
    free_raw();
    if (!m_av_frame) {
        m_av_frame = av_frame_alloc();
        if (!m_av_frame)
            return;
    }
    // av_frame_ref does not release what its destination holds, so without this unref the previous
    // picture's buffers would leak.
    av_frame_unref(m_av_frame);
    if (av_frame_ref(m_av_frame, src) < 0) {
        reset_image();
        return;
    }
    m_pix_fmt = src->format;
    m_width = src->width;
    m_height = src->height;
}

void Frame::reset_image()
{
    if (m_av_frame)
        av_frame_unref(m_av_frame);
    m_pix_fmt = -1;
    m_width = -1;
    m_height = -1;
}

void Frame::set_raw_data(const char *bytes, int length)
{
    // Also puts format, width and height back to -1, so values for the new bytes must be set after
    // this call.
    reset_image();
    free_raw();
    if (!bytes || length <= 0)
        return;
    const size_t total = static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE;
    char *copy = static_cast<char *>(std::malloc(total));
    if (!copy)
        return;
    std::memcpy(copy, bytes, static_cast<size_t>(length));
    std::memset(copy + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    m_raw_data = copy;
    m_raw_size = length;
}

void Frame::set_timestamp(const char *text)
{
    std::free(m_timestamp);
    m_timestamp = nullptr;
    if (!text)
        return;
    // The scan stops at 128 characters, so a 200-character text is cut to 128 plus the NUL.
    const size_t length = strnlen(text, kMaxTimestampChars);
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (!copy)
        return;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    m_timestamp = copy;
}
