/*
 * Plays the sound of a network stream or of a single URL through SDL, on a thread of its own. run
 * opens the source with FFmpeg, finds an audio stream, sets up decoder, resampler and device, then
 * loops: packet, decoded frame, 16-bit stereo samples, SDL queue. An atomic stop flag ties the
 * owner's thread to the decoder thread; the interrupt callback reads it, so a blocked network call
 * ends too. At the end the device is drained or cut off before the FFmpeg objects are freed.
 * Progress, errors and the data rate go out as signals.
 */
#include "media/ff_audio_decoder_sdl_player.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "core/tls_trust.h"
#include "platform/audio_platform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <mutex>
#include <vector>

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// One output frame is 2 channels of 2 bytes, so 4 bytes; the buffer sizes and the drain time below
// both rest on this.
constexpr int kOutputChannels = 2;
constexpr int kBytesPerSample = 2;
constexpr int kDrainPollMs = 10;
constexpr int kDrainSlackMs = 2000;
// With 20 attempts of 500 ms the destructor logs its waiting for up to 10 s before it waits
// without a limit.
constexpr int kDestroyWaitMs = 500;
constexpr int kDestroyAttempts = 20;

// Counts the devices open across all decoders of the process. It is atomic because each decoder
// opens and closes its device on its own thread.
std::atomic<int> g_open_devices{0};

// Returns the time in 100 ns units, so 10,000 ticks make one millisecond. The read timeout
// compares two of these values.
qint64 now_ticks()
{
    using namespace std::chrono;
    return duration_cast<duration<qint64, std::ratio<1, 10000000>>>(
               system_clock::now().time_since_epoch())
        .count();
}

void log_info(const QString &text)
{
    debug_log(QStringLiteral("[INFO] Audio Streamdecoder :: ") + text);
}

void log_error(const QString &text)
{
    debug_log(QStringLiteral("[ERROR] Audio Streamdecoder :: ") + text);
}

// SDL's audio subsystem is counted; it is started once for every decoder of the process and
// kept, since WebPage starts it too and a second start or a quit from here would race it.
void ensure_sdl_audio()
{
    static std::mutex mutex;
    static bool started = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (started)
        return;
    // A failed start leaves the flag false, so the next decoder that is constructed tries again.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        log_error(QStringLiteral("SDL audio :: ") + QString::fromUtf8(SDL_GetError()));
    else
        started = true;
}

// FFmpeg's TLS takes one CA file and then drops the system set: the file holds both, as every
// other road trusts both, and for a device whose self-signed certificate the operator accepted
// this run, that certificate too (it is its own authority; FFmpeg still checks the host name).
// That file is the device's own, so that the acceptance holds for that host:port only. Written
// again only when its content changed; atomically and for this user alone.
QString tls_ca_file(const QString &host_port)
{
    static std::mutex mutex;
    static QHash<QString, QByteArray> written; // path -> content
    const QByteArray accepted = tls_trust::accepted_authority_pem(host_port);
    const QByteArray pem = tls_trust::trusted_pem() + accepted;
    const QString folder = Http_singleton::instance()->get_user_folder();
    // The shared file serves hosts without an accepted certificate. Otherwise the name carries the
    // first 16 hex digits of the SHA-256 of host:port, which keeps the characters of the host out
    // of the file name and gives each device its own file.
    const QString name =
        accepted.isEmpty()
            ? QStringLiteral("audio_tls_ca.pem")
            : QStringLiteral("audio_tls_ca-%1.pem")
                  .arg(QString::fromLatin1(
                      QCryptographicHash::hash(host_port.toUtf8(), QCryptographicHash::Sha256)
                          .toHex()
                          .left(16)));
    const QString path = folder + QLatin1Char('/') + name;
    // Held over both the lookup and the write, so that two decoders starting together do not write
    // the same path at once.
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = written.constFind(path);
    if (found != written.cend() && *found == pem)
        return path;
    QDir().mkpath(folder);
    // The permissions are set before the content goes in, and the target is replaced only by the
    // commit. If any step fails, a file already at that path stays as it was.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) &&
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
        file.write(pem) == pem.size() && file.commit()) {
        written.insert(path, pem);
        if (!accepted.isEmpty())
            log_info(QStringLiteral("TLS authority file with the accepted certificate of ") +
                     host_port);
        return path;
    }
    log_error(QStringLiteral("could not write the TLS authority file ") + path);
    // Forgetting the path makes the next call write again. The empty result tells the caller to
    // leave out the CA file option.
    written.remove(path);
    return QString();
}

// Builds the FFmpeg options for both kinds of source. The caller owns the dictionary and must free
// it, also after FFmpeg has taken entries out of it. An empty URL skips the TLS part, which is how
// the decoder's options are made.
AVDictionary *demuxer_options(bool direct, const QUrl &url)
{
    AVDictionary *options = nullptr;
    // "nobuffer" drops the packets read while probing: a live stream loses a moment, a sound
    // alert would lose its beginning.
    if (!direct)
        av_dict_set(&options, "fflags", "nobuffer", 0);
    av_dict_set(&options, "flags", "low_delay", 0);
    av_dict_set(&options, "analyzeduration", "0", 0);
    av_dict_set(&options, "flush_packets", "1", 0);
    // Limits probing to 10,000 bytes, so that playing can begin early.
    av_dict_set(&options, "probesize", "10000", 0);
    if (direct)
        av_dict_set(&options, "reset_timestamps", "1", 0);
    else
        av_dict_set(&options, "avioflags", "direct", 0);
    // Devices speak http(s) only, redirects included.
    av_dict_set(&options, "protocol_whitelist", "http,https,tcp,tls", 0);
    if (url.scheme() == QLatin1String("https")) {
        // Verification stays on even when the CA file could not be written; only the ca_file entry
        // is then missing.
        av_dict_set(&options, "tls_verify", "1", 0);
        const QString ca = tls_ca_file(tls_trust::host_port(url));
        if (!ca.isEmpty())
            av_dict_set(&options, "ca_file", QFile::encodeName(ca).constData(), 0);
    }
    return options;
}

} // namespace

// Prepares a live stream whose URL is put together later, in run. The timer belongs to the thread
// that constructs this object, not to the decoder thread, so that thread needs an event loop for
// the rate reports.
ff_audio_decoder_sdl_player::ff_audio_decoder_sdl_player(const QString &scheme, const QString &host,
                                                         const QString &stream_path,
                                                         const QString &port,
                                                         const QString &codec_name)
    : QThread(nullptr), m_direct(false), m_codec_name(codec_name), m_scheme(scheme), m_host(host),
      m_port(port), m_stream_path(stream_path)
{
    log_info(QStringLiteral("url ") + mask_secrets(stream_path));
    // Comes before SDL's audio is started, because SDL settles on its driver at that moment.
    platform::choose_audio_driver();
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
        log_info(QStringLiteral("Audio Driver ") + QString::fromUtf8(SDL_GetAudioDriver(i)));
    ensure_sdl_audio();
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &ff_audio_decoder_sdl_player::calculate_bandwidth);
    // When the decoder thread emits stop_timer, the automatic connection queues the call to the
    // owner's thread, so the timer is stopped and deleted on the thread it lives in.
    connect(this, &ff_audio_decoder_sdl_player::stop_timer, this,
            &ff_audio_decoder_sdl_player::stop_and_delete_timer);
    m_timer->start(kRateReportMs);
}

// Prepares the direct mode: the URL is used as given, the output keeps the source's sample rate,
// and no timer is made, so no rate is reported.
ff_audio_decoder_sdl_player::ff_audio_decoder_sdl_player(const QString &url)
    : QThread(nullptr), m_direct(true), m_url(url)
{
    ensure_sdl_audio();
}

// Blocks until run has returned, so it must not be called from the decoder thread itself.
ff_audio_decoder_sdl_player::~ff_audio_decoder_sdl_player()
{
    debug_log("[INFO] Audio decoder :: destroy");
    debug_log(QStringLiteral("[INFO] Audio decoder :: Destroy :: is running ") +
              QString::number(isRunning() ? 1 : 0));
    // The stop flag breaks a blocked read and the drain at once.
    m_stop = true;
    for (int attempt = 0; attempt < kDestroyAttempts && isRunning(); ++attempt) {
        debug_log(QStringLiteral("[INFO] Audio decoder :: Destroy :: wait ") +
                  QString::number(attempt));
        wait(kDestroyWaitMs);
    }
    // The thread still uses its objects: never free them under it.
    wait();
    // After a finished run this finds only null pointers and does nothing.
    release_decoding_objects();
    delete m_timer;
    m_timer = nullptr;
}

int ff_audio_decoder_sdl_player::open_device_count()
{
    return g_open_devices.load();
}

// Turns a byte count into text by dividing by 5, multiplying by 8 and scaling in steps of 1024.
// Integer division drops the remainders: 40,000 bytes become 64,000, then 62, shown with the kB
// unit.
QString ff_audio_decoder_sdl_player::rate_text(qint64 bytes)
{
    qint64 value = bytes / 5 * 8;
    QString unit;
    if (value < 1024) {
        unit = QCoreApplication::translate("ff_audio_decoder_sdl_player", "bytes");
    } else if (value < 1048576) {
        value /= 1024;
        unit = QCoreApplication::translate("ff_audio_decoder_sdl_player", "kB");
    } else {
        value /= 1048576;
        unit = QCoreApplication::translate("ff_audio_decoder_sdl_player", "MB");
    }
    return QStringLiteral("%1 %2/s").arg(value).arg(unit);
}

// Asks the thread to stop and returns without waiting for it. With silent set, only the closing
// message is left out; the timer and the thread stop all the same.
void ff_audio_decoder_sdl_player::stop_playing(bool silent)
{
    emit stop_timer();
    // Under the lock run announces its start with: "Audio starting..." comes before this text
    // or not at all.
    std::lock_guard<std::mutex> lock(m_announce_mutex);
    if (!silent)
        emit send_message(QStringLiteral("WHITE"), QStringLiteral("Audio stream closing."));
    m_stop = true;
}

void ff_audio_decoder_sdl_player::calculate_bandwidth()
{
    if (!m_timer)
        return;
    // Reads and clears the counter in one atomic step, so bytes the decoder thread adds meanwhile
    // count towards the next report.
    emit send_message(QStringLiteral("GREEN"),
                      QStringLiteral("Audio playing : ") + rate_text(m_bytes_read.exchange(0)));
}

void ff_audio_decoder_sdl_player::stop_and_delete_timer()
{
    log_info(QStringLiteral("stop_and_delete_timer"));
    // stop_timer can arrive more than once, for example from a failed opening and then from
    // stop_playing, so a timer that is already gone must be accepted.
    if (!m_timer)
        return;
    m_timer->stop();
    delete m_timer;
    m_timer = nullptr;
}

void ff_audio_decoder_sdl_player::run()
{
    // The stop flag is not cleared here: a stop asked between start() and now must hold.
    {
        std::lock_guard<std::mutex> lock(m_announce_mutex);
        if (m_stop)
            log_info(QStringLiteral("stopped before it started"));
        else
            emit send_message(QStringLiteral("ORANGE"), QStringLiteral("Audio starting..."));
    }
    // The path is appended without a separator, so it must bring its own leading slash. In direct
    // mode the URL was set by the constructor.
    if (!m_direct)
        m_url = m_scheme + QStringLiteral("://") + m_host + QStringLiteral(":") + m_port +
                m_stream_path;
    open_and_play(m_direct);
    // Must come before the release: the drain takes the output rate from the converted frame,
    // which the release frees.
    drain_and_close_device();
    debug_log("[INFO] Audio decoder :: thread quit");
    log_info(QStringLiteral("close"));
    release_decoding_objects();
}

// Ends an opening that went wrong. Setting the flag and reading its former value is one step, so a
// red message is sent only if no stop was asked before. It returns true so that callers can pass
// it on as "finished"; what was allocated so far stays in the members for run to release.
bool ff_audio_decoder_sdl_player::fail(const QString &text)
{
    // The owner's stop broke the opening: that is no error of the stream.
    if (m_stop.exchange(true)) {
        log_info(QStringLiteral("stopped while opening :: ") + text);
        emit stop_timer();
        return true;
    }
    emit send_message(QStringLiteral("RED"), text);
    emit stop_timer();
    return true;
}

// FFmpeg calls this while it blocks on the network; a non-zero result makes it give up the
// operation. It runs without a lock, on flags and a tick count shared through the object passed as
// opaque.
int ff_audio_decoder_sdl_player::check_read_timeout(void *opaque)
{
    auto *self = static_cast<ff_audio_decoder_sdl_player *>(opaque);
    if (self->m_stop)
        return 1;
    if (self->m_interrupted)
        return 1;
    const qint64 elapsed = now_ticks() - self->m_last_read_ticks.load();
    if (elapsed < kReadTimeoutTicks)
        return 0;
    // Dividing the ticks by 10,000 gives milliseconds.
    log_info(QStringLiteral("timeout read frame ") + QString::number(elapsed / 10000));
    // Remembers the timeout, so further calls give up at once until decode_and_play clears it.
    self->m_interrupted = true;
    return 1;
}

// Builds the whole chain from source to device, then plays until the source ends or a stop is
// asked. Each failure leaves through fail without cleaning up, as run closes the device and
// releases the objects afterwards. The result is false if the stop was noticed outside a read.
bool ff_audio_decoder_sdl_player::open_and_play(bool direct)
{
    m_decoding = true;
    const QString shown_url = mask_secrets(m_url);
    log_info(QStringLiteral("DO DIRECT STREAMING ::  ") + shown_url);
    // Starts the timeout for the whole opening: connecting and probing share this one allowance,
    // since the count is not renewed until the device is open.
    m_last_read_ticks = now_ticks();

    AVDictionary *options = demuxer_options(direct, QUrl(m_url));
    // Allocated by hand rather than by avformat_open_input, because the interrupt callback has to
    // be in place before the connection is made.
    m_input = avformat_alloc_context();
    if (!m_input) {
        av_dict_free(&options);
        log_error(QStringLiteral("Could not open ") + shown_url + QStringLiteral(" // error ") +
                  QString::number(AVERROR(ENOMEM)));
        return fail(QStringLiteral("Audio stream error : Could not open stream."));
    }
    m_input->interrupt_callback.callback = &ff_audio_decoder_sdl_player::check_read_timeout;
    m_input->interrupt_callback.opaque = this;

    log_info(QStringLiteral("open input ") + shown_url);
    const QByteArray url_bytes = m_url.toUtf8();
    const int opened = avformat_open_input(&m_input, url_bytes.constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        // avformat_open_input frees the context on failure.
        m_input = nullptr;
        if (!m_stop)
            log_error(QStringLiteral("Could not open ") + shown_url + QStringLiteral(" // error ") +
                      QString::number(opened));
        return fail(QStringLiteral("Audio stream error : Could not open stream."));
    }

    log_info(QStringLiteral("find stream info"));
    if (avformat_find_stream_info(m_input, nullptr) < 0) {
        log_error(QStringLiteral("Could not retrieve stream info from ") + shown_url);
        return fail(QStringLiteral("Audio stream error : Could not retrieve stream info."));
    }

    av_dump_format(m_input, 0, url_bytes.constData(), 0);
    log_info(QStringLiteral("streams ") + QString::number(m_input->nb_streams));
    int index = -1;
    // Takes the first audio stream, whatever its position among the others.
    for (unsigned i = 0; i < m_input->nb_streams; ++i) {
        if (m_input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            index = int(i);
            break;
        }
    }
    log_info(QStringLiteral("stream index ") + QString::number(index));
    if (index < 0) {
        log_error(QStringLiteral("Could not retrieve audio stream from ") + shown_url);
        return fail(QStringLiteral("Audio stream error : Could not retrieve audio stream."));
    }
    const AVCodecParameters *parameters = m_input->streams[index]->codecpar;

    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) {
        log_error(QStringLiteral("Failed to open codec id ") +
                  QString::number(int(parameters->codec_id)) + QStringLiteral(" in ") + shown_url);
        return fail(QStringLiteral("Audio stream error : Failed to open codec."));
    }
    m_codec_context = avcodec_alloc_context3(codec);
    if (!m_codec_context) {
        log_error(QStringLiteral("Failed to allocate context in ") + shown_url);
        return fail(QStringLiteral("Audio stream error : Failed to allocate context."));
    }
    if (avcodec_parameters_to_context(m_codec_context, parameters) < 0) {
        log_error(QStringLiteral("Failed to set parameters in ") + shown_url);
        return fail(QStringLiteral("Audio stream error : Failed to to set parameters."));
    }
    AVDictionary *codec_options = demuxer_options(direct, QUrl());
    const int codec_opened = avcodec_open2(m_codec_context, codec, &codec_options);
    av_dict_free(&codec_options);
    if (codec_opened < 0) {
        log_error(QStringLiteral("Failed to open decoder for stream ") + QString::number(index) +
                  QStringLiteral(" in ") + shown_url);
        return fail(QStringLiteral("Audio stream error : Failed to open decoder for stream."));
    }

    m_decoded_frame = av_frame_alloc();
    if (!m_decoded_frame) {
        log_error(QStringLiteral("Error allocating the decode frame"));
        return fail(QStringLiteral("Audio stream error :  Error allocating the decode frame."));
    }
    m_converted_frame = av_frame_alloc();
    if (!m_converted_frame) {
        log_error(QStringLiteral("Error allocating the transcode frame"));
        return fail(QStringLiteral("Audio stream error :  Error allocating the transcode frame."));
    }

    // Fills gaps the stream left open, because the resampler needs a real rate and layout: 8000 Hz
    // and one channel.
    if (m_codec_context->sample_rate == 0)
        m_codec_context->sample_rate = 8000;
    if (m_codec_context->ch_layout.nb_channels == 0) {
        av_channel_layout_uninit(&m_codec_context->ch_layout);
        av_channel_layout_default(&m_codec_context->ch_layout, 1);
    }
    const int in_channels = m_codec_context->ch_layout.nb_channels;
    const int in_rate = m_codec_context->sample_rate;
    // Built from the channel count alone, so a stream that gives a count without a speaker order
    // can still be resampled.
    AVChannelLayout in_layout;
    av_channel_layout_default(&in_layout, in_channels);
    // Live streams are all brought to one fixed rate; a direct source keeps its own, so there only
    // the sample format and the channels may change.
    int out_rate = kLiveOutputRate;
    if (direct) {
        log_info(QStringLiteral("Define specific out formats for MPEG"));
        out_rate = in_rate;
    }
    char layout_name[128] = {0};
    av_channel_layout_describe(&in_layout, layout_name, sizeof layout_name);
    log_info(QStringLiteral("in_channel_layout ") + QString::fromUtf8(layout_name));
    log_info(QStringLiteral("in sample rate ") + QString::number(in_rate));
    log_info(QStringLiteral("in_channels ") + QString::number(in_channels));

    AVChannelLayout out_layout = AV_CHANNEL_LAYOUT_STEREO;
    const int configured =
        swr_alloc_set_opts2(&m_resampler, &out_layout, AV_SAMPLE_FMT_S16, out_rate, &in_layout,
                            m_codec_context->sample_fmt, in_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    if (configured < 0 || !m_resampler || swr_init(m_resampler) < 0) {
        log_error(QStringLiteral("ERROR OPEN RESAMPLE"));
        return fail(QStringLiteral("Audio stream error :  Error open resampler."));
    }

    // This frame only holds the output format, and the drain reads its rate. The samples
    // themselves go through the buffer in decode_and_play.
    m_converted_frame->sample_rate = out_rate;
    av_channel_layout_copy(&m_converted_frame->ch_layout, &out_layout);
    m_converted_frame->format = AV_SAMPLE_FMT_S16;

    log_info(QStringLiteral("List audio devices"));
    for (int i = 0; i < SDL_GetNumAudioDevices(0); ++i)
        log_info(QStringLiteral("Audio device %1 : ").arg(i) +
                 QString::fromUtf8(SDL_GetAudioDeviceName(i, 0)));

    SDL_AudioSpec wanted;
    SDL_zero(wanted);
    wanted.freq = out_rate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = kOutputChannels;
    wanted.samples = kSamplesPerBuffer;
    // Without a callback SDL plays what SDL_QueueAudio hands it.
    wanted.callback = nullptr;
    SDL_AudioSpec obtained;
    // The final 0 allows no change of format: SDL converts for the hardware itself, so the queued
    // samples can stay as described in wanted.
    m_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (m_device == 0) {
        log_error(QStringLiteral("Open device :: ") + QString::fromUtf8(SDL_GetError()));
        return fail(QStringLiteral("Audio stream error :  Open device"));
    }
    ++g_open_devices;
    log_info(QStringLiteral("Device open :: ") + QString::number(m_device));
    // SDL opens a device paused; without this call the queue would fill and nothing would be
    // heard.
    SDL_PauseAudioDevice(m_device, 0);
    // Renews the allowance, so the time spent on opening is not charged to the first packet.
    m_last_read_ticks = now_ticks();

    bool finished = false;
    while (!m_stop && !finished) {
        if (m_decoding)
            finished = decode_and_play();
        if (!m_stop && !finished)
            QThread::msleep(kLoopSleepMs);
    }
    return finished;
}

// Stays in its own loop for as long as packets arrive, so one call normally plays the whole
// source. True means it ended by itself, timed out, failed or had its read broken off; false means
// a stop was seen between two reads.
bool ff_audio_decoder_sdl_player::decode_and_play()
{
    AVPacket *packet = av_packet_alloc();
    if (!packet) {
        m_decoding = false;
        return fail(QStringLiteral("Audio stream error :  Error decode frame."));
    }
    std::vector<uint8_t> samples;
    m_interrupted = false;
    int read = av_read_frame(m_input, packet);
    bool failed = false;
    while (read >= 0 && !m_stop && !m_interrupted) {
        m_last_read_ticks = now_ticks();
        // Counted before the stream type is checked, so the reported rate includes packets that
        // are not audio.
        m_bytes_read += packet->size;
        if (packet->stream_index >= 0 &&
            m_input->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (avcodec_send_packet(m_codec_context, packet) < 0) {
                log_error(QStringLiteral("decode and play data :: Error submitting the packet to "
                                         "the decoder"));
                failed = true;
                break;
            }
            // A packet may carry more than one frame: take them all.
            for (int frames = 0;; ++frames) {
                const int received = avcodec_receive_frame(m_codec_context, m_decoded_frame);
                // The decoder wants more input, which is the normal way out of this loop. It is
                // logged only when the packet gave no frame at all.
                if (received == AVERROR(EAGAIN)) {
                    if (frames == 0)
                        log_error(QStringLiteral("decode and play data :: ret == AVERROR(EAGAIN)"));
                    break;
                }
                if (received < 0) {
                    log_error(QStringLiteral("decode and play data :: Error during decoding"));
                    failed = true;
                    break;
                }
                // An upper bound that includes samples the resampler still holds. A capacity of
                // 1,024 reserves 1,024 * 2 * 2 = 4,096 bytes; the number really written comes from
                // swr_convert.
                const int capacity = swr_get_out_samples(m_resampler, m_decoded_frame->nb_samples);
                samples.resize(size_t(std::max(capacity, 0)) * kOutputChannels * kBytesPerSample);
                uint8_t *out = samples.data();
                const int converted =
                    swr_convert(m_resampler, &out, capacity,
                                const_cast<const uint8_t **>(m_decoded_frame->extended_data),
                                m_decoded_frame->nb_samples);
                av_frame_unref(m_decoded_frame);
                // No output for this frame, for instance while the resampler holds samples back;
                // the next frame is tried.
                if (converted <= 0)
                    continue;
                // An alignment of 1 means no padding, so the size is exactly 4 bytes for each
                // converted sample.
                const int bytes = av_samples_get_buffer_size(nullptr, kOutputChannels, converted,
                                                             AV_SAMPLE_FMT_S16, 1);
                // SDL copies the data, so the buffer can be used again for the next frame. A
                // refused block is logged and playing goes on.
                if (SDL_QueueAudio(m_device, samples.data(), Uint32(bytes)) != 0) {
                    const QString error = QString::fromUtf8(SDL_GetError());
                    log_error(QStringLiteral("decode and play data :: SDL_QueueAudio ") + error);
                    fprintf(stdout, " %s\n", error.toUtf8().constData());
                }
            }
            if (failed)
                break;
        }
        av_packet_unref(packet);
        read = av_read_frame(m_input, packet);
    }
    // Also drops the data of a packet that was left through a break.
    av_packet_free(&packet);
    m_decoding = false;
    if (failed) {
        // Setting the flag makes the drain skip its waiting, so after a decoding error the queued
        // sound is cut off.
        m_stop = true;
        emit send_message(QStringLiteral("RED"),
                          QStringLiteral("Audio stream error :  Error decode frame."));
        emit stop_timer();
        return true;
    }
    // The end of the source and a timeout are treated alike. Neither sets the stop flag, so what
    // is already queued still plays out.
    if (m_interrupted || read < 0) {
        log_info(QStringLiteral("audio interrupted return true"));
        return true;
    }
    return false;
}

// After the source ended the queue plays out; a stop closes at once.
void ff_audio_decoder_sdl_player::drain_and_close_device()
{
    if (m_device == 0)
        return;
    if (!m_stop) {
        const qint64 bytes_per_second =
            qint64(m_converted_frame ? m_converted_frame->sample_rate : kLiveOutputRate) *
            kOutputChannels * kBytesPerSample;
        // The playing time of the queue plus 2 s, so that a device which no longer takes data
        // cannot hold the thread forever. At 8000 Hz a second is 32,000 bytes: 64,000 queued bytes
        // give 2,000 + 2,000 = 4,000 ms.
        const qint64 limit_ms = qint64(SDL_GetQueuedAudioSize(m_device)) * 1000 /
                                    std::max<qint64>(bytes_per_second, 1) +
                                kDrainSlackMs;
        for (qint64 waited = 0;
             !m_stop && SDL_GetQueuedAudioSize(m_device) > 0 && waited < limit_ms;
             waited += kDrainPollMs)
            QThread::msleep(kDrainPollMs);
    }
    // Drops what is left after a stop or after the limit ran out.
    SDL_ClearQueuedAudio(m_device);
    SDL_CloseAudioDevice(m_device);
    m_device = 0;
    --g_open_devices;
    log_info(QStringLiteral("Device closed"));
}

// Frees the FFmpeg objects in whatever state the opening left them. These calls accept null and
// reset the pointers, so run and the destructor may both call it, but not while the decoder thread
// still uses the objects.
void ff_audio_decoder_sdl_player::release_decoding_objects()
{
    if (m_input)
        avformat_close_input(&m_input);
    av_frame_free(&m_decoded_frame);
    av_frame_free(&m_converted_frame);
    swr_free(&m_resampler);
    avcodec_free_context(&m_codec_context);
}
