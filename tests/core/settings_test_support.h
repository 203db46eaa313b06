#pragma once

// What the settings and external-folder suites share: the log lines as Qt hands them over, and
// the INI files as they lie on disk.

#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace settings_test {

// Every message since the last clear(), as the message handler received it.
inline QStringList g_messages;

inline void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}

// debug_log's text as it reaches the handler: in quotes.
inline QString quoted(const QString &line)
{
    return QLatin1Char('"') + line + QLatin1Char('"');
}

inline QByteArray bytes_of(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "section/raw key" -> raw value, as the INI file holds them.
inline QMap<QString, QString> ini(const QString &path)
{
    QMap<QString, QString> entries;
    QString section;
    for (const QString &line : QString::fromUtf8(bytes_of(path)).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
        } else if (line.contains(QLatin1Char('='))) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            entries.insert(section + QLatin1Char('/') + line.left(equals), line.mid(equals + 1));
        }
    }
    return entries;
}

} // namespace settings_test
