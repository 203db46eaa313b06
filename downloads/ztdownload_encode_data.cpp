/*
 * Fetches a stretch of recorded video over HTTP and turns it into a file, optionally with a
 * descriptor text and a zip of both. The constructor builds the request; run() starts a reader
 * thread that appends frames to a shared queue, and one of two loops takes them from its head,
 * either storing the compressed bytes for a remux or encoding decoded pictures. The queue and the
 * reader pointer each have their own mutex, while the stop flags are atomics that other threads
 * may set. Archive and descriptor names must be set before the thread starts, because run() reads
 * them without a lock.
 */
#include "downloads/ztdownload_encode_data.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "downloads/ztstreamencoder.h"
#include "downloads/ztstreamremux.h"
#include "media/frame.h"
#include "media/ztstreamparser.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>

#include <zip.h>

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

const QString kDayFormat = QStringLiteral("yyyyMMddHHmmss");
// Fixed width with the largest unit first, so comparing two such texts as strings also orders them
// in time. Both export loops rely on this when they test a frame's time against m_end_text.
const QString kFrameTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

void log(const QString &text)
{
    debug_log(text);
}

// Device times are plain texts: read them without a time zone so that no daylight-saving gap
// shifts or voids them.
QDateTime read_day_time(const QString &text)
{
    // Exactly eight date digits and six time digits; any other length gives an invalid QDateTime,
    // which the constructor tests for.
    if (text.size() != 14)
        return {};
    const QDate day = QDate::fromString(text.left(8), QStringLiteral("yyyyMMdd"));
    const QTime time = QTime::fromString(text.mid(8), QStringLiteral("HHmmss"));
    if (!day.isValid() || !time.isValid())
        return {};
    return QDateTime(day, time, Qt::UTC);
}

// True when the file is gone afterwards, so a path that never existed counts as success and
// callers may repeat the call.
bool remove_if_exists(const QString &path)
{
    return !QFile::exists(path) || QFile::remove(path);
}

} // namespace

ZTDownload_encode_data::ZTDownload_encode_data() = default;

// Derives the three times of the export and the request text. With a start at 12:00:00, pre_export
// 5 and export_time 60, the request runs from 11:59:55 to 12:01:01 and m_end_text is 12:01:00.000.
ZTDownload_encode_data::ZTDownload_encode_data(QString url_scheme, QString url_host,
                                               QString url_port, QString session_id,
                                               QString start_time, QString register_filepath,
                                               QString video_format, QString video_stream_id,
                                               QString cam_name, int cam_id, int pre_export,
                                               int time_overlay, int export_time)
    : m_scheme(std::move(url_scheme)), m_host(std::move(url_host)), m_port(std::move(url_port)),
      m_register_path(std::move(register_filepath)), m_video_format(std::move(video_format)),
      m_camera_name(std::move(cam_name)), m_time_overlay(time_overlay), m_export_time(export_time)
{
    log(QStringLiteral("[INFO] Raw data downloader :: construct with video format ") +
        m_video_format);
    const QDateTime start = read_day_time(start_time);
    QString end_value;
    if (start.isValid()) {
        // A pre_export below 1 sends the caller's start text unchanged.
        m_start_text = pre_export >= 1 ? start.addSecs(-pre_export).toString(kDayFormat)
                                       : start_time;
        // One second more than wanted is requested, so that a frame later than m_end_text can
        // arrive and end the loop. The widening to qint64 keeps the addition from overflowing an
        // int.
        end_value = start.addSecs(qint64(export_time) + 1).toString(kDayFormat);
        m_end_text = start.addSecs(export_time).toString(kFrameTimeFormat);
    } else {
        // An unreadable start is passed on as it came, and no endtime is sent because none can be
        // computed.
        m_start_text = start_time;
    }
    // Page-given texts are one query value each: their "&" or "=" adds no parameter.
    const auto encoded = [](const QString &text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    };
    // Each later parameter brings its own "&", so leaving one out never breaks the rest. An empty
    // text or a negative cam_id means the parameter is not sent.
    m_request = QStringLiteral("/cgi-bin/playback?");
    if (!session_id.isEmpty())
        m_request += QStringLiteral("key=") + encoded(session_id);
    if (cam_id >= 0)
        m_request += QStringLiteral("&id=") + QString::number(cam_id);
    if (!video_stream_id.isEmpty())
        m_request += QStringLiteral("&resolution=") + encoded(video_stream_id);
    if (!m_start_text.isEmpty())
        m_request += QStringLiteral("&starttime=") + encoded(m_start_text);
    if (!end_value.isEmpty())
        m_request += QStringLiteral("&endtime=") + end_value;
    m_request += QStringLiteral("&ztmultipart=1&fps=0&nofpsctrl=1");
}

ZTDownload_encode_data::~ZTDownload_encode_data()
{
    log(QStringLiteral("[INFO] Raw data downloader :: destruct"));
    // Set before m_stop, so that once run() leaves its loop because of the stop it already finds
    // the export abandoned.
    m_abandon.store(true);
    m_stop.store(true);
    stop_reader();
    // run() sees the flags within one wait step and skips its finishing steps.
    if (isRunning())
        wait();
    // The pointer is only looked at under the lock. release_reader() takes the same non-recursive
    // mutex and would deadlock if it were called with the lock held.
    bool had_reader = false;
    {
        std::lock_guard<std::mutex> guard(m_reader_mutex);
        had_reader = m_reader != nullptr;
    }
    if (had_reader)
        release_reader();
    else
        log(QStringLiteral("[WARN] Raw data downloader :: destruct :: faile to delete "
                           "streamparser"));
    // Comes after run() has ended and the reader is released: run() works on the head frame
    // without holding the lock, so freeing frames earlier would pull one from under it.
    clear_queue();
    log(QStringLiteral("[INFO] Raw data downloader :: destruct :: ") +
        QString::number(isRunning() ? 1 : 0));
}

void ZTDownload_encode_data::set_archive_file_name(const QString &path)
{
    m_archive_path = path;
}

// If either text is empty, run() writes no descriptor. With an archive name set, archive_data()
// then needs a file already present at this path.
void ZTDownload_encode_data::set_descriptor(const QString &content64, const QString &path)
{
    m_descriptor_content = content64;
    m_descriptor_path = path;
}

// Asks for an end and returns without waiting. run_encode() treats this as an ordinary early end
// and keeps the video if enough frames were encoded, unlike a stop from the user.
void ZTDownload_encode_data::set_stop()
{
    log(QStringLiteral("[INFO] Raw data downloader :: set stop"));
    m_stop.store(true);
    stop_reader();
}

void ZTDownload_encode_data::set_stop_from_user()
{
    log(QStringLiteral("[INFO] Raw data downloader ::set stop from user"));
    // Stored before the stop itself, so that run_encode() already sees it when its loop ends; it
    // then deletes the video and reports -34.
    m_user_stop.store(true);
    set_stop();
}

// Only reports -11 to the listeners; it does not stop the running export.
void ZTDownload_encode_data::get_error()
{
    log(QStringLiteral("[INFO] Raw data downloader ::get error"));
    emit error(-11);
}

void ZTDownload_encode_data::stop_here()
{
    log(QStringLiteral("[INFO] Raw data downloader :: set stop"));
    m_stop.store(true);
    stop_reader();
}

// With raw set, the reader queues compressed payloads for run_raw(); otherwise it queues decoded
// pictures for run_encode(). The queue limit differs accordingly. Everything is configured and
// connected before start(), so the reader thread never runs half set up.
void ZTDownload_encode_data::create_reader(bool raw)
{
    auto *reader = new ZTStreamParser(m_scheme, m_host, m_port, QStringLiteral("-1"), m_request,
                                      false, QString(), false, nullptr);
    reader->set_name(QStringLiteral("RAW DATA"));
    reader->set_export_mode(true);
    reader->set_raw_frames(raw);
    reader->set_frame_list(&m_frames, &m_queue_mutex);
    reader->set_max_list_size(raw ? kRawQueueLimit : kEncodeQueueLimit);
    // The reader has no error signal: the end of its stream is the end of the export's input.
    connect(
        reader, &ZTStreamParser::set_restart, reader, [this] { m_reader_ended.store(true); },
        Qt::DirectConnection);
    {
        // The pointer is published before m_stop is read, while set_stop() stores m_stop before it
        // looks for the pointer. Whichever thread comes first, at least one of them sees the
        // other's change and stops the reader. The direct connection above is needed too, since
        // run() has no event loop to deliver a queued signal.
        std::lock_guard<std::mutex> guard(m_reader_mutex);
        m_reader = reader;
    }
    // A stop that came before the reader existed still holds.
    if (m_stop.load())
        reader->threadStop(false);
    reader->start(QThread::InheritPriority);
}

void ZTDownload_encode_data::stop_reader()
{
    // Held during threadStop() so that release_reader() cannot take the pointer out and delete the
    // reader in the middle of the call.
    std::lock_guard<std::mutex> guard(m_reader_mutex);
    if (m_reader)
        m_reader->threadStop(false);
}

void ZTDownload_encode_data::release_reader()
{
    // The pointer is taken out under the lock and the slow work is done outside it. A
    // stop_reader() from another thread then finds null instead of blocking for the whole wait.
    ZTStreamParser *reader = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_reader_mutex);
        reader = m_reader;
        m_reader = nullptr;
    }
    if (!reader)
        return;
    // After this the reader never touches the queue again.
    reader->set_frame_list(nullptr, nullptr);
    reader->threadStop(false);
    if (!reader->wait(kReaderWaitMs))
        log(QStringLiteral("[WARN] Raw data downloader :: stream parser still running"));
    delete reader;
}

// The queue owns its frames as raw pointers, so whatever the loops did not consume must be deleted
// here.
void ZTDownload_encode_data::clear_queue()
{
    std::lock_guard<std::mutex> guard(m_queue_mutex);
    for (Frame *frame : m_frames)
        delete frame;
    m_frames.clear();
}

// Estimates frames per second from the timestamps at the front of the queue, without removing
// anything. Returns 0 while fewer than kRateFrames are queued and more may come, and otherwise at
// least 1.
int ZTDownload_encode_data::rate_from_queue(bool no_more)
{
    qint64 first_ms = -1;
    qint64 last_ms = -1;
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(m_queue_mutex);
        for (const Frame *frame : m_frames) {
            if (count == kRateFrames)
                break;
            // A negative time is replaced by the next one, so measuring starts at the first frame
            // with a real time.
            if (first_ms < 0)
                first_ms = frame->get_timestamp_ms();
            last_ms = frame->get_timestamp_ms();
            ++count;
        }
    }
    if (count < kRateFrames && !no_more)
        return 0;
    // One frame or no elapsed time gives no interval to measure; this also guards the division
    // below.
    if (count < 2 || last_ms <= first_ms)
        return 1;
    // Frames are one more than the intervals between them: 11 frames spanning 400 ms give 10 *
    // 1000 / 400 = 25.
    const double measured = std::round(double(count - 1) * 1000.0 / double(last_ms - first_ms));
    return static_cast<int>(std::clamp(measured, 1.0, 1000.0));
}

// The frame stays queued and owned by the queue until drop_head(), so a failed write or encode can
// be tried again with the same frame on the next pass.
Frame *ZTDownload_encode_data::queue_head()
{
    std::lock_guard<std::mutex> guard(m_queue_mutex);
    return m_frames.empty() ? nullptr : m_frames.front();
}

void ZTDownload_encode_data::drop_head()
{
    Frame *frame = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_queue_mutex);
        if (m_frames.empty())
            return;
        frame = m_frames.front();
        m_frames.pop_front();
    }
    // Deleted outside the lock so that the reader is not held up. Any pointer obtained from
    // queue_head() is dead after this.
    delete frame;
}

// True once the reader has ended and its last frame was taken. Testing the queue first could find
// it empty just before the last frames and the end mark arrive, and those frames would be lost.
bool ZTDownload_encode_data::stream_over()
{
    // Read the end first: every frame the reader appends comes before its end.
    bool ended = m_reader_ended.load();
    if (!ended) {
        std::lock_guard<std::mutex> guard(m_reader_mutex);
        // Covers a reader thread that finished without emitting set_restart. This lock is released
        // before the queue lock is taken, so the two are never held together.
        ended = m_reader && m_reader->isFinished();
    }
    if (!ended)
        return false;
    std::lock_guard<std::mutex> guard(m_queue_mutex);
    return m_frames.empty();
}

void ZTDownload_encode_data::run()
{
    log(QStringLiteral("[INFO] Raw data downloader :: start stream parser :: video format ") +
        m_video_format);
    m_stop.store(false);
    m_user_stop.store(false);
    // The previous run's reader must be gone before the queue is emptied and m_reader_ended is
    // cleared. Otherwise it could add old frames or mark the new run as ended.
    release_reader();
    clear_queue();
    m_reader_ended.store(false);
    m_frames_done.store(0);
    m_descriptor_written = false;
    m_last_frame_time.clear();

    if (!m_archive_path.isEmpty() && QFile::exists(m_archive_path)) {
        log(QStringLiteral("[ERROR] Raw data downloader :: archive file already exist"));
        emit error(-29);
        return;
    }
    // Any format containing "raw" in any case keeps the compressed stream as it is; every other
    // text is used as an encoder name.
    if (m_video_format.toLower().contains(QStringLiteral("raw")))
        run_raw();
    else
        run_encode();
    // Nothing more comes from this run's reader: free what it queued.
    stop_reader();
    {
        std::lock_guard<std::mutex> guard(m_reader_mutex);
        if (m_reader) {
            // The reader is only detached here, so that it cannot append after clear_queue(). It
            // is deleted by release_reader(), at the next run or in the destructor.
            m_reader->set_frame_list(nullptr, nullptr);
        }
    }
    clear_queue();
}

// Appends the compressed frames to a temporary file, works out a frame rate, then lets the remuxer
// build the video, since the raw bytes are stored without their times. Descriptor and archive
// follow only if that succeeds.
void ZTDownload_encode_data::run_raw()
{
    log(QStringLiteral("[INFO] Raw data downloader :: start ztstream remuxer :: register filepath "
                       ":: absolute path ") +
        QFileInfo(m_register_path).absolutePath());
    const QString video_path = ZTStreamRemux::final_name(m_register_path);
    const QString folder =
        Http_singleton::instance()->get_user_folder() + QStringLiteral("/ZTDOWNLOAD");
    QDir().mkpath(folder);

    // The archive step zips and deletes the video: never an operator's file already there.
    if (!m_archive_path.isEmpty() && QFile::exists(video_path)) {
        log(QStringLiteral("[ERROR] Raw data downloader :: ztstream remuxer :: video file already "
                           "exist :: ") +
            video_path);
        emit error(-20);
        return;
    }

    // One pair of temporary files per export, so that two exports never share them; the
    // intermediate carries the final name's extension, which picks its container.
    QTemporaryFile temporary(folder + QStringLiteral("/tmp-XXXXXX.raw"));
    // The failure exits below delete this file by name through end_with, together with the
    // intermediate.
    temporary.setAutoRemove(false);
    if (!temporary.open()) {
        log(QStringLiteral("[ERROR] Raw data downloader :: ztstream remuxer :: failed to open "
                           "temporary file"));
        emit error(-20);
        return;
    }
    const QString raw_path = temporary.fileName();
    const QString suffix = QFileInfo(video_path).suffix();
    // Cuts off ".raw": "tmp-AbCdEf.raw" with the suffix "mp4" becomes "tmp-AbCdEf.mp4".
    QString intermediate = raw_path.chopped(4);
    if (!suffix.isEmpty())
        intermediate += QLatin1Char('.') + suffix;
    // The failure exit once reading has begun. It may run before the intermediate exists, and it
    // is called only after the temporary file is closed. An abandoned export cleans up without
    // emitting.
    const auto end_with = [&](int code) {
        remove_if_exists(raw_path);
        remove_if_exists(intermediate);
        if (!m_abandon.load())
            emit error(code);
    };

    log(QStringLiteral("[INFO] Raw data downloader :: start ztstream remuxer"));
    create_reader(true);

    int frames = 0;
    int waits = 0;
    int failed_writes = 0;
    bool wait_failure = false;
    bool write_failure = false;
    bool reached_end = false;
    qint64 first_ms = -1;
    qint64 last_ms = -1;
    while (!m_stop.load()) {
        Frame *frame = queue_head();
        if (frame) {
            waits = 0;
            const QString time = QString::fromLatin1(frame->get_timestamp());
            // A frame exactly at the end time is still written. The first later one is not, and it
            // stays queued for clear_queue() to free.
            if (time > m_end_text) {
                reached_end = true;
                stop_here();
                break;
            }
            // The reader's payload starts with the line feed that ended the part's headers; no
            // compressed frame begins with one.
            const char *bytes = frame->get_raw_data();
            int size = frame->get_raw_size();
            if (bytes && size > 0 && bytes[0] == '\n') {
                ++bytes;
                --size;
            }
            if (size <= 0 || !bytes) {
                // A pause mark or an empty part carries no picture.
                drop_head();
                continue;
            }
            // On failure the frame is left at the head and written again on the next pass. Only
            // consecutive failures count towards kMaxFrameRetries, as a success resets the
            // counter.
            if (temporary.write(bytes, size) == size) {
                failed_writes = 0;
                ++frames;
                m_frames_done.store(frames);
                // A frame without a usable time is still stored and counted, but takes no part in
                // the rate measurement.
                if (frame->get_timestamp_ms() >= 0) {
                    if (first_ms < 0)
                        first_ms = frame->get_timestamp_ms();
                    last_ms = frame->get_timestamp_ms();
                }
                emit frame_downloaded_encoded(time, m_end_text);
                m_last_frame_time = time;
                drop_head();
            } else if (++failed_writes > kMaxFrameRetries) {
                log(QStringLiteral("[ERROR] Raw data downloader :: ztstream remuxer :: failed to "
                                   "write temporary file"));
                write_failure = true;
                stop_here();
            }
            continue;
        }
        if (stream_over()) {
            log(QStringLiteral("[INFO] Raw data downloader :: ztstream remuxer :: end of stream"));
            break;
        }
        QThread::msleep(kRawWaitMs);
        // Counts empty polls in a row, because each frame resets it. The limit therefore bounds
        // the silence between frames, at roughly kMaxEmptyWaits times kRawWaitMs, and not the
        // length of the export.
        if (++waits > kMaxEmptyWaits) {
            log(QStringLiteral("[ERROR] Raw data downloader :: ztstream remuxer :: frame waited ") +
                QString::number(waits) + QStringLiteral(" stop encoding."));
            m_stop.store(true);
            wait_failure = true;
        }
    }
    stop_reader();
    log(QStringLiteral("[INFO] Raw data downloader :: ztstream remuxer :: outfile close"));
    // Flushes the buffered bytes to disk; the remuxer opens the file by name and would otherwise
    // miss the tail.
    temporary.close();

    if (m_abandon.load()) {
        end_with(-1);
        return;
    }
    if (write_failure) {
        end_with(-20);
        return;
    }
    // A stalled stream fails the raw export even if frames had already arrived.
    if (wait_failure || frames == 0) {
        end_with(-1);
        return;
    }

    // The division is on integers, so 1510 frames over 60 seconds give 25, and 30 frames over 60
    // seconds give 0 and fall through to the measured rate.
    double fps = m_export_time > 0 ? double(frames / m_export_time) : 0.0;
    // A stretch cut short, or fewer frames than seconds: the rate the frames' own times give.
    if (fps < 1.0 || !reached_end) {
        double measured = 1.0;
        // 101 frames spanning 4000 ms give 100 * 1000 / 4000 = 25. Without two distinct times the
        // rate stays 1.
        if (frames > 1 && last_ms > first_ms)
            measured = std::round(double(frames - 1) * 1000.0 / double(last_ms - first_ms));
        fps = std::max(1.0, measured);
    }

    ZTStreamRemux remuxer;
    // Starts as a failure, so an export abandoned before the first attempt also takes the error
    // exit. The remuxer reports success as 0, whereas write_descriptor() and archive_data() report
    // it as 1.
    int result = 1;
    for (int attempt = 1; attempt <= kMaxRemuxAttempts && !m_abandon.load(); ++attempt) {
        result = remuxer.remux(raw_path, intermediate, m_register_path, fps);
        if (result == 0)
            break;
        log(QStringLiteral("[WARN] Raw data downloader :: ztstream remuxer :: retry to remux "
                           "file"));
    }
    if (result != 0) {
        end_with(result);
        return;
    }
    // Must precede the archive step, which refuses to start without the descriptor file.
    if (!m_descriptor_path.isEmpty() && !m_descriptor_content.isEmpty()) {
        const int described = write_descriptor();
        if (described != 1) {
            end_with(described);
            return;
        }
    }
    if (!m_archive_path.isEmpty()) {
        const int archived = archive_data(video_path);
        if (archived != 1) {
            end_with(archived);
            return;
        }
    }
    emit finished();
}

// Encodes the decoded pictures one by one into m_register_path. The encoder is created at the
// first usable frame, because picture size, pixel format and possibly the rate are known only
// then.
void ZTDownload_encode_data::run_encode()
{
    // Checked before the reader starts: with an archive name set, a successful run ends by
    // deleting the video at this path.
    if (!m_archive_path.isEmpty() && QFile::exists(m_register_path)) {
        log(QStringLiteral("[ERROR] Raw data downloader :: raw ztstream :: video file already "
                           "exist :: ") +
            m_register_path);
        emit error(-9);
        return;
    }
    create_reader(false);

    ZTStreamEncoder *encoder = nullptr;
    int encoded = 0;
    int waits = 0;
    int failed_encodings = 0;
    int rate_waits = 0;
    int status = 1;
    bool init_failed = false;
    while (!m_stop.load()) {
        Frame *frame = queue_head();
        if (!frame) {
            if (stream_over()) {
                log(QStringLiteral("[INFO] Raw data downloader :: raw ztstream :: end of stream"));
                break;
            }
            QThread::msleep(kEncodeWaitMs);
            if (++waits > kMaxEmptyWaits) {
                log(QStringLiteral("[ERROR] Raw data downloader :: raw ztstream :: frame waited ") +
                    QString::number(waits) + QStringLiteral(" stop encoding."));
                m_stop.store(true);
                status = -10;
            }
            continue;
        }
        waits = 0;
        const AVFrame *picture = frame->get_av_frame();
        // Both the frame's own size and the decoded picture must be valid; the picture pointer is
        // tested before its fields are read.
        const bool usable = frame->get_width() != -1 && frame->get_height() != -1 && picture &&
                            picture->width > 0 && picture->height > 0;
        if (!encoder) {
            if (!usable) {
                log(QStringLiteral("[WARN] Raw data downloader :: raw ztstream :: remove frame ") +
                    QString::number(frame->get_frame_id()) + QStringLiteral(" / invalid size"));
                drop_head();
                continue;
            }
            // "H264" becomes "libx264" and "h265" becomes "hevc"; any other name goes to the
            // encoder in lower case.
            QString name = m_video_format;
            if (name.compare(QLatin1String("h264"), Qt::CaseInsensitive) == 0)
                name = QStringLiteral("libx264");
            else if (name.compare(QLatin1String("h265"), Qt::CaseInsensitive) == 0)
                name = QStringLiteral("hevc");
            // A stream without a rate ("Fps" missing or "0.00") gets the one its first frames'
            // times give: the encoder counts frames, so a made-up rate would change the speed.
            int rate = static_cast<int>(frame->get_fps());
            if (rate < 1) {
                const int measured =
                    rate_from_queue(stream_over() || rate_waits >= kMaxRateWaits);
                // The frame stays queued while more arrive, so waiting for a rate loses no
                // picture. After kMaxRateWaits pauses the frames at hand must do.
                if (measured == 0) {
                    QThread::msleep(kRateWaitMs);
                    ++rate_waits;
                    continue;
                }
                rate = measured;
                log(QStringLiteral("[INFO] Raw data downloader :: raw ztstream :: rate from "
                                   "frame times :: ") +
                    QString::number(rate));
            }
            encoder = new ZTStreamEncoder();
            if (!encoder->init_encoder(m_register_path, name.toLower(), kBitRateValue,
                                       rate, frame->get_width(),
                                       frame->get_height(), m_time_overlay != 0,
                                       QStringLiteral("large"), picture->format)) {
                log(QStringLiteral("[ERROR] Raw data downloader :: raw ztstream :: failed to init "
                                   "encoder"));
                delete encoder;
                encoder = nullptr;
                init_failed = true;
                stop_here();
                break;
            }
        }
        const QString time = QString::fromLatin1(frame->get_timestamp());
        // Text comparison as in run_raw(): a frame at the end time is encoded, the first later one
        // ends the loop.
        if (time > m_end_text) {
            stop_here();
            break;
        }
        if (!usable) {
            // An undecodable part: there is no picture to encode.
            log(QStringLiteral("[WARN] Raw data downloader :: raw ztstream :: remove frame ") +
                QString::number(frame->get_frame_id()) + QStringLiteral(" / invalid size"));
            drop_head();
            continue;
        }
        // A refused frame stays at the head and is offered again. More than kMaxFrameRetries
        // failures in a row end the export with -9.
        if (encoder->encode_frame(picture, frame->get_width(), frame->get_height(), time,
                                  m_camera_name, frame->get_frame_id())) {
            failed_encodings = 0;
            emit frame_downloaded_encoded(time, m_end_text);
            m_last_frame_time = time;
            drop_head();
            ++encoded;
            m_frames_done.store(encoded);
        } else if (++failed_encodings > kMaxFrameRetries) {
            log(QStringLiteral("[ERROR] Raw data downloader :: raw ztstream :: failed to encode "
                               "frame ") +
                QString::number(frame->get_frame_id()));
            status = -9;
            stop_here();
        }
    }

    // A failed removal is only logged and does not change the reported status.
    const auto remove_video = [this] {
        if (!remove_if_exists(m_register_path))
            log(QStringLiteral("[WARN] Raw data downloader :: raw ztstream :: archive :: Failed "
                               "to remove file ") +
                m_register_path);
    };
    if (init_failed) {
        // The encoder's failure is the whole answer: no finished() after it.
        if (!m_abandon.load())
            emit error(-5);
    } else if (encoder) {
        // The encoder must finish and be destroyed before the file is deleted, described or zipped
        // below.
        encoder->end_encoding();
        delete encoder;
        encoder = nullptr;
        // The checks run from weak to strong and the last match wins: a user stop after too few
        // frames first sets -14, then reports -34. Removing the video twice does no harm. A stall
        // (-10) with enough frames leaves the file in place.
        if (encoded < kMinEncodedFrames) {
            status = -14;
            remove_video();
        }
        if (m_user_stop.load() || m_abandon.load()) {
            status = -34;
            remove_video();
        }
        if (status == -9)
            remove_video();
        if (m_abandon.load()) {
            // Destroyed mid-export: nobody is left to tell.
        } else if (status != 1) {
            emit error(status);
        } else {
            // Each step runs only if the one before returned 1, and the first other value becomes
            // the error code, so exactly one signal ends this branch.
            int result = 1;
            if (!m_descriptor_path.isEmpty() && !m_descriptor_content.isEmpty())
                result = write_descriptor();
            if (result == 1 && !m_archive_path.isEmpty())
                result = archive_data(m_register_path);
            if (result != 1)
                emit error(result);
            else
                emit finished();
        }
    } else if (!m_abandon.load()) {
        // No usable frame came: nothing was exported.
        emit error(m_user_stop.load() ? -34 : -10);
    }
    stop_here();
}

// Decodes the base64 text into a new file. Returns 1, or -30 when nothing could be decoded and -31
// when the file could not be created or written.
int ZTDownload_encode_data::write_descriptor()
{
    log(QStringLiteral("[INFO] Raw data downloader :: descriptor"));
    emit generic_message(QStringLiteral("Création du descripteur [") + m_descriptor_path +
                         QStringLiteral("]"));
    // fromBase64 skips characters outside its alphabet by default, so damaged input shows up here
    // only if nothing at all remains.
    const QString text = QString::fromUtf8(QByteArray::fromBase64(m_descriptor_content.toLatin1()));
    if (text.isEmpty()) {
        log(QStringLiteral("[ERROR] Raw data downloader :: descriptor :: failed to decode data"));
        return -30;
    }
    // Created new: a file already there is never extended (nor later zipped and deleted).
    QFile file(m_descriptor_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        log(QStringLiteral("[ERROR] Raw data downloader :: descriptor :: failed to open file"));
        return -31;
    }
    // Set as soon as the file is created, even if the write then fails. It marks the file as this
    // run's own, which archive_data() checks before deleting it.
    m_descriptor_written = true;
    const QByteArray bytes = text.toUtf8() + '\n';
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    if (!written) {
        log(QStringLiteral("[ERROR] Raw data downloader :: descriptor :: failed to open file"));
        return -31;
    }
    return 1;
}

// Zips descriptor and video, reopens the result to check it, and only then deletes the sources.
// Every failure returns a negative code and leaves both sources in place.
int ZTDownload_encode_data::archive_data(const QString &video_path)
{
    log(QStringLiteral("[INFO] Raw data downloader :: archive data :: ") + m_archive_path);
    log(QStringLiteral("[INFO] Raw data downloader :: archive data :: descriptor :: ") +
        m_descriptor_path);
    log(QStringLiteral("[INFO] Raw data downloader :: archive data :: video      :: ") +
        video_path);
    emit generic_message(QStringLiteral("Archivage des fichiers en cours ... [") + m_archive_path +
                         QStringLiteral("]"));
    if (m_descriptor_path.isEmpty() || !QFile::exists(m_descriptor_path)) {
        log(QStringLiteral("[ERROR] Raw data downloader :: archive :: descriptor file missing"));
        return -26;
    }
    if (!QFile::exists(video_path)) {
        log(QStringLiteral("[ERROR] Raw data downloader :: archive :: video file missing"));
        return -27;
    }
    const QByteArray archive_name = QFile::encodeName(m_archive_path);
    int zip_error = 0;
    // ZIP_EXCL makes the open fail if the archive has appeared since run() checked for it, so an
    // existing zip is never extended.
    zip_t *archive = zip_open(archive_name.constData(), ZIP_CREATE | ZIP_EXCL, &zip_error);
    if (!archive) {
        log(QStringLiteral("[ERROR] Raw data downloader :: archive :: Failed to create archive"));
        return -28;
    }
    // Pairs each file with its own code, so the caller can tell a failed descriptor (-22) from a
    // failed video (-23).
    const struct
    {
        QString path;
        int code;
    } entries[] = {{m_descriptor_path, -22}, {video_path, -23}};
    for (const auto &entry : entries) {
        // Entries carry the bare file name, without folders. Two sources with the same name would
        // make the second add fail, as no overwrite flag is given.
        const QString name = QFileInfo(entry.path).fileName();
        zip_source_t *source =
            zip_source_file(archive, QFile::encodeName(entry.path).constData(), 0, -1);
        if (!source || zip_file_add(archive, name.toUtf8().constData(), source,
                                    ZIP_FL_ENC_UTF_8) < 0) {
            // A successful add hands the source over to the archive; after a failed one it still
            // belongs to this code and must be freed.
            if (source)
                zip_source_free(source);
            log(QStringLiteral("[ERROR] Raw data downloader :: archive :: Failed to add file to "
                               "zip : ") +
                name);
            zip_discard(archive);
            return entry.code;
        }
    }
    // libzip reads the sources and writes the archive here, not when entries are added, so both
    // files must still exist and a full disk shows up at this point. A failed close leaves the
    // handle open, hence the discard.
    if (zip_close(archive) < 0) {
        log(QStringLiteral("[ERROR] Raw data downloader :: archive :: Failed to create archive"));
        zip_discard(archive);
        QFile::remove(m_archive_path);
        return -28;
    }
    // Opened again from disk with extra consistency checks, because the sources are about to be
    // deleted.
    zip_t *check = zip_open(archive_name.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &zip_error);
    if (!check) {
        log(QStringLiteral("[ERROR] Raw data downloader :: archive :: Failed to open archive : ") +
            m_archive_path);
        return -33;
    }
    const QString video_name = QFileInfo(video_path).fileName();
    if (zip_name_locate(check, video_name.toUtf8().constData(), ZIP_FL_ENC_UTF_8) < 0) {
        zip_discard(check);
        log(QStringLiteral("[ERROR] Raw data downloader :: archive :: Failed to read archive : ") +
            m_archive_path);
        return -32;
    }
    // Closes the handle; nothing was changed, so there is nothing to write.
    zip_discard(check);
    // Only what this run wrote is removed.
    QStringList written = {video_path};
    // A descriptor that was already on disk is zipped but kept.
    if (m_descriptor_written)
        written.prepend(m_descriptor_path);
    for (const QString &path : written) {
        // The archive is complete by now, so a source that cannot be deleted is logged and the
        // result is still success.
        if (!QFile::remove(path))
            log(QStringLiteral("[WARN] Raw data downloader :: archive :: Failed to remove file ") +
                path);
    }
    return 1;
}
