#pragma once

#include "shell/sessioncommands.h"
#include "shell/windowcommands.h"
#include "shell/workspacehost.h"

#include <functional>

class MainWindow;
class TabWidget;

// The window commands over a real main window. What the subsystems beside the shell add (tool
// tab pages, favourite registration, the camera strip, the download log ...) comes through the
// hooks below, which the application fills; an empty hook leaves that command without effect.
class MainWindowHost : public WindowCommandsHost
{
public:
    explicit MainWindowHost(MainWindow *window) : m_window(window) {}

    QMainWindow *window() const override;
    int current_index() const override;
    QString tab_label(int index) const override;
    std::optional<DeviceViewValues> active_view() const override;
    void load_in_active_view(const QUrl &url) override;
    void run_in_active_view(const QString &script,
                            const std::function<void(const QVariant &)> &done) override;
    void clear_find_text_in_views() override;
    void hand_size_to_connection_page() override;
    void emit_show_url(bool shown, int shift) override;
    void emit_search_text(const QString &text) override;
    void emit_search_next_text(const QString &text) override;
    void emit_search_previous_text(const QString &text) override;
    QToolBar *navigation_toolbar() const override;
    QLineEdit *url_line() const override;
    void set_navigation_toolbar(QToolBar *toolbar, QLineEdit *line) override;
    QToolBar *search_toolbar() const override;
    QLineEdit *search_line() const override;
    void set_search_toolbar(QToolBar *toolbar, QLineEdit *line) override;
    void open_url_in_new_tab(const QUrl &url) override;
    void clone_tab_in_new_window() override;
    void previous_page() override;
    void open_camera_from_bandeau(const QUrl &url, const QString &key) override;
    bool has_tool_tab(ToolTab kind) const override;
    void open_tool_tab(ToolTab kind, const QList<Presentation_Interface *> &rows,
                       DownloadMultiItems_Presentation *multi) override;
    void append_download_rows(const QList<Presentation_Interface *> &rows,
                              DownloadMultiItems_Presentation *multi) override;
    void make_tool_tab_current(ToolTab kind) override;
    bool take_first_show() override;
    void start_favorite_registration(const FavoriteRegistration &registration) override;
    void show_manual_favorite_popup() override;
    void show_download_manager() override;
    void open_log_report() override;
    void setup_scanner() override;
    bool toggle_analysis_tool() override;
    void set_active_tab_icon(const QString &icon) override;
    QString download_row_name(const Presentation_Interface *row) const override;
    QList<DownloadFileRecord> downloading_files() override;
    DownloadMultiItems_Presentation *
    make_resumed_downloads(const QList<DownloadFileRecord> &records, const QString &folder,
                           qint64 total) override;
    CameraStripHandle *make_camera_strip(const DeviceViewValues &view) override;
    CameraStripHandle *make_strip_configuration(const DeviceViewValues &view) override;

    static DeviceViewValues values_of(const class WebView *view);

private:
    MainWindow *m_window; // owns the commands that own this host
};

// Session commands over a real tab widget; new windows and the server test come through hooks.
class TabWidgetSessionHost : public SessionHost
{
public:
    explicit TabWidgetSessionHost(TabWidget *tabs) : m_tabs(tabs) {}
    void set_commands(SessionCommands *commands) { m_commands = commands; }

    int current_index() const override;
    int count() const override;
    std::optional<DeviceViewValues> view_at(int index) const override;
    void load_in_new_tab(const QUrl &url, const QUrl &device) override;
    void load_in_new_direct_tab(const QUrl &url, bool is_vpn, const QUrl &device) override;
    QRect main_window_geometry(bool *maximized) const override;
    void open_in_new_window(const QRect &geometry, const QString &base, const QUrl &url) override;
    void start_server_test(const QString &base, const QString &url_to_open, bool repeat) override;

private:
    TabWidget *m_tabs;                     // owns the commands that own this host
    SessionCommands *m_commands = nullptr; // the commands this host serves
};

// Workspaces over the application's main windows (ShellServices::main_windows, main_window).
class ApplicationWorkspaceHost : public WorkspaceHost
{
public:
    QList<Window> windows() const override;
    Session current_session() const override;
    void close_all_windows() override;
    QWidget *new_main_window(int x, int y, int width, int height, bool maximized) override;
    void open_device_tab(QWidget *window, const QString &base, const QUrl &url) override;
};

// For ShellServices::restore_workspace: the restore a device page's "ztworkspaces" text starts.
void restore_workspace_from_page(const QString &proto, const QString &host, const QString &port,
                                 TabWidget *tabs, const QString &json);

// What the application and the subsystems beside the shell plug into the hosts above. GUI
// thread only; each may stay empty.
struct ShellHostHooks
{
    using ToolTab = WindowCommandsHost::ToolTab;
    std::function<void(MainWindow *, ToolTab, const QList<Presentation_Interface *> &,
                       DownloadMultiItems_Presentation *)>
        open_tool_tab;
    std::function<void(MainWindow *, const QList<Presentation_Interface *> &,
                       DownloadMultiItems_Presentation *)>
        append_download_rows;
    std::function<QString(const Presentation_Interface *)> download_row_name;
    // The application object's first-show flag, as ShellServices::take_first_show: true for the
    // first main window shown in the process only.
    std::function<bool()> take_first_show;
    std::function<void(MainWindow *, const FavoriteRegistration &)> start_favorite_registration;
    std::function<void(MainWindow *)> show_manual_favorite_popup;
    std::function<void()> open_log_report;
    std::function<QList<DownloadFileRecord>()> downloading_files;
    std::function<DownloadMultiItems_Presentation *(const QList<DownloadFileRecord> &,
                                                    const QString &, qint64)>
        make_resumed_downloads;
    std::function<CameraStripHandle *(MainWindow *, const DeviceViewValues &)> make_camera_strip;
    std::function<CameraStripHandle *(MainWindow *, const DeviceViewValues &)>
        make_strip_configuration;
    // BrowserApplication::newMainWindow(false) + setConnection(false), the geometry when not null,
    // show, then setBrowser(base, url, false, "", false).
    std::function<void(const QRect &, const QString &, const QUrl &)> open_in_new_window;
    // BrowserApplication::newMainWindow(true, false, x, y, width, height, maximized).
    std::function<MainWindow *(int x, int y, int width, int height, bool maximized)>
        new_main_window;
    // The connection test of the tab widget; its answers go to the commands' connection_test_ok,
    // connection_test_failed and checkConnect.
    std::function<void(TabWidget *, SessionCommands *, const QString &base, const QString &url,
                       bool repeat)>
        start_server_test;
};

ShellHostHooks &shell_host_hooks();

// Factories for ShellServices::make_window_commands and ShellServices::make_session_handler.
MainWindowCommands *make_main_window_commands(MainWindow *window);
TabSessionHandler *make_tab_session_commands(TabWidget *tabs);

// Installs the factories above in ShellServices and the application's windows as the workspace
// host. The application calls it once at start-up, before the first main window.
void install_shell_commands();
