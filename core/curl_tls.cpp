#include "core/curl_tls.h"

#include "core/builtin_ca.h"
#include "core/debug_log.h"
#include "core/maker_certificate.h"
#include "core/masking.h"
#include "core/tls_trust.h"

#include <QHash>
#include <QUrl>

#include <mutex>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace {

constexpr long kCaCacheTimeoutS = 604800; // one week

void free_host_port(void *, void *pointer, CRYPTO_EX_DATA *, int, long, void *)
{
    delete static_cast<QString *>(pointer);
}

// The "host:port" of the transfer an SSL_CTX was made for, owned by the context.
int host_port_index()
{
    static std::once_flag once;
    static int index = -1;
    std::call_once(once, [] {
        index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_host_port);
    });
    return index;
}

const QString *host_port_of(X509_STORE_CTX *ctx)
{
    const SSL *ssl = static_cast<const SSL *>(
        X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (!ssl || host_port_index() < 0)
        return nullptr;
    return static_cast<const QString *>(
        SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), host_port_index()));
}

// A device whose certificate is refused is retried by its loop (a live tile, a PTZ control): its
// refusal is logged when it starts or changes (another certificate, another reason), not once per
// handshake. A handshake that passes ends it. Any libcurl thread verifies; the mutex guards both.
std::mutex g_refusals_mutex;
QHash<QString, QByteArray> g_refusals; // host:port -> what was refused (fingerprint and reason)
constexpr qsizetype kMaxRefusals = 4096;

QByteArray refusal_key(X509 *leaf, int error)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    QByteArray key = QByteArray::number(error) + ':';
    if (leaf && X509_digest(leaf, EVP_sha256(), digest, &length) == 1)
        key += QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
    return key;
}

// True when this refusal is news for the host:port.
bool refusal_changed(const QString &host_port, const QByteArray &key)
{
    std::lock_guard<std::mutex> guard(g_refusals_mutex);
    const auto found = g_refusals.constFind(host_port);
    if (found != g_refusals.constEnd() && found.value() == key)
        return false;
    if (g_refusals.size() >= kMaxRefusals)
        g_refusals.clear();
    g_refusals.insert(host_port, key);
    return true;
}

void forget_refusal(X509_STORE_CTX *ctx, const QString *host_port)
{
    if (!host_port || X509_STORE_CTX_get_error_depth(ctx) != 0)
        return;
    std::lock_guard<std::mutex> guard(g_refusals_mutex);
    g_refusals.remove(*host_port);
}

// Returning 0 ends the handshake: the transfer fails with libcurl's verification error.
int refuse(X509_STORE_CTX *ctx, const QString *host_port)
{
    const int error = X509_STORE_CTX_get_error(ctx);
    const QString where = host_port ? *host_port : QString();
    if (refusal_changed(where, refusal_key(X509_STORE_CTX_get0_cert(ctx), error)))
        debug_log(QStringLiteral("[WARN] TLS :: certificate refused :: ") +
                  QString::fromUtf8(X509_verify_cert_error_string(error)) + QStringLiteral(" :: ") +
                  mask_secrets(where));
    return 0;
}

// The usual verdict, except that a device certificate of the maker (chained to the built-in
// authority) may carry another name than the address we dialled. Only a device reached by
// address: a host name we dialled must match.
int verify_peer(int preverify_ok, X509_STORE_CTX *ctx)
{
    const QString *host_port = host_port_of(ctx);
    if (preverify_ok) {
        forget_refusal(ctx, host_port);
        return 1;
    }
    X509 *leaf = X509_STORE_CTX_get0_cert(ctx);
    // The certificate the operator accepted for this server during the run.
    if (host_port && tls_trust::is_accepted_leaf(leaf, *host_port)) {
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
        forget_refusal(ctx, host_port);
        return 1;
    }
    if (X509_STORE_CTX_get_error(ctx) != X509_V_ERR_IP_ADDRESS_MISMATCH)
        return refuse(ctx, host_port);
    STACK_OF(X509) *chain = X509_STORE_CTX_get0_untrusted(ctx);
    if (leaf && maker_certificate::is_maker_certificate(leaf, chain)) {
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
        forget_refusal(ctx, host_port);
        return 1;
    }
    return refuse(ctx, host_port);
}

CURLcode setup_ssl_context(CURL *easy, void *ssl_ctx, void *user)
{
    SSL_CTX *ctx = static_cast<SSL_CTX *>(ssl_ctx);
    const QByteArray *host = static_cast<const QByteArray *>(user);
    // Beside the system store, never instead of it.
    builtin_ca::add_to_store(SSL_CTX_get_cert_store(ctx));
    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(ctx);
    QByteArray name = host ? *host : QByteArray();
    if (name.startsWith('[') && name.endsWith(']'))
        name = name.mid(1, name.size() - 2);
    if (name.isEmpty())
        return CURLE_SSL_CERTPROBLEM;
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) != 1) {
        if (X509_VERIFY_PARAM_set1_host(param, name.constData(), 0) != 1)
            return CURLE_SSL_CERTPROBLEM;
    }
    const char *effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective &&
        host_port_index() >= 0) {
        auto *key = new QString(tls_trust::host_port(QUrl(QString::fromUtf8(effective))));
        delete static_cast<QString *>(SSL_CTX_get_ex_data(ctx, host_port_index()));
        if (SSL_CTX_set_ex_data(ctx, host_port_index(), key) != 1)
            delete key;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_peer);
    return CURLE_OK;
}

} // namespace

namespace curl_tls {

void restrict_protocols(CURL *easy)
{
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

void verify_https(CURL *easy, const QByteArray *host)
{
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The name check runs in our verify callback, which knows the device-certificate rule.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, setup_ssl_context);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, host);
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, kCaCacheTimeoutS);
}

} // namespace curl_tls
