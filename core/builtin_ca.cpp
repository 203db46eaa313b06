#include "core/builtin_ca.h"

#include "core/buildsettings.h"

#include <QMutex>
#include <QMutexLocker>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace builtin_ca {

namespace {

// Guards the override: libcurl workers read the authority from their own threads.
QMutex g_override_mutex;
QByteArray g_override_pem;

} // namespace

QByteArray pem()
{
    {
        QMutexLocker lock(&g_override_mutex);
        if (!g_override_pem.isEmpty())
            return g_override_pem;
    }
    return buildsettings::builtin_ca_pem();
}

QList<QSslCertificate> certificates()
{
    return QSslCertificate::fromData(pem(), QSsl::Pem);
}

int add_to_store(X509_STORE *store)
{
    if (!store)
        return 0;
    const QByteArray bytes = pem();
    BIO *bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
    if (!bio)
        return 0;
    int added = 0;
    while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // A certificate already in the store is not an error.
        if (X509_STORE_add_cert(store, certificate) == 1)
            ++added;
        X509_free(certificate);
    }
    // The read that ends the loop leaves "no start line" on this thread's error queue.
    ERR_clear_error();
    BIO_free(bio);
    return added;
}

void set_test_override(const QByteArray &pem)
{
    QMutexLocker lock(&g_override_mutex);
    g_override_pem = pem;
}

} // namespace builtin_ca
