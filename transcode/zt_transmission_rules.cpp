/*
 * Decides which recorder a file goes to, what size and name a converted picture gets, which
 * recordings of a day belong to a period, and how work left in the log is taken up again. Recorder
 * candidates pass through checked, so what comes out is either a server, port and code that
 * server_folder_name accepts or an empty TransmissionServer. The functions on names and times
 * change nothing on disk or in the log. plan_resume does: it claims sources, deletes half-made
 * outputs and edits the lists before it returns the steps its caller has to carry out.
 */
#include "transcode/zt_transmission_rules.h"

#include "core/debug_log.h"
#include "transcode/zt_transcode_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTime>

namespace {

QString file_name_of(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text; a path ending in a
    // slash gives an empty name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A complete candidate that passes the folder-name checks, or an empty result with the reason.
TransmissionServer checked(const TransmissionServer &candidate, QString *why)
{
    QString reason;
    // An empty folder name is the sign of refusal. The reason is passed on only in that case; on
    // success *why stays as it was.
    if (server_folder_name(candidate.server, candidate.port, candidate.code, &reason).isEmpty()) {
        if (why)
            *why = reason;
        return TransmissionServer();
    }
    return candidate;
}

QString before_first_dot(const QString &text)
{
    // "153000.ztvideo" gives "153000"; text without a dot is returned whole.
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.left(dot);
}

} // namespace

bool is_picture_file_name(const QString &path)
{
    const QString name = file_name_of(path);
    for (const char *extension : {".jpg", ".jpeg", ".tiff", ".tif", ".png"}) {
        // The extension must end the name: "A.JPG" counts, "a.jpg.ztvideo" does not.
        if (name.endsWith(QLatin1String(extension), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool is_thumbnail_file_name(const QString &path)
{
    // Only the last part of the path is searched, so a folder called "thumbs" does not turn its
    // files into thumbnails.
    return file_name_of(path).contains(QLatin1String("thumb"), Qt::CaseInsensitive);
}

bool parse_server_folder_name(const QString &name, TransmissionServer *result)
{
    // The first group is lazy, so the port is the first run of one to five digits between
    // underscores, and the rest belongs to the code. "rec_a_443_KEY_1" gives server "rec_a", port
    // "443" and code "KEY_1". The port's range is not tested here, which is why callers pass the
    // result through checked.
    static const QRegularExpression pattern(QStringLiteral("^(.+?)_([0-9]{1,5})_(.+)$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    result->server = match.captured(1);
    result->port = match.captured(2);
    result->code = match.captured(3);
    return true;
}

TransmissionServer queued_file_server(const QString &origin, const QString &path,
                                      const TransmissionServer &form, QString *why)
{
    const QHash<QString, QString> saved = ZT_Transcode_log::transmission_parameters(origin);
    const TransmissionServer logged{saved.value(QStringLiteral("server")),
                                    saved.value(QStringLiteral("port")),
                                    saved.value(QStringLiteral("transmission_key"))};
    // The first complete candidate decides, in the order log, folder name, form. If it fails the
    // checks the search stops with an empty result and the reason; it does not fall through to the
    // next source, which could send the file to a different recorder.
    if (logged.is_complete())
        return checked(logged, why);
    TransmissionServer folder;
    // Takes the name of the folder directly above the file: "/out/rec_443_KEY/a.ztvideo" gives
    // "rec_443_KEY".
    const QString folder_name = file_name_of(QFileInfo(path).path());
    if (parse_server_folder_name(folder_name, &folder) && folder.is_complete())
        return checked(folder, why);
    if (form.is_complete())
        return checked(form, why);
    if (why)
        *why = QStringLiteral("no server, port and code in the log, the folder name or the form");
    return TransmissionServer();
}

QSize picture_profile_size(const QString &profile)
{
    int width = -1;
    int height = -1;
    // "HD (1280x720)" loses its ")", is split at "(" into "HD " and "1280x720", and gives 1280 by
    // 720. Without both parentheses or without an "x" the result is -1 by -1, which QSize reports
    // as invalid.
    if (profile.contains(QLatin1Char('(')) && profile.contains(QLatin1Char(')'))) {
        QString text = profile;
        text.remove(QLatin1Char(')'));
        const QString box = text.split(QLatin1Char('(')).value(1);
        if (box.contains(QLatin1Char('x'))) {
            const QStringList parts = box.split(QLatin1Char('x'));
            const auto number = [](const QString &part) {
                // A side left empty becomes -1, but text that is not a number becomes 0, because
                // toInt gives 0 on failure.
                return part.isEmpty() ? -1 : part.trimmed().toInt();
            };
            width = number(parts.value(0));
            height = number(parts.value(1));
        }
    }
    return QSize(width, height);
}

QString converted_jpeg_path(const QString &folder, const QString &source_path, const QSize &size)
{
    QString base = file_name_of(source_path);
    // Only the last extension goes: "cam.1.png" at 640 by 480 becomes "cam.1_640x480.jpeg", and
    // "cam.1_640x480-2.jpeg" if that file exists. A name counts as taken only once its file is on
    // disk, so one picture must be written before the path for the next is asked for.
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        base.truncate(dot);
    const QString stem =
        QDir(folder).filePath(base + QLatin1Char('_') + QString::number(size.width()) +
                              QLatin1Char('x') + QString::number(size.height()));
    QString candidate = stem + QStringLiteral(".jpeg");
    // Two pictures of one name and size from different folders must not overwrite each other.
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".jpeg");
    return candidate;
}

QString picture_queue_date(const QString &path, const QString &given)
{
    QString name = file_name_of(path);
    for (const char *extension : {".jpeg", ".jpg", ".tiff", ".tif", ".png"})
        name.remove(QLatin1String(extension), Qt::CaseSensitive);
    // Everything up to the first underscore is dropped: "CAM_20240131_120000.jpg" leaves
    // "20240131_120000", which is returned as "20240131120000". The rest must fit the pattern
    // entirely; any further text makes the stamp invalid.
    const qsizetype underscore = name.indexOf(QLatin1Char('_'));
    if (underscore >= 0)
        name = name.mid(underscore + 1);
    const QDateTime stamp = QDateTime::fromString(name, QStringLiteral("yyyyMMdd_HHmmss"));
    if (stamp.isValid())
        return stamp.toString(QStringLiteral("yyyyMMddHHmmss"));
    // The given date is returned as it stands, without a look at its format. The file's own time
    // is the last resort, and gives an empty string when the file does not exist.
    if (!given.isEmpty())
        return given;
    return QFileInfo(path).lastModified().toString(QStringLiteral("yyyyMMddHHmmss"));
}

// Returns positions in paths, not the paths themselves. The list must be in order of time, because
// the start of the following recording serves as the end of the one before it.
QList<int> day_mode_selection(const QStringList &paths, const QString &camera_id,
                              const QString &first_timestamp, const QString &last_timestamp)
{
    const QString prefix = QStringLiteral("[INFO] ZTTranscode display :: transcode directory :: ");
    const QString hms = QStringLiteral("HH:mm:ss");
    QList<int> taken;
    // Only the time of day is kept, so the dates of the two timestamps play no part in the
    // selection. A timestamp that can't be parsed gives an invalid time, and nothing is selected.
    const QTime first =
        QDateTime::fromString(first_timestamp, QStringLiteral("yyyyMMddHHmmss")).time();
    const QTime last =
        QDateTime::fromString(last_timestamp, QStringLiteral("yyyyMMddHHmmss")).time();
    if (!first.isValid() || !last.isValid())
        return taken;
    for (int i = 0; i < paths.size(); ++i) {
        const QStringList parts = file_name_of(paths.at(i)).split(QLatin1Char('_'));
        debug_log(prefix + QStringLiteral("transmit first timestamp        ") + first_timestamp);
        debug_log(prefix + QStringLiteral("transmit last timestamp         ") + last_timestamp);
        if (parts.size() != 3 && parts.size() != 4)
            continue;
        const QString camera = parts.at(0);
        // The time is the last part of the name in both forms, the third of three or the fourth of
        // four, cut before its extension.
        const QString time_text = before_first_dot(parts.size() == 4 ? parts.at(3) : parts.at(2));
        if (camera.isEmpty() || time_text.isEmpty() || camera != camera_id)
            continue;
        debug_log(prefix + QStringLiteral("camera id                   ") + camera_id);
        debug_log(prefix + QStringLiteral("transmit filename           ") + paths.at(i));
        debug_log(prefix + QStringLiteral("transmit video_time         ") + time_text);
        const QTime time = QTime::fromString(time_text, QStringLiteral("HHmmss"));
        if (!time.isValid())
            continue;
        // At least one second before the period. With a period from 10:00:00, a recording of
        // 09:58:00 comes here; it is taken if the next one starts at 10:03:00 and left out if the
        // next one starts at 09:59:00.
        if (time.secsTo(first) >= 1) {
            debug_log(prefix + QStringLiteral("NOT transmit video_time         ") +
                      time.toString(hms) + QStringLiteral(" < ") + first.toString(hms));
            // Started before the period: taken when it runs into it, that is when the next
            // recording starts at or after the period's start.
            for (int j = i + 1; j < paths.size(); ++j) {
                // Entries without "ztvideo" in their name, such as pictures, are passed over; the
                // first one that has it settles the matter. If none follows, the end of the
                // recording is unknown and it is not taken.
                const QString next_name = file_name_of(paths.at(j));
                if (!next_name.contains(QLatin1String("ztvideo")))
                    continue;
                const QString next_text =
                    before_first_dot(next_name.split(QLatin1Char('_')).value(2));
                debug_log(QStringLiteral("[INFO] ZTTranscode display ::next_video_time          ") +
                          next_text);
                const QTime next = QTime::fromString(next_text, QStringLiteral("HHmmss"));
                if (next.isValid() && next >= first) {
                    debug_log(prefix + QStringLiteral("TRANSMIT video_time         ") +
                              next.toString(hms) + QStringLiteral(" < ") + first.toString(hms));
                    debug_log(prefix + QStringLiteral("TRANSMIT video_time         ") +
                              next.toString(hms) + QStringLiteral(" < ") + last.toString(hms));
                    taken.append(i);
                }
                break;
            }
            continue;
        }
        // The start of the period is included and its end is not: a recording that starts exactly
        // at the last time is left out.
        if (time < last) {
            debug_log(prefix + QStringLiteral("TRANSMIT video_time         ") + time.toString(hms) +
                      QStringLiteral(" < ") + first.toString(hms));
            debug_log(prefix + QStringLiteral("TRANSMIT video_time         ") + time.toString(hms) +
                      QStringLiteral(" < ") + last.toString(hms));
            taken.append(i);
        } else {
            debug_log(prefix + QStringLiteral("failed to transmit"));
        }
    }
    return taken;
}

QString transcoded_pair_minute(const QString &base_path)
{
    // Expects a base path without extension, with seconds of 00 and perhaps a numbered suffix:
    // "1_20240131_153000-2" gives "202401311530". An empty result means the name is not that of a
    // transcoded pair.
    static const QRegularExpression pattern(
        QStringLiteral("^1_([0-9]{8})_([0-9]{4})00(-[0-9]+)?$"));
    const QRegularExpressionMatch match = pattern.match(file_name_of(base_path));
    return match.hasMatch() ? match.captured(1) + match.captured(2) : QString();
}

namespace {

// The pairs of a per-server folder no entry lists: what a killed transcoder was writing.
void remove_unlisted_pairs(const QString &folder)
{
    // Files are deleted below, so a folder outside the transmission folder is refused first.
    if (folder.isEmpty() || !is_inside_transmission_folder(folder))
        return;
    QStringList listed;
    // Made absolute to compare equal with the paths built from dir below; a relative entry would
    // not match, and its pair would be deleted.
    for (const QString &output : ZT_Transcode_log::all_listed_outputs())
        listed << QFileInfo(output).absoluteFilePath();
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("1_*.ztvideo"), QStringLiteral("1_*.ztseek")}, QDir::Files);
    for (const QString &name : names) {
        const QString path = dir.absoluteFilePath(name);
        const QString base = path.left(path.lastIndexOf(QLatin1Char('.')));
        // A .ztseek file is judged by its .ztvideo, so both halves stay or go together. Names that
        // pass the wildcard but not the stricter pattern are left alone.
        if (transcoded_pair_minute(base).isEmpty() ||
            listed.contains(base + QStringLiteral(".ztvideo")))
            continue;
        debug_log(
            QStringLiteral("[INFO] ZTTranscode display ::check_app_log :: leftover removed :: ") +
            mask_transmission_text(path));
        QFile::remove(path);
    }
}

// The recorder a transcoded pair was made for: the name of its per-server folder, when it lies
// in one; else none.
bool pair_server(const QString &output, TransmissionServer *result)
{
    if (!is_inside_transmission_folder(output))
        return false;
    const QFileInfo info(output);
    // The file must lie exactly one level down, in a folder directly under the transmission
    // folder; a deeper file has no recorder. As with the other refusals here, *result is then left
    // untouched.
    if (QFileInfo(info.absolutePath()).absolutePath() !=
        QFileInfo(transmission_folder()).absoluteFilePath())
        return false;
    TransmissionServer parsed;
    if (!parse_server_folder_name(info.dir().dirName(), &parsed))
        return false;
    QString why;
    parsed = checked(parsed, &why);
    if (parsed.server.isEmpty())
        return false;
    *result = parsed;
    return true;
}

} // namespace

QList<ResumeStep> plan_resume(const QString &holder, bool hand_over)
{
    QList<ResumeStep> steps;
    debug_log(hand_over ? "[INFO] ZTTranscode display ::check_app_log :: work let go"
                        : "[INFO] ZTTranscode display ::check_app_log");
    // While another page lives, a file no entry lists may be one it is still writing, so leftovers
    // are cleared only when this is false for all others.
    const bool alone = !is_other_holder_alive(holder);
    for (const QString &source : ZT_Transcode_log::sources()) {
        debug_log(QStringLiteral("[INFO] ZTTranscode display ::check_app_log :: file ") +
                  mask_transmission_text(source));
        const bool transcoding = ZT_Transcode_log::is_transcoding(source);
        const QStringList waiting = ZT_Transcode_log::waiting_list(source);
        if (!transcoding && waiting.isEmpty())
            continue;
        // A normal check takes sources with no owner, its own, and those of a page that is gone. A
        // hand-over check is narrower and also passes over sources without an owner.
        const QString owner = ZT_Transcode_log::holder(source);
        // A later check takes only what a page that has gone left: this page's own work runs.
        if (hand_over && (owner.isEmpty() || owner == holder))
            continue;
        if (!owner.isEmpty() && owner != holder && is_holder_alive(owner)) {
            debug_log(
                QStringLiteral(
                    "[INFO] ZTTranscode display ::check_app_log :: held by a living page :: ") +
                mask_transmission_text(source));
            continue;
        }
        const QHash<QString, QString> saved = ZT_Transcode_log::transmission_parameters(source);
        TransmissionServer server{saved.value(QStringLiteral("server")),
                                  saved.value(QStringLiteral("port")),
                                  saved.value(QStringLiteral("transmission_key"))};
        QString why;
        // Tested before the source is claimed, so a source that is refused keeps its holder, list
        // and files. Only the logged parameters count here; the folder name and the form are not
        // tried.
        if (checked(server, &why).server.isEmpty()) {
            debug_log(
                QStringLiteral("[ERROR] ZTTranscode display ::check_app_log :: not resumed, ") +
                why + QStringLiteral(" :: ") + mask_transmission_text(source));
            continue;
        }
        const QString datetime = saved.value(QStringLiteral("datetime"));
        // The claim comes before any deletion or list change, so the source already carries this
        // page's holder while its files are being altered.
        ZT_Transcode_log::json_set_holder(source, holder);
        const QString own_folder = server_folder_name(server.server, server.port, server.code);
        // A pair made for another recorder or code (an earlier press) goes to that recorder.
        const auto resume_pair = [&](const QString &output) {
            // False hands the output back to the calling loop: it is no .ztvideo, lies in no valid
            // per-server folder, or belongs to this source's present recorder.
            TransmissionServer pair;
            if (!output.endsWith(QLatin1String(".ztvideo")) || !pair_server(output, &pair) ||
                QFileInfo(output).dir().dirName() == own_folder)
                return false;
            // The step takes the path without ".ztvideo", which is 8 characters:
            // "1_20240131_153000.ztvideo" becomes "1_20240131_153000".
            steps.append(
                {ResumeStep::TransmitRecording, source, output.chopped(8), pair, datetime});
            return true;
        };
        if (transcoding) {
            // Transcoded again from its start: the minutes listed so far are made again.
            for (const QString &output : waiting) {
                // Pairs for another recorder must survive, since the new run writes for the
                // present recorder and would not make them again.
                if (resume_pair(output))
                    continue;
                if (is_inside_transmission_folder(output)) {
                    QFile::remove(output);
                    if (output.endsWith(QLatin1String(".ztvideo")))
                        QFile::remove(output.chopped(8) + QStringLiteral(".ztseek"));
                } else {
                    debug_log(QStringLiteral("[INFO] ZTTranscode display ::check_app_log :: "
                                             "taken off the list, kept on disk :: ") +
                              mask_transmission_text(output));
                }
                // The entry goes whether or not the file was deleted, so that old minutes are not
                // sent beside the new ones. The loop runs over its own copy of the list, which
                // this removal does not disturb.
                ZT_Transcode_log::json_remove_video_file(source, output);
            }
            // Runs after the list has been shortened, and reads the outputs listed for all
            // sources, so pairs another source still waits to send are spared.
            if (alone)
                remove_unlisted_pairs(transmission_folder() + QLatin1Char('/') +
                                      server_folder_name(server.server, server.port, server.code));
            debug_log(
                QStringLiteral("[INFO] ZTTranscode display ::check_app_log :: transcode file ") +
                mask_transmission_text(source));
            // One step covers the whole source. The outputs still waiting already have their own
            // steps from resume_pair, so the loop below must not see them again.
            steps.append({ResumeStep::Transcode, source, source, server, datetime});
            continue;
        }
        for (const QString &output : waiting) {
            if (resume_pair(output))
                continue;
            // The type of the source decides, not that of the output: a picture is sent by its
            // full output path, a recording by the base path its two files share.
            if (is_picture_file_name(source)) {
                debug_log(
                    QStringLiteral("[INFO] ZTTranscode display ::check_app_log :: set image : ") +
                    mask_transmission_text(source));
                steps.append({ResumeStep::TransmitPicture, source, output, server, datetime});
            } else {
                const QString base =
                    output.endsWith(QLatin1String(".ztvideo")) ? output.chopped(8) : output;
                steps.append({ResumeStep::TransmitRecording, source, base, server, datetime});
            }
        }
    }
    return steps;
}
