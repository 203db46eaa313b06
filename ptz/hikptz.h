#pragma once

#include "ptz/nativeptzinterface.h"

#include <QList>

class QTimer;

// Hikvision cameras: every request is one PUT of a small XML document to the camera's ISAPI
// PTZ interface (continuous move or 3D positioning box). Lives in the GUI thread.
class HikPtz : public NativePTZInterface
{
    Q_OBJECT
public:
    HikPtz(const QString &proto, const QString &ip, const QString &port, const QString &user,
           const QString &password, const QString &speed_ratio, const QString &zoomspeed_ratio,
           const QString &channel, bool probe_at_start, bool verbose);

    // Retry delay of a stop refused while a request runs.
    static constexpr int kSecurityStopDelayMs = 150;

public slots:
    int do_PTZ(QString command, bool mode_flag, float x, float y, float z, int width, int height,
               int channel, int extra1, int extra2) override;
    QString capabilities() override;

protected:
    bool http_error_is_failure() const override;

private slots:
    void security_stop();

private:
    QTimer *security_timer = nullptr;
    QList<int> m_stop_channels; // channels whose refused stop waits for security_timer
};
