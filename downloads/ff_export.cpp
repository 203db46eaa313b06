/*
 * Turns a stretch of recordings into one encoded video file. run() counts the matching frames,
 * starts a reader that fills m_queue, and encodes from the front until it finds the queue empty
 * and the reader finished, or a stop is requested. The encoder is opened only at the first key
 * frame, because picture size and format come from that frame and the rate from the reader. Each
 * run ends in one signal: endingsignal on success, otherwise error with a code.
 */
#include "downloads/ff_export.h"

#include "core/debug_log.h"
#include "downloads/ztstreamencoder.h"
#include "media/frame.h"
#include "recordings/ztaudiovideofilereader.h"

#include <QFileInfo>

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

const QString kPrefix = QStringLiteral("ZAVevari Exporter :: ");
constexpr int kQueueLimit = 30;
constexpr unsigned long kIdleSleepMs = 300;
constexpr int kMaxRetries = 3;

void info(const QString &text)
{
    debug_log(QStringLiteral("[INFO] ") + kPrefix + text);
}

} // namespace

ff_export::ff_export() = default;

ff_export::~ff_export()
{
    info(QStringLiteral("destruct "));
    // run() uses the queue and the mutexes until it returns, so they must outlive it. Each wait
    // lasts at most 500 ms, then the loop logs again.
    while (isRunning()) {
        info(QStringLiteral("is running, waiting... "));
        wait(500);
    }
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    // A stop or a failed encoder start can leave frames queued; the queue owns them, so they are
    // freed here.
    for (Frame *frame : m_queue)
        delete frame;
    m_queue.clear();
}

bool ff_export::set_output(const QString &path, const QString &encoder, int bitRate, bool overlay,
                           const QString &overlaySize)
{
    // Only stores the settings, so the result is true for any input; an encoder that cannot be
    // opened shows up later, as error(-5) from run().
    m_output_path = path;
    m_encoder = encoder;
    m_bit_rate = bitRate;
    m_overlay = overlay;
    m_overlay_size = overlaySize;
    return true;
}

QString ff_export::encoder_for(const QString &name)
{
    if (name.compare(QLatin1String("h264"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("libx264");
    if (name.compare(QLatin1String("h265"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("hevc");
    return name;
}

void ff_export::set_stop()
{
    {
        // The lock keeps run() from clearing and deleting the reader while stop() is being called
        // on it.
        std::lock_guard<std::mutex> lock(m_reader_mutex);
        if (m_reader)
            m_reader->stop();
    }
    // Set before m_stop, so that run() already sees it when it leaves the loop. run() also sets
    // m_stop itself at the normal end, hence the separate flag.
    m_user_stop = true;
    m_stop = true;
}

void ff_export::readerFinished()
{
    info(QStringLiteral("reader finished"));
    m_reader_finished = true;
}

void ff_export::run()
{
    QList<QFileInfo> files;
    for (const QString &file : std::as_const(m_files))
        files.append(QFileInfo(file));
    // The frames of the whole stretch; the reader's own count is that of the files it has
    // read so far.
    int frameCount = -1;
    {
        ZTAudioVideoFileReader probe(files, m_video_stream);
        frameCount = int(
            probe.read_seek_file(files, m_video_stream, m_start_time, m_end_time, false).size());
    }
    auto *reader = new ZTAudioVideoFileReader(files, m_video_stream, m_start_time, m_end_time);
    if (m_camera_names)
        reader->set_camera_names(*m_camera_names);
    reader->set_output_buffer(&m_queue, &m_queue_mutex);
    reader->set_buffer_limit(kQueueLimit);
    // Told on the reader's thread: this thread runs no event loop.
    connect(reader, &QThread::finished, this, &ff_export::readerFinished, Qt::DirectConnection);
    m_reader_finished = false;
    {
        std::lock_guard<std::mutex> lock(m_reader_mutex);
        m_reader = reader;
    }
    // A set_stop() that came before m_reader was set found no reader to stop, so the request is
    // passed on here.
    if (m_stop)
        reader->stop();
    reader->start(QThread::InheritPriority);

    ZTStreamEncoder *encoder = nullptr;
    qint64 progress = 0;
    int encoded = 0;
    int retries = 0;
    bool failed = false;
    while (!m_stop) {
        Frame *head = nullptr;
        {
            // The frame is only looked at and stays queued while it is encoded, so a retry finds
            // it again. The lock is not held during encoding, which lets the reader go on
            // appending.
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            if (!m_queue.empty())
                head = m_queue.front();
        }
        if (!head) {
            if (m_reader_finished)
                m_stop = true;
            else
                QThread::msleep(kIdleSleepMs);
            continue;
        }
        if (!encoder) {
            const double fps = reader->get_fps();
            // The rate may not be known yet although a frame is queued. Once the reader has
            // finished, waiting is pointless, and a rate of 0 becomes 1 below.
            if (!(fps > 0) && !m_reader_finished) {
                QThread::msleep(10);
                continue;
            }
            if (!head->is_keyframe()) {
                // An export starts on a key picture.
                std::lock_guard<std::mutex> lock(m_queue_mutex);
                m_queue.pop_front();
                delete head;
                continue;
            }
            encoder = new ZTStreamEncoder();
            const AVFrame *picture = head->get_av_frame();
            // Below one frame a second the whole-number rate would be 0, and no encoder opens.
            const int rate = std::max(1, int(fps));
            if (!picture ||
                !encoder->init_encoder(m_output_path, encoder_for(m_encoder).toLower(), m_bit_rate,
                                       rate, head->get_width(), head->get_height(), m_overlay,
                                       m_overlay_size, picture->format)) {
                debug_log(QStringLiteral("[ERROR] ") + kPrefix +
                          QStringLiteral("failed to init encoder"));
                emit error(-5);
                delete encoder;
                encoder = nullptr;
                // Skips the closing steps after the loop, so that no second signal follows the -5.
                failed = true;
                break;
            }
        }
        const QString time = QString::fromLatin1(head->get_timestamp());
        if (!encoder->encode_frame(head->get_av_frame(), head->get_width(), head->get_height(),
                                   time, head->get_draw_overlay(), head->get_frame_id())) {
            // Tried again on the next pass, a few times, then left out.
            if (++retries < kMaxRetries)
                continue;
            debug_log(QStringLiteral("[WARN] ") + kPrefix + QStringLiteral("frame ") + time +
                      QStringLiteral(" not encoded, left out"));
            retries = 0;
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            m_queue.pop_front();
            delete head;
            continue;
        }
        retries = 0;
        ++encoded;
        progress += 100;
        emit frame_downloaded_encoded(time, m_end_time);
        // With 250 frames counted, the 50th encoded one gives 5000 / 250 = 20 percent. The cap
        // holds if more frames arrive than were counted.
        if (frameCount > 0)
            emit valueChanged(int(std::min<qint64>(100, progress / frameCount)));
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_queue.pop_front();
        delete head;
    }

    {
        // Cleared under the lock before the delete below, so a late set_stop() finds null and not
        // a dead reader.
        std::lock_guard<std::mutex> lock(m_reader_mutex);
        m_reader = nullptr;
    }
    reader->stop();
    // The reader writes into the lent queue, so it must have ended before it is deleted.
    reader->wait();
    delete reader;
    if (failed)
        return;
    // Still null when no key frame arrived. After an operator's stop the file is closed here too.
    if (encoder) {
        encoder->end_encoding();
        delete encoder;
    }
    info(QStringLiteral("Encodage terminé"));
    // Tested before the empty case: a stop before the first encoded frame reports -34, not -10.
    if (m_user_stop) {
        // What was encoded stays a playable file; the export itself is not a success.
        info(QStringLiteral("stopped by the operator"));
        emit error(-34);
        return;
    }
    if (encoded == 0) {
        // Nothing encoded means no file: not a success.
        emit error(-10);
        return;
    }
    emit endingsignal();
}
