#include "core/tls_trust.h"

#include "core/builtin_ca.h"
#include "core/debug_log.h"
#include "core/maker_certificate.h"
#include "core/masking.h"

#include <QCryptographicHash>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QSslSocket>
#include <QThreadPool>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {

// Reading the system store costs over 100 ms: it is read once, and what is built from it is kept.
// Everything below is guarded by g_mutex.
QMutex g_mutex;
bool g_system_loaded = false;
int g_system_loads = 0;
QList<QSslCertificate> g_system;
QByteArray g_authority_pem; // the built-in authority the caches below were made with
bool g_built = false;
QList<QSslCertificate> g_trusted;
QSslConfiguration g_configuration;
QByteArray g_trusted_pem;

// The run's acceptances: "host:port" -> fingerprints, and the accepted certificates known by
// "host:port" and fingerprint. Guarded by g_accepted_mutex.
QMutex g_accepted_mutex;
QHash<QString, QSet<QString>> g_accepted;
QHash<QString, QHash<QString, QSslCertificate>> g_accepted_certificates;

// Keeps an accepted certificate that a road met (its fingerprint is accepted for host_port).
void keep_accepted_certificate(const QString &host_port, const QString &sha256,
                               const QSslCertificate &certificate)
{
    QMutexLocker lock(&g_accepted_mutex);
    const auto found = g_accepted.constFind(host_port);
    if (found == g_accepted.cend() || !found->contains(sha256))
        return;
    QHash<QString, QSslCertificate> &known = g_accepted_certificates[host_port];
    if (!known.contains(sha256))
        known.insert(sha256, certificate);
}

void ensure_built_locked()
{
    if (!g_system_loaded) {
        g_system = QSslConfiguration::systemCaCertificates();
        g_system_loaded = true;
        ++g_system_loads;
    }
    const QByteArray authority = builtin_ca::pem();
    if (g_built && authority == g_authority_pem)
        return;
    g_authority_pem = authority;
    g_trusted = g_system + QSslCertificate::fromData(authority, QSsl::Pem);
    g_configuration = QSslConfiguration::defaultConfiguration();
    g_configuration.setCaCertificates(g_trusted);
    g_configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    g_trusted_pem.clear();
    for (const QSslCertificate &certificate : std::as_const(g_trusted))
        g_trusted_pem += certificate.toPem();
    g_built = true;
}

QString error_texts(const QList<QSslError> &errors)
{
    QStringList texts;
    for (const QSslError &error : errors)
        texts.append(error.errorString());
    return texts.join(QStringLiteral(", "));
}

} // namespace

namespace tls_trust {

QList<QSslCertificate> trusted_set()
{
    QMutexLocker lock(&g_mutex);
    ensure_built_locked();
    return g_trusted;
}

QSslConfiguration configuration()
{
    QMutexLocker lock(&g_mutex);
    ensure_built_locked();
    return g_configuration;
}

QByteArray trusted_pem()
{
    QMutexLocker lock(&g_mutex);
    ensure_built_locked();
    return g_trusted_pem;
}

void load_in_background()
{
    QThreadPool::globalInstance()->start([] {
        trusted_set();
        // Reading the system store leaves OpenSSL errors in this pool thread's own state, which
        // the pool keeps until the process ends, and a thread still ending at exit would lose
        // it: it is released now (anything later on this thread makes its own again).
        OPENSSL_thread_stop();
    });
}

int system_store_loads()
{
    QMutexLocker lock(&g_mutex);
    return g_system_loads;
}

QString host_port(const QUrl &url)
{
    const int default_port =
        url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ? 80 : 443;
    return url.host(QUrl::FullyDecoded) + QLatin1Char(':') +
           QString::number(url.port(default_port));
}

QString fingerprint(const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return QString();
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

void remember_accepted(const QString &host_port, const QString &sha256)
{
    if (host_port.isEmpty() || sha256.isEmpty())
        return;
    QMutexLocker lock(&g_accepted_mutex);
    g_accepted[host_port].insert(sha256.toLower());
}

void remember_accepted(const QString &host_port, const QSslCertificate &certificate)
{
    const QString sha256 = fingerprint(certificate);
    remember_accepted(host_port, sha256);
    if (!host_port.isEmpty() && !sha256.isEmpty())
        keep_accepted_certificate(host_port, sha256, certificate);
}

QByteArray accepted_authority_pem(const QString &host_port)
{
    QList<QSslCertificate> certificates;
    {
        QMutexLocker lock(&g_accepted_mutex);
        const auto accepted = g_accepted.constFind(host_port);
        const auto known = g_accepted_certificates.constFind(host_port);
        if (accepted == g_accepted.cend() || known == g_accepted_certificates.cend())
            return {};
        QStringList fingerprints = known->keys();
        // The same content for the same acceptances: the file is not written again.
        fingerprints.sort();
        for (const QString &sha256 : std::as_const(fingerprints))
            if (accepted->contains(sha256))
                certificates.append(known->value(sha256));
    }
    QByteArray pem;
    // Only a self-signed certificate can be an authority of its own: FFmpeg's OpenSSL does not
    // take a leaf whose issuer it does not know (no partial chains).
    for (const QSslCertificate &certificate : std::as_const(certificates))
        if (certificate.isSelfSigned())
            pem += certificate.toPem();
    return pem;
}

bool is_accepted(const QString &host_port, const QString &sha256)
{
    if (sha256.isEmpty())
        return false;
    QMutexLocker lock(&g_accepted_mutex);
    const auto found = g_accepted.constFind(host_port);
    return found != g_accepted.cend() && found->contains(sha256.toLower());
}

void forget_accepted()
{
    QMutexLocker lock(&g_accepted_mutex);
    g_accepted.clear();
    g_accepted_certificates.clear();
}

bool check_reply(QNetworkReply *reply, const QList<QSslError> &errors, Scope scope,
                 const QString &component)
{
    if (!reply)
        return false;
    const QSslConfiguration tls = reply->sslConfiguration();
    const QSslCertificate peer = tls.peerCertificate();
    if (scope == Scope::Device && !peer.isNull()) {
        const QString server = host_port(reply->url());
        const QString sha256 = fingerprint(peer);
        if (is_accepted(server, sha256)) {
            keep_accepted_certificate(server, sha256, peer);
            reply->ignoreSslErrors(errors);
            return true;
        }
        // A device certificate of the maker: only the errors of a store without the authority are
        // overlooked, and the name only for a device dialled by address (a host name we dialled
        // must match).
        const bool by_address = !QHostAddress(reply->url().host()).isNull();
        bool overlookable = true;
        for (const QSslError &error : errors)
            overlookable = overlookable && maker_certificate::is_overlookable(error.error()) &&
                           (by_address || error.error() != QSslError::HostNameMismatch);
        QList<QSslCertificate> chain = tls.peerCertificateChain();
        if (chain.isEmpty() || chain.first() != peer)
            chain.prepend(peer);
        if (overlookable && maker_certificate::is_maker_certificate(chain)) {
            reply->ignoreSslErrors(errors);
            return true;
        }
    }
    debug_log(QStringLiteral("[WARN] ") + component +
              QStringLiteral(" :: certificate refused :: ") + mask_secrets(error_texts(errors)) +
              QStringLiteral(" :: ") + mask_url(reply->url()));
    return false;
}

bool is_accepted_leaf(X509 *leaf, const QString &host_port)
{
    if (!leaf)
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(leaf, EVP_sha256(), digest, &length) != 1)
        return false;
    const QByteArray bytes(reinterpret_cast<const char *>(digest), int(length));
    const QString sha256 = QString::fromLatin1(bytes.toHex());
    if (!is_accepted(host_port, sha256))
        return false;
    unsigned char *der = nullptr;
    const int der_length = i2d_X509(leaf, &der);
    if (der_length > 0)
        keep_accepted_certificate(
            host_port, sha256,
            QSslCertificate(QByteArray(reinterpret_cast<const char *>(der), der_length),
                            QSsl::Der));
    OPENSSL_free(der);
    return true;
}

} // namespace tls_trust

TrustedNetworkManager::TrustedNetworkManager(tls_trust::Scope scope, QString component,
                                             QObject *parent)
    : QNetworkAccessManager(parent), m_scope(scope), m_component(std::move(component))
{
    connect(this, &QNetworkAccessManager::sslErrors, this,
            [this](QNetworkReply *reply, const QList<QSslError> &errors) {
                tls_trust::check_reply(reply, errors, m_scope, m_component);
            });
}

QNetworkReply *TrustedNetworkManager::createRequest(Operation operation,
                                                    const QNetworkRequest &request,
                                                    QIODevice *outgoing_data)
{
    if (request.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return QNetworkAccessManager::createRequest(operation, request, outgoing_data);
    QNetworkRequest changed(request);
    changed.setSslConfiguration(tls_trust::configuration());
    return QNetworkAccessManager::createRequest(operation, changed, outgoing_data);
}
