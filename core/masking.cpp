#include "core/masking.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QString kMask = QStringLiteral("***");

// Replaces the value group (2) of every match whose name group (1) is a secret.
QString mask_matches(const QString &text, const QRegularExpression &pattern, bool quoted_value)
{
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (!is_secret_name(match.captured(1)))
            continue;
        qsizetype start = match.capturedStart(2);
        qsizetype end = match.capturedEnd(2);
        if (quoted_value && match.captured(2).startsWith(QLatin1Char('"'))) {
            ++start; // keep the quotes, so the JSON stays JSON
            --end;
        }
        out += QStringView(text).mid(copied, start - copied);
        out += kMask;
        copied = end;
    }
    out += QStringView(text).mid(copied);
    return out;
}

} // namespace

bool is_secret_name(const QString &name)
{
    static const QStringList names = {
        QStringLiteral("key"),        QStringLiteral("ztaccount64"),
        QStringLiteral("PHPSESSID"),  QStringLiteral("sessionid"),
        QStringLiteral("session_auto_key"), QStringLiteral("token"),
        QStringLiteral("x-auth-token"), QStringLiteral("user_pass64")};
    if (name.contains(QLatin1String("password"), Qt::CaseInsensitive))
        return true;
    for (const QString &secret : names) {
        if (name.compare(secret, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString mask_secrets(const QString &text)
{
    if (text.isEmpty())
        return text;
    // name=value in URLs, form bodies and cookies; the name must stand alone.
    static const QRegularExpression query(
        QStringLiteral("(?<![A-Za-z0-9_\\-])([A-Za-z0-9_\\-]+)=([^&#\\s\"';,]*)"));
    // "name": value in JSON, string or bare value.
    static const QRegularExpression json(
        QStringLiteral("\"([^\"\\\\]+)\"\\s*:\\s*(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\]\\s]+)"));
    return mask_matches(mask_matches(text, json, true), query, false);
}
