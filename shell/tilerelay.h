#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

class QResizeEvent;

// What the tile relay needs from one web view: its page's video plugins, their display windows
// (the native tiles laid over the page), the page reload and the live audio stream. The web view
// implements it over its plugin controller; tests implement it with plain windows.
class TileRelayHost
{
public:
    virtual ~TileRelayHost() = default;

    // Ascending video ids of the page's plugins.
    virtual QList<int> video_ids() const = 0;
    virtual bool has_plugin(int id) const = 0;
    virtual bool has_display(int id) const = 0;
    virtual QPoint display_position(int id) const = 0;
    // Moves the display's top-left corner, keeping the plugin's width and height.
    virtual void move_display(int id, QPoint top_left) = 0;
    // Hides the display; pause tells the tile whether to pause its stream while hidden.
    virtual void hide_display(int id, bool pause) = 0;
    virtual void show_and_raise_display(int id) = 0;
    virtual QString display_keyframe_timestamp(int id) const = 0;
    virtual QString display_timestamp(int id) const = 0;
    // "video_plugins_position" with this event type, sent through the plugin (concerns the page).
    virtual void send_position_message(int id, const QString &event_type) = 0;
    // As the view's unload of one plugin, with its log lines.
    virtual void unload_video_plugin(int id) = 0;
    virtual bool has_fullscreen_plugin() const = 0;
    virtual void set_controller_reload_timestamp(const QString &timestamp) = 0;
    virtual void reload_page() = 0;

    // The view's flags (it keeps them: the page bridge and the load handling use them too).
    virtual bool window_hidden() const = 0;
    virtual void set_window_hidden(bool hidden) = 0;
    virtual bool need_reload() const = 0;
    virtual void set_need_reload_flag(bool value) = 0;
    virtual bool page_auto_reload() const = 0;
    virtual bool plugins_positioned_by_page() const = 0;
    virtual QString reload_timestamp() const = 0;
    virtual void set_reload_timestamp(const QString &timestamp) = 0;

    virtual bool has_audio_stream() const = 0;
    virtual bool is_audio_stream_running() const = 0;
    virtual QString audio_stream_url() const = 0;
    virtual void stop_audio_stream() = 0;
    virtual void start_audio_stream() = 0;
};

// Keeps the native tiles of one page on their window: hides, shifts, shows or drops them as the
// main window moves, resizes, hides, shows or changes its navigation bar, and tells the page to
// lay them out again. The page is told once per burst: while the operator drags, tiles are only
// hidden (or shifted while the page has never placed them) and the aggregated message goes out
// when the move or resize ends. GUI thread only.
class TileRelay : public QObject
{
    Q_OBJECT

public:
    // Delay after a navigation-bar change before the page is asked to place its tiles again.
    static constexpr int kUrlBarSettleMs = 250;

    explicit TileRelay(TileRelayHost *host, QObject *parent = nullptr);

public slots:
    void event_window_move(QPoint old_pos, QPoint new_pos);
    void event_window_move_finished();
    void event_window_resize_finished();
    void event_window_deactivate();
    void event_window_activate();
    void event_window_hide();
    void event_window_show();
    void event_window_resize(QResizeEvent *event);
    void event_window_url_show(bool shown, int shift);

private:
    void send_aggregated(const QString &event_type, const QString &log_prefix);

    TileRelayHost *m_host; // not owned; outlives the relay (the view owns both)
};
