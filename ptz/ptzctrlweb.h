#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// PTZ words for the device's own PTZ page, for cameras without a native driver: one GET at a
// time whose query carries the gesture. A stop refused while a request runs arms a security
// timer; the caller resends the stop on security_stop(). GUI thread only; created without a
// parent, its creator owns it.
class PtzCtrlWeb : public QObject
{
    Q_OBJECT
public:
    PtzCtrlWeb();
    ~PtzCtrlWeb() override;

    static constexpr int kSecurityStopDelayMs = 500;

    void post_area(const QString &page_url, const QRect &area, int width, int height,
                   const QString &session);
    void post_clic(const QString &page_url, double x, double y, int width, int height,
                   const QString &session);
    // 1 when sent, -1 when refused.
    int post_continuous(const QString &page_url, bool press, double x, double y, int width,
                        int height, const QString &session);
    void post_zoom(const QString &page_url, const QString &first, const QString &second, int width,
                   int height, const QString &session);
    void post_joystick(const QString &page_url, double x, double y, double z,
                       const QString &session);
    void post_rightclic(const QString &page_url, int width, int height, const QString &session);

signals:
    void security_stop();
    // 1: the page answered; -1: the request failed (network error or HTTP status of 400 or more).
    void send_request_finished(int status);

private slots:
    void request_finished(QNetworkReply *reply);

private:
    bool send(const QString &url);

    // All of it belongs to the GUI thread.
    QNetworkAccessManager *network = nullptr;
    QPointer<QNetworkReply> last_reply;
    bool ready = true;
    QTimer *security_timer = nullptr;
};
