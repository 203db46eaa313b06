#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

class ff_audio_decoder_sdl_player;

// The live audio of a device page: a thread whose event loop serves one audio decoder (its rate
// timer lives here), reporting the decoder's states to the page as "audio_playing" messages.
// The object itself belongs to the GUI thread, where its slots run. m_mutex guards m_decoder
// (written by the stream thread in run and by decoder_is_finished, read by stop_stream) and the
// five texts (set from the GUI thread, read by run). Whoever starts the thread clears the stop
// flag first (begin); run builds the decoder outside m_mutex and publishes it under m_mutex after
// reading the stop flag again, so a stop that comes before the decoder exists still ends the
// thread, and a stop never waits for the decoder's build.
class AudioStream : public QThread
{
    Q_OBJECT

public:
    AudioStream(const QString &scheme, const QString &host, const QString &stream_path,
                const QString &port, const QString &codec_name, bool autoplay);
    ~AudioStream() override;

    QString get_url() const;
    bool is_stop_requested() const { return m_stop_requested; }
    // Clears the stop flag and starts the thread (nothing when it is running).
    void begin();
    void set_stream_parameters(const QString &scheme, const QString &host,
                               const QString &stream_path, const QString &port,
                               const QString &codec_name);

signals:
    void send_mesg(QJsonObject message);

public slots:
    void set_message(const QString &colour, const QString &text);
    void stop_stream();
    void decoder_is_finished();

protected:
    void run() override;

private:
    std::atomic<bool> m_stop_requested{false};
    mutable QMutex m_mutex;
    ff_audio_decoder_sdl_player *m_decoder = nullptr; // guarded by m_mutex
    QString m_codec_name;                             // guarded by m_mutex
    QString m_stream_path;                            // guarded by m_mutex
    QString m_scheme;                                 // guarded by m_mutex
    QString m_host;                                   // guarded by m_mutex
    QString m_port;                                   // guarded by m_mutex
};
