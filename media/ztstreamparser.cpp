/*
 * Reads a multipart video stream over HTTP with libcurl on its own thread and hands the pictures
 * to a receiver. run() enters get_stream(), which repeats transfer() while a looping stream is
 * replayed; stream_finished() decides between replay, restart, pause and deletion. During a
 * transfer, write_callback() feeds read_stream() and the multipart parser, whose parts return
 * through multipart_part() to process_frame() and go to the frame queue or straight to the
 * display. Stop, pause and abort are atomic flags plus a wake-up of the poll. m_display_mutex
 * guards the receiver and queue pointers and is taken before the queue's own mutex.
 */
#include "media/ztstreamparser.h"

#include "core/curl_tls.h"
#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "media/frame.h"
#include "media/streamreceiver.h"
#include "media/videodecoder.h"

#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QStringList>
#include <QTime>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

// A part with this stamp is also sent straight to the display while no frame has been queued yet.
// It is 17 digits long but no valid date, so parse_compact_timestamp() refuses it and the frame
// carries time -1.
constexpr char kShowAtOnceStamp[] = "00000000000000000";
constexpr qint64 kRateIntervalTicks = 55000000; // 5.5 s in 100 ns ticks
constexpr long kConnectTimeoutS = 60;
// Together with kLowSpeedTimeS this ends a transfer that has stayed below 1 byte per second for 15
// s.
constexpr long kLowSpeedLimitBps = 1;
constexpr long kLowSpeedTimeS = 15;
constexpr int kPollTimeoutMs = 1000;
constexpr int kReplayWaitStepMs = 100;
constexpr int kDirectReplayPauseMs = 1000;
constexpr unsigned long kDestroyWaitMs = 10000;

// Uses the steady clock, so a change of the system time can't distort an interval. Only
// differences between two values mean anything.
qint64 now_ticks()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

void global_curl_init()
{
    // Readers may be constructed on several threads, while curl_global_init() should run once for
    // the process.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "yyyyMMddHHmmsszzz" in UTC to "yyyy-MM-dd HH:mm:ss.zzz" and milliseconds since the epoch,
// without a format parser: this runs for every part.
bool parse_compact_timestamp(const QString &text, QString *time_text, qint64 *time_ms)
{
    // 17 is the sum of the field widths: 4 + 2 + 2 + 2 + 2 + 2 + 3.
    if (text.size() != 17)
        return false;
    int v[7] = {};
    const int widths[7] = {4, 2, 2, 2, 2, 2, 3};
    int pos = 0;
    for (int f = 0; f < 7; ++f) {
        // Builds the number digit by digit: the field "045" takes n through 0 and 4 to 45. A
        // character outside 0 to 9 refuses the whole text.
        int n = 0;
        for (int k = 0; k < widths[f]; ++k) {
            const QChar c = text.at(pos++);
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            n = n * 10 + (c.unicode() - '0');
        }
        v[f] = n;
    }
    // Refuses values such as month 13 or hour 24. The outputs are written only after this check,
    // so a refused text leaves them untouched.
    if (!QDate::isValid(v[0], v[1], v[2]) || !QTime::isValid(v[3], v[4], v[5], v[6]))
        return false;
    constexpr qint64 kEpochJulianDay = 2440588; // 1970-01-01
    // Whole days since the epoch, to which the time of day is added in milliseconds. With days = 1
    // and 01:02:03.004 that is 86400000 + 3723000 + 4 = 90123004.
    const qint64 days = QDate(v[0], v[1], v[2]).toJulianDay() - kEpochJulianDay;
    *time_ms = days * 86400000LL + ((v[3] * 60LL + v[4]) * 60LL + v[5]) * 1000LL + v[6];
    char buffer[32];
    const int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                                     v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    *time_text = QString::fromLatin1(buffer, length);
    return true;
}

// libcurl's verbose lines go to our log, masked like every other logged URL and header.
int verbose_to_log(CURL *, curl_infotype type, char *data, size_t size, void *)
{
    // Only libcurl's own text and the headers are logged; the video data and the TLS records would
    // swamp the log.
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    // The data has no terminating zero, so its size is passed along. One call may bring several
    // lines.
    const QStringList lines =
        QString::fromLatin1(data, qsizetype(size)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString line : lines) {
        line = line.trimmed();
        // The token's line is replaced as a whole, before the general masking.
        if (line.startsWith(QLatin1String("x-auth-token:"), Qt::CaseInsensitive))
            line = QStringLiteral("x-auth-token: ***");
        debug_log(QStringLiteral("[DEBUG] Stream parser :: curl :: ") + mask_secrets(line));
    }
    return 0;
}

} // namespace

ZTStreamParser::ZTStreamParser() : ZTStreamParser({}, {}, {}, {}, {}, false, {}, false, nullptr) {}

ZTStreamParser::ZTStreamParser(QString proto, QString ip, QString port, QString videoport2,
                               QString request, bool motion_only, QString codec, bool video_loop,
                               StreamReceiver *display)
    : m_display(display), m_proto(std::move(proto)), m_ip(std::move(ip)), m_port(std::move(port)),
      m_videoport2(std::move(videoport2)), m_request(std::move(request)), m_codec(std::move(codec)),
      m_motion_only(motion_only), m_video_loop(video_loop)
{
    // Brings a name such as "h.264" to "h264", the spelling that process_frame() compares as text
    // with the content type of the parts.
    m_codec.replace(QStringLiteral(".264"), QStringLiteral("264"));
    m_codec.replace(QStringLiteral(".265"), QStringLiteral("265"));
    qRegisterMetaType<AVPixelFormat>("AVPixelFormat");
    global_curl_init();
    m_last_rate_time = now_ticks();
    m_rate_timer.start();
    // As a child, the timer lives in the thread that created the reader, not in the thread that
    // executes run().
    m_restart_timer = new QTimer(this);
    m_restart_timer->setSingleShot(true);
    m_restart_timer->setTimerType(Qt::PreciseTimer);
    connect(m_restart_timer, &QTimer::timeout, this, [this] {
        // The flags are read when the timer fires, because a stop or a pause may have come during
        // the delay.
        if (!m_stop.load() && !m_pause.load())
            emit set_restart();
    });
}

ZTStreamParser::~ZTStreamParser()
{
    if (isRunning()) {
        log_error(QStringLiteral("] :: destruction :: still running"));
        // Deleting a running thread would crash: end the transfer first.
        m_stop.store(true);
        // Without the wake-up the thread could sleep in its poll for up to a second before it
        // noticed the stop.
        wake_transfer();
        wait(kDestroyWaitMs);
    }
    if (m_bp_events.load() > 0 || m_bp_drops.load() > 0) {
        log_warn(QStringLiteral("] :: back-pressure : ") + QString::number(m_bp_waits.load()) +
                 QStringLiteral(" × 50ms waits sur ") + QString::number(m_bp_events.load()) +
                 QStringLiteral(" events, ") + QString::number(m_bp_drops.load()) +
                 QStringLiteral(" frames droppées (timeout 2s)"));
    }
    destroy_decoder();
    log_info(QStringLiteral("] :: destruction done"));
}

// Callers begin the text with "] ::", which closes the bracket opened here before the name.
// log_warn() and log_error() work the same way.
void ZTStreamParser::log_info(const QString &text) const
{
    debug_log(QStringLiteral("[INFO] Stream parser [") + QString::fromStdString(m_name) + text);
}

void ZTStreamParser::log_attempt(const QString &text) const
{
    // m_retrying is set once a device counts as failing, so the messages of each new attempt are
    // left out until a stream lives again.
    if (!m_retrying.load())
        log_info(text);
}

void ZTStreamParser::send_status(const QString &status)
{
    // The page hears of each change once: a device that is away is not reported per attempt.
    if (status == m_status)
        return;
    m_status = status;
    emit send_status_message(status);
}

RetryBackoff ZTStreamParser::make_backoff()
{
    // The list starts with 0, so the first failure is followed by an immediate restart; the later
    // steps grow up to kRetryMaxDelayMs.
    return RetryBackoff({0, kRetryFirstStepMs, 2 * kRetryFirstStepMs, kRetryMaxDelayMs},
                        kFailingAfter, RetryBackoff::kUnbounded, kTransferLivedMs);
}

int ZTStreamParser::retry_delay_ms(int failures)
{
    // Asks a fresh back-off, so the question does not disturb the count kept in m_backoff.
    return make_backoff().delayAfter(failures);
}

void ZTStreamParser::schedule_restart(int delay_ms)
{
    // An export ends on its first failure and its worker runs no event loop: a timer there
    // would never fire nor be freed.
    if (delay_ms <= 0 || m_export_mode) {
        emit set_restart();
        return;
    }
    // The timer belongs to this object's thread: it is started there, and goes with the reader,
    // a pending restart with it.
    QMetaObject::invokeMethod(
        this, [this, delay_ms] { m_restart_timer->start(delay_ms); }, Qt::QueuedConnection);
}

void ZTStreamParser::log_warn(const QString &text) const
{
    debug_log(QStringLiteral("[WARN] Stream parser [") + QString::fromStdString(m_name) + text);
}

void ZTStreamParser::log_error(const QString &text) const
{
    debug_log(QStringLiteral("[ERROR] Stream parser [") + QString::fromStdString(m_name) + text);
}

void ZTStreamParser::set_frame_list(std::deque<Frame *> *list, std::mutex *lock)
{
    // Both pointers change under one lock, so the reader can't combine a new queue with the mutex
    // of the old one.
    std::lock_guard<std::mutex> guard(m_display_mutex);
    m_frame_list = list;
    m_list_mutex = lock;
}

void ZTStreamParser::set_proxy(const QString &host, const QString &port, bool use)
{
    // transfer() reads these fields without a lock on the reader thread, so they have to be set
    // before a transfer begins.
    m_proxy_host = host;
    m_proxy_port = port;
    m_use_proxy = use;
}

void ZTStreamParser::set_request(const QString &request)
{
    // transfer() works on a copy taken under this lock. A request set while a stream runs takes
    // effect with the next transfer.
    std::lock_guard<std::mutex> guard(m_request_mutex);
    m_request = request;
}

QString ZTStreamParser::get_request() const
{
    std::lock_guard<std::mutex> guard(m_request_mutex);
    return m_request;
}

void ZTStreamParser::set_abort(bool abort)
{
    m_abort.store(abort);
    // The flag is stored before the wake-up; the other way round, the reader could wake, find
    // nothing to do and go back to sleep.
    if (abort)
        wake_transfer();
}

void ZTStreamParser::wake_transfer()
{
    // transfer() clears m_multi under this lock before it frees the handle, so the handle can't
    // disappear during the call. curl_multi_wakeup() is made to be called from another thread.
    std::lock_guard<std::mutex> guard(m_multi_mutex);
    if (m_multi)
        curl_multi_wakeup(static_cast<CURLM *>(m_multi));
}

void ZTStreamParser::threadStop(bool delete_after_reply)
{
    m_stop.store(true);
    m_delete_after_reply.store(delete_after_reply);
    // A stop replaces a pause: stream_finished() looks at m_pause first and would otherwise take
    // the pause path and skip the deletion.
    m_pause.store(false);
    wake_transfer();
}

void ZTStreamParser::threadPause()
{
    m_pause.store(true);
    wake_transfer();
}

void ZTStreamParser::self_delete()
{
    // Takes effect only in stream_finished(), and only after a stop that also asked for the
    // deletion.
    m_self_delete.store(true);
}

void ZTStreamParser::force_stop()
{
    std::lock_guard<std::mutex> guard(m_multi_mutex);
    // Both handles are set only while a transfer runs; at other times there is nothing to force.
    if (m_easy && m_multi) {
        log_info(QStringLiteral("] :: force libcurl stop"));
        // The reader thread takes the handle out itself: libcurl is never called from here
        // except to wake its poll.
        m_force_stop.store(true);
        curl_multi_wakeup(static_cast<CURLM *>(m_multi));
    }
}

void ZTStreamParser::request_delete()
{
    log_info(QStringLiteral("] :: Destroy :: running handles :: ") +
             QString::number(m_running_handles.load()));
    {
        // Calls to the receiver are made with this lock held. Once it is released here, no such
        // call is in progress and no later one finds a receiver.
        std::lock_guard<std::mutex> guard(m_display_mutex);
        m_display = nullptr;
        // The queue belongs to the receiver too: a late frame must not reach it.
        m_frame_list = nullptr;
        m_list_mutex = nullptr;
    }
    // Ends the wait in stream_finished(), which otherwise lasts until the receiver has reached the
    // replay mark.
    m_replay_pending.store(false);
    if (!m_stop.load()) {
        m_stop.store(true);
        m_delete_after_reply.store(true);
        m_pause.store(false);
    }
    // A reader that never ran (or has ended) has no reply to wait for.
    if (m_running_handles.load() > 0 && isRunning()) {
        log_warn(QStringLiteral("] :: Destroy :: reply not finished yet"));
        // The reader emits can_delete itself when its transfer has ended; until then its thread
        // still uses this object.
        m_delete_after_reply.store(true);
        wake_transfer();
    } else {
        log_info(QStringLiteral("] :: Destroy :: emit can delete"));
        // Set before the signal, so a run that is just ending does not announce the deletion a
        // second time.
        m_can_delete_sent.store(true);
        emit can_delete();
    }
}

void ZTStreamParser::calc_network_fps()
{
    const qint64 elapsed = m_rate_timer.elapsed();
    // Bytes per second from bytes and milliseconds: 250000 bytes in 2000 ms give 125000. An
    // elapsed time of 0 gives 0 instead of a division by zero.
    const double speed = elapsed > 0 ? double(m_rate_bytes) * 1000.0 / double(elapsed) : 0.0;
    {
        std::lock_guard<std::mutex> guard(m_display_mutex);
        if (m_display)
            m_display->get_streamparser_speed(speed);
    }
    m_last_rate_time = now_ticks();
    m_rate_timer.restart();
    m_rate_bytes = 0;
}

void ZTStreamParser::restart_network_fps(int bytes, bool is_keyframe)
{
    // The measure is closed before the keyframe's bytes are added, so they count towards the new
    // interval.
    if (is_keyframe)
        calc_network_fps();
    m_rate_bytes += bytes;
}

void ZTStreamParser::create_decoder()
{
    // Overwrites the pointer without freeing, so callers make sure that no decoder exists or call
    // destroy_decoder() first.
    m_decoder = new VideoDecoder();
    m_decoder->set_name(m_name);
    m_decoder->set_quality(m_video_quality);
}

void ZTStreamParser::destroy_decoder()
{
    if (!m_decoder)
        return;
    m_decoder->close();
    delete m_decoder;
    m_decoder = nullptr;
}

void ZTStreamParser::send_error(const QString &overlay, const QString &message, bool is_opacity)
{
    std::unique_lock<std::mutex> guard(m_display_mutex);
    if (m_display) {
        // Called with m_display_mutex held, so the receiver must not come back from here into a
        // method that takes this lock, such as set_frame_list() or list_size().
        m_display->get_streamparser_displayError(overlay, message, is_opacity);
        return;
    }
    guard.unlock();
    log_error(QStringLiteral("] :: failed to send error"));
}

void ZTStreamParser::run()
{
    log_attempt(QStringLiteral("] :: start "));
    // Stop, abort and pause from an earlier run are cleared, so the object can be started again.
    // m_delete_after_reply is kept, and transfer() then refuses to begin.
    m_stop.store(false);
    if (m_decoder) {
        log_attempt(QStringLiteral("] :: start :: decoder already created"));
    } else {
        // The decoder outlives a run and is reused after a restart. Without a codec name it stays
        // unopened until process_frame() reads the content type of the first part.
        create_decoder();
        if (!m_codec.isEmpty())
            m_decoder_open = m_decoder->open(m_codec.toStdString());
    }
    m_can_delete_sent.store(false);
    m_abort.store(false);
    m_pause.store(false);

    const int result = get_stream();
    if (result < 0)
        log_error(QStringLiteral("] :: start :: failed to get stream"));
    // Whichever way the run ended (a replay refused after a stop included), an owner that asked
    // for the deletion hears of it once.
    const bool deletion_asked = m_delete_after_reply.load() && !m_self_delete.load();
    // Both a failed start and a requested deletion end here. The exchange lets only the first
    // announcement through, whether it was made here, in stream_finished() or in request_delete().
    if ((result < 0 || deletion_asked) && !m_can_delete_sent.exchange(true)) {
        log_info(QStringLiteral("] :: start :: emit can delete"));
        emit can_delete();
    }
}

int ZTStreamParser::get_stream()
{
    // A looping stream starts the next transfer here instead of recursing from its end.
    bool replaying = false;
    for (;;) {
        const int result = transfer();
        // After at least one replay, a refused transfer counts as a normal end, so run() does not
        // log it as a failed start.
        if (result < 0)
            return replaying ? 1 : result;
        if (!stream_finished()) {
            if (replaying)
                m_pause.store(false);
            return 1;
        }
        replaying = true;
    }
}

// Runs one HTTP request from setup to cleanup. It returns -1 only if the request could not be
// started; a transfer that broke off still returns 1, with libcurl's result left in m_last_result.
int ZTStreamParser::transfer()
{
    const QString request = get_request();
    log_attempt(QStringLiteral("] :: get stream :: ") + mask_secrets(request));
    if (m_delete_after_reply.load()) {
        log_warn(QStringLiteral("] :: get stream :: could not get new stream, will be deleted"));
        return -1;
    }
    if (request.contains(QStringLiteral("onlyobjframes=1")))
        m_motion_only = true;
    // An abort ends one transfer (a watchdog restart): the next one, a replay included, starts
    // without it, or its progress callback would refuse it before the request is sent.
    m_abort.store(false);
    m_connected_sent = false;
    m_last_result = 0;
    m_backoff.attemptStarted();
    // A part cut short by the end of the last response is not glued to the start of this one.
    m_parser.reset();
    m_bytes_since_last_part = 0;
    m_frame_in_progress = false;
    // Each response says again what it is; one without a Content-Type line is read as a stream.
    m_text_answer = false;
    m_response_headers.clear();
    m_headers_checked = 0;
    m_headers_text = false;
    m_headers_typed = false;

    const QByteArray url =
        m_proto.toLatin1() + "://" + m_ip.toLatin1() + ":" + m_port.toLatin1() + request.toUtf8();
    log_attempt(QStringLiteral("] :: get stream :: create url full :: ") +
                mask_secrets(QString::fromUtf8(url)));
    if (m_ip.isEmpty() || request.isEmpty()) {
        log_error(QStringLiteral("] :: get stream :: url is empty"));
        return -1;
    }
    // The comparison ignores case, so "HTTPS" passes and also gets the certificate check below.
    const QString scheme = m_proto.toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        log_error(QStringLiteral("] :: get stream :: protocol not allowed :: ") + m_proto);
        return -1;
    }

    // Set before the first perform: the loop below needs a value other than 0 to start,
    // read_stream() ignores data at 0, and request_delete() reads it as a transfer in progress.
    // The failure path must therefore set it back.
    m_running_handles.store(1);
    CURL *easy = curl_easy_init();
    if (!easy) {
        log_error(QStringLiteral("] :: get stream :: curl init failed"));
        m_running_handles.store(0);
        return -1;
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_tls::restrict_protocols(easy);
    // Keeps libcurl from using signals for its timeouts, which does not suit a process with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);

    const QByteArray tls_host = m_ip.toLatin1();
    if (scheme == QLatin1String("https"))
        curl_tls::verify_https(easy, &tls_host);

    // libcurl does not copy this list, so it is freed only after the handle that uses it.
    curl_slist *headers = nullptr;
    if (!m_auth_token.isEmpty()) {
        const QByteArray line = "x-auth-token: " + m_auth_token.toUtf8();
        headers = curl_slist_append(headers, line.constData());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    }
    QByteArray proxy;
    if (m_use_proxy) {
        proxy =
            m_proto.toLatin1() + "://" + m_proxy_host.toLatin1() + ":" + m_proxy_port.toLatin1();
        log_info(QStringLiteral("] :: get stream :: create proxy url :: ") +
                 mask_secrets(QString::fromLatin1(proxy)));
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.constData());
    }

    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ZTStreamParser::write_callback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ZTStreamParser::header_callback);
    // The header callback receives the string itself, not the reader, so all it can do is append.
    // check_response_type() reads the result later.
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &m_response_headers);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &ZTStreamParser::progress_callback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    // libcurl calls the progress callback only when this option is 0, and a stop is noticed
    // through that callback.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    // A live stream has no natural end, so 0 sets no limit on the whole transfer. A silent peer is
    // caught by the low-speed limits instead.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBps);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeS);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    const QString version = Http_singleton::instance()->get_app_version();
    const bool verbose =
        version.contains(QStringLiteral(".DEV")) || version.contains(QStringLiteral(".patch"));
    curl_easy_setopt(easy, CURLOPT_VERBOSE, verbose ? 1L : 0L);
    if (verbose)
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, verbose_to_log);

    CURLM *multi = curl_multi_init();
    // The handle is attached before it is published below, so force_stop() and wake_transfer()
    // find either nothing or a multi handle that is ready for use.
    curl_multi_add_handle(multi, easy);
    {
        std::lock_guard<std::mutex> guard(m_multi_mutex);
        m_easy = easy;
        m_multi = multi;
    }
    m_force_stop.store(false);
    log_attempt(QStringLiteral("] :: get stream :: get data"));

    // Remembers whether the easy handle is still in the multi handle, so that it is removed
    // exactly once.
    bool attached = true;
    while (m_running_handles.load() != 0) {
        int running = 0;
        // The write, header and progress callbacks run inside this call, on this thread. Parsing,
        // decoding and handing over therefore all happen here.
        CURLMcode mc = curl_multi_perform(multi, &running);
        m_running_handles.store(running);
        // Sleeps until there is network activity, a wake-up or the timeout. It is skipped when
        // nothing runs any more, so the end of a transfer is not delayed.
        if (mc == CURLM_OK && running)
            mc = curl_multi_poll(multi, nullptr, 0, kPollTimeoutMs, nullptr);
        if (mc != CURLM_OK) {
            log_error(QStringLiteral("] :: get stream :: break after mc"));
            break;
        }
        int pending = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &pending)) {
            if (message->msg == CURLMSG_DONE) {
                // Kept for the retry message in stream_finished(); 0 means that libcurl saw no
                // error.
                m_last_result = int(message->data.result);
                log_attempt(QStringLiteral("] :: get stream :: transfer completed :: ") +
                            QString::number(m_last_result));
            }
        }
        // Seen after the poll that force_stop() woke. Setting the counter to 0 ends the loop
        // without a completion message from libcurl.
        if (m_force_stop.load()) {
            curl_multi_remove_handle(multi, easy);
            attached = false;
            m_running_handles.store(0);
        }
    }

    // Only a transfer that has reported "connected" reports that it is disconnecting.
    if (m_connected_sent)
        send_status(QStringLiteral("disconnecting"));
    log_attempt(QStringLiteral("] :: get stream :: curl handle cleanup :: ") +
                QString::number(m_running_handles.load()));
    {
        // The pointers are cleared before the handles are freed, so another thread can't wake a
        // handle that no longer exists.
        std::lock_guard<std::mutex> guard(m_multi_mutex);
        m_easy = nullptr;
        m_multi = nullptr;
    }
    // The order matters to libcurl: take the easy handle out, free it, then free the multi handle.
    if (attached)
        curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    m_running_handles.store(0);
    return 1;
}

size_t ZTStreamParser::write_callback(char *data, size_t size, size_t count, void *reader)
{
    ZTStreamParser *self = static_cast<ZTStreamParser *>(reader);
    const size_t length = size * count;
    self->read_stream(data, static_cast<int>(length));
    // libcurl ends the transfer when the returned number differs from the block's length. 0 does
    // that for a normal block, but for an empty block 0 would mean success, so 1 is returned.
    const size_t refuse = length == 0 ? 1 : 0;
    if (self->m_pause.load()) {
        self->log_info(QStringLiteral("] :: WriteMemoryCallback :: pause thread detected"));
        return refuse;
    }
    if (self->m_abort.load()) {
        self->log_info(QStringLiteral("] :: WriteMemoryCallback :: stream error detected"));
        return refuse;
    }
    return length;
}

size_t ZTStreamParser::header_callback(char *data, size_t size, size_t count, void *headers)
{
    const size_t length = size * count;
    static_cast<std::string *>(headers)->append(data, length);
    return length;
}

int ZTStreamParser::progress_callback(void *reader, long long, long long, long long, long long)
{
    ZTStreamParser *self = static_cast<ZTStreamParser *>(reader);
    // Returning anything but 0 ends the transfer. libcurl also calls this while no data arrives,
    // so a stop does not depend on the next block.
    if (self->m_stop.load()) {
        self->log_info(QStringLiteral("] :: progress_callback :: stop thread detected"));
        return 1;
    }
    // A stalled peer sends no block that the write callback could refuse.
    if (self->m_pause.load() || self->m_abort.load() || self->m_force_stop.load())
        return 1;
    return 0;
}

void ZTStreamParser::check_response_type()
{
    // The headers only grow during a transfer, so an unchanged size means they have been examined
    // already. This keeps the check cheap, as it is made for each block.
    if (m_response_headers.size() == m_headers_checked)
        return;
    m_headers_checked = m_response_headers.size();
    const QString text = QString::fromLatin1(m_response_headers.data(),
                                             static_cast<qsizetype>(m_response_headers.size()));
    m_headers_typed = false;
    for (const QString &line : text.split(QStringLiteral("\r\n"))) {
        if (!line.contains(QStringLiteral("Content-Type:"), Qt::CaseInsensitive))
            continue;
        // The last Content-Type line decides: the string can hold the headers of more than one
        // answer, for instance a proxy's before the device's.
        m_headers_typed = true;
        m_headers_text = line.contains(QStringLiteral("text/html"), Qt::CaseInsensitive) ||
                         line.contains(QStringLiteral("text/plain"), Qt::CaseInsensitive);
    }
}

void ZTStreamParser::read_stream(const char *bytes, int length)
{
    if (!bytes) {
        log_error(QStringLiteral("] :: get stream :: buffer curl is null"));
        return;
    }
    if (!m_response_headers.empty()) {
        check_response_type();
        if (m_headers_typed) {
            m_text_answer = m_headers_text;
            if (m_text_answer) {
                const char *end = static_cast<const char *>(
                    std::memchr(bytes, '\n', static_cast<size_t>(length)));
                // Only the first line is shown; without a line break it is the whole block. "Error
                // :no camera" followed by a line break becomes "no camera".
                const int first = end ? int(end - bytes) : length;
                QString message = QString::fromLatin1(bytes, first);
                message.remove(QStringLiteral("Error :"));
                send_error(QString(), message, true);
            }
        }
    }
    if (m_running_handles.load() <= 0)
        return;
    m_last_data_time = now_ticks();
    // Counts the whole block before it is parsed. process_frame() charges the sum to the first
    // part completed in it and sets the counter back to 0.
    m_bytes_since_last_part += length;
    // Reports the rate after 5.5 s at the latest while data arrives, even if no part is completed
    // in that time.
    if (m_last_data_time - m_last_rate_time >= kRateIntervalTicks)
        calc_network_fps();
    // An error page is shown, never parsed as video.
    if (!m_text_answer)
        m_parser.feed(bytes, static_cast<size_t>(length), *this);
    if (!m_stop.load() && length < 1)
        QThread::msleep(100);
}

bool ZTStreamParser::multipart_interrupted() const
{
    // An abort is not listed here: write_callback() tests it after the block has been parsed.
    return m_stop.load() || m_pause.load();
}

void ZTStreamParser::multipart_payload_begins(int payload_size)
{
    if (!m_first_frame_sent)
        log_info(QStringLiteral("] :: read stream :: start to get data for first frame :: ") +
                 QString::number(payload_size));
}

void ZTStreamParser::multipart_part(const char *data, int size)
{
    if (!m_first_frame_sent)
        log_info(QStringLiteral("] :: read stream :: get data for first frame finished :: ") +
                 QString::number(size) + QStringLiteral(" / ") + QString::number(size));
    m_frame_in_progress = true;
    process_frame(data, size);
    m_frame_in_progress = false;
    // direct_hand_over() raises the counter for an untagged part that gives no picture and sets it
    // to 0 for each picture shown, so the limit counts failures in a row.
    if (!m_stop.load() && m_error_count >= m_error_limit) {
        log_info(QStringLiteral("] :: read stream :: Too Much errors"));
        m_parser.set_slot(MultipartParser::TextOverlay,
                          QStringLiteral("ERROR :: Corrupted frames"));
        send_error(QStringLiteral("ERROR :: Corrupted frames"), QStringLiteral("NO VIDEO"), true);
        m_error_count = 0;
    }
}

void ZTStreamParser::multipart_corrupted(Corruption what, long long value)
{
    switch (what) {
    case Corruption::HeaderLineTooLong:
        log_warn(QStringLiteral("] :: read stream :: header line too long, part dropped :: ") +
                 QString::number(value));
        break;
    case Corruption::ContentLengthTooLarge:
        // The text that arrived is logged instead of a number, cut to 32 characters because it may
        // have any length.
        log_warn(
            QStringLiteral("] :: read stream :: Content-Length out of bounds, part dropped :: ") +
            m_parser.slot(MultipartParser::ContentLength).left(32));
        break;
    case Corruption::BufferAllocFailed:
        log_error(QStringLiteral("] :: read stream :: realloc m_byte_array failed for size ") +
                  QString::number(value));
        break;
    }
}

// Handles one complete part, whose header fields are in the parser's slots. The order matters: the
// time is settled first because messages carry it, then buffering may be switched off, which
// chooses the way of handing over, and the decoder is matched to the content type before the data
// reaches it.
void ZTStreamParser::process_frame(const char *data, int size)
{
    MultipartParser &p = m_parser;

    const QString &datetime = p.slot(MultipartParser::Datetime);
    if (!datetime.isEmpty()) {
        // Tries the form with milliseconds first, then the one without. A valid time replaces the
        // Timestamp slot in UTC: 14:30 with an offset of +02:00 becomes 12:30 in the compact form
        // that parse_compact_timestamp() expects.
        QDateTime when = QDateTime::fromString(datetime, Qt::ISODateWithMs);
        if (!when.isValid())
            when = QDateTime::fromString(datetime, Qt::ISODate);
        if (when.isValid())
            p.set_slot(MultipartParser::Timestamp,
                       when.toUTC().toString(QStringLiteral("yyyyMMddHHmmsszzz")));
    }

    // A two-byte body with the size "null" marks a pause. The tag keeps it from being shown as a
    // message below and from being counted as a decoding error.
    if (size == 2 && p.slot(MultipartParser::Framesize) == QLatin1String("null") &&
        p.slot(MultipartParser::Frametag).isEmpty())
        p.set_slot(MultipartParser::Frametag, QStringLiteral("PAUSE"));

    QString time_text;
    qint64 time_ms = -1;
    // A part without a usable time is still handed over, with an empty text and -1.
    if (!parse_compact_timestamp(p.slot(MultipartParser::Timestamp), &time_text, &time_ms)) {
        time_text.clear();
        time_ms = -1;
    }

    const QString &tag = p.slot(MultipartParser::Frametag);
    if (!tag.isEmpty() && !tag.contains(QStringLiteral("PAUSE"))) {
        const QString message =
            tag.toLower() == QLatin1String("noobjects") ? QStringLiteral("NO ACTIVITY") : tag;
        send_error(time_text, message, true);
    }

    const QString &fps_text = p.slot(MultipartParser::Fps);
    // If the parts before the first frame name no frame rate, buffering is given up: this part and
    // the following ones go straight to the display, except in an export. The blank in " 0.00"
    // belongs to the compared text.
    if (m_buffered && !m_first_frame_sent &&
        (fps_text.isEmpty() || fps_text == QLatin1String(" 0.00"))) {
        log_info(QStringLiteral("] :: send stop display thread ") + fps_text);
        std::unique_lock<std::mutex> guard(m_display_mutex);
        if (m_display) {
            m_display->get_streamparser_stop_buffering();
        } else {
            guard.unlock();
            log_error(QStringLiteral("] :: failed to stop display thread"));
        }
        m_buffered = false;
    }

    // A device that closes each answer after a picture or two is still failing: only a
    // transfer that lives ends the back-off, and the page hears "connected" once it has.
    if (m_backoff.progressed()) {
        m_retrying.store(false);
        log_info(QStringLiteral("] :: stream back after %1 attempts").arg(m_backoff.attempts()));
    }
    // Sent at most once per transfer, since transfer() clears m_connected_sent.
    if (!m_connected_sent && !m_backoff.isFailing()) {
        m_connected_sent = true;
        send_status(QStringLiteral("connected"));
    }

    // Blocks of 16000, 16000 and 9000 bytes before a part is complete give 41000. A second part
    // completed within that last block adds 0, so no byte is counted twice.
    const int taken = m_bytes_since_last_part;
    // Until a first frame has gone out, the measure starts again with each part, so the time spent
    // connecting does not lower the rate.
    if (!m_first_frame_sent) {
        m_last_rate_time = now_ticks();
        calc_network_fps();
    }
    m_rate_bytes += taken;
    m_bytes_since_last_part = 0;

    if (m_decoder_open && !p.slot(MultipartParser::ContentType).isEmpty()) {
        QString type = p.slot(MultipartParser::ContentType);
        type.remove(QStringLiteral("frame/"));
        p.set_slot(MultipartParser::ContentType, type);
        // "frame/h264" has become "h264" and is compared as text with the name given to open(). A
        // difference replaces the decoder, even if both names stand for the same codec.
        if (QString::fromStdString(m_decoder->get_codec_name()) != type) {
            log_info(QStringLiteral("] :: current decoder codec ") +
                     QString::fromStdString(m_decoder->get_codec_name()) +
                     QStringLiteral(" different from content type ") + type);
            destroy_decoder();
            create_decoder();
            m_decoder_open = false;
        }
    }
    if (!m_decoder_open) {
        QString type = p.slot(MultipartParser::ContentType);
        log_info(QStringLiteral("] :: decoder not open, try with content type ") + type);
        type.remove(QStringLiteral("frame/"));
        p.set_slot(MultipartParser::ContentType, type);
        if (!m_decoder)
            create_decoder();
        m_decoder_open = m_decoder->open(type.toStdString());
        if (!m_decoder_open) {
            log_error(QStringLiteral("] :: decoder failed to open"));
            p.set_slot(MultipartParser::TextOverlay, QStringLiteral("failed to open decoder"));
            send_error(QStringLiteral("failed to open decoder"), QStringLiteral("NO VIDEO"), true);
            // The stop ends the transfer through the progress callback and keeps stream_finished()
            // from scheduling a restart that would meet the same unknown type. Clearing the
            // deletion flag leaves the object with its owner.
            m_stop.store(true);
            m_delete_after_reply.store(false);
            m_pause.store(false);
            return;
        }
    }

    bool fps_ok = false;
    double fps = fps_text.toDouble(&fps_ok);
    if (!fps_ok)
        fps = 0.0;
    // An export uses the queue even when buffering has been switched off.
    if (m_buffered || m_export_mode)
        queued_hand_over(data, size, time_text, time_ms, fps);
    else
        direct_hand_over(data, size, time_text, fps);

    // A tag belongs to one part and must not be applied to the next.
    if (!p.slot(MultipartParser::Frametag).isEmpty())
        p.clear_slot(MultipartParser::Frametag);
    // Runs from 0 to 999999: the step to 1000000 sets it back to 0.
    if (++m_frame_counter > 999999)
        m_frame_counter = 0;
}

int ZTStreamParser::list_size() const
{
    // The display lock comes first and the queue's lock second, as everywhere both are taken; the
    // opposite order could deadlock.
    std::lock_guard<std::mutex> display_guard(m_display_mutex);
    if (!m_frame_list)
        return 0;
    if (m_list_mutex) {
        std::lock_guard<std::mutex> guard(*m_list_mutex);
        return static_cast<int>(m_frame_list->size());
    }
    return static_cast<int>(m_frame_list->size());
}

bool ZTStreamParser::has_frame_list() const
{
    std::lock_guard<std::mutex> display_guard(m_display_mutex);
    return m_frame_list != nullptr;
}

bool ZTStreamParser::send_picture(AVFrame *picture, const QString &time_text,
                                  const QString &overlay, int width, int height, double fps,
                                  const QString &tag, bool keyframe)
{
    // The receiver gets its own reference: the decoder's scaler writes the next picture into
    // another buffer while this one is held.
    AVBufferRef *held = nullptr;
    uint8_t *data = nullptr;
    int linesize = 0;
    // A null picture is a notice without image data: the data pointer and the line size stay null
    // and 0.
    if (picture) {
        data = picture->data[0];
        linesize = picture->linesize[0];
        if (picture->buf[0])
            held = av_buffer_ref(picture->buf[0]);
    }
    std::unique_lock<std::mutex> display_guard(m_display_mutex);
    if (!m_display) {
        display_guard.unlock();
        // Without a receiver the reference is given back here. Otherwise it goes along with the
        // call and is not released on this side.
        av_buffer_unref(&held);
        return false;
    }
    m_display->get_streamparser_frame_decoded_old(data, linesize, time_text, overlay, false,
                                                  m_frame_counter, width, height, fps, tag,
                                                  keyframe, held);
    return true;
}

void ZTStreamParser::queued_hand_over(const char *data, int size, const QString &time_text,
                                      qint64 time_ms, double fps)
{
    const MultipartParser &p = m_parser;
    const bool keyframe = p.slot(MultipartParser::Keyframe) == QLatin1String("1");
    bool dropped = false;
    const int limit = m_max_list_size.load();
    // A limit of 0 or less switches the waiting off. Keyframes never wait and are never dropped,
    // because the pictures after them are decoded from them.
    if (limit > 0 && !keyframe && has_frame_list()) {
        int waits = 0;
        // The wait happens inside libcurl's write callback, so nothing is read from the connection
        // meanwhile and the sender is slowed down. The number of waits is bounded, and stop, pause
        // and abort end the wait early.
        while (list_size() > m_max_list_size.load() && !m_stop.load() && !m_pause.load() &&
               !m_abort.load() && waits < kBackPressureMaxWaits) {
            QThread::msleep(kBackPressureWaitMs);
            ++waits;
            m_bp_waits.fetch_add(1);
        }
        if (waits > 0)
            m_bp_events.fetch_add(1);
        if (waits == kBackPressureMaxWaits && list_size() > m_max_list_size.load()) {
            // Only the queueing is skipped. The part is still decoded below, because later
            // pictures may refer to it.
            dropped = true;
            m_bp_drops.fetch_add(1);
        }
    }

    Frame *frame = new Frame();
    const QString &overlay = p.slot(MultipartParser::DrawOverlay);
    const QString &tag = p.slot(MultipartParser::Frametag);
    if (m_export_mode && m_raw_frames) {
        // An export of raw frames keeps the compressed data and needs no decoding.
        frame->set_raw_data(data, size);
    } else {
        if (!m_first_frame_sent)
            send_picture(nullptr, time_text, overlay, -99, -99, 0, tag, false);
        // Decoding runs without the receiver's lock: a deletion never waits for it.
        AVFrame *picture = m_decoder->decode(data, size, false);
        frame->set_decoder_width(m_decoder->get_width());
        frame->set_decoder_height(m_decoder->get_height());
        frame->set_keyframe(m_decoder->is_keyframe());
        // decode() may return null, for example while the decoder waits for more data. The frame
        // is queued all the same, with the size of the last picture, or -1 if there was none.
        frame->set_av_frame(picture);
        frame->set_width(m_decoder->get_width());
        frame->set_height(m_decoder->get_height());
        frame->set_pix_fmt(m_decoder->get_pix_fmt());
        if (!m_first_frame_sent &&
            p.slot(MultipartParser::Timestamp) == QLatin1String(kShowAtOnceStamp)) {
            bool has_display = false;
            {
                std::lock_guard<std::mutex> display_guard(m_display_mutex);
                has_display = m_display != nullptr;
            }
            if (has_display) {
                // The first call gave the native picture; this one decodes the same part with
                // scaling, for a BGRA image that fits in the single plane send_picture() passes
                // on.
                AVFrame *bgra = m_decoder->decode(data, size, true);
                if (bgra)
                    send_picture(bgra, time_text, overlay, bgra->width, bgra->height, fps, tag,
                                 m_decoder->is_keyframe());
            } else {
                log_error(QStringLiteral("] :: failed to setup codec size"));
            }
        }
    }
    frame->set_frame_id(m_frame_counter);
    frame->set_timestamp(time_text.toLatin1().constData());
    frame->set_timestamp_ms(time_ms);
    frame->set_draw_overlay(overlay);
    frame->set_fps(fps);
    frame->set_frame_tag(tag);

    if (!dropped) {
        std::lock_guard<std::mutex> display_guard(m_display_mutex);
        if (m_frame_list) {
            if (m_list_mutex) {
                std::lock_guard<std::mutex> guard(*m_list_mutex);
                m_frame_list->push_back(frame);
            } else {
                m_frame_list->push_back(frame);
            }
            // The queue owns the frame from here on. Only a frame that was really queued counts as
            // the first one sent.
            frame = nullptr;
            m_first_frame_sent = 1;
        }
    }
    // Frees a frame that was dropped or found no queue; after queueing, the pointer is null and
    // this does nothing.
    delete frame;
}

void ZTStreamParser::direct_hand_over(const char *data, int size, const QString &time_text,
                                      double fps)
{
    const MultipartParser &p = m_parser;
    const QString &overlay = p.slot(MultipartParser::DrawOverlay);
    const QString &tag = p.slot(MultipartParser::Frametag);
    if (!m_first_frame_sent)
        send_picture(nullptr, time_text, overlay, -99, -99, 0, tag, false);
    AVFrame *picture = m_decoder->decode(data, size, true);
    const int width = m_decoder->get_width();
    const int height = m_decoder->get_height();
    const bool keyframe = m_decoder->is_keyframe();
    if (!picture) {
        // A tagged part, such as a pause, is not expected to hold a picture, so it clears the
        // count instead of raising it.
        if (tag.isEmpty())
            ++m_error_count;
        else
            m_error_count = 0;
        return;
    }
    if (m_last_width == -1 || m_last_height == -1) {
        m_last_width = width;
        m_last_height = height;
    }
    // The receiver learns the size before the first picture and before any picture of a new size,
    // so it can prepare for it. Without a positive width and height a later change is ignored.
    if (!m_first_frame_sent ||
        (width > 0 && height > 0 && (width != m_last_width || height != m_last_height))) {
        std::unique_lock<std::mutex> display_guard(m_display_mutex);
        if (m_display) {
            m_display->get_streamparser_codecSize(width, height);
            m_display->get_streamparser_scaler_dewrap(width, height);
        } else {
            display_guard.unlock();
            log_error(QStringLiteral("] :: failed to setup codec size"));
        }
        m_last_width = width;
        m_last_height = height;
    }
    if (!m_first_frame_sent)
        log_info(QStringLiteral("] :: read stream :: send frame to display :: ") +
                 p.slot(MultipartParser::Timestamp));
    {
        std::lock_guard<std::mutex> display_guard(m_display_mutex);
        if (m_display)
            m_display->keep_source_picture(m_decoder->source_picture());
    }
    if (send_picture(picture, time_text, overlay, width, height, fps, tag, keyframe)) {
        // Taken again rather than kept from before, because send_picture() locks the same mutex,
        // which is not recursive.
        std::lock_guard<std::mutex> display_guard(m_display_mutex);
        if (m_display)
            m_display->set_first_frame(false);
    } else {
        log_error(QStringLiteral("] :: failed to send decoded frame"));
    }
    m_last_width = width;
    m_last_height = height;
    m_first_frame_sent = 1;
    m_error_count = 0;
}

// Decides what follows a transfer. It returns true only if a looping stream is to be played again;
// otherwise the stop, restart or pause has been dealt with and get_stream() ends.
bool ZTStreamParser::stream_finished()
{
    log_attempt(QStringLiteral("] :: stream parsing finished"));
    // A paused stream is not replayed: the next transfer would end at once, again and again.
    if (m_video_loop && !m_stop.load() && !m_pause.load()) {
        if (m_buffered) {
            // The mark is queued behind the last frame, so the receiver shows everything before it
            // first. The id -99 and the rate -1 set it apart from a real frame.
            Frame *mark = new Frame();
            mark->set_frame_id(-99);
            mark->set_timestamp("REPLAY");
            mark->set_draw_overlay(QString());
            mark->set_fps(-1.0);
            mark->set_frame_tag(QString());
            {
                std::lock_guard<std::mutex> display_guard(m_display_mutex);
                if (m_frame_list) {
                    // Set before the mark is queued; set afterwards, it could overwrite the answer
                    // of a receiver that reaches the mark at once.
                    m_replay_pending.store(true);
                    if (m_list_mutex) {
                        std::lock_guard<std::mutex> guard(*m_list_mutex);
                        m_frame_list->push_back(mark);
                    } else {
                        m_frame_list->push_back(mark);
                    }
                } else {
                    delete mark;
                }
            }
            // A pause ends the wait too: the paused display lets go of its queue, and a paused
            // stream is not replayed.
            while (m_replay_pending.load() && !m_stop.load() && !m_pause.load())
                QThread::msleep(kReplayWaitStepMs);
        } else {
            send_error(QStringLiteral("REPLAY..."), QString(), true);
            // The pause of 1000 ms is made of ten steps of 100 ms, so a stop is noticed within one
            // step.
            for (int waited = 0; waited < kDirectReplayPauseMs && !m_stop.load();
                 waited += kReplayWaitStepMs)
                QThread::msleep(kReplayWaitStepMs);
        }
        // Checked again because a stop or a pause may have ended the wait.
        if (!m_stop.load() && !m_pause.load())
            return true;
    }

    const QString handles = QString::number(m_running_handles.load());
    if (!m_pause.load()) {
        if (m_stop.load()) {
            log_info(QStringLiteral("] :: stream parsing finished :: quit :: running handles :: ") +
                     handles);
            if (m_delete_after_reply.load()) {
                if (m_self_delete.load()) {
                    log_info(QStringLiteral("] :: stream parsing finished :: self delete"));
                    // Deleted once the thread has really ended, never while it still runs.
                    connect(this, &QThread::finished, this, &QObject::deleteLater,
                            Qt::UniqueConnection);
                } else {
                    log_info(QStringLiteral("] :: stream parsing finished :: emit can delete"));
                    // Recorded before the signal, so run() does not announce the deletion again
                    // when it ends.
                    m_can_delete_sent.store(true);
                    emit can_delete();
                }
            }
        } else {
            log_attempt(QStringLiteral("] :: stream parsing finished :: Stream Error"));
            log_attempt(
                QStringLiteral(
                    "] :: stream parsing finished :: set restart parser :: running handles :: ") +
                handles);
            // The first restart after a stream that ran is immediate; a device that stays away
            // or keeps cutting its answers short is retried ever more slowly, and logged once.
            bool entered_failing = false;
            const int step = m_backoff.failed(&entered_failing);
            // After a text answer the fixed delay is used in place of the growing step, though the
            // failure has been counted all the same.
            const int delay = m_text_answer ? kTextAnswerRestartMs : step;
            // The exchange logs this warning once per failing period. process_frame() clears the
            // flag when a stream has lived long enough, and log_attempt() stays silent until then.
            if (entered_failing && !m_retrying.exchange(true))
                log_warn(QStringLiteral("] :: no stream (curl result %1) :: retries every %2 ms "
                                        "at most, until a stream lives")
                             .arg(m_last_result)
                             .arg(m_text_answer ? kTextAnswerRestartMs : kRetryMaxDelayMs));
            schedule_restart(delay);
        }
        send_status(QStringLiteral("disconnected"));
    } else if (!m_stop.load()) {
        log_info(
            QStringLiteral("] :: stream parsing finished :: pause active :: running handles :: ") +
            handles);
        // A pause drops the unfinished part and starts the counters again, so the next run does
        // not continue old data. The decoder is kept.
        m_parser.reset();
        m_bytes_since_last_part = 0;
        m_frame_in_progress = false;
        m_frame_counter = 1;
        m_error_count = 0;
        m_error_limit = kErrorLimit;
        send_status(QStringLiteral("disconnected"));
    }
    return false;
}
