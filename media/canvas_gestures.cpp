/*
 * Turns mouse, wheel and key events into camera commands or local zoom, and scales widget
 * positions to stream pixels on the way. A press records the point and may start m_hold_timer;
 * moves then grow an area or shift the target of a running move; the release sends the area, arms
 * a delayed click or stops the move. mousehold runs on the timer and passes speeds to
 * send_continuous_move, which lets a new request out when m_send_ready is set. The press resets
 * the gesture flags, so the later handlers rely on it having run.
 */
#include "media/canvas.h"

#include "core/debug_log.h"
#include "media/ztgraphicsitem.h"
#include "ptz/nativeptzinterface.h"
#include "ptz/ptzctrlweb.h"

#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// Pointer gestures of the tile: PTZ clicks, areas, holds, right clicks and wheel zoom through the
// native driver or, without a usable one, the device's PTZ page; the page's PTZ commands, the
// shape camera switch and the full-screen switch.

namespace {

constexpr int kNoPoint = -9999;
// One below kNoPoint, so it passes the test for kNoPoint - 1 or less in send_continuous_move and
// is told apart from real speeds and from the "nothing sent" mark.
constexpr int kStopSpeed = -10000;
// The hold timer changes pace: 250 ms before a press counts as a hold, 150 ms after a speed was
// sent, and 20 ms while a new speed waits for m_send_ready.
constexpr int kHoldStartMs = 250;
constexpr int kHoldSentMs = 150;
constexpr int kHoldWaitMs = 20;
// A click is held back this long, so that a double click arriving in time can still cancel it.
constexpr int kClickDelayMs = 150;
constexpr int kWheelLockMs = 500;
constexpr int kDoubleClickDebounceMs = 500;

QString shortest(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

bool Canvas::outside_aspect_picture(const QPointF &point) const
{
    if (!m_aspect_ratio)
        return false;
    // The bars around the picture are taken as equal on opposite sides, so an 800 wide widget with
    // the picture at x 80 leaves 640 usable pixels. When the aspect ratio is not kept, the picture
    // fills the widget and no point is outside.
    const QRectF test(m_picture_rect.x(), m_picture_rect.y(), width() - 2 * m_picture_rect.x(),
                      height() - 2 * m_picture_rect.y());
    return !test.contains(point);
}

bool Canvas::in_centre_circle(const QPoint &point) const
{
    return m_centre_item && m_centre_item->contains(QPointF(point));
}

PtzCtrlWeb *Canvas::page_ptz()
{
    // Created on first use, so a tile driven by the native driver alone does not build the page
    // object.
    if (!m_ptz_ctrl_web) {
        m_ptz_ctrl_web = new PtzCtrlWeb;
        // The tile owns it: it goes with the tile.
        m_ptz_ctrl_web->setParent(this);
        connect(m_ptz_ctrl_web, &PtzCtrlWeb::security_stop, this,
                &Canvas::ztptz_request_security_stop);
    }
    return m_ptz_ctrl_web;
}

void Canvas::ztptz_request_security_stop()
{
    if (page_ptz()->post_continuous(m_event_url, false, 0, 0, m_codec_width, m_codec_height,
                                    m_session_key) > 0)
        m_last_sent_target = QPoint(0, 0);
}

// ---------------------------------------------------------------------------------------------
// Press, move, release

void Canvas::mousePressEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    // A press is ignored before the first picture, during an error, in the bars, and while the
    // hold timer runs, so a second button cannot restart a hold in progress.
    if (!m_first_frame_shown || m_hold_timer->isActive() || m_error_shown ||
        outside_aspect_picture(pos))
        return;
    m_left_widget = false;
    m_synthetic_release = false;
    m_double_click_release = false;

    if (event->button() == Qt::LeftButton) {
        m_press_point = pos;
        if (m_ptz_mode) {
            m_area_started = true;
            m_continuous_move = false;
            if (m_event_types.contains(QStringLiteral("holdclic"))) {
                // leaveEvent points this same timer at mousehold_Stop as a single shot. The old
                // connections are cut and the repeat mode restored, otherwise a new hold would
                // stop itself.
                disconnect(m_hold_timer, &QTimer::timeout, this, nullptr);
                connect(m_hold_timer, &QTimer::timeout, this, &Canvas::mousehold,
                        Qt::UniqueConnection);
                m_hold_timer->setSingleShot(false);
                m_hold_timer->setInterval(kHoldStartMs);
                m_hold_timer->start();
                m_continuous_target = QPoint(int(pos.x()), int(pos.y()));
                // A hold that begins inside the centre circle aims at the exact middle of the
                // widget, which mousehold turns into a speed of zero or next to it.
                if (has_usable_native_ptz() && in_centre_circle(m_continuous_target))
                    m_continuous_target = QPoint(int(width() * 0.5), int(height() * 0.5));
            }
        }
        if (m_dewarp360)
            dewarp_press(pos);
        // Shapes come before the digital zoom: zoom_press is not even tried when the press landed
        // on a shape.
        const bool on_shape = shape_highlight(pos, true);
        if (!on_shape && zoom_press(pos)) {
            event->accept();
            return;
        }
        update();
        return;
    }
    if (event->button() == Qt::RightButton) {
        if (m_ptz_mode && !m_paused) {
            if (has_usable_native_ptz()) {
                operator_ptz_request();
                m_ptz_driver->do_PTZ(QStringLiteral("right_clic"), false, 0, 0, 0, m_codec_width,
                                     m_codec_height, get_ptz_channel(), -1, -1);
            } else if (m_event_types.contains(QStringLiteral("rightclic"))) {
                log_info(QStringLiteral("PtzCtrlWeb :: postRightClic"));
                page_ptz()->post_rightclic(m_event_url, m_codec_width, m_codec_height,
                                           m_session_key);
            }
        }
        if (m_zoom && right_press_zoom(pos)) {
            update();
            return;
        }
        update();
    }
    QWidget::mousePressEvent(event);
}

void Canvas::update_area_rect(const QPointF &point)
{
    const int left = int(std::min(m_press_point.x(), point.x()));
    const int top = int(std::min(m_press_point.y(), point.y()));
    int w = int(std::abs(point.x() - m_press_point.x()));
    int h = int(std::abs(point.y() - m_press_point.y()));
    // Sides of 1 to 9 pixels are widened to 10, while a side of 0 stays 0. A press at (100, 50)
    // dragged to (60, 57) gives left 60, top 50, width 40 and height 10. The rectangle is then cut
    // off at the widget's edges.
    if (w >= 1 && w <= 9)
        w = 10;
    if (h >= 1 && h <= 9)
        h = 10;
    QRect r(std::max(0, left), std::max(0, top), w, h);
    if (r.x() + r.width() > width())
        r.setWidth(width() - r.x());
    if (r.y() + r.height() > height())
        r.setHeight(height() - r.y());
    m_ptz_area_rect = r;
}

void Canvas::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (!m_first_frame_shown || m_error_shown || m_synthetic_release)
        return;
    // A rubber band, a magnifier or a zoom pan already under way keeps following the pointer
    // outside the picture and the widget; other moves are dropped there.
    const bool dragging = m_rubber_band_active || m_selected_magnifier >= 0 ||
                          (m_zoom_active && m_zoom_dragging);
    if (!rect().contains(pos.toPoint()) && !dragging)
        return;
    if (!dragging && outside_aspect_picture(pos))
        return;
    if (m_dewarp360) {
        dewarp_move(event);
        return;
    }
    if (m_pan_start) {
        if (pan_threshold(pos))
            return;
    } else if (magnifier_drag(pos)) {
        return;
    } else if (m_rubber_band_active) {
        rubber_band_follow(pos);
        return;
    }

    const bool hold_runs = m_hold_timer->isActive();
    const bool holdclic = m_event_types.contains(QStringLiteral("holdclic"));
    // During a native continuous move the pointer merely updates the target. The command itself
    // goes out on the next hold timer tick, so fast mouse moves do not flood the driver.
    if (m_ptz_adaptative_vector && m_native_continuous && holdclic && hold_runs &&
        has_usable_native_ptz()) {
        m_continuous_target = QPoint(int(pos.x()), int(pos.y()));
        if (m_continuous_target.x() > width() || m_continuous_target.y() > height() ||
            m_continuous_target.x() < 0 || m_continuous_target.y() < 0) {
            QEvent leave(QEvent::Leave);
            // The leave handler sends the stop if m_continuous_move is still set, so the flags
            // have to be cleared after the event, not before it.
            QCoreApplication::sendEvent(this, &leave);
            m_area_started = false;
            m_continuous_move = false;
        } else if (in_centre_circle(m_continuous_target)) {
            m_continuous_target = QPoint(width() / 2, height() / 2);
        }
        return;
    }

    if (!stream_size_known() || width() < 1 || height() < 1) {
        shape_highlight(pos, false);
        return;
    }
    // Factors from widget to stream pixels: a 1920 wide stream in a 960 wide widget gives 2, so a
    // 10 pixel area counts as 20.
    const double fx = double(m_codec_width) / width();
    const double fy = double(m_codec_height) / height();
    const int aw = int(m_ptz_area_rect.width() * fx);
    const int ah = int(m_ptz_area_rect.height() * fy);
    // Once the area exceeds 5 stream pixels in both directions the gesture is an area, not a hold,
    // and the timer must stop before it turns into a camera move. The rectangle tested is the one
    // left by the previous move event.
    if (hold_runs && m_area_started && aw > 5 && ah > 5) {
        m_hold_timer->stop();
        log_info(QStringLiteral("Plugin::Timer Hold stop"));
    }
    if ((event->buttons() & Qt::LeftButton) && m_ptz_mode && !m_continuous_move &&
        m_event_types.contains(QStringLiteral("area"))) {
        if (!m_hold_timer->isActive() && m_area_started && aw < 5 && ah < 5 &&
            m_area_drag) {
            // An area still this small with no hold running is ended by a release made here.
            // m_synthetic_release is set after sending it, since mouseReleaseEvent returns early
            // when the flag is on; from then on moves and the real release are ignored until the
            // next press.
            QMouseEvent release(QEvent::MouseButtonRelease, pos, event->globalPosition(),
                                Qt::LeftButton, Qt::NoButton, event->modifiers());
            QCoreApplication::sendEvent(this, &release);
            m_synthetic_release = true;
            return;
        }
        // A hold that started in the centre circle does not grow an area as long as its timer
        // runs.
        if (m_hold_timer->isActive() && in_centre_circle(m_continuous_target))
            return;
        m_area_started = true;
        m_area_drag = true;
        update_area_rect(pos);
        update();
        return;
    }
    if (!m_ptz_mode && m_zoom && m_zoom_active) {
        if (m_zoom_dragging)
            zoom_pan(pos);
        return;
    }
    shape_highlight(pos, false);
}

void Canvas::mouseReleaseEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (!m_first_frame_shown || m_error_shown || m_synthetic_release)
        return;
    if (!rect().contains(pos.toPoint()) && !m_rubber_band_active)
        return;
    // The rubber band is closed before the test for the bars, so letting go outside the picture
    // still ends it.
    if (m_rubber_band_active)
        end_rubber_band();
    if (outside_aspect_picture(pos))
        return;
    if (m_dewarp360 && dewarp_release(event))
        return;
    const bool left = event->button() == Qt::LeftButton;

    // A running timer with m_continuous_move set means the camera is moving and needs a stop.
    // Without that flag the button came up before the first tick, so the timer is just stopped and
    // the release goes on as a click or an area.
    if (left && m_hold_timer->isActive()) {
        if (m_continuous_move) {
            stop_continuous_move(QStringLiteral("mouseRelease"));
            update();
            return;
        }
        m_hold_timer->stop();
    }

    if (left)
        zoom_release();

    // Letting go of a magnifier uses up the release, so no click or area is sent to the camera.
    if (left && m_selected_magnifier >= 0) {
        m_selected_magnifier = -1;
    } else if (left) {
        if (m_area_drag && m_ptz_mode && !m_continuous_move) {
            QRect area;
            const int W = m_codec_width;
            const int H = m_codec_height;
            const QRect &r = m_ptz_area_rect;
            // The bars are taken off before scaling. With a 1920x1080 stream, an 800x600 widget
            // and the picture at (0, 75), both factors are 2.4, and an area (100, 175, 200, 100)
            // becomes (240, 240, 480, 240).
            if (m_aspect_ratio) {
                const int dw = width() - 2 * m_picture_rect.x();
                const int dh = height() - 2 * m_picture_rect.y();
                if (dw > 0 && dh > 0) {
                    const double sx = double(W) / dw;
                    const double sy = double(H) / dh;
                    area = QRect(int(sx * (r.x() - m_picture_rect.x())),
                                 int(sy * (r.y() - m_picture_rect.y())), int(sx * r.width()),
                                 int(sy * r.height()));
                }
            } else if (width() > 0 && height() > 0) {
                const double sx = double(W) / width();
                const double sy = double(H) / height();
                area = QRect(int(sx * r.x()), int(sy * r.y()), int(sx * r.width()),
                             int(sy * r.height()));
            }
            if (stream_size_known() && (area.width() > 4 || area.height() > 4)) {
                if (has_usable_native_ptz()) {
                    double z;
                    // A side can be 0 because one side above 4 is enough to get here. The zoom is
                    // then taken from the other side, which avoids a division by zero.
                    if (area.width() == 0)
                        z = double(H) / area.height();
                    else if (area.height() == 0)
                        z = double(W) / area.width();
                    else
                        z = std::min(double(W) / area.width(), double(H) / area.height());
                    // Hanwha and Hikvision box the area from its top-left corner, the
                    // others zoom on its centre.
                    const QString driver = m_ptz_driver_name.toUpper();
                    const bool top_left = driver.contains(QStringLiteral("HANWHA")) ||
                                          driver.contains(QStringLiteral("HIK"));
                    const double px = top_left ? area.x() : area.x() + area.width() / 2.0;
                    const double py = top_left ? area.y() : area.y() + area.height() / 2.0;
                    operator_ptz_request();
                    m_ptz_driver->do_PTZ(QStringLiteral("area"), false, float(px), float(py),
                                         float(int(100 * z)), W, H, get_ptz_channel(),
                                         area.width(), area.height());
                } else {
                    page_ptz()->post_area(m_event_url, area, W, H, m_session_key);
                }
            } else if (!m_area_started && !m_double_click_release) {
                m_press_point = pos;
                if (!m_click_timer) {
                    m_click_timer = new QTimer(this);
                    m_click_timer->setSingleShot(true);
                    connect(m_click_timer, &QTimer::timeout, this,
                            &Canvas::mouse_release_post_event);
                }
                m_click_timer->start(kClickDelayMs);
            }
            m_ptz_area_rect = QRect();
            m_area_drag = false;
            m_area_started = false;
        } else if (!m_area_drag && m_ptz_mode && !m_continuous_move) {
            // The release that trails a double click arms nothing. For others the release point
            // replaces the press point, because mouse_release_post_event reads m_press_point when
            // the delay is over; a second click within the delay restarts the same timer.
            if (!m_double_click_release) {
                m_press_point = pos;
                if (!m_click_timer) {
                    m_click_timer = new QTimer(this);
                    m_click_timer->setSingleShot(true);
                    connect(m_click_timer, &QTimer::timeout, this,
                            &Canvas::mouse_release_post_event);
                }
                m_click_timer->start(kClickDelayMs);
            }
        } else if (m_zoom_active && m_zoom_dragging) {
            m_zoom_dragging = false;
        }

        // When shapes overlap, the last match in the list decides the camera. An id of -1 means
        // that no shape was hit, and nothing is emitted.
        if (!m_shapes_text.isEmpty() && !m_zoom_active) {
            m_shape_path = QPainterPath();
            int camera = -1;
            for (ZTGraphicsItem *item : std::as_const(m_shape_items)) {
                if (item && item->graphics_item()->contains(pos))
                    camera = item->camera_id();
            }
            if (camera != -1) {
                emit change_camera_id(m_video_id, camera);
                log_info(QStringLiteral("Plugin::mouse release event :: send id %1").arg(camera));
            }
        }
        m_double_click_release = false;
    }
    m_continuous_move = false;
    update();
}

void Canvas::mouse_release_post_event()
{
    const int W = m_codec_width;
    const int H = m_codec_height;
    // If the stream size is still unknown or the widget has no area, no click is sent, but the
    // cleanup at the end runs all the same.
    if (stream_size_known() && width() > 0 && height() > 0) {
        double sx;
        double sy;
        const int dw = width() - 2 * m_picture_rect.x();
        const int dh = height() - 2 * m_picture_rect.y();
        if (m_aspect_ratio && dw > 0 && dh > 0) {
            sx = (m_press_point.x() - m_picture_rect.x()) * W / dw;
            sy = (m_press_point.y() - m_picture_rect.y()) * H / dh;
        } else {
            sx = double(W) / width() * m_press_point.x();
            sy = double(H) / height() * m_press_point.y();
        }
        if (has_usable_native_ptz()) {
            log_info(QStringLiteral(
                         "mouse release post event :: ptz ctrl native : post clic %1, %2")
                         .arg(shortest(sx), shortest(sy)));
            operator_ptz_request();
            m_ptz_driver->do_PTZ(QStringLiteral("clic"), false, float(sx), float(sy), 0, W, H,
                                 get_ptz_channel(), -1, -1);
        } else {
            log_info(QStringLiteral("mouse release post event :: ptz ctrl web : post clic"));
            page_ptz()->post_clic(m_event_url, sx, sy, W, H, m_session_key);
        }
    }
    m_area_started = false;
    if (m_click_timer) {
        // This slot is called by the timer's own signal, so the timer may not be deleted on the
        // spot. Clearing the pointer makes the next click create a new one.
        m_click_timer->deleteLater();
        m_click_timer = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Continuous moves

void Canvas::mousehold()
{
    // The first tick decides that the press is a hold: the area is dropped, and the release will
    // stop the move instead of sending a click.
    m_area_started = false;
    m_continuous_move = true;
    m_ptz_area_rect = QRect();
    if (!stream_size_known() || width() < 1 || height() < 1)
        return;
    const int W = m_codec_width;
    const int H = m_codec_height;
    const double sx = double(m_continuous_target.x()) * W / width();
    const double sy = double(m_continuous_target.y()) * H / height();

    if (has_usable_native_ptz()) {
        m_native_continuous = true;
        // A target negative in both coordinates, such as the kNoPoint mark, asks for a stop rather
        // than a direction.
        if (m_continuous_target.x() < 0 && m_continuous_target.y() < 0) {
            m_continuous_move = false;
            send_continuous_move(kStopSpeed, kStopSpeed);
            return;
        }
        if (m_continuous_target == m_last_sent_target)
            return;
        // Both speeds are percentages of the shorter stream side, measured from the middle, with
        // up positive. In 1920x1080, (1500, 270) gives pan 540 * 100 / 1080 = 50 and tilt 25; at
        // the right edge pan reaches 89.
        const double side = std::min(W, H);
        // Rounds to whole percent, but anything between 0 and 5 becomes 1, and likewise -1 on the
        // other side. Near the middle the camera creeps instead of jumping or standing still; an
        // exact 0 stays 0.
        auto percent = [](double v) {
            int p = int(std::round(v));
            if (v > -5 && v < 0)
                p = -1;
            else if (v > 0 && v < 5)
                p = 1;
            return p;
        };
        const int pan = percent((sx - W / 2) * 100 / side);
        const int tilt = percent(-((sy - H / 2) * 100 / side));
        send_continuous_move(pan, tilt);
        update();
        return;
    }
    if (m_continuous_target == m_last_sent_target)
        return;
    // The target is remembered when the post returns more than 0, so after another result the next
    // tick tries the same target again.
    if (page_ptz()->post_continuous(m_event_url, true, sx, sy, W, H, m_session_key) > 0)
        m_last_sent_target = m_continuous_target;
}

void Canvas::send_continuous_move(int pan, int tilt)
{
    if (!has_usable_native_ptz())
        return;
    // The stop does not wait for m_send_ready. It clears the timer, the wait counter and the
    // remembered target and speeds first, so the next hold starts fresh and is not taken for a
    // repeat.
    if (pan <= kNoPoint - 1 && tilt <= kNoPoint - 1) {
        m_send_ready = true;
        m_wait_counter = 0;
        m_hold_timer->stop();
        m_last_sent_target = QPoint(kNoPoint, kNoPoint);
        m_last_sent_speeds = QPoint(kNoPoint, kNoPoint);
        m_native_continuous = false;
        m_ptz_driver->do_PTZ(QStringLiteral("ContinuousMove"), false, 0, 0, 0, m_codec_width,
                             m_codec_height, get_ptz_channel(), -1, -1);
        return;
    }
    if (m_send_ready) {
        // Two targets can round to the same speeds; sending them again would change nothing, so
        // the gate stays open for a real change.
        if (QPoint(pan, tilt) == m_last_sent_speeds)
            return;
        // The target is recorded when its speeds are accepted. While the gate is closed it stays
        // unrecorded, so mousehold comes back with it on later ticks.
        m_last_sent_target = m_continuous_target;
        m_send_ready = false;
        m_last_sent_speeds = QPoint(pan, tilt);
        if (m_hold_timer->isActive()) {
            operator_ptz_request();
            m_ptz_driver->do_PTZ(QStringLiteral("ContinuousMove"), false, float(pan), float(tilt),
                                 0, m_codec_width, m_codec_height, get_ptz_channel(), -1, -1);
            m_hold_timer->setInterval(kHoldSentMs);
        }
        return;
    }
    if (m_hold_timer->isActive())
        m_hold_timer->setInterval(kHoldWaitMs);
    // If nothing else reopens the gate, the 51st waiting tick does, which at 20 ms each is about
    // one second. A request that gets no answer therefore cannot block the hold for good.
    if (++m_wait_counter > 50) {
        m_wait_counter = 0;
        m_send_ready = true;
    }
}

void Canvas::stop_continuous_move(const QString &reason)
{
    const bool retry = reason.startsWith(QLatin1String("retry"));
    // A retry schedules two more retries, so the count is what ends the chain: it starts at 0 with
    // the real stop, ten retries may run, and the remaining timers return here without sending.
    if (retry && m_retry_count > 9)
        return;
    m_retry_count = retry ? m_retry_count + 1 : 0;

    // Local state is cleared before the command goes out, so no hold tick can find an old target
    // and start the move again.
    m_hold_timer->stop();
    m_area_started = false;
    m_continuous_move = false;
    m_ptz_area_rect = QRect();
    m_continuous_target = QPoint(kNoPoint, kNoPoint);
    m_last_sent_target = QPoint(kNoPoint, kNoPoint);
    m_last_sent_speeds = QPoint(kNoPoint, kNoPoint);
    m_native_continuous = false;
    m_send_ready = true;
    m_wait_counter = 0;

    // The repetitions are this stop's follow-up: a failed one starts no zero-move of its own.
    if (!retry) {
        m_ptz_backoff.reset();
        m_ptz_backoff.exhaust();
    }
    if (has_usable_native_ptz())
        m_ptz_driver->do_PTZ(QStringLiteral("ContinuousMove"), false, 0, 0, 0, m_codec_width,
                             m_codec_height, get_ptz_channel(), -1, -1);
    else
        page_ptz()->post_continuous(m_event_url, false, 0, 0, m_codec_width, m_codec_height,
                                    m_session_key);

    // The stop is repeated in case a move was still on its way; the tile is the context so a
    // retry never outlives it.
    QTimer::singleShot(150, this, [this] { stop_continuous_move(QStringLiteral("retry150ms")); });
    QTimer::singleShot(400, this, [this] { stop_continuous_move(QStringLiteral("retry400ms")); });
}

// Ends a running hold when the pointer leaves, since the release may never reach this widget. A
// native move is stopped through the timer after 150 ms; the page gets its stop request
// immediately.
void Canvas::leaveEvent(QEvent *event)
{
    m_left_widget = true;
    if (m_hold_timer->isActive()) {
        m_hold_timer->stop();
        if (m_continuous_move) {
            if (has_usable_native_ptz()) {
                m_hold_timer->setSingleShot(true);
                // The timer changes its slot from mousehold to mousehold_Stop. With both
                // connected, the one remaining tick would also run the move handler.
                disconnect(m_hold_timer, &QTimer::timeout, this, &Canvas::mousehold);
                connect(m_hold_timer, &QTimer::timeout, this, &Canvas::mousehold_Stop,
                        Qt::UniqueConnection);
                m_hold_timer->start(kHoldSentMs);
            } else if (page_ptz()->post_continuous(m_event_url, false, 0, 0, m_codec_width,
                                                   m_codec_height, m_session_key) > 0) {
                m_last_sent_target = QPoint(0, 0);
            }
        }
    }
    // A leave event carries no position, so the global cursor position is mapped back into the
    // widget to keep the rubber band under the pointer.
    if (m_rubber_band_active)
        rubber_band_follow(mapFromGlobal(QCursor::pos()));
    QWidget::leaveEvent(event);
}

void Canvas::mousehold_Stop()
{
    log_info(QStringLiteral("MOUSE HOLD STOP"));
    m_area_started = false;
    m_continuous_move = false;
    m_ptz_area_rect = QRect();
    // For the page the stop was already posted in leaveEvent, so just the native driver is served
    // here.
    if (has_usable_native_ptz())
        send_continuous_move(kStopSpeed, kStopSpeed);
    update();
}

// ---------------------------------------------------------------------------------------------
// Security stops after failed requests

void Canvas::onvif_request_security()
{
    // The zero move is skipped while a hold or the wheel lock is running, so it cannot cut into a
    // move the user is making. A remembered target that is not negative blocks it too, unlike in
    // onvif_request_security_stop.
    if (!m_hold_timer || !m_wheel_timer || m_hold_timer->isActive() ||
        m_wheel_timer->isActive() || m_last_sent_target.x() >= 0 ||
        m_last_sent_target.y() >= 0 || !has_usable_native_ptz())
        return;
    m_send_ready = false;
    m_ptz_driver->do_PTZ(QStringLiteral("PanTilt_ContinuousMove"), false, 0, 0, 0, m_codec_width,
                         m_codec_height, get_ptz_channel(), -1, -1);
    m_last_sent_target = QPoint(kNoPoint, kNoPoint);
    m_native_continuous = false;
}

void Canvas::onvif_request_security_stop()
{
    if (!m_hold_timer || !m_wheel_timer || m_hold_timer->isActive() ||
        m_wheel_timer->isActive() || !has_usable_native_ptz())
        return;
    log_info(QStringLiteral("send security stop"));
    m_ptz_driver->do_PTZ(QStringLiteral("STOP_PanTilt_ContinuousMove"), false, 0, 0, 0,
                         m_codec_width, m_codec_height, get_ptz_channel(), -1, -1);
    // Closes the gate: send_continuous_move counts waiting ticks and setWheelOn keeps polling
    // until m_send_ready is set again.
    m_send_ready = false;
    m_last_sent_target = QPoint(kNoPoint, kNoPoint);
    m_native_continuous = false;
}

// ---------------------------------------------------------------------------------------------
// Wheel

void Canvas::wheelEvent(QWheelEvent *event)
{
    if (outside_aspect_picture(event->position()) || !m_first_frame_shown || m_error_shown)
        return;
    if (m_dewarp360)
        dewarp_wheel(event);
    if (!m_dewarp360 && m_ptz_mode && m_event_types.contains(QStringLiteral("zoom")) &&
        m_wheel_enabled) {
        // One wheel step locks camera zoom for at least 500 ms, because a wheel delivers many
        // events in a row and each would be a request.
        m_wheel_enabled = false;
        m_wheel_timer->stop();
        connect(m_wheel_timer, &QTimer::timeout, this, &Canvas::setWheelOn,
                Qt::UniqueConnection);
        m_wheel_timer->setSingleShot(true);
        m_wheel_timer->start(kWheelLockMs);
        const bool zoom_in = event->angleDelta().y() > 0 && !m_paused;
        if (has_usable_native_ptz()) {
            const double z = zoom_in ? m_zoom_speed * 100 : -(m_zoom_speed * 100);
            operator_ptz_request();
            m_ptz_driver->do_PTZ(QStringLiteral("ContinuousMove"), true, 0, 0, float(z),
                                 m_codec_width, m_codec_height, get_ptz_channel(), -1, -1);
            // A native zoom runs until it is stopped, so the stop follows after 750 ms, later than
            // the 500 ms lock. If a further wheel step has restarted the lock by then, this stop
            // is skipped and the one belonging to that step does the work.
            QTimer::singleShot(750, this, &Canvas::onvif_request_security_stop);
        } else {
            page_ptz()->post_zoom(m_event_url, zoom_in ? QStringLiteral("1") : QStringLiteral("0"),
                                  zoom_in ? QStringLiteral("0") : QStringLiteral("1"),
                                  m_codec_width, m_codec_height, m_session_key);
        }
    }
    if (zoom_gestures_allowed() && event->angleDelta().y() != 0) {
        // The wheel acts on the magnifier under the pointer if there is one, and on the whole
        // picture otherwise.
        const int index = magnifier_at(event->position());
        if (index >= 0)
            magnifier_wheel(event, index);
        else
            zoom_wheel(event);
    }
    event->accept();
}

void Canvas::setWheelOn()
{
    if (!m_wheel_timer)
        return;
    // The native driver handles one request at a time, so the wheel stays locked and the state is
    // polled again every 25 ms. The page has no such gate and is released at once.
    if (!has_usable_native_ptz() || m_send_ready) {
        m_wheel_enabled = true;
        m_wheel_timer->stop();
        return;
    }
    log_info(QStringLiteral("wheelEvent :: Previous request not finished"));
    m_wheel_timer->setSingleShot(true);
    m_wheel_timer->start(25);
}

// ---------------------------------------------------------------------------------------------
// The page's PTZ commands

void Canvas::pluginptz(QString action, QString type, QString sensibility)
{
    if (!has_usable_native_ptz())
        return;
    log_info(QStringLiteral("pluginptz : %1 / %2 / %3").arg(action, type, sensibility));
    if (action.isEmpty() || type.isEmpty())
        return;
    const int W = m_codec_width;
    const int H = m_codec_height;
    // An action naming a zoom goes to the driver under its own name. Other actions must be a comma
    // list of speeds, and one without a comma is ignored.
    if (action.contains(QStringLiteral("zoom"))) {
        operator_ptz_request();
        m_ptz_driver->do_PTZ(action, true, 0, 0, 0, W, H, get_ptz_channel(), -1, -1);
        return;
    }
    if (!action.contains(QLatin1Char(',')))
        return;
    const QStringList parts = action.split(QLatin1Char(','));
    double x = 0;
    double y = 0;
    double z = 0;
    // "0.5,0,0" gives x 0.5 and zeros for the rest. With fewer than three parts all speeds stay 0,
    // and a part that is not a number also counts as 0.
    if (parts.size() >= 3) {
        x = parts.at(0).toDouble();
        y = parts.at(1).toDouble();
        z = parts.at(2).toDouble();
    }
    log_info(QStringLiteral("pluginptz :: ContinuousMove :: %1 / %2 / %3")
                 .arg(shortest(x), shortest(y), shortest(z)));
    const bool zoom_only = x == 0 && y == 0 && z != 0;
    operator_ptz_request();
    m_ptz_driver->do_PTZ(QStringLiteral("ContinuousMove"), zoom_only, float(x), float(y),
                         float(z), W, H, get_ptz_channel(), -1, -1);
    // A relative command is a continuous move cut off after 750 ms. A further command restarts the
    // timer, so repeated presses move on without a stop in between.
    if (type.contains(QStringLiteral("relative")) &&
        !m_ptz_driver->capabilities().contains(QStringLiteral("opticszoom"))) {
        // The stop timer is the tile's own, so it goes with the tile.
        if (!m_relative_stop_timer) {
            m_relative_stop_timer = new QTimer(this);
            m_relative_stop_timer->setSingleShot(true);
            connect(m_relative_stop_timer, &QTimer::timeout, this,
                    &Canvas::onvif_request_security_stop);
        }
        m_relative_stop_timer->start(750);
    }
}

// ---------------------------------------------------------------------------------------------
// Double click: full screen and the camera strip

void Canvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_error_shown)
        return;
    // The clock is not valid before the first double click, so that one always passes. An ignored
    // double click does not restart it, so the 500 ms count from the last accepted one.
    if (m_double_click_timer.isValid() &&
        m_double_click_timer.elapsed() < kDoubleClickDebounceMs) {
        log_info(QStringLiteral("mouse double click ignored (debounce %1ms)")
                     .arg(m_double_click_timer.elapsed()));
        // Ignored as a double click, it is still no pair of PTZ clicks: the first half's click
        // is cancelled and the trailing release arms none.
        cancel_pending_click(event);
        event->accept();
        return;
    }
    m_double_click_timer.restart();
    const QPointF pos = event->position();
    if (outside_aspect_picture(pos))
        return;
    int value = -1;
    switch (event->button()) {
    case Qt::LeftButton: value = 0; break;
    case Qt::RightButton: value = 1; break;
    case Qt::MiddleButton: value = 2; break;
    default: break;
    }
    // The page hears of the double click even before the first picture or when shapes are shown;
    // the local reactions below are skipped in those cases. Buttons are numbered 0 left, 1 right,
    // 2 middle, and -1 for others.
    emit send_clic_event(QStringLiteral("double_clic"), int(std::round(pos.x())),
                         int(std::round(pos.y())), value);

    if (!m_first_frame_shown || !m_shapes_text.isEmpty())
        return;
    cancel_pending_click(event);
    log_info(QStringLiteral("mouse double click event"));
    if (event->button() == Qt::RightButton) {
        const int index = magnifier_at(pos);
        if (index >= 0) {
            remove_magnifier(index);
            update();
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // In PTZ mode clicks steer the camera, so full screen is left to double clicks in the centre
    // circle, and then just with a usable native driver.
    const bool native = has_usable_native_ptz();
    if (m_ptz_mode && !native)
        return;
    if (m_ptz_mode && !in_centre_circle(pos.toPoint()))
        return;

    if (!m_bandeau && m_fullscreen_enable && !m_fullscreen && !m_dewarp360) {
        log_info(QStringLiteral("mouse double click event :: show fullscreen"));
        // The flag is set before the window changes, because picture_rect reads it to decide
        // whether a small picture is scaled up.
        m_fullscreen = true;
        showFullScreen();
        emit entered_fullscreen();
        reset_zoom();
        update();
        event->accept();
    } else if (!m_bandeau && m_fullscreen_enable && m_fullscreen) {
        log_info(QStringLiteral("mouse double click event :: show normal display"));
        // With m_shadow set the tile emits the signal but changes neither its flag nor its window,
        // leaving the switch to whoever receives it.
        if (m_shadow) {
            emit exited_fullscreen();
        } else {
            m_fullscreen = false;
            showNormal();
            emit exited_fullscreen();
            reset_zoom();
            update();
        }
        event->accept();
    } else if (m_bandeau) {
        emit emitBandeau(m_plugin_id);
    }
}

// Drops the click armed by the first half of a double click, so the camera does not move as well.
// It uses the same conditions as the double click handler: without a picture, or with shapes
// shown, the click is left alone.
void Canvas::cancel_pending_click(QMouseEvent *event)
{
    if (!m_first_frame_shown || !m_shapes_text.isEmpty())
        return;
    if (m_click_timer && m_click_timer->isActive()) {
        m_click_timer->stop();
        // Unlike in mouse_release_post_event, the timer is not in the middle of its own signal
        // here, so it can be deleted directly.
        delete m_click_timer;
        m_click_timer = nullptr;
    }
    // Qt follows the double click with a release: that one must not arm the click again.
    m_double_click_release = event->button() == Qt::LeftButton;
}

// ---------------------------------------------------------------------------------------------
// Keys reach the tile's sibling widgets as well

bool Canvas::event(QEvent *event)
{
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        parentWidget()) {
        const QObjectList siblings = parentWidget()->children();
        for (QObject *child : siblings) {
            // Other tiles are left out because each would run this same code and send the key
            // back, without end. This tile is left out too, since it handles the event itself
            // afterwards.
            if (child != this && !qobject_cast<Canvas *>(child))
                QCoreApplication::sendEvent(child, event);
        }
    }
    return QWidget::event(event);
}
