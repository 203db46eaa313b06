/*
 * Turns PTZ commands into PUT requests for one camera. do_PTZ picks the kind of request from the
 * text of the command, builds url and body, clears idle and hands both to enqueue_put. While idle
 * is false a new command is refused with -1. An all-zero command refused this way is not lost: its
 * channel goes into m_stop_channels, and security_stop sends the stop again when the timer fires.
 */
#include "ptz/hikptz.h"

#include "core/debug_log.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMaxSpeed = 100.0;
constexpr double kMaxPosition = 255.0;

// NaN and infinity become 0, so such an input gives no movement on that axis. The callers convert
// to int afterwards, which is undefined for NaN.
double finite_or_zero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

// Speeds: clamped to -100..100, fraction dropped towards zero.
int speed_value(double value)
{
    // 40.9 gives 40, -40.9 gives -40 and 250 gives 100.
    return int(std::trunc(std::clamp(finite_or_zero(value), -kMaxSpeed, kMaxSpeed)));
}

// trunc(value) + offset, clamped to the 3D positioning range 0..255.
int position_value(double value, int offset = 0)
{
    // The first clamp, to -510..510, keeps huge inputs harmless before the offset is added; the
    // second brings the sum into range. 254.6 with offset 1 gives 255, and 300 gives 255 too.
    const double truncated =
        std::trunc(std::clamp(finite_or_zero(value), -2.0 * kMaxPosition, 2.0 * kMaxPosition));
    return int(std::clamp(truncated + offset, 0.0, kMaxPosition));
}

QByteArray number(int value)
{
    return QByteArray::number(value);
}

// The y values must already be flipped by the caller: they are written as they come.
QByteArray position_body(int x1, int y1, int x2, int y2)
{
    return "<Position3D><StartPoint><positionX>" + number(x1) + "</positionX><positionY>" +
           number(y1) + "</positionY></StartPoint><EndPoint><positionX>" + number(x2) +
           "</positionX><positionY>" + number(y2) + "</positionY></EndPoint></Position3D>";
}

} // namespace

HikPtz::HikPtz(const QString &proto, const QString &ip, const QString &port, const QString &user,
               const QString &password, const QString &speed_ratio, const QString &zoomspeed_ratio,
               const QString &channel, bool probe_at_start, bool verbose)
    : NativePTZInterface(proto, ip, port, user, password, speed_ratio, zoomspeed_ratio, channel,
                         probe_at_start, verbose)
{
    debug_log(QStringLiteral("[INFO] HIK PTZ :: CREATE ") + this->ip + QStringLiteral(" : ") +
              this->port);
    driver_name = QStringLiteral("HIK");
    security_timer = new QTimer(this);
    security_timer->setSingleShot(true);
    connect(security_timer, &QTimer::timeout, this, &HikPtz::security_stop);
}

int HikPtz::do_PTZ(QString command, bool, float x, float y, float z, int width, int height,
                   int channel_number, int extra1, int extra2)
{
    debug_log(QStringLiteral("[INFO] HIK PTZ :: do PTZ :: ") + command);
    if (!idle) {
        if (x == 0.0f && y == 0.0f && z == 0.0f) {
            // Each channel whose stop was refused gets its own retry, on that channel.
            const int stop_channel = channel_number >= 1 ? channel_number : 1;
            if (!m_stop_channels.contains(stop_channel))
                m_stop_channels.append(stop_channel);
            // A timer that already runs is not restarted, so repeated stops cannot push the retry
            // further away.
            if (!security_timer->isActive())
                security_timer->start(kSecurityStopDelayMs);
        }
        debug_log("[WARN] HIK PTZ :: do PTZ :: previous request not finished");
        return -1;
    }
    // Channels start at 1 in the URL. The joystick passes 0 when the page gave no channel, which
    // ends up as channel 1.
    const int n = channel_number >= 1 ? channel_number : 1;
    current_command = command;
    const QString base = proto + QStringLiteral("://") + ip + QStringLiteral(":") + port +
                         QStringLiteral("/ISAPI/PTZCtrl/channels/") + QString::number(n);

    QString url;
    QByteArray body;
    const auto has = [&command](const char *word) {
        return command.contains(QLatin1String(word), Qt::CaseInsensitive);
    };
    // Tested first, and case-sensitively. Joystick_ContinuousMove and STOP_PanTilt_ContinuousMove
    // both come here; a stop is just this request with three zero speeds.
    if (command.contains(QLatin1String("ContinuousMove"))) {
        double pan = x;
        double tilt = y;
        double zoom = z;
        // An empty ratio leaves the speed alone. With "0.5" a pan of 81 becomes 40.5 and is sent
        // as 40.
        if ((x != 0.0f || y != 0.0f) && !speed_ratio.isEmpty()) {
            const double ratio = speed_ratio.toDouble();
            pan *= ratio;
            tilt *= ratio;
        }
        if (z != 0.0f && !zoomspeed_ratio.isEmpty())
            zoom *= zoomspeed_ratio.toDouble();
        url = base + QStringLiteral("/continuous");
        body = "<PTZData><pan>" + number(speed_value(pan)) + "</pan><tilt>" +
               number(speed_value(tilt)) + "</tilt><zoom>" + number(speed_value(zoom)) +
               "</zoom></PTZData>";
    } else if (has("zoom") || (has("clic") && has("right"))) {
        // Full speed out unless the text says otherwise, which also covers the right click. That
        // click has to be caught before the plain clic branch below, which would treat it as a
        // point to centre on.
        int zoom = -100;
        if (has("zoomstop"))
            zoom = 0;
        else if (has("tele"))
            zoom = 100;
        url = base + QStringLiteral("/continuous");
        body = "<PTZData><zoom>" + number(zoom) + "</zoom></PTZData>";
    } else if (has("clic") && width > 0 && height > 0) {
        // A click becomes a box one unit wide and high. With x = 320 and width = 640, px is 127.5,
        // so the box runs from 127 to 128. The y axis is flipped: y = 0 gives 255 for the start
        // and 254 for the end.
        const double px = double(x) * kMaxPosition / width;
        const double py = double(y) * kMaxPosition / height;
        url = base + QStringLiteral("/position3D");
        body = position_body(position_value(px), 255 - position_value(py), position_value(px, 1),
                             255 - position_value(py, 1));
    } else if (has("area") && width > 0 && height > 0) {
        const double px = double(x) * kMaxPosition / width;
        const double py = double(y) * kMaxPosition / height;
        // extra1 and extra2 are the size of the box, not its far corner. With x = 160, extra1 =
        // 320 and width = 640 the box runs from 63 to 191.
        const double ex = (double(extra1) + x) * kMaxPosition / width;
        const double ey = (double(extra2) + y) * kMaxPosition / height;
        url = base + QStringLiteral("/position3D");
        body = position_body(position_value(px), 255 - position_value(py), position_value(ex),
                             255 - position_value(ey));
    } else {
        // A clic or area without a positive width and height also ends here. Nothing was sent, so
        // idle stays true and the next command is taken at once.
        debug_log(QStringLiteral("[WARN] HIK PTZ :: do PTZ :: unknown type ") + command);
        return 1;
    }
    idle = false;
    enqueue_put(url, body, QStringLiteral("application/xml"), {});
    return 1;
}

QString HikPtz::capabilities()
{
    return QStringLiteral("clic, area, joystick");
}

bool HikPtz::http_error_is_failure() const
{
    return true;
}

void HikPtz::security_stop()
{
    if (m_stop_channels.isEmpty())
        return;
    debug_log("[INFO] HIK PTZ :: security stop");
    // Removed before the call: if do_PTZ refuses it, it appends the channel again, and an entry
    // still in the list would keep its place at the front.
    const int stop_channel = m_stop_channels.takeFirst();
    // Refused again while busy, it queues itself back behind the other channels.
    do_PTZ(QStringLiteral("ContinuousMove"), false, 0.0f, 0.0f, 0.0f, -1, -1, stop_channel, -1, -1);
    // One stop goes out per timeout, because an accepted one makes the driver busy for the others.
    // After a refusal do_PTZ has already started the timer.
    if (!m_stop_channels.isEmpty() && !security_timer->isActive())
        security_timer->start(kSecurityStopDelayMs);
}
