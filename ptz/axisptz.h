#pragma once

#include "ptz/nativeptzinterface.h"
#include "ptz/pendingptzrequest.h"

#include <QJsonObject>

#include <optional>

class QTimer;

// Axis cameras: moves, clicks, area zooms and zoom jumps go to the camera's ptz.cgi as GET
// queries; a camera with a motorised lens but no pan-tilt head is zoomed through its optics JSON
// interface. The camera is probed at start (optics, then pan-tilt); moves asked for before the
// probe ends or while a request runs wait in a one-move slot. Lives in the GUI thread.
class AxisPtz : public NativePTZInterface
{
    Q_OBJECT
public:
    AxisPtz(const QString &proto, const QString &ip, const QString &port, const QString &user,
            const QString &password, const QString &speed_ratio, const QString &zoomspeed_ratio,
            const QString &channel, bool probe_at_start, bool verbose);

    // Retry delay of a stop that had to wait.
    static constexpr int kSecurityStopDelayMs = 150;

public slots:
    int do_PTZ(QString command, bool mode_flag, float x, float y, float z, int width, int height,
               int channel, int extra1, int extra2) override;
    QString capabilities() override;

private slots:
    void security_stop();
    void on_request_finished_ex(int status, QString command, QString response);

private:
    QString probeCommandText(const QString &text) const;
    void reportCapabilities();
    void flushPendingRequest();
    void send_optics(const QString &command_text, const QString &method,
                     const QJsonObject &params = {});
    void send_ptz_probe();
    void end_ptz_probe(bool answered, const QString &response);
    void optics_probe_failed();
    QString ptz_url() const;
    QString optics_url() const;

    // All fields belong to the driver's (GUI) thread.
    QTimer *security_timer = nullptr;
    bool capabilities_reported = false;
    bool probe_at_start = false;
    bool user_request_sent = false;
    bool ready = false;
    bool optics_zoom_supported = false;
    bool ptz_supported = false;
    bool magnification_known = false;
    double max_magnification = 0.0;
    double magnification = 1.0;
    std::optional<PendingPtzRequest> pending_request;
    int m_stop_channel = 1; // camera of the stop that armed security_timer
};
