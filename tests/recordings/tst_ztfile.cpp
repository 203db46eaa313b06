/*
 * Encrypts small JSON files with the openssl tool, has ZTFile's static functions read them, and
 * compares the camera maps and tags that come back. The index writer is checked the other way
 * round: its file is decrypted by the openssl command and compared byte for byte. A message
 * handler collects log lines in a shared list, which is emptied before each test so that a check
 * sees just its own lines. Tests take their paths from a numbered folder under one temporary
 * directory, so files of different cases do not meet.
 */
#include "core/buildsettings.h"
#include "core/http_singleton.h"
#include "recordings/ztfile.h"
#include "recordings/zttag.h"
#include "tests/support/openssl_tool.h"
#include "tests/support/test_env.h"

#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// A message handler runs in whichever thread logs, so the list is touched only under this lock.
QMutex log_mutex;
QStringList log_lines;

// Does not pass messages on to the handler it replaces: a line is in the list and nowhere else.
void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&log_mutex);
    log_lines.append(message);
}

// Matches part of a line, so callers can leave out what follows the text they look for. A match is
// not removed: one line can satisfy several checks in the same test.
bool has_log(const QString &text)
{
    QMutexLocker locker(&log_mutex);
    for (const QString &line : log_lines) {
        if (line.contains(text))
            return true;
    }
    return false;
}

// With the primary pair (the key and IV texts used as bytes), as the program writes.
bool encrypt_to(const QString &path, const QByteArray &plain)
{
    // folder() only makes up a name, so the directory has to be created before the tool can write
    // into it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The key and IV go over as hex digits: 32 bytes give 64 digits for AES-256, 16 bytes give 32
    // for the one-block IV.
    return kestrova_test::openssl_encrypt_to_file(
        plain, path, buildsettings::encrypt_key_text().left(32).toHex(),
        buildsettings::encrypt_iv_text().left(16).toHex());
}

// Without an output option the command writes the plain text to its standard output, which is
// returned. A failure gives an empty array, which cannot pass for a good result, since even an
// index without cameras holds {"cameras":[]}.
QByteArray openssl_decrypt(const QString &path)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"enc", "-d", "-aes-256-cbc", "-K",
                   QString::fromLatin1(buildsettings::encrypt_key_text().left(32).toHex()), "-iv",
                   QString::fromLatin1(buildsettings::encrypt_iv_text().left(16).toHex()), "-in",
                   path});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return QByteArray();
    return openssl.readAllStandardOutput();
}

// The position in this text is what the scrambling maps: A is 0, a is 26, 0 is 52 and 9 is 61.
const QString kOrdered =
    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");

// A test alphabet: the ordered one rotated by 7.
QString test_alphabet()
{
    // Position n holds the ordered character at (n + 7) modulo 62: A becomes H, and 3, at position
    // 55, wraps round to A.
    return kOrdered.mid(7) + kOrdered.left(7);
}

// The writer's side of the legacy scrambling: Base64, reversed, ordered -> legacy letters.
QString scramble(const QString &plain, const QString &alphabet)
{
    // For "id=7" the Base64 is aWQ9Nw==, reversed ==wN9QWa, and with the alphabet rotated by 7 the
    // result is ==3UGXdh.
    QString text = QString::fromLatin1(plain.toUtf8().toBase64());
    std::reverse(text.begin(), text.end());
    for (QChar &c : text) {
        const qsizetype at = kOrdered.indexOf(c);
        if (at >= 0)
            c = alphabet.at(at);
    }
    return text;
}

using Map = QHash<int, QString>;

} // namespace

// The temporary directory goes with the object, and all files written below it go too.
class TestZTFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;

    // Gives a new name at each call (f1, f2 and so on), so a test that puts several files together
    // must call it once and keep the result.
    QString folder() { return m_dir.filePath(QStringLiteral("f%1").arg(++m_serial)); }

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        Http_singleton::instance()->set_log_level(1);
        qInstallMessageHandler(capture);
        // A failure here makes QtTest skip the whole suite, so the tests can count on a writable
        // directory.
        QVERIFY(m_dir.isValid());
    }
    // QtTest calls this before each data row as well as each plain test. Without it the warning
    // from the "single with another id" row would still be in the list for the rows after it,
    // which expect none.
    void init()
    {
        QMutexLocker locker(&log_mutex);
        log_lines.clear();
    }

    void readsBothCameraFileShapes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<Map>("expected");
        QTest::addColumn<bool>("warned");
        // Of five entries three remain: the negative id and the empty name are dropped, and the
        // entry without an id is filed under 0.
        QTest::newRow("multi") << "index.ztnfo"
                               << QByteArray(R"({"cameras":[{"cam_id":1,"cam_name":"Hall"},)"
                                             R"({"cam_id":2,"cam_name":"Quai"},)"
                                             R"({"cam_id":-1,"cam_name":"x"},)"
                                             R"({"cam_id":4,"cam_name":""},)"
                                             R"({"cam_name":"Sans id"}]})")
                               << Map{{1, "Hall"}, {2, "Quai"}, {0, "Sans id"}} << false;
        QTest::newRow("single") << "3_20240315_120000.ztnfo"
                                << QByteArray(R"({"cam_id":3,"cam_name":"Entrée"})")
                                << Map{{3, "Entrée"}} << false;
        // The number before the underscore in the file name wins over the JSON. The name "Porte"
        // belongs to camera 3, so it is not used either: camera 7 gets a made-up name.
        QTest::newRow("single with another id")
            << "7_20240315_120000.ztnfo" << QByteArray(R"({"cam_id":3,"cam_name":"Porte"})")
            << Map{{7, "CAMERA 7"}} << true;
        QTest::newRow("single without name")
            << "3_x.ztnfo" << QByteArray(R"({"cam_id":3})") << Map{} << false;
        // This one decrypts well and fails only at the JSON step, unlike the damaged file in the
        // next test.
        QTest::newRow("not JSON") << "3_x.ztnfo" << QByteArray("cam_id=3") << Map{} << false;
    }
    void readsBothCameraFileShapes()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, json);
        QFETCH(Map, expected);
        QFETCH(bool, warned);
        const QString path = folder() + QLatin1Char('/') + name;
        QVERIFY(encrypt_to(path, json));
        QCOMPARE(ZTFile::check_and_parse_nfo_file(path, Map()), expected);
        // Compared with the column in both directions, so a warning where none is due fails too.
        QCOMPARE(has_log(QStringLiteral("[WARN] ZTFile :: check and parse nfo file :: different "
                                        "camid in nfo. Set NFO filename camid")),
                 warned);
    }

    void firstNameWinsAndBadFilesChangeNothing()
    {
        const QString dir = folder();
        QVERIFY(encrypt_to(dir + "/3_a.ztnfo", R"({"cam_id":3,"cam_name":"Premier"})"));
        QVERIFY(encrypt_to(dir + "/3_b.ztnfo", R"({"cam_id":3,"cam_name":"Second"})"));
        // The map passed in is the starting point: camera 9 comes from no file and must still be
        // there at the end.
        Map map = ZTFile::check_and_parse_nfo_file(dir + "/3_a.ztnfo", Map{{9, "Neuf"}});
        map = ZTFile::check_and_parse_nfo_file(dir + "/3_b.ztnfo", map);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(map, (Map{{3, "Premier"}, {9, "Neuf"}}));

        QFile damaged(dir + "/3_c.ztnfo");
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // AES-CBC output comes in whole 16-byte blocks. 100 is 6 * 16 + 4, so decryption fails on
        // the length, whatever the key.
        damaged.write(QByteArray(100, 'x'));
        damaged.close();
        QCOMPARE(ZTFile::check_and_parse_nfo_file(damaged.fileName(), map), map);
        QVERIFY(has_log(QStringLiteral("[ERROR] Encrypt :: Decrypt file :: decrypt failed")));
        QCOMPARE(ZTFile::check_and_parse_nfo_file(dir + "/none.ztnfo", map), map);
    }

    void hashesAFolderInTwoPasses()
    {
        const QString dir = folder();
        QVERIFY(encrypt_to(
            dir + "/index.ztnfo",
            R"({"cameras":[{"cam_id":1,"cam_name":"Un"},{"cam_id":2,"cam_name":"Deux"}]})"));
        QVERIFY(encrypt_to(dir + "/3_20240315_120000.ztnfo", R"({"cam_id":3,"cam_name":"Trois"})"));
        // Camera 3 has a file of its own in this folder but is missing here: once the index names
        // cameras, the other files add nothing.
        QCOMPARE(ZTFile::hash_cameras_list(dir, Map()), (Map{{1, "Un"}, {2, "Deux"}}));
        QVERIFY(has_log(QStringLiteral("[INFO] ZTFile :: hash cameras list :: ztnfo filename :: ") +
                        dir + "/index.ztnfo"));

        // An index that names nobody: the second pass reads every file.
        QVERIFY(encrypt_to(dir + "/index.ztnfo", R"({"cameras":[]})"));
        QVERIFY(encrypt_to(dir + "/1_20240315_110000.ztnfo", R"({"cam_id":1,"cam_name":"Un"})"));
        // "Trois" comes from the file written for the first half of the test; only the index was
        // replaced.
        QCOMPARE(ZTFile::hash_cameras_list(dir, Map()), (Map{{1, "Un"}, {3, "Trois"}}));
        QCOMPARE(ZTFile::hash_cameras_list(QString(), Map{{5, "x"}}), (Map{{5, "x"}}));
        QVERIFY(has_log(QStringLiteral("[ERROR] ZTFile :: hash cameras list :: root directory is "
                                       "empty")));
    }

    void writesTheIndexCompactly_data()
    {
        QTest::addColumn<Map>("map");
        QTest::newRow("cameras") << Map{{1, "Hall"}, {12, "Entrée"}, {3, "Quai \"B\""}};
        QTest::newRow("empty") << Map{};
    }
    void writesTheIndexCompactly()
    {
        QFETCH(Map, map);
        // Neither the numbered folder nor the dated one exists yet, so the writer has to create
        // both.
        const QString path = folder() + "/2024-03-15/index.ztnfo";
        ZTFile::create_ztnfo_index_file(path, map);
        // QHash keeps no sorted order, so the expected text is built by walking the same map. The
        // comparison holds as long as the writer walks it in that order too.
        QByteArray expected = "{\"cameras\":[";
        bool first = true;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            QString name = it.value();
            // Quotes are the only characters escaped here, which is enough for these rows: Quai
            // "B" becomes Quai \"B\". A row with a backslash or a control character would need
            // more.
            name.replace(QLatin1String("\""), QLatin1String("\\\""));
            expected += (first ? "" : ",") + QStringLiteral("{\"cam_id\":%1,\"cam_name\":\"%2\"}")
                                                 .arg(it.key())
                                                 .arg(name)
                                                 .toUtf8();
            first = false;
        }
        expected += "]}";
        QCOMPARE(openssl_decrypt(path), expected);
        QCOMPARE(ZTFile::check_and_parse_nfo_file(path, Map()), map);
        QVERIFY(
            has_log(QStringLiteral("[INFO] ZTFile :: create ztnfo index file :: path    ") + path));
        QVERIFY(has_log(QStringLiteral("[INFO] ZTFile :: create ztnfo index file :: value  {")));
    }

    void readsTagFiles_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("camId");
        QTest::addColumn<QString>("name");
        QTest::newRow("full") << QByteArray(
                                     R"({"tag_id":"t1","tag_datetime":"2024-03-15 12:00:00",)"
                                     R"("tag_cam_id":12,"tag_user_id":"u","tag_name":"Chute",)"
                                     R"("tag_created_at":"c","tag_description":"d",)"
                                     R"("file_encoded_at":"e"})")
                              << true << "12"
                              << "Chute";
        QTest::newRow("no camera") << QByteArray(R"({"tag_name":"x"})") << true << "-1"
                                   << "x";
        // A value of the wrong type counts as missing: the name is empty, not "5". An empty tags
        // array does not stop the tag from being read.
        QTest::newRow("number as name") << QByteArray(R"({"tag_name":5,"tags":[]})") << true << "-1"
                                        << "";
        QTest::newRow("tags array") << QByteArray(R"({"tags":[{"tag_name":"x"}]})") << false << ""
                                    << "";
    }
    void readsTagFiles()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, read);
        QFETCH(QString, camId);
        QFETCH(QString, name);
        const QString path = folder() + "/1_x.zttag";
        QVERIFY(encrypt_to(path, json));
        // The caller owns the returned tag; the smart pointer frees it on the early return as
        // well.
        std::unique_ptr<ZTTag> tag(ZTFile::read_tag_file(path));
        // The text is returned even for the row whose tag is refused, so this comes before the
        // early return.
        QCOMPARE(ZTFile::read_tag_file_text(path), QString::fromUtf8(json));
        QCOMPARE(bool(tag), read);
        if (!tag)
            return;
        QCOMPARE(tag->get_tag_cam_id(), camId);
        QCOMPARE(tag->get_tag_name(), name);
        // The tag is a C string; comparing it with a QByteArray compares the characters, not the
        // addresses.
        if (QTest::currentDataTag() == QByteArray("full")) {
            QCOMPARE(tag->get_tag_id(), QStringLiteral("t1"));
            QCOMPARE(tag->get_tag_datetime(), QStringLiteral("2024-03-15 12:00:00"));
            QCOMPARE(tag->get_tag_user_id(), QStringLiteral("u"));
            QCOMPARE(tag->get_tag_created_at(), QStringLiteral("c"));
            QCOMPARE(tag->get_tag_description(), QStringLiteral("d"));
            QCOMPARE(tag->get_file_encoded_at(), QStringLiteral("e"));
        }
        QCOMPARE(tag->get_marker_x(), 0);
        tag->set_marker_x(40);
        tag->set_marker_width(3);
        QCOMPARE(tag->get_marker_width(), 3);
    }

    void undecryptableTagIsNone()
    {
        const QString path = folder() + "/1_y.zttag";
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("plain text, not encrypted");
        file.close();
        QVERIFY(!ZTFile::read_tag_file(path));
        // Null, not just empty, is how a failed decryption differs from a file with no text.
        QVERIFY(ZTFile::read_tag_file_text(path).isNull());
    }

    void readsLegacyFilesWithTheBuildAlphabet()
    {
        const QString alphabet = test_alphabet();
        const QString path = folder() + "/legacy.ztnfo";
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The payload stands after the first underscore, and what follows a second one is ignored.
        // Standard Base64 has no underscore, so the payload cannot be cut short.
        file.write(("a_" + scramble("x=1|id=5|name=Portail nord|", alphabet) + "_z\n").toUtf8());
        file.write(("b_" + scramble("id=6|name=Entrée", alphabet) + "\n").toUtf8());
        file.write("no separator here\n");
        file.write(("c_" + scramble("id=7|label=x", alphabet) + "\n").toUtf8());
        // Camera 5 a second time: "Portail nord" from the first line has to stay.
        file.write(("d_" + scramble("id=5|name=Autre", alphabet) + "\n").toUtf8());
        file.close();

        buildsettings::set_legacy_camera_alphabet_for_tests(QString());
        QCOMPARE(ZTFile::parse_legacy_nfo_file(path, Map()), Map());
        QVERIFY(has_log(QStringLiteral("no legacy alphabet")));

        buildsettings::set_legacy_camera_alphabet_for_tests(alphabet);
        QCOMPARE(ZTFile::parse_legacy_nfo_file(path, Map()),
                 (Map{{5, "Portail nord"}, {6, "Entrée"}}));
        QCOMPARE(ZTFile::parse_legacy_nfo_file(folder() + "/none", Map{{1, "a"}}), (Map{{1, "a"}}));
        // Fill and Base64 signs are not letters or digits: they pass unchanged.
        QCOMPARE(ZTFile::descramble_legacy_payload(scramble("id=1|name=ab?>", alphabet), alphabet),
                 QStringLiteral("id=1|name=ab?>"));
        // Three letters cannot stand in for 62, so nothing is read. The setting stays in the
        // process afterwards, so a test added below must set its own alphabet.
        buildsettings::set_legacy_camera_alphabet_for_tests(QStringLiteral("ABC"));
        QCOMPARE(ZTFile::parse_legacy_nfo_file(path, Map()), Map());
    }
};

// Builds a QCoreApplication, so the suite needs no display.
QTEST_GUILESS_MAIN(TestZTFile)
#include "tst_ztfile.moc"
