// A live tile through a device that goes away and comes back: the real tile, display thread and
// reader read an H.264 stream made with FFmpeg through a proxy that refuses and cuts connections
// on command. The device is retried with back-off, the page hears of each change once, the
// pictures and their time reports come back at once, and the queue stays within its limit.
// KESTROVA_CUT_TEST_SECONDS shortens the run with cuts (60 s by default).

#include "core/http_singleton.h"
#include "media/canvas.h"
#include "media/frame.h"
#include "media/new_display_thread.h"
#include "media/ztstreamparser.h"
#include "tests/media/display_test_support.h"
#include "tests/media/tst_streamparser_clips.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/multipart.h"
#include "tests/support/test_http_server.h"
#include "tests/support/widget_suite.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

constexpr int kWaitMs = 10000;
constexpr int kBufferMs = 500;
constexpr int kStreamSeconds = 120;

struct Timed
{
    qint64 atMs;
    QString text;
};

const QString kTimeText = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

// What the device sent and what reached the tile, written from the server and display threads.
struct Seen
{
    QMutex mutex;
    QStringList streamStarts; // time text of each answer's first part (a keyframe)
    QSet<QString> handed;     // time texts of the pictures handed to the tile
};

// One tile of an operator's wall, reading through the proxy.
class WallTile
{
public:
    // picturesPerAnswer 0: a live stream that goes on; otherwise each answer ends after that
    // many pictures, as some devices do.
    WallTile(const TestClip &clip, QObject *context, int picturesPerAnswer = 0)
        : perAnswer(std::make_shared<std::atomic<int>>(picturesPerAnswer)),
          m_buffer_ms(picturesPerAnswer > 0 ? 0 : kBufferMs)
    {
        // Each request streams from the device's present time on, as a live device does.
        server.routeHandler(
            QStringLiteral("/live"), [clip, seen = seen, per = perAnswer](const RecordedRequest &) {
                const int picturesPerAnswer = per->load();
                const QDateTime start = QDateTime::currentDateTimeUtc();
                {
                    QMutexLocker locker(&seen->mutex);
                    seen->streamStarts.append(start.toString(kTimeText));
                }
                QList<QByteArray> parts;
                const int count = picturesPerAnswer > 0 ? picturesPerAnswer : kStreamSeconds * 25;
                for (int i = 0; i < count; ++i) {
                    const int k = i % int(clip.packets.size());
                    parts.append(multipart_frame(i == 0 ? QByteArray("h264") : QByteArray(),
                                                 clip.packets.at(k), start.addMSecs(qint64(i) * 40),
                                                 clip.keys.at(k), {{"Fps", "25.00"}}));
                }
                // The device's closing part (no picture) comes with the end of the answer: the
                // bytes that arrive with the close are not read, the pictures before it are.
                if (picturesPerAnswer > 0)
                    parts.append(multipart_part({{"Framesize", "null"}}, QByteArray("00")));
                TestReply reply = TestReply::multipart(parts, 40);
                reply.streamEnd = picturesPerAnswer > 0 ? TestReply::Close : TestReply::StallOpen;
                return reply;
            });
        clock.start();
        tile = std::make_unique<Canvas>();
        QObject::connect(tile.get(), &Canvas::send_status_message, context,
                         [this](const QString &status) {
                             statuses.append({clock.elapsed(), status});
                         });
        QObject::connect(tile.get(), &Canvas::onchange_timestamp, context,
                         [this](const QString &stamp) {
                             reports.append({clock.elapsed(), stamp});
                         });
    }

    ~WallTile()
    {
        // The records go before the tile, which still reports its end.
        QObject::disconnect(tile.get(), nullptr, nullptr, nullptr);
        QPointer<new_display_thread> display = tile->get_display_thread();
        tile.reset();
        // Its display thread and reader end on their own, in bounded time.
        QElapsedTimer span;
        span.start();
        while (display && span.elapsed() < kWaitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    bool start()
    {
        if (!server.listen())
            return false;
        proxy = std::make_unique<FaultProxy>(server.port());
        if (!proxy->listen())
            return false;
        tile->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                               QString::number(proxy->port()), QStringLiteral("-1"),
                               QStringLiteral("/live?id=7"));
        tile->set_codec(QStringLiteral("h264"));
        tile->set_video_buffer(m_buffer_ms);
        tile->set_textoverlay(true);
        tile->set_send_timestamp(true);
        tile->resize(320, 180);
        tile->setStream_start(true);
        tile->show();
        return true;
    }

    // Once the tile has its display thread: every picture it is handed is noted.
    void notePictures()
    {
        new_display_thread *display = tile->get_display_thread();
        if (!display)
            return;
        QObject::connect(
            display, &new_display_thread::set_display_frame, display,
            [seen = seen](uint8_t *frame, int, int, int, QString timestamp) {
                if (!frame)
                    return;
                QMutexLocker locker(&seen->mutex);
                seen->handed.insert(timestamp);
            },
            Qt::DirectConnection);
    }

    // Answers after the first whose first picture never reached the tile.
    QStringList lostStreamStarts()
    {
        QMutexLocker locker(&seen->mutex);
        QStringList lost;
        for (qsizetype i = 1; i < seen->streamStarts.size(); ++i)
            if (!seen->handed.contains(seen->streamStarts.at(i)))
                lost.append(seen->streamStarts.at(i));
        return lost;
    }

    // Runs the event loop for ms, noting every new picture and the queue's size.
    void watch(qint64 ms)
    {
        QElapsedTimer span;
        span.start();
        while (span.elapsed() < ms) {
            QTest::qWait(5);
            note();
        }
    }

    void note()
    {
        const QString shown = tile->get_timestamp();
        if (!shown.isEmpty() && shown != m_last_shown) {
            m_last_shown = shown;
            pictures.append({clock.elapsed(), shown});
        }
        new_display_thread *display = tile->get_display_thread();
        if (!display)
            return;
        const int limit = display->get_list_limit();
        int size = 0;
        {
            std::lock_guard<std::mutex> locker(*display->frame_queue_mutex());
            size = int(display->frame_queue()->size());
        }
        if (limit > 0)
            overLimit = std::max(overLimit, size - limit);
        largestQueue = std::max(largestQueue, size);
    }

    bool pictureAfter(qint64 atMs) const { return firstPictureAfter(atMs) >= 0; }

    qint64 firstPictureAfter(qint64 atMs) const
    {
        for (const Timed &p : pictures)
            if (p.atMs > atMs)
                return p.atMs;
        return -1;
    }

    QStringList statusesAfter(qint64 atMs) const
    {
        QStringList out;
        for (const Timed &s : statuses)
            if (s.atMs >= atMs)
                out.append(s.text);
        return out;
    }

    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    std::shared_ptr<std::atomic<int>> perAnswer; // read by the server thread
    TestHttpServer server;
    std::unique_ptr<FaultProxy> proxy;
    std::unique_ptr<Canvas> tile;
    QElapsedTimer clock;
    QList<Timed> statuses;
    QList<Timed> reports;
    QList<Timed> pictures;
    int overLimit = -1000;
    int largestQueue = 0;

private:
    int m_buffer_ms;
    QString m_last_shown;
};

// Bytes of everything logged since the start of the test.
qint64 log_bytes()
{
    QMutexLocker locker(&display_log::g_mutex);
    qint64 bytes = 0;
    for (const QString &line : display_log::g_lines)
        bytes += line.toUtf8().size() + 1;
    return bytes;
}

int tile_log_lines()
{
    return int(display_log::containing(QStringLiteral("Stream parser [7]")).size() +
               display_log::containing(QStringLiteral("Display [7#")).size());
}

} // namespace

class tst_live_restart : public QObject
{
    Q_OBJECT

private:
    TestClip m_clip;

private slots:
    void initTestCase()
    {
        display_log::install();
        m_clip = make_test_clip(QStringLiteral("h264"), 50, 320, 180, 10);
        QVERIFY2(m_clip.isValid(), qPrintable(m_clip.error));
    }

    void cleanupTestCase() { display_log::uninstall(); }

    void init() { display_log::clear(); }

    void retryDelayDoublesUpToItsCeiling_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("after pictures: at once") << 1 << 0;
        QTest::newRow("second failure") << 2 << 250;
        QTest::newRow("third") << 3 << 500;
        QTest::newRow("fourth: the ceiling") << 4 << 1000;
        QTest::newRow("fifth") << 5 << 1000;
        QTest::newRow("an hour away") << 3600 << 1000;
    }

    void retryDelayDoublesUpToItsCeiling()
    {
        QFETCH(int, failures);
        QFETCH(int, delayMs);
        QCOMPARE(ZTStreamParser::retry_delay_ms(failures), delayMs);
    }

    void refusedDeviceIsRetriedQuietlyAndResumesAtOnce()
    {
        WallTile wall(m_clip, this);
        QVERIFY(wall.start());
        QTRY_VERIFY_WITH_TIMEOUT(wall.tile->is_first_frame_shown(), kWaitMs);
        wall.watch(500);
        QVERIFY(wall.statuses.size() >= 2);
        QCOMPARE(wall.statuses.last().text, QStringLiteral("connected"));

        // The device goes away for 3 s: connections are cut and new ones refused.
        const qint64 away = wall.clock.elapsed();
        const int linesBefore = tile_log_lines();
        wall.proxy->setRefusing(true);
        wall.watch(3000);
        const int attempts = wall.proxy->refusedCount();
        // Immediate, then 250, 500, 1000, 1000 ms: a handful, not hundreds.
        QVERIFY2(attempts >= 2 && attempts <= 8, qPrintable(QString::number(attempts)));
        QCOMPARE(wall.statusesAfter(away),
                 QStringList({QStringLiteral("disconnecting"), QStringLiteral("disconnected")}));
        const int awayLines = tile_log_lines() - linesBefore;
        QVERIFY2(awayLines <= 60, qPrintable(QString::number(awayLines)));
        QCOMPARE(display_log::containing(QStringLiteral("retries every 1000 ms")).size(), 1);

        // Back: pictures within 3 s, their first time report with them, one message.
        const qint64 back = wall.clock.elapsed();
        wall.proxy->setRefusing(false);
        QTRY_VERIFY_WITH_TIMEOUT((wall.note(), wall.pictureAfter(back)), 3000);
        const qint64 picture = wall.firstPictureAfter(back);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(wall.reports.begin(), wall.reports.end(),
                                             [&](const Timed &r) { return r.atMs >= back; }),
                                 kWaitMs);
        const auto report = std::find_if(wall.reports.begin(), wall.reports.end(),
                                         [&](const Timed &r) { return r.atMs >= back; });
        QVERIFY2(report->atMs - picture <= 1000,
                 qPrintable(QStringLiteral("%1 ms after the picture").arg(report->atMs - picture)));
        wall.watch(300);
        QCOMPARE(wall.statusesAfter(away),
                 QStringList({QStringLiteral("disconnecting"), QStringLiteral("disconnected"),
                              QStringLiteral("connected")}));
        QCOMPARE(display_log::containing(QStringLiteral("stream back after")).size(), 1);
        // The retries stopped with the first picture.
        const int attemptsAfter = wall.proxy->attemptCount();
        wall.watch(1500);
        QCOMPARE(wall.proxy->attemptCount(), attemptsAfter);
        QVERIFY(wall.overLimit <= 0);
    }

    // A device that ends each answer after a picture or two: the tile goes on showing what it
    // sends, about once a second, quietly, and comes back at once when the device streams again.
    void deviceClosingEachAnswerEarlyIsRetriedAboutOnceASecond_data()
    {
        QTest::addColumn<int>("picturesPerAnswer");
        QTest::newRow("one picture per answer") << 1;
        QTest::newRow("three pictures per answer") << 3;
    }

    void deviceClosingEachAnswerEarlyIsRetriedAboutOnceASecond()
    {
        QFETCH(int, picturesPerAnswer);
        WallTile wall(m_clip, this, picturesPerAnswer);
        QVERIFY(wall.start());
        QTRY_VERIFY_WITH_TIMEOUT(wall.tile->is_first_frame_shown(), kWaitMs);
        // The first few attempts come quickly (at once, 250, 500 ms); then the ceiling.
        wall.watch(2000);
        const int attemptsBefore = wall.proxy->attemptCount();
        const qint64 bytesBefore = log_bytes();
        const qint64 from = wall.clock.elapsed();
        constexpr int kWindowMs = 4000;
        wall.watch(kWindowMs);
        const int attempts = wall.proxy->attemptCount() - attemptsBefore;
        const qint64 bytes = log_bytes() - bytesBefore;
        // About one a second (each answer takes its own time too), not hundreds.
        QVERIFY2(attempts >= 2 && attempts <= 6, qPrintable(QString::number(attempts)));
        // Well under 100 KB a minute.
        QVERIFY2(bytes * 60000 / kWindowMs < 20 * 1024,
                 qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(bytes).arg(kWindowMs)));
        // The page heard of the failure once, before the window; nothing per attempt.
        QCOMPARE(wall.statusesAfter(from), QStringList());
        QCOMPARE(display_log::containing(QStringLiteral("retries every 1000 ms")).size(), 1);
        // What the device sends is still shown.
        const int shown = int(std::count_if(wall.pictures.begin(), wall.pictures.end(),
                                            [&](const Timed &p) { return p.atMs >= from; }));
        QVERIFY2(shown >= 2, qPrintable(QString::number(shown)));

        // The device streams again: back within the ceiling and the life of a transfer.
        wall.perAnswer->store(0);
        const qint64 back = wall.clock.elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(
            display_log::containing(QStringLiteral("stream back after")).size(), 1, 6000);
        QTRY_COMPARE_WITH_TIMEOUT(wall.statusesAfter(back),
                                  QStringList{QStringLiteral("connected")}, 2000);
        const int attemptsBack = wall.proxy->attemptCount();
        wall.watch(1000);
        QCOMPARE(wall.proxy->attemptCount(), attemptsBack);
    }

    void streamCutMidPartKeepsQueueWithinLimitAndPicturesFlowing()
    {
        const int seconds = qEnvironmentVariableIsSet("KESTROVA_CUT_TEST_SECONDS")
                                ? qEnvironmentVariableIntValue("KESTROVA_CUT_TEST_SECONDS")
                                : 60;
        constexpr int kCutEveryMs = 4000;
        WallTile wall(m_clip, this);
        QVERIFY(wall.start());
        QTRY_VERIFY_WITH_TIMEOUT(wall.tile->is_first_frame_shown(), kWaitMs);
        wall.notePictures();
        wall.watch(1000);
        const qint64 begin = wall.clock.elapsed();
        QList<qint64> cuts;
        while (wall.clock.elapsed() - begin < seconds * 1000LL) {
            cuts.append(wall.clock.elapsed());
            wall.proxy->cutMidPart();
            wall.watch(kCutEveryMs);
        }
        const qint64 end = wall.clock.elapsed();
        QVERIFY(wall.proxy->cutCount() >= int(cuts.size()) - 1);
        // Every stream part is cut halfway: none reaches the decoder as a broken picture.
        QCOMPARE(display_log::containing(QStringLiteral("Too Much errors")).size(), 0);
        // Each new answer starts with a keyframe, which the tile shows: the half part left by
        // the cut is not glued to its head (which would lose it, and decode garbage).
        const QStringList lost = wall.lostStreamStarts();
        QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QStringLiteral(", "))));
        QVERIFY2(wall.overLimit <= 0,
                 qPrintable(QStringLiteral("%1 frames above the limit").arg(wall.overLimit)));
        // Between cuts (the first second after each is the way back), pictures every second.
        for (int c = 0; c < cuts.size(); ++c) {
            const qint64 from = cuts.at(c) + 1500;
            const qint64 to = c + 1 < cuts.size() ? cuts.at(c + 1) : end;
            for (qint64 second = from; second + 1000 <= to; second += 1000) {
                const int shown = int(
                    std::count_if(wall.pictures.begin(), wall.pictures.end(), [&](const Timed &p) {
                        return p.atMs >= second && p.atMs < second + 1000;
                    }));
                QVERIFY2(shown >= 5, qPrintable(QStringLiteral("cut %1, %2 ms after it: %3 "
                                                               "pictures")
                                                    .arg(c)
                                                    .arg(second - cuts.at(c))
                                                    .arg(shown)));
            }
        }
        // One reconnection per cut, each one immediate.
        QVERIFY2(wall.proxy->attemptCount() <= int(cuts.size()) + 2,
                 qPrintable(QString::number(wall.proxy->attemptCount())));
        QCOMPARE(wall.statuses.count(), 2 + 3 * int(wall.proxy->cutCount()));
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<tst_live_restart>(argc, argv);
}

#include "tst_live_restart.moc"
