#pragma once

// Certificates made at test time with libcrypto (EC P-256 keys by default: fast).
//
//   TestCert ca = CertFactory::makeCa(QStringLiteral("Test CA"), QStringLiteral("Orvane"));
//   TestCert server = CertFactory::makeServer(ca);                  // IP SAN 127.0.0.1
//   TestCert expired = CertFactory::makeServer(ca, CertOptions::expired());
//   TestCert forged = CertFactory::makeServer(ca, CertOptions::forged());
//   ca.writeToDir(dir.path(), QStringLiteral("ca"));                // dir/ca.crt, dir/ca.key

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

struct TestCert
{
    QSslCertificate cert;
    QSslKey key;
    QByteArray certPem;
    QByteArray keyPem; // PKCS#8, unencrypted
    QString certPath;  // set by writeToDir
    QString keyPath;   // set by writeToDir

    bool isNull() const { return certPem.isEmpty(); }
    // Writes <dir>/<baseName>.crt and <dir>/<baseName>.key (PEM) and sets the paths.
    bool writeToDir(const QString &dir, const QString &baseName = QStringLiteral("cert"));
};

struct CertOptions
{
    QString commonName = QStringLiteral("127.0.0.1");
    QString organization;       // subject O (empty: none)
    QString organizationalUnit; // subject OU (empty: none)
    QStringList ipSans = {QStringLiteral("127.0.0.1")};
    QStringList dnsSans;
    QDateTime notBefore; // invalid: now - 1 day (any past date is allowed)
    QDateTime notAfter;  // invalid: now + 30 days
    // Signed by a fresh unrelated key while naming the CA's subject as issuer and the CA's
    // subject key identifier as authority key identifier: looks issued by the CA, is not.
    bool forgedSignature = false;
    bool rsa = false;                  // RSA 2048 key instead of EC P-256
    bool keyIdentifiers = true;        // subject/authority key identifier extensions
    QByteArray authorityKeyIdentifier; // raw bytes overriding the issuer's identifier
    bool clientAuth = false;           // extendedKeyUsage clientAuth instead of serverAuth
    long serial = 0;                   // 0: random

    static CertOptions expired();                         // ended yesterday
    static CertOptions notYetValid();                     // starts tomorrow
    static CertOptions wrongHost();                       // names only "wrong.host.invalid"
    static CertOptions dnsOnly(const QStringList &names); // no IP SAN, CN = first name
    static CertOptions forged();
};

class CertFactory
{
public:
    // Self-signed CA (basicConstraints CA:TRUE, keyCertSign); subject CN/O/OU as given.
    static TestCert makeCa(const QString &commonName = QStringLiteral("Kestrova Test CA"),
                           const QString &organization = {},
                           const QString &organizationalUnit = {});
    // A CA issued by another CA (for chains).
    static TestCert makeIntermediate(const TestCert &issuer, const QString &commonName,
                                     const QString &organization = {});
    // Leaf certificate issued by ca.
    static TestCert makeServer(const TestCert &ca, const CertOptions &options = {});
    // Self-signed leaf (not a CA).
    static TestCert makeSelfSigned(const CertOptions &options = {});
    // Client certificate (clientAuth) issued by ca, no SANs.
    static TestCert makeClient(const TestCert &ca,
                               const QString &commonName = QStringLiteral("kestrova-client"));
    // Writes the certificates one after the other into one PEM file (a CA bundle).
    static bool writeBundle(const QString &path, const QList<TestCert> &certs);
};
