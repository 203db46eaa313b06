#pragma once

#include "core/camerarecord.h"
#include "core/downloadfilerecord.h"
#include "core/videopluginsettings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class Raw_video_files;
class Shape;
class UserWorkspace;

// The one place where the program turns JSON into its records and its records into JSON: page
// messages, camera lists and shapes, workspaces, archive and recorder replies, and the
// per-folder "hash.json" log.
//
// Reading is lenient: a missing key, a null or a value of another JSON type gives the reader's
// default, with no error and no log line; keys and fixed words are compared case-sensitively;
// arrays keep their order. Output is compact JSON.
//
// Apart from the object of the constructor from text, no operation keeps state: instances are
// short-lived and never shared. Objects an operation makes with new belong to the caller.
class JSONparser : public QObject
{
    Q_OBJECT

public:
    explicit JSONparser(QObject *parent = nullptr);
    // Keeps the top-level object of the text; invalid JSON or an array leaves it empty.
    explicit JSONparser(const QString &text);
    ~JSONparser() override;

    // Generic readers.
    QString get_value(const QString &key) const;
    QString get_value(QJsonObject object, const QString &key) const;
    // The top-level object of the text (empty when not JSON or not an object); error, when
    // given, gets Qt's parse result.
    QJsonObject parse_object(const QString &text, QJsonParseError *error = nullptr) const;
    // The top-level array of an encrypted JSON file; empty when missing, unreadable or not an
    // array.
    QJsonArray get_json_array(const QString &path) const;

    // Page messages.
    QString get_mesg_type(QJsonObject message) const;
    // A speed ratio: a number gives its value, a string its value when the whole text
    // converts; anything else, a missing key included, gives 1.0.
    static double speed_ratio(const QJsonValue &value);
    // The tile values of a "video_overlay_load" message; none for any other message.
    std::optional<VideoPluginSettings> parse_video_overlay_load(QJsonObject message,
                                                                const QString &session_id) const;
    int get_video_overlay_id(QJsonObject message) const;
    QString get_snapshot_upload_uri(QJsonObject message) const;
    QString get_snapshot_type(QJsonObject message) const;
    int get_snapshot_video_id(QJsonObject message) const;

    // Device camera list and a tile's shape document.
    QList<CameraRecord> parse_cameras(QJsonObject reply) const;
    // Shapes mapped from thousandths onto the picture rectangle; the caller owns them.
    QList<Shape *> parse_shapes(const QString &text, int left, int top, int width,
                                int height) const;

    // Workspace document.
    QString build_user_workspace(const UserWorkspace *workspace) const;
    // The saved workspace of this computer, owned by the caller, or null.
    UserWorkspace *parse_user_workspace(const QString &text) const;

    // Archive and recorder replies.
    QString get_download_datasize(QJsonObject reply) const;
    QString get_download_nbfiles(QJsonObject reply) const;
    QList<DownloadFileRecord> parse_download_files(QJsonObject reply) const;
    QList<DownloadFileRecord> parse_download_tar_files(QJsonObject reply) const;
    Raw_video_files *parse_status(QJsonObject reply, Raw_video_files *holder) const;
    Raw_video_files *parse_files(QJsonObject reply, Raw_video_files *holder) const;

    // Adds the file to its day folder's "hash.json", replacing an entry of the same absolute
    // path. Serialised with every other writer of that log by a lock file; waits up to 10 s.
    bool log_file_hash(DownloadFileRecord record) const;
    // The same for many files at once: each log they go to is read and written once, under
    // its lock, with the entries in the given order (a path given twice keeps its last one).
    // True when every log was written.
    bool log_file_hashes(const QList<DownloadFileRecord> &records) const;

private:
    QJsonObject object;
};
