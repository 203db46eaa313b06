/*
 * Reads a text file line by line, passing each line to the caller's logger before storing it; an
 * empty file gives an empty list, not nullopt.
 */
#include "core/externallines.h"

#include <QFile>
#include <QTextStream>

std::optional<QStringList> read_external_lines(const QString &path,
                                               const std::function<void(const QString &)> &log_line)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringList lines;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        log_line(line);
        lines.append(line);
    }
    return lines;
}
