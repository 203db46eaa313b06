/*
 * Reads recordings on its own thread and puts decoded pictures on a queue the caller lends or, in
 * raw mode, leaves a frame's bytes in m_raw_data. run() first calls init_displayer, which loads
 * the first seek file with matching frames, opens a decoder and tries a first frame.
 * read_all_frames then walks m_frames from index 0 and loads the next seek file once the list is
 * used up. On this path m_frames holds one file's frames at a time, and m_files_read marks the
 * files already done. The queue is shared under the caller's mutex, and m_stop ends the loops.
 */
#include "recordings/ztaudiovideofilereader.h"

#include "core/debug_log.h"
#include "recordings/seekfile.h"

#include <QDateTime>
#include <QFile>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

constexpr int kFullQueuePauseMs = 300;
// Sent through error() when a read_seek_file call ends without a frame for the stream and range.
constexpr int kNoFrameError = -10;

QString prefix()
{
    return QStringLiteral("[INFO] ZTAudioVideo file reader :: ");
}

} // namespace

ZTAudioVideoFileReader::ZTAudioVideoFileReader() : QThread(nullptr) {}

ZTAudioVideoFileReader::ZTAudioVideoFileReader(const QList<QFileInfo> &files,
                                               const QString &streamId, const QString &start,
                                               const QString &end)
    : QThread(nullptr), m_files(files), m_stream_id(streamId), m_start(start), m_end(end)
{
}

ZTAudioVideoFileReader::ZTAudioVideoFileReader(const QList<QFileInfo> &files,
                                               const QString &streamId)
    : QThread(nullptr), m_files(files), m_stream_id(streamId)
{
}

ZTAudioVideoFileReader::~ZTAudioVideoFileReader()
{
    debug_log("[INFO] ZTAudioVideo file reader :: destruct");
    // The thread uses the decoder and the other members, so it must have ended before they are
    // torn down. wait() may last for the current frame or one full-queue pause.
    if (isRunning()) {
        stop();
        wait();
    }
    if (m_decoder) {
        m_decoder->close();
        m_decoder.reset();
    }
}

// Both pointers are kept as given and used by the running thread, so queue and mutex must outlive
// it. Whoever takes frames from the queue must hold the same mutex.
void ZTAudioVideoFileReader::set_output_buffer(std::deque<Frame *> *queue, std::mutex *mutex)
{
    m_output_queue = queue;
    m_output_mutex = mutex;
}

// The reader pauses once the queue holds this many frames. It needs to be above zero, since even
// an empty queue counts as full at zero.
void ZTAudioVideoFileReader::set_buffer_limit(int limit)
{
    m_buffer_limit = limit;
}

void ZTAudioVideoFileReader::set_camera_names(const QHash<int, QString> &names)
{
    m_camera_names = names;
}

// Only sets the flag and returns at once. The thread notices it between two frames, between two
// seek lines or after a full-queue pause.
void ZTAudioVideoFileReader::stop()
{
    debug_log("[INFO] ZTAudioVideo file reader :: stop");
    m_stop.store(true);
}

// Drops the three millisecond digits so that timestamps compare by second. It gives -1.0 when
// there is no frame or no change of second was counted, which also avoids a division by zero.
double ZTAudioVideoFileReader::compute_fps(const QList<ZTFrame> &frames)
{
    if (frames.isEmpty())
        return -1.0;
    QString counted = frames.first().get_timestamp().chopped(3);
    QString previous = counted;
    int changes = 0;
    for (const ZTFrame &frame : frames) {
        if (counted != previous) {
            ++changes;
            counted = previous;
        }
        previous = frame.get_timestamp().chopped(3);
    }
    return changes == 0 ? -1.0 : double(frames.size()) / double(changes);
}

// Replaces m_frames with the wanted frames of files not read before. With init it stops after the
// first file that yields one, so repeated calls step through the list file by file; without init
// it gathers all remaining files. An empty result with init therefore means that no file is left
// to try.
QList<ZTFrame> ZTAudioVideoFileReader::read_seek_file(const QList<QFileInfo> &files,
                                                      QString streamId, const QString &start,
                                                      const QString &end, bool init)
{
    if (!m_frames.isEmpty())
        m_frames.clear();
    bool latch = false;
    for (const QFileInfo &file : files) {
        if (m_files_read.contains(file))
            continue;
        debug_log(prefix() + QStringLiteral("Read Seek File :: file :: ") + file.filePath());
        const RecordingPair pair = recording_pair_for(file.filePath());
        debug_log(prefix() + QStringLiteral("Read Seek File :: seek :: ") + pair.seek_path);
        SeekReadRequest request;
        request.path = file.filePath();
        request.camera_names = &m_camera_names;
        request.start = start;
        request.end = end;
        request.latch = &latch;
        request.stop = &m_stop;
        const SeekReading reading = read_seek_entries(request);
        if (!reading.opened) {
            // Passed over: the files after it are still read.
            debug_log(prefix() + QStringLiteral("Read Seek File :: Error Opening Seek File ") +
                      pair.seek_path);
            // Marked as read although it could not be opened, so that later calls do not try it
            // again and the count of files still to read goes down.
            m_files_read.append(file);
            continue;
        }
        // When the file has no frame of the wanted stream, the first stream seen in it is taken
        // instead. An empty request ends here too, since streams_seen holds no empty id.
        // m_stream_id must follow, because init_displayer and read_all_frames pass it on
        // afterwards.
        if (!reading.streams_seen.isEmpty() &&
            !reading.streams_seen.contains(bare_stream_id(streamId))) {
            streamId = bare_stream_id(reading.streams_seen.first());
            m_stream_id = streamId;
            debug_log(prefix() +
                      QStringLiteral("Read Seek File :: ID STREAM NOT FOUND set it to ") +
                      streamId);
        }
        for (const ZTFrame &frame : reading.frames) {
            if (frame.get_in_range() == 1 && stream_matches(frame.get_stream_id(), streamId))
                m_frames.append(frame);
        }
        debug_log(prefix() + QStringLiteral("Read Seek File :: readed file ") + file.filePath());
        m_files_read.append(file);
        if (init && !m_frames.isEmpty()) {
            debug_log(prefix() +
                      QStringLiteral("Read Seek File :: used for init & framelist size ") +
                      QString::number(m_frames.size()));
            break;
        }
    }
    m_frame_count.store(int(m_frames.size()));
    if (m_frames.isEmpty()) {
        emit error(kNoFrameError);
    } else {
        const double fps = compute_fps(m_frames);
        m_fps.store(fps);
        debug_log(prefix() + QStringLiteral("Get FPS :: ") + QString::number(fps, 'f', 2));
    }
    return m_frames;
}

bool ZTAudioVideoFileReader::init_displayer(const QString &streamId)
{
    debug_log(prefix() + QStringLiteral("init displayer for stream ") + streamId +
              QStringLiteral(" :: list size ") + QString::number(m_files.size()) +
              QStringLiteral(" :: interval ") + m_start + QStringLiteral(" - ") + m_end);
    // Set before the seek file is read, as read_seek_file may replace it; the steps below use
    // m_stream_id and not the parameter for that reason.
    m_stream_id = streamId;
    if (read_seek_file(m_files, streamId, m_start, m_end, true).isEmpty()) {
        debug_log("[ERROR] ZTAudioVideo file reader :: init displayer for stream :: failed to read "
                  "SEEK file");
        return false;
    }
    if (!init_decoder(m_stream_id)) {
        debug_log("[ERROR] ZTAudioVideo file reader :: init displayer for stream :: failed to init "
                  "decoder");
        return false;
    }
    for (int i = 0; i < m_frames.size(); ++i) {
        // Goes on past frames whose bytes can't be read. A frame that gives no picture yet also
        // counts as success here.
        if (read_frame(true, i, m_stream_id))
            return true;
    }
    debug_log("[ERROR] ZTAudioVideo file reader :: init displayer for stream :: failed to read "
              "first frame");
    return false;
}

bool ZTAudioVideoFileReader::init_decoder(const QString &streamId)
{
    debug_log(prefix() + QStringLiteral("init decoder for stream ") + streamId);
    if (m_decoder) {
        m_decoder->close();
        m_decoder.reset();
    }
    // Kept beside the decoder because read_one needs it for create_frame().
    m_media = recording_media();
    m_decoder = create_recording_decoder();
    if (!m_decoder || m_stop.load() || m_frames.isEmpty())
        return false;
    const ZTFrame &first = m_frames.first();
    if (!stream_matches(first.get_stream_id(), streamId))
        return false;
    return open_decoder(first.get_content_type());
}

bool ZTAudioVideoFileReader::open_decoder(const QString &contentType)
{
    if (!m_decoder) {
        m_decoder = create_recording_decoder();
        if (!m_decoder)
            return false;
    }
    // Stored before opening, since read_one compares it with each frame's word to see when the
    // codec changes.
    m_decoder_word = codec_word_for_content_type(contentType);
    const std::string word = m_decoder_word.toStdString();
    if (word.empty())
        return false;
    // A failed open is tried once more with the same word.
    return m_decoder->open(word) || m_decoder->open(word);
}

// Gathers the frames without a picture into one log line per stretch of the same file. It is
// called when the path changes and once more at the end of run(), or the last file's count would
// be lost.
void ZTAudioVideoFileReader::log_pictureless_frames()
{
    if (m_pictureless_frames > 0)
        debug_log(QStringLiteral("[WARN] ZTAudioVideo file reader :: read frame :: ") +
                  QString::number(m_pictureless_frames) +
                  QStringLiteral(" frames gave no picture :: ") + m_pictureless_file);
    m_pictureless_frames = 0;
    m_pictureless_file.clear();
}

bool ZTAudioVideoFileReader::read_frame(bool init, int index, const QString &streamId)
{
    return read_one(init, index, streamId) == ReadResult::Read;
}

// Loads one frame's bytes, decodes them and queues the picture. Skipped means that the data file
// could not supply the bytes, and read_all_frames moves on to the next frame; Failed makes it give
// up. Read also covers a frame the decoder took without giving a picture. With init nothing is
// queued, so no output queue is needed.
ZTAudioVideoFileReader::ReadResult ZTAudioVideoFileReader::read_one(bool init, int index,
                                                                    const QString &streamId)
{
    if (index < 0) {
        debug_log("[WARN] ZTAudioVideo file reader :: read frame :: invalid index");
        return ReadResult::Failed;
    }
    if (m_frames.isEmpty()) {
        debug_log("[WARN] ZTAudioVideo file reader :: read frame :: framelist empty");
        return ReadResult::Failed;
    }
    if (index >= m_frames.size()) {
        debug_log("[WARN] ZTAudioVideo file reader :: read frame :: index out of bounds");
        return ReadResult::Failed;
    }
    const ZTFrame &frame = m_frames[index];
    if (!stream_matches(frame.get_stream_id(), streamId))
        return ReadResult::Failed;

    const QString path = frame.get_file_path();
    QFile data(path);
    if (!data.open(QIODevice::ReadOnly)) {
        if (!m_bad_data_files.contains(path))
            debug_log(QStringLiteral("[WARN] ZTAudioVideo file reader :: read frame :: Error "
                                     "Opening Video File ") +
                      path);
        m_bad_data_files.insert(path);
        return ReadResult::Skipped;
    }
    // The extent is checked against the file before a buffer is sized for it.
    const qint64 length = frame.get_length();
    const qint64 offset = frame.get_offset();
    // Subtracting avoids a sum and also catches an offset beyond the end: in a file of 1000 bytes,
    // offset 900 leaves 100, so a length of 200 is passed over.
    if (length < 0 || offset < 0 || length > data.size() - offset) {
        if (!m_bad_data_files.contains(path))
            debug_log(QStringLiteral("[WARN] ZTAudioVideo file reader :: read frame :: data file "
                                     "shorter than its frames, frames passed over :: ") +
                      path);
        m_bad_data_files.insert(path);
        return ReadResult::Skipped;
    }
    // The buffer only grows and is reused, so bytes of an earlier, longer frame may follow this
    // one. Code below must use length, not the buffer's size.
    if (m_frame_bytes.size() < length)
        m_frame_bytes.resize(length);
    if (!data.seek(frame.get_offset()) || data.read(m_frame_bytes.data(), length) != length) {
        if (!m_bad_data_files.contains(path))
            debug_log(QStringLiteral("[WARN] ZTAudioVideo file reader :: read frame :: data file "
                                     "shorter than its frames, frames passed over :: ") +
                      path);
        m_bad_data_files.insert(path);
        return ReadResult::Skipped;
    }

    if (raw_mode) {
        m_raw_data = QByteArray(m_frame_bytes.constData(), length);
        return ReadResult::Read;
    }
    if (!m_decoder) {
        debug_log("[WARN] ZTAudioVideo file reader :: read frame :: no decoder");
        return ReadResult::Failed;
    }
    // A recording may change codec from one file to the next: the decoder follows its frames.
    if (codec_word_for_content_type(frame.get_content_type()) != m_decoder_word) {
        debug_log(prefix() + QStringLiteral("read frame :: decoder change to ") +
                  codec_word_for_content_type(frame.get_content_type()));
        // Closed before deletion, as RecordingDecoder asks. The empty pointer then makes
        // open_decoder create a new decoder.
        m_decoder->close();
        m_decoder.reset();
        if (!open_decoder(frame.get_content_type())) {
            debug_log(QStringLiteral("[ERROR] ZTAudioVideo file reader :: read frame :: failed to "
                                     "open decoder for ") +
                      frame.get_content_type());
            return ReadResult::Failed;
        }
    }
    // Must come before decoding, which may start counting for the new path and would mix the two
    // files' counts.
    if (path != m_pictureless_file)
        log_pictureless_frames();
    AVFrame *picture = m_decoder->decode(m_frame_bytes.constData(), int(length), false);
    if (!picture) {
        if (!init) {
            m_pictureless_file = path;
            ++m_pictureless_frames;
        }
        return ReadResult::Read;
    }
    if (init) {
        debug_log(prefix() + QStringLiteral("read frame :: codecsize :") +
                  QString::number(m_decoder->get_width()) + QStringLiteral("x") +
                  QString::number(m_decoder->get_height()));
        return ReadResult::Read;
    }
    if (!m_output_queue || !m_output_mutex || !m_media) {
        debug_log("[ERROR] ZTAudioVideo file reader :: read all frames :: buffer is null");
        return ReadResult::Failed;
    }
    RecordingFrameFields fields;
    // Counts frames read across files, including those without a picture, so ids can have gaps: if
    // the frame after id 9 gives no picture, the next one gets id 11.
    fields.frame_id = m_frames_read.load();
    fields.width = m_decoder->get_width();
    fields.height = m_decoder->get_height();
    fields.pix_fmt = m_decoder->get_pix_fmt();
    fields.keyframe = m_decoder->is_keyframe();
    fields.timestamp = frame.get_timestamp();
    fields.draw_overlay = frame.get_camera_name();
    fields.fps = -1.0;
    // The picture belongs to the decoder and is valid only until the next decode; the new Frame
    // holds its own reference, so it can wait in the queue.
    Frame *out = m_media->create_frame(picture, fields);
    if (!out)
        return ReadResult::Failed;
    // Locked only for the push, so the consumer is not held up while a frame is read and decoded.
    // Ownership of the frame passes to the consumer.
    std::lock_guard<std::mutex> locker(*m_output_mutex);
    m_output_queue->push_back(out);
    return ReadResult::Read;
}

ZTFrame ZTAudioVideoFileReader::get_frame(int index) const
{
    if (index < 0 || index >= m_frames.size())
        return ZTFrame();
    return m_frames[index];
}

// Covers the list loaded last, not all files; an empty list is reported as -1.
int ZTAudioVideoFileReader::get_frame_count() const
{
    const int count = m_frame_count.load();
    return count == 0 ? -1 : count;
}

int ZTAudioVideoFileReader::get_frame_index_for_timestamp(const QString &timestamp) const
{
    if (m_frames.isEmpty()) {
        debug_log("[WARN] ZTAudioVideo file reader :: get frame index for timestamp :: frame list "
                  "is empty ");
        return -1;
    }
    QDateTime when = QDateTime::fromString(timestamp, QStringLiteral("yyyyMMddHHmmss"));
    if (!when.isValid())
        when = QDateTime::fromString(timestamp, QLatin1String(kSeekTimeFormat));
    // The match is by second: "20240131235959" and "20240131235959123" both find the first frame
    // of 23:59:59.
    const QString second =
        when.isValid() ? when.toString(QStringLiteral("yyyyMMddHHmmss")) : QString();
    for (int i = 0; i < m_frames.size(); ++i) {
        if (m_frames[i].get_timestamp().contains(second))
            return i;
    }
    return -1;
}

void ZTAudioVideoFileReader::read_all_frames()
{
    debug_log("[INFO] ZTAudioVideo file reader :: read all frames");
    if (!m_output_queue && !raw_mode) {
        debug_log("[ERROR] ZTAudioVideo file reader :: read all frames :: buffer is null");
        return;
    }
    if (m_frames.isEmpty()) {
        debug_log("[WARN] ZTAudioVideo file reader :: read all frames :: failed to read seek & get "
                  "frames");
        return;
    }
    int i = 0;
    while (i < m_frames.size() && !m_stop.load()) {
        bool full = false;
        // Raw mode has no queue and so never waits. Otherwise the lock ends with this block,
        // before the pause or the decoding, so the consumer can drain the queue meanwhile. After a
        // pause i is unchanged, and the same frame is tried again.
        if (!raw_mode) {
            std::lock_guard<std::mutex> locker(*m_output_mutex);
            full = qint64(m_output_queue->size()) >= qint64(m_buffer_limit);
        }
        if (full) {
            QThread::msleep(kFullQueuePauseMs);
        } else {
            const ReadResult result = read_one(false, i, m_stream_id);
            if (result == ReadResult::Failed) {
                debug_log(QStringLiteral("[ERROR] ZTAudioVideo file reader :: read all frames :: "
                                         "failed to read frame ") +
                          QString::number(i));
                return;
            }
            ++i;
            // Skipped frames move the index on but are left out of the count that supplies frame
            // ids.
            if (result == ReadResult::Read)
                m_frames_read.fetch_add(1);
        }
        if (i == m_frames.size() && m_files_read.size() < m_files.size()) {
            // A new list starts again at index 0. When no file yields frames, m_frames is left
            // empty, so the loop condition fails and reading ends.
            if (!read_seek_file(m_files, m_stream_id, m_start, m_end, true).isEmpty())
                i = 0;
            else
                debug_log("[WARN] ZTAudioVideo file reader :: read all frames :: failed to read "
                          "seek & get frames");
        }
    }
}

void ZTAudioVideoFileReader::run()
{
    // The result is not needed here: read_all_frames returns at once on an empty list, and
    // read_one fails without a decoder unless in raw mode.
    init_displayer(m_stream_id);
    read_all_frames();
    log_pictureless_frames();
}
