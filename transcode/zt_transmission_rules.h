#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

// The rules the transcode and transmit queues apply to names, paths and the log, kept apart from
// the page so that each can be checked on its own. GUI thread (they read the transmission log).

// Kinds by file name (the text after the last "/"), any letter case: a picture's name ends in
// ".jpg", ".jpeg", ".tiff", ".tif" or ".png"; a thumbnail's name contains "thumb".
bool is_picture_file_name(const QString &path);
bool is_thumbnail_file_name(const QString &path);

struct TransmissionServer
{
    QString server;
    QString port;
    QString code;
    bool is_complete() const { return !server.isEmpty() && !port.isEmpty() && !code.isEmpty(); }
};

// Splits a per-server folder name "server_port_code" (the port all digits); false otherwise.
bool parse_server_folder_name(const QString &name, TransmissionServer *result);

// Server, port and code for a file queued for upload: the origin's log entry first, then the name
// of the folder holding the file, then the form. Incomplete (with *why) when nothing complete
// passes the folder-name checks.
TransmissionServer queued_file_server(const QString &origin, const QString &path,
                                      const TransmissionServer &form, QString *why = nullptr);

// The box of an image profile text: "MEDIUM (1280x960)" gives 1280x960; a text without "(...)"
// gives -1x-1 (the picture's own size); a part that is not a number gives 0.
QSize picture_profile_size(const QString &profile);

// Where a converted picture goes in folder: the source's base name + "_" + W + "x" + H, then
// "-2", "-3", ... when that name is taken, + ".jpeg".
QString converted_jpeg_path(const QString &folder, const QString &source_path, const QSize &size);

// The date a queued picture is sent with, "yyyyMMddHHmmss": from a "<camera>_yyyyMMdd_HHmmss"
// name, else the given date when not empty, else the file's modification time.
QString picture_queue_date(const QString &path, const QString &given);

// Day mode of a period row: the indexes of the entries of a day's file list that belong to the
// camera and the period first..last ("yyyyMMddHHmmss"), an entry starting before the period
// being taken when the next recording of the list starts at or after the period's start.
QList<int> day_mode_selection(const QStringList &paths, const QString &camera_id,
                              const QString &first_timestamp, const QString &last_timestamp);

// One piece of work the transmission log still holds.
struct ResumeStep
{
    enum Kind { Transcode, TransmitRecording, TransmitPicture };
    Kind kind = Transcode;
    QString origin;
    QString path; // a recording's base path (no ".ztvideo"), a picture's path, or the source
    TransmissionServer server;
    QString datetime;
};

// Reads the log and returns what to resume, in log order. An entry that names a living page
// other than holder is that page's work and is left alone; the others become holder's. A source
// still marked as transcoding loses its listed outputs first: those inside the transmission
// folder are deleted, anything else is only taken off the list; its accepted minutes stay. When
// no other page lives, the unlisted pairs a killed run left in its per-server folder go too. An
// entry whose server, port or code fail the folder-name checks is logged and left in the log.
// A transcoded pair lying in the per-server folder of another recorder or code than the entry's
// (an earlier press) is resumed to that recorder, never deleted. With hand_over, only the work
// of pages that have gone is taken (a later check while holder's page lives).
QList<ResumeStep> plan_resume(const QString &holder = QString(), bool hand_over = false);

// The minute "yyyyMMddHHmm" a transcoded pair's base path ("1_yyyyMMdd_HHmm00", maybe "-N")
// stands for, or an empty text.
QString transcoded_pair_minute(const QString &base_path);
