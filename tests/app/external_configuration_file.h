#pragma once

#include "core/buildsettings.h"
#include "tests/support/openssl_tool.h"

#include <QByteArray>
#include <QString>

// The external configuration as a device-side tool makes it: openssl with the shipped pair.
inline bool write_configuration(const QString &path, const QByteArray &json)
{
    return kestrova_test::openssl_encrypt_to_file(
        json, path, buildsettings::encrypt_key_text().left(32).toHex(),
        buildsettings::encrypt_iv_text().left(16).toHex());
}
