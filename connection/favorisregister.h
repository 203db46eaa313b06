#pragma once

#include <QObject>
#include <QString>

// Stores favourites that come from outside the page's own lists. Here: the favourite typed in
// the manual dialog. GUI thread only.
class FavorisRegister : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Stores name / url as typed / login with the connection URL url (given "https://" when it
    // names no scheme) + params; emits reload_favoris. Returns true.
    bool save_manual_favorite(const QString &name, const QString &login, const QString &url,
                              const QString &params);

signals:
    void reload_favoris();
};
