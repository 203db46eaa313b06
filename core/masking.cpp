#include "core/masking.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QString kMask = QStringLiteral("***");

// End (exclusive) of the JSON value starting at `from`: a string, an object or array (brackets
// matched, strings skipped), or a bare word.
qsizetype json_value_end(const QString &text, qsizetype from)
{
    const qsizetype size = text.size();
    if (from >= size)
        return from;
    const QChar first = text.at(from);
    if (first == QLatin1Char('"')) {
        for (qsizetype i = from + 1; i < size; ++i) {
            if (text.at(i) == QLatin1Char('\\'))
                ++i;
            else if (text.at(i) == QLatin1Char('"'))
                return i + 1;
        }
        return size;
    }
    if (first == QLatin1Char('{') || first == QLatin1Char('[')) {
        int depth = 0;
        bool in_string = false;
        for (qsizetype i = from; i < size; ++i) {
            const QChar c = text.at(i);
            if (in_string) {
                if (c == QLatin1Char('\\'))
                    ++i;
                else if (c == QLatin1Char('"'))
                    in_string = false;
            } else if (c == QLatin1Char('"')) {
                in_string = true;
            } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
                ++depth;
            } else if (c == QLatin1Char('}') || c == QLatin1Char(']')) {
                if (--depth == 0)
                    return i + 1;
            }
        }
        return size;
    }
    qsizetype i = from;
    while (i < size && !text.at(i).isSpace() && text.at(i) != QLatin1Char(',')
           && text.at(i) != QLatin1Char('}') && text.at(i) != QLatin1Char(']'))
        ++i;
    return i;
}

// "name": value in JSON, at any depth; a secret's whole value is masked (a string keeps its
// quotes so the text stays readable as JSON).
QString mask_json(const QString &text)
{
    static const QRegularExpression key(QStringLiteral("\"([^\"\\\\]+)\"\\s*:\\s*"));
    QString out;
    qsizetype copied = 0;
    qsizetype offset = 0;
    while (true) {
        const QRegularExpressionMatch match = key.match(text, offset);
        if (!match.hasMatch())
            break;
        offset = match.capturedEnd(0);
        if (!is_secret_name(match.captured(1)))
            continue;
        const qsizetype start = offset;
        const qsizetype end = json_value_end(text, start);
        if (end == start)
            continue;
        const bool quoted = text.at(start) == QLatin1Char('"') && end - start >= 2;
        out += QStringView(text).mid(copied, start - copied);
        out += quoted ? QLatin1Char('"') + kMask + QLatin1Char('"') : kMask;
        copied = end;
        offset = end;
    }
    out += QStringView(text).mid(copied);
    return out;
}

// name=value in URLs, form bodies and cookies; the name must stand alone.
QString mask_query(const QString &text)
{
    static const QRegularExpression item(
        QStringLiteral("(?<![A-Za-z0-9_\\-])([A-Za-z0-9_\\-]+)=([^&#\\s\"';,]*)"));
    QString out;
    qsizetype copied = 0;
    auto it = item.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (!is_secret_name(match.captured(1)))
            continue;
        out += QStringView(text).mid(copied, match.capturedStart(2) - copied);
        out += kMask;
        copied = match.capturedEnd(2);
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
    return mask_query(mask_json(text));
}
