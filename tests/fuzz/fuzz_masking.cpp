// Plants a secret in one of the forms the log carries, between arbitrary text, and aborts when
// any part of it survives masking. The text around it is raw UTF-16, unpaired surrogates
// included.
#include "core/masking.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QString kSecret = QStringLiteral("SECRETX");

QString utf16_of(const uint8_t *data, size_t size)
{
    QString text;
    text.reserve(qsizetype(size / 2));
    for (size_t i = 0; i + 1 < size; i += 2)
        text.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));
    return text;
}

// The Base64 target of a redirect URL: decodes back to the secret.
QString redirect_payload()
{
    const QByteArray target = QByteArray("/index.php?key=") + kSecret.toLatin1() + "&page=2";
    return QString::fromLatin1(target.toBase64());
}

// Each form is one the masking must hide whatever stands around it.
QString planted(unsigned form)
{
    switch (form % 9) {
    case 0:
        return QStringLiteral("rtsp://10.0.0.2/a=b?key=") + kSecret + QStringLiteral("&x=1");
    case 1:
        return QStringLiteral("PHPSESSID=") + kSecret + QStringLiteral(";");
    case 2:
        return QStringLiteral("{\"password\":\"") + kSecret + QStringLiteral("\"}");
    case 3:
        return QStringLiteral("{\"token\": ") + kSecret + QStringLiteral(" }");
    case 4:
        return QStringLiteral("http://user:") + kSecret + QStringLiteral("@host/");
    case 5:
        return QStringLiteral("{\"url\":\"http://u:") + kSecret + QStringLiteral("@h/\"}");
    case 6:
        return QStringLiteral("https://cam/bin/ztredirect.php?PHPSESSID=S1&REDIRECTION=") +
               redirect_payload();
    case 7:
        return QStringLiteral("{\"ztshapes\":\"{\\\"password\\\":\\\"") + kSecret +
               QStringLiteral("\\\"}\"}");
    default:
        return QStringLiteral("pwd=") + kSecret;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned form = data[0];
    const size_t split = 1 + (size > 2 ? data[1] % (size - 1) : 0);
    const QString prefix = utf16_of(data + 2, split > 2 ? split - 2 : 0);
    const QString suffix = utf16_of(data + split, size - split);

    // Raw input: must neither crash nor hang.
    (void)mask_secrets(prefix + suffix);

    const QString form_text = planted(form);
    const QString text = prefix + QLatin1Char(' ') + form_text + QLatin1Char(' ') + suffix;
    const QString masked = mask_secrets(text);
    const bool leaked = masked.contains(kSecret) || masked.contains(redirect_payload());
    if (leaked) {
        std::fprintf(stderr, "secret survived:\n%s\n", masked.toUtf8().constData());
        std::abort();
    }
    return 0;
}
