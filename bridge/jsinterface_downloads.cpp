/*
 * Turns a page's download and export messages into DownloadManager calls, once the operator has
 * chosen where the result goes. Raw video and archive messages first pass through
 * ask_download_options, and their start_ methods then check the message, build the device URL and
 * hand over the job. The direct download and the video export check the message first and open a
 * file dialog after that. The dialogs don't block: each handler returns at once, and the rest runs
 * in a callback that holds its own copies of the message's values. The free functions parse
 * messages and build query texts without touching the bridge.
 */
#include "bridge/jsinterface_downloads.h"

#include "bridge/jsinterface.h"
#include "bridge/videoformat.h"
#include "core/buildsettings.h"
#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/jsonparser.h"
#include "core/masking.h"
#include "downloads/download_names.h"
#include "downloads/downloadmanager.h"
#include "downloads/packagelookup.h"
#include "shell/webview.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTime>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

namespace {

// A page's text for the log: no secret and no control character that could forge a line.
QString loggable(const QString &text)
{
    QString out = mask_secrets(text);
    for (QChar &c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    return out;
}

// Device times are plain texts: read without a time zone, so that no daylight-saving gap voids
// them.
QDateTime read_day_time(const QString &text)
{
    // Exactly 14 characters, eight for the day and six for the time: "20240131080000" is read as
    // 31 January 2024, 08:00:00. Any other length, and an impossible day or time such as month 13,
    // gives an invalid QDateTime, which the caller tests with isValid().
    if (text.size() != 14)
        return {};
    const QDate day = QDate::fromString(text.left(8), QStringLiteral("yyyyMMdd"));
    const QTime time = QTime::fromString(text.mid(8), QStringLiteral("HHmmss"));
    if (!day.isValid() || !time.isValid())
        return {};
    return QDateTime(day, time, Qt::UTC);
}

// Writes to value on success alone, so the caller's variable keeps its content when the text isn't
// a number. Spaces around the number are accepted, which lets "1, 2" be split at the comma and
// read part by part.
bool parse_integer(const QString &text, qint64 *value)
{
    bool ok = false;
    const qint64 parsed = text.trimmed().toLongLong(&ok, 10);
    if (ok)
        *value = parsed;
    return ok;
}

// A number sent as a string, such as "3", counts as absent and gives the fallback. So does a
// number that isn't a whole int, such as 2.5, because toInt returns its default for it.
int int_member(const QJsonObject &message, const char *key, int fallback)
{
    const QJsonValue value = message.value(QLatin1String(key));
    return value.isDouble() ? value.toInt(fallback) : fallback;
}

QString string_member(const QJsonObject &message, const char *key)
{
    return message.value(QLatin1String(key)).toString();
}

} // namespace

// Encodes the UTF-8 bytes and leaves just letters, digits and "-._~" as they are: "a&b=c" becomes
// "a%26b%3Dc" and so stays a single query value.
QString percent_encode(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

// Gives the text form that raw_video_query puts into a URL. Booleans become 1 or 0, arrays and
// objects become compact JSON, and null or undefined becomes an empty text, which makes the query
// leave the parameter out.
QString json_value_to_text(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double:
        // Fifteen significant digits keep short decimals as they were written, 0.1 rather than
        // 0.10000000000000001. From 1e15 on the text takes the exponent form, "1e+15".
        return QString::number(value.toDouble(), 'g', 15);
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

// Accepts an array or a comma-separated text and returns the ids in their given order, duplicates
// included. [3, "4", 2.5, "x"] gives 3, 4, 0: a number that isn't whole turns into 0, while a text
// that isn't a number is dropped. "1, 2,,x" gives 1, 2. Any other type gives an empty list.
QJsonArray read_camera_id_list(const QJsonObject &message, const QString &key)
{
    QJsonArray ids;
    const QJsonValue member = message.value(key);
    if (member.isArray()) {
        for (const QJsonValue &element : member.toArray()) {
            if (element.isDouble()) {
                const double number = element.toDouble();
                // Whole numbers that a double holds exactly; anything else counts as 0.
                const bool whole = std::isfinite(number) && std::floor(number) == number &&
                                   std::fabs(number) <= 9007199254740992.0;
                // The range test has to come before the cast, since converting a double outside
                // the range of qint64 is undefined behaviour.
                ids.append(whole ? static_cast<qint64>(number) : qint64(0));
            } else if (element.isString()) {
                qint64 id = 0;
                if (parse_integer(element.toString(), &id))
                    ids.append(id);
            }
        }
    } else if (member.isString()) {
        const QStringList parts = member.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            qint64 id = 0;
            if (parse_integer(part, &id))
                ids.append(id);
        }
    }
    return ids;
}

// Reads the period and the cameras of a raw video message. What can't be read stays an empty text
// and isn't reported here; start_raw_video_download refuses a selection without selector, start or
// end.
RawVideoSelection read_raw_video_selection(const QJsonObject &message)
{
    RawVideoSelection selection;
    selection.date = string_member(message, "date");
    const QString start_text = string_member(message, "datetime_start");
    const QString end_text = string_member(message, "datetime_end");
    if (!start_text.isEmpty() && !end_text.isEmpty()) {
        const QDateTime start = read_day_time(start_text);
        const QDateTime end = read_day_time(end_text);
        if (start.isValid() && end.isValid()) {
            // The days are compared, not the times. From 20240131220000 to 20240201060000 spans
            // two days, so both 14-digit texts are kept whole. From 20240131080000 to
            // 20240131093000 stays within one, so start becomes "080000", end "093000", and the
            // day travels in date. raw_video_query picks its parameters by the same flag.
            if (end.date() > start.date()) {
                selection.multi_day = true;
                selection.start = start_text;
                selection.end = end_text;
            } else {
                selection.start = start.toString(QStringLiteral("HHmmss"));
                selection.end = end.toString(QStringLiteral("HHmmss"));
                // A date the page gave takes precedence; the day of the start time just fills the
                // gap.
                if (selection.date.isEmpty())
                    selection.date = start.toString(QStringLiteral("yyyyMMdd"));
            }
        }
    }
    const QJsonArray cameras = read_camera_id_list(message, QStringLiteral("cameras_list"));
    const int cam_id = int_member(message, "cam_id", -1);
    // The list wins over cam_id. If it is missing, or none of its entries could be read, the
    // single camera is used, with -1 standing for "not given". With neither, the selector stays
    // empty.
    if (!cameras.isEmpty()) {
        QStringList texts;
        for (const QJsonValue &id : cameras)
            texts << QString::number(id.toInteger());
        selection.selector = QStringLiteral("camlist=") + texts.join(QLatin1Char(','));
    } else if (cam_id != -1) {
        selection.selector = QStringLiteral("camid=") + QString::number(cam_id);
    }
    return selection;
}

// Builds the part of the URL that follows the data type. It begins with the selector and has no
// leading "&", so the caller's text must end in one. Cameras 1 and 2 on one morning give
// "camlist=1,2&date=20240131&starttime=080000&endtime=093000", followed by the two flags and the
// extra parameters.
QString raw_video_query(const RawVideoSelection &selection, int is_alarms_export,
                        int is_only_video_activity, const QJsonObject &extra_params)
{
    QString query = selection.selector;
    if (selection.multi_day)
        query += QStringLiteral("&datetimestart=") + selection.start +
                 QStringLiteral("&datetimeend=") + selection.end;
    else
        query += QStringLiteral("&date=") + percent_encode(selection.date) +
                 QStringLiteral("&starttime=") + selection.start + QStringLiteral("&endtime=") +
                 selection.end;
    query += QStringLiteral("&noalarms=") + QString::number(is_alarms_export) +
             QStringLiteral("&onlyonvideoactivity=") + QString::number(is_only_video_activity);
    // The page chooses both names and values here, so both are encoded. A value with an empty text
    // is left out, name included, whereas an empty array is sent, as its text is "[]".
    for (auto it = extra_params.begin(); it != extra_params.end(); ++it) {
        const QString value = percent_encode(json_value_to_text(it.value()));
        if (!value.isEmpty())
            query += QLatin1Char('&') + percent_encode(it.key()) + QLatin1Char('=') + value;
    }
    return query;
}

// The folder comes back with a trailing slash in all three cases, and callers append a file name
// to it directly. The home folder itself is the last resort.
QString default_download_folder()
{
    const QString home = QDir::homePath();
    if (QDir(home + QStringLiteral("/Downloads/")).exists())
        return home + QStringLiteral("/Downloads/");
    if (QDir(home + QStringLiteral("/Téléchargements/")).exists())
        return home + QStringLiteral("/Téléchargements/");
    return home + QStringLiteral("/");
}

// For log lines: the caller keeps the full URL for the download itself. A URL without a token is
// returned exactly as it came, without a round trip through QUrl that could change its spelling.
QString url_without_token(const QString &url)
{
    QUrl parsed(url);
    QUrlQuery query(parsed);
    if (!query.hasQueryItem(QStringLiteral("token")))
        return url;
    query.removeAllQueryItems(QStringLiteral("token"));
    parsed.setQuery(query);
    return parsed.toString();
}

// Turns the dialog's choice into the options the start_ methods take. The URL and the checksum of
// a package go into two maps under the same name, so that one can be matched to the other later.
DownloadOptions download_options_of(const ExportWithOptionsDialog::ExportChoice &choice)
{
    DownloadOptions options;
    options.folder = choice.folder;
    for (const ExportWithOptionsDialog::SelectedDownload &package : choice.downloads) {
        const QString url = package.url.toString();
        debug_log(QStringLiteral("DL: ") + loggable(url_without_token(url)) +
                  QStringLiteral(" name=") + loggable(package.name) + QStringLiteral(" arch=") +
                  loggable(package.arch) + QStringLiteral(" os=") + loggable(package.os) +
                  QStringLiteral(" sha256=") + loggable(package.sha256));
        // The stored URL keeps its token; it was removed just for the log line above.
        options.packages.insert(package.name, url);
        options.package_sha256.insert(package.name, package.sha256);
    }
    // A ticked package counts as much as a plain option.
    options.viewer = !choice.options.isEmpty() || !options.packages.isEmpty();
    return options;
}

QList<ExportWithOptionsDialog::SelectedDownload>
load_player_packages(const QString &device_base_url)
{
    QList<ExportWithOptionsDialog::SelectedDownload> packages;
    const std::unique_ptr<PackageLookup> lookup = make_package_lookup(
        Http_singleton::instance()->get_app_version(), buildsettings::viewer_app_id());
    // No lookup object and a failed listing both end in an empty list, so whoever calls this can't
    // tell a failure from a device that offers no packages.
    if (!lookup)
        return packages;
    QList<PackageAsset> assets;
    const std::optional<QList<QUrl>> urls = lookup->listZtappsAssets(
        device_base_url + QStringLiteral("/cgi-bin/ztapp"), &assets, false);
    if (!urls)
        return packages;
    for (qsizetype i = 0; i < urls->size(); ++i) {
        // URLs and assets are matched by position. The default record covers a list of assets
        // shorter than the list of URLs, so at() never runs past its end.
        const PackageAsset asset = i < assets.size() ? assets.at(i) : PackageAsset{};
        // Keeps the assets whose name contains ".zip" or ".dmg", in lower case as written, and
        // passes over the rest of the listing.
        if (!asset.name.contains(QLatin1String(".zip")) &&
            !asset.name.contains(QLatin1String(".dmg")))
            continue;
        packages.append({urls->at(i), asset.name, asset.arch, asset.sha256, QString()});
    }
    return packages;
}

// ---------------------------------------------------------------------------------------------
// Handlers

// The dialogs live on the heap and end in `finished`, with the bridge as context: a view that
// goes while one is open takes the dialog and the rest of the handler with it.
void JsInterface::ask_download_options(std::function<void(const DownloadOptions &)> then)
{
    if (!m_view)
        return;
    auto *dialog = new ExportWithOptionsDialog(m_view);
    // Read now and copied into the loader, which therefore doesn't touch the bridge when the
    // dialog calls it.
    const QString base = device_base_url();
    dialog->setOptionsLoader([base] { return load_player_packages(base); });
    connect(dialog, &QDialog::finished, this, [dialog, then = std::move(then)](int result) {
        // deleteLater() waits for the event loop, so exportChoice() can still be read below.
        // Calling it before the test frees the dialog after a cancel as well.
        dialog->deleteLater();
        if (result == QDialog::Accepted)
            then(download_options_of(dialog->exportChoice()));
    });
    // open() returns at once; nothing after it may count on a choice having been made.
    dialog->open();
    debug_log("[INFO] JSInterface :: export options dialog open");
}

// Takes over the dialog: it is deleted once it finishes, accepted or not, so callers must not keep
// the pointer. Mode and options have to be set before the call, because the dialog opens here.
void JsInterface::ask_file(QFileDialog *dialog, std::function<void(const QString &)> then)
{
    connect(dialog, &QDialog::finished, this, [dialog, then = std::move(then)](int result) {
        dialog->deleteLater();
        // value(0) gives an empty text when nothing is selected, where an index would fail. An
        // empty path ends the request just as a cancel does.
        const QString path = dialog->selectedFiles().value(0);
        if (result == QDialog::Accepted && !path.isEmpty())
            then(path);
    });
    dialog->open();
    debug_log(QStringLiteral("[INFO] JSInterface :: file dialog open :: ") + dialog->windowTitle());
}

void JsInterface::raw_video_download(const QJsonObject &message)
{
    // The message is copied into the callback, since the reference may no longer be valid when the
    // operator accepts the dialog.
    ask_download_options([this, message](const DownloadOptions &options) {
        start_raw_video_download(message, options);
    });
}

void JsInterface::start_raw_video_download(const QJsonObject &message,
                                           const DownloadOptions &options)
{
    const int is_alarms_export = int_member(message, "is_alarms_export", 0);
    const int is_only_video_activity = int_member(message, "is_only_video_activity", 0);
    const QString destination = string_member(message, "destination_dir");
    const QJsonObject extra = message.value(QLatin1String("extra_params")).toObject();
    const RawVideoSelection selection = read_raw_video_selection(message);

    if (options.folder.isEmpty()) {
        debug_log("[ERROR] JSInterface :: rawvideo download :: directory null or empty");
        return;
    }
    // destination_dir comes from the page, so it is joined to the operator's folder by join_under,
    // and an empty result means it was refused. The same check guards the archive id in
    // start_archive_download.
    const QString target = join_under(options.folder, destination, true);
    if (target.isEmpty()) {
        debug_log(QStringLiteral("[ERROR] JSInterface :: rawvideo download :: destination_dir "
                                 "refused :: ") +
                  loggable(destination));
        return;
    }
    if (!QDir(target).exists())
        QDir().mkdir(target);
    // An empty selector means no camera could be read. An empty start or end means that a time was
    // missing or malformed, as one bad time leaves both empty.
    if (selection.selector.isEmpty() || selection.start.isEmpty() || selection.end.isEmpty()) {
        debug_log("[ERROR] JSInterface :: rawvideo download :: params null or empty");
        return;
    }
    const QString base = device_base_url();
    // The session id is encoded as a query value, and becomes an empty key if there is no view.
    // The fixed text ends in "&" because the selection's query starts without one.
    const QString url = base + QStringLiteral("/cgi-bin/ztapictrl?key=") +
                        percent_encode(m_view ? m_view->session_id() : QString()) +
                        QStringLiteral("&ztctrl=ztdownload&data_type=ztrawvideo&") +
                        raw_video_query(selection, is_alarms_export, is_only_video_activity, extra);
    debug_log("[INFO] JSInterface :: rawvideo download :: download_archive");
    DownloadManager::instance()->download_archive(base, url, QFileInfo(target).absoluteFilePath(),
                                                  false, QString(), options.viewer,
                                                  options.packages, options.package_sha256);
}

void JsInterface::archive_download(const QJsonObject &message)
{
    ask_download_options([this, message](const DownloadOptions &options) {
        start_archive_download(message, options);
    });
}

void JsInterface::start_archive_download(const QJsonObject &message, const DownloadOptions &options)
{
    // The archive id has two uses: as the name of a folder under the operator's choice, checked by
    // join_under, and as a query value, encoded below.
    const QString archive_id = string_member(message, "archive_id");
    if (options.folder.isEmpty()) {
        debug_log("[ERROR] JSInterface :: ztarchive download :: directory null or empty");
        return;
    }
    if (archive_id.isEmpty())
        return;
    const QString target = join_under(options.folder, archive_id);
    if (target.isEmpty()) {
        debug_log(QStringLiteral("[ERROR] JSInterface :: ztarchive download :: archive_id "
                                 "refused :: ") +
                  loggable(archive_id));
        return;
    }
    if (!QDir(target).exists())
        QDir().mkdir(target);
    const QString path = QFileInfo(target).absoluteFilePath();
    debug_log(QStringLiteral("[INFO] JSInterface :: ztarchive download :: dirPath + ") +
              loggable(path));
    const QString base = device_base_url();
    // Page-given values are one query value each: an "&" or "=" of theirs changes no command.
    const QString url = base + QStringLiteral("/cgi-bin/ztapictrl?key=") +
                        percent_encode(m_view ? m_view->session_id() : QString()) +
                        QStringLiteral("&ztctrl=ztdownload&data_type=ztarchive&archive_id=") +
                        percent_encode(archive_id);
    DownloadManager::instance()->download_archive(base, url, path, false, QString(), options.viewer,
                                                  options.packages, options.package_sha256);
}

void JsInterface::ztdata_direct_download(const QJsonObject &message)
{
    const QString folder = default_download_folder();
    const QString name = string_member(message, "default_name");
    const QString uri = string_member(message, "download_uri");
    debug_log(QStringLiteral("[INFO] JSInterface :: type :: ") +
              JSONparser().get_mesg_type(message) + QStringLiteral(" // default name ") +
              loggable(name) + QStringLiteral(" // download uri : ") + loggable(uri));
    // An empty name is allowed: the dialog then opens on the download folder with no file name
    // proposed.
    if (!name.isEmpty() && !is_plain_component(name)) {
        debug_log(QStringLiteral("[ERROR] JSInterface :: ztdata direct download :: default_name "
                                 "refused :: ") +
                  loggable(name));
        return;
    }
    // Called for its verdict alone: an empty result refuses the uri before the operator is asked
    // anything. The callback passes on the uri as the page wrote it, next to the device base.
    if (device_file_url(device_base_url(), uri).isEmpty()) {
        debug_log(QStringLiteral("[ERROR] JSInterface :: ztdata direct download :: download_uri "
                                 "refused :: ") +
                  loggable(uri));
        return;
    }
    if (!m_view)
        return;
    auto *dialog = new QFileDialog(m_view, tr("Save File"), folder + name);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The chosen path decides where the file goes; the page's name is handed along separately,
    // even if the operator typed another one.
    ask_file(dialog, [this, uri, name](const QString &path) {
        DownloadManager::instance()->download_ztdata(device_base_url(), uri, path, name);
    });
}

void JsInterface::video_export(const QJsonObject &message)
{
    debug_log("[INFO] JSInterface :: video export");
    const QUrl base(device_base_url());
    debug_log(QStringLiteral("[INFO] JSInterface :: video export :: url scheme ") + base.scheme());
    debug_log(QStringLiteral("[INFO] JSInterface :: video export :: url port   ") +
              QString::number(base.port()));
    debug_log(QStringLiteral("[INFO] JSInterface :: video export :: url host   ") + base.host());
    const QString scheme = base.scheme();
    const QString host = base.host();
    // QUrl gives -1 for a URL that names no port. That becomes an empty text, and the check
    // further down refuses the export, so the device base must carry its port explicitly.
    const QString port = base.port() >= 0 ? QString::number(base.port()) : QString();
    const QString session = m_view ? m_view->session_id() : QString();

    const auto text = [&message](const char *key) {
        const QJsonValue value = message.value(QLatin1String(key));
        return value.isString() ? value.toString() : QString();
    };
    // Tells a missing value from an empty one, which text() can't do. An empty string for a
    // required value therefore passes this test.
    const auto present = [&message](const char *key) {
        return message.value(QLatin1String(key)).isString();
    };
    const QString datetime_start = text("datetime_start");
    const QString export_name = text("export_name");
    const QString export_video_format = text("export_video_format");
    const QString video_stream_id = text("video_stream_id");
    const QString cam_name = text("cam_name");
    // Here -1 marks a number that is missing or of the wrong type, and the range check below
    // refuses it, while 0 is valid. A JSON true for is_time_overlay isn't a number, so it also
    // ends up as -1.
    const int cam_id = int_member(message, "cam_id", -1);
    const int export_pretime = int_member(message, "export_pretime", -1);
    const int is_time_overlay = int_member(message, "is_time_overlay", -1);
    const int export_time = int_member(message, "export_time", -1);
    const QString export_file_name = text("export_file_name");
    const QString archive_file_name = text("archive_file_name");
    const QString descriptor_file_name = text("descriptor_file_name");
    const QString descriptor_content = text("descriptor_file_content64");

    if (scheme.isEmpty() || host.isEmpty() || port.isEmpty() || session.isEmpty()) {
        debug_log("[ERROR] JSInterface :: video export :: url not defined");
        return;
    }
    if (!present("datetime_start") || !present("export_name") || !present("export_video_format") ||
        !present("video_stream_id")) {
        debug_log("[ERROR] JSInterface :: video export :: video parameters not defined");
        return;
    }
    if (cam_id < 0 || export_pretime < 0 || is_time_overlay < 0 || export_time < 0) {
        debug_log("[ERROR] JSInterface :: video export :: parameters not defined");
        return;
    }
    // One format name yields both the codec handed to the download and the file extension; if
    // either is unknown, the export stops before a dialog opens.
    const QString codec = VideoFormat::get_codec(export_video_format);
    const QString extension = VideoFormat::get_container(export_video_format);
    if (codec.isEmpty() || extension.isEmpty()) {
        debug_log("[ERROR] JSInterface :: video export :: video format not valid");
        return;
    }
    // Page-given names become files in the operator's folder: one plain component each.
    for (const QString &name : {export_file_name, archive_file_name, descriptor_file_name}) {
        // Empty names pass because all three are optional.
        if (!name.isEmpty() && !is_plain_component(name)) {
            debug_log(QStringLiteral("[ERROR] JSInterface :: video export :: file name refused "
                                     ":: ") +
                      loggable(name));
            return;
        }
    }
    // Without a name from the page, one is put together from the export's own values. "Gate",
    // camera 3 and 20240131080000 with codec h264 and extension mp4 give
    // "Gate_CAM3_20240131080000_", then the hash in capitals, then "_H264.mp4".
    const QString file_name = !export_file_name.isEmpty()
                                  ? export_file_name
                                  : export_name + QStringLiteral("_CAM") + QString::number(cam_id) +
                                        QLatin1Char('_') + datetime_start + QLatin1Char('_') +
                                        generate_export_hash().toUpper() + QLatin1Char('_') +
                                        codec.toUpper() + QLatin1Char('.') + extension;
    const QString folder = default_download_folder();
    const QString caption = tr("Choix du répertoire d'enregistrement");
    if (!m_view)
        return;
    // The export starts once the operator has chosen where it goes.
    const auto start = [scheme, host, port, session, datetime_start, codec, video_stream_id,
                        cam_name, cam_id, export_pretime, is_time_overlay, export_time,
                        archive_file_name, descriptor_file_name,
                        descriptor_content](const QString &target, const QString &chosen_folder) {
        // Both extra paths need a chosen folder and a name from the page. If either is empty the
        // path stays empty, which is how the single-file case below runs without them.
        const QString archive_path = !chosen_folder.isEmpty() && !archive_file_name.isEmpty()
                                         ? chosen_folder + archive_file_name
                                         : QString();
        const QString descriptor_path = !chosen_folder.isEmpty() && !descriptor_file_name.isEmpty()
                                            ? chosen_folder + descriptor_file_name
                                            : QString();
        DownloadManager::instance()->download_encode_data(
            scheme, host, port, session, datetime_start, target, codec, video_stream_id, cam_name,
            cam_id, export_pretime, is_time_overlay, export_time, QString(), archive_path,
            descriptor_path, descriptor_content);
    };
    // With neither an export nor an archive name from the page, the operator picks one file in a
    // save dialog, and start gets an empty folder. Otherwise the names are already fixed, so the
    // operator picks just the directory they go into.
    if (export_file_name.isEmpty() && archive_file_name.isEmpty()) {
        auto *dialog = new QFileDialog(m_view, caption, folder + file_name);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        ask_file(dialog, [start](const QString &target) { start(target, QString()); });
        return;
    }
    // The loop above checked the names the page gave outright. This covers a file_name put
    // together from export_name and datetime_start, which happens here when the page named the
    // archive but not the export.
    if (!is_plain_component(file_name)) {
        debug_log(QStringLiteral("[ERROR] JSInterface :: video export :: file name refused "
                                 ":: ") +
                  loggable(file_name));
        return;
    }
    auto *dialog = new QFileDialog(m_view, caption, folder);
    dialog->setFileMode(QFileDialog::Directory);
    // Files are listed beside the directories, so the operator can see what a folder already
    // holds; the directory mode still makes the result a folder.
    dialog->setOption(QFileDialog::ShowDirsOnly, false);
    ask_file(dialog, [start, file_name](const QString &chosen) {
        // The slash is added because start and the line below join names by plain concatenation:
        // "/home/op/exports" and "a.mp4" give "/home/op/exports/a.mp4".
        const QString chosen_folder = chosen + QLatin1Char('/');
        const QString target = chosen_folder + file_name;
        debug_log(QStringLiteral("[INFO] JSInterface :: video_export :: register in "
                                 "directory :: ") +
                  loggable(target));
        start(target, chosen_folder);
    });
}
