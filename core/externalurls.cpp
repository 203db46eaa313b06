#include "core/externalurls.h"

#include "core/buildsettings.h"
#include "core/debug_log.h"
#include "core/masking.h"
#include "core/stringscrambler.h"

#include <QFile>
#include <QTextStream>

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
    m_urls = urls;
}

std::optional<QStringList> ExternalUrls::get_list_from_file()
{
    QFile file(QStringLiteral("external/ext.conf"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringList lines;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        debug_log(QStringLiteral("ExternalUrls:: get_list_from_file :: ") + line);
        lines.append(line);
    }
    return lines;
}
