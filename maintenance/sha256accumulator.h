#pragma once

#include <QByteArray>

#include <memory>

struct evp_md_ctx_st;

// SHA-256 of a byte stream through libcrypto, which uses the processor's SHA instructions; a
// package of several hundred megabytes is hashed as it arrives without slowing the download.
class Sha256Accumulator
{
public:
    Sha256Accumulator();
    ~Sha256Accumulator();
    Sha256Accumulator(const Sha256Accumulator &) = delete;
    Sha256Accumulator &operator=(const Sha256Accumulator &) = delete;

    void addData(const char *data, qsizetype size);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // The 32-byte digest; the accumulator is finished afterwards.
    QByteArray result();

private:
    struct Deleter
    {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Deleter> m_context;
    bool m_failed = false;
};
