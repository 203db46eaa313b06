#include "core/masking.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

const QString kMask = QStringLiteral("***");

// A Base64 redirect payload is itself a URL; deeper nesting than this is not produced by us.
constexpr int kMaxRedirectDepth = 3;

QString mask_text(const QString &text, int depth);

// Backslashes right before position i.
qsizetype backslashes_before(const QString &text, qsizetype i)
{
    qsizetype count = 0;
    while (i - count - 1 >= 0 && text.at(i - count - 1) == QLatin1Char('\\'))
        ++count;
    return count;
}

// A quote that delimits a string of the JSON written at escape level `level` (level 1: JSON
// carried inside a JSON string, its quotes written \").
bool is_level_quote(const QString &text, qsizetype i, qsizetype level)
{
    if (text.at(i) != QLatin1Char('"'))
        return false;
    const qsizetype run = backslashes_before(text, i);
    return level == 0 ? run % 2 == 0 : run == level;
}

// End (exclusive) of the JSON value starting at `from` (after its level's backslashes, if it is
// a string): a string, an object or array (brackets matched, strings skipped), or a bare word.
qsizetype json_value_end(const QString &text, qsizetype from, qsizetype level)
{
    const qsizetype size = text.size();
    if (from >= size)
        return from;
    const QChar first = text.at(from);
    if (level > 0 && first == QLatin1Char('\\')) {
        const qsizetype quote = from + level;
        if (quote >= size || text.at(quote) != QLatin1Char('"') ||
            backslashes_before(text, quote) != level)
            return from;
        for (qsizetype i = quote + 1; i < size; ++i) {
            if (is_level_quote(text, i, level))
                return i + 1;
        }
        return size;
    }
    if (first == QLatin1Char('"')) {
        for (qsizetype i = from + 1; i < size; ++i) {
            if (is_level_quote(text, i, level))
                return i + 1;
        }
        return size;
    }
    if (first == QLatin1Char('{') || first == QLatin1Char('[')) {
        int depth = 0;
        bool in_string = false;
        for (qsizetype i = from; i < size; ++i) {
            const QChar c = text.at(i);
            if (is_level_quote(text, i, level)) {
                in_string = !in_string;
            } else if (in_string) {
                continue;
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
    while (i < size && !text.at(i).isSpace() && text.at(i) != QLatin1Char(',') &&
           text.at(i) != QLatin1Char('}') && text.at(i) != QLatin1Char(']') &&
           !(level > 0 && text.at(i) == QLatin1Char('\\')))
        ++i;
    return i;
}

// "name": value in JSON, at any depth, also in JSON carried inside JSON strings (\"name\":);
// a secret's whole value is masked (a string keeps its quotes so the text stays readable).
QString mask_json(const QString &text)
{
    static const QRegularExpression key(QStringLiteral("(\\\\*)\"([^\"\\\\]+)\\1\"\\s*:\\s*"));
    QString out;
    qsizetype copied = 0;
    qsizetype offset = 0;
    while (true) {
        const QRegularExpressionMatch match = key.match(text, offset);
        if (!match.hasMatch())
            break;
        offset = match.capturedEnd(0);
        if (!is_secret_name(match.captured(2)))
            continue;
        const qsizetype level = match.capturedLength(1);
        const qsizetype start = offset;
        const qsizetype end = json_value_end(text, start, level);
        if (end == start)
            continue;
        const QString quote = match.captured(1) + QLatin1Char('"');
        const bool quoted = text.at(start) == QLatin1Char('"') ||
                            (level > 0 && text.at(start) == QLatin1Char('\\'));
        out += QStringView(text).mid(copied, start - copied);
        out += quoted ? quote + kMask + quote : kMask;
        copied = end;
        offset = end;
    }
    out += QStringView(text).mid(copied);
    return out;
}

// The redirect page's Base64 target, masked and encoded again; empty when it is not Base64 text.
QString masked_redirect_payload(const QString &value, int depth)
{
    QByteArray bytes = value.toLatin1();
    if (bytes.contains('%'))
        bytes = QByteArray::fromPercentEncoding(bytes);
    const auto decoded =
        QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const QString target = QString::fromUtf8(*decoded);
    const QString masked = mask_text(target, depth + 1);
    if (masked == target)
        return {};
    return QString::fromLatin1(masked.toUtf8().toBase64());
}

// name=value in URLs, form bodies and cookies; the name must stand alone. A value is searched
// again for items (a path segment such as "a=b" may come before the query).
QString mask_query(const QString &text, int depth)
{
    static const QRegularExpression item(
        QStringLiteral("(?<![A-Za-z0-9_\\-])([A-Za-z0-9_\\-]+)=([^&#\\s\"';,]*)"));
    QString out;
    qsizetype copied = 0;
    qsizetype offset = 0;
    while (true) {
        const QRegularExpressionMatch match = item.match(text, offset);
        if (!match.hasMatch())
            break;
        const QString name = match.captured(1);
        if (is_secret_name(name)) {
            out += QStringView(text).mid(copied, match.capturedStart(2) - copied);
            out += kMask;
            copied = match.capturedEnd(2);
            offset = copied;
            continue;
        }
        if (depth < kMaxRedirectDepth &&
            name.compare(QLatin1String("REDIRECTION"), Qt::CaseInsensitive) == 0) {
            const QString payload = masked_redirect_payload(match.captured(2), depth);
            if (!payload.isEmpty()) {
                out += QStringView(text).mid(copied, match.capturedStart(2) - copied);
                out += payload;
                copied = match.capturedEnd(2);
                offset = copied;
                continue;
            }
        }
        offset = match.capturedStart(2);
    }
    out += QStringView(text).mid(copied);
    return out;
}

// scheme://user:password@host, also with JSON's escaped slashes (http:\/\/); the password runs
// to the last "@" before the path.
QString mask_user_info(const QString &text)
{
    static const QRegularExpression userinfo(QStringLiteral(
        "[A-Za-z][A-Za-z0-9+.\\-]*:(?:\\\\?/){2}[^/?#@\\s:\"'\\\\]*:([^/?#\\s\"'\\\\]*)@"));
    QString out;
    qsizetype copied = 0;
    auto it = userinfo.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedLength(1) == 0)
            continue;
        out += QStringView(text).mid(copied, match.capturedStart(1) - copied);
        out += kMask;
        copied = match.capturedEnd(1);
    }
    out += QStringView(text).mid(copied);
    return out;
}

// The regular expression engine refuses text with an unpaired surrogate (a JSON "\ud800"
// escape makes one); such a code unit becomes U+FFFD so the rest is still masked.
QString well_formed(const QString &text)
{
    QString out = text;
    const qsizetype size = out.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < size && out.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            out[i] = QChar::ReplacementCharacter;
        }
    }
    return out;
}

QString mask_text(const QString &text, int depth)
{
    return mask_user_info(mask_query(mask_json(text), depth));
}

} // namespace

bool is_secret_name(const QString &name)
{
    static const QStringList names = {QStringLiteral("key"),
                                      QStringLiteral("ztaccount64"),
                                      QStringLiteral("PHPSESSID"),
                                      QStringLiteral("sessionid"),
                                      QStringLiteral("session_id"),
                                      QStringLiteral("session_auto_key"),
                                      QStringLiteral("token"),
                                      QStringLiteral("x-auth-token"),
                                      QStringLiteral("user_pass64"),
                                      QStringLiteral("pass"),
                                      QStringLiteral("pwd"),
                                      QStringLiteral("passwd")};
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
    return mask_text(well_formed(text), 0);
}

QString mask_url(const QUrl &url)
{
    return mask_secrets(url.toString(QUrl::RemovePassword));
}
