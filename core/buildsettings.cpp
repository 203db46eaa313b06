#include "core/buildsettings.h"

namespace buildsettings {

QByteArray access_key_secret()
{
    return QByteArrayLiteral(KESTROVA_ACCESS_KEY_SECRET);
}

QString app_store_host()
{
    return QStringLiteral(KESTROVA_APP_STORE_HOST);
}

QString report_service_host()
{
    return QStringLiteral(KESTROVA_REPORT_SERVICE_HOST);
}

QByteArray ztapps_key_text()
{
    return QByteArrayLiteral(KESTROVA_ZTAPPS_KEY_TEXT);
}

QByteArray encrypt_key_text()
{
    return QByteArrayLiteral(KESTROVA_ENCRYPT_KEY_TEXT);
}

QByteArray encrypt_iv_text()
{
    return QByteArrayLiteral(KESTROVA_ENCRYPT_IV_TEXT);
}

quint64 scrambler_key_external()
{
    // Checked by the build to be a number; base 0 takes the 0x form too.
    return QByteArrayLiteral(KESTROVA_SCRAMBLER_KEY_EXTERNAL).toULongLong(nullptr, 0);
}

quint64 scrambler_key_settings()
{
    return QByteArrayLiteral(KESTROVA_SCRAMBLER_KEY_SETTINGS).toULongLong(nullptr, 0);
}

QByteArray builtin_ca_pem()
{
    static const char bytes[] = {
#include KESTROVA_BUILTIN_CA_INCLUDE
    };
    return QByteArray::fromRawData(bytes, sizeof bytes);
}

QString ca_issuer_word()
{
    return QStringLiteral(KESTROVA_CA_ISSUER_WORD);
}

QString ca_certificate_name_word()
{
    return QStringLiteral(KESTROVA_CA_CERTIFICATE_NAME_WORD);
}

} // namespace buildsettings
