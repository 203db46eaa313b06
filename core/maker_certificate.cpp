#include "core/maker_certificate.h"

#include "core/buildsettings.h"
#include "core/builtin_ca.h"

#include <QMultiMap>
#include <QSslCertificateExtension>
#include <QStringList>

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

struct X509Deleter
{
    void operator()(X509 *x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

X509Ptr x509_from_der(const QByteArray &der)
{
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &data, long(der.size())));
}

QByteArray der_of(X509 *certificate)
{
    unsigned char *out = nullptr;
    const int length = i2d_X509(certificate, &out);
    if (length <= 0)
        return {};
    QByteArray der(reinterpret_cast<const char *>(out), length);
    OPENSSL_free(out);
    return der;
}

bool is_hex(const QByteArray &text)
{
    for (const char c : text) {
        const bool digit =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit)
            return false;
    }
    return true;
}

// The chain checked by libcrypto with the given authority as the only trust: signatures, validity
// dates, CA constraints and the server purpose.
bool chain_verifies(const QList<QSslCertificate> &chain, const QList<QSslCertificate> &ca)
{
    X509Ptr leaf = x509_from_der(chain.first().toDer());
    if (!leaf)
        return false;
    X509_STORE *store = X509_STORE_new();
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    X509_STORE_CTX *context = X509_STORE_CTX_new();
    bool verified = false;
    int anchors = 0;
    if (store && untrusted && context) {
        for (const QSslCertificate &authority : ca) {
            X509Ptr x = x509_from_der(authority.toDer());
            if (x && X509_STORE_add_cert(store, x.get()) == 1)
                ++anchors;
        }
        for (qsizetype i = 1; i < chain.size(); ++i) {
            X509Ptr x = x509_from_der(chain.at(i).toDer());
            if (x && sk_X509_push(untrusted, x.get()) > 0)
                x.release();
        }
        // The authority may be a sub-authority: it is an anchor because it is built in.
        X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
        if (anchors > 0 && X509_STORE_CTX_init(context, store, leaf.get(), untrusted) == 1 &&
            X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER) == 1) {
            verified = X509_verify_cert(context) == 1;
        }
    }
    X509_STORE_CTX_free(context);
    sk_X509_pop_free(untrusted, X509_free);
    X509_STORE_free(store);
    ERR_clear_error();
    return verified;
}

} // namespace

QByteArray extension_value_to_bytes(const QVariant &value)
{
    QByteArray bytes =
        value.canConvert<QByteArray>() ? value.toByteArray() : value.toString().toLatin1();
    bytes = bytes.trimmed();
    bytes.replace(':', QByteArray());
    const QByteArray trimmed = bytes.trimmed();
    if (!trimmed.isEmpty() && trimmed.size() % 2 == 0 && is_hex(trimmed))
        return QByteArray::fromHex(trimmed);
    return bytes;
}

QByteArray authority_key_id(const QSslCertificate &certificate)
{
    const QList<QSslCertificateExtension> extensions = certificate.extensions();
    for (const QSslCertificateExtension &extension : extensions) {
        if (extension.oid() != QLatin1String("2.5.29.35") &&
            extension.name() != QLatin1String("authorityKeyIdentifier"))
            continue;
        const QVariant value = extension.value();
        if (value.typeId() != QMetaType::QVariantMap)
            return extension_value_to_bytes(value);
        const QVariantMap map = value.toMap();
        const QVariant entry = map.contains(QStringLiteral("keyid"))
                                   ? map.value(QStringLiteral("keyid"))
                                   : map.value(QStringLiteral("keyId"));
        if (!entry.isValid())
            return {};
        return extension_value_to_bytes(entry);
    }
    return {};
}

QByteArray subject_key_id(const QSslCertificate &certificate)
{
    const QList<QSslCertificateExtension> extensions = certificate.extensions();
    for (const QSslCertificateExtension &extension : extensions) {
        if (extension.oid() == QLatin1String("2.5.29.14") ||
            extension.name() == QLatin1String("subjectKeyIdentifier"))
            return extension_value_to_bytes(extension.value());
    }
    return {};
}

std::optional<QSslCertificate> ca_matches_server_aki(const QSslCertificate &server,
                                                     const QList<QSslCertificate> &ca)
{
    const QByteArray aki = authority_key_id(server);
    if (aki.isEmpty())
        return std::nullopt;
    for (const QSslCertificate &authority : ca) {
        const QByteArray ski = subject_key_id(authority);
        if (!ski.isEmpty() && ski == aki)
            return authority;
    }
    return std::nullopt;
}

namespace maker_certificate {

bool is_maker_certificate(const QList<QSslCertificate> &chain, const QList<QSslCertificate> &ca)
{
    if (chain.isEmpty() || chain.first().isNull())
        return false;
    const QSslCertificate &server = chain.first();
    const QList<QSslCertificate> authority = ca.isEmpty() ? builtin_ca::certificates() : ca;

    const QString issuer =
        server.issuerInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
    if (!issuer.contains(buildsettings::ca_issuer_word(), Qt::CaseSensitive))
        return false;

    const QMultiMap<QSsl::AlternativeNameEntryType, QString> names =
        server.subjectAlternativeNames();
    if (names.contains(QSsl::IpAddressEntry))
        return false;
    const QString dns = QStringList(names.values(QSsl::DnsEntry)).join(QStringLiteral(", "));
    if (!dns.contains(buildsettings::ca_certificate_name_word(), Qt::CaseSensitive))
        return false;

    const std::optional<QSslCertificate> issuer_ca = ca_matches_server_aki(server, authority);
    if (!issuer_ca)
        return false;
    return chain_verifies(chain, authority);
}

bool is_maker_certificate(X509 *leaf, STACK_OF(X509) * chain)
{
    if (!leaf)
        return false;
    QList<QByteArray> others;
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
        X509 *x = sk_X509_value(chain, i);
        if (x && X509_cmp(x, leaf) != 0)
            others.append(der_of(x));
    }
    return is_maker_certificate_der(der_of(leaf), others);
}

bool is_maker_certificate_der(const QByteArray &leaf_der, const QList<QByteArray> &chain_der)
{
    QList<QSslCertificate> chain{QSslCertificate(leaf_der, QSsl::Der)};
    for (const QByteArray &der : chain_der)
        chain.append(QSslCertificate(der, QSsl::Der));
    return is_maker_certificate(chain);
}

bool is_overlookable(QSslError::SslError error)
{
    switch (error) {
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::HostNameMismatch:
        return true;
    default:
        return false;
    }
}

bool is_overlookable_x509_error(int x509_error)
{
    switch (x509_error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_HOSTNAME_MISMATCH:
        return true;
    default:
        return false;
    }
}

} // namespace maker_certificate
