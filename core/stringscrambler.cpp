/*
 * Turns a text into a scrambled block and back. Encryption compresses when that helps, adds a
 * checksum over the resulting payload, puts a random byte in front and XORs the whole with the key
 * and the preceding output byte. Decryption undoes these steps in reverse, so the two must change
 * together. The string forms wrap the byte forms in UTF-8 and Base64.
 */
#include "core/stringscrambler.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QRandomGenerator>
#include <QtDebug>

namespace {

constexpr char kVersion = 0x03;
constexpr char kFlagCompressed = 0x01;
constexpr char kFlagChecksum = 0x02;
constexpr char kFlagHash = 0x04;
constexpr int kCompressionLevel = 9;
constexpr int kChecksumBytes = 2;
constexpr int kHashBytes = 20;
// PINs, URL lists and credentials are short texts; a larger declared size is a forged block
// that would make the inflater allocate gigabytes.
constexpr quint32 kMaxPlainBytes = 1024 * 1024;

} // namespace

StringScrambler::StringScrambler(quint64 key) : m_key(key)
{
    split_key();
}

// Lowest byte first: key 0x0102030405060708 gives 0x08 at index 0 and 0x01 at index 7. Another
// order would make stored texts unreadable.
void StringScrambler::split_key()
{
    m_key_bytes.clear();
    m_key_bytes.resize(8);
    for (int i = 0; i < 8; ++i)
        m_key_bytes[i] = static_cast<char>((m_key >> (8 * i)) & 0xFF);
}

QString StringScrambler::encrypt_to_string(const QString &text) const
{
    return QString::fromLatin1(encrypt_to_bytes(text.toUtf8()).toBase64());
}

QString StringScrambler::decrypt_to_string(const QString &text) const
{
    const QByteArray plain = decrypt_to_bytes(QByteArray::fromBase64(text.toLatin1()));
    return QString::fromUtf8(plain);
}

QByteArray StringScrambler::encrypt_to_bytes(const QByteArray &plain) const
{
    QByteArray payload = plain;
    char flags = 0;

    const QByteArray compressed = qCompress(payload, kCompressionLevel);
    // Short texts often grow when compressed, so the smaller form is kept and the flag records
    // which one it is.
    if (compressed.size() < payload.size()) {
        payload = compressed;
        flags |= kFlagCompressed;
    }

    QByteArray integrity;
    {
        QDataStream stream(&integrity, QIODevice::WriteOnly);
        stream << qChecksum(QByteArrayView(payload));
    }
    flags |= kFlagChecksum;

    // Through the chaining this byte alters every byte after it, so the same text can give
    // different results.
    const char random_byte = static_cast<char>(QRandomGenerator::global()->generate() & 0xFF);
    QByteArray block;
    block.reserve(1 + integrity.size() + payload.size());
    block.append(random_byte);
    block.append(integrity);
    block.append(payload);

    char previous = 0;
    for (qsizetype p = 0; p < block.size(); ++p) {
        // With key bytes 0x10 and 0x20, input 0x41 0x42 becomes 0x51, then 0x42 ^ 0x20 ^ 0x51 =
        // 0x33.
        block[p] = static_cast<char>(block.at(p) ^ m_key_bytes.at(p % 8) ^ previous);
        previous = block.at(p);
    }

    QByteArray result;
    result.reserve(2 + block.size());
    result.append(kVersion);
    result.append(flags);
    result.append(block);
    return result;
}

QByteArray StringScrambler::decrypt_to_bytes(const QByteArray &cipher) const
{
    // Version, flags and the random byte are the least a block can hold.
    if (cipher.size() < 3)
        return QByteArray();
    if (cipher.at(0) != kVersion) {
        qWarning() << "Invalid version or not a cyphertext.";
        return QByteArray();
    }
    const char flags = cipher.at(1);
    QByteArray block = cipher.mid(2);

    char previous = 0;
    for (qsizetype p = 0; p < block.size(); ++p) {
        // The scrambled byte is saved before being overwritten, as the next step chains on it and
        // not on the plain one.
        const char scrambled = block.at(p);
        block[p] = static_cast<char>(scrambled ^ previous ^ m_key_bytes.at(p % 8));
        previous = scrambled;
    }
    block.remove(0, 1);

    if (flags & kFlagChecksum) {
        if (block.size() < kChecksumBytes)
            return QByteArray();
        quint16 stored = 0;
        {
            QDataStream stream(block.left(kChecksumBytes));
            stream >> stored;
        }
        block.remove(0, kChecksumBytes);
        if (stored != qChecksum(QByteArrayView(block)))
            return QByteArray();
    } else if (flags & kFlagHash) {
        if (block.size() < kHashBytes)
            return QByteArray();
        const QByteArray stored = block.left(kHashBytes);
        block.remove(0, kHashBytes);
        if (stored != QCryptographicHash::hash(block, QCryptographicHash::Sha1))
            return QByteArray();
    }

    if (flags & kFlagCompressed) {
        if (block.size() < 4)
            return QByteArray();
        // qCompress puts the plain size in four bytes, highest first. 00 10 00 00 is 1048576 and
        // just passes. The quint8 casts stop bytes from 0x80 up from being sign-extended.
        const quint32 declared = (quint32(quint8(block.at(0))) << 24) |
                                 (quint32(quint8(block.at(1))) << 16) |
                                 (quint32(quint8(block.at(2))) << 8) | quint32(quint8(block.at(3)));
        if (declared > kMaxPlainBytes) {
            qWarning() << "Scrambled text declares" << declared << "bytes, refused.";
            return QByteArray();
        }
        block = qUncompress(block);
    }
    return block;
}
