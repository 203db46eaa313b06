#pragma once

// A receiver of the stream reader's calls that records them (they come from the reader thread),
// and a watcher of the reader's signals in the test thread.

#include "core/http_singleton.h"
#include "media/frame.h"
#include "media/streamreceiver.h"
#include "media/ztstreamparser.h"
#include "tests/media/tst_streamparser_clips.h"
#include "tests/support/multipart.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <QTimeZone>

#include <deque>
#include <memory>
#include <mutex>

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
                                            QString tag, bool key) override
    {
        QMutexLocker l(&mutex);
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
    static void install()
    {
        Http_singleton::instance()->set_log_level(1);
        qInstallMessageHandler(&LogCapture::handler);
    }
    static void clear()
    {
        QMutexLocker l(&mutex());
        lines().clear();
    }
    static int count(const QString &text)
    {
        QMutexLocker l(&mutex());
        int n = 0;
        for (const QString &line : lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    static QStringList all()
    {
        QMutexLocker l(&mutex());
        return lines();
    }

private:
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker l(&mutex());
        lines().append(message);
    }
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
