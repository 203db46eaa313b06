#include "core/curl_tls.h"

#include "core/builtin_ca.h"
#include "core/maker_certificate.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace {

constexpr long kCaCacheTimeoutS = 604800; // one week

// The usual verdict, except that a device certificate of the maker (chained to the built-in
// authority) may carry another name than the address we dialled. Only a device reached by
// address: a host name we dialled must match.
int verify_peer(int preverify_ok, X509_STORE_CTX *ctx)
{
    if (preverify_ok)
        return 1;
    if (X509_STORE_CTX_get_error(ctx) != X509_V_ERR_IP_ADDRESS_MISMATCH)
        return 0;
    X509 *leaf = X509_STORE_CTX_get0_cert(ctx);
    STACK_OF(X509) *chain = X509_STORE_CTX_get0_untrusted(ctx);
    if (leaf && maker_certificate::is_maker_certificate(leaf, chain)) {
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
        return 1;
    }
    return 0;
}

CURLcode setup_ssl_context(CURL *, void *ssl_ctx, void *user)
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
