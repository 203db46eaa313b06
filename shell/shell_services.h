#pragma once

// Seams between the browser shell and what sits beside or above it. The shell is below the
// connection page, the page bridge, the tool tabs, the updater and the application object in the
// link graph: those implement the interfaces here and install their factories in ShellServices
// (the application object does it at start-up). Every seam may stay empty: the shell then runs
// without that piece (tab 0 is an empty page, pages get no bridge object, no update check runs).

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class MainWindow;
class TabWidget;
class WebView;
class QMouseEvent;
class QNetworkRequest;
class QResizeEvent;
class QShowEvent;
class QWebEngineDownloadRequest;
class Presentation_Interface;
class DownloadMultiItems_Presentation;

// The connection page of tab 0 (saved connections, connection test). The connection subsystem
// implements it; the page's widgets live in central_widget(), which the window lays out and
// takes over (it is deleted with the window's tab 0).
class ConnectionPage : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QWidget *central_widget() = 0;
    virtual void set_page_size(QSize size) = 0;
    virtual void auto_connect_favoris() = 0;
    virtual void checkConnect(QString serveur, bool isHttps) = 0;

public slots:
    virtual void reloadFavoris() = 0;
    virtual void display_hidden_textbox() = 0;

signals:
    void connection(QString url_server, QString url_connection, bool is_vpn);
    void connection(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain,
                    bool app_protection);
    void beginConnect();
    void stopConnect();
};

// The network scanner panel shown beside the connection page.
class ScanPanel : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

signals:
    void emit_ip(QString ip, QString port);
    void emit_close();
};

// The registry of one page's native plugins (video tiles, sound player, audio stream, audio
// recorder, joystick). Owned by its web view, which deletes it.
class PagePlugins
{
public:
    virtual ~PagePlugins() = default;

    virtual void destroy_all_video_plugins() = 0;
    virtual void destroy_video_plugin(int id) = 0;
    virtual void destroy_sound_player() = 0;
    virtual void destroy_audio_stream() = 0;
    virtual void destroy_audio_recorder() = 0;
    virtual void destroy_joystick() = 0;
    virtual int count() const = 0;
    virtual bool is_empty() const = 0;
    virtual QList<int> video_ids() const = 0;
    virtual bool has_fullscreen_plugin() const = 0;
    virtual void set_reload_timestamp(const QString &timestamp) = 0;
    virtual QString reload_timestamp() const = 0;

    // The display windows (native tiles) of the video plugins, by video id.
    virtual bool has_plugin(int id) const = 0;
    virtual bool has_display(int id) const = 0;
    virtual QPoint display_position(int id) const = 0;
    virtual void move_display(int id, QPoint top_left) = 0;
    virtual void hide_display(int id, bool pause) = 0;
    virtual void show_and_raise_display(int id) = 0;
    virtual QString display_keyframe_timestamp(int id) const = 0;
    virtual QString display_timestamp(int id) const = 0;
    // Sends the page "video_plugins_position" with this event type through the plugin.
    virtual void send_position_message(int id, const QString &event_type) = 0;

    // The page's live audio stream thread.
    virtual bool has_audio_stream() const = 0;
    virtual bool is_audio_stream_running() const = 0;
    virtual QString audio_stream_url() const = 0;
    virtual void stop_audio_stream() = 0;
    virtual void start_audio_stream() = 0;
};

// The registry used when no plugin subsystem is installed: a page that can create no plugin.
class EmptyPagePlugins : public PagePlugins
{
public:
    void destroy_all_video_plugins() override {}
    void destroy_video_plugin(int) override {}
    void destroy_sound_player() override {}
    void destroy_audio_stream() override {}
    void destroy_audio_recorder() override {}
    void destroy_joystick() override {}
    int count() const override { return 0; }
    bool is_empty() const override { return true; }
    QList<int> video_ids() const override { return {}; }
    bool has_fullscreen_plugin() const override { return false; }
    void set_reload_timestamp(const QString &timestamp) override { m_reloadTimestamp = timestamp; }
    QString reload_timestamp() const override { return m_reloadTimestamp; }
    bool has_plugin(int) const override { return false; }
    bool has_display(int) const override { return false; }
    QPoint display_position(int) const override { return {}; }
    void move_display(int, QPoint) override {}
    void hide_display(int, bool) override {}
    void show_and_raise_display(int) override {}
    QString display_keyframe_timestamp(int) const override { return {}; }
    QString display_timestamp(int) const override { return {}; }
    void send_position_message(int, const QString &) override {}
    bool has_audio_stream() const override { return false; }
    bool is_audio_stream_running() const override { return false; }
    QString audio_stream_url() const override { return {}; }
    void stop_audio_stream() override {}
    void start_audio_stream() override {}

private:
    QString m_reloadTimestamp;
};

// A tool tab's container (downloads list, player, transcode and transmit). The tab widget finds
// them with dynamic_cast on the tab page.
class ToolTabPage
{
public:
    enum class Kind { Downloads, Player, Transcode };
    virtual ~ToolTabPage() = default;

    virtual Kind tool_kind() const = 0;
    // Stops what the page runs (transcoders, player page, download list) before it is deleted.
    virtual void close_tool() = 0;
    // Download rows still in progress; only the downloads container has any.
    virtual int running_downloads() const = 0;
};

// The per-tab analysis tool (process usage and bandwidth).
class AnalysisTool
{
public:
    virtual ~AnalysisTool() = default;
    virtual QString start(const QString &name) = 0;
    virtual void set_bandwidth_url(const QString &server) = 0;
    virtual void start_bandwidth_timer() = 0;
    virtual void start_process_timer() = 0;
    virtual QString log_path() const = 0;
};

// Session redirect and tab cloning of one tab widget.
class TabSessionHandler
{
public:
    virtual ~TabSessionHandler() = default;
    virtual void cloneTabinTab(int index) = 0;
    virtual void cloneTabinNewWindow(int index) = 0;
    virtual void openUrlInNewTab(const QUrl &url) = 0;
    virtual void openCameraFromBandeau(const QUrl &url, const QString &key) = 0;
    virtual void openDirectUrlInNewTab(const QUrl &url, bool is_orvane) = 0;
};

// The window's toolbars and commands (toolbar, navigation and search bars, favourites, tool tabs,
// camera strip, workspaces, shortcuts). The main window forwards its command slots here.
class MainWindowCommands
{
public:
    virtual ~MainWindowCommands() = default;

    // The main toolbar, parented to the window; the window fixes its width, style and corner.
    virtual QWidget *create_main_toolbar() = 0;
    virtual void showEvent(QShowEvent *event) = 0;

    virtual void adjustLocation() = 0;
    virtual void changeLocation() = 0;
    virtual void load_toolbar() = 0;
    virtual void save_userworkspace() = 0;
    virtual void clone_tab() = 0;
    virtual void back_tab() = 0;
    virtual void on_action_bandeau_config_triggered() = 0;
    virtual void on_action_bandeau_display_triggered() = 0;
    virtual void bandeau_display_camera(const QString &url, const QString &key) = 0;
    virtual void bandeau_closed() = 0;
    virtual void bandeau_closed_and_restart() = 0;
    virtual void bandeau_configuration_closed() = 0;
    virtual void display_search_toolbar() = 0;
    virtual void search_text(const QString &text) = 0;
    virtual void search_next_text() = 0;
    virtual void search_previous_text() = 0;
    virtual void on_menuAlt_triggered() = 0;
    virtual void check_register_favorite() = 0;
    virtual void check_pin_code(const QString &pin) = 0;
    virtual void slotDownloadManager() = 0;
    virtual void open_external_url() = 0;
    virtual void open_external_shortcut() = 0;
    virtual void display_raw_download() = 0;
    virtual void display_download_details() = 0;
    virtual void display_download_details(const QList<Presentation_Interface *> &rows) = 0;
    virtual void display_download_details(DownloadMultiItems_Presentation *row) = 0;
    virtual void display_zt_transcode() = 0;
    virtual void display_zavevari_new_version() = 0;
    virtual void set_network_proxy() = 0;
    virtual void set_hardware_decode(const QString &value) = 0;
    virtual void catch_tabwidget_mousepressevent(QMouseEvent *event) = 0;
    virtual void register_manual_favoris() = 0;
    virtual void send_ztlog() = 0;
    virtual void analyse_current_tab() = 0;
};

// The factories and services that the pieces above the shell install. GUI thread only.
struct ShellServices
{
    // Application object.
    std::function<MainWindow *()> main_window;         // active main window, else newest
    std::function<QList<MainWindow *>()> main_windows; // live windows, newest first
    std::function<QIcon()> default_icon;
    // True for the first main window shown in the process only (it resumes the downloads).
    std::function<bool()> take_first_show;

    // Factories; an empty one leaves the piece out.
    std::function<ConnectionPage *(int width, int height)> make_connection_page;
    std::function<ScanPanel *()> make_scan_panel;
    std::function<PagePlugins *(WebView *view)> make_plugin_controller;
    std::function<QObject *(WebView *view)> make_js_interface;
    std::function<AnalysisTool *()> make_analysis_tool;
    std::function<MainWindowCommands *(MainWindow *window)> make_window_commands;
    std::function<TabSessionHandler *(TabWidget *tabs)> make_session_handler;

    // Downloads.
    std::function<void(QWebEngineDownloadRequest *request, const QString &path)> download_web;
    std::function<void(const QNetworkRequest &request, const QString &path)> download_request;
    std::function<void()> show_download_manager;
    // The save-file question of a page download; empty uses the standard save dialog.
    std::function<QString(QWidget *parent, const QString &caption, const QString &proposed)>
        choose_save_file;
    std::function<void()> clear_download_log;
    std::function<void()> clear_download_settings;

    // Maintenance.
    std::function<void()> check_crash_reports;
    // Blocking check of a device's application store; sets the up-to-date flag itself.
    std::function<void(const QUrl &url)> check_device_update;

    // Workspace restore from a page's "ztworkspaces" text (runs to its end before returning).
    std::function<void(const QString &proto, const QString &host, const QString &port,
                       TabWidget *tabs, const QString &json)>
        restore_workspace;
};

// The one set of services of the process.
ShellServices &shell_services();
