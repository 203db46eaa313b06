// The download manager's device entry points against a device played by the test server: the
// "/cgi-bin/ztapictrl" list by "data_type", files with their Content-Digest fetched into day and
// time folders by the real rows, tar parts, hostile names and URIs, bodies that are empty or
// invalid, two lists that overlap, viewer packages chosen or looked up, device exports, direct
// files and the settings group.

#include "core/http_singleton.h"
#include "downloads/download_presentation.h"
#include "downloads/downloadencodeitem_presentation.h"
#include "downloads/downloaditem_presentation.h"
#include "downloads/downloadmanager.h"
#include "downloads/downloadmultiitems_presentation.h"
#include "downloads/packagelookup.h"
#include "downloads/ztdownload_encode_data.h"
#include "downloads/ztdownload_log.h"
#include "tests/media/display_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

// An upper limit only: the waits end as soon as their condition holds, so a large value costs time
// just in a failing run.
constexpr int kWaitMs = 15000;

// Gives each name its own content, which the server and the checks can both work out. The text
// doubles until it has 3000 bytes or more: the 10 bytes of "viewer.zip" grow to 5120. The name
// must not be empty, as doubling nothing would never end.
QByteArray body_of(const QString &name)
{
    QByteArray body = name.toUtf8();
    while (body.size() < 3000)
        body += body;
    return body;
}

// The sha256 is worked out from name, even when uri points elsewhere. It matches the served bytes
// only if the "/files/" route is asked for that same name.
QJsonObject file_entry(const QString &name, const QString &uri = QString())
{
    return QJsonObject{
        {"file_id", name},
        {"file_size", "3"},
        {"download_uri",
         uri.isEmpty() ? QStringLiteral("/files/") + name + QStringLiteral("?x=1") : uri},
        {"sha256",
         QString::fromLatin1(
             QCryptographicHash::hash(body_of(name), QCryptographicHash::Sha256).toHex())}};
}

// key names the array that holds the files, and an empty size leaves "ztdownload_datasize" out of
// the reply.
QByteArray list_of(const QList<QJsonObject> &files, const QString &key = "ztdownload_files",
                   const QString &size = "3")
{
    QJsonArray array;
    for (const QJsonObject &file : files)
        array.append(file);
    QJsonObject reply{{"ztdownload_nbfiles", QString::number(files.size())}, {key, array}};
    if (!size.isEmpty())
        reply.insert("ztdownload_datasize", size);
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

// A lookup answered by the test; it records the thread it was used in.
class TestLookup : public PackageLookup
{
public:
    // Static, because the lookup object is created inside the installed factory and a test never
    // holds it. A test sets the answers here beforehand and reads asked_url afterwards.
    static inline QString ztapps_url;
    static inline PackageAsset ztapps_asset;
    static inline QString latest_url;
    static inline QString asked_url;

    std::optional<QUrl> ztappsDownloadUrl(const QString &url, PackageAsset *asset) override
    {
        // Recorded before the early return, so a test can see the question even when the answer is
        // nothing.
        asked_url = url;
        if (ztapps_url.isEmpty())
            return std::nullopt;
        *asset = ztapps_asset;
        return QUrl(ztapps_url);
    }
    std::optional<QUrl> latestDownloadUrl(QString *sha256, QString *channel,
                                          PackageAsset *asset) override
    {
        // The digest "ab" set below differs from the "cd" that viewerLookup() gives its asset, so
        // the digest in a record tells which of the two methods supplied the package.
        if (latest_url.isEmpty())
            return std::nullopt;
        *sha256 = QStringLiteral("ab");
        *channel = QStringLiteral("STABLE");
        asset->name = QStringLiteral("viewer-latest.zip");
        return QUrl(latest_url);
    }
    std::optional<QList<QUrl>> listZtappsAssets(const QString &, QList<PackageAsset> *,
                                                bool) override
    {
        return std::nullopt;
    }
};

} // namespace

// Each test has its own server, folder, manager and window from init(). serve() sets the list the
// device will answer with, start() asks the manager for it, and the row sink collects the finished
// rows in m_multi or m_rows. A test can then inspect a row before any file is fetched, and pass it
// to m_window to run the real transfers.
class TestArchiveDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listLandsInDayAndTimeFolders();
    void hostileNamesAndUrisAreSkipped_data();
    void hostileNamesAndUrisAreSkipped();
    void oneFileIsACheckedMultiRow();
    void tarPartsKeepTheirOwnNames();
    void unusableBodies_data();
    void unusableBodies();
    void totalSize_data();
    void totalSize();
    void overlappingListsKeepTheirFolders();
    void chosenPackagesAreFetchedWithTheirDigest();
    void viewerLookup_data();
    void viewerLookup();
    void rawRecordingList();
    void deviceExportEntry_data();
    void deviceExportEntry();
    void directFile();
    void directFileRefusesOtherHosts_data();
    void directFileRefusesOtherHosts();
    void clearsItsSettingsGroup();
    void repeatedDownloadsLeaveNoReplies();

private:
    void serve(const QByteArray &list, const QString &type = QStringLiteral("ztarchive"),
               int delay_ms = 0);
    void start(const QString &folder, bool binary = false, QHash<QString, QString> packages = {},
               QHash<QString, QString> sha = {});
    QString list_url(const QString &type = QStringLiteral("ztarchive")) const;

    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DownloadManager> m_manager;
    std::unique_ptr<Download_presentation> m_window;
    // Rows handed over; the window deletes those it was given.
    QList<QPointer<DownloadMultiItems_Presentation>> m_multi;
    QList<QPointer<Presentation_Interface>> m_rows;
};

void TestArchiveDownload::initTestCase()
{
    display_log::install();
}

void TestArchiveDownload::init()
{
    m_server = std::make_unique<TestHttpServer>();
    // The body is made from the requested path, so any name can be fetched without a route of its
    // own, and the Content-Digest header always fits the bytes sent.
    m_server->routeHandler(QStringLiteral("/files/*"), [](const RecordedRequest &request) {
        const QString name = request.path.mid(QStringLiteral("/files/").size());
        const QByteArray body = body_of(name);
        TestReply reply = TestReply::text(body, 200, "application/octet-stream");
        reply.headers.append(
            {"Content-Digest",
             "sha-256=" + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()});
        return reply;
    });
    QVERIFY(m_server->listen());
    // Replacing the pointer also removes the folder left by the previous test.
    m_dir = std::make_unique<QTemporaryDir>();
    m_manager = std::make_unique<DownloadManager>();
    // Rows stop here until a test hands them to the window. multi is null when the manager
    // delivers plain rows only.
    m_manager->set_row_sink_for_tests([this](const QList<Presentation_Interface *> &rows,
                                             DownloadMultiItems_Presentation *multi) {
        for (Presentation_Interface *row : rows)
            m_rows << row;
        if (multi)
            m_multi << multi;
    });
    m_window = std::make_unique<Download_presentation>();
    ZTDownload_log::clear();
    // Removes a factory left by an earlier test; the "no lookup" row depends on there being none.
    install_package_lookup(nullptr);
    TestLookup::ztapps_url.clear();
    TestLookup::latest_url.clear();
    TestLookup::asked_url.clear();
    // Comes last, so that lines logged during the set-up are not taken for lines of the test.
    display_log::clear();
}

void TestArchiveDownload::cleanup()
{
    // The window goes first because it deletes the rows it was given. Deletions queued with
    // deleteLater() are run by hand here, before the pointers are looked at.
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A QPointer reads null once its row is gone, so only rows that never reached the window, or
    // outlived it, are deleted here.
    for (const QPointer<Presentation_Interface> &row : std::as_const(m_rows))
        delete row.data();
    for (const QPointer<DownloadMultiItems_Presentation> &row : std::as_const(m_multi))
        delete row.data();
    m_rows.clear();
    m_multi.clear();
    m_manager.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    install_package_lookup(nullptr);
    // The server goes after the window, the rows and the manager, so it is still there while they
    // shut down.
    m_server.reset();
}

// The address carries a session key on purpose: tests search the log for its value to prove that
// it was not written there.
QString TestArchiveDownload::list_url(const QString &type) const
{
    return m_server->baseUrl() +
           QStringLiteral("/cgi-bin/ztapictrl?key=s3cr3t&ztctrl=ztdownload&data_type=") + type;
}

void TestArchiveDownload::serve(const QByteArray &list, const QString &type, int delay_ms)
{
    // The handler runs after serve() has returned, so it captures copies of the list, type and
    // delay.
    m_server->routeHandler(QStringLiteral("/cgi-bin/ztapictrl"),
                           [list, type, delay_ms](const RecordedRequest &request) {
                               // Any other data_type gets an empty object, so a request with the
                               // wrong type ends without files instead of passing by chance.
                               if (request.query.queryItemValue(QStringLiteral("data_type")) !=
                                   type)
                                   return TestReply::json("{}");
                               TestReply reply = TestReply::json(list);
                               reply.delayMs = delay_ms;
                               return reply;
                           });
}

// Returns before the list has been answered, so callers wait for m_multi to grow.
void TestArchiveDownload::start(const QString &folder, bool binary,
                                QHash<QString, QString> packages, QHash<QString, QString> sha)
{
    QDir().mkpath(folder);
    m_manager->download_archive(m_server->baseUrl(), list_url(), folder, false, QString(), binary,
                                packages, sha);
}

void TestArchiveDownload::listLandsInDayAndTimeFolders()
{
    // Five entries go in and four records are expected: "index.ztnfo" has no date and time in its
    // name and is left out.
    serve(list_of({file_entry("CAM1_20240301_101523.ztvideo"), file_entry("20240301_101523_x.jpg"),
                   file_entry("cam_20240302_235959"), file_entry("A_B_20241301_101523.ztseek"),
                   file_entry("index.ztnfo")}));
    const QString base = m_dir->filePath(QStringLiteral("arch"));
    start(base);
    QTRY_COMPARE_WITH_TIMEOUT(m_multi.size(), 1, kWaitMs);
    QCOMPARE(m_rows.size(), 0);
    DownloadMultiItems_Presentation *row = m_multi.first();
    QCOMPARE(row->get_type(), QStringLiteral("multi"));
    QStringList paths;
    // Cutting off the base folder leaves the part of the path that was derived from the file name.
    for (const DownloadFileRecord &record : row->pending_files())
        paths << record.register_path().mid(base.size());
    // The day comes from the eight digits and the time folder is the time with its seconds set to
    // 00: 20240301_101523 gives 2024-03-01 and 101500, and 235959 gives 235900.
    QCOMPARE(paths, QStringList({"/2024-03-01/101500/CAM1_20240301_101523.ztvideo",
                                 "/2024-03-01/101500/20240301_101523_x.jpg",
                                 "/2024-03-02/235900/cam_20240302_235959",
                                 // month 13: no day folder, as the layout says
                                 "//101500/A_B_20241301_101523.ztseek"}));
    // The log lines carry no session key.
    QVERIFY(display_log::containing(QStringLiteral("s3cr3t")).isEmpty());

    // Nothing has been fetched up to here. The window now owns the row and runs its transfers.
    m_window->add_item(row);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->successes().size(), 1, kWaitMs);
    QCOMPARE(m_window->failures().size(), 0);
    QCOMPARE(QFile(base + "/2024-03-01/101500/CAM1_20240301_101523.ztvideo").size(),
             body_of("CAM1_20240301_101523.ztvideo").size());
    // The record's path has a double slash where the day is missing; the file system reads it as
    // one, so the time folder lies directly under base.
    QVERIFY(QFile::exists(base + "/101500/A_B_20241301_101523.ztseek"));
    QVERIFY(!QFile::exists(base + "/index.ztnfo"));
    // The digests went into the day folders' hash logs.
    QVERIFY(QFile::exists(base + "/2024-03-01/hash.json"));
}

void TestArchiveDownload::hostileNamesAndUrisAreSkipped_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("uri");
    // In the first five rows the name is bad and the empty uri selects the normal address; in the
    // last four the name is good and only the uri is bad.
    QTest::newRow("parent path") << "../evil_20240301_101500.ztvideo"
                                 << "";
    QTest::newRow("slash") << "a/b_20240301_101500.ztvideo"
                           << "";
    QTest::newRow("backslash") << "a\\b_20240301_101500.ztvideo"
                               << "";
    QTest::newRow("drive") << "C:x_20240301_101500.ztvideo"
                           << "";
    QTest::newRow("control") << "x_2024\n0301_101500"
                             << "";
    // A uri that starts with two slashes names a new host when it is resolved against a base
    // address.
    QTest::newRow("other host") << "ok_20240301_101500.ztvideo"
                                << "//evil.test/x";
    // Appended to the base address, a leading @ would turn the device's host and port into a user
    // part and make what follows the host.
    QTest::newRow("user part") << "ok_20240301_101500.ztvideo"
                               << "@evil.test/x";
    // Without its slash the uri would run straight into the port number of the base address.
    QTest::newRow("no slash") << "ok_20240301_101500.ztvideo"
                              << "files/x";
    QTest::newRow("absolute") << "ok_20240301_101500.ztvideo"
                              << "http://evil.test/x";
}

void TestArchiveDownload::hostileNamesAndUrisAreSkipped()
{
    QFETCH(QString, name);
    QFETCH(QString, uri);
    // The good second entry shows that a refused entry is dropped alone and the rest of the list
    // is still used.
    serve(list_of({file_entry(name, uri), file_entry("CAM1_20240301_101523.ztvideo")}));
    const QString base = m_dir->filePath(QStringLiteral("arch"));
    start(base);
    QTRY_COMPARE_WITH_TIMEOUT(m_multi.size(), 1, kWaitMs);
    const QList<DownloadFileRecord> files = m_multi.first()->pending_files();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first().file_name(), QStringLiteral("CAM1_20240301_101523.ztvideo"));
    QVERIFY(!display_log::containing(QStringLiteral("refused ::")).isEmpty());
    // Nothing was made outside the chosen folder.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList({"arch"}));
}

void TestArchiveDownload::oneFileIsACheckedMultiRow()
{
    TestReply wrong = TestReply::text(body_of("x"), 200, "application/octet-stream");
    // 64 hex digits are the right length for SHA-256, so the digest is well formed and can fail
    // only by its value.
    wrong.headers.append({"Content-Digest", "sha-256=" + QByteArray(64, 'e')});
    m_server->route(QStringLiteral("/bad/x"), wrong);
    // The body served is that of "x", so the entry's own sha256, worked out from the CAM1 name,
    // does not fit it either.
    serve(list_of({file_entry("CAM1_20240301_101523.ztvideo", "/bad/x")}));
    start(m_dir->filePath(QStringLiteral("one")));
    QTRY_COMPARE_WITH_TIMEOUT(m_multi.size(), 1, kWaitMs);
    // A list with a single file still arrives as a multi row, not as a plain one.
    QCOMPARE(m_rows.size(), 0);
    QCOMPARE(m_multi.first()->pending_files().size(), 1);
    // The device's digest does not match the bytes: the file fails.
    m_window->add_item(m_multi.first());
    QTRY_COMPARE_WITH_TIMEOUT(m_window->failures().size(), 1, kWaitMs);
}

void TestArchiveDownload::tarPartsKeepTheirOwnNames()
{
    // The first two entries share a name but not an address, so they must not end up in the same
    // file. The third has no date and time and is dropped, which leaves two records.
    serve(list_of({file_entry("part_20240301_100000.zttar", "/files/p1"),
                   file_entry("part_20240301_100000.zttar", "/files/p2"),
                   file_entry("nounderscore.zttar")},
                  "ztdownload_tar_files"));
    const QString base = m_dir->filePath(QStringLiteral("tar"));
    start(base);
    QTRY_COMPARE_WITH_TIMEOUT(m_multi.size(), 1, kWaitMs);
    const QList<DownloadFileRecord> files = m_multi.first()->pending_files();
    QCOMPARE(files.size(), 2);
    QVERIFY(files.at(0).register_path() != files.at(1).register_path());
    // Both records keep their base name and gain four hex digits before the extension, with an
    // optional _1 in front of them.
    for (const DownloadFileRecord &record : files)
        QVERIFY2(QFileInfo(record.register_path())
                     .fileName()
                     .contains(QRegularExpression(
                         QStringLiteral("^part_20240301_100000(_1)?_[0-9a-f]{4}\\.zttar$"))),
                 qPrintable(record.register_path()));
    QCOMPARE(QFileInfo(files.at(0).register_path()).path(), base + "/2024-03-01/100000");
}

void TestArchiveDownload::unusableBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    // No bytes, cut-off JSON and a valid object without a file list must all end in the same
    // message.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("invalid") << QByteArray("{\"ztdownload_files\": [");
    QTest::newRow("empty object") << QByteArray("{}");
}

void TestArchiveDownload::unusableBodies()
{
    QFETCH(QByteArray, body);
    // Replaces the whole route, so unlike with serve() the body is sent whatever data_type is
    // asked for.
    m_server->route(QStringLiteral("/cgi-bin/ztapictrl"), TestReply::json(body));
    QString text;
    QString informative;
    auto *timer = new QTimer(this);
    // A modal box runs its own event loop and holds up the test until it is closed. The timer
    // still fires inside that loop, so it reads the texts and clicks the first button.
    connect(timer, &QTimer::timeout, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            text = box->text();
            informative = box->informativeText();
            box->buttons().first()->click();
        }
    });
    timer->start(20);
    start(m_dir->filePath(QStringLiteral("bad")));
    // The text is filled only by the timer, so it shows that a box really appeared.
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), kWaitMs);
    timer->stop();
    delete timer;
    QCOMPARE(text, QStringLiteral("Erreur"));
    QVERIFY(informative.startsWith(QStringLiteral("Echec de récupération des données : ")));
    QVERIFY(!display_log::containing(
                 QStringLiteral("[ERROR] DownloadManager :: archive reply :: failed to parse json"))
                 .isEmpty());
    // A failed list leaves nothing behind: no row, and no file noted as downloading.
    QCOMPARE(m_multi.size(), 0);
    QCOMPARE(ZTDownload_log::downloading_files().size(), 0);
}

void TestArchiveDownload::totalSize_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<qint64>("kilobytes");
    // The given size is multiplied by 1024, so "3" becomes 3072. It is not a sum over the files,
    // since both entries also state "3"; without the field the total is -1.
    QTest::newRow("given") << "3" << qint64(3072);
    QTest::newRow("missing") << "" << qint64(-1);
}

void TestArchiveDownload::totalSize()
{
    QFETCH(QString, size);
    QFETCH(qint64, kilobytes);
    serve(list_of({file_entry("a_20240301_100000"), file_entry("b_20240301_100000")},
                  "ztdownload_files", size));
    start(m_dir->filePath(QStringLiteral("size")));
    QTRY_COMPARE_WITH_TIMEOUT(m_multi.size(), 1, kWaitMs);
    QCOMPARE(m_multi.first()->total_size(), kilobytes);
    if (size.isEmpty())
        QVERIFY(!display_log::containing(QStringLiteral("total size not set")).isEmpty());
}

// Two requests run at once on one manager, so the folder and packages have to stay with their own
// request rather than with the latest call.
void TestArchiveDownload::overlappingListsKeepTheirFolders()
{
    // The first list answers after the second.
    m_server->routeHandler(
        QStringLiteral("/cgi-bin/ztapictrl"), [](const RecordedRequest &request) {
            // archive_id tells the two requests apart, and 700 ms of delay makes the first answer
            // arrive last.
            const bool first = request.query.queryItemValue(QStringLiteral("archive_id")) == "1";
            TestReply reply = TestReply::json(
                list_of({file_entry(first ? "one_20240301_100000" : "two_20240301_100000")}));
            reply.delayMs = first ? 700 : 0;
            return reply;
        });
    const QString first = m_dir->filePath(QStringLiteral("first"));
    const QString second = m_dir->filePath(QStringLiteral("second"));
    QDir().mkpath(first);
    QDir().mkpath(second);
    // Only the first request names a package. It is fetched although the flag in front of the map
    // is false.
    m_manager->download_archive(m_server->baseUrl(), list_url() + "&archive_id=1", first, false,
                                QString(), false,
                                {{"v1.zip", m_server->baseUrl() + "/files/v1.zip"}});
    m_manager->download_archive(m_server->baseUrl(), list_url() + "&archive_id=2", second, false,
                                QString(), false);
    QTRY_COMPARE_WITH_TIMEOUT(m_multi.size(), 2, kWaitMs);
    // Rows are in order of arrival, so index 0 belongs to the second request. Its single file
    // shows that v1.zip did not slip into the wrong list.
    QCOMPARE(m_multi.at(0)->target_folder(), second);
    QCOMPARE(m_multi.at(0)->pending_files().size(), 1);
    QCOMPARE(m_multi.at(1)->target_folder(), first);
    const QList<DownloadFileRecord> files = m_multi.at(1)->pending_files();
    QCOMPARE(files.size(), 2);
    QVERIFY(files.at(0).register_path().startsWith(first + "/2024-03-01/"));
    // A package goes straight into the chosen folder, without day and time folders.
    QCOMPARE(files.at(1).register_path(), first + "/v1.zip");
}

void TestArchiveDownload::chosenPackagesAreFetchedWithTheirDigest()
{
    serve(list_of({file_entry("a_20240301_100000")}));
    const QString base = m_dir->filePath(QStringLiteral("pkg"));
    const QByteArray package = body_of("viewer.zip");
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    // The package whose name climbs out of the folder must be left out with a log line, while the
    // good one beside it is kept.
    start(base, true,
          {{"viewer.zip", m_server->baseUrl() + "/files/viewer.zip"},
           {"../evil.zip", m_server->baseUrl() + "/files/evil.zip"}},
          {{"viewer.zip", digest}});
    QTRY_COMPARE_WITH_TIMEOUT(m_multi.size(), 1, kWaitMs);
    const QList<DownloadFileRecord> files = m_multi.first()->pending_files();
    // One file from the list and one package; packages come after the list's files.
    QCOMPARE(files.size(), 2);
    const DownloadFileRecord &viewer = files.at(1);
    QCOMPARE(viewer.file_name(), QStringLiteral("viewer.zip"));
    // The size text is "100" although the package has 5120 bytes, so it is not measured from the
    // file.
    QCOMPARE(viewer.file_size(), QStringLiteral("100"));
    QCOMPARE(viewer.register_path(), base + "/viewer.zip");
    QCOMPARE(viewer.sha256(), digest);
    QVERIFY(!display_log::containing(QStringLiteral("binary url or filename empty")).isEmpty());
    m_window->add_item(m_multi.first());
    QTRY_COMPARE_WITH_TIMEOUT(m_window->successes().size(), 1, kWaitMs);
    QCOMPARE(QFile(base + "/viewer.zip").size(), package.size());
}

void TestArchiveDownload::viewerLookup_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("ztapps");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no lookup") << false << ""
                               << ""
                               << "";
    // The last columns are the answer of ztappsDownloadUrl(), the answer of latestDownloadUrl()
    // and the file name that should result. An empty answer means that method finds nothing.
    QTest::newRow("device endpoint") << true << "https://store.test/v.zip"
                                     << ""
                                     << "viewer.zip";
    QTest::newRow("store listing") << true << ""
                                   << "https://store.test/l.zip"
                                   << "viewer-latest.zip";
    QTest::newRow("nothing found") << true << ""
                                   << ""
                                   << "";
}

void TestArchiveDownload::viewerLookup()
{
    QFETCH(bool, installed);
    QFETCH(QString, ztapps);
    QFETCH(QString, latest);
    QFETCH(QString, expected);
    // The factory makes a new TestLookup whenever it is called; the answers reach it through the
    // static members.
    if (installed)
        install_package_lookup(
            [](const QString &, const QString &) { return std::make_unique<TestLookup>(); });
    TestLookup::ztapps_url = ztapps;
    TestLookup::ztapps_asset = PackageAsset{QStringLiteral("viewer.zip"), QUrl(ztapps),
                                            QStringLiteral("Linux"), QStringLiteral("cd")};
    TestLookup::latest_url = latest;
    serve(list_of({file_entry("a_20240301_100000")}));
    const QString base = m_dir->filePath(QStringLiteral("look"));
    start(base, true);
    QTRY_COMPARE_WITH_TIMEOUT(m_multi.size(), 1, kWaitMs);
    const QList<DownloadFileRecord> files = m_multi.first()->pending_files();
    // With no package address the archive itself must still arrive, so one file is left, and both
    // log lines have to be there.
    if (expected.isEmpty()) {
        QCOMPARE(files.size(), 1);
        QVERIFY(!display_log::containing(
                     QStringLiteral("binary download URL is empty, try normal method"))
                     .isEmpty());
        QVERIFY(!display_log::containing(
                     QStringLiteral("[ERROR] DownloadManager :: archive reply :: binary download "
                                    "URL is empty"))
                     .isEmpty());
        return;
    }
    // Holds for the "store listing" row as well: the device's address was asked although the
    // package came from the other method.
    QCOMPARE(TestLookup::asked_url, m_server->baseUrl() + "/cgi-bin/ztapp");
    QCOMPARE(files.size(), 2);
    QCOMPARE(files.at(1).file_name(), expected);
    QCOMPARE(files.at(1).register_path(), base + "/" + expected);
    // "cd" comes with the asset of the device endpoint, "ab" from latestDownloadUrl().
    QCOMPARE(files.at(1).sha256(), ztapps.isEmpty() ? QStringLiteral("ab") : QStringLiteral("cd"));
}

void TestArchiveDownload::rawRecordingList()
{
    // The server gives this list only for data_type "ztrawvideo", so the test also proves that the
    // type in the address reaches the device.
    serve(list_of({file_entry("CAM2_20240301_101523.ztvideo"),
                   file_entry("CAM2_20240301_101523.ztseek")}),
          QStringLiteral("ztrawvideo"));
    const QString base = m_dir->filePath(QStringLiteral("raw"));
    QDir().mkpath(base);
    // Called directly, because start() always asks for the default list type.
    m_manager->download_archive(m_server->baseUrl(), list_url(QStringLiteral("ztrawvideo")), base,
                                false, QString(), false);
    QTRY_COMPARE_WITH_TIMEOUT(m_multi.size(), 1, kWaitMs);
    m_window->add_item(m_multi.first());
    QTRY_COMPARE_WITH_TIMEOUT(m_window->successes().size(), 1, kWaitMs);
    QVERIFY(QFile::exists(base + "/2024-03-01/101500/CAM2_20240301_101523.ztseek"));
    // Finished files must leave the list of running downloads.
    QCOMPARE(ZTDownload_log::downloading_files().size(), 0);
}

void TestArchiveDownload::deviceExportEntry_data()
{
    QTest::addColumn<QString>("archive");
    // full chooses the call that also passes the four trailing arguments; the other call relies on
    // their default values.
    QTest::addColumn<bool>("full");
    QTest::newRow("thirteen arguments") << "" << false;
    QTest::newRow("no archive") << "" << true;
    QTest::newRow("archive") << "/tmp/out/export.zip" << true;
}

void TestArchiveDownload::deviceExportEntry()
{
    QFETCH(QString, archive);
    QFETCH(bool, full);
    const QString path = m_dir->filePath(QStringLiteral("export.mp4"));
    if (full)
        m_manager->download_encode_data("http", "127.0.0.1", "80", "s3cr3t", "20240301101500", path,
                                        "RAW", "hd", "CAM 1", 2, 0, 0, 10, QString(), archive,
                                        QString(), QStringLiteral("ZGVzYw=="));
    else
        m_manager->download_encode_data("http", "127.0.0.1", "80", "s3cr3t", "20240301101500", path,
                                        "RAW", "hd", "CAM 1", 2, 0, 0, 10);
    // No wait is needed, as the row is handed over before the call returns.
    QCOMPARE(m_rows.size(), 1);
    auto *row = qobject_cast<DownloadEncodeItem_Presentation *>(m_rows.first());
    QVERIFY(row);
    QCOMPARE(row->get_type(), QStringLiteral("encode"));
    // The row shows the archive as its file when one is given, and the video path otherwise.
    QCOMPARE(row->get_filename(), archive.isEmpty() ? path : archive);
    QVERIFY(row->worker());
    // The worker is ready but not started, so the test can read its request without any device
    // answering on port 80.
    QVERIFY(!row->worker()->isRunning());
    // The 2 passed after the camera name must turn up as the id in the request.
    QVERIFY(row->worker()->get_playback_request().contains(QStringLiteral("&id=2")));
}

void TestArchiveDownload::directFile()
{
    const QString path = m_dir->filePath(QStringLiteral("direct.bin"));
    // No list is involved: the manager joins the base address and the uri and hands over one plain
    // row at once.
    m_manager->download_ztdata(m_server->baseUrl(), QStringLiteral("/files/direct.bin?key=s3cr3t"),
                               path, QStringLiteral("direct.bin"));
    QCOMPARE(m_rows.size(), 1);
    const QList<DownloadFileRecord> logged = ZTDownload_log::downloading_files();
    QCOMPARE(logged.size(), 1);
    // Without a list there is no stated size, so the record holds "n/a".
    QCOMPARE(logged.first().file_size(), QStringLiteral("n/a"));
    QCOMPARE(logged.first().register_path(), path);
    QVERIFY(qobject_cast<DownloadItem_Presentation *>(m_rows.first()));
    m_window->add_item(m_rows.first());
    QTRY_COMPARE_WITH_TIMEOUT(m_window->successes().size(), 1, kWaitMs);
    // The 10 bytes of "direct.bin" double up to 5120, so a short or empty transfer would be
    // noticed.
    QCOMPARE(QFile(path).size(), body_of("direct.bin").size());
    // The record made at the start must be gone once the file has arrived.
    QCOMPARE(ZTDownload_log::downloading_files().size(), 0);
    QVERIFY(display_log::containing(QStringLiteral("s3cr3t")).isEmpty());
}

void TestArchiveDownload::directFileRefusesOtherHosts_data()
{
    QTest::addColumn<QString>("uri");
    QTest::newRow("other host") << "//evil.test/x";
    QTest::newRow("user part") << "@evil.test/x";
    QTest::newRow("relative") << "files/x";
    QTest::newRow("empty") << "";
}

void TestArchiveDownload::directFileRefusesOtherHosts()
{
    QFETCH(QString, uri);
    m_manager->download_ztdata(m_server->baseUrl(), uri, m_dir->filePath("x.bin"), "x.bin");
    // Can be checked at once, since directFile() shows that an accepted uri gives its row and its
    // record within the call.
    QCOMPARE(m_rows.size(), 0);
    QCOMPARE(ZTDownload_log::downloading_files().size(), 0);
    QVERIFY(!display_log::containing(QStringLiteral("download uri refused")).isEmpty());
}

void TestArchiveDownload::clearsItsSettingsGroup()
{
    {
        // The inner block ends the life of this object, which writes the value out before the
        // group is cleared.
        QSettings settings(QStringLiteral("downloadmanager"), QString());
        settings.setValue(QStringLiteral("downloadmanager/lastDir"), QStringLiteral("/tmp"));
    }
    DownloadManager::clear_download_settings();
    // A new object reads the stored state back, so the check does not depend on the one that wrote
    // it.
    QSettings settings(QStringLiteral("downloadmanager"), QString());
    settings.beginGroup(QStringLiteral("downloadmanager"));
    QCOMPARE(settings.allKeys(), QStringList());
}

void TestArchiveDownload::repeatedDownloadsLeaveNoReplies()
{
    serve(list_of({file_entry("a_20240301_100000")}));
    const QString base = m_dir->filePath(QStringLiteral("loop"));
    // All twenty requests are sent before the test waits for the first answer, so they also
    // overlap.
    for (int i = 0; i < 20; ++i)
        start(base);
    QTRY_COMPARE_WITH_TIMEOUT(m_multi.size(), 20, kWaitMs);
    // Replies released with deleteLater() go only when these events are run; without this they
    // would still be counted below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The search goes through all levels below the manager, so a reply that belongs to one of its
    // child objects is found too.
    QCOMPARE(m_manager->findChildren<QNetworkReply *>().size(), 0);
}

// Message boxes and download rows are widgets, so this suite needs the full application object,
// unlike one started with the guiless macro.
QTEST_MAIN(TestArchiveDownload)
#include "tst_archivedownload.moc"
