#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>

#include <SDL_audio.h>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct SwrContext;
class QTimer;

// Plays one audio source on the default sound output: FFmpeg reads and decodes it, libswresample
// makes 16-bit stereo of it and SDL queues the samples. A live source (scheme, host, port, path)
// reports its data rate every three seconds; a direct source (a whole URL, a sound alert) plays at
// its own rate. The thread ends by itself when the source ends, fails or is stopped, once the
// queued sound has played out (or at once on a stop), and the SDL device is closed then.
//
// Threads: the decoding thread (run) owns every FFmpeg and SDL object and m_device. The owner's
// thread (the one that constructed the object, with an event loop) owns m_timer and runs
// calculate_bandwidth, stop_and_delete_timer and the destructor. The atomics below are shared.
class ff_audio_decoder_sdl_player : public QThread
{
    Q_OBJECT

public:
    static constexpr int kLiveOutputRate = 48000;
    static constexpr int kSamplesPerBuffer = 1024;
    static constexpr int kRateReportMs = 3000;
    static constexpr qint64 kReadTimeoutTicks = 100000000; // 10 s in 100-ns ticks
    static constexpr int kLoopSleepMs = 100;

    // A live source of a device page.
    ff_audio_decoder_sdl_player(const QString &scheme, const QString &host,
                                const QString &stream_path, const QString &port,
                                const QString &codec_name);
    // A direct source: the whole URL.
    explicit ff_audio_decoder_sdl_player(const QString &url);
    ~ff_audio_decoder_sdl_player() override;

    void stop_playing(bool silent);

    // The rate text of a byte count read in one report period.
    static QString rate_text(qint64 bytes);

    // SDL output devices this process holds open now (all decoders).
    static int open_device_count();

signals:
    void send_message(QString colour, QString text);
    void stop_timer();

public slots:
    void calculate_bandwidth();
    void stop_and_delete_timer();

protected:
    void run() override;

private:
    bool open_and_play(bool direct);
    bool decode_and_play();
    bool fail(const QString &text);
    void drain_and_close_device();
    void release_decoding_objects();
    static int check_read_timeout(void *opaque);

    const bool m_direct;
    QString m_codec_name;
    QString m_scheme;
    QString m_host;
    QString m_port;
    QString m_stream_path;
    QString m_url;

    // Decoding thread only.
    SwrContext *m_resampler = nullptr;
    AVCodecContext *m_codec_context = nullptr;
    AVFrame *m_decoded_frame = nullptr;
    AVFrame *m_converted_frame = nullptr;
    AVFormatContext *m_input = nullptr;
    SDL_AudioDeviceID m_device = 0;

    QTimer *m_timer = nullptr; // owner's thread

    // Taken by run to announce its start and by stop_playing to set m_stop and say so, so that
    // the page never hears "Audio starting..." after "Audio stream closing.".
    std::mutex m_announce_mutex;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_decoding{false};
    std::atomic<qint64> m_last_read_ticks{0};
    std::atomic<bool> m_interrupted{false};
    std::atomic<qint64> m_bytes_read{0};
};
