#pragma once

#include <QObject>
#include <QString>

// The export format names a device page may ask for, and the codec and container each stands
// for. Stateless.
class VideoFormat : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Empty for an unknown name (exact, case-sensitive match): the export is refused.
    static QString get_codec(const QString &format);
    // Also the export file's extension; empty for an unknown name.
    static QString get_container(const QString &format);
};

// A fresh six-character tag of letters and digits for an export file's name.
QString generate_export_hash();
