/*
 * Turns camera gestures into GET requests by appending the gesture, the picture size and the
 * session to a page url that the caller supplies. The post_ methods test ready and pass the
 * finished text to send, which clears it; request_finished sets it again and reports the outcome.
 * A gesture that comes in between is dropped, not queued. For a dropped stop, post_continuous and
 * post_joystick can start a single-shot timer, whose timeout asks the caller through security_stop
 * to send the stop again.
 */
#include "ptz/ptzctrlweb.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "core/tls_trust.h"
#include "ptz/ptzjobworker.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kHttpErrorStatus = 400;
constexpr double kNumberLimit = 1e9;

// Coordinates lose their fractional part (towards zero).
QString cut(double value)
{
    // A NaN would pass through the clamp, and converting it to an integer is undefined, so
    // non-finite values become 0 first.
    if (!std::isfinite(value))
        return QStringLiteral("0");
    // The clamp comes before the cast so that the value fits qint64: 12.9 gives "12", -0.7 gives
    // "0" and 2e9 gives "1000000000".
    return QString::number(qint64(std::trunc(std::clamp(value, -kNumberLimit, kNumberLimit))));
}

QString resolution(int width, int height)
{
    return QStringLiteral("&resolution=") + QString::number(width) + QLatin1Char('x') +
           QString::number(height);
}

QString session_word(const QString &session)
{
    return QStringLiteral("&PHPSESSID=") + session;
}

void log_busy()
{
    debug_log("[WARN] PTZ Ctrl Web :: previous request not finished");
}

} // namespace

PtzCtrlWeb::PtzCtrlWeb()
{
    // Its https requests trust what the device's other roads trust, set up once per process.
    network = new TrustedNetworkManager(tls_trust::Scope::Device, QStringLiteral("PTZ Ctrl Web"));
    connect(network, &QNetworkAccessManager::finished, this, &PtzCtrlWeb::request_finished);
    security_timer = new QTimer;
    // Single shot: one refused stop leads to one security_stop, not to a repeating one.
    security_timer->setSingleShot(true);
    connect(security_timer, &QTimer::timeout, this, &PtzCtrlWeb::security_stop);
}

PtzCtrlWeb::~PtzCtrlWeb()
{
    // Neither object is given a parent here, so both are released by hand; the deferred delete
    // keeps them alive if this destructor runs inside one of their own signals.
    network->deleteLater();
    security_timer->deleteLater();
}

// Does not test ready itself: the caller must have done so. A refused url leaves ready untouched,
// so the next gesture can still go out.
bool PtzCtrlWeb::send(const QString &url_text)
{
    const QUrl url(url_text);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        debug_log(QStringLiteral("[ERROR] PTZ Ctrl Web :: url refused, http or https only :: ") +
                  mask_secrets(url_text));
        // Ends like a failed request, after the caller has returned: it frees its own flags
        // only on this signal.
        QMetaObject::invokeMethod(
            this, [this] { emit send_request_finished(-1); }, Qt::QueuedConnection);
        return false;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Connection", "keep-alive");
    request.setRawHeader("User-Agent",
                         Http_singleton::instance()->get_user_agent(QString(), false).toLatin1());
    // A page that never answers must not hold back every later stop.
    request.setTransferTimeout(int(PtzJobWorker::kTotalTimeoutMs));
    // Redirects are not followed: a 302 ends the request as it stands and, being below 400, is
    // reported as 1.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Kept so that post_continuous can look at the url of the running request; the QPointer turns
    // null once the reply is deleted.
    last_reply = network->get(request);
    ready = false;
    return true;
}

void PtzCtrlWeb::request_finished(QNetworkReply *reply)
{
    // Set before the signal below, so a slot that runs directly on it can already send the next
    // gesture.
    ready = true;
    // Without an HTTP answer the attribute is missing and the status reads 0; such failures are
    // recognised by error() alone.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool failed = reply->error() != QNetworkReply::NoError || status >= kHttpErrorStatus;
    if (failed) {
        const QString why = status >= kHttpErrorStatus
                                ? QStringLiteral("HTTP ") + QString::number(status)
                                : reply->errorString();
        debug_log(QStringLiteral("[ERROR] PTZ Ctrl Web :: request failed :: ") + why +
                  QStringLiteral(" :: ") + mask_secrets(reply->url().toString()));
    }
    // The reply is still emitting its finished signal here, so it may only be deleted later.
    reply->deleteLater();
    emit send_request_finished(failed ? -1 : 1);
}

// The parts appended here start with '&', so page_url must already contain its '?'. A 300 by 200
// area at 10,20 in a 640x480 picture adds "&area=10,20,300,200&resolution=640x480" and then the
// session.
void PtzCtrlWeb::post_area(const QString &page_url, const QRect &area, int width, int height,
                           const QString &session)
{
    if (!ready) {
        log_busy();
        return;
    }
    send(page_url + QStringLiteral("&area=") + QString::number(area.x()) + QLatin1Char(',') +
         QString::number(area.y()) + QLatin1Char(',') + QString::number(area.width()) +
         QLatin1Char(',') + QString::number(area.height()) + resolution(width, height) +
         session_word(session));
}

void PtzCtrlWeb::post_clic(const QString &page_url, double x, double y, int width, int height,
                           const QString &session)
{
    if (!ready) {
        debug_log("[WARN] PTZ Ctrl Web :: clic :: previous request not finished");
        return;
    }
    send(page_url + QStringLiteral("&clic=") + cut(x) + QLatin1Char(',') + cut(y) +
         resolution(width, height) + session_word(session));
}

// The -1 covers both a request still running and a url that send refused.
int PtzCtrlWeb::post_continuous(const QString &page_url, bool press, double x, double y, int width,
                                int height, const QString &session)
{
    if (!ready) {
        // Only a 0,0 call refused behind a running holdclic request arms the timer. A timer
        // already running is left alone: starting it again would restart its 500 ms, and quickly
        // repeated stops could postpone the signal without end.
        if (x == 0.0 && y == 0.0 && last_reply &&
            last_reply->url().toString().contains(QLatin1String("holdclic")) &&
            !security_timer->isActive())
            security_timer->start(kSecurityStopDelayMs);
        return -1;
    }
    const QString url = page_url +
                        (press ? QStringLiteral("&holdclic=") : QStringLiteral("&releaseclic=")) +
                        cut(x) + QLatin1Char(',') + cut(y) + resolution(width, height);
    debug_log(QStringLiteral("[INFO] PTZ Ctrl Web :: post continuous :: ") + mask_secrets(url));
    // The session is joined only after the log line has been written, so the logged url lacks this
    // part.
    return send(url + session_word(session)) ? 1 : -1;
}

void PtzCtrlWeb::post_zoom(const QString &page_url, const QString &first, const QString &second,
                           int width, int height, const QString &session)
{
    if (!ready) {
        log_busy();
        return;
    }
    // Unlike coordinates, first and second are not passed through cut; the caller decides their
    // format.
    send(page_url + QStringLiteral("&zoom=") + first + QLatin1Char(',') + second +
         resolution(width, height) + session_word(session));
}

void PtzCtrlWeb::post_joystick(const QString &page_url, double x, double y, double z,
                               const QString &session)
{
    if (!ready) {
        debug_log(QStringLiteral("[WARN] PTZ Ctrl Web :: joystick :: previous request not "
                                 "finished. Not sending ") +
                  QString::number(x, 'g', 6) + QLatin1Char('x') + QString::number(y, 'g', 6) +
                  QLatin1Char('x') + QString::number(z, 'g', 6));
        // Here the kind of the running request does not matter, unlike in post_continuous.
        if (x == 0.0 && y == 0.0) {
            debug_log("[INFO] PTZ Ctrl Web :: send joystick security stop");
            if (!security_timer->isActive())
                security_timer->start(kSecurityStopDelayMs);
        }
        return;
    }
    // Speeds 12.7, -3.2 and 0 become "&joystick=12,-3,0"; no picture size goes with them.
    send(page_url + QStringLiteral("&joystick=") + cut(x) + QLatin1Char(',') + cut(y) +
         QLatin1Char(',') + cut(z) + session_word(session));
}

void PtzCtrlWeb::post_rightclic(const QString &page_url, int width, int height,
                                const QString &session)
{
    if (!ready) {
        log_busy();
        return;
    }
    send(page_url + QStringLiteral("&rightclic=1") + resolution(width, height) +
         session_word(session));
}
