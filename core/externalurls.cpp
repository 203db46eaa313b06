/*
 * Reads the scrambled lines at construction and unscrambles each into a second list, so entry n of
 * one matches entry n of the other.
 */
#include "core/externalurls.h"

#include "core/buildsettings.h"
#include "core/debug_log.h"
#include "core/externallines.h"
#include "core/masking.h"
#include "core/stringscrambler.h"

ExternalUrls::ExternalUrls()
{
    m_raw_lines = get_list_from_file();
    if (!m_raw_lines)
        return;
    const StringScrambler scrambler(buildsettings::scrambler_key_external());
    QStringList urls;
    for (const QString &line : *m_raw_lines)
        urls.append(scrambler.decrypt_to_string(line));
    for (const QString &url : urls)
        debug_log(QStringLiteral("ExternalUrls:: decrypted :: ") + mask_secrets(url));
    // Set even when the file was empty: an empty list means the file was opened, nullopt that it
    // was not.
    m_urls = urls;
}

std::optional<QStringList> ExternalUrls::get_list_from_file()
{
    return read_external_lines(QStringLiteral("external/ext.conf"), [](const QString &line) {
        debug_log(QStringLiteral("ExternalUrls:: get_list_from_file :: ") + line);
    });
}
