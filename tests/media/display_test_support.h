#pragma once

#include "core/http_singleton.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Log lines written through debug_log, captured from the Qt message channel (any thread).
// Set KESTROVA_TEST_VERBOSE to see them on the console as well.
namespace display_log {

inline QMutex g_mutex;
inline QStringList g_lines; // guarded by g_mutex
inline QtMessageHandler g_previous_handler = nullptr;

inline void capture_message(QtMsgType type, const QMessageLogContext &context,
                            const QString &message)
{
    {
        // The debug stream may quote the text; the line itself is what matters.
        QString line = message;
        if (line.size() >= 2 && line.startsWith(QLatin1Char('"')) &&
            line.endsWith(QLatin1Char('"')))
            line = line.mid(1, line.size() - 2);
        QMutexLocker locker(&g_mutex);
        g_lines.append(line);
    }
    if (qEnvironmentVariableIsSet("KESTROVA_TEST_VERBOSE") && g_previous_handler)
        g_previous_handler(type, context, message);
}

// Logs at level 1 and captures from here on.
inline void install()
{
    Http_singleton::instance()->set_log_level(1);
    g_previous_handler = qInstallMessageHandler(capture_message);
}

inline void uninstall()
{
    qInstallMessageHandler(g_previous_handler);
}

inline void clear()
{
    QMutexLocker locker(&g_mutex);
    g_lines.clear();
}

inline QStringList containing(const QString &text)
{
    QMutexLocker locker(&g_mutex);
    return g_lines.filter(text);
}

} // namespace display_log
