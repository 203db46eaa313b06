#include "media/canvas.h"

#include "core/debug_log.h"

// The tile's native PTZ driver. No driver library is linked into this build yet: the settings
// are kept and logged, but no driver is created, so the tile behaves as one without native PTZ.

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
}

void Canvas::connect_ptz_driver() {}

bool Canvas::has_usable_native_ptz() const
{
    return false;
}

void Canvas::set_driver_ptz_available(bool available)
{
    Q_UNUSED(available);
}

void Canvas::destroy_ptz_driver()
{
    m_ptz_driver = nullptr;
}
