/*
 * Carries a driver's HTTP requests to a worker thread and turns each outcome into status signals
 * in the driver's own thread. A derived driver sets current_command and calls one of the enqueue
 * helpers; the job goes to the worker, whose queued jobFinished or jobError comes back to
 * on_job_finished or on_job_error. Those two classify the outcome through the virtual hooks and
 * emit the signals. The worker starts with the object, is made again by the next request if its
 * thread has ended, and is stopped in the destructor.
 */
#include "ptz/nativeptzinterface.h"

#include "core/debug_log.h"
#include "core/masking.h"
#include "ptz/ptzjobworker.h"

#include <QMetaObject>
#include <QThread>

namespace {

// Upper limit on how long the destructor blocks the deleting thread.
constexpr unsigned long kWorkerStopWaitMs = 3000;
constexpr int kFaultMaxChars = 500;
constexpr int kHttpErrorStatus = 400;

} // namespace

NativePTZInterface::NativePTZInterface(const QString &proto_, const QString &ip_,
                                       const QString &port_, const QString &user_,
                                       const QString &password_, const QString &speed_ratio_,
                                       const QString &zoomspeed_ratio_, const QString &channel_,
                                       bool /*probe_at_start: the drivers keep it*/, bool verbose_)
    : proto(proto_), ip(ip_), port(port_), user(user_), password(password_),
      speed_ratio(speed_ratio_), zoomspeed_ratio(zoomspeed_ratio_), channel(channel_),
      verbose(verbose_)
{
    // Lets a queued call carry the header list under this name; registering it again for each
    // driver changes nothing.
    qRegisterMetaType<PtzHeaders>("PtzHeaders");
    start_worker();
}

// Stops in a fixed order: cut the result signals, cancel the transfer, ask the event loop to quit,
// then wait. The cancel comes before the wait because quit() takes effect only once the worker
// returns to its event loop.
NativePTZInterface::~NativePTZInterface()
{
    if (worker) {
        // No result may reach this object once its destruction has begun.
        disconnect(worker.data(), nullptr, this, nullptr);
        worker->requestCancel();
    }
    if (!worker_thread)
        return;
    disconnect(worker_thread, nullptr, this, nullptr);
    worker_thread->quit();
    if (worker_thread->wait(kWorkerStopWaitMs))
        return; // the thread, our child, goes with us; the worker was deleted as it finished
    // Never terminated: the cancelled transfer ends within its own time-out, then the thread and
    // the worker delete themselves.
    debug_log("[WARN] Native PTZ interface :: worker thread still running, left to finish");
    // The thread is still a child of this object, and destroying a running QThread aborts the
    // program, so it is detached before the base destructor deletes the children.
    QThread *thread = worker_thread;
    worker_thread = nullptr;
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The thread may end between the timed-out wait and the connect above. Its finished signal
    // would then be missed, so deletion is requested here as well; a second deleteLater does no
    // harm.
    if (thread->isFinished())
        thread->deleteLater();
}

bool NativePTZInterface::is_enabled() const
{
    return enabled;
}

bool NativePTZInterface::is_ptz_available() const
{
    return ptz_available;
}

void NativePTZInterface::set_ptz_available(bool available)
{
    ptz_available = available;
}

int NativePTZInterface::last_http_status() const
{
    return m_last_http_status;
}

bool NativePTZInterface::is_probe_command(const QString &command)
{
    return command.startsWith(QLatin1String("Probe"), Qt::CaseInsensitive);
}

// With false, on_job_finished doesn't look at the reply text and starts from status 1; a driver
// returns true to have parseResponse called.
bool NativePTZInterface::hasResponseParser()
{
    return false;
}

// "NG" counts only at the start of the trimmed text, the other two phrases anywhere in it, all in
// either letter case. For example "ng 3" gives -2 with the fault "ng 3", while "OK" gives 1 and
// leaves the fault empty.
int NativePTZInterface::parseResponse(QString, QString response, QString *fault)
{
    if (fault)
        fault->clear();
    const QString text = response.trimmed();
    if (text.isEmpty()) {
        if (fault)
            *fault = QStringLiteral("Empty response");
        return -2;
    }
    const bool error = text.startsWith(QLatin1String("NG"), Qt::CaseInsensitive) ||
                       text.contains(QLatin1String("Invalid Parameter"), Qt::CaseInsensitive) ||
                       text.contains(QLatin1String("Error"), Qt::CaseInsensitive);
    if (!error)
        return 1;
    // Bounded because the text may be a whole error page and goes on to status_message.
    if (fault)
        *fault = text.left(kFaultMaxChars);
    return -2;
}

bool NativePTZInterface::http_error_is_failure() const
{
    return false;
}

void NativePTZInterface::enqueue_get(const QString &url)
{
    enqueue(0, url, {}, {}, {});
}

void NativePTZInterface::enqueue_put(const QString &url, const QByteArray &body,
                                     const QString &content_type, const PtzHeaders &headers)
{
    enqueue(1, url, body, content_type, headers);
}

void NativePTZInterface::enqueue_post(const QString &url, const QByteArray &body,
                                      const QString &content_type, const PtzHeaders &headers)
{
    enqueue(2, url, body, content_type, headers);
}

// The type is 0 for GET, 1 for PUT and 2 for POST. current_command travels with the job and
// returns with its result, so a driver must set it before it enqueues.
void NativePTZInterface::enqueue(int type, const QString &url, const QByteArray &body,
                                 const QString &content_type, const PtzHeaders &headers)
{
    start_worker();
    idle = false;
    PtzJobWorker *target = worker.data();
    if (!target)
        return;
    // Straight into the worker's waiting room (it locks), so the newest job replaces a waiting
    // one even while a transfer blocks the worker thread.
    target->enqueueJob(type, url, body, user, password, current_command, content_type, headers);
}

// Does nothing while both thread and worker exist, so each request can call it first.
void NativePTZInterface::start_worker()
{
    if (worker_thread && worker)
        return;
    worker_thread = new QThread(this);
    worker_thread->setObjectName(QStringLiteral("PtzJobWorker"));
    PtzJobWorker *made = new PtzJobWorker;
    made->set_verbose(verbose);
    worker = made;
    // Needs an object without a parent, which is why the worker is made without one and is deleted
    // through the finished signal instead.
    made->moveToThread(worker_thread);
    connect(made, &PtzJobWorker::jobFinished, this, &NativePTZInterface::on_job_finished,
            Qt::QueuedConnection);
    connect(made, &PtzJobWorker::jobError, this, &NativePTZInterface::on_job_error,
            Qt::QueuedConnection);
    connect(worker_thread, &QThread::finished, made, &QObject::deleteLater);
    connect(worker_thread, &QThread::finished, this, &NativePTZInterface::on_thread_finished);
    worker_thread->start(QThread::InheritPriority);
}

// A late signal from a thread that is no longer the current one is ignored, so it can't clear the
// pointers of its successor.
void NativePTZInterface::on_thread_finished()
{
    QThread *finished_thread = qobject_cast<QThread *>(sender());
    if (!finished_thread || finished_thread != worker_thread)
        return;
    worker = nullptr;
    worker_thread->deleteLater();
    worker_thread = nullptr;
}

// Also receives replies with an HTTP error code. For a driver without a parser whose
// http_error_is_failure() is true, a 401 turns status 1 into -2 with the fault "HTTP 401". A
// negative status from the parser is kept together with its own, more exact fault.
void NativePTZInterface::on_job_finished(const QString &command, const QString &response,
                                         int http_status)
{
    if (verbose)
        debug_log(QStringLiteral("[INFO] Native PTZ interface :: response :: ") +
                  mask_secrets(response));
    idle = true;
    // Stored before the signals, since their handlers may read it through last_http_status().
    m_last_http_status = http_status;
    int status = 1;
    QString fault;
    const bool parsed = hasResponseParser();
    if (parsed)
        status = parseResponse(command, response, &fault);
    bool report = parsed;
    if (http_error_is_failure() && http_status >= kHttpErrorStatus && status >= 0) {
        status = -2;
        fault = QStringLiteral("HTTP ") + QString::number(http_status);
        report = true;
    }
    emit send_request_finished(status);
    emit send_request_finished_ex(status, command, response);
    if (report && status < 0 && !is_probe_command(command))
        emit status_message(status, command, fault, driver_name);
}

// A transport failure is -1 on the two finished signals but -2 on status_message, the code meant
// for the operator. Probes skip only the latter, so a driver still learns that its probe failed.
void NativePTZInterface::on_job_error(const QString &command, const QString &errorMessage)
{
    if (is_probe_command(command))
        debug_log(QStringLiteral("[INFO] Native PTZ interface :: probe failed :: ") + errorMessage);
    else
        debug_log(QStringLiteral("[ERROR] Native PTZ interface :: error :: ") + errorMessage);
    idle = true;
    m_last_http_status = 0;
    emit send_request_finished(-1);
    emit send_request_finished_ex(-1, command, errorMessage);
    if (!is_probe_command(command))
        emit status_message(-2, command, errorMessage, driver_name);
}
