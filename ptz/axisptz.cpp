/*
 * Turns move commands into camera requests and the replies into driver state. do_PTZ handles a
 * command at once when ready and idle are both true; otherwise the command goes into
 * pending_request, where a newer one replaces it. Replies reach on_request_finished_ex, which
 * recognises them by the command text given at sending, so that text and the handler's comparisons
 * must change together. The handler settles which interface the camera supports, tracks the lens
 * magnification and calls flushPendingRequest to send the waiting command. A stop that had to wait
 * is also repeated from security_timer.
 */
#include "ptz/axisptz.h"

#include "core/debug_log.h"
#include "core/masking.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMaxSpeed = 100.0;
// Floor of the full-speed zoom step: a zoom range of 1 would give 0.02 by its share alone and gets
// 0.05 instead.
constexpr double kMinZoomStep = 0.05;
constexpr double kZoomStepShare = 0.02;
// Used as the zoom range as long as max_magnification is not above 1, which means it is not known.
constexpr double kDefaultZoomRange = 10.0;
// Keeps the value in cut far inside the qint64 range, where the conversion is defined.
constexpr double kNumberLimit = 1e9;

// Request numbers: cut toward zero (49.9 gives 49, -0.7 gives 0).
QString cut(double value)
{
    // std::clamp lets NaN through, and converting NaN to an integer is undefined, so this test has
    // to come first.
    if (!std::isfinite(value))
        return QStringLiteral("0");
    return QString::number(qint64(std::trunc(std::clamp(value, -kNumberLimit, kNumberLimit))));
}

double clamp_speed(double value)
{
    // An infinite or NaN speed becomes 0, a standstill, rather than full speed; 120 becomes 100
    // and -120 becomes -100.
    return std::clamp(std::isfinite(value) ? value : 0.0, -kMaxSpeed, kMaxSpeed);
}

QString magnification_text(double value)
{
    return QString::asprintf("%g", value);
}

bool is_html(const QString &response)
{
    // Blank lines ahead of the first tag must not hide a page.
    const QString text = response.trimmed();
    return text.startsWith(QLatin1String("<!DOCTYPE HTML"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("<html"), Qt::CaseInsensitive);
}

bool asks_for_credentials(const QString &response)
{
    // Matched anywhere in the page, in any letter case. The caller asks only after is_html, so a
    // JSON reply that quotes one of these phrases is not taken for a refused login.
    static const char *const words[] = {"401 Unauthorized", "<h1>Unauthorized</h1>",
                                        "wrong credentials", "credentials required",
                                        "not authorized"};
    for (const char *word : words)
        if (response.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    return false;
}

// The "data" object of an optics reply, or the fault that replaces it.
bool optics_data(const QString &response, QJsonObject *data, QString *fault)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(response.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *fault = QStringLiteral("Invalid JSON");
        return false;
    }
    const QJsonObject object = document.object();
    // An error object gives its own message, or a general text when the message is missing; an
    // error of another type gives the general text. An explicit null counts as no error, and the
    // data is read as usual.
    if (object.contains(QLatin1String("error"))) {
        const QJsonValue value = object.value(QLatin1String("error"));
        if (value.isObject()) {
            const QString message = value.toObject().value(QLatin1String("message")).toString();
            *fault = message.isEmpty() ? QStringLiteral("Axis JSON error") : message;
            return false;
        }
        if (!value.isNull()) {
            *fault = QStringLiteral("Axis JSON error");
            return false;
        }
    }
    const QJsonValue value = object.value(QLatin1String("data"));
    if (!value.isObject()) {
        *fault = QStringLiteral("No data field");
        return false;
    }
    *data = value.toObject();
    return true;
}

// The first element of data's "optics" array, when it is an object holding key.
std::optional<QJsonValue> first_optics_value(const QJsonObject &data, const QString &key)
{
    // Only the first lens is looked at. A missing, empty or wrongly typed entry gives no value, so
    // the callers keep the magnification figures they already had.
    const QJsonValue optics = data.value(QLatin1String("optics"));
    if (!optics.isArray() || optics.toArray().isEmpty())
        return std::nullopt;
    const QJsonValue first = optics.toArray().first();
    if (!first.isObject() || !first.toObject().contains(key))
        return std::nullopt;
    return first.toObject().value(key);
}

} // namespace

AxisPtz::AxisPtz(const QString &proto, const QString &ip, const QString &port, const QString &user,
                 const QString &password, const QString &speed_ratio,
                 const QString &zoomspeed_ratio, const QString &channel, bool probe_at_start_,
                 bool verbose)
    : NativePTZInterface(proto, ip, port, user, password, speed_ratio, zoomspeed_ratio, channel,
                         probe_at_start_, verbose),
      probe_at_start(probe_at_start_)
{
    debug_log(QStringLiteral("[INFO] AXIS :: CREATE ") + this->ip + QStringLiteral(" : ") +
              this->port);
    driver_name = QStringLiteral("AXIS");
    security_timer = new QTimer(this);
    security_timer->setSingleShot(true);
    connect(security_timer, &QTimer::timeout, this, &AxisPtz::security_stop);
    // A later turn: the base has finished with the result (idle is set again) by then.
    connect(this, &NativePTZInterface::send_request_finished_ex, this,
            &AxisPtz::on_request_finished_ex, Qt::QueuedConnection);
    // ready stays false until the probe has settled the camera's interface, so moves asked for
    // meanwhile wait in pending_request.
    if (probe_at_start) {
        if (this->verbose)
            debug_log("[INFO] AXIS :: start probe :: get optics capabilities");
        send_optics(probeCommandText(QStringLiteral("OpticsGetCapabilities")),
                    QStringLiteral("getCapabilities"));
    } else {
        // Without a probe ptz.cgi is taken as present. optics_zoom_supported stays false, so zooms
        // go to ptz.cgi as well.
        ptz_supported = true;
        ready = true;
        reportCapabilities();
        flushPendingRequest();
    }
}

QString AxisPtz::ptz_url() const
{
    return proto + QStringLiteral("://") + ip + QStringLiteral(":") + port +
           QStringLiteral("/axis-cgi/com/ptz.cgi");
}

QString AxisPtz::optics_url() const
{
    return proto + QStringLiteral("://") + ip + QStringLiteral(":") + port +
           QStringLiteral("/axis-cgi/opticscontrol.cgi");
}

QString AxisPtz::probeCommandText(const QString &text) const
{
    // The tag marks requests of the start-up sequence. Once a user move has been sent, the same
    // request goes out under its plain name, as the magnification read after a zoom step does.
    if (probe_at_start && !user_request_sent)
        return QStringLiteral("Probe:") + text;
    return text;
}

QString AxisPtz::capabilities()
{
    QStringList words;
    if (optics_zoom_supported)
        words << QStringLiteral("opticszoom");
    if (ptz_supported)
        words << QStringLiteral("clic") << QStringLiteral("area") << QStringLiteral("joystick")
              << QStringLiteral("presets");
    return words.join(QStringLiteral(", "));
}

void AxisPtz::reportCapabilities()
{
    // Several replies lead here but the result is announced once, so the support flags must be set
    // before the first call.
    if (capabilities_reported)
        return;
    capabilities_reported = true;
    const QString command = QStringLiteral("Capabilities");
    if (optics_zoom_supported)
        emit status_message(1, command, QStringLiteral("AXIS capabilities: OPTICS (zoom)"),
                            driver_name);
    else if (ptz_supported)
        emit status_message(1, command, capabilities(), driver_name);
    else
        emit status_message(-1, command, QStringLiteral("no PTZ/optics"), driver_name);
}

void AxisPtz::flushPendingRequest()
{
    // The same condition as in do_PTZ: called while the driver is still busy, the move simply
    // stays in its slot for the next reply.
    if (!pending_request || !ready || !idle)
        return;
    // Copied out first because reset destroys the stored move, and the slot must be empty before
    // do_PTZ uses it again.
    const PendingPtzRequest move = *pending_request;
    pending_request.reset();
    if (verbose)
        debug_log(QStringLiteral("[INFO] AXIS :: flushing pending PTZ request: ") + move.command);
    user_request_sent = true;
    do_PTZ(move.command, move.mode_flag, move.x, move.y, move.z, move.width, move.height,
           move.channel, move.extra1, move.extra2);
}

void AxisPtz::send_optics(const QString &command_text, const QString &method,
                          const QJsonObject &params)
{
    QJsonObject body{{QStringLiteral("apiVersion"), QStringLiteral("1.2")},
                     {QStringLiteral("context"), QStringLiteral("orvane")},
                     {QStringLiteral("method"), method}};
    // A request without parameters leaves the key out instead of sending an empty object.
    if (!params.isEmpty())
        body.insert(QStringLiteral("params"), params);
    // on_request_finished_ex picks its branch by this text, not by the JSON method:
    // getCapabilities is sent under two names whose replies are handled differently.
    current_command = command_text;
    enqueue_post(optics_url(), QJsonDocument(body).toJson(QJsonDocument::Compact),
                 QStringLiteral("application/json"),
                 {{QStringLiteral("Accept"), QStringLiteral("application/json")},
                  {QStringLiteral("User-Agent"), QStringLiteral("Orvane")}});
}

void AxisPtz::send_ptz_probe()
{
    // Asking for the position moves nothing, so it can show whether ptz.cgi is there.
    current_command = probeCommandText(QStringLiteral("PtzQueryPosition"));
    enqueue_get(ptz_url() + QStringLiteral("?query=position"));
}

int AxisPtz::do_PTZ(QString command, bool mode_flag, float x, float y, float z, int width,
                    int height, int channel_number, int extra1, int extra2)
{
    // Camera numbers start at 1 here; 0 or a negative number means the first camera.
    const int camera = channel_number >= 1 ? channel_number : 1;
    if (!ready || !idle) {
        if (verbose)
            debug_log(QStringLiteral("[INFO] AXIS :: do_PTZ queued (init/probe/busy). type=") +
                      command);
        // The slot holds one move and the newest wins: a move followed by a stop during one
        // request leaves just the stop. The caller gets 1 although nothing has been sent yet.
        pending_request = PendingPtzRequest::of(command, mode_flag, x, y, z, width, height,
                                                channel_number, extra1, extra2);
        // Three zero speeds count as a stop whatever the command is called. The timer repeats the
        // stop in case no reply flushes the slot; a timer already running keeps its deadline and
        // its camera.
        if (x == 0.0f && y == 0.0f && z == 0.0f && !security_timer->isActive()) {
            m_stop_channel = camera;
            security_timer->start(kSecurityStopDelayMs);
        }
        return 1;
    }
    user_request_sent = true;
    // A move for this camera that waited is older than the one sent now: replayed after it, it
    // would undo it (a stop followed by the move it was meant to end).
    const auto supersede_pending = [this, camera] {
        // The slot can be full even when idle is true, because the reply handler that empties it
        // runs in a later turn of the event loop. A move for another camera stays and is sent by a
        // later flush.
        if (pending_request && pending_request->channel == camera)
            pending_request.reset();
    };

    // On a lens-only camera z is a zoom speed that is turned into one step of magnification per
    // call.
    if (optics_zoom_supported &&
        (mode_flag || command.contains(QLatin1String("zoom"), Qt::CaseInsensitive))) {
        double speed = z;
        // Each optics request sets a target instead of starting a run, so a zero speed has nothing
        // to stop and sends nothing.
        if (speed == 0.0)
            return 1;
        if (!zoomspeed_ratio.isEmpty())
            speed = clamp_speed(speed * zoomspeed_ratio.toFloat());
        // Checked again because a ratio of 0, or one that is not a number, makes the speed 0.
        if (speed == 0.0)
            return 1;
        const double current = magnification_known ? magnification : 1.0;
        const double range = max_magnification > 1.0 ? max_magnification - 1.0 : kDefaultZoomRange;
        // A full-speed step is 2 percent of the range, scaled by the speed. With a maximum of 31
        // the range is 30 and the full step 0.6; speed 50 gives 0.3, so 4.0 becomes 4.3. A
        // negative speed steps back.
        const double step = std::max(kMinZoomStep, range * kZoomStepShare) * speed / 100.0;
        // Magnification never goes below 1, the widest view. The upper limit applies only once the
        // camera has told its maximum.
        double target = std::max(1.0, current + step);
        if (max_magnification > 1.0)
            target = std::min(max_magnification, target);
        // Stored before the camera answers, so that the next step builds on this target. The
        // OpticsGetOptics reply later replaces it with the value the camera reports.
        magnification = target;
        magnification_known = true;
        const QJsonObject optic{{QStringLiteral("magnification"), target},
                                {QStringLiteral("opticsId"), QStringLiteral("0")}};
        supersede_pending();
        send_optics(QStringLiteral("OpticsSetMagnification"), QStringLiteral("setMagnification"),
                    {{QStringLiteral("optics"), QJsonArray{optic}}});
        return 1;
    }

    // Also reached by pan and tilt on a lens-only camera, since a successful optics probe leaves
    // ptz_supported false.
    if (!ptz_supported) {
        emit status_message(-2, command, QStringLiteral("AXIS: PTZ not supported on this camera"),
                            driver_name);
        debug_log("[WARN] AXIS PTZ :: PTZ not supported on this camera");
        return -1;
    }

    const QString n = QString::number(camera);
    // Tells the camera the size of the picture in which the click or area position was measured.
    const QString picture = QStringLiteral("&imagewidth=") + QString::number(width) +
                            QStringLiteral("&imageheight=") + QString::number(height) +
                            QStringLiteral("&camera=") + n;
    QString query;
    // Tested first, since its speeds may all be zero: that is how a stop is sent, as an explicit
    // zero for pan, tilt and zoom.
    if (command.contains(QLatin1String("ContinuousMove"))) {
        double pan = x;
        double tilt = y;
        double zoom = z;
        // A ratio scales the speed and limits it to 100 either way: 80 with a ratio of 1.5 is 120
        // and goes out as 100. With an empty ratio the speed is passed on as given.
        if ((x != 0.0f || y != 0.0f) && !speed_ratio.isEmpty()) {
            const double ratio = speed_ratio.toFloat();
            pan = clamp_speed(pan * ratio);
            tilt = clamp_speed(tilt * ratio);
        }
        if (z != 0.0f && !zoomspeed_ratio.isEmpty())
            zoom = clamp_speed(zoom * zoomspeed_ratio.toFloat());
        // Pan 49.9, tilt -0.7 and zoom 0 for camera 1 give
        // continuouspantiltmove=49,0&continuouszoommove=0&camera=1.
        query = QStringLiteral("continuouspantiltmove=") + cut(pan) + QLatin1Char(',') + cut(tilt) +
                QStringLiteral("&continuouszoommove=") + cut(zoom) + QStringLiteral("&camera=") + n;
    } else if (command.contains(QLatin1String("zoom")) ||
               (command.contains(QLatin1String("clic")) &&
                command.contains(QLatin1String("right")))) {
        // A zoomstop ends a running zoom; the other commands here are jumps to one end of the zoom
        // range. A right click without "tele" in its name therefore zooms fully out.
        if (command.contains(QLatin1String("zoomstop")))
            query = QStringLiteral("continuouszoommove=0&camera=") + n;
        else
            query = (command.contains(QLatin1String("tele")) ? QStringLiteral("zoom=9999")
                                                             : QStringLiteral("zoom=0")) +
                    picture;
    } else if (command.contains(QLatin1String("clic")) && width > 0 && height > 0) {
        // A click needs a real picture size; without one it falls through and is not sent.
        query = QStringLiteral("center=") + cut(x) + QLatin1Char(',') + cut(y) + picture;
    } else if (command.contains(QLatin1String("area"))) {
        // Here z is not a speed but the third areazoom number, the amount of zoom.
        query = QStringLiteral("areazoom=") + cut(x) + QLatin1Char(',') + cut(y) +
                QLatin1Char(',') + cut(z) + picture;
    } else {
        // Nothing is sent, so idle and the waiting move stay untouched.
        debug_log(QStringLiteral("[WARN] AXIS PTZ :: unknown / unsupported type ") + command);
        return 1;
    }
    supersede_pending();
    // The prefix keeps user commands apart from the "Optics" names that the reply handler looks
    // for at the start of the text.
    current_command = QStringLiteral("PTZ:") + command;
    // Cleared before the request is queued, so that a move arriving meanwhile waits instead of
    // overtaking it.
    idle = false;
    enqueue_get(ptz_url() + QLatin1Char('?') + query);
    return 1;
}

void AxisPtz::security_stop()
{
    // Never in place of a stop that waits for another camera: that one must go out too.
    if ((!ready || !idle) && pending_request && pending_request->is_stop() &&
        pending_request->channel != m_stop_channel) {
        // If the timer belongs to camera 1 while a stop for camera 2 waits, queuing this stop
        // would overwrite the other. Trying again later gives the slot time to empty.
        security_timer->start(kSecurityStopDelayMs);
        return;
    }
    // If the driver is still busy, do_PTZ stores this stop and starts the timer again, as a
    // single-shot timer is no longer active when it fires. The stop is thus retried until it can
    // go out.
    do_PTZ(QStringLiteral("ContinuousMove"), false, 0.0f, 0.0f, 0.0f, -1, -1, m_stop_channel, -1,
           -1);
}

void AxisPtz::optics_probe_failed()
{
    send_ptz_probe();
}

void AxisPtz::end_ptz_probe(bool answered, const QString &response)
{
    // Set whatever the outcome, so that a waiting move does not wait forever: on an unsupported
    // camera the flush lets do_PTZ refuse it with a message.
    ready = true;
    if (!answered)
        debug_log("[WARN] AXIS :: probe :: no opticscontrol / no ptz.cgi");
    else if (response.contains(QLatin1String("Error"), Qt::CaseInsensitive) ||
             response.contains(QLatin1String("404")))
        debug_log("[WARN] AXIS :: probe :: ptz.cgi returned error-like text");
    else {
        ptz_supported = true;
        debug_log("[INFO] AXIS :: probe :: ptz.cgi supported");
    }
    reportCapabilities();
    flushPendingRequest();
}

void AxisPtz::on_request_finished_ex(int status, QString command, QString response)
{
    QString cmd = command;
    // Removing the six characters of "Probe:" lets tagged and plain replies share the branches
    // below; "Probe:OpticsGetOptics" is handled as "OpticsGetOptics".
    const bool has_tag = command.startsWith(QLatin1String("Probe:"), Qt::CaseInsensitive);
    if (has_tag)
        cmd = command.mid(6);
    const bool tagged = probe_at_start && has_tag;
    if (verbose)
        debug_log(QStringLiteral("[INFO] AXIS :: handle_response :: status=") +
                  QString::number(status) + QStringLiteral(" cmd=") + command +
                  QStringLiteral(" resp=") + mask_secrets(response));
    // These two replies decide what the camera supports. The other tagged requests are follow-ups
    // and are handled like ordinary optics replies.
    const bool optics_probe = tagged && cmd == QLatin1String("OpticsGetCapabilities");
    const bool ptz_probe = tagged && cmd == QLatin1String("PtzQueryPosition");

    // A probe that got no answer failed: the driver must not wait for it in silence.
    if (response.isEmpty() && (optics_probe || ptz_probe)) {
        if (optics_probe)
            optics_probe_failed();
        else
            end_ptz_probe(false, response);
        return;
    }
    if (status < 0 && response.isEmpty()) {
        debug_log(QStringLiteral("[ERROR] AXIS :: transport error for ") + cmd);
        emit status_message(-2, cmd, QStringLiteral("Transport error"), driver_name);
        return;
    }
    // Tested ahead of the status and the JSON parsing, so that an error page is reported as such
    // and not as invalid JSON.
    if (is_html(response)) {
        if (asks_for_credentials(response)) {
            debug_log(QStringLiteral("[ERROR] AXIS :: unauthorized HTML response for ") + cmd);
            // Reported under "Auth" instead of the command, because the login concerns the whole
            // camera and not one move.
            emit status_message(-2, QStringLiteral("Auth"), QStringLiteral("401 Unauthorized"),
                                driver_name);
            flushPendingRequest();
        } else if (optics_probe) {
            debug_log("[WARN] AXIS :: opticscontrol probe returned HTML/404 -> fallback to "
                      "ptz.cgi probe");
            // An HTML page in place of JSON means that the optics interface is not there, so
            // ptz.cgi is tried next.
            send_ptz_probe();
        } else {
            debug_log(QStringLiteral("[ERROR] AXIS :: HTML error response for ") + cmd);
            emit status_message(-2, cmd, QStringLiteral("HTTP/HTML error response"), driver_name);
            flushPendingRequest();
        }
        return;
    }
    if (response.isEmpty()) {
        // The camera is free again (a ptz.cgi move is often answered with no body).
        flushPendingRequest();
        return;
    }
    if (optics_probe) {
        QJsonObject data;
        QString fault;
        if (status == 1 && optics_data(response, &data, &fault)) {
            // Must precede the flush below, which does nothing while ready is false.
            ready = true;
            optics_zoom_supported = true;
            debug_log("[INFO] AXIS :: probe :: opticscontrol supported");
            reportCapabilities();
            // The first reply only proved the support; this one is read for the maximum. It is
            // requested before the current magnification so that the limit is known when that
            // value arrives.
            send_optics(probeCommandText(QStringLiteral("OpticsGetCapabilities2")),
                        QStringLiteral("getCapabilities"));
            send_optics(probeCommandText(QStringLiteral("OpticsGetOptics")),
                        QStringLiteral("getOptics"));
            flushPendingRequest();
        } else {
            // An error object, unreadable JSON or a bad status all lead to the ptz.cgi probe
            // instead of ending the start-up.
            optics_probe_failed();
        }
        return;
    }
    if (ptz_probe) {
        end_ptz_probe(status == 1, response);
        return;
    }
    // The request failed but the waiting move is independent of it and still gets its turn.
    if (status != 1) {
        flushPendingRequest();
        return;
    }
    if (cmd.startsWith(QLatin1String("Optics"), Qt::CaseInsensitive)) {
        QJsonObject data;
        QString fault;
        if (!optics_data(response, &data, &fault)) {
            debug_log(QStringLiteral("[ERROR] AXIS OPTICS :: ") + cmd +
                      QStringLiteral(" failed :: ") + fault);
            emit status_message(-2, cmd, QStringLiteral("AXIS optics failed: ") + fault,
                                driver_name);
            flushPendingRequest();
            return;
        }
        if (cmd == QLatin1String("OpticsGetCapabilities2")) {
            if (const auto value = first_optics_value(data, QStringLiteral("maxMagnification"))) {
                // A value that is not a number becomes 0, which counts as unknown: steps then use
                // the default range and have no upper limit.
                max_magnification = value->toDouble(0.0);
                debug_log(QStringLiteral("[INFO] AXIS OPTICS :: maxMagnification=") +
                          magnification_text(max_magnification));
            }
            reportCapabilities();
            flushPendingRequest();
        } else if (cmd == QLatin1String("OpticsGetOptics")) {
            if (const auto value = first_optics_value(data, QStringLiteral("magnification"))) {
                // Brought into the range that the zoom steps keep: 0.8 becomes 1, and 35 with a
                // maximum of 30 becomes 30.
                double read = std::max(1.0, value->toDouble(0.0));
                if (max_magnification > 1.0)
                    read = std::min(max_magnification, read);
                magnification = read;
                magnification_known = true;
                debug_log(QStringLiteral("[INFO] AXIS OPTICS :: current magnification=") +
                          magnification_text(magnification));
            }
            flushPendingRequest();
        } else if (cmd == QLatin1String("OpticsSetMagnification")) {
            // The lens may not have reached the target exactly, so the real value is read back.
            // The waiting move is flushed by the reply to that read.
            send_optics(probeCommandText(QStringLiteral("OpticsGetOptics")),
                        QStringLiteral("getOptics"));
        } else {
            flushPendingRequest();
        }
        return;
    }
    flushPendingRequest();
}
