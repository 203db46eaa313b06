#pragma once

#include "core/downloadfilerecord.h"
#include "shell/maintoolbar.h"
#include "shell/shell_services.h"
#include "shell/userworkspace_utility.h"

#include <QAction>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

class DownloadMultiItems_Presentation;
class Presentation_Interface;
class QDialog;
class QLineEdit;
class QMainWindow;
class QToolBar;

// The session values of the active device view.
struct DeviceViewValues
{
    QUrl url;
    // The tab's device as the program named it (scheme, host and port).
    QUrl device;
    QString proto;
    QString address;
    QString port;
    QString session_id;
    QString session_auto_key;
    QString user_login;
    QString server_hostname;
    QString vpn_domain;

    // proto "://" address ":" port
    QString server_text() const;
};

// How a favourite registration starts, from the view's values and the page's "ztuserjsondata".
struct FavoriteRegistration
{
    enum class Way {
        PageCredentials, // login and password of the page:
                         // FavorisRegister::get_favorite_informations
        SessionAutoKey,  // session auto key: FavorisRegister::ask_favorite_name("", "")
        NoCredentials    // empty login and password: get_favorite_informations
    };
    Way way = Way::NoCredentials;
    DeviceViewValues view;
    QString user_login; // of the page (PageCredentials)
    QString user_pass64;
};

// A camera strip window (or its configuration window) of the live media subsystem, wrapped by the
// application so that the window commands can drive it.
class CameraStripHandle : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool has_window() const = 0;
    virtual void close_window() = 0;

signals:
    void bandeau_closed();
    void bandeau_display_camera(QString url, QString key);
    void closed(); // the configuration window
};

// What the window commands need from their main window, its tabs and the subsystems beside the
// shell. The main window implements the first part; the second part has empty defaults so that a
// window runs without the subsystems that are not there yet.
class WindowCommandsHost
{
public:
    enum class ToolTab { Downloads, Player, Transcode };

    virtual ~WindowCommandsHost() = default;

    // The window, its tabs and views.
    virtual QMainWindow *window() const = 0;
    virtual int current_index() const = 0;
    virtual QString tab_label(int index) const = 0;
    virtual std::optional<DeviceViewValues> active_view() const = 0;
    // Loads url in the active device view and gives it the keyboard focus.
    virtual void load_in_active_view(const QUrl &url) = 0;
    // QWebEnginePage::runJavaScript in the main world of the active view.
    virtual void run_in_active_view(const QString &script,
                                    const std::function<void(const QVariant &)> &done) = 0;
    // findText("") on every tab holding a device view.
    virtual void clear_find_text_in_views() = 0;
    virtual void hand_size_to_connection_page() = 0;
    // The window's signals event_show_url, set_search_text, set_search_next_text and
    // set_search_previous_text.
    virtual void emit_show_url(bool shown, int shift) = 0;
    virtual void emit_search_text(const QString &text) = 0;
    virtual void emit_search_next_text(const QString &text) = 0;
    virtual void emit_search_previous_text(const QString &text) = 0;
    // The optional toolbars the commands make; the window keeps the pointers.
    virtual QToolBar *navigation_toolbar() const = 0;
    virtual QLineEdit *url_line() const = 0;
    virtual void set_navigation_toolbar(QToolBar *toolbar, QLineEdit *line) = 0;
    virtual QToolBar *search_toolbar() const = 0;
    virtual QLineEdit *search_line() const = 0;
    virtual void set_search_toolbar(QToolBar *toolbar, QLineEdit *line) = 0;
    // Tab widget commands.
    virtual void open_url_in_new_tab(const QUrl &url) = 0;
    virtual void clone_tab_in_new_window() = 0;
    virtual void previous_page() = 0;
    virtual void open_camera_from_bandeau(const QUrl &url, const QString &key) = 0;
    virtual bool has_tool_tab(ToolTab kind) const = 0;
    // Builds the tool tab (container, page, label) with these download rows, adds it and makes
    // it current.
    virtual void open_tool_tab(ToolTab kind, const QList<Presentation_Interface *> &rows,
                               DownloadMultiItems_Presentation *multi) = 0;
    // Appends rows to the existing downloads tab.
    virtual void append_download_rows(const QList<Presentation_Interface *> &rows,
                                      DownloadMultiItems_Presentation *multi) = 0;
    virtual void make_tool_tab_current(ToolTab kind) = 0;
    // The application object's first-show flag: true when it was already set; sets it.
    virtual bool take_first_show() = 0;

    // Subsystems beside the shell.
    virtual void start_favorite_registration(const FavoriteRegistration &) {}
    virtual void show_manual_favorite_popup() {}
    virtual void show_download_manager() {}
    virtual void open_log_report() {}
    virtual void setup_scanner() {}
    // Toggles the active view's analysis tool; true when it now has one.
    virtual bool toggle_analysis_tool() { return false; }
    // An empty icon gives the tab its view's own icon back (the lock for https pages only).
    virtual void set_active_tab_icon(const QString &) {}
    // The file name a download row shows.
    virtual QString download_row_name(const Presentation_Interface *) const { return {}; }
    virtual QList<DownloadFileRecord> downloading_files() { return {}; }
    // A multi-file row of these records and target folder, type "multi", total size when > 0.
    virtual DownloadMultiItems_Presentation *
    make_resumed_downloads(const QList<DownloadFileRecord> &, const QString &, qint64)
    {
        return nullptr;
    }
    virtual CameraStripHandle *make_camera_strip(const DeviceViewValues &) { return nullptr; }
    virtual CameraStripHandle *make_strip_configuration(const DeviceViewValues &)
    {
        return nullptr;
    }
};

// The commands of one main window: the main toolbar and its rebuilding on every tab change, the
// navigation and search bars, the renderer and proxy choices, favourite registration with its
// PIN, the tool tabs, download resumption, the camera strip, the workspace save, links and
// shortcuts. GUI thread only.
class WindowCommands : public QObject, public MainWindowCommands
{
    Q_OBJECT

public:
    // Tab labels of the tool tabs, also how the toolbar recognises them.
    static inline const QString kDownloadsLabel = QStringLiteral("TELECHARGEMENTS");
    static inline const QString kPlayerLabel = QStringLiteral("ZAVEVARI");
    static inline const QString kTranscodeLabel = QStringLiteral("TRANSMISSION VIDEO");

    explicit WindowCommands(WindowCommandsHost *host, QObject *parent = nullptr);
    ~WindowCommands() override;

    QWidget *create_main_toolbar() override;
    MainToolbar *toolbar() const { return m_toolbar; }
    void showEvent(QShowEvent *event) override;

    void adjustLocation() override;
    void changeLocation() override;
    void load_toolbar() override;
    void save_userworkspace() override;
    void clone_tab() override;
    void back_tab() override;
    void on_action_bandeau_config_triggered() override;
    void on_action_bandeau_display_triggered() override;
    void bandeau_display_camera(const QString &url, const QString &key) override;
    void bandeau_closed() override;
    void bandeau_closed_and_restart() override;
    void bandeau_configuration_closed() override;
    void display_search_toolbar() override;
    void search_text(const QString &text) override;
    void search_next_text() override;
    void search_previous_text() override;
    void on_menuAlt_triggered() override;
    void check_register_favorite() override;
    void check_pin_code(const QString &pin) override;
    void slotDownloadManager() override;
    void open_external_url() override;
    void open_external_shortcut() override;
    void display_raw_download() override;
    void display_download_details() override;
    void display_download_details(const QList<Presentation_Interface *> &rows) override;
    void display_download_details(DownloadMultiItems_Presentation *row) override;
    void display_zt_transcode() override;
    void display_zavevari_new_version() override;
    void set_network_proxy() override;
    void set_hardware_decode(const QString &value) override;
    void catch_tabwidget_mousepressevent(QMouseEvent *event) override;
    void register_manual_favoris() override;
    void send_ztlog() override;
    void analyse_current_tab() override;

    // The same for an action text, as the link and shortcut actions do through their sender.
    void open_external_url_text(const QString &url);
    void open_external_shortcut_text(const QString &name);

    QAction *favorite_action() const { return m_favoriteAction; }
    QAction *strip_action() const { return m_stripAction; }
    QAction *proxy_action() const { return m_proxyAction; }
    QAction *renderer_action() const { return m_rendererAction; }
    CameraStripHandle *camera_strip() const { return m_strip; }

    // The address that the URL line text leads to on the device of view_url, or none when it
    // would leave that device (another scheme, host or port).
    static std::optional<QUrl> resolve_location(const QUrl &view_url, const QString &text);
    // The URL line text of a view URL: path, query and fragment.
    static QString location_text(const QUrl &view_url);
    // The registration a page value leads to.
    static FavoriteRegistration favorite_registration(const DeviceViewValues &view,
                                                      const QVariant &page_value);

    // Called with every modal dialog and message box just before it runs (lets a test answer).
    static void set_dialog_observer(std::function<void(QDialog *)> observer);

private:
    enum class PinPurpose { RegisterPage, ManualFavourite };

    bool is_tool_tab(int index) const;
    QAction *add_action(const QString &icon, const QString &text, void (WindowCommands::*slot)());
    void begin_rebuild();
    void add_shortcut_actions(bool separator_first);
    void add_renderer_menu();
    void add_proxy_action();
    void add_external_links();
    void remove_search_toolbar(bool clear_highlight);
    void ask_pin_then(PinPurpose purpose);
    void register_favorite();
    void continue_after_pin(PinPurpose purpose);

    WindowCommandsHost *m_host; // not owned; the window outlives its commands
    QPointer<MainToolbar> m_toolbar;
    QList<QPointer<QObject>> m_rebuildObjects; // actions and menus of the current content
    QPointer<QAction> m_favoriteAction;
    QPointer<QAction> m_stripAction;
    QPointer<QAction> m_proxyAction;
    QPointer<QAction> m_rendererAction;
    QPointer<CameraStripHandle> m_strip;
    QPointer<CameraStripHandle> m_stripConfig;
    QPointer<UserWorkspace_utility> m_workspaceUtility;
    PinPurpose m_pinPurpose = PinPurpose::RegisterPage;
};
