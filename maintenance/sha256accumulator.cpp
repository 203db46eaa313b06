/*
 * Feeds a byte stream into a libcrypto digest context, where m_failed serves both as the error
 * latch and as the mark of a finished digest.
 */
#include "maintenance/sha256accumulator.h"

#include <openssl/evp.h>

void Sha256Accumulator::Deleter::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

Sha256Accumulator::Sha256Accumulator() : m_context(EVP_MD_CTX_new())
{
    m_failed = !m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1;
}

Sha256Accumulator::~Sha256Accumulator() = default;

void Sha256Accumulator::addData(const char *data, qsizetype size)
{
    // Once a step has failed, further data is ignored and result() returns an empty array, so
    // callers need to check only the result.
    if (m_failed || size <= 0)
        return;
    if (EVP_DigestUpdate(m_context.get(), data, size_t(size)) != 1)
        m_failed = true;
}

QByteArray Sha256Accumulator::result()
{
    if (m_failed)
        return {};
    // Sized for the largest digest libcrypto knows; SHA-256 fills 32 bytes, and the truncation
    // below cuts the rest.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char *>(digest.data()),
                           &length) != 1) {
        m_failed = true;
        return {};
    }
    m_failed = true; // finished: no more data
    digest.truncate(int(length));
    return digest;
}
