#pragma once

#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QToolBar>

#include <memory>

#include "shell/shell_services.h"
class DownloadMultiItems_Presentation;
class MainWindowCommands;
class Presentation_Interface;
class QHBoxLayout;
class QLineEdit;
class QResizeEvent;
class QTimer;
class TabWidget;
class WebView;

// One browser window: tabs with the connection page, device pages and tool tabs. It turns its
// own moves, resizes, activation and visibility into signals that its tabs relay to the device
// views, whose native tile windows must follow the window.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    TabWidget *tabWidget() const;
    WebView *activeWebView() const;
    QToolBar *navigation_toolbar() const { return m_navigationToolbar; }
    ConnectionPage *connection_page() const { return m_connectionPage; }
    QWidget *connection_container() const { return m_connectionContainer; }
    QWidget *scanner_panel() const { return m_scanner; }
    QWidget *main_toolbar() const { return m_mainToolbar; }
    MainWindowCommands *commands() const { return m_commands.get(); }

    // The toolbars and lines the window commands build and the window clears (URL line and
    // navigation toolbar go together).
    void set_navigation_toolbar(QToolBar *toolbar, QLineEdit *urlLine);
    QLineEdit *url_line() const { return m_urlLine; }
    void set_search_toolbar(QToolBar *toolbar, QLineEdit *searchLine);
    QToolBar *search_toolbar() const { return m_searchToolbar; }
    QLineEdit *search_line() const { return m_searchLine; }

    // Called directly by the download subsystem with its rows (not slots: the row types live
    // above the shell).
    void display_download_details(QList<Presentation_Interface *> rows);
    void display_download_details(DownloadMultiItems_Presentation *row);

    bool is_resizing() const { return m_resizing; }
    bool is_moving() const { return m_moving; }
    // True once the window has accepted its close; it is deleted on a later turn.
    bool is_closing() const { return m_closing; }
    // Closes through the normal path without asking anything (the program was told to stop):
    // running downloads are left for the next start to resume, their log is kept.
    void close_without_questions();

signals:
    void reload_favoris();
    void set_search_text(QString text);
    void set_search_previous_text(QString text);
    void set_search_next_text(QString text);
    void event_window_move(QPoint old_pos, QPoint new_pos);
    void event_window_resize(QResizeEvent *event);
    void event_window_activate();
    void event_window_deactivate();
    void event_window_hide();
    void event_window_show();
    void event_show_url(bool shown, int shift);
    void event_window_unload_video_plugins();
    void event_window_move_finished();
    void event_window_resize_finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

protected slots:
    void resizeEvent(QResizeEvent *event) override;
    void adjustLocation();
    void changeLocation();
    void load_toolbar();
    void save_userworkspace();
    void clone_tab();
    void back_tab();
    void on_action_bandeau_config_triggered();
    void on_action_bandeau_display_triggered();
    void bandeau_display_camera(QString url, QString key);
    void bandeau_closed();
    void bandeau_closed_and_restart();
    void bandeau_configuration_closed();
    void setup_ztscan();
    void connect_scanned_ip(QString ip, QString port);
    void move_security();

public slots:
    void connection(QString url_server, QString url_connection, bool is_vpn);
    void connection(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain);
    void connection(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain,
                    bool app_protection);
    void display_search_toolbar();
    void search_text(QString text);
    void search_next_text();
    void search_previous_text();

    // Puts the connection page in the first tab; autoConnect lets it open the auto-connect
    // favourite.
    void setConnection(bool autoConnect);
    void setBrowser(QString _url_server, QString _url_connection, bool is_vpn);
    void setBrowser(QString _url_server, QString _url_connection, bool is_vpn, QString vpn_domain);
    void setBrowser(QString _url_server, QString _url_connection, bool is_vpn, QString vpn_domain,
                    bool app_protection);
    void on_menuAlt_triggered();
    void check_register_favorite();
    void check_pin_code(QString pin);
    void slotDownloadManager();
    void open_external_url();
    void open_external_shortcut();
    void display_raw_download();
    void display_download_details();
    void display_zt_transcode();
    void display_zavevari_new_version();
    void set_network_proxy();
    void set_hardware_decode(QString value);
    void catch_tabwidget_mousepressevent(QMouseEvent *event);
    void register_manual_favoris();
    void send_ztlog();
    void resizing_done();
    void analyse_current_tab();

private:
    friend class MainWindowHost; // runs the window's own commands (scanner panel)
    bool is_last_main_window() const;

    QPointer<TabWidget> m_tabs; // deleted by a close before the window
    QLineEdit *m_urlLine = nullptr;
    QLineEdit *m_searchLine = nullptr;
    QPointer<ConnectionPage> m_connectionPage;
    QWidget *m_scanner = nullptr;
    QWidget *m_connectionContainer = nullptr;
    QHBoxLayout *m_containerLayout = nullptr;
    QPointer<QToolBar> m_navigationToolbar;
    QPointer<QToolBar> m_searchToolbar;
    QWidget *m_mainToolbar = nullptr;
    QTimer *m_resizeTimer = nullptr;
    QTimer *m_moveTimer = nullptr;
    QString m_title;
    bool m_resizing = false;
    bool m_moving = false;
    bool m_closing = false;
    bool m_quiet_close = false;
    int m_lastX = 0;
    int m_lastY = 0;
    std::unique_ptr<MainWindowCommands> m_commands;
};
