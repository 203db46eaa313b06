#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class JoystickViewHost;
class ZTJoystick;

// A device page's joystick: holds the parameters the page gave, owns the controller and relays
// its messages to the page (send_mesg). One per page; created without a parent by the page
// bridge, which deletes it. A running controller outlives it until the camera got its stop.
class JoystickPlugin : public QObject
{
    Q_OBJECT
public:
    // view is not owned; it may be deleted before the plugin.
    explicit JoystickPlugin(JoystickViewHost *view);
    ~JoystickPlugin() override;

    // URL of the device's PTZ page ("joystick_uri").
    void set_event_url(const QString &url) { event_url = url; }
    QString get_event_url() const { return event_url; }
    void set_native_ptz_parameters(const QString &driver, const QString &proto, const QString &ip,
                                   const QString &port, const QString &user,
                                   const QString &password, double speed_ratio, double zoom_ratio,
                                   const QString &channel);
    void set_sensibility(double value);
    void set_deadzone(double value);
    ZTJoystick *get_joystick() const;
    void create_and_start_ztjoystick();

signals:
    void send_mesg(QJsonObject mesg);

public slots:
    void recv_mesg_from_joystick(QJsonObject mesg);

private:
    QString event_url;
    QString driver;
    QString proto;
    QString ip;
    QString port;
    QString user;
    QString password;
    double speed_ratio = 0;
    double zoom_ratio = 0;
    QString channel;
    double sensibility = 0;
    double deadzone = 0;
    QPointer<ZTJoystick> joystick;
    QPointer<JoystickViewHost> view;
};
