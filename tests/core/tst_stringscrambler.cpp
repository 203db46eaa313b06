// The scrambled byte layout, checked against a decoder and encoder written here from the
// layout itself, so that stored PINs, URLs and credentials keep decoding.
#include "core/buildsettings.h"
#include "core/stringscrambler.h"

#include <QCryptographicHash>
#include <QTest>

namespace {

// Eight different byte values, so a wrong byte order or position changes the result.
constexpr quint64 kKey = 0x0123456789ABCDEFULL;

// Key bytes come from the low end and repeat every eight positions: with kKey, p = 0 gives 0xEF, p
// = 7 gives 0x01 and p = 8 gives 0xEF again.
char key_byte(quint64 key, qsizetype p)
{
    return static_cast<char>((key >> (8 * (p % 8))) & 0xFF);
}

struct Decoded
{
    char version = 0;
    char flags = 0;
    QByteArray block; // random byte, integrity field, payload
};

// Version and flags are stored in the clear, so the input needs at least two bytes. Each later
// byte is undone with the scrambled byte before it, not the decoded one.
Decoded unscramble(const QByteArray &bytes, quint64 key)
{
    Decoded out;
    out.version = bytes.at(0);
    out.flags = bytes.at(1);
    const QByteArray scrambled = bytes.mid(2);
    for (qsizetype p = 0; p < scrambled.size(); ++p) {
        const char before = p == 0 ? 0 : scrambled.at(p - 1);
        out.block.append(static_cast<char>(scrambled.at(p) ^ before ^ key_byte(key, p)));
    }
    return out;
}

// The reverse of unscramble(). The caller chooses the random byte and must supply an integrity
// field that agrees with flags, as nothing is computed or checked here.
QByteArray scramble(char flags, char random_byte, const QByteArray &integrity,
                    const QByteArray &payload, quint64 key)
{
    const QByteArray block = QByteArray(1, random_byte) + integrity + payload;
    QByteArray out;
    out.append(char(0x03));
    out.append(flags);
    char previous = 0;
    for (qsizetype p = 0; p < block.size(); ++p) {
        // previous carries the scrambled byte into the next step: a random byte 0xA7 under kKey
        // becomes 0xA7 ^ 0xEF = 0x48, and 0x48 is then mixed into the byte after it.
        previous = static_cast<char>(block.at(p) ^ key_byte(key, p) ^ previous);
        out.append(previous);
    }
    return out;
}

// High byte first: a checksum of 0x1234 is stored as 0x12, 0x34. It covers the payload as stored,
// so after any compression.
QByteArray big_endian_crc(const QByteArray &payload)
{
    const quint16 crc = qChecksum(QByteArrayView(payload));
    QByteArray bytes;
    bytes.append(static_cast<char>(crc >> 8));
    bytes.append(static_cast<char>(crc & 0xFF));
    return bytes;
}

} // namespace

class StringScramblerTest : public QObject
{
    Q_OBJECT

private slots:
    // Text stored under one key does not decode under another, so a change to either constant has
    // to fail here.
    void shippedKeys()
    {
        QCOMPARE(buildsettings::scrambler_key_external(), Q_UINT64_C(0x5A1C7E93B24D086F));
        QCOMPARE(buildsettings::scrambler_key_settings(), Q_UINT64_C(0x3E8D02C6F7914AB5));
    }

    void emptyTextIsEightBase64Characters()
    {
        const StringScrambler scrambler(kKey);
        const QString scrambled = scrambler.encrypt_to_string(QString());
        // Two header bytes, one random byte and two checksum bytes make 5 bytes, which padded
        // Base64 rounds up to 8 characters.
        QCOMPARE(scrambled.size(), 8);
        const Decoded decoded = unscramble(QByteArray::fromBase64(scrambled.toLatin1()), kKey);
        QCOMPARE(decoded.flags, char(0x02));
        QCOMPARE(decoded.block.mid(1), big_endian_crc(QByteArray()));
        QCOMPARE(scrambler.decrypt_to_string(scrambled), QString());
    }

    void layoutMatchesIndependentDecoder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("compressed");
        QTest::newRow("short text stays plain") << QStringLiteral("1234") << false;
        QTest::newRow("url stays plain")
            << QStringLiteral("https://10.0.0.8:443/index.php?key=ab12cd34") << false;
        // Each é takes two bytes in UTF-8, so a mix-up of characters and bytes would show here.
        QTest::newRow("accents") << QStringLiteral("Entrée nord é") << false;
        QTest::newRow("long repetitive text is compressed")
            << QString(QStringLiteral("camera-")).repeated(60) << true;
    }

    // Decoding with unscramble() first keeps a mistake made alike in both directions of
    // StringScrambler from passing as a good round trip.
    void layoutMatchesIndependentDecoder()
    {
        QFETCH(QString, text);
        QFETCH(bool, compressed);
        const StringScrambler scrambler(kKey);
        const QString scrambled = scrambler.encrypt_to_string(text);
        const QByteArray bytes = QByteArray::fromBase64(scrambled.toLatin1());
        QCOMPARE(scrambled.toLatin1(), bytes.toBase64()); // standard Base64 with padding

        const Decoded decoded = unscramble(bytes, kKey);
        QCOMPARE(decoded.version, char(0x03));
        // Bit 0x01 marks a compressed payload and bit 0x02 a checksum, so compressed text carries
        // 0x03.
        QCOMPARE(decoded.flags, compressed ? char(0x03) : char(0x02));
        // Block byte 0 is the random byte, bytes 1 and 2 are the checksum, and the payload starts
        // at 3.
        const QByteArray stored_crc = decoded.block.mid(1, 2);
        const QByteArray payload = decoded.block.mid(3);
        QCOMPARE(stored_crc, big_endian_crc(payload));
        QCOMPARE(compressed ? qUncompress(payload) : payload, text.toUtf8());
        if (compressed)
            QCOMPARE(payload, qCompress(text.toUtf8(), 9));
        QCOMPARE(scrambler.decrypt_to_string(scrambled), text);
    }

    void readsEveryIntegrityForm_data()
    {
        QTest::addColumn<int>("flags");
        QTest::newRow("checksum") << 0x02;
        QTest::newRow("compressed with checksum") << 0x03;
        QTest::newRow("sha-1 digest") << 0x04;
        QTest::newRow("compressed with sha-1 digest") << 0x05;
        QTest::newRow("no integrity field") << 0x00;
    }

    // Builds the input with scramble(), so decoding is tested for each flag value without relying
    // on the encoder.
    void readsEveryIntegrityForm()
    {
        QFETCH(int, flags);
        const QByteArray plain = QByteArray("1234 ").repeated(20);
        const QByteArray payload = (flags & 0x01) ? qCompress(plain, 9) : plain;
        QByteArray integrity;
        // The field's length follows from the flag: 2 bytes for the checksum, 20 for SHA-1, and
        // none for 0x00 where the payload follows the random byte directly.
        if (flags & 0x02)
            integrity = big_endian_crc(payload);
        else if (flags & 0x04)
            integrity = QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
        const QByteArray bytes = scramble(char(flags), char(0xA7), integrity, payload, kKey);
        QCOMPARE(StringScrambler(kKey).decrypt_to_bytes(bytes), plain);
        QCOMPARE(StringScrambler(kKey).decrypt_to_string(QString::fromLatin1(bytes.toBase64())),
                 QString::fromLatin1(plain));
    }

    void anyChangedByteGivesEmpty_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("admin-password");
        QTest::newRow("compressed") << QString(QStringLiteral("abc")).repeated(50);
    }

    void anyChangedByteGivesEmpty()
    {
        QFETCH(QString, text);
        const StringScrambler scrambler(kKey);
        const QByteArray bytes = scrambler.encrypt_to_bytes(text.toUtf8());
        // Starts after the two header bytes. The checksum does not cover the random byte at 2, but
        // the chain carries a change there into the first checksum byte, so it is noticed too.
        for (qsizetype p = 2; p < bytes.size(); ++p) {
            // Flips the lowest bit, the highest bit and then all eight.
            for (const char change : {char(0x01), char(0x80), char(0xFF)}) {
                QByteArray damaged = bytes;
                damaged[p] = static_cast<char>(damaged.at(p) ^ change);
                QVERIFY2(scrambler.decrypt_to_bytes(damaged).isEmpty(),
                         qPrintable(QStringLiteral("byte %1").arg(p)));
            }
        }
    }

    void otherKeyGivesEmpty()
    {
        const QByteArray payload("secret");
        const QByteArray bytes = scramble(0x02, char(0x11), big_endian_crc(payload), payload, kKey);
        // Shows that the bytes are valid under their own key, so the empty result below comes from
        // the key alone.
        QCOMPARE(StringScrambler(kKey).decrypt_to_bytes(bytes), payload);
        QVERIFY(StringScrambler(buildsettings::scrambler_key_settings())
                    .decrypt_to_bytes(bytes)
                    .isEmpty());
    }

    void wrongVersionWarns()
    {
        QByteArray bytes = StringScrambler(kKey).encrypt_to_bytes("1234");
        bytes[0] = 0x02;
        // Has to be announced before the call; the test also fails if the warning does not come.
        QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
        QVERIFY(StringScrambler(kKey).decrypt_to_bytes(bytes).isEmpty());
    }

    void refusesOversizedDeclaredSize()
    {
        // Compressed flag, no integrity field, a size prefix of about 3.19 GB.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("declares 3194414929 bytes")));
        const StringScrambler scrambler(buildsettings::scrambler_key_settings());
        // qUncompress sizes its buffer from the prefix, which is only a claim made by the input.
        // The result must be empty and the warning must name the declared size.
        QVERIFY(scrambler.decrypt_to_string(QStringLiteral("AwH8CP/veHg=")).isEmpty());
    }

    void largestAllowedTextStillDecodes()
    {
        const StringScrambler scrambler(kKey);
        // One MiB unpacked has to pass, so a size limit set below 1048576 bytes fails here.
        const QByteArray plain(1024 * 1024, 'a');
        QCOMPARE(scrambler.decrypt_to_bytes(scrambler.encrypt_to_bytes(plain)), plain);
    }

    void tooShortOrNotBase64GivesEmpty_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("two bytes") << QStringLiteral("AwI=");
        // QByteArray::fromBase64 skips invalid characters by default, which leaves no bytes of
        // this text.
        QTest::newRow("no base64 characters") << QStringLiteral("!!!!");
    }

    void tooShortOrNotBase64GivesEmpty()
    {
        QFETCH(QString, text);
        // Unlike a wrong version, these inputs must give an empty result silently: any warning
        // fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(StringScrambler(kKey).decrypt_to_string(text).isEmpty());
    }
};

QTEST_GUILESS_MAIN(StringScramblerTest)
#include "tst_stringscrambler.moc"
