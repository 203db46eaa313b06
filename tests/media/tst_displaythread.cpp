// The display thread with its real stream reader against the scripted HTTP peer: buffered and
// direct hand-over, restarts, replay loops, stopping and lifetimes.

#include "media/frame.h"
#include "media/new_display_thread.h"
#include "platform/precise_wait.h"
#include "tests/media/display_test_support.h"
#include "tests/support/multipart.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kWaitMs = 10000;

int log_count(const QString &text)
{
    return int(display_log::containing(text).size());
}

// MPEG-4 packets of a moving picture, made with FFmpeg's own encoder; only the first is a
// keyframe.
QList<QByteArray> encode_packets(int count, int gop = 600)
{
    QList<QByteArray> packets;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec)
        return packets;
    AVCodecContext *context = avcodec_alloc_context3(codec);
    context->width = kWidth;
    context->height = kHeight;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 25};
    context->gop_size = gop;
    context->max_b_frames = 0;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return packets;
    }
    AVFrame *picture = av_frame_alloc();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = kWidth;
    picture->height = kHeight;
    av_frame_get_buffer(picture, 32);
    AVPacket *packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            packets.append(QByteArray(reinterpret_cast<const char *>(packet->data), packet->size));
            av_packet_unref(packet);
        }
    };
    for (int i = 0; i < count; ++i) {
        av_frame_make_writable(picture);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                picture->data[0][y * picture->linesize[0] + x] = uint8_t(x + y + i * 3);
        for (int plane = 1; plane < 3; ++plane)
            memset(picture->data[plane], 128, size_t(picture->linesize[plane]) * kHeight / 2);
        picture->pts = i;
        avcodec_send_frame(context, picture);
        drain();
    }
    avcodec_send_frame(context, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&picture);
    avcodec_free_context(&context);
    return packets;
}

const QDateTime kStreamStart(QDate(2026, 1, 1), QTime(10, 0, 0), Qt::UTC);

// A stream of `count` parts every 40 ms: stream time from `start`, 25 fps.
QList<QByteArray> stream_parts(const QList<QByteArray> &packets, int count,
                               const QDateTime &start = kStreamStart, int firstStepMs = 40)
{
    QList<QByteArray> parts;
    for (int i = 0; i < count && i < packets.size(); ++i) {
        const QDateTime time = start.addMSecs(i == 0 ? 0 : firstStepMs + (i - 1) * 40);
        parts.append(multipart_frame("mpeg4", packets[i], time, i == 0, {{"Fps", "25.00"}}));
    }
    return parts;
}

// A stream of `count` parts every 40 ms cycling through packets made with a keyframe every
// `gop` packets (the count a multiple of it), time stamps rising from `start`.
QList<QByteArray> cycling_parts(const QList<QByteArray> &packets, int gop, int count,
                                const QDateTime &start = kStreamStart)
{
    QList<QByteArray> parts;
    for (int i = 0; i < count; ++i)
        parts.append(multipart_frame(i == 0 ? QByteArray("mpeg4") : QByteArray(),
                                     packets[i % packets.size()], start.addMSecs(40 * i),
                                     i % gop == 0, {{"Fps", "25.00"}}));
    return parts;
}

quint64 picture_sum(const uint8_t *data, size_t bytes)
{
    quint64 sum = 1469598103934665603ULL;
    for (size_t i = 0; i < bytes; ++i)
        sum = (sum ^ data[i]) * 1099511628211ULL;
    return sum;
}

// The tile's side of the signals, living in the test thread like a tile in the GUI thread.
class TileStandIn : public QObject
{
    Q_OBJECT
public:
    struct Picture
    {
        qint64 atMs;
        int frameId;
        int width;
        int height;
        QString timestamp;
    };

    void attach(new_display_thread *display)
    {
        connect(display, &new_display_thread::set_display_frame, this, &TileStandIn::displayFrame);
        connect(display, &new_display_thread::release_display_buf, this,
                &TileStandIn::onReleaseDisplayBuf);
        connect(display, &new_display_thread::delete_consumed_frame, this,
                &TileStandIn::onDeleteConsumedFrame);
        connect(display, &new_display_thread::set_codec_size, this,
                [this](int w, int h) { codecSize = QSize(w, h); });
        connect(this, &TileStandIn::send_duration, display, &new_display_thread::get_duration,
                Qt::DirectConnection);
    }

    ~TileStandIn() override { av_buffer_unref(&kept); }

    QList<Picture> pictures;
    QSize codecSize;
    int released = 0;
    // Like a tile that paints from the held picture until the next one comes.
    bool holdUntilNext = false;
    AVBufferRef *kept = nullptr;
    const uint8_t *keptData = nullptr;
    size_t keptBytes = 0;
    quint64 keptSum = 0;
    int changedWhileHeld = 0;
    int notTheHeldBuffer = 0;

signals:
    void send_duration(qlonglong microseconds);

public slots:
    void displayFrame(uint8_t *frame, int linesize, int width, int height, QString timestamp,
                      QString, bool, int frame_id, double, bool, AVBufferRef *held_buf)
    {
        if (!frame) {
            // The reader's picture-less first frame: time and overlay only.
            QCOMPARE(width, -99);
            QVERIFY(!held_buf);
            return;
        }
        // The held buffer keeps the picture intact until it is released.
        QVERIFY(held_buf);
        QVERIFY(frame >= held_buf->data && frame < held_buf->data + held_buf->size);
        QVERIFY(size_t(linesize) * size_t(height) <= held_buf->size);
        if (frame != held_buf->data)
            ++notTheHeldBuffer;
        if (holdUntilNext) {
            if (kept && picture_sum(keptData, keptBytes) != keptSum)
                ++changedWhileHeld;
            av_buffer_unref(&kept);
            kept = av_buffer_ref(held_buf);
            keptData = frame;
            keptBytes = size_t(linesize) * size_t(height);
            keptSum = picture_sum(keptData, keptBytes);
        }
        pictures.append(
            {platform::monotonic_now_ns() / 1000000, frame_id, width, height, timestamp});
        emit send_duration(0);
    }
    void onReleaseDisplayBuf(AVBufferRef *buf)
    {
        ++released;
        av_buffer_unref(&buf);
    }
    void onDeleteConsumedFrame(Frame *f) { delete f; }
};

struct DisplayRun
{
    QPointer<new_display_thread> display;
    TileStandIn tile;

    void create(int bufferMs, const QString &request, quint16 port, bool loop = false)
    {
        display = new new_display_thread;
        display->set_name(QStringLiteral("e2e"));
        display->set_buffer(bufferMs);
        tile.attach(display);
        display->init_stream_parser(
            QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(port), QString(),
            request, false, QStringLiteral("mpeg4"), loop, QString(), QString(), false, QString());
    }

    void start()
    {
        if (display->get_buffer() > 0)
            display->start();
        else
            display->start_stream_parser();
    }

    // Stops and waits (bounded) until the display deleted itself.
    bool stop()
    {
        if (!display)
            return true;
        display->set_stop();
        QElapsedTimer timer;
        timer.start();
        while (display && timer.elapsed() < kWaitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // A deletion asked for outside any event loop waits for an explicit delivery.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return display.isNull();
    }

    ~DisplayRun() { stop(); }
};

} // namespace

class tst_displaythread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        display_log::install();
        m_packets = encode_packets(40);
        QVERIFY2(m_packets.size() == 40, "no MPEG-4 encoder");
        m_cycle = encode_packets(2 * kGop, kGop);
        QCOMPARE(m_cycle.size(), 2 * kGop);
    }

    void cleanupTestCase() { display_log::uninstall(); }

    void init() { display_log::clear(); }

    void bufferedStreamIsPacedOneBufferLate()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/live"),
                     TestReply::multipart(stream_parts(m_packets, 30), 40));
        QVERIFY(server.listen());

        DisplayRun run;
        run.create(400, QStringLiteral("/live"), server.port());
        run.display->set_output_size(80, 60, true, 0);
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.tile.pictures.size() >= 20, kWaitMs);

        QCOMPARE(run.tile.codecSize, QSize(kWidth, kHeight));
        QCOMPARE(run.tile.pictures.first().width, 80);
        QCOMPARE(run.tile.pictures.first().height, 60);
        QCOMPARE(run.tile.pictures.first().timestamp, QStringLiteral("2026-01-01 10:00:00.000"));
        QList<qint64> intervals;
        for (int i = 1; i < run.tile.pictures.size(); ++i) {
            QVERIFY(run.tile.pictures[i].frameId > run.tile.pictures[i - 1].frameId);
            intervals.append(run.tile.pictures[i].atMs - run.tile.pictures[i - 1].atMs);
        }
        std::sort(intervals.begin(), intervals.end());
        const qint64 median = intervals[intervals.size() / 2];
        QVERIFY2(median >= 35 && median <= 45, qPrintable(QString::number(median)));
        QCOMPARE(run.tile.released, run.tile.pictures.size());
        QVERIFY(run.stop());
    }

    void firstPictureWaitsTheBuffer()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/live"),
                     TestReply::multipart(stream_parts(m_packets, 10), 40));
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(600, QStringLiteral("/live"), server.port());
        const qint64 startMs = platform::monotonic_now_ns() / 1000000;
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(!run.tile.pictures.isEmpty(), kWaitMs);
        const qint64 delay = run.tile.pictures.first().atMs - startMs;
        // Anchored on the first frame as it came (limit not known yet), shown 600 ms later.
        QVERIFY2(delay >= 600 && delay < 1500, qPrintable(QString::number(delay)));
        QVERIFY(run.stop());
    }

    void endedStreamIsRequestedAgain()
    {
        TestHttpServer server;
        const QDateTime second = kStreamStart.addMSecs(400);
        server.routeSequence(QStringLiteral("/live"),
                             {TestReply::multipart(stream_parts(m_packets, 10), 40),
                              TestReply::multipart(stream_parts(m_packets, 10, second), 40)});
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(200, QStringLiteral("/live"), server.port());
        run.start();
        QVERIFY(server.waitForRequests(2, kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(run.tile.pictures.begin(), run.tile.pictures.end(),
                                             [](const TileStandIn::Picture &p) {
                                                 return p.timestamp >=
                                                        QStringLiteral("2026-01-01 10:00:00.400");
                                             }),
                                 kWaitMs);
        QVERIFY(run.stop());
    }

    void playbackRestartResumesAtLastKeyframe_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("start time among the items")
            << QStringLiteral("/playback?cam=1&starttime=20260101100000&dur=60");
        QTest::newRow("start time first")
            << QStringLiteral("/playback?starttime=20260101100000&cam=1&dur=60");
    }

    void playbackRestartResumesAtLastKeyframe()
    {
        QFETCH(QString, request);
        TestHttpServer server;
        // A keyframe at 10:05:07.880, then pictures into the next second.
        const QDateTime key(QDate(2026, 1, 1), QTime(10, 5, 7, 880), Qt::UTC);
        server.routeSequence(
            QStringLiteral("/playback"),
            {TestReply::multipart(stream_parts(m_packets, 20, key), 40), TestReply::noReply()});
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(200, request, server.port());
        run.start();
        QVERIFY(server.waitForRequests(2, kWaitMs));
        const QList<RecordedRequest> requests = server.requests(QStringLiteral("/playback"));
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].query.queryItemValue(QStringLiteral("starttime")),
                 QStringLiteral("20260101100000"));
        QVERIFY(std::any_of(
            run.tile.pictures.begin(), run.tile.pictures.end(), [](const TileStandIn::Picture &p) {
                return p.timestamp.startsWith(QStringLiteral("2026-01-01 10:05:08"));
            }));
        QCOMPARE(requests[1].query.queryItemValue(QStringLiteral("starttime")),
                 QStringLiteral("20260101100507"));
        QCOMPARE(requests[1].query.queryItemValue(QStringLiteral("cam")), QStringLiteral("1"));
        QCOMPARE(requests[1].query.queryItemValue(QStringLiteral("dur")), QStringLiteral("60"));
        QCOMPARE(requests[1].path, QStringLiteral("/playback"));
        QVERIFY(run.stop());
    }

    void loopingStreamReplaysOnceMarkLeavesQueue()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/live"), TestReply::multipart(stream_parts(m_packets, 5), 40));
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(200, QStringLiteral("/live"), server.port(), /*loop*/ true);
        run.start();
        QVERIFY(server.waitForRequests(3, kWaitMs));
        QVERIFY(log_count(QStringLiteral("] :: unwait threads")) >= 2);
        QVERIFY(run.stop());
    }

    void stopEndsReplayWaitBehindPauseMark()
    {
        // A pause mark at the head holds the queue, so the replay mark never leaves it.
        QList<QByteArray> parts = stream_parts(m_packets, 4);
        parts[0] = multipart_frame("mpeg4", m_packets[0], kStreamStart, true,
                                   {{"Fps", "25.00"}, {"Frametag", "PAUSE"}});
        TestHttpServer server;
        server.route(QStringLiteral("/live"), TestReply::multipart(parts, 40));
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(300, QStringLiteral("/live"), server.port(), /*loop*/ true);
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(log_count(QStringLiteral("] :: stream parsing finished")) >= 1,
                                 kWaitMs);
        QCOMPARE(server.requestCount(), 1);
        QVERIFY(run.tile.pictures.isEmpty());

        QElapsedTimer timer;
        timer.start();
        run.display->set_stop();
        QVERIFY(timer.elapsed() < 1000);
        QTRY_VERIFY_WITH_TIMEOUT(run.display.isNull(), 5000);
        QCOMPARE(server.requestCount(), 1);
    }

    void stopDuringConnectReturnsWithinASecond_data()
    {
        QTest::addColumn<int>("bufferMs");
        QTest::newRow("buffered") << 500;
        QTest::newRow("direct") << 0;
    }

    void stopDuringConnectReturnsWithinASecond()
    {
        QFETCH(int, bufferMs);
        TestHttpServer server;
        server.route(QStringLiteral("/live"), TestReply::noReply());
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(bufferMs, QStringLiteral("/live"), server.port());
        run.start();
        QVERIFY(server.waitForRequests(1, kWaitMs));

        QElapsedTimer timer;
        timer.start();
        run.display->set_stop();
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        // Both threads end and the object deletes itself without anyone waiting for it.
        QTRY_VERIFY_WITH_TIMEOUT(run.display.isNull(), 5000);
    }

    void tileDeletedWhilePicturesInFlight()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/live"),
                     TestReply::multipart(stream_parts(m_packets, 40), 20, /*loop*/ true));
        QVERIFY(server.listen());
        QPointer<new_display_thread> display = new new_display_thread;
        display->set_name(QStringLiteral("lifetime"));
        display->set_buffer(100);
        auto *tile = new TileStandIn;
        tile->attach(display);
        std::atomic<int> emitted{0};
        connect(
            display, &new_display_thread::set_display_frame, display, [&emitted] { ++emitted; },
            Qt::DirectConnection);
        display->init_stream_parser(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                    QString::number(server.port()), QString(),
                                    QStringLiteral("/live"), false, QStringLiteral("mpeg4"), false,
                                    QString(), QString(), false, QString());
        display->start();
        QTRY_VERIFY_WITH_TIMEOUT(tile->pictures.size() >= 3, kWaitMs);

        // Pictures and consumed frames already queued to the tile are dropped with it.
        delete tile;
        const int before = emitted.load();
        QTRY_VERIFY_WITH_TIMEOUT(emitted.load() >= before + 2, kWaitMs);
        display->set_stop();
        QTRY_VERIFY_WITH_TIMEOUT(display.isNull(), kWaitMs);
    }

    void hiddenTilePausesUnlessPlayback_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("pauses");
        QTest::newRow("live") << QStringLiteral("/live?cam=1") << true;
        QTest::newRow("playbacksync") << QStringLiteral("/playbacksync?cam=1") << false;
        QTest::newRow("mpt video") << QStringLiteral("/ztstreammptvideo?cam=1") << false;
    }

    void hiddenTilePausesUnlessPlayback()
    {
        QFETCH(QString, request);
        QFETCH(bool, pauses);
        DisplayRun run;
        run.create(500, request, 1);
        run.display->get_display_hidden(true);
        QCOMPARE(
            log_count(QStringLiteral("] :: Display is hidden :: pause %1").arg(pauses ? 1 : 0)), 1);
        QCOMPARE(log_count(QStringLiteral("] :: set_pause")), pauses ? 1 : 0);
    }

    void directModeHandsHeldPicturesAndDropsWhileTileBusy()
    {
        new_display_thread display;
        display.set_name(QStringLiteral("direct"));
        constexpr int kLine = 64 * 4;
        constexpr int kRows = 8;
        // Reader pictures whose frees are counted.
        static std::atomic<int> freed{0};
        freed = 0;
        auto picture = [] {
            uint8_t *data = static_cast<uint8_t *>(av_malloc(kLine * kRows));
            std::memset(data, 0x5a, kLine * kRows);
            return av_buffer_create(
                data, kLine * kRows, [](void *, uint8_t *d) { av_free(d); ++freed; }, nullptr, 0);
        };
        QList<AVBufferRef *> held;
        QList<uint8_t *> data;
        QList<AVBufferRef *> released;
        connect(&display, &new_display_thread::set_display_frame, &display,
                [&](uint8_t *frame, int, int, int, QString, QString, bool, int, double, bool,
                    AVBufferRef *buf) {
                    data.append(frame);
                    held.append(buf);
                });
        // Kept until the end of the test, like a tile that has not copied them yet.
        connect(&display, &new_display_thread::release_display_buf, &display,
                [&](AVBufferRef *buf) { released.append(buf); });

        QList<AVBufferRef *> sent;
        auto send = [&](int id) {
            AVBufferRef *buf = picture();
            sent.append(buf);
            display.get_streamparser_frame_decoded_old(
                buf->data, kLine, QStringLiteral("t%1").arg(id), QString(), false, id, 64, kRows,
                25.0, QString(), false, buf);
        };
        // A picture-less frame leaves the tile free for the next picture.
        display.get_streamparser_frame_decoded_old(nullptr, 0, QStringLiteral("t0"), QString(),
                                                   false, 0, -99, -99, 0, QString(), false,
                                                   nullptr);
        QCOMPARE(held.size(), 1);
        QVERIFY(!held[0]);
        send(1);
        QCOMPARE(held.size(), 2);
        // The reader's own picture and reference reach the tile: nothing is copied.
        QCOMPARE(held[1], sent[0]);
        QCOMPARE(data[1], sent[0]->data);
        QCOMPARE(released.size(), 1);
        QCOMPARE(released[0], held[1]);

        // The tile has not painted: 30 pictures are dropped (and freed), the 31st goes anyway.
        for (int id = 2; id <= 31; ++id)
            send(id);
        QCOMPARE(held.size(), 2);
        QCOMPARE(freed.load(), 30);
        send(32);
        QCOMPARE(held.size(), 3);
        // A paint report frees the tile for the next one.
        display.get_duration(0);
        send(33);
        QCOMPARE(held.size(), 4);
        QCOMPARE(released.size(), 3);
        for (AVBufferRef *buf : released)
            av_buffer_unref(&buf);
        QCOMPARE(freed.load(), 33);
    }

    void heldPicturesAreFreedWithoutReleaseReceiver_data()
    {
        QTest::addColumn<bool>("pictureReceiver");
        QTest::newRow("picture receiver only") << true;
        QTest::newRow("no receiver") << false;
    }

    void heldPicturesAreFreedWithoutReleaseReceiver()
    {
        QFETCH(bool, pictureReceiver);
        static std::atomic<int> freed{0};
        freed = 0;
        {
            new_display_thread display;
            display.set_name(QStringLiteral("direct"));
            int shown = 0;
            if (pictureReceiver)
                connect(&display, &new_display_thread::set_display_frame, &display,
                        [&] { ++shown; });
            for (int id = 1; id <= 5; ++id) {
                uint8_t *data = static_cast<uint8_t *>(av_malloc(256));
                AVBufferRef *buf = av_buffer_create(
                    data, 256, [](void *, uint8_t *d) { av_free(d); ++freed; }, nullptr, 0);
                display.get_streamparser_frame_decoded_old(data, 64, QStringLiteral("t%1").arg(id),
                                                           QString(), false, id, 16, 4, 25.0,
                                                           QString(), false, buf);
                display.get_duration(0);
            }
            QCOMPARE(shown, pictureReceiver ? 5 : 0);
            QCOMPARE(freed.load(), 5);
        }
    }

    void releaseQueuedToDeletedTileIsStillFreed()
    {
        // The picture comes from the reader thread, the tile lives here and goes before the
        // queued hand-over reaches it.
        static std::atomic<int> freed{0};
        freed = 0;
        QPointer<new_display_thread> display = new new_display_thread;
        display->set_name(QStringLiteral("direct"));
        auto *tile = new TileStandIn;
        tile->attach(display);
        std::thread reader([&] {
            for (int id = 1; id <= 4; ++id) {
                uint8_t *data = static_cast<uint8_t *>(av_malloc(256));
                AVBufferRef *buf = av_buffer_create(
                    data, 256, [](void *, uint8_t *d) { av_free(d); ++freed; }, nullptr, 0);
                display->get_streamparser_frame_decoded_old(data, 64, QStringLiteral("t%1").arg(id),
                                                            QString(), false, id, 16, 4, 25.0,
                                                            QString(), false, buf);
                display->get_duration(0);
            }
        });
        reader.join();
        QCOMPARE(freed.load(), 0);
        delete tile;
        QCoreApplication::processEvents();
        QCOMPARE(freed.load(), 4);

        // Still queued when the display goes: its destructor frees them.
        auto *second = new TileStandIn;
        second->attach(display);
        std::thread again([&] {
            uint8_t *data = static_cast<uint8_t *>(av_malloc(256));
            AVBufferRef *buf = av_buffer_create(
                data, 256, [](void *, uint8_t *d) { av_free(d); ++freed; }, nullptr, 0);
            display->get_streamparser_frame_decoded_old(data, 64, QStringLiteral("t9"), QString(),
                                                        false, 9, 16, 4, 25.0, QString(), false,
                                                        buf);
        });
        again.join();
        delete display.data();
        delete second;
        QCoreApplication::processEvents();
        QCOMPARE(freed.load(), 5);
    }

    void loopingBufferedTilePlaysForAsLongAsShown()
    {
        // A 4 s clip played in a loop through a 500 ms buffer.
        const int seconds = qEnvironmentVariableIsSet("KESTROVA_LOOP_TEST_SECONDS")
                                ? qEnvironmentVariableIntValue("KESTROVA_LOOP_TEST_SECONDS")
                                : 60;
        TestHttpServer server;
        server.route(QStringLiteral("/live"),
                     TestReply::multipart(cycling_parts(m_cycle, kGop, 100), 40));
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(500, QStringLiteral("/live"), server.port(), /*loop*/ true);
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(!run.tile.pictures.isEmpty(), kWaitMs);
        const qint64 first = run.tile.pictures.first().atMs;
        QElapsedTimer watched;
        watched.start();
        while (watched.elapsed() < seconds * 1000LL)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

        QList<int> perSecond(seconds, 0);
        for (const TileStandIn::Picture &p : run.tile.pictures) {
            const qint64 second = (p.atMs - first) / 1000;
            if (second >= 0 && second < seconds)
                ++perSecond[int(second)];
        }
        for (int second = 0; second < seconds; ++second)
            QVERIFY2(perSecond[second] >= 5,
                     qPrintable(QStringLiteral("second %1: %2 pictures")
                                    .arg(second)
                                    .arg(perSecond[second])));
        // A request for every loop of about 4.5 s.
        QVERIFY2(server.requestCount() >= seconds / 5,
                 qPrintable(QString::number(server.requestCount())));
        const int loopStarts = int(std::count_if(
            run.tile.pictures.begin(), run.tile.pictures.end(), [](const TileStandIn::Picture &p) {
                return p.timestamp == QStringLiteral("2026-01-01 10:00:00.000");
            }));
        QVERIFY(loopStarts >= seconds / 5);
        QCOMPARE(run.tile.released, run.tile.pictures.size());
        QVERIFY(run.stop());
    }

    void watchdogRestartInLoopingStream()
    {
        // The first answer goes silent after 2 s without closing: the stale-stream watchdog
        // restarts the reader, which goes on looping through the next answers.
        TestReply silent = TestReply::multipart(cycling_parts(m_cycle, kGop, 50), 40);
        silent.streamEnd = TestReply::StallOpen;
        TestHttpServer server;
        server.routeSequence(QStringLiteral("/live"),
                             {silent, TestReply::multipart(cycling_parts(m_cycle, kGop, 25), 40)});
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(300, QStringLiteral("/live"), server.port(), /*loop*/ true);
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(log_count(QStringLiteral("wallclock :: stale stream")) == 1,
                                 20000);
        const int before = run.tile.pictures.size();
        // The restarted transfer plays, ends, and is replayed, again and again.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() >= 4, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(run.tile.pictures.size() >= before + 60, kWaitMs);
        QCOMPARE(log_count(QStringLiteral("could not get new stream")), 0);
        QVERIFY(run.stop());
    }

    void hideThenShowNeverFreezes_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::newRow("same turn") << -1;
        for (int gap = 0; gap <= 150; gap += 10)
            QTest::newRow(qPrintable(QStringLiteral("%1 ms").arg(gap))) << gap;
    }

    void hideThenShowNeverFreezes()
    {
        QFETCH(int, gapMs);
        TestHttpServer server;
        server.route(QStringLiteral("/live"),
                     TestReply::multipart(cycling_parts(m_cycle, kGop, 1500), 40));
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(300, QStringLiteral("/live"), server.port());
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.tile.pictures.size() >= 5, kWaitMs);

        run.display->get_display_hidden(true);
        if (gapMs >= 0) {
            QElapsedTimer gap;
            gap.start();
            while (gap.elapsed() < gapMs)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        run.display->get_display_show();
        const int before = run.tile.pictures.size();
        QTRY_VERIFY_WITH_TIMEOUT(run.tile.pictures.size() >= before + 25, kWaitMs);
        QVERIFY(run.stop());
    }

    void timeWentBackWhileHiddenIsShownWithinABuffer()
    {
        // Shown an hour ahead, then, after the tile was hidden, the stream comes back earlier.
        TestHttpServer server;
        server.routeSequence(
            QStringLiteral("/live"),
            {TestReply::multipart(cycling_parts(m_cycle, kGop, 1500, kStreamStart.addSecs(3600)),
                                  40),
             TestReply::multipart(cycling_parts(m_cycle, kGop, 1500), 40)});
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(500, QStringLiteral("/live"), server.port());
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.tile.pictures.size() >= 10, kWaitMs);
        run.display->get_display_hidden(true);
        QTRY_VERIFY_WITH_TIMEOUT(log_count(QStringLiteral("buffering calculation :: quit")) == 1,
                                 kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(log_count(QStringLiteral("pause active")) == 1, kWaitMs);

        QElapsedTimer shown;
        shown.start();
        run.display->get_display_show();
        auto earlier = [&] {
            return std::any_of(run.tile.pictures.begin(), run.tile.pictures.end(),
                               [](const TileStandIn::Picture &p) {
                                   return p.timestamp.startsWith(QStringLiteral("2026-01-01 10:0"));
                               });
        };
        QTRY_VERIFY_WITH_TIMEOUT(earlier(), kWaitMs);
        // Connecting, a fifth of the list limit (160 ms of stream), then the buffer.
        QVERIFY2(shown.elapsed() < 500 + 700, qPrintable(QString::number(shown.elapsed())));
        QVERIFY(run.stop());
    }

    void stopAtReplayMarkDeletesDisplay_data()
    {
        QTest::addColumn<int>("delayMs");
        for (int delay = 0; delay <= 500; delay += 50)
            QTest::newRow(qPrintable(QStringLiteral("%1 ms after the end").arg(delay))) << delay;
    }

    void stopAtReplayMarkDeletesDisplay()
    {
        QFETCH(int, delayMs);
        TestHttpServer server;
        server.route(QStringLiteral("/live"),
                     TestReply::multipart(cycling_parts(m_cycle, kGop, 10), 40));
        QVERIFY(server.listen());
        DisplayRun run;
        run.create(250, QStringLiteral("/live"), server.port(), /*loop*/ true);
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(log_count(QStringLiteral("] :: stream parsing finished")) >= 1,
                                 kWaitMs);
        QElapsedTimer delay;
        delay.start();
        while (delay.elapsed() < delayMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QPointer<new_display_thread> display = run.display;
        display->set_stop();
        QTRY_VERIFY_WITH_TIMEOUT(display.isNull(), 5000);
    }

    void directTileGetsTheReadersHeldPictures()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/live"),
                     TestReply::multipart(cycling_parts(m_cycle, kGop, 50), 20));
        QVERIFY(server.listen());
        DisplayRun run;
        run.tile.holdUntilNext = true;
        run.create(0, QStringLiteral("/live"), server.port());
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.tile.pictures.size() >= 30, kWaitMs);
        QCOMPARE(run.tile.codecSize, QSize(kWidth, kHeight));
        QCOMPARE(run.tile.notTheHeldBuffer, 0);
        // The reader's decoder wrote every later picture elsewhere.
        QCOMPARE(run.tile.changedWhileHeld, 0);
        QTRY_COMPARE_WITH_TIMEOUT(run.tile.released, run.tile.pictures.size(), kWaitMs);
        QVERIFY(run.stop());
    }

    void directOutputSizeRebuildsOnlyFromFourPixels()
    {
        new_display_thread display;
        display.set_name(QStringLiteral("direct"));
        display.setup_scaler(640, 480, AV_PIX_FMT_YUV420P);
        QCOMPARE(log_count(QStringLiteral("setup scaler :: src 640x480 -> dst 640x480")), 1);
        display.set_output_size(320, 240, true, 0);
        QCOMPARE(log_count(QStringLiteral("setup scaler :: src 640x480 -> dst 320x240 ar=1 q=2")),
                 1);
        display.set_output_size(323, 237, true, 0);
        QCOMPARE(log_count(QStringLiteral("setup scaler :: src 640x480")), 2);
        display.set_output_size(324, 240, true, 0);
        QCOMPARE(log_count(QStringLiteral("-> dst 324x240")), 1);
        // Large outputs use the video quality, small ones bilinear.
        display.set_video_quality(4);
        display.set_output_size(1000, 600, false, 0);
        QCOMPARE(log_count(QStringLiteral("-> dst 1000x600 ar=0 q=4")), 1);
        display.set_output_size(800, 600, false, 0);
        QCOMPARE(log_count(QStringLiteral("-> dst 800x600 ar=0 q=2")), 1);
    }

private:
    static constexpr int kGop = 25;
    QList<QByteArray> m_packets;
    QList<QByteArray> m_cycle;
};

QTEST_GUILESS_MAIN(tst_displaythread)
#include "tst_displaythread.moc"
