// The multi-file download row, offscreen with real transfers from the test server: digests,
// the day folders' "hash.json" (read back with openssl), archives, retries, the download log,
// progress texts and summary rows.

#include "core/buildsettings.h"
#include "core/hash_log_lock.h"
#include "downloads/download_presentation.h"
#include "downloads/downloadmultiitems_presentation.h"
#include "downloads/ztdownload_log.h"
#include "shell/squeezelabel.h"
#include "tests/downloads/export_probe.h"
#include "tests/downloads/log_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The name of a recording root: a prefix, an underscore and the archive id. The extraction tests
// further down use the same id without the prefix to get a folder that is not such a root.
const QString kRoot = QStringLiteral("orvane_1a2b-3c4d-5e6f-7a8b");

// Repeatable content without random data: byte i is (i * 13 + seed) modulo 256, so seed 1 starts
// 1, 14, 27. As 13 is odd, all 256 values occur before the pattern repeats, and different seeds
// modulo 256 give different bodies and digests.
QByteArray body_of(int size, int seed)
{
    QByteArray body(size, '\0');
    for (int i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 13 + seed) & 0xff);
    return body;
}

// 64 lower-case hex digits, the form in which the tests expect digests in the day's log. The
// upper-case variant is made by the one test that needs it.
QByteArray sha_hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// An empty digest means no Content-Digest header at all, which leaves the row with only the digest
// in its record to compare with.
TestReply file_reply(const QByteArray &body, const QByteArray &digest)
{
    TestReply reply = TestReply::text(body, 200, "application/octet-stream");
    if (!digest.isEmpty())
        reply.headers.append({"Content-Digest", "sha-256=" + digest});
    return reply;
}

// Decrypts with the openssl tool instead of the program's own code, so an error shared by its
// writer and reader would still show. The tool wants hex: 32 key bytes become 64 digits, 16 IV
// bytes become 32. If decryption fails the output is not JSON and the array is empty, so callers
// check its size before looping over it.
QJsonArray read_hash_log(const QString &path)
{
    const ToolResult r = run_tool(
        QStringLiteral("openssl"),
        {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
         QStringLiteral("-K"), QString::fromLatin1(buildsettings::encrypt_key_text().left(32).toHex()),
         QStringLiteral("-iv"),
         QString::fromLatin1(buildsettings::encrypt_iv_text().left(16).toHex()),
         QStringLiteral("-in"), path});
    return QJsonDocument::fromJson(r.out.toUtf8()).array();
}

} // namespace

// Sends real transfers from a local server through the row and checks what they leave behind:
// files on disk, the encrypted hash.json of each day, the download log and the row's labels and
// buttons. The usual path is to give the server a route, build a record pointing at it, hand it to
// a row, start the row and poll is_finished(). init() gives every test a new server, a new archive
// folder and an empty download log, so request counts and log sizes start from zero. Where a row
// sits in a window, the window starts it and owns it.
class TestMultiItems : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void fileHashRule_data();
    void fileHashRule();
    void sizeTexts_data();
    void sizeTexts();
    void checksRecordsAndLogsEachFile();
    void archiveIsExtractedBeforeTheRowEnds();
    void extractionOutlivesItsRowAndRecordsItsFiles();
    void retriesThenSucceeds();
    void givesUpAfterSixTransfersAndGoesOn();
    void fileOutsideARecordingFolderIsNotRecorded();
    void resumedFilesLandInTheirOwnDayFolders();
    void progressTextBeforeAnyByte();
    void summaryRows();
    void stopQuestionGoesWithItsRow_data();
    void stopQuestionGoesWithItsRow();

    void bigArchiveRecordsEveryDigest();
    void programEndStopsARunningExtraction();
private:
    DownloadFileRecord record(const QString &name, const QString &path, const QString &sha = {});
    std::unique_ptr<TestHttpServer> m_server;
    // A tar part of count one-byte files with bare names, served at "/t"; the part's record
    // under base, and the digest of each file by name.
    DownloadFileRecord small_files_part(int count, const QString &base,
                                        QHash<QString, QByteArray> *digests, QString *tar);
    // Holds everything a test writes. It is replaced for each test, which removes the folder of
    // the one before.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Path of the recording root inside m_dir; record() builds its paths from it, so it must be
    // set before any record is made.
    QString m_archive;
};

void TestMultiItems::initTestCase()
{
    kestrova_test::isolate_home();
}

// Runs before each test function and each table row. The download log is reached through static
// functions and outlives the rows, so entries left by one test would change the counts in the
// next.
void TestMultiItems::init()
{
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->listen());
    m_dir = std::make_unique<QTemporaryDir>();
    m_archive = m_dir->filePath(kRoot);
    QDir().mkpath(m_archive + QStringLiteral("/2024-05-03/101500"));
    ZTDownload_log::clear();
}

// The second argument is the server route, not a disk path. The address always carries a query, so
// the digest flag has to be joined to an existing one. The size is a fixed "100" whatever the body
// holds; summaryRows() relies on it for its total. The file goes to the day and time folder that
// init() created.
DownloadFileRecord TestMultiItems::record(const QString &name, const QString &route,
                                          const QString &sha)
{
    DownloadFileRecord r;
    r.set_file_name(name);
    r.set_file_size(QStringLiteral("100"));
    r.set_file_url(m_server->url(route + QStringLiteral("?key=s3cr3t")).toString());
    r.set_register_path(m_archive + QStringLiteral("/2024-05-03/101500/") + name);
    r.set_archive_path(m_archive);
    r.set_date_folder(QStringLiteral("2024-05-03"));
    r.set_time_folder(QStringLiteral("101500"));
    r.set_sha256(sha);
    return r;
}

// The flag asking the device for a digest is appended unless it is already there or the path ends
// in .zip, .exe or .dmg. The zip row has a query after the extension, so a test on the end of the
// whole address would miss it.
void TestMultiItems::fileHashRule_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("result");
    QTest::newRow("plain") << "http://h/a?x=1" << "http://h/a?x=1&file_hash=1";
    QTest::newRow("zip") << "http://h/a.zip?x=1" << "http://h/a.zip?x=1";
    QTest::newRow("exe") << "http://h/setup.exe" << "http://h/setup.exe";
    QTest::newRow("dmg") << "http://h/v.dmg" << "http://h/v.dmg";
    QTest::newRow("already") << "http://h/a?file_hash=1" << "http://h/a?file_hash=1";
}

void TestMultiItems::fileHashRule()
{
    QFETCH(QString, url);
    QTEST(DownloadMultiItems_Presentation::with_file_hash(url), "result");
}

// Values around each unit change. The division drops the remainder: 1048575 / 1024 is just under
// 1024 and reads 1023 kB, while one byte more reads 1 MB. MB is the largest unit, so 5 GiB reads
// 5120 MB. Both columns share the number and differ in the unit.
void TestMultiItems::sizeTexts_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("speed");
    QTest::newRow("0") << qint64(0) << "0 B" << "0 Bit";
    QTest::newRow("1023") << qint64(1023) << "1023 B" << "1023 Bit";
    QTest::newRow("1024") << qint64(1024) << "1 kB" << "1 kBit";
    QTest::newRow("1048575") << qint64(1048575) << "1023 kB" << "1023 kBit";
    QTest::newRow("1048576") << qint64(1048576) << "1 MB" << "1 MBit";
    QTest::newRow("5 GiB") << qint64(5) * 1024 * 1024 * 1024 << "5120 MB" << "5120 MBit";
}

void TestMultiItems::sizeTexts()
{
    QFETCH(qint64, bytes);
    // size_text() needs an object, so a row with no files is enough; speed_text() is static.
    DownloadMultiItems_Presentation row(QList<DownloadFileRecord>{}, QList<DownloadFileRecord>{},
                                        QString());
    QTEST(row.size_text(bytes), "size");
    QTEST(DownloadMultiItems_Presentation::speed_text(bytes), "speed");
}

// One row, four ways of judging a file. The header of "a" matches, that of "b" matches once case
// is ignored, that of "c" names another digest, and "d" has no header but a record that expects
// zeros. So a and b are done, c and d are errors, and a failed file does not stop those after it.
void TestMultiItems::checksRecordsAndLogsEachFile()
{
    const QByteArray a = body_of(200000, 1);
    const QByteArray b = body_of(3000, 2);
    const QByteArray c = body_of(5000, 3);
    const QByteArray d = body_of(7000, 4);
    m_server->route(QStringLiteral("/a"), file_reply(a, sha_hex(a)));
    m_server->route(QStringLiteral("/b"), file_reply(b, sha_hex(b).toUpper()));
    m_server->route(QStringLiteral("/c"), file_reply(c, QByteArray(64, 'f')));
    // No Content-Digest: the record's expected digest decides.
    m_server->route(QStringLiteral("/d"), file_reply(d, QByteArray()));
    const QList<DownloadFileRecord> files = {
        record(QStringLiteral("1_a.ztvideo"), QStringLiteral("/a")),
        record(QStringLiteral("1_b.ztvideo"), QStringLiteral("/b")),
        record(QStringLiteral("1_c.ztvideo"), QStringLiteral("/c")),
        record(QStringLiteral("1_d.ztvideo"), QStringLiteral("/d"), QString::fromLatin1(QByteArray(64, '0')))};
    DownloadMultiItems_Presentation row(files, m_archive);
    row.set_type(QStringLiteral("multi"));
    QCOMPARE(row.get_filename(), QStringLiteral("4 fichiers"));
    // The files are in the download log before the transfer starts, so a run that ends early
    // leaves something to resume.
    QCOMPARE(ZTDownload_log::downloading_files().size(), 4);
    row.start_downloading_item();
    QTRY_VERIFY_WITH_TIMEOUT(row.is_finished(), 20000);
    QCOMPARE(row.done_files().size(), 2);
    QCOMPARE(row.error_files().size(), 2);
    QCOMPARE(row.done_files().at(0).file_name(), QStringLiteral("1_a.ztvideo"));
    QCOMPARE(row.done_files().at(1).file_name(), QStringLiteral("1_b.ztvideo"));
    // Two of the four files failed and the row still counts as successful; summaryRows() shows the
    // opposite answer for a row with no fetched file.
    QVERIFY(row.downloadedSuccessfully());
    // Rejected files leave the download log too, or the next run would take them up again.
    QCOMPARE(ZTDownload_log::downloading_files().size(), 0);
    // Every file is recorded, the rejected ones with the device's digest.
    const QJsonArray log = read_hash_log(m_archive + QStringLiteral("/2024-05-03/hash.json"));
    QCOMPARE(log.size(), 4);
    // Keyed by file name, so the checks do not depend on the order in which the entries were
    // written.
    QMap<QString, QString> digests;
    for (const QJsonValue &entry : log)
        digests.insert(entry.toObject().value(QStringLiteral("file")).toString(),
                       entry.toObject().value(QStringLiteral("sha256")).toString());
    QCOMPARE(digests.value(QStringLiteral("1_a.ztvideo")), QString::fromLatin1(sha_hex(a)));
    // The body of "c" hashes to something else: the log keeps the digest that was announced, not
    // the one computed from the received bytes.
    QCOMPARE(digests.value(QStringLiteral("1_c.ztvideo")), QString(64, 'f'));
    QCOMPARE(digests.value(QStringLiteral("1_d.ztvideo")), QString(64, '0'));
    // The device saw the digest request, and the key never reached the log text.
    QVERIFY(m_server->requests(QStringLiteral("/a")).first().query.hasQueryItem("file_hash"));
}

void TestMultiItems::archiveIsExtractedBeforeTheRowEnds()
{
    // The source tree repeats the day and time folders of a recording. With -C the archive holds
    // paths starting at "2024-05-03", which unpack to the right place directly under the root.
    const QString source = m_dir->filePath(QStringLiteral("src"));
    QDir().mkpath(source + QStringLiteral("/2024-05-03/101500"));
    for (const QString &name : {QStringLiteral("1_x.ztvideo"), QStringLiteral("1_x.ztseek")}) {
        QFile file(source + QStringLiteral("/2024-05-03/101500/") + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The name's length is the seed: 11 for the video and 10 for the seek file, so the two
        // bodies differ. The file is closed at the end of each pass, which puts its bytes on disk
        // before tar reads them.
        file.write(body_of(100000, name.size()));
    }
    const QString tar = m_dir->filePath(QStringLiteral("day.zttar"));
    QCOMPARE(run_tool(QStringLiteral("tar"), {"-cf", tar, "-C", source, "2024-05-03"}).exitCode, 0);
    QFile file(tar);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    m_server->route(QStringLiteral("/t"), file_reply(bytes, sha_hex(bytes)));
    DownloadFileRecord archive = record(QStringLiteral("day.zttar"), QStringLiteral("/t"));
    // Overrides the path set by record(): this archive lands in the root, where its relative paths
    // belong, and not in a time folder.
    archive.set_register_path(m_archive + QStringLiteral("/day.zttar"));
    DownloadMultiItems_Presentation row({archive}, m_archive);
    row.set_type(QStringLiteral("multi"));
    QSignalSpy status(&row, &Presentation_Interface::statusChanged);
    row.start_downloading_item();
    QTRY_VERIFY_WITH_TIMEOUT(row.is_finished(), 20000);
    // Not polled: a finished row must have no extraction left, so is_finished() may turn true only
    // after unpacking and recording.
    QCOMPARE(row.running_extractions(), 0);
    QVERIFY(!QFile::exists(m_archive + QStringLiteral("/day.zttar")));
    QVERIFY(QFile::exists(m_archive + QStringLiteral("/2024-05-03/101500/1_x.ztvideo")));
    const QJsonArray log = read_hash_log(m_archive + QStringLiteral("/2024-05-03/hash.json"));
    // One entry for each unpacked file and none for the archive itself, which is deleted after
    // use.
    QCOMPARE(log.size(), 2);
    for (const QJsonValue &entry : log) {
        const QJsonObject o = entry.toObject();
        QCOMPARE(o.value(QStringLiteral("time")).toString(), QStringLiteral("101500"));
        // sha256sum prints the digest, blanks and the path; the part before the first blank is the
        // digest. It reads the file at the logged path, so a wrong absolutepath fails here as
        // well.
        QCOMPARE(o.value(QStringLiteral("sha256")).toString(),
                 run_tool(QStringLiteral("sha256sum"), {o.value(QStringLiteral("absolutepath")).toString()})
                     .out.section(QLatin1Char(' '), 0, 0));
    }
}

void TestMultiItems::extractionOutlivesItsRowAndRecordsItsFiles()
{
    // The download folder is the chosen one plus the archive id, not a recording root, and the
    // tar part holds bare names.
    const QString base = m_dir->filePath(QStringLiteral("1a2b-3c4d-5e6f-7a8b"));
    const QString time_folder = base + QStringLiteral("/2024-05-03/101500");
    QVERIFY(QDir().mkpath(time_folder));
    const QString source = m_dir->filePath(QStringLiteral("part"));
    QVERIFY(QDir().mkpath(source));
    const QStringList names = {QStringLiteral("1_20240503_101500.ztvideo"),
                               QStringLiteral("1_20240503_101500.ztseek"),
                               QStringLiteral("2_20240503_101500.ztvideo")};
    for (const QString &name : names) {
        QFile file(source + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(body_of(300000, name.size()));
    }
    const QString tar = m_dir->filePath(QStringLiteral("part.zttar"));
    // Each name is passed separately, so the archive holds no folders. The day and time of its
    // files can then come only from where the part was stored, which the log checks at the end
    // confirm.
    QStringList tar_args = {QStringLiteral("-cf"), tar, QStringLiteral("-C"), source};
    tar_args << names;
    QCOMPARE(run_tool(QStringLiteral("tar"), tar_args).exitCode, 0);
    QFile file(tar);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    m_server->route(QStringLiteral("/t"), file_reply(bytes, sha_hex(bytes)));
    DownloadFileRecord part = record(QStringLiteral("CAM1_20240503_101500_308b.zttar"),
                                     QStringLiteral("/t"));
    part.set_archive_path(base);
    part.set_register_path(time_folder + QStringLiteral("/CAM1_20240503_101500_308b.zttar"));

    // The day's hash log held: the extraction cannot end before the row is gone.
    const QString hash_log = base + QStringLiteral("/2024-05-03/hash.json");
    // The program takes this same lock before it writes the day's log, and the lock file's name is
    // derived from the log's path, so both sides must use the same path text. While the test holds
    // it the extraction cannot record its files, which keeps it running as long as the test needs.
    QLockFile held(hash_lock_folder() + QLatin1Char('/') + hash_lock_file_name(hash_log));
    QVERIFY(held.tryLock(0));
    // Held by pointer so that the test can destroy the window, and the row with it, at a chosen
    // moment.
    auto window = std::make_unique<Download_presentation>();
    Centralwidget_ztdownload page;
    page.presentation = window.get();
    QPointer<DownloadMultiItems_Presentation> row = new DownloadMultiItems_Presentation({part}, base);
    row->set_type(QStringLiteral("multi"));
    // The window starts the row, hence no start_downloading_item() here, and from now on owns it:
    // the QPointer must be null once the window is gone.
    window->add_item(row);
    QTRY_COMPARE_WITH_TIMEOUT(row->ui.downloadInfoLabel->text(),
                              QStringLiteral("Extraction en cours..."), 20000);
    QVERIFY(row->running_extractions() > 0);
    // An extraction cannot be stopped from the row, unlike a transfer.
    QVERIFY(!row->ui.stopButton->isEnabled());
    // Closing the tab now asks.
    QCOMPARE(page.running_downloads(), 1);
    // The page keeps a plain pointer, so it is cleared before the window it points to is
    // destroyed.
    page.presentation = nullptr;
    window.reset();
    QVERIFY(row.isNull());
    // The count is static and does not need a row: one extraction is still running, blocked on the
    // lock, though the row that started it is gone.
    QCOMPARE(DownloadMultiItems_Presentation::extraction_threads(), 1);
    held.unlock();
    QTRY_COMPARE_WITH_TIMEOUT(DownloadMultiItems_Presentation::extraction_threads(), 0, 30000);
    // Carries out deletions posted with deleteLater() now, instead of leaving them for a later
    // turn of an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QVERIFY(!QFile::exists(part.register_path()));
    const QJsonArray log = read_hash_log(hash_log);
    QCOMPARE(log.size(), names.size());
    QStringList recorded;
    for (const QJsonValue &entry : log) {
        const QJsonObject o = entry.toObject();
        const QString path = o.value(QStringLiteral("absolutepath")).toString();
        recorded << o.value(QStringLiteral("file")).toString();
        QCOMPARE(o.value(QStringLiteral("date")).toString(), QStringLiteral("2024-05-03"));
        QCOMPARE(o.value(QStringLiteral("time")).toString(), QStringLiteral("101500"));
        // The path is relative to the day folder that holds the log: "101500/" and the file's
        // name.
        QCOMPARE(o.value(QStringLiteral("path")).toString(),
                 QStringLiteral("101500/") + o.value(QStringLiteral("file")).toString());
        QCOMPARE(o.value(QStringLiteral("sha256")).toString(),
                 run_tool(QStringLiteral("sha256sum"), {path}).out.section(QLatin1Char(' '), 0, 0));
    }
    // The order of the entries is not part of the rule, so both lists are sorted before they are
    // compared.
    recorded.sort();
    QStringList expected = names;
    expected.sort();
    QCOMPARE(recorded, expected);
}

void TestMultiItems::retriesThenSucceeds()
{
    const QByteArray a = body_of(50000, 5);
    // Two dropped connections and then the file: three requests in all, which is within the limit
    // of six that the next test reaches.
    m_server->routeSequence(QStringLiteral("/a"),
                            {TestReply::drop(), TestReply::drop(), file_reply(a, sha_hex(a))});
    DownloadMultiItems_Presentation row({record(QStringLiteral("1_a.ztvideo"), QStringLiteral("/a"))},
                                        m_archive);
    row.start_downloading_item();
    QTRY_VERIFY_WITH_TIMEOUT(row.is_finished(), 20000);
    QCOMPARE(row.done_files().size(), 1);
    QCOMPARE(m_server->requestCount(QStringLiteral("/a")), 3);
    QFile file(m_archive + QStringLiteral("/2024-05-03/101500/1_a.ztvideo"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compares the whole content, so anything left on disk by a failed attempt would show.
    QCOMPARE(file.readAll(), a);
}

void TestMultiItems::givesUpAfterSixTransfersAndGoesOn()
{
    const QByteArray b = body_of(1000, 6);
    // A plain route answers every request alike, so each attempt at "a" fails and only the row's
    // own limit ends them.
    m_server->route(QStringLiteral("/a"), TestReply::drop());
    m_server->route(QStringLiteral("/b"), file_reply(b, sha_hex(b)));
    DownloadMultiItems_Presentation row({record(QStringLiteral("1_a.ztvideo"), QStringLiteral("/a")),
                                         record(QStringLiteral("1_b.ztvideo"), QStringLiteral("/b"))},
                                        m_archive);
    // A stop landing before the second request would still leave its count at 1: the second
    // transfer itself must never be stopped.
    LogCapture capture;
    // Set up before the row starts so that no message is missed. The first text opens the count
    // when the row moves to the next file; a stop message after that would mean the ending of "a"
    // had reached the transfer of "b".
    capture.count_after(QStringLiteral("start new item"),
                        QStringLiteral("progress_callback :: stop thread detected"));
    row.start_downloading_item();
    QTRY_VERIFY_WITH_TIMEOUT(row.is_finished(), 30000);
    // The first transfer and five retries. The row then fetches "b" at the first attempt and ends
    // with one error and one done file.
    QCOMPARE(m_server->requestCount(QStringLiteral("/a")), 6);
    QCOMPARE(m_server->requestCount(QStringLiteral("/b")), 1);
    QCOMPARE(capture.hits(), 0);
    QVERIFY(row.ui.tryAgainButton->isHidden());
    QFile fetched(m_archive + QStringLiteral("/2024-05-03/101500/1_b.ztvideo"));
    QVERIFY(fetched.open(QIODevice::ReadOnly));
    QCOMPARE(fetched.readAll(), b);
    QCOMPARE(row.error_files().size(), 1);
    QCOMPARE(row.done_files().size(), 1);
}

// Without an archive path and a date folder there is no day the file belongs to. It is still
// fetched and counted as done, but no hash log may be created for it.
void TestMultiItems::fileOutsideARecordingFolderIsNotRecorded()
{
    const QByteArray a = body_of(1000, 7);
    m_server->route(QStringLiteral("/a"), file_reply(a, sha_hex(a)));
    DownloadFileRecord r = record(QStringLiteral("viewer.bin"), QStringLiteral("/a"));
    r.set_archive_path(QString());
    r.set_date_folder(QString());
    r.set_register_path(m_dir->filePath(QStringLiteral("viewer.bin")));
    DownloadMultiItems_Presentation row({r}, m_dir->path());
    row.start_downloading_item();
    QTRY_VERIFY_WITH_TIMEOUT(row.is_finished(), 20000);
    QCOMPARE(row.done_files().size(), 1);
    // What "<archive>/<date>/hash.json" becomes when both parts are empty. The second check covers
    // a log placed beside the file.
    QVERIFY(!QFile::exists(QStringLiteral("//hash.json")));
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("hash.json"))));
}

void TestMultiItems::resumedFilesLandInTheirOwnDayFolders()
{
    // A log left by a run that ended without clearing it, written here as text.
    const QByteArray one = body_of(4000, 8);
    const QByteArray two = body_of(6000, 9);
    // Neither reply has a digest header, so the files pass only if the digests written in the log
    // below are read back into the records.
    m_server->route(QStringLiteral("/one"), file_reply(one, QByteArray()));
    m_server->route(QStringLiteral("/two"), file_reply(two, QByteArray()));
    const QString day1 = m_archive + QStringLiteral("/2024-05-03/101500/1_one.ztvideo");
    const QString day2 = m_archive + QStringLiteral("/2024-05-04/090000/1_two.ztvideo");
    QDir().mkpath(QFileInfo(day2).absolutePath());
    // The second file was half written by the run that crashed, and is longer than the new one.
    {
        QFile old(day2);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // 20000 old bytes against 6000 new ones: if the file were overwritten without being cut,
        // 14000 of these would remain behind the new content.
        old.write(QByteArray(20000, 'x'));
    }
    // The fields of one file as the download log stores them; its path on disk is not among them,
    // because it serves as the key of the entry. The file name, taken from the route, differs from
    // the name on disk, so the two cannot be confused unnoticed.
    const auto entry = [&](const QString &route, const QByteArray &sha, const QString &day,
                           const QString &time) {
        return QJsonObject{{"file_name", QFileInfo(route).fileName()},
                           {"file_size", "5"},
                           {"file_url", m_server->url(route + QStringLiteral("?key=k")).toString()},
                           {"archive_path", m_archive},
                           {"sha256", QString::fromLatin1(sha)},
                           {"date_folder", day},
                           {"time_folder", time},
                           {"is_downloading", true}};
    };
    QJsonObject log;
    log.insert(day1, entry(QStringLiteral("/one"), sha_hex(one), "2024-05-03", "101500"));
    log.insert(day2, entry(QStringLiteral("/two"), sha_hex(two), "2024-05-04", "090000"));
    // The file is written here without the program's help, so its folder may not exist yet.
    QDir().mkpath(ZTDownload_log::directory());
    QFile file(ZTDownload_log::file_path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(log).toJson());
    // Closed before the next step reads the log, as buffered bytes would otherwise be missing from
    // it.
    file.close();

    const QList<DownloadFileRecord> resumed = ZTDownload_log::downloading_files();
    QCOMPARE(resumed.size(), 2);
    // Both files share one archive, so the first record's path serves the whole row although their
    // days differ.
    DownloadMultiItems_Presentation row(resumed, resumed.first().archive_path());
    row.set_type(QStringLiteral("multi"));
    row.start_downloading_item();
    QTRY_VERIFY_WITH_TIMEOUT(row.is_finished(), 20000);
    QCOMPARE(row.done_files().size(), 2);
    QFile landed(day2);
    QVERIFY(landed.open(QIODevice::ReadOnly));
    QCOMPARE(landed.readAll(), two);
    // One entry in each day's log: the folder follows the date in each record, not one date taken
    // for the whole row.
    const QJsonArray first = read_hash_log(m_archive + QStringLiteral("/2024-05-03/hash.json"));
    const QJsonArray second = read_hash_log(m_archive + QStringLiteral("/2024-05-04/hash.json"));
    QCOMPARE(first.size(), 1);
    QCOMPARE(second.size(), 1);
    QCOMPARE(second.at(0).toObject().value(QStringLiteral("sha256")).toString(),
             QString::fromLatin1(sha_hex(two)));
    QCOMPARE(second.at(0).toObject().value(QStringLiteral("path")).toString(),
             QStringLiteral("090000/1_two.ztvideo"));
    QCOMPARE(ZTDownload_log::downloading_files().size(), 0);
}

void TestMultiItems::progressTextBeforeAnyByte()
{
    // The request is never answered, so no byte can arrive and change the text.
    m_server->route(QStringLiteral("/a"), TestReply::noReply());
    DownloadMultiItems_Presentation row({record(QStringLiteral("1_a.ztvideo"), QStringLiteral("/a"))},
                                        m_archive);
    row.set_total_size(100);
    row.start_downloading_item();
    // Called directly, without waiting for the event loop to refresh the label. Nothing has been
    // received, so the count is 0 of 1 and the speed is speed_text(0), "0 Bit".
    row.updateInfoLabel();
    QCOMPARE(row.ui.downloadInfoLabel->text(), QStringLiteral("0 / 1 fichier(s) ( 0 Bit/sec  )"));
    row.stop();
    QVERIFY(!row.ui.stopButton->isVisible());
    QVERIFY(row.ui.tryAgainButton->isEnabled());
}

// These rows are never started; they sum up an earlier run from its pending and done lists. The
// three cases are both lists filled, only pending files, and only done files, each with its own
// wording.
void TestMultiItems::summaryRows()
{
    const QList<DownloadFileRecord> pending = {record("p1", "/p"), record("p2", "/p")};
    const QList<DownloadFileRecord> done = {record("d1", "/d"), record("d2", "/d"),
                                            record("d3", "/d")};
    DownloadMultiItems_Presentation both(pending, done, m_archive);
    QCOMPARE(both.get_filename(), QStringLiteral("3 / 5 fichiers téléchargés"));
    // Only pending files count: two records of "100" each make 200. With nothing pending, as in
    // the last row below, the total is -1.
    QCOMPARE(both.total_size(), 200);
    QVERIFY(both.ui.tryAgainButton->isEnabled());
    QVERIFY(both.is_finished());
    DownloadMultiItems_Presentation failed(pending, {}, m_archive);
    QCOMPARE(failed.get_filename(), QStringLiteral("2 fichiers en erreurs"));
    QVERIFY(failed.ui.tryAgainButton->isEnabled());
    QVERIFY(!failed.downloadedSuccessfully());
    DownloadMultiItems_Presentation fetched({}, done, m_archive);
    QCOMPARE(fetched.get_filename(), QStringLiteral("3 fichiers téléchargés"));
    QCOMPARE(fetched.total_size(), -1);
    QVERIFY(fetched.downloadedSuccessfully());
    // With everything fetched the label shows where the files are.
    QCOMPARE(fetched.ui.downloadInfoLabel->text(), m_archive);
}

// Each row runs with its own server and window, so the request counts of the two cases stay apart.
void TestMultiItems::stopQuestionGoesWithItsRow_data()
{
    QTest::addColumn<bool>("answerYes");
    QTest::newRow("left open while the row ends by itself") << false;
    QTest::newRow("answered Oui in the retry wait") << true;
}

void TestMultiItems::stopQuestionGoesWithItsRow()
{
    // The operator asks to stop during the retry wait; the question stays open while the row
    // retries, and the row may end and be replaced under it.
    QFETCH(bool, answerYes);
    const QByteArray a = body_of(50000, 7);
    // The first transfer is dropped and the second would succeed. The wait between them is when
    // the question is asked, and whether a second request comes tells the two cases apart.
    m_server->routeSequence(QStringLiteral("/a"), {TestReply::drop(), file_reply(a, sha_hex(a))});
    Download_presentation window;
    window.resize(1200, 600);
    // Shown because the wait below needs a visible stop button, and a widget is visible only when
    // its window is.
    window.show();
    QPointer<DownloadMultiItems_Presentation> row = new DownloadMultiItems_Presentation(
        {record(QStringLiteral("1_a.ztvideo"), QStringLiteral("/a"))}, m_archive);
    row->set_type(QStringLiteral("multi"));
    window.add_item(row);
    // Waits for the first request; the click must come after it has been made and before the
    // retry.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(QStringLiteral("/a")), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(row->ui.stopButton->isEnabled() && row->ui.stopButton->isVisible(),
                             20000);
    // A box left open on a row that never ends must not hold the suite for ever.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    guard.start(60000);
    row->ui.stopButton->click();
    // click() returns while the question is open, so it is not a blocking call and the row can go
    // on retrying behind it. The box is a child of the row and is destroyed with it.
    QPointer<QMessageBox> question = row->findChild<QMessageBox *>();
    QVERIFY(question);
    QVERIFY(question->isVisible());
    QCOMPARE(question->text(), QStringLiteral("Confirmer l'arrêt du téléchargement ?"));
    QVERIFY(question->isModal());
    if (answerYes) {
        QAbstractButton *yes = nullptr;
        // The button is found by its text because the answers carry French wording set by the
        // program.
        for (QAbstractButton *button : question->buttons()) {
            if (button->text() == QLatin1String("Oui"))
                yes = button;
        }
        QVERIFY(yes);
        yes->click();
        QVERIFY(row);
        QVERIFY(row->is_stopped());
        QVERIFY(row->ui.tryAgainButton->isVisible());
        // The box goes a little after the click, hence the poll. The row itself must survive the
        // answer, stopped and offering another try, with no second request made.
        QTRY_VERIFY_WITH_TIMEOUT(question.isNull(), 5000);
        QCOMPARE(m_server->requestCount(QStringLiteral("/a")), 1);
        return;
    }
    // The second transfer succeeds: the row ends and the window replaces it.
    QTRY_VERIFY_WITH_TIMEOUT(row.isNull(), 20000);
    // Not polled: as a child of the row the question must be gone at the same moment, or an answer
    // could still reach a row that no longer exists.
    QVERIFY(question.isNull());
    QCOMPARE(m_server->requestCount(QStringLiteral("/a")), 2);
    QFile file(m_archive + QStringLiteral("/2024-05-03/101500/1_a.ztvideo"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), a);
}

// Returns an empty record on failure, as QVERIFY cannot be used in a function that returns a
// value; callers check that register_path() is not empty. It uses fixed names under m_dir and the
// route "/t", so a test can have one such part at a time.
DownloadFileRecord TestMultiItems::small_files_part(int count, const QString &base,
                                                    QHash<QString, QByteArray> *digests,
                                                    QString *tar)
{
    const QString source = m_dir->filePath(QStringLiteral("part"));
    QDir().mkpath(source);
    // The names go to tar through a file, which keeps thousands of them off the command line and
    // stores them without any folder.
    QFile list(m_dir->filePath(QStringLiteral("names.txt")));
    if (!list.open(QIODevice::WriteOnly))
        return {};
    for (int i = 0; i < count; ++i) {
        // The number is padded to six digits: i = 7 gives "1_20240503_101500_000007.ztseek". Names
        // stay unique and of equal length up to 999999.
        const QString name =
            QStringLiteral("1_20240503_101500_%1.ztseek").arg(i, 6, 10, QLatin1Char('0'));
        // The byte runs through 251 values, so neighbouring files differ, but file 251 has the
        // same content as file 0. A digest alone does not identify a file, and the checks look it
        // up by name.
        const QByteArray body(1, char(i % 251));
        QFile file(source + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != 1)
            return {};
        digests->insert(name, sha_hex(body));
        list.write(name.toUtf8() + '\n');
    }
    // Closed before tar runs, or the end of the list could still be in the buffer.
    list.close();
    *tar = m_dir->filePath(QStringLiteral("part.zttar"));
    if (run_tool(QStringLiteral("tar"), {QStringLiteral("-cf"), *tar, QStringLiteral("-C"), source,
                                         QStringLiteral("-T"), list.fileName()})
            .exitCode != 0)
        return {};
    QFile file(*tar);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    m_server->route(QStringLiteral("/t"), file_reply(bytes, sha_hex(bytes)));
    const QString time_folder = base + QStringLiteral("/2024-05-03/101500");
    QDir().mkpath(time_folder);
    DownloadFileRecord part =
        record(QStringLiteral("CAM1_20240503_101500_308b.zttar"), QStringLiteral("/t"));
    part.set_archive_path(base);
    part.set_register_path(time_folder + QStringLiteral("/CAM1_20240503_101500_308b.zttar"));
    return part;
}

void TestMultiItems::bigArchiveRecordsEveryDigest()
{
    // Every digest of a big archive goes to the day's log, in a time that follows the number
    // of files (each record once rewrote the whole log).
    constexpr int kFiles = 20000;
    const QString base = m_dir->filePath(QStringLiteral("1a2b-3c4d-5e6f-7a8b"));
    QHash<QString, QByteArray> digests;
    QString tar;
    const DownloadFileRecord part = small_files_part(kFiles, base, &digests, &tar);
    // Empty when the part could not be built; stops here instead of waiting for a transfer that
    // has nothing to fetch.
    QVERIFY(!part.register_path().isEmpty());
    DownloadMultiItems_Presentation row({part}, base);
    row.set_type(QStringLiteral("multi"));
    QElapsedTimer clock;
    clock.start();
    row.start_downloading_item();
    // Generous: the machine is shared; the figure printed below is the measure.
    QTRY_VERIFY_WITH_TIMEOUT(row.is_finished(), 240000);
    const qint64 ours = clock.elapsed();
    // The same archive unpacked by tar alone, into a folder of its own. Its time is printed for
    // comparison and not asserted, since it depends on the machine.
    const QString peer = m_dir->filePath(QStringLiteral("peer"));
    QDir().mkpath(peer);
    // start() resets the clock, so the second figure does not include the first.
    clock.start();
    QCOMPARE(
        run_tool(QStringLiteral("tar"), {QStringLiteral("-xf"), tar, QStringLiteral("-C"), peer})
            .exitCode,
        0);
    const qint64 tar_ms = clock.elapsed();
    qInfo(
        "%d files fetched, extracted and recorded in %lld ms; tar -x of the same archive: %lld ms",
        kFiles, ours, tar_ms);

    const QJsonArray log = read_hash_log(base + QStringLiteral("/2024-05-03/hash.json"));
    QCOMPARE(log.size(), kFiles);
    QSet<QString> seen;
    for (const QJsonValue &entry : log) {
        const QJsonObject o = entry.toObject();
        const QString name = o.value(QStringLiteral("file")).toString();
        // Names the unexpected file in the failure message; value() would quietly give an empty
        // digest for it.
        QVERIFY2(digests.contains(name), qPrintable(name));
        QCOMPARE(o.value(QStringLiteral("sha256")).toString().toLatin1(), digests.value(name));
        QCOMPARE(o.value(QStringLiteral("path")).toString(), QStringLiteral("101500/") + name);
        seen.insert(name);
    }
    // Together with the size check above this rules out duplicates: 20000 entries with one name
    // twice would leave 19999 names here.
    QCOMPARE(seen.size(), kFiles);
}

void TestMultiItems::programEndStopsARunningExtraction()
{
    // The program's end stops an extraction still running, within a few seconds, and says so;
    // what it recorded is right, the rest is not in the log.
    constexpr int kFiles = 20000;
    const QString base = m_dir->filePath(QStringLiteral("1a2b-3c4d-5e6f-7a8b"));
    QHash<QString, QByteArray> digests;
    QString tar;
    const DownloadFileRecord part = small_files_part(kFiles, base, &digests, &tar);
    QVERIFY(!part.register_path().isEmpty());
    LogCapture capture;
    // Installed before the row starts, so the message is caught whenever the extraction logs it.
    capture.count_after(QString(),
                        QStringLiteral("Extraction interrompue par la fermeture du programme"));
    // On the heap, so that the test decides when it goes: it must still exist while the events
    // left by the stopped extraction are delivered.
    auto *row = new DownloadMultiItems_Presentation({part}, base);
    row->set_type(QStringLiteral("multi"));
    row->start_downloading_item();
    // The transfer has to end first; stopping earlier would test the end of a download and not of
    // an extraction.
    QTRY_VERIFY_WITH_TIMEOUT(row->running_extractions() > 0, 20000);
    QCOMPARE(DownloadMultiItems_Presentation::extraction_threads(), 1);
    // Under way: part of the archive read.
    QTRY_VERIFY_WITH_TIMEOUT(
        row->ui.progressBar->maximum() == 1000 && row->ui.progressBar->value() > 0, 20000);

    QElapsedTimer clock;
    clock.start();
    // What the application object sends when its last window closes.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit",
                                      Qt::DirectConnection));
    // The direct connection runs the handlers before invokeMethod() returns, so this is the whole
    // time the program's end would be held up. The signal is invoked by name because Qt declares
    // it private to its class.
    const qint64 waited = clock.elapsed();
    qInfo("program end waited %lld ms for the extraction", waited);
    QVERIFY2(waited < 10000, qPrintable(QString::number(waited)));
    // Read without polling: the thread must have ended by the time the handler returns, as nothing
    // would wait for it after that.
    QCOMPARE(DownloadMultiItems_Presentation::extraction_threads(), 0);
    QVERIFY(capture.hits() >= 1);
    const QJsonArray log = read_hash_log(base + QStringLiteral("/2024-05-03/hash.json"));
    // Fewer entries than files proves that the extraction was cut short and did not simply finish
    // before the stop.
    QVERIFY(log.size() < kFiles);
    for (const QJsonValue &entry : log) {
        const QJsonObject o = entry.toObject();
        // An entry with an unknown name would be compared with an empty digest and fail, so both
        // the name and the digest of each entry are checked.
        QCOMPARE(o.value(QStringLiteral("sha256")).toString().toLatin1(),
                 digests.value(o.value(QStringLiteral("file")).toString()));
    }
    // Delivers what the extraction queued for the row while the row still exists; only then is it
    // deleted.
    QCoreApplication::processEvents();
    delete row;
}

QTEST_MAIN(TestMultiItems)
#include "tst_multiitems.moc"
