#pragma once

// Captures what debug_log writes, for the core's JSON and hash log suites.

#include "core/http_singleton.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace json_test {

inline QMutex &log_mutex()
{
    static QMutex mutex;
    return mutex;
}

inline QStringList &captured_lines()
{
    static QStringList lines;
    return lines;
}

// debug_log hands its text to Qt's debug stream in quoted form; undo the quoting.
inline QString unquoted(const QString &message)
{
    if (message.size() < 2 || !message.startsWith(QLatin1Char('"')) ||
        !message.endsWith(QLatin1Char('"')))
        return message;
    QString out;
    const QString inner = message.mid(1, message.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner.at(i) == QLatin1Char('\\') && i + 1 < inner.size()) {
            const QChar next = inner.at(++i);
            if (next == QLatin1Char('u') && i + 4 < inner.size()) {
                out += QChar(char16_t(inner.mid(i + 1, 4).toUShort(nullptr, 16)));
                i += 4;
            } else if (next == QLatin1Char('n')) {
                out += QLatin1Char('\n');
            } else if (next == QLatin1Char('t')) {
                out += QLatin1Char('\t');
            } else {
                out += next;
            }
        } else {
            out += inner.at(i);
        }
    }
    return out;
}

inline void capture_handler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg)
        return;
    QMutexLocker lock(&log_mutex());
    captured_lines().append(unquoted(message));
}

// Turns logging on and sends every debug line to the capture list.
inline void start_capture()
{
    Http_singleton::instance()->set_log_level(1);
    qInstallMessageHandler(capture_handler);
}

// The lines logged since the last call.
inline QStringList take_lines()
{
    QMutexLocker lock(&log_mutex());
    QStringList lines;
    lines.swap(captured_lines());
    return lines;
}

inline QStringList lines_starting(const QStringList &lines, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            found.append(line);
    }
    return found;
}

} // namespace json_test
