/*
 * Carries the description of a frame between the code that lists frames and the code that reads
 * them. Setters store what they are given without checks, and no field is derived from another, so
 * whoever fills an entry must keep its values consistent.
 */
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One seek entry of a recording: where one compressed frame lies in its data file and what it is.
// A plain value; lists of it travel by value between threads.
class ZTFrame
{
public:
    QString get_timestamp() const { return m_timestamp; }
    void set_timestamp(const QString &value) { m_timestamp = value; }
    QString get_stream_id() const { return m_stream_id; }
    void set_stream_id(const QString &value) { m_stream_id = value; }
    QString get_content_type() const { return m_content_type; }
    void set_content_type(const QString &value) { m_content_type = value; }
    // Text, and independent of the numeric length: setting one leaves the other as it was.
    QString get_frame_size() const { return m_frame_size; }
    void set_frame_size(const QString &value) { m_frame_size = value; }
    // Held as text rather than a bool, so callers have to compare its content.
    QString get_keyframe() const { return m_keyframe; }
    void set_keyframe(const QString &value) { m_keyframe = value; }
    QString get_file_path() const { return m_file_path; }
    void set_file_path(const QString &value) { m_file_path = value; }
    QString get_camera_name() const { return m_camera_name; }
    void set_camera_name(const QString &value) { m_camera_name = value; }
    QString get_kind() const { return m_kind; }
    void set_kind(const QString &value) { m_kind = value; }
    qint32 get_in_range() const { return m_in_range; }
    void set_in_range(qint32 value) { m_in_range = value; }
    qint32 get_length() const { return m_length; }
    void set_length(qint32 value) { m_length = value; }
    // Offset and length are signed 32-bit values, so neither can exceed 2147483647.
    qint32 get_offset() const { return m_offset; }
    void set_offset(qint32 value) { m_offset = value; }

private:
    QString m_timestamp;
    QString m_stream_id;
    QString m_content_type;
    QString m_frame_size;
    QString m_keyframe;
    QString m_file_path;
    QString m_camera_name;
    QString m_kind;
    qint32 m_in_range = 0;
    qint32 m_length = 0;
    qint32 m_offset = 0;
};

// Lets a QVariant hold an entry.
Q_DECLARE_METATYPE(ZTFrame)
