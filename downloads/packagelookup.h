#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// One package of the application store as the lookups describe it.
struct PackageAsset
{
    QString name; // file name
    QUrl url;
    QString arch;
    QString sha256;
};

// The lookup of the maker's viewer packages (device endpoint and application store). The
// updater implements it; the program installs a factory at start-up so that the download
// subsystem and the page bridge need not link the updater. An object lives in the thread that
// made it and is used only there; every call blocks until the store answers.
class PackageLookup
{
public:
    virtual ~PackageLookup() = default;

    // The newest compatible package of the device's application endpoint.
    virtual std::optional<QUrl> ztappsDownloadUrl(const QString &url, PackageAsset *asset) = 0;
    // The newest package of the store's version-folder listing.
    virtual std::optional<QUrl> latestDownloadUrl(QString *sha256, QString *channel,
                                                  PackageAsset *asset) = 0;
    // Every package URL of the endpoint, with the assets in the same order.
    virtual std::optional<QList<QUrl>>
    listZtappsAssets(const QString &url, QList<PackageAsset> *assets, bool platform_only) = 0;
};

using PackageLookupFactory = std::function<std::unique_ptr<PackageLookup>(
    const QString &version_text, const QString &app_id)>;

// Installed once at start-up (tests install their own); safe to read from any thread.
void install_package_lookup(PackageLookupFactory factory);
// A new lookup for the calling thread; null while no factory is installed.
std::unique_ptr<PackageLookup> make_package_lookup(const QString &version_text,
                                                   const QString &app_id);
