/*
 * Runs HTTP jobs one after another on a single curl multi handle and keeps at most one successor.
 * enqueueJob queues processActive to the worker's event loop, or overwrites the waiting job while
 * busy is set. processActive lets perform do the transfer, emits one result signal, then takes the
 * waiting job or clears busy. Since perform blocks its thread until the transfer ends,
 * requestCancel works from outside with a flag and a wake-up of the poll. The lock covers the
 * hand-over of jobs and flags, not a transfer or a signal.
 */
#include "ptz/ptzjobworker.h"

#include "core/curl_tls.h"
#include "core/debug_log.h"
#include "core/masking.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QUrl>

namespace {

// Upper bound of one wait; socket activity, curl's own timers or a wake-up end it earlier.
constexpr int kPollStepMs = 1000;

// What append_body collects for one transfer. too_large is needed because curl reports a refused
// chunk only as a general write error.
struct BodySink
{
    QByteArray body;
    bool too_large = false;
};

QString reply_too_large()
{
    return QStringLiteral("Reply too large");
}

QString request_cancelled()
{
    return QStringLiteral("Request cancelled");
}

} // namespace

PtzJobWorker::PtzJobWorker()
{
    // Counted by curl and paired with the cleanup in the destructor. If no multi handle can be
    // made, perform ends each job with an error.
    curl_global_init(CURL_GLOBAL_ALL);
    m_multi = curl_multi_init();
}

PtzJobWorker::~PtzJobWorker()
{
    if (m_multi)
        curl_multi_cleanup(m_multi);
    curl_global_cleanup();
    // Jobs still waiting are dropped without signals.
}

void PtzJobWorker::set_verbose(bool value)
{
    verbose = value;
}

void PtzJobWorker::enqueueJob(int typeInt, QString url, QByteArray data, QString username,
                              QString password, QString command, QString contentType,
                              PtzHeaders headers)
{
    PtzJob job;
    job.typeInt = typeInt;
    job.url = std::move(url);
    job.data = std::move(data);
    job.username = std::move(username);
    job.password = std::move(password);
    job.command = std::move(command);
    job.contentType = std::move(contentType);
    job.headers = std::move(headers);

    QMutexLocker guard(&lock);
    // busy stays set until processActive finds nothing waiting, so no second processActive call is
    // queued beside the first.
    if (!busy) {
        busy = true;
        active_job = std::move(job);
        guard.unlock();
        // From the worker thread's event loop, once this call has returned.
        QMetaObject::invokeMethod(this, &PtzJobWorker::processActive, Qt::QueuedConnection);
        return;
    }
    // A job that was already waiting is overwritten without a signal: with A running, B and then C
    // arriving, only A and C are sent.
    pending_job = std::move(job);
    if (verbose)
        debug_log(QStringLiteral("[DEBUG] PTZ JOB WORKER :: enqueueJob: busy → pending replaced"));
}

void PtzJobWorker::requestCancel()
{
    if (verbose)
        debug_log("[INFO] PTZ JOB WORKER  :: request cancel");
    {
        QMutexLocker guard(&lock);
        cancel_requested = true;
    }
    // Without this the poll could sleep for up to kPollStepMs before the flag is seen. A wake-up
    // sent between two polls is not lost: it makes the next one return at once.
    if (m_multi)
        curl_multi_wakeup(m_multi);
}

void PtzJobWorker::processActive()
{
    PtzJob job;
    {
        QMutexLocker guard(&lock);
        // A copy, so the transfer can read the job without holding the lock.
        job = active_job;
    }
    const PtzJobResult result = perform(job);
    // busy is still set while these signals run, so a job enqueued from a directly connected slot
    // becomes pending_job and is picked up below.
    if (result.ok)
        emit jobFinished(job.command, result.response, result.httpStatus);
    else
        emit jobError(job.command, result.error);

    QMutexLocker guard(&lock);
    // The cancel is used up with the job that just ended; the waiting job still runs.
    cancel_requested = false;
    if (pending_job) {
        active_job = std::move(*pending_job);
        pending_job.reset();
        guard.unlock();
        if (verbose)
            debug_log(QStringLiteral(
                "[DEBUG] PTZ JOB WORKER :: processActive: pending → active (LatestWins)"));
        // Queued rather than looped, so other events of the worker thread get their turn between
        // two jobs.
        QMetaObject::invokeMethod(this, &PtzJobWorker::processActive, Qt::QueuedConnection);
        return;
    }
    busy = false;
    // Releases the finished job's body and credentials instead of keeping them until the next job.
    active_job = PtzJob();
}

bool PtzJobWorker::is_cancel_requested()
{
    QMutexLocker guard(&lock);
    return cancel_requested;
}

QList<QByteArray> PtzJobWorker::build_header_list(const PtzJob &job)
{
    QList<QByteArray> lines;
    if (job.typeInt != 1 && job.typeInt != 2)
        return lines;
    QString content_type = job.contentType;
    if (content_type.isEmpty())
        content_type = job.typeInt == 2 ? QStringLiteral("application/json")
                                        : QStringLiteral("application/xml");
    lines.append("Content-Type: " + content_type.toUtf8());
    // The job's own headers follow unfiltered: a Content-Type among them makes a second such line.
    for (const auto &header : job.headers)
        lines.append(header.first.toUtf8() + ": " + header.second.toUtf8());
    return lines;
}

size_t PtzJobWorker::append_body(char *data, size_t size, size_t count, void *user)
{
    BodySink *sink = static_cast<BodySink *>(user);
    const size_t bytes = size * count;
    // Tested before appending, so the body never exceeds the limit; exactly 4194304 bytes still
    // pass. Returning less than was offered makes curl abort the transfer.
    if (sink->body.size() + qsizetype(bytes) > kMaxReplyBytes) {
        sink->too_large = true;
        return 0;
    }
    sink->body.append(data, qsizetype(bytes));
    return bytes;
}

// curl calls this during a transfer; a nonzero result aborts it with CURLE_ABORTED_BY_CALLBACK,
// which perform reports like a cancel it noticed itself.
int PtzJobWorker::check_cancel(void *user, qint64, qint64, qint64, qint64)
{
    return static_cast<PtzJobWorker *>(user)->is_cancel_requested() ? 1 : 0;
}

PtzJobResult PtzJobWorker::perform(const PtzJob &job)
{
    PtzJobResult result;
    CURL *easy = m_multi ? curl_easy_init() : nullptr;
    if (!easy) {
        result.error = QStringLiteral("Échec d'initialisation de libcurl");
        return result;
    }
    if (verbose)
        debug_log(QStringLiteral("[INFO] PTZ JOB WORKER :: perform :: ") + mask_secrets(job.url));

    const QByteArray url = job.url.toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_tls::restrict_protocols(easy);
    // Keeps curl from using signals for timeouts, which would affect the whole multi-threaded
    // process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Each job on a connection of its own, as the cameras expect of one short request.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);

    // Declared outside the block because its address is handed over; it lives until after the easy
    // handle is gone.
    QByteArray tls_host;
    if (job.url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        tls_host = QUrl(job.url).host(QUrl::FullyEncoded).toLatin1();
        curl_tls::verify_https(easy, &tls_host);
    }

    QByteArray username;
    QByteArray password;
    if (!job.username.isEmpty()) {
        username = job.username.toUtf8();
        password = job.password.toUtf8();
        // With CURLAUTH_ANY curl first learns which methods the server offers, so one job may take
        // more than one round trip.
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
        curl_easy_setopt(easy, CURLOPT_USERNAME, username.constData());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password.constData());
    }

    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
    // Stops replies that announce too large a size; append_body catches those that announce none.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
    // curl calls check_cancel only when progress reporting is switched on.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &PtzJobWorker::check_cancel);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    BodySink sink;
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &PtzJobWorker::append_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);

    curl_slist *header_list = nullptr;
    if (job.typeInt == 0) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (job.typeInt == 1 || job.typeInt == 2) {
        // CUSTOMREQUEST changes only the method word; the body still travels through POSTFIELDS,
        // as for a POST.
        if (job.typeInt == 1)
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
        else
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // curl does not copy this buffer, so job.data must outlive the transfer. The explicit size
        // below lets bodies with zero bytes go out whole.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, job.data.constData());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(job.data.size()));
        QList<QByteArray> lines = build_header_list(job);
        // Cameras rarely answer "100 Continue"; the body goes with the request at once.
        lines.append("Expect:");
        // curl_slist_append copies each line, but the list itself must live until the transfer is
        // over.
        for (const QByteArray &line : lines)
            header_list = curl_slist_append(header_list, line.constData());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
    }

    CURLcode code = CURLE_OK;
    bool cancelled = false;
    bool done = false;
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        done = true;
    }
    while (!done) {
        int running = 0;
        if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        // The transfer's own result comes only through these messages; the return value of
        // curl_multi_perform speaks for the multi handle. Completion is tested before the cancel
        // flag, so a finished reply beats a late cancel.
        while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                code = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        if (is_cancel_requested()) {
            cancelled = true;
            break;
        }
        if (curl_multi_poll(m_multi, nullptr, 0, kPollStepMs, nullptr) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        // Tested again after the wait, so a wake-up by requestCancel ends the job without another
        // round of transfer.
        if (is_cancel_requested()) {
            cancelled = true;
            break;
        }
    }
    long status = 0;
    if (!cancelled && code == CURLE_OK)
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // The easy handle leaves the multi handle before it is destroyed, and the header list is freed
    // once no transfer uses it.
    curl_multi_remove_handle(m_multi, easy);
    curl_slist_free_all(header_list);
    curl_easy_cleanup(easy);

    // The order matters: an oversized body also carries a curl error code, and its own text must
    // win over the general one.
    if (cancelled || code == CURLE_ABORTED_BY_CALLBACK) {
        result.error = request_cancelled();
    } else if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        result.error = reply_too_large();
    } else if (code != CURLE_OK) {
        result.error = QString::fromLatin1(curl_easy_strerror(code));
    } else {
        result.ok = true;
        result.response = QString::fromUtf8(sink.body);
        result.httpStatus = int(status);
    }
    return result;
}
