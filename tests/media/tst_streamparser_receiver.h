#pragma once

// A receiver of the stream reader's calls that records them (they come from the reader thread),
// a watcher of the reader's signals in the test thread, and a reader of a loopback stream.

#include "media/frame.h"
#include "media/streamreceiver.h"
#include "media/ztstreamparser.h"
#include "tests/media/display_test_support.h"
#include "tests/media/tst_streamparser_clips.h"
#include "tests/support/multipart.h"
#include "tests/support/test_http_server.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <QTest>
#include <QTimeZone>

#include <deque>
#include <memory>
#include <mutex>

extern "C" {
#include <libavutil/buffer.h>
}

struct ReceivedPicture
{
    int id = 0;
    int width = 0;
    int height = 0;
    QString time;
    QString overlay;
    QString tag;
    double fps = 0;
    bool key = false;
    bool has_data = false;
};

class TestReceiver : public StreamReceiver
{
public:
    ~TestReceiver() override
    {
        for (Frame *f : queue)
            delete f;
        for (Kept &k : kept)
            av_buffer_unref(&k.held);
    }

    std::deque<Frame *> *frame_queue() override { return &queue; }
    std::mutex *frame_queue_mutex() override { return &queue_mutex; }
    void set_first_frame(bool first) override
    {
        QMutexLocker l(&mutex);
        if (!first)
            ++first_frame_cleared;
    }
    void get_streamparser_codecSize(int w, int h) override
    {
        QMutexLocker l(&mutex);
        codec_sizes.append(QSize(w, h));
    }
    void get_streamparser_frame_decoded_old(uint8_t *data, int linesize, QString time,
                                            QString overlay, bool, int id, int w, int h, double fps,
                                            QString tag, bool key, AVBufferRef *held) override
    {
        QMutexLocker l(&mutex);
        // The picture lies in the held buffer, and the reference is ours.
        const bool inside = !data || (held && data >= held->data &&
                                      data + size_t(linesize) * size_t(h) <= held->data + held->size);
        if (!inside)
            ++outside_held;
        if (held && !data)
            ++held_without_picture;
        // Still referenced by the reader's scaler as well: its own picture, not a copy.
        if (held && av_buffer_get_ref_count(held) >= 2)
            ++scaler_shared;
        if (held && keep_held) {
            kept.append({held, data, linesize * h, checksum(data, linesize * h)});
            held = nullptr;
        }
        av_buffer_unref(&held);
        // Touch the picture while it is valid: the whole first row must be readable.
        bool readable = data && linesize >= w * 4;
        if (readable) {
            volatile uint8_t sum = 0;
            for (int i = 0; i < w * 4; ++i)
                sum = sum + data[i];
        }
        pictures.append({id, w, h, time, overlay, tag, fps, key, readable});
    }
    void get_streamparser_displayError(QString overlay, QString message, bool) override
    {
        QMutexLocker l(&mutex);
        errors.append({overlay, message});
    }
    void get_streamparser_speed(double speed) override
    {
        QMutexLocker l(&mutex);
        speeds.append(speed);
    }
    void get_streamparser_scaler_dewrap(int w, int h) override
    {
        QMutexLocker l(&mutex);
        dewrap_sizes.append(QSize(w, h));
    }
    void get_streamparser_stop_buffering() override
    {
        QMutexLocker l(&mutex);
        ++stop_buffering;
    }

    int picture_count() const
    {
        QMutexLocker l(&mutex);
        int n = 0;
        for (const ReceivedPicture &p : pictures)
            n += p.has_data ? 1 : 0;
        return n;
    }
    QList<ReceivedPicture> pictures_copy() const
    {
        QMutexLocker l(&mutex);
        return pictures;
    }
    QList<QPair<QString, QString>> errors_copy() const
    {
        QMutexLocker l(&mutex);
        return errors;
    }
    int error_count(const QString &message) const
    {
        QMutexLocker l(&mutex);
        int n = 0;
        for (const auto &e : errors)
            n += e.second == message ? 1 : 0;
        return n;
    }
    int queued() const
    {
        std::lock_guard<std::mutex> l(queue_mutex);
        return int(queue.size());
    }
    QList<Frame *> frames() const
    {
        std::lock_guard<std::mutex> l(queue_mutex);
        return QList<Frame *>(queue.begin(), queue.end());
    }

    mutable QMutex mutex;
    QList<ReceivedPicture> pictures;
    QList<QPair<QString, QString>> errors;
    QList<QSize> codec_sizes;
    QList<QSize> dewrap_sizes;
    QList<double> speeds;
    int stop_buffering = 0;
    int first_frame_cleared = 0;
    int outside_held = 0;
    int held_without_picture = 0;
    int scaler_shared = 0;

    // Direct pictures kept with their reference (keep_held), and their sum when they came.
    struct Kept
    {
        AVBufferRef *held;
        const uint8_t *data;
        int bytes;
        quint64 sum;
    };
    static quint64 checksum(const uint8_t *data, int bytes)
    {
        quint64 sum = 1469598103934665603ULL;
        for (int i = 0; i < bytes; ++i)
            sum = (sum ^ data[i]) * 1099511628211ULL;
        return sum;
    }
    bool keep_held = false;
    QList<Kept> kept;

    std::deque<Frame *> queue;
    mutable std::mutex queue_mutex;
};

// The reader's signals, counted in the test thread.
class ReaderWatch : public QObject
{
public:
    explicit ReaderWatch(ZTStreamParser *reader)
    {
        clock.start();
        connect(
            reader, &ZTStreamParser::set_restart, this,
            [this] {
                ++restarts;
                if (restart_at_ms < 0)
                    restart_at_ms = clock.elapsed();
            },
            Qt::QueuedConnection);
        connect(
            reader, &ZTStreamParser::can_delete, this, [this] { ++deletes; }, Qt::QueuedConnection);
        connect(
            reader, &ZTStreamParser::send_status_message, this,
            [this](const QString &s) { statuses.append(s); }, Qt::QueuedConnection);
    }
    int restarts = 0;
    int deletes = 0;
    qint64 restart_at_ms = -1;
    QStringList statuses;
    QElapsedTimer clock;
};

// Captured log lines (any thread).
class LogCapture
{
public:
    static void install() { display_log::install(); }
    static void clear() { display_log::clear(); }
    // Lines holding text.
    static int count(const QString &text) { return int(display_log::containing(text).size()); }
};

inline QDateTime test_base_time()
{
    return QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0, 0), QTimeZone::utc());
}

// The parts of a clip in the device format: Content-Type only in the first part, a Timestamp
// 40 ms apart, Keyframe "1" on keyframes, Fps "25.00" unless fps is empty.
inline QList<QByteArray> clip_parts(const TestClip &clip, const QByteArray &codec, int count = -1,
                                    const QByteArray &fps = "25.00",
                                    const MultipartHeaders &extra = {})
{
    QList<QByteArray> parts;
    const int n = count < 0 ? int(clip.packets.size()) : count;
    for (int i = 0; i < n; ++i) {
        const int at = i % int(clip.packets.size());
        MultipartHeaders headers = extra;
        if (!fps.isNull())
            headers.append({"Fps", fps});
        parts.append(multipart_frame(i == 0 ? codec : QByteArray(), clip.packets.at(at),
                                     test_base_time().addMSecs(40 * i), clip.keys.at(at), headers));
    }
    return parts;
}

inline std::unique_ptr<ZTStreamParser> make_reader(quint16 port, const QString &request,
                                                   const QString &codec, StreamReceiver *rx,
                                                   bool loop = false,
                                                   const QString &proto = QStringLiteral("http"))
{
    auto reader =
        std::make_unique<ZTStreamParser>(proto, QStringLiteral("127.0.0.1"), QString::number(port),
                                         QString(), request, false, codec, loop, rx);
    reader->set_name(QStringLiteral("tile-test"));
    return reader;
}

// Ends a reader that may still run, within a bound.
inline bool finish_reader(ZTStreamParser *reader)
{
    if (reader->isRunning())
        reader->threadStop(false);
    return reader->wait(10000);
}

// A reader of the stream a loopback server serves at /live, with its receiver and watcher.
struct ServedReader
{
    TestHttpServer server;
    TestReceiver rx;
    std::unique_ptr<ZTStreamParser> reader;
    std::unique_ptr<ReaderWatch> watch;

    // Serves reply and makes a reader asking for request; false when the server cannot listen.
    bool serve(const TestReply &reply, const QString &request, const QString &codec,
               bool loop = false, const QString &proto = QStringLiteral("http"))
    {
        server.route(QStringLiteral("/live"), reply);
        if (!server.listen(proto == QLatin1String("https")))
            return false;
        reader = make_reader(server.port(), request, codec, &rx, loop, proto);
        watch = std::make_unique<ReaderWatch>(reader.get());
        return true;
    }

    // Decoded frames go to the receiver's queue, as for a buffered display.
    void queue_frames()
    {
        reader->set_buffered_mode(true);
        reader->set_frame_list(&rx.queue, &rx.queue_mutex);
    }

    // Starts the reader; true once the transfer has ended, the reader has asked for its
    // restarts-th restart and its thread is done.
    bool run_until_restart(int restarts = 1, int timeout_ms = 10000)
    {
        reader->start();
        const bool asked =
            QTest::qWaitFor([this, restarts] { return watch->restarts == restarts; }, timeout_ms);
        if (!asked)
            qWarning("the reader asked for %d restarts, not %d", watch->restarts, restarts);
        return asked && reader->wait(5000);
    }
};
