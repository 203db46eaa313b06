/*
 * Plays one stream of a recording: the text index beside each data file is parsed into m_frames,
 * and single frames are then read, decoded and emitted by their index in that list. Loading fills
 * the list; the rate functions start a timer whose ticks reach the two frame slots, and these end
 * in read_frame. m_index is the playback position, while m_last_read_index is the frame last read,
 * from which single steps are counted. Jumps and reverse play decode from the preceding keyframe
 * up to the wanted frame. When the list runs out, the neighbouring file is taken.
 */
#include "recordings/playback/ztstreamreadandcontrol.h"

#include "core/debug_log.h"
#include "recordings/seekfile.h"

#include <QDateTime>
#include <QMetaMethod>
#include <QTimer>
#include <QVarLengthArray>

#include <chrono>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace {

// Upper limit of frames that one reverse tick at normal speed may move back, however late the tick
// is.
constexpr int kMaxLateBackwardFrames = 5;
// Sent through error() when a seek file gives no frame for the stream.
constexpr int kNoFrameError = -10;

// Clears the busy flag on every way out of a frame slot.
class BusyGuard
{
public:
    // Holds a reference, so the flag must outlive the guard. The caller tests the flag first; a
    // guard built while it is set would clear it too early for the outer one.
    explicit BusyGuard(bool &busy) : m_busy(busy) { m_busy = true; }
    ~BusyGuard() { m_busy = false; }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

private:
    bool &m_busy;
};

QString log_prefix()
{
    return QStringLiteral("[INFO] ZTStream read & control :: ");
}

} // namespace

ZTStreamReadAndControl::ZTStreamReadAndControl() : QThread(nullptr)
{
    // Queued connections can carry these arguments only once their types are registered; the
    // pointer types are registered under the names written in the signals.
    qRegisterMetaType<AVBufferRef *>("AVBufferRef*");
    qRegisterMetaType<uint8_t *>("uint8_t*");
    qRegisterMetaType<QList<ZTFrame>>();
}

ZTStreamReadAndControl::~ZTStreamReadAndControl()
{
    debug_log("[INFO] ZTStream read & control :: destruct");
    if (m_frame_timer) {
        m_frame_timer->stop();
        delete m_frame_timer;
        m_frame_timer = nullptr;
    }
    if (m_decoder) {
        m_decoder->close();
        m_decoder.reset();
    }
    wait_for_prefetches();
}

// Nanoseconds from a steady clock, which changes of the system time do not move; only differences
// between two values mean something. m_clock, when set, replaces it.
qint64 ZTStreamReadAndControl::now_ns() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QTime ZTStreamReadAndControl::frame_time(const QString &timestamp)
{
    return parse_seek_time(timestamp).time();
}

bool ZTStreamReadAndControl::is_playing() const
{
    return m_frame_timer && m_frame_timer->isActive();
}

// -1 says that there is no timer; a paused timer still reports its interval.
int ZTStreamReadAndControl::timer_interval_ms() const
{
    return m_frame_timer ? m_frame_timer->interval() : -1;
}

// The path is cleared together with the file, because read_frame compares it to decide whether the
// open file can be used again.
void ZTStreamReadAndControl::close_data_file()
{
    if (m_data_file.isOpen())
        m_data_file.close();
    m_data_file_path.clear();
}

// ---- loading -------------------------------------------------------------------------------

bool ZTStreamReadAndControl::init_displayer(const QFileInfo &seekFile, const QString &streamId,
                                            const QList<QFileInfo> &dataFiles)
{
    debug_log(log_prefix() + QStringLiteral(" init displayer for stream ") + streamId +
              QStringLiteral(" with ") + seekFile.fileName());
    // Each load is a new list: a reload of the same day must not play its files twice.
    m_file_list.clear();
    // The list holds the seek files, not the data files: each .ztvideo name is mapped to its pair,
    // and other files are left out. continue_read makes the same mapping before it looks a file up
    // here.
    for (const QFileInfo &data : dataFiles) {
        if (!data.fileName().endsWith(QLatin1String(".ztvideo")))
            continue;
        m_file_list.append(QFileInfo(recording_pair_for(data.absoluteFilePath()).seek_path));
    }
    m_current_seek_file = QFileInfo(seekFile.filePath());
    close_data_file();
    // Audio needs no decoder and no first picture, so loading ends here with success and m_frames
    // is left as it was.
    if (seekFile.fileName().contains(QLatin1String(".ztaudio")))
        return true;
    return init_stream(streamId);
}

bool ZTStreamReadAndControl::init_stream(const QString &streamId)
{
    debug_log(log_prefix() + QStringLiteral(" init displayer for stream ") + streamId);
    m_stream_id = streamId;
    m_index = 0;
    if (read_seek_file(m_file_list, streamId).isEmpty()) {
        debug_log("[ERROR] ZTStream read & control ::  init displayer for stream :: failed to read "
                  "SEEK file");
        return false;
    }
    // The content type was already turned into a codec word by the parse. m_frames.first() is
    // allowed because an empty list has returned above.
    m_decoder_open = init_decoder(m_frames.first().get_content_type());
    if (!m_decoder_open) {
        debug_log("[ERROR] ZTStream read & control ::  init displayer for stream :: failed to init "
                  "decoder");
        return false;
    }
    // Tries the keyframes in order until one decodes, without displaying it, which proves that
    // data file and decoder work together. Playback still begins at frame 0, not at the keyframe
    // found.
    for (int i = 0; i < m_frames.size(); ++i) {
        if (!keyframe_contains_1(m_frames[i]))
            continue;
        // Uses m_stream_id and not the argument: read_seek_file may have replaced the stream by
        // one that the file really holds, and read_frame refuses frames of another stream.
        if (read_frame(true, i, m_stream_id)) {
            m_index = 0;
            return true;
        }
    }
    debug_log("[ERROR] ZTStream read & control ::  init displayer for stream :: failed to read "
              "first frame");
    return false;
}

// Moves playback to another file of the same stream. direction decides where it enters: a text
// containing "next" starts at frame 0 and reads forward, any other starts at the last frame and
// reads backward. With start false only the position is set and no timer is started.
bool ZTStreamReadAndControl::continue_read(const QString &fileName, const QString &streamId,
                                           bool start, const QString &direction)
{
    debug_log(log_prefix() + QStringLiteral("continue read :: filename ") + fileName);
    if (fileName.contains(QLatin1String(".ztaudio"))) {
        debug_log("[INFO] Zavevari Canvas :: continue decoding :: audio only");
        return true;
    }
    if (streamId != m_stream_id) {
        debug_log("[ERROR] ZTStream read & control :: continue read :: idstream not match");
        return false;
    }
    QFileInfo seek;
    if (QFileInfo(fileName).fileName().endsWith(QLatin1String(".ztvideo")))
        seek = QFileInfo(recording_pair_for(fileName).seek_path);
    if (!seek.filePath().isEmpty() && m_file_list.contains(seek)) {
        debug_log(log_prefix() + QStringLiteral("continue read :: seek ready :: ") +
                  seek.filePath());
        m_current_seek_file = seek;
        // m_current_seek_file must be set before this call, since read_seek_file parses that file
        // and only stores the list it is given.
        read_seek_file(m_file_list, streamId);
    } else {
        debug_log(log_prefix() + QStringLiteral("continue read :: seek not ready :: ") +
                  seek.filePath());
        m_current_seek_file = seek;
        // A file outside the list replaces the whole list by itself alone.
        read_seek_file(QList<QFileInfo>{seek}, streamId);
    }
    // Also for a file of the list: playing an empty list is not a success.
    if (m_frames.isEmpty()) {
        debug_log("[ERROR] ZTStream read & control :: continue read :: frame list is empty");
        return false;
    }
    debug_log(log_prefix() + QStringLiteral("continue read :: frame List size :: ") +
              QString::number(m_frames.size()) + QStringLiteral(" / ") + direction);
    if (direction.contains(QLatin1String("next"))) {
        m_index = 0;
        if (start)
            read_forward();
    } else {
        m_index = int(m_frames.size()) - 1;
        if (start)
            read_backward();
    }
    return true;
}

// Parses one index file without touching the object's playback state or emitting anything; the
// result carries the streams found, the frames of the requested stream and a substitute stream if
// needed. announced tells a file that was opened from one that could not be, even when it holds no
// usable line.
PlaybackSeekParse ZTStreamReadAndControl::parse_seek_entries(const QString &path,
                                                             const QString &requested)
{
    PlaybackSeekParse parse;
    const RecordingPair pair = recording_pair_for(path);
    if (!pair.isValid())
        return parse;
    QFile file(pair.seek_path);
    if (!file.open(QIODevice::ReadOnly))
        return parse;
    parse.announced = true;
    const QString cameraId = recording_camera_id(pair.seek_path);
    const QString cameraName =
        cameraId.isEmpty() ? QString() : QStringLiteral("CAMERA ") + cameraId;
    const bool video = pair.kind == QLatin1String("video");
    // The views taken below, including those kept in recent, point into this array, so it must
    // stay alive and unchanged until the loop has ended.
    const QByteArray all = file.readAll();
    bool lengthLogged = false;
    qint64 offset = 0;
    // Lines of one file repeat their stream, type and size: equal fields share one text.
    struct Recent
    {
        QByteArrayView raw;
        QString text;
    };
    // One slot per field position. A slot remembers a converted text, so it must be used with one
    // converter only; the audio and video branches may share slot 1 because the kind is fixed for
    // the whole file.
    Recent recent[4];
    const auto text_of = [&recent](int slot, QByteArrayView raw, auto &&convert) {
        Recent &r = recent[slot];
        // A null view marks a slot that has never been filled. An empty field still points into
        // the array, so its text is remembered like the others.
        if (r.raw.data() == nullptr || r.raw != raw) {
            r.raw = raw;
            r.text = convert(raw);
        }
        return r.text;
    };
    const auto plain = [](QByteArrayView raw) { return QString::fromUtf8(raw); };
    const QString kindWord = video ? QStringLiteral("video") : QStringLiteral("audio");
    // Removes the kind word from the stream field: in a video file "video3" becomes "3".
    const auto without_kind = [&kindWord](QByteArrayView raw) {
        return QString::fromUtf8(raw).remove(kindWord);
    };
    const auto codec = [](QByteArrayView raw) {
        return codec_word_for_content_type(QString::fromUtf8(raw));
    };

    const QByteArrayView text(all);
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype stop = text.indexOf('\n', at);
        // The last line may lack its newline; it then runs to the end of the text.
        if (stop < 0)
            stop = text.size();
        const QByteArrayView line = text.sliced(at, stop - at).trimmed();
        at = stop + 1;
        if (line.isEmpty())
            continue;
        // Splits at each colon and keeps empty fields, so the positions stay fixed. There is at
        // least one field, which makes fields[0] valid on a line without a colon.
        QVarLengthArray<QByteArrayView, 8> fields;
        qsizetype from = 0;
        for (;;) {
            const qsizetype colon = line.indexOf(':', from);
            if (colon < 0) {
                fields.append(line.sliced(from));
                break;
            }
            fields.append(line.sliced(from, colon - from));
            from = colon + 1;
        }
        const QString stamp = QString::fromUtf8(fields[0]);
        if (stamp.isEmpty() || !parse_seek_time(stamp).isValid())
            continue;
        ZTFrame frame;
        frame.set_timestamp(stamp);
        frame.set_kind(pair.kind);
        frame.set_file_path(pair.data_path);
        frame.set_in_range(1);
        frame.set_camera_name(cameraName);
        qint64 length = 0;
        // A video line is stamp, stream, type, size, keyframe mark, length; an audio line is
        // stamp, stream, type, length. A line with fewer fields keeps length 0 and an empty stream
        // id.
        if (video && fields.size() >= 6) {
            frame.set_stream_id(text_of(0, fields[1], without_kind));
            frame.set_content_type(text_of(1, fields[2], codec));
            frame.set_frame_size(text_of(2, fields[3], plain));
            frame.set_keyframe(text_of(3, fields[4], plain));
            length = fields[5].trimmed().toLongLong();
        } else if (!video && fields.size() >= 4) {
            frame.set_stream_id(text_of(0, fields[1], without_kind));
            frame.set_content_type(text_of(1, fields[2], plain));
            length = fields[3].trimmed().toLongLong();
        }
        // Tested before the length and offset are narrowed to 32 bits, so that an oversized value
        // is not cut down to a wrong position. The warning is logged once per file.
        if (!seek_length_fits(length, offset)) {
            if (!lengthLogged)
                debug_log(QStringLiteral("[WARN] ZTStream read & control :: parse seek file :: "
                                         "frame length out of range, line skipped :: ") +
                          pair.seek_path);
            lengthLogged = true;
            continue;
        }
        frame.set_length(qint32(length));
        const QString id = frame.get_stream_id();
        if (!id.isEmpty() && !parse.streams.contains(id))
            parse.streams.append(id);
        // The index stores lengths only, so a frame's offset is the sum of the lengths before it.
        // Frames of other streams count too: lengths 100, 40 and 60 give offsets 0, 100 and 140,
        // even if the 40 belongs to another stream. This is why the stream filter comes after the
        // sum.
        frame.set_offset(qint32(offset));
        offset += length;
        if (stream_matches(id, requested))
            parse.frames.append(frame);
    }
    // Set only when the file has streams but not the requested one; the first stream met in the
    // file is then offered in its place.
    if (!parse.streams.isEmpty() && !parse.streams.contains(bare_stream_id(requested)))
        parse.detected = bare_stream_id(parse.streams.first());
    return parse;
}

// Adds the signal to the plain parse. detected is written only when a substitute was found, so the
// caller must pass it in empty.
QList<ZTFrame> ZTStreamReadAndControl::parse_seek_file(const QFileInfo &file,
                                                       const QString &requested, QString &detected)
{
    PlaybackSeekParse parse = parse_seek_entries(file.filePath(), requested);
    if (!parse.detected.isEmpty())
        detected = parse.detected;
    if (parse.announced)
        emit send_available_videostream(parse.streams);
    return parse.frames;
}

// Rebuilds m_frames from m_current_seek_file; files is only stored as the new list. streamId is a
// copy because it is replaced when the file lacks the requested stream, and m_stream_id changes
// with it, so callers must use the member afterwards.
QList<ZTFrame> ZTStreamReadAndControl::read_seek_file(const QList<QFileInfo> &files,
                                                      QString streamId)
{
    m_frames.clear();
    m_file_list = files;

    // A prefetch still running for this very file and stream is waited for, which avoids parsing
    // the same file a second time. Its streams are announced here, as the result itself emits
    // nothing.
    if (m_forward_prefetch.isValid() && !m_forward_prefetch.isFinished() &&
        m_forward_target == m_current_seek_file && m_forward_stream_id == streamId) {
        m_forward_prefetch.waitForFinished();
        if (!m_forward_prefetch.isCanceled() && m_forward_prefetch.resultCount() > 0) {
            const PlaybackSeekParse parse = m_forward_prefetch.result();
            if (parse.announced)
                emit send_available_videostream(parse.streams);
            for (const ZTFrame &frame : parse.frames) {
                if (frame.get_in_range() == 1 && stream_matches(frame.get_stream_id(), streamId))
                    m_frames.append(frame);
            }
        }
        // An empty prefetch result is not final: the ordinary parse below also looks for a
        // substitute stream.
        if (!m_frames.isEmpty()) {
            m_base_fps = get_fps();
            m_effective_fps = m_rate * m_base_fps;
            return m_frames;
        }
    }

    QString detected;
    QList<ZTFrame> parsed = parse_seek_file(m_current_seek_file, streamId, detected);
    if (!detected.isEmpty()) {
        streamId = detected;
        m_stream_id = detected;
        debug_log(log_prefix() + QStringLiteral("ID STREAM NOT FOUND, set to ") + detected);
        QString again;
        // The first parse kept only frames of the requested stream, so the file has to be read
        // again for the detected one.
        parsed = parse_seek_file(m_current_seek_file, detected, again);
    }
    for (const ZTFrame &frame : parsed) {
        if (frame.get_in_range() == 1 && stream_matches(frame.get_stream_id(), streamId))
            m_frames.append(frame);
    }
    // The file's streams were announced by the parse: every one of them can be chosen.
    reset_forward_prefetch();
    triggerPrefetch(streamId);
    if (!m_frames.isEmpty()) {
        m_base_fps = get_fps();
        m_effective_fps = m_rate * m_base_fps;
    } else {
        debug_log("[ERROR] ZTStream read & control :: Read Seek File :: no frame found");
        emit error(kNoFrameError);
    }
    return m_frames;
}

// Estimates the frame rate as the number of frames divided by the changes of second, found by
// cutting the last three characters (the milliseconds) from each stamp: 100 frames with 4 changes
// give 25. The last frame is not compared. Without any change the result is infinity, which the
// timing code must test for before using it.
double ZTStreamReadAndControl::fps_of(const QList<ZTFrame> &frames)
{
    const qsizetype n = frames.size();
    int changes = 0;
    for (qsizetype j = 1; j <= n - 2; ++j) {
        const QString second = frames[j].get_timestamp().chopped(3);
        const QString before = frames[j - 1].get_timestamp().chopped(3);
        if (second != before)
            ++changes;
    }
    if (changes == 0)
        return std::numeric_limits<double>::infinity();
    return double(n) / double(changes);
}

double ZTStreamReadAndControl::get_fps()
{
    const double fps = fps_of(m_frames);
    debug_log(log_prefix() + QStringLiteral(" get FPS :: ") + QString::number(fps, 'f', 2));
    return fps;
}

// ---- decoding ------------------------------------------------------------------------------

bool ZTStreamReadAndControl::init_decoder(const QString &codecWord)
{
    debug_log(log_prefix() + QStringLiteral("init decoder for codec ") + codecWord);
    // The old decoder is closed before a new one is created, also when the codec stays the same.
    // The caller stores the result in m_decoder_open, which read_frame relies on.
    if (m_decoder) {
        m_decoder->close();
        m_decoder.reset();
    }
    m_decoder = create_recording_decoder();
    if (!m_decoder || codecWord.isEmpty())
        return false;
    const std::string word = codecWord.toStdString();
    // A failed open is tried a second time before the codec is given up.
    return m_decoder->open(word) || m_decoder->open(word);
}

// Reads and decodes the frame at index, then emits it unless decodeOnly is set. A decode without a
// picture counts as failure only for decodeOnly: init_stream needs that to go on to the next
// keyframe, while for display it means that nothing is emitted this time.
bool ZTStreamReadAndControl::read_frame(bool decodeOnly, int index, const QString &streamId)
{
    if (index < 0) {
        debug_log("[WARN] read frame :: invalid index");
        return false;
    }
    if (m_frames.isEmpty()) {
        debug_log("[WARN] read frame :: framelist empty");
        return false;
    }
    if (index >= m_frames.size()) {
        debug_log("[WARN] read frame :: index out of bounds");
        return false;
    }
    const ZTFrame &frame = m_frames[index];
    if (bare_stream_id(frame.get_stream_id()) != bare_stream_id(streamId)) {
        debug_log(QStringLiteral("[WARN] read frame :: frame stream mismatch. want=") + streamId +
                  QStringLiteral(" got=") + frame.get_stream_id());
        return false;
    }
    // The data file stays open between calls and is reopened only when the frame lies in another
    // file.
    if (frame.get_file_path() != m_data_file_path || !m_data_file.isOpen()) {
        if (m_data_file.isOpen())
            m_data_file.close();
        m_data_file.setFileName(frame.get_file_path());
        if (!m_data_file.open(QIODevice::ReadOnly)) {
            debug_log(QStringLiteral("[WARN] read frame :: cannot open data file ") +
                      frame.get_file_path());
            m_data_file_path.clear();
            return false;
        }
        m_data_file_path = frame.get_file_path();
    }
    // Recorded before the seek and the read, so a frame that cannot be read still counts as
    // visited and a single step moves past it.
    m_last_read_index = index;
    if (!m_data_file.seek(frame.get_offset())) {
        debug_log("[WARN] read frame :: seek failed");
        return false;
    }
    const qint64 length = frame.get_length();
    // The extent is checked against the file before any buffer is sized for it.
    const qint64 available = std::max<qint64>(0, m_data_file.size() - frame.get_offset());
    qint64 got = 0;
    if (available >= length) {
        // The buffer only grows and is reused, so it can be longer than the frame; length, not the
        // buffer's size, says how much is valid.
        if (m_frame_bytes.size() < length)
            m_frame_bytes.resize(length);
        got = m_data_file.read(m_frame_bytes.data(), length);
    } else {
        got = available;
    }
    if (got < length) {
        debug_log(QStringLiteral("[WARN] read frame :: short read ") + QString::number(got) +
                  QStringLiteral(" / ") + QString::number(length));
        return false;
    }
    const QString codec = frame.get_content_type();
    // The codec can change from frame to frame; the decoder is replaced as soon as its name
    // differs from the frame's codec word.
    if (!m_decoder || QString::fromStdString(m_decoder->get_codec_name()) != codec) {
        debug_log(QStringLiteral("[INFO] read frame :: decoder change/open to ") + codec);
        if (m_decoder) {
            m_decoder->close();
            m_decoder.reset();
        }
        m_decoder_open = init_decoder(codec);
    }
    if (!m_decoder_open) {
        debug_log("[WARN] read frame :: decoder not open");
        return false;
    }
    // A picture that is dropped needs no BGRA conversion.
    AVFrame *picture = m_decoder->decode(m_frame_bytes.constData(), int(length), !decodeOnly);
    if (!picture)
        return !decodeOnly;
    if (decodeOnly)
        return true;

    // A reference of its own keeps the pixels alive after this call, because a queued receiver
    // reads them later, when the decoder may already have moved on. A picture without a buffer
    // gives null, and nothing has to be released.
    AVBufferRef *held = picture->buf[0] ? av_buffer_ref(picture->buf[0]) : nullptr;
    const QString timeText =
        parse_seek_time(frame.get_timestamp()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    emit set_display_frame(picture->data[0], picture->linesize[0], m_decoder->get_width(),
                           m_decoder->get_height(), timeText, QString(), false, index,
                           m_effective_fps, m_decoder->is_keyframe(), held);
    if (held) {
        // The reference is handed over with release_display_buf, emitted after the picture so that
        // a queued receiver gets them in this order. Whoever is connected has to unreference it;
        // with nobody connected it is dropped here, otherwise each frame would leak its buffer.
        static const QMetaMethod release =
            QMetaMethod::fromSignal(&ZTStreamReadAndControl::release_display_buf);
        if (isSignalConnected(release))
            emit release_display_buf(held);
        else
            av_buffer_unref(&held);
    }
    return true;
}

// ---- timed reading -------------------------------------------------------------------------

int ZTStreamReadAndControl::frames_per_tick_second() const
{
    // Ticks per second, at least 1, so callers can divide by it. Above normal speed only keyframes
    // are shown, at twice the rate: 4x gives 8 ticks. At normal speed it is one less than the
    // recording's rate: 25 fps gives 24. An infinite rate, or one below 2, gives 1.
    const int r = std::abs(m_rate);
    if (r > 1)
        return 2 * r;
    if (!std::isfinite(m_base_fps) || m_base_fps - 1.0 < 1.0)
        return 1;
    return std::max(1, int(m_base_fps - 1.0));
}

// A new timer for each start, so that no connection of the other direction survives. deleteLater
// keeps the old one until control is back in the event loop, which allows a replacement from
// inside its own tick.
void ZTStreamReadAndControl::replace_timer(bool forward)
{
    if (m_frame_timer) {
        m_frame_timer->stop();
        m_frame_timer->deleteLater();
    }
    m_frame_timer = new QTimer(this);
    m_frame_timer->setTimerType(Qt::PreciseTimer);
    if (forward)
        connect(m_frame_timer, &QTimer::timeout, this, [this] { read_and_display_next_frame(); });
    else
        connect(m_frame_timer, &QTimer::timeout, this,
                [this] { read_and_display_previous_frame(); });
}

void ZTStreamReadAndControl::read_forward()
{
    replace_timer(true);
    const int f = frames_per_tick_second();
    if (std::abs(m_rate) > 1)
        debug_log(log_prefix() + QStringLiteral("read forward (keyframes) :: ") +
                  QString::number(f) + QStringLiteral(" fps"));
    else
        debug_log(log_prefix() + QStringLiteral("read forward (all frames) :: ") +
                  QString::number(f) + QStringLiteral(" fps"));
    // Whole milliseconds: 24 ticks per second give 41 ms. The lower bound of 1 matters for more
    // than 1000 ticks, where the division gives 0.
    m_frame_timer->start(std::max(1, 1000 / f));
}

// Time that one frame is worth in reverse play: 25 fps gives 40,000,000 ns. When the recording's
// rate is infinite or below 1, the timer's interval is used, so one tick is worth one frame.
qint64 ZTStreamReadAndControl::backward_frame_period_ns() const
{
    constexpr qint64 kNsPerSecond = 1000000000;
    // The recording's own frame period: one second of footage per second at -1x.
    if (std::abs(m_rate) <= 1 && std::isfinite(m_base_fps) && m_base_fps >= 1.0)
        return std::max<qint64>(1, qint64(double(kNsPerSecond) / m_base_fps));
    return qint64(std::max(1, m_backward_interval_ms)) * 1000000;
}

void ZTStreamReadAndControl::read_backward()
{
    replace_timer(false);
    const int f = frames_per_tick_second();
    m_backward_interval_ms = std::max(1, 1000 / f);
    // Time owed from an earlier run in reverse must not move this one.
    m_backward_owed_ns = 0;
    debug_log(log_prefix() + QStringLiteral("read backward :: interval ") +
              QString::number(m_backward_interval_ms) + QStringLiteral(" ms"));
    m_frame_timer->start(m_backward_interval_ms);
    reset_backward_prefetch();
    triggerPrefetchPrev(m_stream_id);
}

void ZTStreamReadAndControl::change_rate(double rate)
{
    debug_log(log_prefix() + QStringLiteral(" change rate :: ") + QString::number(rate, 'g', 6));
    // Frames prefetched for one direction are of no use once the sign of the rate changes.
    if ((m_rate > 0 && rate < 0) || (m_rate < 0 && rate > 0)) {
        reset_forward_prefetch();
        reset_backward_prefetch();
    }
    // Cut to a whole number, while m_effective_fps keeps the fraction: 2.5 plays as 2 with an
    // effective rate of 2.5 times the base.
    m_rate = int(std::trunc(rate));
    m_wait_keyframe = true;
    m_effective_fps = rate * m_base_fps;
    if (m_frame_timer)
        m_frame_timer->stop();
    // The new rate is already stored, so it applies to the next list that is loaded.
    if (m_frames.isEmpty()) {
        debug_log("[INFO] ZTStream read & control ::  change rate  :: no frame");
        return;
    }
    if (m_effective_fps > 0) {
        read_forward();
        return;
    }
    // This value goes out with each picture and does not pace the reading, which follows m_rate
    // and m_base_fps; at -1 it is fixed at -5.
    m_effective_fps = rate == -1.0 ? -5.0 : rate * m_base_fps;
    read_backward();
}

void ZTStreamReadAndControl::toggle_pause()
{
    if (!m_frame_timer)
        return;
    if (m_frame_timer->isActive()) {
        debug_log("[INFO] ZTStream read & control :: set pause");
        m_frame_timer->stop();
    } else {
        debug_log("[INFO] ZTStream read & control :: unset pause");
        // start() without an argument keeps the former interval and direction.
        m_frame_timer->start();
    }
}

void ZTStreamReadAndControl::slider_pressed()
{
    debug_log("[INFO] ZTStream read & control :: slider pressed");
    // A toggle, not a pause: called while the timer is stopped, it starts playback again.
    toggle_pause();
}

void ZTStreamReadAndControl::stop()
{
    debug_log("[INFO] ZTStream read & control :: stop");
    if (m_frame_timer)
        m_frame_timer->stop();
    m_file_list.clear();
    m_stream_id.clear();
}

// Removes the timer altogether, so toggle_pause cannot resume afterwards; reading has to be
// started anew. stop() keeps the timer but forgets the file list and the stream.
void ZTStreamReadAndControl::end_playback()
{
    if (!m_frame_timer)
        return;
    m_frame_timer->stop();
    m_frame_timer->deleteLater();
    m_frame_timer = nullptr;
}

// index must be valid for m_frames; it is not checked here.
void ZTStreamReadAndControl::emit_position(int index)
{
    const QString stamp = m_frames[index].get_timestamp();
    emit slidervalue(index, stamp);
    emit setTime(frame_time(stamp));
}

// A frame between keyframes builds on those before it, so all from keyframe to target are decoded
// in order and only target is displayed.
void ZTStreamReadAndControl::show_from_keyframe(int keyframe, int target)
{
    for (int j = keyframe; j <= target; ++j)
        read_frame(j != target, j, m_stream_id);
}

// One tick of forward play, or a single step. m_index is the next frame to show, so it is moved
// past the frame once that has been handled.
void ZTStreamReadAndControl::read_and_display_next_frame(bool step)
{
    // The signals emitted below can lead back into a frame slot; a call that arrives meanwhile is
    // dropped, not queued.
    if (m_busy)
        return;
    BusyGuard guard(m_busy);
    if (m_frames.isEmpty()) {
        debug_log("[INFO] ZTStream read & control :: next :: no frame");
        return;
    }
    if (step) {
        step_forward();
        return;
    }
    const int count = int(m_frames.size());
    if (m_index < 0)
        m_index = 0;
    if (m_index >= count) {
        switch_to_next_file();
        return;
    }
    if (std::abs(m_rate) > 1) {
        // Faster than normal, the slot jumps from keyframe to keyframe. With m_index at 11 and the
        // next keyframe at 20, frame 20 is shown and m_index becomes 21.
        for (int i = m_index; i < count; ++i) {
            if (!keyframe_starts_with_1(m_frames[i]))
                continue;
            read_frame(false, i, m_stream_id);
            emit_position(i);
            m_index = i + 1;
            return;
        }
        switch_to_next_file();
        return;
    }
    const ZTFrame &frame = m_frames[m_index];
    // After a seek or a change of rate the decoder has no valid reference picture. Frames are
    // passed without being decoded until a keyframe comes, while the position goes on moving.
    if (m_wait_keyframe) {
        if (keyframe_contains_1(frame)) {
            read_frame(false, m_index, m_stream_id);
            if (m_rate == 1 || m_rate == 2)
                m_wait_keyframe = false;
        }
    } else {
        read_frame(false, m_index, m_stream_id);
    }
    emit_position(m_index);
    ++m_index;
}

// One tick of reverse play, or a single step. Here m_index is the frame last shown, so the search
// for the next one goes down from it.
void ZTStreamReadAndControl::read_and_display_previous_frame(bool step)
{
    if (m_busy)
        return;
    BusyGuard guard(m_busy);
    if (m_frames.isEmpty()) {
        debug_log("[INFO] ZTStream read & control :: prev :: no frame");
        return;
    }
    if (step) {
        step_backward();
        return;
    }
    const int count = int(m_frames.size());
    if (m_index >= count)
        m_index = count - 1;
    if (std::abs(m_rate) > 1) {
        // Starts below the current frame, otherwise a keyframe already on screen would be found
        // again and playback would stand still.
        const int n = m_index - 1;
        int keyframe = -1;
        for (int j = n; j >= 0; --j) {
            if (keyframe_starts_with_1(m_frames[j])) {
                keyframe = j;
                break;
            }
        }
        if (keyframe < 0) {
            switch_to_previous_file();
            return;
        }
        if (read_frame(false, keyframe, m_stream_id)) {
            emit_position(keyframe);
            m_index = keyframe;
        }
        return;
    }
    const qint64 now = now_ns();
    // Kept in nanoseconds with the remainder carried: whole milliseconds and a dropped
    // remainder lose part of every tick, and reverse play falls behind the clock.
    m_backward_owed_ns += std::max<qint64>(0, now - m_last_backward_tick_ns);
    m_last_backward_tick_ns = now;
    if (m_index < 1) {
        // The tick goes to the change of file, its time with it.
        m_backward_owed_ns = 0;
        switch_to_previous_file();
        return;
    }
    // At 25 fps a frame is worth 40 ms and the timer ticks every 41 ms: one frame is taken and 1
    // ms is carried, so after about 40 ticks one tick moves two frames. A delay of one second owes
    // 25 frames, of which 5 are taken and the rest dropped.
    const qint64 periodNs = backward_frame_period_ns();
    const qint64 late = m_backward_owed_ns / periodNs;
    const int k = int(std::clamp<qint64>(late, 0, kMaxLateBackwardFrames));
    // What cannot be caught up within one tick is let go.
    m_backward_owed_ns = late > kMaxLateBackwardFrames ? 0 : m_backward_owed_ns - late * periodNs;
    const int target = m_index - k;
    // More frames are owed than are left: m_index 3 with 5 owed gives -2, and reading goes on in
    // the previous file.
    if (target < 0) {
        switch_to_previous_file();
        return;
    }
    int keyframe = -1;
    for (int j = target; j >= 0; --j) {
        if (keyframe_contains_1(m_frames[j])) {
            keyframe = j;
            break;
        }
    }
    if (keyframe < 0) {
        switch_to_previous_file();
        return;
    }
    // Nothing is kept from the last tick, so each reverse frame costs the decoding of all frames
    // since its keyframe.
    show_from_keyframe(keyframe, target);
    emit_position(target);
    m_index = target;
}

void ZTStreamReadAndControl::step_forward()
{
    const int count = int(m_frames.size());
    // Counted from the frame last read and not from m_index, which means different things in the
    // two directions.
    const int n = m_last_read_index + 1;
    if (n >= count) {
        step_cross_forward();
        return;
    }
    int first = -1;
    for (int i = 0; i < count; ++i) {
        if (keyframe_starts_with_1(m_frames[i])) {
            first = i;
            break;
        }
    }
    if (first < 0) {
        step_forward_without_keyframe();
        return;
    }
    // Nothing before the first keyframe can be decoded, so the step lands on it at the earliest.
    // With keyframes at 0, 10 and 20 and frame 11 read last, target is 12: frames 10 and 11 are
    // decoded, 12 is shown and m_index becomes 13.
    const int target = std::max(n, first);
    int keyframe = first;
    for (int j = target; j >= first; --j) {
        if (keyframe_starts_with_1(m_frames[j])) {
            keyframe = j;
            break;
        }
    }
    show_from_keyframe(keyframe, target);
    emit_position(target);
    m_index = target + 1;
}

void ZTStreamReadAndControl::step_backward()
{
    const int count = int(m_frames.size());
    // The last index may stem from a longer list, so it is limited to the present one. The caller
    // has made sure that the list is not empty.
    const int shown = std::max(0, std::min(count - 1, m_last_read_index));
    m_index = shown;
    if (shown == 0) {
        step_cross_backward(BackCross::FirstFrame);
        return;
    }
    step_back_to(shown - 1);
}

// With keyframes at 0 and 10 and target 12, frames 10 and 11 are decoded and 12 is shown. m_index
// is set to the frame itself, as reverse play expects; if no keyframe lies at or before target,
// the step crosses into another file.
void ZTStreamReadAndControl::step_back_to(int target)
{
    int keyframe = -1;
    for (int j = target; j >= 0; --j) {
        if (keyframe_starts_with_1(m_frames[j])) {
            keyframe = j;
            break;
        }
    }
    if (keyframe < 0) {
        step_cross_backward(BackCross::NoKeyframe);
        return;
    }
    show_from_keyframe(keyframe, target);
    emit_position(target);
    m_index = target;
}

// Takes the busy flag itself, so it must be called after the frame slot has returned; from inside
// one it would do nothing.
void ZTStreamReadAndControl::show_last_frame_after_switch()
{
    if (m_busy)
        return;
    BusyGuard guard(m_busy);
    if (m_frames.isEmpty()) {
        debug_log("[INFO] ZTStream read & control :: prev :: no frame");
        return;
    }
    step_back_to(int(m_frames.size()) - 1);
}

// ---- seeking -------------------------------------------------------------------------------

void ZTStreamReadAndControl::set_read_timestamp(QString timestamp)
{
    debug_log(log_prefix() + QStringLiteral("set read timestamp :: timestamp ") + timestamp);
    m_wait_keyframe = true;
    const QDateTime wanted = QDateTime::fromString(timestamp, QStringLiteral("yyyyMMddHHmmss"));
    // Takes the first keyframe at or after the wanted time, so playback can start a little later
    // than asked. If there is none, the position stays where it was.
    for (int i = 0; i < m_frames.size(); ++i) {
        // An unparsable time is at or after every frame.
        const bool atOrAfter =
            !wanted.isValid() || parse_seek_time(m_frames[i].get_timestamp()) >= wanted;
        if (atOrAfter && keyframe_contains_1(m_frames[i])) {
            set_index(i);
            return;
        }
    }
}

// The index is stored even when it is out of range; the next forward tick turns a negative one
// into 0 and takes one past the end as the end of the file.
void ZTStreamReadAndControl::set_index(int index)
{
    m_index = index;
    m_wait_keyframe = true;
    debug_log(log_prefix() + QStringLiteral("set index :: ") + QString::number(index));
    if (index < 0 || index >= m_frames.size())
        return;
    // Only a keyframe can be shown at once. m_index is not moved past it, so forward play begins
    // with this same frame and finds the keyframe it waits for.
    if (keyframe_contains_1(m_frames[index]))
        read_frame(false, index, m_stream_id);
    // Only the time is sent, not slidervalue as in emit_position.
    emit setTime(frame_time(m_frames[index].get_timestamp()));
}
