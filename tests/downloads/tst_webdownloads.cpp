// Page downloads of a device tab in a real main window, answered by the test server: engine
// rows two at a time with the third waiting paused, completed, stopped and interrupted rows,
// retries, empty files, and the device links that the program fetches itself on the page's own
// device only.

#include "downloads/downloaditem.h"
#include "downloads/downloadmanager.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/squeezelabel.h"
#include "shell/webview.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_http_server.h"

#include <QFileInfo>
#include <QPointer>
#include <QWebEngineProfile>
#include <QLabel>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QWebEngineDownloadRequest>
#include <QtTest>

// Drives downloads from link click to finished row. Each test registers replies on local test
// servers, clicks the link of a loaded page through script, and follows the resulting row in the
// download manager until its state, label text, file bytes and recorded requests match. The window
// and the manager are new for each test, while the servers and the target folder last for the
// whole run, so tests use their own file names or remove what an earlier one left. Replies that
// stall, drip or break off hold a transfer in the state a test needs to look at.
static shell_test::Environment environment;

namespace {

// An upper limit for one polled wait, not a delay: the waits return as soon as their condition
// holds, so a passing run costs far less.
constexpr int kTimeoutMs = 20000;

// Byte i is (i * 13 + seed) modulo 256, so seed 1 gives 1, 14, 27 and so on. Different seeds give
// different bytes at every position, so a file filled from the wrong reply fails the comparison.
QByteArray body_of(int size, int seed)
{
    QByteArray body(size, '\0');
    for (int i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 13 + seed) & 0xff);
    return body;
}

// The attachment disposition makes the engine download the link instead of opening it, so the page
// and its link stay in place for the next click.
HeaderList attachment_headers(const QByteArray &name)
{
    return {{"Content-Type", "application/octet-stream"},
            {"Content-Disposition", "attachment; filename=\"" + name + "\""}};
}

TestReply attachment(const QByteArray &name, const QByteArray &body)
{
    // The header list is assigned whole, replacing whatever the reply factory put there.
    TestReply reply = TestReply::text(body, 200, "application/octet-stream");
    reply.headers = attachment_headers(name);
    return reply;
}

// A body sent in chunks every intervalMs, with its whole length announced.
TestReply paced(const QByteArray &name, const QByteArray &body, int chunks, int intervalMs)
{
    QList<QByteArray> parts;
    // Integer division: the last chunk takes the rest through mid(..., -1), so no byte is lost
    // when the size does not divide evenly. For 81920 bytes in 40 chunks each part has 2048 bytes.
    // chunks must not be 0.
    const int size = int(body.size()) / chunks;
    for (int i = 0; i < chunks; ++i)
        parts << body.mid(i * size, i == chunks - 1 ? -1 : size);
    TestReply reply = TestReply::multipart(parts, intervalMs);
    reply.headers = attachment_headers(name);
    // The announced length lets a row show a total while the parts are still arriving; the " of
    // 80.00 KiB" check depends on it.
    reply.headers << qMakePair(QByteArray("Content-Length"), QByteArray::number(body.size()));
    return reply;
}

// Serves the tests that need a transfer still unfinished when they look at it, for instance to
// keep one of the two places taken.
TestReply stalled(const QByteArray &name, const QByteArray &body, int cut)
{
    TestReply reply = TestReply::stall(body, cut);
    reply.headers = attachment_headers(name);
    return reply;
}

// Gives an empty array both for an empty file and for one that cannot be opened, so it proves
// something only against a body that is not empty.
QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around each test and each data row.
// A test can therefore count rows and questions from zero, but not files in m_dir or requests
// recorded by m_server.
class TestWebDownloads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void twoRunAndTheThirdWaitsPaused();
    void engineFailureEndsTheRowAndRetriesThroughTheProgram();
    void stoppedRowEndsAndFreesItsPlace();
    void emptyFileCompletes();
    void deviceLinksOfThePageOwnDevice_data();
    void deviceLinksOfThePageOwnDevice();
    void cutDownloadsEndAndFreeTheirPlaces();
    void stalledDownloadEndsAndReSendTakesOver();
    void downloadSentAgainIsNotAskedAgain();

private:
    // Clicks a link of the device page and waits for its row.
    DownloadItem *click(const QString &href, int rows_after);
    DownloadManager *manager() { return DownloadManager::instance(); }

    // The page's own device. Its routes stay from test to test, which keeps /page.html available
    // to every init().
    TestHttpServer m_server;
    TestHttpServer m_other; // a second device
    // Shared by all tests of the run, so a file saved by one is still there for the next.
    QTemporaryDir m_dir;
    MainWindow *m_window = nullptr;
    // Belongs to m_window and is valid only between init() and cleanup().
    WebView *m_view = nullptr;
    // Captions of the save questions asked in the current test; its size tells how often the
    // operator would have been asked.
    QStringList m_asked;
};

void TestWebDownloads::initTestCase()
{
    Http_singleton::instance()->set_up_to_date(true);
    QVERIFY(m_dir.isValid());
    QVERIFY(m_server.listen());
    QVERIFY(m_other.listen());
    // The title is what init() waits for, and the link's href is replaced by script at each click,
    // so one page serves every test.
    m_server.route(QStringLiteral("/page.html"),
                   TestReply::text("<html><head><title>Device</title></head><body>"
                                   "<a id=\"link\" href=\"#\">file</a></body></html>",
                                   200, "text/html"));
}

void TestWebDownloads::init()
{
    // A reference to the shared services, so the assignments below take effect for the whole
    // program until cleanup() puts a default object back.
    ShellServices &services = shell_services();
    // The same seams as the program's start-up.
    services.download_web = [](QWebEngineDownloadRequest *request, const QString &path) {
        DownloadManager::instance()->download(request, path, true);
    };
    services.download_request = [](const QNetworkRequest &request, const QString &path) {
        DownloadManager::instance()->download(request, path, true);
    };
    services.show_download_manager = [] { DownloadManager::instance()->show(); };
    // Answers the save dialog without showing one. Only the file name of the proposed path is
    // kept, so the file lands in m_dir wherever the program proposed to save it.
    services.choose_save_file = [this](QWidget *, const QString &caption, const QString &proposed) {
        m_asked << caption;
        return m_dir.filePath(QFileInfo(proposed).fileName());
    };
    m_asked.clear();
    m_window = new MainWindow;
    m_window->setConnection(false);
    m_window->show();
    m_window->setBrowser(m_server.baseUrl(), m_server.url(QStringLiteral("/page.html")).toString(),
                         false);
    m_view = m_window->activeWebView();
    QVERIFY(m_view);
    // The link must exist before a test runs its click script, and loading is asynchronous; the
    // title shows that the page has arrived.
    QTRY_COMPARE_WITH_TIMEOUT(m_view->title(), QStringLiteral("Device"), kTimeoutMs);
}

void TestWebDownloads::cleanup()
{
    // The manager goes while the window and its page still exist, since its rows may still hold
    // requests that came from that page.
    DownloadManager::destroy_instance();
    delete m_window;
    m_window = nullptr;
    m_view = nullptr;
    // Stalled replies would otherwise keep their connections open into the next test.
    m_server.closeAllConnections();
    m_other.closeAllConnections();
    m_other.clearRoutes();
    shell_services() = ShellServices();
    // Runs the pending deleteLater() calls now, so objects of this test are gone before the next
    // init().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// rows_after is the row count expected after the click, starting at 1, and the row at that
// position is returned. If the count is already reached the wait ends at once, so a repeated
// download must be awaited by other means. href goes into a single-quoted script string and must
// hold no quote. Polls with qWaitFor() and returns null on time-out, because the QTRY macros
// return no value and cannot be used here.
DownloadItem *TestWebDownloads::click(const QString &href, int rows_after)
{
    m_view->page()->runJavaScript(
        QStringLiteral("var a = document.getElementById('link'); a.href = '%1'; a.click();")
            .arg(href));
    if (!QTest::qWaitFor([&] { return int(manager()->rows().size()) >= rows_after; }, kTimeoutMs))
        return nullptr;
    return manager()->rows().at(rows_after - 1);
}

void TestWebDownloads::twoRunAndTheThirdWaitsPaused()
{
    const QByteArray first = body_of(40 * 2048, 1);
    const QByteArray third = body_of(10 * 2048, 3);
    // 40 parts at 100 ms keep the first transfer going for about four seconds, long enough for the
    // other two clicks and the checks on the waiting row.
    m_server.route(QStringLiteral("/files/first.bin"), paced("first.bin", first, 40, 100));
    // Stalls so that it holds its place to the end: the third can then start only in the place the
    // first one frees.
    m_server.route(QStringLiteral("/files/second.bin"),
                   stalled("second.bin", body_of(500000, 2), 4096));
    m_server.route(QStringLiteral("/files/third.bin"), paced("third.bin", third, 10, 30));

    DownloadItem *one = click(QStringLiteral("/files/first.bin"), 1);
    QVERIFY(one);
    QVERIFY(manager()->isVisible());
    QVERIFY(one->web_request());
    QVERIFY(one->is_running());
    DownloadItem *two = click(QStringLiteral("/files/second.bin"), 2);
    QVERIFY(two);
    QVERIFY(two->is_running());
    DownloadItem *three = click(QStringLiteral("/files/third.bin"), 3);
    QVERIFY(three);
    QCOMPARE(m_asked, QStringList(3, QStringLiteral("Sauvegarder le fichier")));
    QCOMPARE(manager()->findChild<QLabel *>(QStringLiteral("itemCount"))->text(),
             QStringLiteral("3 Downloads"));
    // The third is accepted, paused, and waits for a place.
    QVERIFY(three->is_waiting());
    QVERIFY(three->web_request());
    QCOMPARE(three->web_request()->state(), QWebEngineDownloadRequest::DownloadInProgress);
    // Polled, because the engine's paused state may follow the row's appearance.
    QTRY_VERIFY_WITH_TIMEOUT(three->web_request()->isPaused(), kTimeoutMs);
    QVERIFY(one->is_running());
    QCOMPARE(manager()->running_row_count(), 2);
    // 40 * 2048 = 81920 bytes, which is 80.00 KiB, the total taken from the announced length.
    QTRY_VERIFY_WITH_TIMEOUT(one->progressBar->format().contains(QStringLiteral(" of 80.00 KiB")),
                             kTimeoutMs);

    // The first ends, the third takes its place and completes.
    QTRY_VERIFY_WITH_TIMEOUT(one->downloadedSuccessfully(), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!three->is_waiting(), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(three->downloadedSuccessfully(), kTimeoutMs);
    QCOMPARE(file_bytes(m_dir.filePath(QStringLiteral("first.bin"))), first);
    QCOMPARE(file_bytes(m_dir.filePath(QStringLiteral("third.bin"))), third);
    QCOMPARE(one->downloadInfoLabel->text(), DownloadItem::size_text(first.size()));
    QVERIFY(two->is_running());

    // "Effacer" keeps the running one.
    auto *cleanupButton = manager()->findChild<QPushButton *>(QStringLiteral("cleanupButton"));
    QVERIFY(cleanupButton->isEnabled());
    cleanupButton->click();
    // The two completed rows are removed and only the stalled one is left; one and three are not
    // used after this point.
    QCOMPARE(manager()->rows().size(), 1);
    QCOMPARE(manager()->rows().first(), two);
    QCOMPARE(manager()->findChild<QLabel *>(QStringLiteral("itemCount"))->text(),
             QStringLiteral("1 Download"));

    // Closing the window hides it; the row goes on.
    manager()->close();
    QVERIFY(!manager()->isVisible());
    QVERIFY(two->is_running());
}

void TestWebDownloads::engineFailureEndsTheRowAndRetriesThroughTheProgram()
{
    // The engine cannot write where it was told and gives the transfer up (this engine reports
    // it cancelled; a connection dropped mid-body it resumes by itself and keeps in progress).
    const QByteArray body = body_of(300000, 4);
    m_server.route(QStringLiteral("/files/cut.bin"), attachment("cut.bin", body));
    m_server.route(QStringLiteral("/files/wait1.bin"), stalled("wait1.bin", body, 1000));
    m_other.route(QStringLiteral("/files/wait2.bin"), stalled("wait2.bin", body, 1000));
    // A plain file stands where the path needs a folder, so nothing can be created below it.
    QFile blocker(m_dir.filePath(QStringLiteral("notafolder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unwritable = blocker.fileName() + QStringLiteral("/cut.bin");
    // Replaces the answer from init() for this test: cut.bin gets the impossible path, while the
    // two waiting files still go to m_dir and can run normally.
    shell_services().choose_save_file = [this, unwritable](QWidget *, const QString &caption,
                                                           const QString &proposed) {
        m_asked << caption;
        const QString name = QFileInfo(proposed).fileName();
        return name == QLatin1String("cut.bin") ? unwritable : m_dir.filePath(name);
    };
    DownloadItem *cut = click(QStringLiteral("/files/cut.bin"), 1);
    QVERIFY(cut);
    QTRY_VERIFY_WITH_TIMEOUT(cut->is_finished(), kTimeoutMs);
    QVERIFY(cut->is_error());
    QVERIFY(cut->is_retryable());
    QVERIFY(cut->tryAgainButton->isVisible());
    const QString text = cut->downloadInfoLabel->text();
    // Either wording is accepted, as the engine may report the failure as an interruption or as a
    // cancellation.
    QVERIFY2(text.startsWith(QStringLiteral("interrupted: ")) ||
                 text.startsWith(QStringLiteral("cancelled - ")),
             qPrintable(text));
    QCOMPARE(manager()->running_row_count(), 0);

    // A failed row holds no place: two more run at once.
    DownloadItem *w1 = click(QStringLiteral("/files/wait1.bin"), 2);
    DownloadItem *w2 = click(m_other.url(QStringLiteral("/files/wait2.bin")).toString(), 3);
    QVERIFY(w1 && w2);
    QVERIFY(w1->is_running());
    QVERIFY(w2->is_running());

    // The retry goes through the program's network access (the page's own device), whatever
    // the count, and meets the same unwritable target.
    m_server.clearRequests();
    cut->tryAgainButton->click();
    // The row drops its engine request as soon as the retry starts; from here its state comes from
    // the program's own transfer.
    QVERIFY(!cut->web_request());
    QTRY_VERIFY_WITH_TIMEOUT(cut->is_finished(), kTimeoutMs);
    QVERIFY(cut->is_error());
    QVERIFY2(cut->downloadInfoLabel->text().startsWith(QStringLiteral("Error opening save file: ")),
             qPrintable(cut->downloadInfoLabel->text()));
    // value(0) gives a default entry if no request arrived, so the header check fails instead of
    // reading past the list.
    const RecordedRequest retry = m_server.requests(QStringLiteral("/files/cut.bin")).value(0);
    // The user agent tells the program's own requests from those of the engine.
    QVERIFY(retry.header("user-agent").startsWith("KESTROVA-"));
}

void TestWebDownloads::stoppedRowEndsAndFreesItsPlace()
{
    const QByteArray body = body_of(200000, 5);
    const QByteArray waiting = body_of(8192, 6);
    // Two stalled transfers fill both places, so the third row has to wait until one of them is
    // stopped.
    m_server.route(QStringLiteral("/files/s1.bin"), stalled("s1.bin", body, 1000));
    m_other.route(QStringLiteral("/files/s2.bin"), stalled("s2.bin", body, 1000));
    m_server.route(QStringLiteral("/files/after.bin"), attachment("after.bin", waiting));
    DownloadItem *s1 = click(QStringLiteral("/files/s1.bin"), 1);
    DownloadItem *s2 = click(m_other.url(QStringLiteral("/files/s2.bin")).toString(), 2);
    DownloadItem *after = click(QStringLiteral("/files/after.bin"), 3);
    QVERIFY(s1 && s2 && after);
    QVERIFY(after->is_waiting());
    QTRY_VERIFY_WITH_TIMEOUT(s1->stopButton->isVisible(), kTimeoutMs);

    s1->stopButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(s1->is_finished(), kTimeoutMs);
    QVERIFY(s1->is_error());
    QVERIFY(s1->downloadInfoLabel->text().startsWith(QStringLiteral("cancelled - ")));
    // The stopped row no longer counts: the waiting one starts and completes.
    QTRY_VERIFY_WITH_TIMEOUT(after->downloadedSuccessfully(), kTimeoutMs);
    QCOMPARE(file_bytes(m_dir.filePath(QStringLiteral("after.bin"))), waiting);
    // Stopping one row must leave the other running one alone.
    QVERIFY(s2->is_running());
}

void TestWebDownloads::emptyFileCompletes()
{
    m_server.route(QStringLiteral("/files/empty.bin"), attachment("empty.bin", QByteArray()));
    DownloadItem *row = click(QStringLiteral("/files/empty.bin"), 1);
    QVERIFY(row);
    QTRY_VERIFY_WITH_TIMEOUT(row->downloadedSuccessfully(), kTimeoutMs);
    // Checked apart from the size, because QFileInfo also reports size 0 for a file that does not
    // exist.
    QVERIFY(QFileInfo::exists(m_dir.filePath(QStringLiteral("empty.bin"))));
    QCOMPARE(QFileInfo(m_dir.filePath(QStringLiteral("empty.bin"))).size(), qint64(0));
    QCOMPARE(row->downloadInfoLabel->text(), QStringLiteral("0 bytes"));
}

// Each row names the device, the reply to the program's fetch and the expected result. For
// example, false, "html", "html" means that the page's own device answers that fetch with a page,
// and a failed row must show it.
void TestWebDownloads::deviceLinksOfThePageOwnDevice_data()
{
    QTest::addColumn<bool>("foreign");
    QTest::addColumn<QString>("second");  // the program's own fetch: "file", "html" or "empty"
    QTest::addColumn<QString>("outcome"); // "reply", "web", "html" or "none"
    QTest::newRow("own device file") << false << "file"
                                     << "reply";
    QTest::newRow("own device answers a page") << false << "html"
                                               << "html";
    QTest::newRow("own device answers nothing") << false << "empty"
                                                << "none";
    QTest::newRow("second device goes through the engine") << true << "file"
                                                           << "web";
}

void TestWebDownloads::deviceLinksOfThePageOwnDevice()
{
    QFETCH(bool, foreign);
    QFETCH(QString, second);
    QFETCH(QString, outcome);
    const QByteArray body = body_of(50000, 7);
    TestHttpServer &device = foreign ? m_other : m_server;
    const QString path = QStringLiteral("/cgi-bin/ztdownload/clip.bin");
    TestReply again = attachment("clip.bin", body);
    // An HTML reply without the attachment headers, as a device sends when it answers with an
    // error page instead of the file.
    if (second == QLatin1String("html"))
        again = TestReply::text("<html>Erreur 42\n<p>session</p></html>", 200, "text/html");
    else if (second == QLatin1String("empty"))
        again = attachment("clip.bin", QByteArray());
    // The engine's own request first, then the program's.
    device.routeSequence(path, {attachment("clip.bin", body), again});
    device.clearRequests();
    const QString target = m_dir.filePath(QStringLiteral("clip.bin"));
    // Another data row may have saved the same name, and its content would spoil the checks on the
    // target.
    QFile::remove(target);

    // click() is not used, since it waits for a row and the "none" case has none: it would sit out
    // the full time-out.
    m_view->page()->runJavaScript(
        QStringLiteral("var a = document.getElementById('link'); a.href = '%1'; a.click();")
            .arg(foreign ? device.url(path).toString() : path));
    QTRY_VERIFY_WITH_TIMEOUT(m_asked.size() == 1, kTimeoutMs);
    if (outcome == QLatin1String("none")) {
        // Zero rows would also be true too early. The second request and then the absence of any
        // pending reply show that the fetch has been dealt with before the rows are counted.
        QTRY_COMPARE_WITH_TIMEOUT(device.requestCount(path), 2, kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(manager()->findChildren<QNetworkReply *>().isEmpty(), kTimeoutMs);
        QCOMPARE(manager()->rows().size(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(manager()->rows().size(), 1, kTimeoutMs);
    DownloadItem *row = manager()->rows().first();
    // Only a row fed by the engine holds a web request; "reply" and "html" rows come from the
    // program's own fetch.
    QCOMPARE(row->web_request() != nullptr, outcome == QLatin1String("web"));
    if (outcome == QLatin1String("html")) {
        QTRY_VERIFY_WITH_TIMEOUT(row->is_finished(), kTimeoutMs);
        QVERIFY(row->is_error());
        QVERIFY(row->is_retryable());
        // The label takes the page's text up to the first line break: "<html>Erreur
        // 42\n<p>session..." leaves "<html>Erreur 42".
        QCOMPARE(row->downloadInfoLabel->text(),
                 QStringLiteral("Download Error - <html>Erreur 42"));
        QVERIFY(!QFileInfo::exists(target) || QFileInfo(target).size() == 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(row->downloadedSuccessfully(), kTimeoutMs);
    QCOMPARE(file_bytes(target), body);
    // One request from the engine and one from the program, with no further fetch.
    if (outcome == QLatin1String("reply"))
        QCOMPARE(device.requestCount(path), 2);
}

void TestWebDownloads::downloadSentAgainIsNotAskedAgain()
{
    // The engine sends a download again for the same page (as it does when a device cuts it):
    // the row that has it keeps it, and the operator is asked once.
    m_server.route(QStringLiteral("/files/again.bin"),
                   stalled("again.bin", body_of(500000, 5), 4096));
    // Guarded pointers, because a request may be deleted while the test still looks at it; a null
    // entry then counts as let go.
    QList<QPointer<QWebEngineDownloadRequest>> sent;
    QObject watch; // the connection ends with this test's locals
    connect(m_view->page()->profile(), &QWebEngineProfile::downloadRequested, &watch,
            [&sent](QWebEngineDownloadRequest *request) { sent << request; });
    DownloadItem *row = click(QStringLiteral("/files/again.bin"), 1);
    QVERIFY(row);
    QVERIFY(row->is_running());
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, kTimeoutMs);
    // The row already exists, so this returns without waiting for the download; the count of sent
    // requests is what shows that the engine has delivered the second one.
    click(QStringLiteral("/files/again.bin"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, kTimeoutMs);
    QCOMPARE(m_asked, QStringList{QStringLiteral("Sauvegarder le fichier")});
    QCOMPARE(manager()->rows().size(), 1);
    QVERIFY(row->is_running());
    // Same object as before, so the row was not moved to the copy while its own transfer was still
    // recent.
    QCOMPARE(row->web_request(), sent.first().data());
    // The copy is let go; the first transfer goes on.
    QTRY_VERIFY_WITH_TIMEOUT(!sent.at(1) || sent.at(1)->state() ==
                                                 QWebEngineDownloadRequest::DownloadCancelled,
                             kTimeoutMs);
    QCOMPARE(row->web_request()->state(), QWebEngineDownloadRequest::DownloadInProgress);
    // A third send finds the transfer the row keeps, not the copy it let go.
    click(QStringLiteral("/files/again.bin"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 3, kTimeoutMs);
    QCOMPARE(m_asked, QStringList{QStringLiteral("Sauvegarder le fichier")});
    QCOMPARE(manager()->rows().size(), 1);
    QCOMPARE(row->web_request(), sent.first().data());
    QVERIFY(row->is_running());
}

void TestWebDownloads::cutDownloadsEndAndFreeTheirPlaces()
{
    // The device cuts two big files mid-body; the engine starts each over several times, each
    // time with a new request for the same download, then gives up. The rows end failed and
    // free their places, the waiting download starts, "Effacer" clears them all.
    const QByteArray big = body_of(4 << 20, 8);
    const QByteArray small = body_of(100 * 1024, 9);
    for (const char *name : {"cut1.bin", "cut2.bin"}) {
        TestReply reply = TestReply::closeMidBody(big, 300 * 1024);
        reply.headers = attachment_headers(name);
        m_server.route(QStringLiteral("/files/") + QLatin1String(name), reply);
    }
    m_server.route(QStringLiteral("/files/small.bin"), attachment("small.bin", small));
    DownloadItem *one = click(QStringLiteral("/files/cut1.bin"), 1);
    DownloadItem *two = click(QStringLiteral("/files/cut2.bin"), 2);
    DownloadItem *third = click(QStringLiteral("/files/small.bin"), 3);
    QVERIFY(one && two && third);
    // Longer than the usual limit, because both rows end only after the engine has used up its own
    // repeated attempts.
    constexpr int kEndMs = 90000;
    QTRY_VERIFY_WITH_TIMEOUT(one->is_finished() && two->is_finished(), kEndMs);
    // The engine did send them again, and nobody was asked again.
    QVERIFY(m_server.requestCount(QStringLiteral("/files/cut1.bin")) >= 2);
    QVERIFY(m_server.requestCount(QStringLiteral("/files/cut2.bin")) >= 2);
    // Three rows, three questions, although the server saw more than three requests.
    QCOMPARE(m_asked, QStringList(3, QStringLiteral("Sauvegarder le fichier")));
    for (DownloadItem *row : {one, two}) {
        QVERIFY(row->is_error());
        QVERIFY(row->is_retryable());
        QVERIFY(row->tryAgainButton->isVisible());
        QVERIFY(!row->stopButton->isEnabled());
        QVERIFY2(row->downloadInfoLabel->text().startsWith(QStringLiteral("interrupted: ")),
                 qPrintable(row->downloadInfoLabel->text()));
    }
    QTRY_VERIFY_WITH_TIMEOUT(third->downloadedSuccessfully(), kTimeoutMs);
    QCOMPARE(file_bytes(m_dir.filePath(QStringLiteral("small.bin"))), small);
    QCOMPARE(manager()->running_row_count(), 0);
    // Neither a running nor a waiting row may be left, otherwise the clean-up below would not
    // empty the list.
    QCOMPARE(manager()->active_row_count(), 0);

    auto *cleanupButton = manager()->findChild<QPushButton *>(QStringLiteral("cleanupButton"));
    QVERIFY(cleanupButton->isEnabled());
    cleanupButton->click();
    QVERIFY(manager()->rows().isEmpty());
    QCOMPARE(manager()->findChild<QLabel *>(QStringLiteral("itemCount"))->text(),
             QStringLiteral("0 Downloads"));

    // The places are free: the next download starts at once.
    m_server.route(QStringLiteral("/files/next.bin"), attachment("next.bin", small));
    // The list is empty again, so the new row is number 1.
    DownloadItem *next = click(QStringLiteral("/files/next.bin"), 1);
    QVERIFY(next);
    // A small file may already be complete when click() returns; either state shows that it did
    // not have to wait.
    QVERIFY(next->is_running() || next->is_finished());
    QTRY_VERIFY_WITH_TIMEOUT(next->downloadedSuccessfully(), kTimeoutMs);
}

void TestWebDownloads::stalledDownloadEndsAndReSendTakesOver()
{
    // A transfer that receives nothing more ends by itself; before that, a new request for a
    // transfer that no longer moves takes its row over (the old request is let go).
    DownloadItem::set_stall_timeout_ms(8000);
    // The time-out is static and would reach into later tests. The guard sets it back to 0 even
    // when a failed check returns early.
    const auto restore = qScopeGuard([] { DownloadItem::set_stall_timeout_ms(0); });
    m_server.route(QStringLiteral("/files/quiet.bin"),
                   stalled("quiet.bin", body_of(500000, 6), 4096));
    QObject watch;
    QList<QPointer<QWebEngineDownloadRequest>> sent;
    connect(m_view->page()->profile(), &QWebEngineProfile::downloadRequested, &watch,
            [&sent](QWebEngineDownloadRequest *request) { sent << request; });
    DownloadItem *row = click(QStringLiteral("/files/quiet.bin"), 1);
    QVERIFY(row);
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, kTimeoutMs);
    // Some data must have arrived first, so that the silence measured next is that of a started
    // transfer.
    QTRY_VERIFY_WITH_TIMEOUT(row->web_request() && row->web_request()->receivedBytes() > 0,
                             kTimeoutMs);
    // No longer moving (a quarter of the stall time-out without data).
    QTRY_VERIFY_WITH_TIMEOUT(!row->web_transfer_moved_within(2000), kTimeoutMs);
    QVERIFY(row->is_running());
    click(QStringLiteral("/files/quiet.bin"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, kTimeoutMs);
    // The row is the same but its request is now the second one, so the count stays at one row.
    QTRY_VERIFY_WITH_TIMEOUT(row->web_request() == sent.at(1).data(), kTimeoutMs);
    QCOMPARE(manager()->rows().size(), 1);
    QVERIFY(row->is_running());
    QTRY_VERIFY_WITH_TIMEOUT(!sent.at(0) || sent.at(0)->state() ==
                                                QWebEngineDownloadRequest::DownloadCancelled,
                             kTimeoutMs);

    // The new one stalls too: the row fails within the time-out and frees its place.
    QTRY_VERIFY_WITH_TIMEOUT(row->is_finished(), 8000 + kTimeoutMs);
    QVERIFY(row->is_error());
    QVERIFY(row->is_retryable());
    // The text gives the time-out set above in seconds: 8000 ms becomes 8.
    QCOMPARE(row->downloadInfoLabel->text(), QStringLiteral("interrupted: no data for 8 seconds"));
    QCOMPARE(manager()->running_row_count(), 0);
    // Failing the row must also end the engine's transfer, or it would go on with no row to show
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(!sent.at(1) || sent.at(1)->state() ==
                                                QWebEngineDownloadRequest::DownloadCancelled,
                             kTimeoutMs);
}

// Creates the application object and runs the tests; the static environment at the top is
// constructed before that.
QTEST_MAIN(TestWebDownloads)
#include "tst_webdownloads.moc"
