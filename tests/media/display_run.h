#pragma once

// The display thread with its real stream reader against the scripted HTTP peer: MPEG-4
// packets made at test time, stream parts, and a stand-in for the tile in the test thread.

#include "media/frame.h"
#include "media/new_display_thread.h"
#include "platform/precise_wait.h"
#include "tests/media/display_test_support.h"
#include "tests/support/multipart.h"
#include "tests/support/test_http_server.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace display_run {

inline constexpr int kWidth = 160;
inline constexpr int kHeight = 120;
inline constexpr int kWaitMs = 10000;

inline int log_count(const QString &text)
{
    return int(display_log::containing(text).size());
}

// MPEG-4 packets of a moving picture, made with FFmpeg's own encoder; only the first is a
// keyframe.
inline QList<QByteArray> encode_packets(int count, int gop = 600)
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

inline const QDateTime kStreamStart(QDate(2026, 1, 1), QTime(10, 0, 0), Qt::UTC);

// A stream of `count` parts every 40 ms: stream time from `start`, 25 fps.
inline QList<QByteArray> stream_parts(const QList<QByteArray> &packets, int count,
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
inline QList<QByteArray> cycling_parts(const QList<QByteArray> &packets, int gop, int count,
                                const QDateTime &start = kStreamStart)
{
    QList<QByteArray> parts;
    for (int i = 0; i < count; ++i)
        parts.append(multipart_frame(i == 0 ? QByteArray("mpeg4") : QByteArray(),
                                     packets[i % packets.size()], start.addMSecs(40 * i),
                                     i % gop == 0, {{"Fps", "25.00"}}));
    return parts;
}

inline quint64 picture_sum(const uint8_t *data, size_t bytes)
{
    quint64 sum = 1469598103934665603ULL;
    for (size_t i = 0; i < bytes; ++i)
        sum = (sum ^ data[i]) * 1099511628211ULL;
    return sum;
}

// The tile's side of the signals, living in the test thread like a tile in the GUI thread.
class TileStandIn : public QObject
{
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
        m_display = display;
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

    // The paint report, made at once as a tile does after painting.
    QPointer<new_display_thread> m_display;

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
        if (m_display)
            m_display->get_duration(0);
    }
    void onReleaseDisplayBuf(AVBufferRef *buf)
    {
        ++released;
        av_buffer_unref(&buf);
    }
    void onDeleteConsumedFrame(Frame *f)
    {
        const AVFrame *picture = f->get_av_frame();
        if (picture && picture->buf[0])
            ++consumedWithPicture;
        delete f;
    }
    // Consumed frames that reached the tile still holding their decoded picture.
    int consumedWithPicture = 0;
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

} // namespace display_run
