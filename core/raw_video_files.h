#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// A recorder's day list and file list, as its replies give them.
class Raw_video_files
{
public:
    Raw_video_files() = default;

    void set_status(const QString &status) { m_status = status; }
    void set_system_id(const QString &system_id) { m_system_id = system_id; }
    // A day entered again replaces its earlier size.
    void add_day(const QString &day, const QString &size) { m_days.insert(day, size); }
    void add_file(const QString &name) { m_files.append(name); }

    QString status() const { return m_status; }
    QString system_id() const { return m_system_id; }
    // Day -> size text, in day order.
    QMap<QString, QString> days() const { return m_days; }
    QStringList files() const { return m_files; }

private:
    QString m_status;
    QString m_system_id;
    QMap<QString, QString> m_days;
    QStringList m_files;
};
