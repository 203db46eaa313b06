/*
 * Turns pointer and wheel input into the part of the stream that is shown, without sending
 * anything to the camera. Positions in the widget are mapped through m_picture_rect into stream
 * pixels, and the results are kept in m_zoom_source_rect, the list of magnifiers or the dewarp
 * angles, after which a repaint is requested. zoom_press arms a click; pan_threshold then decides
 * whether movement becomes a pan, a magnifier drag or a rubber band, and zoom_release acts only if
 * the click is still armed. m_zoom_dragging is shared by the zoom and dewarp gestures, which
 * zoom_gestures_allowed keeps apart.
 */
#include "media/canvas.h"

#include "core/debug_log.h"
#include "media/ztgraphicsitem.h"

#include <QCursor>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// What the pointer does to the picture without moving the camera: the digital zoom and its pan,
// magnifier windows, the dewarped fisheye view, and the shape highlight.

namespace {

// Separates an enlarged magnifier from one at 1.0, with a little room for rounding:
// magnifier_reset shrinks the first and removes the second.
constexpr double kMagnifierThreshold = 1.0001;
constexpr double kMagnifierStart = 1.5;
constexpr double kMagnifierMax = 12.0;
// In widget pixels, for each axis separately: a move of exactly 5 still counts as a click.
constexpr int kPanThreshold = 5;
// Smallest width and height in widget pixels for a rubber band to become a magnifier.
constexpr int kMinBand = 10;

QString shortest(double value)
{
    return QString::number(value, 'g', 6);
}

void dewarp_log(const QString &name, double value)
{
    debug_log(QStringLiteral("[INFO] Plugin::mouseReleaseEvent ") + name + QLatin1Char(' ') +
              shortest(value));
}

// Computed in 64 bits so that the product of two int sides cannot overflow. An invalid rectangle
// counts as zero.
qint64 area(const QRect &r)
{
    return r.isValid() ? qint64(r.width()) * r.height() : 0;
}

// The view of size (w, h) centred on the rounded centre.
QRect centred(const QPointF &centre, int w, int h)
{
    // Halving is an integer division, so an odd width puts the extra pixel on the right: width 5
    // around x 10 covers 8 to 12.
    const int cx = int(std::lround(centre.x()));
    const int cy = int(std::lround(centre.y()));
    return QRect(cx - w / 2, cy - h / 2, w, h);
}

// The centre clamped so that a view of size (w, h) stays inside s (s's centre when it is smaller).
QPointF clamp_centre(const QPointF &c, const QRect &s, int w, int h)
{
    // std::clamp needs its lower bound not above its upper one, which fails when the view is
    // larger than s; the middle is used then. Otherwise, with s from 0 to 100 and a view 40 wide,
    // the centre may lie between 20 and 80.
    const QPointF mid = QRectF(s).center();
    const double x = s.width() < w
                         ? mid.x()
                         : std::clamp(c.x(), s.left() + w / 2.0, s.left() + s.width() - w / 2.0);
    const double y = s.height() < h
                         ? mid.y()
                         : std::clamp(c.y(), s.top() + h / 2.0, s.top() + s.height() - h / 2.0);
    return {x, y};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Coordinates

QPoint Canvas::map_to_stream(const QPointF &point, const QRect &p, const QRect &s)
{
    // Maps by fraction: with p at x 100 and 200 wide, a point at 150 is a quarter of the way, and
    // in an s that starts at 400 and is 800 wide it lands on 600. Points outside p stick to its
    // edge. The far edge gives left plus width, one past the last column. An empty p would divide
    // by zero, so the corner of s is returned.
    if (p.width() <= 0 || p.height() <= 0)
        return s.topLeft();
    const double fx = std::clamp((point.x() - p.x()) / p.width(), 0.0, 1.0);
    const double fy = std::clamp((point.y() - p.y()) / p.height(), 0.0, 1.0);
    return QPoint(int(std::lround(s.width() * fx)) + s.left(),
                  int(std::lround(s.height() * fy)) + s.top());
}

// Translates a widget rectangle into the coordinates of m_picture_source_rect. Only the part over
// the picture counts, and an empty input or no overlap gives an empty rectangle.
QRect Canvas::map_to_source(const QRect &r) const
{
    const QRect p = m_picture_rect;
    const QRect src = m_picture_source_rect;
    if (r.isEmpty() || p.isEmpty() || src.isEmpty())
        return {};
    const QRect i = r.intersected(p);
    if (i.isEmpty())
        return {};
    const double fx = double(src.width()) / p.width();
    const double fy = double(src.height()) / p.height();
    const int left = src.left() + int((i.left() - p.left()) * fx);
    const int top = src.top() + int((i.top() - p.top()) * fy);
    // The edge is left plus width, since QRect::right() is one less. Mapping both edges and
    // subtracting keeps neighbouring rectangles adjoining. At factor 2, a rectangle at 100 that is
    // 50 wide in a picture at 0 runs from 200 to 300.
    const int right = src.left() + int((i.left() + i.width() - p.left()) * fx);
    const int bottom = src.top() + int((i.top() + i.height() - p.top()) * fy);
    return QRect(left, top, right - left, bottom - top).normalized();
}

// Keeps the point on a real pixel of the picture. The inner std::max stops an empty picture from
// giving std::clamp an upper bound below the lower one.
QPoint Canvas::clamp_to_picture(const QPointF &point) const
{
    const QRect p = m_picture_rect;
    return QPoint(std::clamp(int(point.x()), p.x(), std::max(p.x(), p.x() + p.width() - 1)),
                  std::clamp(int(point.y()), p.y(), std::max(p.y(), p.y() + p.height() - 1)));
}

// The search runs to the end, so where frames overlap the one added last wins. The result is -1
// when the point is on none.
int Canvas::magnifier_at(const QPointF &point) const
{
    int found = -1;
    for (int i = 0; i < m_magnifiers.size(); ++i) {
        if (m_magnifiers.at(i).frame.contains(point.toPoint()))
            found = i;
    }
    return found;
}

// Finds the stream rectangle a magnifier shows in its visible frame v, around the wanted centre.
// It also writes the centre it really used into the window, so callers that need the old centre
// must save it first. An empty v or stream gives an empty rectangle and leaves the window alone.
QRect Canvas::magnifier_view(CanvasMagnifier &window, const QRect &v, const QPointF &centre) const
{
    const QRect s = window.stream;
    if (v.isEmpty() || s.isEmpty())
        return {};
    const double m = std::max(window.magnification, 1.0);
    // A stream part 400 wide at magnification 2 gives a view 200 wide. The floor of 2 keeps a tiny
    // selection from collapsing to nothing.
    const int w = std::max(2, int(std::lround(s.width() / m)));
    const int h = std::max(2, int(std::lround(s.height() / m)));
    QRect view = fit_aspect_ratio(centred(centre, w, h), double(v.width()) / v.height());
    view = clamp_rect(view, m_codec_width, m_codec_height);
    if (!view.isValid() || view.isEmpty())
        return view;
    // The centre can be limited only now, because fitting to the frame's proportions and to the
    // video may have changed the view's size. The view is therefore built a second time around the
    // limited centre.
    const QPointF c = clamp_centre(centre, s, view.width(), view.height());
    view = clamp_rect(centred(c, view.width(), view.height()), m_codec_width, m_codec_height);
    window.centre_x = c.x();
    window.centre_y = c.y();
    return view;
}

// Keeps m_selected_magnifier on the same window although the later ones move down: with 3
// selected, removing 1 makes it 2. Removing the selected window clears the selection, and an index
// out of range does nothing.
void Canvas::remove_magnifier(int index)
{
    if (index < 0 || index >= m_magnifiers.size())
        return;
    m_magnifiers.removeAt(index);
    if (m_selected_magnifier == index)
        m_selected_magnifier = -1;
    else if (index < m_selected_magnifier)
        --m_selected_magnifier;
}

void Canvas::drop_overlapping_magnifiers(const QRect &r)
{
    // Goes from last to first because a removal shifts only the entries behind it, which have
    // already been looked at.
    for (int i = int(m_magnifiers.size()) - 1; i >= 0; --i) {
        const QRect s = m_magnifiers.at(i).stream;
        const QRect inter = s.intersected(r);
        double ratio = 0.0;
        if (inter.isValid() && !inter.isEmpty()) {
            // The overlap is measured against the smaller area, so a small window inside a large
            // one counts fully. For 100x100 and 200x200 sharing 20x10, that is 200 / 10000 = 0.02,
            // just enough for removal.
            const qint64 smaller = std::min(area(r), area(s));
            ratio = smaller == 0 ? 1.0 : double(area(inter)) / double(smaller);
        }
        if (ratio >= 0.02)
            remove_magnifier(i);
    }
}

// Corrects by one turn only, so the input must be less than a full turn outside the range: 365
// becomes 5, -10 becomes 350 and 360 becomes 0.
double Canvas::wrap_dewarp_pan(double v)
{
    if (v >= 360)
        return v - 360;
    if (v < 0)
        return v + 360;
    return v;
}

// Limits the tilt to 0.1 through 100; zero itself is raised to 0.1.
double Canvas::clamp_dewarp_tilt(double v)
{
    if (v >= 100)
        return 100;
    if (v <= 0)
        return 0.1;
    return v;
}

// The part of the stream now on screen, which is what a pointer position must be mapped through.
// Without a zoom, or with an unusable zoom rectangle, that is the whole frame.
QRect Canvas::zoom_base_rect() const
{
    if (m_zoom_level >= 1 && m_zoom_source_rect.isValid() && !m_zoom_source_rect.isEmpty())
        return m_zoom_source_rect;
    return QRect(0, 0, m_codec_width, m_codec_height);
}

bool Canvas::zoom_gestures_allowed() const
{
    return !m_ptz_mode && !m_dewarp360 && m_zoom;
}

// ---------------------------------------------------------------------------------------------
// Zoom click, pan and wheel

bool Canvas::zoom_press(const QPointF &pos)
{
    if (!zoom_gestures_allowed() || m_picture_rect.width() <= 0 || m_picture_rect.height() <= 0 ||
        !stream_size_known())
        return false;
    // The centre is fixed at press time, through the part shown now, and zoom_release uses it even
    // if the pointer has moved a few pixels since.
    m_zoom_centre = map_to_stream(pos, m_picture_rect, zoom_base_rect());
    m_pan_start = true;
    m_zoom_press_point = pos;
    // An existing zoom can be panned by this press, so the anchor and the fractions left from the
    // last pan start afresh.
    if (m_zoom_active && m_zoom_level > 0) {
        m_pan_anchor = pos;
        m_pan_remainder_x = 0;
        m_pan_remainder_y = 0;
        m_zoom_dragging = true;
    } else {
        m_zoom_dragging = false;
    }
    return true;
}

// Ends a click that is still armed. Without a zoom it enters level 2, and with one it keeps the
// level and centres on the pressed point. Returns false when the click was not its to handle.
bool Canvas::zoom_release()
{
    if (!m_pan_start)
        return false;
    // Disarmed before the other checks, so a refused click cannot be completed by a later release.
    m_pan_start = false;
    if (!zoom_gestures_allowed() || !m_magnifiers.isEmpty() || m_picture_rect.width() <= 0 ||
        m_picture_rect.height() <= 0 || !stream_size_known())
        return false;
    const int W = m_codec_width;
    const int H = m_codec_height;
    if (m_zoom_active && m_zoom_level != 0) {
        m_zoom_source_rect =
            zoom_window(m_zoom_centre, W, H, width(), height(), m_zoom_level).normalized() &
            QRect(0, 0, W, H);
    } else {
        m_zoom_level = 2;
        m_zoom_active = true;
        m_zoom_source_rect =
            clamp_rect(zoom_window(m_zoom_centre, W, H, width(), height(), m_zoom_level), W, H);
        set_output_size_for_widget();
    }
    m_zoom_origin = m_zoom_source_rect.topLeft();
    m_zoom_dragging = false;
    m_pan_remainder_x = 0;
    m_pan_remainder_y = 0;
    emit send_clic_event(QStringLiteral("zoom_in"), int(m_zoom_origin.x()), int(m_zoom_origin.y()),
                         m_zoom_level);
    update();
    return true;
}

// Moves the zoomed part against the pointer, so the picture seems to follow the hand.
void Canvas::zoom_pan(const QPointF &pos)
{
    const QPointF old = m_pan_anchor;
    // The anchor moves on even when the checks below stop the pan, so the next move does not make
    // up for the skipped distance in one jump.
    m_pan_anchor = pos;
    if (m_picture_rect.width() <= 0 || m_picture_rect.height() <= 0 || !stream_size_known() ||
        m_zoom_source_rect.isEmpty())
        return;
    // One widget pixel is worth codec width / level / picture width in stream pixels. For 1920,
    // level 4 and a picture 960 wide that is 0.5, so two single-pixel moves shift the view by one.
    const double c = m_zoom_level < 2 ? 1.0 : double(m_zoom_level);
    m_pan_remainder_x +=
        -(pos.x() - old.x()) * (double(m_codec_width) / c / m_picture_rect.width());
    m_pan_remainder_y +=
        -(pos.y() - old.y()) * (double(m_codec_height) / c / m_picture_rect.height());
    // The cut goes towards zero for both signs, and what is left over waits in the remainder.
    // Without it slow drags at high zoom would not move at all.
    const int f = int(m_pan_remainder_x);
    const int e = int(m_pan_remainder_y);
    if (f == 0 && e == 0)
        return;
    m_zoom_source_rect =
        clamp_rect(m_zoom_source_rect.translated(f, e), m_codec_width, m_codec_height);
    // The whole pixels are spent even if the edge of the video held the view back, so turning
    // round at the edge responds at once.
    m_pan_remainder_x -= f;
    m_pan_remainder_y -= e;
    m_zoom_origin = m_zoom_source_rect.topLeft();
    emit send_clic_event(QStringLiteral("zoom_pan"), int(m_zoom_origin.x()), int(m_zoom_origin.y()),
                         m_zoom_level);
    update();
}

bool Canvas::pan_threshold(const QPointF &pos)
{
    // Returns true when the move is dealt with and false when zoom_pan should take it. Inside the
    // threshold an unzoomed picture waits, while a zoomed one already pans with the click still
    // armed.
    if (std::abs(pos.x() - m_zoom_press_point.x()) <= kPanThreshold &&
        std::abs(pos.y() - m_zoom_press_point.y()) <= kPanThreshold)
        return !(m_zoom_active && m_zoom_level >= 1);
    // Too far for a click: zoom_release will now do nothing.
    m_pan_start = false;
    if (m_zoom_active && m_zoom_level >= 1)
        return false; // on to the pan
    m_zoom_dragging = false;
    const int index = magnifier_at(pos);
    if (index >= 0) {
        CanvasMagnifier &window = m_magnifiers[index];
        m_selected_magnifier = index;
        m_magnifier_drag_start = pos;
        if (!window.has_centre) {
            const QPointF c = QRectF(window.stream).center();
            window.centre_x = c.x();
            window.centre_y = c.y();
            window.has_centre = true;
        }
        // magnifier_drag measures from this saved centre and from the drag's start point, so the
        // window needs a centre before the drag begins.
        m_magnifier_start_centre = QPointF(window.centre_x, window.centre_y);
    } else if (m_picture_rect.isValid() && m_picture_rect.contains(pos.toPoint())) {
        m_rubber_band_active = true;
        // The band starts where the threshold was passed, not at the original press point.
        m_rubber_band_start = m_rubber_band_end = clamp_to_picture(pos);
        m_rubber_band_rect = QRect(m_rubber_band_start, m_rubber_band_end).normalized();
        update();
    }
    return true;
}

bool Canvas::zoom_wheel(QWheelEvent *event)
{
    const QPointF pos = event->position();
    const int angle = event->angleDelta().y();
    if (angle == 0 || m_picture_rect.width() <= 0 || m_picture_rect.height() <= 0 ||
        !stream_size_known())
        return false;
    const int W = m_codec_width;
    const int H = m_codec_height;
    // Must be taken before the level or the source rectangle changes, since zoom_base_rect reads
    // both.
    const QPoint point = map_to_stream(pos, m_picture_rect, zoom_base_rect());
    const int l = std::max(m_zoom_level, 0);
    int level;
    // The levels are 0, 2, 4 and 8, one step per event however large its angle. Upwards stops at
    // 8, and downwards from 2 ends the zoom.
    if (angle > 0)
        level = l < 2 ? 2 : (l < 4 ? 4 : 8);
    else
        level = l > 8 ? 8 : (l > 4 ? 4 : (l > 2 ? 2 : 0));
    if (level > 0) {
        m_zoom_level = level;
        m_zoom_active = true;
        set_output_size_for_widget();
        // Only the size is taken from zoom_window; the position is worked out so that the point
        // under the pointer stays there. With the pointer a quarter of the way across, stream x
        // 480 and a window 960 wide, the left edge is 480 - 240 = 240. Clamping to the video comes
        // last and can shift this near the borders.
        const QSize size = zoom_window(point, W, H, width(), height(), level).size();
        const double fx =
            std::clamp((pos.x() - m_picture_rect.x()) / m_picture_rect.width(), 0.0, 1.0);
        const double fy =
            std::clamp((pos.y() - m_picture_rect.y()) / m_picture_rect.height(), 0.0, 1.0);
        const int x = int(std::lround(point.x() - size.width() * fx));
        const int y = int(std::lround(point.y() - size.height() * fy));
        m_zoom_source_rect = clamp_rect(QRect(QPoint(x, y), size), W, H);
        m_zoom_origin = m_zoom_source_rect.topLeft();
        emit send_clic_event(QStringLiteral("zoom_in"), int(m_zoom_origin.x()),
                             int(m_zoom_origin.y()), m_zoom_level);
    } else {
        m_zoom_level = 0;
        m_zoom_active = false;
        m_zoom_source_rect = QRect();
        m_zoom_origin = QPointF(0, 0);
        set_output_size_for_widget();
        emit send_clic_event(QStringLiteral("zoom_out"), 0, 0, 1);
    }
    update();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Magnifiers

void Canvas::rubber_band_follow(const QPointF &pos)
{
    // A pointer dragged out of the widget is held at its border, so the band keeps following along
    // the edges.
    const QPointF in_widget(std::clamp(pos.x(), 0.0, double(std::max(0, width() - 1))),
                            std::clamp(pos.y(), 0.0, double(std::max(0, height() - 1))));
    m_rubber_band_end = clamp_to_picture(in_widget);
    m_rubber_band_rect =
        QRect(m_rubber_band_start, m_rubber_band_end).normalized().intersected(m_picture_rect);
    update();
}

void Canvas::end_rubber_band()
{
    m_rubber_band_active = false;
    const QRect band = m_rubber_band_rect;
    // Used on each way out below, so no finished or rejected band stays on screen.
    auto clear = [this] {
        m_rubber_band_rect = QRect();
        update();
    };
    if (band.width() < kMinBand || band.height() < kMinBand) {
        clear();
        return;
    }
    const QRect frame = band.intersected(m_picture_rect);
    if (frame.isEmpty()) {
        clear();
        return;
    }
    // The result is in the pixels of the source picture, which may be smaller than the stream. The
    // block below scales it up by the size of the last image: with an image 960 wide and a stream
    // 1920 wide, left 100 becomes 200.
    QRect stream = map_to_source(frame);
    const QSize image = m_last_image_size;
    if (image.width() > 0 && image.height() > 0 && stream_size_known()) {
        const double fx = double(m_codec_width) / image.width();
        const double fy = double(m_codec_height) / image.height();
        const int left = int(stream.left() * fx);
        const int top = int(stream.top() * fy);
        const int right = int((stream.left() + stream.width()) * fx);
        const int bottom = int((stream.top() + stream.height()) * fy);
        stream = QRect(left, top, right - left, bottom - top);
    }
    // A magnifier's stream part must lie inside the video; a selection with nothing left there is
    // dropped.
    stream = stream.normalized().intersected(QRect(0, 0, m_codec_width, m_codec_height));
    if (stream.isEmpty()) {
        clear();
        return;
    }
    CanvasMagnifier window;
    window.frame = frame;
    window.stream = stream;
    window.magnification = kMagnifierStart;
    window.has_centre = true;
    const QPointF c = QRectF(stream).center();
    window.centre_x = c.x();
    window.centre_y = c.y();
    // Has to run before the append, or the new window would overlap itself completely and be
    // removed.
    drop_overlapping_magnifiers(stream);
    m_magnifiers.append(window);
    clear();
}

// Works from the centre saved when the drag began and the whole distance since, not from the last
// move, so rounding does not build up. Returns false only when no magnifier is selected; true also
// covers a drag that cannot change anything.
bool Canvas::magnifier_drag(const QPointF &pos)
{
    if (m_selected_magnifier < 0 || m_selected_magnifier >= m_magnifiers.size())
        return false;
    CanvasMagnifier &window = m_magnifiers[m_selected_magnifier];
    const QRect v = window.frame.intersected(m_picture_rect);
    if (v.isEmpty())
        return true;
    const QRect s = window.stream;
    if (!window.has_centre) {
        const QPointF c = QRectF(s).center();
        window.centre_x = c.x();
        window.centre_y = c.y();
    }
    const double m = std::max(window.magnification, 1.0);
    const int w = std::max(2, int(s.width() / m));
    const int h = std::max(2, int(s.height() / m));
    const QRect u =
        fit_aspect_ratio(centred(m_magnifier_start_centre, w, h), double(v.width()) / v.height())
            .normalized()
            .intersected(QRect(0, 0, m_codec_width, m_codec_height));
    if (u.isEmpty())
        return true;
    const QPointF moved = pos - m_magnifier_drag_start;
    // The view moves against the pointer, scaled from frame to stream pixels: with a view 200 wide
    // in a frame 100 wide, dragging 10 to the right moves the centre 20 to the left.
    const QPointF wanted(m_magnifier_start_centre.x() - moved.x() * (double(u.width()) / v.width()),
                         m_magnifier_start_centre.y() -
                             moved.y() * (double(u.height()) / v.height()));
    const QPointF c = clamp_centre(wanted, s, u.width(), u.height());
    window.centre_x = c.x();
    window.centre_y = c.y();
    window.has_centre = true;
    update();
    return true;
}

// Changes the magnification while keeping the point under the pointer in place. The caller must
// pass a valid index, as from magnifier_at. False means nothing was changed enough to matter, for
// instance when the limit is already reached.
bool Canvas::magnifier_wheel(QWheelEvent *event, int index)
{
    // Qt reports wheel angles in eighths of a degree, so a usual notch of 120 becomes 15 degrees.
    const QPoint degrees(int(std::lround(event->angleDelta().x() / 8.0)),
                         int(std::lround(event->angleDelta().y() / 8.0)));
    if (degrees.isNull())
        return false;
    CanvasMagnifier &window = m_magnifiers[index];
    const QRect v = window.frame.intersected(m_picture_rect);
    if (v.isEmpty())
        return false;
    if (!window.has_centre) {
        const QPointF c = QRectF(window.stream).center();
        window.centre_x = c.x();
        window.centre_y = c.y();
        window.has_centre = true;
    }
    const QRect view0 = magnifier_view(window, v, QPointF(window.centre_x, window.centre_y));
    if (view0.isEmpty())
        return false;
    const QPointF pos = event->position();
    const double rx = std::clamp((pos.x() - v.left()) / v.width(), 0.0, 1.0);
    const double ry = std::clamp((pos.y() - v.top()) / v.height(), 0.0, 1.0);
    const double old = window.magnification;
    // A 15 degree notch multiplies by 1.15, so 1.5 goes to 1.725. Only the vertical angle counts,
    // and the result stays between 1 and kMagnifierMax.
    const double next = std::clamp(old * std::pow(1.15, degrees.y() / 15.0), 1.0, kMagnifierMax);
    if (std::abs(next - old) < 0.000001)
        return false;
    window.magnification = next;
    // Saved because the next call to magnifier_view may rewrite the window's centre.
    const QPointF centre(window.centre_x, window.centre_y);
    const QRect view1 = magnifier_view(window, v, centre);
    if (view1.isEmpty()) {
        window.magnification = old;
        return false;
    }
    // Shifts the centre by the difference between the stream points under the pointer before and
    // after. With views at 100, 200 wide, and at 113, 174 wide, and the pointer a quarter across,
    // 150 - 156.5 moves the centre by -6.5.
    const QPointF wanted(
        view0.left() + view0.width() * rx - (view1.left() + view1.width() * rx) + centre.x(),
        view0.top() + view0.height() * ry - (view1.top() + view1.height() * ry) + centre.y());
    const QRect view2 = magnifier_view(window, v, wanted);
    // The view may have been held back at an edge, so its real centre is stored and not the wanted
    // one.
    const QPointF c = view2.isValid() && !view2.isEmpty() ? QRectF(view2).center() : wanted;
    window.centre_x = c.x();
    window.centre_y = c.y();
    window.has_centre = true;
    update();
    return true;
}

// Works in two steps: the first call on an enlarged magnifier returns it to 1.0 and centres it,
// the next one removes it. Returns false when no magnifier is under the point.
bool Canvas::magnifier_reset(const QPointF &pos)
{
    const int index = magnifier_at(pos);
    if (index < 0)
        return false;
    CanvasMagnifier &window = m_magnifiers[index];
    if (window.magnification > kMagnifierThreshold) {
        window.magnification = 1.0;
        const QPointF c = QRectF(window.stream).center();
        window.centre_x = c.x();
        window.centre_y = c.y();
        window.has_centre = true;
        // Without a selection magnifier_drag refuses further moves, so a running drag cannot undo
        // the reset centre.
        m_selected_magnifier = -1;
    } else {
        remove_magnifier(index);
    }
    update();
    return true;
}

bool Canvas::right_press_zoom(const QPointF &pos)
{
    // The old source rectangle may stay behind: zoom_base_rect ignores it once the level is 0.
    if (!m_ptz_mode && m_zoom_active) {
        m_zoom_active = false;
        m_zoom_dragging = false;
        m_zoom_level = 0;
    }
    // Sent whether or not a zoom was active, and the return value speaks only of a magnifier under
    // the pointer.
    emit send_clic_event(QStringLiteral("zoom_out"), 0, 0, 1);
    return magnifier_reset(pos);
}

// ---------------------------------------------------------------------------------------------
// Dewarp view

void Canvas::dewarp_press(const QPointF &pos)
{
    // A drag needs an open dewarped view. While it is closed the press leaves no trace, and
    // dewarp_release opens the view by itself.
    if (!m_unwrapped)
        return;
    m_dewarp_last_point = pos.toPoint();
    m_zoom_dragging = true;
    debug_log(QStringLiteral("[INFO] Plugin:: DEWARP mousePressEvent :: %1x%2")
                  .arg(m_dewarp_last_point.x())
                  .arg(m_dewarp_last_point.y()));
}

void Canvas::dewarp_move(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_unwrapped || !m_zoom_dragging)
        return;
    const QPoint p = event->position().toPoint();
    // Tells dewarp_release that this was a drag, so it does not also turn the view as a click
    // would.
    m_dewarp_moved = true;
    double dx = (p.x() - m_dewarp_last_point.x()) * -0.5;
    double dy = (p.y() - m_dewarp_last_point.y()) * -0.5;
    // The halvings add up as the field of view narrows: a 10 pixel move gives 5 degrees at 70, 2.5
    // at 40 and 1.25 at 25.
    for (const double limit : {50.0, 30.0, 15.0}) {
        if (m_dewarp_fov < limit) {
            dx *= 0.5;
            dy *= 0.5;
        }
    }
    m_dewarp_pan = float(wrap_dewarp_pan(m_dewarp_pan + dx));
    m_dewarp_tilt = float(clamp_dewarp_tilt(m_dewarp_tilt + dy));
    m_dewarp_last_point = p;
    update();
}

// Right button closes the view. A left click opens it at the clicked spot or, when already open,
// turns it towards the click, unless the press became a drag.
bool Canvas::dewarp_release(QMouseEvent *event)
{
    const QPointF pos = event->position();
    const double cx = m_picture_rect.width() * 0.5;
    const double cy = m_picture_rect.height() * 0.5;
    if (event->button() == Qt::RightButton && m_unwrapped) {
        debug_log("[INFO] Plugin::mouseReleaseEvent Unwrapp false");
        m_unwrapped = false;
        update();
        return true;
    }
    if (event->button() != Qt::LeftButton)
        return false;
    if (!m_unwrapped) {
        const double r = std::hypot(pos.x() - cx, pos.y() - cy);
        const double d = std::hypot(cx, cy);
        // Exactly at the centre there is no direction to compute and the division below would
        // fail, so the click is consumed without opening the view.
        if (r <= 0.000001 || d <= 0.000001)
            return true;
        // acos covers only half a turn, so the side of the centre picks the formula; 57.3 is
        // roughly the number of degrees in a radian. A click to the right gives about 0, below 90,
        // to the left 180 and above 270.
        const double a = std::acos((pos.y() - cy) / r) * 57.3;
        m_dewarp_pan = float(wrap_dewarp_pan(pos.x() - cx <= 0 ? a + 90 : 90 - a));
        // The tilt falls from 100 at the centre to its minimum at half the distance to a corner.
        // In a picture of 800x600 that distance is 500, so a click 125 pixels out gives 50.
        m_dewarp_tilt = float(clamp_dewarp_tilt(100 - r * 100 / (d * 0.5)));
        m_dewarp_fov = 70;
        m_unwrapped = true;
        update();
        return true;
    }
    if (!m_zoom_dragging)
        return false;
    if (m_dewarp_moved) {
        m_dewarp_moved = false;
        m_zoom_dragging = false;
        return true;
    }
    // The offset from the centre in percent of half the picture, with 0 for a picture without
    // size.
    const double x = cx != 0 ? (pos.x() - cx) * 100 / cx : 0;
    const double y = cy != 0 ? (pos.y() - cy) * 100 / cy : 0;
    // A click at 100 percent to the right turns by 45 degrees, by 22.5 below a field of view of 50
    // and by 11.25 below 30.
    double pan_step = x / 100 * 45;
    double tilt_step = y / 100 * 50;
    for (const double limit : {50.0, 30.0}) {
        if (m_dewarp_fov < limit) {
            pan_step *= 0.5;
            tilt_step *= 0.5;
        }
    }
    dewarp_log(QStringLiteral("center_x"), cx);
    dewarp_log(QStringLiteral("center_y"), cy);
    dewarp_log(QStringLiteral("event_position.x()"), pos.x());
    dewarp_log(QStringLiteral("event_position.y()"), pos.y());
    dewarp_log(QStringLiteral("X"), x);
    dewarp_log(QStringLiteral("Y"), y);
    dewarp_log(QStringLiteral("perc_X"), x / 100);
    dewarp_log(QStringLiteral("perc_Y"), y / 100);
    dewarp_log(QStringLiteral("start_change"), x / 100 * 45);
    dewarp_log(QStringLiteral("translate_change"), y / 100 * 50);
    dewarp_log(QStringLiteral("translate_change prorata"), tilt_step);
    dewarp_log(QStringLiteral("start"), m_dewarp_pan);
    dewarp_log(QStringLiteral("zoom"), m_dewarp_fov);
    dewarp_log(QStringLiteral("translate"), m_dewarp_tilt);
    m_dewarp_pan = float(wrap_dewarp_pan(m_dewarp_pan + pan_step));
    m_dewarp_tilt = float(clamp_dewarp_tilt(m_dewarp_tilt + tilt_step));
    dewarp_log(QStringLiteral("after start"), m_dewarp_pan);
    dewarp_log(QStringLiteral("after translate"), m_dewarp_tilt);
    update();
    m_zoom_dragging = false;
    return true;
}

void Canvas::dewarp_wheel(QWheelEvent *event)
{
    if (m_unwrapped && event->angleDelta().y() > 0 && !m_paused)
        m_dewarp_fov -= 5;
    else
        m_dewarp_fov += 5;
    // The limits keep the view usable; below 50, 30 and so on, drags and clicks also take finer
    // steps.
    m_dewarp_fov = std::clamp(m_dewarp_fov, 15.0f, 90.0f);
    update();
}

// ---------------------------------------------------------------------------------------------
// Shape highlight

bool Canvas::shape_highlight(const QPointF &pos, bool press)
{
    // A press on a zoomed picture is left to the zoom; without a press the shapes still react.
    if (m_shapes_text.isEmpty() || (press && m_zoom_active))
        return false;
    // The old path is kept for comparison, so pointer moves within the same shapes cause no
    // repaint.
    const QPainterPath before = m_shape_path;
    m_shape_path = QPainterPath();
    bool hit = false;
    for (ZTGraphicsItem *item : std::as_const(m_shape_items)) {
        if (!item || !item->graphics_item()->contains(pos))
            continue;
        hit = true;
        // Outlines of all the shapes under the point are collected together. An item of another
        // kind still counts as a hit but adds no outline.
        if (auto *polygon = dynamic_cast<ZTGraphicsPolygonItem *>(item))
            m_shape_path.addPolygon(polygon->polygon());
        else if (auto *rect = dynamic_cast<ZTGraphicsRectItem *>(item))
            m_shape_path.addRect(rect->rect());
        else if (auto *ellipse = dynamic_cast<ZTGraphicsEllipseItem *>(item))
            m_shape_path.addEllipse(ellipse->rect());
    }
    if (m_shape_path != before)
        update();
    return hit;
}
