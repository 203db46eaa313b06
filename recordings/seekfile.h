#pragma once

// The rules every reader of recordings shares: which files form a pair, how one seek file becomes
// a list of ZTFrame records, which codec word a content type names, which frames belong to a
// requested stream.

#include "recordings/ztframe.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

// The date and time form of the first field of a seek line.
inline constexpr const char *kSeekTimeFormat = "yyyyMMddHHmmsszzz";

// A seek line's time ("yyyyMMddHHmmsszzz", local time); invalid unless it is 17 digits of a real
// date and time. Much cheaper than QDateTime::fromString, which readers call per frame.
QDateTime parse_seek_time(const QString &text);

struct RecordingPair
{
    QString seek_path; // empty: the path names no recording file
    QString data_path;
    QString kind; // "video" or "audio"
    bool isValid() const { return !seek_path.isEmpty(); }
};

// Classifies a path by its file name's suffix and finds the other file of its pair by replacing
// that suffix only (folder names may hold the same words).
RecordingPair recording_pair_for(const QString &path);

// The text before the first "_" of the file name (the whole name without one).
QString recording_camera_id(const QString &seekPath);

// The decoder word of a seek line's content type, whatever its letter case: "264" gives
// "libx264", "mpeg4" gives "mpeg4", "265" gives "hevc", "aac" gives "aac", a jpeg type gives
// "mjpeg"; any other type keeps its own word (after "frame/"), which no decoder opens.
QString codec_word_for_content_type(const QString &contentType);

// A stream id without its kind word ("video1" and "audio1" give "1").
QString bare_stream_id(const QString &id);

// Whether a frame of the stream frameStreamId belongs to the requested stream: the ids without
// their kind words are equal, or nothing was requested. Stream 11 is not stream 1.
bool stream_matches(const QString &frameStreamId, const QString &requested);

// Whether a frame is a key frame: its keyframe text starts with "1" / holds a "1".
bool keyframe_starts_with_1(const ZTFrame &frame);
bool keyframe_contains_1(const ZTFrame &frame);

struct SeekReading
{
    bool opened = false;
    QString seek_path;
    QString kind;
    QList<ZTFrame> frames;
    QStringList streams_seen; // ids without the kind word, in order of first appearance
};

struct SeekReadRequest
{
    QString path;                                      // from the reader's input list
    const QHash<int, QString> *camera_names = nullptr; // may be null
    QString start;                                     // "HHmmss", empty: no range
    QString end;                                       // "HHmmss", empty: no range
    bool *latch = nullptr;                             // in-range latch carried between files
    const std::atomic<bool> *stop = nullptr;           // no line is read once it is set
};

// Reads one seek file line by line (512-byte lines): frames with offsets, camera names and the
// in-range flag of the requested time range. Lines without a valid time, with a negative length
// or whose extent leaves the 32-bit range are skipped; the last two are logged once per file.
SeekReading read_seek_entries(const SeekReadRequest &request);

// The in-range rule for one frame time (HHmmss text T) with the latch.
qint32 in_range_for(const QString &timeOfDay, const QString &start, const QString &end,
                    bool *latch);

// Checks a frame length against the running offset: false for a negative length or an extent
// past the 32-bit range.
bool seek_length_fits(qint64 length, qint64 offset);
