#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class JoystickViewHost;
class NativePTZInterface;
class PtzCtrlWeb;
class QJoystick;
class QTimer;

// Steers one camera from a joystick: axis values become pan/tilt/zoom speeds sent to a native
// PTZ driver, or to the device's PTZ page without one. Reports its state, values and button
// presses to the page through send_mesg. Never shown; created without a parent. Once stopped it
// stops the camera and emits quit_done (at the latest kQuitBoundMs after the stop), after
// which its owner deletes it. GUI thread only.
class ZTJoystick : public QWidget
{
    Q_OBJECT
public:
    explicit ZTJoystick(JoystickViewHost *view);
    ~ZTJoystick() override;

    static constexpr int kQuitBoundMs = 10000;
    // Pause before a refused final zero move is tried again.
    static constexpr int kFinalRetryMs = 50;

    int get_joystick_count() const;
    QString get_joystick_name(int index) const;
    QString get_joystick_guid(int index) const;
    void set_event_url(const QString &url);
    void set_sensibility(double value);
    void set_deadzone(double value);
    void set_native_ptz(const QString &driver, const QString &proto, const QString &ip,
                        const QString &port, const QString &user, const QString &password,
                        double speed_ratio, double zoom_ratio, const QString &channel);
    void start();
    void stop();
    bool is_running() const;
    bool is_native() const { return native_mode; }
    void send_joystick_state(const QString &state);
    void send_joystick_status(const QString &state, bool loaded);
    void send_joystick_values(int pan, int tilt, int zoom);
    void send_keypad_event(const QString &uuid, int id, const QString &action);

signals:
    void send_mesg(QJsonObject mesg);
    void quit_done();

public slots:
    void updateJoystick(float x, float y, float z);
    void send_button(QString controler_uuid, int id, QString type);
    void checkJoystickUpdate();
    void ptz_request_finished(int request_code);
    void onvif_request_security_stop();
    void get_direct_ptz_message(int status, QString command, QString fault, QString driver);
    void getJoystickEvents();
    void ztptz_request_security_stop();
    void enable_send_to_js();

private:
    bool window_test() const;
    bool busy() const;
    bool usable_driver() const;
    bool joystick_attached() const;
    void scale(float value, int &speed);
    void send_speeds();
    int send_native(const QString &command, bool mode_flag, float x, float y, float z);
    void ensure_web_control();
    void post_zero();
    // False when the page control still had a request in flight (it drops the new one).
    bool post_page(int x, int y, int z);
    void retry_final_move();
    void release_timers();
    void release_reader();
    void emit_quit();
    void emit_mesg(const QJsonObject &mesg);

    QPointer<JoystickViewHost> view;
    QJoystick *reader = nullptr;
    QTimer *update_timer = nullptr;
    QTimer *events_timer = nullptr;
    QTimer *quit_bound = nullptr;
    PtzCtrlWeb *web_control = nullptr;
    NativePTZInterface *native_driver = nullptr;
    QString event_url;
    QString channel;
    double sensibility = 0;
    bool native_mode = false;
    int pan = 0;
    int tilt = 0;
    int zoom = 0;
    bool changed = false;
    bool ready = true;
    bool stopping = false;
    bool quit_pending = false;
    bool quit_emitted = false;
    bool final_sent = false;
    bool page_ready = true;
    bool page_failed = false; // the page was told its last request failed
    bool send_to_page = true;
};
