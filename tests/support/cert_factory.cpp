/*
 * Turns a plain description of a certificate into a signed X.509 certificate and its private key,
 * both as PEM bytes and as Qt objects. The public factory functions and option presets only fill
 * in a description, and build() does the libcrypto work in a fixed order: key, names, dates,
 * public key, extensions, signature. An issuer comes in as an earlier result and is parsed again
 * from its PEM, so a chain is made by feeding one result into the next call, root first. A
 * libcrypto failure is logged and gives a null TestCert, which callers can test with isNull().
 */
#include "tests/support/cert_factory.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// The free function is a template argument, so the deleter holds no state. unique_ptr skips it for
// null, so a failed allocation can be wrapped first and tested afterwards.
template <typename T, void (*F)(T *)> struct Deleter
{
    void operator()(T *p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// What build() needs to know, for CAs and leaves alike. Beyond the CertOptions values it has isCa,
// which leaf options cannot set. Invalid dates and a serial of 0 are allowed here and resolved in
// build().
struct Spec
{
    QString commonName;
    QString organization;
    QString organizationalUnit;
    QStringList ipSans;
    QStringList dnsSans;
    QDateTime notBefore;
    QDateTime notAfter;
    bool isCa = false;
    bool clientAuth = false;
    bool keyIdentifiers = true;
    // Non-empty bytes win over the issuer's own identifier. Ignored when keyIdentifiers is false.
    QByteArray authorityKeyIdentifier;
    bool forged = false;
    bool rsa = false;
    long serial = 0;
};

// Each step runs only if the one before it succeeded, so there is a single exit that frees the
// context. The result is null on any failure and callers must check it.
KeyPtr make_key(bool rsa)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, rsa ? "RSA" : "EC", nullptr);
    EVP_PKEY *key = nullptr;
    bool ok = ctx && EVP_PKEY_keygen_init(ctx) > 0;
    if (ok && rsa)
        ok = EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) > 0;
    if (ok && !rsa)
        ok = EVP_PKEY_CTX_set_group_name(ctx, "P-256") > 0;
    if (ok)
        ok = EVP_PKEY_keygen(ctx, &key) > 0;
    EVP_PKEY_CTX_free(ctx);
    return KeyPtr(ok ? key : nullptr);
}

// The pointer from BIO_get_mem_data() belongs to the BIO. QByteArray copies the bytes, so the
// result outlives it.
QByteArray bio_bytes(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

// The BIO reads straight from pem without copying, which works because it is gone before the
// caller's bytes are. Only the first certificate in pem is read, and unreadable input gives null.
CertPtr read_cert(const QByteArray &pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// With no password callback, libcrypto would prompt on the terminal for an encrypted key. Keys
// written by build() are unencrypted, so this never waits for input.
KeyPtr read_key(const QByteArray &pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// An empty value counts as success and adds nothing: the attribute is then absent from the name,
// not present and empty. Entries are appended, so the order of calls is the order in the subject.
bool add_name_entry(X509_NAME *name, const char *field, const QString &value)
{
    if (value.isEmpty())
        return true;
    const QByteArray utf8 = value.toUtf8();
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char *>(utf8.constData()),
                                      int(utf8.size()), -1, 0) == 1;
}

// The value uses OpenSSL's configuration syntax, for example "critical,CA:TRUE". X509_add_ext()
// stores a copy, so the extension is freed here whether or not adding it worked.
bool add_conf_ext(X509 *cert, X509V3_CTX *ctx, int nid, const QByteArray &value)
{
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.constData());
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Wraps raw identifier bytes in the ASN.1 type the extension calls for: a bare octet string for
// the subject identifier, a structure with a keyid field for the authority identifier. Any other
// nid would be encoded as the latter. The certificate gets an encoded copy, so both structures are
// freed here.
bool add_octet_ext(X509 *cert, int nid, const QByteArray &bytes)
{
    if (nid == NID_subject_key_identifier) {
        ASN1_OCTET_STRING *os = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(os, reinterpret_cast<const unsigned char *>(bytes.constData()),
                              int(bytes.size()));
        const bool ok = X509_add1_ext_i2d(cert, nid, os, 0, X509V3_ADD_DEFAULT) == 1;
        ASN1_OCTET_STRING_free(os);
        return ok;
    }
    AUTHORITY_KEYID *akid = AUTHORITY_KEYID_new();
    akid->keyid = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(akid->keyid, reinterpret_cast<const unsigned char *>(bytes.constData()),
                          int(bytes.size()));
    const bool ok = X509_add1_ext_i2d(cert, nid, akid, 0, X509V3_ADD_DEFAULT) == 1;
    AUTHORITY_KEYID_free(akid);
    return ok;
}

// SHA-1 of the public key, 20 bytes, or empty on failure. The public key must already be set on
// the certificate.
QByteArray subject_key_id(X509 *cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_pubkey_digest(cert, EVP_sha1(), md, &len) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(md), int(len));
}

// A null issuer means self-signed. From the version on, ok carries the first failure forward and
// the later setters are skipped, so one check after signing covers them all. spec.rsa chooses this
// certificate's key type only; the issuer may have the other one.
TestCert build(const Spec &spec, const TestCert *issuer)
{
    KeyPtr key = make_key(spec.rsa);
    CertPtr cert(X509_new());
    if (!key || !cert) {
        qWarning("CertFactory: key generation failed");
        return TestCert();
    }
    // These stay in scope until the end because the extension context and signKey borrow their raw
    // pointers.
    CertPtr issuerCert;
    KeyPtr issuerKey;
    if (issuer) {
        issuerCert = read_cert(issuer->certPem);
        issuerKey = read_key(issuer->keyPem);
        if (!issuerCert || !issuerKey) {
            qWarning("CertFactory: unreadable issuer");
            return TestCert();
        }
    }

    // The field counts from zero, so 2 means version 3, the one that allows extensions.
    bool ok = X509_set_version(cert.get(), 2) == 1;
    ASN1_INTEGER *serial = X509_get_serialNumber(cert.get());
    if (spec.serial > 0) {
        ok = ok && ASN1_INTEGER_set(serial, spec.serial) == 1;
    } else {
        // At most 63 random bits keep the serial non-negative and within 8 bytes of DER.
        BIGNUM *bn = BN_new();
        ok = ok && BN_rand(bn, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
             BN_to_ASN1_INTEGER(bn, serial) != nullptr;
        BN_free(bn);
    }

    // This points into the certificate, so entries added to it take effect at once and it must not
    // be freed.
    X509_NAME *name = X509_get_subject_name(cert.get());
    ok = ok && add_name_entry(name, "O", spec.organization) &&
         add_name_entry(name, "OU", spec.organizationalUnit) &&
         add_name_entry(name, "CN", spec.commonName);
    // The name is copied, so a self-signed certificate needs its subject complete before this
    // step.
    ok = ok && X509_set_issuer_name(cert.get(), issuerCert ? X509_get_subject_name(issuerCert.get())
                                                           : name) == 1;

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Each date has its own default and their order is not checked. An end before yesterday
    // therefore needs an explicit start too.
    const QDateTime from = spec.notBefore.isValid() ? spec.notBefore : now.addDays(-1);
    const QDateTime to = spec.notAfter.isValid() ? spec.notAfter : now.addDays(30);
    ok = ok && ASN1_TIME_set(X509_getm_notBefore(cert.get()), time_t(from.toSecsSinceEpoch())) &&
         ASN1_TIME_set(X509_getm_notAfter(cert.get()), time_t(to.toSecsSinceEpoch()));
    // Must come before the key identifiers, which hash the public key stored in the certificate.
    ok = ok && X509_set_pubkey(cert.get(), key.get()) == 1;

    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuerCert ? issuerCert.get() : cert.get(), cert.get(), nullptr, nullptr,
                   0);
    ok = ok && add_conf_ext(cert.get(), &ctx, NID_basic_constraints,
                            spec.isCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
    // isCa is tested first, so a CA gets the signing usages whatever its key type. Key
    // encipherment is only for RSA leaves, as an EC key signs but cannot encrypt a session key.
    const QByteArray usage = spec.isCa  ? "critical,keyCertSign,cRLSign,digitalSignature"
                             : spec.rsa ? "critical,digitalSignature,keyEncipherment"
                                        : "critical,digitalSignature";
    ok = ok && add_conf_ext(cert.get(), &ctx, NID_key_usage, usage);
    if (!spec.isCa)
        ok = ok && add_conf_ext(cert.get(), &ctx, NID_ext_key_usage,
                                spec.clientAuth ? "clientAuth" : "serverAuth");
    QStringList sans;
    for (const QString &ip : spec.ipSans)
        sans << QStringLiteral("IP:") + ip;
    for (const QString &dns : spec.dnsSans)
        sans << QStringLiteral("DNS:") + dns;
    if (!sans.isEmpty())
        ok = ok && add_conf_ext(cert.get(), &ctx, NID_subject_alt_name, sans.join(u',').toUtf8());

    if (spec.keyIdentifiers) {
        const QByteArray ski = subject_key_id(cert.get());
        ok = ok && add_octet_ext(cert.get(), NID_subject_key_identifier, ski);
        // The authority identifier is the override if given, else the issuer's subject identifier,
        // else, when self-signed, the certificate's own. If the issuer carries no identifier, the
        // extension is omitted.
        QByteArray aki = spec.authorityKeyIdentifier;
        if (aki.isEmpty() && issuerCert) {
            const ASN1_OCTET_STRING *id = X509_get0_subject_key_id(issuerCert.get());
            if (id)
                aki = QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(id)),
                                 ASN1_STRING_length(id));
        }
        if (aki.isEmpty() && !issuerCert)
            aki = ski;
        if (!aki.isEmpty())
            ok = ok && add_octet_ext(cert.get(), NID_authority_key_identifier, aki);
    }

    KeyPtr forgedKey;
    EVP_PKEY *signKey = issuerKey ? issuerKey.get() : key.get();
    // Only the signing key changes: the issuer name and authority identifier set above still point
    // to the real issuer. The substitute is an EC key even when spec.rsa is set.
    if (spec.forged) {
        forgedKey = make_key(false);
        signKey = forgedKey.get();
    }
    // Signing comes last because the signature covers everything set above. X509_sign() returns
    // the signature length, hence the test for more than 0.
    ok = ok && signKey && X509_sign(cert.get(), signKey, EVP_sha256()) > 0;
    if (!ok) {
        qWarning("CertFactory: building the certificate failed");
        return TestCert();
    }

    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    // The null cipher leaves the key unencrypted. It is the certificate's own key even for a
    // forged one, so a server can still load the pair.
    if (PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        qWarning("CertFactory: PEM output failed");
        return TestCert();
    }
    TestCert out;
    out.certPem = bio_bytes(certBio.get());
    out.keyPem = bio_bytes(keyBio.get());
    out.cert = QSslCertificate(out.certPem, QSsl::Pem);
    out.key = QSslKey(out.keyPem, spec.rsa ? QSsl::Rsa : QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    // Only a warning: the PEM is still returned, and isNull() looks at the PEM alone.
    if (out.cert.isNull() || out.key.isNull())
        qWarning("CertFactory: Qt could not load the made certificate or key");
    return out;
}

// Copies field by field and leaves isCa false. A new CertOptions field has no effect until it is
// copied here.
Spec leaf_spec(const CertOptions &o)
{
    Spec s;
    s.commonName = o.commonName;
    s.organization = o.organization;
    s.organizationalUnit = o.organizationalUnit;
    s.ipSans = o.ipSans;
    s.dnsSans = o.dnsSans;
    s.notBefore = o.notBefore;
    s.notAfter = o.notAfter;
    s.clientAuth = o.clientAuth;
    s.keyIdentifiers = o.keyIdentifiers;
    s.authorityKeyIdentifier = o.authorityKeyIdentifier;
    s.forged = o.forgedSignature;
    s.rsa = o.rsa;
    s.serial = o.serial;
    return s;
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        qWarning("CertFactory: cannot write %s", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

// A directory that cannot be made shows up as a failed open. The paths are set only once both
// files are written, so after a failure they keep their earlier values.
bool TestCert::writeToDir(const QString &dir, const QString &baseName)
{
    QDir().mkpath(dir);
    const QString c = dir + u'/' + baseName + QStringLiteral(".crt");
    const QString k = dir + u'/' + baseName + QStringLiteral(".key");
    if (!write_file(c, certPem) || !write_file(k, keyPem))
        return false;
    QFile::setPermissions(k, QFile::ReadOwner | QFile::WriteOwner);
    certPath = c;
    keyPath = k;
    return true;
}

// Both ends are set because the default start, a day ago, would coincide with this end.
CertOptions CertOptions::expired()
{
    CertOptions o;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    o.notBefore = now.addDays(-60);
    o.notAfter = now.addDays(-1);
    return o;
}

CertOptions CertOptions::notYetValid()
{
    CertOptions o;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    o.notBefore = now.addDays(1);
    o.notAfter = now.addDays(60);
    return o;
}

// The default IP SAN has to be cleared, or the certificate would still match 127.0.0.1.
CertOptions CertOptions::wrongHost()
{
    CertOptions o;
    o.commonName = QStringLiteral("wrong.host.invalid");
    o.ipSans.clear();
    o.dnsSans = {QStringLiteral("wrong.host.invalid")};
    return o;
}

// value(0) gives an empty string for an empty list, so the certificate then has neither a common
// name nor SANs.
CertOptions CertOptions::dnsOnly(const QStringList &names)
{
    CertOptions o;
    o.commonName = names.value(0);
    o.ipSans.clear();
    o.dnsSans = names;
    return o;
}

CertOptions CertOptions::forged()
{
    CertOptions o;
    o.forgedSignature = true;
    return o;
}

// Five years outlasts the 30 days a leaf gets by default, so a leaf expires before its CA unless a
// test asks otherwise.
TestCert CertFactory::makeCa(const QString &commonName, const QString &organization,
                             const QString &organizationalUnit)
{
    Spec s;
    s.commonName = commonName;
    s.organization = organization;
    s.organizationalUnit = organizationalUnit;
    s.isCa = true;
    s.notAfter = QDateTime::currentDateTimeUtc().addYears(5);
    return build(s, nullptr);
}

TestCert CertFactory::makeIntermediate(const TestCert &issuer, const QString &commonName,
                                       const QString &organization)
{
    Spec s;
    s.commonName = commonName;
    s.organization = organization;
    s.isCa = true;
    s.notAfter = QDateTime::currentDateTimeUtc().addYears(5);
    return build(s, &issuer);
}

// The issuer is not checked for being a CA: any TestCert with readable PEM will sign.
TestCert CertFactory::makeServer(const TestCert &ca, const CertOptions &options)
{
    return build(leaf_spec(options), &ca);
}

TestCert CertFactory::makeSelfSigned(const CertOptions &options)
{
    return build(leaf_spec(options), nullptr);
}

// CertOptions starts with an IP SAN, so it is cleared to leave the client with no SAN extension.
TestCert CertFactory::makeClient(const TestCert &ca, const QString &commonName)
{
    CertOptions o;
    o.commonName = commonName;
    o.ipSans.clear();
    o.clientAuth = true;
    return build(leaf_spec(o), &ca);
}

// Keeps the order of the list and writes certificates only, never keys. A null TestCert adds
// nothing.
bool CertFactory::writeBundle(const QString &path, const QList<TestCert> &certs)
{
    QByteArray all;
    for (const TestCert &c : certs)
        all += c.certPem;
    return write_file(path, all);
}
