// 200 favourites in 20 favourite groups: the time to list the members of every group, as the
// connection page does when it draws its sections. Nothing is cached, so each listing reads
// the whole set again.
#include "core/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    // The standalone store lies under the working folder.
    QDir::setCurrent(home.path());

    constexpr int kGroups = 20;
    constexpr int kFavourites = 200;
    constexpr int kRounds = 5;

    QStringList groups;
    {
        Settings settings;
        for (int g = 0; g < kGroups; ++g) {
            groups.append(QStringLiteral("Groupe %1").arg(g));
            settings.add_favoris_group(groups.last());
        }
        for (int i = 0; i < kFavourites; ++i) {
            const QString address = QStringLiteral("10.0.%1.%2:443").arg(i / 250).arg(i % 250 + 1);
            settings.set_favoris_with_group(
                address + QStringLiteral("-admin"), QStringLiteral("Caméra %1").arg(i), address,
                QStringLiteral("admin"), QStringLiteral("https://") + address + QStringLiteral("/"),
                groups.at(i % kGroups), QStringLiteral("secret"));
        }
        // First listing numbers the group positions; the timed rounds then read only.
        for (const QString &group : groups)
            settings.get_favoris_list_for_group(group);
    }

    QElapsedTimer timer;
    qint64 members = 0;
    timer.start();
    for (int round = 0; round < kRounds; ++round) {
        Settings settings;
        for (const QString &group : settings.get_favoris_group_names())
            members += settings.get_favoris_list_for_group(group).size();
    }
    const double per_round_ms = double(timer.nsecsElapsed()) / 1e6 / kRounds;

    timer.restart();
    int read = 0;
    {
        Settings settings;
        for (const QString &id : settings.get_favoris_ids())
            read += settings.get_favoris(id).position >= 0 ? 1 : 0;
    }
    const double read_all_ms = double(timer.nsecsElapsed()) / 1e6;

    std::printf("favourites %d, groups %d, members listed per round %lld\n", kFavourites, kGroups,
                static_cast<long long>(members / kRounds));
    std::printf("list every group: %.1f ms per round (%d rounds)\n", per_round_ms, kRounds);
    std::printf("read every favourite with its credentials: %.1f ms (%d records)\n", read_all_ms,
                read);
    return members == qint64(kFavourites) * kRounds ? 0 : 1;
}
