#pragma once

#include <QList>
#include <QPointer>
#include <QTabWidget>
#include <QWebEngineDownloadRequest>
#include <QUrl>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>

#include <memory>

class QPrinter;
class QResizeEvent;
class QWebEngineDownloadRequest;
class QWebEngineProfile;
class TabBar;
class TabSessionHandler;
class WebView;

// The tabs of a main window: tab 0 (connection page, or the first device tab in kiosk mode),
// device tabs each with its own in-memory profile, and tool tabs. Relays the window's events to
// the device views and answers their downloads.
class TabWidget : public QTabWidget
{
    Q_OBJECT

public:
    explicit TabWidget(QWidget *parent = nullptr);
    ~TabWidget() override;

    TabBar *tab_bar() const { return m_tabBar; }
    int add_tab(QWidget *page, const QString &label);
    WebView *webViewAt(int index) const;
    WebView *activeWebView() const;
    bool has_download_tab() const;
    bool has_player_tab() const;
    bool has_transcode_tab() const;
    QWidget *download_tab() const;
    int progress() const { return m_progress; }
    TabSessionHandler *session_handler() const { return m_sessionHandler.get(); }

    // The "Téléchargements actifs" question; true when the operator answered "Oui".
    static bool confirm_cancel_downloads();

    // The User-Agent text given to every new tab profile.
    static QString profile_user_agent(const QString &vpn_domain, bool is_vpn);

signals:
    void titleChanged(const QString &title);
    void urlChanged(const QUrl &url);
    void loadProgress(int progress);
    void linkHovered(const QString &link);
    void webActionEnabledChanged(QWebEnginePage::WebAction action, bool enabled);
    void findTextFinished(const QWebEngineFindTextResult &result);
    void devToolsRequested(QWebEnginePage *source);
    void setCurrentTitle(const QString &url);

public:
    // The tab's icon from its view: recording, lock for https, or the default.
    void updateTabIcon(int index, WebView *view);

public slots:
    WebView *createBackgroundTab(bool need_redirect, QString session_id,
                                 bool from_middle_mouse_button, bool is_vpn = false,
                                 QString vpn_domain = QString(), bool app_protection = false);
    WebView *createTab(bool need_redirect, QString session_id, bool from_middle_mouse_button,
                       bool is_vpn = false, QString vpn_domain = QString(),
                       bool app_protection = false);
    WebView *webCreateDirectTab(bool need_redirect, QString session_id, bool is_vpn);
    WebView *webCreateTab(bool need_redirect, QString session_id, QWebEngineProfile *profile,
                          QString vpn_domain, bool app_protection);
    void createFalseView(bool need_redirect, QString session_id, bool from_middle_mouse_button,
                         bool is_vpn = false, QString vpn_domain = QString(),
                         bool app_protection = false);
    void setupView(WebView *webView);

    void closeTab(int index);
    void closeTab() { closeTab(-1); }
    void closeAllTabs();

    void reloadTab(int index);
    void reloadTab() { reloadTab(-1); }
    void previous_page(int index);
    void previous_page() { previous_page(-1); }
    void search_text(QString text);
    void search_next_text(QString text);
    void search_previous_text(QString text);
    void print_current_page();

    void view_setcurrentTitle(QString title);
    void view_setProgress(int value);
    void view_finishLoading(bool ok);
    void view_adjustTitle(int index);
    void webViewLoadStarted();
    void webViewIconChanged();
    void loginLoadStarted();
    void loginLoadFinished();

    void event_window_move(QPoint old_pos, QPoint new_pos);
    void event_window_move_finished();
    void event_window_resize(QResizeEvent *event);
    void event_window_resize_finished();
    void event_window_activate();
    void event_window_deactivate();
    void event_window_hide();
    void event_window_show();
    void event_show_url(bool shown, int shift);
    void event_window_unload_video_plugins();

    // Session redirect and cloning; handled by the installed session handler.
    void cloneTabinTab(int index);
    void cloneTabinTab() { cloneTabinTab(-1); }
    void cloneTabinNewWindow(int index);
    void cloneTabinNewWindow() { cloneTabinNewWindow(-1); }
    void openUrlInNewTab(QUrl url);
    void openCameraFromBandeau(QUrl url, QString key);
    void openDirectUrlInNewTab(QUrl url, bool is_orvane);
    void openDirectUrlInNewTab(QUrl url) { openDirectUrlInNewTab(url, false); }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private slots:
    void currentChanged(int index);
    void downloadRequested(QWebEngineDownloadRequest *download);

private:
    QWebEngineProfile *newProfile(const QString &vpn_domain, bool is_vpn);
    // Adds a new device view as an untitled tab, sized like the current page, and shows it.
    void show_in_new_tab(WebView *view);
    WebView *buildView(bool need_redirect, const QString &session_id, bool from_middle_mouse_button,
                       QWebEngineProfile *profile, const QString &vpn_domain, bool app_protection,
                       bool setFlags);
    int senderTabIndex() const;
    int resolveIndex(int index) const;
    template <typename Call> void forEachView(Call call)
    {
        for (int i = 0; i < count(); ++i) {
            if (WebView *view = webViewAt(i))
                call(view);
        }
    }

    TabBar *m_tabBar;
    int m_progress = 0;
    QPrinter *m_printer = nullptr;
    std::unique_ptr<TabSessionHandler> m_sessionHandler;
    QMetaObject::Connection m_currentChangedConnection;
    QMetaObject::Connection m_loadProgressRelay;
    // Engine downloads accepted, by URL and page: the engine sends a cut download again, and
    // one the operator has already placed is not asked again. GUI thread.
    struct AcceptedDownload
    {
        QUrl url;
        QPointer<QWebEnginePage> page;
        QPointer<QWebEngineDownloadRequest> request;
        QString path;
    };
    QList<AcceptedDownload> m_accepted_downloads;
};
