/*
 * Runs a private X server and a window manager as two child processes, held in file-level pointers
 * that the start and the stop share. start_x_display() has start_processes() launch Xvfb, read the
 * display number it picked, export DISPLAY, launch openbox and wait until it manages the screen. A
 * failure on the way goes through stop_x_display(), which accepts a half-started pair. The order
 * is fixed: openbox, the xprop probe and xdotool find the server through the DISPLAY they inherit.
 */
#include "tests/support/x_display.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

namespace kestrova_test {

namespace {

constexpr int kStartTimeoutMs = 5000;
constexpr int kStopTimeoutMs = 3000;
constexpr int kPollMs = 50;

QProcess *g_xvfb = nullptr;
QProcess *g_wm = nullptr;

// True once a window manager has announced itself on the root window. Without xprop the
// check is skipped: the manager is then only known to have started.
bool window_manager_ready()
{
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    if (xprop.isEmpty())
        return true;
    QProcess probe;
    probe.start(xprop, {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    if (!probe.waitForFinished(kStartTimeoutMs))
        return false;
    return probe.exitCode() == 0 && probe.readAllStandardOutput().contains("window id");
}

bool start_processes(const QString &screen)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (xvfb.isEmpty() || openbox.isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return false;
    g_xvfb = new QProcess;
    // With -displayfd 1 the server picks a free display and writes its number to standard output,
    // which the loop below collects.
    g_xvfb->start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"),
                         QStringLiteral("-screen"), QStringLiteral("0"), screen,
                         QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!g_xvfb->waitForStarted(kStartTimeoutMs))
        return false;
    // The server writes its display number once it accepts connections.
    QByteArray number;
    const QDeadlineTimer numberDeadline(kStartTimeoutMs);
    while (!number.contains('\n') && !numberDeadline.hasExpired()) {
        g_xvfb->waitForReadyRead(100);
        number += g_xvfb->readAllStandardOutput();
    }
    number = number.trimmed();
    if (number.isEmpty())
        return false;
    // Output "99\n" is trimmed to "99" and becomes ":99".
    qputenv("DISPLAY", ":" + number);
    g_wm = new QProcess;
    g_wm->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    g_wm->start(openbox, {QStringLiteral("--sm-disable")});
    if (!g_wm->waitForStarted(kStartTimeoutMs))
        return false;
    // A window shown before the manager runs is placed by nobody and later reparented.
    const QDeadlineTimer wmDeadline(kStartTimeoutMs);
    while (!window_manager_ready()) {
        // A manager that has exited ends the wait at once instead of using up the deadline.
        if (wmDeadline.hasExpired() || g_wm->state() != QProcess::Running)
            return false;
        QThread::msleep(kPollMs);
    }
    return true;
}

} // namespace

bool start_x_display(const QString &screen)
{
    if (start_processes(screen))
        return true;
    stop_x_display();
    qunsetenv("DISPLAY");
    return false;
}

void stop_x_display()
{
    // The manager goes first, while its server still runs; a null entry was not started or is
    // already stopped.
    for (QProcess **process : {&g_wm, &g_xvfb}) {
        if (!*process)
            continue;
        (*process)->terminate();
        // After kill() the second wait collects the process before its object is deleted.
        if (!(*process)->waitForFinished(kStopTimeoutMs))
            (*process)->kill();
        (*process)->waitForFinished(kStopTimeoutMs);
        delete *process;
        *process = nullptr;
    }
}

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace kestrova_test
