#pragma once

#include <QString>

// Checks of the names pages and devices give for files on disk and for device URLs. Every name
// that reaches the disk goes through one of these; a refusal is logged by the caller.

// One plain path component: not empty, no "/" or "\\", not "." or "..", no drive ("C:") and no
// control character.
bool is_plain_component(const QString &name);

// True when path, once cleaned, is folder itself or lies below it by whole components.
bool stays_under(const QString &folder, const QString &path);

// folder + "/" + name when name is a plain component and the result stays under folder (an
// empty name gives folder itself when allow_empty); empty otherwise.
QString join_under(const QString &folder, const QString &name, bool allow_empty = false);

// server_url followed by uri when uri is a path ("/...") and the joined URL keeps the server's
// scheme, host and port and carries no user part; empty otherwise. Only http and https.
QString device_file_url(const QString &server_url, const QString &uri);
