// The page's sound alerts, live audio and voice messages.
#include "bridge/jsinterface.h"

#include "bridge/plugincontroller.h"
#include "core/debug_log.h"
#include "core/masking.h"
#include "media/audiorecorder.h"
#include "media/audiostream.h"
#include "media/soundplayer.h"
#include "shell/webview.h"

#include <QUrl>

namespace {

const QString kCodec = QStringLiteral("aac");

// A missing key and a value that isn't a string both come back as an empty text, so the callers
// test isEmpty() and need no separate check for presence or type.
QString text_of(const QJsonObject &m, const char *key)
{
    return m.value(QLatin1String(key)).toString();
}

// No secret and no control character in the log.
QString shown(const QString &text)
{
    // The loop below works on the masked copy. A newline in a page's text becomes "?", so one
    // message can't spread over two log lines.
    QString out = mask_secrets(text);
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    return out;
}

void log_info(const QString &text)
{
    debug_log(QStringLiteral("[INFO] JSInterface :: ") + text);
}

void log_error(const QString &text)
{
    debug_log(QStringLiteral("[ERROR] JSInterface :: ") + text);
}

// Gives the port the URL names, or the scheme's default, so that an https URL without a port and
// the same one with 443 written out compare as equal.
int port_of(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

// Turns a page's path into a full URL, or into an empty text when it would lead away from the
// device. "/snd/a.wav" passes and is appended to the device's scheme, host and port. "snd/a.wav"
// fails for want of the leading slash, and "//other/a.wav" fails because a URL parser reads
// "other" as a host. Callers must treat an empty result as a refusal.
QString JsInterface::device_path_url(const QString &path) const
{
    const QUrl base(device_base_url());
    const QUrl relative(path);
    const bool is_path = path.startsWith(QLatin1Char('/')) &&
                         !path.startsWith(QStringLiteral("//")) && relative.scheme().isEmpty() &&
                         relative.host().isEmpty();
    const bool web =
        base.scheme() == QLatin1String("http") || base.scheme() == QLatin1String("https");
    if (!is_path || !base.isValid() || !web || base.host().isEmpty())
        return QString();
    const QUrl target = base.resolved(relative);
    // Compares the resolved result with the base again, so the answer rests on where the URL ends
    // up as well as on how the path was written.
    if (target.scheme() != base.scheme() || target.host() != base.host() ||
        port_of(target) != port_of(base))
        return QString();
    return target.toString();
}

void JsInterface::audio_play(const QJsonObject &message)
{
    log_info(QStringLiteral("audio_play"));
    const QString uri = text_of(message, "uri");
    if (uri.isEmpty()) {
        log_error(QStringLiteral("audio_play :: URI empty"));
        return;
    }
    const QString url = device_path_url(uri);
    PluginController *plugins = controller();
    if (url.isEmpty() || !plugins) {
        log_error(QStringLiteral("audio_play :: URI refused :: ") + shown(uri));
        return;
    }
    log_info(QStringLiteral("audio_play :: URI ") + shown(url));
    // The previous player goes before the new one is handed over, so a second alert replaces the
    // first.
    plugins->destroy_sound_player();
    plugins->set_sound_player(new SoundPlayer(url, true));
}

void JsInterface::audio_stream_playing(const QJsonObject &message)
{
    const QString type = text_of(message, "mesg_type");
    log_info(QStringLiteral("audio_stream_playing ") + shown(type));
    const QString action = text_of(message, "action");
    const QString uri = text_of(message, "http_audio_uri");
    if (action.isEmpty()) {
        log_error(QStringLiteral("audio_stream_playing :: no action defined"));
        return;
    }
    PluginController *plugins = controller();
    if (!plugins || !m_view)
        return;
    if (action == QLatin1String("play")) {
        if (uri.isEmpty()) {
            log_error(QStringLiteral("audio_stream_playing :: no uri defined"));
            return;
        }
        log_info(QStringLiteral("audio_stream_playing :: uri ") + shown(uri));
        // Used as a test here: the stream takes the scheme, host and port separately from the
        // view, together with the page's own uri.
        if (device_path_url(uri).isEmpty()) {
            log_error(QStringLiteral("audio_stream_playing :: uri refused :: ") + shown(uri));
            return;
        }
        const QString scheme = m_view->server_proto();
        const QString host = m_view->server_address();
        const QString port = m_view->server_port();
        if (AudioStream *stream = plugins->audio_stream()) {
            log_info(QStringLiteral("audio stream playing :: rebuild audio stream object"));
            // An existing stream object is reused, so its link to recv_mesg_from_cpp stays. The
            // new parameters are set before the restart, which happens at once if the thread is
            // idle and otherwise when it has finished.
            stream->set_stream_parameters(scheme, host, uri, port, kCodec);
            if (stream->isRunning()) {
                // Connected before stop_stream() so that the finish can't be missed. Single-shot
                // drops the link after one restart, so a later plain stop doesn't start the stream
                // again. Unique keeps two quick "play" messages from queuing two restarts.
                connect(stream, &QThread::finished, plugins,
                        &PluginController::restart_audio_stream,
                        Qt::ConnectionType(Qt::SingleShotConnection | Qt::UniqueConnection));
                stream->stop_stream();
            } else {
                log_info(
                    QStringLiteral("audio stream playing :: object not running, manual restart"));
                plugins->restart_audio_stream();
            }
            return;
        }
        auto *stream = new AudioStream(scheme, host, uri, port, kCodec, false);
        plugins->set_audio_stream(stream);
        // Connected before begin(), so messages from the very start of the stream reach the page
        // too.
        connect(stream, &AudioStream::send_mesg, this, &JsInterface::recv_mesg_from_cpp);
        stream->begin();
    } else if (action == QLatin1String("stop")) {
        plugins->destroy_audio_stream();
    }
}

void JsInterface::audio_recording(const QJsonObject &message)
{
    const QString type = text_of(message, "mesg_type");
    log_info(QStringLiteral("audio_recording ") + shown(type));
    const QString action = text_of(message, "action");
    if (action.isEmpty()) {
        log_error(QStringLiteral("action empty"));
        return;
    }
    PluginController *plugins = controller();
    if (!plugins || !m_view)
        return;
    AudioRecorder *recorder = plugins->audio_recorder();
    if (action == QLatin1String("start")) {
        // The recorder is made by the first "start" and then kept by the controller. Connecting it
        // here, once, keeps later starts from sending the page every message twice. Until then
        // "stop", "play" and "upload" do nothing.
        if (!recorder) {
            recorder = new AudioRecorder;
            plugins->set_audio_recorder(recorder);
            connect(recorder, &AudioRecorder::send_mesg, this, &JsInterface::recv_mesg_from_cpp);
        }
        // A "start" during a recording reports the state to the page and leaves the running
        // recording alone.
        if (recorder->is_recording())
            recorder->send_audio_state_to_javascript(QStringLiteral("Audio recording..."));
        else
            recorder->start();
    } else if (action == QLatin1String("stop")) {
        if (recorder)
            recorder->stop_recording();
    } else if (action == QLatin1String("play")) {
        if (recorder)
            recorder->play_recorded_file();
    } else if (action == QLatin1String("upload")) {
        const QString path = text_of(message, "audio_upload_url");
        if (path.isEmpty() || !recorder)
            return;
        // The upload carries the session id: it goes to the device only.
        const QString url = device_path_url(path);
        if (url.isEmpty()) {
            log_error(QStringLiteral("audio_recording :: upload url refused :: ") + shown(path));
            return;
        }
        recorder->upload(url, m_view->session_id());
    } else {
        log_error(QStringLiteral("Unknown action ") + shown(action));
    }
}
