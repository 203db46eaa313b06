/*
 * Shows a device's web page and ties the program's native side to it: script bridge, plugins,
 * session values and tile windows. The navigation and load handlers settle which device the view
 * belongs to, drop the plugins of the page being left and, once a load has finished, ask the new
 * page's scripts for their values. They share m_device: the bridge, the session values and the
 * session redirect depend on whether an address has its origin. Window events go to the tile
 * relay, which reaches back into the view through TileHost.
 */
#include "shell/webview.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "shell/mainwindow.h"
#include "shell/sessionredirect.h"
#include "shell/shell_services.h"
#include "shell/tabwidget.h"
#include "shell/webpage.h"
#include "shell/webpopupwindow.h"

#include <QAction>
#include <QChildEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineProfile>

namespace {

QString masked_url(const QUrl &url)
{
    return mask_url(url);
}

QString bool_text(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// The page's string value of key; any other JSON type counts as missing.
QString string_value(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// Gives the object and writes its text form to *text for the logs. A text that is no JSON object,
// such as an array or broken JSON, gives an empty object, in which every key then counts as
// missing.
QJsonObject object_from_result(const QVariant &result, QString *text)
{
    // A page may hold the global as a JSON text or as a plain object.
    if (result.typeId() == QMetaType::QVariantMap) {
        const QJsonObject object = QJsonObject::fromVariantMap(result.toMap());
        *text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
        return object;
    }
    *text = result.toString();
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

} // namespace

WebView::WebView(bool need_redirect, QString session_id, QWidget *parent,
                 bool from_middle_mouse_button)
    : QWebEngineView(parent), m_tab_widget(parent), m_session_id(std::move(session_id)),
      m_from_middle_mouse_button(from_middle_mouse_button), m_need_redirect(need_redirect)
{
    // A copy of its own, because m_session_id is cleared as soon as the view shows a page off the
    // device, while the redirect of a new tab still needs the session until do_redirect has used
    // it.
    m_redirect_session_id = m_session_id;
    ShellServices &services = shell_services();
    m_plugin_controller =
        services.make_plugin_controller ? services.make_plugin_controller(this) : nullptr;
    // With no maker, or one that returns null, an empty controller stands in, so the handlers can
    // call it without a test while the view lives.
    if (!m_plugin_controller)
        m_plugin_controller = new EmptyPagePlugins;
    // The relay's calls come back through m_tile_host to the plugin controller, so the controller
    // is made before the relay and deleted after it.
    m_tile_relay = new TileRelay(&m_tile_host, this);

    debug_log(QStringLiteral("[INFO] Web View :: construct :: from middle mouse ") +
              bool_text(m_from_middle_mouse_button));

    // These are signals of the view and hold through a change of page; those of the page itself
    // are connected anew in setPage.
    connect(this, &QWebEngineView::loadStarted, this, &WebView::onLoadStarted);
    connect(this, &QWebEngineView::urlChanged, this, &WebView::onUrlChanged);
    connect(this, &QWebEngineView::loadProgress, this, &WebView::onLoadProgress);
    connect(this, &QWebEngineView::loadFinished, this, &WebView::onLoadFinished);
    connect(this, &QWebEngineView::iconChanged, this, [this]() { emit favIconChanged(favIcon()); });
    connect(this, &QWebEngineView::renderProcessTerminated, this,
            &WebView::onRenderProcessTerminated);
}

WebView::~WebView()
{
    debug_log("[INFO] Web View :: destroy");
    // Set before anything is taken down: page_on_device, bridge_allowed and the script callbacks
    // read it and then leave the view alone.
    m_destroying = true;
    // Cut first, so that the page deleted below can no longer call the view's slots through them.
    for (const QMetaObject::Connection &connection : std::as_const(m_pageConnections))
        disconnect(connection);
    // The page answers its pending script callbacks when it goes: let it go while the view is
    // still whole, and have the callbacks ignore it.
    if (QWebEnginePage *current = page(); current && current->parent() == this)
        delete current;
    // The plugins go while their controller still exists. The pointers below are set to null
    // because unload_all_plugins and event_window_hide test them.
    unload_all_plugins();
    if (m_analyse_tool)
        unload_analyse_tool();
    delete m_tile_relay;
    m_tile_relay = nullptr;
    delete m_plugin_controller;
    m_plugin_controller = nullptr;
}

void WebView::init_web_channel()
{
    debug_log("[INFO] Web View :: init Web Channel ");
    m_channel = new QWebChannel(this);
    ShellServices &services = shell_services();
    // Without a maker there is no bridge object; the channel is still set on the page, and
    // update_bridge then registers nothing.
    m_js_interface = services.make_js_interface ? services.make_js_interface(this) : nullptr;
    // World 0 is the main script world, where the page's own scripts run and look for the channel.
    page()->setWebChannel(m_channel, 0);
    // Registered once the main frame shows the device (update_bridge).
    update_bridge(url());
}

void WebView::set_device(const QUrl &device)
{
    // An address that does not even match itself has no usable origin and cannot name a device;
    // the device known so far then stays.
    if (!same_origin(device, device))
        return;
    // Only scheme, host and port are kept, so a user name, password or query never ends up in
    // m_device.
    m_device = device.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                               QUrl::RemoveFragment);
    debug_log(QStringLiteral("[INFO] Web View :: device :: ") + masked_url(m_device));
    // The page already shown may be judged differently now that the device is known.
    update_bridge(url());
}

// Goes by the page's address at the moment of the call, so a script answer that arrives after the
// page has moved on is judged by where the view is now.
bool WebView::page_on_device() const
{
    return !m_destroying && page() && same_origin(page()->url(), m_device);
}

bool WebView::bridge_allowed() const
{
    if (m_destroying || !page())
        return false;
    // Without an address no document has been loaded yet, so there is nothing to refuse.
    if (page()->url().isEmpty())
        return true;
    // The page's address follows a new document a moment after it commits; the history's current
    // entry is the engine's own at once, so a document that just replaced the device's is refused
    // before the address says so.
    const QWebEngineHistoryItem current = page()->history()->currentItem();
    // A missing or empty history entry says nothing against the page and leaves the decision to
    // its address. If the address still names the device but the entry is already elsewhere, the
    // answer is no.
    const bool committed_on_device =
        !current.isValid() || current.url().isEmpty() || same_origin(current.url(), m_device);
    return page_on_device() && committed_on_device;
}

// With these empty, a tab the page opens gets no session and set_analyse_tool cannot start an
// analysis, until read_session_values fills them again from a device page.
void WebView::clear_session_values()
{
    m_session_id.clear();
    m_session_auto_key.clear();
    m_server_address.clear();
    m_server_port.clear();
    m_server_proto.clear();
    m_server_hostname.clear();
    m_user_login.clear();
}

// The web channel answers every page of the view: the bridge object is on it only while the
// main frame is the device's, so that a page it links or redirects to finds no JsInterface. It
// is put back as a device document is asked for, and withdrawn only once a document elsewhere
// has replaced the device's: the channel does not tell a page that stayed about an object
// registered again, so a page whose navigation never committed would stop hearing the program.
void WebView::update_bridge(const QUrl &url)
{
    const bool on_device = same_origin(url, m_device);
    // An empty address is a view that shows nothing yet, not a page elsewhere, so it clears
    // nothing.
    if (!on_device && !url.isEmpty())
        clear_session_values();
    // Before init_web_channel there is no channel, and m_bridge_registered stays false, so the
    // call made there can still register the object. The last test keeps it from being registered
    // or withdrawn twice.
    if (!m_channel || !m_js_interface || on_device == m_bridge_registered)
        return;
    if (on_device) {
        m_channel->registerObject(QStringLiteral("JsInterface"), m_js_interface);
    } else {
        m_channel->deregisterObject(m_js_interface);
        debug_log(QStringLiteral("[INFO] Web View :: bridge withdrawn :: page off the device :: ") +
                  masked_url(url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment)));
    }
    m_bridge_registered = on_device;
}

// QAction::changed reports any change of the action, not just its enabled state, so receivers may
// be told the same state more than once.
void WebView::createWebActionTrigger(QWebEnginePage *page, QWebEnginePage::WebAction webAction)
{
    QAction *action = page->action(webAction);
    m_pageConnections << connect(action, &QAction::changed, this, [this, action, webAction]() {
        emit webActionEnabledChanged(webAction, action->isEnabled());
    });
}

void WebView::setPage(WebPage *page)
{
    // A page that is replaced may live on; its signals must no longer reach this view.
    for (const QMetaObject::Connection &connection : std::as_const(m_pageConnections))
        disconnect(connection);
    m_pageConnections.clear();
    if (!page) {
        QWebEngineView::setPage(page);
        return;
    }
    // Connected before the page goes into the view, so a change of these actions during the switch
    // is passed on too.
    createWebActionTrigger(page, QWebEnginePage::Forward);
    createWebActionTrigger(page, QWebEnginePage::Back);
    createWebActionTrigger(page, QWebEnginePage::Stop);
    createWebActionTrigger(page, QWebEnginePage::Reload);
    QWebEngineView::setPage(page);
    // Each connection is kept in m_pageConnections, so that the next setPage or the destructor can
    // cut it. One added here without being kept would go on after the page is replaced.
    m_pageConnections << connect(page, &WebPage::createCertificateErrorDialog, this,
                                 &WebView::handleCertificateError);
    m_pageConnections << connect(page, &QWebEnginePage::authenticationRequired, this,
                                 &WebView::handleAuthenticationRequired);
    m_pageConnections << connect(page, &QWebEnginePage::featurePermissionRequested, this,
                                 &WebView::handleFeaturePermissionRequested);
    m_pageConnections << connect(page, &QWebEnginePage::proxyAuthenticationRequired, this,
                                 &WebView::handleProxyAuthenticationRequired);
    m_pageConnections << connect(page, &QWebEnginePage::registerProtocolHandlerRequested, this,
                                 &WebView::handleRegisterProtocolHandlerRequested);
    m_pageConnections << connect(page, &QWebEnginePage::loadingChanged, this,
                                 &WebView::onLoadingChanged);
    m_pageConnections << connect(page, &QWebEnginePage::navigationRequested, this,
                                 &WebView::onNavigationRequested);
}

void WebView::set_plugins_positioned_by_page(bool value)
{
    m_plugins_positioned_by_page = value;
}

void WebView::onLoadStarted()
{
    debug_log("[INFO] Web View :: load started");
    // The flag stands for one reload that the program asked for: it is used up here, and the
    // controller keeps its reload timestamp. Any other load clears the timestamp.
    if (m_need_reload) {
        debug_log("[INFO] Web View :: load started :: from force reload");
        m_need_reload = false;
    } else {
        m_plugin_controller->set_reload_timestamp(QString());
    }
    // With 0, favIcon gives the loading icon as long as the page has none of its own.
    m_load_progress = 0;
    emit favIconChanged(favIcon());
    // Done here as well as in onUrlChanged, because a reload keeps its address and would otherwise
    // leave the old document's plugins standing.
    unload_all_plugins();
    debug_log(QStringLiteral("[INFO] Web View :: load started :: url ") + masked_url(url()));
    debug_log(QStringLiteral("[INFO] Web View :: load started :: need redirect ") +
              bool_text(m_need_redirect));
}

void WebView::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    // onNavigationRequested and onUrlChanged also name a missing device; each tests m_device
    // first, so whichever handler comes first with a usable address decides.
    if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
        return;
    // A tab nobody named a device for belongs to the first address it loads.
    if (m_device.isEmpty())
        set_device(info.url());
}

// Decided before the next document exists (redirects included): the device's page finds the
// bridge when its script first asks. A page elsewhere loses it when its document commits
// (urlChanged), so that a navigation that never does (an empty answer, a download) leaves the
// device's page as it was; its session values go at the same moment.
void WebView::onNavigationRequested(QWebEngineNavigationRequest &request)
{
    // A frame inside the page neither names the device nor moves it, and has no say over the
    // bridge.
    if (!request.isMainFrame())
        return;
    const QUrl target = request.url();
    if (m_device.isEmpty())
        set_device(target);
    else if (request.navigationType() == QWebEngineNavigationRequest::RedirectNavigation)
        follow_device_move(target);
    // Stored after follow_device_move, which needs the address asked for before this redirect.
    m_requested_url = target;
    if (same_origin(target, m_device))
        update_bridge(target);
}

// A device whose first page sends the tab to another port or scheme of its own host (a web
// server on another port, an upgrade to https) lives there: the tab follows it.
void WebView::follow_device_move(const QUrl &target)
{
    // Followed only during the view's first navigation, from an address on the device to another
    // origin of the same host. A device on port 80 that redirects to https on its own host becomes
    // the https one, and the bridge follows; a redirect to another host leaves m_device as it was,
    // and the page there gets no bridge.
    if (!m_first_navigation || !same_origin(m_requested_url, m_device) ||
        !same_origin(target, target) || same_origin(target, m_device) ||
        target.host(QUrl::FullyDecoded)
                .compare(m_device.host(QUrl::FullyDecoded), Qt::CaseInsensitive) != 0)
        return;
    const QUrl moved = target.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                       QUrl::RemoveFragment);
    debug_log(QStringLiteral("[INFO] Web View :: device moved by its first page :: ") +
              masked_url(m_device) + QStringLiteral(" -> ") + masked_url(moved));
    // Set directly and not through set_device, which would judge the bridge by the address still
    // shown; onNavigationRequested does so right afterwards with the target.
    m_device = moved;
}

void WebView::onLoadProgress(int progress)
{
    m_load_progress = progress;
    debug_log(QStringLiteral("[INFO] Web View :: loadProgress ") + masked_url(url()));
}

void WebView::onUrlChanged(const QUrl &newUrl)
{
    debug_log(QStringLiteral("[INFO] Web View :: urlChanged :: current url     ") +
              masked_url(m_last_loaded_url));
    debug_log(QStringLiteral("[INFO] Web View :: urlChanged :: new url         ") +
              masked_url(newUrl));
    m_plugin_controller->set_reload_timestamp(QString());
    if (m_device.isEmpty())
        set_device(newUrl);
    // This is where a page off the device loses the bridge and the session values, since
    // onNavigationRequested only ever grants it.
    update_bridge(newUrl);

    // Plugins survive two kinds of address change. The first is the last loaded address with a
    // bare "#" added: only the sign is removed for the comparison, so "main.php#" matches
    // "main.php", while "main.php#zone" becomes "main.phpzone" and does not. The second is a
    // playback address with msync=1. onLoadStarted unloads in any case, so this matters for
    // changes within a loaded page.
    const QString newText = newUrl.toString();
    if (!newUrl.isEmpty() && newUrl.isValid() && newText.contains(QLatin1Char('#')) &&
        QString(newText).remove(QLatin1Char('#')) == m_last_loaded_url.toString()) {
        debug_log("[INFO] Web View :: JS event, no need to reload plugin");
    } else if (newText.contains(QLatin1String("/main.php?section=playback")) &&
               newText.contains(QLatin1String("msync=1"))) {
        debug_log("[INFO] Web View ::  contain /main.php?section=playback, , no need to reload "
                  "plugin");
    } else {
        unload_all_plugins();
    }

    // Possible only until the first load finishes, when onLoadFinished takes the flag down.
    if (m_from_middle_mouse_button) {
        debug_log(QStringLiteral("[INFO] Web View :: urlChanged :: do_redirect ") +
                  masked_url(newUrl));
        do_redirect(newUrl);
    }
}

QUrl WebView::redirect_url(const QUrl &url, const QString &session_id)
{
    return session_redirect_url(navigation_base(url), session_id, url);
}

void WebView::do_redirect(const QUrl &url)
{
    // Leaves the redirect pending: after an empty address or one with "ztaccount" in it, the next
    // change of address tries again.
    if (url.isEmpty() || !url.isValid() || !m_need_redirect ||
        url.toString().contains(QLatin1String("ztaccount")))
        return;
    // The session goes to the device that issued it only: a link elsewhere opens without it.
    if (!same_origin(url, m_device)) {
        debug_log(QStringLiteral("[INFO] Web View :: do_redirect :: link off the device, opened "
                                 "without the session :: ") +
                  masked_url(url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment)));
        // The redirect is used up and the copy of the session dropped, so a later return to the
        // device does not bring it back.
        m_need_redirect = false;
        m_redirect_session_id.clear();
        return;
    }
    debug_log(QStringLiteral("[INFO] Web View :: do_redirect :: need to redirect url ") +
              masked_url(url));
    const QString server = navigation_base(url);
    debug_log(
        QStringLiteral("[INFO] Web View :: do_redirect :: need to redirect url :: server_url ") +
        server);
    debug_log(
        QStringLiteral("[INFO] Web View :: do_redirect :: need to redirect url :: url.query() ") +
        mask_secrets(url.query()));
    debug_log(
        QStringLiteral("[INFO] Web View :: do_redirect :: need to redirect url :: url.path() ") +
        url.path());
    const QUrl request = redirect_url(url, m_redirect_session_id);
    // Cleared before the load: the new address comes back through onUrlChanged to this function,
    // which would otherwise redirect again without end. The request above already holds the
    // session, so the copy can go.
    m_need_redirect = false;
    m_redirect_session_id.clear();
    load(request);
    debug_log(QStringLiteral("[INFO] Web View :: do_redirect :: load redirect url ") +
              masked_url(request));
}

void WebView::onLoadFinished(bool success)
{
    // The address that onUrlChanged compares with to recognise a mere "#".
    m_last_loaded_url = url();
    debug_log(QStringLiteral("[INFO] Web View :: loadFinished :: url :: ") +
              masked_url(m_last_loaded_url));
    debug_log(QStringLiteral("[INFO] Web View :: loadFinished :: success :: ") +
              bool_text(success));
    // Failure is kept as -1, which favIcon turns into the error icon; 100 stands for a loaded
    // page.
    m_load_progress = success ? 100 : -1;
    emit favIconChanged(favIcon());
    update_bridge(url());
    // Both describe the start of the view and end with its first finished load, successful or not:
    // from here on no address change redirects with the session, and no redirect moves the device.
    m_from_middle_mouse_button = false;
    m_first_navigation = false;

    // The script answers come on a later turn, when the view may be gone, half destroyed or on
    // another page. Each callback therefore checks the guard and m_destroying first, and those for
    // session and workspace also ask page_on_device again.
    QPointer<WebView> self(this);
    // Only the device's own page says what the session is; any other keeps them cleared.
    page()->runJavaScript(QStringLiteral("ztusersession"), 0, [self](const QVariant &result) {
        if (self && !self->m_destroying && self->page_on_device())
            self->read_session_values(result);
    });
    // The typeof test gives null on a page that does not define the global, instead of a script
    // error; read_page_control then keeps its setting.
    page()->runJavaScript(
        QStringLiteral("typeof ztappcontrol !== 'undefined' ? ztappcontrol : null"), 0,
        [self](const QVariant &result) {
            if (self && !self->m_destroying)
                self->read_page_control(result);
        });
    if (success) {
        const QString pathText =
            url().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveQuery);
        // Only pages directly under the root are asked for workspaces: "/main.php" has one slash
        // and is, "/importation/index.php" has two and is not.
        if (pathText.count(QLatin1Char('/')) == 1) {
            page()->runJavaScript(QStringLiteral("ztworkspaces"), 0,
                                  [self](const QVariant &result) {
                                      if (self && !self->m_destroying && self->page_on_device())
                                          self->read_workspace(result);
                                  });
        }
    }
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        debug_log(
            QStringLiteral("[INFO] Web View :: :: loadFinished :: screen detected at %1,%2,%3,%4")
                .arg(g.x())
                .arg(g.y())
                .arg(g.width())
                .arg(g.height()));
    }
}

void WebView::read_session_values(const QVariant &result)
{
    QString text;
    const QJsonObject object = object_from_result(result, &text);
    debug_log(QStringLiteral("[INFO] Web View :: loadFinished :: ztusersession ") +
              mask_secrets(text));
    debug_log(
        QStringLiteral("[INFO] Web View  :: loadFinished :: ztusersession (jsonobject) ") +
        mask_secrets(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))));

    const QUrl pageUrl = url();
    // A key that is missing or not a string clears its member, so no value of an earlier page
    // stays behind. The last argument keeps secrets out of the log: the session id and the auto
    // key show as ***.
    auto take = [&object](const char *key, QString *member, const char *logText, bool masked) {
        const QString value = string_value(object, key);
        if (!value.isEmpty()) {
            *member = value;
            debug_log(QLatin1String(logText) + (masked ? QStringLiteral("***") : value));
        } else {
            member->clear();
        }
    };
    take("sessionid", &m_session_id, "[INFO] Web View :: loadFinished :: get sessionid ", true);
    take("session_auto_key", &m_session_auto_key,
         "[INFO] Web View :: loadFinished :: get session_auto_key ", true);
    take("server_hostname", &m_server_hostname,
         "[INFO] Web View :: loadFinished :: get server_hostname ", false);
    take("user_login", &m_user_login, "[INFO] Web View :: loadFinished :: get user login ", false);

    // The page's own word counts only if it names the host the page came from; otherwise the
    // address is taken from the URL. A page thus cannot point later calls at another server.
    const QString address = string_value(object, "server_address");
    if (!address.isEmpty() && address == pageUrl.host(QUrl::FullyDecoded))
        m_server_address = address;
    else
        m_server_address = pageUrl.adjusted(QUrl::RemovePort).authority();
    debug_log(QStringLiteral("[INFO] Web View :: loadFinished :: get server address ") +
              m_server_address);

    const QString proto = string_value(object, "server_proto");
    m_server_proto = (!proto.isEmpty() && proto == pageUrl.scheme()) ? proto : pageUrl.scheme();
    debug_log(QStringLiteral("[INFO] Web View :: loadFinished :: get server proto ") +
              m_server_proto);

    const QString port = string_value(object, "server_port");
    // The default port of the other scheme is refused. On an https page "8443" is taken, while
    // "80" is not: then the port written in the URL counts, and if there is none, 443. A scheme
    // other than http or https without a port in its URL ends with "-1".
    const bool portTaken =
        !port.isEmpty() &&
        ((m_server_proto == QLatin1String("https") && port != QLatin1String("80")) ||
         (m_server_proto == QLatin1String("http") && port != QLatin1String("443")));
    if (!port.isEmpty())
        debug_log(QStringLiteral("[INFO] Web View :: loadFinished :: get server_port ") + port);
    if (portTaken)
        m_server_port = port;
    else if (pageUrl.port() != -1)
        m_server_port = QString::number(pageUrl.port());
    else if (m_server_proto == QLatin1String("https"))
        m_server_port = QStringLiteral("443");
    else if (m_server_proto == QLatin1String("http"))
        m_server_port = QStringLiteral("80");
    else
        m_server_port = QStringLiteral("-1");

    // Comes last, since the check's address is put together from the protocol, address and port
    // just set.
    check_device_update();
}

void WebView::check_device_update()
{
    // Asked again with each session read until the singleton reports that the program is up to
    // date.
    if (Http_singleton::instance()->is_up_to_date())
        return;
    const QString text = m_server_proto + QStringLiteral("://") + m_server_address +
                         QLatin1Char(':') + m_server_port + QStringLiteral("/cgi-bin/ztapp");
    debug_log(QStringLiteral("[INFO] Web View :: loadFinished :: check for update on :: ") + text);
    // Nothing runs until the self-updater installs its check.
    if (shell_services().check_device_update)
        shell_services().check_device_update(QUrl::fromUserInput(text));
}

void WebView::read_page_control(const QVariant &result)
{
    // No answer leaves m_page_auto_reload as an earlier page set it.
    if (result.isNull() || !result.isValid())
        return;
    QString text;
    const QJsonObject object = object_from_result(result, &text);
    debug_log(QStringLiteral("[INFO] Web View :: loadFinished :: ztappcontrol ") +
              mask_secrets(text));
    debug_log(
        QStringLiteral("[INFO] Web View  :: loadFinished :: ztappcontrol (jsonobject) ") +
        mask_secrets(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))));
    const QJsonValue autoReload = object.value(QLatin1String("ztpageautoreload"));
    // Only a real JSON boolean can switch this off: a missing value, or "false" given as a string,
    // means true.
    m_page_auto_reload = autoReload.isBool() ? autoReload.toBool() : true;
    debug_log(
        QStringLiteral("[INFO] Web View :: loadFinished :: ztappcontrol :: page auto reload ") +
        bool_text(m_page_auto_reload));
}

void WebView::read_workspace(const QVariant &result)
{
    // A map or list becomes compact JSON, and a string is passed on as it is; it is not parsed
    // here, so the receiver must cope with broken text.
    QString text =
        result.typeId() == QMetaType::QVariantMap || result.typeId() == QMetaType::QVariantList
            ? QString::fromUtf8(QJsonDocument::fromVariant(result).toJson(QJsonDocument::Compact))
            : result.toString();
    debug_log(QStringLiteral("[INFO] Web View :: loadFinished :: workspace :: ") +
              mask_secrets(text));
    if (result.isNull() || !result.isValid())
        return;
    debug_log(QStringLiteral("[INFO] Web View :: loadFinished :: workspace :: json data ") +
              mask_secrets(text));
    if (text.isEmpty()) {
        debug_log("[INFO] Web View :: loadFinished :: workspace :: no workspace to load");
        return;
    }
    // A view in a popup has no tab widget as parent; the cast gives null and nothing is restored.
    auto *tabs = qobject_cast<TabWidget *>(m_tab_widget);
    if (shell_services().restore_workspace && tabs)
        shell_services().restore_workspace(m_server_proto, m_server_address, m_server_port, tabs,
                                           text);
}

void WebView::onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status,
                                        int exitCode)
{
    debug_log("[INFO] Web View :: renderProcessTerminated");
    QString title;
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        title = tr("Render process normal exit");
        break;
    case QWebEnginePage::AbnormalTerminationStatus:
        title = tr("Render process abnormal exit");
        break;
    case QWebEnginePage::CrashedTerminationStatus:
        title = tr("Render process crashed");
        break;
    case QWebEnginePage::KilledTerminationStatus:
        title = tr("Render process killed");
        break;
    }
    const QString text =
        tr("Render process exited with code: %1\nDo you want to reload the page ?").arg(exitCode);
    // Asked on a later turn: the engine is still inside its own notification here, and the box's
    // event loop may delete this page's view or window.
    QTimer::singleShot(0, this, [this, title, text] {
        auto *box = new QMessageBox(QMessageBox::Question, title, text,
                                    QMessageBox::Yes | QMessageBox::No, window());
        box->setObjectName(QStringLiteral("renderProcessTerminated"));
        // Only Yes reloads; a box that ends without a clicked button counts as No.
        dialog_answers::ask(box, this, [this, box](QAbstractButton *clicked) {
            if (clicked && clicked == box->button(QMessageBox::Yes))
                reload();
        });
    });
}

// True only for a view made with a TabWidget that is now inside a MainWindow; a null parent gives
// false. createWindow and openDirectUrlInNewTab cast m_tab_widget without a check of their own and
// rely on this one.
bool WebView::sits_in_main_window() const
{
    auto *tabs = qobject_cast<TabWidget *>(m_tab_widget);
    return tabs && qobject_cast<MainWindow *>(tabs->window());
}

QWebEngineView *WebView::createWindow(QWebEnginePage::WebWindowType type)
{
    qDebug() << "Web View :: createWindow ::" << type;
    // Returning null tells the engine that no window is there, and the page's request comes to
    // nothing. A page in a popup therefore cannot open further windows.
    if (!sits_in_main_window())
        return nullptr;
    auto *tabs = static_cast<TabWidget *>(m_tab_widget);
    switch (type) {
    case QWebEnginePage::WebBrowserWindow:
    case QWebEnginePage::WebDialog: {
        auto *popup = new WebPopupWindow(page()->profile());
        connect(popup->view(), &WebView::devToolsRequested, this, &WebView::devToolsRequested);
        // Named before the first load: otherwise the first address the popup loads would become
        // its device, even one elsewhere, and would be given the bridge.
        popup->view()->set_device(m_device);
        return popup->view();
    }
    // A tab a page opens belongs to the opener's device, wherever its link points.
    case QWebEnginePage::WebBrowserTab: {
        // The view's own profile goes first and the page's is the fallback, so the new tab always
        // gets one.
        WebView *view = tabs->webCreateTab(
            true, m_session_id, m_profile ? m_profile : page()->profile(), m_vpn_domain, false);
        view->set_device(m_device);
        return view;
    }
    case QWebEnginePage::WebBrowserBackgroundTab: {
        WebView *view = tabs->createTab(true, m_session_id, true, false, QString(), false);
        view->set_device(m_device);
        return view;
    }
    }
    return nullptr;
}

QIcon WebView::favIcon() const
{
    // The page's own icon wins over the state. Without one, -1 shows the error icon, 0 to 99 the
    // loading icon and 100 the loaded one.
    const QIcon pageIcon = icon();
    if (!pageIcon.isNull())
        return pageIcon;
    static const QIcon errorIcon(QStringLiteral(":dialog-error.png"));
    static const QIcon loadedIcon(QStringLiteral(":text-html.png"));
    static const QIcon loadingIcon(QStringLiteral(":view-refresh.png"));
    if (m_load_progress < 0)
        return errorIcon;
    if (m_load_progress >= 100)
        return loadedIcon;
    return loadingIcon;
}

// The engine draws the page in a child widget that receives the mouse, key and wheel events
// itself. The view sees them only by filtering each child widget as it is added.
bool WebView::event(QEvent *event)
{
    if (event->type() == QEvent::ChildAdded) {
        if (QObject *child = static_cast<QChildEvent *>(event)->child();
            child && child->isWidgetType())
            child->installEventFilter(this);
    } else if (event->type() == QEvent::ChildRemoved) {
        // Removing a filter that was never installed does nothing, so the kind of child need not
        // be asked here.
        if (QObject *child = static_cast<QChildEvent *>(event)->child())
            child->removeEventFilter(this);
    }
    return QWebEngineView::event(event);
}

bool WebView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton)
            debug_log("[INFO] Web View :: Mid MouseButtonRelease");
        break;
    // The filter keeps the state of Ctrl from these events for the wheel case below, where
    // returning true stops the event before the engine's widget gets it.
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Control)
            m_control_pressed = event->type() == QEvent::KeyPress;
        break;
    case QEvent::Wheel:
        // No Ctrl+wheel zoom of device pages.
        if (m_control_pressed)
            return true;
        break;
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, event);
}

// The base class is deliberately not called, so the engine's context menu does not open.
void WebView::contextMenuEvent(QContextMenuEvent *event)
{
    Q_UNUSED(event);
}

void WebView::showEvent(QShowEvent *event)
{
    QWebEngineView::showEvent(event);
    // Showing needs a main window that is not minimised, whereas hideEvent reports without a
    // condition: the native windows may always be hidden but must not appear over a window that is
    // not there.
    if (sits_in_main_window() && !window()->isMinimized())
        event_window_show();
}

void WebView::hideEvent(QHideEvent *event)
{
    QWebEngineView::hideEvent(event);
    event_window_hide();
}

void WebView::unload_all_plugins()
{
    debug_log("[INFO] Web View :: unload all plugins");
    // The destructor sets the controller to null once it is deleted.
    if (!m_plugin_controller)
        return;
    m_plugin_controller->destroy_all_video_plugins();
    m_plugin_controller->destroy_sound_player();
    m_plugin_controller->destroy_audio_stream();
    m_plugin_controller->destroy_audio_recorder();
    m_plugin_controller->destroy_joystick();
}

void WebView::unload_video_plugins()
{
    m_plugin_controller->destroy_all_video_plugins();
}

// Callers pass the id the controller knows the plugin by. The timestamp is reset before the plugin
// goes, and the count logged afterwards is what remains.
void WebView::unload_video_plugin(int id)
{
    debug_log(QStringLiteral("[INFO] Web View :: unload video plugin ") + QString::number(id));
    if (id == 666)
        m_plugin_controller->set_reload_timestamp(QString());
    m_plugin_controller->destroy_video_plugin(id);
    debug_log(QStringLiteral("[INFO] Web View :: unload video plugin :: count ") +
              QString::number(m_plugin_controller->count()));
}

// With a camera id, the page is loaded again for that camera, provided its query already has an
// idcam. For "section=live&idcam=3&x=1" and camera 7 the new query is "section=live&idcam=7&x=1".
// Any item whose text contains "idcam" is replaced whole; the others, empty ones included, keep
// their place.
void WebView::set_need_reload(QString camera_id)
{
    if (!camera_id.isEmpty()) {
        QUrl current = url();
        debug_log(QStringLiteral("[INFO] Web View :: set need reload :: url :: ") +
                  masked_url(current));
        const QString query = current.query();
        debug_log(QStringLiteral("[INFO] Web View :: set need reload :: url query :: ") +
                  mask_secrets(query));
        if (!query.isEmpty() && query.contains(QLatin1String("idcam"))) {
            QStringList items = query.split(QLatin1Char('&'), Qt::KeepEmptyParts);
            bool replaced = false;
            for (QString &item : items) {
                if (item.contains(QLatin1String("idcam"))) {
                    debug_log(QStringLiteral("[INFO] Web View :: set need reload :: value contains "
                                             "idcam :: ") +
                              mask_secrets(item));
                    item = QStringLiteral("idcam=") + camera_id;
                    replaced = true;
                }
            }
            const QString newQuery = items.join(QLatin1Char('&'));
            if (replaced && !newQuery.isEmpty()) {
                debug_log(QStringLiteral("[INFO] Web View :: set need reload :: new_query :: ") +
                          mask_secrets(newQuery));
                current.setQuery(newQuery);
                debug_log(QStringLiteral("[INFO] Web View :: set need reload :: new url :: ") +
                          masked_url(current));
                load(current);
            }
        }
    }
    // Raised on every path, also when no load was asked for. It stays up for the next load start
    // or until the tile relay changes it.
    m_need_reload = true;
}

void WebView::openDirectUrlInNewTab(QUrl url, bool is_orvane)
{
    if (sits_in_main_window())
        static_cast<TabWidget *>(m_tab_widget)->openDirectUrlInNewTab(url, is_orvane);
}

// A switch: a call while an analysis runs stops it, the next one starts another. False means that
// nothing was started, for want of a server, a maker or a tool; stopping gives true.
bool WebView::set_analyse_tool()
{
    debug_log("[INFO] Web view :: set analyse tool");
    const QString server = m_server_proto + QStringLiteral("://") + m_server_address +
                           QLatin1Char(':') + m_server_port;
    if (m_analyse_tool) {
        debug_log(QStringLiteral("[INFO] Web View :: :: set analyse tool :: stop & delete analyse "
                                 "tool for server :: ") +
                  server);
        // Read before the tool is deleted, since the message below still shows it.
        const QString path = m_analyse_tool->log_path();
        unload_analyse_tool();
        auto *box = new QMessageBox(QMessageBox::Information, QString(),
                                    QStringLiteral("Arrêt de l'ananlyse"));
        box->setInformativeText(QStringLiteral("Analyse arrêtée. Fichier log enregistré sous ") +
                                path);
        dialog_answers::ask(box, box, nullptr);
        return true;
    }
    if (m_server_address.isEmpty() || m_server_proto.isEmpty() ||
        !shell_services().make_analysis_tool) {
        debug_log(QStringLiteral("[WARN] Web View :: :: set analyse tool :: failed to create "
                                 "analyse tool for server :: ") +
                  server);
        return false;
    }
    debug_log(QStringLiteral("[INFO] Web View :: :: set analyse tool :: create analyse tool for "
                             "server :: ") +
              server);
    m_analyse_tool = shell_services().make_analysis_tool();
    if (!m_analyse_tool)
        return false;
    const QString path = m_analyse_tool->start(m_server_address);
    // Set before the bandwidth timer starts, so that its first tick already has the server to use.
    m_analyse_tool->set_bandwidth_url(server);
    m_analyse_tool->start_bandwidth_timer();
    m_analyse_tool->start_process_timer();
    auto *box = new QMessageBox(QMessageBox::Information, QString(),
                                QStringLiteral("Démarrage de l'ananlyse"));
    box->setInformativeText(
        QStringLiteral("Analyse démarré pour l'onglet en cours. Enregistrement sous ") + path);
    dialog_answers::ask(box, box, nullptr);
    return true;
}

void WebView::unload_analyse_tool()
{
    if (!m_analyse_tool)
        return;
    debug_log("[INFO] Web View :: :: unload analyse tool");
    delete m_analyse_tool;
    // Null is what tells set_analyse_tool that no analysis is running, and it prevents a second
    // delete in the destructor.
    m_analyse_tool = nullptr;
}

// The main window's events: the tile relay moves, hides and shows the page's native windows.

void WebView::event_window_move(QPoint old_pos, QPoint new_pos)
{
    m_tile_relay->event_window_move(old_pos, new_pos);
}

void WebView::event_window_move_finished()
{
    m_tile_relay->event_window_move_finished();
}

void WebView::event_window_resize_finished()
{
    m_tile_relay->event_window_resize_finished();
}

void WebView::event_window_deactivate()
{
    m_tile_relay->event_window_deactivate();
}

void WebView::event_window_activate()
{
    m_tile_relay->event_window_activate();
}

void WebView::event_window_hide()
{
    // Tested here and in event_window_show because the view's own show and hide events call them,
    // and the destructor sets the relay to null.
    if (m_tile_relay)
        m_tile_relay->event_window_hide();
}

void WebView::event_window_show()
{
    if (m_tile_relay)
        m_tile_relay->event_window_show();
}

void WebView::event_window_resize(QResizeEvent *event)
{
    m_tile_relay->event_window_resize(event);
}

void WebView::event_window_url_show(bool shown, int shift)
{
    m_tile_relay->event_window_url_show(shown, shift);
}

// What the tile relay may ask of the view. Each call goes straight to the plugin controller, to
// the view or to one of its flags, so the relay always sees the current state and keeps no copy
// that could go stale.
QList<int> WebView::TileHost::video_ids() const
{
    return m_view->m_plugin_controller->video_ids();
}
bool WebView::TileHost::has_plugin(int id) const
{
    return m_view->m_plugin_controller->has_plugin(id);
}
bool WebView::TileHost::has_display(int id) const
{
    return m_view->m_plugin_controller->has_display(id);
}
QPoint WebView::TileHost::display_position(int id) const
{
    return m_view->m_plugin_controller->display_position(id);
}
void WebView::TileHost::move_display(int id, QPoint top_left)
{
    m_view->m_plugin_controller->move_display(id, top_left);
}
void WebView::TileHost::hide_display(int id, bool pause)
{
    m_view->m_plugin_controller->hide_display(id, pause);
}
void WebView::TileHost::show_and_raise_display(int id)
{
    m_view->m_plugin_controller->show_and_raise_display(id);
}
QString WebView::TileHost::display_keyframe_timestamp(int id) const
{
    return m_view->m_plugin_controller->display_keyframe_timestamp(id);
}
QString WebView::TileHost::display_timestamp(int id) const
{
    return m_view->m_plugin_controller->display_timestamp(id);
}
void WebView::TileHost::send_position_message(int id, const QString &event_type)
{
    m_view->m_plugin_controller->send_position_message(id, event_type);
}
// Goes through the view and not directly to the controller, so its logging and its handling of the
// reload timestamp apply here as well.
void WebView::TileHost::unload_video_plugin(int id)
{
    m_view->unload_video_plugin(id);
}
bool WebView::TileHost::has_fullscreen_plugin() const
{
    return m_view->m_plugin_controller->has_fullscreen_plugin();
}
// The controller's timestamp, which onLoadStarted and onUrlChanged clear; the view's
// m_reload_timestamp further down is a separate value that they leave alone.
void WebView::TileHost::set_controller_reload_timestamp(const QString &timestamp)
{
    m_view->m_plugin_controller->set_reload_timestamp(timestamp);
}
// The load this starts clears the controller's timestamp unless the need-reload flag is up, so a
// caller that wants to keep it raises the flag first.
void WebView::TileHost::reload_page()
{
    m_view->reload();
}
bool WebView::TileHost::window_hidden() const
{
    return m_view->m_window_hidden;
}
void WebView::TileHost::set_window_hidden(bool hidden)
{
    m_view->m_window_hidden = hidden;
}
bool WebView::TileHost::need_reload() const
{
    return m_view->m_need_reload;
}
void WebView::TileHost::set_need_reload_flag(bool value)
{
    m_view->m_need_reload = value;
}
// The setting last read from the page's ztappcontrol object, which says whether the page accepts
// being reloaded by the program.
bool WebView::TileHost::page_auto_reload() const
{
    return m_view->m_page_auto_reload;
}
bool WebView::TileHost::plugins_positioned_by_page() const
{
    return m_view->m_plugins_positioned_by_page;
}
QString WebView::TileHost::reload_timestamp() const
{
    return m_view->m_reload_timestamp;
}
void WebView::TileHost::set_reload_timestamp(const QString &timestamp)
{
    m_view->m_reload_timestamp = timestamp;
}
bool WebView::TileHost::has_audio_stream() const
{
    return m_view->m_plugin_controller->has_audio_stream();
}
bool WebView::TileHost::is_audio_stream_running() const
{
    return m_view->m_plugin_controller->is_audio_stream_running();
}
QString WebView::TileHost::audio_stream_url() const
{
    return m_view->m_plugin_controller->audio_stream_url();
}
void WebView::TileHost::stop_audio_stream()
{
    m_view->m_plugin_controller->stop_audio_stream();
}
void WebView::TileHost::start_audio_stream()
{
    m_view->m_plugin_controller->start_audio_stream();
}
