#pragma once

#include <QHash>
#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;
class QTimer;

// Where transcoded pairs wait for their upload: ~/.Kestrova/ZTTRANSMISSION_FILES (no trailing
// "/"). Created with mode 0700 by make_transmission_folder.
QString transmission_folder();
bool make_transmission_folder();

// The per-server folder name "server_port_code", or an empty text when any part is not one plain
// path component or the port is not 1..65535. *why (optional) gets the reason for the log.
QString server_folder_name(const QString &server, const QString &port, const QString &code,
                           QString *why = nullptr);
// The per-server folder path (no trailing "/") created under the transmission folder, or an
// empty text when the name is refused or the folder cannot be made.
QString make_server_folder(const QString &server, const QString &port, const QString &code);

// All characters of a transmission code but the last two as asterisks.
QString mask_transmission_code(const QString &code);
// A text about to be logged with the code of every per-server folder name in it masked.
QString mask_transmission_text(const QString &text);

// True when path (existing, or a new file in an existing folder) lies inside the transmission
// folder, compared on canonical paths by whole components; the folder itself is not inside.
bool is_inside_transmission_folder(const QString &path);

// The transmission log ".transmission_log.json" of the transmission folder and the per-server
// text logs. Everything is static; JSON operations run on the GUI thread only.
// The lock a page holds in the transmission folder while its work runs ("<holder>" names it in
// the log entries it queued); a lock left by a killed program is stale.
QString holder_lock_path(const QString &holder);
// True when a living page (of any process) holds the lock of holder. GUI thread.
bool is_holder_alive(const QString &holder);
// True when a living page other than holder holds a lock. GUI thread.
bool is_other_holder_alive(const QString &holder);

// The pages' locks of this process. A lock is refreshed (its file's modification time) every
// kRefreshMs while held, so that a lock written under another host name (a home shared between
// machines, a container), whose process cannot be looked at from here, is stale once it has not
// been refreshed for kForeignStaleMs. When a lock is let go (its page and every thread it queued
// have ended), released is emitted, queued, so that the pages still open take up its work.
// GUI thread.
class ZT_Holder_locks : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 60 * 1000;
    static constexpr qint64 kForeignStaleMs = 10 * 60 * 1000;

    static ZT_Holder_locks *instance();
    // A new lock under a new holder name (*holder), or null when none can be taken.
    static std::shared_ptr<QLockFile> take(QString *holder);
    // Tests only: a shorter refresh period.
    static void set_refresh_ms(int ms);

signals:
    void released(const QString &holder);

private:
    explicit ZT_Holder_locks(QObject *parent);
    void refresh();
    void forget(const QString &holder);

    QHash<QString, QString> m_paths; // holder -> lock path, of the locks held
    QTimer *m_timer = nullptr;
};

class ZT_Transcode_log : public QObject
{
    Q_OBJECT

public:
    static QString json_path();
    static QJsonDocument read_json();
    static void save_json(const QJsonDocument &document);
    static void json_add_video_file(const QString &source, const QString &output,
                                    const QString &server, const QString &port, const QString &key,
                                    const QString &datetime, const QString &holder = QString());
    static void json_remove_video_file(const QString &source, const QString &output);
    static void json_remove_video_file_from_all(const QString &output);
    static void json_set_video_transcoding(const QString &source, bool value);
    static QHash<QString, QString> transmission_parameters(const QString &source);
    static bool is_transcoding(const QString &source);
    static QStringList sources();
    static QStringList waiting_list(const QString &source);
    // The page that queued the entry's work, or empty (an older log).
    static QString holder(const QString &source);
    static void json_set_holder(const QString &source, const QString &holder);
    // The minutes ("yyyyMMddHHmm") of the source that one recorder, under one code, answered
    // "OK" to; recorder is its per-server folder name ("server_port_code"), empty for the
    // entry's own server, port and key. One is kept only while the entry lists output, the
    // file it was sent from.
    static void json_add_accepted_minute(const QString &source, const QString &output,
                                         const QString &minute,
                                         const QString &recorder = QString());
    static QStringList accepted_minutes(const QString &source, const QString &recorder = QString());
    // Every output listed by any entry.
    static QStringList all_listed_outputs();
    // Any thread.
    static void append_transmission_text_log(const QString &folder, const QString &text);

private:
    // False when a log exists but cannot be read or parsed: it is moved aside first, so that no
    // change replaces it with a smaller file.
    static bool load(QJsonObject *object);
};
