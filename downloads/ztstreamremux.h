#pragma once

#include <QObject>
#include <QString>

// Copies the packets of an existing stream into a new container without decoding, giving them
// evenly spaced time stamps at the given rate. Stateless; used by one thread at a time.
class ZTStreamRemux : public QObject
{
    Q_OBJECT

public:
    ZTStreamRemux();
    ~ZTStreamRemux() override;

    // The name remux writes for final_path: its blanks become "_".
    static QString final_name(const QString &final_path);

    // 0 on success (the intermediate became the final file, which it replaces, and the input is
    // gone); -15 to -21 or 1 on failure, the input kept.
    int remux(QString input, const QString &intermediate, const QString &final_path, double fps);
};
