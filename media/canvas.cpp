/*
 * Paints one video tile and controls the thread that feeds it. setStream_start(true) arms a start,
 * which the next paint or force_start_stream() carries out through recreate_stream(): that keeps
 * the running thread, waits for it to go, or calls start_video_stream(). Pictures and buffers come
 * back through a CanvasFrameGate shared with the thread, and the tile detaches it whenever it lets
 * a thread go, after asking that thread to stop. A count in Http_singleton tracks live tiles and
 * decides in paintEvent() whether a kiosk may start another.
 */
#include "media/canvas.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "core/shape.h"
#include "media/canvas_framegate.h"
#include "media/frame.h"
#include "media/new_display_thread.h"
#include "media/ztgraphicsitem.h"
#include "media/ztscaler.h"
#include "platform/precise_wait.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace {

// In the 100 ns ticks of now_ticks(), so about 1.1 s.
constexpr qint64 kRateWindowTicks = 11009999;
// With kKioskRetryMs this gives a tile over the limit about four seconds for another one to leave.
constexpr int kKioskRetries = 4;
constexpr int kKioskRetryMs = 1000;
constexpr int kResizeSettleMs = 150;
constexpr int kPtzMessageMs = 3000;

} // namespace

DisplayInterface::~DisplayInterface() = default;

// ---------------------------------------------------------------------------------------------
// Logging

QString Canvas::log_prefix(const char *level) const
{
    // Both values go into one arg() call, so a "%1" inside the plugin id is not taken for a
    // placeholder.
    return QStringLiteral("[%1] Plugin [%2] :: ").arg(QLatin1String(level), m_plugin_id);
}

void Canvas::log_info(const QString &text) const
{
    debug_log(log_prefix("INFO") + text);
}

void Canvas::log_warn(const QString &text) const
{
    debug_log(log_prefix("WARN") + text);
}

void Canvas::log_error(const QString &text) const
{
    debug_log(log_prefix("ERROR") + text);
}

// One tick is 100 ns: a second is 10,000,000 ticks and ten ticks are a microsecond. The clock is
// monotonic, so setting the system time does not disturb the differences taken from it.
qint64 Canvas::now_ticks()
{
    return platform::monotonic_now_ns() / 100;
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction

Canvas::Canvas(QWidget *parent) : QWidget(parent), m_parent(parent)
{
    log_info(QStringLiteral("Construct"));
    m_hold_timer = new QTimer(this);
    m_wheel_timer = new QTimer(this);
    m_resize_timer = new QTimer(this);
    m_resize_timer->setSingleShot(true);
    connect(m_resize_timer, &QTimer::timeout, this, &Canvas::resizeDone);
    // A tile counts from its construction, before it has a stream.
    join_live_count();
    setStyleSheet(QStringLiteral("background-color: black;"));
}

// The order matters: the stream is told to stop first, then the timers and the PTZ driver go, then
// the thread is let go and the calls still queued for the tile are run. The shapes and scaler are
// freed after that, when no queued call is left to run.
Canvas::~Canvas()
{
    log_info(QStringLiteral("Destroy"));
    // Set before set_ending(), which would otherwise repaint a widget that is being destroyed.
    m_destroying = true;
    set_ending(true);

    // Deleted now instead of with the child objects, so no timeout can reach a half-destroyed
    // tile. The pointers are cleared below for the cleanup that follows.
    for (QTimer *timer :
         {m_hold_timer, m_wheel_timer, m_click_timer, m_relative_stop_timer, m_resize_timer}) {
        if (timer) {
            timer->stop();
            delete timer;
        }
    }
    m_hold_timer = m_wheel_timer = m_click_timer = m_relative_stop_timer = m_resize_timer = nullptr;

    if (m_ptz_driver) {
        log_info(QStringLiteral("Destroy :: Destroy native PTZ "));
        destroy_ptz_driver();
    }
    if (m_fullscreen) {
        log_info(QStringLiteral("Destroy :: Destroy fullscreen "));
        log_info(QStringLiteral("Destroy :: Destroy fullscreen ending_done "));
    }
    if (m_display_thread)
        stopAndDeleteDisplayThread();
    // Whatever was queued before the detach is released now, not dropped with the tile.
    detach_gate();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Does nothing if set_ending() above has already taken the tile out of the count.
    leave_live_count();

    free_dewarp();
    delete m_dewarp_scaler;
    m_dewarp_scaler = nullptr;
    clear_shapes();
    delete m_centre_item;
    m_centre_item = nullptr;
    log_info(QStringLiteral("Destroy finished"));
}

// Adds the gate's counters to the totals before dropping it: 100 frames from earlier gates and 40
// from this one make 140. Without a gate it does nothing, so the several shutdown paths can all
// call it. The gate object itself lives on while the thread's connections hold it.
void Canvas::detach_gate()
{
    if (!m_gate)
        return;
    m_gate->detach();
    m_frames_handed_before += m_gate->frames_handed();
    m_buffers_handed_before += m_gate->buffers_handed();
    m_gate.reset();
}

int Canvas::get_frames_handed() const
{
    // Earlier gates plus the present one; detach_gate() adds and resets together, so no gate is
    // counted twice.
    return m_frames_handed_before + (m_gate ? m_gate->frames_handed() : 0);
}

int Canvas::get_buffers_handed() const
{
    return m_buffers_handed_before + (m_gate ? m_gate->buffers_handed() : 0);
}

// ---------------------------------------------------------------------------------------------
// Live-tile count: a tile counts once while it is live.

void Canvas::join_live_count()
{
    // The flag lets the calls repeat without the shared count drifting. The constructor adds 1, a
    // following setStream_start(true) adds nothing, set_ending(true) takes 1 away and the
    // destructor's call changes nothing.
    if (m_counted_live)
        return;
    m_counted_live = true;
    Http_singleton *state = Http_singleton::instance();
    state->set_display_count(state->get_display_count() + 1);
}

void Canvas::leave_live_count()
{
    if (!m_counted_live)
        return;
    m_counted_live = false;
    Http_singleton *state = Http_singleton::instance();
    state->set_display_count(state->get_display_count() - 1);
}

// ---------------------------------------------------------------------------------------------
// DisplayInterface and settings

void Canvas::set_shapes(QString base64)
{
    // Empty input leaves the present shapes and modes as they are; other input replaces the shapes
    // and turns PTZ mode and the 360 dewarp off.
    if (base64.isEmpty())
        return;
    m_shapes_text = QString::fromUtf8(QByteArray::fromBase64(base64.toUtf8()));
    m_ptz_mode = false;
    m_dewarp360 = false;
    clear_shapes();
    m_shape_rect = QRect();
    // The shape under the pointer is highlighted without a button held.
    setMouseTracking(true);
}

// "12" gives 12 and "abc" gives 0, while an empty id keeps the previous value.
void Canvas::set_video_id(QString id)
{
    if (id.isEmpty())
        return;
    bool ok = false;
    const int value = id.toInt(&ok);
    m_video_id = ok ? value : 0;
}

void Canvas::set_video_quality(int quality)
{
    if (quality >= 0)
        m_video_quality = quality;
}

// Stores the values without touching a running stream; they count from the next recreate_stream().
// The log lines may still show the previous plugin id, because start_video_stream() is what reads
// the new one from the request.
void Canvas::setup_parameters(const QString &proto, const QString &ip, const QString &port,
                              const QString &videoport2, const QString &request)
{
    m_proto = proto;
    m_ip = ip;
    m_port = port;
    m_videoport2 = videoport2;
    m_request = request;
    const QString head =
        QStringLiteral("[INFO] Plugin %1 :: setup parameters :: ").arg(m_plugin_id);
    debug_log(head + QStringLiteral("proto :: ") + proto);
    debug_log(head + QStringLiteral("ip :: ") + ip);
    debug_log(head + QStringLiteral("port :: ") + port);
    debug_log(head + QStringLiteral("videoport2 :: ") + videoport2);
    // Strip and page requests carry the session key.
    debug_log(head + QStringLiteral("request :: ") + mask_secrets(request));
}

void Canvas::set_proxy(const QString &host, const QString &port, bool use)
{
    m_proxy_host = host;
    m_proxy_port = port;
    m_use_proxy = use;
}

void Canvas::set_ptz_speed(double pantilt, double zoom)
{
    m_pantilt_speed = pantilt;
    m_zoom_speed = zoom;
}

void Canvas::setup_resize(int width, int height)
{
    debug_log(QStringLiteral("[INFO] Plugin %1 ::setup_resize + %2x%3")
                  .arg(m_plugin_id)
                  .arg(width)
                  .arg(height));
    m_stream_copy_width = m_codec_width;
    m_stream_copy_height = m_codec_height;
    m_display_width = width;
    m_display_height = height;
}

void Canvas::set_textoverlay_size(const QString &word)
{
    // An unknown word leaves the size unchanged.
    if (word == QLatin1String("tiny"))
        m_textoverlay_size = 8;
    else if (word == QLatin1String("small"))
        m_textoverlay_size = 12;
    else if (word == QLatin1String("normal"))
        m_textoverlay_size = 16;
    else if (word == QLatin1String("large"))
        m_textoverlay_size = 20;
}

int Canvas::get_ptz_channel() const
{
    if (m_ptz_channel.isEmpty())
        return 0;
    bool ok = false;
    const int value = m_ptz_channel.toInt(&ok);
    return ok ? value : 0;
}

void Canvas::hide_with_pause(bool pause)
{
    // Set before hide(), because hideEvent() runs inside that call and passes the flag on with
    // display_hidden.
    m_paused = pause;
    hide();
}

// Takes bytes and shows bits, with steps of 1024. 250,000 bytes/s are 2,000,000 bits, which
// divided by 1,048,576 print as "1.91 Mb"; 128,000 bytes/s are 1,024,000 bits and print as "1000
// kb" with the fourth digit.
QString Canvas::format_bitrate(double bytes_per_second)
{
    double value = bytes_per_second * 8.0;
    QString unit = QStringLiteral("b");
    if (value < 1024.0) {
    } else if (value < 1048576.0) {
        value /= 1024.0;
        unit = QStringLiteral("kb");
    } else {
        value /= 1048576.0;
        unit = QStringLiteral("Mb");
    }
    // Four digits from 999.5 up: three would print "1e+03".
    const int digits = (value >= 999.5 && value < 1024.0) ? 4 : 3;
    return QStringLiteral("%1 %2").arg(QString::number(value, 'g', digits), unit);
}

// Names the source for recreate_stream(): as long as this text is equal, a running thread is kept.
// A setting whose change must restart the stream has to be part of it. The codec is in lower case
// so that spelling alone does not cause a restart.
QString Canvas::stream_key() const
{
    return QStringLiteral("%1://%2:%3/%4|codec=%5|loop=%6|motion=%7|buf=%8")
        .arg(m_proto, m_ip, m_port, m_request, m_codec.toLower())
        .arg(m_videoloop ? 1 : 0)
        .arg(m_motion_only ? 1 : 0)
        .arg(m_video_buffer_ms);
}

// ---------------------------------------------------------------------------------------------
// Stream lifecycle

void Canvas::go()
{
    log_info(
        QStringLiteral("Go instance    %1").arg(Http_singleton::instance()->get_display_count()));
    log_info(QStringLiteral("Go initial     %1").arg(m_start_pending ? 1 : 0));
    // The retried kiosk check runs at the next paint.
    update();
}

void Canvas::setPause()
{
    log_info(QStringLiteral("setPause"));
    // Besides pausing the thread through the signal, the flag stops paintEvent() from refreshing
    // the shown frame rate.
    m_paused = true;
    emit display_pause();
}

void Canvas::setStart()
{
    log_info(QStringLiteral("setStart"));
    m_paused = false;
    emit display_start();
}

// False for a null or stopped thread, and for a buffered one whose loop is not running;
// recreate_stream() may then replace it without waiting.
static bool display_is_running(new_display_thread *thread)
{
    if (!thread || thread->is_stopped())
        return false;
    // A direct-mode thread never runs as a thread: it is live until stopped.
    return thread->get_buffer() <= 0 || thread->isRunning();
}

// On the first call there is no thread, so the key is stored and a stream starts. A second call
// with the same key while it runs just passes on the new output size. With another key the running
// thread is stopped, and the start is left to on_display_destroyed().
void Canvas::recreate_stream()
{
    const QString key = stream_key();
    new_display_thread *thread = m_display_thread.data();
    // While a replacement is pending, m_last_stream_key already names the next stream and not the
    // one still ending, so equal keys alone are not enough to keep the thread.
    if (display_is_running(thread) && !m_recreate_pending && !m_last_stream_key.isEmpty() &&
        m_last_stream_key == key) {
        ++m_streams_skipped;
        const int zoom = max_magnification();
        log_info(QStringLiteral("recreate SKIPPED (source unchanged) :: skipped=%1 / created=%2 "
                                ":: ~%3 MB DPB saved :: new_size=%4x%5 zoom=%6")
                     .arg(m_streams_skipped)
                     .arg(m_streams_created)
                     .arg(m_streams_skipped * 100)
                     .arg(width())
                     .arg(height())
                     .arg(zoom));
        thread->set_output_size(width(), height(), true, zoom);
        return;
    }

    log_info(QStringLiteral("recreate NEEDED :: old=[%1] new=[%2] :: total_created=%3 / "
                            "total_skipped=%4")
                 .arg(m_last_stream_key.isEmpty() ? QStringLiteral("<first>")
                                                  : mask_secrets(m_last_stream_key),
                      mask_secrets(key))
                 .arg(m_streams_created + 1)
                 .arg(m_streams_skipped));
    m_last_stream_key = key;
    ++m_streams_created;

    if (display_is_running(thread)) {
        // The new stream starts once the old thread has gone: the device sees one stream of
        // this tile at a time.
        if (!m_recreate_pending) {
            // The flag allows one connection per wait, so one restart follows however often this
            // is called meanwhile. The connection is made before set_stop(), so the end of the
            // thread can't be missed.
            m_recreate_pending = true;
            log_info(QStringLiteral("recreate async :: wait for finished"));
            connect(thread, &QObject::destroyed, this,
                    [this, thread]() { on_display_destroyed(thread); });
        }
        thread->set_stop();
        // Stop first, then let go: the old thread hands nothing more to this tile.
        detach_gate();
        // A late status of the old stream would otherwise be shown as that of the new one.
        disconnect(thread, &new_display_thread::send_status_message, this, nullptr);
        // Runs what is already queued for this tile, since neither detaching nor disconnecting
        // takes back a posted call.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        return;
    }

    // A thread that is no longer running needs no wait and is let go here before its successor is
    // made.
    if (thread)
        stopAndDeleteDisplayThread();
    start_video_stream();
}

// The thread is already in its destructor, so the pointer must not be used to call it. A cleared
// pending flag means stopAndDeleteDisplayThread() has dropped the restart.
void Canvas::on_display_destroyed(new_display_thread *thread)
{
    Q_UNUSED(thread);
    if (!m_recreate_pending)
        return;
    m_recreate_pending = false;
    m_display_thread.clear();
    // The tile may have been told to end while it waited for the old thread.
    if (m_ending || m_destroying)
        return;
    log_info(QStringLiteral("recreate async :: start"));
    start_video_stream();
}

// Makes the thread, connects it and then starts it, in that order, so that nothing emitted early
// is lost. The tile keeps a guarded pointer and does not own the thread. In player mode it ends
// after creating the thread, with no gate, connections or reader.
void Canvas::start_video_stream()
{
    log_info(QStringLiteral("Start video stream"));
    emit send_status_message(QStringLiteral("connecting"));

    // Read before the id is cleared, so the fullscreen mark survives a restart. The request
    // "a=1&id=7" gives "7", or "7 - fullscreen"; if several items match, the last one wins, and
    // with none the id stays empty.
    const bool fullscreen_id = m_plugin_id.contains(QStringLiteral("fullscreen"));
    m_plugin_id.clear();
    const QStringList items = m_request.split(QLatin1Char('&'));
    for (QString item : items) {
        if (!item.contains(QStringLiteral("id=")))
            continue;
        item.remove(QStringLiteral("id="));
        m_plugin_id = fullscreen_id ? item + QStringLiteral(" - fullscreen") : item;
    }

    log_info(QStringLiteral("Go() :: buffer_size_in_ms > 0 : %1").arg(m_video_buffer_ms));
    // All three times start from now, so neither the picture age nor the rate window includes the
    // time before this stream.
    const qint64 now = now_ticks();
    m_last_frame_ticks = now;
    m_last_paint_ticks = now;
    m_rate_window_ticks = now;
    // The parameter can just switch this on; a request without it leaves the flag as it was set.
    if (m_request.contains(QStringLiteral("onlyobjframes=1")))
        m_motion_only = true;
    // A picture of the previous stream delivered while letting it go is not this one's first.
    m_first_frame_shown = false;

    auto *thread = new new_display_thread;
    m_display_thread = thread;
    if (m_player_mode)
        return;

    thread->set_buffer(m_video_buffer_ms);
    thread->set_name(m_plugin_id);
    thread->set_video_quality(m_video_quality);

    // These connections choose their type at emission: a signal from another thread is queued to
    // the GUI thread, where the slots may touch the widget.
    connect(thread, &new_display_thread::set_codec_size, this, &Canvas::setup_codecSize);
    connect(thread, &new_display_thread::send_displayError, this, &Canvas::displayError);
    connect(thread, &new_display_thread::send_streamparser_speed, this, &Canvas::speed_receive);
    connect(thread, &new_display_thread::send_streamparser_scaler_dewrap, this,
            &Canvas::setup_scaler_dewrap);
    connect(thread, &new_display_thread::send_streamparser_stop_buffering, this,
            &Canvas::stop_buffering);
    connect(thread, &new_display_thread::send_status_message, this, &Canvas::send_status_message);
    connect(thread, &new_display_thread::send_buffering, this, &Canvas::buffering);

    // Pictures, buffers and frames go through the gate in the emitting thread; the lambdas keep
    // the gate alive as long as the thread can emit.
    auto gate = std::make_shared<CanvasFrameGate>(this);
    // The tile keeps its own reference so that it can detach the gate while the thread still
    // emits.
    m_gate = gate;
    // The context object is the thread and not the tile. So disconnecting the tile in
    // stopAndDeleteDisplayThread() leaves these three in place, and what the thread hands out late
    // still reaches the gate.
    connect(
        thread, &new_display_thread::set_display_frame, thread,
        [gate](uint8_t *frame, int linesize, int w, int h, QString timestamp, QString overlay,
               bool unwrapped, int frame_id, double fps, bool keyframe, AVBufferRef *held) {
            gate->hand_picture(frame, linesize, w, h, timestamp, overlay, unwrapped, frame_id, fps,
                               keyframe, held);
        },
        Qt::DirectConnection);
    connect(
        thread, &new_display_thread::release_display_buf, thread,
        [gate](AVBufferRef *buf) { gate->hand_buffer(buf); }, Qt::DirectConnection);
    connect(
        thread, &new_display_thread::delete_consumed_frame, thread,
        [gate](Frame *frame) { gate->hand_frame(frame); }, Qt::DirectConnection);

    // Direct, so the thread object's slot has run by the time the emit in paintEvent() returns.
    connect(this, &Canvas::send_duration, thread, &new_display_thread::get_duration,
            Qt::DirectConnection);
    connect(this, &Canvas::replay_frame_displayed, thread,
            &new_display_thread::get_replay_frame_displayed, Qt::DirectConnection);
    connect(this, &Canvas::display_pause, thread, &new_display_thread::set_pause);
    // A direct-mode thread never runs: its reader is what starts again.
    connect(this, &Canvas::display_start, thread, [thread]() {
        if (thread->get_buffer() > 0)
            thread->start(QThread::InheritPriority);
        else
            thread->start_stream_parser();
    });
    connect(this, &Canvas::display_stop, thread, &new_display_thread::set_stop);
    connect(this, &Canvas::display_show, thread, &new_display_thread::get_display_show);
    connect(this, &Canvas::display_hidden, thread, &new_display_thread::get_display_hidden);

    // The guarded pointer may already be null when this signal arrives, so null still counts as
    // this thread. If it holds a different thread, the tile has moved on, and going further would
    // detach the new stream's gate.
    connect(thread, &QObject::destroyed, this, [this, thread]() {
        if (m_display_thread.data() != thread && !m_display_thread.isNull())
            return;
        debug_log(QStringLiteral("[INFO] Display [%1] :: destroyed :: send status message "
                                 "disconnected")
                      .arg(m_plugin_id));
        emit send_status_message(QStringLiteral("disconnected"));
        m_display_thread.clear();
        detach_gate();
    });

    connect_ptz_driver();

    const QString codec = m_codec.toLower();
    // A buffer of 300 with codec "h264" runs the thread's own loop. The same buffer with "MJPEG",
    // or a buffer of 0, takes the direct way, where just the reader is started.
    if (m_video_buffer_ms >= 1 && !codec.contains(QStringLiteral("mjpeg"))) {
        thread->init_stream_parser(m_proto, m_ip, m_port, m_videoport2, m_request, m_motion_only,
                                   codec, m_videoloop, m_proxy_host, m_proxy_port, m_use_proxy,
                                   m_auth_token);
        thread->start(QThread::InheritPriority);
    } else {
        // Both copies go to 0 together: display_is_running() and the display_start handler ask the
        // thread, while paintEvent() looks at m_video_buffer_ms.
        thread->set_buffer(0);
        m_video_buffer_ms = 0;
        log_info(QStringLiteral("set buffer size to %1").arg(m_video_buffer_ms));
        thread->init_stream_parser(m_proto, m_ip, m_port, m_videoport2, m_request, m_motion_only,
                                   codec, m_videoloop, m_proxy_host, m_proxy_port, m_use_proxy,
                                   m_auth_token);
        thread->start_stream_parser();
    }
}

// Does not wait for the thread to end and does not delete it here. It sends "disconnected" itself,
// because the disconnect below also removes the handler that would have sent it on destruction.
void Canvas::stopAndDeleteDisplayThread()
{
    new_display_thread *thread = m_display_thread.data();
    if (!thread)
        return;
    // Stop first: the thread deletes itself once its loop and reader have ended.
    if (!thread->is_stopped())
        thread->set_stop();
    // Then let go: nothing more is handed to this tile, and a pending restart is dropped.
    detach_gate();
    disconnect(thread, nullptr, this, nullptr);
    disconnect(this, nullptr, thread, nullptr);
    m_recreate_pending = false;

    // The counters are read around each drain, so the log tells what the first and the second
    // round of queued calls released.
    const int frames0 = m_frames_released;
    const int bufs0 = m_buffers_released;
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    const int frames1 = m_frames_released;
    const int bufs1 = m_buffers_released;

    m_display_thread.clear();
    debug_log(QStringLiteral("[INFO] Display [%1] :: destroyed :: send status message "
                             "disconnected")
                  .arg(m_plugin_id));
    emit send_status_message(QStringLiteral("disconnected"));

    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    log_info(QStringLiteral("stopAndDeleteDisplayThread done :: drain1(frames=%1, bufs=%2) "
                            "drain2(frames=%3, bufs=%4) totals(frames=%5, bufs=%6)")
                 .arg(frames1 - frames0)
                 .arg(bufs1 - bufs0)
                 .arg(m_frames_released - frames1)
                 .arg(m_buffers_released - bufs1)
                 .arg(m_frames_released)
                 .arg(m_buffers_released));
}

// For a start that can't wait for a paint, such as in a hidden tile. It needs
// setStream_start(true) first, makes no kiosk limit check, and does nothing on a second call
// because the pending flag is cleared.
void Canvas::force_start_stream()
{
    if (!m_stream_start_allowed) {
        log_warn(QStringLiteral(
            "force_start_stream :: stream_start not set (call setStream_start(true) first)"));
        return;
    }
    if (!m_start_pending) {
        log_info(QStringLiteral("force_start_stream :: already initialized, skipping"));
        return;
    }
    log_info(QStringLiteral("force_start_stream :: start decoding (bypass paintEvent)"));
    {
        // The lock ends before recreate_stream(), which runs calls queued for this tile; one of
        // them taking the same mutex would otherwise block for good.
        QMutexLocker locker(&m_image_mutex);
        m_pictures[0] = QImage();
        m_pictures[1] = QImage();
        m_front_index = 0;
    }
    recreate_stream();
    m_start_pending = false;
}

// false bars later starts but does not stop a running stream. true also undoes an earlier
// set_ending(), rejoins the live count and forgets the highest frame id of the stream before.
void Canvas::setStream_start(bool allowed)
{
    log_info(QStringLiteral("set stream start :: %1").arg(allowed ? 1 : 0));
    m_stream_start_allowed = allowed;
    if (!allowed)
        return;
    m_ending = false;
    join_live_count();
    m_highest_frame_id = -1;
    m_start_pending = true;
    m_first_frame_shown = false;
    log_info(QStringLiteral("set stream start :: send update to display"));
    update();
}

// false merely clears the flag and starts nothing.
void Canvas::set_ending(bool ending)
{
    m_ending = ending;
    if (!ending)
        return;
    emit send_status_message(QStringLiteral("disconnecting"));
    // repaint() paints at once, so the tile is black before the stop signal goes out; update()
    // would paint later.
    if (!m_destroying)
        repaint();
    log_info(QStringLiteral("set ending"));
    emit display_stop();
    leave_live_count();
}

// Stops like set_ending(true), but without the status message and without painting black first.
void Canvas::set_ending_now()
{
    log_info(QStringLiteral("set ending"));
    m_ending = true;
    emit display_stop();
    leave_live_count();
}

void Canvas::restore_from_fullscreen()
{
    if (!m_fullscreen)
        return;
    log_info(QStringLiteral("restore_from_fullscreen :: programmatic exit"));
    // Cleared before showNormal(), so events raised by that call see a normal tile. Unlike the
    // Escape key, this way out does not emit exited_fullscreen.
    m_fullscreen = false;
    showNormal();
    reset_zoom();
    update();
}

// ---------------------------------------------------------------------------------------------
// Events

void Canvas::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    // An ending tile paints black and nothing else, whatever picture it still holds.
    if (m_ending) {
        QPainter painter(this);
        QImage black(size(), QImage::Format_RGB32);
        black.fill(Qt::black);
        painter.drawImage(0, 0, black);
        return;
    }

    const qint64 now = now_ticks();
    m_last_paint_ticks = now;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The shown frame rate takes the latest value about every 1.1 s and stands still during a
    // pause.
    if (now - m_rate_window_ticks > kRateWindowTicks && !m_paused) {
        m_shown_fps = m_last_fps;
        m_rate_window_ticks = now;
        m_display_updates = 0;
    }

    // The paint that finds a start pending draws black and deals with the start; pictures come
    // with later paints.
    if (m_start_pending) {
        Http_singleton *state = Http_singleton::instance();
        log_info(QStringLiteral("paint event :: initial repaint"));
        log_info(QStringLiteral("paint event :: initial repaint :: check instance :: %1")
                     .arg(state->get_display_count()));
        m_error_shown = false;
        {
            QMutexLocker locker(&m_image_mutex);
            m_pictures[0] = QImage();
            m_pictures[1] = QImage();
            m_front_index = 0;
        }
        log_info(QStringLiteral("paint event :: initial repaint :: draw black image"));
        painter.fillRect(rect(), Qt::black);

        const int limit = state->get_cameras_limit();
        // The count includes this tile: with a limit of 4, the fifth one fails. Each failing paint
        // uses up one retry, also a paint the timer did not cause. After four retries the tile
        // shows the error and leaves the count, which makes room for others.
        if (state->is_kiosk() && limit > 0 && state->get_display_count() > limit) {
            if (m_limit_retries >= kKioskRetries) {
                // Ended first, since a widget can't have a second painter while this one is
                // active.
                painter.end();
                displayError(QStringLiteral("NO VIDEO"), QStringLiteral("VIDEO DISPLAY LIMITED"),
                             true);
                leave_live_count();
                m_start_pending = false;
            } else {
                ++m_limit_retries;
                QTimer::singleShot(kKioskRetryMs, this, &Canvas::go);
            }
            return;
        }

        if (m_stream_start_allowed) {
            log_info(QStringLiteral("paint event :: start decoding"));
            recreate_stream();
            // Cleared here and not in the other branch, so a tile without permission stays armed.
            m_start_pending = false;
        } else {
            log_info(QStringLiteral("paint event :: start stream not set"));
        }
        return;
    }

    const bool error_text = m_error_shown && !m_error_message.isEmpty();
    const bool buffered = m_video_buffer_ms >= 1;
    bool draw = false;
    // A buffered stream waits for its buffer: at 40 percent with no picture shown yet nothing is
    // drawn, at 100 percent or after a first picture it is. An error message overrides these
    // conditions. A direct stream just needs its thread.
    if (buffered) {
        draw = (m_first_frame_shown || !m_buffering || m_buffering_percent == 100) &&
               (m_display_thread || m_fullscreen) &&
               !m_timestamp.contains(QStringLiteral("No Frame"));
        if (!draw && error_text)
            draw = true;
    } else {
        draw = !m_display_thread.isNull();
    }
    if (draw)
        draw_picture(painter);

    // Marker and shapes wait for a picture to lie on, and the shapes are left out while zoomed.
    if (m_first_frame_shown) {
        draw_ptz_marker(painter);
        if (!m_shapes_text.isEmpty() && !m_zoom_active)
            draw_shapes(painter);
    }
    if (error_text) {
        painter.save();
        QFont font = painter.font();
        font.setPointSize(20);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // The rectangle is far larger than the tile and centred on it, so a long message stays
        // centred instead of being fitted to the tile. With the centre at x = 200 it starts at 200
        // - 16383 = -16183.
        const QPoint c = rect().center();
        painter.drawText(QRect(c.x() - 32767 / 2, c.y() - 32767 / 2, 32767, 32767),
                         Qt::AlignHCenter | Qt::AlignVCenter, m_error_message);
        painter.restore();
    }
    if (m_textoverlay && !m_bandeau) {
        draw_text_overlay(painter);
        if (buffered && m_timestamp.contains(QStringLiteral("REPLAY"))) {
            log_info(QStringLiteral("paint event :: juste draw REPLAY"));
            emit replay_frame_displayed();
        }
    }
    if (!m_ptz_command.isEmpty() && !m_ptz_message.isEmpty())
        draw_ptz_status(painter);
    if (m_area_drag || m_continuous_move)
        draw_ptz_feedback(painter);

    if (buffered) {
        // Ten ticks make a microsecond: 400,000 ticks are 40,000 us, or 40 ms. The thread gets
        // this age after each buffered paint that reaches the end.
        m_picture_age_us = (now_ticks() - m_last_frame_ticks) / 10;
        emit send_duration(m_picture_age_us);
    } else if (m_display_thread) {
        m_display_thread->security_unlock_display();
    }
}

void Canvas::hideEvent(QHideEvent *event)
{
    log_info(QStringLiteral("hide event"));
    // Returns before the base class and the signal, so hiding a strip tile is not reported to its
    // thread.
    if (m_bandeau) {
        log_info(QStringLiteral("hide event :: ignore event, is bandeau"));
        return;
    }
    QWidget::hideEvent(event);
    // Hiding in fullscreen or while ending is not reported either.
    if (!m_fullscreen && !m_ending) {
        log_info(QStringLiteral("hide event :: emit display hidden :: with pause %1")
                     .arg(m_paused ? 1 : 0));
        emit display_hidden(m_paused);
    }
}

void Canvas::showEvent(QShowEvent *event)
{
    log_info(QStringLiteral("showEvent"));
    QWidget::showEvent(event);
    // Being shown ends a pause, including one set by setPause() or hide_with_pause().
    m_paused = false;
    emit display_show();
}

void Canvas::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_fullscreen) {
        // A shadow tile just signals and leaves its own state alone; another tile returns to
        // normal by itself before it signals.
        if (m_shadow) {
            emit exited_fullscreen();
            event->accept();
            return;
        }
        m_fullscreen = false;
        showNormal();
        emit exited_fullscreen();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Canvas::closeEvent(QCloseEvent *event)
{
    // A close request has no effect on a tile; it goes when it is destroyed.
    event->ignore();
}

// ---------------------------------------------------------------------------------------------
// PTZ driver status

void Canvas::get_direct_ptz_message(int code, QString command, QString message, QString label)
{
    log_info(QStringLiteral("get direct PTZ message { %1} %2 / %3 / %4")
                 .arg(label, command, message)
                 .arg(code));
    m_ptz_command = command;
    m_ptz_message = message;
    m_ptz_label = label;
    m_ptz_status_code = code;
    // Either sign turns PTZ off for the tile. The text also forces the status code to -1: code 200
    // with "no-ptz" becomes -1, while -99 without that text stays -99.
    const bool no_ptz = message.contains(QStringLiteral("no-ptz"));
    if (code == -99 || no_ptz) {
        m_ptz_mode = false;
        set_driver_ptz_available(false);
        if (no_ptz)
            m_ptz_status_code = -1;
    }
    // paintEvent() draws the status while command and message are both non-empty, so clearing them
    // takes it off the screen.
    QTimer::singleShot(kPtzMessageMs, this, &Canvas::reset_direct_ptz_message);
    update();
}

void Canvas::reset_direct_ptz_message()
{
    // The label and status code keep their last values.
    m_ptz_command.clear();
    m_ptz_message.clear();
    update();
}
