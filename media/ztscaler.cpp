/*
 * Converts pictures between sizes and pixel formats with libswscale, keeping one context and one
 * destination frame from call to call. setup_scaler() records the requested size and builds both.
 * scale_frame() rebuilds them if the source or the flags have changed, makes sure the destination
 * can be written, sets the colour details and converts. setup_scaler() has to succeed first, or
 * scale_frame() returns null. The functions ending in _locked run with m_lock already held and
 * must not take it again.
 */
#include "media/ztscaler.h"

#include "core/debug_log.h"

#include <QMutexLocker>

#include <cerrno>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

ZTScaler::ZTScaler(QObject *parent) : QObject(parent) {}

ZTScaler::~ZTScaler()
{
    m_alive.store(false);
    // Waits for a conversion still in progress, since scale_frame() holds the lock to its end.
    // Only then are the context and the destination freed.
    QMutexLocker locker(&m_lock);
    reset_locked();
    m_req_width = 0;
    m_req_height = 0;
    m_ready.store(false);
}

void ZTScaler::set_name(const QString &name)
{
    QMutexLocker locker(&m_lock);
    m_name = name;
}

void ZTScaler::set_quality(int flags)
{
    if (!m_alive.load()) {
        debug_log("[WARN] ZTScaler :: set video quality called after destructor!");
        return;
    }
    QMutexLocker locker(&m_lock);
    // Only stored here. The next setup or conversion sees that it differs from m_context_flags and
    // builds a new context.
    m_flags = flags;
}

int ZTScaler::get_quality()
{
    QMutexLocker locker(&m_lock);
    return m_flags;
}

int ZTScaler::get_src_width()
{
    QMutexLocker locker(&m_lock);
    return m_src_width;
}

int ZTScaler::get_src_height()
{
    QMutexLocker locker(&m_lock);
    return m_src_height;
}

int ZTScaler::get_dst_width()
{
    QMutexLocker locker(&m_lock);
    return m_out_width;
}

int ZTScaler::get_dst_height()
{
    QMutexLocker locker(&m_lock);
    return m_out_height;
}

int ZTScaler::get_colorspace_src_full()
{
    QMutexLocker locker(&m_lock);
    return m_cs_src_full;
}

int ZTScaler::get_colorspace()
{
    QMutexLocker locker(&m_lock);
    return m_cs_space;
}

bool ZTScaler::is_full_range_format(int format)
{
    // These formats imply full-range samples. scale_frame() relies on this only when the frame
    // itself names no range.
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P;
}

void ZTScaler::fit_size(int src_w, int src_h, int dst_w, int dst_h, bool keep_aspect, int *out_w,
                        int *out_h)
{
    // A requested side below 1 takes the source's side, each side on its own.
    int w = dst_w < 1 ? src_w : dst_w;
    int h = dst_h < 1 ? src_h : dst_h;
    if (keep_aspect && w > 0 && h > 0 && src_w > 0 && src_h > 0) {
        const double src_ratio = static_cast<double>(src_w) / src_h;
        const double out_ratio = static_cast<double>(w) / h;
        // The tighter side decides. 1920x1080 into 960x960 compares 1.78 with 1.0, so the width
        // decides: factor 0.5, result 960x540. Into 960x270 it compares 1.78 with 3.56, so the
        // height decides: factor 0.25, result 480x270.
        double factor =
            src_ratio > out_ratio ? static_cast<double>(w) / src_w : static_cast<double>(h) / src_h;
        if (factor > 1.0)
            factor = 1.0; // never enlarge
        w = static_cast<int>(src_w * factor);
        h = static_cast<int>(src_h * factor);
        // Truncation can reach 0, which is no valid picture size. 4000x10 into 100x100 has factor
        // 0.025, so the height 0.25 becomes 0 and is raised to 1.
        if (w < 2)
            w = 1;
        if (h < 2)
            h = 1;
    }
    *out_w = w;
    *out_h = h;
}

void ZTScaler::reset()
{
    QMutexLocker locker(&m_lock);
    reset_locked();
    // The requested size, the formats and the flags survive a reset, but scale_frame() returns
    // null until setup_scaler() has run again.
    m_ready.store(false);
}

void ZTScaler::reset_locked()
{
    if (m_destination)
        av_frame_free(&m_destination);
    // Buffers still held elsewhere keep the pool until they come back.
    av_buffer_pool_uninit(&m_pool);
    m_pool_size = 0;
    if (m_context) {
        sws_freeContext(m_context);
        m_context = nullptr;
    }
    m_src_width = 0;
    m_src_height = 0;
    m_out_width = 0;
    m_out_height = 0;
    // -1 equals neither 0 nor 1, so the next set_colorspace() can't take a new context for one
    // that already has its details.
    m_cs_src_full = -1;
    m_cs_dst_full = -1;
    m_cs_space = -1;
    m_context_flags = -1;
}

void ZTScaler::setup_scaler(int src_w, int src_h, int dst_w, int dst_h, bool keep_aspect,
                            int src_format, int dst_format)
{
    QMutexLocker locker(&m_lock);
    setup_locked(src_w, src_h, dst_w, dst_h, keep_aspect, src_format, dst_format);
}

void ZTScaler::setup_locked(int src_w, int src_h, int dst_w, int dst_h, bool keep_aspect,
                            int src_format, int dst_format)
{
    // The size is kept as requested, before fitting, because scale_frame() fits it again when the
    // source changes size during a stream.
    m_req_width = dst_w;
    m_req_height = dst_h;
    m_keep_aspect = keep_aspect;
    if (src_w < 1 || src_h < 1) {
        debug_log(QStringLiteral("[WARN] ZTScaler [") + m_name +
                  QStringLiteral("] :: setup_scaler invalid src size"));
        m_ready.store(false);
        return;
    }
    int out_w = 0;
    int out_h = 0;
    fit_size(src_w, src_h, dst_w, dst_h, keep_aspect, &out_w, &out_h);

    // A change of flags also needs a new context: they are fixed at creation.
    if (m_context && m_destination && m_src_width == src_w && m_src_height == src_h &&
        m_out_width == out_w && m_out_height == out_h && m_src_format == src_format &&
        m_dst_format == dst_format && m_context_flags == m_flags)
        return;

    // Must come before the assignments below, since it sets the size fields to 0.
    reset_locked();
    m_src_format = src_format;
    m_dst_format = dst_format;
    m_src_width = src_w;
    m_src_height = src_h;
    m_out_width = out_w;
    m_out_height = out_h;
    m_context =
        sws_getContext(src_w, src_h, static_cast<AVPixelFormat>(src_format), out_w, out_h,
                       static_cast<AVPixelFormat>(dst_format), m_flags, nullptr, nullptr, nullptr);
    if (!m_context) {
        debug_log(QStringLiteral("[ERROR] ZTScaler [") + m_name +
                  QStringLiteral("] :: sws_getContext failed"));
        reset_locked();
        m_ready.store(false);
        return;
    }
    m_context_flags = m_flags;
    // 5 is the same table index that scale_frame() falls back to for a frame without a known
    // colour space.
    set_colorspace(is_full_range_format(src_format), is_full_range_format(dst_format), 5);
    m_destination = av_frame_alloc();
    if (!m_destination) {
        debug_log(QStringLiteral("[ERROR] ZTScaler [") + m_name +
                  QStringLiteral("] :: av_frame_alloc failed"));
        reset_locked();
        m_ready.store(false);
        return;
    }
    m_destination->format = dst_format;
    m_destination->width = out_w;
    m_destination->height = out_h;
    // Lines are padded to multiples of 32 bytes, so readers must step by linesize and not by
    // width: a BGRA line of 101 pixels holds 404 bytes and takes 416.
    const int ret = av_frame_get_buffer(m_destination, 32);
    if (ret < 0) {
        debug_log(QStringLiteral("[ERROR] ZTScaler [%1] :: av_frame_get_buffer failed: %2")
                      .arg(m_name)
                      .arg(ret));
        reset_locked();
        m_ready.store(false);
        return;
    }
    debug_log(QStringLiteral("[DEBUG] ZTScaler [%1] :: setup OK: dst=%2x%3 data0=%4 ls0=%5")
                  .arg(m_name)
                  .arg(out_w)
                  .arg(out_h)
                  .arg(reinterpret_cast<quintptr>(m_destination->data[0]), 0, 16)
                  .arg(m_destination->linesize[0]));
    // Raised only once context and destination both exist; is_ready() reads it without the lock.
    m_ready.store(true);
}

// Makes the destination writable while others may still hold the picture it contains. Returns 0 or
// a negative libav error, and on an error the destination keeps its old buffer.
int ZTScaler::renew_destination_locked()
{
    if (av_frame_is_writable(m_destination))
        return 0;
    // Someone holds the last picture. The next one goes into another buffer of the same layout,
    // taken from a pool (no allocation once the held pictures come back) and not filled with a
    // copy of the old picture: the conversion overwrites all of it.
    AVBufferRef *old = m_destination->buf[0];
    // The plane pointers can be moved by plain offsets only if all planes lie in one buffer. Other
    // layouts go through av_frame_make_writable(), which copies the picture.
    bool single = old != nullptr;
    for (int i = 1; i < AV_NUM_DATA_POINTERS && single; ++i)
        single = m_destination->buf[i] == nullptr;
    if (!single || m_destination->extended_buf)
        return av_frame_make_writable(m_destination);
    // A pool hands out buffers of one size, so another size needs another pool.
    if (!m_pool || m_pool_size != old->size) {
        av_buffer_pool_uninit(&m_pool);
        m_pool = av_buffer_pool_init(old->size, nullptr);
        m_pool_size = m_pool ? old->size : 0;
        if (!m_pool)
            return AVERROR(ENOMEM);
    }
    AVBufferRef *fresh = av_buffer_pool_get(m_pool);
    if (!fresh)
        return AVERROR(ENOMEM);
    // Each plane keeps its distance from the start of the buffer: a plane 1000 bytes into the old
    // one starts 1000 bytes into the new one.
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        if (m_destination->data[i])
            m_destination->data[i] = fresh->data + (m_destination->data[i] - old->data);
    }
    m_destination->buf[0] = fresh;
    // Drops the scaler's own reference only. Whoever holds the last picture keeps the old buffer
    // alive.
    av_buffer_unref(&old);
    return 0;
}

void ZTScaler::set_colorspace(bool src_full, bool dst_full, int colour_space)
{
    if (!m_context)
        return;
    // This runs for each converted picture, so unchanged details are not handed to libswscale
    // again.
    if (m_cs_src_full == int(src_full) && m_cs_dst_full == int(dst_full) &&
        m_cs_space == colour_space)
        return;
    const int *table = sws_getCoefficients(colour_space);
    // The last three values are brightness, contrast and saturation. 1 << 16 is 1.0 in 16.16 fixed
    // point, so the picture is left unadjusted.
    const int ret = sws_setColorspaceDetails(m_context, table, src_full ? 1 : 0, table,
                                             dst_full ? 1 : 0, 0, 1 << 16, 1 << 16);
    // The remembered values stay as they were, so the next picture tries again.
    if (ret < 0) {
        debug_log(QStringLiteral("[WARN] ZTScaler [%1] :: sws_setColorspaceDetails failed: %2")
                      .arg(m_name)
                      .arg(ret));
        return;
    }
    m_cs_src_full = src_full ? 1 : 0;
    m_cs_dst_full = dst_full ? 1 : 0;
    m_cs_space = colour_space;
    debug_log(QStringLiteral("[DEBUG] ZTScaler [%1] :: colorspace set: src=%2 dst=%3 cs=%4")
                  .arg(m_name, src_full ? QStringLiteral("full") : QStringLiteral("limited"),
                       dst_full ? QStringLiteral("full") : QStringLiteral("limited"))
                  .arg(colour_space));
}

AVFrame *ZTScaler::scale_frame(AVFrame *src)
{
    QMutexLocker locker(&m_lock);
    if (!m_alive.load() || !src || !src->data[0] || !m_context)
        return nullptr;
    if (!m_destination)
        return nullptr;
    // Needed for a source that changes size or format between pictures, and for flags set since
    // the context was made.
    if (src->width != m_src_width || src->height != m_src_height || src->format != m_src_format ||
        m_context_flags != m_flags) {
        // Same lock, taken without a second lock level: the setup runs under it.
        setup_locked(src->width, src->height, m_req_width, m_req_height, m_keep_aspect, src->format,
                     m_dst_format);
        if (!m_context || !m_destination)
            return nullptr;
    }
    const int ret = renew_destination_locked();
    if (ret < 0) {
        debug_log(QStringLiteral("[WARN] ZTScaler [%1] :: av_frame_make_writable failed: %2")
                      .arg(m_name)
                      .arg(ret));
        return nullptr;
    }
    // A range given by the frame wins over what its pixel format implies.
    bool src_full = false;
    if (src->color_range == AVCOL_RANGE_JPEG)
        src_full = true;
    else if (src->color_range == AVCOL_RANGE_MPEG)
        src_full = false;
    else
        src_full = is_full_range_format(src->format);
    const bool dst_full = is_full_range_format(m_dst_format);
    int space = 5;
    // Chooses libswscale's coefficient table by the frame's colour matrix. Both BT.2020 variants
    // share one table, and an unspecified matrix takes the default.
    switch (src->colorspace) {
    case AVCOL_SPC_BT709:
        space = 1;
        break;
    case AVCOL_SPC_FCC:
        space = 4;
        break;
    case AVCOL_SPC_SMPTE240M:
        space = 7;
        break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        space = 9;
        break;
    default:
        space = 5;
        break;
    }
    set_colorspace(src_full, dst_full, space);
    const int rows = sws_scale(m_context, src->data, src->linesize, 0, src->height,
                               m_destination->data, m_destination->linesize);
    // sws_scale() returns the number of output lines; below 1 nothing was written that could be
    // shown.
    if (rows < 1)
        return nullptr;
    return m_destination;
}
