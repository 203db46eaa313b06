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
#include <QUrl>

namespace {

void log_info(const QString &text)
{
    debug_log(QStringLiteral("[INFO] AudioRecorder :: ") + text);
}

} // namespace

AudioRecorder::AudioRecorder()
    : m_session(new QMediaCaptureSession(this)), m_recorder(new QMediaRecorder(this)),
      m_input(new QAudioInput(this))
{
    m_session->setRecorder(m_recorder);
    m_input->setDevice(QMediaDevices::defaultAudioInput());
    m_session->setAudioInput(m_input);
    log_info(QStringLiteral("instance :: default selected device ") +
             m_input->device().description());
    connect(m_recorder, &QMediaRecorder::recorderStateChanged, this,
            &AudioRecorder::onStateChanged);
    connect(m_recorder, &QMediaRecorder::errorChanged, this, &AudioRecorder::displayErrorMessage);
    connect(m_recorder, &QMediaRecorder::durationChanged, this, &AudioRecorder::updateProgress);
}

AudioRecorder::~AudioRecorder() = default;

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
    return m_recorder && m_recorder->recorderState() == QMediaRecorder::RecordingState;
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
    if (!m_recorder || m_recorder->recorderState() != QMediaRecorder::StoppedState)
        return;
    const QString folder = recordings_folder();
    QDir().mkpath(folder);
    m_base_path = folder + QStringLiteral("/record_") +
                  QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QMediaFormat format(QMediaFormat::MPEG4);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    m_recorder->setMediaFormat(format);
    m_recorder->setQuality(QMediaRecorder::HighQuality);
    m_recorder->setEncodingMode(QMediaRecorder::ConstantQualityEncoding);
    m_recorder->setOutputLocation(QUrl::fromLocalFile(m_base_path));
    log_info(QStringLiteral("start :: start record to file ") + m_base_path);
    m_recorder->record();
    log_info(QStringLiteral("start :: send message to JS ") + description);
    send_audio_state_to_javascript(QStringLiteral("Audio recording from ") + description +
                                   QStringLiteral(" ..."));
}

void AudioRecorder::stop_recording()
{
    log_info(QStringLiteral("stop_recording ") +
             (m_recorder ? m_recorder->outputLocation().toString() : QString()));
    if (!is_recording())
        return;
    m_recorder->stop();
    send_audio_state_to_javascript(QStringLiteral("Recording stopped."));
}

void AudioRecorder::play_recorded_file()
{
    if (m_base_path.isEmpty()) {
        send_audio_state_to_javascript(QStringLiteral("Failed to play : no audio file"));
        return;
    }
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
    // Only this program's recordings: the per-user folder holds other files.
    const QDir folder(recordings_folder());
    for (const QString &name :
         folder.entryList({QStringLiteral("record_*.mp4")}, QDir::Files | QDir::Hidden))
        QFile::remove(folder.filePath(name));
}

void AudioRecorder::onStateChanged(QMediaRecorder::RecorderState)
{
    log_info(QStringLiteral("onStateChanged"));
}

void AudioRecorder::displayErrorMessage()
{
    log_info(QStringLiteral("displayErrorMessage ") +
             (m_recorder ? m_recorder->errorString() : QString()));
}

void AudioRecorder::updateProgress(qint64) {}
