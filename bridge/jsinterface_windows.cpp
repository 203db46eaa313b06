// The page's reach beyond its own tab: browsers, redirections and the tabs of the same session
// in other windows.
#include "bridge/jsinterface.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "platform/desktop_opener.h"
#include "platform/legacy_browser.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QUrl>

namespace {

// Starts the log lines of active_session_windows, the outgoing JSON included.
const QString kWindowsPrefix =
    QStringLiteral("[INFO] JSInterface :: MESG value (jsonobject) :: active_session_windows :: ");
const QString kSetUrlPrefix =
    QStringLiteral("[WARN] JSInterface :: MESG value (jsonobject) :: set_url_to_window :: ");

// The service may be unset, and calling it then would fail. The empty list makes
// active_session_windows send nothing and set_url_to_window reject any window id. The list is
// fetched anew on each call, so a window id holds only as long as the windows keep their
// positions.
QList<MainWindow *> live_main_windows()
{
    return shell_services().main_windows ? shell_services().main_windows() : QList<MainWindow *>();
}

// A page may only send the operator's browser or a tab to a web address.
bool is_web_url(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

// Tells the page which browser names it can send back in http_redirection.
void JsInterface::get_browsers_list(const QJsonObject &message)
{
    debug_log("[INFO] JSInterface :: get browsers list");
    const QString uri = message.value(QStringLiteral("http_uri")).toString();
    const QString device_type = message.value(QStringLiteral("device_type")).toString();
    // In kiosk mode the page gets no answer at all, not an empty list.
    if (Http_singleton::instance()->is_kiosk())
        return;

    const QString legacy = platform::legacy_browser_location();
    debug_log(QStringLiteral("[INFO] WebBrowsersCapabilities :: defaultLocation :: ") + legacy);
    // "default" is offered unconditionally and comes first; "iexplorer" is added only where a
    // legacy browser was found on this machine.
    QJsonArray browsers{QStringLiteral("default")};
    if (!legacy.isEmpty())
        browsers.append(QStringLiteral("iexplorer"));

    // The address and, if sent, the device type are returned unchanged, so the page can match the
    // answer to its question.
    QJsonObject answer;
    answer.insert(QStringLiteral("mesg_type"), QStringLiteral("available_browsers"));
    answer.insert(QStringLiteral("http_uri"), uri);
    answer.insert(QStringLiteral("browsers"), browsers);
    if (!device_type.isEmpty())
        answer.insert(QStringLiteral("device_type"), device_type);
    emit signalmesg(answer);
}

// Opens an address in the desktop's browser, in the legacy browser or, with no browser named, in a
// new tab.
void JsInterface::http_redirection(const QJsonObject &message)
{
    debug_log("[INFO] JSInterface :: redirection HTTP");
    const QString browser = message.value(QStringLiteral("browser")).toString();
    const QString uri = message.value(QStringLiteral("http_uri")).toString();
    const QString type = message.value(QStringLiteral("type")).toString();

    // The names are matched as parts of the text, so "default" may stand among other words. Any
    // other non-empty name is dropped before the address is looked at.
    const bool known = browser.contains(QLatin1String("default")) ||
                       browser.contains(QLatin1String("iexplorer")) || browser.isEmpty();
    if (!known)
        return;
    const QUrl url(uri, QUrl::TolerantMode);
    // Placed ahead of the three routes, so neither an external program nor a tab gets an address
    // that fails the test.
    if (!is_web_url(url)) {
        debug_log("[ERROR] JSInterface :: redirection HTTP :: only http and https addresses "
                  "are opened");
        return;
    }

    // The order decides when both names occur: "iexplorer,default" goes to the desktop's browser.
    if (browser.contains(QLatin1String("default"))) {
        platform::open_with_desktop(url);
    } else if (browser.contains(QLatin1String("iexplorer"))) {
        // Looked up again at the time of use; when it is not found, nothing is started. The
        // address goes as a single list argument, so no shell splits it at spaces or "&".
        const QString legacy = platform::legacy_browser_location();
        if (!legacy.isEmpty())
            QProcess::startDetached(legacy, {uri});
    } else {
        debug_log(QStringLiteral("[INFO] JSInterface :: redirection HTTP :: new tab :: ") + type);
        // The type matters for new tabs only and is compared without regard to case.
        const bool is_orvane = !type.isEmpty() && type.toLower() == QLatin1String("orvane");
        if (m_view)
            m_view->openDirectUrlInNewTab(url, is_orvane);
    }
}

// Answers with the windows that take part in this view's session, at most one entry per window.
// The message's content is not used.
void JsInterface::active_session_windows(const QJsonObject &)
{
    if (!m_view)
        return;
    const QString session = m_view->session_id();
    const QList<MainWindow *> windows = live_main_windows();
    QJsonArray entries;
    QJsonArray logged; // the same entries without their session ids
    // The window id sent to the page is this list position. Null windows are skipped but still
    // counted, so set_url_to_window finds the same window under the same number.
    for (int w = 0; w < windows.size(); ++w) {
        MainWindow *window = windows.at(w);
        if (!window)
            continue;
        QJsonObject entry;
        TabWidget *tabs = window->tabWidget();
        // The active window is reported with its current tab and this view's session id, without a
        // search of its tabs. If no window of the application is active, no entry has
        // is_controller true.
        if (window == QApplication::activeWindow()) {
            debug_log(kWindowsPrefix + QStringLiteral("active window found :: ") +
                      QString::number(w));
            entry.insert(QStringLiteral("is_controller"), true);
            entry.insert(QStringLiteral("window_id"), w);
            entry.insert(QStringLiteral("tab_id"), tabs ? tabs->currentIndex() : -1);
            entry.insert(QStringLiteral("session_id"), session);
        } else {
            debug_log(kWindowsPrefix + QStringLiteral("check session id tab on slave windows"));
            for (int t = 0; tabs && t < tabs->count(); ++t) {
                const QString where = QStringLiteral("window ") + QString::number(w);
                debug_log(kWindowsPrefix + where + QStringLiteral(" // tab ") + QString::number(t));
                WebView *view = tabs->webViewAt(t);
                if (!view)
                    continue;
                const QString tab = where + QStringLiteral(" - tab ") + QString::number(t);
                debug_log(kWindowsPrefix + tab + QStringLiteral(" - session id :: "));
                if (view->session_id() != session)
                    continue;
                debug_log(kWindowsPrefix + tab + QStringLiteral(" IS LINKED!"));
                // Starting afresh on each match leaves the last one standing: if tabs 1 and 3
                // share the session, the window's entry names tab 3.
                entry = QJsonObject();
                entry.insert(QStringLiteral("is_controller"), false);
                entry.insert(QStringLiteral("window_id"), w);
                entry.insert(QStringLiteral("tab_id"), t);
                entry.insert(QStringLiteral("session_id"), view->session_id());
            }
        }
        // An inactive window without a tab of this session has no entry.
        if (entry.isEmpty())
            continue;
        entries.append(entry);
        // The array already holds its own copy, so removing the id here affects only the logged
        // entry.
        entry.remove(QStringLiteral("session_id"));
        logged.append(entry);
    }
    if (entries.isEmpty())
        return;

    QJsonObject answer;
    answer.insert(QStringLiteral("mesg_type"), QStringLiteral("active_session_windows"));
    // Copied before the windows are added, so the logged message differs from the sent one only in
    // its entries.
    QJsonObject shown = answer;
    answer.insert(QStringLiteral("windows"), entries);
    shown.insert(QStringLiteral("windows"), logged);
    debug_log(kWindowsPrefix + QStringLiteral("JSON :: ") +
              QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact)));
    recv_mesg_from_cpp(answer);
}

// Loads an address into a tab that active_session_windows reported. Each failed condition is
// logged and ends the call with nothing loaded and no reply to the page.
void JsInterface::set_url_to_window(const QJsonObject &message)
{
    const QString url = message.value(QStringLiteral("url")).toString();
    const QString session = message.value(QStringLiteral("session_id")).toString();
    const int window_id = message.value(QStringLiteral("window_id")).toInt(-1);
    const int tab_id = message.value(QStringLiteral("tab_id")).toInt(-1);

    if (window_id == -1 || tab_id == -1) {
        debug_log(kSetUrlPrefix + QStringLiteral("wrong id parameters "));
        return;
    }
    const QList<MainWindow *> windows = live_main_windows();
    // Catches negative ids other than -1 as well. With two windows, only 0 and 1 pass.
    if (window_id < 0 || window_id >= windows.size()) {
        debug_log(kSetUrlPrefix + QStringLiteral("window id > to list size"));
        return;
    }
    MainWindow *window = windows.at(window_id);
    if (!window || !window->tabWidget()) {
        debug_log(kSetUrlPrefix + QStringLiteral("window null"));
        return;
    }
    TabWidget *tabs = window->tabWidget();
    WebView *view = tabs->webViewAt(tab_id);
    if (!view) {
        debug_log(kSetUrlPrefix + QStringLiteral("webview is null"));
        return;
    }
    // The page must name the session the target tab has now, which also catches a tab that changed
    // since it was listed. The empty test comes first, as two empty ids would otherwise count as
    // equal.
    if (session.isEmpty() || session != view->session_id()) {
        debug_log(kSetUrlPrefix + QStringLiteral("session is not the same"));
        return;
    }
    if (url.isEmpty()) {
        debug_log(kSetUrlPrefix + QStringLiteral("url parameters is null"));
        return;
    }
    const QUrl target(url, QUrl::TolerantMode);
    if (!is_web_url(target)) {
        debug_log(kSetUrlPrefix + QStringLiteral("only http and https addresses are loaded"));
        return;
    }
    // The address may carry credentials, so the log gets it masked.
    debug_log(QStringLiteral("[INFO] JSInterface :: MESG value (jsonobject) :: set_url_to_window "
                             ":: set url to webview ") +
              mask_secrets(url));
    view->load(target);
    // The tab is brought forward within its window after the load has begun; a tab already in
    // front is left as it is.
    if (tabs->currentIndex() != tab_id)
        tabs->setCurrentIndex(tab_id);
}
