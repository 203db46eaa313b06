/*
 * Decides, from text alone, whether a given name may become a path below a folder and whether a
 * given path may be appended to a server address. join_under checks the bare name first, then
 * joins, cleans and checks the result with stays_under. device_file_url refuses bad characters in
 * the raw text, then compares the parsed result with the server. A refusal is false or an empty
 * string.
 */
#include "downloads/download_names.h"

#include <QDir>
#include <QUrl>

namespace {

// Fills in the default port, so an http URL without a port and one with port 80 compare as equal.
int effective_port(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return url.port(443);
    return url.port(80);
}

} // namespace

bool is_plain_component(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
            c.unicode() == 0x7f)
            return false;
    }
    return true;
}

bool stays_under(const QString &folder, const QString &path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    const QString base = QDir::cleanPath(folder);
    const QString target = QDir::cleanPath(path);
    if (target == base)
        return true;
    // The slash keeps "/data/ab" from passing as below "/data/a". The root folder already ends
    // with one, and a second would match nothing.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return target.startsWith(prefix);
}

QString join_under(const QString &folder, const QString &name, bool allow_empty)
{
    if (folder.isEmpty())
        return {};
    if (name.isEmpty())
        return allow_empty ? QDir::cleanPath(folder) : QString();
    if (!is_plain_component(name))
        return {};
    const QString joined = QDir::cleanPath(folder + QLatin1Char('/') + name);
    return stays_under(folder, joined) && joined != QDir::cleanPath(folder) ? joined : QString();
}

QString device_file_url(const QString &server_url, const QString &uri)
{
    if (!uri.startsWith(QLatin1Char('/')) || uri.startsWith(QLatin1String("//")) ||
        uri.contains(QLatin1Char('\\')))
        return {};
    for (const QChar c : uri)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return {};
    const QUrl server(server_url, QUrl::StrictMode);
    const QString text = server_url + uri;
    const QUrl joined(text, QUrl::TolerantMode);
    if (!server.isValid() || !joined.isValid())
        return {};
    const QString scheme = server.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    // Text appended to the server address could still parse to another host or port, so the parsed
    // parts are compared.
    if (joined.scheme() != scheme || joined.host() != server.host() ||
        effective_port(joined) != effective_port(server) || !joined.userInfo().isEmpty())
        return {};
    return text;
}
