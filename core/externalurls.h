#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Extra URLs of "external/ext.conf", one scrambled URL per line.
class ExternalUrls
{
public:
    ExternalUrls();

    // The file's lines, or none when it cannot be opened.
    std::optional<QStringList> get_list_from_file();

    // One entry per line, empty for a line that does not unscramble; none without the file.
    const std::optional<QStringList> &urls() const { return m_urls; }
    const std::optional<QStringList> &raw_lines() const { return m_raw_lines; }

private:
    std::optional<QStringList> m_raw_lines;
    std::optional<QStringList> m_urls;
};
