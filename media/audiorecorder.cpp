#include "media/audiorecorder.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "media/upload_file.h"
#include "platform/audio_platform.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioOutput>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

// Qt 6.4's capture takes the sample block size from the input's format, which its own thread
// reads from the device after the input is made; a recording started before that loops on
// empty blocks for ever. A new recorder's first recording waits this long for that thread.
constexpr int kInputSettleMs = 300;

void log_info(const QString &text)
{
    debug_log(QStringLiteral("[INFO] AudioRecorder :: ") + text);
}

// The program's recorders that have not been cleaned up: a page that goes spares their files.
// GUI thread only.
QList<const AudioRecorder *> &live_recorders()
{
    static QList<const AudioRecorder *> recorders;
    return recorders;
}

bool held_by_another(const AudioRecorder *self, const QString &file)
{
    for (const AudioRecorder *other : live_recorders()) {
        if (other != self && !other->recording_file().isEmpty() &&
            QDir::cleanPath(other->recording_file()) == QDir::cleanPath(file))
            return true;
    }
    return false;
}

} // namespace

AudioRecorder::AudioRecorder()
    : m_session(new QMediaCaptureSession(this)), m_recorder(new QMediaRecorder(this)),
      m_input(new QAudioInput(this))
{
    m_session->setRecorder(m_recorder);
    m_input->setDevice(QMediaDevices::defaultAudioInput());
    m_input_age.start();
    m_session->setAudioInput(m_input);
    log_info(QStringLiteral("instance :: default selected device ") +
             m_input->device().description());
    connect(m_recorder, &QMediaRecorder::recorderStateChanged, this,
            &AudioRecorder::onStateChanged);
    connect(m_recorder, &QMediaRecorder::errorChanged, this, &AudioRecorder::displayErrorMessage);
    connect(m_recorder, &QMediaRecorder::durationChanged, this, &AudioRecorder::updateProgress);
    live_recorders().append(this);
}

AudioRecorder::~AudioRecorder()
{
    live_recorders().removeAll(this);
}

QString AudioRecorder::recordings_folder()
{
    return platform::recordings_folder(Http_singleton::instance()->get_user_folder());
}

QString AudioRecorder::recording_file() const
{
    return m_base_path.isEmpty() ? QString() : m_base_path + QStringLiteral(".mp4");
}

void AudioRecorder::send_audio_state_to_javascript(QString message)
{
    log_info(QStringLiteral("send message to JS : ") + message);
    QJsonObject object;
    object.insert(QStringLiteral("mesg_type"), QStringLiteral("audio_recording"));
    object.insert(QStringLiteral("state"), message);
    emit send_mesg(object);
}

bool AudioRecorder::is_recording() const
{
    return m_recorder &&
           (m_record_deferred || m_recorder->recorderState() == QMediaRecorder::RecordingState);
}

void AudioRecorder::start()
{
    log_info(QStringLiteral("start"));
    const QString description =
        m_session->audioInput() ? m_session->audioInput()->device().description() : QString();
    if (description.isEmpty()) {
        debug_log("[WARN] AudioRecorder :: start :: Failed to start record : no audio device");
        send_audio_state_to_javascript(QStringLiteral("Failed to start record : no audio device"));
        return;
    }
    if (!m_recorder || m_record_deferred ||
        m_recorder->recorderState() != QMediaRecorder::StoppedState)
        return;
    const QString folder = recordings_folder();
    QDir().mkpath(folder);
    // Two pages may start in the same second: never share a file with another recording.
    const QString stamped =
        folder + QStringLiteral("/record_") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString base = stamped;
    for (int n = 2; QFileInfo::exists(base + QStringLiteral(".mp4")) ||
                    held_by_another(this, base + QStringLiteral(".mp4"));
         ++n)
        base = stamped + QLatin1Char('-') + QString::number(n);
    m_base_path = base;
    QMediaFormat format(QMediaFormat::MPEG4);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    m_recorder->setMediaFormat(format);
    m_recorder->setQuality(QMediaRecorder::HighQuality);
    m_recorder->setEncodingMode(QMediaRecorder::ConstantQualityEncoding);
    m_recorder->setOutputLocation(QUrl::fromLocalFile(m_base_path));
    log_info(QStringLiteral("start :: start record to file ") + m_base_path);
    m_active = true;
    m_stop_asked = false;
    const qint64 settle_ms = kInputSettleMs - m_input_age.elapsed();
    if (settle_ms > 0) {
        m_record_deferred = true;
        QTimer::singleShot(int(settle_ms), this, &AudioRecorder::begin_recording);
    } else {
        m_recorder->record();
    }
    log_info(QStringLiteral("start :: send message to JS ") + description);
    send_audio_state_to_javascript(QStringLiteral("Audio recording from ") + description +
                                   QStringLiteral(" ..."));
}

void AudioRecorder::stop_recording()
{
    log_info(QStringLiteral("stop_recording ") +
             (m_recorder ? m_recorder->outputLocation().toString() : QString()));
    if (!is_recording() || m_stop_asked)
        return;
    // "Recording stopped." waits for StoppedState: only then is the file complete.
    m_stop_asked = true;
    if (!m_record_deferred)
        m_recorder->stop();
}

void AudioRecorder::begin_recording()
{
    if (!m_record_deferred || !m_recorder)
        return;
    m_record_deferred = false;
    m_recorder->record();
    // A stop asked meanwhile still gets its file and its StoppedState.
    if (m_stop_asked)
        m_recorder->stop();
}

bool AudioRecorder::is_finishing() const
{
    return m_recorder && m_active;
}

void AudioRecorder::run_pending()
{
    const QList<PendingAction> pending = std::exchange(m_pending, {});
    for (const PendingAction &action : pending)
        action.run();
}

void AudioRecorder::drop_pending(const QString &reason)
{
    if (m_pending.isEmpty())
        return;
    const QList<PendingAction> pending = std::exchange(m_pending, {});
    debug_log(QStringLiteral("[ERROR] AudioRecorder :: recording failed, %1 waiting action(s) "
                             "dropped :: ")
                  .arg(pending.size()) +
              reason);
    for (const PendingAction &action : pending)
        send_audio_state_to_javascript(action.failure + reason);
}

void AudioRecorder::play_recorded_file()
{
    if (m_base_path.isEmpty()) {
        send_audio_state_to_javascript(QStringLiteral("Failed to play : no audio file"));
        return;
    }
    if (is_finishing()) {
        log_info(QStringLiteral("play waits for the end of the recording"));
        m_pending.append({[this] { start_playback(); }, QStringLiteral("Failed to play : ")});
        return;
    }
    start_playback();
}

void AudioRecorder::start_playback()
{
    // One player at a time: a new playback replaces the last one.
    if (m_player) {
        m_player->stop();
        m_player->deleteLater();
    }
    if (m_output)
        m_output->deleteLater();
    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(this);
    m_player->setAudioOutput(m_output);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &AudioRecorder::on_playback_state);
    connect(m_player, &QMediaPlayer::errorOccurred, this, &AudioRecorder::on_player_error);
    m_player->setSource(QUrl::fromLocalFile(recording_file()));
    m_output->setVolume(1.0f);
    const QString output_name = m_output->device().description();
    log_info(QStringLiteral("play register file ") + m_base_path + QStringLiteral(" on ") +
             output_name);
    send_audio_state_to_javascript(QStringLiteral("Play audio file \"") +
                                   QFileInfo(recording_file()).fileName() +
                                   QStringLiteral("\" on ") + output_name + QStringLiteral(" ..."));
    m_player->play();
}

void AudioRecorder::on_playback_state(QMediaPlayer::PlaybackState state)
{
    if (sender() != m_player)
        return;
    log_info(QStringLiteral("play state changed"));
    if (state == QMediaPlayer::PlayingState)
        log_info(QStringLiteral("playing"));
    else if (state == QMediaPlayer::StoppedState)
        send_audio_state_to_javascript(QStringLiteral("Audio play finished."));
}

void AudioRecorder::on_player_error(QMediaPlayer::Error, const QString &text)
{
    if (sender() != m_player)
        return;
    debug_log(QStringLiteral("[ERROR] AudioRecorder :: ") + text);
    send_audio_state_to_javascript(QStringLiteral("Failed to play : ") + text);
}

void AudioRecorder::upload(const QString &url, const QString &session_id)
{
    if (m_base_path.isEmpty()) {
        send_audio_state_to_javascript(QStringLiteral("Failed to upload : no audio file"));
        return;
    }
    if (is_finishing()) {
        log_info(QStringLiteral("upload waits for the end of the recording"));
        m_pending.append({[this, url, session_id] { start_upload(url, session_id); },
                          QStringLiteral("Failed to upload : ")});
        return;
    }
    start_upload(url, session_id);
}

void AudioRecorder::start_upload(const QString &url, const QString &session_id)
{
    log_info(QStringLiteral("upload file :: ") + m_base_path);
    log_info(QStringLiteral("upload url :: ") + url);
    send_audio_state_to_javascript(QStringLiteral("Uploading \"") +
                                   QFileInfo(recording_file()).fileName() +
                                   QStringLiteral("\"..."));
    auto *uploader = new Upload_file;
    connect(uploader, &Upload_file::send_message, this,
            &AudioRecorder::send_audio_state_to_javascript);
    uploader->upload(recording_file(), url, session_id);
}

void AudioRecorder::cleanup()
{
    live_recorders().removeAll(this);
    if (!m_pending.isEmpty()) {
        log_info(QStringLiteral("cleanup :: %1 waiting action(s) dropped").arg(m_pending.size()));
        m_pending.clear();
    }
    m_active = false;
    m_record_deferred = false;
    if (m_recorder) {
        m_recorder->stop();
        m_recorder->deleteLater();
        m_recorder = nullptr;
    }
    if (m_player) {
        m_player->stop();
        m_player->deleteLater();
        m_player = nullptr;
    }
    if (m_output) {
        m_output->deleteLater();
        m_output = nullptr;
    }
    // Only this program's recordings (the per-user folder holds other files), and none that
    // another page's recorder is writing or has yet to send.
    const QDir folder(recordings_folder());
    for (const QString &name :
         folder.entryList({QStringLiteral("record_*.mp4")}, QDir::Files | QDir::Hidden)) {
        const QString path = folder.filePath(name);
        if (!held_by_another(this, path))
            QFile::remove(path);
    }
}

void AudioRecorder::onStateChanged(QMediaRecorder::RecorderState state)
{
    log_info(QStringLiteral("onStateChanged"));
    if (state != QMediaRecorder::StoppedState || !m_active || sender() != m_recorder)
        return;
    m_active = false;
    if (m_recorder->error() != QMediaRecorder::NoError) {
        drop_pending(m_recorder->errorString());
        return;
    }
    if (std::exchange(m_stop_asked, false))
        send_audio_state_to_javascript(QStringLiteral("Recording stopped."));
    run_pending();
}

void AudioRecorder::displayErrorMessage()
{
    log_info(QStringLiteral("displayErrorMessage ") +
             (m_recorder ? m_recorder->errorString() : QString()));
    if (!m_recorder || sender() != m_recorder || m_recorder->error() == QMediaRecorder::NoError)
        return;
    // A recorder that failed to start reports no StoppedState: nothing is finishing then.
    if (m_recorder->recorderState() == QMediaRecorder::StoppedState) {
        m_active = false;
        m_stop_asked = false;
    }
    drop_pending(m_recorder->errorString());
}

void AudioRecorder::updateProgress(qint64) {}
