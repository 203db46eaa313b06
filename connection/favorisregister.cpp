/*
 * Registers a device as a favourite through up to two kinds of request, each answered in a slot.
 * get_favorite_informations asks for the system version; its answer leads either straight to the
 * name prompt or to register_favorite, which asks for a user key. Both ways meet in
 * show_name_prompt, whose accepted text reaches set_favorite. The URL, host text and login travel
 * between these steps in members, so they must be set before the prompt opens. The register
 * deletes itself through finish(), except after save_manual_favorite, which sends no request and
 * leaves deletion to its caller.
 */
#include "connection/favorisregister.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "core/http_singleton.h"
#include "core/jsonparser.h"
#include "core/masking.h"
#include "core/settings.h"
#include "core/tls_trust.h"

#include <QInputDialog>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// Shared by all registers and read when a request is made, so a change does not touch requests
// already under way.
int g_transfer_timeout_ms = FavorisRegister::kTransferTimeoutMs;

const QString kComponent = QStringLiteral("Favoris Register");

// Errors of the transfer itself (refused, timed out, TLS, proxy), not an HTTP status: the device
// gave no answer to read.
bool no_answer(const QNetworkReply *reply)
{
    // Qt numbers transfer and proxy errors below ContentAccessDenied (201) and HTTP content errors
    // from there on. A time-out (5) is thus no answer, while a 404 (203) counts as one, so its
    // body is still read and get_favorite_response can find "404 - Not Found" in it.
    const int error = int(reply->error());
    return error > 0 && error < int(QNetworkReply::ContentAccessDenied);
}

std::function<void(QDialog *)> &dialog_observer()
{
    static std::function<void(QDialog *)> observer;
    return observer;
}

QJsonObject object_of(const QString &text)
{
    JSONparser parser;
    return parser.parse_object(text);
}

QString value_of(const QJsonObject &object, const QString &key)
{
    JSONparser parser;
    return parser.get_value(object, key);
}

} // namespace

// The two constructors take only texts and are told apart by their number, eight here and seven
// below, so adding or dropping an argument can silently pick the other. This one leaves the
// credentials empty, which keeps the answers off the login and password branch.
FavorisRegister::FavorisRegister(QString scheme, QString host, QString port, QString session_id,
                                 QString vpn_domain, QString session_auto_key,
                                 QString server_hostname, QString user_login)
    : m_baseUrl(make_base_url(scheme, host, port)), m_sessionId(std::move(session_id)),
      m_vpnDomain(std::move(vpn_domain)), m_sessionAutoKey(std::move(session_auto_key)),
      m_serverHostname(std::move(server_hostname)), m_sessionLogin(std::move(user_login))
{
}

FavorisRegister::FavorisRegister(QString scheme, QString host, QString port, QString session_id,
                                 QString vpn_domain, QString user_login, QString user_password64)
    : m_baseUrl(make_base_url(scheme, host, port)), m_sessionId(std::move(session_id)),
      m_credentialsLogin(std::move(user_login)), m_credentialsPassword(std::move(user_password64)),
      m_vpnDomain(std::move(vpn_domain))
{
}

void FavorisRegister::set_dialog_observer(std::function<void(QDialog *)> observer)
{
    dialog_observer() = std::move(observer);
}

QString FavorisRegister::make_base_url(const QString &scheme, const QString &host,
                                       const QString &port)
{
    // Only a port already written after the host counts (a host holding the port's digits
    // elsewhere, such as 192.168.1.80 with 80, keeps its port).
    QString base = scheme + QStringLiteral("://") + host;
    // The colon is part of the comparison: "fw:8443" with port "8443" stays as it is, while "fw"
    // with the same port becomes "fw:8443".
    if (!port.isEmpty() && !host.endsWith(QLatin1Char(':') + port))
        base += QLatin1Char(':') + port;
    return base;
}

void FavorisRegister::set_transfer_timeout_ms(int timeout_ms)
{
    g_transfer_timeout_ms = timeout_ms > 0 ? timeout_ms : kTransferTimeoutMs;
}

QNetworkReply *FavorisRegister::post(const QString &control, const QString &log_separator)
{
    // Made on the first request and reused by later ones. As a child of the register it goes away
    // with it, along with the replies it owns.
    if (!m_manager)
        m_manager = new TrustedNetworkManager(tls_trust::Scope::Device, kComponent, this);
    QNetworkRequest request(QUrl(m_baseUrl + QStringLiteral("/cgi-bin/ztapictrl")));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Connection", "keep-alive");
    request.setRawHeader("User-Agent",
                         Http_singleton::instance()->get_user_agent(QString(), false).toLatin1());
    // A device that accepts and never answers would keep the register for the whole run.
    request.setTransferTimeout(g_transfer_timeout_ms);
    // For the system version the body reads "key=<session>&ztctrl=systemversion", with
    // "&ztvpndomain=<domain>" added only when a domain is known.
    QString body = QStringLiteral("key=") + m_sessionId + QStringLiteral("&ztctrl=") + control;
    if (!m_vpnDomain.isEmpty())
        body += QStringLiteral("&ztvpndomain=") + m_vpnDomain;
    debug_log(QStringLiteral("[INFO] Favoris Register :: url") + log_separator +
              mask_secrets(request.url().toString()));
    // The "?" makes the body look like a URL query for mask_secrets; mid(1) takes it off again for
    // the log.
    debug_log(QStringLiteral("[INFO] Favoris Register :: params") + log_separator +
              mask_secrets(QStringLiteral("?") + body).mid(1));
    return m_manager->post(request, body.toLatin1());
}

// On true the register is already due for deletion, so the caller must return at once without
// starting another request or prompt.
bool FavorisRegister::ended_without_answer(QNetworkReply *reply)
{
    if (!no_answer(reply))
        return false;
    debug_log(QStringLiteral("[WARN] Favoris Register :: no answer, nothing stored + ") +
              mask_url(reply->url()));
    finish();
    return true;
}

QString FavorisRegister::read_text(QNetworkReply *reply)
{
    QByteArray bytes = reply->readAll();
    // Text ends at the first NUL byte; whatever follows it would otherwise reach the JSON parser.
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

void FavorisRegister::get_favorite_informations()
{
    debug_log("[INFO] Favoris Register :: Favoris informations");
    m_reply = post(QStringLiteral("systemversion"), QStringLiteral(" :: "));
    connect(m_reply, &QNetworkReply::finished, this,
            &FavorisRegister::get_favorite_informations_response);
}

void FavorisRegister::get_favorite_informations_response()
{
    // m_reply is a QPointer and turns null if the reply is destroyed. The local copy keeps this
    // reply in hand even when a later step puts a new request into m_reply.
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    reply->deleteLater();
    if (ended_without_answer(reply))
        return;
    const QString text = read_text(reply);
    const QJsonObject object = object_of(text);
    debug_log(QStringLiteral("[INFO] Favoris Register :: Informations + ") + mask_secrets(text));
    const QString version = value_of(object, QStringLiteral("systemversion"));
    const QString os = value_of(object, QStringLiteral("systemos"));
    const QString vpn_name = value_of(object, QStringLiteral("ztvpndomainname"));
    const QString index = value_of(object, QStringLiteral("www-index"));
    debug_log(QStringLiteral("[INFO] Favoris Register :: Version + ") + version);
    debug_log(QStringLiteral("[INFO] Favoris Register :: OS + ") + os);
    // Known credentials win and need no user key. Next, a device that names both a VPN domain and
    // an index page is stored without a login of its own. Only when neither holds is the user key
    // requested, and the prompt then waits for that second answer.
    if (!m_credentialsLogin.isEmpty() && !m_credentialsPassword.isEmpty()) {
        debug_log("[INFO] Favoris Register :: register HUB with login / pwd");
        ask_favorite_name(m_credentialsLogin, m_credentialsPassword);
    } else if (!vpn_name.isEmpty() && !index.isEmpty()) {
        debug_log("[INFO] Favoris Register :: register empty HUB");
        ask_favorite_name(QString(), QString());
    } else {
        register_favorite(false);
    }
}

void FavorisRegister::register_favorite(bool retry)
{
    // Once true the flag stays true, so a later call with false cannot allow another repeat.
    m_retried = m_retried || retry;
    m_reply = post(QStringLiteral("getuserkey"), QStringLiteral(" + "));
    connect(m_reply, &QNetworkReply::finished, this, &FavorisRegister::get_favorite_response);
}

void FavorisRegister::get_favorite_response()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    reply->deleteLater();
    if (ended_without_answer(reply))
        return;
    const QString text = read_text(reply);
    const QJsonObject object = object_of(text);
    const QString userkey = value_of(object, QStringLiteral("userkey"));
    // Replaces the login given to the constructor, even with an empty text when the answer names
    // none.
    m_sessionLogin = value_of(object, QStringLiteral("userlogin"));
    // Looks at the body text, not the HTTP status. A second such answer falls through to the
    // checks below.
    const bool not_found = text.contains(QLatin1String("404 - Not Found"));
    if (not_found && !m_retried) {
        // Repeated once: a device that keeps answering so ends the registration.
        register_favorite(true);
        return;
    }
    // Both values are needed for a keyed favourite. If one is missing, an answer containing
    // "orvane_err" still leads to a prompt, with the plain index page as the URL; any other answer
    // ends the registration.
    if (userkey.isEmpty() || m_sessionLogin.isEmpty()) {
        if (!text.contains(QLatin1String("orvane_err"))) {
            debug_log("[WARN] Favoris Register :: no user key in the answer, nothing stored");
            finish();
            return;
        }
        debug_log(QStringLiteral("[INFO] Favoris Register :: _url_server +  ") + m_baseUrl);
        m_favouriteUrl = m_baseUrl + QStringLiteral("/index.php");
        set_host_text();
        show_name_prompt(m_hostText);
        return;
    }
    debug_log(QStringLiteral("[INFO] Favoris Register :: _userkey +  ***"));
    debug_log(QStringLiteral("[INFO] Favoris Register :: _userlogin +  ") + m_sessionLogin);
    debug_log(QStringLiteral("[INFO] Favoris Register :: _url_server +  ") + m_baseUrl);
    m_favouriteUrl = m_baseUrl + QStringLiteral("/index.php?key=") + userkey;
    set_host_text();
    show_name_prompt(m_hostText);
}

void FavorisRegister::set_host_text()
{
    m_hostText = m_baseUrl;
    m_hostText.remove(QStringLiteral("http://"));
    m_hostText.remove(QStringLiteral("https://"));
}

// Both arguments are ignored: set_favorite takes login and password from the members, so passing
// other values here changes nothing.
void FavorisRegister::ask_favorite_name(const QString &, const QString &)
{
    debug_log(QStringLiteral("[INFO] Favoris Register :: server URL :: ") + m_baseUrl);
    set_host_text();
    const QString proposed = m_serverHostname.isEmpty() ? m_hostText : m_serverHostname;
    // A session key replaces any URL set earlier; without one, an existing URL is kept.
    if (!m_sessionAutoKey.isEmpty()) {
        debug_log(QStringLiteral("[INFO] Favoris Register :: _url_server +  ") + m_baseUrl);
        m_favouriteUrl = m_baseUrl + QStringLiteral("/index.php?key=") + m_sessionAutoKey;
    }
    // A favourite without a connection URL would never be shown: it opens the device's index.
    if (m_favouriteUrl.isEmpty())
        m_favouriteUrl = m_baseUrl + QStringLiteral("/index.php");
    show_name_prompt(proposed);
}

void FavorisRegister::show_name_prompt(const QString &proposed)
{
    QInputDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Nouvelle connexion."));
    dialog.setLabelText(QStringLiteral("Souhaitez vous l'enregistrer en favoris ?"));
    dialog.setTextValue(proposed);
    // The signal comes only when the prompt is accepted, so set_favorite runs inside answer_now,
    // before finish(). On cancel nothing is stored, but the register still ends.
    connect(&dialog, &QInputDialog::textValueSelected, this, &FavorisRegister::set_favorite);
    if (dialog_observer())
        dialog_observer()(&dialog);
    dialog_answers::answer_now(&dialog);
    finish();
}

void FavorisRegister::set_favorite(QString name)
{
    {
        // The inner block destroys the Settings object before reload_favoris is emitted, so
        // listeners do not run while it is still open.
        Settings settings;
        if (!m_credentialsLogin.isEmpty() && !m_credentialsPassword.isEmpty())
            settings.add_favoris(name, m_hostText, m_credentialsLogin, m_favouriteUrl,
                                 m_credentialsPassword);
        else
            settings.add_favoris(name, m_hostText, m_sessionLogin, m_favouriteUrl, QString());
    }
    emit reload_favoris();
}

void FavorisRegister::finish()
{
    // Deferred because the callers are still running members of this object; a direct delete would
    // pull it from under them.
    deleteLater();
}

bool FavorisRegister::save_manual_favorite(const QString &name, const QString &login,
                                           const QString &url, const QString &params)
{
    const QString address = (url.contains(QLatin1String("https://")) ||
                             url.contains(QLatin1String("http://")))
                                ? url
                                : QStringLiteral("https://") + url;
    // The host text goes into the favourite's settings key, where a "/" would split the
    // record: the typed scheme and path stay in the connection URL only.
    QString host = QUrl(address).authority();
    // An address in which QUrl finds no host falls back to the typed text, which is why slashes
    // are removed afterwards.
    if (host.isEmpty())
        host = url;
    host.remove(QLatin1Char('/'));
    {
        Settings settings;
        settings.add_favoris(name, host, login, address + params, QString());
    }
    emit reload_favoris();
    return true;
}
