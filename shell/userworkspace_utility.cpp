/*
 * Saves the layout of the open windows and their server tabs on the server, and reopens such a
 * layout later. A save runs from collect_workspace through the JSON builder to send_save_request,
 * and get_response later shows the outcome in a box. A restore parses the saved text, asks the
 * operator, closes the current windows and opens the recorded ones with the present session. Both
 * reach the windows through workspace_host(), which may be null. m_manager and m_reply describe
 * the one pending save and are replaced or cleared together.
 */
#include "shell/userworkspace_utility.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "core/jsonparser.h"
#include "core/masking.h"
#include "core/networkaccessmanager.h"
#include "core/userworkspace.h"
#include "shell/sessionredirect.h"
#include "shell/workspacehost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

namespace {

const QString kSavePath = QStringLiteral("/config/bin/ztworkspace-json.php");

// Empty unless set_box_observer installs a function; run_box then hands it each message box just
// before the box waits for its answer.
std::function<void(QMessageBox *)> &box_observer()
{
    static std::function<void(QMessageBox *)> observer;
    return observer;
}

int run_box(QMessageBox &box)
{
    if (box_observer())
        box_observer()(&box);
    dialog_answers::answer_now(&box);
    return box.result();
}

// Escapes the four characters that would break or alter a form field: "&" would start a new field
// and "+" would be read as a space. "a+b&c" becomes "a%2Bb%26c". Were "%" replaced last, "&" would
// end up as "%2526". Other characters pass through unchanged.
QString form_value(const QString &value)
{
    QByteArray bytes = value.toUtf8();
    // "%" first, so the escapes added after it stay as they are.
    bytes.replace("%", "%25");
    bytes.replace("&", "%26");
    bytes.replace("+", "%2B");
    bytes.replace("#", "%23");
    return QString::fromUtf8(bytes);
}

} // namespace

UserWorkspace_utility::UserWorkspace_utility(const QString &scheme, const QString &host,
                                             const QString &port, QObject *parent)
    : QThread(parent), m_scheme(scheme), m_host(host), m_port(port)
{
    // The base URL is built only when all three parts are present; otherwise a warning is logged
    // and it keeps its initial value.
    if (scheme.isEmpty() || host.isEmpty() || port.isEmpty())
        debug_log("[WARN] UserWorkspace_utility :: url server failed to allocate");
    else
        m_base_url = session_base(scheme, host, port);
}

UserWorkspace_utility::~UserWorkspace_utility()
{
    delete m_manager; // and its pending reply: an answer after the utility is gone is not shown
}

void UserWorkspace_utility::set_box_observer(std::function<void(QMessageBox *)> observer)
{
    box_observer() = std::move(observer);
}

// Scheme and host must be equal, and the port as well unless the base uses 443 or 80. QUrl gives
// -1 for a port that is not written out, so a base on 443 has to match a tab whose URL shows no
// port. With a base on 8443, a tab must carry 8443 itself.
bool UserWorkspace_utility::is_same_server(const QUrl &base, const QUrl &tab)
{
    if (base.scheme() != tab.scheme())
        return false;
    if (base.host(QUrl::FullyDecoded) != tab.host(QUrl::FullyDecoded))
        return false;
    const int port = base.port();
    return port == 443 || port == 80 || tab.port() == port;
}

// Builds one record per window in the host's order. The returned workspace is allocated here and
// belongs to the caller.
UserWorkspace *UserWorkspace_utility::collect_workspace(const WorkspaceHost &host) const
{
    const QList<WorkspaceHost::Window> windows = host.windows();
    const QUrl base(m_base_url);
    // The announced count matches the records appended below, since every window gets one, even
    // when none of its tabs qualifies.
    auto *workspace = new UserWorkspace(QString(), QString(), int(windows.size()));
    for (int n = 0; n < windows.size(); ++n) {
        const WorkspaceHost::Window &window = windows.at(n);
        const QRect &g = window.geometry;
        auto *record =
            new UserWorkspace_Window(n, g.x(), g.y(), g.width(), g.height(), window.maximized);
        const QString prefix_log = QStringLiteral("[INFO] UserWorkspace utility :: window ") +
                                   QString::number(n) + QStringLiteral(" // tab ");
        // A window with a single tab is recorded by its geometry alone.
        if (window.tabs.size() > 1) {
            for (int i = 0; i < window.tabs.size(); ++i) {
                const WorkspaceHost::Tab &tab = window.tabs.at(i);
                if (!tab.has_web_view)
                    continue;
                const QString prefix = tab.url.toString(QUrl::RemovePath | QUrl::RemoveQuery);
                if (!is_same_server(base, tab.url))
                    continue;
                const QString tab_log = prefix_log + QString::number(i);
                debug_log(tab_log + QStringLiteral(" :: host url :: ") + mask_secrets(prefix));
                QString text = tab.url.toString();
                text.remove(prefix, Qt::CaseSensitive);
                debug_log(tab_log + QStringLiteral(" :: tab url :: ") + mask_secrets(text));
                // One tab per window: the first one of this server.
                if (!record->tabs().isEmpty())
                    continue;
                // Re-encodes path and query as one string; non-ASCII characters come out
                // percent-encoded, "é" as "%C3%A9".
                const QString url = QUrlQuery(text).toString(QUrl::FullyEncoded);
                debug_log(tab_log + QStringLiteral(" :: append tab"));
                // Keeps the tab's position in its window, counted over all tabs, so skipped tabs
                // leave gaps in the numbering.
                record->append(new UserWorkspace_Tab(i, url));
            }
        }
        workspace->append(record);
    }
    return workspace;
}

void UserWorkspace_utility::save_user_workspace(const QString &key, const QString &computer_id,
                                                const QString &terminal)
{
    debug_log(QStringLiteral("[INFO] UserWorkspace_utility :: save_user_workspace for server ") +
              m_base_url);
    std::unique_ptr<UserWorkspace> workspace;
    // Without a window host the save still goes out, carrying a workspace of zero windows.
    if (WorkspaceHost *host = workspace_host())
        workspace.reset(collect_workspace(*host));
    else {
        debug_log("[WARN] UserWorkspace_utility :: no window list to save");
        workspace.reset(new UserWorkspace(QString(), QString(), 0));
    }

    debug_log("[INFO] UserWorkspace_utility :: parser create_user_workspace_json");
    QString json = JSONparser().build_user_workspace(workspace.get());
    workspace.reset();
    // Line breaks are taken out so that the document is sent and logged as one line. JSON strings
    // hold their breaks as escapes, so only the layout between tokens is lost.
    if (json.contains(QLatin1Char('\r'))) {
        debug_log(QStringLiteral("[INFO] UserWorkspace_utility :: data contains \r"));
        json.remove(QLatin1Char('\r'));
    }
    if (json.contains(QLatin1Char('\n'))) {
        debug_log(QStringLiteral("[INFO] UserWorkspace_utility :: data contains \n"));
        json.remove(QLatin1Char('\n'));
    }
    m_key = key;
    m_computer_id = computer_id;
    m_terminal = terminal;
    m_workspace_json = json;
    send_save_request(key, computer_id, terminal, json);
}

QByteArray UserWorkspace_utility::save_body(const QString &key, const QString &computer_id,
                                            const QString &terminal, const QString &workspace_json)
{
    // The URL-safe Base64 alphabet uses "-" and "_" where the standard one has "+" and "/", so the
    // position needs no escapes for them. The document {"a":1} becomes "eyJhIjoxfQ=="; the padding
    // stays, and form_value leaves "=" alone.
    const QString position =
        QString::fromLatin1(workspace_json.toUtf8().toBase64(QByteArray::Base64UrlEncoding));
    const QString body = QStringLiteral("key=") + form_value(key) +
                         QStringLiteral("&ztctrl=save&app_uuid=") + form_value(computer_id) +
                         QStringLiteral("&app_terminal=") + form_value(terminal) +
                         QStringLiteral("&app_position=") + form_value(position);
    return body.toUtf8();
}

void UserWorkspace_utility::send_save_request(const QString &key, const QString &computer_id,
                                              const QString &terminal,
                                              const QString &workspace_json)
{
    debug_log(QStringLiteral("[INFO] UserWorkspace_utility :: send_save_request to ") + m_base_url);
    const QString url = m_base_url + kSavePath;
    const QString masked_json = mask_secrets(workspace_json);
    debug_log(QStringLiteral("[INFO] UserWorkspace_utility :: json data                :: ") +
              masked_json);
    debug_log(QStringLiteral("[INFO] UserWorkspace_utility :: json database64          :: ") +
              QString::fromLatin1(masked_json.toUtf8().toBase64()));
    // save_body has no side effects, which lets it be called twice: here with the real document
    // for the request, and below with the masked one for the log.
    const QByteArray body = save_body(key, computer_id, terminal, workspace_json);
    debug_log(QStringLiteral("[INFO] UserWorkspace_utility :: url_send          ") +
              mask_secrets(url));
    // The logged form carries the masked document too, so no secret reaches the log encoded.
    debug_log(QStringLiteral("[INFO] UserWorkspace_utility :: _post_variables  ") +
              mask_secrets(QString::fromUtf8(save_body(key, computer_id, terminal, masked_json))));

    // One save at a time: a newer one replaces the pending one, whose answer is not shown.
    delete m_manager;
    // The reply belonged to the deleted manager, so the old pointer would dangle, and get_response
    // compares against it.
    m_reply = nullptr;
    m_manager = new NetworkAccessManager();
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    m_reply = m_manager->post(request, body);
    // The answer arrives later through the event loop, so connecting after the post misses
    // nothing.
    connect(m_manager, &QNetworkAccessManager::finished, this,
            &UserWorkspace_utility::get_response);
}

void UserWorkspace_utility::get_response(QNetworkReply *reply)
{
    // Only the pending save's reply is handled.
    if (!reply || reply != m_reply)
        return;
    const QString body = QString::fromUtf8(reply->readAll());
    const QString origin = reply->url().toString();
    // A body that is not a JSON object, such as an error page or nothing at all after a network
    // failure, gives an empty object; the code then stays unknown and the general error text is
    // shown.
    const QJsonObject object = QJsonDocument::fromJson(body.toUtf8()).object();
    debug_log(QStringLiteral("[INFO] UserWorkspace_utility :: origin                 ") +
              mask_secrets(origin));
    debug_log(QStringLiteral("[INFO] UserWorkspace_utility :: get_response JSON FULL ") +
              mask_secrets(body));

    int code = kReturnCodeUnknown;
    const QJsonValue value = object.value(QStringLiteral("ztreturncode"));
    // Accepts whole numbers only. For 0.5, toInteger falls back to 0, which differs from 0.5, so
    // the code stays unknown; without the comparison it would pass for 0, the success code. A
    // string such as "0" is not a number either.
    if (value.isDouble() && value.toDouble() == double(value.toInteger()))
        code = int(value.toInteger());
    debug_log(QStringLiteral("[INFO] UserWorkspace_utility :: return_code ") +
              QString::number(code));

    QMessageBox box;
    box.addButton(QMessageBox::Ok);
    if (code == 0) {
        box.setIcon(QMessageBox::Information);
        box.setInformativeText(QStringLiteral("Espace de travail enregistré."));
    } else {
        box.setIcon(QMessageBox::Warning);
        box.setText(QStringLiteral("Attention"));
        // Three failure texts: a general one when no code was readable, the server's own message
        // when it sent one, and otherwise the number, so code 5 without a message reads "Erreur
        // numéro : 5".
        if (code == kReturnCodeUnknown) {
            box.setInformativeText(
                QStringLiteral("Erreur lors de l'enregistrement de l'espace de travail"));
        } else {
            const QString message = object.value(QStringLiteral("zterrmesg")).toString();
            box.setInformativeText(!message.isEmpty() ? QStringLiteral("Erreur : ") + message
                                                      : QStringLiteral("Erreur numéro : ") +
                                                            QString::number(code));
        }
    }
    // The box runs its own event loop, in which this object may be deleted or another save
    // started. Members may be read again only after the check below.
    QPointer<UserWorkspace_utility> self(this);
    run_box(box);
    if (!self)
        return; // replaced while the box was open; its manager went with it
    // A save started while the box was open has put its own manager and reply here, and they must
    // stay. The old reply may be gone by then, so its pointer is compared but not followed.
    if (m_manager && m_reply == reply) {
        // Deferred, because this method runs inside the manager's own finished signal; the reply
        // goes with the manager.
        m_manager->deleteLater();
        m_manager = nullptr;
        m_reply = nullptr;
    }
}

void UserWorkspace_utility::restore_user_workspace(QWidget *caller, const QString &text)
{
    debug_log("[INFO] UserWorkspace_utility :: restore_user_workspace");
    std::unique_ptr<UserWorkspace> workspace(JSONparser().parse_user_workspace(text));
    // Unreadable text or a workspace without windows ends the restore silently, before any
    // question is asked.
    if (!workspace || workspace->windows().isEmpty())
        return;
    debug_log("[INFO] UserWorkspace_utility :: workspace parsing DONE");
    debug_log("[INFO] UserWorkspace_utility :: Windows init");

    // Closing every window for a workspace that reopens none would leave the operator with
    // nothing: such a workspace is not offered.
    const QList<UserWorkspace_Window *> windows = workspace->windows();
    // A value of -1 in any of the four fields rules the window out: (0, 0, 800, 600) can be
    // placed, (-1, 0, 800, 600) cannot. The same test serves twice, first to decide whether to ask
    // at all and then to skip single records.
    const auto placeable = [](const UserWorkspace_Window *w) {
        return w->x() != -1 && w->y() != -1 && w->width() != -1 && w->height() != -1;
    };
    if (std::none_of(windows.cbegin(), windows.cend(), placeable)) {
        debug_log("[WARN] UserWorkspace_utility :: no window of the workspace can be reopened");
        return;
    }

    // The class is tested by name through the meta-object, which spares this file the view's
    // header. For any other caller the box has no parent.
    QWidget *parent = caller && caller->inherits("WebView") ? caller : nullptr;
    QMessageBox box(parent);
    box.setText(QStringLiteral("Espace de travail utilisateur"));
    box.setInformativeText(
        QStringLiteral("Souhaitez-vous recharger votre précédent espace de travail ?"));
    box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
    QPushButton *yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
    box.setIcon(QMessageBox::Information);
    // Added to the dialog's own flags: alone, the hint would turn a box with a parent into a
    // child widget of that parent.
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    run_box(box);
    // Dismissing the box without choosing counts as "Non"; nothing has been closed yet at this
    // point.
    if (box.clickedButton() != yes)
        return;

    debug_log("[INFO] UserWorkspace_utility :: YES to reload workspace");
    debug_log(QStringLiteral("[INFO] UserWorkspace_utility :: get windows list count ") +
              QString::number(windows.size()));
    WorkspaceHost *host = workspace_host();
    if (!host) {
        debug_log("[ERROR] UserWorkspace_utility :: no window host to restore into");
        return;
    }
    // Must be read before close_all_windows, which takes away the view the session comes from.
    // Without a web view, the session id and the base stay empty.
    const WorkspaceHost::Session session = host->current_session();
    QString session_id;
    QString base;
    if (session.has_web_view) {
        session_id = session.session_id;
        base = session.base;
        debug_log(QStringLiteral("[INFO] UserWorkspace_utility :: current url ") +
                  mask_url(session.url));
    }
    // From here on the operator's windows are gone; the checks that can still abandon the restore
    // all stand above this call.
    host->close_all_windows();
    for (const UserWorkspace_Window *record : windows) {
        if (!placeable(record))
            continue;
        // The maximized state is stored as a number, and only 1 counts as maximized.
        QWidget *window = host->new_main_window(record->x(), record->y(), record->width(),
                                                record->height(), record->maximized() == 1);
        // When a window could not be made, its tabs are skipped and the next record is tried.
        if (!window)
            continue;
        for (const UserWorkspace_Tab *tab : record->tabs()) {
            // Combines the saved path with the current base and session id, so a layout saved
            // under an earlier session opens under the present one.
            const QString redirect = session_redirect_text(base, session_id, tab->tab_url());
            host->open_device_tab(window, base, QUrl(redirect, QUrl::TolerantMode));
        }
    }
}
