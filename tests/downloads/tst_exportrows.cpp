// The two export rows in the real download window: a device-side export worker against a device
// played by the test server (success, the operator's stop, a failing stream, "Relancer" with the
// same worker), a player exporter thread of the test's own, and the period progress of both.

#include "downloads/download_presentation.h"
#include "downloads/downloadencodeitem_presentation.h"
#include "downloads/downloaditem_presentation.h"
#include "downloads/encodeitem_presentation.h"
#include "downloads/exportcodec.h"
#include "downloads/ztdownload_encode_data.h"
#include "shell/edittableview.h"
#include "shell/squeezelabel.h"
#include "tests/media/tst_streamparser_clips.h"
#include "tests/support/multipart.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Stamps the first frame of the stream and, as text, gives the worker its start time, so the two
// agree. UTC keeps the local time zone out of it.
const QDateTime kStart(QDate(2024, 5, 3), QTime(10, 15, 30), Qt::UTC);
// Shorter than the four seconds of frames the server offers, so the stream covers the whole
// period.
constexpr int kExportSeconds = 3;
constexpr int kRunTimeoutMs = 30000;

// A player exporter as the row sees one: a thread with the exporter's signals and stop slot.
class TestExporter : public QThread
{
    Q_OBJECT

public:
    // A plain int read by the thread, so it must be set before the thread starts.
    int fail_code = 0;
    std::atomic<bool> stop_asked{false};

public slots:
    void set_stop() { stop_asked.store(true); }

signals:
    void error(int code);
    void frame_downloaded_encoded(QString current, QString end);
    void endingsignal();

protected:
    // Reports two positions one minute apart, then the error if there is one. The end signal
    // follows in both cases, so a row receives it after a failure too.
    void run() override
    {
        // The position carries date, time and milliseconds, while the end is a time of day only:
        // 10:00:00.000 and 10:05:00.
        emit frame_downloaded_encoded(QStringLiteral("20240301100000000"),
                                      QStringLiteral("100500"));
        emit frame_downloaded_encoded(QStringLiteral("20240301100100000"),
                                      QStringLiteral("100500"));
        if (fail_code != 0)
            emit error(fail_code);
        emit endingsignal();
    }
};

} // namespace

// Each test gets a new server, output directory and window, while the clip is shared. Tests hold
// workers through QPointer, which turns null when the worker is deleted, and so can check who
// keeps or releases one. The window's lists are the place to look up a row once it may have
// changed state.
class TestExportRows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void periodProgress_data();
    void periodProgress();
    void deviceExportSucceeds();
    void stoppedExportRunsAgainWithItsWorker();
    void failedExportKeepsItsCodeAndRetries();
    void removedFailureRowReleasesItsWorker();
    void playerExportRows_data();
    void playerExportRows();
    void rowWithoutWorkerStaysStarted();

private:
    QList<QByteArray> frame_parts(int count) const;
    ZTDownload_encode_data *make_worker(const QString &path);
    DownloadEncodeItem_Presentation *add_export(const QString &path,
                                                QPointer<ZTDownload_encode_data> *worker);
    void route_stream(int interval_ms);

    // Built once and only read afterwards.
    TestClip m_clip;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_out;
    std::unique_ptr<Download_presentation> m_window;
};

void TestExportRows::initTestCase()
{
    kestrova_test::isolate_home();
    m_clip = make_test_clip(QStringLiteral("h264"), 100, 320, 240, 10);
    QVERIFY2(m_clip.isValid(), qPrintable(m_clip.error));
}

void TestExportRows::init()
{
    m_server = std::make_unique<TestHttpServer>();
    // The route is in place before the server listens. Tests that need another answer set it again
    // before adding their row.
    route_stream(0);
    QVERIFY(m_server->listen());
    m_out = std::make_unique<QTemporaryDir>();
    m_window = std::make_unique<Download_presentation>();
}

void TestExportRows::cleanup()
{
    // The window goes first, while the server its workers read from and the directory they write
    // to still exist.
    m_window.reset();
    m_server.reset();
    m_out.reset();
}

QList<QByteArray> TestExportRows::frame_parts(int count) const
{
    QList<QByteArray> parts;
    // The packet index wraps round, so count may exceed the clip, but the time keeps rising by 40
    // ms a frame. With 100 packets, frame 99 is stamped 3.96 s after the start, and frame 100
    // would reuse packet 0 at 4 s.
    for (int i = 0; i < count; ++i)
        parts << multipart_frame("h264", m_clip.packets.at(i % m_clip.packets.size()),
                                 kStart.addMSecs(qint64(i) * 40),
                                 m_clip.keys.at(i % m_clip.keys.size()), {{"Fps", "25.00"}});
    return parts;
}

// Tests call this again to change what the next request receives. At 40 ms a part, the 100 frames
// take about four seconds to send; with 0 there is no pause between them.
void TestExportRows::route_stream(int interval_ms)
{
    m_server->route(QStringLiteral("/cgi-bin/playback"),
                    TestReply::multipart(frame_parts(m_clip.packets.size()), interval_ms));
}

// Needs a listening server, since the port is read from it. The worker has no parent, so its
// release depends on the row and window it is given to. The closing numbers are camera 2, no lead
// time before the start, and a length of three seconds.
ZTDownload_encode_data *TestExportRows::make_worker(const QString &path)
{
    return new ZTDownload_encode_data(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                      QString::number(m_server->port()), QStringLiteral("s3cr3t"),
                                      kStart.toString(QStringLiteral("yyyyMMddHHmmss")), path,
                                      QStringLiteral("RAW"), QStringLiteral("hd"),
                                      QStringLiteral("CAM 1"), 2, 0, 0, kExportSeconds);
}

// The type and worker are set before the row enters the window, so the window receives a complete
// row. The caller's QPointer lets the test follow the worker after the row has moved to another
// list.
DownloadEncodeItem_Presentation *
TestExportRows::add_export(const QString &path, QPointer<ZTDownload_encode_data> *worker)
{
    auto *row = new DownloadEncodeItem_Presentation(nullptr, path);
    row->set_type(QStringLiteral("encode"));
    *worker = make_worker(path);
    row->set_worker(*worker);
    m_window->add_item(row);
    return row;
}

// The two kinds of row receive different time texts: the device gives full dates, the player
// compact digits with an end that has no date. Both describe 10:00 to 10:05, so they must give the
// same bar, 60 of 300 seconds, and differ only in the label.
void TestExportRows::periodProgress_data()
{
    QTest::addColumn<bool>("player");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("text");
    QTest::newRow("device") << false << "2024-03-01 10:00:00.000"
                            << "2024-03-01 10:01:00.000"
                            << "2024-03-01 10:05:00.000"
                            << "Téléchargement / encodage en cours [ 2024-03-01 10:01:00.000 > "
                               "2024-03-01 10:05:00.000 ]";
    QTest::newRow("player") << true << "20240301100000000"
                            << "20240301100100000"
                            << "100500"
                            << "Encodage en cours [ 10:01:00.000 > 10:05:00.000 ]";
}

void TestExportRows::periodProgress()
{
    QFETCH(bool, player);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, end);
    QFETCH(QString, text);
    // Owns the row from the moment it exists, because a failed QCOMPARE leaves the function at
    // once. The checks common to both kinds read through this base class.
    std::unique_ptr<ExportProgressRow> row;
    if (player) {
        auto *one = new EncodeItem_Presentation(nullptr, QStringLiteral("/tmp/x.mp4"));
        row.reset(one);
        // The first report sets the scale: from 10:00:00 to 10:05:00 is 300 seconds, with the bar
        // at 0. The second, at 10:01:00, moves it to 60.
        one->frame_downloaded_encoded(first, end);
        QCOMPARE(row->ui.progressBar->maximum(), 300);
        QCOMPARE(row->ui.progressBar->value(), 0);
        one->frame_downloaded_encoded(second, end);
    } else {
        auto *one = new DownloadEncodeItem_Presentation(nullptr, QStringLiteral("/tmp/x.mp4"));
        row.reset(one);
        one->frame_downloaded_encoded(first, end);
        QCOMPARE(row->ui.progressBar->maximum(), 300);
        QCOMPARE(row->ui.progressBar->value(), 0);
        one->frame_downloaded_encoded(second, end);
    }
    QCOMPARE(row->total_seconds(), 300);
    QCOMPARE(row->ui.progressBar->value(), 60);
    QCOMPARE(row->ui.downloadInfoLabel->text(), text);
}

void TestExportRows::deviceExportSucceeds()
{
    const QString path = m_out->filePath(QStringLiteral("export.mp4"));
    QPointer<ZTDownload_encode_data> worker;
    add_export(path, &worker);
    // The QTRY macros run the event loop while they wait, which lets signals queued by the
    // worker's thread reach the window.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->successes().size(), 1, kRunTimeoutMs);
    QCOMPARE(m_window->in_progress().size(), 0);
    QCOMPARE(m_window->failures().size(), 0);
    // The cast gives null for a row of another class, so it is checked before use.
    auto *success = qobject_cast<DownloadEncodeItem_Presentation *>(m_window->successes().first());
    QVERIFY(success);
    QVERIFY(success->downloadedSuccessfully());
    QCOMPARE(success->get_filename(), path);
    QVERIFY(success->ui.openButton->isEnabled());
    QVERIFY(QFileInfo(path).size() > 0);
    // The window ends the worker of a finished export.
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 5000);
}

void TestExportRows::stoppedExportRunsAgainWithItsWorker()
{
    // Set before the row is added, so the first request already gets the slow stream.
    route_stream(40); // four seconds of frames: time to press Stop
    const QString path = m_out->filePath(QStringLiteral("stopped.mp4"));
    QPointer<ZTDownload_encode_data> worker;
    auto *row = add_export(path, &worker);
    // Stop is pressed only after progress has been shown, so it interrupts a running export and
    // not one that is still connecting.
    QTRY_VERIFY_WITH_TIMEOUT(row->ui.downloadInfoLabel->text().startsWith(
                                 QStringLiteral("Téléchargement / encodage en cours")),
                             kRunTimeoutMs);
    row->ui.stopButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->failures().size(), 1, 5000);
    auto *failure = qobject_cast<DownloadEncodeItem_Presentation *>(m_window->failures().first());
    QVERIFY(failure);
    // Code -34 is the text for a stop by the user, so a stop is not reported as a stream failure.
    QCOMPARE(failure->ui.downloadInfoLabel->text(), export_error_text(-34));
    QVERIFY(failure->ui.tryAgainButton->isEnabled());
    QVERIFY(!failure->ui.openButton->isEnabled());
    // The failure row must hold the very same worker, since "try again" runs it once more.
    QCOMPARE(failure->worker(), worker.data());
    // The row reaches the failure list before the thread has necessarily ended. QThread::start()
    // does nothing on a running thread, so the retry has to wait. Testing the pointer first avoids
    // a call on a deleted worker.
    QTRY_VERIFY_WITH_TIMEOUT(worker && worker->isFinished(), 10000);

    route_stream(0);
    QTest::mouseClick(failure->ui.tryAgainButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->failures().size(), 0, 5000);
    QCOMPARE(m_window->in_progress().size(), 1);
    auto *again = qobject_cast<DownloadEncodeItem_Presentation *>(m_window->in_progress().first());
    QVERIFY(again);
    // The retry moves the row back to the running list with its old worker, not a new one.
    QCOMPARE(again->worker(), worker.data());
    QTRY_COMPARE_WITH_TIMEOUT(m_window->successes().size(), 1, kRunTimeoutMs);
    QVERIFY(QFileInfo(path).size() > 0);
}

void TestExportRows::failedExportKeepsItsCodeAndRetries()
{
    // Replaces the working route from init(), so the worker's request is answered with an HTTP
    // error.
    m_server->route(QStringLiteral("/cgi-bin/playback"),
                    TestReply::error(500, "<html><body>busy</body></html>"));
    const QString path = m_out->filePath(QStringLiteral("failed.mp4"));
    QPointer<ZTDownload_encode_data> worker;
    add_export(path, &worker);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->failures().size(), 1, kRunTimeoutMs);
    auto *failure = qobject_cast<DownloadEncodeItem_Presentation *>(m_window->failures().first());
    QVERIFY(failure);
    const QString text = failure->ui.downloadInfoLabel->text();
    // The exact code is left open: the text must exist and must not be the one for a user's stop.
    QVERIFY2(text != export_error_text(-34), qPrintable(text));
    QVERIFY(!text.isEmpty());
    QVERIFY(failure->ui.tryAgainButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(worker && worker->isFinished(), 10000);

    // The server recovers before the retry, so the same worker can now succeed and the failure
    // list must empty.
    route_stream(0);
    failure->ui.tryAgainButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->successes().size(), 1, kRunTimeoutMs);
    QCOMPARE(m_window->failures().size(), 0);
}

void TestExportRows::removedFailureRowReleasesItsWorker()
{
    m_server->route(QStringLiteral("/cgi-bin/playback"), TestReply::error(404));
    QPointer<ZTDownload_encode_data> worker;
    add_export(m_out->filePath(QStringLiteral("gone.mp4")), &worker);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->failures().size(), 1, kRunTimeoutMs);
    // The worker must still be alive here. Otherwise the null check after the removal would prove
    // nothing.
    QVERIFY(worker);
    // The row is removed through the view's model, as the list does it. The worker's deletion may
    // come later, so it is awaited.
    m_window->failure_downloadsView()->model()->removeRows(0, 1);
    QCOMPARE(m_window->failures().size(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 10000);
}

// Code 0 makes the exporter emit no error. With -5 it emits the error first and the end signal
// after it.
void TestExportRows::playerExportRows_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("done") << 0;
    QTest::newRow("failed") << -5;
}

void TestExportRows::playerExportRows()
{
    QFETCH(int, code);
    const QString path = m_out->filePath(QStringLiteral("player.mp4"));
    auto *row = new EncodeItem_Presentation(nullptr, path);
    row->set_type(QStringLiteral("zavevari"));
    QPointer<TestExporter> exporter = new TestExporter;
    // Set before the row gets the exporter, because run() reads it without a lock.
    exporter->fail_code = code;
    row->set_worker(exporter);
    m_window->add_item(row);
    if (code == 0) {
        QTRY_COMPARE_WITH_TIMEOUT(m_window->successes().size(), 1, 10000);
        QVERIFY(qobject_cast<DownloadItem_Presentation *>(m_window->successes().first()));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(m_window->failures().size(), 1, 10000);
        auto *failure = qobject_cast<DownloadItem_Presentation *>(m_window->failures().first());
        QVERIFY(failure);
        QCOMPARE(failure->ui.downloadInfoLabel->text(), export_error_text(code));
        // A failed player export cannot be run again from its row, unlike a device export, whose
        // button stays enabled.
        QVERIFY(!failure->ui.tryAgainButton->isEnabled());
    }
    // After a failure the end signal still arrives. It must not leave a row behind in the running
    // list.
    QCOMPARE(m_window->in_progress().size(), 0);
    // The exporter's end signal releases it once its thread has ended.
    QTRY_VERIFY_WITH_TIMEOUT(exporter.isNull(), 5000);
}

// Adding a row is enough to mark it started. With no worker there is no signal to finish it, so it
// stays in the running list.
void TestExportRows::rowWithoutWorkerStaysStarted()
{
    auto *row = new DownloadEncodeItem_Presentation(nullptr, QStringLiteral("/tmp/none.mp4"));
    row->set_type(QStringLiteral("encode"));
    m_window->add_item(row);
    QVERIFY(row->is_started());
    QVERIFY(!row->is_finished());
    QCOMPARE(m_window->in_progress().size(), 1);
}

QTEST_MAIN(TestExportRows)
#include "tst_exportrows.moc"
