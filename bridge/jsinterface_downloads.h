#pragma once

#include "downloads/exportwithoptionsdialog.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Helpers of the page's download and export messages.

// RFC 3986 percent-encoding of the text's UTF-8 bytes: every byte but letters, digits, "-",
// ".", "_" and "~" becomes "%" and two upper-case hex digits.
QString percent_encode(const QString &text);

// A page value as request text: strings as they are, booleans "1"/"0", numbers in the shortest
// general form (15 significant digits), arrays and objects as compact JSON, null empty.
QString json_value_to_text(const QJsonValue &value);

// The camera ids of message[key]: an array of numbers (a fractional one reads 0) or numeric
// texts, or one text of ids separated by ","; anything else gives an empty array.
QJsonArray read_camera_id_list(const QJsonObject &message, const QString &key);

// The raw-recording selection of a message: the time window and the camera selector, as the
// list request carries them. Empty texts where the message lacks them.
struct RawVideoSelection
{
    bool multi_day = false;
    QString date;  // same-day window: "yyyyMMdd"
    QString start; // "HHmmss" (same day) or "yyyyMMddHHmmss" (multi-day)
    QString end;
    QString selector; // "camlist=1,2", "camid=3" or empty
};
RawVideoSelection read_raw_video_selection(const QJsonObject &message);

// The list request's query after "&ztctrl=ztdownload&data_type=ztrawvideo&": selector, window,
// the two flags and the encoded extra parameters.
QString raw_video_query(const RawVideoSelection &selection, int is_alarms_export,
                        int is_only_video_activity, const QJsonObject &extra_params);

// The home folder's "Downloads/", else "Téléchargements/", else the home folder, with a
// trailing "/".
QString default_download_folder();

// A URL for the log: its "token" query item left out.
QString url_without_token(const QString &url);

// What the operator chose in the export options: the folder, the viewer flag (a package or a
// plain option was chosen) and the chosen packages by file name, with their known digests.
struct DownloadOptions
{
    QString folder;
    bool viewer = false;
    QHash<QString, QString> packages;       // file name -> URL text
    QHash<QString, QString> package_sha256; // file name -> digest
};
DownloadOptions download_options_of(const ExportWithOptionsDialog::ExportChoice &choice);

// The viewer packages a device offers (".zip" and ".dmg" packages of its application endpoint),
// for the export options dialog. Runs on a pool thread: it is given the device's base URL,
// read in the GUI thread, and makes its own lookup there.
QList<ExportWithOptionsDialog::SelectedDownload>
load_player_packages(const QString &device_base_url);
