#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>

#include <openssl/types.h>

// The certificate authority of the maker's devices, compiled into the program by the build. Every
// user of the authority (Qt requests, the libcurl transfers, the device-certificate rule) reads it
// here. Any thread may call these.
namespace builtin_ca {

// PEM bytes of the authority: the test override when one is set, else the built-in file.
QByteArray pem();

// The certificates of pem(); empty when it holds none.
QList<QSslCertificate> certificates();

// Adds the certificates of pem() to an OpenSSL store (for an SSL_CTX callback that trusts the
// authority beside the system set). Returns how many were added.
int add_to_store(X509_STORE *store);

// Tests only: replaces the authority with their own PEM bytes; an empty value restores the
// built-in one.
void set_test_override(const QByteArray &pem);

} // namespace builtin_ca
