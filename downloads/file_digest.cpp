/*
 * Hashes a file with constant memory, feeding one reused 1 MiB block at a time to a running
 * OpenSSL digest. *ok turns true only after the final step, so each early return leaves it false.
 */
#include "downloads/file_digest.h"

#include <QByteArray>
#include <QFile>

#include <openssl/evp.h>

#include <memory>

QString sha256_file_hex(const QString &path, bool *ok)
{
    *ok = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    constexpr qint64 kBlockBytes = 1 << 20;
    QByteArray block(kBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(block.data(), kBlockBytes);
        // A negative count is a read error and 0 the end of the file; keeping them apart prevents
        // returning the hash of a partly read file.
        if (read < 0)
            return {};
        if (read == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.constData(), static_cast<size_t>(read)) != 1)
            return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {};
    *ok = true;
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex());
}
