#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The PIN that guards favourite registration, first line of "external/pin.conf", scrambled.
// A null or empty PIN means there is none.
class ExternalPincode
{
public:
    ExternalPincode();

    // The file's lines, or none when it cannot be opened.
    std::optional<QStringList> get_list_from_file();

    QString get_pincode() const { return m_pincode; }
    const std::optional<QStringList> &lines() const { return m_lines; }

private:
    std::optional<QStringList> m_lines;
    QString m_pincode;
};
