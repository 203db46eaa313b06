#include "player/zavevariinferfacecontroller.h"

#include "core/debug_log.h"
#include "media/canvas.h"
#include "player/zavevarilistitem.h"
#include "recordings/playback/ztstreamreadandcontrol.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

namespace {

const QString kPrefix = QStringLiteral("ZAVevari Interface Controller :: ");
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

// The media file's seek file: its suffix replaced, nothing else in the path.
QString seek_path_of(const QString &media)
{
    if (media.endsWith(QLatin1String(".ztvideo")))
        return media.left(media.size() - 8) + QStringLiteral(".ztseek");
    if (media.endsWith(QLatin1String(".ztaudio")))
        return media.left(media.size() - 8) + QStringLiteral(".ztaudioseek");
    return QString();
}

} // namespace

ZAVevariInferfaceController::ZAVevariInferfaceController(QObject *page)
{
    Q_UNUSED(page);
    info(QStringLiteral("construct"));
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
    delete m_reader;
}

void ZAVevariInferfaceController::set_day_lists(const QList<QFileInfo> &video,
                                                const QList<QFileInfo> &audio)
{
    m_video_files = video;
    m_audio_files = audio;
}

bool ZAVevariInferfaceController::is_orvane_directory(const QString &directory) const
{
    static const QRegularExpression form(
        QStringLiteral("^orvane_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}$"),
        QRegularExpression::CaseInsensitiveOption);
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
    if (m_reader->get_stream_id() == stream_text()) {
        info(QStringLiteral("change camera :: continue decoding :: filename ") + path);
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
    static const QRegularExpression timeForm(QStringLiteral("\\d{6}"));
    const QString id = QString::number(m_selected_camera_id);
    QList<QFileInfo> files;
    for (const QFileInfo &file : m_video_files) {
        const QStringList parts = file.filePath().split(QLatin1Char('/'));
        if (parts.size() < 4)
            continue;
        const QString &root = parts[parts.size() - 4];
        const QString &day = parts[parts.size() - 3];
        const QString &time = parts[parts.size() - 2];
        const QString &name = parts.last();
        if (!is_orvane_directory(root) || !dayForm.match(day).hasMatch() ||
            day != m_selected_date || !timeForm.match(time).hasMatch() ||
            !name.endsWith(QLatin1String(".ztvideo"), Qt::CaseInsensitive) ||
            name.split(QLatin1Char('_')).size() < 2 || name_part(name, 0) != id)
            continue;
        files.append(file);
    }
    return files;
}

// Files that can be played: the seek file exists, and the pair is not empty.
QList<QFileInfo> ZAVevariInferfaceController::playable(const QList<QFileInfo> &files,
                                                       const QString &logPrefix,
                                                       bool sizeLog) const
{
    QList<QFileInfo> kept;
    for (const QFileInfo &file : files) {
        const QFileInfo seek(seek_path_of(file.filePath()));
        if (!seek.exists()) {
            info(logPrefix + QStringLiteral(" :: remove ") + file.filePath());
            continue;
        }
        const QFileInfo media(file.filePath());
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
    if (contains_file_name(candidates, targetName) &&
        !playable({QFileInfo(direct)}, QStringLiteral("set file"), false).isEmpty()) {
        newFile = direct;
    } else {
        info(QStringLiteral("set file :: day video list NOT contain ") + targetName);
        const QList<QFileInfo> kept =
            playable(candidates, QStringLiteral("set file"), false);
        QString best;
        QString bestTime;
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
        newFile = best.isEmpty() ? targetName : best;
    }
    info(QStringLiteral("set file :: new file :: ") + newFile);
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
    const QString forCamera =
        QStringLiteral(" for camera ") + QString::number(m_selected_camera_id);
    const QDateTime full = QDateTime::fromString(timestamp, kStamp);
    if (timestamp.size() == 14 && full.isValid()) {
        info(QStringLiteral("set ztstream reader read timestamp ") + timestamp + forCamera);
        return timestamp;
    }
    const QDate day = QDate::fromString(m_selected_date, QStringLiteral("yyyy-MM-dd"));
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
    seek(seek_target(timestamp, false));
}

void ZAVevariInferfaceController::seek_current_time()
{
    seek(seek_target(m_current_time, true));
}

void ZAVevariInferfaceController::seek(const QString &target)
{
    if (target.isEmpty()) {
        warn(QStringLiteral("set ztstream reader read from empty timestamp"));
        return;
    }
    const bool loaded = timeline_get_datetime(target, m_selected_camera_id);
    if (m_current_file.isEmpty()) {
        warn(QStringLiteral("set ztstream reader read on empty file"));
        m_reader->stop();
        m_play_state = 0;
        if (m_canvas)
            m_canvas->set_ending(true);
    } else if (loaded) {
        m_reader->set_read_timestamp(target);
        m_play_state = 1;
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
    const QList<QFileInfo> media = m_video_files + m_audio_files;
    if (media.isEmpty()) {
        warn(QStringLiteral("timeline get datetime :: medialist is empty"));
        return false;
    }
    const QList<QFileInfo> kept =
        playable(media, QStringLiteral("timeline get datetime"), true);
    if (cameraId == -1 && !kept.isEmpty())
        cameraId = name_part(kept.first().fileName(), 0).toInt();
    const QDateTime when = QDateTime::fromString(timestamp, kStamp);
    const qint64 at = QTime(0, 0, 0).msecsTo(when.time());
    for (const QFileInfo &file : kept) {
        const QString name = file.fileName();
        bool ok = false;
        if (name_part(name, 0).toInt(&ok) != cameraId || !ok)
            continue;
        if (QDate::fromString(name_part(name, 1), QStringLiteral("yyyyMMdd")) != when.date())
            continue;
        const QTime start = QTime::fromString(name_part(name, 2), kTime);
        if (!start.isValid())
            continue;
        const qint64 from = QTime(0, 0, 0).msecsTo(start);
        if (at >= from && at < from + qint64(m_file_seconds) * 1000)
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
    m_current_file.clear();
    for (auto it = m_hash_camera_id_name.cbegin(); it != m_hash_camera_id_name.cend(); ++it) {
        if (it.value() == camera)
            m_selected_camera_id = it.key();
    }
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
    seek_current_time();
}

void ZAVevariInferfaceController::set_selected_videostream(int idstream)
{
    m_selected_videostream = idstream;
    info(QStringLiteral("set video stream id to ") + QString::number(idstream) +
         QStringLiteral(" at read time ") + m_current_time);
    seek_current_time();
}

int ZAVevariInferfaceController::get_current_read_time_is_ms() const
{
    const QTime time = QTime::fromString(m_current_time, kTime);
    return time.isValid() ? QTime(0, 0, 0).msecsTo(time) : 0;
}

void ZAVevariInferfaceController::start_button()
{
    info(QStringLiteral("start button"));
    if (m_play_state == 2)
        m_reader->toggle_pause();
    else
        seek_current_time();
    m_play_state = 1;
}

void ZAVevariInferfaceController::pause_button()
{
    if (m_play_state != 1)
        return;
    m_reader->toggle_pause();
    m_play_state = 2;
}

void ZAVevariInferfaceController::next_frame_button()
{
    info(QStringLiteral("next frame button"));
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
    m_play_state = 1;
    m_playback_rate = playback;
    m_reader->change_rate(playback);
}

void ZAVevariInferfaceController::setTime(QTime time)
{
    m_current_time = time.toString(kTime);
    emit timeChanged();
}

void ZAVevariInferfaceController::recv_available_videostream(const QStringList &streams)
{
    m_videostreams = streams;
    emit updateStreams();
}
