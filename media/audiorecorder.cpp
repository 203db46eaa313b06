#include "media/audiorecorder.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "media/upload_file.h"
#include "platform/audio_platform.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioOutput>
#include <QCoreApplication>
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

// Recordings finishing or being sent after their page went (see FinishingRecording). GUI thread
// only.
QStringList &files_in_hand()
{
    static QStringList files;
    return files;
}

bool held_by_another(const AudioRecorder *self, const QString &file)
{
    for (const QString &held : std::as_const(files_in_hand()))
        if (QDir::cleanPath(held) == QDir::cleanPath(file))
            return true;
    for (const AudioRecorder *other : live_recorders()) {
        if (other != self && !other->recording_file().isEmpty() &&
            QDir::cleanPath(other->recording_file()) == QDir::cleanPath(file))
            return true;
    }
    return false;
}

// A recording whose page went while it finished, with the uploads the page had asked for: it
// waits for the complete file (kFinishWaitMs at most), posts it (each upload ends by its own
// time-out), and goes. The program's end stops it. GUI thread; owns the capture objects.
class FinishingRecording : public QObject
{
public:
    static constexpr int kFinishWaitMs = 15000;

    FinishingRecording(const QList<QObject *> &capture, QMediaRecorder *recorder, QString file,
                       QList<std::pair<QString, QString>> uploads)
        : m_recorder(recorder), m_file(std::move(file)), m_uploads(std::move(uploads))
    {
        for (QObject *object : capture)
            object->setParent(this);
        files_in_hand().append(m_file);
        log_info(QStringLiteral("the page went :: the recording is completed and sent without it "
                                ":: ") +
                 m_file);
        connect(m_recorder, &QMediaRecorder::recorderStateChanged, this,
                [this](QMediaRecorder::RecorderState state) {
                    if (state == QMediaRecorder::StoppedState)
                        send();
                });
        connect(m_recorder, &QMediaRecorder::errorChanged, this, [this] {
            if (m_recorder->error() != QMediaRecorder::NoError)
                give_up(QStringLiteral("the recorder failed :: ") + m_recorder->errorString());
        });
        QTimer::singleShot(kFinishWaitMs, this, [this] {
            if (!m_sending)
                give_up(QStringLiteral("the file was not complete in time"));
        });
        if (QCoreApplication *application = QCoreApplication::instance())
            connect(application, &QCoreApplication::aboutToQuit, this,
                    [this] { give_up(QStringLiteral("the program ends")); });
        // A recording still running ends with its page.
        if (m_recorder->recorderState() == QMediaRecorder::StoppedState)
            QTimer::singleShot(0, this, [this] { send(); });
        else
            m_recorder->stop();
    }

    ~FinishingRecording() override { files_in_hand().removeOne(m_file); }

private:
    void send()
    {
        if (m_sending || m_done)
            return;
        m_sending = true;
        for (const auto &[url, session_id] : std::as_const(m_uploads)) {
            log_info(QStringLiteral("upload file :: ") + m_file);
            auto *uploader = new Upload_file;
            uploader->setParent(this);
            ++m_running;
            connect(uploader, &QObject::destroyed, this, [this] {
                if (--m_running == 0)
                    finish();
            });
            uploader->upload(m_file, url, session_id);
        }
        if (m_running == 0)
            finish();
    }

    void give_up(const QString &why)
    {
        if (m_done)
            return;
        debug_log(QStringLiteral("[WARN] AudioRecorder :: recording not sent :: ") + why +
                  QStringLiteral(" :: ") + m_file);
        m_done = true;
        // Deleting an upload aborts its request; the capture objects stop with their owner.
        const QList<Upload_file *> uploads = findChildren<Upload_file *>();
        for (Upload_file *upload : uploads) {
            disconnect(upload, &QObject::destroyed, this, nullptr);
            delete upload;
        }
        QFile::remove(m_file);
        deleteLater();
    }

    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        // A sent file is gone (Upload_file removes it); what is left was not sent.
        if (QFileInfo::exists(m_file)) {
            debug_log(QStringLiteral("[WARN] AudioRecorder :: recording not sent :: the page went "
                                     ":: ") +
                      m_file);
            QFile::remove(m_file);
        }
        deleteLater();
    }

    QMediaRecorder *m_recorder;
    QString m_file;
    QList<std::pair<QString, QString>> m_uploads; // url, session id
    int m_running = 0;
    bool m_sending = false;
    bool m_done = false;
};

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
    // A recording that was asked to stop is no longer recording, though Qt says so until the
    // file is complete.
    return m_recorder && !m_stop_asked &&
           (m_record_deferred || m_recorder->recorderState() == QMediaRecorder::RecordingState);
}

void AudioRecorder::start()
{
    log_info(QStringLiteral("start"));
    const QString description = m_session && m_session->audioInput()
                                    ? m_session->audioInput()->device().description()
                                    : QString();
    if (description.isEmpty()) {
        debug_log("[WARN] AudioRecorder :: start :: Failed to start record : no audio device");
        send_audio_state_to_javascript(QStringLiteral("Failed to start record : no audio device"));
        return;
    }
    if (m_recorder && m_stop_asked && is_finishing()) {
        // The last recording is finishing: the new one begins once its file is complete.
        log_info(QStringLiteral("start waits for the end of the recording"));
        m_pending.append({PendingAction::Start, {}, {}});
        return;
    }
    if (!m_recorder || m_active || m_record_deferred ||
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
    // Ours and not stopped yet, though Qt may not say "recording" yet right after record().
    if (!m_recorder || !m_active || m_stop_asked) {
        // A stop after a held start stops the recording that start begins.
        if (holds_start()) {
            log_info(QStringLiteral("stop waits for the held start"));
            m_pending.append({PendingAction::Stop, {}, {}});
        }
        return;
    }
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

bool AudioRecorder::holds_start() const
{
    for (const PendingAction &action : m_pending)
        if (action.kind == PendingAction::Start)
            return true;
    return false;
}

void AudioRecorder::run_action(const PendingAction &action)
{
    switch (action.kind) {
    case PendingAction::Start:
        // As the page bridge answers a start.
        if (is_recording())
            send_audio_state_to_javascript(QStringLiteral("Audio recording..."));
        else
            start();
        break;
    case PendingAction::Stop:
        stop_recording();
        break;
    case PendingAction::Play:
        start_playback();
        break;
    case PendingAction::Upload:
        start_upload(action.url, action.session_id);
        break;
    }
}

void AudioRecorder::run_pending()
{
    while (!m_pending.isEmpty()) {
        // A held start began a new recording: the starts and the stop asked with it belong to
        // it; everything after waits for its file.
        const PendingAction &next = m_pending.first();
        if (is_finishing() && (m_stop_asked || (next.kind != PendingAction::Start &&
                                                next.kind != PendingAction::Stop)))
            return;
        run_action(m_pending.takeFirst());
    }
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
    for (const PendingAction &action : pending) {
        switch (action.kind) {
        case PendingAction::Start:
            send_audio_state_to_javascript(QStringLiteral("Failed to start record : ") + reason);
            break;
        case PendingAction::Play:
            send_audio_state_to_javascript(QStringLiteral("Failed to play : ") + reason);
            break;
        case PendingAction::Upload:
            send_audio_state_to_javascript(QStringLiteral("Failed to upload : ") + reason);
            break;
        case PendingAction::Stop:
            break;
        }
    }
}

void AudioRecorder::play_recorded_file()
{
    if (m_base_path.isEmpty()) {
        send_audio_state_to_javascript(QStringLiteral("Failed to play : no audio file"));
        return;
    }
    if (is_finishing()) {
        log_info(QStringLiteral("play waits for the end of the recording"));
        m_pending.append({PendingAction::Play, {}, {}});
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
        m_pending.append({PendingAction::Upload, url, session_id});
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
    const QList<PendingAction> pending = std::exchange(m_pending, {});
    // The uploads of this recording: those after a held start were for one never begun.
    QList<std::pair<QString, QString>> uploads;
    for (const PendingAction &action : pending) {
        if (action.kind == PendingAction::Start)
            break;
        if (action.kind == PendingAction::Upload)
            uploads.append({action.url, action.session_id});
    }
    if (pending.size() > uploads.size())
        log_info(QStringLiteral("cleanup :: %1 waiting action(s) dropped")
                     .arg(pending.size() - uploads.size()));
    // Past the program's end nothing would serve it.
    const bool served = QCoreApplication::instance() && !QCoreApplication::closingDown();
    if (!uploads.isEmpty() && m_recorder && is_finishing() && !m_record_deferred && served) {
        // The page asked for this recording to be sent: it is, without the page.
        m_recorder->disconnect(this);
        new FinishingRecording({m_session, m_recorder, m_input}, m_recorder, recording_file(),
                               uploads);
        m_session = nullptr;
        m_recorder = nullptr;
        m_input = nullptr;
    } else if (!uploads.isEmpty()) {
        debug_log(QStringLiteral("[WARN] AudioRecorder :: recording not sent :: ") +
                  (served ? QStringLiteral("nothing was recorded :: ")
                          : QStringLiteral("the program ends :: ")) +
                  recording_file());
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
