#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QVariant>

#include <openssl/x509.h>

#include <optional>

// The rule for the maker's device certificates. A certificate is one when:
//  - the common names of its issuer, joined with ", ", contain the issuer word;
//  - its DNS alternative names, joined with ", ", contain the certificate-name word;
//  - it has no IP-address alternative name;
//  - its authority key identifier equals the subject key identifier of a built-in authority
//    certificate;
//  - the chain verifies with libcrypto against the built-in authority alone, validity dates
//    included.
// Devices are reached by address, so for such a certificate a caller may overlook the host-name
// mismatch and the errors that only say its own trust store lacks the authority; nothing else.
// Any thread may call these.
namespace maker_certificate {

// Qt form: chain[0] is the server certificate, the rest what the server sent with it.
// ca empty: the built-in authority (builtin_ca::certificates()).
bool is_maker_certificate(const QList<QSslCertificate> &chain,
                          const QList<QSslCertificate> &ca = {});

// OpenSSL form, for a verify callback: leaf is the server certificate, chain what the server sent
// (may be null, may hold leaf too). Takes no ownership.
bool is_maker_certificate(X509 *leaf, STACK_OF(X509) * chain);

// DER form: leaf and the other certificates the server sent.
bool is_maker_certificate_der(const QByteArray &leaf_der, const QList<QByteArray> &chain_der = {});

// True for the errors a maker certificate may overlook: the issuer unknown to the caller's trust
// store (unable to get the local issuer, untrusted, unable to verify the first certificate,
// self-signed in chain) and the host-name mismatch.
bool is_overlookable(QSslError::SslError error);
// OpenSSL form of the same (X509_V_ERR_* values).
bool is_overlookable_x509_error(int x509_error);

} // namespace maker_certificate

// Key identifier helpers of the rule.
QByteArray authority_key_id(const QSslCertificate &certificate);
QByteArray subject_key_id(const QSslCertificate &certificate);
QByteArray extension_value_to_bytes(const QVariant &value);
// The first authority certificate whose subject key identifier equals the server certificate's
// authority key identifier.
std::optional<QSslCertificate> ca_matches_server_aki(const QSslCertificate &server,
                                                     const QList<QSslCertificate> &ca);
