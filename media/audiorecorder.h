#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QMediaPlayer>
#include <QMediaRecorder>
#include <QObject>
#include <QString>

class QAudioInput;
class QAudioOutput;
class QMediaCaptureSession;

// A voice message of a device page: recorded from the default microphone into an AAC file in
// MP4 in the per-user folder, played back, and uploaded to the device. Every step reaches the
// page as an "audio_recording" state. GUI thread; Qt Multimedia works in its own threads.
// The file is complete only once the recorder reports StoppedState (the back end writes the
// index then): a play, upload or new start asked before that waits in m_pending and runs then,
// in order; a stop asked after a held start is held with it. A page that goes while its
// recording finishes with an upload held hands the recording over: it is completed and sent
// without the page (bounded by the wait for the file and the upload's time-out; the program's
// end stops it).
class AudioRecorder : public QObject
{
    Q_OBJECT

public:
    AudioRecorder();
    ~AudioRecorder() override;

    bool is_recording() const;
    void start();
    void play_recorded_file();
    void upload(const QString &url, const QString &session_id);
    // Ends recording and playback and removes this program's recordings.
    void cleanup();

    // The recording file of the last start (empty before any).
    QString recording_file() const;
    static QString recordings_folder();

signals:
    void send_mesg(QJsonObject message);

public slots:
    void send_audio_state_to_javascript(QString message);
    void stop_recording();

private slots:
    void onStateChanged(QMediaRecorder::RecorderState state);
    void displayErrorMessage();
    void updateProgress(qint64 duration);

private:
    struct PendingAction
    {
        enum Kind { Start, Stop, Play, Upload };
        Kind kind = Play;
        QString url;        // Upload
        QString session_id; // Upload
    };

    void begin_recording();
    void run_action(const PendingAction &action);
    bool holds_start() const;
    void run_pending();
    void drop_pending(const QString &reason);
    bool is_finishing() const;
    void start_playback();
    void start_upload(const QString &url, const QString &session_id);
    void on_playback_state(QMediaPlayer::PlaybackState state);
    void on_player_error(QMediaPlayer::Error error, const QString &text);

    QMediaCaptureSession *m_session = nullptr;
    QMediaRecorder *m_recorder = nullptr;
    QAudioInput *m_input = nullptr;
    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_output = nullptr;
    QString m_base_path;
    bool m_active = false;          // from record() until the recorder reports StoppedState
    bool m_stop_asked = false;      // "Recording stopped." is owed at StoppedState
    bool m_record_deferred = false; // record() waits for the new input (begin_recording)
    QElapsedTimer m_input_age;
    QList<PendingAction> m_pending;
};
