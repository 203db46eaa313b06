// The download window offscreen with real rows fetching from the test server: the two-running
// rule, success and failure summaries, "Relancer" hand-over, Delete through the view, tool tips,
// counters and the red tab; single-file rows through a network manager.

#include "downloads/download_presentation.h"
#include "downloads/downloaditem_presentation.h"
#include "downloads/downloadmultiitems_presentation.h"
#include "downloads/ztdownload_log.h"
#include "shell/edittableview.h"
#include "shell/squeezelabel.h"
#include "tests/downloads/log_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QTimer>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The seed shifts the pattern, so files with different seeds differ from the first byte: seed 2
// starts 2, 19, 36. Two files that were mixed up would then show in a comparison.
QByteArray body_of(int size, int seed)
{
    QByteArray body(size, '\0');
    for (int i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 17 + seed) & 0xff);
    return body;
}

// The wrong digest has the right length but does not match, so the transfer itself completes and
// the row's comparison has to fail. The delay holds the answer back, which keeps a row running
// while a test looks at it.
TestReply file_reply(const QByteArray &body, bool right_digest, int delayMs = 0)
{
    TestReply reply = TestReply::text(body, 200, "application/octet-stream");
    const QByteArray digest = right_digest
                                  ? QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()
                                  : QByteArray(64, 'e');
    reply.headers.append({"Content-Digest", "sha-256=" + digest});
    reply.delayMs = delayMs;
    return reply;
}

} // namespace

// Rows made by multi_row() or by hand go through add_item(), and the event loop inside the QTRY
// macros then lets the transfers run. The tests follow each row from the running list to summaries
// in the success and failure lists.
class TestDownloadWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void atMostTwoRowsRun();
    void mixedOutcomesGiveSummaries();
    void retryingAFailedSummaryHandsOver();
    void deleteKeyRemovesOnlyFinishedRows();
    void singleFileRows();
    void closingStopsRunningRows();
    void aFailedFileLeavesTheNextAlone_data();
    void aFailedFileLeavesTheNextAlone();
    void emptyBodyOffersRelancer();
    void failureTabIsPaintedRed();
    void aGivenUpFileSaysNothingOnTheNext();

private:
    DownloadMultiItems_Presentation *multi_row(const QStringList &routes);
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Download_presentation> m_window;
    // Not reset between tests, so every record made by multi_row() gets its own file name and its
    // own key in the log.
    int m_counter = 0;
};

void TestDownloadWindow::initTestCase()
{
    kestrova_test::isolate_home();
}

void TestDownloadWindow::init()
{
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->listen());
    m_dir = std::make_unique<QTemporaryDir>();
    m_window = std::make_unique<Download_presentation>();
    // Some tests count log entries exactly, so nothing from an earlier test may remain.
    ZTDownload_log::clear();
}

void TestDownloadWindow::cleanup()
{
    m_window.reset();
    // Objects given to deleteLater() wait for an event loop, and none runs here. Sending these
    // events now destroys them while the server they talk to still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_server.reset();
}

// Makes one row with a file for each route, in the given order, but does not start it; the callers
// pass it to add_item(). Naming a route twice gives two files with the same content.
DownloadMultiItems_Presentation *TestDownloadWindow::multi_row(const QStringList &routes)
{
    QList<DownloadFileRecord> files;
    for (const QString &route : routes) {
        DownloadFileRecord r;
        r.set_file_name(QStringLiteral("file_%1.ztvideo").arg(++m_counter));
        // Not the real size of the bodies, which run to thousands of bytes. The tests expect
        // success all the same, so the stated size does not decide the outcome.
        r.set_file_size(QStringLiteral("10"));
        r.set_file_url(m_server->url(route + QStringLiteral("?x=1")).toString());
        r.set_register_path(m_dir->filePath(r.file_name()));
        files << r;
    }
    auto *row = new DownloadMultiItems_Presentation(files, m_dir->path());
    row->set_type(QStringLiteral("multi"));
    return row;
}

// The 600 ms delay keeps the first two rows busy while the third is examined. The checks directly
// after the loop run before any event is handled, so they see the state that add_item() itself
// leaves.
void TestDownloadWindow::atMostTwoRowsRun()
{
    m_server->route(QStringLiteral("/slow"), file_reply(body_of(2000, 1), true, 600));
    QList<DownloadMultiItems_Presentation *> rows;
    for (int i = 0; i < 3; ++i) {
        rows << multi_row({QStringLiteral("/slow")});
        m_window->add_item(rows.last());
    }
    QVERIFY(m_window->isVisible());
    QVERIFY(rows.at(0)->is_started());
    QVERIFY(rows.at(1)->is_started());
    QVERIFY(!rows.at(2)->is_started());
    QCOMPARE(rows.at(2)->ui.downloadInfoLabel->text(), QStringLiteral("En attente..."));
    QCOMPARE(m_window->downloadsView()->rowHeight(2), Download_presentation::kRowHeight);
    QCOMPARE(m_window->count_running_downloads(), 2);
    // The label counts waiting rows as well: three rows are listed although two are running.
    QCOMPARE(m_window->label_current_download()->text(), QStringLiteral("En cours (3)"));
    // The third row can succeed only if it starts by itself once one of the first two is done.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->successes().size(), 3, 15000);
    QCOMPARE(m_window->in_progress().size(), 0);
    QCOMPARE(m_window->tabWidget()->tabText(0), QStringLiteral("Réussis (3)"));
    QCOMPARE(m_window->tabWidget()->tabText(1), QStringLiteral("Echoués (0)"));
    QCOMPARE(m_window->label_current_download()->text(), QStringLiteral("En cours (0)"));
}

// One row can end as two summaries: good, bad, good gives a success with 2 files and a failure
// with 1. The second row has no good file and adds only a failure, which makes one success and two
// failures in total.
void TestDownloadWindow::mixedOutcomesGiveSummaries()
{
    m_server->route(QStringLiteral("/good"), file_reply(body_of(3000, 2), true));
    m_server->route(QStringLiteral("/bad"), file_reply(body_of(3000, 3), false));
    auto *mixed = multi_row({QStringLiteral("/good"), QStringLiteral("/bad"), QStringLiteral("/good")});
    auto *failing = multi_row({QStringLiteral("/bad")});
    m_window->add_item(mixed);
    m_window->add_item(failing);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->in_progress().size(), 0, 15000);
    QCOMPARE(m_window->successes().size(), 1);
    QCOMPARE(m_window->failures().size(), 2);
    QCOMPARE(m_window->successes().first()->get_filename(),
             QStringLiteral("2 fichiers téléchargés"));
    // Both failures hold a single file, so this text is right whichever row ended first.
    QCOMPARE(m_window->failures().at(0)->get_filename(), QStringLiteral("1 fichiers en erreurs"));
    QVERIFY(m_window->failures().at(0)->ui.tryAgainButton->isEnabled());
    QCOMPARE(m_window->tabWidget()->tabText(1), QStringLiteral("Echoués (2)"));
    QCOMPARE(m_window->tabWidget()->tabBar()->tabTextColor(1), QColor(Qt::red));
    // Tool tips: the info text of a failed row; none for a finished one.
    auto *errors = m_window->failure_downloadsView()->model();
    // The expected text is the folder that multi_row() handed to the row.
    QCOMPARE(errors->data(errors->index(0, 0), Qt::ToolTipRole).toString(), m_dir->path());
    auto *done = m_window->finished_downloadsView()->model();
    // An invalid value, not an empty string, tells the view that there is no tip to show.
    QVERIFY(!done->data(done->index(0, 0), Qt::ToolTipRole).isValid());
}

void TestDownloadWindow::retryingAFailedSummaryHandsOver()
{
    // The first request gets a wrong digest and the second a right one. Reaching the failure list
    // therefore also shows that a digest mismatch is not retried automatically: a second request
    // would have succeeded.
    m_server->routeSequence(QStringLiteral("/flaky"),
                            {file_reply(body_of(1000, 4), false), file_reply(body_of(1000, 4), true)});
    m_window->add_item(multi_row({QStringLiteral("/flaky")}));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->failures().size(), 1, 15000);
    Presentation_Interface *failure = m_window->failures().first();
    failure->ui.tryAgainButton->click();
    // Checked without waiting: the click itself must take the summary out of the failure list,
    // before the new transfer has had time to finish.
    QCOMPARE(m_window->failures().size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->successes().size(), 1, 15000);
    QCOMPARE(m_window->successes().first()->get_filename(), QStringLiteral("1 fichiers téléchargés"));
    // Red stays red.
    QCOMPARE(m_window->tabWidget()->tabBar()->tabTextColor(1), QColor(Qt::red));
    QCOMPARE(m_window->tabWidget()->tabText(1), QStringLiteral("Echoués (0)"));
}

void TestDownloadWindow::deleteKeyRemovesOnlyFinishedRows()
{
    m_server->route(QStringLiteral("/good"), file_reply(body_of(1000, 5), true));
    // A request without an answer keeps its row running for as long as the test needs it.
    m_server->route(QStringLiteral("/hang"), TestReply::noReply());
    m_window->add_item(multi_row({QStringLiteral("/good")}));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->successes().size(), 1, 15000);
    m_window->add_item(multi_row({QStringLiteral("/hang")}));
    EditTableView *running = m_window->downloadsView();
    // The key acts on the current row, so the row has to be made current first; otherwise the
    // unchanged count would prove nothing.
    running->setCurrentIndex(running->model()->index(0, 0));
    QTest::keyClick(running, Qt::Key_Delete);
    QCOMPARE(m_window->in_progress().size(), 1);
    EditTableView *finished = m_window->finished_downloadsView();
    finished->setCurrentIndex(finished->model()->index(0, 0));
    // Backspace has to work like Delete on a finished row.
    QTest::keyClick(finished, Qt::Key_Backspace);
    QCOMPARE(m_window->successes().size(), 0);
    // Ends the unanswered transfer, so that it is not still running when cleanup() takes the
    // window down.
    m_window->in_progress().first()->stop();
}

void TestDownloadWindow::singleFileRows()
{
    QNetworkAccessManager manager;
    m_server->route(QStringLiteral("/one"), TestReply::text(body_of(4000, 6), 200,
                                                            "application/octet-stream"));
    m_server->route(QStringLiteral("/page"), TestReply::error(500, "<html>panne</html>"));
    auto *good = new DownloadItem_Presentation(&manager, m_server->url("/one").toString(), false,
                                               nullptr, m_dir->filePath("one.bin"), QString());
    good->set_type(QStringLiteral("single"));
    auto *page = new DownloadItem_Presentation(&manager, m_server->url("/page").toString(), false,
                                               nullptr, m_dir->filePath("page.bin"), QString());
    page->set_type(QStringLiteral("single"));
    m_window->add_item(good);
    m_window->add_item(page);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->in_progress().size(), 0, 15000);
    QCOMPARE(m_window->successes().size(), 1);
    QCOMPARE(m_window->failures().size(), 1);
    // A single-file row gives its full path as the file name, whereas the summaries of multi-file
    // rows give a sentence with a count.
    QCOMPARE(m_window->successes().first()->get_filename(), m_dir->filePath("one.bin"));
    QVERIFY(m_window->successes().first()->ui.openButton->isEnabled());
    QVERIFY(m_window->failures().first()->ui.downloadInfoLabel->text().startsWith(
        QStringLiteral("Download Error - ")));
    // Nothing was written: nothing to open, though its folder is there.
    QVERIFY(!m_window->failures().first()->ui.openButton->isEnabled());
    QVERIFY(m_window->failures().first()->ui.openRepButton->isEnabled());
    // The folder "gone" is not created, so neither the file nor its folder can be opened. This
    // completes the three cases: both exist, only the folder exists, neither exists.
    DownloadItem_Presentation nowhere(m_window.get(), m_dir->filePath("gone/x.bin"));
    QVERIFY(!nowhere.ui.openButton->isEnabled());
    QVERIFY(!nowhere.ui.openRepButton->isEnabled());
    QFile file(m_dir->filePath("one.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), body_of(4000, 6));
    QVERIFY(!QFile::exists(m_dir->filePath("page.bin")));
}

void TestDownloadWindow::closingStopsRunningRows()
{
    m_server->route(QStringLiteral("/hang"), TestReply::noReply());
    Centralwidget_ztdownload page;
    page.presentation = m_window.get();
    m_window->add_item(multi_row({QStringLiteral("/hang")}));
    QCOMPARE(page.running_downloads(), 1);
    // Closing must stop the rows before it returns, since the count is checked without running the
    // event loop.
    page.close_tool();
    QCOMPARE(page.running_downloads(), 0);
    // The window belongs to m_window and is destroyed in cleanup(). The page goes out of scope
    // earlier, so its pointer is cleared first.
    page.presentation = nullptr;
}

// Four ways for the first file to fail: an error page, a return code, a refused content type and a
// broken connection. The same rules for the second file must hold after each.
void TestDownloadWindow::aFailedFileLeavesTheNextAlone_data()
{
    QTest::addColumn<TestReply>("failure");
    QTest::newRow("html") << TestReply::text("<html><body>IO FAILED</body></html>\n", 200,
                                             "text/html");
    QTest::newRow("json") << TestReply::text("{\"ZTRETURN_CODE\":\"-12\"}", 200, "text/json");
    QTest::newRow("refused type") << TestReply::text("not a recording\n", 200, "text/plain");
    QTest::newRow("dropped") << TestReply::drop();
}

// The first file fails until its retries are used up, then the second must run as if nothing had
// happened. A timer samples the row during the first phase, and the log capture watches for a stop
// that reaches the second transfer.
void TestDownloadWindow::aFailedFileLeavesTheNextAlone()
{
    QFETCH(TestReply, failure);
    LogCapture capture;
    // Only the second file's transfer runs once its start is logged.
    capture.count_after(QStringLiteral("start new item"),
                        QStringLiteral("progress_callback :: stop thread detected"));
    m_server->route(QStringLiteral("/bad"), failure);
    const QByteArray body = body_of(300000, 8);
    // With the answer held back for 800 ms, a late stop meant for the first file would have time
    // to hit the second one.
    m_server->route(QStringLiteral("/slow"), file_reply(body, true, 800));
    Centralwidget_ztdownload page;
    page.presentation = m_window.get();
    // The row can be deleted once it is finished. QPointer then turns null, which the timer tests
    // before touching it.
    QPointer<DownloadMultiItems_Presentation> row =
        multi_row({QStringLiteral("/bad"), QStringLiteral("/slow")});
    // The names are read before the row starts, while both files are still pending.
    const QString first_name = row->pending_files().at(0).file_name();
    const QString second = row->pending_files().at(1).register_path();
    int samples = 0;
    QStringList off;
    QTimer sampler;
    sampler.setInterval(20);
    connect(&sampler, &QTimer::timeout, this, [&] {
        // Through the first file's transfers and retry waits, until it is given up.
        if (!row || !row->error_files().isEmpty())
            return;
        ++samples;
        // The row must count as running during the waits between attempts too, or a check for
        // running downloads would miss it.
        if (page.running_downloads() != 1)
            off << QStringLiteral("running %1").arg(page.running_downloads());
        // Both files stay in the log until the first is given up, so each is still listed as
        // unfinished.
        if (ZTDownload_log::downloading_files().size() != 2)
            off << QStringLiteral("log %1").arg(ZTDownload_log::downloading_files().size());
        if (!row->ui.stopButton->isEnabled())
            off << QStringLiteral("no Stop");
        // Named from its transfer's start, not from its first accepted byte.
        const QString shown = row->ui.fileNameLabel->text();
        if (shown != first_name)
            off << QStringLiteral("name ") + shown;
    });
    sampler.start();
    m_window->add_item(row);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->in_progress().size(), 0, 40000);
    sampler.stop();
    // An empty list of deviations proves nothing if the timer hardly ran. More than 20 samples at
    // 20 ms mean over 0.4 s of observation.
    QVERIFY(samples > 20);
    QVERIFY2(off.isEmpty(), qPrintable(off.mid(0, 5).join(QStringLiteral(", "))));
    // The first attempt plus the retries. The second file must be asked for exactly once, with no
    // retry caused by the first.
    QCOMPARE(m_server->requestCount(QStringLiteral("/bad")),
             DownloadMultiItems_Presentation::kMaxRetries + 1);
    QCOMPARE(m_server->requestCount(QStringLiteral("/slow")), 1);
    QCOMPARE(capture.hits(), 0);
    QCOMPARE(m_window->successes().size(), 1);
    QCOMPARE(m_window->failures().size(), 1);
    QFile file(second);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), body);
    // The failed file must no longer be listed as downloading either, or it would count as
    // unfinished.
    QCOMPARE(ZTDownload_log::downloading_files().size(), 0);
    page.presentation = nullptr;
}

// Unlike a wrong digest, this does not move the row to the failure list. It stays in the running
// list with its retry button enabled, does not count as running, and sends no second request by
// itself.
void TestDownloadWindow::emptyBodyOffersRelancer()
{
    // Nothing written and no failure report: the thread's stop is the row's.
    m_server->route(QStringLiteral("/empty"), TestReply::text(QByteArray(), 200,
                                                              "application/octet-stream"));
    auto *row = multi_row({QStringLiteral("/empty")});
    m_window->add_item(row);
    QTRY_VERIFY_WITH_TIMEOUT(row->ui.tryAgainButton->isEnabled(), 15000);
    QVERIFY(!row->ui.stopButton->isEnabled());
    QCOMPARE(row->ui.downloadInfoLabel->text(),
             QStringLiteral("Erreur de téléchargement - Fichier non lisible"));
    QCOMPARE(m_window->count_running_downloads(), 0);
    QCOMPARE(m_server->requestCount(QStringLiteral("/empty")), 1);
    QCOMPARE(m_window->in_progress().size(), 1);
}

void TestDownloadWindow::failureTabIsPaintedRed()
{
    m_server->route(QStringLiteral("/bad"), file_reply(body_of(2000, 9), false));
    // A fixed size makes the tab bar's layout independent of the window's default.
    m_window->resize(1093, 674);
    m_window->add_item(multi_row({QStringLiteral("/bad")}));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->failures().size(), 1, 15000);
    QTabBar *bar = m_window->tabWidget()->tabBar();
    // Counts clearly red pixels. Pure red (255, 0, 0) passes; white and grey fail on green and
    // blue, and so does a half-blended edge such as (255, 128, 128).
    const auto reddish = [](const QImage &image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 90 && c.blue() < 90)
                    ++count;
            }
        return count;
    };
    const QImage failed = bar->grab(bar->tabRect(1)).toImage();
    const QImage done = bar->grab(bar->tabRect(0)).toImage();
    // A few pixels are enough because smoothed letters have few that are fully red. The other tab
    // must have none, which shows that the colour is limited to the failure tab.
    QVERIFY(reddish(failed) > 5);
    QCOMPARE(reddish(done), 0);
}

void TestDownloadWindow::aGivenUpFileSaysNothingOnTheNext()
{
    // A dropped connection: the thread reports the failure, then "Fichier non lisible" on its
    // way out. The last attempt's report starts the next file at once, so those last words are
    // still queued when its transfer begins; they belong to the file that was given up.
    m_server->route(QStringLiteral("/dropped"), TestReply::drop());
    const QByteArray body = body_of(200000, 5);
    // The delay leaves 1.5 s in which the second file has begun but shows no progress of its own,
    // so a stray message would stay visible to the timer.
    m_server->route(QStringLiteral("/next"), file_reply(body, true, 1500));
    Centralwidget_ztdownload page;
    page.presentation = m_window.get();
    QPointer<DownloadMultiItems_Presentation> row =
        multi_row({QStringLiteral("/dropped"), QStringLiteral("/next")});
    const QString second_name = row->pending_files().at(1).file_name();
    int samples = 0;
    QStringList off;
    QTimer sampler;
    sampler.setInterval(10);
    // Sampling starts when the first file is recorded as failed and ends with the first success,
    // so the same text shown during the earlier attempts is not counted.
    connect(&sampler, &QTimer::timeout, this, [&] {
        // From the first file's end until the second one is done.
        if (!row || row->error_files().isEmpty() || !m_window->successes().isEmpty())
            return;
        ++samples;
        const QString info = row->ui.downloadInfoLabel->text();
        if (info.contains(QStringLiteral("Fichier non lisible")))
            off << QStringLiteral("info \"%1\"").arg(info);
    });
    sampler.start();
    m_window->add_item(row);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(QStringLiteral("/next")), 1, 40000);
    // The next file's transfer has begun and its answer is still 1.5 s away.
    QVERIFY(row);
    QCOMPARE(row->error_files().size(), 1);
    QCOMPARE(row->ui.fileNameLabel->text(), second_name);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->in_progress().size(), 0, 20000);
    sampler.stop();
    // At 10 ms a sample this needs a little over 0.2 s, well within the delay of the second
    // answer.
    QVERIFY(samples > 20);
    QVERIFY2(off.isEmpty(), qPrintable(off.mid(0, 5).join(QStringLiteral(", "))));
    QCOMPARE(m_server->requestCount(QStringLiteral("/dropped")),
             DownloadMultiItems_Presentation::kMaxRetries + 1);
    QCOMPARE(m_window->successes().size(), 1);
    QCOMPARE(m_window->failures().size(), 1);
    // multi_row() places each file in the temporary folder under its record name, so the path can
    // be rebuilt from the name saved earlier.
    QFile second(m_dir->filePath(second_name));
    QVERIFY(second.open(QIODevice::ReadOnly));
    QCOMPARE(second.readAll(), body);
    page.presentation = nullptr;
}

QTEST_MAIN(TestDownloadWindow)
#include "tst_downloadwindow.moc"
