/*
 * Owns the browser's tabs: it builds a web view with its profile and page, puts it in a tab,
 * relays what the current view reports and tears it down on close. The create functions share one
 * path: a profile with its User-Agent, then view and page, then signal wiring, then the tab
 * itself. Outside kiosk mode tab 0 is the connection page, which closing, searching and window
 * events pass over. Progress, title and icon slots find their tab through the signal's sender and
 * share one progress value. Downloads come from the profile and go either to the program's own
 * network access or to the web engine. Cloning and opening URLs are left to an optional session
 * handler.
 */
#include "shell/tabwidget.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "shell/shell_services.h"
#include "shell/tabbar.h"
#include "shell/webpage.h"
#include "shell/webview.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkRequest>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <optional>

// Stands outside the anonymous namespace because Q_INIT_RESOURCE declares an external function;
// declared inside a namespace, it would name another symbol and fail to link.
static void init_shell_resources()
{
    Q_INIT_RESOURCE(shell);
}

namespace {

// Scheme, host and port of two URLs, ports made explicit from their schemes.
bool same_scheme_host_port(const QUrl &a, const QUrl &b)
{
    // Testing one host is enough, since the hosts must be equal below. Without the test, two URLs
    // that have no host, such as local file URLs, would count as the same place.
    if (!a.isValid() || !b.isValid() || a.host().isEmpty())
        return false;
    // An https URL without a port yields 443 and so equals the same URL written with :443. Other
    // schemes fall back to 80, which cannot confuse http with https because the schemes are
    // compared as well.
    const auto port = [](const QUrl &url) {
        return url.port(
            url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

const char kMainViewIcon[] = ":/imgs/mainview.svg";
const char kLoadingIcon[] = ":/imgs/SVG/loading.svg";
const char kLockIcon[] = ":/imgs/lock-solid-black.png";
const char kRecordIcon[] = ":/imgs/icones_bandeau/record.svg";

QString bool_text(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString style_sheet()
{
    const QString bar = QStringLiteral("#333333");
    const QString border = QStringLiteral("#2c3e50");
    const QString selected = QStringLiteral("#7a8b9c");
    const QString other = QStringLiteral("#566573");
    // The four-string arg call replaces every occurrence of a marker in one pass, so %2 can serve
    // both tab borders. A percent sign followed by a digit elsewhere in this text would be taken
    // for a marker too.
    return QStringLiteral(
               "QTabWidget::pane { border: 0px solid black; }"
               "QTabWidget::tab-bar:top { top: 0px; }"
               "QTabWidget::tab-bar:bottom { bottom: 0px; }"
               "QTabWidget::tab-bar:left { right: 0px; }"
               "QTabWidget::tab-bar:right { left: 0px; }"
               "QTabBar { background: %1; qproperty-drawBase: 0; }"
               "QTabBar::tab { border-left: 2px solid %2; border-right: 2px solid %2; "
               "border-top: 0px solid %2; font-size: 11px; font-family: 'Public Sans'; color: "
               "white; }"
               "QTabBar::tab:selected { background-color: %3; font-weight: 200; }"
               "QTabBar::tab:!selected { background-color: %4; font-weight: 100; }"
               "QTabBar::tab:!selected:hover { background: #999; }"
               "QTabBar::tab:top:!selected { margin-top: 3px; }"
               "QTabBar::tab:bottom:!selected { margin-bottom: 3px; }"
               "QTabBar::tab:top, QTabBar::tab:bottom { min-width: 8ex; margin-right: -1px; "
               "padding: 5px 10px 5px 10px; }"
               "QTabBar::tab:top:selected { border-bottom-color: none; }"
               "QTabBar::tab:bottom:selected { border-top-color: none; }"
               "QTabBar::tab:top:last, QTabBar::tab:bottom:last, QTabBar::tab:top:only-one, "
               "QTabBar::tab:bottom:only-one { margin-right: 0; }"
               "QTabBar::tab:left:!selected { margin-right: 3px; }"
               "QTabBar::tab:right:!selected { margin-left: 3px; }"
               "QTabBar::tab:left, QTabBar::tab:right { min-height: 8ex; margin-bottom: -1px; "
               "padding: 10px 5px 10px 5px; }"
               "QTabBar::tab:left:selected { border-left-color: none; }"
               "QTabBar::tab:right:selected { border-right-color: none; }"
               "QTabBar::tab:left:last, QTabBar::tab:right:last, QTabBar::tab:left:only-one, "
               "QTabBar::tab:right:only-one { margin-bottom: 0; }"
               "QTabBar::close-button { image: url(:/imgs/xmark-solid.svg); }")
        .arg(bar, border, selected, other);
}

// Gives null both for a null page and for a page that is no tool, so callers can pass widget(i)
// untested and use the result as the type check.
ToolTabPage *tool_page(QWidget *page)
{
    return dynamic_cast<ToolTabPage *>(page);
}

// QUrl keeps the scheme in lower case, so a plain comparison is enough.
bool is_https(const WebView *view)
{
    return view->url().scheme() == QLatin1String("https");
}

// A view's progress titles its own tab; a report from elsewhere titles the current tab, unless
// that is the connection page.
std::optional<int> progress_tab(int sender_index, int current_index)
{
    if (sender_index != -1)
        return sender_index;
    if (current_index == 0)
        return std::nullopt;
    // With no tabs at all this is -1, which view_adjustTitle turns away because webViewAt finds no
    // view there.
    return current_index;
}

// Focus and visibility events go to the shown view only, when there is one.
void on_shown_view(WebView *view, void (WebView::*event)())
{
    if (view)
        (view->*event)();
}

} // namespace

TabWidget::TabWidget(QWidget *parent) : QTabWidget(parent), m_tabBar(new TabBar(this))
{
    init_shell_resources();
    connect(m_tabBar, qOverload<int>(&TabBar::closeTab), this,
            qOverload<int>(&TabWidget::closeTab));
    connect(m_tabBar, qOverload<int>(&TabBar::reloadTab), this,
            qOverload<int>(&TabWidget::reloadTab));
    connect(m_tabBar, qOverload<int>(&TabBar::cloneTabinNewWindow), this,
            qOverload<int>(&TabWidget::cloneTabinNewWindow));
    connect(m_tabBar, qOverload<int>(&TabBar::cloneTabinTab), this,
            qOverload<int>(&TabWidget::cloneTabinTab));
    connect(m_tabBar, &TabBar::tabbar_search, this, &TabWidget::search_text);
    connect(m_tabBar, &TabBar::tabbar_search_next, this, &TabWidget::search_next_text);
    connect(m_tabBar, &TabBar::tabbar_search_previous, this, &TabWidget::search_previous_text);
    connect(m_tabBar, &TabBar::tabbar_print_current_page, this, &TabWidget::print_current_page);

    setElideMode(Qt::ElideRight);
    // Has to come before the first addTab: QTabWidget does not support replacing its bar once it
    // holds tabs.
    setTabBar(m_tabBar);
    setDocumentMode(true);
    // The handle is kept so that add_tab can cut this one connection while it inserts the first
    // tab.
    m_currentChangedConnection =
        connect(this, &QTabWidget::currentChanged, this, &TabWidget::currentChanged);
    setStyleSheet(style_sheet());

    debug_log("[INFO] Tab view :: create connexion test");
    // Without a factory the handler stays null, and the clone and open slots further down then do
    // nothing.
    if (shell_services().make_session_handler)
        m_sessionHandler.reset(shell_services().make_session_handler(this));
}

TabWidget::~TabWidget()
{
    // The handler was given this widget when it was made, so it goes before the tabs are taken
    // apart.
    m_sessionHandler.reset();
    // Pages still signal while they go: delete them while the tab widget is whole.
    while (count() > 0) {
        // removeTab does not delete the page, hence the explicit delete. Taking index 0 each round
        // works because the remaining tabs move down by one.
        QWidget *page = widget(0);
        removeTab(0);
        delete page;
    }
    // Closed tabs whose deferred deletion has not run yet.
    const QList<WebView *> closed = findChildren<WebView *>();
    // removeTab leaves a page a descendant of this widget, which is how these views are still
    // found. Deleting one also drops its pending deferred deletion, so it is not destroyed twice.
    qDeleteAll(closed);
    delete m_printer;
}

QString TabWidget::profile_user_agent(const QString &vpn_domain, bool is_vpn)
{
    return Http_singleton::instance()->get_user_agent(vpn_domain, is_vpn);
}

bool TabWidget::confirm_cancel_downloads()
{
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setText(QStringLiteral("Téléchargements actifs"));
    box.setInformativeText(QStringLiteral("Souhaitez-vous annuler les téléchargements actifs ?"));
    box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
    QPushButton *yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
    // Asked inside a close: the program's end rejects it and lets the loop return before it
    // closes the windows itself.
    dialog_answers::answer_now(&box);
    // Anything other than the yes button, including a box closed without a choice, counts as no,
    // and closeTab then leaves the downloads running.
    return box.clickedButton() == yes;
}

int TabWidget::add_tab(QWidget *page, const QString &label)
{
    // Later tabs take the plain route. An empty label is replaced by a loading text so that the
    // tab is not blank before the first title arrives.
    if (count() > 0) {
        QString text = label;
        if (text.isEmpty()) {
            debug_log("[INFO] Tab view :: addTab << str empty ");
            text = QStringLiteral("Loading... (0%)");
        }
        return addTab(page, text);
    }
    debug_log(QStringLiteral("[INFO] Tab view :: addTab :: count : ") + QString::number(count()));
    // QTabWidget makes the first page current inside addTab and emits currentChanged there. With
    // the connection cut, our slot does not move the focus or switch the progress relay in the
    // middle of the insertion; it is restored once the tab is set up.
    disconnect(m_currentChangedConnection);
    const int index = addTab(page, label);
    // The first tab cannot be closed, as closeTab refuses index 0, so its button goes. Hiding
    // alone would leave the button's width reserved in the tab, hence the resize to zero.
    if (QWidget *button = m_tabBar->tabButton(index, QTabBar::RightSide)) {
        button->resize(0, 0);
        button->hide();
    }
    setTabIcon(index, QIcon(QString::fromLatin1(kMainViewIcon)));
    m_currentChangedConnection = connect(this, &QTabWidget::currentChanged, this,
                                         &TabWidget::currentChanged, Qt::UniqueConnection);
    return index;
}

QWebEngineProfile *TabWidget::newProfile(const QString &vpn_domain, bool is_vpn)
{
    // Off the record: cookies, cache and storage stay in memory and belong to this tab alone.
    // It has no parent: its pages count it and it goes with the last one.
    auto *profile = new QWebEngineProfile(QString());
    WebPage::adopt_profile(profile);
    // The profile, not the page, announces downloads. The unique flag keeps a profile that reaches
    // webCreateTab later from being connected twice and asking twice for one file.
    connect(profile, &QWebEngineProfile::downloadRequested, this, &TabWidget::downloadRequested,
            Qt::UniqueConnection);
    // Set before a page exists on the new profile, so that the very first request already carries
    // this User-Agent.
    profile->setHttpUserAgent(profile_user_agent(vpn_domain, is_vpn));
    return profile;
}

// Common core of the create functions; the result is not in a tab yet. The order matters: the view
// learns its profile and flags before its page exists, and the page is in place before the signals
// are wired.
WebView *TabWidget::buildView(bool need_redirect, const QString &session_id,
                              bool from_middle_mouse_button, QWebEngineProfile *profile,
                              const QString &vpn_domain, bool app_protection, bool setFlags)
{
    auto *view = new WebView(need_redirect, session_id, this, from_middle_mouse_button);
    view->set_profile(profile);
    // With setFlags false both arguments are ignored and the view keeps its own initial values, as
    // webCreateDirectTab wants.
    if (setFlags) {
        view->set_vpn_domain(vpn_domain);
        view->set_app_protection(app_protection);
    }
    auto *page = new WebPage(profile, view);
    // setupView connects to whatever view->page() returns, so this page must be installed first or
    // its link, close, find and print signals would go unheard.
    view->setPage(page);
    setupView(view);
    return view;
}

// Leaves the current tab as it is, except that QTabWidget selects the first page ever added. It
// does not call init_web_channel either; createTab adds both steps.
WebView *TabWidget::createBackgroundTab(bool need_redirect, QString session_id,
                                        bool from_middle_mouse_button, bool is_vpn,
                                        QString vpn_domain, bool app_protection)
{
    debug_log((vpn_domain.isEmpty()
                   ? QStringLiteral(
                         "[INFO] Tab view :: createBackgroundTab with no vpn and app protection ")
                   : QStringLiteral(
                         "[INFO] Tab view :: createBackgroundTab with vpn and app protection ")) +
              bool_text(app_protection));
    QWebEngineProfile *profile = newProfile(vpn_domain, is_vpn);
    WebView *view = buildView(need_redirect, session_id, from_middle_mouse_button, profile,
                              vpn_domain, app_protection, true);
    show_in_new_tab(view);
    return view;
}

// Same tab as createBackgroundTab, brought to the front. The channel is initialised before the tab
// becomes current, and the other foreground variants keep that order.
WebView *TabWidget::createTab(bool need_redirect, QString session_id, bool from_middle_mouse_button,
                              bool is_vpn, QString vpn_domain, bool app_protection)
{
    WebView *view = createBackgroundTab(need_redirect, session_id, from_middle_mouse_button, is_vpn,
                                        vpn_domain, app_protection);
    view->init_web_channel();
    setCurrentWidget(view);
    return view;
}

void TabWidget::show_in_new_tab(WebView *view)
{
    const int index = add_tab(view, tr("(Untitled)"));
    // Clears the icon, including the main view icon that add_tab gives the first tab; the load and
    // icon slots set it later.
    setTabIcon(index, QIcon());
    // A tab in the background is not laid out until it is shown, so it borrows the current page's
    // size and loads at the width it will have. For a first tab the current page is the view
    // itself and nothing changes.
    if (QWidget *current = currentWidget())
        view->resize(current->size());
    view->show();
}

// The VPN domain from the singleton only serves to choose the User-Agent. The view is not told
// about it or about app protection, since the flags are switched off in buildView.
WebView *TabWidget::webCreateDirectTab(bool need_redirect, QString session_id, bool is_vpn)
{
    QWebEngineProfile *profile = newProfile(Http_singleton::instance()->get_vpn_domain(), is_vpn);
    WebView *view = buildView(need_redirect, session_id, false, profile, QString(), false, false);
    show_in_new_tab(view);
    view->init_web_channel();
    setCurrentWidget(view);
    return view;
}

WebView *TabWidget::webCreateTab(bool need_redirect, QString session_id, QWebEngineProfile *profile,
                                 QString vpn_domain, bool app_protection)
{
    debug_log(QStringLiteral("[INFO] Tab view :: webCreateTab :: webview app protection :: ") +
              bool_text(app_protection));
    // The profile must not be null. It may already be connected by newProfile, and the unique flag
    // then makes this call a no-op instead of doubling each download request.
    connect(profile, &QWebEngineProfile::downloadRequested, this, &TabWidget::downloadRequested,
            Qt::UniqueConnection);
    // The profile is shared with the opener, so this also sets the opener's User-Agent.
    profile->setHttpUserAgent(app_protection ? profile_user_agent(vpn_domain, true)
                                             : profile_user_agent(QString(), false));
    WebView *view =
        buildView(need_redirect, session_id, false, profile, vpn_domain, app_protection, true);
    show_in_new_tab(view);
    view->init_web_channel();
    setCurrentWidget(view);
    return view;
}

// Builds a complete tab that lasts only until control returns to the event loop. The caller gets
// no pointer, because the view is already scheduled for deletion.
void TabWidget::createFalseView(bool need_redirect, QString session_id,
                                bool from_middle_mouse_button, bool is_vpn, QString vpn_domain,
                                bool app_protection)
{
    debug_log(
        (vpn_domain.isEmpty()
             ? QStringLiteral("[INFO] Tab view :: createFalseView with no vpn and app protection ")
             : QStringLiteral("[INFO] Tab view :: createFalseView with vpn and app protection ")) +
        bool_text(app_protection));
    QWebEngineProfile *profile = newProfile(vpn_domain, is_vpn);
    WebView *view = buildView(need_redirect, session_id, from_middle_mouse_button, profile,
                              vpn_domain, app_protection, true);
    add_tab(view, tr("(Untitled)"));
    view->show();
    // There is no removeTab here: the tab disappears when the view is destroyed.
    view->deleteLater();
}

// Needs the view's final page. The lambdas use the view as context, so they end with it, and they
// look the index up at each signal because tabs shift when others close. A title or URL is stored
// for a background tab too, but announced outward just for the current one.
void TabWidget::setupView(WebView *webView)
{
    QWebEnginePage *page = webView->page();
    connect(webView, &QWebEngineView::titleChanged, webView, [this, webView](const QString &title) {
        const int index = indexOf(webView);
        if (index != -1) {
            setTabText(index, title);
            setTabToolTip(index, title);
        }
        if (currentIndex() == index)
            emit titleChanged(title);
    });
    connect(webView, &QWebEngineView::urlChanged, webView, [this, webView](const QUrl &url) {
        const int index = indexOf(webView);
        if (index != -1)
            m_tabBar->setTabData(index, url);
        if (currentIndex() == index)
            emit urlChanged(url);
    });
    connect(webView, &QWebEngineView::loadProgress, webView, [this, webView](int progress) {
        if (currentIndex() == indexOf(webView))
            emit loadProgress(progress);
    });
    connect(page, &QWebEnginePage::linkHovered, webView, [this, webView](const QString &url) {
        if (currentIndex() == indexOf(webView))
            emit linkHovered(url);
    });
    connect(webView, &WebView::webActionEnabledChanged, webView,
            [this, webView](QWebEnginePage::WebAction action, bool enabled) {
                if (currentIndex() == indexOf(webView))
                    emit webActionEnabledChanged(action, enabled);
            });
    connect(page, &QWebEnginePage::windowCloseRequested, webView, [this, webView]() {
        const int index = indexOf(webView);
        // The -1 test is vital: closeTab reads a negative index as the current tab, so a page
        // already taken out of the tabs would otherwise close the one being viewed.
        if (index != -1)
            closeTab(index);
    });
    connect(webView, &WebView::devToolsRequested, this, &TabWidget::devToolsRequested);
    connect(page, &QWebEnginePage::findTextFinished, webView,
            [this, webView](const QWebEngineFindTextResult &result) {
                if (currentIndex() == indexOf(webView))
                    emit findTextFinished(result);
            });
    connect(page, &QWebEnginePage::printRequested, webView, [this]() { print_current_page(); });
}

// Gives null for an index out of range and for a tab holding something other than a web view, so
// callers need a single test.
WebView *TabWidget::webViewAt(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return qobject_cast<WebView *>(widget(index));
}

// Outside kiosk mode tab 0 yields null even if a view sits there; in kiosk mode it is an ordinary
// page. A tool tab yields null as well.
WebView *TabWidget::activeWebView() const
{
    if (!Http_singleton::instance()->is_kiosk() && currentIndex() == 0)
        return nullptr;
    return qobject_cast<WebView *>(currentWidget());
}

bool TabWidget::has_download_tab() const
{
    return download_tab() != nullptr;
}

// The tabs themselves are searched and no flag is kept, so nothing needs updating when a player
// opens or closes. The answer can lag a little behind closeTab, which defers the deletion of tool
// pages.
bool TabWidget::has_player_tab() const
{
    for (int i = 0; i < count(); ++i) {
        if (ToolTabPage *tool = tool_page(widget(i));
            tool && tool->tool_kind() == ToolTabPage::Kind::Player)
            return true;
    }
    return false;
}

bool TabWidget::has_transcode_tab() const
{
    for (int i = 0; i < count(); ++i) {
        if (ToolTabPage *tool = tool_page(widget(i));
            tool && tool->tool_kind() == ToolTabPage::Kind::Transcode)
            return true;
    }
    return false;
}

QWidget *TabWidget::download_tab() const
{
    for (int i = 0; i < count(); ++i) {
        if (ToolTabPage *tool = tool_page(widget(i));
            tool && tool->tool_kind() == ToolTabPage::Kind::Downloads)
            return widget(i);
    }
    return nullptr;
}

// A negative index means the current tab; -1 comes back when there is no such tab. With three tabs
// and the last one current, -1 gives 2, 1 stays 1 and 3 gives -1.
int TabWidget::resolveIndex(int index) const
{
    if (index < 0)
        index = currentIndex();
    if (index < 0 || index >= count())
        return -1;
    return index;
}

// Accepts a negative index for the current tab and refuses tab 0, also when tab 0 is what the
// negative index stood for. With tab 2 current, -1 closes tab 2; with tab 0 current it does
// nothing.
void TabWidget::closeTab(int index)
{
    debug_log(QStringLiteral("[INFO] Tab view :: close tab :: index ") + QString::number(index));
    debug_log(QStringLiteral("[INFO] Tab view :: close tab :: count ") + QString::number(count()));
    if (index < 0)
        index = currentIndex();
    if (index < 0 || index == 0 || index >= count())
        return;
    debug_log(QStringLiteral("[INFO] Tab view :: close tab :: ") + QString::number(index));

    QWidget *page = widget(index);
    // Tool pages are stopped through close_tool before their deletion is scheduled. Nothing here
    // calls removeTab for them: the tab goes when the page is destroyed.
    if (ToolTabPage *tool = tool_page(page)) {
        switch (tool->tool_kind()) {
        case ToolTabPage::Kind::Transcode:
            debug_log("[INFO] Tab view :: close tab :: Close CentralWidget_ZTTranscode");
            tool->close_tool();
            page->deleteLater();
            break;
        case ToolTabPage::Kind::Player:
            debug_log("[INFO] Tab view :: close tab :: Close Centralwidget_zavevari");
            tool->close_tool();
            page->deleteLater();
            break;
        case ToolTabPage::Kind::Downloads:
            debug_log("[INFO] Tab view :: close tab :: Close Centralwidget_ztdownload");
            // With no transfer running there is nothing to lose, so the question is skipped and
            // the download log is left alone.
            if (tool->running_downloads() <= 0) {
                tool->close_tool();
                page->deleteLater();
                break;
            }
            if (!confirm_cancel_downloads()) {
                debug_log("[INFO] Tab view :: close tab :: NO to CANCEL DOWNLOAD");
                // Refusal leaves the tab and its transfers as they were, which also means that
                // closeAllTabs can end with this tab still open.
                return;
            }
            debug_log("[INFO] Tab view :: close tab :: YES to CANCEL DOWNLOAD");
            tool->close_tool();
            if (shell_services().clear_download_log)
                shell_services().clear_download_log();
            page->deleteLater();
            break;
        }
        return;
    }

    auto *view = qobject_cast<WebView *>(page);
    if (!view)
        return;
    debug_log(QStringLiteral("[INFO] Tab view ") + QString::number(index) +
              QStringLiteral(":: close tab :: hasfocus :: ") + bool_text(view->hasFocus()));
    debug_log(QStringLiteral("[INFO] Tab view ") + QString::number(index) +
              QStringLiteral(":: close tab :: unload all plugins"));
    // Plugins and the analysis tool are unloaded while the view still sits in its tab, before it
    // is hidden and scheduled for deletion.
    view->unload_all_plugins();
    view->unload_analyse_tool();
    // The tab vanishes at once but the view is deleted later, because this can run inside a signal
    // from the view's own page, as with windowCloseRequested. Deleting it directly would destroy
    // the page in the middle of its own signal.
    removeTab(index);
    view->deleteLater();
}

void TabWidget::closeAllTabs()
{
    // Runs from the end so that a removal does not shift the tabs still to be visited, and stops
    // at 1 to keep the first tab.
    for (int index = count() - 1; index >= 1; --index)
        closeTab(index);
}

void TabWidget::currentChanged(int index)
{
    auto *view = webViewAt(index);
    if (!view)
        return;
    // The relay of the view shown before is cut first, otherwise the relays would pile up with
    // each change of tab. On the first run the handle is empty and disconnecting it does nothing.
    disconnect(m_loadProgressRelay);
    m_loadProgressRelay =
        connect(view, &QWebEngineView::loadProgress, this, &TabWidget::loadProgress);
    emit setCurrentTitle(view->title());
    view->setFocus(Qt::OtherFocusReason);
}

void TabWidget::reloadTab(int index)
{
    debug_log(QStringLiteral("[INFO] Tab view :: reloadTab + ") + QString::number(index));
    // An index that cannot be resolved passes through as -1 and gives no view, so nothing happens.
    // Unlike closing, this does not exclude tab 0.
    if (WebView *view = webViewAt(resolveIndex(index))) {
        debug_log("[INFO] Tab view :: set_force_refresh");
        view->reload();
    }
}

void TabWidget::previous_page(int index)
{
    debug_log(QStringLiteral("[INFO] Tab view :: previous_page ") + QString::number(index));
    if (WebView *view = webViewAt(resolveIndex(index)))
        view->page()->triggerAction(QWebEnginePage::Back);
}

// The first tab is not searched outside kiosk mode, and a tool tab is ignored. The outcome arrives
// later through findTextFinished, not from this call.
void TabWidget::search_text(QString text)
{
    if (!Http_singleton::instance()->is_kiosk() && currentIndex() == 0)
        return;
    if (auto *view = qobject_cast<WebView *>(currentWidget()))
        view->findText(text);
}

void TabWidget::search_next_text(QString text)
{
    // Repeating findText with the same text moves on to the next match, so a forward step is
    // simply the same search again.
    search_text(text);
}

void TabWidget::search_previous_text(QString text)
{
    if (!Http_singleton::instance()->is_kiosk() && currentIndex() == 0)
        return;
    if (auto *view = qobject_cast<WebView *>(currentWidget()))
        view->findText(text, QWebEnginePage::FindBackward);
}

void TabWidget::print_current_page()
{
    debug_log("[INFO] Tab view :: print_current_page");
    // Created at the first print and then kept, so choices made in one print dialog are still
    // there for the next.
    if (!m_printer)
        m_printer = new QPrinter(QPrinter::HighResolution);
    auto *dialog = new QPrintDialog(m_printer, this);
    dialog->setWindowTitle(tr("Print Document"));
    dialog_answers::ask(dialog, this, [this](int result) {
        if (result != QDialog::Accepted)
            return;
        // The view is looked up when the answer arrives, not when the dialog opens. Printing runs
        // asynchronously and the printer has to outlive it, which a member does and a local object
        // would not.
        if (WebView *view = activeWebView())
            view->print(m_printer);
    });
}

// Meaningful only while a slot runs because of a signal, since sender() is null in a direct call.
// That case, a sender that is no web view and a view already out of the tabs all give -1.
int TabWidget::senderTabIndex() const
{
    auto *view = qobject_cast<WebView *>(sender());
    return view ? indexOf(view) : -1;
}

void TabWidget::view_setcurrentTitle(QString title)
{
    const int index = senderTabIndex();
    // An empty title is ignored, so the tab keeps its last readable text.
    if (index != -1 && !title.isEmpty())
        setTabText(index, title);
}

void TabWidget::view_setProgress(int value)
{
    // One value serves all tabs, so it has to be stored just before view_adjustTitle reads it; it
    // describes the last view that reported, not a particular tab.
    m_progress = value;
    if (const auto index = progress_tab(senderTabIndex(), currentIndex()))
        view_adjustTitle(*index);
}

void TabWidget::view_finishLoading(bool ok)
{
    debug_log(QStringLiteral("[INFO] Tab view :: view_finishLoading ") + bool_text(ok));
    // Set to 100 on failure too, so that the percentage leaves the tab text however the load
    // ended.
    m_progress = 100;
    if (const auto index = progress_tab(senderTabIndex(), currentIndex()))
        view_adjustTitle(*index);
}

void TabWidget::view_adjustTitle(int index)
{
    WebView *view = webViewAt(index);
    if (!view)
        return;
    // Recording takes precedence over the lock. A page that is neither recorded nor https keeps
    // the icon it has, whereas updateTabIcon would reset it.
    if (view->has_analyse_tool())
        setTabIcon(index, QIcon(QString::fromLatin1(kRecordIcon)));
    else if (is_https(view))
        setTabIcon(index, QIcon(QString::fromLatin1(kLockIcon)));
    // Only 1 to 99 is shown as a percentage: the title News at 42 becomes "News (42%)", while 0
    // and 100 give plain "News".
    if (m_progress >= 1 && m_progress <= 99)
        setTabText(index, QStringLiteral("%1 (%2%)").arg(view->title()).arg(m_progress));
    else
        setTabText(index, view->title());
}

void TabWidget::webViewLoadStarted()
{
    debug_log("[INFO] Tab view :: WebView Load Started");
    // A view that is no longer in a tab gives -1 and is skipped. The loading icon stays until a
    // later progress or icon report sets another.
    const int index = senderTabIndex();
    if (index != -1)
        setTabIcon(index, QIcon(QString::fromLatin1(kLoadingIcon)));
}

// Picks one icon in the order recording, lock, default. With no default icon service the icon is
// cleared, so a loading icon does not linger on a plain http page.
void TabWidget::updateTabIcon(int index, WebView *view)
{
    if (view->has_analyse_tool())
        setTabIcon(index, QIcon(QString::fromLatin1(kRecordIcon)));
    else if (is_https(view))
        setTabIcon(index, QIcon(QString::fromLatin1(kLockIcon)));
    else
        setTabIcon(index,
                   shell_services().default_icon ? shell_services().default_icon() : QIcon());
}

void TabWidget::webViewIconChanged()
{
    const int index = senderTabIndex();
    if (index == -1)
        return;
    WebView *view = webViewAt(index);
    if (!view)
        return;
    debug_log(QStringLiteral("[INFO] Tab view :: webViewIconChanged :: ") + mask_url(view->url()));
    // The site's own icon is not used: its change is just the moment to work out the tab's state
    // icon again.
    updateTabIcon(index, view);
}

void TabWidget::loginLoadStarted()
{
    debug_log("[INFO] Tab view :: loginLoadStarted");
    // The login load belongs to tab 0 whoever sends the signal, so no sender is looked up; the
    // test covers a widget that has no tabs yet.
    if (count() > 0)
        setTabIcon(0, QIcon(QString::fromLatin1(kLoadingIcon)));
}

void TabWidget::loginLoadFinished()
{
    debug_log("[INFO] Tab view :: loginLoad STOP");
    if (count() > 0)
        setTabIcon(0, QIcon(QString::fromLatin1(kMainViewIcon)));
}

// Moves, resizes and the URL bar's shift are passed on through forEachView, unlike activation and
// visibility below, which concern just the active view.
void TabWidget::event_window_move(QPoint old_pos, QPoint new_pos)
{
    forEachView([&](WebView *view) { view->event_window_move(old_pos, new_pos); });
}

void TabWidget::event_window_move_finished()
{
    forEachView([&](WebView *view) { view->event_window_move_finished(); });
}

void TabWidget::event_window_resize(QResizeEvent *event)
{
    forEachView([&](WebView *view) { view->event_window_resize(event); });
}

void TabWidget::event_window_resize_finished()
{
    forEachView([&](WebView *view) { view->event_window_resize_finished(); });
}

void TabWidget::event_show_url(bool shown, int shift)
{
    debug_log(QStringLiteral("[INFO] Tab view :: event_show_url ") + bool_text(shown) +
              QStringLiteral(" - ") + QString::number(shift));
    forEachView([&](WebView *view) { view->event_window_url_show(shown, shift); });
}

void TabWidget::event_window_activate()
{
    on_shown_view(activeWebView(), &WebView::event_window_activate);
}

void TabWidget::event_window_deactivate()
{
    on_shown_view(activeWebView(), &WebView::event_window_deactivate);
}

void TabWidget::event_window_hide()
{
    on_shown_view(activeWebView(), &WebView::event_window_hide);
}

void TabWidget::event_window_show()
{
    on_shown_view(activeWebView(), &WebView::event_window_show);
}

void TabWidget::event_window_unload_video_plugins()
{
    WebView *view = activeWebView();
    // A view whose plugin controller is empty is left alone and so is not marked for reload.
    // Otherwise unloading comes first and the reload mark after it.
    if (view && !view->plugin_controller()->is_empty()) {
        view->unload_video_plugins();
        view->set_need_reload(QString());
    }
}

void TabWidget::cloneTabinTab(int index)
{
    // The index goes on as received; a negative value is not turned into the current tab here.
    if (m_sessionHandler)
        m_sessionHandler->cloneTabinTab(index);
}

void TabWidget::cloneTabinNewWindow(int index)
{
    if (m_sessionHandler)
        m_sessionHandler->cloneTabinNewWindow(index);
}

void TabWidget::openUrlInNewTab(QUrl url)
{
    if (m_sessionHandler)
        m_sessionHandler->openUrlInNewTab(url);
}

void TabWidget::openCameraFromBandeau(QUrl url, QString key)
{
    if (m_sessionHandler)
        m_sessionHandler->openCameraFromBandeau(url, key);
}

void TabWidget::openDirectUrlInNewTab(QUrl url, bool is_orvane)
{
    if (m_sessionHandler)
        m_sessionHandler->openDirectUrlInNewTab(url, is_orvane);
}

void TabWidget::contextMenuEvent(QContextMenuEvent *event)
{
    // No child under the pointer means the empty area around the bar and the page, where the tab
    // bar's menu is opened instead. Over a child, the default handling applies.
    if (!childAt(event->pos())) {
        m_tabBar->contextMenuRequested(event->pos());
        return;
    }
    QTabWidget::contextMenuEvent(event);
}

// The base class is not called and the event stays accepted, so a click that reaches this widget
// ends here and does not travel on to the parent.
void TabWidget::mousePressEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    debug_log("[INFO] Tab view :: mousePressEvent");
}

void TabWidget::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    debug_log("[INFO] Tab view :: mouseReleaseEvent");
}

namespace {
// The standard save dialog, with an answer loop the program's end unwinds first.
QString ask_save_path(QWidget *parent, const QString &caption, const QString &proposed)
{
    const QFileInfo info(proposed);
    QPointer<QFileDialog> dialog = new QFileDialog(parent, caption, info.absolutePath());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(info.fileName());
    // The dialog pointer is tested after the answer because its parent can be destroyed while the
    // loop runs, taking the dialog with it. The QPointer is then null, and both the path and the
    // delete below cope with that.
    const bool accepted = dialog_answers::answer_now(dialog) == QDialog::Accepted && dialog;
    const QString path = accepted ? dialog->selectedFiles().value(0) : QString();
    delete dialog;
    return path;
}
} // namespace

// Decides who fetches a file and where it goes. The steps are: choose the fetcher, check that its
// service exists, drop stale entries, recognise a repeated send, ask for a path, then hand over. A
// request that is neither accepted nor handed to the engine's service is cancelled by the engine
// once the signal has been handled.
void TabWidget::downloadRequested(QWebEngineDownloadRequest *download)
{
    if (Http_singleton::instance()->is_kiosk())
        return;
    debug_log(QStringLiteral("[INFO] TabWidget :: download Requested :: ") +
              QString::number(download->id()));
    // Another state means the request has already been accepted, cancelled or ended, so there is
    // nothing left to decide.
    if (download->state() != QWebEngineDownloadRequest::DownloadRequested)
        return;
    ShellServices &services = shell_services();
    // The program's own network access carries the access key in its User-Agent: it fetches
    // only the device links of the page's own device, the engine everything else.
    const QWebEnginePage *origin_page = download->page();
    // All three conditions must hold: the marker in the URL, a known page and the same scheme,
    // host and port. A marked link to another host, or to the same host on another port, therefore
    // goes to the engine, and the access key is not sent there.
    const bool own_fetch =
        download->url().toDisplayString().contains(QLatin1String("ztdownload")) && origin_page &&
        same_scheme_host_port(download->url(), origin_page->url());
    if (own_fetch ? !services.download_request : !services.download_web) {
        // Nothing would take the file: say so instead of asking where to put it.
        debug_log("[WARN] TabWidget :: download Requested :: no download service, cancelled");
        download->cancel();
        return;
    }
    // Forgotten once its page is gone, it completed or the operator let it go.
    m_accepted_downloads.removeIf([](const AcceptedDownload &entry) {
        // An interrupted request is kept on purpose, since that is the one the engine may send
        // again. Clearing finished ones first means that a new click on the same link asks for a
        // path again.
        return !entry.page || !entry.request ||
               entry.request->state() == QWebEngineDownloadRequest::DownloadCompleted ||
               entry.request->state() == QWebEngineDownloadRequest::DownloadCancelled;
    });
    if (!own_fetch) {
        for (AcceptedDownload &entry : m_accepted_downloads) {
            // Page and URL must both match, so the same file requested from another tab is a new
            // download with its own question.
            if (entry.page != origin_page || entry.url != download->url())
                continue;
            // The engine's own retry: the row that has it follows it, nobody is asked.
            debug_log(QStringLiteral("[INFO] TabWidget :: download Requested :: sent again, "
                                     "not asked :: ") +
                      mask_url(download->url()));
            const QFileInfo chosen(entry.path);
            // Name and directory are set before the hand-over, because they can no longer be
            // changed once a request has been accepted.
            download->setDownloadFileName(chosen.fileName());
            download->setDownloadDirectory(chosen.absolutePath());
            services.download_web(download, entry.path);
            // A copy the row let go must not stand for the transfer it keeps: the next send
            // would find it cancelled, forget the entry and ask again.
            if (download->state() != QWebEngineDownloadRequest::DownloadCancelled)
                entry.request = download;
            return;
        }
    }
    const QString proposed =
        download->downloadDirectory() + QLatin1Char('/') + download->downloadFileName();
    // The engine needs the answer before this returns; the tabs or the request may go meanwhile.
    QPointer<TabWidget> self(this);
    QPointer<QWebEngineDownloadRequest> request(download);
    const QString path =
        services.choose_save_file
            ? services.choose_save_file(this, tr("Sauvegarder le fichier"), proposed)
            : ask_save_path(this, tr("Sauvegarder le fichier"), proposed);
    // A request that is gone needs no cancelling. It is tested before the widget because the next
    // branch still uses it.
    if (!request)
        return;
    // The widget went while the dialog was open: from here on no member may be touched, so the
    // request is cancelled and the function leaves.
    if (!self) {
        download->cancel();
        return;
    }
    if (path.isEmpty()) {
        debug_log("[INFO] TabWidget :: download Requested :: cancel");
        download->cancel();
        return;
    }
    const QFileInfo chosen(path);
    download->setDownloadFileName(chosen.fileName());
    download->setDownloadDirectory(chosen.absolutePath());
    debug_log(QStringLiteral("[INFO] TabWidget :: download Requested :: selected : ") +
              chosen.absolutePath() + QLatin1Char('/') + chosen.fileName());
    if (own_fetch) {
        // The program fetches it with its own network access; the engine's request stays
        // unaccepted.
        services.download_request(QNetworkRequest(download->url()), path);
    } else {
        // Recorded before the hand-over, so that the entry exists if the engine sends the file
        // again. Own fetches are not recorded, as this list serves the engine's retries alone.
        m_accepted_downloads.append({download->url(), download->page(),
                                     download, path});
        services.download_web(download, path);
    }
    // Reached for newly chosen downloads only; a repeated send has returned earlier and does not
    // bring the manager up again.
    if (services.show_download_manager)
        services.show_download_manager();
}
