// The download manager's "Downloads" window with reply rows fetching from the test server:
// files written, network errors, HTML answers, an unwritable target, stop and retry, empty
// answers, "Effacer", the count label, tool tips, closing that only hides, and the size texts.

#include "core/http_singleton.h"
#include "downloads/downloaditem.h"
#include "downloads/downloadmanager.h"
#include "downloads/downloadmanagerwidget.h"
#include "shell/edittableview.h"
#include "shell/squeezelabel.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"
#include "tests/support/widget_suite.h"

#include <QLabel>
#include <QLocale>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Upper bound for the polling waits, not a fixed delay. The QTRY macros run the event loop and
// return as soon as their condition holds, so a generous value costs time only when a test fails.
constexpr int kTimeoutMs = 10000;

// Gives each body a predictable pattern: byte i is i * 31 + seed, cut to eight bits, so seed 1
// starts 1, 32, 63. Tests use different seeds, so bytes left from another transfer differ at every
// position and a whole-file comparison shows them.
QByteArray body_of(int size, int seed)
{
    QByteArray body(size, '\0');
    for (int i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 31 + seed) & 0xff);
    return body;
}

// The content type matters here. A 200 answer sent as text/html ends as a failed row in the "html
// answer" case, so good downloads are served as plain binary data.
TestReply file_reply(const QByteArray &body)
{
    return TestReply::text(body, 200, "application/octet-stream");
}

// A file that can't be opened reads as empty, just like an empty file. Callers compare the result
// with a non-empty body, so a missing file still fails the comparison.
QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The stalled test files send their first 1000 bytes, then nothing.
bool received_first_kilobyte(const DownloadItem *row)
{
    // 1000 is below 1024, so the label still counts in bytes. With a 100000 byte body the text
    // starts "1000 bytes of 97 kB".
    return row->downloadInfoLabel->text().startsWith(QStringLiteral("1000 bytes of "));
}

// Finds the label by its object name, so renaming it in the window breaks the tests. The result is
// null if there is no such child, and callers use it unchecked.
QLabel *count_label(DownloadManager &manager)
{
    return manager.findChild<QLabel *>(QStringLiteral("itemCount"));
}

QPushButton *cleanup_button(DownloadManager &manager)
{
    return manager.findChild<QPushButton *>(QStringLiteral("cleanupButton"));
}

} // namespace

// Qt Test runs the private slots in declaration order: initTestCase() once at the start, cleanup()
// after each test function or data row, and each _data() slot to feed the slot of the same name.
// The class has Q_OBJECT in a .cpp file, which is why the moc output is included at the end.
class TestDownloadList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void replyRowWritesItsFile();
    void failedRowsEndWithRetry_data();
    void failedRowsEndWithRetry();
    void emptyAnswerMakesNoRow();
    void answerWithoutLengthMakesARow();
    void stopThenRetryStartsAfresh();
    void cleanupKeepsRunningRowsInOrder();
    void closingOnlyHides();
    void toolTipsFollowTheRows();
    void manyDownloadsLeaveNothingBehind();
    void sizeTexts_data();
    void sizeTexts();
    void sizeWithUnit_data();
    void sizeWithUnit();
    void settingsGroupIsCleared();
    void smallListWidgetReadsEmpty();

private:
    TestHttpServer m_server;
    // Shared by the whole run and not emptied between tests, so each test picks its own file
    // names.
    QTemporaryDir m_dir;
};

void TestDownloadList::initTestCase()
{
    // Fixes number formatting whatever the machine's locale is. The grouped size "1,536.00 GiB" in
    // sizeWithUnit_data() counts on the US comma and point.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Only the variable's presence is tested, so even KT_DEBUG=0 raises the log level.
    if (qEnvironmentVariableIsSet("KT_DEBUG"))
        Http_singleton::instance()->set_log_level(3);
    QVERIFY(m_dir.isValid());
    QVERIFY(m_server.listen());
}

// Gives the next test a new manager and a server with no routes and no counted requests. The
// manager goes first, while stalled transfers still have their connections. Without clearing the
// requests, the exact requestCount() checks could include earlier data.
void TestDownloadList::cleanup()
{
    DownloadManager::destroy_instance();
    m_server.closeAllConnections();
    m_server.clearRoutes();
    m_server.clearRequests();
    // Objects released with deleteLater() wait for an event loop to delete them. Sending these
    // events here finishes them off now instead of in the middle of the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestDownloadList::replyRowWritesItsFile()
{
    const QByteArray body = body_of(300000, 1);
    m_server.route(QStringLiteral("/ztdownload/a.bin"), file_reply(body));
    const QString path = m_dir.filePath(QStringLiteral("a.bin"));
    DownloadManager *manager = DownloadManager::instance();
    QCOMPARE(DownloadManager::instance(), manager);
    QVERIFY(!manager->isVisible());
    // A window that has never had a row says "Elements". Once rows have come and gone the same
    // count reads "0 Downloads", as failedRowsEndWithRetry() checks.
    QCOMPARE(count_label(*manager)->text(), QStringLiteral("0 Elements"));

    manager->download(QNetworkRequest(m_server.url(QStringLiteral("/ztdownload/a.bin"))), path,
                      true);
    // The row does not exist when download() returns. It appears later, while the event loop runs,
    // so each test waits for it before taking the pointer.
    QTRY_COMPARE_WITH_TIMEOUT(manager->rows().size(), 1, kTimeoutMs);
    QVERIFY(manager->isVisible()); // the first row shows the window
    QCOMPARE(manager->windowTitle(), QStringLiteral("Downloads"));
    QCOMPARE(count_label(*manager)->text(), QStringLiteral("1 Download"));
    DownloadItem *row = manager->rows().first();
    QTRY_VERIFY_WITH_TIMEOUT(row->downloadedSuccessfully(), kTimeoutMs);
    QCOMPARE(file_bytes(path), body);
    QVERIFY(!row->is_error());
    // isHidden() looks at the button's own state. A test for not being visible would also pass if
    // merely the window were hidden.
    QVERIFY(row->tryAgainButton->isHidden());
    QVERIFY(!row->stopButton->isEnabled());
    QCOMPARE(row->downloadInfoLabel->text(), DownloadItem::size_text(body.size()));
    QCOMPARE(row->fileNameLabel->text(), QStringLiteral("a.bin"));
    QVERIFY(cleanup_button(*manager)->isEnabled());
}

// "kind" selects the branch that prepares the server and the target path, and "textStart" is the
// prefix the row's label must show.
void TestDownloadList::failedRowsEndWithRetry_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("textStart");
    QTest::newRow("connection refused") << "refused"
                                        << "Network Error: ";
    // The empty prefix matches any label text, so this case checks only the row's state and not
    // its wording.
    QTest::newRow("not found") << "404"
                               << "";
    // The status is 200, yet the row must fail. The body starts with a newline and spaces, which
    // the expected text leaves out.
    QTest::newRow("html answer") << "html"
                                 << "Download Error - Session expirée";
    QTest::newRow("dropped mid-body") << "drop"
                                      << "Network Error: ";
    QTest::newRow("unwritable target") << "unwritable"
                                       << "Error opening save file: ";
}

void TestDownloadList::failedRowsEndWithRetry()
{
    QFETCH(QString, kind);
    QFETCH(QString, textStart);
    QUrl url = m_server.url(QStringLiteral("/ztdownload/f.bin"));
    QString path = m_dir.filePath(QStringLiteral("failed-") + kind + QStringLiteral(".bin"));
    QFile::remove(path);
    if (kind == QLatin1String("refused")) {
        // Listening first obtains a port that works, and closing the server then leaves nobody on
        // it, so the connection is refused. The address has to be read before close().
        TestHttpServer closed;
        QVERIFY(closed.listen());
        url = closed.url(QStringLiteral("/ztdownload/f.bin"));
        closed.close();
    } else if (kind == QLatin1String("404")) {
        m_server.route(url.path(), TestReply::error(404, "<html><body>404</body></html>"));
    } else if (kind == QLatin1String("html")) {
        m_server.route(url.path(), TestReply::text("\n  Session expirée  \n<p>key=abc</p>", 200,
                                                   "text/html; charset=utf-8"));
    } else if (kind == QLatin1String("drop")) {
        // Sends 50000 of 200000 bytes and then closes, so the transfer breaks after the row has
        // started writing.
        m_server.route(url.path(), TestReply::closeMidBody(body_of(200000, 2), 50000));
    } else {
        m_server.route(url.path(), file_reply(body_of(1000, 3)));
        // The server's answer is good in this branch. The failure comes from the target, whose
        // parent is an ordinary file, so opening it for writing cannot succeed.
        QFile blocker(m_dir.filePath(QStringLiteral("plainfile")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        path = blocker.fileName() + QStringLiteral("/target.bin"); // a file is no folder
    }
    DownloadManager *manager = DownloadManager::instance();
    manager->download(QNetworkRequest(url), path, true);
    QTRY_COMPARE_WITH_TIMEOUT(manager->rows().size(), 1, kTimeoutMs);
    DownloadItem *row = manager->rows().first();
    QTRY_VERIFY_WITH_TIMEOUT(row->is_finished(), kTimeoutMs);
    QVERIFY(row->is_error());
    QVERIFY(!row->downloadedSuccessfully());
    QVERIFY(row->is_retryable());
    // isVisible() also needs the window itself to be shown, so this covers both the button and its
    // parents.
    QVERIFY(row->tryAgainButton->isVisible());
    QVERIFY(!row->stopButton->isEnabled());
    QVERIFY2(row->downloadInfoLabel->text().startsWith(textStart),
             qPrintable(row->downloadInfoLabel->text()));
    // A transfer cut in the middle may leave its partial file, so that case is exempt. The others
    // must leave no file or an empty one.
    if (kind != QLatin1String("drop"))
        QVERIFY(!QFileInfo::exists(path) || QFileInfo(path).size() == 0);
    // A failed row holds no running place and can be cleared.
    QCOMPARE(manager->running_row_count(), 0);
    QVERIFY(cleanup_button(*manager)->isEnabled());
    manager->cleanup();
    QCOMPARE(manager->rows().size(), 0);
    QCOMPARE(count_label(*manager)->text(), QStringLiteral("0 Downloads"));
}

// An answer of zero length must create neither a row nor a window nor a file.
void TestDownloadList::emptyAnswerMakesNoRow()
{
    m_server.route(QStringLiteral("/ztdownload/empty.bin"), file_reply(QByteArray()));
    DownloadManager *manager = DownloadManager::instance();
    manager->download(QNetworkRequest(m_server.url(QStringLiteral("/ztdownload/empty.bin"))),
                      m_dir.filePath(QStringLiteral("empty.bin")), true);
    // Waiting for the request comes first. Before the server has been asked, the checks for no row
    // and no file would pass without proving anything.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/ztdownload/empty.bin")), 1,
                              kTimeoutMs);
    // The reply is dropped once its head has told its length.
    QTRY_VERIFY_WITH_TIMEOUT(manager->findChildren<QNetworkReply *>().isEmpty(), kTimeoutMs);
    QCOMPARE(manager->rows().size(), 0);
    QVERIFY(!manager->isVisible());
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("empty.bin"))));
}

void TestDownloadList::answerWithoutLengthMakesARow()
{
    const QByteArray body = body_of(5000, 4);
    // There is no Content-Length header, so the end of the connection marks the end of the body.
    // An unknown length must not be taken for the empty answer that makes no row. The 5000 bytes
    // give 4.88 kB, shown as "4 kB".
    m_server.route(QStringLiteral("/ztdownload/nolength.bin"),
                   TestReply::raw("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                  "Connection: close\r\n\r\n" +
                                  body));
    const QString path = m_dir.filePath(QStringLiteral("nolength.bin"));
    DownloadManager *manager = DownloadManager::instance();
    manager->download(QNetworkRequest(m_server.url(QStringLiteral("/ztdownload/nolength.bin"))),
                      path, true);
    QTRY_COMPARE_WITH_TIMEOUT(manager->rows().size(), 1, kTimeoutMs);
    DownloadItem *row = manager->rows().first();
    QTRY_VERIFY_WITH_TIMEOUT(row->downloadedSuccessfully(), kTimeoutMs);
    QCOMPARE(file_bytes(path), body);
    // Finished with its whole file: the file's size, not a stopped transfer.
    QCOMPARE(row->downloadInfoLabel->text(), QStringLiteral("4 kB"));
}

// Takes one row through four states: stalled, stopped by the user, failed on the first retry and
// finished on the second. The route is replaced before each retry, so the same address answers
// differently each time.
void TestDownloadList::stopThenRetryStartsAfresh()
{
    const QString file = QStringLiteral("/ztdownload/retry.bin");
    m_server.route(file, TestReply::stall(body_of(400000, 5), 100000));
    const QString path = m_dir.filePath(QStringLiteral("retry.bin"));
    DownloadManager *manager = DownloadManager::instance();
    manager->download(QNetworkRequest(m_server.url(file)), path, true);
    QTRY_COMPARE_WITH_TIMEOUT(manager->rows().size(), 1, kTimeoutMs);
    DownloadItem *row = manager->rows().first();
    // The stalled bytes must reach the disk while the transfer is still open. QFileInfo caches
    // what it reads, so a new one is built at each poll.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(path).size(), qint64(100000), kTimeoutMs);
    QVERIFY(row->is_running());
    QVERIFY(row->stopButton->isVisible());
    // Progress reports are spaced out by the network stack.
    QTRY_VERIFY2_WITH_TIMEOUT(
        row->downloadInfoLabel->text().startsWith(QStringLiteral("97 kB of 390 kB (")),
        qPrintable(row->downloadInfoLabel->text()), kTimeoutMs);
    QVERIFY(row->downloadInfoLabel->text().contains(QStringLiteral("remaining")));
    // The only row is still running, so there is nothing to clear.
    QVERIFY(!cleanup_button(*manager)->isEnabled());

    // Stopping is not an error, but the row can still be retried. The label keeps the amounts
    // reached: 100000 / 1024 gives 97 and 400000 / 1024 gives 390, both rounded down.
    row->stopButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(row->is_finished(), kTimeoutMs);
    QVERIFY(!row->is_error());
    QVERIFY(row->is_retryable());
    QCOMPARE(row->downloadInfoLabel->text(), QStringLiteral("97 kB of 390 kB - Stopped"));

    // The retry removes the partial file before anything comes back.
    m_server.route(file, TestReply::drop());
    row->tryAgainButton->click();
    // No event loop runs between the click and this check, so the partial file has to be removed
    // inside the click handler itself.
    QVERIFY(!QFileInfo::exists(path));
    // The stopped row was already finished, so waiting for that alone could pass on the old state.
    // is_error() was false until now and marks the end of the retry.
    QTRY_VERIFY_WITH_TIMEOUT(row->is_finished() && row->is_error(), kTimeoutMs);
    QVERIFY(!QFileInfo::exists(path));

    const QByteArray body = body_of(150000, 6);
    m_server.route(file, file_reply(body));
    row->tryAgainButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(row->downloadedSuccessfully(), kTimeoutMs);
    // The new body is shorter than the first one and has another seed, so bytes left over from the
    // stopped transfer would show up here.
    QCOMPARE(file_bytes(path), body);
    // The stall, the drop and the good answer make three requests. Qt's own retry can add more, so
    // the count is a lower bound.
    QVERIFY(m_server.requestCount(file) >= 3); // a dropped connection is retried once by Qt
    QCOMPARE(manager->rows().size(), 1);
}

void TestDownloadList::cleanupKeepsRunningRowsInOrder()
{
    // The program's network access pipelines its requests: each stalled file gets a server of
    // its own, so that nothing queues behind it.
    TestHttpServer other;
    QVERIFY(other.listen());
    m_server.route(QStringLiteral("/ztdownload/ok.bin"), file_reply(body_of(1000, 7)));
    m_server.route(QStringLiteral("/ztdownload/bad.bin"), TestReply::error(500, "oops"));
    m_server.route(QStringLiteral("/ztdownload/stall1.bin"),
                   TestReply::stall(body_of(100000, 8), 1000));
    other.route(QStringLiteral("/ztdownload/stall2.bin"),
                TestReply::stall(body_of(100000, 9), 1000));
    DownloadManager *manager = DownloadManager::instance();
    const QList<QUrl> urls = {m_server.url(QStringLiteral("/ztdownload/ok.bin")),
                              m_server.url(QStringLiteral("/ztdownload/bad.bin")),
                              m_server.url(QStringLiteral("/ztdownload/stall1.bin")),
                              other.url(QStringLiteral("/ztdownload/stall2.bin"))};
    // Each row is awaited before the next download starts, which fixes the order the later index
    // checks rely on. The first two also finish before stall1.bin occupies the shared server.
    for (int i = 0; i < int(urls.size()); ++i) {
        manager->download(QNetworkRequest(urls.at(i)),
                          m_dir.filePath(QStringLiteral("keep-") + urls.at(i).fileName()), true);
        QTRY_COMPARE_WITH_TIMEOUT(int(manager->rows().size()), i + 1, kTimeoutMs);
        if (i == 0)
            QTRY_VERIFY_WITH_TIMEOUT(manager->rows().at(0)->downloadedSuccessfully(), kTimeoutMs);
        if (i == 1)
            QTRY_VERIFY_WITH_TIMEOUT(manager->rows().at(1)->is_finished(), kTimeoutMs);
    }
    QCOMPARE(count_label(*manager)->text(), QStringLiteral("4 Downloads"));
    // Reply rows run from the start, whatever the count.
    QTRY_VERIFY_WITH_TIMEOUT(received_first_kilobyte(manager->rows().at(2)), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(received_first_kilobyte(manager->rows().at(3)), kTimeoutMs);
    QCOMPARE(manager->running_row_count(), 2);
    // QPointer turns null when its object is deleted. This lets the test tell a row that was
    // really destroyed from one merely taken off the list.
    QPointer<DownloadItem> first = manager->rows().at(2);
    QPointer<DownloadItem> second = manager->rows().at(3);
    QPointer<DownloadItem> done = manager->rows().at(0);
    QVERIFY(cleanup_button(*manager)->isEnabled());

    // The finished and the failed row leave the list at once, and the two running rows move up
    // from places 2 and 3 to 0 and 1. The removed widget may be deleted later, hence the wait on
    // "done".
    cleanup_button(*manager)->click();
    QCOMPARE(manager->rows().size(), 2);
    QCOMPARE(manager->rows().at(0), first.data());
    QCOMPARE(manager->rows().at(1), second.data());
    QCOMPARE(count_label(*manager)->text(), QStringLiteral("2 Downloads"));
    QVERIFY(!cleanup_button(*manager)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(done.isNull(), kTimeoutMs);
    auto *view = manager->findChild<EditTableView *>(QStringLiteral("downloadsView"));
    QVERIFY(view);
    QCOMPARE(view->model()->rowCount(), 2);
    // The view shows the row widgets through setIndexWidget(), so after a removal each remaining
    // widget must sit at its new index.
    QCOMPARE(view->indexWidget(view->model()->index(0, 0)), first.data());
    QCOMPARE(view->indexWidget(view->model()->index(1, 0)), second.data());
    QCOMPARE(view->rowHeight(1), 100);

    // The Delete key goes through the same rule: a running row stays.
    view->setCurrentIndex(view->model()->index(0, 0));
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(manager->rows().size(), 2);
}

void TestDownloadList::closingOnlyHides()
{
    const QByteArray body = body_of(200000, 10);
    TestReply slow = file_reply(body);
    slow.delayMs = 300;
    m_server.route(QStringLiteral("/ztdownload/slow.bin"), slow);
    const QString path = m_dir.filePath(QStringLiteral("slow.bin"));
    DownloadManager *manager = DownloadManager::instance();
    manager->download(QNetworkRequest(m_server.url(QStringLiteral("/ztdownload/slow.bin"))), path,
                      true);
    QTRY_VERIFY_WITH_TIMEOUT(manager->isVisible(), kTimeoutMs);
    // Closing the window must not stop the transfer or remove its row. The file is expected to be
    // complete although the window is hidden.
    manager->close();
    QVERIFY(!manager->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(manager->rows().first()->downloadedSuccessfully(), kTimeoutMs);
    QCOMPARE(file_bytes(path), body);
    // Hidden and shown in one turn: the same window, the same row.
    manager->show();
    manager->hide();
    manager->show();
    QVERIFY(manager->isVisible());
    QCOMPARE(manager->rows().size(), 1);
}

// A finished row has no tool tip, and a running one shows the same text as its label. The first
// download completes before the second starts, so row 0 is the finished one.
void TestDownloadList::toolTipsFollowTheRows()
{
    m_server.route(QStringLiteral("/ztdownload/tip-ok.bin"), file_reply(body_of(2000, 11)));
    m_server.route(QStringLiteral("/ztdownload/tip-stall.bin"),
                   TestReply::stall(body_of(50000, 12), 2000));
    DownloadManager *manager = DownloadManager::instance();
    manager->download(QNetworkRequest(m_server.url(QStringLiteral("/ztdownload/tip-ok.bin"))),
                      m_dir.filePath(QStringLiteral("tip-ok.bin")), true);
    QTRY_COMPARE_WITH_TIMEOUT(manager->rows().size(), 1, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(manager->rows().at(0)->downloadedSuccessfully(), kTimeoutMs);
    manager->download(QNetworkRequest(m_server.url(QStringLiteral("/ztdownload/tip-stall.bin"))),
                      m_dir.filePath(QStringLiteral("tip-stall.bin")), true);
    QTRY_COMPARE_WITH_TIMEOUT(manager->rows().size(), 2, kTimeoutMs);
    auto *view = manager->findChild<EditTableView *>(QStringLiteral("downloadsView"));
    QAbstractItemModel *model = view->model();
    const int okRow = 0;
    // The stall sends 2000 of 50000 bytes. Rounded down, that reads "1 kB of 48 kB".
    QTRY_VERIFY_WITH_TIMEOUT(manager->rows().at(1)->downloadInfoLabel->text().startsWith(
                                 QStringLiteral("1 kB of 48 kB")),
                             kTimeoutMs);
    QVERIFY(!model->data(model->index(okRow, 0), Qt::ToolTipRole).isValid());
    const QString tip = model->data(model->index(1 - okRow, 0), Qt::ToolTipRole).toString();
    // The tip and the label are read without running the event loop in between, so a progress
    // report cannot change one of them alone.
    QCOMPARE(tip, manager->rows().at(1 - okRow)->downloadInfoLabel->text());
    QVERIFY(tip.contains(QStringLiteral(" of 48 kB")));
    // There are only two rows, so asking for row 5 must give no data instead of reaching past the
    // list.
    QVERIFY(!model->data(model->index(5, 0), Qt::ToolTipRole).isValid());
    // The row widgets draw the content, so the model offers no display text that would show behind
    // them.
    QVERIFY(!model->data(model->index(0, 0), Qt::DisplayRole).isValid());
    // A flat table has no children below an item, so the count must be 0 when a valid parent is
    // passed.
    QCOMPARE(model->rowCount(model->index(0, 0)), 0);
}

void TestDownloadList::manyDownloadsLeaveNothingBehind()
{
    m_server.route(QStringLiteral("/ztdownload/loop.bin"), file_reply(body_of(20000, 13)));
    DownloadManager *manager = DownloadManager::instance();
    // Counted after the manager is built, so its permanent children belong to the baseline.
    // Objects left behind by a row or reply below the manager raise the number.
    const int baseline = int(manager->findChildren<QObject *>().size());
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10; ++i)
            manager->download(QNetworkRequest(m_server.url(QStringLiteral("/ztdownload/loop.bin"))),
                              m_dir.filePath(QStringLiteral("loop-%1.bin").arg(i)), true);
        QTRY_COMPARE_WITH_TIMEOUT(manager->rows().size(), 10, kTimeoutMs);
        for (DownloadItem *row : manager->rows())
            QTRY_VERIFY_WITH_TIMEOUT(row->downloadedSuccessfully(), kTimeoutMs);
        // cleanup() leaves running rows alone, so all ten must have finished first.
        manager->cleanup();
        QCOMPARE(manager->rows().size(), 0);
        // Runs the pending deletions now. The wait that follows allows for objects that need
        // further turns of the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE_WITH_TIMEOUT(int(manager->findChildren<QObject *>().size()), baseline,
                                  kTimeoutMs);
    }
    // Three rounds of ten downloads. The exact number also shows that no download asked the server
    // twice.
    QCOMPARE(m_server.requestCount(QStringLiteral("/ztdownload/loop.bin")), 30);
}

void TestDownloadList::sizeTexts_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0 bytes";
    QTest::newRow("1023") << qint64(1023) << "1023 bytes";
    QTest::newRow("1024") << qint64(1024) << "1 kB";
    // One byte short of 1 MB still reads "1023 kB": the value is cut off, not rounded up to 1024
    // kB.
    QTest::newRow("1048575") << qint64(1048575) << "1023 kB";
    QTest::newRow("1048576") << qint64(1048576) << "1 MB";
    // 5 * 2^32 bytes do not fit in 32 bits, so this catches a narrowed size. MB stays the unit
    // here: 21474836480 / 1048576 = 20480. The cast comes before the shift because an int cannot
    // be shifted by 32.
    QTest::newRow("past 4 GiB") << (qint64(5) << 32) << "20480 MB";
}

void TestDownloadList::sizeTexts()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(DownloadItem::size_text(bytes), text);
}

void TestDownloadList::sizeWithUnit_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("bytes") << 512.0 << "512 B";
    QTest::newRow("1536") << 1536.0 << "1.50 KiB";
    QTest::newRow("MiB") << 3.0 * 1048576 << "3.00 MiB";
    // 1.5 TiB is still written in GiB, with the thousands grouped by the locale set in
    // initTestCase().
    QTest::newRow("GiB grouped") << 1536.0 * 1073741824 << "1,536.00 GiB";
}

void TestDownloadList::sizeWithUnit()
{
    QFETCH(double, bytes);
    QFETCH(QString, text);
    QCOMPARE(DownloadItem::size_with_unit(bytes), text);
}

void TestDownloadList::settingsGroupIsCleared()
{
    {
        // The inner scope destroys this object, which writes its changes out before the group is
        // cleared.
        QSettings settings(QStringLiteral("downloadmanager"), QString());
        settings.setValue(QStringLiteral("downloadmanager/lastDir"), QStringLiteral("/tmp"));
        settings.setValue(QStringLiteral("other/kept"), 1);
    }
    DownloadManager::clear_download_settings();
    QSettings settings(QStringLiteral("downloadmanager"), QString());
    settings.beginGroup(QStringLiteral("downloadmanager"));
    QVERIFY(settings.allKeys().isEmpty());
    // Keys are looked up relative to the open group. Without closing it, the next line would look
    // for downloadmanager/other/kept and read 0.
    settings.endGroup();
    QCOMPARE(settings.value(QStringLiteral("other/kept")).toInt(), 1);
}

// Checks the widget as constructed, with no server and without showing it.
void TestDownloadList::smallListWidgetReadsEmpty()
{
    DownloadManagerWidget widget;
    QCOMPARE(widget.windowTitle(), QStringLiteral("Downloads"));
    QCOMPARE(widget.size(), QSize(400, 212));
    QCOMPARE(widget.m_zeroItemsLabel->text(), QStringLiteral("No downloads"));
    QCOMPARE(widget.m_scrollArea->widget(), widget.m_items);
    // indexOf() gives -1 for a widget that is not in the layout, so 0 proves both that the label
    // is there and that it comes first.
    QCOMPARE(widget.m_itemsLayout->indexOf(widget.m_zeroItemsLabel), 0);
    QCOMPARE(widget.m_scrollArea->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

int main(int argc, char **argv)
{
    // The suite's result becomes the exit code of the process.
    return kestrova_test::run_widget_suite<TestDownloadList>(argc, argv);
}

#include "tst_downloadlist.moc"
