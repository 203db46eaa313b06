/*
 * Brings paths to one cleaned form and tests containment on that form.
 */
#include "recordings/index/indexpaths.h"

#include <QDir>

QString normalize_path(const QString &path)
{
    QString text = path;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (text.startsWith(QLatin1String("//")) && !text.startsWith(QLatin1String("///"))) {
        const QString rest = QDir::cleanPath(text.mid(1));
        return QLatin1Char('/') + rest;
    }
    return QDir::cleanPath(text);
}

bool is_path_under(const QString &path, const QString &base, Qt::CaseSensitivity cs)
{
    const QString p = normalize_path(path);
    const QString b = normalize_path(base);
    if (b.isEmpty())
        return false;
    if (p.compare(b, cs) == 0)
        return true;
    if (b == QLatin1String("/"))
        return p.startsWith(QLatin1Char('/'));
    // The separator test keeps siblings apart: "/rec/20" is no base of "/rec/2024", because the
    // character after the shared part is '2'.
    return p.size() > b.size() && p.at(b.size()) == QLatin1Char('/') && p.startsWith(b, cs);
}
