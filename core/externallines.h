#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The lines of one file of the "external" folder, none when it cannot be opened. Each line read
// is handed to log_line first, so the caller decides how much of it may reach the log.
std::optional<QStringList>
read_external_lines(const QString &path, const std::function<void(const QString &)> &log_line);
