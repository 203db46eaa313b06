#pragma once

#include "connection/dropablescrollarea.h"
#include "connection/favorissnapshot.h"
#include "connection/favoristableview.h"
#include "connection/serveurconnectionwidget.h"
#include "shell/shell_services.h"

#include <QColor>
#include <QComboBox>
#include <QMenu>
#include <QPoint>

#include <functional>
#include <QVBoxLayout>

#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QSize>
#include <QString>

class ConnectionTest;
class FavorisModel;
class GlobalFavoritesManagement;
class QDialog;
class QHBoxLayout;

class QTimer;
class QWidget;

// The connection page of tab 0: the server address form, the favourite lists of the current
// global group as tiles, and the bottom bar with the global group chooser. A tile click tests
// the favourite's server with the page's own connection test and, when it answers, emits
// connection. The page itself is a QObject; its widgets live in central_widget(), which the
// window takes into its first tab. GUI thread only.
class MainConnectionWidget : public ConnectionPage
{
    Q_OBJECT

public:
    MainConnectionWidget(int width, int height, QObject *parent = nullptr);
    ~MainConnectionWidget() override;

    QWidget *central_widget() override { return m_central; }
    void set_page_size(QSize size) override;
    void auto_connect_favoris() override;
    void checkConnect(QString serveur, bool isHttps) override;

    QString dragged_key() const { return m_draggedKey; }
    void set_dragged_key(const QString &key) { m_draggedKey = key; }
    QString selected_key() const { return m_selectedKey; }
    QString selected_position() const { return m_selectedPosition; }
    // The favourite the running attempt was started for; empty for other attempts.
    QString attempt_key() const { return m_attemptKey; }

    ConnectionTest *connection_test() const { return m_test; }
    ServeurConnectionWidget *server_form() const { return m_form; }
    DropableScrollArea *scroll_area() const { return m_scrollArea; }
    QWidget *lists_container() const { return m_listsContainer; }
    QComboBox *global_groups_combo() const { return m_groupsCombo; }
    GlobalFavoritesManagement *global_groups_manager() const { return m_groupsManager; }
    QList<FavorisTableView *> list_views() const;
    int page_width() const { return m_pageWidth; }
    // Table reloads run so far (a burst of resizes gives one).
    int table_reload_count() const { return m_tableReloads; }
    // Columns of tiles for the stored page width.
    static int columns_for_width(int width);

    // Called with each dialog of the page's actions just before it runs (lets a test answer it).
    static void set_dialog_observer(std::function<void(QDialog *)> observer);
    // The tile menu of the last customMenuRequested (null once closed).
    QMenu *tile_menu() const { return m_tileMenu; }

public slots:
    void reloadFavoris() override;
    void display_hidden_textbox() override;
    void reload_tables_favoris();
    void refreshUi();
    // Rebuilds the list blocks after lists, colours or stored favourites changed.
    void full_reload();

private slots:
    void connectFavoris(QModelIndex index, FavorisModel *model);
    void on_ssl_error(QString url, bool isHttps);
    void checkZtapictrlConnect(QString serveur, QString url_autoconnect, bool isHttps);
    void post(QString url_server, QString url_connection, bool is_vpn);
    void post(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain,
              bool app_protection);
    void errorsignal();
    void errorsignal(QString text);
    void connect_url(QString url_server, QString url_connection, bool is_vpn);
    void connect_url(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain,
                     bool app_protection);
    void connect_url(QString url_server, QString url_connection, QString url_params, bool is_vpn);
    void connect_url(QString url_server, QString url_connection, QString url_params, bool is_vpn,
                     QString vpn_domain, bool app_protection);
    void _begin_connect();
    void _stop_connect();
    void do_register_ssl_warning(QString expiration_datetime);
    void do_register_ssl_fingerprint(QString sha256);

public slots:
    // Actions on favourites and lists (mainconnectionwidget_actions.cpp).
    void customMenuRequested(QPoint pos, FavorisModel *model, FavorisTableView *view);
    void favoris_modify();
    void favoris_register(QString name);
    void check_favoris_delete();
    void check_pin_code(QString text);
    void favoris_auto();
    void set_list_checked(bool checked);
    void set_global_group_checked(bool checked);
    void create_new_group();
    void add_new_group(QString value);
    void delete_group();
    void color_group();
    void set_color_to_group(QColor color);
    void export_group();
    void favoris_export();
    void favoris_import();
    void change_favoris_group(QString favoris_name, QString new_group, int new_position);
    void drop_on_title(QString favoriteName, QString targetGroup);

private:
    void delete_selected_favoris();
    GlobalFavoritesManagement *groups_manager();
    void ensureUiBuilt(int width, int height, bool relayout);
    void relayout();
    void build_toolbar();
    // Returns the favourites it read, for the table reload that follows.
    FavorisSnapshot rebuild_list_blocks();
    void reload_tables(const FavorisSnapshot *snapshot);
    void build_list_block(const QString &list_name, const FavorisSnapshot &snapshot);
    void refresh_global_groups_combo();
    // A new attempt: its favourite (none for the form, scanner and window), its saved
    // certificate, the built-in authority off, then the first probe.
    void start_attempt(const QString &url, bool isHttps, const QString &favourite_key,
                       const QString &expiry, const QString &fingerprint);
    void probe(const QString &serveur, bool isHttps);
    void emit_connection(const QString &url_server, const QString &url_connection, bool is_vpn,
                         const QString &vpn_domain, bool app_protection);

    ConnectionTest *m_test;  // child of the page
    QTimer *m_relayoutTimer; // child of the page
    int m_pageWidth = 0;
    int m_pageHeight = 0;
    QPointer<QWidget> m_central; // taken over by the window; deleted here only when never taken
    QPointer<QVBoxLayout> m_centralLayout;
    QPointer<ServeurConnectionWidget> m_form;
    QPointer<DropableScrollArea> m_scrollArea;
    QPointer<QWidget> m_listsContainer;
    QPointer<QVBoxLayout> m_listsLayout;
    QPointer<QWidget> m_toolbar;
    QHBoxLayout *m_toolbarLayout = nullptr;
    QPointer<QComboBox> m_groupsCombo;
    GlobalFavoritesManagement *m_groupsManager = nullptr; // child of the page
    class QStyle *m_viewStyle = nullptr;                  // shared by the views, child of the page
    QList<QPointer<FavorisTableView>> m_views;
    QString m_selectedKey;
    QString m_selectedPosition;
    QString m_draggedKey;
    bool m_reloadGuard = false;
    int m_tableReloads = 0;

    QString m_attemptKey;
    bool m_sslRepeated = false;
    QString m_pendingFingerprint;
    QPointer<QMenu> m_tileMenu;
};
