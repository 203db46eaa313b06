/*
 * Paints the video picture into the widget and layers magnifiers, shapes, status text and PTZ aids
 * over it. Zoom and magnifier areas are kept in codec pixels, converted to image pixels while
 * painting, then mapped to widget pixels. draw_picture records where the picture landed in
 * m_picture_rect, and the text, PTZ status and snapshot banner methods position themselves from
 * it, so it has to run before them. It also records the image size from which draw_shapes derives
 * the area its shapes are built for. Shapes are cached and rebuilt when that area changes.
 * draw_ptz_marker maintains the centre item that draw_ptz_feedback later uses as a dead zone.
 */
#include "media/canvas.h"

#include "core/debug_log.h"
#include "core/shape.h"
#include "media/new_display_thread.h"
#include "media/shapes_overlay.h"
#include "media/ztgraphicsitem.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Magnifications up to this value count as no enlargement. The small margin above 1 absorbs
// floating-point noise, so a nominal 1.0 draws a plain frame.
constexpr double kMagnifierThreshold = 1.0001;

QPen outline_pen(const QColor &colour, int width, Qt::PenStyle style = Qt::SolidLine,
                 Qt::PenCapStyle cap = Qt::SquareCap)
{
    return QPen(QBrush(colour), width, style, cap, Qt::BevelJoin);
}

// Maps a rectangle of the source (image pixels) into the destination (widget pixels).
QRect map_rect(const QRect &r, const QRect &from, const QRect &to)
{
    // An empty result means that no part of r lies inside the shown source. A partial overlap is
    // mapped whole and may extend beyond the destination, so callers must clip it.
    if (from.isEmpty() || to.isEmpty() || !r.intersects(from))
        return {};
    const double sx = double(to.width()) / from.width();
    const double sy = double(to.height()) / from.height();
    // Edges are rounded rather than sizes, so rectangles that touch in the source still touch
    // after mapping. With a 100-pixel source mapped to 200 pixels starting at x 10, a span from 25
    // to 75 becomes 60 to 160.
    const int left = int(std::lround(to.left() + (r.left() - from.left()) * sx));
    const int top = int(std::lround(to.top() + (r.top() - from.top()) * sy));
    const int right = int(std::lround(to.left() + (r.left() + r.width() - from.left()) * sx));
    const int bottom = int(std::lround(to.top() + (r.top() + r.height() - from.top()) * sy));
    // QRect stores inclusive right and bottom coordinates, hence the subtraction: edges 60 and 160
    // give pixels 60 to 159, a width of 100.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).normalized();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Zoom geometry

QRect Canvas::clamp_rect(const QRect &r, int a, int b)
{
    // The bounds run from the origin to a by b. The size is cut first, then the rectangle is
    // shifted rather than cropped: 400 wide at x 1800 within 1920 moves to x 1520 and keeps its
    // width.
    if (a < 1 || b < 1)
        return {};
    const int w = std::min(r.width(), a);
    const int h = std::min(r.height(), b);
    const int left = std::clamp(r.left(), 0, std::max(0, a - w));
    const int top = std::clamp(r.top(), 0, std::max(0, b - h));
    return QRect(left, top, w, h);
}

// Converts a rectangle from an a by b space to a c by d space. Position and size are truncated
// separately, so the far edge can fall short: halving x 101, width 301 gives x 50, width 150,
// ending at 200 instead of 201. If a dimension is not positive, r comes back unscaled.
QRect Canvas::scale_rect(const QRect &r, int a, int b, int c, int d)
{
    if (a <= 0 || b <= 0 || c <= 0 || d <= 0)
        return r;
    const double fx = double(c) / a;
    const double fy = double(d) / b;
    return QRect(int(fx * r.x()), int(fy * r.y()), int(fx * r.width()), int(fy * r.height()));
}

// Finds the largest area of a by b with the proportions of c by d, divides it by the zoom level
// and centres it. For 1920x1080 shown in 800x600 at level 2, the area is 1440x1080, the window
// 720x540, and a centred window starts at (600, 270). Matching the widget's proportions lets the
// window fill it without distortion.
QRect Canvas::zoom_window(const QPointF &centre, int a, int b, int c, int d, int e)
{
    if (a < 1 || b < 1 || c < 1 || d < 1)
        return {};
    const double ratio = double(c) / d;
    int w = a;
    int h = b;
    if (double(a) / b > ratio) {
        w = std::max(1, int(std::lround(b * ratio)));
        h = b;
    } else {
        w = a;
        h = std::max(1, int(std::lround(a / ratio)));
    }
    // Levels below 1 are treated as 1, which also prevents a division by zero.
    const int level = std::max(1, e);
    w = std::max(1, w / level);
    h = std::max(1, h / level);
    const QRect window(int(std::lround(centre.x() - w * 0.5)),
                       int(std::lround(centre.y() - h * 0.5)), w, h);
    // A centre near an edge would push the window outside the picture, so it is moved back in. The
    // centre actually shown can therefore differ from the requested one.
    return clamp_rect(window, a, b);
}

// Combines the zoom level with the strongest active magnifier. Fractions round up, so a magnifier
// at 2.3 counts as 3; with no zoom and no active magnifier the result is 0.
int Canvas::max_magnification() const
{
    int best = m_zoom_level;
    for (const CanvasMagnifier &m : m_magnifiers) {
        if (m.magnification > kMagnifierThreshold)
            best = std::max(best, int(std::ceil(m.magnification)));
    }
    return best;
}

void Canvas::reset_zoom()
{
    // A drag under way would otherwise pan the next zoom from a stale anchor.
    m_zoom_dragging = false;
    m_pan_remainder_x = 0.0;
    m_pan_remainder_y = 0.0;
    m_zoom_active = false;
    m_zoom_level = 0;
    // An empty rectangle makes draw_picture compute a newly centred window at the next zoom
    // instead of reusing the old position.
    m_zoom_source_rect = QRect();
    m_zoom_origin = QPointF(0, 0);
    set_output_size_for_widget();
    // Emitted last, so directly connected slots already see the cleared zoom state.
    emit send_clic_event(QStringLiteral("zoom_out"), 0, 0, 1);
}

// ---------------------------------------------------------------------------------------------
// Picture layer

void Canvas::draw_picture(QPainter &painter)
{
    const bool error_text = m_error_shown;
    if (error_text)
        painter.setOpacity(0.3);
    // The destructor puts full opacity back on every way out of draw_picture, including the early
    // returns, so the dimming cannot leak into later layers.
    struct OpacityReset
    {
        QPainter &p;
        ~OpacityReset() { p.setOpacity(1.0); }
    } reset{painter};

    QImage image;
    if (m_error_shown && m_error_hides_picture) {
        // The black picture has the widget's size and passes through the same drawing steps as a
        // real frame.
        image = QImage(size(), QImage::Format_RGB32);
        image.fill(Qt::black);
    } else if (m_dewarp360 && m_shown_unwrapped) {
        QMutexLocker locker(&m_image_mutex);
        // Both the frame and its first plane must exist before the image wraps that memory. The
        // lock stays held until the copy is complete.
        if (!m_dewarp_output || !m_dewarp_output->data[0]) {
            log_info(QStringLiteral("draw image :: dewarp :: frame data is null"));
            return;
        }
        // A deep copy: the panorama is rewritten by the next frame.
        image = QImage(m_dewarp_output->data[0], m_dewarp_output->width, m_dewarp_output->height,
                       m_dewarp_output->linesize[0], QImage::Format_RGB32)
                    .copy();
    } else {
        {
            // QImage assignment shares the pixel data, so the lock is held just for the null test
            // and a reference count change, not for the drawing.
            QMutexLocker locker(&m_image_mutex);
            if (m_pictures[m_front_index].isNull())
                return;
            image = m_pictures[m_front_index];
        }
        if (!m_first_draw_logged)
            log_info(QStringLiteral("draw image :: create image :: %1 size : %2x%3")
                         .arg(m_highest_frame_id)
                         .arg(m_codec_width)
                         .arg(m_codec_height));
    }
    // Reached, for example, when the black picture was requested for a widget of zero size.
    if (image.isNull()) {
        log_info(QStringLiteral("draw image :: image is null"));
        return;
    }
    // Stored before the "No Video" exit, so draw_shapes knows the image proportions even when the
    // picture itself is not painted.
    m_last_image_size = image.size();

    const bool live = m_display_thread && !m_display_thread->is_stopped();
    // Without a running display thread the notice replaces the picture, except in fullscreen,
    // where the last available image is still drawn. This exit leaves m_picture_rect as the
    // previous paint set it.
    if (!live && !m_fullscreen) {
        painter.setPen(Qt::white);
        painter.drawText(QRect(width() / 2 - 20, height() / 2 - 20, 80, 15), Qt::TextDontClip,
                         QStringLiteral("No Video"));
        return;
    }

    m_zoom_active = m_zoom_level > 0;
    QRect destination;
    QRect source;
    if (!m_zoom_active) {
        destination = picture_rect(image.size());
        source = image.rect();
        // Clearing the window while unzoomed makes the next zoom start from the centre of the
        // stream.
        m_zoom_source_rect = QRect();
        m_zoom_origin = QPointF(0, 0);
    } else {
        const int sw = m_codec_width;
        const int sh = m_codec_height;
        // The image may be smaller or larger than the coded stream. With a 1920-wide stream and a
        // 960-wide image, sx is 0.5, so a zoom window at x 600, width 720 reads from x 300, width
        // 360.
        const double sx = sw < 1 ? 1.0 : double(image.width()) / sw;
        const double sy = sh < 1 ? 1.0 : double(image.height()) / sh;
        if (m_zoom_source_rect.isEmpty())
            m_zoom_source_rect =
                zoom_window(QPointF(sw / 2.0, sh / 2.0), sw, sh, width(), height(), m_zoom_level);
        // Brings back a window that has been moved past the border, or that was set for a larger
        // stream.
        m_zoom_source_rect = clamp_rect(m_zoom_source_rect, sw, sh);
        source = QRect(int(std::lround(m_zoom_source_rect.x() * sx)),
                       int(std::lround(m_zoom_source_rect.y() * sy)),
                       std::max(1, int(std::lround(m_zoom_source_rect.width() * sx))),
                       std::max(1, int(std::lround(m_zoom_source_rect.height() * sy))));
        // Position and width are rounded separately and can overshoot by a pixel: at scale 0.5, x
        // 1 and width 1919 become 1 and 960, ending at 961 in a 960-wide image.
        source = clamp_rect(source, image.width(), image.height());
        destination = rect();
        m_zoom_origin = m_zoom_source_rect.topLeft();
    }

    painter.setPen(Qt::white);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(destination, image, source);

    if (m_bandeau && m_textoverlay) {
        painter.fillRect(QRect(destination.x(), destination.y(), destination.width(), 20),
                         QColor(0, 0, 0, 60));
        painter.drawText(QRect(destination.x() + 2, destination.y() + 2, width(), 20),
                         Qt::TextDontClip, m_camera_label);
    }
    // Full opacity returns here, ahead of the destructor, so magnifiers and the rubber band are
    // not dimmed with the picture.
    painter.setOpacity(1.0);
    if (!m_first_draw_logged) {
        log_info(QStringLiteral("draw image :: finished"));
        m_first_draw_logged = true;
    }
    // Updated once the picture is drawn. The magnifier loop below maps through both rectangles, so
    // they must describe this paint and not the previous one.
    m_picture_rect = destination;
    m_picture_source_rect = source;

    // Magnifier windows.
    if (!m_magnifiers.isEmpty()) {
        painter.save();
        // Under zoom a magnifier frame can reach past the visible source; the clip keeps it off
        // the area around the picture.
        painter.setClipRect(m_picture_rect);
        for (CanvasMagnifier &m : m_magnifiers) {
            const QRect in_image =
                scale_rect(m.stream, m_codec_width, m_codec_height, image.width(), image.height());
            // Written back into the magnifier in widget pixels, which is why the loop takes a
            // non-const reference. It is empty when the area lies outside the zoomed view.
            m.frame = map_rect(in_image, m_picture_source_rect, m_picture_rect);
            painter.setPen(outline_pen(Qt::yellow, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(m.frame);
            if (m.magnification <= kMagnifierThreshold)
                continue;
            const QRect visible = m.frame.intersected(m_picture_rect);
            // Skipping an empty intersection also protects the aspect ratio below from a zero
            // height.
            if (visible.isEmpty())
                continue;
            const QRect s = in_image;
            QPointF centre = QRectF(s).center();
            // A stored centre is in codec pixels and needs the same conversion as the area.
            // Without one, the magnifier enlarges the middle of its own area.
            if (m.has_centre) {
                if (m_codec_width > 0 && m_codec_height > 0)
                    centre = QPointF(m.centre_x * image.width() / m_codec_width,
                                     m.centre_y * image.height() / m_codec_height);
                else
                    centre = QPointF(m.centre_x, m.centre_y);
            }
            // The part to enlarge is the area divided by the magnification: 400 pixels at 2x gives
            // 200, with a floor of 2 pixels.
            const int ww = std::max(2, int(s.width() / m.magnification));
            const int wh = std::max(2, int(s.height() / m.magnification));
            // An area narrower or lower than that floor would give std::clamp a lower bound above
            // its upper bound, which is undefined, so the plain centre is used.
            if (s.width() < ww || s.height() < wh) {
                centre = QRectF(s).center();
            } else {
                // Keeps the enlarged part inside the magnifier's area. For x 100, width 400 at 2x,
                // the centre may range from 200 to 400; a request for 450 becomes 400, reading
                // pixels 300 to 500.
                centre.setX(
                    std::clamp(centre.x(), s.left() + ww / 2.0, s.left() + s.width() - ww / 2.0));
                centre.setY(
                    std::clamp(centre.y(), s.top() + wh / 2.0, s.top() + s.height() - wh / 2.0));
            }
            QRect window(int(std::lround(centre.x() - ww / 2.0)),
                         int(std::lround(centre.y() - wh / 2.0)), ww, wh);
            // The ratio comes from the visible part, not the full frame, because that is the
            // rectangle the window is stretched into. Clamping follows so that the final window
            // lies within the image.
            window = fit_aspect_ratio(window, double(visible.width()) / visible.height());
            window = clamp_rect(window, image.width(), image.height());
            if (!window.isValid() || window.isEmpty())
                continue;
            painter.save();
            // The inset keeps the enlarged image from covering the yellow outline. The clip set
            // here replaces the picture clip, so the inner save and restore are needed before the
            // next magnifier is drawn.
            painter.setClipRect(visible.adjusted(1, 1, -1, -1));
            painter.drawImage(visible, image, window);
            painter.restore();
        }
        painter.restore();
    }

    // Already in widget pixels, and drawn after the clip is lifted, so it lies above the
    // magnifiers and is not cut at the picture edge.
    if (m_rubber_band_active && m_rubber_band_rect.isValid() && !m_rubber_band_rect.isEmpty()) {
        painter.save();
        painter.setPen(outline_pen(Qt::white, 1));
        painter.setBrush(QColor(255, 255, 255, 20));
        painter.drawRect(m_rubber_band_rect);
        painter.restore();
    }
}

// ---------------------------------------------------------------------------------------------
// Operator aids

void Canvas::draw_ptz_marker(QPainter &painter)
{
    if (!m_ptz_mode)
        return;
    const int w = width();
    const int h = height();
    painter.save();
    painter.setBrush(Qt::NoBrush);
    // Without usable native PTZ the centre is a cross, red during a continuous move and green
    // otherwise. With it, the centre is a circle of radius 20.
    if (!has_usable_native_ptz()) {
        painter.setPen(
            outline_pen(m_continuous_move ? QColor(Qt::red) : QColor(0, 255, 0, 150), 2));
        painter.drawLine(w / 2 - 10, h / 2, w / 2 + 10, h / 2);
        painter.drawLine(w / 2, h / 2 - 10, w / 2, h / 2 + 10);
    } else {
        painter.setPen(outline_pen(QColor(0, 255, 0, 150), 2));
        painter.drawEllipse(QPoint(w / 2, h / 2), 20, 20);
        // Created on first use and kept. Its rectangle is refreshed on each native PTZ paint to
        // match the circle after a resize: in an 800x600 widget it is 40x40 at (380, 280). The
        // item is not painted here; it serves as the hit area for draw_ptz_feedback.
        if (!m_centre_item)
            m_centre_item = new ZTGraphicsEllipseItem;
        m_centre_item->setRect(QRectF(w / 2 - 20, h / 2 - 20, 40, 40));
    }
    painter.restore();
}

// Both lists own their objects. qDeleteAll frees them but leaves the pointers in place, so each
// list must be cleared as well. Resetting the flag makes the next draw_shapes build everything
// again.
void Canvas::clear_shapes()
{
    qDeleteAll(m_shape_items);
    m_shape_items.clear();
    qDeleteAll(m_shapes);
    m_shapes.clear();
    m_shapes_built = false;
    m_shapes_reference = QRect();
}

void Canvas::delete_shape_items()
{
    // Items and shapes are rebuilt together at the next paint.
    clear_shapes();
}

void Canvas::draw_shapes(QPainter &painter)
{
    // The area the shapes are laid out in: the picture's place for the last image, else for the
    // codec size, else the whole widget while neither size is known.
    QRect reference;
    if (m_last_image_size.isValid() && !m_last_image_size.isEmpty())
        reference = picture_rect(m_last_image_size);
    else if (m_codec_width < 1 || m_codec_height < 1)
        reference = rect();
    else
        reference = picture_rect(QSize(m_codec_width, m_codec_height));

    // Shape coordinates are fixed in widget pixels when built, so a resize or a new image size
    // makes them stale.
    if (m_shapes_built && reference != m_shapes_reference)
        clear_shapes();

    painter.save();
    painter.setClipRect(reference);
    if (!m_shapes_built) {
        // The list is overwritten just below, so leftover shapes have to be freed first.
        clear_shapes();
        m_shapes = Shapes_Overlay().build_shapes(m_shapes_text, reference.x(), reference.y(),
                                                 reference.width(), reference.height());
        for (Shape *shape : std::as_const(m_shapes)) {
            ZTGraphicsItem *item = nullptr;
            if (auto *polygon = qobject_cast<ZTPolygon *>(shape)) {
                item = new ZTGraphicsPolygonItem(polygon->polygon());
            } else if (auto *r = qobject_cast<ZTRect *>(shape)) {
                item = new ZTGraphicsRectItem(r->rect());
            } else if (auto *ellipse = qobject_cast<ZTEllipse *>(shape)) {
                // An ellipse is given by centre and radii, but the item needs a bounding
                // rectangle: centre (100, 80) with radii 30 and 20 becomes 60x40 at (70, 60).
                const QPoint c = ellipse->center();
                item =
                    new ZTGraphicsEllipseItem(QRectF(c.x() - ellipse->rx(), c.y() - ellipse->ry(),
                                                     2.0 * ellipse->rx(), 2.0 * ellipse->ry()));
            }
            // Shape types other than these three get no item, and the painting loop below skips
            // them too.
            if (!item)
                continue;
            item->set_camera_id(shape->camera_id());
            m_shape_items.append(item);
        }
        // Set even when the text produced no shapes, so an empty result is not rebuilt at every
        // paint.
        m_shapes_built = true;
        m_shapes_reference = reference;
    }

    painter.setPen(outline_pen(QColor(67, 155, 214, 200), 3));
    painter.setBrush(Qt::NoBrush);
    for (Shape *shape : std::as_const(m_shapes)) {
        if (auto *polygon = qobject_cast<ZTPolygon *>(shape))
            painter.drawPolygon(polygon->polygon(), Qt::WindingFill);
        else if (auto *r = qobject_cast<ZTRect *>(shape))
            painter.drawRect(r->rect());
        else if (auto *ellipse = qobject_cast<ZTEllipse *>(shape))
            painter.drawEllipse(QPointF(ellipse->center()), ellipse->rx(), ellipse->ry());
    }
    painter.fillPath(m_shape_path, QBrush(QColor(65, 105, 225, 110), Qt::SolidPattern));
    painter.restore();
}

void Canvas::draw_text_overlay(QPainter &painter)
{
    painter.save();
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPointSize(m_textoverlay_size);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int line = metrics.height();
    // The bar is one and a half lines high and the text starts a quarter line down, which centres
    // it: a 16-pixel line gives a 24-pixel bar and a 4-pixel offset.
    const int bar = int(line * 1.5);
    const int px = m_picture_rect.x();
    const int py = m_picture_rect.y();
    const QRect text_rect(px + 2, py + line / 4, width(), line);

    if (!m_timestamp.isEmpty())
        painter.fillRect(QRect(px, py, m_picture_rect.width(), bar), QColor(0, 0, 0, 60));

    // Buffering takes priority over the timestamp, and a missing timestamp means loading. FPS and
    // bitrate appear just in the remaining case.
    if (m_video_buffer_ms > 0 && m_buffering && !m_motion_only) {
        painter.fillRect(QRect(px, py, width(), bar), QColor(0, 0, 0, 60));
        painter.drawText(text_rect, 0,
                         QStringLiteral("Buffering %1 % ...").arg(m_buffering_percent));
    } else if (m_timestamp.isEmpty()) {
        painter.fillRect(QRect(px, py, width(), bar), QColor(0, 0, 0, 60));
        log_info(QStringLiteral("draw overlay :: Loading ..."));
        painter.drawText(text_rect, 0, QStringLiteral("Loading ..."));
    } else {
        painter.drawText(text_rect, 0, m_timestamp);
        if (m_videoinfos) {
            const QString info = QStringLiteral("FPS ") + QString::number(m_shown_fps, 'f', 2) +
                                 QStringLiteral(" - ") +
                                 tr("%1/s").arg(format_bitrate(m_byte_rate.toDouble()));
            const int advance = metrics.horizontalAdvance(info);
            // Right-aligned by measuring the text first, with px reused as the right margin: in an
            // 800-pixel widget with px 0, a 150-pixel text starts at 650.
            painter.drawText(QRect(width() - px - advance, py + line / 4, width(), line), 0, info);
        }
    }
    painter.restore();
}

void Canvas::draw_ptz_status(QPainter &painter)
{
    painter.save();
    QFont font = painter.font();
    font.setPointSize(8);
    painter.setFont(font);
    const QString &driver = m_ptz_label;
    const QString &command = m_ptz_command;
    const QString &message = m_ptz_message;
    // The wording of the message decides what is reported: the rejected command if it says "not
    // supported", otherwise the message itself.
    const bool unsupported = message.contains(QStringLiteral("not supported"));
    QString text;
    switch (m_ptz_status_code) {
    case -2:
        painter.setPen(Qt::red);
        // Passing both values in one arg call substitutes them together, so a percent sequence
        // inside the first value is not taken for a placeholder.
        text = unsupported ? QStringLiteral("[ERROR] %1 ptz ctrl : command %2 not supported")
                                 .arg(driver, command)
                           : QStringLiteral("[ERROR] %1 ptz ctrl : %2").arg(driver, message);
        break;
    case -1:
        painter.setPen(Qt::red);
        text = unsupported ? QStringLiteral("[ERROR] %1 ptz ctrl : OFF (command %2 not supported)")
                                 .arg(driver, command)
                           : QStringLiteral("[ERROR] %1 ptz ctrl : OFF (%2)").arg(driver, message);
        break;
    case 0:
        painter.setPen(QColor(QStringLiteral("orange")));
        text = unsupported ? QStringLiteral("[WARNING] %1 ptz ctrl : ON (command %2 not supported)")
                                 .arg(driver, command)
                           : QStringLiteral("[WARNING] %1 ptz ctrl : ON (%2)").arg(driver, message);
        break;
    case 1:
        painter.setPen(Qt::green);
        text = command.contains(QStringLiteral("start"))
                   ? driver + QStringLiteral(" ptz ctrl : starting ...")
                   : QStringLiteral("[OK] %1 ptz ctrl : ON (%2)").arg(driver, message);
        break;
    // Other status codes leave the text empty, so nothing is visible.
    default:
        break;
    }
    // Placed below the row used by draw_text_overlay and moved down as its font grows: size 10
    // puts it 34 pixels under the picture's top.
    painter.drawText(QRect(m_picture_rect.x() + 2, m_picture_rect.y() + 2 * m_textoverlay_size + 14,
                           width(), 32),
                     0, text);
    painter.restore();
}

void Canvas::draw_ptz_feedback(QPainter &painter)
{
    painter.save();
    if (m_continuous_move) {
        painter.setPen(outline_pen(QColor(255, 0, 0, 150), 2, Qt::DashDotLine, Qt::RoundCap));
        // The centre item exists once draw_ptz_marker has run with native PTZ, hence the null
        // test. A target inside the circle gets no arrow.
        const bool in_dead_zone = has_usable_native_ptz() && m_centre_item &&
                                  m_centre_item->contains(QPointF(m_continuous_target));
        if (!in_dead_zone)
            draw_arrow(painter, m_continuous_target.x(), m_continuous_target.y(), width() / 2,
                       height() / 2);
    } else {
        painter.setPen(outline_pen(Qt::green, 3, Qt::DashDotLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(m_ptz_area_rect);
    }
    painter.restore();
}

// The tip is at (x1, y1) and the tail at (x2, y2), so draw_ptz_feedback gets an arrow pointing
// from the widget centre to the target.
void Canvas::draw_arrow(QPainter &painter, int x1, int y1, int x2, int y2)
{
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    const double length = std::hypot(dx, dy);
    // The angle of the line from tip to tail, with y counted upwards. acos covers half a turn, so
    // the sign of dy selects the other half. A zero length skips the division. For tip (400, 200)
    // and tail (400, 300), a is about 4.71.
    double a = length > 0 ? std::acos(dx / length) : 0.0;
    if (dy >= 0)
        a = 6.28 - a;
    double ex = x2;
    double ey = y2;
    if (has_usable_native_ptz()) {
        // Pulls the tail 21 pixels towards the tip so the line starts just outside the radius 20
        // circle. In the example above the tail moves from y 300 to about 279.
        ex = x2 - std::sin(a + 1.57) * 21;
        ey = y2 - std::cos(a + 1.57) * 21;
    }
    constexpr double kHeadAngle = 1.0466666666666666;
    const QPointF tip(x1, y1);
    // The two rear corners lie 12 pixels from the tip, about 30 degrees either side of the shaft.
    // In the same example they land near (394, 210) and (406, 210).
    const QPointF left(x1 + std::sin(a + kHeadAngle) * 12, y1 + std::cos(a + kHeadAngle) * 12);
    const QPointF right(x1 + std::sin(a + 3.14 - kHeadAngle) * 12,
                        y1 + std::cos(a + 3.14 - kHeadAngle) * 12);
    painter.drawLine(QLineF(tip, QPointF(ex, ey)));
    QPolygonF head;
    head << tip << left << right;
    painter.drawPolygon(head);
    QPainterPath path;
    path.addPolygon(head);
    path.closeSubpath();
    painter.fillPath(path, QColor(255, 0, 0, 150));
}

// The width parameter hides the widget's own width(), so the banner follows the size given by the
// caller.
void Canvas::draw_snapshot_banner(QPainter &painter, int width)
{
    if (m_timestamp.isEmpty())
        return;
    painter.save();
    QFont font = painter.font();
    font.setPointSize(20);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // The left margin is assumed on the right as well: width 800 with the picture at x 50 leaves a
    // 700-pixel banner. Nothing is drawn if the margins use up the width.
    const int available = width - 2 * m_picture_rect.x();
    if (available > 0) {
        const int h = metrics.height() + 8;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 110));
        painter.drawRect(QRect(m_picture_rect.x(), m_picture_rect.y(), available, h));
        painter.setPen(Qt::white);
        // Six pixels of padding on each side account for the 12 removed here; a longer timestamp
        // is shortened with an ellipsis to stay within the banner.
        painter.drawText(QRect(m_picture_rect.x() + 6, m_picture_rect.y(), available - 12, h),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(m_timestamp, Qt::ElideRight, available - 12));
    }
    painter.restore();
}
