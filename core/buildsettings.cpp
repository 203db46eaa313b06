/*
 * Turns the macros defined by the build into typed values, so callers never touch the macros
 * themselves. Only the camera alphabet can change at run time, through an override kept under a
 * mutex.
 */
#include "core/buildsettings.h"

#include <QMutex>
#include <QMutexLocker>

#include <optional>

namespace buildsettings {

QByteArray access_key_secret()
{
    return QByteArrayLiteral(KESTROVA_ACCESS_KEY_SECRET);
}

QByteArray device_api_key()
{
    return QByteArrayLiteral(KESTROVA_DEVICE_API_KEY);
}

QString app_store_host()
{
    return QStringLiteral(KESTROVA_APP_STORE_HOST);
}

QString viewer_app_id()
{
    return QStringLiteral(KESTROVA_VIEWER_APP_ID);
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
    // Base 0 reads the prefix: "0x1F" gives 31 and "31" gives 31 as well.
    return QByteArrayLiteral(KESTROVA_SCRAMBLER_KEY_SETTINGS).toULongLong(nullptr, 0);
}

QByteArray builtin_ca_pem()
{
    static const char bytes[] = {
#include KESTROVA_BUILTIN_CA_INCLUDE
    };
    // fromRawData() does not copy; this is sound because the array is static, and its size is
    // exact with no terminating zero added.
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

namespace {

// A function-local static is built on first use, so callers do not depend on initialization order
// across files.
QMutex &alphabet_mutex()
{
    static QMutex mutex;
    return mutex;
}

// Guarded by alphabet_mutex(); unset: the build's value.
std::optional<QString> &alphabet_override()
{
    static std::optional<QString> value;
    return value;
}

} // namespace

QString legacy_camera_alphabet()
{
    // Held until the returned copy is made, so a concurrent replacement cannot change the text
    // midway.
    QMutexLocker locker(&alphabet_mutex());
    if (alphabet_override())
        return *alphabet_override();
    return QStringLiteral(KESTROVA_LEGACY_CAMERA_ALPHABET);
}

void set_legacy_camera_alphabet_for_tests(const QString &alphabet)
{
    QMutexLocker locker(&alphabet_mutex());
    // An empty alphabet also counts as set and hides the build's value.
    alphabet_override() = alphabet;
}

} // namespace buildsettings
