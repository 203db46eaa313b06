/*
 * Builds one ptzcontrol.cgi query for each accepted command and sends it through the base class's
 * request queue. do_PTZ picks the submenu and its parameters by words in the command, then
 * sendControlRequest marks the driver busy and queues the URL. A command that arrives while it is
 * busy is refused, not stored; a refused stop is repeated by security_timer. A click becomes a
 * short continuous move, which a delayed stop ends. Both kinds of stop take their camera from the
 * base's channel text, which do_PTZ updates with each numbered request.
 */
#include "ptz/hanwhaptz.h"

#include "core/debug_log.h"
#include "core/masking.h"

#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr float kStillSpeed = 0.00001f;
constexpr float kMaxSpeed = 100.0f;
constexpr float kAreaScale = 10000.0f;
constexpr int kFaultMaxChars = 500;

bool still(float x, float y, float z)
{
    // A tolerance instead of a comparison with zero, so that rounding leftovers from a joystick
    // still count as a stop.
    return std::fabs(x) <= kStillSpeed && std::fabs(y) <= kStillSpeed &&
           std::fabs(z) <= kStillSpeed;
}

// Area corner: cut toward zero, clamped to 0..10000; a value outside the integer range gives 0.
int area_value(float value)
{
    // Converting a float outside the int range is undefined. INT_MAX rounds up to 2147483648 as a
    // float, so equality has to be refused too.
    if (!std::isfinite(value) || value >= float(INT_MAX) || value <= float(INT_MIN))
        return 0;
    return std::clamp(int(std::trunc(value)), 0, int(kAreaScale));
}

// Halves away from zero.
float round_half_away(float value)
{
    // 2.5 gives 3 and -2.5 gives -3, so opposite clicks give equal speeds.
    return value >= 0.0f ? std::floor(value + 0.5f) : std::ceil(value - 0.5f);
}

// The base channel text as a number: fallback when empty, 0 when not a number.
int channel_text_value(const QString &text, int empty_value)
{
    if (text.isEmpty())
        return empty_value;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

Hanwhaptz::Hanwhaptz(const QString &proto, const QString &ip, const QString &port,
                     const QString &user, const QString &password, const QString &speed_ratio,
                     const QString &zoomspeed_ratio, const QString &channel, bool probe_at_start,
                     bool verbose)
    : NativePTZInterface(proto, ip, port, user, password, speed_ratio, zoomspeed_ratio, channel,
                         probe_at_start, verbose)
{
    debug_log(QStringLiteral("[INFO] HANWHA PTZ :: CREATE ") + this->ip + QStringLiteral(" : ") +
              this->port);
    driver_name = QStringLiteral("HANWHA");
    security_timer = new QTimer(this);
    security_timer->setSingleShot(true);
    connect(security_timer, &QTimer::timeout, this, &Hanwhaptz::security_stop);
}

int Hanwhaptz::speed(float value)
{
    if (!std::isfinite(value))
        return 0;
    // Adding half and then cutting rounds to the nearest whole speed: 12.5 gives 13, -0.4 gives 0.
    // The limit is applied before the conversion, so 140 gives 100.
    const float shifted = value >= 0.0f ? value + 0.5f : value - 0.5f;
    return int(std::trunc(std::clamp(shifted, -kMaxSpeed, kMaxSpeed)));
}

QString Hanwhaptz::capabilities()
{
    return QStringLiteral("clic, area, joystick");
}

bool Hanwhaptz::hasResponseParser()
{
    return true;
}

bool Hanwhaptz::http_error_is_failure() const
{
    return true;
}

// Judges the plain-text reply by its first letters: OK gives 1, NG gives -2 with the start of the
// text as the fault, and other text is left to the base class. fault may be null.
int Hanwhaptz::parseResponse(QString command, QString response, QString *fault)
{
    if (fault)
        fault->clear();
    const QString text = response.trimmed();
    if (text.isEmpty()) {
        if (fault)
            *fault = QStringLiteral("Empty response");
        return -2;
    }
    if (text.startsWith(QLatin1String("OK"), Qt::CaseInsensitive))
        return 1;
    if (text.startsWith(QLatin1String("NG"), Qt::CaseInsensitive)) {
        if (fault)
            *fault = text.left(kFaultMaxChars);
        return -2;
    }
    return NativePTZInterface::parseResponse(command, response, fault);
}

int Hanwhaptz::do_PTZ(QString command, bool, float x, float y, float z, int width, int height,
                      int channel_number, int extra1, int extra2)
{
    // Three near-zero speeds mark a stop, which must not be lost, so the timer sends it again
    // later. Other moves are dropped and the caller gets -1.
    if (!idle) {
        if (still(x, y, z) && !security_timer->isActive())
            security_timer->start(kSecurityStopDelayMs);
        return -1;
    }
    int camera = channel_number;
    // A negative number selects the camera remembered in the channel text. If that is empty too,
    // -1 remains and the query carries no Channel; 0 is a valid channel here.
    if (camera < 0)
        camera = channel_text_value(channel, -1);

    const auto has = [&command](const char *word) {
        return command.contains(QLatin1String(word), Qt::CaseInsensitive);
    };
    QString submenu;
    QList<QPair<QString, QString>> params;
    QString job_command = command;
    const auto stop_request = [&] {
        submenu = QStringLiteral("stop");
        params = {{QStringLiteral("OperationType"), QStringLiteral("All")}};
    };
    if (has("ContinuousMove")) {
        // A move without speed is sent as a real stop of all movement, not as a continuous move at
        // zero.
        if (still(x, y, z)) {
            stop_request();
        } else {
            float pan = x;
            float tilt = y;
            float zoom = z;
            // The scaled values may exceed 100 here; speed() limits them when they are written
            // into the query.
            if ((x != 0.0f || y != 0.0f) && !speed_ratio.isEmpty()) {
                const float ratio = speed_ratio.toFloat();
                pan *= ratio;
                tilt *= ratio;
            }
            if (z != 0.0f && !zoomspeed_ratio.isEmpty())
                zoom *= zoomspeed_ratio.toFloat();
            submenu = QStringLiteral("continuous");
            params = {{QStringLiteral("Pan"), QString::number(speed(pan))},
                      {QStringLiteral("Tilt"), QString::number(speed(tilt))}};
            // Left out when it rounds to 0, as 0.3 does; pan and tilt are sent even when they are
            // 0.
            if (speed(zoom) != 0)
                params.append({QStringLiteral("Zoom"), QString::number(speed(zoom))});
            params.append({QStringLiteral("NormalizedSpeed"), QStringLiteral("True")});
        }
    } else if (has("zoom") || (has("clic") && has("right"))) {
        // Tested before the jumps, which would otherwise take zoomstop for a zoom to the wide end.
        if (has("zoomstop")) {
            stop_request();
        } else {
            submenu = QStringLiteral("relative");
            params = {{QStringLiteral("ZoomPulse"),
                       has("tele") ? QStringLiteral("9999") : QStringLiteral("-9999")}};
        }
    } else if (has("clic") && width >= 1 && height >= 1) {
        // The distance from the centre becomes a speed. Dividing both axes by the shorter side
        // gives equal distances equal speeds. In a 1920 by 1080 picture a click at 1500, 270 gives
        // pan 50 and tilt 25; the tilt sign is turned because picture rows count downwards.
        const float m = float(std::min(width, height));
        const float px = (x - float(width) * 0.5f) * 100.0f / m;
        const float py = -round_half_away((y - float(height) * 0.5f) * 100.0f / m);
        submenu = QStringLiteral("continuous");
        params = {{QStringLiteral("Pan"), QString::number(speed(px))},
                  {QStringLiteral("Tilt"), QString::number(speed(py))},
                  {QStringLiteral("NormalizedSpeed"), QStringLiteral("True")}};
        job_command = QStringLiteral("ContinuousMove");
        // The camera would keep turning after a click, so this flag makes the end of do_PTZ
        // schedule a stop.
        false_clic_pending = true;
    } else if (has("area") && width >= 1 && height >= 1 && extra1 >= 1 && extra2 >= 1) {
        const float w = float(width);
        const float h = float(height);
        submenu = QStringLiteral("areazoom");
        // x and y are one corner, extra1 and extra2 the width and height of the area. On a picture
        // 1920 wide, x 480 and extra1 960 give X1 2500 and X2 7500.
        params = {{QStringLiteral("X1"), QString::number(area_value(x * kAreaScale / w))},
                  {QStringLiteral("Y1"), QString::number(area_value(y * kAreaScale / h))},
                  {QStringLiteral("X2"),
                   QString::number(area_value((float(extra1) + x) * kAreaScale / w))},
                  {QStringLiteral("Y2"),
                   QString::number(area_value((float(extra2) + y) * kAreaScale / h))},
                  {QStringLiteral("Type"), QStringLiteral("ZoomIn")}};
    } else if (has("STOP")) {
        stop_request();
    } else {
        debug_log(QStringLiteral("[WARN] HANWHA PTZ :: unknown type ") + command);
        return -1;
    }
    if (camera >= 0)
        params.append({QStringLiteral("Channel"), QString::number(camera)});

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("msubmenu"), submenu);
    query.addQueryItem(QStringLiteral("action"), QStringLiteral("control"));
    for (const auto &param : params)
        if (!param.second.isEmpty())
            query.addQueryItem(param.first, param.second);
    const QString url = proto + QStringLiteral("://") + ip + QStringLiteral(":") + port +
                        QStringLiteral("/stw-cgi/ptzcontrol.cgi?") +
                        query.toString(QUrl::FullyEncoded);
    // Remembered for the stops sent from timers, which have no channel of their own.
    if (camera >= 0)
        channel = QString::number(camera);
    sendControlRequest(job_command, url, QStringLiteral("final request"));
    if (false_clic_pending) {
        // Cleared at once so that the next command does not schedule a stop as well.
        false_clic_pending = false;
        QTimer::singleShot(kClickStopDelayMs, this, &Hanwhaptz::stop_false_clic);
    }
    return 1;
}

void Hanwhaptz::sendControlRequest(const QString &command, const QString &url, const QString &label)
{
    current_command = command;
    if (verbose)
        debug_log(QStringLiteral("[INFO] HANWHA PTZ :: %1 :: %2").arg(label, mask_secrets(url)));
    // Set before queuing, so that commands arriving from now on are refused until the base frees
    // the driver.
    idle = false;
    enqueue_get(url);
}

void Hanwhaptz::security_stop()
{
    // The zero speeds matter: if the driver is still busy, do_PTZ recognises a stop and starts the
    // timer again.
    do_PTZ(QStringLiteral("STOP"), false, 0.0f, 0.0f, 0.0f, -1, -1, channel_text_value(channel, 0),
           -1, -1);
}

void Hanwhaptz::stop_false_clic()
{
    debug_log("[INFO] HANWHA PTZ :: stop false clic");
    // Shares the retry, so a click made just before another request is still ended.
    security_stop();
}
