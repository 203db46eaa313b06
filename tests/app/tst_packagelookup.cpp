// The viewer-package lookup of the download subsystem over the real updater, against a TLS
// "/cgi-bin/ztapp" endpoint: the package list for the export options (on a pool thread, as the
// dialog runs it) and the package an archive download adds when none was chosen.
#include "app/packagelookup_adapter.h"
#include "bridge/jsinterface_downloads.h"
#include "core/buildsettings.h"
#include "downloads/downloadmanager.h"
#include "downloads/downloadmultiitems_presentation.h"
#include "tests/maintenance/update_store.h"
#include "tests/support/widget_suite.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

using namespace update_test;

namespace {

// Shared answer of the endpoint: return code 0 plus records keyed by the strings "0" and "1".
// Record 0 takes its arch from DownloadBinary::platformText(), so it matches the machine the test
// runs on, while record 1 is fixed to "Windows/64". The tests that expect a single package rely on
// those two texts being different.
QByteArray viewer_packages()
{
    QJsonObject answer{{"ztreturncode", 0}};
    answer.insert("0", QJsonObject{{"name", "viewer-3.4.6_linux_x64.zip"},
                                   {"download_link", "/pkg/viewer_linux.zip"},
                                   {"arch", DownloadBinary::platformText()},
                                   {"sha256", "aa11"}});
    answer.insert("1", QJsonObject{{"name", "viewer-3.4.6_windows_x64.exe"},
                                   {"download_link", "/pkg/viewer.exe"},
                                   {"arch", "Windows/64"},
                                   {"sha256", "bb22"}});
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

} // namespace

// The lookup is installed process-wide by init() and taken out by cleanup(), so a test body can
// call load_player_packages() or the download manager without setting anything up itself. Three of
// the tests run the lookup with QtConcurrent::run; the archive test reaches it through
// DownloadManager.
class PackageLookupTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The singleton outlives a single test, so the flag is put back here before each test
        // function and data row.
        Http_singleton::instance()->set_up_to_date(false);
        install_package_lookup(make_download_binary_lookup);
    }
    // QTest calls this after a failed test too, so the installed factory does not carry over into
    // the next one.
    void cleanup() { install_package_lookup(nullptr); }

    void listsTheDevicePackagesOnAPoolThread()
    {
        Store store;
        QVERIFY(store.listening());
        QString app_id;
        // Besides answering, the handler keeps the app_id of the request; it is read only after
        // the future has finished.
        store.server().routeHandler("/cgi-bin/ztapp", [&app_id](const RecordedRequest &request) {
            app_id = request.query.queryItemValue(QStringLiteral("app_id"));
            return TestReply::json(viewer_packages());
        });
        const QString base = store.server().baseUrl();
        // base is captured by value: a failed check returns from this function while the task may
        // still run, and the task must not refer to its locals.
        QFuture<QList<ExportWithOptionsDialog::SelectedDownload>> future =
            QtConcurrent::run([base] { return load_player_packages(base); });
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 20000);
        const QList<ExportWithOptionsDialog::SelectedDownload> packages = future.result();
        // Two records were served and one is expected, because the arch of the Windows record does
        // not match this platform.
        QCOMPARE(packages.size(), 1);
        QCOMPARE(packages.first().name, QStringLiteral("viewer-3.4.6_linux_x64.zip"));
        QCOMPARE(packages.first().sha256, QStringLiteral("aa11"));
        // path() leaves out host, port and query, so the comparison holds whatever port the test
        // server was given.
        QCOMPARE(packages.first().url.path(), QStringLiteral("/pkg/viewer_linux.zip"));
        // The store token goes with the URL of the endpoint that listed it.
        QVERIFY(QUrlQuery(packages.first().url).hasQueryItem(QStringLiteral("token")));
        // Only the end of app_id is fixed: an underscore followed by the viewer's id. What stands
        // before it is not checked.
        QVERIFY(app_id.endsWith(QStringLiteral("_") + buildsettings::viewer_app_id()));
    }

    // Each offered package is one record the endpoint listed: its name, its URL, its digest,
    // whatever records drop out of the URLs before it.
    void offeredPackagesComeFromOneRecord_data()
    {
        QTest::addColumn<QJsonArray>("records");
        // The expected packages in order, each written as "name|URL path|sha256".
        QTest::addColumn<QStringList>("offered");
        // An empty link or url leaves the key out of the record instead of storing an empty
        // string. The arch is the same for all records, mac.dmg included, so no row depends on one
        // record being for another platform.
        const auto record = [](const QString &name, const QString &link, const QString &url,
                               const QString &sha256) {
            QJsonObject one{{"name", name}, {"arch", "Linux/64"}, {"sha256", sha256}};
            if (!link.isEmpty())
                one.insert("download_link", link);
            if (!url.isEmpty())
                one.insert("url", url);
            return one;
        };
        // The second record repeats the first one's URL and goes. Pairing the remaining URLs
        // (linux, mac) by position with the digests (aa, cc, bb) would give mac.dmg the digest
        // "cc"; the row demands "bb".
        QTest::newRow("duplicate URL")
            << QJsonArray{record("linux.zip", "/pkg/linux.zip", "", "aa"),
                          record("linux_copy.zip", "/pkg/linux.zip", "", "cc"),
                          record("mac.dmg", "/pkg/mac.dmg", "", "bb")}
            << QStringList{"linux.zip|/pkg/linux.zip|aa", "mac.dmg|/pkg/mac.dmg|bb"};
        // The first record has no URL at all. Matched by position, the only URL left would get the
        // name broken.zip and the digest "dd".
        QTest::newRow("link-less first record")
            << QJsonArray{record("broken.zip", "", "", "dd"),
                          record("linux.zip", "/pkg/linux.zip", "", "aa")}
            << QStringList{"linux.zip|/pkg/linux.zip|aa"};
        // Here the first record does carry a URL, under "url", but a relative one, which must not
        // be offered; mac.dmg must still keep its own name and digest.
        QTest::newRow("URL without scheme")
            << QJsonArray{record("noscheme.zip", "", "pkg/noscheme.zip", "ee"),
                          record("mac.dmg", "/pkg/mac.dmg", "", "bb")}
            << QStringList{"mac.dmg|/pkg/mac.dmg|bb"};
        // The control row: nothing drops out, and both records come back in the order of the
        // answer.
        QTest::newRow("all distinct")
            << QJsonArray{record("linux.zip", "/pkg/linux.zip", "", "aa"),
                          record("mac.dmg", "/pkg/mac.dmg", "", "bb")}
            << QStringList{"linux.zip|/pkg/linux.zip|aa", "mac.dmg|/pkg/mac.dmg|bb"};
    }

    void offeredPackagesComeFromOneRecord()
    {
        QFETCH(QJsonArray, records);
        QFETCH(QStringList, offered);
        QJsonObject answer{{"ztreturncode", 0}};
        // QJsonObject sorts its keys as text, so "10" would come before "2"; with at most three
        // records per row the order stays that of the array.
        for (qsizetype i = 0; i < records.size(); ++i)
            answer.insert(QString::number(i), records.at(i));
        const QByteArray body = QJsonDocument(answer).toJson(QJsonDocument::Compact);
        Store store;
        QVERIFY(store.listening());
        store.server().route("/cgi-bin/ztapp", TestReply::json(body));
        const QString base = store.server().baseUrl();
        QFuture<QList<ExportWithOptionsDialog::SelectedDownload>> future =
            QtConcurrent::run([base] { return load_player_packages(base); });
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 20000);
        QStringList got;
        // Joining the three fields lets one QCOMPARE check the pairing, the order and the number
        // of packages.
        for (const ExportWithOptionsDialog::SelectedDownload &package : future.result())
            got << package.name + "|" + package.url.path() + "|" + package.sha256;
        QCOMPARE(got, offered);
    }

    void archiveAddsTheLookedUpPackage()
    {
        // The device over plain HTTP: its list through the program's network access, its
        // application endpoint through the updater.
        TestHttpServer device;
        device.route("/cgi-bin/ztapp", TestReply::json(viewer_packages()));
        QVERIFY(device.listen());
        // The list names a single file, so a second pending file can only be the looked-up
        // package.
        device.route("/cgi-bin/ztapictrl",
                     TestReply::json(R"({"ztdownload_files":[{"file_id":"CAM1_20240301_101500",)"
                                     R"("file_size":"1","download_uri":"/f?x=1","sha256":""}]})"));
        QTemporaryDir dir;
        DownloadManager manager;
        QList<QPointer<DownloadMultiItems_Presentation>> rows;
        // The sink hands the test the row that the archive download creates, so its pending files
        // can be read directly.
        manager.set_row_sink_for_tests(
            [&rows](const QList<Presentation_Interface *> &,
                    DownloadMultiItems_Presentation *multi) { rows << multi; });
        const QString base = device.baseUrl();
        manager.download_archive(base, base + "/cgi-bin/ztapictrl?key=k&ztctrl=ztdownload",
                                 dir.path(), false, QString(), true);
        QTRY_COMPARE_WITH_TIMEOUT(rows.size(), 1, 20000);
        const QList<DownloadFileRecord> files = rows.first()->pending_files();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(1).file_name(), QStringLiteral("viewer-3.4.6_linux_x64.zip"));
        QCOMPARE(files.at(1).register_path(), dir.path() + "/viewer-3.4.6_linux_x64.zip");
        QCOMPARE(files.at(1).sha256(), QStringLiteral("aa11"));
        // A QPointer does not own its target, so the row is deleted by hand.
        delete rows.first().data();
    }

    // The operator quits while the export options still wait on a silent endpoint: the exit,
    // which joins the pool thread, does not wait for the request's time-out.
    void quittingAbortsALookupThatWaits()
    {
        Store store;
        QVERIFY(store.listening());
        store.server().route("/cgi-bin/ztapp", TestReply::stall(viewer_packages(), 0));
        const QString base = store.server().baseUrl();
        QFuture<QList<ExportWithOptionsDialog::SelectedDownload>> future =
            QtConcurrent::run([base] { return load_player_packages(base); });
        // The request must have reached the server before the quit; otherwise the test would cover
        // a lookup that had not started waiting.
        QTRY_VERIFY_WITH_TIMEOUT(store.server().requestCount("/cgi-bin/ztapp") >= 1, 20000);
        // quit() has no effect before exec() runs, so it is queued with a zero timer and fires
        // once the loop has started.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
        QElapsedTimer joined;
        joined.start();
        // waitForDone() blocks this thread without running its event loop, so the lookup has to
        // end on what the quit already set off.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(1500));
        QVERIFY2(joined.elapsed() < 1500, QByteArray::number(joined.elapsed()).constData());
        QVERIFY(future.isFinished());
        // An aborted lookup gives an empty list, and the single request shows that it was not
        // tried again.
        QVERIFY(future.result().isEmpty());
        QCOMPARE(store.server().requestCount("/cgi-bin/ztapp"), 1);
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<PackageLookupTest>(argc, argv);
}
#include "tst_packagelookup.moc"
