/*
 * Runs a browser window: it builds the tabs and toolbar, turns Qt window events into signals for
 * the tabs, and opens and closes pages. Each move or resize event sets a flag and restarts a
 * single-shot timer; the matching finished signal comes from a mouse release on the frame or from
 * that timer. A device chosen on the connection page passes through connection() to setBrowser(),
 * which creates and loads its tab. Closing first settles running downloads, then saves the
 * geometry and tears down the tabs. Many remaining slots only forward to an optional commands
 * object.
 */
#include "shell/mainwindow.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "core/settings.h"
#include "shell/shell_services.h"
#include "shell/tabbar.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkProxyFactory>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace {
constexpr int kMinimumWidth = 1600;
constexpr int kMinimumHeight = 900;
// Quiet time after the last move or resize event. Each new event restarts the wait, so events at
// 0, 200 and 400 ms let the timer fire at about 900 ms.
constexpr int kEventEndDelayMs = 500;
constexpr int kScannerWidth = 250;

QString bool_text(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}
} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    // Qt deletes the window after an accepted close, so it must be created with new, and plain
    // pointers to it must not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose, true);
    debug_log("[INFO] Main Window ::Constructor");
    m_tabs = new TabWidget(this);

    const bool systemProxy = Settings().is_use_system_proxy();
    debug_log(QStringLiteral("[INFO] Main Window :: Proxy use system configuration ") +
              bool_text(systemProxy));
    // This switch applies to the whole application, not to one window: each new window sets it
    // again from the settings for all of them.
    QNetworkProxyFactory::setUseSystemConfiguration(systemProxy);

    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto *state = Http_singleton::instance();
    m_title = state->get_product_name() + QLatin1Char(' ') + state->get_app_version();
    setWindowTitle(m_title);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);
    setCentralWidget(central);

    // The tabs and the central widget already exist here, so the commands object can reach them
    // through the window it is given. A missing factory leaves m_commands null, which the rest of
    // the class has to tolerate.
    if (shell_services().make_window_commands)
        m_commands.reset(shell_services().make_window_commands(this));
    m_mainToolbar = m_commands ? m_commands->create_main_toolbar() : nullptr;
    // The plain toolbar stands in when there are no commands or they return none; the lines below
    // use m_mainToolbar without a null check.
    if (!m_mainToolbar)
        m_mainToolbar = new QToolBar(this);
    // setMinimumSize above has already enlarged a smaller window, so width() is at least 1600
    // here.
    m_mainToolbar->setFixedWidth(width());
    m_mainToolbar->setStyleSheet(
        QStringLiteral("QToolBar { background-color : #333333; \tborder: 1px solid #333333;}"));
    m_tabs->setCornerWidget(m_mainToolbar, Qt::TopRightCorner);

    TabBar *bar = m_tabs->tab_bar();
    // Requests from the tab bar come in through these connections, while the set_search signals go
    // the other way, from the window to the bar. The destructor has to cut the incoming ones
    // before the tabs are deleted.
    connect(bar, &TabBar::load_toolbar, this, &MainWindow::load_toolbar);
    connect(bar, &QTabBar::currentChanged, this, &MainWindow::adjustLocation);
    connect(bar, &TabBar::display_search_toolbar, this, &MainWindow::display_search_toolbar);
    connect(bar, &TabBar::tabbar_raw_download, this, &MainWindow::display_raw_download);
    connect(bar, &TabBar::tabbar_zt_transcode, this, &MainWindow::display_zt_transcode);
    connect(bar, &TabBar::tabbar_show_zavevari, this, &MainWindow::display_zavevari_new_version);
    connect(bar, &TabBar::tabbar_register_manual_favoris, this,
            &MainWindow::register_manual_favoris);
    connect(this, &MainWindow::set_search_text, bar, &TabBar::get_search_text);
    connect(this, &MainWindow::set_search_next_text, bar, &TabBar::get_search_next_text);
    connect(this, &MainWindow::set_search_previous_text, bar, &TabBar::get_search_previous_text);
    connect(bar, &TabBar::tabbar_send_ztlog, this, &MainWindow::send_ztlog);
    connect(bar, &TabBar::tabbar_analyse_tab, this, &MainWindow::analyse_current_tab);

    // The window signals are relayed to the tab widget as they are; eventFilter, resizeEvent and
    // the two timers are what emit them.
    connect(this, &MainWindow::event_window_move, m_tabs, &TabWidget::event_window_move);
    connect(this, &MainWindow::event_window_move_finished, m_tabs,
            &TabWidget::event_window_move_finished);
    connect(this, &MainWindow::event_window_resize_finished, m_tabs,
            &TabWidget::event_window_resize_finished);
    connect(this, &MainWindow::event_window_resize, m_tabs, &TabWidget::event_window_resize);
    connect(this, &MainWindow::event_window_activate, m_tabs, &TabWidget::event_window_activate);
    connect(this, &MainWindow::event_window_deactivate, m_tabs,
            &TabWidget::event_window_deactivate);
    connect(this, &MainWindow::event_window_hide, m_tabs, &TabWidget::event_window_hide);
    connect(this, &MainWindow::event_window_show, m_tabs, &TabWidget::event_window_show);
    connect(this, &MainWindow::event_show_url, m_tabs, &TabWidget::event_show_url);
    connect(this, &MainWindow::event_window_unload_video_plugins, m_tabs,
            &TabWidget::event_window_unload_video_plugins);

    debug_log("[INFO] Main Window ::Constructor DONE");
    if (shell_services().check_crash_reports)
        shell_services().check_crash_reports();

    m_resizeTimer = new QTimer(this);
    m_resizeTimer->setSingleShot(true);
    // The timeout is connected straight to a signal, so the tabs hear of the end of a resize
    // without a slot in between. The move timer goes through move_security instead, which also has
    // a flag to clear.
    connect(m_resizeTimer, &QTimer::timeout, this, &MainWindow::event_window_resize_finished);
    m_moveTimer = new QTimer(this);
    m_moveTimer->setSingleShot(true);
    connect(m_moveTimer, &QTimer::timeout, this, &MainWindow::move_security);

    // Installed after the timers are created, because eventFilter uses both without checking for
    // null. Filtering its own events lets the window see them before its normal handlers do.
    installEventFilter(this);
    setAttribute(Qt::WA_MouseTracking, true);
}

MainWindow::~MainWindow()
{
    // The commands may still reach the window's widgets while they go.
    m_commands.reset();
    // Removing the tabs emits signals whose slots are ours: the tab widget goes while this is
    // still a whole MainWindow, not after, among the QObject children.
    if (m_tabs) {
        // m_tabs is null when the deferred delete from closeEvent ran first, hence the check. Both
        // senders are disconnected because the tab bar has its own connections to this window.
        m_tabs->disconnect(this);
        m_tabs->tab_bar()->disconnect(this);
        // Deleting a QObject takes it out of its parent's child list, so the later cleanup of the
        // children does not delete it a second time.
        delete m_tabs.data();
    }
}

TabWidget *MainWindow::tabWidget() const
{
    return m_tabs;
}

// Gives null once the tab widget is gone, so callers must check the result.
WebView *MainWindow::activeWebView() const
{
    return m_tabs ? m_tabs->activeWebView() : nullptr;
}

// Only the toolbar is held by a guarded pointer. The line edit is a plain pointer, so whoever
// destroys it must register a new pair or nulls here.
void MainWindow::set_navigation_toolbar(QToolBar *toolbar, QLineEdit *urlLine)
{
    m_navigationToolbar = toolbar;
    m_urlLine = urlLine;
}

void MainWindow::set_search_toolbar(QToolBar *toolbar, QLineEdit *searchLine)
{
    m_searchToolbar = toolbar;
    m_searchLine = searchLine;
}

// Only observes: after the switch each event still goes to the base class, so the window's normal
// handling continues. Events of other objects are passed on untouched.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != this)
        return QMainWindow::eventFilter(watched, event);
    switch (event->type()) {
    // Releasing the button on the window frame ends a drag at once, without waiting for the
    // timers. Each timer is stopped so that it does not announce the same end again, and each flag
    // is cleared before its signal, so slots already see is_resizing() or is_moving() as false.
    case QEvent::NonClientAreaMouseButtonRelease:
        if (m_resizeTimer->isActive())
            m_resizeTimer->stop();
        emit event_window_activate();
        if (m_resizing) {
            debug_log("[INFO] Main Window :: event filter :: resizing finished");
            m_resizing = false;
            emit event_window_resize_finished();
        }
        if (m_moving) {
            debug_log("[INFO] Main Window :: event filter :: move finished");
            m_moving = false;
            if (m_moveTimer->isActive())
                m_moveTimer->stop();
            emit event_window_move_finished();
        }
        break;
    case QEvent::Show:
        debug_log("[INFO] Main Window :: event filter :: Show");
        // A window shown minimised has nothing on screen, so its tabs are not told that it is
        // active.
        if (!isMinimized())
            emit event_window_activate();
        break;
    case QEvent::Hide:
        debug_log("[INFO] Main Window :: event filter :: Hide");
        emit event_window_hide();
        break;
    case QEvent::WindowDeactivate:
        emit event_window_deactivate();
        break;
    case QEvent::WindowActivate:
        // Activation during a move is ignored here; move_security emits it once the move has
        // settled, and a frame release emits it as well.
        if (!m_moving) {
            debug_log("[INFO] Main Window :: event filter :: Window Activate with no move");
            if (m_resizing) {
                debug_log(
                    "[INFO] Main Window :: event filter :: Window Activate :: resizing finished");
                // Only the flag is reset. A resize timer that is still pending is not stopped, so
                // it can still emit the finished signal.
                m_resizing = false;
            }
            emit event_window_activate();
        }
        break;
    case QEvent::Move: {
        // This is the top-left corner of the window's contents in screen coordinates, not the
        // corner of its frame.
        const QPoint now = mapToGlobal(contentsRect().topLeft());
        // Zero in both fields stands for no earlier position, so the first move reports the same
        // point twice. A first move to (100, 50) emits (100, 50) and (100, 50); a next one to
        // (120, 50) emits (100, 50) and (120, 50).
        if (m_lastX == 0 && m_lastY == 0) {
            m_lastX = now.x();
            m_lastY = now.y();
        }
        emit event_window_move(QPoint(m_lastX, m_lastY), now);
        m_lastX = now.x();
        m_lastY = now.y();
        m_moving = true;
        // Starting a running timer restarts it, so move_security runs only after the moves have
        // paused.
        m_moveTimer->start(kEventEndDelayMs);
        break;
    }
    case QEvent::WindowStateChange:
        // These are exact comparisons: a state that also carries the minimised flag matches
        // neither. Maximising and restoring happen in one step, so a pending resize is cancelled
        // here and the activation signal is sent instead.
        if (windowState() == Qt::WindowMaximized || windowState() == Qt::WindowNoState) {
            debug_log("[INFO] Main Window :: event filter :: Window Maximized");
            emit event_window_activate();
            if (m_resizeTimer->isActive())
                m_resizeTimer->stop();
            m_resizing = false;
        }
        break;
    case QEvent::MouseButtonRelease:
        debug_log("[INFO] Main Window :: event filter ::  MouseButtonRelease");
        if (static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton)
            debug_log("[INFO] Main Window :: event filter :: MidButton pressed");
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    m_resizing = true;
    // The signal carries Qt's own event pointer, which is valid only during this call. Receivers
    // must be connected directly and must not keep it.
    emit event_window_resize(event);
    m_resizeTimer->start(kEventEndDelayMs);
    // Tab 0 is where the connection page is expected, and the page is resized only while that tab
    // is current. The pointer is null until setConnection has run.
    if (m_connectionPage && m_tabs->currentIndex() == 0)
        m_connectionPage->set_page_size(event->size());
}

// Ends a move when the frame release does not arrive in time. The activation signal goes out even
// if m_moving was already cleared, which makes up for activations that eventFilter skipped during
// the move.
void MainWindow::move_security()
{
    debug_log("[INFO] Main Window :: move security");
    if (m_moving) {
        debug_log("[INFO] Main Window :: move security :: set move finished");
        m_moving = false;
        if (m_moveTimer->isActive())
            m_moveTimer->stop();
        emit event_window_move_finished();
    }
    emit event_window_activate();
}

// Drops the resize and move state without emitting either finished signal. The activation signal
// goes out first, so directly connected slots still see the old flags.
void MainWindow::resizing_done()
{
    debug_log("[INFO] Main Window :: resizing done");
    emit event_window_activate();
    if (m_resizing) {
        debug_log("[INFO] Main Window :: resizing done :: resizing finished");
        m_resizing = false;
    }
    m_moving = false;
    if (m_moveTimer->isActive())
        m_moveTimer->stop();
}

void MainWindow::setConnection(bool autoConnect)
{
    debug_log("[INFO] Main Window :: set Connection");
    if (m_navigationToolbar) {
        // deleteLater keeps the toolbar alive until control returns to the event loop, so a slot
        // called from one of its own actions can finish. Both pointers are cleared at once so that
        // the accessors stop handing them out.
        m_navigationToolbar->deleteLater();
        m_navigationToolbar = nullptr;
        m_urlLine = nullptr;
    }

    ShellServices &services = shell_services();
    // The factory is optional and may return null. The container is then added to the tabs empty,
    // and each later use of the page is skipped.
    m_connectionPage =
        services.make_connection_page ? services.make_connection_page(width(), height()) : nullptr;
    // An owner is set only if the factory gave none, so the page is destroyed with the window at
    // the latest.
    if (m_connectionPage && !m_connectionPage->parent())
        m_connectionPage->setParent(this);

    m_connectionContainer = new QWidget(this);
    m_containerLayout = new QHBoxLayout(m_connectionContainer);
    m_containerLayout->setSpacing(0);
    m_containerLayout->setContentsMargins(0, 0, 0, 0);
    if (m_connectionPage) {
        if (QWidget *page = m_connectionPage->central_widget())
            m_containerLayout->addWidget(page);
    }
    m_connectionContainer->setAcceptDrops(true);
    m_connectionContainer->setStyleSheet(QStringLiteral("background:#1B1B1B"));

    if (m_connectionPage) {
        ConnectionPage *page = m_connectionPage;
        connect(m_tabs->tab_bar(), &TabBar::tabbar_show_hidden_textbox, page,
                &ConnectionPage::display_hidden_textbox);
        // Both classes overload connection, so qOverload has to name the exact signature on each
        // side. The page's short form reaches the three-argument slot, which fills in an empty
        // domain.
        connect(page, qOverload<QString, QString, bool>(&ConnectionPage::connection), this,
                qOverload<QString, QString, bool>(&MainWindow::connection));
        connect(page, qOverload<QString, QString, bool, QString, bool>(&ConnectionPage::connection),
                this, qOverload<QString, QString, bool, QString, bool>(&MainWindow::connection));
        connect(page, &ConnectionPage::beginConnect, m_tabs, &TabWidget::loginLoadStarted);
        connect(page, &ConnectionPage::stopConnect, m_tabs, &TabWidget::loginLoadFinished);
        connect(this, &MainWindow::reload_favoris, page, &ConnectionPage::reloadFavoris);
    }

    m_tabs->add_tab(m_connectionContainer, QString());
    m_tabs->createFalseView(false, QString(), false, false, QString(), false);
    debug_log("[INFO] Main Window :: Connection Screen displayed");
    // Comes last so that whatever the page emits while connecting by itself finds its slots
    // connected and its tab in place.
    if (autoConnect && m_connectionPage)
        m_connectionPage->auto_connect_favoris();
}

// The shorter overloads only add defaults, an empty domain and no app protection, and end in the
// five-argument one, where the work is done.
void MainWindow::connection(QString url_server, QString url_connection, bool is_vpn)
{
    connection(url_server, url_connection, is_vpn, QString(), false);
}

void MainWindow::connection(QString url_server, QString url_connection, bool is_vpn,
                            QString vpn_domain)
{
    connection(url_server, url_connection, is_vpn, vpn_domain, false);
}

void MainWindow::connection(QString url_server, QString url_connection, bool is_vpn,
                            QString vpn_domain, bool app_protection)
{
    // Addresses pass through mask_secrets before they reach the log; keep that for any new log
    // line that prints one.
    debug_log(QStringLiteral("[INFO] Main Window :: connection :: url server     ") +
              mask_secrets(url_server));
    debug_log(QStringLiteral("[INFO] Main Window :: connection :: url connection ") +
              mask_secrets(url_connection));
    debug_log(QStringLiteral("[INFO] Main Window :: connection :: app protection  ") +
              bool_text(app_protection));
    // A device opened from the connection page never gets app protection.
    setBrowser(url_server, url_connection, is_vpn, vpn_domain, false);
    // The page's stopConnect signal is connected to this same slot, so a successful connection
    // leaves the login loading state just as a stopped one does.
    m_tabs->loginLoadFinished();
}

void MainWindow::setBrowser(QString _url_server, QString _url_connection, bool is_vpn)
{
    setBrowser(_url_server, _url_connection, is_vpn, QString(), false);
}

void MainWindow::setBrowser(QString _url_server, QString _url_connection, bool is_vpn,
                            QString vpn_domain)
{
    setBrowser(_url_server, _url_connection, is_vpn, vpn_domain, false);
}

// Opens a device in a new tab. _url_server identifies the device and _url_connection is the page
// to load; the device is set before load() so that it is known when loading begins.
void MainWindow::setBrowser(QString _url_server, QString _url_connection, bool is_vpn,
                            QString vpn_domain, bool app_protection)
{
    debug_log(QStringLiteral("[INFO] Main Window :: setBrowser :: url server         ") +
              mask_secrets(_url_server));
    debug_log(QStringLiteral("[INFO] Main Window :: setBrowser :: url connection     ") +
              mask_secrets(_url_connection));
    debug_log(QStringLiteral("[INFO] Main Window :: setBrowser :: is vpn              ") +
              bool_text(is_vpn));
    debug_log(QStringLiteral("[INFO] Main Window :: setBrowser :: app protection      ") +
              bool_text(app_protection));
    WebView *view = m_tabs->createTab(false, QString(), false, is_vpn, vpn_domain, app_protection);
    // The server the connection test approved is the tab's device.
    view->set_device(QUrl(_url_server, QUrl::TolerantMode));
    view->load(QUrl(_url_connection));
    connect(view, &QWebEngineView::loadFinished, this, &MainWindow::adjustLocation);
    connect(view, &QWebEngineView::titleChanged, m_tabs, &TabWidget::view_setcurrentTitle);
    connect(view, &QWebEngineView::loadProgress, m_tabs, &TabWidget::view_setProgress);
    connect(view, &QWebEngineView::loadFinished, m_tabs, &TabWidget::view_finishLoading);
    connect(view, &QWebEngineView::loadStarted, m_tabs, &TabWidget::webViewLoadStarted);
    // loadFinished now has three receivers, and Qt calls them in the order of connection:
    // adjustLocation, view_finishLoading, then this one.
    connect(view, &QWebEngineView::loadFinished, m_tabs, &TabWidget::webViewIconChanged);
    setUnifiedTitleAndToolBarOnMac(true);
}

// Works as a toggle: with a panel present it removes it, otherwise it builds one. Before
// setConnection has created the container layout, no panel can be added.
void MainWindow::setup_ztscan()
{
    debug_log("[INFO] Main Window :: setup ztscan");
    if (m_scanner) {
        if (m_containerLayout)
            m_containerLayout->removeWidget(m_scanner);
        m_scanner->close();
        delete m_scanner;
        m_scanner = nullptr;
    } else if (shell_services().make_scan_panel && m_containerLayout) {
        ScanPanel *panel = shell_services().make_scan_panel();
        if (panel) {
            // Equal minimum and maximum widths pin the panel at 250 pixels, so the layout gives
            // the remaining width to the page.
            panel->setMinimumWidth(kScannerWidth);
            panel->setMaximumWidth(kScannerWidth);
            connect(panel, &ScanPanel::emit_ip, this, &MainWindow::connect_scanned_ip);
            // The panel's close request comes back to this toggle, which then finds m_scanner set
            // and takes the removing branch.
            connect(panel, &ScanPanel::emit_close, this, &MainWindow::setup_ztscan);
            m_containerLayout->addWidget(panel);
            panel->setStyleSheet(QStringLiteral(
                "QWidget#container { padding: 10px; border: 1px solid #444; width: 300px; float: "
                "right; position: relative; background-color: #272727;}"
                "QPushButton              { width: 100%; background-color: #fff; padding: 3px 6px; "
                "font-size:14px;}"
                "QPushButton:hover        { background-color: #cccccc;}"
                "QPushButton#close        { width: 16px; height: 16px; background-color: #fff; "
                "border-radius: 2px; float: right; margin-bottom: 10px; }"
                "QPushButton:hover#close  { background-color: #cccccc;}"));
            m_scanner = panel;
        }
    }
    // Showing or hiding the panel does not resize the window, so no resizeEvent would tell the
    // page to lay itself out again.
    if (m_connectionPage)
        m_connectionPage->set_page_size(size());
}

void MainWindow::connect_scanned_ip(QString ip, QString port)
{
    // Incomplete scan results are dropped silently, as is any result that arrives after the page
    // is gone.
    if (ip.isEmpty() || port.isEmpty() || !m_connectionPage)
        return;
    m_connectionPage->checkConnect(QStringLiteral("https://") + ip + QLatin1Char('/'), true);
}

namespace {
// Set once a window closed without asking left downloads to resume: the windows closed after
// it in the same stop must not clear their log either.
bool g_downloads_left_to_resume = false;
} // namespace

// With no window list available, this window counts as the last one.
bool MainWindow::is_last_main_window() const
{
    if (!shell_services().main_windows)
        return true;
    const QList<MainWindow *> windows = shell_services().main_windows();
    // Windows closed in the same turn (closing all of them) are still listed until deleted.
    for (MainWindow *window : windows) {
        // If A and B are closed in the same turn, A still finds B open and answers false. B then
        // finds A listed but already closing and answers true, so the final clean-up runs once.
        if (window && window != this && !window->is_closing())
            return false;
    }
    return true;
}

// Settles the downloads first, because refusing to cancel them must leave the window unchanged.
// Only after that are the geometry saved, the logs cleared and the tabs closed.
void MainWindow::closeEvent(QCloseEvent *event)
{
    debug_log("[INFO] Main Window :: closeEvent");
    ShellServices &services = shell_services();
    bool keep_download_log = false;
    if (QWidget *downloads = m_tabs->download_tab()) {
        // A download tab that is not a ToolTabPage gives null here and is treated as having
        // nothing running.
        ToolTabPage *tool = dynamic_cast<ToolTabPage *>(downloads);
        if (tool && tool->running_downloads() > 0) {
            if (m_quiet_close) {
                // Nobody to ask: the log stays so that the next start resumes them.
                debug_log("[INFO] Main Window :: closeEvent :: downloads left to resume");
                keep_download_log = true;
                g_downloads_left_to_resume = true;
            } else {
                if (!TabWidget::confirm_cancel_downloads()) {
                    // Ignoring the event cancels the close. Nothing has been saved, cleared or
                    // removed yet, so the window simply goes on.
                    event->ignore();
                    return;
                }
                debug_log("[INFO] Main Window :: YES to CANCEL DOWNLOAD");
                if (services.clear_download_log)
                    services.clear_download_log();
            }
            // Answered once (or not to be asked): closing the tabs below must not ask again.
            tool->close_tool();
            m_tabs->removeTab(m_tabs->indexOf(downloads));
            downloads->deleteLater();
        }
    }

    debug_log("[INFO] Main Window :: closeEvent :: quit");
    const QRect g = geometry();
    const bool maximized = isMaximized();
    // Saved while the window is still intact. For a maximised window these are the maximised
    // numbers, with the flag stored beside them.
    Settings().set_geometry(g.x(), g.y(), g.width(), g.height(), maximized);
    debug_log(
        QStringLiteral("[INFO] Main Window :: closeEvent :: register geometry :: %1x%2x%3x%4x%5")
            .arg(g.x())
            .arg(g.y())
            .arg(g.width())
            .arg(g.height())
            .arg(bool_text(maximized)));

    // Set before any tab is closed, so that other windows closing in the same turn no longer count
    // this one as open.
    m_closing = true;
    // Other windows may still run downloads that the log must resume.
    if (is_last_main_window() && !keep_download_log && !g_downloads_left_to_resume) {
        if (services.clear_download_log)
            services.clear_download_log();
        if (services.clear_download_settings)
            services.clear_download_settings();
    }
    event->accept();

    // Plugins are unloaded in all views before the first tab is closed. Tabs without a web view
    // give null and are skipped.
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (WebView *view = m_tabs->webViewAt(i)) {
            debug_log(
                QStringLiteral("[INFO] Main Window :: closeEvent :: unload plugins in view ") +
                QString::number(i));
            view->unload_all_plugins();
        }
    }
    debug_log("[INFO] Main Window :: closeEvent :: close all tabs");
    m_tabs->closeAllTabs();
    debug_log("[INFO] Main Window :: closeEvent :: delete tabs container");
    // Deferred, since slots of the tab widget may still be on the call stack. The destructor copes
    // whether this deletion has already happened or not.
    m_tabs->deleteLater();
    debug_log("[INFO] Main Window :: closeEvent :: delete ");
    // WA_DeleteOnClose asks for the same deletion after this handler returns; Qt destroys the
    // object only once however often deleteLater is called.
    deleteLater();
}

void MainWindow::close_without_questions()
{
    // The flag must be set before close(), which runs closeEvent before it returns.
    m_quiet_close = true;
    close();
}

// The event filter sees the Show event first, so the tabs get their activation signal before the
// commands handle it.
void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_commands)
        m_commands->showEvent(event);
}

// The window's commands live with the window commands object; without one they do nothing.
#define FORWARD(call)                                                                              \
    do {                                                                                           \
        if (m_commands)                                                                            \
            m_commands->call;                                                                      \
    } while (false)

// Runs on each tab change and each finished page load. FORWARD pastes the call as written, so the
// commands class needs a method with the same name and matching parameters for each of these
// slots.
void MainWindow::adjustLocation()
{
    FORWARD(adjustLocation());
}
void MainWindow::changeLocation()
{
    FORWARD(changeLocation());
}
void MainWindow::load_toolbar()
{
    FORWARD(load_toolbar());
}
void MainWindow::save_userworkspace()
{
    FORWARD(save_userworkspace());
}
void MainWindow::clone_tab()
{
    FORWARD(clone_tab());
}
void MainWindow::back_tab()
{
    FORWARD(back_tab());
}
void MainWindow::on_action_bandeau_config_triggered()
{
    FORWARD(on_action_bandeau_config_triggered());
}
void MainWindow::on_action_bandeau_display_triggered()
{
    FORWARD(on_action_bandeau_display_triggered());
}
void MainWindow::bandeau_display_camera(QString url, QString key)
{
    FORWARD(bandeau_display_camera(url, key));
}
void MainWindow::bandeau_closed()
{
    FORWARD(bandeau_closed());
}
void MainWindow::bandeau_closed_and_restart()
{
    FORWARD(bandeau_closed_and_restart());
}
void MainWindow::bandeau_configuration_closed()
{
    FORWARD(bandeau_configuration_closed());
}
// Also reached from the tab bar's signal of the same name, so it can run without any toolbar
// action.
void MainWindow::display_search_toolbar()
{
    FORWARD(display_search_toolbar());
}
void MainWindow::search_text(QString text)
{
    FORWARD(search_text(text));
}
void MainWindow::search_next_text()
{
    FORWARD(search_next_text());
}
void MainWindow::search_previous_text()
{
    FORWARD(search_previous_text());
}
void MainWindow::on_menuAlt_triggered()
{
    FORWARD(on_menuAlt_triggered());
}
void MainWindow::check_register_favorite()
{
    FORWARD(check_register_favorite());
}
void MainWindow::check_pin_code(QString pin)
{
    FORWARD(check_pin_code(pin));
}
void MainWindow::slotDownloadManager()
{
    FORWARD(slotDownloadManager());
}
void MainWindow::open_external_url()
{
    FORWARD(open_external_url());
}
void MainWindow::open_external_shortcut()
{
    FORWARD(open_external_shortcut());
}
void MainWindow::display_raw_download()
{
    FORWARD(display_raw_download());
}
void MainWindow::display_download_details()
{
    FORWARD(display_download_details());
}
// The row pointers are passed on untouched, and neither overload takes ownership of them here. The
// argument type picks the matching overload on the commands object.
void MainWindow::display_download_details(QList<Presentation_Interface *> rows)
{
    FORWARD(display_download_details(rows));
}
void MainWindow::display_download_details(DownloadMultiItems_Presentation *row)
{
    FORWARD(display_download_details(row));
}
void MainWindow::display_zt_transcode()
{
    FORWARD(display_zt_transcode());
}
void MainWindow::display_zavevari_new_version()
{
    FORWARD(display_zavevari_new_version());
}
void MainWindow::set_network_proxy()
{
    FORWARD(set_network_proxy());
}
void MainWindow::set_hardware_decode(QString value)
{
    FORWARD(set_hardware_decode(value));
}
// The event is passed on by pointer and belongs to the sender, so the command must use it during
// the call and not store it.
void MainWindow::catch_tabwidget_mousepressevent(QMouseEvent *event)
{
    FORWARD(catch_tabwidget_mousepressevent(event));
}
void MainWindow::register_manual_favoris()
{
    FORWARD(register_manual_favoris());
}
void MainWindow::send_ztlog()
{
    FORWARD(send_ztlog());
}
// Connected to the tab bar's tabbar_analyse_tab; no tab is passed along, so the command has to
// find the current one itself.
void MainWindow::analyse_current_tab()
{
    FORWARD(analyse_current_tab());
}

#undef FORWARD
