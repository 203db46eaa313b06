#pragma once

#include <QList>
#include <QObject>
#include <QString>

struct _SDL_Joystick;
typedef struct _SDL_Joystick SDL_Joystick;

// Reads the SDL2 joysticks attached when it is opened and turns their events into axis values
// in percent (with a dead zone) and button presses. SDL must already be initialised (the web
// page does it); the reader never initialises or quits it. Polled by its owner from the GUI
// thread; created without a parent, its owner deletes it.
class QJoystick : public QObject
{
    Q_OBJECT
public:
    QJoystick();
    ~QJoystick() override;

    void open_all();
    // Joysticks SDL reports as attached now.
    int joystick_count() const;
    SDL_Joystick *joystick_at(int index) const;
    SDL_Joystick *first_joystick() const;
    static QString joystick_name(SDL_Joystick *handle);
    static QString joystick_guid(SDL_Joystick *handle);

    void poll_events();
    // value is a fraction: 0.05 gives a width of 5 percentage points.
    void set_deadzone(double value);
    void stop();

    // The raw mapping of one axis value to percent, for a given dead-zone width.
    static float map_axis(int raw, double deadzone);

    // Read and written by the owner directly.
    float x = 0;
    float y = 0;
    float z = 0;
    bool x_changed = false;
    bool y_changed = false;
    bool z_changed = false;
    double deadzone = 5.0;
    bool polling = false;
    bool stop_requested = false;

signals:
    void update(float x, float y, float z);
    void send_button(QString controler_uuid, int id, QString type);

private:
    QList<SDL_Joystick *> joysticks;
};
