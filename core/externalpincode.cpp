/*
 * Reads the PIN file at construction and unscrambles its first line; a missing file, an empty file
 * or a blank first line leaves the PIN null.
 */
#include "core/externalpincode.h"

#include "core/buildsettings.h"
#include "core/debug_log.h"
#include "core/externallines.h"
#include "core/stringscrambler.h"

ExternalPincode::ExternalPincode()
{
    m_lines = get_list_from_file();
    if (!m_lines || m_lines->isEmpty())
        return;
    // Further lines stay in m_lines but play no part in the PIN.
    const QString &first = m_lines->first();
    if (!first.isEmpty())
        m_pincode =
            StringScrambler(buildsettings::scrambler_key_external()).decrypt_to_string(first);
}

std::optional<QStringList> ExternalPincode::get_list_from_file()
{
    // The PIN itself never reaches the log.
    return read_external_lines(QStringLiteral("external/pin.conf"), [](const QString &) {
        debug_log("ExternalPincode:: get_list_from_file :: ");
    });
}
