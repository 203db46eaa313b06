/*
 * Opens pages of a device session in new tabs and windows. Clones and session URLs take the
 * session values of a tab's view, build a base from them and load the device's redirect page
 * through the host. A direct URL either loads at once with the opener's device or, when it needs a
 * server test, waits in m_pending. The test comes back through connection_test_ok,
 * connection_test_failed or checkConnect, which find the waiting entry by server_key, so the
 * answer may write the base differently.
 */
#include "shell/sessioncommands.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "core/masking.h"
#include "shell/sessionredirect.h"

#include <QMessageBox>

namespace {

// One observer for the whole process, empty until set_box_observer installs one; the
// function-local static is built on first use, whatever the start order of other statics.
std::function<void(QDialog *)> &box_observer()
{
    static std::function<void(QDialog *)> observer;
    return observer;
}

QString for_log(const QUrl &url)
{
    return mask_url(url);
}

// The same server however the test writes it ("https://dev" or "https://dev:443/").
QString server_key(const QString &text)
{
    const QUrl url(text);
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') +
           QString::number(port);
}

// The device view of a tab, none when there is no such tab or it holds no device view.
std::optional<DeviceViewValues> view_of(const SessionHost &host, std::optional<int> tab)
{
    if (!tab)
        return std::nullopt;
    return host.view_at(*tab);
}

} // namespace

SessionCommands::SessionCommands(SessionHost *host, QObject *parent) : QObject(parent), m_host(host)
{
}

void SessionCommands::set_box_observer(std::function<void(QDialog *)> observer)
{
    box_observer() = std::move(observer);
}

// A negative index becomes the current one, which can itself be -1 when there are no tabs, so the
// range test comes after the replacement. With 3 tabs and tab 1 current, -1 gives 1 and 3 gives
// none.
std::optional<int> SessionCommands::resolve(int index) const
{
    if (index < 0)
        index = m_host->current_index();
    if (index < 0 || index >= m_host->count())
        return std::nullopt;
    return index;
}

void SessionCommands::cloneTabinTab(int index)
{
    debug_log("[INFO] Tab view :: clone Tab in Tab ");
    const auto view = view_of(*m_host, resolve(index));
    if (!view)
        return;
    debug_log(QStringLiteral("[INFO] Tab view :: cloneTabinTab :: view->url() ") +
              for_log(view->url));
    const QString base = session_base(view->proto, view->address, view->port);
    m_host->load_in_new_tab(session_redirect_url(base, view->session_id, view->url), QUrl(base));
}

void SessionCommands::cloneTabinNewWindow(int index)
{
    debug_log("[INFO] Tab view :: clone tab in new window ");
    const auto view = view_of(*m_host, resolve(index));
    if (!view)
        return;
    bool maximized = false;
    const QRect source = m_host->main_window_geometry(&maximized);
    const QRect geometry = cloned_window_geometry(source, maximized);
    const QString base = session_base(view->proto, view->address, view->port);
    m_host->open_in_new_window(geometry, base,
                               session_redirect_url(base, view->session_id, view->url));
}

void SessionCommands::openUrlInNewTab(const QUrl &url)
{
    const int current = m_host->current_index();
    if (current < 0 || current >= m_host->count()) {
        debug_log(QStringLiteral("[WARN] Tab view :: invalid current index ") +
                  QString::number(current));
        return;
    }
    debug_log(QStringLiteral("[INFO] Tab view :: open Url In New Tab ") + for_log(url));
    const auto view = m_host->view_at(current);
    if (!view) {
        debug_log("[WARN] Tab view :: open Url In New Tab :: current view is not a webview");
        return;
    }
    debug_log(QStringLiteral("[INFO] Tab view :: open Url In New Tab :: url ") + for_log(url));
    // Only the path and query of url count: the redirect goes to the current tab's device.
    const QString base = session_base(view->proto, view->address, view->port);
    m_host->load_in_new_tab(session_redirect_url(base, view->session_id, url), QUrl(base));
}

// Unlike openUrlInNewTab, this needs no device view in the current tab: the base comes from the
// camera's own URL and key takes the place of the session id.
void SessionCommands::openCameraFromBandeau(const QUrl &url, const QString &key)
{
    debug_log(QStringLiteral("[INFO] Tab view :: open camera from bandeau in new tab ") +
              for_log(url));
    const QString base = url_base(url);
    m_host->load_in_new_tab(session_redirect_url(base, key, url), QUrl(base));
}

void SessionCommands::openDirectUrlInNewTab(const QUrl &url, bool is_orvane)
{
    const int current = m_host->current_index();
    if (current < 0 || current >= m_host->count())
        return;
    debug_log(QStringLiteral("[INFO] Tab view :: open direct Url In New Tab ") + for_log(url));
    const QString base = url_base(url);
    if (is_orvane) {
        debug_log(QStringLiteral("[INFO] Tab view :: checkConnect url :: ") + mask_secrets(base));
        // With 32 entries waiting, the oldest goes before the new one is added, so the list never
        // grows past 32.
        if (m_pending.size() >= kMaxPendingOpenings) {
            debug_log(QStringLiteral("[WARN] Tab view :: open direct Url In New Tab :: too many "
                                     "unanswered openings, the oldest is dropped :: ") +
                      mask_secrets(m_pending.constFirst().base));
            m_pending.removeFirst();
        }
        // The entry is stored before the test starts, so an answer that arrives during the call
        // already finds it. The test gets the same url text, which take_answered later compares
        // exactly.
        m_pending.append({base, url.toString(), false});
        m_host->start_server_test(base, url.toString(), false);
        return;
    }
    // The page the tab opens is no device of its own: only the opener's device reaches the bridge.
    const auto opener = m_host->view_at(current);
    if (!opener)
        return;
    if (!opener->device.isValid() || opener->device.isEmpty()) {
        debug_log("[WARN] Tab view :: open direct Url In New Tab :: the current tab has no device "
                  "yet, not opened");
        return;
    }
    m_host->load_in_new_direct_tab(url, false, opener->device);
}

std::optional<SessionCommands::Pending> SessionCommands::take_pending(const QString &base)
{
    const QString wanted = server_key(base);
    for (int i = 0; i < m_pending.size(); ++i) {
        if (server_key(m_pending.at(i).base) == wanted)
            return m_pending.takeAt(i);
    }
    return std::nullopt;
}

// Matches both server and URL text, the oldest match first. An answer whose opening was dropped or
// already taken finds nothing, and its caller then opens and reports nothing.
std::optional<SessionCommands::Pending> SessionCommands::take_answered(const QString &base,
                                                                       const QString &url)
{
    const QString wanted = server_key(base);
    qsizetype answered = -1;
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (server_key(m_pending.at(i).base) == wanted && m_pending.at(i).url == url) {
            answered = i;
            break;
        }
    }
    if (answered < 0) {
        debug_log(QStringLiteral("[WARN] Tab view :: connection test answer without request :: ") +
                  mask_secrets(base) + QStringLiteral(" :: ") + mask_secrets(url));
        return std::nullopt;
    }
    const Pending taken = m_pending.at(answered);
    // Older openings of that server were superseded by this test: their answers never come.
    qsizetype kept = 0;
    // Compacts in place: kept never passes i, so nothing unread is overwritten. With A/x, B/y,
    // A/z, A/w waiting and an answer for A/z, entries 0 and 2 go, B/y moves to slot 0, A/w to slot
    // 1, and the list shrinks to 2.
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (i <= answered && server_key(m_pending.at(i).base) == wanted)
            continue;
        m_pending[kept++] = m_pending.at(i);
    }
    m_pending.resize(kept);
    return taken;
}

void SessionCommands::connection_test_ok(const QString &url_server, const QString &url_connection,
                                         bool is_vpn)
{
    const auto pending = take_answered(url_server, url_connection);
    if (!pending)
        return;
    // The current tab may have changed while the test ran, so it is checked again. The entry is
    // already taken, so an opening refused here is not retried.
    const int current = m_host->current_index();
    if (current < 0 || current >= m_host->count() || !m_host->view_at(current))
        return;
    // The server the test approved is the tab's device.
    m_host->load_in_new_direct_tab(QUrl(pending->url), is_vpn, QUrl(pending->base));
}

void SessionCommands::connection_test_failed(const QString &url_server,
                                             const QString &url_connection, bool)
{
    if (!take_answered(url_server, url_connection))
        return;
    QMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setText(QStringLiteral("Erreur"));
    box.setInformativeText(QStringLiteral("Echec de connexion ") + url_server);
    box.setModal(true);
    if (box_observer())
        box_observer()(&box);
    dialog_answers::answer_now(&box);
}

void SessionCommands::checkConnect(const QString &serveur, bool)
{
    // A call restarts the test for the oldest opening of this server not yet repeated; when none
    // is left, it drops the oldest instead. With two openings waiting, the first two calls repeat
    // one each and the third drops one.
    for (Pending &pending : m_pending) {
        if (server_key(pending.base) != server_key(serveur) || pending.repeated)
            continue;
        // One repeat is enough for the built-in authority to take effect.
        pending.repeated = true;
        m_host->start_server_test(serveur, pending.url, true);
        return;
    }
    if (take_pending(serveur))
        debug_log(QStringLiteral("[WARN] Tab view :: checkConnect :: certificate refused again, "
                                 "not opened :: ") +
                  mask_secrets(serveur));
}
