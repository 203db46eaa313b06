#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// Reversible scrambling of short texts with a 64-bit key, in the Base64 form stored in the PIN
// and URL files and in favourite credentials. Keeps nothing between calls but the key, so one
// instance may serve any thread that owns it.
//
// Layout before Base64: version 0x03, flags (0x01 compressed, 0x02 CRC-16, 0x04 SHA-1), then the
// chained-XOR block: one random byte, the integrity field, the payload.
class StringScrambler
{
public:
    explicit StringScrambler(quint64 key);

    QString encrypt_to_string(const QString &text) const;
    // Empty on any failure.
    QString decrypt_to_string(const QString &text) const;

    QByteArray encrypt_to_bytes(const QByteArray &plain) const;
    QByteArray decrypt_to_bytes(const QByteArray &cipher) const;

private:
    void split_key();

    quint64 m_key;
    QList<char> m_key_bytes;
};
