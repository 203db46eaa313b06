#pragma once

#include "ptz/nativeptzinterface.h"

class QTimer;

// Hanwha cameras: every move is one GET of the camera's ptzcontrol.cgi; the replies ("OK" or
// "NG ...") are judged by the driver's own parser. No probe and no queue: a move while a request
// runs is dropped, and a stop that had to wait is retried. Lives in the GUI thread.
class Hanwhaptz : public NativePTZInterface
{
    Q_OBJECT
public:
    Hanwhaptz(const QString &proto, const QString &ip, const QString &port, const QString &user,
              const QString &password, const QString &speed_ratio, const QString &zoomspeed_ratio,
              const QString &channel, bool probe_at_start, bool verbose);

    static constexpr int kSecurityStopDelayMs = 150;
    // A click starts a move toward the clicked point; this stops it.
    static constexpr int kClickStopDelayMs = 300;

    // R(v): rounded half away from zero, clamped to -100..100.
    static int speed(float value);

public slots:
    int do_PTZ(QString command, bool mode_flag, float x, float y, float z, int width, int height,
               int channel, int extra1, int extra2) override;
    QString capabilities() override;
    bool hasResponseParser() override;
    int parseResponse(QString command, QString response, QString *fault) override;

protected:
    bool http_error_is_failure() const override;

private slots:
    void security_stop();
    void stop_false_clic();

private:
    void sendControlRequest(const QString &command, const QString &url, const QString &label);

    // Both belong to the driver's (GUI) thread.
    QTimer *security_timer = nullptr;
    bool false_clic_pending = false;
};
