/*
 * Takes decoded pictures into the tile and keeps the state its painting reads. displayFrame runs
 * the checks, hands the pixels to setFrameForDisplay, which copies them into the hidden one of two
 * pictures and swaps them, and then builds the dewarp panorama if that view is on. The picture
 * pair and the panorama buffer share m_image_mutex, and readers get their own copy through
 * current_image or dewarp_image. Errors, buffering and byte rate go into plain members, and a
 * repaint is requested where the display changes. setup_scaler_dewrap has to run before
 * build_panorama can produce anything.
 */
#include "media/canvas.h"

#include "core/debug_log.h"
#include "media/frame.h"
#include "media/new_display_thread.h"
#include "media/ztgraphicsitem.h"
#include "media/ztscaler.h"

#include <QDateTime>
#include <QResizeEvent>
#include <QTimer>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
constexpr int kDewarpScalerQuality = 16;
constexpr double kDegree = M_PI / 180.0;

// Time of day down to the second. The -1 defaults stand for text that did not parse, so two
// unreadable timestamps compare equal, while an unreadable one differs from any real time.
struct ClockParts
{
    int hour = -1;
    int minute = -1;
    int second = -1;
    bool operator==(const ClockParts &o) const
    {
        return hour == o.hour && minute == o.minute && second == o.second;
    }
};

ClockParts clock_parts(const QString &text)
{
    const QDateTime when = QDateTime::fromString(text, kTimeFormat);
    if (!when.isValid())
        return {};
    const QTime t = when.time();
    return {t.hour(), t.minute(), t.second()};
}

QString hex_address(const void *p)
{
    return QStringLiteral("0x") + QString::number(quintptr(p), 16);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Frames and buffers

void Canvas::displayFrame(uint8_t *frame, int linesize, int width, int height, QString timestamp,
                          QString drawoverlay, bool isUnwrapped, int frame_id, double fps,
                          bool is_keyframe)
{
    displayFrame(frame, linesize, width, height, timestamp, drawoverlay, isUnwrapped, frame_id, fps,
                 is_keyframe, nullptr);
}

void Canvas::displayFrame(uint8_t *frame, int linesize, int width, int height, QString timestamp,
                          QString drawoverlay, bool isUnwrapped, int frame_id, double fps,
                          bool is_keyframe, AVBufferRef *held_buf)
{
    Q_UNUSED(drawoverlay);
    Q_UNUSED(isUnwrapped);
    Q_UNUSED(held_buf);
    // A paused or ending tile drops the picture here, before any state changes, so the last
    // picture, timestamp and counters stay as they were.
    if (m_paused || m_ending) {
        log_warn(QStringLiteral("get display frame :: is pause or ending "));
        return;
    }
    if (!m_first_frame_shown)
        log_info(QStringLiteral("get display frame :: %1 :: frame size %2x%3 timestamp %4")
                     .arg(frame_id)
                     .arg(width)
                     .arg(height)
                     .arg(timestamp));
    // The pair -99/-99 is a request to repaint, not a picture size. It must be tested before the
    // check for sizes of zero or less, which would swallow it, and it has an effect only until the
    // first picture has been shown.
    if (width == -99 && height == -99) {
        if (!m_first_frame_shown) {
            log_info(QStringLiteral("get display frame :: force update detected"));
            update();
        }
        return;
    }
    if (width <= 0 || height <= 0)
        return;

    // In player mode the stream size follows the pictures. Otherwise it keeps the value set
    // elsewhere, even when a picture arrives in another size.
    if (m_player_mode && (width != m_codec_width || height != m_codec_height))
        setup_codecSize(width, height);
    set_output_size_for_widget();
    m_last_frame_ticks = now_ticks();
    m_buffering = false;

    // A null picture with a valid size still counts as activity: the tick time and the buffering
    // flag are already updated. The previous picture and a shown error stay in place.
    if (!frame) {
        log_error(QStringLiteral("frame display data is NULL"));
        emit send_duration(0);
        return;
    }

    setFrameForDisplay(frame, linesize, width, height);
    // The panorama is built from the display thread's source frame, not from the pixels just
    // copied. m_shown_unwrapped then records which of the two views belongs to this update.
    if (m_unwrapped)
        build_panorama();
    m_shown_unwrapped = m_unwrapped;
    m_error_shown = false;

    // Reports go out when the hour, minute or second changes, so a step from second 1.040 to 1.080
    // is silent and one from 1.960 to 2.000 is reported. The comparison needs the previous text,
    // so m_timestamp is overwritten afterwards.
    if (m_textoverlay && m_send_timestamp && !(clock_parts(m_timestamp) == clock_parts(timestamp)))
        emit_timestamp_report(timestamp);
    m_timestamp = timestamp;
    if (is_keyframe)
        m_keyframe_timestamp = timestamp;

    if (!m_first_frame_shown) {
        log_info(QStringLiteral("get display frame :: update displayer with frame %1 timestamp : "
                                "%2")
                     .arg(frame_id)
                     .arg(timestamp));
        m_first_frame_shown = true;
        emit stream_ready();
    }
    // A rate of zero or less means the caller has none, and the last known one is kept.
    if (fps > 0)
        m_last_fps = fps;
    if (frame_id > m_highest_frame_id)
        m_highest_frame_id = frame_id;
    m_display_updates += 1;
    update();
}

void Canvas::emit_timestamp_report(const QString &time_text)
{
    // Text that does not match kTimeFormat gives an invalid QDateTime, whose toString is empty;
    // the report is then sent with an empty time. A byte rate that is not a number counts as 0.
    const QDateTime when = QDateTime::fromString(time_text, kTimeFormat);
    double bits = m_byte_rate.toDouble() * 8.0;
    if (bits >= 1024.0 && bits < 1048576.0)
        bits /= 1024.0;
    emit onchange_timestamp(when.toString(QStringLiteral("yyyyMMddHHmmsszzz")),
                            QString::number(m_shown_fps, 'g', 6), QString::number(qint64(bits)));
}

void Canvas::setFrameForDisplay(const uint8_t *data, int linesize, int width, int height)
{
    bool good = true;
    if (!data || width <= 0 || height <= 0) {
        debug_log(QStringLiteral("[ERROR] Plugin [%1] :: setFrameForDisplay invalid args data=%2 "
                                 "w=%3 h=%4 linesize=%5")
                      .arg(m_plugin_id, hex_address(data))
                      .arg(width)
                      .arg(height)
                      .arg(linesize));
        good = false;
    } else if (qint64(linesize) < 4 * qint64(width)) {
        debug_log(QStringLiteral("[ERROR] Plugin [%1] :: setFrameForDisplay bad linesize=%2 (< %3) "
                                 "w=%4 h=%5 data=%6")
                      .arg(m_plugin_id)
                      .arg(linesize)
                      .arg(4 * qint64(width))
                      .arg(width)
                      .arg(height)
                      .arg(hex_address(data)));
        good = false;
    }

    QMutexLocker locker(&m_image_mutex);
    // Bad input clears both pictures, so current_image returns a null image rather than an old
    // picture. The check comes before the lock, which keeps logging out of the locked section.
    if (!good) {
        m_pictures[0] = QImage();
        m_pictures[1] = QImage();
        m_front_index = 0;
        return;
    }
    // Writing goes to the picture that is not in front, and the index flips after the last row, so
    // a reader sees either the old picture or the complete new one.
    QImage &back = m_pictures[1 - m_front_index];
    // A picture still shared with a painter copy is not written over.
    if (back.size() != QSize(width, height) || back.isDetached() == false)
        back = QImage(width, height, QImage::Format_RGB32);
    // Rows are copied one by one because the source may be padded. With a width of 1918 and a
    // linesize of 7680, 7672 bytes are taken from each row and the last 8 are skipped.
    const size_t row_bytes = size_t(width) * 4;
    for (int i = 0; i < height; ++i)
        std::memcpy(back.scanLine(i), data + size_t(i) * size_t(linesize), row_bytes);
    m_front_index = 1 - m_front_index;
}

// The returned QImage shares its pixels with the front picture instead of copying them. As long as
// the caller holds it, setFrameForDisplay sees the picture as not detached and allocates a new one
// rather than writing over it.
QImage Canvas::current_image() const
{
    QMutexLocker locker(const_cast<QMutex *>(&m_image_mutex));
    return m_pictures[m_front_index];
}

QImage Canvas::dewarp_image() const
{
    QMutexLocker locker(const_cast<QMutex *>(&m_image_mutex));
    if (!m_dewarp_output || !m_dewarp_output->data[0])
        return QImage();
    // This QImage only borrows the panorama buffer, which free_dewarp may release and
    // build_panorama overwrites. The deep copy is made while the lock is held, so the result no
    // longer depends on either.
    const QImage wrapped(m_dewarp_output->data[0], m_dewarp_output->width, m_dewarp_output->height,
                         m_dewarp_output->linesize[0], QImage::Format_RGB32);
    return wrapped.copy();
}

// Takes over one reference from the caller and gives it up. av_buffer_unref clears just the local
// pointer, so the caller must not use its own copy afterwards.
void Canvas::onReleaseDisplayBuf(AVBufferRef *buf)
{
    if (!buf)
        return;
    ++m_buffers_released;
    av_buffer_unref(&buf);
}

void Canvas::onDeleteConsumedFrame(Frame *f)
{
    ++m_frames_released;
    delete f;
}

// ---------------------------------------------------------------------------------------------
// Errors and status

void Canvas::displayError(QString error, QString error_message, bool is_opacity)
{
    // The error text may itself be a timestamp. If it parses, it is reported at once, without the
    // per-second comparison displayFrame makes; an empty text keeps the previous timestamp.
    if (!error.isEmpty()) {
        if (m_send_timestamp && QDateTime::fromString(error, kTimeFormat).isValid())
            emit_timestamp_report(error);
        m_timestamp = error;
    }
    // The error stays up until displayFrame gets as far as copying a new picture. Until then the
    // mouse handlers ignore presses, moves and releases.
    m_error_shown = true;
    m_error_message = error_message;
    m_error_hides_picture = !is_opacity;
    update();
}

void Canvas::buffering(bool is_buffering, double percentage)
{
    // Percentages are compared as whole numbers, so going from 42.1 to 42.9 causes no repaint.
    if (is_buffering == m_buffering && int(percentage) == m_buffering_percent)
        return;
    m_buffering = is_buffering;
    m_buffering_percent = int(percentage);
    update();
}

void Canvas::stop_buffering()
{
    log_info(QStringLiteral("stop_buffering"));
    m_video_buffer_ms = 0;
}

void Canvas::speed_receive(double bytes_per_second)
{
    // The rate is kept as text with six significant digits; emit_timestamp_report turns it back
    // into a number and multiplies it by 8 to get bits.
    m_byte_rate = QString::number(bytes_per_second, 'g', 6);
}

void Canvas::setup_codecSize(int w, int h)
{
    log_info(QStringLiteral("setup_codecSize %1x%2").arg(w).arg(h));
    m_codec_width = w;
    m_codec_height = h;
    m_stream_copy_width = w;
    m_stream_copy_height = h;
}

// ---------------------------------------------------------------------------------------------
// Size changes and placement

void Canvas::set_output_size_for_widget()
{
    // Without a thread, or while the widget has no area, the call does nothing. displayFrame
    // repeats it for each accepted picture, so a size missed here is passed on with the next one.
    if (m_display_thread && width() > 0 && height() > 0)
        m_display_thread->set_output_size(width(), height(), true, max_magnification());
}

void Canvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    log_info(QStringLiteral("resizeEvent"));
    delete_shape_items();
    if (!m_resize_timer) {
        log_info(QStringLiteral("resizeEvent :: no event to start"));
        return;
    }
    log_info(QStringLiteral("resizeEvent :: check event"));
    // Each resize restarts the 150 ms wait, so a window being dragged causes one timeout after it
    // comes to rest rather than one per step. Shape items are dropped right away because they were
    // laid out for the old size.
    if (m_resize_timer->isActive())
        m_resize_timer->stop();
    log_info(QStringLiteral("resizeEvent :: start event"));
    m_resize_timer->start(150);
}

void Canvas::resizeDone()
{
    log_info(QStringLiteral("Resize Done %1x%2").arg(width()).arg(height()));
    m_zoom_active = false;
    set_output_size_for_widget();
    if (m_codec_width > 0 && m_codec_height > 0)
        setup_codecSize(m_codec_width, m_codec_height);
    update();
}

QRect Canvas::picture_rect(const QSize &picture) const
{
    const int w = width();
    const int h = height();
    const int pw = picture.width();
    const int ph = picture.height();
    // With the aspect ratio kept and no full screen, a picture smaller than the widget in both
    // directions is centred without scaling: 640x480 in 800x600 gives (80, 60, 640, 480).
    if (pw < w && ph < h && !m_fullscreen && m_aspect_ratio)
        return QRect((w - pw) / 2, (h - ph) / 2, pw, ph);
    if (m_aspect_ratio && pw > 0 && ph > 0) {
        // The smaller of the two scales makes the whole picture fit. 1920x1080 in 800x600 has
        // scales 0.417 and 0.556, so it becomes 800x450 at (0, 75). In full screen small pictures
        // are scaled up here too.
        const double s = std::min(double(h) / ph, double(w) / pw);
        const int cw = int(std::lround(s * pw));
        const int ch = int(std::lround(s * ph));
        return QRect((w - cw) / 2, (h - ch) / 2, cw, ch);
    }
    return QRect(0, 0, w, h);
}

// Shrinks one side so that width / height becomes the wanted ratio, and keeps the centre. A
// 400x200 rectangle at the origin becomes 200x200 at x 99 for ratio 1, and 400x100 at y 49 for
// ratio 4. A rectangle at most one pixel wide or high, or a ratio of zero or less, comes back
// unchanged.
QRect Canvas::fit_aspect_ratio(const QRect &r, double ratio)
{
    if (!r.isValid() || r.isEmpty() || ratio <= 0 || r.width() <= 1 || r.height() <= 1)
        return r;
    const double a = double(r.width()) / double(r.height());
    QRect out = r;
    const QPoint c = r.center();
    if (ratio < a) {
        const int nw = int(r.height() * ratio);
        out = QRect(c.x() - nw / 2, r.top(), nw, r.height());
    } else if (ratio > a) {
        const int nh = int(r.width() / ratio);
        out = QRect(r.left(), c.y() - nh / 2, r.width(), nh);
    }
    return out.normalized();
}

// ---------------------------------------------------------------------------------------------
// Dewarp panorama

void Canvas::free_dewarp()
{
    QMutexLocker locker(&m_image_mutex);
    if (m_dewarp_output)
        av_frame_free(&m_dewarp_output);
    // The frame merely points at this separately allocated buffer and holds no reference to it, so
    // av_frame_free leaves the pixels alone and they need a free of their own.
    if (m_dewarp_buffer) {
        av_free(m_dewarp_buffer);
        m_dewarp_buffer = nullptr;
    }
}

void Canvas::setup_scaler_dewrap(int codec_width, int codec_height)
{
    if (codec_width <= 0 || codec_height <= 0)
        return;
    m_dewarp_src_width = codec_width;
    m_dewarp_src_height = codec_height;
    m_dewarp_columns = codec_width;
    m_dewarp_rows = codec_height;
    m_dewarp_centre_x = int(codec_width * 0.5);
    m_dewarp_centre_y = int(codec_height * 0.5);
    // free_dewarp takes m_image_mutex itself, so it has to finish before the lock below is taken;
    // a QMutex cannot be locked twice by one thread.
    free_dewarp();
    QMutexLocker locker(&m_image_mutex);
    const int bytes = av_image_get_buffer_size(AV_PIX_FMT_BGRA, codec_width, codec_height, 1);
    if (bytes <= 0)
        return;
    m_dewarp_output = av_frame_alloc();
    m_dewarp_buffer = static_cast<uint8_t *>(av_malloc(size_t(bytes)));
    // If either allocation failed, both are undone. Freeing a null pointer is allowed for both
    // calls, and the null m_dewarp_output makes build_panorama and dewarp_image stop early.
    if (!m_dewarp_output || !m_dewarp_buffer) {
        av_frame_free(&m_dewarp_output);
        av_free(m_dewarp_buffer);
        m_dewarp_buffer = nullptr;
        return;
    }
    // Samples that fall outside the source are not written by build_panorama, so the buffer starts
    // zeroed and those places show black.
    std::memset(m_dewarp_buffer, 0, size_t(bytes));
    m_dewarp_output->width = codec_width;
    m_dewarp_output->height = codec_height;
    m_dewarp_output->format = AV_PIX_FMT_BGRA;
    av_image_fill_arrays(m_dewarp_output->data, m_dewarp_output->linesize, m_dewarp_buffer,
                         AV_PIX_FMT_BGRA, codec_width, codec_height, 1);
}

void Canvas::update_dewarp_view()
{
    // The geometry depends on pan, tilt and field of view, and is recomputed when one of them
    // changes rather than for each picture.
    if (m_dewarp_pan == m_dewarp_last_pan && m_dewarp_tilt == m_dewarp_last_tilt &&
        m_dewarp_fov == m_dewarp_last_fov)
        return;
    m_dewarp_last_pan = m_dewarp_pan;
    m_dewarp_last_tilt = m_dewarp_tilt;
    m_dewarp_last_fov = m_dewarp_fov;
    const double a = m_dewarp_pan;
    const double v = m_dewarp_fov;
    const double z = m_dewarp_tilt;
    const int rx = m_dewarp_src_width / 2;
    const int ry = m_dewarp_src_height / 2;
    // Angles are in degrees here. Pan 90 with a field of view of 60 starts at 60, and the reading
    // direction is the pan turned by 180 degrees, from the rim point back through the centre.
    m_dewarp_start_angle = a - v / 2;
    m_dewarp_direction = (a - 180) * kDegree;
    const auto point = [&](double angle) {
        return QPoint(int(std::cos(angle) * rx + m_dewarp_centre_x),
                      int(std::sin(angle) * ry + m_dewarp_centre_y));
    };
    const QPoint p1 = point((a - v) * kDegree);
    const QPoint p2 = point((a - v / 2) * kDegree);
    const QPoint p3 = point(a * kDegree);
    const int r2 = int(std::hypot(p2.x() - m_dewarp_centre_x, p2.y() - m_dewarp_centre_y));
    // The chord joins the rim points at pan - fov and pan. With a radius of 500 and a field of
    // view of 60 it is about 500 long, so 1000 columns give a step of 0.5 and an angle step of
    // 0.06 degrees.
    m_dewarp_chord = int(std::hypot(p1.x() - p3.x(), p1.y() - p3.y()));
    if (m_dewarp_columns > 0) {
        m_dewarp_step = float(m_dewarp_chord) / float(m_dewarp_columns);
        m_dewarp_angle_step = float(v) / float(m_dewarp_columns);
    }
    const int m = int(r2 * 1.25 - m_dewarp_chord);
    if (z > 0 && m > 0)
        m_dewarp_zoom_offset = int(m * z / 100);
}

void Canvas::build_panorama()
{
    if (!m_display_thread || !m_dewarp_output || m_dewarp_columns <= 0 || m_dewarp_rows <= 0)
        return;
    AVFrame *source = av_frame_alloc();
    if (!source)
        return;
    if (m_display_thread->get_source_frame(source) < 0 || !source->data[0] || source->width <= 0 ||
        source->height <= 0) {
        av_frame_free(&source);
        return;
    }
    if (!m_dewarp_scaler) {
        m_dewarp_scaler = new ZTScaler(nullptr);
        m_dewarp_scaler->set_name(m_plugin_id);
        m_dewarp_scaler->set_quality(kDewarpScalerQuality);
    }
    // Input and output sizes are equal, so the scaler is used just to convert the pixel format to
    // BGRA. It is set up for each picture because size and format come from the source frame.
    m_dewarp_scaler->setup_scaler(source->width, source->height, source->width, source->height,
                                  false, source->format, ZTScaler::kBgra);
    AVFrame *converted = m_dewarp_scaler->scale_frame(source);
    update_dewarp_view();
    if (converted && converted->data[0]) {
        QMutexLocker locker(&m_image_mutex);
        // The copy is bounded by the converted frame as well as by the stream size.
        const int src_w = std::min(m_codec_width, converted->width);
        const int src_h = std::min(m_codec_height, converted->height);
        const int rx = m_dewarp_src_width / 2;
        const int ry = m_dewarp_src_height / 2;
        const int half_chord = m_dewarp_chord / 2;
        const int columns = std::min(m_dewarp_columns, m_dewarp_output->width);
        const int rows = std::min(m_dewarp_rows, m_dewarp_output->height);
        double c = m_dewarp_start_angle;
        for (int j = 0; j < columns; ++j) {
            const double a = c * kDegree;
            const int x = int(std::cos(a) * rx + m_dewarp_centre_x);
            const int y = int(std::sin(a) * ry + m_dewarp_centre_y);
            const int r = int(std::hypot(x - m_dewarp_centre_x, y - m_dewarp_centre_y));
            // Distance of this column from the middle of the chord. With a chord of 500 and 1000
            // columns it falls from 250 at column 0 to 0 at column 500, then rises to 249 at the
            // last one.
            const int o = j < columns / 2 ? int(half_chord - j * m_dewarp_step)
                                          : int(j * m_dewarp_step - half_chord);
            // Half the length of the line through the circle at that distance, by Pythagoras: r
            // 500 and o 300 give 400. A column at or beyond the radius gets 0.
            int m = o < r ? int(std::sqrt(double(r) * r - double(o) * o)) : 0;
            for (int k = 0; k < rows; ++k) {
                const float u = float(k) * 100.0f / float(rows);
                if (m_dewarp_chord < 2 * m)
                    m = m_dewarp_chord / 2;
                // Walks from the rim along the reading direction, from 0 up to nearly 2m, plus the
                // tilt offset. With m 250 and 1000 rows, row 500 lies 250 pixels in.
                const int v = int(m * u * 2 / 100 + m_dewarp_zoom_offset);
                const int py = int(v * std::sin(m_dewarp_direction) + y);
                const int px = int(v * std::cos(m_dewarp_direction) + x);
                // A sample outside the picture is skipped, and its panorama pixel keeps the value
                // it had before.
                if (px >= 0 && px < src_w && py >= 0 && py < src_h)
                    std::memcpy(m_dewarp_output->data[0] + k * m_dewarp_output->linesize[0] + j * 4,
                                converted->data[0] + py * converted->linesize[0] + px * 4, 4);
            }
            c += m_dewarp_angle_step;
            if (c >= 360)
                c -= 360;
        }
    }
    av_frame_free(&source);
}
