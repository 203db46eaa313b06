/*
 * Steers one camera with the joystick, through a native driver when native_mode is set and
 * otherwise by posting to event_url. The events timer polls the reader, whose update signal leads
 * straight to updateJoystick and send_speeds; the update timer runs checkJoystickUpdate, which
 * picks up axis changes that could not be sent at once. ready and page_ready tell whether the
 * driver or the web control is free. Shutdown runs in order: stop() sets stopping,
 * checkJoystickUpdate sends a last zero move under quit_pending, final_sent records that it was
 * accepted, and its answer leads to emit_quit.
 */
#include "ptz/joystick/ztjoystick.h"

#include "core/debug_log.h"
#include "ptz/axisptz.h"
#include "ptz/hanwhaptz.h"
#include "ptz/hikptz.h"
#include "ptz/joystick/joystickviewhost.h"
#include "ptz/joystick/qjoystick.h"
#include "ptz/nativeptzinterface.h"
#include "ptz/onvif/onvif.h"
#include "ptz/ptzctrlweb.h"

#include <QJsonDocument>
#include <QTimer>

#include <cmath>

namespace {

// The drivers take their ratios as text; six significant digits turn 0.5 into "0.5".
QString number6(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

ZTJoystick::ZTJoystick(JoystickViewHost *view_host) : view(view_host)
{
    // The reader has no parent, so release_reader has to dispose of it.
    reader = new QJoystick;
    connect(reader, &QJoystick::update, this, &ZTJoystick::updateJoystick);
    connect(reader, &QJoystick::send_button, this, &ZTJoystick::send_button);
    reader->open_all();

    // Both timers are only prepared here; start() runs them. An active update_timer is also what
    // is_running() reports.
    update_timer = new QTimer(this);
    update_timer->setInterval(50);
    connect(update_timer, &QTimer::timeout, this, &ZTJoystick::checkJoystickUpdate);
    events_timer = new QTimer(this);
    events_timer->setInterval(10);
    connect(events_timer, &QTimer::timeout, this, &ZTJoystick::getJoystickEvents);
}

ZTJoystick::~ZTJoystick()
{
    debug_log("[INFO] ZTJoystick :: destroy");
    release_timers();
    release_reader();
    if (native_driver) {
        // Cut off first, so that a late answer cannot reach this object between now and the
        // deferred deletion.
        disconnect(native_driver, nullptr, this, nullptr);
        native_driver->deleteLater();
        native_driver = nullptr;
    }
    if (web_control) {
        disconnect(web_control, nullptr, this, nullptr);
        web_control->deleteLater();
        web_control = nullptr;
    }
}

int ZTJoystick::get_joystick_count() const
{
    // -1 means the reader is gone, which is different from 0 joysticks attached.
    return reader ? reader->joystick_count() : -1;
}

QString ZTJoystick::get_joystick_name(int index) const
{
    return reader ? QJoystick::joystick_name(reader->joystick_at(index)) : QString();
}

QString ZTJoystick::get_joystick_guid(int index) const
{
    return reader ? QJoystick::joystick_guid(reader->joystick_at(index)) : QString();
}

void ZTJoystick::set_event_url(const QString &url)
{
    event_url = url;
    debug_log(QStringLiteral("[INFO] ZTJoystick :: event url :  ") + url);
}

void ZTJoystick::set_sensibility(double value)
{
    debug_log(QStringLiteral("[INFO] ZTJoystick :: set sens :: ") + number6(value));
    sensibility = value;
}

void ZTJoystick::set_deadzone(double value)
{
    if (!reader)
        return;
    debug_log(QStringLiteral("[INFO] ZTJoystick :: set deadzone :: ") + number6(value));
    reader->set_deadzone(value);
}

void ZTJoystick::set_native_ptz(const QString &driver, const QString &proto, const QString &ip,
                                const QString &port, const QString &user,
                                const QString &password, double speed_ratio, double zoom_ratio,
                                const QString &channel_text)
{
    debug_log(QStringLiteral("[INFO] ZTJOYSTICK :: Native PTZ {") + driver + QStringLiteral("} ") +
              ip + QStringLiteral(" + ") + port);
    // Updated on each call, even when the driver exists already, because send_native reads it for
    // each move. The other parameters only count when the driver is created.
    channel = channel_text;
    if (!native_driver) {
        const QString word = driver.toLower();
        const QString speed = number6(speed_ratio);
        const QString zoom_speed = number6(zoom_ratio);
        if (word == QLatin1String("axis")) {
            native_driver = new AxisPtz(proto, ip, port, user, password, speed, zoom_speed,
                                        channel, true, false);
        } else if (word == QLatin1String("hik")) {
            native_driver = new HikPtz(proto, ip, port, user, password, speed, zoom_speed,
                                       channel, true, false);
        } else if (word == QLatin1String("onvif")) {
            native_driver = new Onvif(proto, ip, port, user, password, speed, zoom_speed, channel,
                                      true, false);
        } else if (word == QLatin1String("hanwha")) {
            native_driver = new Hanwhaptz(proto, ip, port, user, password, speed, zoom_speed,
                                          channel, true, false);
        } else {
            debug_log(QStringLiteral("[WARN] ZTJOYSTICK :: Native PTZ type ") + driver +
                      QStringLiteral("not found"));
        }
        // Stays false for an unknown driver name, so the moves are then posted to the page.
        if (native_driver)
            native_mode = true;
    }
    if (native_driver) {
        // A second call (the keypad "load") must not deliver each signal twice.
        connect(native_driver, &NativePTZInterface::send_request_finished, this,
                &ZTJoystick::ptz_request_finished, Qt::UniqueConnection);
        connect(native_driver, &NativePTZInterface::status_message, this,
                &ZTJoystick::get_direct_ptz_message, Qt::UniqueConnection);
    }
}

void ZTJoystick::start()
{
    // A stopped controller cannot be started again: stopping is not reset.
    if (stopping)
        return;
    if (joystick_attached()) {
        send_joystick_state(QStringLiteral("loaded"));
        events_timer->start();
        update_timer->start();
        return;
    }
    // The message goes out before the release. Afterwards is_running() is false and the joystick
    // count is -1.
    send_joystick_status(QStringLiteral("no joystick detected"), false);
    release_timers();
    release_reader();
}

void ZTJoystick::stop()
{
    debug_log("[INFO] ZTJoystick :: stop");
    // The timers for shutdown are set up once, even if stop() is called again.
    const bool first = !stopping;
    stopping = true;
    if (first) {
        // Polling would only take (and drop) other pages' joystick events from now on.
        if (events_timer)
            events_timer->stop();
        // A stop whose final request never comes back still ends.
        quit_bound = new QTimer(this);
        quit_bound->setSingleShot(true);
        connect(quit_bound, &QTimer::timeout, this, [this] {
            debug_log("[WARN] ZTJoystick :: stop :: no answer to the final request, quit process");
            emit_quit();
        });
        // Also covers a native driver that is no longer usable, where no final move is sent and so
        // no answer can come.
        quit_bound->start(kQuitBoundMs);
    }
    if (reader) {
        reader->stop();
        // Otherwise a last deflection kept in the reader could be taken for a wanted speed.
        reader->x = reader->y = reader->z = 0;
    }
    debug_log(QStringLiteral("[INFO] ZTJoystick :: stop :: %1 %2 %3").arg(pan).arg(tilt).arg(zoom));
    // A moving camera is stopped right away; the final zero move of checkJoystickUpdate follows as
    // a second, confirmed one.
    if (pan != 0 || tilt != 0 || zoom != 0) {
        if (usable_driver()) {
            debug_log("[INFO] ZTJoystick :: send security stop");
            // send_native clears ready; the comparison sets it again if the driver refused, since
            // no answer will come for a refused request.
            ready = send_native(QStringLiteral("STOP_PanTilt_ContinuousMove"), false, 0, 0, 0) < 0;
            if (quit_pending) {
                debug_log("[INFO] ZTJoystick :: send quit request");
                emit_quit();
            }
        }
        // This post occupies the web control, so the final move tried just below is refused at
        // first and goes out through retry_final_move.
        if (web_control)
            post_zero();
    }
    pan = tilt = zoom = 0;
    // Forces the final move even when the speeds were zero already. If the stop above is still
    // unanswered, checkJoystickUpdate returns early and a later tick does the work.
    changed = true;
    checkJoystickUpdate();
}

bool ZTJoystick::is_running() const
{
    return update_timer && update_timer->isActive();
}

void ZTJoystick::send_joystick_state(const QString &state)
{
    SDL_Joystick *first = reader ? reader->first_joystick() : nullptr;
    QJsonObject mesg;
    mesg.insert(QStringLiteral("mesg_type"), QStringLiteral("joystick_control"));
    // Name and GUID describe the first joystick only, although the reader takes events from all
    // the ones it opened.
    mesg.insert(QStringLiteral("name"), first ? QJoystick::joystick_name(first) : QString());
    mesg.insert(QStringLiteral("device_uuid"), first ? QJoystick::joystick_guid(first) : QString());
    mesg.insert(QStringLiteral("state"), state);
    mesg.insert(QStringLiteral("is_joystick_loaded"), true);
    debug_log("[INFO] ZTJoystick :: send current joystick name to JS");
    emit_mesg(mesg);
}

void ZTJoystick::send_joystick_status(const QString &state, bool loaded)
{
    QJsonObject mesg;
    mesg.insert(QStringLiteral("mesg_type"), QStringLiteral("joystick_control"));
    mesg.insert(QStringLiteral("state"), state);
    mesg.insert(QStringLiteral("is_joystick_loaded"), loaded);
    emit_mesg(mesg);
}

void ZTJoystick::send_joystick_values(int pan_value, int tilt_value, int zoom_value)
{
    QJsonObject mesg;
    mesg.insert(QStringLiteral("mesg_type"), QStringLiteral("joystick_control"));
    mesg.insert(QStringLiteral("state"), QStringLiteral("P: %1 T: %2 Z: %3")
                                             .arg(pan_value)
                                             .arg(tilt_value)
                                             .arg(zoom_value));
    mesg.insert(QStringLiteral("is_joystick_loaded"), true);
    emit_mesg(mesg);
}

void ZTJoystick::send_keypad_event(const QString &uuid, int id, const QString &action)
{
    QJsonObject mesg;
    mesg.insert(QStringLiteral("mesg_type"), QStringLiteral("external_keypad"));
    mesg.insert(QStringLiteral("device_uuid"), uuid);
    mesg.insert(QStringLiteral("button_id"), id);
    mesg.insert(QStringLiteral("action"), action);
    mesg.insert(QStringLiteral("is_joystick_loaded"), true);
    debug_log(QStringLiteral("[INFO] ZTJoystick :: send values to js :: ") +
              QString::fromUtf8(QJsonDocument(mesg).toJson(QJsonDocument::Compact)));
    emit_mesg(mesg);
}

void ZTJoystick::updateJoystick(float x, float y, float z)
{
    // Changes ignored here are not lost: the reader's changed flags stay set, and
    // checkJoystickUpdate looks at them on a later tick.
    if (stopping || !window_test() || !send_to_page)
        return;
    if (busy())
        return;
    // Restarting the timer after the send gives a full interval before the next tick, so it does
    // not follow directly on this move.
    if (update_timer)
        update_timer->stop();
    scale(x, pan);
    scale(y, tilt);
    scale(z, zoom);
    if (changed) {
        changed = false;
        send_speeds();
    }
    if (update_timer)
        update_timer->start();
}

void ZTJoystick::send_button(QString controler_uuid, int id, QString type)
{
    send_keypad_event(controler_uuid, id, type);
}

void ZTJoystick::checkJoystickUpdate()
{
    // During shutdown the window no longer matters: the page may be gone, yet the camera still
    // needs its final move.
    if (!stopping && !window_test())
        return;
    if (busy()) {
        // Looks again every 10 ms, so that a change made during the request goes out soon after
        // the answer.
        if (update_timer)
            update_timer->setInterval(10);
        return;
    }
    if (stopping) {
        debug_log("[INFO] ZTJoystick :: set value to security exit");
        pan = tilt = zoom = 0;
        if (reader)
            reader->x = reader->y = reader->z = 0;
        changed = true;
        // From here on the answer to an accepted move ends the controller.
        quit_pending = true;
    } else if (joystick_attached()) {
        if (reader->x_changed) {
            scale(reader->x, pan);
            reader->x_changed = false;
        }
        if (reader->y_changed) {
            scale(reader->y, tilt);
            reader->y_changed = false;
        }
        if (reader->z_changed) {
            scale(reader->z, zoom);
            reader->z_changed = false;
        }
    } else {
        debug_log("[INFO] ZTJoystick :: joystick not available");
        // stop() calls this method again, but with stopping set, so the inner call takes the
        // branch above and does not come back here.
        if (reader)
            stop();
        // The final move no longer has a tick after this. Its retries use their own single-shot
        // timers, and quit_bound ends the controller if no answer comes.
        release_timers();
        release_reader();
        send_joystick_status(QStringLiteral("joystick disconnected"), false);
        return;
    }
    if (!changed)
        return;
    // Cleared before sending, so the busy page control below can set it again.
    changed = false;
    if (native_mode) {
        if (usable_driver()) {
            if (ready) {
                if (send_native(QStringLiteral("Joystick_ContinuousMove"), true, float(pan),
                                float(tilt), float(zoom)) < 0) {
                    ready = true;
                    // Refused while the driver is busy: quitting now would delete the driver
                    // before its own stop retry, so the final move is tried again instead.
                    if (quit_pending)
                        retry_final_move();
                } else if (quit_pending) {
                    final_sent = true;
                }
                // After a move the tick slows down to 100 ms, which limits how often the camera
                // gets new speeds.
                if (update_timer)
                    update_timer->setInterval(100);
            } else if (update_timer) {
                update_timer->setInterval(10);
            }
        }
    } else if (!post_page(pan, tilt, zoom)) {
        // The page control was busy and dropped it: the next tick sends the speeds again.
        changed = true;
        if (quit_pending)
            retry_final_move();
    } else if (quit_pending) {
        final_sent = true;
    }
    if (joystick_attached())
        send_joystick_values(pan, tilt, zoom);
}

void ZTJoystick::ptz_request_finished(int request_code)
{
    // Set for any answer, failed or not, so an error does not block later moves.
    ready = true;
    // A result of 2 is followed half a second later by an explicit stop.
    if (request_code == 2)
        QTimer::singleShot(500, this, &ZTJoystick::onvif_request_security_stop);
    // Only the answer to the final move (or a later one) ends the controller.
    if (quit_pending && final_sent) {
        debug_log("[INFO] ZTJoystick :: send quit request");
        emit_quit();
    }
}

void ZTJoystick::onvif_request_security_stop()
{
    if (usable_driver()) {
        debug_log("[INFO] ZTJoystick :: send security stop");
        ready = send_native(QStringLiteral("STOP_PanTilt_ContinuousMove"), false, 0, 0, 0) < 0;
    }
    if (quit_pending) {
        debug_log("[INFO] ZTJoystick :: send quit request");
        emit_quit();
    }
}

void ZTJoystick::get_direct_ptz_message(int status, QString command, QString fault,
                                        QString driver)
{
    debug_log(QStringLiteral("[INFO] ZTJoystick :: get direct PTZ message { ") + driver +
              QStringLiteral("} ") + command + QStringLiteral(" / ") + fault +
              QStringLiteral("[%1]").arg(status));
    if (status == -2) {
        // The fault is sent before the page is muted. For the next second speed reports are
        // dropped, so they cannot overwrite the text, and updateJoystick sends no moves.
        send_joystick_status(fault, true);
        send_to_page = false;
        QTimer::singleShot(1000, this, &ZTJoystick::enable_send_to_js);
    } else if (status == -99) {
        // Done before stop(), which asks usable_driver() whether it may send through this driver.
        if (native_driver)
            native_driver->set_ptz_available(false);
        send_joystick_status(QStringLiteral("Connection failed."), false);
        if (reader && reader->joystick_count() > 0) {
            stop();
            release_timers();
            release_reader();
            if (native_driver) {
                disconnect(native_driver, nullptr, this, nullptr);
                // Deletion is deferred because this slot is called by a signal of that very
                // driver.
                native_driver->deleteLater();
                native_driver = nullptr;
            }
        }
    }
}

void ZTJoystick::getJoystickEvents()
{
    // The polling test keeps a tick from entering poll_events again while one of its signals is
    // still being handled.
    if (!stopping && reader && !reader->polling)
        reader->poll_events();
}

void ZTJoystick::ztptz_request_security_stop()
{
    ensure_web_control();
    post_zero();
}

void ZTJoystick::enable_send_to_js()
{
    send_to_page = true;
    // Replaces the fault text on the page with a neutral display; it does not move the camera.
    send_joystick_values(0, 0, 0);
}

bool ZTJoystick::window_test() const
{
    // The host goes away with its page; without it no joystick input is accepted.
    if (!view)
        return false;
    return (view->is_active_window() || view->has_active_plugin_window()) && view->is_visible();
}

bool ZTJoystick::usable_driver() const
{
    return native_driver && native_driver->is_enabled() && native_driver->is_ptz_available();
}

bool ZTJoystick::busy() const
{
    // Without a usable driver this is false, so a missing driver cannot hold up the shutdown. The
    // web control is not covered; post_page checks page_ready for it.
    return usable_driver() && !ready;
}

bool ZTJoystick::joystick_attached() const
{
    return reader && reader->joystick_count() > 0;
}

void ZTJoystick::scale(float value, int &speed)
{
    // An axis resting at 0 with speed 0 leaves changed alone, so an idle stick causes no requests.
    if (value == float(speed))
        return;
    // A sensibility that is not positive counts as 1. With 0.5, a value of 33 gives 16 and -33
    // gives -16.
    const double factor = sensibility > 0 ? sensibility : 1.0;
    speed = int(std::trunc(double(value) * factor));
    changed = true;
}

void ZTJoystick::send_speeds()
{
    if (native_mode) {
        if (usable_driver() && ready) {
            ready = false;
            // After a refusal no answer will come for this move, so ready has to be set again here
            // or busy() would block the following ones.
            if (send_native(QStringLiteral("Joystick_ContinuousMove"), true, float(pan),
                            float(tilt), float(zoom)) < 0)
                ready = true;
        }
    } else if (!post_page(pan, tilt, zoom)) {
        changed = true;
    }
    if (joystick_attached())
        send_joystick_values(pan, tilt, zoom);
}

int ZTJoystick::send_native(const QString &command, bool mode_flag, float x, float y, float z)
{
    ready = false;
    // The -1 values say that there is no picture size and no box, as for a speed command.
    return native_driver->do_PTZ(command, mode_flag, x, y, z, -1, -1, channel.toInt(), -1, -1);
}

bool ZTJoystick::post_page(int x, int y, int z)
{
    ensure_web_control();
    // Read before it is cleared: the result tells whether the web control was free when this move
    // was posted. A false result means the caller has to send again.
    const bool accepted = page_ready;
    page_ready = false;
    web_control->post_joystick(event_url, x, y, z, QString());
    return accepted;
}

void ZTJoystick::retry_final_move()
{
    // Bound to this object, so the retry is dropped if the controller is deleted first. The test
    // inside ends the series once a final move was accepted or the bound has expired.
    QTimer::singleShot(kFinalRetryMs, this, [this] {
        if (!quit_emitted && !final_sent)
            checkJoystickUpdate();
    });
}

void ZTJoystick::ensure_web_control()
{
    if (web_control)
        return;
    web_control = new PtzCtrlWeb;
    connect(web_control, &PtzCtrlWeb::send_request_finished, this, [this](int code) {
        // Set before ptz_request_finished, which may end the controller.
        page_ready = true;
        // The page hears of failing requests once, not once per joystick move.
        if (code < 0 && !page_failed)
            send_joystick_status(QStringLiteral("PTZ command failed"), true);
        // Remembered until a request succeeds: two failures, a success and another failure give
        // two messages.
        page_failed = code < 0;
        ptz_request_finished(code);
    });
    connect(web_control, &PtzCtrlWeb::security_stop, this,
            &ZTJoystick::ztptz_request_security_stop);
}

void ZTJoystick::post_zero()
{
    // Only an accepted post counts as the final move. A refused one must not, or the answer to an
    // earlier request would end the controller too soon.
    if (post_page(0, 0, 0) && quit_pending)
        final_sent = true;
}

void ZTJoystick::release_timers()
{
    // The pointers are set to null because callers test them. The deletion is deferred since this
    // can run inside a timeout of one of these timers.
    for (QTimer **timer : {&update_timer, &events_timer}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
            *timer = nullptr;
        }
    }
}

void ZTJoystick::release_reader()
{
    if (!reader)
        return;
    // This can be reached from a signal emitted inside poll_events. stop() ends that loop, and the
    // deferred deletion keeps the reader alive until it has returned.
    reader->stop();
    disconnect(reader, nullptr, this, nullptr);
    reader->deleteLater();
    reader = nullptr;
}

void ZTJoystick::emit_quit()
{
    // The bound timer and the answer to the final move can both lead here; quit_done goes out
    // once.
    if (quit_emitted)
        return;
    quit_emitted = true;
    release_timers();
    if (quit_bound)
        quit_bound->stop();
    emit quit_done();
}

void ZTJoystick::emit_mesg(const QJsonObject &mesg)
{
    // Messages are dropped while muted, not kept for later.
    if (send_to_page)
        emit send_mesg(mesg);
}
