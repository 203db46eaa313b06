#pragma once

#include <QString>

// The SHA-256 of a whole file as lower-case hex, read in blocks; empty and *ok false when the
// file cannot be read. OpenSSL's digest: several times faster than Qt's on large files.
QString sha256_file_hex(const QString &path, bool *ok);
