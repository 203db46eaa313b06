#include "media/audiostream.h"

#include "core/debug_log.h"
#include "core/masking.h"
#include "media/ff_audio_decoder_sdl_player.h"

#include <QMutexLocker>

namespace {

void log_info(const QString &text)
{
    debug_log(QStringLiteral("[INFO] AudioStream Plugin :: ") + text);
}

} // namespace

AudioStream::AudioStream(const QString &scheme, const QString &host, const QString &stream_path,
                         const QString &port, const QString &codec_name, bool autoplay)
    : QThread(nullptr), m_codec_name(codec_name), m_stream_path(stream_path), m_scheme(scheme),
      m_host(host), m_port(port)
{
    debug_log(QStringLiteral("[INFO] AudioStream :: ip         : ") + host);
    debug_log(QStringLiteral("[INFO] AudioStream :: url        : ") + mask_secrets(stream_path));
    debug_log(QStringLiteral("[INFO] AudioStream :: autoplay   : ") +
              QString::number(autoplay ? 1 : 0));
    if (autoplay)
        begin();
}

QString AudioStream::get_url() const
{
    QMutexLocker locker(&m_mutex);
    return m_stream_path;
}

void AudioStream::begin()
{
    if (isRunning())
        return;
    m_stop_requested = false;
    start(QThread::InheritPriority);
}

AudioStream::~AudioStream()
{
    log_info(QStringLiteral("destroy stream "));
    stop_stream();
    // decoder_is_finished cannot run while this thread waits here: end the loop directly; run
    // then deletes the decoder, which waits for its own thread.
    quit();
    wait();
    QMutexLocker locker(&m_mutex);
    delete m_decoder;
    m_decoder = nullptr;
}

void AudioStream::set_stream_parameters(const QString &scheme, const QString &host,
                                        const QString &stream_path, const QString &port,
                                        const QString &codec_name)
{
    QMutexLocker locker(&m_mutex);
    m_scheme = scheme;
    m_host = host;
    m_stream_path = stream_path;
    m_port = port;
    m_codec_name = codec_name;
}

void AudioStream::run()
{
    log_info(QStringLiteral("begin_stream "));
    QString scheme, host, stream_path, port, codec_name;
    {
        QMutexLocker locker(&m_mutex);
        // A stop that came before the decoder existed ends the stream here.
        if (m_stop_requested) {
            locker.unlock();
            log_info(QStringLiteral("stopped before it began"));
            set_message(QStringLiteral("WHITE"), QStringLiteral("no audio."));
            return;
        }
        scheme = m_scheme;
        host = m_host;
        stream_path = m_stream_path;
        port = m_port;
        codec_name = m_codec_name;
    }
    // Built here, so that its rate timer and slots are served by this thread's loop, and outside
    // the mutex: the first one starts SDL's audio, and the GUI thread's stop and hide take it.
    auto *decoder = new ff_audio_decoder_sdl_player(scheme, host, stream_path, port, codec_name);
    // Queued even from the GUI thread (the stop's "Audio stream closing."), so that the page
    // hears the decoder's texts in the order they were sent.
    connect(decoder, &ff_audio_decoder_sdl_player::send_message, this, &AudioStream::set_message,
            Qt::QueuedConnection);
    connect(decoder, &QThread::finished, this, &AudioStream::decoder_is_finished);
    {
        QMutexLocker locker(&m_mutex);
        if (m_stop_requested) {
            locker.unlock();
            delete decoder;
            log_info(QStringLiteral("stopped before it began"));
            set_message(QStringLiteral("WHITE"), QStringLiteral("no audio."));
            return;
        }
        m_decoder = decoder;
    }
    // A stop from now on reaches the decoder, which then ends at once, started or not.
    decoder->start(QThread::InheritPriority);
    exec();
    // The decoder and its timer belong to this thread: they go here, whether the decoder ended
    // (decoder_is_finished forgot it) or the stream is being destroyed.
    {
        QMutexLocker locker(&m_mutex);
        if (m_decoder == decoder)
            m_decoder = nullptr;
    }
    decoder->stop_playing(true);
    delete decoder;
}

void AudioStream::set_message(const QString &colour, const QString &text)
{
    Q_UNUSED(colour);
    QJsonObject message;
    message.insert(QStringLiteral("mesg_type"), QStringLiteral("audio_playing"));
    message.insert(QStringLiteral("state"), text);
    emit send_mesg(message);
}

void AudioStream::stop_stream()
{
    QMutexLocker locker(&m_mutex);
    log_info(QStringLiteral("stop stream ") + QString::number(m_decoder ? 1 : 0));
    if (m_stop_requested)
        return;
    m_stop_requested = true;
    if (m_decoder)
        m_decoder->stop_playing(false);
    log_info(QStringLiteral("stop stream :: no audio message"));
}

void AudioStream::decoder_is_finished()
{
    log_info(QStringLiteral("decoder is finished"));
    {
        QMutexLocker locker(&m_mutex);
        m_decoder = nullptr;
    }
    set_message(QStringLiteral("WHITE"), QStringLiteral("no audio."));
    exit(0);
}
