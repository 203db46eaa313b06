/*
 * Builds the URLs that carry a device session into a fresh tab, and decides when two URLs name the
 * same device. A source URL is reduced to its path and query, encoded as Base64 and appended with
 * the session id to a base, which must not end in a slash because the redirect path starts with
 * one.
 */
#include "shell/sessionredirect.h"

QString session_redirect_target(const QUrl &source)
{
    // A fragment is dropped: "/a%20b?x=1#top" gives "/a b?x=1".
    QString target = source.path(QUrl::FullyDecoded);
    const QString query = source.query();
    if (!query.isEmpty())
        target += QLatin1Char('?') + query;
    return target;
}

QString session_redirect_text(const QString &base, const QString &session_id, const QString &target)
{
    return base + QStringLiteral("/bin/ztredirect.php?PHPSESSID=") + session_id +
           QStringLiteral("&REDIRECTION=") + QString::fromLatin1(target.toUtf8().toBase64());
}

QUrl session_redirect_url(const QString &base, const QString &session_id, const QUrl &source)
{
    return QUrl(session_redirect_text(base, session_id, session_redirect_target(source)),
                QUrl::TolerantMode);
}

QString session_base(const QString &proto, const QString &address, const QString &port)
{
    return proto + QStringLiteral("://") + address + QLatin1Char(':') + port;
}

QString url_base(const QUrl &url)
{
    return url.scheme() + QStringLiteral("://") + url.authority();
}

QString navigation_base(const QUrl &url)
{
    QString base = url_base(url);
    if (url.port() != -1 && !url.authority().contains(QLatin1Char(':')))
        base += QLatin1Char(':') + QString::number(url.port());
    return base;
}

bool same_origin(const QUrl &a, const QUrl &b)
{
    // Gives -1 for anything but a valid http or https URL with a host; the test below rejects that
    // value, so two unusable URLs never match.
    const auto web_port = [](const QUrl &url) {
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty())
            return -1;
        if (scheme == QLatin1String("https"))
            return url.port(443);
        if (scheme == QLatin1String("http"))
            return url.port(80);
        return -1;
    };
    const int port = web_port(a);
    return port != -1 && port == web_port(b) &&
           a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host(QUrl::FullyDecoded).compare(b.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0;
}

QRect cloned_window_geometry(const QRect &source, bool source_maximized)
{
    if (source.isNull() || !source.isValid())
        return {};
    if (!source_maximized)
        return source;
    // A maximized window of 1366 by 768 gives 1229 by 691.
    return QRect(source.x(), source.y(), int(source.width() * 0.9), int(source.height() * 0.9));
}
