/*
 * Keeps video plugins by id, along with the joystick, sound and audio objects, and passes display
 * calls on to them. When a plugin with a better stream goes full screen, a second "shadow" plugin
 * starts beneath it; stream_ready then brings the shadow to the front, while a timeout or leaving
 * full screen removes it. Plugins, shadows and timers sit in three maps under the same id, so an
 * id's timer and shadow must go before its plugin does. Objects that may be the source of the
 * running call are deleted through the event loop; plugins and shadows are deleted at once.
 */
#include "bridge/plugincontroller.h"

#include "bridge/videoplugin.h"
#include "core/debug_log.h"
#include "media/audiorecorder.h"
#include "media/audiostream.h"
#include "media/canvas.h"
#include "media/soundplayer.h"
#include "ptz/joystick/joystickplugin.h"

#include <QApplication>
#include <QTimer>

namespace {

void log_info(const QString &text)
{
    debug_log(QStringLiteral("[INFO] Plugin Controller :: ") + text);
}

void log_warn(const QString &text)
{
    debug_log(QStringLiteral("[WARN] Plugin Controller :: ") + text);
}

} // namespace

// It has no Qt parent, so no object tree deletes it.
PluginController::PluginController() : QObject(nullptr) {}

// Timers go before the shadows they watch, and shadows before the plugins they were made from.
PluginController::~PluginController()
{
    destroy_joystick();
    destroy_sound_player();
    destroy_audio_recorder();
    // The stream's destructor stops it and waits for its thread.
    delete m_audio_stream;
    m_audio_stream = nullptr;
    for (QTimer *timer : std::as_const(m_shadow_timers)) {
        timer->stop();
        delete timer;
    }
    m_shadow_timers.clear();
    // The pointers move to a local list and the map is emptied before the first delete, so a
    // handler that runs during a deletion finds no entry to use.
    QList<VideoPlugin *> shadows;
    for (auto it = m_hd_shadows.begin(); it != m_hd_shadows.end(); ++it) {
        log_info(QStringLiteral("dtor :: best stream :: signal stop :: id %1").arg(it.key()));
        if (it.value()) {
            it.value()->stop_display();
            it.value()->hide_display();
            shadows.append(it.value());
        }
    }
    m_hd_shadows.clear();
    qDeleteAll(shadows);
    const QList<VideoPlugin *> plugins = m_video_plugins.values();
    m_video_plugins.clear();
    qDeleteAll(plugins);
}

// ---------------------------------------------------------------------------------------------
// Registry

void PluginController::add_video_plugin(int id, VideoPlugin *plugin)
{
    m_video_plugins.insert(id, plugin);
    // Stays set once a plugin has been registered, a null one included; until then
    // destroy_all_video_plugins returns at once.
    m_ever_added = true;
    if (!plugin)
        return;
    // The handlers capture the id, not the pointer, and look the plugin up when they run, so one
    // already taken out of the map is reported as missing instead of being used.
    connect(plugin, &VideoPlugin::entered_fullscreen, this,
            [this, id]() { on_plugin_entered_fullscreen(id); });
    connect(plugin, &VideoPlugin::exited_fullscreen, this,
            [this, id]() { on_plugin_exited_fullscreen(id); });
}

// Null means either an unknown id or an id registered with a null plugin. The lookup adds no entry
// to the map.
VideoPlugin *PluginController::find(int id) const
{
    return m_video_plugins.value(id, nullptr);
}

// The map is ordered by key, so this is the plugin with the lowest id, not the one added first.
VideoPlugin *PluginController::first_video_plugin() const
{
    return m_video_plugins.isEmpty() ? nullptr : m_video_plugins.first();
}

// Shadows count too: after the swap the SD display has left full screen and the HD one covers it.
bool PluginController::has_fullscreen_plugin() const
{
    for (VideoPlugin *plugin : m_video_plugins)
        if (plugin && plugin->display() && plugin->display()->is_fullscreen())
            return true;
    for (VideoPlugin *shadow : m_hd_shadows)
        if (shadow && shadow->display() && shadow->display()->is_fullscreen())
            return true;
    return false;
}

// No active window means that another application has the focus. Shadows are not compared here, so
// an active HD display gives false.
bool PluginController::has_active_plugin_window() const
{
    const QWidget *active = QApplication::activeWindow();
    if (!active)
        return false;
    for (VideoPlugin *plugin : m_video_plugins)
        if (plugin && plugin->display() && plugin->display() == active)
            return true;
    return false;
}

// The displays are only hidden: plugins stay registered and show_all_plugins can bring them back.
// Shadows are left alone.
void PluginController::hide_all_plugins()
{
    log_info(QStringLiteral("hide all plugin"));
    for (VideoPlugin *plugin : std::as_const(m_video_plugins))
        if (plugin && plugin->display())
            plugin->display()->hide();
}

void PluginController::show_all_plugins()
{
    log_info(QStringLiteral("show all plugin"));
    for (VideoPlugin *plugin : std::as_const(m_video_plugins)) {
        if (plugin && plugin->display()) {
            plugin->display()->show();
            // Raised in id order, so where displays overlap, the highest id ends on top.
            plugin->display()->raise();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Destruction

void PluginController::stop_shadow_timer(int id)
{
    // An id without a timer is fine. The timer is deleted later because this may run inside its
    // own timeout, by way of shadow_timeout and destroy_best_stream_plugin.
    QTimer *timer = m_shadow_timers.take(id);
    if (!timer)
        return;
    timer->stop();
    timer->deleteLater();
}

// Can be called for an id with no shadow, as happens each time a plugin without a better stream
// leaves full screen.
void PluginController::destroy_best_stream_plugin(int id)
{
    stop_shadow_timer(id);
    if (!m_hd_shadows.contains(id))
        return;
    // Out of the map before it is stopped, so a signal raised while stopping cannot lead back to
    // deleting it again.
    VideoPlugin *shadow = m_hd_shadows.take(id);
    if (shadow) {
        shadow->stop_display();
        shadow->hide_display();
    }
    log_info(QStringLiteral("destroy best stream plugin :: delete shadow %1").arg(id));
    delete shadow;
}

void PluginController::destroy_video_plugin(int id)
{
    if (!m_video_plugins.contains(id))
        return;
    // Comes before the plugin is taken out, so its shadow and timer do not outlive it.
    destroy_best_stream_plugin(id);
    VideoPlugin *plugin = m_video_plugins.take(id);
    if (plugin) {
        plugin->stop_display();
        plugin->hide_display();
    }
    log_info(QStringLiteral("destroy video plugin :: delete plugin %1").arg(id));
    delete plugin;
}

void PluginController::destroy_all_video_plugins()
{
    if (!m_ever_added)
        return;
    // The loop leaves the map unchanged and clears it afterwards; calling stop_shadow_timer here
    // would remove entries under the iterator.
    for (auto it = m_shadow_timers.begin(); it != m_shadow_timers.end(); ++it) {
        it.value()->stop();
        it.value()->deleteLater();
    }
    m_shadow_timers.clear();

    // Each shadow is told to stop before the first is deleted. The plugins below get the same two
    // passes.
    QList<VideoPlugin *> shadows;
    for (auto it = m_hd_shadows.begin(); it != m_hd_shadows.end(); ++it) {
        log_info(QStringLiteral("destroy all video plugins :: best stream signal stop :: id %1")
                     .arg(it.key()));
        if (it.value()) {
            it.value()->stop_display();
            it.value()->hide_display();
            shadows.append(it.value());
        }
    }
    m_hd_shadows.clear();
    qDeleteAll(shadows);

    QList<VideoPlugin *> plugins;
    // Null entries are logged but not collected; clearing the map removes them as well.
    for (auto it = m_video_plugins.begin(); it != m_video_plugins.end(); ++it) {
        log_info(QStringLiteral("destroy all video plugins :: signal stop :: id %1").arg(it.key()));
        if (it.value()) {
            it.value()->stop_display();
            it.value()->hide_display();
            plugins.append(it.value());
        }
    }
    m_video_plugins.clear();
    qDeleteAll(plugins);
}

void PluginController::set_joystick_plugin(JoystickPlugin *plugin)
{
    // Without this test, setting the same plugin again would schedule its deletion and then keep
    // the dying pointer.
    if (plugin == m_joystick_plugin)
        return;
    destroy_joystick();
    m_joystick_plugin = plugin;
}

// Deleted later: the call may come from one of the plugin's own messages.
void PluginController::destroy_joystick()
{
    if (!m_joystick_plugin)
        return;
    log_info(QStringLiteral("destroy joystick"));
    m_joystick_plugin->deleteLater();
    // Cleared at once although the object lives until the event loop runs, so a load right after
    // this builds a new plugin.
    m_joystick_plugin = nullptr;
}

void PluginController::destroy_sound_player()
{
    if (!m_sound_player)
        return;
    m_sound_player->deleteLater();
    m_sound_player = nullptr;
}

void PluginController::destroy_audio_recorder()
{
    if (!m_audio_recorder)
        return;
    // The cleanup happens now; only the deletion waits for the event loop.
    m_audio_recorder->cleanup();
    m_audio_recorder->deleteLater();
    m_audio_recorder = nullptr;
}

void PluginController::destroy_audio_stream()
{
    log_info(QStringLiteral("destroy audio stream"));
    if (!m_audio_stream)
        return;
    AudioStream *stream = m_audio_stream;
    // A restart may be waiting for this stream to end; left connected, it could start the stream
    // that is being given up.
    disconnect(stream, &QThread::finished, this, &PluginController::restart_audio_stream);
    if (!stream->isRunning()) {
        // A stream stopped earlier (its window hid) has no finished() left to wait for.
        clean_audio_stream();
        return;
    }
    // Let go of it now, so that a later "play" builds a new stream instead of one that is ending.
    m_audio_stream = nullptr;
    if (!stream->is_stop_requested())
        stream->stop_stream();
    // The running thread is not waited for: the stream deletes itself once it has finished. This
    // connection and the check below may both ask for deletion, which Qt accepts more than once.
    connect(stream, &QThread::finished, stream, &QObject::deleteLater);
    // It may have ended between the check above and the connection.
    if (stream->isFinished())
        stream->deleteLater();
}

// Deletes the stream immediately. destroy_audio_stream calls it only for a stream that is not
// running; for a running one, the stream's destructor would hold the caller until the thread ends.
void PluginController::clean_audio_stream()
{
    log_info(QStringLiteral("clean audio stream"));
    if (!m_audio_stream)
        return;
    delete m_audio_stream;
    m_audio_stream = nullptr;
}

// An idle stream begins now, one playing normally is left to play, and one that is stopping is
// started again after it ends.
void PluginController::restart_audio_stream()
{
    log_info(QStringLiteral("restart audio stream"));
    if (!m_audio_stream)
        return;
    // Drops a restart still waiting from an earlier call, so two requests during one stop do not
    // start the stream twice.
    disconnect(m_audio_stream, &QThread::finished, this, &PluginController::restart_audio_stream);
    if (m_audio_stream->isRunning()) {
        // Still ending after a stop: start again once it has.
        if (!m_audio_stream->is_stop_requested())
            return;
        // The end of the thread calls this method again, which then gets past the running test to
        // begin(). Single-shot keeps later ends from restarting the stream unasked.
        connect(m_audio_stream, &QThread::finished, this, &PluginController::restart_audio_stream,
                Qt::ConnectionType(Qt::SingleShotConnection | Qt::UniqueConnection));
        return;
    }
    m_audio_stream->begin();
}

// Also true for a stream asked to stop whose thread has not ended yet.
bool PluginController::is_audio_stream_running() const
{
    return m_audio_stream && m_audio_stream->isRunning();
}

QString PluginController::audio_stream_url() const
{
    return m_audio_stream ? m_audio_stream->get_url() : QString();
}

// The object is kept, so restart_audio_stream can begin it again; destroy_audio_stream is the call
// that gives it up.
void PluginController::stop_audio_stream()
{
    if (m_audio_stream)
        m_audio_stream->stop_stream();
}

// ---------------------------------------------------------------------------------------------
// Display windows for the web view

bool PluginController::has_display(int id) const
{
    VideoPlugin *plugin = find(id);
    return plugin && plugin->display();
}

QPoint PluginController::display_position(int id) const
{
    VideoPlugin *plugin = find(id);
    // Without a display this is (0,0), which is also a valid position; has_display tells the two
    // apart.
    return plugin && plugin->display() ? plugin->display()->pos() : QPoint();
}

void PluginController::move_display(int id, QPoint top_left)
{
    if (VideoPlugin *plugin = find(id))
        plugin->move_display(top_left.x(), top_left.y());
}

void PluginController::hide_display(int id, bool pause)
{
    VideoPlugin *plugin = find(id);
    if (plugin && plugin->display())
        plugin->display()->hide_with_pause(pause);
}

void PluginController::show_and_raise_display(int id)
{
    VideoPlugin *plugin = find(id);
    if (plugin && plugin->display()) {
        plugin->display()->show();
        plugin->display()->raise();
    }
}

QString PluginController::display_keyframe_timestamp(int id) const
{
    VideoPlugin *plugin = find(id);
    // An empty text stands for an unknown id or a plugin without a display.
    return plugin && plugin->display() ? plugin->display()->get_keyframe_timestamp() : QString();
}

QString PluginController::display_timestamp(int id) const
{
    VideoPlugin *plugin = find(id);
    return plugin && plugin->display() ? plugin->display()->get_timestamp() : QString();
}

void PluginController::send_position_message(int id, const QString &event_type)
{
    if (VideoPlugin *plugin = find(id))
        plugin->ztsendmove_javascript(event_type);
}

// ---------------------------------------------------------------------------------------------
// SD to HD swap

void PluginController::on_plugin_entered_fullscreen(int video_id)
{
    log_info(QStringLiteral("on_plugin_entered_fullscreen :: id %1").arg(video_id));
    VideoPlugin *sd = find(video_id);
    if (!sd) {
        log_warn(QStringLiteral("on_plugin_entered_fullscreen :: SD plugin not found :: id %1")
                     .arg(video_id));
        return;
    }
    if (!sd->has_best_stream()) {
        log_info(QStringLiteral("on_plugin_entered_fullscreen :: no best stream for id %1 :: swap "
                                "disabled")
                     .arg(video_id));
        return;
    }
    // A second shadow would replace the first in the map, and nothing could then stop or delete
    // that one.
    if (m_hd_shadows.contains(video_id)) {
        log_warn(QStringLiteral("on_plugin_entered_fullscreen :: shadow already exists for id %1 "
                                ":: skipping")
                     .arg(video_id));
        return;
    }
    VideoPlugin *shadow = sd->create_best_stream_shadow();
    if (!shadow)
        return;
    // The SD display may be missing; the shadow then gets no parent and an empty rectangle.
    Canvas *sd_tile = sd->display();
    shadow->create_and_set_display(sd_tile ? sd_tile->parentWidget() : nullptr,
                                   sd_tile ? sd_tile->geometry() : QRect(), false);
    // The shadow's geometry is the SD tile's own: its offsets are already applied.
    if (sd_tile && shadow->display())
        shadow->display()->setGeometry(sd_tile->geometry());
    // Connected before the stream is started below, so an early ready signal is not lost.
    connect(shadow, &VideoPlugin::stream_ready, this,
            [this, video_id]() { on_best_stream_ready(video_id); });
    shadow->apply_stream_parameters(true);
    if (Canvas *tile = shadow->display()) {
        tile->force_start_stream();
        tile->set_fullscreen(true);
        tile->set_fullscreen_enable(true);
        tile->set_shadow(true);
        tile->showFullScreen();
        // Full screen but at the bottom: the shadow stays out of sight until on_best_stream_ready
        // raises it. SD is then raised and given the focus, which the new window may have taken.
        tile->lower();
    }
    if (sd_tile) {
        sd_tile->raise();
        sd_tile->setFocus(Qt::OtherFocusReason);
    }
    m_hd_shadows.insert(video_id, shadow);
    auto *timer = new QTimer(this);
    // One timer per id, firing once; on_best_stream_ready stops it if the stream arrives in time.
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, video_id]() { shadow_timeout(video_id); });
    timer->start(kShadowTimeoutMs);
    m_shadow_timers.insert(video_id, timer);
    log_info(QStringLiteral("on_plugin_entered_fullscreen :: shadow started for id %1 :: timeout "
                            "armed %2 ms")
                 .arg(video_id)
                 .arg(kShadowTimeoutMs));
}

// Only the shadow is removed, so the operator keeps the SD picture in full screen.
void PluginController::shadow_timeout(int id)
{
    log_warn(QStringLiteral("best stream timeout :: HD shadow did not emit stream_ready within "
                            "%1 ms :: id %2 :: cleaning up shadow")
                 .arg(kShadowTimeoutMs)
                 .arg(id));
    destroy_best_stream_plugin(id);
}

void PluginController::on_best_stream_ready(int video_id)
{
    // Stopped before the checks, so the timeout cannot remove the shadow after it has reported
    // ready.
    stop_shadow_timer(video_id);
    VideoPlugin *sd = find(video_id);
    VideoPlugin *hd = m_hd_shadows.value(video_id, nullptr);
    if (!sd || !hd) {
        log_warn(QStringLiteral("on_best_stream_ready :: swap aborted :: sd=%1 hd=%2 :: id %3")
                     .arg(sd ? QStringLiteral("ok") : QStringLiteral("null"),
                          hd ? QStringLiteral("ok") : QStringLiteral("null"))
                     .arg(video_id));
        return;
    }
    if (!sd->display() || !hd->display()) {
        log_warn(QStringLiteral("on_best_stream_ready :: swap aborted :: Canvas null :: id %1")
                     .arg(video_id));
        return;
    }
    log_info(QStringLiteral("on_best_stream_ready :: SD→HD swap start :: id %1").arg(video_id));
    Canvas *hd_tile = hd->display();
    // HD is raised and painted before SD leaves full screen, so the page does not show through
    // between the two. repaint() draws at once, where update() would wait for the event loop.
    hd_tile->raise();
    hd_tile->setFocus(Qt::OtherFocusReason);
    hd_tile->repaint();
    // Connected only at the swap: until then it is the SD display whose exit counts. It is queued
    // because the handler deletes the shadow, which must not happen while the shadow is still
    // emitting this signal.
    connect(
        hd, &VideoPlugin::exited_fullscreen, this,
        [this, video_id]() { on_hd_shadow_exited_fullscreen(video_id); }, Qt::QueuedConnection);
    sd->display()->restore_from_fullscreen();
    sd->hide_display();
    log_info(QStringLiteral("on_best_stream_ready :: SD→HD swap done :: id %1").arg(video_id));
}

void PluginController::on_hd_shadow_exited_fullscreen(int video_id)
{
    log_info(QStringLiteral("on_hd_shadow_exited_fullscreen :: user requested exit :: id %1")
                 .arg(video_id));
    // SD is back in its place before the shadow goes, so the tile is not left empty. If SD has
    // been destroyed meanwhile, the shadow is still removed.
    if (VideoPlugin *sd = find(video_id)) {
        if (sd->display())
            sd->display()->restore_from_fullscreen();
        sd->show_display();
    } else {
        log_warn(QStringLiteral("on_hd_shadow_exited_fullscreen :: SD plugin not found :: id %1")
                     .arg(video_id));
    }
    destroy_best_stream_plugin(video_id);
}

// Leaving full screen while HD is still loading ends the attempt: the shadow and its timer go, and
// a later entry starts anew.
void PluginController::on_plugin_exited_fullscreen(int video_id)
{
    log_info(QStringLiteral("on_plugin_exited_fullscreen :: id %1").arg(video_id));
    destroy_best_stream_plugin(video_id);
}
