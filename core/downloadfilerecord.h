#pragma once

#include <QList>
#include <QString>

// One file of a device download: what to fetch, where it goes on disk and how to check it.
// Filled by the archive reply readers and the download subsystem; read by the hash log writer.
class DownloadFileRecord
{
public:
    DownloadFileRecord() = default;

    QString file_name() const { return m_file_name; }
    QString file_size() const { return m_file_size; }
    QString file_url() const { return m_file_url; }
    QString register_path() const { return m_register_path; }
    QString archive_path() const { return m_archive_path; }
    QString sha256() const { return m_sha256; }
    QString date_folder() const { return m_date_folder; }
    QString time_folder() const { return m_time_folder; }

    void set_file_name(const QString &value) { m_file_name = value; }
    void set_file_size(const QString &value) { m_file_size = value; }
    void set_file_url(const QString &value) { m_file_url = value; }
    void set_register_path(const QString &value) { m_register_path = value; }
    void set_archive_path(const QString &value) { m_archive_path = value; }
    void set_sha256(const QString &value) { m_sha256 = value; }
    void set_date_folder(const QString &value) { m_date_folder = value; }
    void set_time_folder(const QString &value) { m_time_folder = value; }

    friend bool operator==(const DownloadFileRecord &, const DownloadFileRecord &) = default;

private:
    QString m_file_name;     // the device's "file_id"
    QString m_file_size;     // decimal text
    QString m_file_url;      // full download URL
    QString m_register_path; // absolute local path of the target file
    QString m_archive_path;  // folder of the whole download
    QString m_sha256;        // expected digest, hex text
    QString m_date_folder;   // "yyyy-MM-dd"
    QString m_time_folder;   // "HHmmss"
};
