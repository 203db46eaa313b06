// The download log read as text from an isolated home: entries, order, replacement, removal,
// damaged files, the truth of "is_downloading", and concurrent writers.

#include "downloads/ztdownload_log.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Derives the file name from the last part of the path, so "/d/a.ztvideo" is named "a.ztvideo". An
// empty path gives a record without a key, which the tests use to check that such records are
// skipped. Digest and day folders stay unset.
DownloadFileRecord record(const QString &path, const QString &archive = {})
{
    DownloadFileRecord r;
    r.set_register_path(path);
    r.set_file_name(QFileInfo(path).fileName());
    r.set_file_size(QStringLiteral("12"));
    r.set_file_url(QStringLiteral("http://127.0.0.1/f?key=abc"));
    r.set_archive_path(archive);
    return r;
}

// A file that is missing or cannot be opened gives an empty array, the same as an empty file. A
// test that has to tell the two apart asks QFile::exists instead.
QByteArray log_text()
{
    QFile file(ZTDownload_log::file_path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts raw bytes in place of the log, bypassing the log's own writer, so that a test can supply
// text the writer would not produce. The directory is made first because QFile creates files but
// no folders. The destructor closes the file, so the bytes are readable on return.
void write_log_text(const QByteArray &text)
{
    QDir().mkpath(ZTDownload_log::directory());
    QFile file(ZTDownload_log::file_path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

} // namespace

// Most tests write through one call and judge through another path: either downloading_files(),
// which leaves out finished entries, or the raw JSON text, which shows them too. Since init()
// removes the log, a test that needs earlier content has to write it itself.
class TestDownloadLog : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, so the home is isolated before any test asks for the log
    // path.
    void initTestCase() { kestrova_test::isolate_home(); }
    // QtTest calls this before each test and before each data row, so no row sees the log of the
    // row before it. The result of remove() is ignored because there may be no file yet.
    void init() { QFile::remove(ZTDownload_log::file_path()); }

    void listRoundTripsInKeyOrder();
    void keepsDigestAndDayFolders();
    void olderLogWithoutNewMembersStillReads();
    void addFileReplacesTheWholeEntry();
    void emptyRemovalTouchesNothing();
    void removesAndCounts();
    void finishedEntriesAreNotResumed();
    void unknownKeyLeavesTheFileUntouched();
    // QtTest pairs the two slots by the "_data" ending and runs the second once for every row the
    // first one adds. Renaming one without the other breaks the pair.
    void damagedFileReadsEmptyAndIsReplaced_data();
    void damagedFileReadsEmptyAndIsReplaced();
    void truthOfIsDownloading_data();
    void truthOfIsDownloading();
    void clearLeavesAnEmptyObject();
    void concurrentWritersLoseNothing();
};

void TestDownloadLog::listRoundTripsInKeyOrder()
{
    // The paths go in as c, a, b, so a list kept in insertion order would fail the first path
    // check below. The record with the empty path has no key and must be dropped: four go in,
    // three come out.
    ZTDownload_log::add_file_list({record("/d/c.ztvideo", "/d"), record("/d/a.ztvideo", "/d"),
                                   record(QString()), record("/d/b.ztvideo", "/d")});
    const QList<DownloadFileRecord> files = ZTDownload_log::downloading_files();
    QCOMPARE(files.size(), 3);
    QCOMPARE(files.at(0).register_path(), QStringLiteral("/d/a.ztvideo"));
    QCOMPARE(files.at(1).register_path(), QStringLiteral("/d/b.ztvideo"));
    QCOMPARE(files.at(2).register_path(), QStringLiteral("/d/c.ztvideo"));
    QCOMPARE(files.at(0).file_name(), QStringLiteral("a.ztvideo"));
    QCOMPARE(files.at(0).file_size(), QStringLiteral("12"));
    QCOMPARE(files.at(0).archive_path(), QStringLiteral("/d"));
    // Compact JSON, one object.
    QVERIFY(!log_text().contains('\n'));
    QVERIFY(QJsonDocument::fromJson(log_text()).isObject());
}

// The path with its two day folders is one flat key in the log, not a nested object. The closing
// check compares whole records through their own equality operator instead of picking out single
// members.
void TestDownloadLog::keepsDigestAndDayFolders()
{
    DownloadFileRecord r = record("/d/2024-05-03/101500/1.ztvideo", "/d");
    r.set_sha256(QStringLiteral("ab12"));
    r.set_date_folder(QStringLiteral("2024-05-03"));
    r.set_time_folder(QStringLiteral("101500"));
    ZTDownload_log::add_file_list({r});
    const QList<DownloadFileRecord> files = ZTDownload_log::downloading_files();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first(), r);
}

// The entry is written by hand with three members. Absent members must read as empty strings and
// must not cause the entry to be dropped. The flag has to be true here, or downloading_files()
// would leave the entry out.
void TestDownloadLog::olderLogWithoutNewMembersStillReads()
{
    write_log_text(R"({"/d/x":{"file_name":"x","file_size":"3","is_downloading":true}})");
    const QList<DownloadFileRecord> files = ZTDownload_log::downloading_files();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first().file_name(), QStringLiteral("x"));
    QVERIFY(files.first().sha256().isEmpty());
    QVERIFY(files.first().date_folder().isEmpty());
}

void TestDownloadLog::addFileReplacesTheWholeEntry()
{
    ZTDownload_log::add_file_list({record("/d/a", "/d")});
    // The second write to "/d/a" has an empty size and no archive path. If entries were merged,
    // "file_size" and "archive_path" from the first write would still be there.
    ZTDownload_log::add_file(QStringLiteral("a"), QString(), QStringLiteral("http://h/a"),
                             QStringLiteral("/d/a"));
    const QJsonObject entry =
        QJsonDocument::fromJson(log_text()).object().value(QStringLiteral("/d/a")).toObject();
    // QJsonObject returns its keys sorted, so the expected list has to be in alphabetical order.
    // It also shows that an empty size is left out of the entry and not stored as "".
    QCOMPARE(entry.keys(), QStringList({"file_name", "file_url", "is_downloading"}));
}

// An empty list must not lead to a write. Without a log, none may be created; with a damaged one,
// the bytes must stay, although a real write would replace them with a valid object.
void TestDownloadLog::emptyRemovalTouchesNothing()
{
    ZTDownload_log::remove_files({});
    QVERIFY(!QFile::exists(ZTDownload_log::file_path()));
    write_log_text("not json");
    ZTDownload_log::remove_files({});
    QCOMPARE(log_text(), QByteArray("not json"));
}

void TestDownloadLog::removesAndCounts()
{
    ZTDownload_log::add_file_list({record("/d/a"), record("/d/b"), record("/d/c")});
    // Of the three records one matches. "/d/zz" is not in the log and the last has no key; both
    // must be passed over without disturbing "/d/b" and "/d/c".
    ZTDownload_log::remove_files({record("/d/a"), record("/d/zz"), record(QString())});
    const QJsonObject log = QJsonDocument::fromJson(log_text()).object();
    QCOMPARE(log.keys(), QStringList({"/d/b", "/d/c"}));
}

void TestDownloadLog::finishedEntriesAreNotResumed()
{
    ZTDownload_log::add_file_list({record("/d/a"), record("/d/b")});
    ZTDownload_log::set_downloading(QStringLiteral("/d/a"), false);
    const QList<DownloadFileRecord> files = ZTDownload_log::downloading_files();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first().register_path(), QStringLiteral("/d/b"));
    // The entry stays, marked done, with its other values.
    const QJsonObject a =
        QJsonDocument::fromJson(log_text()).object().value(QStringLiteral("/d/a")).toObject();
    // Comparing with a QJsonValue checks the type as well: the flag must be stored as the JSON
    // boolean false, not as 0 or the string "false".
    QCOMPARE(a.value(QStringLiteral("is_downloading")), QJsonValue(false));
    QCOMPARE(a.value(QStringLiteral("file_size")).toString(), QStringLiteral("12"));
}

void TestDownloadLog::unknownKeyLeavesTheFileUntouched()
{
    ZTDownload_log::add_file_list({record("/d/a")});
    const QByteArray before = log_text();
    const QDateTime stamp = QFileInfo(ZTDownload_log::file_path()).lastModified();
    ZTDownload_log::set_downloading(QStringLiteral("/d/none"), false);
    QCOMPARE(log_text(), before);
    // A rewrite with identical content would pass the byte comparison above. The modification time
    // can reveal it, as far as the file system's time resolution allows.
    QCOMPARE(QFileInfo(ZTDownload_log::file_path()).lastModified(), stamp);
}

// Three kinds of damage: valid JSON whose root is not an object, JSON cut off inside a word, and
// bytes that are not JSON at all.
void TestDownloadLog::damagedFileReadsEmptyAndIsReplaced_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("array") << QByteArray(R"([{"a":1}])");
    QTest::newRow("truncated") << QByteArray(R"({"/d/a":{"is_downloading":tr)");
    // The length is given because the literal starts with a zero byte; measured as a C string it
    // would be empty.
    QTest::newRow("binary") << QByteArray("\x00\x01\x02", 3);
}

void TestDownloadLog::damagedFileReadsEmptyAndIsReplaced()
{
    QFETCH(QByteArray, text);
    write_log_text(text);
    QCOMPARE(ZTDownload_log::downloading_files().size(), 0);
    // Adding to a damaged log starts from an empty object, so the new key must be the sole one
    // afterwards.
    ZTDownload_log::add_file_list({record("/d/a")});
    QCOMPARE(QJsonDocument::fromJson(log_text()).object().keys(), QStringList({"/d/a"}));
}

// The values are pieces of JSON source, so a string row carries its own quotes. The rows fix the
// rule: true, a number other than 0, "TRUE" and "1" count as downloading, while "yes", 0, null and
// an array do not.
void TestDownloadLog::truthOfIsDownloading_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("resumed");
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("TRUE string") << QByteArray("\"TRUE\"") << true;
    QTest::newRow("1 string") << QByteArray("\"1\"") << true;
    QTest::newRow("yes string") << QByteArray("\"yes\"") << false;
    QTest::newRow("number 2") << QByteArray("2") << true;
    QTest::newRow("number 0") << QByteArray("0") << false;
    QTest::newRow("null") << QByteArray("null") << false;
    QTest::newRow("array") << QByteArray("[1]") << false;
    QTest::newRow("missing") << QByteArray() << false;
}

void TestDownloadLog::truthOfIsDownloading()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, resumed);
    // An empty value leaves out the whole member, which makes the "missing" row. The value 2 gives
    // {"/d/a":{"file_name":"a","is_downloading":2}}.
    const QByteArray member = value.isEmpty() ? QByteArray() : ",\"is_downloading\":" + value;
    write_log_text("{\"/d/a\":{\"file_name\":\"a\"" + member + "}}");
    QCOMPARE(ZTDownload_log::downloading_files().size(), resumed ? 1 : 0);
}

void TestDownloadLog::clearLeavesAnEmptyObject()
{
    ZTDownload_log::add_file_list({record("/d/a"), record("/d/b")});
    ZTDownload_log::clear();
    // Clearing keeps the file and leaves two bytes in it, a valid log without entries.
    QCOMPARE(log_text(), QByteArray("{}"));
}

// Every addition has to keep what the file already holds. If two writers read the same state, the
// later write would drop the other's key and the final count would fall below 8 * 25 = 200.
void TestDownloadLog::concurrentWritersLoseNothing()
{
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable is captured by value because it changes while the threads already
        // started are still running.
        threads.emplace_back(QThread::create([t] {
            for (int i = 0; i < kEach; ++i) {
                // Thread 3 at step 7 writes "/d/3_007". With the thread number in the key no two
                // threads share an entry, so a lower count can only mean a lost one.
                const QString key = QStringLiteral("/d/%1_%2").arg(t).arg(i, 3, 10, QLatin1Char('0'));
                // Odd steps use the single call and even steps the list call, so both ways of
                // adding compete for the same file.
                if (i % 2)
                    ZTDownload_log::add_file(QStringLiteral("f"), QStringLiteral("1"), QString(),
                                             key);
                else
                    ZTDownload_log::add_file_list({record(key)});
                ZTDownload_log::set_downloading(key, true);
            }
        }));
        threads.back()->start();
    }
    // The count below is meaningful only after the last writer has ended, so every thread is
    // joined first.
    for (auto &thread : threads)
        QVERIFY(thread->wait(30000));
    QCOMPARE(ZTDownload_log::downloading_files().size(), kThreads * kEach);
}

// The Q_OBJECT class is defined in a source file, so the output of moc for it has to be included
// after the class; without it the program does not link.
QTEST_MAIN(TestDownloadLog)
#include "tst_downloadlog.moc"
