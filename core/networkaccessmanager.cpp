#include "core/networkaccessmanager.h"

#include "core/buildsettings.h"
#include "core/builtin_ca.h"
#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "core/http_singleton.h"
#include "core/maker_certificate.h"
#include "core/masking.h"
#include "core/stringscrambler.h"
#include "core/tls_trust.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAuthenticator>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkDiskCache>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QThread>
#include <QTimeZone>

namespace {

// Set by the application layer and by tests; read on the GUI thread only.
std::function<QWidget *()> g_prompt_parent;
std::function<void(QMessageBox *)> g_prompt_observer;

// The server a certificate is accepted for: the host and the port actually used.
QString accepted_key(const QUrl &url)
{
    const int default_port = url.scheme() == QLatin1String("https") ? 443 : 80;
    return url.host(QUrl::FullyDecoded) + QLatin1Char(':') +
           QString::number(url.port(default_port));
}

} // namespace

NetworkAccessManager::NetworkAccessManager(QObject *parent) : QNetworkAccessManager(parent)
{
    connect(this, &QNetworkAccessManager::authenticationRequired, this,
            &NetworkAccessManager::authenticationRequired);
    connect(this, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &NetworkAccessManager::proxyAuthenticationRequired);
    connect(this, &QNetworkAccessManager::finished, this, &NetworkAccessManager::requestFinished);
    connect(this, &QNetworkAccessManager::sslErrors, this, &NetworkAccessManager::sslErrors);

    loadSettings();

    Http_singleton *state = Http_singleton::instance();
    if (!state->is_disk_cache_disabled()) {
        m_disk_cache = new QNetworkDiskCache(this);
        m_disk_cache->setCacheDirectory(cache_folder());
        if (m_disk_cache->maximumCacheSize() < kCacheMaxBytes)
            m_disk_cache->setMaximumCacheSize(kCacheMaxBytes);
        setCache(m_disk_cache);
    }
    m_session_id = QStringLiteral("");
}

QString NetworkAccessManager::cache_folder()
{
    const Http_singleton *state = Http_singleton::instance();
    return cache_folder_for(QCoreApplication::applicationDirPath(), state->is_kiosk(),
                            state->get_user_path());
}

QString NetworkAccessManager::cache_folder_for(const QString &application_dir, bool kiosk,
                                               const QString &user_path)
{
    if (kiosk && !user_path.isNull())
        return user_path + QStringLiteral("/cache");
    // An installed program's folder is read-only for its users.
    const QString program_cache = application_dir + QStringLiteral("/cache");
    if (QDir().mkpath(program_cache) && QFileInfo(program_cache).isWritable())
        return program_cache;
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
           QStringLiteral("/cache");
}

QString NetworkAccessManager::expiry_text(const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return QString();
    return certificate.expiryDate()
        .toTimeZone(QTimeZone::utc())
        .toString(QStringLiteral("yyyyMMddhhmmss"));
}

QString NetworkAccessManager::fingerprint(const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return QString();
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

void NetworkAccessManager::set_prompt_parent_provider(std::function<QWidget *()> provider)
{
    g_prompt_parent = std::move(provider);
}

void NetworkAccessManager::set_prompt_observer(std::function<void(QMessageBox *)> observer)
{
    g_prompt_observer = std::move(observer);
}

void NetworkAccessManager::loadSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("proxy"));
    QNetworkProxy proxy; // DefaultProxy: the application-wide choice applies
    if (settings.value(QStringLiteral("enabled"), false).toBool()) {
        const int type = settings.value(QStringLiteral("type"), 0).toInt();
        proxy.setType(type == 0 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy);
        proxy.setHostName(settings.value(QStringLiteral("hostName")).toString());
        proxy.setPort(quint16(settings.value(QStringLiteral("port"), 1080).toUInt()));
        proxy.setUser(settings.value(QStringLiteral("userName")).toString());
        const QString stored = settings.value(QStringLiteral("password")).toString();
        const QString plain =
            StringScrambler(buildsettings::scrambler_key_settings()).decrypt_to_string(stored);
        // A password written in clear by hand does not unscramble: it is used as it is.
        proxy.setPassword(plain.isEmpty() ? stored : plain);
    }
    settings.endGroup();
    setProxy(proxy);
}

QNetworkReply *NetworkAccessManager::createRequest(Operation operation,
                                                   const QNetworkRequest &request,
                                                   QIODevice *outgoing_data)
{
    QNetworkRequest changed(request);
    changed.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    changed.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    const Http_singleton *state = Http_singleton::instance();
    changed.setRawHeader(
        "User-Agent",
        state->get_user_agent(state->get_vpn_domain(), is_vpn_exception).toLatin1());
    changed.setRawHeader("Connection", "keep-alive");

    if (!m_ssl_accepted && m_use_builtin_ca) {
        const QList<QSslCertificate> authority = builtin_ca::certificates();
        if (!authority.isEmpty()) {
            // A fresh configuration: the built-in authority is the only one trusted.
            QSslConfiguration configuration;
            configuration.setCaCertificates(authority);
            debug_log("[INFO] Network controller :: set SSL certificate");
            changed.setSslConfiguration(configuration);
        } else {
            debug_log("[WARN] Network controller :: no certificat found");
        }
    }
    return QNetworkAccessManager::createRequest(operation, changed, outgoing_data);
}

void NetworkAccessManager::requestFinished(QNetworkReply *reply)
{
    if (!reply)
        return;
    const QByteArray cookie = reply->rawHeader("Set-Cookie");
    if (!cookie.isEmpty()) {
        const QString text = QString::fromLatin1(cookie);
        const QStringList parts = text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
        const QString marker = QStringLiteral("PHPSESSID=");
        for (QString part : parts) {
            if (!part.contains(QLatin1String("PHPSESSID")))
                continue;
            const qsizetype at = part.lastIndexOf(marker);
            if (at >= 0)
                part = part.mid(at);
            part.remove(marker);
            m_session_id = part;
        }
    }

    const QString error = reply->errorString();
    if (!error.isEmpty() && !error.contains(QLatin1String("Unknown error"))) {
        debug_log(QStringLiteral("[ERROR] NetworkController :: requestfinished :: ") +
                  mask_url(reply->url()));
        debug_log(QStringLiteral("[ERROR] NetworkController :: requestfinished error string :: ") +
                  mask_secrets(error));
    }
}

void NetworkAccessManager::sslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    if (!reply)
        return;
    const QSslConfiguration configuration = reply->sslConfiguration();
    const QSslCertificate peer = configuration.peerCertificate();
    const QString peer_fingerprint = fingerprint(peer);

    // Accepted by the operator on this manager, or in this run when the owner acts for a device
    // tab: for this certificate on this server only.
    const QString server = accepted_key(reply->url());
    if (!peer.isNull() &&
        (m_accepted.contains(AcceptedCertificate{server, peer_fingerprint}) ||
         (m_trust_run_accepted && tls_trust::is_accepted(server, peer_fingerprint)))) {
        reply->ignoreSslErrors();
        return;
    }

    if (peer.isNull()) {
        debug_log("[WARN] Network controller :: ssl errors :: reply peer certificate is null");
    } else {
        // Saved with a favourite: the expiry alone is public, the fingerprint must match too.
        const QString expiry = expiry_text(peer);
        debug_log(QStringLiteral("[INFO] Network controller :: ssl errors :: certificate "
                                 "expiration date :: ") +
                  expiry);
        debug_log(QStringLiteral("[INFO] Network controller :: ssl errors :: registered  "
                                 "expiration date :: ") +
                  m_registered_expiration);
        if (expiry == m_registered_expiration) {
            if (!m_registered_fingerprint.isEmpty() &&
                m_registered_fingerprint.compare(peer_fingerprint, Qt::CaseInsensitive) == 0) {
                // The other roads of the device trust it as well.
                tls_trust::remember_accepted(server, peer);
                reply->ignoreSslErrors();
                return;
            }
            debug_log("[INFO] Network controller :: ssl errors :: registered expiration date "
                      "without matching fingerprint");
        }

        // A device certificate of the maker: only the errors of reaching it by address and of a
        // trust store without the authority are overlooked.
        bool overlookable = true;
        for (const QSslError &error : errors)
            overlookable = overlookable && maker_certificate::is_overlookable(error.error());
        QList<QSslCertificate> chain = configuration.peerCertificateChain();
        if (chain.isEmpty() || chain.first() != peer)
            chain.prepend(peer);
        if (overlookable && maker_certificate::is_maker_certificate(chain)) {
            reply->ignoreSslErrors(errors);
            return;
        }
    }

    if (Http_singleton::instance()->is_kiosk()) {
        emit ssl_error();
        return;
    }
    if (!m_use_builtin_ca) {
        emit ssl_error();
        return;
    }
    // A box needs the widgets application and its thread; elsewhere nobody can answer.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        debug_log("[WARN] Network controller :: ssl errors :: no prompt outside the GUI thread");
        emit ssl_error();
        return;
    }

    const QUrl url = reply->url();
    const QString host =
        url.host(QUrl::FullyDecoded) + QLatin1Char(':') + QString::number(url.port());
    debug_log(QStringLiteral("[INFO] Network controller :: ssl errors :: reply Host :: ") + host);
    emit stop_timer();

    const QSslCertificate shown = reply->sslConfiguration().peerCertificate();
    const QString shown_fingerprint = fingerprint(shown);
    QStringList texts;
    for (const QSslError &error : errors)
        texts.append(error.errorString());
    const QString error_text = texts.join(QLatin1Char('\n'));
    const QString message =
        shown_fingerprint.isEmpty()
            ? tr("Erreurs SSL :\n\n%1\n\nVoulez vous tout de même vous connecter ?").arg(error_text)
            : tr("Erreurs SSL :\n\n%1\n\nSHA256 fingerprint: %2\n\nVoulez vous tout de même vous "
                 "connecter ?")
                  .arg(error_text, shown_fingerprint);
    debug_log(QStringLiteral("[INFO] Network controller :: ssl errors :: text errors :: ") +
              error_text);

    // The box runs a nested event loop: its parent window, the reply or this manager may be
    // gone after it. On the heap, a parent that goes takes the box with it, and nothing here
    // touches either afterwards.
    QPointer<QMessageBox> box = new QMessageBox(g_prompt_parent ? g_prompt_parent() : nullptr);
    box->setWindowTitle(QCoreApplication::applicationName());
    box->setIcon(QMessageBox::Warning);
    box->setText(message);
    QPushButton *yes = box->addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
    box->addButton(QStringLiteral("Non"), QMessageBox::NoRole);
    QPushButton *yes_save =
        m_allow_save ? box->addButton(QStringLiteral("Oui et sauvegarder"), QMessageBox::YesRole)
                     : nullptr;
    if (g_prompt_observer)
        g_prompt_observer(box);

    QPointer<NetworkAccessManager> self(this);
    QPointer<QNetworkReply> guarded_reply(reply);
    dialog_answers::answer_now(box);
    QAbstractButton *clicked = box ? box->clickedButton() : nullptr;
    delete box.data();
    if (!self)
        return;
    if (!clicked || (clicked != yes && clicked != yes_save)) {
        debug_log("[INFO] Network controller :: sslErrors :: send ssl_fail");
        emit ssl_fail();
        return;
    }
    if (guarded_reply)
        guarded_reply->ignoreSslErrors();
    m_ssl_accepted = true;
    const AcceptedCertificate accepted{accepted_key(url), shown_fingerprint};
    if (!shown.isNull() && !m_accepted.contains(accepted))
        m_accepted.append(accepted);
    if (!shown.isNull())
        tls_trust::remember_accepted(accepted.host_port, shown);
    if (clicked == yes_save) {
        m_saved_fingerprint = shown_fingerprint;
        emit register_ssl_fingerprint(shown_fingerprint);
        emit register_ssl_warning(expiry_text(shown));
    }
}

void NetworkAccessManager::authenticationRequired(QNetworkReply *, QAuthenticator *)
{
    // No credentials from here: the reply ends with Qt's authentication error.
}

void NetworkAccessManager::proxyAuthenticationRequired(const QNetworkProxy &, QAuthenticator *)
{
    // Proxy credentials come only from the proxy settings.
}

void NetworkAccessManager::update() {}
