/*
 * Posts the API key to one path of a device server and translates what comes back into a signal.
 * urlExists() drops the previous request, builds a new manager with the certificate settings and
 * starts the optional timer; get_response() or timeout() then ends the test. m_reply marks the
 * request that counts, and both endings clear it and the timer before emitting, because a slot may
 * start the next test at once. set_urls() has to come before urlExists(), since the signals repeat
 * the strings stored there.
 */
#include "connection/connectiontest.h"

#include "core/buildsettings.h"
#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "core/networkaccessmanager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

// For the log: what follows the "?" is cut off, and the rest is still masked.
QString without_query(const QString &url)
{
    return mask_secrets(QUrl(url).adjusted(QUrl::RemoveQuery).toString());
}

// A missing value and one of another JSON type both read as empty, so a number 1 is not the same
// as the string "1".
QString string_value(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

} // namespace

ConnectionTest::ConnectionTest() : QObject(nullptr) {}

ConnectionTest::~ConnectionTest()
{
    // The manager is created without a parent, so it has to be deleted here; the timer goes as a
    // child.
    delete m_manager.data();
}

void ConnectionTest::set_urls(QString url_server, QString url_auto_connect)
{
    m_urlServer = std::move(url_server);
    m_urlToOpen = std::move(url_auto_connect);
    debug_log(QStringLiteral("[INFO] Test connection :: set urls :: url_server :: ") +
              mask_secrets(m_urlServer));
    debug_log(QStringLiteral("[INFO] Test connection :: set urls :: url_auto_connect :: ") +
              without_query(m_urlToOpen));
}

void ConnectionTest::delete_timer()
{
    if (!m_timer)
        return;
    m_timer->stop();
    delete m_timer;
    m_timer = nullptr;
}

void ConnectionTest::urlExists(QString url, QString apiPath, int timeout, bool isHttps)
{
    m_isHttps = isHttps;
    m_sslFailed = false;
    debug_log(QStringLiteral("[INFO] Test connection :: urlExists :: url :: ") + without_query(url));
    debug_log(QStringLiteral("[INFO] Test connection :: urlExists :: url API :: ") + apiPath);

    const QUrl parsed(url);
    // Only scheme, host and port (with user info, if any) of the given URL are used. Its own path
    // and query are dropped and apiPath takes their place.
    const QString base = parsed.scheme() + QStringLiteral("://") + parsed.authority();
    debug_log(QStringLiteral("[INFO] Test connection :: urlExists :: url server :: ") +
              mask_secrets(base));
    delete_timer();

    const QUrl target(base + apiPath);
    QByteArray body = QByteArrayLiteral("key=") + buildsettings::device_api_key() +
                      QByteArrayLiteral("&ztctrl=apicheck");
    const QString vpn_domain = Http_singleton::instance()->get_vpn_domain();
    // Encoded because a raw "&" in the domain would start a new form field; it is sent as "%26".
    if (!vpn_domain.isEmpty())
        body += QByteArrayLiteral("&ztvpndomain=") + QUrl::toPercentEncoding(vpn_domain);
    debug_log(QStringLiteral("[INFO] Test connection :: url_send :: ") +
              mask_secrets(target.toString()));

    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));

    // What the operator accepted stays accepted for the following tests of this object.
    bool accepted = false;
    QList<AcceptedCertificate> certificates;
    if (m_manager) {
        accepted = m_manager->is_ssl_accepted();
        certificates = m_manager->accepted_certificates();
        // Cut off first, so that a request still running on the old manager can no longer reach
        // this object.
        m_manager->disconnect(this);
        // Not deleted directly: a slot of connectError or ssl_error may call urlExists() while the
        // finished signal of this very manager is still being delivered.
        m_manager->deleteLater();
        m_manager = nullptr;
        m_reply = nullptr;
    }

    debug_log("[INFO] Test connection :: create NetworkAccessManager");
    auto *manager = new NetworkAccessManager(nullptr);
    m_manager = manager;
    connect(manager, &QNetworkAccessManager::finished, this, &ConnectionTest::get_response);
    connect(manager, &NetworkAccessManager::ssl_fail, this, &ConnectionTest::sslFail);
    connect(manager, &NetworkAccessManager::stop_timer, this, &ConnectionTest::stop_timer);
    connect(manager, &NetworkAccessManager::register_ssl_warning, this,
            &ConnectionTest::do_register_ssl_warning);
    connect(manager, &NetworkAccessManager::register_ssl_fingerprint, this,
            &ConnectionTest::do_register_ssl_fingerprint);
    // The certificate settings are all in place before post() starts the request that depends on
    // them.
    manager->set_use_builtin_ca(m_useBuiltinCa);
    manager->set_registered_ssl_expiration(m_registeredSslExpiry);
    manager->set_registered_ssl_fingerprint(m_registeredSslFingerprint);
    manager->set_allow_save_ssl_warning(m_allowSslWarningSave);
    manager->set_ssl_accepted(accepted);
    manager->set_accepted_certificates(certificates);

    m_reply = manager->post(request, body);

    // With a timeout of 0 or less no timer runs, and the test lasts as long as the request does.
    if (timeout > 0) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &ConnectionTest::timeout);
        m_timer->start(timeout);
    }
}

// Judges the body before the network error. An empty object leads to the error branches, a filled
// "orvane_err" decides alone, and only an answer without it has reply->error() checked at the end.
// An error status with a readable body is therefore still interpreted.
void ConnectionTest::get_response(QNetworkReply *reply)
{
    if (!reply)
        return;
    // Deferred, because the reply is still read below and its manager is still emitting.
    reply->deleteLater();
    // A reply of an earlier test that ended anyway is never reported.
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    delete_timer();

    QByteArray bytes = reply->readAll();
    // Whatever follows a NUL byte would make the JSON invalid: of {"a":"b"}, a NUL and more bytes,
    // only the first 9 bytes are kept.
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    // The way through QString replaces invalid UTF-8 by the replacement character, so that one bad
    // byte in a value does not make the parser refuse the whole document.
    const QString text = QString::fromUtf8(bytes);
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();

    debug_log(QStringLiteral("[INFO] Test connection :: get response :: origin  ") +
              mask_secrets(reply->url().toString()));
    debug_log(QStringLiteral("[INFO] Test connection :: get response :: JSON FULL ") +
              mask_secrets(text));

    const QNetworkReply::NetworkError error = reply->error();
    // True for a body that is not JSON, for a JSON array and for "{}" alike.
    if (object.isEmpty()) {
        if (error != QNetworkReply::NoError) {
            debug_log(QStringLiteral("[INFO] Test connection :: get response :: Connection error "
                                     ":: ") +
                      mask_secrets(reply->errorString()));
            // Tested before the handshake error: once the manager has reported ssl_fail, the
            // failure is final and must not lead to the ssl_error repetition.
            if (m_sslFailed) {
                emit connectError(QStringLiteral("Echec de connexion sécurisée"));
            } else if (error == QNetworkReply::SslHandshakeFailedError) {
                debug_log("[INFO] Test connection :: ssl errors");
                // Set before the signal, because a slot that repeats the test at once creates the
                // new manager with this value.
                m_useBuiltinCa = true;
                emit ssl_error(m_urlToOpen, m_isHttps);
            } else {
                debug_log("[INFO] Test connection :: get response :: Connection error :: emit "
                          "connect error");
                emit connectError(m_urlServer, m_urlToOpen, m_isHttps);
            }
        } else {
            debug_log("[INFO] Test connection :: get response :: Connection error : response "
                      "empty");
            emit connectError(m_urlServer, m_urlToOpen, m_isHttps);
            emit connectError(QStringLiteral("Connexion impossible"));
        }
        return;
    }

    const QString device_error = string_value(object, QStringLiteral("orvane_err"));
    if (!device_error.isEmpty()) {
        // A device that reports a failure has still answered the API, so it counts as reachable.
        // The match is by part of the text and comes before "denied": "failed: denied" is a
        // connection.
        if (device_error.contains(QLatin1String("failure")) ||
            device_error.contains(QLatin1String("failed"))) {
            debug_log("[INFO] Test connection :: get response :: Connection success");
            emit isConnected(m_urlServer, m_urlToOpen, false);
        } else if (device_error.contains(QLatin1String("denied"))) {
            debug_log("[INFO] Test connection :: get response :: Connection error : connection "
                      "denied");
            emit connectError(m_urlServer, m_urlToOpen, m_isHttps);
        } else {
            // A word the program does not know is a refusal, so the caller does not wait for ever.
            debug_log(QStringLiteral("[INFO] Test connection :: get response :: Connection error : "
                                     "unknown answer :: ") +
                      mask_secrets(device_error));
            emit connectError(m_urlServer, m_urlToOpen, m_isHttps);
        }
        return;
    }

    // Any one of three signs marks a VPN: a connection_type, a vpn_domain, or a state containing
    // "installation".
    Http_singleton *state = Http_singleton::instance();
    bool is_vpn = false;
    const QString connection_type = string_value(object, QStringLiteral("connection_type"));
    debug_log(QStringLiteral("[INFO] Test connection :: get response :: JSON connection_type :: ") +
              connection_type);
    if (!connection_type.isEmpty()) {
        state->set_vpn_connection(true, true);
        is_vpn = true;
    }
    const QString answer_domain = string_value(object, QStringLiteral("vpn_domain"));
    if (!answer_domain.isEmpty()) {
        debug_log(QStringLiteral("[INFO] Test connection :: get response :: vpn domain :: ") +
                  answer_domain);
        state->set_vpn_connection(true, true);
        is_vpn = true;
    }
    const QString device_state = string_value(object, QStringLiteral("state"));
    if (!device_state.isEmpty()) {
        debug_log(QStringLiteral("[INFO] Test connection :: get response :: state :: ") +
                  device_state);
        if (device_state.contains(QLatin1String("installation"))) {
            state->set_vpn_connection(true, true);
            is_vpn = true;
        }
    }
    const bool app_protection =
        string_value(object, QStringLiteral("ztappprotection")) == QLatin1String("1");
    // A domain already held by the singleton wins over the one in the answer: with "a" held and
    // "b" answered, "a" is reported.
    const QString vpn_domain =
        state->get_vpn_domain().isEmpty() ? answer_domain : state->get_vpn_domain();

    if (error != QNetworkReply::NoError) {
        debug_log(QStringLiteral("[INFO] Test connection :: get response :: Connection error :: ") +
                  mask_secrets(reply->errorString()));
        emit connectError(m_urlServer, m_urlToOpen, m_isHttps);
        return;
    }
    debug_log("[INFO] Test connection :: get response :: Connection success");
    // The long signal needs both a VPN sign and a domain. Without a domain is_vpn is still passed
    // on, but app_protection is not.
    if (is_vpn && !vpn_domain.isEmpty())
        emit isConnected(m_urlServer, m_urlToOpen, true, vpn_domain, app_protection);
    else
        emit isConnected(m_urlServer, m_urlToOpen, is_vpn);
}

void ConnectionTest::timeout()
{
    debug_log("[INFO] Test connection :: timeout");
    delete_timer();
    if (m_manager) {
        m_manager->disconnect(this);
        // Deleted later: a certificate question of this manager may still be on the stack.
        m_manager->deleteLater();
        m_manager = nullptr;
    }
    m_reply = nullptr;
    // Emitted last, when nothing of the old test is left, so that a slot can start a new one.
    emit connectTimeout(m_urlServer, m_urlToOpen, m_isHttps);
}

// Slot for the manager's signal of the same name. The time limit is then gone for the rest of this
// test; only the next urlExists() sets a new one.
void ConnectionTest::stop_timer()
{
    delete_timer();
}

void ConnectionTest::sslFail()
{
    debug_log("[INFO] Test connection :: sslFail");
    // Only noted here; get_response() turns it into the error message when the reply finishes. The
    // next urlExists() clears it.
    m_sslFailed = true;
}

void ConnectionTest::do_register_ssl_warning(QString expiry)
{
    emit register_ssl_warning(expiry);
}

void ConnectionTest::do_register_ssl_fingerprint(QString sha256)
{
    emit register_ssl_fingerprint(sha256);
}
