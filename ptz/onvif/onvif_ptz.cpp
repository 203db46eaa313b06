#include "ptz/onvif/onvif_ptz.h"

#include <cmath>

void Onvif_ptz::set_range(const QString &text, float range[2])
{
    const QStringList parts = text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return;
    for (int i = 0; i < 2; ++i) {
        bool ok = false;
        const float value = parts.at(i).trimmed().toFloat(&ok);
        // A range the driver multiplies by must stay finite.
        range[i] = ok && std::isfinite(value) ? value : 0.0f;
    }
}
