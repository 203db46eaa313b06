/*
 * Checks the JSON helpers outside the overlay messages: plain value lookup, object parsing, arrays
 * read from encrypted files, and the replies that list downloads, status and recorded files. Rows
 * supply JSON text, and the results are compared as strings, records or a filled Raw_video_files.
 * Values of the wrong type are expected to become empty strings, not errors. Many tests also
 * compare the captured log, which init empties before every run.
 */
#include "core/encrypt.h"
#include "core/jsonparser.h"
#include "core/raw_video_files.h"
#include "tests/core/tst_json_log.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using json_test::take_lines;

namespace {

QJsonObject object_from(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Writes a file for get_json_array to decrypt. The explicit length keeps the text from being cut
// at a zero byte. The return type has to be void, because a failing QVERIFY returns without a
// value.
void write_encrypted(const QString &path, const QByteArray &plain)
{
    QVERIFY(Encrypt().encrypt_to_file(std::string(plain.constData(), size_t(plain.size())),
                                      path.toLocal8Bit().constData()) >= 0);
}

} // namespace

class TestJsonToolbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void getValueReadsOnlyStrings_data();
    void getValueReadsOnlyStrings();
    void constructorKeepsOnlyTopLevelObjects_data();
    void constructorKeepsOnlyTopLevelObjects();
    void parseObjectReportsParseErrors_data();
    void parseObjectReportsParseErrors();
    void getJsonArrayReadsEncryptedFiles_data();
    void getJsonArrayReadsEncryptedFiles();

    void downloadCountsAreReadAsStrings_data();
    void downloadCountsAreReadAsStrings();
    void tarFilesGetNumberedDuplicateNames_data();
    void tarFilesGetNumberedDuplicateNames();
    void plainFilesKeepTheirNames();
    void fileRecordsTakeTheirKeys();
    void statusReplyFillsHolder();
    void fileListReplyAppendsNames();

private:
    // Shared by the file rows and deleted from disk together with the test object.
    QTemporaryDir m_dir;
};

void TestJsonToolbox::initTestCase()
{
    kestrova_test::isolate_home();
    json_test::start_capture();
    QVERIFY(m_dir.isValid());
}

void TestJsonToolbox::init()
{
    take_lines();
}

void TestJsonToolbox::getValueReadsOnlyStrings_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    QTest::newRow("string") << QByteArray(R"({"k":"abc"})") << QStringLiteral("abc");
    QTest::newRow("number") << QByteArray(R"({"k":12})") << QString();
    QTest::newRow("boolean") << QByteArray(R"({"k":true})") << QString();
    QTest::newRow("object") << QByteArray(R"({"k":{"a":"b"}})") << QString();
    QTest::newRow("null") << QByteArray(R"({"k":null})") << QString();
    // Keys are matched with their case, so K does not answer for k.
    QTest::newRow("missing") << QByteArray(R"({"K":"abc"})") << QString();
}

void TestJsonToolbox::getValueReadsOnlyStrings()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    // Covers both ways in: the object parsed by the constructor, and one the caller passes to
    // get_value.
    const JSONparser from_text(QString::fromUtf8(json));
    QCOMPARE(from_text.get_value(QStringLiteral("k")), expected);
    const JSONparser plain;
    QCOMPARE(plain.get_value(object_from(json), QStringLiteral("k")), expected);
    QVERIFY(take_lines().isEmpty());
}

// An array or broken text must leave the parser without values, and without a log line either.
void TestJsonToolbox::constructorKeepsOnlyTopLevelObjects_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("object") << QStringLiteral(R"({"k":"v"})") << QStringLiteral("v");
    QTest::newRow("array") << QStringLiteral(R"([{"k":"v"}])") << QString();
    QTest::newRow("invalid") << QStringLiteral(R"({"k":"v")") << QString();
    QTest::newRow("utf8") << QStringLiteral(R"({"k":"été"})") << QStringLiteral("été");
}

void TestJsonToolbox::constructorKeepsOnlyTopLevelObjects()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(JSONparser(text).get_value(QStringLiteral("k")), expected);
    QVERIFY(take_lines().isEmpty());
}

void TestJsonToolbox::parseObjectReportsParseErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("keys");
    QTest::addColumn<bool>("parse_error");
    QTest::newRow("invalid") << QStringLiteral("{\"a\":") << 0 << true;
    QTest::newRow("empty object") << QStringLiteral("{}") << 0 << false;
    // An array is valid JSON, so there is no parse error, yet there are no keys to return.
    QTest::newRow("array") << QStringLiteral("[1,2]") << 0 << false;
    QTest::newRow("object") << QStringLiteral(R"({"a":1,"b":"x"})") << 2 << false;
}

void TestJsonToolbox::parseObjectReportsParseErrors()
{
    QFETCH(QString, text);
    QFETCH(int, keys);
    QFETCH(bool, parse_error);
    const JSONparser parser;
    QJsonParseError error;
    // Starts as an error so that a parser which never writes to the struct fails in the rows that
    // expect none.
    error.error = QJsonParseError::IllegalValue;
    QCOMPARE(parser.parse_object(text, &error).size(), keys);
    QCOMPARE(error.error != QJsonParseError::NoError, parse_error);
    QCOMPARE(parser.parse_object(text).size(), keys);
    QVERIFY(take_lines().isEmpty());
}

// Each failure ends in an empty array, but only the empty file makes JSONparser log an error. A
// missing file and content that is not an array stay silent.
void TestJsonToolbox::getJsonArrayReadsEncryptedFiles_data()
{
    QTest::addColumn<QString>("content"); // "missing", "empty", or plain text to encrypt
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("logs_read_error");
    QTest::newRow("missing file") << QStringLiteral("missing") << QByteArray("[]") << false;
    QTest::newRow("empty file") << QStringLiteral("empty") << QByteArray("[]") << true;
    QTest::newRow("object") << QStringLiteral("{}") << QByteArray("[]") << false;
    QTest::newRow("not json") << QStringLiteral("[1,") << QByteArray("[]") << false;
    QTest::newRow("array") << QStringLiteral(R"([{"a":"b"},2])") << QByteArray(R"([{"a":"b"},2])")
                           << false;
}

void TestJsonToolbox::getJsonArrayReadsEncryptedFiles()
{
    QFETCH(QString, content);
    QFETCH(QByteArray, expected);
    QFETCH(bool, logs_read_error);
    // Each row gets its own file, such as array-missing_file.json, so a file written for one row
    // cannot turn up in another.
    const QString path = m_dir.filePath(
        QStringLiteral("array-%1.json").arg(QTest::currentDataTag()).replace(' ', '_'));
    if (content == QLatin1String("empty")) {
        // Opening for writing creates a file of zero bytes, and the QFile closes it when this
        // block ends, before the parser reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (content != QLatin1String("missing")) {
        write_encrypted(path, content.toUtf8());
    }
    // Drops whatever the encryption logged, so only the read below is judged.
    take_lines();

    const QJsonArray array = JSONparser().get_json_array(path);
    QCOMPARE(QJsonDocument(array).toJson(QJsonDocument::Compact), expected);
    const QStringList errors =
        json_test::lines_starting(take_lines(), QStringLiteral("[ERROR] JSONparser"));
    if (logs_read_error) {
        QCOMPARE(
            errors,
            QStringList{QStringLiteral(
                            "[ERROR] JSONparser :: get json array :: faild to openfile READ :: ") +
                        path});
    } else {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    }
}

// Counts are handled as text: the string 3 is returned as it is, while the number 3 gives an empty
// string.
void TestJsonToolbox::downloadCountsAreReadAsStrings_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("nbfiles");
    QTest::addColumn<QString>("datasize");
    QTest::newRow("strings") << QByteArray(
                                    R"({"ztdownload_nbfiles":"3","ztdownload_datasize":"120"})")
                             << QStringLiteral("3") << QStringLiteral("120");
    QTest::newRow("numbers") << QByteArray(R"({"ztdownload_nbfiles":3,"ztdownload_datasize":120})")
                             << QString() << QString();
    QTest::newRow("missing") << QByteArray("{}") << QString() << QString();
}

void TestJsonToolbox::downloadCountsAreReadAsStrings()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, nbfiles);
    QFETCH(QString, datasize);
    const JSONparser parser;
    QCOMPARE(parser.get_download_nbfiles(object_from(json)), nbfiles);
    QCOMPARE(parser.get_download_datasize(object_from(json)), datasize);
}

// Duplicates are found by the part before the last dot, whatever the extension, so a.avi after
// a.mp4 becomes a_1.avi. The first holder keeps its name.
void TestJsonToolbox::tarFilesGetNumberedDuplicateNames_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("three equal") << QStringList{"a.mp4", "a.mp4", "a.mp4"}
                                 << QStringList{"a.mp4", "a_1.mp4", "a_2.mp4"};
    QTest::newRow("other extension")
        << QStringList{"a.mp4", "a.avi"} << QStringList{"a.mp4", "a_1.avi"};
    QTest::newRow("no extension") << QStringList{"clip", "clip"} << QStringList{"clip", "clip_1"};
    QTest::newRow("last dot splits")
        << QStringList{"x.tar.gz", "x.tar.zip"} << QStringList{"x.tar.gz", "x.tar_1.zip"};
    // A new name skips the names other entries have, wherever they stand in the list.
    QTest::newRow("suffix held by a later entry")
        << QStringList{"a.mp4", "a.mp4", "a_1.mp4"} << QStringList{"a.mp4", "a_2.mp4", "a_1.mp4"};
    QTest::newRow("suffix held by an earlier entry")
        << QStringList{"a_1.mp4", "a.mp4", "a.mp4"} << QStringList{"a_1.mp4", "a.mp4", "a_2.mp4"};
    // The second entry cannot take _1 or _2, since later entries hold them, so it gets _3.
    QTest::newRow("recordings")
        << QStringList{"1_20240503_101500.ztvideo", "1_20240503_101500.ztvideo",
                       "1_20240503_101500_1.ztvideo", "1_20240503_101500_2.ztvideo"}
        << QStringList{"1_20240503_101500.ztvideo", "1_20240503_101500_3.ztvideo",
                       "1_20240503_101500_1.ztvideo", "1_20240503_101500_2.ztvideo"};
    QTest::newRow("case matters") << QStringList{"A.mp4", "a.mp4"} << QStringList{"A.mp4", "a.mp4"};
    // The %2 must come through unchanged; it would be replaced if the name served as a pattern for
    // arg.
    QTest::newRow("percent in name")
        << QStringList{"%2.mp4", "%2.mp4"} << QStringList{"%2.mp4", "%2_1.mp4"};
}

void TestJsonToolbox::tarFilesGetNumberedDuplicateNames()
{
    QFETCH(QStringList, ids);
    QFETCH(QStringList, expected);
    QJsonArray files;
    for (const QString &id : ids)
        files.append(QJsonObject{{"file_id", id}});
    const QList<DownloadFileRecord> records =
        JSONparser().parse_download_tar_files(QJsonObject{{"ztdownload_tar_files", files}});

    QStringList names;
    QStringList expected_lines;
    for (qsizetype i = 0; i < records.size(); ++i) {
        names.append(records.at(i).file_name());
        // A name that differs from its id was changed, and each change must log one line, in list
        // order. The text must match exactly, including the space inside [INFO ].
        if (expected.at(i) != ids.at(i)) {
            expected_lines.append(
                QStringLiteral("[INFO ]JSONparser :: ztdownload file parse :: doublon détecté, "
                               "renommage en :: ") +
                expected.at(i));
        }
    }
    QCOMPARE(names, expected);
    QCOMPARE(take_lines(), expected_lines);
}

// Numbering applies to the tar list only, so equal names in ztdownload_files stay equal. The lists
// are read apart: an empty tar list does not pick up the plain files.
void TestJsonToolbox::plainFilesKeepTheirNames()
{
    const QJsonObject reply = object_from(
        R"({"ztdownload_files":[{"file_id":"a.mp4"},{"file_id":"a.mp4"}],
            "ztdownload_tar_files":[]})");
    const JSONparser parser;
    const QList<DownloadFileRecord> records = parser.parse_download_files(reply);
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0).file_name(), QStringLiteral("a.mp4"));
    QCOMPARE(records.at(1).file_name(), QStringLiteral("a.mp4"));
    QVERIFY(parser.parse_download_tar_files(reply).isEmpty());
    QVERIFY(take_lines().isEmpty());
}

void TestJsonToolbox::fileRecordsTakeTheirKeys()
{
    const QJsonObject reply = object_from(R"({"ztdownload_tar_files":[
        {"file_id":"d.ztvideo","file_size":"42","download_uri":"/dl?f=1","sha256":"ab12"},
        {"file_id":7,"file_size":42,"download_uri":null,"sha256":["x"]},
        "not an object"]})");
    const QList<DownloadFileRecord> records = JSONparser().parse_download_tar_files(reply);
    // Even the plain string gives a record, so records line up with the reply's entries by index.
    QCOMPARE(records.size(), 3);

    DownloadFileRecord full;
    full.set_file_name(QStringLiteral("d.ztvideo"));
    full.set_file_size(QStringLiteral("42"));
    full.set_file_url(QStringLiteral("/dl?f=1"));
    full.set_sha256(QStringLiteral("ab12"));
    QCOMPARE(records.at(0), full);
    // Wrong types and non-objects give records with empty fields (the two empty ids count as
    // one base name, so the second is numbered).
    QCOMPARE(records.at(1).file_size(), QString());
    QCOMPARE(records.at(1).file_url(), QString());
    QCOMPARE(records.at(1).sha256(), QString());
    QCOMPARE(records.at(2).file_name(), QStringLiteral("_1"));
    QVERIFY(records.at(2).register_path().isEmpty());
}

void TestJsonToolbox::statusReplyFillsHolder()
{
    const QJsonObject reply = object_from(R"({"status":"ok","system_id":"NVR-7","video_data":[
        {"day":"2024-01-02","size":"100"},
        {"day":"2024-01-03","size":250},
        {"day":"2024-01-02","size":"300"},
        "junk"]})");
    Raw_video_files holder;
    // The parser fills the caller's holder and returns the same pointer, so the holder can live on
    // the stack.
    QCOMPARE(JSONparser().parse_status(reply, &holder), &holder);
    QCOMPARE(holder.status(), QStringLiteral("ok"));
    QCOMPARE(holder.system_id(), QStringLiteral("NVR-7"));
    // The days form a map, so the later 2024-01-02 replaces 100 with 300. The numeric size 250 is
    // read as empty text, and the junk entry adds an empty key.
    const QMap<QString, QString> expected{{"", ""}, {"2024-01-02", "300"}, {"2024-01-03", ""}};
    QCOMPARE(holder.days(), expected);
    QCOMPARE(take_lines(), (QStringList{QStringLiteral("JSONparser :: status + ok"),
                                        QStringLiteral("JSONparser :: system_id + NVR-7")}));
    // Without a holder the result is null. This runs after the log comparison, so anything it logs
    // does not count there.
    QCOMPARE(JSONparser().parse_status(reply, nullptr), nullptr);
}

void TestJsonToolbox::fileListReplyAppendsNames()
{
    Raw_video_files holder;
    holder.add_file(QStringLiteral("earlier"));
    const JSONparser parser;
    QCOMPARE(parser.parse_files(object_from(R"({"files":["b.ztvideo",3,"a.ztvideo"]})"), &holder),
             &holder);
    // Names go behind those already held and keep the reply's order, unsorted. The number 3
    // becomes an empty name and still takes its place.
    QCOMPARE(holder.files(), (QStringList{"earlier", "b.ztvideo", "", "a.ztvideo"}));
    // Here files is a string, not an array, so nothing is added and the four names remain.
    QCOMPARE(parser.parse_files(object_from(R"({"files":"x"})"), &holder)->files().size(), 4);
    QCOMPARE(parser.parse_files(QJsonObject(), nullptr), nullptr);
}

// A QCoreApplication is enough here, as nothing draws. The moc include must stay below the class
// it was generated from.
QTEST_GUILESS_MAIN(TestJsonToolbox)
#include "tst_json_toolbox.moc"
