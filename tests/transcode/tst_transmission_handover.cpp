// A clip pressed again for a second recorder or code, a tab closed while its recorder holds a
// minute's answer and opened again, a page lock of another host: on loopback, through the page
// offscreen and TLS recorders of the test's own, every recorder and code gets every minute once.
#include "core/http_singleton.h"
#include "tests/support/widget_suite.h"
#include "tests/transcode/fake_recorder.h"
#include "tests/transcode/road_support.h"
#include "tests/transcode/transcode_page_support.h"
#include "transcode/zt_transcode_log.h"
#include "transcode/zt_transcode_presentation.h"
#include "transcode/zt_transcode_test_connection.h"
#include "transcode/zt_transmitter.h"

#include <QFileInfo>
#include <QMutex>
#include <QProgressBar>
#include <QSysInfo>
#include <QTemporaryDir>

#include <memory>
#include <utility>

using namespace fake_recorder;
using namespace road_test;

namespace {

// The lines of pairs removed unsent and of closing transmitters, kept as they are written.
QMutex g_lines_mutex;
QStringList g_watched_lines;
QtMessageHandler g_previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("removed unsent")) ||
        message.contains(QLatin1String("closing, waiting for the answer"))) {
        QMutexLocker lock(&g_lines_mutex);
        g_watched_lines.append(message);
    }
    if (g_previous)
        g_previous(type, context, message);
}

QStringList take_watched_lines()
{
    QMutexLocker lock(&g_lines_mutex);
    return std::exchange(g_watched_lines, QStringList());
}

} // namespace

class TransmissionHandOverTest : public QObject
{
    Q_OBJECT

    Authority m_authority;
    QTemporaryDir m_dir;
    QString m_source;
    int m_source_frames = 0;

    const QStringList kThreeMinutes{QStringLiteral("20261226090000"),
                                    QStringLiteral("20261226090100"),
                                    QStringLiteral("20261226090200")};

private slots:
    void initTestCase()
    {
        Http_singleton::instance()->set_log_level(1);
        g_previous = qInstallMessageHandler(capture);
        m_authority.install();
        // The products' own limits: no test here waits for one.
        ZT_Transcode_test_connection::set_transfer_timeout_ms(
            ZT_Transcode_test_connection::kTransferTimeoutMs);
        ZT_Transmitter::set_transfer_timeout_ms(ZT_Transmitter::kTransferTimeoutMs);
        ZT_Transcode_presentation::set_removable_roots_source([] { return QStringList(); });
        QVERIFY(make_transmission_folder());
        // 150 s of 320x240: three minute pairs, the last one partial.
        m_source = m_dir.filePath(QStringLiteral("holiday.mp4"));
        QVERIFY(make_clip(m_source, 150));
        m_source_frames = ffprobe_frames(m_source);
        QCOMPARE(m_source_frames, 3750);
    }

    void cleanup() { QFile::remove(ZT_Transcode_log::json_path()); }

    // The same clip pressed again for a second recorder, or with another code, while the first
    // sending still waits for its recorder: each recorder and code gets every minute, once and
    // whole, and no pair is removed unsent.
    void secondPressSendsEveryMinuteToItsRecorder_data()
    {
        QTest::addColumn<bool>("second_recorder");
        QTest::newRow("to a second recorder") << true;
        QTest::newRow("with another code") << false;
    }
    void secondPressSendsEveryMinuteToItsRecorder()
    {
        QFETCH(bool, second_recorder);
        Recorder first;
        first.gate_uploads(true);
        QVERIFY(first.listen(m_authority.device));
        Recorder other;
        QVERIFY(other.listen(m_authority.device));
        Recorder &second = second_recorder ? other : first;
        // The form keeps the first 8 characters of a code.
        const QString second_code = second_recorder ? kCode : QStringLiteral("OtherC42");
        const QByteArray first_key = kCode.left(8).toUtf8();
        const QByteArray second_key = second_code.left(8).toUtf8();
        ZT_Transcode_presentation page;
        take_watched_lines();
        QVERIFY(send_source(page, first, m_source));
        // Transcoded whole; the first minute is held by its recorder, the others wait.
        QTRY_VERIFY_WITH_TIMEOUT(first.uploads().size() == 1 &&
                                     page.p_filename_waiting_list.isEmpty() &&
                                     page.p_ztfile_presentation_list.isEmpty(),
                                 kRoadWaitMs);
        QVERIFY(page.p_ztvideo_filename_waiting_list.size() >= 3);
        QVERIFY(send_source(page, second, m_source, second_code));
        QTRY_VERIFY_WITH_TIMEOUT(page.p_ztfile_presentation_list.isEmpty(), kRoadWaitMs);
        first.gate_uploads(false);
        first.release(10);
        QTRY_VERIFY_WITH_TIMEOUT(is_idle(page) && ZT_Transcode_log::sources().isEmpty(),
                                 kRoadWaitMs);
        QCOMPARE(uploaded_minutes(first, first_key), kThreeMinutes);
        QCOMPARE(uploaded_minutes(second, second_key), kThreeMinutes);
        QCOMPARE(uploaded_frames(first, first_key), m_source_frames);
        QCOMPARE(uploaded_frames(second, second_key), m_source_frames);
        QCOMPARE(take_watched_lines().filter(QStringLiteral("removed unsent")), QStringList());
        QVERIFY(page.p_ztvideo_filename_error_list.isEmpty());
        for (QProgressBar *bar : std::as_const(page.p_transmit_progressbars)) {
            QVERIFY2(!bar->styleSheet().contains(QStringLiteral("red")), qPrintable(bar->format()));
            QCOMPARE(bar->value(), 100);
        }
        QCOMPARE(pairs_left(first), QStringList());
        QCOMPARE(pairs_left(other), QStringList());
    }

    // The tab closed while the recorder holds a minute's answer, then opened again, at once or
    // once that answer has come: the reopened page takes up every remaining minute in the same
    // run, each minute reaches the recorder once, and the minute the recorder took before its
    // tab closed shows as a finished file with nothing sent, not as a sending of nothing. The
    // close tells its wait once.
    void reopenedPageTakesUpTheClosedPagesWork_data()
    {
        QTest::addColumn<bool>("at_once");
        QTest::newRow("opened again at once") << true;
        QTest::newRow("opened again after the answer") << false;
    }
    void reopenedPageTakesUpTheClosedPagesWork()
    {
        QFETCH(bool, at_once);
        Recorder recorder;
        recorder.gate_uploads(true);
        QVERIFY(recorder.listen(m_authority.device));
        auto page = std::make_unique<ZT_Transcode_presentation>();
        QVERIFY(send_source(*page, recorder, m_source));
        const QString name = QStringLiteral("1_20261226_090000.ztvideo");
        const QString first_pair = transmission_folder() + QStringLiteral("/127.0.0.1_") +
                                   recorder.port() + QLatin1Char('_') + kCode.left(8) +
                                   QLatin1Char('/') + name;
        // Transcoded whole, and the first minute's body wholly sent (its row at 100 %).
        QTRY_VERIFY_WITH_TIMEOUT(page->p_filename_waiting_list.isEmpty() &&
                                     page->p_transmit_progressbars.value(first_pair) &&
                                     page->p_transmit_progressbars.value(first_pair)->value() ==
                                         100,
                                 kRoadWaitMs);
        // The row reads 100 % once the body is sent; the recorder may still be reading it.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.uploads().size(), 1, kRoadWaitMs);
        const QString holder = page->p_holder;
        take_watched_lines();
        page->close();
        page.reset();
        const qsizetype closing_lines =
            take_watched_lines().filter(QStringLiteral("closing, waiting for the answer")).size();
        QVERIFY(is_holder_alive(holder));
        if (at_once) {
            page = std::make_unique<ZT_Transcode_presentation>();
            // Still the closing page's: left alone until it lets go.
            QVERIFY(page->p_transmitters.isEmpty());
        }
        recorder.gate_uploads(false);
        recorder.release(10);
        if (!at_once) {
            QTRY_VERIFY_WITH_TIMEOUT(!is_holder_alive(holder), kRoadWaitMs);
            page = std::make_unique<ZT_Transcode_presentation>();
        }
        QTRY_VERIFY_WITH_TIMEOUT(page->p_transmitters.size() >= 3, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(is_idle(*page) && ZT_Transcode_log::sources().isEmpty(),
                                 kRoadWaitMs);
        QCOMPARE(uploaded_minutes(recorder), kThreeMinutes);
        QCOMPARE(uploaded_frames(recorder), m_source_frames);
        QCOMPARE(pairs_left(recorder), QStringList());
        QProgressBar *taken = page->p_transmit_progressbars.value(first_pair);
        QVERIFY(taken);
        QCOMPARE(taken->format(),
                 QStringLiteral("Transfert en attente ...  [") + name + QLatin1Char(']'));
        QCOMPARE(taken->value(), 100);
        for (QProgressBar *bar : std::as_const(page->p_transmit_progressbars))
            QVERIFY2(!bar->styleSheet().contains(QStringLiteral("red")), qPrintable(bar->format()));
        // The close told its wait once.
        QCOMPARE(closing_lines, qsizetype(1));
    }

    // A device recording whose tab closed while the recorder held its last minute's answer: the
    // transmitter of the reopened page sends none of the minutes its recorder took.
    void resumedRecordingSkipsTheMinutesItsRecorderTook()
    {
        Recorder recorder;
        recorder.gate_uploads(true);
        QVERIFY(recorder.listen(m_authority.device));
        const QDateTime start(QDate(2026, 12, 26), QTime(13, 0, 0));
        const QString video =
            page_test::write_recording(m_dir.filePath(QStringLiteral("taken")), 5, start);
        QVERIFY(!video.isEmpty());
        const QString base = video.chopped(8);
        auto page = std::make_unique<ZT_Transcode_presentation>();
        fill_form(*page, recorder);
        // As the button's sorting queues a recording.
        page->transmit_data(base, base, QString());
        ZT_Transcode_log::json_set_video_transcoding(base, false);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.uploads().size() == 1, 20000);
        recorder.release(1);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.uploads().size() == 2 &&
                                     page->p_transmit_progressbars.value(video) &&
                                     page->p_transmit_progressbars.value(video)->value() == 100,
                                 20000);
        page->close();
        page.reset();
        page = std::make_unique<ZT_Transcode_presentation>();
        recorder.gate_uploads(false);
        recorder.release(10);
        QTRY_VERIFY_WITH_TIMEOUT(page->p_transmitters.contains(video), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(is_idle(*page) && ZT_Transcode_log::sources().isEmpty(),
                                 kRoadWaitMs);
        QCOMPARE(uploaded_minutes(recorder),
                 (QStringList{QStringLiteral("20261226130000"), QStringLiteral("20261226130100")}));
        QVERIFY(QFile::exists(video));
        QCOMPARE(page->p_transmit_progressbars.value(video)->format(),
                 QStringLiteral("Transfert en attente ...  [") + QFileInfo(video).fileName() +
                     QLatin1Char(']'));
    }

    // A page lock written under another host name: its work is left alone while the lock is
    // refreshed, and resumed once the lock has gone unrefreshed for the stale age.
    void otherHostsLockIsStaleOnceUnrefreshed_data()
    {
        QTest::addColumn<qint64>("age_ms");
        QTest::addColumn<bool>("resumed");
        QTest::newRow("refreshed a minute ago") << qint64(60 * 1000) << false;
        QTest::newRow("unrefreshed past the stale age")
            << ZT_Holder_locks::kForeignStaleMs + 60 * 1000 << true;
    }
    void otherHostsLockIsStaleOnceUnrefreshed()
    {
        QFETCH(qint64, age_ms);
        QFETCH(bool, resumed);
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        const QDateTime start(QDate(2026, 12, 26), QTime(14, 0, 0));
        const QString video =
            page_test::write_recording(m_dir.filePath(QStringLiteral("far")), 6, start);
        QVERIFY(!video.isEmpty());
        const QString base = video.chopped(8);
        const QString far = QStringLiteral("page-far");
        ZT_Transcode_log::json_add_video_file(base, video, QStringLiteral("127.0.0.1"),
                                              recorder.port(), kCode, QString(), far);
        ZT_Transcode_log::json_set_video_transcoding(base, false);
        // As QLockFile writes it: process id, program, host name.
        const QString lock_path = holder_lock_path(far);
        {
            QFile lock(lock_path);
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write("4242\nkestrova\nfar-away-host.invalid\n");
            // Written out first, so that the age set below stays.
            QVERIFY(lock.flush());
            QVERIFY(lock.setFileTime(QDateTime::currentDateTimeUtc().addMSecs(-age_ms),
                                     QFileDevice::FileModificationTime));
        }
        QVERIFY(QSysInfo::machineHostName() != QLatin1String("far-away-host.invalid"));
        ZT_Transcode_presentation page;
        QCOMPARE(page.p_transmitters.contains(video), resumed);
        if (resumed) {
            QTRY_VERIFY_WITH_TIMEOUT(is_idle(page) && ZT_Transcode_log::sources().isEmpty(),
                                     kRoadWaitMs);
            QCOMPARE(recorder.uploads().size(), 2);
            QVERIFY(!QFile::exists(lock_path));
        } else {
            QCOMPARE(ZT_Transcode_log::holder(base), far);
            QCOMPARE(ZT_Transcode_log::waiting_list(base), QStringList{video});
            QCOMPARE(recorder.uploads().size(), 0);
            QVERIFY(QFile::remove(lock_path));
        }
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<TransmissionHandOverTest>(argc, argv);
}

#include "tst_transmission_handover.moc"
