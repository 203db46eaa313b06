#pragma once

// A fresh settings store (the standalone INI in a temporary working folder) and favourites
// written through the store, for the page suites.

#include "core/settings.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace page_test {

struct Store
{
    std::unique_ptr<QTemporaryDir> work = std::make_unique<QTemporaryDir>();

    Store()
    {
        QDir(work->path()).mkdir(QStringLiteral("external"));
        QDir::setCurrent(work->path());
    }
    QString ini_path() const { return work->path() + QStringLiteral("/external/config.conf"); }

    // Adds a favourite to the default list (or the named one) and returns its key.
    static QString add(const QString &name, const QString &url, const QString &list = QString(),
                       const QString &address = QStringLiteral("127.0.0.1"),
                       const QString &login = QStringLiteral("admin"))
    {
        Settings settings;
        const QStringList before = settings.get_favoris_ids();
        settings.add_favoris(name, address, login, url, QStringLiteral("pw"));
        QString key;
        for (const QString &id : settings.get_favoris_ids()) {
            if (!before.contains(id))
                key = id;
        }
        if (!list.isEmpty()) {
            if (settings.get_favoris_group_number(list).isEmpty())
                settings.add_favoris_group(list);
            settings.add_favoris_to_group(key, list, -1);
            // The store re-keys a favourite that changes list.
            for (const QString &id : settings.get_favoris_list_for_group(list)) {
                if (settings.get_favoris(id).name == name)
                    key = id;
            }
        }
        return key;
    }

    static void set_raw(const QString &key, const QVariant &value)
    {
        std::unique_ptr<QSettings> store = Settings::open_store();
        store->setValue(key, value);
    }
};

// A whole drag onto a point of a widget, as the views, titles and scroll area receive it; true
// when the drop was accepted.
inline bool drop_on(QWidget *target, const QPoint &point)
{
    QMimeData data;
    data.setData(QStringLiteral("application/x-qabstractitemmodeldatalist"), QByteArray());
    QDragEnterEvent enter(point, Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(point, Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(point), Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

} // namespace page_test
