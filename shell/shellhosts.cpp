/*
 * Joins the command classes of the shell to the real window, tab widget and application.
 * install_shell_commands puts the factories into shell_services(); each commands factory builds a
 * commands object together with the host it talks to, and that object owns the host. Hosts forward
 * to m_window or m_tabs and copy a view's session values out through values_of. What lies above
 * the shell is reached through shell_host_hooks() or shell_services(), where an entry is tested
 * before it is called; an empty one falls back to an empty result, a log line, a local flag or no
 * action.
 */
#include "shell/shellhosts.h"

#include "core/debug_log.h"
#include "shell/mainwindow.h"
#include "shell/tabwidget.h"
#include "shell/userworkspace_utility.h"
#include "shell/webview.h"

#include <QApplication>
#include <QLineEdit>
#include <QToolBar>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <memory>

namespace {

// Commands that own their host: the window deletes the commands, and with them the host.
class OwningWindowCommands final : public WindowCommands
{
public:
    // The base is built before m_ownedHost, so host.get() is read while the parameter still owns
    // the host; the move then changes the owner but not the address the base was given.
    explicit OwningWindowCommands(std::unique_ptr<MainWindowHost> host)
        : WindowCommands(host.get()), m_ownedHost(std::move(host))
    {
    }

private:
    std::unique_ptr<MainWindowHost> m_ownedHost;
};

class OwningSessionCommands final : public SessionCommands
{
public:
    explicit OwningSessionCommands(std::unique_ptr<TabWidgetSessionHost> host)
        : SessionCommands(host.get()), m_ownedHost(std::move(host))
    {
        // The link goes both ways: start_server_test hands the commands to the test and starts
        // nothing without them.
        m_ownedHost->set_commands(this);
    }

private:
    // Members go before the base: while the SessionCommands destructor runs, m_host already points
    // to a deleted host and must not be used.
    std::unique_ptr<TabWidgetSessionHost> m_ownedHost;
};

// Returns the first tab page of the wanted kind, null when there is none. The two enums are
// separate types, so the kind is translated first; a value other than Downloads or Player counts
// as Transcode.
QWidget *tool_tab_page(TabWidget *tabs, WindowCommandsHost::ToolTab kind)
{
    using Kind = ToolTabPage::Kind;
    const Kind wanted = kind == WindowCommandsHost::ToolTab::Downloads ? Kind::Downloads
                        : kind == WindowCommandsHost::ToolTab::Player  ? Kind::Player
                                                                       : Kind::Transcode;
    for (int i = 0; i < tabs->count(); ++i) {
        // ToolTabPage is no QObject, so qobject_cast cannot find it; dynamic_cast crosses from the
        // QWidget side of a page to its ToolTabPage side and gives null for other tabs.
        auto *page = dynamic_cast<ToolTabPage *>(tabs->widget(i));
        if (page && page->tool_kind() == wanted)
            return tabs->widget(i);
    }
    return nullptr;
}

} // namespace

ShellHostHooks &shell_host_hooks()
{
    static ShellHostHooks hooks;
    return hooks;
}

// The caller takes over the raw pointer. The interface has a virtual destructor, so deleting
// through it also frees the host.
MainWindowCommands *make_main_window_commands(MainWindow *window)
{
    return new OwningWindowCommands(std::make_unique<MainWindowHost>(window));
}

TabSessionHandler *make_tab_session_commands(TabWidget *tabs)
{
    return new OwningSessionCommands(std::make_unique<TabWidgetSessionHost>(tabs));
}

// ---------------------------------------------------------------------------------------------

DeviceViewValues MainWindowHost::values_of(const WebView *view)
{
    // A snapshot: later changes of the view do not show in it. The view must not be null;
    // active_view and view_at test theirs before they call.
    DeviceViewValues values;
    values.url = view->url();
    values.device = view->device();
    values.proto = view->server_proto();
    values.address = view->server_address();
    values.port = view->server_port();
    values.session_id = view->session_id();
    values.session_auto_key = view->session_auto_key();
    values.user_login = view->user_login();
    values.server_hostname = view->server_hostname();
    values.vpn_domain = view->vpn_domain();
    return values;
}

QMainWindow *MainWindowHost::window() const
{
    return m_window;
}

int MainWindowHost::current_index() const
{
    return m_window->tabWidget() ? m_window->tabWidget()->currentIndex() : -1;
}

QString MainWindowHost::tab_label(int index) const
{
    return m_window->tabWidget() ? m_window->tabWidget()->tabText(index) : QString();
}

std::optional<DeviceViewValues> MainWindowHost::active_view() const
{
    if (const WebView *view = m_window->activeWebView())
        return values_of(view);
    return std::nullopt;
}

void MainWindowHost::load_in_active_view(const QUrl &url)
{
    if (WebView *view = m_window->activeWebView()) {
        view->load(url);
        view->setFocus(Qt::OtherFocusReason);
    }
}

// The script runs in the page's own world and can see its variables. The result arrives later
// through done; with no active view nothing runs and done is not called, so a caller must not wait
// for it.
void MainWindowHost::run_in_active_view(const QString &script,
                                        const std::function<void(const QVariant &)> &done)
{
    if (WebView *view = m_window->activeWebView())
        view->page()->runJavaScript(script, QWebEngineScript::MainWorld, done);
}

void MainWindowHost::clear_find_text_in_views()
{
    TabWidget *tabs = m_window->tabWidget();
    for (int i = 0; tabs && i < tabs->count(); ++i) {
        // Searching for an empty text clears the highlights of the last search; tabs without a web
        // view are skipped.
        if (WebView *view = tabs->webViewAt(i))
            view->findText(QString());
    }
}

void MainWindowHost::hand_size_to_connection_page()
{
    if (ConnectionPage *page = m_window->connection_page())
        page->set_page_size(m_window->size());
}

void MainWindowHost::emit_show_url(bool shown, int shift)
{
    emit m_window->event_show_url(shown, shift);
}

void MainWindowHost::emit_search_text(const QString &text)
{
    emit m_window->set_search_text(text);
}

void MainWindowHost::emit_search_next_text(const QString &text)
{
    emit m_window->set_search_next_text(text);
}

void MainWindowHost::emit_search_previous_text(const QString &text)
{
    emit m_window->set_search_previous_text(text);
}

QToolBar *MainWindowHost::navigation_toolbar() const
{
    return m_window->navigation_toolbar();
}

QLineEdit *MainWindowHost::url_line() const
{
    return m_window->url_line();
}

void MainWindowHost::set_navigation_toolbar(QToolBar *toolbar, QLineEdit *line)
{
    m_window->set_navigation_toolbar(toolbar, line);
}

QToolBar *MainWindowHost::search_toolbar() const
{
    return m_window->search_toolbar();
}

QLineEdit *MainWindowHost::search_line() const
{
    return m_window->search_line();
}

void MainWindowHost::set_search_toolbar(QToolBar *toolbar, QLineEdit *line)
{
    m_window->set_search_toolbar(toolbar, line);
}

void MainWindowHost::open_url_in_new_tab(const QUrl &url)
{
    if (TabWidget *tabs = m_window->tabWidget())
        tabs->openUrlInNewTab(url);
}

void MainWindowHost::clone_tab_in_new_window()
{
    if (TabWidget *tabs = m_window->tabWidget())
        tabs->cloneTabinNewWindow(-1);
}

void MainWindowHost::previous_page()
{
    if (TabWidget *tabs = m_window->tabWidget())
        tabs->previous_page(-1);
}

void MainWindowHost::open_camera_from_bandeau(const QUrl &url, const QString &key)
{
    if (TabWidget *tabs = m_window->tabWidget())
        tabs->openCameraFromBandeau(url, key);
}

bool MainWindowHost::has_tool_tab(ToolTab kind) const
{
    TabWidget *tabs = m_window->tabWidget();
    if (!tabs)
        return false;
    // No default label, so a compiler that checks switches can name a kind added later; the return
    // after it covers a value outside the enum.
    switch (kind) {
    case ToolTab::Downloads:
        return tabs->has_download_tab();
    case ToolTab::Player:
        return tabs->has_player_tab();
    case ToolTab::Transcode:
        return tabs->has_transcode_tab();
    }
    return false;
}

void MainWindowHost::open_tool_tab(ToolTab kind, const QList<Presentation_Interface *> &rows,
                                   DownloadMultiItems_Presentation *multi)
{
    if (shell_host_hooks().open_tool_tab)
        shell_host_hooks().open_tool_tab(m_window, kind, rows, multi);
    else
        debug_log("[WARN] Main Window :: tool tab not available in this build");
}

void MainWindowHost::append_download_rows(const QList<Presentation_Interface *> &rows,
                                          DownloadMultiItems_Presentation *multi)
{
    if (shell_host_hooks().append_download_rows)
        shell_host_hooks().append_download_rows(m_window, rows, multi);
}

void MainWindowHost::make_tool_tab_current(ToolTab kind)
{
    TabWidget *tabs = m_window->tabWidget();
    if (!tabs)
        return;
    // The tab widget is asked for its downloads tab first; the other kinds, and a missing
    // downloads tab, go through the search over the pages. When that finds nothing the current tab
    // stays.
    QWidget *page = kind == ToolTab::Downloads ? tabs->download_tab() : nullptr;
    if (!page)
        page = tool_tab_page(tabs, kind);
    if (page)
        tabs->setCurrentWidget(page);
}

// Asks one source only, hook before service, because asking marks the first show as taken. On the
// first show the application says true and this returns false; on the next it says false and this
// returns true. The local flag gives the same order: std::exchange hands back the old false, then
// true.
bool MainWindowHost::take_first_show()
{
    // The application's flag answers "this is the first show" (and marks it taken); the
    // commands ask the opposite, whether it was taken already.
    if (shell_host_hooks().take_first_show)
        return !shell_host_hooks().take_first_show();
    if (shell_services().take_first_show)
        return !shell_services().take_first_show();
    static bool shown = false; // without an application object: once per process
    return std::exchange(shown, true);
}

void MainWindowHost::start_favorite_registration(const FavoriteRegistration &registration)
{
    if (shell_host_hooks().start_favorite_registration)
        shell_host_hooks().start_favorite_registration(m_window, registration);
}

void MainWindowHost::show_manual_favorite_popup()
{
    if (shell_host_hooks().show_manual_favorite_popup)
        shell_host_hooks().show_manual_favorite_popup(m_window);
}

void MainWindowHost::show_download_manager()
{
    if (shell_services().show_download_manager)
        shell_services().show_download_manager();
}

void MainWindowHost::open_log_report()
{
    if (shell_host_hooks().open_log_report)
        shell_host_hooks().open_log_report();
}

void MainWindowHost::setup_scanner()
{
    m_window->setup_ztscan();
}

// The state is read after the switch, so the result is the new one; false can also mean that there
// is no active view.
bool MainWindowHost::toggle_analysis_tool()
{
    WebView *view = m_window->activeWebView();
    if (!view)
        return false;
    view->set_analyse_tool();
    return view->has_analyse_tool();
}

void MainWindowHost::set_active_tab_icon(const QString &icon)
{
    TabWidget *tabs = m_window->tabWidget();
    WebView *view = m_window->activeWebView();
    if (!tabs || !view)
        return;
    // indexOf gives -1 when the view is not itself a page of the tab widget; the icon calls below
    // need a real index.
    const int index = tabs->indexOf(view);
    if (index < 0)
        return;
    if (icon.isEmpty())
        tabs->updateTabIcon(index, view); // the view's own: lock for https only
    else
        tabs->setTabIcon(index, QIcon(icon));
}

QString MainWindowHost::download_row_name(const Presentation_Interface *row) const
{
    return shell_host_hooks().download_row_name ? shell_host_hooks().download_row_name(row)
                                                : QString();
}

QList<DownloadFileRecord> MainWindowHost::downloading_files()
{
    return shell_host_hooks().downloading_files ? shell_host_hooks().downloading_files()
                                                : QList<DownloadFileRecord>();
}

// Null without a hook, so callers must test the result before use.
DownloadMultiItems_Presentation *
MainWindowHost::make_resumed_downloads(const QList<DownloadFileRecord> &records,
                                       const QString &folder, qint64 total)
{
    return shell_host_hooks().make_resumed_downloads
               ? shell_host_hooks().make_resumed_downloads(records, folder, total)
               : nullptr;
}

// Like make_strip_configuration, gives null when no hook is installed, which callers must expect.
CameraStripHandle *MainWindowHost::make_camera_strip(const DeviceViewValues &view)
{
    return shell_host_hooks().make_camera_strip
               ? shell_host_hooks().make_camera_strip(m_window, view)
               : nullptr;
}

CameraStripHandle *MainWindowHost::make_strip_configuration(const DeviceViewValues &view)
{
    return shell_host_hooks().make_strip_configuration
               ? shell_host_hooks().make_strip_configuration(m_window, view)
               : nullptr;
}

// ---------------------------------------------------------------------------------------------

int TabWidgetSessionHost::current_index() const
{
    return m_tabs->currentIndex();
}

int TabWidgetSessionHost::count() const
{
    return m_tabs->count();
}

// Tabs that hold no web view have no session values and give none; the session commands open
// nothing from them.
std::optional<DeviceViewValues> TabWidgetSessionHost::view_at(int index) const
{
    if (const WebView *view = m_tabs->webViewAt(index))
        return MainWindowHost::values_of(view);
    return std::nullopt;
}

void TabWidgetSessionHost::load_in_new_tab(const QUrl &url, const QUrl &device)
{
    if (WebView *view = m_tabs->createTab(false, QString(), false, false, QString(), false)) {
        // The device is set before the load, so the first page already meets it. createTab can
        // give null, and then nothing is loaded.
        view->set_device(device);
        view->load(url);
    }
}

void TabWidgetSessionHost::load_in_new_direct_tab(const QUrl &url, bool is_vpn, const QUrl &device)
{
    if (WebView *view = m_tabs->webCreateDirectTab(false, QString(), is_vpn)) {
        view->set_device(device);
        view->load(url);
    }
}

// The pointer must be valid: maximized is written before the window is looked up, so the caller's
// value is defined even when there is no window and the rectangle is null. The window is the one
// the application names, not necessarily the one that holds m_tabs.
QRect TabWidgetSessionHost::main_window_geometry(bool *maximized) const
{
    *maximized = false;
    MainWindow *window = shell_services().main_window ? shell_services().main_window() : nullptr;
    if (!window)
        return {};
    *maximized = window->isMaximized();
    return window->geometry();
}

void TabWidgetSessionHost::open_in_new_window(const QRect &geometry, const QString &base,
                                              const QUrl &url)
{
    if (shell_host_hooks().open_in_new_window)
        shell_host_hooks().open_in_new_window(geometry, base, url);
    else
        debug_log("[WARN] Tab view :: no new window in this build");
}

// The hook gets the commands as well as the tab widget because they handle the test's answers;
// with no commands an answer would have no receiver.
void TabWidgetSessionHost::start_server_test(const QString &base, const QString &url_to_open,
                                             bool repeat)
{
    if (shell_host_hooks().start_server_test && m_commands)
        shell_host_hooks().start_server_test(m_tabs, m_commands, base, url_to_open, repeat);
    else
        debug_log("[WARN] Tab view :: no server test in this build");
}

// ---------------------------------------------------------------------------------------------

QList<WorkspaceHost::Window> ApplicationWorkspaceHost::windows() const
{
    QList<Window> list;
    if (!shell_services().main_windows)
        return list;
    for (MainWindow *main : shell_services().main_windows()) {
        if (!main)
            continue;
        Window window;
        window.geometry = main->geometry();
        window.maximized = main->isMaximized();
        TabWidget *tabs = main->tabWidget();
        for (int i = 0; tabs && i < tabs->count(); ++i) {
            const WebView *view = tabs->webViewAt(i);
            // A tab without a web view still gets an entry, so a position in tabs equals the tab
            // index.
            window.tabs.append(view ? Tab{true, view->url()} : Tab{false, QUrl()});
        }
        list.append(window);
    }
    return list;
}

// Without an active web view the Session is returned as built, so callers read has_web_view before
// the other fields.
WorkspaceHost::Session ApplicationWorkspaceHost::current_session() const
{
    Session session;
    MainWindow *main = shell_services().main_window ? shell_services().main_window() : nullptr;
    const WebView *view = main && main->tabWidget() ? main->tabWidget()->activeWebView() : nullptr;
    if (!view)
        return session;
    session.has_web_view = true;
    session.session_id = view->session_id();
    session.base = view->server_proto() + QStringLiteral("://") + view->server_address() +
                   QLatin1Char(':') + view->server_port();
    session.url = view->url();
    return session;
}

void ApplicationWorkspaceHost::close_all_windows()
{
    QApplication::closeAllWindows();
}

QWidget *ApplicationWorkspaceHost::new_main_window(int x, int y, int width, int height,
                                                   bool maximized)
{
    if (!shell_host_hooks().new_main_window)
        return nullptr;
    return shell_host_hooks().new_main_window(x, y, width, height, maximized);
}

void ApplicationWorkspaceHost::open_device_tab(QWidget *window, const QString &base,
                                               const QUrl &url)
{
    // qobject_cast gives null for null and for other widgets, so the null that new_main_window may
    // return can be passed in and does nothing.
    if (auto *main = qobject_cast<MainWindow *>(window))
        main->setBrowser(base, url.toString(), false, QString(), false);
}

void restore_workspace_from_page(const QString &proto, const QString &host, const QString &port,
                                 TabWidget *tabs, const QString &json)
{
    // The utility lives only for this call, so the restore has to be finished when it returns.
    UserWorkspace_utility utility(proto, host, port);
    utility.restore_user_workspace(tabs, json);
}

// Has to run before the factories are asked for, since an empty factory leaves its piece out. A
// second call installs the same values again.
void install_shell_commands()
{
    ShellServices &services = shell_services();
    services.make_window_commands = &make_main_window_commands;
    services.make_session_handler = &make_tab_session_commands;
    services.restore_workspace = &restore_workspace_from_page;
    static ApplicationWorkspaceHost host; // process-wide, like the windows it lists
    set_workspace_host(&host);
}
