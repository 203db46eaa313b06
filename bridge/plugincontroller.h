#pragma once

#include "shell/shell_services.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QString>

class AudioRecorder;
class AudioStream;
class JoystickPlugin;
class QTimer;
class SoundPlayer;
class VideoPlugin;

// The registry of one device page's native plugins: its video plugins by video id, the HD
// shadows that replace a plugin's picture in full screen, the swap between them, and the page's
// sound player, live audio stream, recorder and joystick plugin. The page's web view owns it.
// GUI thread only; the audio stream's finished() reaches it queued.
class PluginController : public QObject, public PagePlugins
{
    Q_OBJECT

public:
    static constexpr int kShadowTimeoutMs = 3000;

    PluginController();
    ~PluginController() override;

    void add_video_plugin(int id, VideoPlugin *plugin);
    VideoPlugin *find(int id) const;
    bool contains(int id) const { return m_video_plugins.contains(id); }
    VideoPlugin *first_video_plugin() const;
    VideoPlugin *hd_shadow(int id) const { return m_hd_shadows.value(id); }
    bool has_active_plugin_window() const;
    void hide_all_plugins();
    void show_all_plugins();
    void destroy_best_stream_plugin(int id);
    void stop_shadow_timer(int id);
    JoystickPlugin *joystick_plugin() const { return m_joystick_plugin; }
    // Takes ownership; a previous plugin is disposed of first.
    void set_joystick_plugin(JoystickPlugin *plugin);
    SoundPlayer *sound_player() const { return m_sound_player; }
    AudioStream *audio_stream() const { return m_audio_stream; }
    AudioRecorder *audio_recorder() const { return m_audio_recorder; }
    // Take ownership; the bridge disposes of a previous object first.
    void set_sound_player(SoundPlayer *player) { m_sound_player = player; }
    void set_audio_stream(AudioStream *stream) { m_audio_stream = stream; }
    void set_audio_recorder(AudioRecorder *recorder) { m_audio_recorder = recorder; }

    // PagePlugins
    void destroy_all_video_plugins() override;
    void destroy_video_plugin(int id) override;
    void destroy_sound_player() override;
    void destroy_audio_stream() override;
    void destroy_audio_recorder() override;
    void destroy_joystick() override;
    int count() const override { return int(m_video_plugins.size()); }
    bool is_empty() const override { return m_video_plugins.isEmpty(); }
    QList<int> video_ids() const override { return m_video_plugins.keys(); }
    bool has_fullscreen_plugin() const override;
    void set_reload_timestamp(const QString &timestamp) override { m_reload_timestamp = timestamp; }
    QString reload_timestamp() const override { return m_reload_timestamp; }
    bool has_plugin(int id) const override { return contains(id); }
    bool has_display(int id) const override;
    QPoint display_position(int id) const override;
    void move_display(int id, QPoint top_left) override;
    void hide_display(int id, bool pause) override;
    void show_and_raise_display(int id) override;
    QString display_keyframe_timestamp(int id) const override;
    QString display_timestamp(int id) const override;
    void send_position_message(int id, const QString &event_type) override;
    bool has_audio_stream() const override { return m_audio_stream != nullptr; }
    bool is_audio_stream_running() const override;
    QString audio_stream_url() const override;
    void stop_audio_stream() override;
    void start_audio_stream() override { restart_audio_stream(); }

public slots:
    void clean_audio_stream();
    void restart_audio_stream();
    void on_plugin_entered_fullscreen(int video_id);
    void on_plugin_exited_fullscreen(int video_id);
    void on_best_stream_ready(int video_id);
    void on_hd_shadow_exited_fullscreen(int video_id);

private:
    void shadow_timeout(int id);

    QMap<int, VideoPlugin *> m_video_plugins;
    QMap<int, VideoPlugin *> m_hd_shadows;
    QMap<int, QTimer *> m_shadow_timers;
    QString m_reload_timestamp;
    bool m_ever_added = false;
    JoystickPlugin *m_joystick_plugin = nullptr;
    SoundPlayer *m_sound_player = nullptr;
    AudioStream *m_audio_stream = nullptr;
    AudioRecorder *m_audio_recorder = nullptr;
};
