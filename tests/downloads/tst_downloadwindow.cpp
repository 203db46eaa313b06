// The download window offscreen with real rows fetching from the test server: the two-running
// rule, success and failure summaries, "Relancer" hand-over, Delete through the view, tool tips,
// counters and the red tab; single-file rows through a network manager.

#include "downloads/download_presentation.h"
#include "downloads/downloaditem_presentation.h"
#include "downloads/downloadmultiitems_presentation.h"
#include "downloads/ztdownload_log.h"
#include "shell/edittableview.h"
#include "shell/squeezelabel.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray body_of(int size, int seed)
{
    QByteArray body(size, '\0');
    for (int i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 17 + seed) & 0xff);
    return body;
}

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

private:
    DownloadMultiItems_Presentation *multi_row(const QStringList &routes);
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Download_presentation> m_window;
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
    ZTDownload_log::clear();
}

void TestDownloadWindow::cleanup()
{
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_server.reset();
}

DownloadMultiItems_Presentation *TestDownloadWindow::multi_row(const QStringList &routes)
{
    QList<DownloadFileRecord> files;
    for (const QString &route : routes) {
        DownloadFileRecord r;
        r.set_file_name(QStringLiteral("file_%1.ztvideo").arg(++m_counter));
        r.set_file_size(QStringLiteral("10"));
        r.set_file_url(m_server->url(route + QStringLiteral("?x=1")).toString());
        r.set_register_path(m_dir->filePath(r.file_name()));
        files << r;
    }
    auto *row = new DownloadMultiItems_Presentation(files, m_dir->path());
    row->set_type(QStringLiteral("multi"));
    return row;
}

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
    QCOMPARE(m_window->label_current_download()->text(), QStringLiteral("En cours (3)"));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->successes().size(), 3, 15000);
    QCOMPARE(m_window->in_progress().size(), 0);
    QCOMPARE(m_window->tabWidget()->tabText(0), QStringLiteral("Réussis (3)"));
    QCOMPARE(m_window->tabWidget()->tabText(1), QStringLiteral("Echoués (0)"));
    QCOMPARE(m_window->label_current_download()->text(), QStringLiteral("En cours (0)"));
}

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
    QCOMPARE(m_window->failures().at(0)->get_filename(), QStringLiteral("1 fichiers en erreurs"));
    QVERIFY(m_window->failures().at(0)->ui.tryAgainButton->isEnabled());
    QCOMPARE(m_window->tabWidget()->tabText(1), QStringLiteral("Echoués (2)"));
    QCOMPARE(m_window->tabWidget()->tabBar()->tabTextColor(1), QColor(Qt::red));
    // Tool tips: the info text of a failed row; none for a finished one.
    auto *errors = m_window->failure_downloadsView()->model();
    QCOMPARE(errors->data(errors->index(0, 0), Qt::ToolTipRole).toString(), m_dir->path());
    auto *done = m_window->finished_downloadsView()->model();
    QVERIFY(!done->data(done->index(0, 0), Qt::ToolTipRole).isValid());
}

void TestDownloadWindow::retryingAFailedSummaryHandsOver()
{
    m_server->routeSequence(QStringLiteral("/flaky"),
                            {file_reply(body_of(1000, 4), false), file_reply(body_of(1000, 4), true)});
    m_window->add_item(multi_row({QStringLiteral("/flaky")}));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->failures().size(), 1, 15000);
    Presentation_Interface *failure = m_window->failures().first();
    failure->ui.tryAgainButton->click();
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
    m_server->route(QStringLiteral("/hang"), TestReply::noReply());
    m_window->add_item(multi_row({QStringLiteral("/good")}));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->successes().size(), 1, 15000);
    m_window->add_item(multi_row({QStringLiteral("/hang")}));
    EditTableView *running = m_window->downloadsView();
    running->setCurrentIndex(running->model()->index(0, 0));
    QTest::keyClick(running, Qt::Key_Delete);
    QCOMPARE(m_window->in_progress().size(), 1);
    EditTableView *finished = m_window->finished_downloadsView();
    finished->setCurrentIndex(finished->model()->index(0, 0));
    QTest::keyClick(finished, Qt::Key_Backspace);
    QCOMPARE(m_window->successes().size(), 0);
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
    QCOMPARE(m_window->successes().first()->get_filename(), m_dir->filePath("one.bin"));
    QVERIFY(m_window->successes().first()->ui.openButton->isEnabled());
    QVERIFY(m_window->failures().first()->ui.downloadInfoLabel->text().startsWith(
        QStringLiteral("Download Error - ")));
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
    page.close_tool();
    QCOMPARE(page.running_downloads(), 0);
    page.presentation = nullptr;
}

QTEST_MAIN(TestDownloadWindow)
#include "tst_downloadwindow.moc"
