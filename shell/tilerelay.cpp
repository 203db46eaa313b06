/*
 * Turns the main window's move, resize, hide, show, activation and URL bar events into operations
 * on the native video tiles laid over one web page. The handlers go through the host's video ids
 * and hide, shift, raise or unload tiles, or send the page a position message so that it lays them
 * out again. State is kept in the host: a resize can set the need-reload flag, and the next show
 * or activation then reloads the page instead of raising tiles. The hidden flag set by
 * event_window_hide keeps event_window_url_show from touching tiles until the window is shown.
 */
#include "shell/tilerelay.h"

#include "core/debug_log.h"

#include <QTimer>

namespace {

const QString kMove = QStringLiteral("move");
const QString kResize = QStringLiteral("resize");

} // namespace

TileRelay::TileRelay(TileRelayHost *host, QObject *parent) : QObject(parent), m_host(host) {}

void TileRelay::event_window_move(QPoint old_pos, QPoint new_pos)
{
    // A move from (100,100) to (130,90) gives a delta of (30,-10), so a tile at (200,200) goes to
    // (230,190).
    const QPoint delta = new_pos - old_pos;
    int remembered = -1;
    for (int id : m_host->video_ids()) {
        if (!m_host->has_display(id))
            continue;
        // Until the page has placed its tiles once, they follow the window themselves.
        if (!m_host->plugins_positioned_by_page()) {
            m_host->move_display(id, m_host->display_position(id) + delta);
            remembered = id;
        }
        // Hidden without pausing, so the stream keeps running during the drag.
        m_host->hide_display(id, false);
    }
    // Stays -1 once the page places its own tiles; the page then hears of the move only from
    // event_window_move_finished.
    if (remembered != -1)
        m_host->send_position_message(remembered, kMove);
}

void TileRelay::send_aggregated(const QString &event_type, const QString &log_prefix)
{
    const QList<int> ids = m_host->video_ids();
    debug_log(log_prefix);
    debug_log(log_prefix + QStringLiteral(" :: plugin count ") + QString::number(ids.size()));
    // The message concerns the whole page, so one plugin is enough to carry it. With ids 1, 2 and
    // 5 and displays on 1 and 2, it goes out once, through 2. With no display nothing is sent.
    int last = -1;
    for (int id : ids) {
        if (m_host->has_display(id))
            last = id;
    }
    if (last == -1)
        return;
    debug_log(log_prefix + QStringLiteral(" :: send JS (aggregated)"));
    m_host->send_position_message(last, event_type);
}

void TileRelay::event_window_move_finished()
{
    send_aggregated(kMove, QStringLiteral("[INFO] WebView :: event_window_move_finished"));
}

void TileRelay::event_window_resize_finished()
{
    send_aggregated(kResize, QStringLiteral("[INFO] WebView :: event_window_resize_finished"));
}

void TileRelay::event_window_resize(QResizeEvent *)
{
    int remembered = -1;
    bool any_display = false;
    for (int id : m_host->video_ids()) {
        if (!m_host->has_display(id))
            continue;
        any_display = true;
        // The keyframe timestamp is preferred and the display's own is the fallback. Each tile
        // overwrites the value, so the highest id with a display decides where playback resumes
        // after a reload.
        QString timestamp = m_host->display_keyframe_timestamp(id);
        if (timestamp.isEmpty())
            timestamp = m_host->display_timestamp(id);
        m_host->set_reload_timestamp(timestamp);
        if (!m_host->plugins_positioned_by_page())
            remembered = id;
    }
    if (remembered != -1)
        m_host->send_position_message(remembered, kResize);
    if (!any_display)
        return;

    // Entered on the first step of a resize only: the flag set below makes the later steps skip it
    // until the flag is cleared.
    if (!m_host->need_reload() && m_host->page_auto_reload()) {
        // The page is rebuilt at the next show or activation instead of relaying out live tiles
        // on every step of the resize.
        debug_log(QStringLiteral("[INFO] Web View :: event window resize :: set force reload & "
                                 "timestamp ") +
                  m_host->reload_timestamp());
        m_host->set_controller_reload_timestamp(m_host->reload_timestamp());
        // Must be set before event_window_hide, which unloads the plugins when the flag is on and
        // merely hides them when it is off.
        m_host->set_need_reload_flag(true);
        event_window_hide();
        // event_window_hide marked the window as hidden, but here it is only being resized and is
        // still visible.
        m_host->set_window_hidden(false);
    }
    // Without automatic reload the tiles survive; they are hidden, still streaming, until they are
    // placed and shown again.
    if (!m_host->page_auto_reload()) {
        for (int id : m_host->video_ids()) {
            if (m_host->has_display(id))
                m_host->hide_display(id, false);
        }
    }
}

void TileRelay::event_window_deactivate()
{
    debug_log("[INFO] WebView :: event window deactivate");
}

void TileRelay::event_window_activate()
{
    const QList<int> ids = m_host->video_ids();
    debug_log(QStringLiteral("[INFO] WebView :: event window activate :: need reload :: ") +
              QString::number(m_host->need_reload() ? 1 : 0));
    for (int id : ids) {
        if (!m_host->has_display(id))
            continue;
        const QPoint pos = m_host->display_position(id);
        debug_log(QStringLiteral("[INFO] WebView :: event window activate :: plugin ") +
                  QString::number(id) + QStringLiteral(" :: ") + QString::number(pos.x()) +
                  QLatin1Char('x') + QString::number(pos.y()));
    }
    // A pending reload rebuilds the page, so raising the present tiles would be pointless.
    if (m_host->need_reload()) {
        m_host->reload_page();
        return;
    }
    if (m_host->has_fullscreen_plugin())
        return;
    for (int id : ids) {
        if (m_host->has_display(id))
            m_host->show_and_raise_display(id);
        else
            debug_log("[WARN] WebView :: plugin is null");
    }
}

void TileRelay::event_window_hide()
{
    debug_log(QStringLiteral("[INFO] WebView :: event window hide :: need reload :: ") +
              QString::number(m_host->need_reload() ? 1 : 0));
    // Set before the loop and cleared by event_window_show; while it is on, event_window_url_show
    // leaves the tiles alone.
    m_host->set_window_hidden(true);
    for (int id : m_host->video_ids()) {
        if (m_host->need_reload())
            m_host->unload_video_plugin(id);
        else if (m_host->has_display(id))
            m_host->hide_display(id, true);
        else
            debug_log("[WARN] WebView :: event_window_hide :: plugin is null");
    }
    // Recorded-audio playback goes on while the window is hidden; live audio stops.
    if (m_host->has_audio_stream() && m_host->is_audio_stream_running()) {
        const QString url = m_host->audio_stream_url();
        // A stream with an empty URL counts as live and is stopped.
        if (url.isEmpty() || !url.contains(QStringLiteral("playback")))
            m_host->stop_audio_stream();
    }
}

void TileRelay::event_window_show()
{
    debug_log("[INFO] Web View :: event window show");
    m_host->set_window_hidden(false);
    if (m_host->need_reload()) {
        m_host->reload_page();
        return;
    }
    for (int id : m_host->video_ids()) {
        if (!m_host->has_display(id))
            continue;
        debug_log(QStringLiteral("[INFO] WebView ::  event window show :: send JS to ") +
                  QString::number(id));
        // Here every tile with a display sends its own message, unlike the aggregated one at the
        // end of a move.
        m_host->send_position_message(id, kMove);
        m_host->show_and_raise_display(id);
    }
    // Restarts what event_window_hide stopped; playback that went on while hidden is still running
    // and is left as it is.
    if (m_host->has_audio_stream() && !m_host->is_audio_stream_running())
        m_host->start_audio_stream();
}

void TileRelay::event_window_url_show(bool, int)
{
    for (int id : m_host->video_ids()) {
        if (!m_host->has_plugin(id) || !m_host->has_display(id)) {
            debug_log("[WARN] WebView :: event_window_url_show :: plugin is null");
            continue;
        }
        if (m_host->window_hidden())
            continue;
        // Paused while the bar changes; the timer below hides the tile again without the pause,
        // after asking the page for new positions.
        m_host->hide_display(id, true);
        // Bound to the relay: a relay gone with its view never fires; a plugin gone meanwhile
        // is looked up again and skipped.
        QTimer::singleShot(kUrlBarSettleMs, this, [this, id] {
            if (!m_host->has_plugin(id) || !m_host->has_display(id))
                return;
            m_host->send_position_message(id, kMove);
            m_host->hide_display(id, false);
        });
    }
}
