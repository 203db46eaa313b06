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
QList<QByteArray> encode_packets(int count)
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
    context->gop_size = 600;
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

    QList<Picture> pictures;
    QSize codecSize;
    int released = 0;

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

    void directModeDropsPicturesWhileTileBusy()
    {
        new_display_thread display;
        display.set_name(QStringLiteral("direct"));
        QByteArray picture(64 * 4 * 8, '\x5a');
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

        auto send = [&](int id) {
            display.get_streamparser_frame_decoded_old(
                reinterpret_cast<uint8_t *>(picture.data()), 64 * 4, QStringLiteral("t%1").arg(id),
                QString(), false, id, 64, 8, 25.0, QString(), false);
        };
        // A picture-less frame leaves the tile free for the next picture.
        display.get_streamparser_frame_decoded_old(nullptr, 0, QStringLiteral("t0"), QString(),
                                                   false, 0, -99, -99, 0, QString(), false);
        QCOMPARE(held.size(), 1);
        QVERIFY(!held[0]);
        send(1);
        QCOMPARE(held.size(), 2);
        QVERIFY(held[1]);
        QCOMPARE(released.size(), 1);
        QCOMPARE(released[0], held[1]);
        // The reader reuses its buffer at once; the tile's picture stays as it was.
        picture.fill('\x11');
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(data[1]), picture.size()),
                 QByteArray(picture.size(), '\x5a'));

        // The tile has not painted: 30 pictures are dropped, the 31st goes anyway.
        for (int id = 2; id <= 31; ++id)
            send(id);
        QCOMPARE(held.size(), 2);
        send(32);
        QCOMPARE(held.size(), 3);
        // A paint report frees the tile for the next one.
        display.get_duration(0);
        send(33);
        QCOMPARE(held.size(), 4);
        QCOMPARE(released.size(), 3);
        for (AVBufferRef *buf : released)
            av_buffer_unref(&buf);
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
    QList<QByteArray> m_packets;
};

QTEST_GUILESS_MAIN(tst_displaythread)
#include "tst_displaythread.moc"
