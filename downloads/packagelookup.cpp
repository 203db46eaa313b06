/*
 * Keeps one process-wide factory behind a mutex, both created on first use, and makes lookups with
 * it.
 */
#include "downloads/packagelookup.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex &factory_mutex()
{
    static QMutex mutex;
    return mutex;
}

// Guarded by factory_mutex().
PackageLookupFactory &factory()
{
    static PackageLookupFactory installed;
    return installed;
}

} // namespace

void install_package_lookup(PackageLookupFactory make)
{
    QMutexLocker locker(&factory_mutex());
    factory() = std::move(make);
}

std::unique_ptr<PackageLookup> make_package_lookup(const QString &version_text,
                                                   const QString &app_id)
{
    PackageLookupFactory make;
    {
        // Copied under the lock but called after its release, so a slow factory holds up no other
        // thread and may itself install another.
        QMutexLocker locker(&factory_mutex());
        make = factory();
    }
    return make ? make(version_text, app_id) : nullptr;
}
