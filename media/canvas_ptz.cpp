#include "media/canvas.h"

#include "core/debug_log.h"
#include "ptz/axisptz.h"
#include "ptz/hanwhaptz.h"
#include "ptz/hikptz.h"
#include "ptz/nativeptzinterface.h"
#include "ptz/onvif/onvif.h"

#include <type_traits>

#include <QTimer>

// The tile's native PTZ driver.

NativePTZInterface *Canvas::make_ptz_driver(const QString &kind, const QString &pantilt_ratio,
                                            const QString &zoom_ratio)
{
    const auto make = [&]<typename Driver>(std::type_identity<Driver>,
                                           const char *name) -> NativePTZInterface * {
        m_ptz_driver_name = QString::fromLatin1(name);
        return new Driver(m_ptz_proto, m_ptz_ip, m_ptz_port, m_ptz_user, m_ptz_password,
                          pantilt_ratio, zoom_ratio, m_ptz_channel, true, false);
    };
    if (kind == QLatin1String("axis"))
        return make(std::type_identity<AxisPtz>{}, "AXIS");
    if (kind == QLatin1String("hik"))
        return make(std::type_identity<HikPtz>{}, "HIK");
    if (kind == QLatin1String("hanwha"))
        return make(std::type_identity<Hanwhaptz>{}, "HANWHA");
    if (kind == QLatin1String("onvif"))
        return make(std::type_identity<Onvif>{}, "ONVIF");
    return nullptr;
}

void Canvas::set_native_ptz(const QString &kind, const QString &proto, const QString &ip,
                            const QString &port, const QString &user, const QString &password,
                            double pantilt_ratio, double zoom_ratio, const QString &channel)
{
    debug_log(QStringLiteral("[INFO] Plugin %1 :: set Native PTZ { %2 } %3:%4")
                  .arg(m_plugin_id, kind, ip, port));
    m_ptz_proto = proto;
    m_ptz_ip = ip;
    m_ptz_port = port;
    m_ptz_user = user;
    m_ptz_password = password;
    m_ptz_channel = channel;
    m_ptz_pantilt_ratio = QString::number(pantilt_ratio, 'g', 6);
    m_ptz_zoom_ratio = QString::number(zoom_ratio, 'g', 6);
    if (m_ptz_driver)
        return;

    const QString word = kind.toLower();
    for (const char *known : {"axis", "hik", "hanwha", "onvif"}) {
        if (word != QLatin1String(known))
            continue;
        m_native_ptz = true;
        m_ptz_driver = make_ptz_driver(word, m_ptz_pantilt_ratio, m_ptz_zoom_ratio);
        if (!m_ptz_driver)
            log_warn(QStringLiteral("set Native PTZ :: no %1 driver in this build").arg(word));
        return;
    }
}

void Canvas::connect_ptz_driver()
{
    if (!m_ptz_driver)
        return;
    log_info(QStringLiteral("connect ptz driver"));
    // A restart connects the same driver again: once is enough.
    disconnect(m_ptz_driver, nullptr, this, nullptr);
    connect(m_ptz_driver, &NativePTZInterface::send_request_finished, this,
            &Canvas::onvif_request_finished);
    connect(m_ptz_driver, &NativePTZInterface::status_message, this,
            &Canvas::get_direct_ptz_message);
    const QString name = m_ptz_driver_name.toUpper();
    get_direct_ptz_message(1, QStringLiteral("starting"), QStringLiteral("starting"), name);
    if (!name.contains(QStringLiteral("ONVIF")))
        get_direct_ptz_message(1, QStringLiteral("ON"), m_ptz_driver->capabilities(), name);
}

void Canvas::onvif_request_finished(int result)
{
    // The pointer gestures queue their next request once the driver has answered.
    m_send_ready = true;
    m_wait_counter = 0;
    if (result >= 0) {
        // A driver that reads its replies itself may follow the transfer's 1 with its own verdict
        // in the same turn: the answer counts once no failure came with it.
        const int failures = m_ptz_failures_seen;
        QMetaObject::invokeMethod(
            this,
            [this, failures] {
                if (failures != m_ptz_failures_seen)
                    return;
                // An answer ends the failing state, not the spent follow-up: a camera that
                // answers stops but refuses moves is not followed up again until the operator
                // asks again.
                const bool spent = m_ptz_backoff.isExhausted();
                if (m_ptz_backoff.progressed())
                    log_info(QStringLiteral("PTZ requests back after %1 attempts")
                                 .arg(m_ptz_backoff.attempts()));
                if (spent)
                    m_ptz_backoff.exhaust();
            },
            Qt::QueuedConnection);
    } else {
        ++m_ptz_failures_seen;
    }
    // A failed request is followed up only while no hold or wheel gesture runs.
    if (!m_hold_timer || !m_wheel_timer || m_hold_timer->isActive() || m_wheel_timer->isActive())
        return;
    if (result < 0) {
        // One zero-speed move per failing run, never one per failure: a camera that refuses
        // everything gets no request the operator did not ask for beyond it.
        bool entered_failing = false;
        const int delay = m_ptz_backoff.failed(&entered_failing);
        if (entered_failing)
            log_warn(QStringLiteral("PTZ requests failing (result %1) :: retries every %2 ms at "
                                    "most")
                         .arg(result)
                         .arg(m_ptz_backoff.ceilingMs()));
        if (delay != RetryBackoff::kNoMoreAttempts)
            security_timer(m_security_move_timer, &Canvas::onvif_request_security)->start(delay);
    } else if (result == 2) {
        // Repeated stops answered alike end in one explicit stop after the last of them.
        security_timer(m_security_stop_timer, &Canvas::onvif_request_security_stop)
            ->start(kSecurityDelayMs);
    }
}

QTimer *Canvas::security_timer(QTimer *&timer, void (Canvas::*slot)())
{
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        // Never early: the follow-up gives the camera its full pause first.
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, slot);
    }
    return timer;
}

void Canvas::operator_ptz_request()
{
    // The operator asks again: a refusing camera gets its one follow-up for this request.
    m_ptz_backoff.reset();
}

bool Canvas::has_usable_native_ptz() const
{
    return m_native_ptz && m_ptz_driver && m_ptz_driver->is_enabled() &&
           m_ptz_driver->is_ptz_available();
}

void Canvas::set_driver_ptz_available(bool available)
{
    if (m_ptz_driver)
        m_ptz_driver->set_ptz_available(available);
}

void Canvas::destroy_ptz_driver()
{
    delete m_ptz_driver;
    m_ptz_driver = nullptr;
}
