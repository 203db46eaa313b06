#pragma once

#include <QByteArray>
#include <QString>

namespace kestrova_test {

// Encrypts `plain` into `path` with the openssl command (AES-256-CBC, PKCS#7), the independent
// peer for files the program must read. Key and IV are given as hexadecimal text.
bool openssl_encrypt_to_file(const QByteArray &plain, const QString &path, const QByteArray &keyHex,
                             const QByteArray &ivHex);

} // namespace kestrova_test
