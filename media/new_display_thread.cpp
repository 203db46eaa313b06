#include "media/new_display_thread.h"

#include "core/debug_log.h"
#include "media/frame.h"
#include "media/ztscaler.h"
#include "media/ztstreamparser.h"
#include "platform/precise_wait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QMetaType>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

std::atomic<int> g_instance_counter{0};

constexpr int kIdleSleepMs = 50;
constexpr int kEmptyQueueSleepMs = 20;
constexpr int kPauseMarkSleepMs = 100;
constexpr int kInFlightSleepMs = 5;
constexpr int kRepeatSleepMs = 100;
constexpr int kBufferingReportMs = 200;
constexpr qint64 kStaleStreamMs = 10000;
constexpr qint64 kNoPictureMs = 30000;
constexpr qint64 kPtsGapMs = 5000;
constexpr qint64 kFutureFrameMs = -1000;
constexpr int kMaxInFlight = 3;
constexpr int kMaxInFlightWaits = 20;
constexpr qint64 kInFlightStuckMs = 5000;
constexpr int kMaxSendErrors = 50;
constexpr int kMaxSkippedDirect = 30;
constexpr int kMaxRepeatsBeforeSleep = 10;
constexpr int kMinListLimit = 3;
constexpr int kMaxListLimit = 200;
// Queue bound while the list limit is still unknown.
constexpr int kUnknownLimitCap = 200;
constexpr int kBilinearFlags = 2;
constexpr int kBilinearPixelLimit = 500000;
constexpr int kDefaultQuality = 1024;
// A precise wait is cut into slices so that a stop or a pause ends it quickly.
constexpr qint64 kWaitSliceMs = 50;
// Bounded waits for a reader thread, short enough for the GUI thread.
constexpr int kReaderWaitGuiMs = 100;
constexpr int kReaderStartWaitTries = 10;
constexpr int kReaderStartWaitMs = 1000;
constexpr int kReplaceWaitTries = 20;
constexpr int kReplaceWaitMs = 100;
constexpr int kForceStopFromTry = 12;
constexpr int kDestroyWaitTries = 20;
constexpr int kDestroyWaitMs = 100;

const QString kTimeTextFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

class SteadyDisplayClock : public DisplayClock
{
public:
    qint64 now_ms() override { return platform::monotonic_now_ns() / 1000000; }
    void sleep_ms(int ms) override { QThread::msleep(ulong(std::max(ms, 0))); }
    void sleep_until_ms(qint64 due_ms) override { platform::sleep_until_ns(due_ms * 1000000); }
};

DisplayClock *steady_clock()
{
    static SteadyDisplayClock clock;
    return &clock;
}

bool has_picture(Frame *frame)
{
    AVFrame *picture = frame->get_av_frame();
    return picture && picture->data[0];
}

bool is_replay_mark(Frame *frame)
{
    const char *text = frame->get_timestamp();
    return frame->get_frame_id() == -99 && text && std::strcmp(text, "REPLAY") == 0;
}

QString status_text_for(const QString &tag)
{
    return tag.contains(QStringLiteral("noobjects")) ? QStringLiteral("NO ACTIVITY") : tag;
}

} // namespace

new_display_thread::new_display_thread()
    : QThread(nullptr), m_instance(g_instance_counter.fetch_add(1))
{
    static const bool registered = [] {
        qRegisterMetaType<Frame *>("Frame*");
        qRegisterMetaType<AVBufferRef *>("AVBufferRef*");
        qRegisterMetaType<AVPixelFormat>("AVPixelFormat");
        return true;
    }();
    Q_UNUSED(registered);
    m_scaler = new ZTScaler(nullptr);
    m_last_source = av_frame_alloc();
    m_clock = steady_clock();
}

new_display_thread::~new_display_thread()
{
    log_info(QStringLiteral("Destroy "));
    qDebug() << "Destroy display adress " << static_cast<const void *>(this);
    // No reader signal may reach this object while it goes.
    if (m_reader)
        QObject::disconnect(m_reader, nullptr, this, nullptr);
    if (!m_stop.load()) {
        m_stop.store(true);
        stop_reader();
    }

    log_info(QStringLiteral("Destroy :: is running %1").arg(isRunning() ? 1 : 0));
    for (int attempt = 1; isRunning() && attempt <= kDestroyWaitTries; ++attempt) {
        log_info(QStringLiteral("Destroy :: wait display %1").arg(attempt));
        wait(QDeadlineTimer(kDestroyWaitMs));
        m_stop.store(true);
        m_display_free.store(true);
        log_info(QStringLiteral("Destroy :: unwait display "));
    }
    log_info(QStringLiteral("Destroy :: is running after wait %1").arg(isRunning() ? 1 : 0));

    if (m_reader) {
        ZTStreamParser *reader = m_reader;
        if (reader->isRunning()) {
            log_warn(QStringLiteral("Destroy :: stream parser is running, could not delete"));
            // The reader calls into this object from its thread: it must be finished (or
            // detached) before this object goes. The wait stays bounded.
            for (int attempt = 1; reader->isRunning() && attempt <= kDestroyWaitTries; ++attempt) {
                log_info(QStringLiteral("Destroy :: wait parser to finish :: try %1").arg(attempt));
                reader->threadStop(true);
                if (attempt >= kForceStopFromTry)
                    reader->force_stop();
                reader->wait(QDeadlineTimer(kDestroyWaitMs));
            }
        }
        {
            QMutexLocker locker(&m_reader_mutex);
            m_reader = nullptr;
        }
        m_reader_being_deleted.store(true);
        if (reader->isRunning()) {
            log_error(
                QStringLiteral("Destroy :: stream parser still running, deleted when it ends"));
            QObject::disconnect(reader, nullptr, this, nullptr);
            reader->request_delete();
            QObject::connect(reader, &QThread::finished, reader, &QObject::deleteLater);
        } else {
            log_info(QStringLiteral("Destroy :: delete stream parser"));
            delete reader;
        }
    }

    log_info(QStringLiteral("Destroy :: uninit_frames"));
    uninit_frames();
    std::deque<Frame *>().swap(m_frames);
    delete m_scaler;
    m_scaler = nullptr;
    {
        QMutexLocker locker(&m_last_source_mutex);
        av_frame_free(&m_last_source);
    }
    {
        // Their pictures may still be on the way to a tile: each goes after its picture, freed
        // by the application object in the same thread instead of released by the tile.
        std::lock_guard<std::mutex> locker(m_release_mutex);
        QCoreApplication *app = QCoreApplication::instance();
        for (AVBufferRef *held : m_pending_releases) {
            if (app && app->thread() == thread()) {
                // Owned by the queued call, so a call the ending application drops frees it too.
                std::shared_ptr<AVBufferRef> owner(held,
                                                   [](AVBufferRef *ref) { av_buffer_unref(&ref); });
                QMetaObject::invokeMethod(app, [owner]() {}, Qt::QueuedConnection);
            } else {
                av_buffer_unref(&held);
            }
        }
        m_pending_releases.clear();
    }
    if (m_cap_drops > 0)
        log_warn(QStringLiteral("Destroy :: %1 frames dropped while the list limit was unknown")
                     .arg(m_cap_drops));
    log_info(QStringLiteral("Destroy done"));
}

// ---------------------------------------------------------------------------------------------
// Logging

QString new_display_thread::prefix(const char *level) const
{
    return QStringLiteral("[%1] Display [%2#%3] :: ")
        .arg(QLatin1String(level), m_name)
        .arg(m_instance);
}

void new_display_thread::log_info(const QString &text) const
{
    debug_log(prefix("INFO") + text);
}

void new_display_thread::log_warn(const QString &text) const
{
    debug_log(prefix("WARN") + text);
}

void new_display_thread::log_error(const QString &text) const
{
    debug_log(prefix("ERROR") + text);
}

// ---------------------------------------------------------------------------------------------
// Settings

void new_display_thread::set_name(const QString &name)
{
    m_name = name;
}

void new_display_thread::set_buffer(int bufferMs)
{
    m_buffer = bufferMs;
}

void new_display_thread::set_video_quality(int quality)
{
    if (quality == -1)
        return;
    m_video_quality.store(quality);
}

void new_display_thread::set_clock(DisplayClock *clock)
{
    m_clock = clock ? clock : steady_clock();
}

int new_display_thread::list_limit_for(int fps, int bufferMs)
{
    // The division truncates before the doubling.
    const int limit = fps * bufferMs / 1000 * 2;
    return std::clamp(limit, kMinListLimit, kMaxListLimit);
}

QString new_display_thread::reader_request() const
{
    return m_reader ? m_reader->get_request() : QString();
}

// ---------------------------------------------------------------------------------------------
// Reader lifecycle

void new_display_thread::init_stream_parser(const QString &proto, const QString &ip,
                                            const QString &port, const QString &videoport2,
                                            const QString &request, bool motion_only,
                                            const QString &codec, bool video_loop,
                                            const QString &proxy_host, const QString &proxy_port,
                                            bool use_proxy, const QString &auth_token)
{
    log_info(QStringLiteral("init stream parser :: create stream parser"));

    if (m_reader) {
        ZTStreamParser *old = m_reader;
        log_warn(QStringLiteral(
            "init stream parser :: existing parser detected, tearing down to avoid DPB leak"));
        QObject::disconnect(old, nullptr, this, nullptr);
        if (old->isRunning()) {
            old->threadStop(true);
            for (int attempt = 1; old->isRunning() && attempt <= kReplaceWaitTries; ++attempt) {
                if (attempt >= kForceStopFromTry)
                    old->force_stop();
                old->wait(QDeadlineTimer(kReplaceWaitMs));
            }
        }
        {
            QMutexLocker locker(&m_reader_mutex);
            m_reader = nullptr;
        }
        if (old->isRunning()) {
            log_error(QStringLiteral(
                "init stream parser :: previous parser thread stuck, using deleteLater"));
            old->request_delete();
            // A running QThread must not be deleted: it goes once its run has ended.
            QObject::connect(old, &QThread::finished, old, &QObject::deleteLater);
            if (!old->isRunning())
                old->deleteLater();
        } else {
            delete old;
        }
    }

    auto *reader = new ZTStreamParser(proto, ip, port, videoport2, request, motion_only, codec,
                                      video_loop, this);
    reader->set_proxy(proxy_host, proxy_port, use_proxy);
    reader->set_name(m_name);
    reader->set_video_quality(m_video_quality.load());
    reader->set_auth_token(auth_token);

    connect(reader, &ZTStreamParser::send_status_message, this,
            &new_display_thread::send_status_message);
    connect(reader, &ZTStreamParser::can_delete, this, &new_display_thread::delete_stream_parser);
    connect(reader, &ZTStreamParser::set_restart, this, &new_display_thread::start_stream_parser);
    // Deletion of this object waits for the reader thread as well.
    connect(reader, &QThread::finished, this, &new_display_thread::try_delete_later);

    log_info(QStringLiteral("init stream parser :: codec value %1").arg(codec));

    if (!is_direct()) {
        reader->set_buffered_mode(true);
        if (m_list_limit.load() == -1 && m_nominal_fps > 0) {
            const int raw = m_nominal_fps * m_buffer / 1000 * 2;
            log_info(
                QStringLiteral("init stream parser :: max_list_size calculation   %1 // %2 // %3")
                    .arg(raw)
                    .arg(m_nominal_fps)
                    .arg(m_buffer));
            const int limit = list_limit_for(m_nominal_fps, m_buffer);
            log_info(QStringLiteral("init stream parser :: max_list_size   %1 // %2 // %3")
                         .arg(limit)
                         .arg(m_nominal_fps)
                         .arg(m_buffer));
            m_list_limit.store(limit);
            reader->set_max_list_size(limit);
        }
        reader->set_frame_list(&m_frames, &m_frames_mutex);
    }

    QMutexLocker locker(&m_reader_mutex);
    m_reader = reader;
}

void new_display_thread::start_stream_parser()
{
    {
        // A device that is away is retried quietly: the reader logs the change of state once.
        QMutexLocker locker(&m_reader_mutex);
        if (!m_reader || !m_reader->is_retrying())
            log_info(QStringLiteral("start stream parser"));
    }
    if (m_stop.load()) {
        log_warn(QStringLiteral("start stream parser :: stop thread detected"));
        return;
    }
    m_pause.store(false);
    m_loop_ended.store(false);
    m_display_free.store(true);
    m_nominal_fps = -1;
    m_send_errors.store(0);

    QMutexLocker locker(&m_reader_mutex);
    ZTStreamParser *reader = m_reader;
    if (!reader)
        return;

    const QString request = reader->get_request();
    if (request.contains(QStringLiteral("playback"))) {
        QString taken;
        {
            QMutexLocker timeLocker(&m_time_text_mutex);
            taken = m_last_keyframe_time_text;
            if (taken.isEmpty() && !m_last_time_text.isEmpty()) {
                taken = m_last_time_text;
                log_warn(QStringLiteral(
                    "start stream parser :: in playback with timestamp, but not a keyframe"));
            } else {
                log_info(QStringLiteral(
                             "start stream parser :: in playback with keyframe timestamp :: %1")
                             .arg(taken));
            }
        }
        if (!taken.isEmpty()) {
            const QStringList items = request.split(QLatin1Char('&'));
            QString oldItem;
            for (const QString &item : items) {
                if (item.contains(QStringLiteral("starttime")))
                    oldItem = item;
            }
            if (!oldItem.isEmpty()) {
                const QDateTime when = QDateTime::fromString(taken, kTimeTextFormat);
                const QString value =
                    when.isValid() ? when.toString(QStringLiteral("yyyyMMddHHmmss")) : QString();
                if (!value.isEmpty()) {
                    // Only the item's own text is replaced: the first item also carries the
                    // path and the "?" before it.
                    const QString newItem =
                        oldItem.left(oldItem.indexOf(QStringLiteral("starttime"))) +
                        QStringLiteral("starttime=") + value;
                    QString rewritten = request;
                    rewritten.replace(oldItem, newItem);
                    if (!rewritten.isEmpty())
                        reader->set_request(rewritten);
                }
            }
        }
    }

    // A reader that has just asked for its restart is still ending its run. The display thread
    // may wait for it; the GUI thread only briefly, and otherwise restarts it when it finishes.
    if (in_display_thread()) {
        for (int attempt = 0; reader->isRunning() && attempt < kReaderStartWaitTries; ++attempt) {
            locker.unlock();
            QThread::msleep(1);
            locker.relock();
            reader = m_reader;
            if (!reader)
                return;
            reader->wait(QDeadlineTimer(kReaderStartWaitMs / 10));
        }
    } else {
        reader->wait(QDeadlineTimer(kReaderWaitGuiMs));
    }
    if (reader->isRunning()) {
        log_warn(QStringLiteral("start stream parser :: stream parser already running"));
        if (!m_restart_pending.exchange(true)) {
            connect(
                reader, &QThread::finished, this,
                [this] {
                    m_restart_pending.store(false);
                    // A tile hidden since keeps its reader paused.
                    if (m_pause.load()) {
                        log_info(QStringLiteral("start stream parser :: paused since, not restarted"));
                        return;
                    }
                    start_stream_parser();
                },
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
        }
        return;
    }
    reader->start(QThread::InheritPriority);
}

void new_display_thread::restart_parser()
{
    log_info(QStringLiteral("set stop and restart parser"));
    m_anchor_ts = -1;
    m_anchor_wall = -1;
    m_buffering_shown = true;
    // Armed again: a restart that brings no picture is retried.
    m_last_picture = m_clock->now_ms();
    m_send_errors = 0;
    QMutexLocker locker(&m_reader_mutex);
    if (m_reader)
        m_reader->set_abort(true);
}

void new_display_thread::stop_reader()
{
    ZTStreamParser *reader = m_reader;
    if (!reader)
        return;
    // The reader may be waiting for its replay mark to be shown; stopping ends that wait.
    reader->clear_replay_pending();
    if (reader->isRunning()) {
        log_info(QStringLiteral("set stop :: stream parser is running. Set Stop"));
        reader->threadStop(true);
    } else {
        log_info(QStringLiteral("set stop :: stream parser is not running. Send delete"));
        reader->request_delete();
    }
}

void new_display_thread::set_stop()
{
    log_info(QStringLiteral("set stop"));
    m_stop.store(true);
    stop_reader();
    if (is_direct())
        log_info(QStringLiteral("set stop :: self async delete"));
    // Buffered mode: the loop ends on the flag and the deletion follows the reader's can_delete;
    // without a reader nothing else would ask for it.
    if (is_direct() || !m_reader)
        delete_when_finished();
}

void new_display_thread::delete_stream_parser()
{
    log_info(QStringLiteral("delete stream parser"));
    if (m_reader) {
        ZTStreamParser *reader = m_reader;
        if (reader->isRunning()) {
            // Deleted with this object, once its thread has ended.
            log_warn(QStringLiteral(
                "delete stream parser :: stream parser is running, could not delete"));
            reader->threadStop(true);
        } else {
            m_reader_being_deleted.store(true);
            {
                QMutexLocker locker(&m_reader_mutex);
                m_reader = nullptr;
            }
            delete reader;
        }
    }
    if (!m_pause.load()) {
        log_info(QStringLiteral("delete stream parser :: self async delete"));
        delete_when_finished();
    }
}

void new_display_thread::delete_when_finished()
{
    if (m_delete_requested.exchange(true))
        return;
    connect(this, &QThread::finished, this, &new_display_thread::try_delete_later,
            Qt::QueuedConnection);
    try_delete_later();
}

void new_display_thread::try_delete_later()
{
    if (!m_delete_requested.load())
        return;
    // Neither thread may still be running when this object goes: the loop uses it and the
    // reader calls into it.
    if (isRunning() || (m_reader && m_reader->isRunning()))
        return;
    deleteLater();
}

void new_display_thread::set_pause()
{
    log_info(QStringLiteral("set_pause"));
    m_pause.store(true);
    if (m_reader)
        m_reader->threadPause();
}

void new_display_thread::get_display_hidden(bool pause)
{
    m_hidden.store(true);
    const QString request = reader_request();
    const bool exempt = request.contains(QStringLiteral("playback")) ||
                        request.contains(QStringLiteral("playbacksync")) ||
                        request.contains(QStringLiteral("ztstreammptvideo"));
    log_info(QStringLiteral("Display is hidden :: pause %1").arg(exempt ? 0 : (pause ? 1 : 0)));
    if (!exempt && pause)
        set_pause();
}

void new_display_thread::get_display_show()
{
    log_info(QStringLiteral("Display is visible"));
    m_hidden.store(false);
    if (reader_request().contains(QStringLiteral("playback")))
        return;
    if (is_direct()) {
        start_stream_parser();
        return;
    }
    const bool was_paused = m_pause.exchange(false);
    if (!isRunning()) {
        // run() starts the reader again, then the loop.
        start(QThread::InheritPriority);
        return;
    }
    if (!was_paused)
        return;
    // The loop may be ending on the pause it has just seen: it is started again once it has
    // finished. And the paused reader comes back, whether or not the loop goes on.
    restart_loop_when_finished();
    start_stream_parser();
}

void new_display_thread::restart_loop_when_finished()
{
    if (m_loop_restart_pending.exchange(true))
        return;
    connect(
        this, &QThread::finished, this,
        [this] {
            m_loop_restart_pending.store(false);
            if (m_stop.load() || m_pause.load() || m_delete_requested.load())
                return;
            // finished comes from the thread just before it ends.
            wait(QDeadlineTimer(kReaderWaitGuiMs));
            if (!isRunning()) {
                log_info(QStringLiteral("Display is visible :: restart buffering loop"));
                start(QThread::InheritPriority);
            }
        },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}

void new_display_thread::run()
{
    log_info(QStringLiteral("run display & buffer thread"));
    bool reader_runs = false;
    {
        QMutexLocker locker(&m_reader_mutex);
        reader_runs = m_reader && m_reader->isRunning() && !m_reader->is_paused() &&
                      !m_reader->is_stopped();
    }
    // A show may have brought the reader back before the loop started again.
    if (reader_runs) {
        log_info(QStringLiteral("run display & buffer thread :: stream parser already running"));
        m_pause.store(false);
        m_loop_ended.store(false);
        m_display_free.store(true);
    } else {
        start_stream_parser();
    }
    buffer_loop();
}

// ---------------------------------------------------------------------------------------------
// Tile reports

void new_display_thread::security_unlock_display()
{
    m_display_free.store(true);
}

void new_display_thread::get_duration(qlonglong microseconds)
{
    Q_UNUSED(microseconds);
    m_display_free.store(true);
    int current = m_in_flight.load();
    while (current > 0 && !m_in_flight.compare_exchange_weak(current, current - 1)) {
    }
}

void new_display_thread::get_replay_frame_displayed()
{
    // The tile confirms the replay mark; the loop already lets the reader go when the mark
    // leaves the queue, so this only covers a reader still waiting.
    QMutexLocker locker(&m_reader_mutex);
    if (m_reader && m_reader->is_replay_pending()) {
        log_info(QStringLiteral("unwait threads"));
        m_reader->clear_replay_pending();
    }
}

void new_display_thread::release_replay_wait(Frame *frame)
{
    if (!is_replay_mark(frame))
        return;
    // The reader waits for its mark to leave the queue before it replays the stream.
    log_info(QStringLiteral("unwait threads"));
    QMutexLocker locker(&m_reader_mutex);
    if (m_reader)
        m_reader->clear_replay_pending();
}

// ---------------------------------------------------------------------------------------------
// Reader relays (reader thread)

void new_display_thread::get_streamparser_codecSize(int width, int height)
{
    emit set_codec_size(width, height);
}

void new_display_thread::get_streamparser_displayError(QString error_overlay, QString error_message,
                                                       bool is_opacity)
{
    emit send_displayError(error_overlay, error_message, is_opacity);
}

void new_display_thread::get_streamparser_speed(double speed)
{
    emit send_streamparser_speed(speed);
}

void new_display_thread::get_streamparser_scaler_dewrap(int width, int height)
{
    emit send_streamparser_scaler_dewrap(width, height);
}

void new_display_thread::get_streamparser_stop_buffering()
{
    emit send_streamparser_stop_buffering();
}

void new_display_thread::keep_source_picture(const AVFrame *picture)
{
    // A reference, not a copy: the decoder's next picture goes to another pooled buffer.
    QMutexLocker locker(&m_last_source_mutex);
    if (!m_last_source)
        return;
    av_frame_unref(m_last_source);
    if (picture && picture->buf[0])
        av_frame_ref(m_last_source, picture);
}

void new_display_thread::emit_frame_tag(const QString &timestamp, const QString &tag)
{
    if (tag.isEmpty())
        return;
    const QString message =
        tag.toLower() == QLatin1String("noobjects") ? QStringLiteral("NO ACTIVITY") : tag;
    emit send_displayError(timestamp, message, true);
}

void new_display_thread::get_streamparser_frame_decoded_old(
    uint8_t *_frame, int _linesize, QString _timestamp, QString _drawoverlay, bool isUnwrapped,
    int frame_id, int width, int height, double fps, QString _frametag, bool is_keyframe,
    AVBufferRef *held_buf)
{
    if (!m_display_free.load()) {
        ++m_skipped_direct;
        if (m_skipped_direct <= kMaxSkippedDirect) {
            av_buffer_unref(&held_buf);
            return;
        }
        m_display_free.store(true);
    }
    m_skipped_direct = 0;

    // A picture-less frame only carries the first time text to the tile: it is not the last
    // picture shown, or the first real picture with the same time would count as a repeat.
    if (_frame) {
        QMutexLocker locker(&m_time_text_mutex);
        m_last_time_text = _timestamp;
        if (is_keyframe)
            m_last_keyframe_time_text = _timestamp;
    }

    // The tile gets the reader's picture itself with the reader's reference: the reader's scaler
    // writes the next picture into another buffer while this one is held, so nothing is copied.
    if (_frame && !held_buf) {
        log_error(QStringLiteral("direct frame :: picture without buffer reference"));
        return;
    }
    emit set_display_frame(_frame, _linesize, width, height, _timestamp, _drawoverlay,
                           isUnwrapped, frame_id, fps, is_keyframe, held_buf);
    if (held_buf)
        release_held(held_buf);

    m_display_free.store(width == -99 && height == -99);
    emit_frame_tag(_timestamp, _frametag);
}

// ---------------------------------------------------------------------------------------------
// Conversion

void new_display_thread::set_output_size(int width, int height, bool keep_aspect, int zoom_factor)
{
    if (std::abs(width - m_output_width.load()) < 4 &&
        std::abs(height - m_output_height.load()) < 4 && keep_aspect == m_keep_aspect.load() &&
        zoom_factor == m_zoom_factor.load())
        return;
    m_output_width.store(width);
    m_output_height.store(height);
    m_keep_aspect.store(keep_aspect);
    m_zoom_factor.store(zoom_factor);
    m_resetup_pending.store(true);
    if (is_direct() && m_codec_width > 0 && m_codec_height > 0)
        setup_scaler(m_codec_width, m_codec_height, AVPixelFormat(m_source_format));
}

void new_display_thread::setup_scaler(int w, int h, AVPixelFormat origin_pix_fmt)
{
    if (!m_scaler) {
        log_error(QStringLiteral("setup_scaler :: m_scaler is NULL"));
        return;
    }
    int outWidth = m_output_width.load();
    int outHeight = m_output_height.load();
    if (outWidth < 1)
        outWidth = w;
    if (outHeight < 1)
        outHeight = h;
    const int zoom = m_zoom_factor.load();
    if (zoom > 1) {
        outWidth = std::min(w, zoom * outWidth);
        outHeight = std::min(h, zoom * outHeight);
    }
    const int quality = m_video_quality.load();
    const int flags = qint64(outWidth) * outHeight < kBilinearPixelLimit
                          ? kBilinearFlags
                          : (quality == -1 ? kDefaultQuality : quality);
    const char *formatName = av_get_pix_fmt_name(origin_pix_fmt);
    const bool keepAspect = m_keep_aspect.load();
    log_info(QStringLiteral("setup scaler :: src %1x%2 -> dst %3x%4 ar=%5 q=%6 fmt=%7")
                 .arg(w)
                 .arg(h)
                 .arg(outWidth)
                 .arg(outHeight)
                 .arg(keepAspect ? 1 : 0)
                 .arg(flags)
                 .arg(formatName ? QString::fromLatin1(formatName) : QStringLiteral("unknown")));
    m_scaler->set_name(m_name);
    m_scaler->set_quality(flags);
    m_scaler->setup_scaler(w, h, outWidth, outHeight, keepAspect, origin_pix_fmt, AV_PIX_FMT_BGRA);
    m_codec_width = w;
    m_codec_height = h;
    m_source_format = origin_pix_fmt;
    m_resetup_pending.store(false);
}

int new_display_thread::get_source_frame(AVFrame *dst)
{
    if (!dst)
        return -1;
    QMutexLocker locker(&m_last_source_mutex);
    if (!m_last_source || !m_last_source->buf[0])
        return -1;
    av_frame_unref(dst);
    return av_frame_ref(dst, m_last_source);
}

// ---------------------------------------------------------------------------------------------
// Pacing (display thread)

int new_display_thread::queue_size()
{
    std::lock_guard<std::mutex> locker(m_frames_mutex);
    return int(m_frames.size());
}

bool new_display_thread::take_head(Frame *head)
{
    std::lock_guard<std::mutex> locker(m_frames_mutex);
    if (m_frames.empty() || m_frames.front() != head)
        return false;
    m_frames.pop_front();
    return true;
}

void new_display_thread::discard_frame(Frame *frame)
{
    release_replay_wait(frame);
    delete frame;
}

void new_display_thread::consume_frame(Frame *frame)
{
    release_replay_wait(frame);
    // Its picture is converted and shown: the decoder gets its buffer back now, not when a busy
    // GUI thread comes to delete the record. Otherwise the decoder's pool grows by every frame
    // waiting there, and never shrinks.
    frame->reset_image();
    // The tile deletes handed frames; once it is gone (a closing tile) nobody would.
    static const QMetaMethod handOver =
        QMetaMethod::fromSignal(&new_display_thread::delete_consumed_frame);
    if (isSignalConnected(handOver))
        emit delete_consumed_frame(frame);
    else
        delete frame;
}

void new_display_thread::release_held(AVBufferRef *held)
{
    static const QMetaMethod handOver =
        QMetaMethod::fromSignal(&new_display_thread::release_display_buf);
    if (!isSignalConnected(handOver)) {
        // Nobody would release it.
        av_buffer_unref(&held);
        return;
    }
    if (QThread::currentThread() == thread()) {
        emit release_display_buf(held);
        return;
    }
    // A release queued straight to a tile would be lost with the tile. It is queued to this
    // object instead, behind the picture it belongs to, and handed over from this object's
    // thread (the tile's): a tile gone by then leaves no receiver and the reference is freed;
    // releases still queued when this object goes are freed by its destructor.
    {
        std::lock_guard<std::mutex> locker(m_release_mutex);
        m_pending_releases.push_back(held);
    }
    QMetaObject::invokeMethod(this, &new_display_thread::flush_releases, Qt::QueuedConnection);
}

void new_display_thread::flush_releases()
{
    // One release per queued call, so that each goes right after its own picture and never
    // before a later picture that is still on its way.
    static const QMetaMethod handOver =
        QMetaMethod::fromSignal(&new_display_thread::release_display_buf);
    AVBufferRef *held = nullptr;
    {
        std::lock_guard<std::mutex> locker(m_release_mutex);
        if (m_pending_releases.empty())
            return;
        held = m_pending_releases.front();
        m_pending_releases.pop_front();
    }
    if (isSignalConnected(handOver))
        emit release_display_buf(held);
    else
        av_buffer_unref(&held);
}

void new_display_thread::trim_queue()
{
    const int limit = m_list_limit.load();
    for (;;) {
        Frame *dropped = nullptr;
        {
            std::lock_guard<std::mutex> locker(m_frames_mutex);
            if (limit > 0) {
                if (int(m_frames.size()) <= limit)
                    return;
                dropped = m_frames.front();
                m_frames.pop_front();
            } else {
                if (int(m_frames.size()) <= kUnknownLimitCap)
                    return;
                // Until the limit is known the reader is not held back: keep the keyframes
                // (they start a decodable run), drop the oldest of the others.
                auto victim = std::find_if(m_frames.begin(), m_frames.end(),
                                           [](Frame *f) { return !f->is_keyframe(); });
                if (victim == m_frames.end())
                    victim = m_frames.begin();
                dropped = *victim;
                m_frames.erase(victim);
                if (m_cap_drops++ == 0)
                    log_warn(QStringLiteral("buffer calculation :: queue above %1 frames before "
                                            "the list limit is known, dropping the oldest")
                                 .arg(kUnknownLimitCap));
            }
        }
        discard_frame(dropped);
    }
}

void new_display_thread::loop_turn()
{
    trim_queue();
    pace_frames();
    if (m_send_errors > kMaxSendErrors) {
        log_info(QStringLiteral("buffer calculation :: send frame ERROR [%1]")
                     .arg(m_send_errors.load()));
        restart_parser();
        m_display_free.store(true);
    }
}

void new_display_thread::buffer_loop()
{
    // Each run of the loop starts with no anchor: time stamps may have gone back while the tile
    // was hidden. Time spent paused is no stall; the no-picture watchdog counts from here.
    m_anchor_ts = -1;
    m_anchor_wall = -1;
    m_last_ts = -1;
    m_last_progress = -1;
    m_last_picture = m_clock->now_ms();
    m_in_flight_waits = 0;
    while (!m_stop.load() && !m_pause.load())
        loop_turn();
    log_info(QStringLiteral("buffering calculation :: out"));
    // The reason is read once: a show may clear the pause while the loop ends on it.
    if (m_stop.load()) {
        uninit_frames();
        QMutexLocker locker(&m_reader_mutex);
        if (m_reader) {
            if (m_reader_being_deleted.load()) {
                log_warn(QStringLiteral("buffering calculation :: parser is currently deleted"));
            } else {
                log_info(QStringLiteral("buffering calculation :: send stop signal to parser"));
                m_reader->threadStop(true);
            }
        }
    } else {
        // Takes the storage as well.
        uninit_frames();
    }
    m_loop_ended.store(true);
    log_info(QStringLiteral("buffering calculation :: quit"));
}

void new_display_thread::uninit_frames()
{
    std::deque<Frame *> taken;
    {
        std::lock_guard<std::mutex> locker(m_frames_mutex);
        taken.swap(m_frames);
    }
    for (Frame *frame : taken)
        consume_frame(frame);
}

bool new_display_thread::precise_wait_until(qint64 due_ms)
{
    for (;;) {
        if (m_stop.load() || m_pause.load())
            return false;
        const qint64 now = m_clock->now_ms();
        if (now >= due_ms)
            return true;
        m_clock->sleep_until_ms(std::min(due_ms, now + kWaitSliceMs));
    }
}

void new_display_thread::unanchor()
{
    m_anchor_ts = -1;
    m_anchor_wall = -1;
    m_last_ts = -1;
    // The tile may show the buffering state again until the next picture.
    m_buffering_shown = true;
}

bool new_display_thread::replay_mark_ahead()
{
    {
        std::lock_guard<std::mutex> locker(m_frames_mutex);
        if (!m_frames.empty() && is_replay_mark(m_frames.back()))
            return true;
    }
    QMutexLocker locker(&m_reader_mutex);
    return m_reader && m_reader->is_replay_pending();
}

void new_display_thread::reanchor(qint64 frame_time)
{
    static std::atomic<bool> resolutionRequested{false};
    thread_local bool threadResolutionRequested = false;
    const qint64 now = m_clock->now_ms();
    m_anchor_ts = frame_time;
    m_last_ts = frame_time;
    m_anchor_wall = now + m_buffer;
    m_last_progress = now;
    // On Linux the timer granularity belongs to each thread, so every pacing thread asks once.
    if (!threadResolutionRequested) {
        threadResolutionRequested = true;
        if (platform::request_fine_timer_resolution() && !resolutionRequested.exchange(true))
            log_info(QStringLiteral("wallclock :: fine timer resolution requested"));
    }
}

int new_display_thread::pace_frames()
{
    if (m_buffer <= 0) {
        m_clock->sleep_ms(kIdleSleepMs);
        return 0;
    }

    qint64 now = m_clock->now_ms();
    if (m_anchor_ts < 0 && now - m_last_buffering_report >= kBufferingReportMs) {
        const int limit = m_list_limit.load();
        int percent = 0;
        if (limit > 1)
            percent = std::min(99, queue_size() * 100 / std::max(limit / 5, 1));
        m_last_buffering_report = now;
        emit send_buffering(true, percent);
    }

    if (m_last_progress > 0 && now - m_last_progress > kStaleStreamMs) {
        log_warn(QStringLiteral("wallclock :: stale stream (no PTS progress %1ms), restart parser")
                     .arg(now - m_last_progress));
        m_last_progress = now;
        restart_parser();
        return 0;
    }
    if (m_last_picture > 0 && now - m_last_picture > kNoPictureMs) {
        log_warn(QStringLiteral("wallclock :: no real image displayed for %1ms, restart parser")
                     .arg(now - m_last_picture));
        restart_parser();
        return 0;
    }

    Frame *head = nullptr;
    {
        std::lock_guard<std::mutex> locker(m_frames_mutex);
        if (!m_frames.empty())
            head = m_frames.front();
    }
    if (!head) {
        m_clock->sleep_ms(kEmptyQueueSleepMs);
        return 0;
    }

    // The reader never touches a frame once queued, and only this thread removes frames, so
    // the head can be read without the lock.
    const QString tag = head->get_frame_tag();
    if (tag == QLatin1String("PAUSE")) {
        m_display_free.store(false);
        m_clock->sleep_ms(kPauseMarkSleepMs);
        return 0;
    }
    if (tag.contains(QStringLiteral("noobjects"))) {
        if (take_head(head)) {
            send_frame(head, head->get_av_frame(), head->get_width(), head->get_height(),
                       head->get_frame_id(), head->is_keyframe());
            consume_frame(head);
        }
        m_last_progress = m_clock->now_ms();
        return 0;
    }

    const qint64 t = head->get_timestamp_ms();
    if (t < 0) {
        if (take_head(head)) {
            // The replayed stream starts its time stamps again: the next frame anchors anew.
            if (is_replay_mark(head)) {
                log_info(QStringLiteral("wallclock :: replay mark, anchor on the next frame"));
                unanchor();
            }
            if (has_picture(head))
                send_frame(head, head->get_av_frame(), head->get_width(), head->get_height(),
                           head->get_frame_id(), head->is_keyframe());
            consume_frame(head);
        }
        m_last_progress = m_clock->now_ms();
        return 0;
    }

    if (m_anchor_ts < 0) {
        const int limit = m_list_limit.load();
        // Nothing more comes before the replay mark has left the queue: holding the frames
        // for a fuller queue would wait for ever.
        if (limit > 1 && queue_size() < std::max(limit / 5, 1) && !replay_mark_ahead()) {
            m_clock->sleep_ms(kEmptyQueueSleepMs);
            return 0;
        }
        reanchor(t);
    }

    if (m_last_ts > 0 && t > m_last_ts && t - m_last_ts > kPtsGapMs) {
        log_info(QStringLiteral("wallclock :: re-anchor on PTS gap %1ms").arg(t - m_last_ts));
        reanchor(t);
    }
    // Otherwise every frame of a stream that went back would be late, and dropped.
    if (m_last_ts > 0 && t < m_last_ts && m_last_ts - t > qint64(m_buffer)) {
        log_info(QStringLiteral("wallclock :: re-anchor on PTS step back %1ms").arg(m_last_ts - t));
        reanchor(t);
    }

    now = m_clock->now_ms();
    qint64 lateness = now - (m_anchor_wall + t - m_anchor_ts);
    if (lateness < kFutureFrameMs) {
        log_info(
            QStringLiteral("wallclock :: re-anchor on future frame, lateness=%1ms").arg(lateness));
        reanchor(t);
        lateness = now - m_anchor_wall;
    }

    if (t > m_last_ts)
        m_last_progress = now;
    m_last_ts = t;

    if (lateness > 2 * qint64(m_buffer)) {
        if (take_head(head))
            discard_frame(head);
        return 0;
    }

    if (lateness < 0 && !precise_wait_until(now - lateness))
        return 0;

    if (m_in_flight.load() >= kMaxInFlight) {
        now = m_clock->now_ms();
        if (m_last_emit > 0 && now - m_last_emit > kInFlightStuckMs) {
            log_warn(
                QStringLiteral("wallclock :: inflight stuck (no emit progress %1ms), force reset")
                    .arg(now - m_last_emit));
            m_in_flight.store(0);
        } else if (m_in_flight_waits < kMaxInFlightWaits) {
            m_clock->sleep_ms(kInFlightSleepMs);
            ++m_in_flight_waits;
            return 0;
        } else {
            m_in_flight_waits = 0;
            if (take_head(head))
                discard_frame(head);
            return 0;
        }
    }

    m_in_flight_waits = 0;
    if (!take_head(head))
        return 0;
    if (has_picture(head)) {
        send_frame(head, head->get_av_frame(), head->get_width(), head->get_height(),
                   head->get_frame_id(), head->is_keyframe());
        m_last_picture = m_clock->now_ms();
    }
    consume_frame(head);
    return 0;
}

void new_display_thread::send_frame(Frame *frame, AVFrame *picture, int width, int height,
                                    int frame_id, bool keyframe)
{
    Q_UNUSED(width);
    Q_UNUSED(height);
    if (!picture) {
        log_error(QStringLiteral("frame is NULL"));
        ++m_send_errors;
        return;
    }
    const char *text = frame->get_timestamp();
    const QString timeText = text ? QString::fromUtf8(text) : QStringLiteral("ERROR");
    const QString overlay = frame->get_draw_overlay();
    const QString tag = frame->get_frame_tag();

    if (picture->width < 1 || picture->width > 999999999 || picture->height < 1 ||
        picture->height > 999999999) {
        emit send_displayError(
            timeText,
            QStringLiteral("Decoded frame size %1x%2").arg(picture->width).arg(picture->height),
            true);
        ++m_send_errors;
        return;
    }

    AVBufferRef *held = nullptr;
    uint8_t *plane = nullptr;
    int lineSize = 0;
    int outWidth = 0;
    int outHeight = 0;

    if (!picture->data[0]) {
        if (m_first_frame.load())
            log_warn(QStringLiteral("send frame :: frame data is NULL"));
        ++m_send_errors;
        // Nothing to convert or announce: the next real picture is still the first one.
        if (!tag.isEmpty())
            emit send_displayError(timeText, status_text_for(tag), true);
        return;
    }

    if (!(m_scaler->is_ready() && m_scaler->get_src_width() == picture->width &&
          m_scaler->get_src_height() == picture->height &&
          frame->get_pix_fmt() == m_source_format && !m_resetup_pending.load()))
        setup_scaler(picture->width, picture->height, AVPixelFormat(frame->get_pix_fmt()));

    AVFrame *converted = m_scaler->scale_frame(picture);
    if (converted && converted->data[0] && converted->buf[0]) {
        plane = converted->data[0];
        lineSize = converted->linesize[0];
        outWidth = converted->width;
        outHeight = converted->height;
        held = av_buffer_ref(converted->buf[0]);
        QMutexLocker locker(&m_last_source_mutex);
        av_frame_unref(m_last_source);
        av_frame_ref(m_last_source, picture);
    } else {
        if (m_first_frame.load())
            log_warn(QStringLiteral("send frame :: scale_frame returned null"));
        ++m_send_errors;
    }

    const int decoderWidth = frame->get_decoder_width();
    const int decoderHeight = frame->get_decoder_height();
    if (m_first_frame.load() || decoderWidth != m_codec_width || decoderHeight != m_codec_height) {
        if (decoderWidth > 0 && decoderHeight > 0) {
            emit set_codec_size(decoderWidth, decoderHeight);
            emit send_streamparser_scaler_dewrap(decoderWidth, decoderHeight);
        }
        m_codec_width = decoderWidth;
        m_codec_height = decoderHeight;
        m_source_format = frame->get_pix_fmt();
        m_fps = frame->get_fps();
        const int limit = list_limit_for(int(m_fps), m_buffer);
        m_list_limit.store(limit);
        QMutexLocker locker(&m_reader_mutex);
        if (m_reader)
            m_reader->set_max_list_size(limit);
    }

    if (m_first_frame.load())
        log_info(
            QStringLiteral("send frame :: send to display frame %1 :: codec %2x%3 :: scaled=%4x%5")
                .arg(frame_id)
                .arg(decoderWidth)
                .arg(decoderHeight)
                .arg(outWidth)
                .arg(outHeight));
    m_first_frame.store(false);
    m_display_free.store(false);

    if (held && !m_hidden.load()) {
        bool changed = false;
        {
            QMutexLocker locker(&m_time_text_mutex);
            if (timeText != m_last_time_text) {
                changed = true;
                m_last_time_text = timeText;
                if (keyframe)
                    m_last_keyframe_time_text = timeText;
            }
        }
        if (changed) {
            m_repeats = 0;
            m_in_flight.fetch_add(1);
            m_last_emit = m_clock->now_ms();
            m_last_frame_id = frame_id;
            AVBufferRef *handed = held;
            held = nullptr;
            emit set_display_frame(plane, lineSize, outWidth, outHeight, timeText, overlay, false,
                                   frame_id, m_fps, keyframe, handed);
            release_held(handed);
            m_send_errors = 0;
            if (m_buffering_shown) {
                m_buffering_shown = false;
                emit send_buffering(false, 100);
            }
        } else {
            m_display_free.store(true);
            if (++m_repeats > kMaxRepeatsBeforeSleep)
                m_clock->sleep_ms(kRepeatSleepMs);
        }
    }

    if (!tag.isEmpty())
        emit send_displayError(timeText, status_text_for(tag), true);

    if (held)
        av_buffer_unref(&held);
}
