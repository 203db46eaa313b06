/*
 * Reads joystick events from SDL and reports them as percentages and button presses. open_all
 * fills the list of handles; poll_events then drains the SDL queue, keeps events whose instance id
 * matches one of those handles, and emits update or send_button synchronously while it is still in
 * its loop. The x, y, z values and their changed flags stay behind for the owner, which can pick
 * up later what it could not handle during the signal. stop() makes the loop end at the next
 * event.
 */
#include "ptz/joystick/qjoystick.h"

#include "core/debug_log.h"

#include <SDL.h>

#include <cmath>
#include <cstdlib>

QJoystick::QJoystick()
{
    debug_log("[INFO] Joystick Driver :: Init Done");
}

QJoystick::~QJoystick()
{
    debug_log("[INFO] Joystick Driver :: destroy");
    // SDL counts the opens of a device, so this close does not take it away from another reader
    // that has it open.
    for (SDL_Joystick *handle : joysticks) {
        if (handle)
            SDL_JoystickClose(handle);
    }
}

void QJoystick::open_all()
{
    // A negative count, which SDL returns on error, skips the loop and leaves the list empty;
    // poll_events then does nothing.
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        SDL_Joystick *handle = SDL_JoystickOpen(i);
        // A device that could not be opened is logged with -1 instead of being passed to SDL as a
        // null handle.
        const auto count = [handle](int (*get)(SDL_Joystick *)) {
            return handle ? get(handle) : -1;
        };
        debug_log(QStringLiteral("[INFO] Joystick Driver :: Joystick name ") + joystick_name(handle));
        debug_log(QStringLiteral("[INFO] Joystick Driver :: Joystick nb axes ") +
                  QString::number(count(SDL_JoystickNumAxes)));
        debug_log(QStringLiteral("[INFO] Joystick Driver :: Joystick nb buttons ") +
                  QString::number(count(SDL_JoystickNumButtons)));
        debug_log(QStringLiteral("[INFO] Joystick Driver :: Joystick nb hats ") +
                  QString::number(count(SDL_JoystickNumHats)));
        debug_log(QStringLiteral("[INFO] Joystick Driver :: Joystick nb balls ") +
                  QString::number(count(SDL_JoystickNumBalls)));
        // Null entries too, so that positions stay the device indexes of this moment.
        joysticks.append(handle);
    }
    debug_log(QStringLiteral("[INFO] Joystick Driver :: Joystick numbers ") + QString::number(n));
}

int QJoystick::joystick_count() const
{
    return SDL_NumJoysticks();
}

SDL_Joystick *QJoystick::joystick_at(int index) const
{
    // The index refers to the list made by open_all, while joystick_count asks SDL again, so after
    // plugging or unplugging an index below that count can still give null here.
    if (index < 0 || index >= joysticks.size())
        return nullptr;
    return joysticks.at(index);
}

SDL_Joystick *QJoystick::first_joystick() const
{
    return joysticks.isEmpty() ? nullptr : joysticks.first();
}

QString QJoystick::joystick_name(SDL_Joystick *handle)
{
    if (!handle)
        return QString();
    const char *name = SDL_JoystickName(handle);
    return name ? QString::fromUtf8(name) : QString();
}

QString QJoystick::joystick_guid(SDL_Joystick *handle)
{
    // A null handle gives the text of an all-zero GUID, not an empty string. The buffer holds 32
    // hex digits and the terminating zero.
    SDL_JoystickGUID guid{};
    if (handle)
        guid = SDL_JoystickGetGUID(handle);
    char text[33] = {};
    SDL_JoystickGetGUIDString(guid, text, sizeof text);
    return QString::fromLatin1(text);
}

// Scales to percent, pulls small deflections towards 0 and snaps large ones to full speed. The
// sign is kept; a value pulled past 0 becomes 0.
float QJoystick::map_axis(int raw, double deadzone)
{
    // 32765: full deflection either way reaches 100 or -100.
    const int p = (raw * 100) / 32765;
    float e = float(p);
    // The pull shrinks by one for each 10 percent of deflection, so there is no jump at the edge
    // of the dead zone. With width 5, a 4 becomes 0, 6 becomes 1, 25 becomes 22 and 49 becomes 48;
    // from 50 on nothing is subtracted.
    const int t = int(std::fabs(e) / 10);
    int r = int(deadzone - t);
    if (r < 0)
        r = 0;
    if (e > 0) {
        if (e < 50) {
            e -= r;
            if (e < 0)
                e = 0;
        }
    } else if (e > -50) {
        e += r;
        if (e > 0)
            e = 0;
    }
    // 90 stays 90 but 91 becomes 100, so a stick that does not quite reach its end still gives
    // full speed.
    if (e > 90)
        e = 100;
    else if (e < -90)
        e = -100;
    return e;
}

void QJoystick::poll_events()
{
    if (joysticks.isEmpty())
        return;
    // Tells the owner not to call again while a handler of update or send_button is running inside
    // this loop.
    polling = true;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // The event just taken is dropped. The SDL queue is shared by the whole process, so no
        // other reader will see it either.
        if (stop_requested)
            break;
        switch (event.type) {
        case SDL_QUIT:
            stop_requested = true;
            polling = false;
            debug_log("[INFO] Joystick Driver :: SDL quit");
            return;
        case SDL_JOYAXISMOTION:
            for (SDL_Joystick *handle : joysticks) {
                // The event carries an instance id, not a device index, so it has to be compared
                // with the id of each open handle.
                if (!handle || SDL_JoystickInstanceID(handle) != event.jaxis.which)
                    continue;
                // Negated in int: the lowest raw value gives full speed.
                int raw = event.jaxis.value;
                if (event.jaxis.axis == 0) {
                    x = map_axis(raw, deadzone);
                    x_changed = true;
                } else if (event.jaxis.axis == 1) {
                    y = map_axis(-raw, deadzone);
                    y_changed = true;
                } else if (event.jaxis.axis == 2) {
                    z = map_axis(raw, deadzone);
                    z_changed = true;
                }
                // All three values go out together, so a move on one axis also carries the last
                // known state of the other two.
                emit update(x, y, z);
            }
            break;
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
            for (SDL_Joystick *handle : joysticks) {
                if (!handle || SDL_JoystickInstanceID(handle) != event.jbutton.which)
                    continue;
                emit send_button(joystick_guid(handle), int(event.jbutton.button),
                                 event.jbutton.state == SDL_PRESSED ? QStringLiteral("PRESSED")
                                                                    : QStringLiteral("RELEASED"));
            }
            break;
        case SDL_CONTROLLERDEVICEADDED:
            debug_log("[INFO] Joystick Driver :: device added");
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            debug_log("[INFO] Joystick Driver :: device removed");
            break;
        default:
            break;
        }
    }
    polling = false;
}

void QJoystick::set_deadzone(double value)
{
    deadzone = value * 100;
    debug_log(QStringLiteral("[INFO] Joystick Driver :: set deadzone ") +
              QString::number(deadzone, 'g', 6));
}

void QJoystick::stop()
{
    debug_log("[INFO] Joystick Driver :: Stop");
    stop_requested = true;
}
