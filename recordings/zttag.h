/*
 * Holds a tag's texts exactly as they were set, next to two integers for its marker on screen.
 * Being a QObject it cannot be copied, so it is passed by pointer and whoever changes it changes
 * it for all holders. Setters emit no signal, so a view has to be repainted by other means after a
 * change.
 */
#pragma once

#include <QObject>
#include <QString>

// One operator tag of a recording, as read from its tag file; the timelines keep the geometry
// of its marker in it while they paint.
class ZTTag : public QObject
{
    Q_OBJECT

public:
    // Created without a parent, so no object tree deletes it; its owner must delete it or give it
    // a parent.
    ZTTag() : QObject(nullptr) {}

    QString get_tag_id() const { return m_tag_id; }
    void set_tag_id(const QString &value) { m_tag_id = value; }
    QString get_tag_datetime() const { return m_tag_datetime; }
    void set_tag_datetime(const QString &value) { m_tag_datetime = value; }
    // ZTFile::read_tag_file fills this from a JSON number, with "-1" for a missing one.
    QString get_tag_cam_id() const { return m_tag_cam_id; }
    void set_tag_cam_id(const QString &value) { m_tag_cam_id = value; }
    QString get_tag_user_id() const { return m_tag_user_id; }
    void set_tag_user_id(const QString &value) { m_tag_user_id = value; }
    QString get_tag_name() const { return m_tag_name; }
    void set_tag_name(const QString &value) { m_tag_name = value; }
    QString get_tag_created_at() const { return m_tag_created_at; }
    void set_tag_created_at(const QString &value) { m_tag_created_at = value; }
    QString get_tag_description() const { return m_tag_description; }
    void set_tag_description(const QString &value) { m_tag_description = value; }
    QString get_file_encoded_at() const { return m_file_encoded_at; }
    void set_file_encoded_at(const QString &value) { m_file_encoded_at = value; }
    qint32 get_marker_x() const { return m_marker_x; }
    void set_marker_x(qint32 value) { m_marker_x = value; }
    qint32 get_marker_width() const { return m_marker_width; }
    void set_marker_width(qint32 value) { m_marker_width = value; }

private:
    QString m_tag_id;
    QString m_tag_datetime;
    QString m_tag_cam_id;
    QString m_tag_user_id;
    QString m_tag_name;
    QString m_tag_created_at;
    QString m_tag_description;
    QString m_file_encoded_at;
    // Not part of the tag file: both stay 0 until set.
    qint32 m_marker_x = 0;
    qint32 m_marker_width = 0;
};
