// Whole-file AES against the openssl command as an independent peer.
#include "core/buildsettings.h"
#include "core/encrypt.h"
#include "core/http_singleton.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Checks Encrypt against the openssl command in both directions: what Encrypt writes must decrypt
// with openssl, and what openssl writes must be read back by Encrypt. Further tests give it
// damaged or absent files and a write that fails, then compare the files on disk with their
// earlier bytes. Log output is collected in this list by a message handler installed in
// initTestCase, and init() empties it before each test row, so a test sees just its own messages.
QStringList g_messages;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}

// debug_log writes through the debug stream, which quotes the text.
bool logged(const QString &line)
{
    // Compares whole messages, so the quotes must be added on both sides. Tests that know just the
    // start of a line use startsWith with the opening quote instead.
    return g_messages.contains(QLatin1Char('"') + line + QLatin1Char('"'));
}

// Gives an empty array both for an empty file and for one that can't be opened.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_all(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The two ways the key and IV texts become bytes. Primary takes the characters themselves as
// bytes; Alternative reads the texts as hexadecimal digits. A text starting with "ab" gives the
// bytes 61 62 in the first case and the single byte ab in the second.
enum class Pair { Primary, Alternative };

// The key and IV as openssl takes them (hexadecimal).
QStringList openssl_key_args(Pair pair)
{
    const QByteArray key = buildsettings::encrypt_key_text();
    const QByteArray iv = buildsettings::encrypt_iv_text();
    // AES-256 takes a 32-byte key and a 16-byte IV, so the texts are cut to those lengths before
    // toHex() doubles them to 64 and 32 digits.
    if (pair == Pair::Primary)
        return {QStringLiteral("-K"), QString::fromLatin1(key.left(32).toHex()),
                QStringLiteral("-iv"), QString::fromLatin1(iv.left(16).toHex())};
    return {QStringLiteral("-K"), QString::fromLatin1(key), QStringLiteral("-iv"),
            QString::fromLatin1(iv)};
}

// Sets ok only if the process ended within 30 seconds, did not crash and returned 0. Output is
// returned even on failure, so callers must check ok first.
QByteArray run_openssl(const QStringList &args, bool *ok)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), args);
    *ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
          process.exitCode() == 0;
    return process.readAllStandardOutput();
}

// Repeatable binary data: 11, 48, 85 and so on, modulo 256. As 37 is odd, each run of 256 bytes
// holds every value once, including zero bytes that would cut a C string short.
QByteArray sample(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(static_cast<char>((i * 37 + 11) & 0xFF));
    return bytes;
}

} // namespace

class EncryptTest : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests and removed with the object. Files stay between rows, so each test uses
    // its own names and overwrites them.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        QVERIFY(m_dir.isValid());
        // A skip here skips every test in the class, since most of them need the peer.
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl command not installed");
        Http_singleton::instance()->set_log_level(1);
        qInstallMessageHandler(capture);
    }

    void init() { g_messages.clear(); }

    void writtenFileDecryptsWithOpenssl_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty text gives one block") << QByteArray();
        QTest::newRow("one byte") << QByteArray("a");
        QTest::newRow("whole block gets a padding block") << QByteArray("0123456789abcdef");
        QTest::newRow("utf-8 json")
            << QStringLiteral(R"({"name":"Caméra entrée","n":[1,2]})").toUtf8();
        QTest::newRow("every byte value") << sample(1000);
    }

    void writtenFileDecryptsWithOpenssl()
    {
        QFETCH(QByteArray, text);
        const QString file = path(QStringLiteral("written.bin"));
        // The std::string carries its length, so zero bytes in the text survive. The temporary
        // path bytes live until the call returns.
        QCOMPARE(Encrypt().encrypt_to_file(text.toStdString(), file.toLocal8Bit().constData()), 1);

        const QByteArray cipher = read_all(file);
        // Padding always adds 1 to 16 bytes: 0 or 1 byte of text gives 16, 16 gives 32 and 1000
        // gives 1008.
        QCOMPARE(cipher.size(), (text.size() / 16 + 1) * 16);

        bool ok = false;
        // No -out argument is given, so openssl sends the plain text to standard output, where
        // run_openssl picks it up.
        const QByteArray plain =
            run_openssl(QStringList{QStringLiteral("enc"), QStringLiteral("-d"),
                                    QStringLiteral("-aes-256-cbc"), QStringLiteral("-in"), file} +
                            openssl_key_args(Pair::Primary),
                        &ok);
        QVERIFY(ok);
        QCOMPARE(plain, text);
    }

    void readsFilesMadeByOpenssl_data()
    {
        // The pair travels as an int, which needs no metatype declaration, and is cast back when
        // the openssl arguments are built.
        QTest::addColumn<int>("pair");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("primary, json")
            << int(Pair::Primary) << QByteArray(R"({"ztserverlist":[]})");
        QTest::newRow("primary, whole blocks") << int(Pair::Primary) << sample(64);
        QTest::newRow("hex-decoded pair, json")
            << int(Pair::Alternative) << QByteArray(R"({"ztconfiguration":[{}]})");
        QTest::newRow("hex-decoded pair, binary") << int(Pair::Alternative) << sample(333);
    }

    void readsFilesMadeByOpenssl()
    {
        QFETCH(int, pair);
        QFETCH(QByteArray, text);
        const QString plain_file = path(QStringLiteral("plain.txt"));
        const QString cipher_file = path(QStringLiteral("peer.bin"));
        QVERIFY(write_all(plain_file, text));
        bool ok = false;
        run_openssl(QStringList{QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"),
                                QStringLiteral("-in"), plain_file, QStringLiteral("-out"),
                                cipher_file} +
                        openssl_key_args(Pair(pair)),
                    &ok);
        QVERIFY(ok);

        // decrypt_file is not told which pair was used and must find the right one itself.
        const std::string plain = Encrypt().decrypt_file(cipher_file.toLocal8Bit().constData());
        QCOMPARE(QByteArray::fromStdString(plain), text);
        // Reading a file made with the alternative pair must not leave an error in the log from
        // the pair that did not fit.
        QVERIFY(g_messages.isEmpty());
    }

    void badFilesLogAndStayUnchanged_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("line");
        QTest::newRow("empty file")
            << QByteArray() << "[ERROR] Encrypt :: Decrypt file :: read failed";
        QTest::newRow("length not a multiple of 16")
            << sample(17) << "[ERROR] Encrypt :: Decrypt file :: decrypt failed";
        // Encrypted below without padding: the last plain byte 0x00 is no valid padding.
        QTest::newRow("bad padding")
            << QByteArray("bad padding") << "[ERROR] Encrypt :: Decrypt file :: decrypt failed";
    }

    void badFilesLogAndStayUnchanged()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, line);
        const QString file = path(QStringLiteral("bad.bin"));
        // This content is a marker, not the bytes to store. The 31 letters and one zero byte make
        // exactly two blocks, which -nopad requires, and a valid last padding byte would lie
        // between 1 and 16.
        if (content == "bad padding") {
            const QString plain_file = path(QStringLiteral("unpadded.txt"));
            QVERIFY(write_all(plain_file, QByteArray(31, 'z') + '\0'));
            bool ok = false;
            run_openssl(QStringList{QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"),
                                    QStringLiteral("-nopad"), QStringLiteral("-in"), plain_file,
                                    QStringLiteral("-out"), file} +
                            openssl_key_args(Pair::Primary),
                        &ok);
            QVERIFY(ok);
        } else {
            QVERIFY(write_all(file, content));
        }
        const QByteArray before = read_all(file);

        const std::string plain = Encrypt().decrypt_file(file.toLocal8Bit().constData());
        QVERIFY(plain.empty());
        QVERIFY2(logged(line), qPrintable(g_messages.join(QLatin1Char('\n'))));
        // A failed decryption must leave the file as it was.
        QCOMPARE(read_all(file), before);
    }

    void missingFileLogsOpenFailure()
    {
        const QString file = path(QStringLiteral("absent.bin"));
        QVERIFY(Encrypt().decrypt_file(file.toLocal8Bit().constData()).empty());
        // Two messages are expected in order: the open failure with its varying reason, then the
        // general read failure.
        QCOMPARE(g_messages.size(), 2);
        QVERIFY(g_messages.at(0).startsWith(
            QStringLiteral("\"[ERROR] Encrypt :: read file :: open failed: ")));
        QVERIFY(logged(QStringLiteral("[ERROR] Encrypt :: Decrypt file :: read failed")));
        QVERIFY(!QFile::exists(file));
    }

    void writeCreatesFoldersAndReplacesWholeFile()
    {
        const QString file = path(QStringLiteral("a/b/c/index.ztnfo"));
        QCOMPARE(Encrypt().encrypt_to_file(std::string(100, 'q'), file.toLocal8Bit().constData()),
                 1);
        // 100 bytes pad to 112, and the 5 bytes written next pad to 16. Overwriting without
        // truncating would leave the size at 112.
        QCOMPARE(read_all(file).size(), 112);
        QCOMPARE(Encrypt().encrypt_to_file("short", file.toLocal8Bit().constData()), 1);
        QCOMPARE(read_all(file).size(), 16);
        QCOMPARE(Encrypt().decrypt_file(file.toLocal8Bit().constData()), std::string("short"));
        // The folder must hold the target alone, with no temporary file left behind.
        QCOMPARE(QDir(path(QStringLiteral("a/b/c"))).entryList(QDir::Files),
                 QStringList{QStringLiteral("index.ztnfo")});
    }

    void failedWriteKeepsOldFile()
    {
        const QString file = path(QStringLiteral("hash.json"));
        QCOMPARE(Encrypt().encrypt_to_file("old content", file.toLocal8Bit().constData()), 1);
        const QByteArray before = read_all(file);

        // A file-size limit makes the write fail part way, whoever runs the test.
        std::signal(SIGXFSZ, SIG_IGN);
        // Exceeding the limit raises SIGXFSZ, which would end the process by default. With the
        // signal ignored, the write returns an error that Encrypt can handle.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limited = saved;
        // Just the soft limit is lowered, so the process may raise it again afterwards. The 64 KiB
        // text is far beyond 4096 bytes, while the old file fits in one block.
        limited.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        // The result is kept and compared after the limit is restored, because a failing QCOMPARE
        // returns at once and would leave the limit in force for the rest of the process.
        const int result =
            Encrypt().encrypt_to_file(std::string(64 * 1024, 'n'), file.toLocal8Bit().constData());
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);

        QCOMPARE(result, -1);
        QCOMPARE(read_all(file), before);
        QCOMPARE(Encrypt().decrypt_file(file.toLocal8Bit().constData()),
                 std::string("old content"));
        // The wildcard also catches leftovers named after the target, such as a temporary file
        // with a suffix.
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("hash.json*")}, QDir::Files),
                 QStringList{QStringLiteral("hash.json")});
        bool failure_logged = false;
        for (const QString &message : std::as_const(g_messages))
            failure_logged |= message.startsWith(
                QStringLiteral("\"[ERROR] Encrypt :: write to file :: write failed: "));
        QVERIFY2(failure_logged, qPrintable(g_messages.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(EncryptTest)
#include "tst_encrypt.moc"
