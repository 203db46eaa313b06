/*
 * Turns a seek file, the text index of a recording, into ZTFrame records that say where each
 * frame's bytes lie in the data file. read_seek_entries drives the work: it pairs the path, splits
 * each line at colons, checks time and length, and sums the lengths into offsets, as the lines
 * hold none. The other functions are small rules without state of their own; the in-range latch
 * lives in a bool the caller owns. Records of other streams or outside the range are returned too,
 * so callers filter them.
 */
#include "recordings/seekfile.h"

#include "core/debug_log.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <limits>

namespace {

struct Suffix
{
    const char *own;
    const char *other;
    bool own_is_seek;
    const char *kind;
};

// Longest first: ".ztaudioseek" also ends in "seek".
constexpr Suffix kSuffixes[] = {
    {".ztaudioseek", ".ztaudio", true, "audio"},
    {".ztvideo", ".ztseek", false, "video"},
    {".ztseek", ".ztvideo", true, "video"},
    {".ztaudio", ".ztaudioseek", false, "audio"},
};

constexpr int kLineBufferBytes = 512;

} // namespace

// "20240131235959123" becomes 31 January 2024, 23:59:59.123. A 30 February passes the digit test
// and is refused by isValid().
QDateTime parse_seek_time(const QString &text)
{
    constexpr int kDigits = 17;
    if (text.size() != kDigits)
        return QDateTime();
    int value[kDigits];
    for (int i = 0; i < kDigits; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return QDateTime();
        value[i] = int(c - u'0');
    }
    const auto number = [&value](int from, int count) {
        int n = 0;
        for (int i = from; i < from + count; ++i)
            n = n * 10 + value[i];
        return n;
    };
    const QDate date(number(0, 4), number(4, 2), number(6, 2));
    const QTime time(number(8, 2), number(10, 2), number(12, 2), number(14, 3));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time);
}

// The match is case-sensitive and cuts only the end of the path: "/ztvideo/7_a.ztvideo" pairs with
// "/ztvideo/7_a.ztseek". Whether either file exists is not checked.
RecordingPair recording_pair_for(const QString &path)
{
    RecordingPair pair;
    const QString name = QFileInfo(path).fileName();
    for (const Suffix &suffix : kSuffixes) {
        const QString own = QLatin1String(suffix.own);
        if (!name.endsWith(own))
            continue;
        const QString other = path.left(path.size() - own.size()) + QLatin1String(suffix.other);
        pair.seek_path = suffix.own_is_seek ? path : other;
        pair.data_path = suffix.own_is_seek ? other : path;
        pair.kind = QLatin1String(suffix.kind);
        return pair;
    }
    return pair;
}

QString recording_camera_id(const QString &seekPath)
{
    const QString name = QFileInfo(seekPath).fileName();
    const int underscore = name.indexOf(QLatin1Char('_'));
    return underscore < 0 ? name : name.left(underscore);
}

// The first test that hits wins, so their order matters for a type holding two of the words.
// "frame/H264" gives "libx264" and "frame/PCM" gives "pcm".
QString codec_word_for_content_type(const QString &contentType)
{
    const QString type = contentType.toLower();
    if (type.contains(QLatin1String("264")))
        return QStringLiteral("libx264");
    if (type.contains(QLatin1String("mpeg4")))
        return QStringLiteral("mpeg4");
    if (type.contains(QLatin1String("265")))
        return QStringLiteral("hevc");
    if (type.contains(QLatin1String("aac")))
        return QStringLiteral("aac");
    if (type.contains(QLatin1String("jpeg")))
        return QStringLiteral("mjpeg");
    const int slash = type.indexOf(QLatin1Char('/'));
    return slash < 0 ? type : type.mid(slash + 1);
}

QString bare_stream_id(const QString &id)
{
    QString bare = id;
    bare.remove(QStringLiteral("video"));
    bare.remove(QStringLiteral("audio"));
    return bare;
}

bool stream_matches(const QString &frameStreamId, const QString &requested)
{
    return requested.isEmpty() || bare_stream_id(frameStreamId) == bare_stream_id(requested);
}

bool keyframe_starts_with_1(const ZTFrame &frame)
{
    return frame.get_keyframe().startsWith(QLatin1Char('1'));
}

bool keyframe_contains_1(const ZTFrame &frame)
{
    return frame.get_keyframe().contains(QLatin1Char('1'));
}

// The limit is 2147483647, so an offset of 2147483000 leaves room for 647 bytes. A length of zero
// passes. The casts to qint32 in read_seek_entries rely on this check.
bool seek_length_fits(qint64 length, qint64 offset)
{
    // Written so that no sum can overflow: the extent must end within the 32-bit offsets.
    constexpr qint64 kMax = std::numeric_limits<qint32>::max();
    return length >= 0 && offset >= 0 && offset <= kMax && length <= kMax - offset;
}

// Compares six-digit texts, which sort like the times they name. With the range "100000" to
// "110000", a frame at "100000" opens the latch and gives 1. While it is open each frame gives 1,
// even the one that closes it: "110000" still counts, and "110001" after it gives 0. Without a
// latch each frame is judged alone, so "110000" gives 0.
qint32 in_range_for(const QString &timeOfDay, const QString &start, const QString &end, bool *latch)
{
    if (start.isEmpty() || end.isEmpty())
        return 1;
    bool unused = false;
    bool &open = latch ? *latch : unused;
    if (open) {
        open = timeOfDay < end;
        return 1;
    }
    if (timeOfDay < start || !(timeOfDay < end))
        return 0;
    open = true;
    return 1;
}

SeekReading read_seek_entries(const SeekReadRequest &request)
{
    SeekReading reading;
    const RecordingPair pair = recording_pair_for(request.path);
    reading.seek_path = pair.seek_path;
    reading.kind = pair.kind;
    if (!pair.isValid())
        return reading;
    QFile file(pair.seek_path);
    if (!file.open(QIODevice::ReadOnly))
        return reading;
    reading.opened = true;

    const QString cameraId = recording_camera_id(pair.seek_path);
    QString cameraName;
    if (!cameraId.isEmpty()) {
        if (request.camera_names && !request.camera_names->isEmpty())
            cameraName = request.camera_names->value(cameraId.toInt());
        if (cameraName.isEmpty())
            cameraName = QStringLiteral("CAMERA ") + cameraId;
    }
    const bool video = pair.kind == QLatin1String("video");
    const QString kindWord = pair.kind;
    bool lengthLogged = false;
    qint64 offset = 0;
    char buffer[kLineBufferBytes];

    while (!file.atEnd()) {
        if (request.stop && request.stop->load())
            break;
        // At most 511 bytes come per call, as readLine keeps one for the terminator. The rest of a
        // longer line arrives as a line of its own and is dropped unless it starts with a valid
        // time.
        const qint64 got = file.readLine(buffer, sizeof(buffer));
        if (got <= 0)
            break;
        const QStringList fields = QString::fromUtf8(buffer, int(got)).split(QLatin1Char(':'));
        const QString stamp = fields.value(0);
        if (stamp.isEmpty())
            continue;
        const QDateTime when = parse_seek_time(stamp);
        if (!when.isValid())
            continue;

        ZTFrame frame;
        frame.set_timestamp(stamp);
        frame.set_kind(kindWord);
        frame.set_file_path(request.path);
        frame.set_camera_name(cameraName);
        qint64 length = 0;
        // Video lines hold frame size and keyframe text before the length; audio lines have the
        // length right after the content type.
        const int lengthField = video ? 5 : 3;
        if (fields.size() > 1)
            frame.set_stream_id(QString(fields[1]).remove(kindWord));
        if (fields.size() > 2)
            frame.set_content_type(fields[2]);
        if (video && fields.size() > 3)
            frame.set_frame_size(fields[3]);
        if (video && fields.size() > 4)
            frame.set_keyframe(fields[4]);
        if (fields.size() > lengthField)
            length = fields[lengthField].trimmed().toLongLong();
        if (!seek_length_fits(length, offset)) {
            if (!lengthLogged)
                debug_log(QStringLiteral("[WARN] ZTFrame :: seek file :: frame length out of "
                                         "range, line skipped :: ") +
                          pair.seek_path);
            lengthLogged = true;
            continue;
        }
        frame.set_length(qint32(length));
        frame.set_offset(qint32(offset));
        // Must run for each accepted line, whatever its stream or range, because the frames lie
        // back to back in the data file: lengths 1000, 200 and 300 give offsets 0, 1000 and 1200.
        offset += length;
        if (!frame.get_stream_id().isEmpty() &&
            !reading.streams_seen.contains(frame.get_stream_id()))
            reading.streams_seen.append(frame.get_stream_id());
        frame.set_in_range(in_range_for(when.toString(QStringLiteral("HHmmss")), request.start,
                                        request.end, request.latch));
        reading.frames.append(frame);
    }
    return reading;
}
