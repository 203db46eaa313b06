#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QUrl>

class QWidget;

// What saving and restoring a workspace needs from the application's main windows. The
// application object implements it over its window list; tests implement it with records.
class WorkspaceHost
{
public:
    struct Tab
    {
        bool has_web_view = false; // the connection page and tool tabs have none
        QUrl url;                  // the view's current URL
    };

    struct Window
    {
        QRect geometry; // QWidget::geometry, without the frame
        bool maximized = false;
        QList<Tab> tabs; // every tab of its tab widget, by index
    };

    // The device session of the current tab of the current main window.
    struct Session
    {
        bool has_web_view = false;
        QString session_id;
        QString base; // server_proto "://" server_address ":" server_port
        QUrl url;     // the view's URL
    };

    virtual ~WorkspaceHost() = default;

    // The main windows, in the application's order (newest first).
    virtual QList<Window> windows() const = 0;
    virtual Session current_session() const = 0;
    virtual void close_all_windows() = 0;
    // A new main window at this place (connectScreen true, no automatic connection), shown.
    virtual QWidget *new_main_window(int x, int y, int width, int height, bool maximized) = 0;
    // MainWindow::setBrowser(base, url, false, "", false) on a window made above.
    virtual void open_device_tab(QWidget *window, const QString &base, const QUrl &url) = 0;
};

// The host the application installs; null until it does (a save then finds no window).
WorkspaceHost *workspace_host();
void set_workspace_host(WorkspaceHost *host);
