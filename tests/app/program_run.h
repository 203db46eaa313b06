#pragma once

// Starting the built program on the test display and reading what it left behind.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace program_run {

inline QByteArray log_of(const QString &home)
{
    QFile file(home + QStringLiteral("/.Kestrova/ztlogfile.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray last_line(const QByteArray &log)
{
    return log.trimmed().split('\n').constLast();
}

// The program on the test display with `device` asked for; true once it has taken the
// termination signals.
inline bool start_on_display(QProcess &program, const QString &work, const QString &home,
                             const QUrl &device)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(work);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(
        qEnvironmentVariable("KESTROVA_PROGRAM"),
        {QStringLiteral("--disable_autoupdate"), QStringLiteral("--url=") + device.toString()});
    if (!program.waitForStarted(10000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000 && program.state() == QProcess::Running) {
        if (log_of(home).contains("[INFO] MAIN :: termination signals :: handled"))
            return true;
        program.waitForFinished(50);
    }
    return false;
}

// True when a window whose title matches `pattern` (a regular expression) is shown on the
// test display.
inline bool window_shown(const QString &pattern)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--name"), pattern});
    if (!search.waitForFinished(10000))
        return false;
    return search.exitStatus() == QProcess::NormalExit && search.exitCode() == 0 &&
           !search.readAllStandardOutput().trimmed().isEmpty();
}

// Waits, bounded, while the program runs, until `done` holds.
template <typename Done> bool wait_while_running(QProcess &program, Done done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Asked once per round: a window search can fail when another test's window goes meanwhile.
    bool ok = false;
    while (!(ok = done()) && timer.elapsed() < timeoutMs && program.state() == QProcess::Running)
        program.waitForFinished(100);
    return ok;
}

} // namespace program_run
