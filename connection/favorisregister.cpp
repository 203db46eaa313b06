#include "connection/favorisregister.h"

#include "core/settings.h"

#include <QUrl>

bool FavorisRegister::save_manual_favorite(const QString &name, const QString &login,
                                           const QString &url, const QString &params)
{
    const QString address = (url.contains(QLatin1String("https://")) ||
                             url.contains(QLatin1String("http://")))
                                ? url
                                : QStringLiteral("https://") + url;
    // The host text goes into the favourite's settings key, where a "/" would split the
    // record: the typed scheme and path stay in the connection URL only.
    QString host = QUrl(address).authority();
    if (host.isEmpty())
        host = url;
    host.remove(QLatin1Char('/'));
    {
        Settings settings;
        settings.add_favoris(name, host, login, address + params, QString());
    }
    emit reload_favoris();
    return true;
}
