/*
 * Plays one recorded day of one camera and keeps the state behind the player page. A folder choice
 * sets root and day, a worker thread scans that day, and the GUI thread takes over its lists;
 * choosing a camera then seeks in them. Seeks turn their input into a 14-digit timestamp, look up
 * the file covering it and hand that file to the reader, which later asks for the neighbouring
 * files by signal. The current file and the play state (0 stopped, 1 playing, 2 paused) tie these
 * paths together. Index rebuilds, integrity checks, exports and picture windows start from the
 * same selection.
 */
#include "player/zavevariinferfacecontroller.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "downloads/exportcodec.h"
#include "downloads/popupexport.h"
#include "media/canvas.h"
#include "player/alarmviewer.h"
#include "player/zavevarilistitem.h"
#include "recordings/index/ztdirectorysnapshot.h"
#include "recordings/index/ztindexcontroller.h"
#include "recordings/index/ztindexmanager.h"
#include "recordings/integritycheck.h"
#include "recordings/integritydialog.h"
#include "recordings/playback/ztstreamreadandcontrol.h"
#include "recordings/ztfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

const QString kPrefix = QStringLiteral("ZAVevari Interface Controller :: ");
// Seek targets travel in this form, 14 digits such as "20240131101500".
const QString kStamp = QStringLiteral("yyyyMMddHHmmss");
const QString kTime = QStringLiteral("HHmmss");

void info(const QString &text)
{
    debug_log(QStringLiteral("[INFO] ") + kPrefix + text);
}

void warn(const QString &text)
{
    debug_log(QStringLiteral("[WARN] ") + kPrefix + text);
}

// For "3_20240131_101500.ztvideo" the parts 0, 1 and 2 are "3", "20240131" and "101500"; the
// extension is cut from part 2 only. A part that is not there gives an empty string, which the
// callers compare like any other text.
QString name_part(const QString &fileName, int part)
{
    const QStringList parts = fileName.split(QLatin1Char('_'));
    if (part >= parts.size())
        return QString();
    QString text = parts[part];
    if (part == 2)
        text = text.section(QLatin1Char('.'), 0, 0);
    return text;
}

// The six digits must stand side by side: "101500" and "x101500" pass, "101_500" does not because
// the underscore resets the count.
bool has_six_digits(QStringView text)
{
    int run = 0;
    for (QChar c : text) {
        run = c.isDigit() ? run + 1 : 0;
        if (run == 6)
            return true;
    }
    return false;
}

// The media file's seek file: its suffix replaced, nothing else in the path.
QString seek_path_of(const QString &media)
{
    // Both suffixes are 8 characters long. Another suffix gives an empty path, for which no seek
    // file exists, so playable() drops the file.
    if (media.endsWith(QLatin1String(".ztvideo")))
        return media.left(media.size() - 8) + QStringLiteral(".ztseek");
    if (media.endsWith(QLatin1String(".ztaudio")))
        return media.left(media.size() - 8) + QStringLiteral(".ztaudioseek");
    return QString();
}

// Deleted once its thread has ended: at once when it already has, else when it ends.
void release_check(IntegrityCheck *check)
{
    // Connected before the state is read, so a thread that ends between the two steps is not
    // missed. The wait() matters because a QThread must not be destroyed while its thread is still
    // winding up. A check that never started is deleted here too. The caller must not use the
    // pointer afterwards.
    QObject::connect(check, &QThread::finished, check, &QObject::deleteLater);
    if (check->isFinished() || !check->isRunning()) {
        check->wait();
        delete check;
    }
}

} // namespace

ZAVevariInferfaceController::ZAVevariInferfaceController(QObject *page)
{
    Q_UNUSED(page);
    info(QStringLiteral("construct"));
    // The reader has no parent, so the destructor deletes it. Its signals drive the controller: it
    // asks for the next or previous file, reports the time of the picture, and lists the streams
    // it found.
    m_reader = new ZTStreamReadAndControl();
    connect(m_reader, &ZTStreamReadAndControl::set_next_file, this,
            &ZAVevariInferfaceController::set_next_file);
    connect(m_reader, &ZTStreamReadAndControl::set_previous_file, this,
            &ZAVevariInferfaceController::set_previous_file);
    connect(m_reader, &ZTStreamReadAndControl::setTime, this,
            &ZAVevariInferfaceController::setTime);
    connect(m_reader, &ZTStreamReadAndControl::send_available_videostream, this,
            &ZAVevariInferfaceController::recv_available_videostream);
}

ZAVevariInferfaceController::~ZAVevariInferfaceController()
{
    info(QStringLiteral("destruct"));
    // Only the dialog's connections to this controller are cut; those between check and dialog
    // stay, so a check that is ending can still report to its window.
    if (m_integrity_check) {
        // The open dialog outlives the player; the check is told to end and cleans up after.
        if (m_integrity_dialog)
            disconnect(m_integrity_dialog, nullptr, this, nullptr);
        m_integrity_check->user_stop();
        release_check(m_integrity_check);
    }
    delete m_reader;
}

void ZAVevariInferfaceController::set_day_lists(const QList<QFileInfo> &video,
                                                const QList<QFileInfo> &audio)
{
    // Both lists are expected in ascending start time for each camera: set_file() takes the first
    // later file as the next one and stops at the first file that is not earlier when it looks
    // backwards. The alarm, tag and preview lists are not changed here.
    m_video_files = video;
    m_audio_files = audio;
}

bool ZAVevariInferfaceController::is_orvane_directory(const QString &directory) const
{
    static const QRegularExpression form(
        QStringLiteral("^orvane_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}$"),
        QRegularExpression::CaseInsensitiveOption);
    // Trailing slashes go first, as the last path section would otherwise be empty.
    // "/mnt/orvane_0a1b-2c3d-4e5f-6789/" passes, and so does the bare folder name that
    // camera_day_video_files() hands in.
    QString path = directory;
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return form.match(path.section(QLatin1Char('/'), -1)).hasMatch();
}

// ---- loading -------------------------------------------------------------------------------

bool ZAVevariInferfaceController::change_camera(const QFileInfo &file)
{
    const QString path = file.filePath();
    info(QStringLiteral("change camera :: ") + path);
    if (path.isEmpty() ||
        (!path.contains(QLatin1String(".ztvideo")) && !path.contains(QLatin1String(".ztaudio"))))
        return false;
    // When the reader already holds this stream it is only given another file, which spares a new
    // decoder set-up. If it refuses, the current file and play state stay as they were.
    if (m_reader->get_stream_id() == stream_text()) {
        info(QStringLiteral("change camera :: continue decoding :: filename ") + path);
        // The sign of the rate tells the reader which way to run through the file: a negative rate
        // plays backwards.
        const QString direction =
            m_playback_rate < 0 ? QStringLiteral("previous") : QStringLiteral("next");
        if (!m_reader->continue_read(path, stream_text(), true, direction))
            return false;
        m_current_file = path;
        m_play_state = 1;
        return true;
    }
    if (m_canvas)
        m_canvas->set_ending_now();
    info(QStringLiteral("change camera :: init decoder :: ") + path);
    // The decoder is opened through the seek file, "3_20240131_101500.ztseek" for
    // "3_20240131_101500.ztvideo", whereas m_current_file keeps the media path because set_file()
    // derives the neighbours from it.
    QString seekFile = path;
    if (seekFile.contains(QLatin1String(".ztvideo")))
        seekFile.replace(QLatin1String(".ztvideo"), QLatin1String(".ztseek"));
    else
        seekFile.replace(QLatin1String(".ztaudio"), QLatin1String(".ztaudioseek"));
    if (!m_reader->init_displayer(QFileInfo(seekFile), stream_text(), camera_day_video_files())) {
        m_play_state = 0;
        return false;
    }
    m_play_state = 1;
    // Set before reading starts: a request for the next file is answered from m_current_file, and
    // with the old value it would continue from the wrong clip.
    m_current_file = path;
    if (m_canvas) {
        m_canvas->setStream_start(true);
        m_canvas->set_textoverlay(true);
        m_canvas->set_textoverlay_size(QStringLiteral("normal"));
        m_canvas->set_overlaytext(m_selected_camera);
    }
    m_reader->read_forward();
    emit startRead();
    return true;
}

QList<QFileInfo> ZAVevariInferfaceController::camera_day_video_files() const
{
    static const QRegularExpression dayForm(QStringLiteral("\\d{4}-\\d{2}-\\d{2}"));
    // The underscore is part of the prefix, so camera 3 does not also collect the files of camera
    // 31.
    const QString idPrefix = QString::number(m_selected_camera_id) + QLatin1Char('_');
    const bool dayOk = dayForm.match(m_selected_date).hasMatch();
    QList<QFileInfo> files;
    if (!dayOk)
        return files;
    // A day's files share one root; its name form is checked once per distinct root.
    QString lastRoot;
    bool lastRootOk = false;
    for (const QFileInfo &file : m_video_files) {
        const QString path = file.filePath();
        // The last four path components are found by walking back over the slashes: in
        // "orvane_0a1b-2c3d-4e5f-6789/2024-01-31/101500/3_20240131_101500.ztvideo" they are root,
        // day, time and name. Views into the path avoid building a list of strings for each file
        // of a long day.
        const qsizetype nameAt = path.lastIndexOf(QLatin1Char('/'));
        if (nameAt < 0)
            continue;
        const qsizetype timeAt = path.lastIndexOf(QLatin1Char('/'), nameAt - 1);
        if (timeAt < 0)
            continue;
        const qsizetype dayAt = path.lastIndexOf(QLatin1Char('/'), timeAt - 1);
        if (dayAt < 0)
            continue;
        // The test for zero is needed because a start position of -1 makes lastIndexOf search from
        // the end of the string again. With rootAt at -1, the root begins at the first character.
        const qsizetype rootAt = dayAt > 0 ? path.lastIndexOf(QLatin1Char('/'), dayAt - 1) : -1;
        const QStringView name = QStringView(path).mid(nameAt + 1);
        if (!name.endsWith(QLatin1String(".ztvideo"), Qt::CaseInsensitive) ||
            !name.startsWith(idPrefix))
            continue;
        // The day folder must equal the selected date exactly, so a list that still holds files of
        // another day yields none of them.
        if (QStringView(path).mid(dayAt + 1, timeAt - dayAt - 1) != m_selected_date)
            continue;
        if (!has_six_digits(QStringView(path).mid(timeAt + 1, nameAt - timeAt - 1)))
            continue;
        const QStringView root = QStringView(path).mid(rootAt + 1, dayAt - rootAt - 1);
        if (lastRoot.isNull() || root != lastRoot) {
            lastRoot = root.toString();
            lastRootOk = is_orvane_directory(lastRoot);
        }
        if (!lastRootOk)
            continue;
        files.append(file);
    }
    return files;
}

// Files that can be played: the seek file exists, and the pair is not empty.
QList<QFileInfo> ZAVevariInferfaceController::playable(const QList<QFileInfo> &files,
                                                       const QString &logPrefix, bool sizeLog) const
{
    QList<QFileInfo> kept;
    for (const QFileInfo &file : files) {
        const QFileInfo seek(seek_path_of(file.filePath()));
        if (!seek.exists()) {
            info(logPrefix + QStringLiteral(" :: remove ") + file.filePath());
            continue;
        }
        // A fresh QFileInfo, since the one in the list may hold a size cached at an earlier scan
        // while the file has grown.
        const QFileInfo media(file.filePath());
        // Only a pair with both files at zero bytes is dropped. An empty seek file beside media
        // that has data is kept.
        if (seek.size() == 0 && media.exists() && media.size() == 0) {
            if (sizeLog)
                info(logPrefix + QStringLiteral(" :: file") + file.fileName() +
                     QStringLiteral(" size ") + QString::number(media.size()));
            continue;
        }
        kept.append(file);
    }
    return kept;
}

// ---- next and previous file ----------------------------------------------------------------

void ZAVevariInferfaceController::set_file(const QString &direction)
{
    if (m_current_file.isEmpty()) {
        warn(QStringLiteral("set file :: current file empty :: "));
        return;
    }
    info(QStringLiteral("set file :: current file :: ") + m_current_file);
    const QFileInfo current(m_current_file);
    const QStringList parts = current.fileName().split(QLatin1Char('_'));
    if (parts.size() < 3)
        return;
    // The neighbour is first guessed from the name alone. With m_file_seconds at 300,
    // "3_20240131_101500.ztvideo" going forward becomes "3_20240131_102000.ztvideo", and a time
    // folder "101500" in the path becomes "102000". Only if that guess fails is the whole day list
    // searched.
    const QString cameraId = parts[0];
    const QString day = parts[1];
    const QString start = name_part(current.fileName(), 2);
    const QTime startTime = QTime::fromString(start, kTime);
    if (!startTime.isValid())
        return;
    const bool next = direction.contains(QLatin1String("next"));
    const QString target =
        startTime.addSecs(next ? m_file_seconds : -m_file_seconds).toString(kTime);
    QString targetName = cameraId + QLatin1Char('_') + day + QLatin1Char('_') + target;
    QList<QFileInfo> candidates;
    if (m_current_file.contains(QLatin1String(".ztvideo"))) {
        targetName += QStringLiteral(".ztvideo");
        candidates = m_video_files;
    } else if (m_current_file.contains(QLatin1String(".ztaudio"))) {
        targetName += QStringLiteral(".ztaudio");
        candidates = m_audio_files;
    }
    // Only the time folder itself names the start time; the same digits elsewhere stay.
    QString folder = current.path();
    if (folder.endsWith(QLatin1Char('/') + start))
        folder = folder.left(folder.size() - start.size()) + target;

    QString newFile;
    // A listed target whose pair cannot be played is searched past like a missing one.
    const QString direct = folder + QLatin1Char('/') + targetName;
    // The list is asked before the disk, so an unlisted name costs no file access; the pair check
    // then covers a listed file that has since been removed.
    if (contains_file_name(candidates, targetName) &&
        !playable({QFileInfo(direct)}, QStringLiteral("set file"), false).isEmpty()) {
        newFile = direct;
    } else {
        info(QStringLiteral("set file :: day video list NOT contain ") + targetName);
        const QList<QFileInfo> kept = playable(candidates, QStringLiteral("set file"), false);
        QString best;
        QString bestTime;
        // Six-digit times order correctly as text. Forward, the first later file wins. Backward,
        // the latest earlier file wins: from "101500" with "100000" and "100500" listed it is
        // "100500". Other cameras are skipped before the time test, so their later files cannot
        // end the backward search too soon.
        for (const QFileInfo &file : kept) {
            if (name_part(file.fileName(), 0) != cameraId)
                continue;
            const QString time = name_part(file.fileName(), 2);
            if (next) {
                if (time > start) {
                    best = file.filePath();
                    break;
                }
            } else {
                if (!(time < start))
                    break;
                if (bestTime.isEmpty() || time > bestTime) {
                    bestTime = time;
                    best = file.filePath();
                }
            }
        }
        // With no neighbour at all, the reader is asked for the bare name without a folder.
        // m_current_file changes only if the reader accepts what it is given.
        newFile = best.isEmpty() ? targetName : best;
    }
    info(QStringLiteral("set file :: new file :: ") + newFile);
    // While playing, the reader's way follows the sign of the rate; when paused, it follows the
    // direction asked for. In the stopped state the neighbour is worked out but not opened.
    if (m_play_state == 1) {
        const QString way =
            m_playback_rate > 0 ? QStringLiteral("next") : QStringLiteral("previous");
        if (m_reader->continue_read(newFile, stream_text(), true, way)) {
            m_play_state = 1;
            m_current_file = newFile;
        }
    } else if (m_play_state == 2) {
        if (m_reader->continue_read(newFile, stream_text(), true, direction))
            m_current_file = newFile;
    }
}

// ---- seeking -------------------------------------------------------------------------------

QString ZAVevariInferfaceController::seek_target(const QString &timestamp, bool timeForm) const
{
    // Turns the accepted inputs into one 14-digit timestamp: a full timestamp, a time of day (only
    // with timeForm), an empty string meaning the start of the first listed video, or milliseconds
    // since midnight. They are tried in that order, and an empty result tells seek() that there is
    // no target.
    const QString forCamera =
        QStringLiteral(" for camera ") + QString::number(m_selected_camera_id);
    const QDateTime full = QDateTime::fromString(timestamp, kStamp);
    // A full timestamp is returned unchanged and carries its own date, so it does not depend on
    // the selected day as the other forms do.
    if (timestamp.size() == 14 && full.isValid()) {
        info(QStringLiteral("set ztstream reader read timestamp ") + timestamp + forCamera);
        return timestamp;
    }
    const QDate day = QDate::fromString(m_selected_date, QStringLiteral("yyyy-MM-dd"));
    // The flag is needed because the same digits can mean two things: "101500" is 10:15:00 as a
    // time but 00:01:41 as milliseconds. A text that is no valid time falls through to the forms
    // below.
    if (timeForm) {
        const QTime time = QTime::fromString(timestamp, kTime);
        if (time.isValid()) {
            if (!day.isValid())
                return QString();
            const QString result = QDateTime(day, time).toString(kStamp);
            info(QStringLiteral("set ztstream reader create timestamp from time ") + result +
                 forCamera);
            return result;
        }
    }
    if (timestamp.isEmpty()) {
        if (m_video_files.isEmpty()) {
            debug_log(QStringLiteral("[ERROR] ") + kPrefix +
                      QStringLiteral("file liste empty for camera ") +
                      QString::number(m_selected_camera_id));
            return QString();
        }
        // The first entry may belong to another camera than the selected one. Only its start time
        // is used: "3_20240131_080000.ztvideo" gives 08:00:00 on the selected day.
        const QString first = m_video_files.first().fileName();
        info(QStringLiteral("set ztstream reader create from first file ") + first + forCamera);
        static const QRegularExpression form(
            QStringLiteral("(\\d+)_([0-9]{8})_([0-9]{6})\\.ztvideo"));
        const QRegularExpressionMatch match = form.match(first);
        const QTime time = QTime::fromString(match.captured(3), kTime);
        if (!match.hasMatch() || !time.isValid() || !day.isValid())
            return QString();
        const QString result = QDateTime(day, time).toString(kStamp);
        info(QStringLiteral("set ztstream reader create timestamp from time ") + result +
             forCamera);
        return result;
    }
    if (!day.isValid())
        return QString();
    bool ok = false;
    // 36900000 becomes 10:15:00. A negative number or a text that is no number leaves the time at
    // midnight. The cast to int cannot overflow, as values of a full day or more have been caught
    // before it.
    const qint64 ms = timestamp.toLongLong(&ok);
    QTime time(0, 0, 0);
    if (ok && ms >= 86400000LL)
        time = QTime(23, 59, 59); // the day's end stays on the selected day
    else if (ok && ms > 0)
        time = QTime(0, 0, 0).addMSecs(int(ms));
    const QString result = QDateTime(day, time).toString(kStamp);
    info(QStringLiteral("set ztstream reader create timestamp from ms ") + result + forCamera);
    return result;
}

void ZAVevariInferfaceController::set_ztstream_reader_read_timestamp(const QString &timestamp)
{
    // A short number from this caller is read as milliseconds, not as a time of day.
    seek(seek_target(timestamp, false));
}

void ZAVevariInferfaceController::seek_current_time()
{
    // setTime() stores the time as "HHmmss", so here six digits have to be read as a time.
    seek(seek_target(m_current_time, true));
}

void ZAVevariInferfaceController::seek(const QString &target)
{
    if (target.isEmpty()) {
        warn(QStringLiteral("set ztstream reader read from empty timestamp"));
        return;
    }
    // The lookup comes first because it opens the file that covers the target; only then can the
    // reader be moved to the moment inside it.
    const bool loaded = timeline_get_datetime(target, m_selected_camera_id);
    // A failed lookup has two outcomes. With no current file, as after a camera change, the reader
    // stops and the canvas is ended. With one, the clip that was open is left alone and only a
    // warning is logged.
    if (m_current_file.isEmpty()) {
        warn(QStringLiteral("set ztstream reader read on empty file"));
        m_reader->stop();
        m_play_state = 0;
        if (m_canvas)
            m_canvas->set_ending(true);
    } else if (loaded) {
        m_reader->set_read_timestamp(target);
        m_play_state = 1;
        // change_camera() emits this signal as well when it sets up the decoder, so listeners may
        // hear it twice for one seek.
        emit startRead();
    } else {
        warn(QStringLiteral("fail to get datetime"));
    }
}

bool ZAVevariInferfaceController::timeline_get_datetime(const QString &timestamp, int cameraId)
{
    info(QStringLiteral("timeline send click get datetime :: time ") + timestamp +
         QStringLiteral(" // camera_id ") + QString::number(cameraId) +
         QStringLiteral(" // approx ") + QStringLiteral("0"));
    // Video stands before audio, so where both cover the moment the video file is opened.
    const QList<QFileInfo> media = m_video_files + m_audio_files;
    if (media.isEmpty()) {
        warn(QStringLiteral("timeline get datetime :: medialist is empty"));
        return false;
    }
    // Names are matched first; only a file that would be chosen is checked on disk, so a seek
    // does not stat every file of the day.
    const auto usable = [this](const QFileInfo &file) {
        return !playable({file}, QStringLiteral("timeline get datetime"), true).isEmpty();
    };
    // Without a selected camera, the first playable file decides whose recordings are searched.
    // This changes the local value only; the selection stays at -1.
    if (cameraId == -1) {
        for (const QFileInfo &file : media) {
            if (usable(file)) {
                cameraId = name_part(file.fileName(), 0).toInt();
                break;
            }
        }
    }
    const QDateTime when = QDateTime::fromString(timestamp, kStamp);
    const qint64 at = QTime(0, 0, 0).msecsTo(when.time());
    const QString day = when.date().toString(QStringLiteral("yyyyMMdd"));
    for (const QFileInfo &file : media) {
        const QString name = file.fileName();
        const QStringList parts = name.split(QLatin1Char('_'));
        bool ok = false;
        // The ok flag matters for camera 0: a name that does not start with a number also converts
        // to 0 and would match it.
        if (parts.size() < 3 || parts[0].toInt(&ok) != cameraId || !ok)
            continue;
        // A timestamp that cannot be parsed gives an empty day, and then no file matches.
        if (day.isEmpty() || parts[1] != day)
            continue;
        const QTime start = QTime::fromString(parts[2].section(QLatin1Char('.'), 0, 0), kTime);
        if (!start.isValid())
            continue;
        const qint64 from = QTime(0, 0, 0).msecsTo(start);
        // The file covers a half-open span. With m_file_seconds at 300, a file starting at
        // 10:15:00 takes 10:19:59.999, while 10:20:00 belongs to the next one. The disk check
        // stands last because it is the costly one. If opening the match fails, no further file is
        // tried.
        if (at >= from && at < from + qint64(m_file_seconds) * 1000 && usable(file))
            return change_camera(file);
    }
    warn(QStringLiteral("timeline get datetime :: file not found"));
    return false;
}

// ---- selection and transport ---------------------------------------------------------------

void ZAVevariInferfaceController::set_selected_camera(const QString &camera)
{
    m_selected_camera = camera;
    m_selected_camera_id = -1;
    // Cleared before the seek below, so that if the new camera has nothing at this time, seek()
    // stops playback instead of leaving the old camera's clip open.
    m_current_file.clear();
    // Ids are visited in ascending order, so of two cameras of one name the higher id wins.
    QList<int> ids = m_hash_camera_id_name.keys();
    std::sort(ids.begin(), ids.end());
    for (int id : std::as_const(ids)) {
        if (m_hash_camera_id_name.value(id) == camera)
            m_selected_camera_id = id;
    }
    // The old camera's streams and pictures are dropped before listeners are told, so a page that
    // reads the state on dataChanged finds the new camera and an empty stream list.
    m_videostreams.clear();
    m_reader->stop();
    m_play_state = 0;
    if (m_canvas)
        m_canvas->set_ending(true);
    emit dataChanged();
    if (m_current_time.isEmpty()) {
        warn(QStringLiteral("set selected camera to ") + camera +
             QStringLiteral(" to empty read time ") + m_current_time);
        if (m_canvas)
            m_canvas->set_ending(true);
        return;
    }
    info(QStringLiteral("set selected camera to ") + camera + QStringLiteral(" at read time ") +
         m_current_time);
    // Playback resumes at the time of day reached with the previous camera. A name not in the
    // table has left the id at -1, and the lookup then falls back to the first playable file's
    // camera.
    seek_current_time();
}

void ZAVevariInferfaceController::set_selected_videostream(int idstream)
{
    // Stored before the seek, so the code that the seek runs through already sees the new stream.
    m_selected_videostream = idstream;
    info(QStringLiteral("set video stream id to ") + QString::number(idstream) +
         QStringLiteral(" at read time ") + m_current_time);
    seek_current_time();
}

int ZAVevariInferfaceController::get_current_read_time_is_ms() const
{
    const QTime time = QTime::fromString(m_current_time, kTime);
    // "101500" gives 36900000. An empty or unreadable time gives 0, which a caller cannot tell
    // from midnight.
    return time.isValid() ? QTime(0, 0, 0).msecsTo(time) : 0;
}

void ZAVevariInferfaceController::start_button()
{
    info(QStringLiteral("start button"));
    // The reader offers only a toggle, so it may be used to resume only from the paused state;
    // while playing it would pause. From the other states the file is looked up again at the
    // current time.
    if (m_play_state == 2)
        m_reader->toggle_pause();
    else
        seek_current_time();
    m_play_state = 1;
}

void ZAVevariInferfaceController::pause_button()
{
    // A second toggle would resume playback. With this test the frame buttons can call the method
    // before each step, however often they are pressed.
    if (m_play_state != 1)
        return;
    m_reader->toggle_pause();
    m_play_state = 2;
}

void ZAVevariInferfaceController::next_frame_button()
{
    info(QStringLiteral("next frame button"));
    // Paused first, so that the reader does not play on past the single frame being shown.
    pause_button();
    m_reader->read_and_display_next_frame(true);
}

void ZAVevariInferfaceController::previous_frame_button()
{
    pause_button();
    m_reader->read_and_display_previous_frame(true);
}

void ZAVevariInferfaceController::set_playback_rate(int playback)
{
    info(QStringLiteral("set playback rate ") + QString::number(playback));
    // A rate change counts as playing even from the paused or stopped state; clear_playback()
    // orders its steps with this in mind. A negative rate means backwards to change_camera() and
    // set_file().
    m_play_state = 1;
    m_playback_rate = playback;
    m_reader->change_rate(playback);
}

void ZAVevariInferfaceController::setTime(QTime time)
{
    // Fractions of a second are lost here: 10:15:00.250 is kept as "101500". Later seeks without a
    // target of their own, such as a change of camera or stream, return to this value.
    m_current_time = time.toString(kTime);
    emit timeChanged();
}

void ZAVevariInferfaceController::recv_available_videostream(const QStringList &streams)
{
    m_videostreams = streams;
    emit updateStreams();
}

// ---- folder, camera and day queries --------------------------------------------------------

namespace {

const QString kDayForm = QStringLiteral("yyyy-MM-dd");
// Captures camera id, alarm id and moment: "3_17_20240131_101500" gives "3", "17" and
// "20240131_101500". The pattern is not anchored, so a "-thumb" or an extension after it does not
// hinder the match.
const QRegularExpression &alarm_form()
{
    static const QRegularExpression form(QStringLiteral("(\\d+)_(\\d+)_(\\d{8}_\\d{6})"));
    return form;
}

// Folder chooser URLs ("file:///…") become local paths; anything else is a path already.
QString local_path_of(const QString &text)
{
    if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QUrl(text).toLocalFile();
    return text;
}

QString ms_text(qint64 nanoseconds)
{
    // Six significant digits: 1234567 nanoseconds are written as "1.23457".
    return QString::number(double(nanoseconds) / 1e6, 'g', 6);
}

} // namespace

void ZAVevariInferfaceController::stop_and_empty(bool keepSelection)
{
    info(QStringLiteral("stop and empty :: nothing to play"));
    // With keepSelection the root and day survive, as for a folder that turned out to hold no
    // days; a cancelled choice drops them too. The lists are emptied before clear_playback(),
    // because it emits dataChanged and listeners may read them at that point.
    if (!keepSelection) {
        m_root_directory.clear();
        m_selected_date.clear();
    }
    m_selected_camera.clear();
    m_selected_camera_id = -1;
    m_hash_camera_id_name.clear();
    m_video_files.clear();
    m_alarm_files.clear();
    m_tag_files.clear();
    m_audio_files.clear();
    m_preview_files.clear();
    m_videostreams.clear();
    clear_playback();
}

void ZAVevariInferfaceController::clear_playback()
{
    m_current_file.clear();
    // Told first: the bar answers the change by setting its speed, which would restart the
    // reader's timer on the frames it still holds.
    emit dataChanged();
    m_reader->stop();
    m_play_state = 0;
    if (m_canvas)
        m_canvas->set_ending(true);
}

QStringList ZAVevariInferfaceController::get_available_days(const QString &root_directory)
{
    QStringList days;
    // A cancelled folder choice: nothing is selected, nothing plays on.
    if (root_directory.isEmpty()) {
        stop_and_empty(false);
        return days;
    }
    info(QStringLiteral("get available days :: in directory ") + root_directory);
    // The rest of the class joins this value with slashes and names, so the chooser's URL has to
    // be turned into a plain path before it is stored as the root.
    const QString path = local_path_of(root_directory);
    const QFileInfo folder(path);
    if (path.isEmpty() || !folder.isDir()) {
        warn(QStringLiteral("get available days :: ") + path +
             QStringLiteral("is not a directory"));
    } else {
        // Name order, so that the last day listed, the one selected, is the latest.
        const QFileInfoList dirs =
            QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &dir : dirs) {
            // The name must be a real calendar date in this form: "2024-01-31" is taken,
            // "2024-02-30" or "backup" is passed over.
            const QDate date = QDate::fromString(dir.fileName(), kDayForm);
            if (!date.isValid())
                continue;
            const QString text = date.toString(kDayForm);
            info(QStringLiteral("get available days :: available day append ") + text);
            days.append(text);
        }
        // The root is replaced only when the folder exists. The cameras are not read here: the
        // caller has to request them for the chosen day with get_cameras_for_date_async().
        m_root_directory = path;
        if (!days.isEmpty())
            m_selected_date = days.last();
    }
    if (days.isEmpty()) {
        stop_and_empty(true);
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Attention"),
                        QStringLiteral("Aucun enregistrement trouvé dans le dossier ") + path,
                        QMessageBox::Ok);
        dialog_answers::answer_now(&box);
    }
    return days;
}

void ZAVevariInferfaceController::get_cameras_for_date_async(const QString &date)
{
    info(QStringLiteral("get cameras for date async"));
    // The worker gets copies made on the GUI thread, because the members may change, or the
    // controller be deleted, while it runs. The scan itself is static for the same reason and has
    // no access to this object.
    const QString root = m_root_directory;
    const QSet<QString> rebuilt = m_rebuilt_snapshots;
    const QPointer<ZAVevariInferfaceController> guard(this);
    QCoreApplication *app = QCoreApplication::instance();
    // The answer goes through the application object, which outlives every controller; the
    // guard is read on the GUI thread only.
    (void)QtConcurrent::run([root, date, rebuilt, guard, app] {
        const DayScan scan = get_cameras_for_date(root, date, rebuilt);
        QMetaObject::invokeMethod(
            app,
            [guard, scan] {
                if (!guard) {
                    debug_log(QStringLiteral("[INFO] ") + kPrefix +
                              QStringLiteral("get cameras for date :: answer for ") + scan.date +
                              QStringLiteral(" dropped, the player is gone"));
                    return;
                }
                guard->deliver_cameras(scan);
            },
            Qt::QueuedConnection);
    });
}

void ZAVevariInferfaceController::deliver_cameras(const DayScan &scan)
{
    // The user may have moved to another day or folder while the scan ran. Without this test a
    // slow answer for the old day would overwrite the lists of the new one.
    if (scan.date != m_selected_date || scan.root != m_root_directory) {
        info(QStringLiteral("get cameras for date :: answer for ") + scan.root + QLatin1Char('/') +
             scan.date + QStringLiteral(" dropped, selection is ") + m_root_directory +
             QLatin1Char('/') + m_selected_date);
        return;
    }
    // All lists are replaced together, also when the scan failed; in that case they arrive empty,
    // so nothing of the previous day remains.
    m_hash_camera_id_name = scan.table;
    m_video_files = scan.video;
    m_alarm_files = scan.alarm;
    m_tag_files = scan.tag;
    m_audio_files = scan.audio;
    m_preview_files = scan.preview;
    if (scan.regenerate) {
        // One rebuild per day and snapshot: a day that a rebuild leaves stale (no video at
        // all) would otherwise loop between query and rebuild.
        const QString key = rebuild_key(scan.root, scan.date, scan.snapshot_hash);
        if (m_rebuilt_snapshots.contains(key)) {
            info(QStringLiteral("get cameras for date :: index of ") + scan.root +
                 QLatin1Char('/') + scan.date +
                 QStringLiteral(" already rebuilt for this snapshot, no new rebuild"));
        } else {
            // The key is stored before the rebuild starts, so the query that follows finds it and
            // does not ask again. A folder whose content has changed has another hash and
            // therefore gets a rebuild of its own.
            m_rebuilt_snapshots.insert(key);
            regenerate_index_for_current_date();
        }
    }
    // A day without camera leaves nothing to play: the old clip stops with the old lists.
    if (!scan.error.isEmpty() || scan.cameras.isEmpty()) {
        m_selected_camera.clear();
        m_selected_camera_id = -1;
        m_videostreams.clear();
        clear_playback();
    }
    // One of the two signals is sent for every answer that was not dropped, after the lists and
    // the selection are in their final state.
    if (scan.error.isEmpty())
        emit camerasForDateReady(scan.cameras);
    else
        emit camerasForDateError(scan.error);
}

QString ZAVevariInferfaceController::rebuild_key(const QString &root, const QString &date,
                                                 const QString &snapshotHash)
{
    // The same key is built when a rebuild is recorded and when a later scan asks whether one took
    // place, so both must go through this method. The line break keeps the hash apart from the
    // path.
    return root + QLatin1Char('/') + date + QLatin1Char('\n') + snapshotHash;
}

ZAVevariInferfaceController::DayScan
ZAVevariInferfaceController::get_cameras_for_date(const QString &root, const QString &date,
                                                  const QSet<QString> &rebuilt)
{
    // Runs on a worker thread and reports through the returned value only. A failed check fills
    // the error text and returns at once, with the camera list and the file lists still empty.
    DayScan scan;
    scan.root = root;
    scan.date = date;
    const QString prefix = QStringLiteral("get cameras for date :: ");
    info(QStringLiteral("get cameras for date ") + date);
    if (root.isEmpty()) {
        warn(prefix + QStringLiteral("main directory empty"));
        scan.error = QStringLiteral("Le répertoire principal est vide.");
        return scan;
    }
    // Without a day the root itself would be read, and written to, as one.
    if (!QDate::fromString(date, kDayForm).isValid()) {
        warn(prefix + QStringLiteral("no day selected"));
        scan.error = QStringLiteral("Aucun jour sélectionné.");
        return scan;
    }
    const QString day = root + QLatin1Char('/') + date;
    info(prefix + QStringLiteral("directory ") + root);
    info(prefix + QStringLiteral("date directory ") + day);
    if (!QFileInfo(day).isDir()) {
        warn(prefix + QStringLiteral("date directory ") + day + QStringLiteral(" do not exist"));
        scan.error = QStringLiteral("Le dossier ") + day + QStringLiteral(" n'existe pas.");
        return scan;
    }
    // Recordings lie in subfolders of the day, so a day with loose files only counts as empty.
    if (QDir(day).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) {
        warn(prefix + QStringLiteral("date directory ") + day + QStringLiteral(" empty"));
        scan.error = QStringLiteral("Aucun enregistrement trouvé dans le dossier ") + day;
        return scan;
    }

    QHash<int, QString> &table = scan.table;
    const QFileInfoList nfos =
        QDir(day).entryInfoList({QStringLiteral("*.ztnfo")}, QDir::Files, QDir::Name);
    int cameraFiles = 0;
    for (const QFileInfo &nfo : nfos) {
        // A file with "index" in its name is read as a ready table of cameras; the others are only
        // counted for now, to judge whether that table is complete.
        if (nfo.fileName().contains(QLatin1String("index"))) {
            info(prefix + QStringLiteral("ztnfo index path ") + nfo.filePath());
            table = ZTFile::check_and_parse_nfo_file(nfo.filePath(), table);
        } else {
            ++cameraFiles;
        }
    }
    // The table is rebuilt when it is empty or does not have as many cameras as there are camera
    // files: an index of 3 cameras beside 4 files is out of date. A single file is exempt, since
    // an index standing alone has a count of 0 and could never agree.
    if (table.isEmpty() || (nfos.size() >= 2 && table.size() != cameraFiles)) {
        info(prefix + QStringLiteral("m_hash_camera_id_name.size() ::  ") +
             QString::number(table.size()));
        info(prefix + QStringLiteral("ztnfo_cam_count  ::  ") + QString::number(cameraFiles));
        for (const QFileInfo &nfo : nfos) {
            info(prefix + QStringLiteral("ztnfo path ") + nfo.filePath());
            // The table is passed in and returned each time, so the entries add up over the files.
            table = ZTFile::check_and_parse_nfo_file(nfo.filePath(), table);
        }
        if (table.isEmpty()) {
            // The fallbacks go from near to far: files directly in the day folder, then files
            // deeper below it, and last the same deeper files through the legacy parser. Each is
            // tried only while the table is still empty.
            const QFileInfoList deeper = ZTIndexManager::ztnfo_with_multiple_directory(day);
            info(prefix + QStringLiteral("ZTNfo count ") + QString::number(deeper.size()));
            for (const QFileInfo &nfo : deeper) {
                info(prefix + QStringLiteral("ztnfo path ") + nfo.absoluteFilePath());
                table = ZTFile::check_and_parse_nfo_file(nfo.absoluteFilePath(), table);
            }
            if (table.isEmpty()) {
                for (const QFileInfo &nfo : deeper)
                    table = ZTFile::parse_legacy_nfo_file(nfo.absoluteFilePath(), table);
            }
        }
        // The result is written back as an index, so the next scan of this day can take the
        // cameras from one file. This stays inside the branch, as an index that was complete needs
        // no rewrite.
        if (!table.isEmpty())
            ZTFile::create_ztnfo_index_file(day + QStringLiteral("/index.ztnfo"), table);
    }

    // The five lists come from the stored index if its hash matches the folder; otherwise they
    // come back empty and the result asks for a rebuild.
    scan.regenerate =
        init_day_video_list(day + QLatin1Char('/'), &scan.video, &scan.alarm, &scan.tag,
                            &scan.audio, &scan.preview, &scan.snapshot_hash);
    // Still stale after its one rebuild (a read-only copy cannot take its index): the day is
    // played from the build's own scan of it.
    if (scan.regenerate && rebuilt.contains(rebuild_key(root, date, scan.snapshot_hash))) {
        // The regenerate flag stays set although the lists are now filled. deliver_cameras() finds
        // the same key in its own record and does not start another rebuild.
        info(prefix + QStringLiteral("index of ") + day +
             QStringLiteral(" not rebuilt, lists from the scan of the day"));
        QFileInfoList cameraFiles;
        ZTIndexManager manager;
        manager.parse_informations_with_multiple_directory(day + QLatin1Char('/'), &scan.video,
                                                           &scan.alarm, &scan.tag, &scan.audio,
                                                           &scan.preview, &cameraFiles);
    }

    // Cameras that no information file names are taken from the video names:
    // "7_20240131_101500.ztvideo" adds "Camera 7". Known names are not replaced, and these made-up
    // ones do not reach the index file, which was written before.
    for (const QFileInfo &video : std::as_const(scan.video)) {
        const QString head = video.fileName().section(QLatin1Char('_'), 0, 0);
        bool ok = false;
        const int id = head.toInt(&ok);
        if (head.isEmpty() || !ok || table.contains(id))
            continue;
        table.insert(id, QStringLiteral("Camera ") + head);
    }
    if (table.isEmpty())
        warn(prefix + QStringLiteral("no camera found"));

    // Ascending ids: a hash's own order differs from run to run.
    QList<int> ids = table.keys();
    std::sort(ids.begin(), ids.end());
    for (int id : std::as_const(ids))
        scan.cameras.append(table.value(id));
    return scan;
}

bool ZAVevariInferfaceController::init_day_video_list(
    const QString &dayFolder, QList<QFileInfo> *video, QList<QFileInfo> *alarm,
    QList<QFileInfo> *tag, QList<QFileInfo> *audio, QList<QFileInfo> *preview,
    QString *snapshotHash)
{
    const QString prefix = QStringLiteral("init day video list :: ");
    info(prefix + QStringLiteral("generate directory snapshot"));
    QStringList deep;
    ZTDirectorySnapshot snapshot;
    // The hash describes the folder as it is now. The index stores the hash of the folder it was
    // built from, so equal values mean that the index can be used instead of a scan.
    const QString hash = snapshot.twoPhase(dayFolder, &deep);
    if (!deep.isEmpty())
        debug_log(QStringLiteral("[INFO] Snapshot: deep verified subtrees = ") +
                  deep.join(QStringLiteral(", ")));
    info(prefix + QStringLiteral("get ztvideo indexfile lastmodified"));
    ZTIndexManager manager;
    const QString lastModified =
        manager.get_ztvideo_indexfile_lastmodified_hash(QFileInfo(dayFolder));
    info(prefix + QStringLiteral("directory ") + dayFolder +
         QStringLiteral(" :: hash snapshot :: ") + hash);
    info(prefix + QStringLiteral("last modified from index :: ") + lastModified);
    // Emptied on both paths, so that with a stale index the caller gets empty lists and not
    // leftovers.
    video->clear();
    alarm->clear();
    tag->clear();
    audio->clear();
    preview->clear();
    // An empty hash (no folder) never matches, even an index without a value.
    if (!hash.isEmpty() && lastModified == hash) {
        info(prefix + QStringLiteral("get values from index"));
        QElapsedTimer clock;
        clock.start();
        manager.get_value_from_indexfile(dayFolder, video, alarm, tag, audio, preview);
        info(prefix + QStringLiteral("media file parsed in ") + ms_text(clock.nsecsElapsed()) +
             QStringLiteral(" ms"));
    }
    const QString differ =
        prefix + QStringLiteral("last modified :: ") + lastModified + QStringLiteral(" != ") + hash;
    info(differ);
    info(prefix + QStringLiteral("available video :: ") + QString::number(video->size()));
    if (snapshotHash)
        *snapshotHash = hash;
    // A day without any video is reported as stale even when the hashes agree, and a rebuild
    // cannot change that; the record of rebuilt snapshots in deliver_cameras() keeps this from
    // repeating.
    if (lastModified != hash || hash.isEmpty() || video->isEmpty()) {
        info(differ);
        return true;
    }
    return false;
}

QList<qint64> ZAVevariInferfaceController::day_timestamp_list() const
{
    QList<qint64> starts;
    // The selected day is that of every file kept; only the time folder is read per file.
    if (!QDate::fromString(m_selected_date, kDayForm).isValid())
        return starts;
    for (const QFileInfo &file : camera_day_video_files()) {
        const QString path = file.filePath();
        const qsizetype nameAt = path.lastIndexOf(QLatin1Char('/'));
        // Both slashes are sure to exist, because camera_day_video_files() keeps only paths with
        // at least three of them.
        const qsizetype timeAt = path.lastIndexOf(QLatin1Char('/'), nameAt - 1);
        const QTime time =
            QTime::fromString(path.mid(timeAt + 1, nameAt - timeAt - 1), QStringLiteral("hhmmss"));
        // The earlier filter accepts a folder with six digits anywhere in its name; one like
        // "x101500" fails here and is left out. "101500" gives 36900000.
        if (!time.isValid())
            continue;
        starts.append(QTime(0, 0, 0).msecsTo(time));
    }
    return starts;
}

QVariantList ZAVevariInferfaceController::day_alarm_list_string() const
{
    // Keyed by the name without "-thumb" and ".jpg", so a picture and its thumbnail share one
    // entry. The map also fixes the order, which is by text and not by time: alarm "3_10_..."
    // comes before "3_9_...".
    QMap<QString, QVariantMap> alarms;
    for (const QFileInfo &file : m_alarm_files) {
        QString base = file.fileName();
        base.remove(QStringLiteral("-thumb"));
        base.remove(QStringLiteral(".jpg"));
        const QRegularExpressionMatch match = alarm_form().match(base);
        // Another camera's alarm would be dropped below; it is not built at all.
        if ((match.hasMatch() ? match.captured(1).toInt() : 0) != m_selected_camera_id)
            continue;
        QVariantMap &entry = alarms[base];
        // Each file fills its own field of the shared entry, so an alarm with only one of the two
        // files lacks the other key.
        if (file.fileName().contains(QLatin1String("-thumb")))
            entry.insert(QStringLiteral("thumbnail"), file.absoluteFilePath());
        else
            entry.insert(QStringLiteral("image"), file.absoluteFilePath());
        entry.insert(QStringLiteral("filename"), base + QStringLiteral(".jpg"));
        if (match.hasMatch()) {
            // The underscore is removed to give the 14-digit form "20240131101500", the one
            // get_alarm_thumbnail_path() expects as its argument.
            const QString when = match.captured(3).remove(QLatin1Char('_'));
            entry.insert(QStringLiteral("cameraId"), match.captured(1));
            entry.insert(QStringLiteral("alarmId"), match.captured(2));
            entry.insert(QStringLiteral("datetime"), when);
            entry.insert(QStringLiteral("severity"), QStringLiteral("medium"));
            entry.insert(QStringLiteral("type"), when);
        }
    }
    QVariantList list;
    for (auto it = alarms.cbegin(); it != alarms.cend(); ++it)
        list.append(it.value());
    return list;
}

QString ZAVevariInferfaceController::get_alarm_thumbnail_path(const QString &datetime) const
{
    for (const QFileInfo &file : m_alarm_files) {
        const QString name = file.fileName();
        // The first thumbnail of the selected camera with this exact second is returned, so of two
        // alarms in the same second the one listed first is taken. An empty string means that none
        // was found.
        const QRegularExpressionMatch match = alarm_form().match(name);
        if (!match.hasMatch() || match.captured(1).toInt() != m_selected_camera_id ||
            match.captured(3).remove(QLatin1Char('_')) != datetime ||
            !name.contains(QLatin1String("-thumb")))
            continue;
        return file.absoluteFilePath();
    }
    return QString();
}

QVariantList ZAVevariInferfaceController::day_tags_list_string() const
{
    QStringList texts;
    for (const QFileInfo &file : m_tag_files) {
        info(QStringLiteral("day_tags_list_string ") + file.absoluteFilePath());
        const QString text = ZTFile::read_tag_file_text(file.absoluteFilePath());
        info(QStringLiteral("day_tags_list_string :: json value ") + text);
        texts.append(text);
    }
    QVariantList list;
    for (const QString &text : std::as_const(texts)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        // One damaged tag file costs only its own entry; the rest of the day is still listed.
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            qWarning() << "Erreur de parsing JSON:" << error.errorString();
            continue;
        }
        const QJsonObject object = document.object();
        const QJsonValue id = object.value(QStringLiteral("tag_cam_id"));
        // The id must be a JSON number: 3 is accepted for camera 3, the string "3" is not.
        if (!id.isDouble() || int(id.toDouble()) != m_selected_camera_id)
            continue;
        list.append(object.toVariantMap());
    }
    return list;
}

QStringList ZAVevariInferfaceController::day_audio_list_string() const
{
    // The paths are not filtered by camera, unlike the alarm, tag and preview lists.
    QStringList paths;
    for (const QFileInfo &file : m_audio_files)
        paths.append(file.absoluteFilePath());
    return paths;
}

QVariantList ZAVevariInferfaceController::day_preview_list_string() const
{
    static const QRegularExpression form(
        QStringLiteral("(\\d+)_([0-9]{8})_([0-9]{6})_(?:video)?preview\\.jpg"));
    QVariantList list;
    for (const QFileInfo &file : m_preview_files) {
        // Accepts both "3_20240131_101500_preview.jpg" and "3_20240131_101500_videopreview.jpg",
        // which give the id 3, the date "20240131" and 36900000 milliseconds.
        const QRegularExpressionMatch match = form.match(file.fileName());
        if (!match.hasMatch())
            continue;
        const QTime time = QTime::fromString(match.captured(3), QStringLiteral("hhmmss"));
        if (!time.isValid())
            continue;
        // Only the text after the last "::" is kept, without surrounding blanks or quotation
        // marks, because the URL below must be built from a plain path. A path without "::" passes
        // through whole.
        QString path = file.absoluteFilePath().section(QStringLiteral("::"), -1).trimmed();
        path.remove(QLatin1Char('"'));
        if (match.captured(1).toInt() != m_selected_camera_id)
            continue;
        QVariantMap entry;
        entry.insert(QStringLiteral("id"), match.captured(1).toInt());
        entry.insert(QStringLiteral("date"), match.captured(2));
        entry.insert(QStringLiteral("ms"), QTime(0, 0, 0).msecsTo(time));
        entry.insert(QStringLiteral("url"), QUrl::fromLocalFile(path).toString());
        list.append(entry);
    }
    return list;
}

// ---- index rebuild and integrity check -----------------------------------------------------

void ZAVevariInferfaceController::request_index(const QString &path, bool currentDate)
{
    // The index controller is made at the first request and reused, so its signals are connected
    // once; connecting per request would repeat the reactions. As a child object it goes with this
    // controller.
    if (!m_index_controller) {
        m_index_controller = new ZTIndexController(this);
        // The first request decides whether the reactions name the day folder.
        connect(m_index_controller, &ZTIndexController::allFinished, this, [this, currentDate] {
            if (currentDate)
                info(QStringLiteral("finished regenerate index for current date :: ") +
                     m_root_directory + QLatin1Char('/') + m_selected_date);
            emit indexGenerated();
        });
        connect(m_index_controller, &ZTIndexController::errorOccurred, this,
                [this, currentDate](const QString &message) {
                    // The message box runs its own event loop, in which this controller can be
                    // deleted, so the guard is read before a member is used or a signal sent.
                    QPointer<ZAVevariInferfaceController> self(this);
                    QMessageBox box(QMessageBox::Warning, QStringLiteral("Attention"), message,
                                    QMessageBox::Ok);
                    dialog_answers::answer_now(&box);
                    if (!self)
                        return;
                    if (currentDate)
                        info(QStringLiteral("failed to regenerate index for current date :: ") +
                             m_root_directory + QLatin1Char('/') + m_selected_date);
                    emit indexFailed();
                });
    }
    // Sent before the work starts, so listeners hear of the start before they can hear of its end
    // or failure.
    emit startIndexGeneration();
    if (currentDate)
        info(QStringLiteral("start regenerate index for current date :: ") + path);
    else
        info(QStringLiteral("start regenerate full index :: ") + path);
    m_index_controller->start_background_generation(path);
}

bool ZAVevariInferfaceController::day_selected(const QString &action) const
{
    // A cancelled folder choice leaves both empty: "/" would be the whole file system.
    if (!m_root_directory.isEmpty() && QDate::fromString(m_selected_date, kDayForm).isValid())
        return true;
    warn(action + QStringLiteral(" :: no day selected, nothing done"));
    return false;
}

void ZAVevariInferfaceController::regenerate_index()
{
    // Only the root is needed here, so unlike the rebuild of one day this does not ask for a
    // selected date.
    if (m_root_directory.isEmpty()) {
        warn(QStringLiteral("regenerate full index :: no folder selected, nothing done"));
        return;
    }
    request_index(m_root_directory, false);
}

void ZAVevariInferfaceController::regenerate_index_for_current_date()
{
    if (!day_selected(QStringLiteral("regenerate index for current date")))
        return;
    request_index(m_root_directory + QLatin1Char('/') + m_selected_date, true);
}

void ZAVevariInferfaceController::check_integrity()
{
    if (m_integrity_dialog)
        return;
    if (!day_selected(QStringLiteral("integrity check")))
        return;
    // One check at a time: a check whose dialog went is still hashing until it ends.
    if (m_integrity_check || m_stopping_check) {
        info(QStringLiteral("integrity check :: a check is still running, no second check"));
        return;
    }
    m_integrity_check = new IntegrityCheck(m_root_directory + QLatin1Char('/') + m_selected_date);
    // Created without a parent, which makes it a window of its own that can stay open after the
    // player has gone.
    m_integrity_dialog = new IntegrityDialog(m_root_directory, m_selected_date, nullptr);
    IntegrityCheck *check = m_integrity_check;
    IntegrityDialog *dialog = m_integrity_dialog;
    connect(check, &IntegrityCheck::hash_file_found, dialog, &IntegrityDialog::is_hash_file_found);
    connect(check, &IntegrityCheck::file_count, dialog, &IntegrityDialog::get_file_count);
    connect(check, &IntegrityCheck::file_count_check, dialog,
            &IntegrityDialog::is_file_count_check);
    connect(check, &IntegrityCheck::start_check, dialog, &IntegrityDialog::start_check);
    connect(check, &IntegrityCheck::end_check, dialog, &IntegrityDialog::end_check);
    connect(check, &IntegrityCheck::begin_check_file, dialog, &IntegrityDialog::begin_check_file);
    connect(check, &IntegrityCheck::end_check_file, dialog, &IntegrityDialog::end_check_file);
    // The check object was created in the GUI thread and belongs to it, so this slot runs there
    // while the check's own thread is still working.
    connect(dialog, &IntegrityDialog::user_stopped, check, &IntegrityCheck::user_stop);
    connect(dialog, &QDialog::finished, this, &ZAVevariInferfaceController::integrity_check_done);
    // A dialog gone without finishing (deleted) still ends its check.
    connect(dialog, &QObject::destroyed, this, [this] {
        // Half destroyed by now (only its QObject part is left): never touched again.
        m_integrity_dialog = nullptr;
        if (m_integrity_check)
            integrity_check_done();
    });
    // The end is noted for the check that sent it: one that was stopped releases the lock against
    // a new check, the current one is marked as complete so that closing its dialog does not stop
    // it.
    connect(check, &IntegrityCheck::end_check, this, [this, check] {
        if (m_stopping_check == check)
            m_stopping_check = nullptr;
        if (m_integrity_check == check)
            m_integrity_check_ended = true;
    });
    m_integrity_check_ended = false;
    dialog->show();
    // Started last, once every connection exists, so the dialog cannot miss the first signals.
    check->start(QThread::InheritPriority);
}

void ZAVevariInferfaceController::integrity_check_done()
{
    info(QStringLiteral("integrity check done"));
    if (m_integrity_dialog)
        m_integrity_dialog->deleteLater();
    m_integrity_dialog = nullptr;
    // The members are cleared before the check is dealt with. The dialog's later destruction then
    // finds no check, and a second call returns at the test below.
    IntegrityCheck *check = m_integrity_check;
    m_integrity_check = nullptr;
    if (!check)
        return;
    if (!m_integrity_check_ended) {
        // Nobody would see its verdict: it stops, and no other check starts before its end.
        check->user_stop();
        m_stopping_check = check;
    }
    // A check still running is deleted when its thread ends, so from here on m_stopping_check
    // serves only to be compared and tested for null.
    release_check(check);
}

// ---- export and picture windows ------------------------------------------------------------

QProgressDialog *ZAVevariInferfaceController::export_progress_window()
{
    // Created on first use and kept until video_export_end() deletes it. It has no parent, no
    // cancel button and does not block the player, as it only reports.
    if (!m_export_progress) {
        m_export_progress = new QProgressDialog();
        m_export_progress->setWindowTitle(QStringLiteral("Exportation d'une séquence vidéo"));
        m_export_progress->setCancelButton(nullptr);
        m_export_progress->setRange(0, 100);
        m_export_progress->setMinimumDuration(0);
        m_export_progress->setWindowModality(Qt::NonModal);
        m_export_progress->setValue(0);
        m_export_progress->show();
    }
    return m_export_progress;
}

void ZAVevariInferfaceController::video_export()
{
    // One export at a time: a raw copy's dialog reports the copy's end, so it stays until then.
    // Its window shows at once, also before its first file is copied.
    if (m_export_popup && m_export_popup->raw_export_running()) {
        info(QStringLiteral("export :: a raw export is running, no new export"));
        QProgressDialog *progress = export_progress_window();
        progress->show();
        progress->raise();
        progress->activateWindow();
        return;
    }
    if (!day_selected(QStringLiteral("export")))
        return;
    const QString day = m_root_directory + QLatin1Char('/') + m_selected_date;
    info(QStringLiteral("export :: ") + day);
    // The export starts from the moment of the picture on screen. Without a canvas the text is
    // empty and the test below ends the export, just as it does for a canvas with no valid time;
    // "2024-01-31 10:15:00.250" is the form that passes.
    const QString stamp = m_canvas ? m_canvas->get_timestamp() : QString();
    info(QStringLiteral("export ::  timestamp ") + stamp);
    if (!QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).isValid())
        return;
    // An encoded export's dialog stays hidden (its row reports); it goes with the next one.
    if (m_export_popup)
        m_export_popup->deleteLater();
    m_export_popup =
        new PopupExport(m_video_files, m_selected_camera_id,
                        QString::number(m_selected_videostream), QStringList(), day, stamp);
    // Both connections are made before the popup is shown. The progress window is not needed yet:
    // the first reported value creates it.
    connect(m_export_popup, &PopupExport::endingsignal, this,
            &ZAVevariInferfaceController::video_export_end);
    // A raw export cannot stop, but its progress is shown.
    connect(m_export_popup, &PopupExport::valueChanged, this,
            [this](int value) { export_progress_window()->setValue(value); });
    m_export_popup->setModal(true);
    m_export_popup->show();
}

void ZAVevariInferfaceController::video_export_end()
{
    if (m_export_progress) {
        m_export_progress->close();
        m_export_progress->deleteLater();
        m_export_progress = nullptr;
    }
    int code = 0;
    if (m_export_popup) {
        m_export_popup->closeall();
        // Read before the popup is released, as the error code is held there.
        code = m_export_popup->raw_error();
        m_export_popup->deleteLater();
        m_export_popup = nullptr;
    }
    // By now both windows are released and their members null, so a new export begun while a
    // message box is open does not meet the old one.
    if (code != 0) {
        export_error(nullptr).error_parse(code);
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"),
                    QStringLiteral("Votre exportation est terminée."), QMessageBox::Ok);
    dialog_answers::answer_now(&box);
}

void ZAVevariInferfaceController::open_alarm_popup(const QString &image_path)
{
    info(QStringLiteral("open alarm popup :: ") + image_path);
    ZAVevariListItem item;
    // The viewer takes the suggested name from the file and camera names and the picture from the
    // path. A thumbnail's path may be given, since the viewer removes "-thumb" to reach the full
    // picture.
    item.file = QFileInfo(image_path);
    item.picture_name = item.file.fileName();
    item.camera_name = m_selected_camera;
    item.picture_path = image_path;
    // A top-level window of its own, deleted when closed.
    auto *viewer = new AlarmViewer(item);
    viewer->show();
}

void ZAVevariInferfaceController::open_snapshot(bool full)
{
    if (!m_canvas)
        return;
    const QImage picture = full ? m_canvas->get_snapshot_full(QString(), QString())
                                : m_canvas->get_snapshot(QString(), QString());
    if (picture.isNull()) {
        warn(QStringLiteral("snapshot :: no picture shown, no viewer"));
        return;
    }
    auto *viewer =
        new AlarmViewer(picture.copy(), m_canvas->get_timestamp() + QStringLiteral(".jpg"));
    viewer->show();
}

void ZAVevariInferfaceController::snapshot_button()
{
    open_snapshot(false);
}

void ZAVevariInferfaceController::snapshot_full_button()
{
    open_snapshot(true);
}
