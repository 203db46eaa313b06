#pragma once

#include <QString>

// The one path form of the day index: cleaned, '/' only. A leading "//" (a network share
// written on another system) is kept.
QString normalize_path(const QString &path);

// True when path equals base or lies under it by whole components.
bool is_path_under(const QString &path, const QString &base, Qt::CaseSensitivity cs);
