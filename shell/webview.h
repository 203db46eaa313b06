#pragma once

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNavigationRequest>
#include <QWebEnginePage>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineView>

#include <memory>

#include "shell/tilerelay.h"

class AnalysisTool;
class PagePlugins;
#include <QAuthenticator>
class QWebChannel;
class QWebEngineProfile;
class WebPage;
class TileRelay;

// One device page: its native plugin registry, its bridge object on a web channel, the device
// session values read from the page globals after each load, and the page's certificate,
// authentication and permission decisions.
class WebView : public QWebEngineView
{
    Q_OBJECT

public:
    WebView(bool need_redirect, QString session_id, QWidget *parent, bool from_middle_mouse_button);
    ~WebView() override;

    void init_web_channel();
    void setPage(WebPage *page);

    QString session_id() const { return m_session_id; }
    QString session_auto_key() const { return m_session_auto_key; }
    QString server_address() const { return m_server_address; }
    QString server_port() const { return m_server_port; }
    QString server_proto() const { return m_server_proto; }
    QString server_hostname() const { return m_server_hostname; }
    QString user_login() const { return m_user_login; }
    const QString &vpn_domain() const { return m_vpn_domain; }
    void set_vpn_domain(QString vpn_domain) { m_vpn_domain = std::move(vpn_domain); }
    void set_app_protection(bool app_protection) { m_app_protection = app_protection; }
    bool app_protection() const { return m_app_protection; }

    QWebEngineProfile *profile() const { return m_profile; }
    void set_profile(QWebEngineProfile *profile) { m_profile = profile; }
    PagePlugins *plugin_controller() const { return m_plugin_controller; }
    QObject *js_interface() const { return m_js_interface; }
    QWidget *tab_widget() const { return m_tab_widget; }
    int load_progress() const { return m_load_progress; }
    QUrl last_loaded_url() const { return m_last_loaded_url; }
    bool need_redirect() const { return m_need_redirect; }

    // The tab's device: the server the connection test approved, the opener's device for a tab
    // a page opened, else the first URL the view loads. Only the device's own pages (same scheme,
    // host and port in the main frame) reach the bridge and see its session values.
    void set_device(const QUrl &device);
    QUrl device() const { return m_device; }
    bool page_on_device() const;
    // Whether a bridge call may act now: not while the main frame shows a page off the device
    // (a view that shows nothing yet has no page that could have made the call).
    bool bridge_allowed() const;
    bool from_middle_mouse_button() const { return m_from_middle_mouse_button; }

    // State shared with the tile relay of the main window's events.
    bool is_window_hidden() const { return m_window_hidden; }
    void set_window_hidden(bool hidden) { m_window_hidden = hidden; }
    bool need_reload() const { return m_need_reload; }
    void set_need_reload_flag(bool value) { m_need_reload = value; }
    bool page_auto_reload() const { return m_page_auto_reload; }
    QString reload_timestamp() const { return m_reload_timestamp; }
    void set_reload_timestamp(QString timestamp) { m_reload_timestamp = std::move(timestamp); }
    bool plugins_positioned_by_page() const { return m_plugins_positioned_by_page; }
    void set_plugins_positioned_by_page(bool value);

    void unload_all_plugins();
    void unload_video_plugins();
    void unload_video_plugin(int id);
    void set_need_reload(QString camera_id);
    void openDirectUrlInNewTab(QUrl url, bool is_orvane);

    bool set_analyse_tool();
    bool has_analyse_tool() const { return m_analyse_tool != nullptr; }
    void unload_analyse_tool();

    // Certificate decisions remembered by this view, keyed "host:port".
    QByteArray accepted_fingerprint(const QString &key) const
    {
        return m_accepted_fingerprints.value(key);
    }
    static QString certificate_key(const QUrl &url);
    static QByteArray certificate_fingerprint(const QWebEngineCertificateError &error);
    static QString certificate_error_text(QWebEngineCertificateError::Type type);
    static QString certificate_details(const QWebEngineCertificateError &error);
    // Warning mode for an error type of a certificate that has not changed; danger otherwise.
    static bool is_warning_mode(QWebEngineCertificateError::Type type, bool changed);
    struct CertificateDialogTexts
    {
        QString title;
        QString text;
        QString informativeText;
        QString acceptButton;
        QString rejectButton;
    };
    static CertificateDialogTexts certificate_dialog_texts(bool warning, const QString &reason);
    static QString blocked_connection_page(const QWebEngineCertificateError &error, int count);
    static QString blocked_connection_page(const QString &host,
                                           QWebEngineCertificateError::Type type, int count);

    // The session redirect request of a first navigation (empty when none is due).
    static QUrl redirect_url(const QUrl &url, const QString &session_id);

signals:
    void webActionEnabledChanged(QWebEnginePage::WebAction webAction, bool enabled);
    void favIconChanged(const QIcon &icon);
    void devToolsRequested(QWebEnginePage *source);

public slots:
    void handleCertificateError(QWebEngineCertificateError error);
    void handleAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth);
    void handleFeaturePermissionRequested(const QUrl &securityOrigin,
                                          QWebEnginePage::Feature feature);
    void handleProxyAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth,
                                           const QString &proxyHost);
    void handleRegisterProtocolHandlerRequested(QWebEngineRegisterProtocolHandlerRequest request);

    void event_window_move(QPoint old_pos, QPoint new_pos);
    void event_window_move_finished();
    void event_window_resize_finished();
    void event_window_deactivate();
    void event_window_activate();
    void event_window_hide();
    void event_window_show();
    void event_window_resize(QResizeEvent *event);
    void event_window_url_show(bool shown, int shift);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    QWebEngineView *createWindow(QWebEnginePage::WebWindowType type) override;

private:
    void onLoadStarted();
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onNavigationRequested(QWebEngineNavigationRequest &request);
    void onUrlChanged(const QUrl &url);
    void clear_session_values();
    void update_bridge(const QUrl &url);
    void follow_device_move(const QUrl &target);
    void onLoadProgress(int progress);
    void onLoadFinished(bool success);
    void onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status,
                                   int exitCode);
    void do_redirect(const QUrl &url);
    void read_session_values(const QVariant &result);
    void read_page_control(const QVariant &result);
    void read_workspace(const QVariant &result);
    void check_device_update();
    QIcon favIcon() const;
    void createWebActionTrigger(QWebEnginePage *page, QWebEnginePage::WebAction action);
    void settle_queued(const QString &key, bool accepted, const QByteArray &fingerprint);
    bool sits_in_main_window() const;

    QWebEngineProfile *m_profile = nullptr;
    int m_load_progress = 100;
    PagePlugins *m_plugin_controller = nullptr;
    QObject *m_js_interface = nullptr;
    QWebChannel *m_channel = nullptr;
    bool m_bridge_registered = false;
    QUrl m_device;
    // The main frame's last navigation target, redirects included, and whether the tab is still
    // in its first navigation (until the first finished load).
    QUrl m_requested_url;
    bool m_first_navigation = true;
    // The session handed to a background tab for its redirect, kept apart from the page's values.
    QString m_redirect_session_id;
    AnalysisTool *m_analyse_tool = nullptr;
    QWidget *m_tab_widget = nullptr;
    QUrl m_last_loaded_url;
    QString m_session_id;
    QString m_session_auto_key;
    QString m_server_address;
    QString m_server_port;
    QString m_server_proto;
    QString m_server_hostname;
    QString m_vpn_domain;
    QString m_user_login;
    bool m_page_auto_reload = true;
    QString m_reload_timestamp;
    bool m_need_reload = false;
    bool m_from_middle_mouse_button = false;
    bool m_need_redirect = false;
    bool m_app_protection = false;
    bool m_window_hidden = false;
    bool m_control_pressed = false;
    bool m_plugins_positioned_by_page = false;
    QHash<QString, QList<QWebEngineCertificateError>> m_pending_certificate_errors;
    QHash<QString, QByteArray> m_accepted_fingerprints;
    // The tile relay sees the view through this host (the view's flags, its plugins' windows).
    class TileHost final : public TileRelayHost
    {
    public:
        explicit TileHost(WebView *view) : m_view(view) {}
        QList<int> video_ids() const override;
        bool has_plugin(int id) const override;
        bool has_display(int id) const override;
        QPoint display_position(int id) const override;
        void move_display(int id, QPoint top_left) override;
        void hide_display(int id, bool pause) override;
        void show_and_raise_display(int id) override;
        QString display_keyframe_timestamp(int id) const override;
        QString display_timestamp(int id) const override;
        void send_position_message(int id, const QString &event_type) override;
        void unload_video_plugin(int id) override;
        bool has_fullscreen_plugin() const override;
        void set_controller_reload_timestamp(const QString &timestamp) override;
        void reload_page() override;
        bool window_hidden() const override;
        void set_window_hidden(bool hidden) override;
        bool need_reload() const override;
        void set_need_reload_flag(bool value) override;
        bool page_auto_reload() const override;
        bool plugins_positioned_by_page() const override;
        QString reload_timestamp() const override;
        void set_reload_timestamp(const QString &timestamp) override;
        bool has_audio_stream() const override;
        bool is_audio_stream_running() const override;
        QString audio_stream_url() const override;
        void stop_audio_stream() override;
        void start_audio_stream() override;

    private:
        WebView *m_view;
    };
    TileHost m_tile_host{this};
    TileRelay *m_tile_relay = nullptr;
    QList<QMetaObject::Connection> m_pageConnections;
    bool m_destroying = false; // page callbacks still arrive while the page goes
};
