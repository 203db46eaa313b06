#include "core/externalpincode.h"

#include "core/buildsettings.h"
#include "core/debug_log.h"
#include "core/stringscrambler.h"

#include <QFile>
#include <QTextStream>

ExternalPincode::ExternalPincode()
{
    m_lines = get_list_from_file();
    if (!m_lines || m_lines->isEmpty())
        return;
    const QString &first = m_lines->first();
    if (!first.isEmpty())
        m_pincode =
            StringScrambler(buildsettings::scrambler_key_external()).decrypt_to_string(first);
}

std::optional<QStringList> ExternalPincode::get_list_from_file()
{
    QFile file(QStringLiteral("external/pin.conf"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringList lines;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        // The PIN itself never reaches the log.
        debug_log("ExternalPincode:: get_list_from_file :: ");
        lines.append(line);
    }
    return lines;
}
