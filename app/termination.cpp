#include "app/termination.h"

#include "app/browserapplication.h"
#include "core/debug_log.h"
#include "platform/crash_capture.h"
#include "platform/termination_signals.h"
#include "shell/mainwindow.h"

#include <QTimer>

namespace {

void close_everything(BrowserApplication *application, int signal_number)
{
    debug_log(QStringLiteral("[INFO] MAIN :: signal %1 :: close all windows").arg(signal_number));
    for (MainWindow *window : application->mainWindows()) {
        if (window && !window->is_closing())
            window->close_without_questions();
    }
    // Closing windows may leave other top-level windows (pop-ups, tiles): quit in any case, once
    // the closes have been handled.
    QTimer::singleShot(0, application, &QCoreApplication::quit);
}

void install(platform::TerminationSignals *handlers)
{
    if (!handlers->install())
        debug_log("[WARN] MAIN :: termination signals :: not installed");
    platform::reclaim_crash_signals();
}

} // namespace

void stop_on_termination_signals(BrowserApplication &application)
{
    auto *handlers = new platform::TerminationSignals(&application);
    BrowserApplication *app = &application;
    QObject::connect(handlers, &platform::TerminationSignals::received, app,
                     [app](int signal_number) { close_everything(app, signal_number); });
    install(handlers);
    // The engine finishes starting in the first turns of the event loop: take the signals back
    // once it runs.
    QTimer::singleShot(0, handlers, [handlers] {
        install(handlers);
        debug_log("[INFO] MAIN :: termination signals :: handled");
    });
}
