#include "app/termination.h"

#include "app/browserapplication.h"
#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "platform/crash_capture.h"
#include "platform/termination_signals.h"
#include "shell/mainwindow.h"

#include <QTimer>

namespace {

// An answer loop that the rejection ends returns only once this turn is over.
constexpr int kUnwindStepMs = 10;
constexpr int kUnwindSteps = 500;

void close_windows(BrowserApplication *application)
{
    for (MainWindow *window : application->mainWindows()) {
        if (window && !window->is_closing())
            window->close_without_questions();
    }
    // Closing windows may leave other top-level windows (pop-ups, tiles): quit in any case, once
    // the closes have been handled.
    QTimer::singleShot(0, application, &QCoreApplication::quit);
}

// The windows go only once no dialog's loop runs any more: a loop deleting its dialog's owner
// would return into freed memory.
void close_after_dialogs(BrowserApplication *application, int step)
{
    const int rejected = dialog_answers::reject_all();
    if (rejected > 0)
        debug_log(QStringLiteral("[INFO] MAIN :: dialogs closed :: %1").arg(rejected));
    if (dialog_answers::answers_waiting() > 0 && step < kUnwindSteps) {
        QTimer::singleShot(kUnwindStepMs, application,
                           [application, step] { close_after_dialogs(application, step + 1); });
        return;
    }
    if (step >= kUnwindSteps)
        debug_log("[WARN] MAIN :: dialogs closed :: an answer is still awaited");
    close_windows(application);
}

void close_everything(BrowserApplication *application, int signal_number)
{
    debug_log(QStringLiteral("[INFO] MAIN :: signal %1 :: close all windows").arg(signal_number));
    dialog_answers::reject_all();
    // This slot may run inside a dialog's loop: the windows close on a later turn, after the
    // rejected loops have returned.
    QTimer::singleShot(kUnwindStepMs, application,
                       [application] { close_after_dialogs(application, 0); });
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
