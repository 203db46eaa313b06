/*
 * Lists the mount points to offer as drives. Mounted volumes are read through QStorageInfo into
 * plain records, each is classified by its file system type, device and mount point, and the roots
 * of the wanted kinds are collected. Classification and filtering take the records and the sysfs
 * root as arguments, so they can be run on made-up ones.
 */
#include "platform/removable_drives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

namespace platform {

namespace {

bool is_excluded_fs(const QString &fs)
{
    static const QSet<QString> excluded = {
        QStringLiteral("proc"),        QStringLiteral("sysfs"),
        QStringLiteral("devtmpfs"),    QStringLiteral("devpts"),
        QStringLiteral("tmpfs"),       QStringLiteral("ramfs"),
        QStringLiteral("cgroup"),      QStringLiteral("cgroup2"),
        QStringLiteral("securityfs"),  QStringLiteral("debugfs"),
        QStringLiteral("tracefs"),     QStringLiteral("configfs"),
        QStringLiteral("fusectl"),     QStringLiteral("mqueue"),
        QStringLiteral("hugetlbfs"),   QStringLiteral("pstore"),
        QStringLiteral("bpf"),         QStringLiteral("autofs"),
        QStringLiteral("binfmt_misc"), QStringLiteral("efivarfs"),
        QStringLiteral("nsfs"),        QStringLiteral("rpc_pipefs"),
        QStringLiteral("selinuxfs"),   QStringLiteral("squashfs"),
        QStringLiteral("iso9660"),     QStringLiteral("udf"),
        QStringLiteral("rootfs"),      QStringLiteral("overlay"),
        QStringLiteral("fuse.portal"), QStringLiteral("fuse.gvfsd-fuse"),
    };
    return excluded.contains(fs);
}

bool is_network_fs(const QString &fs)
{
    static const QSet<QString> network = {
        QStringLiteral("nfs"),       QStringLiteral("nfs4"),  QStringLiteral("cifs"),
        QStringLiteral("smb3"),      QStringLiteral("smbfs"), QStringLiteral("fuse.sshfs"),
        QStringLiteral("9p"),        QStringLiteral("afs"),   QStringLiteral("ceph"),
        QStringLiteral("glusterfs"), QStringLiteral("davfs"), QStringLiteral("fuse.davfs"),
    };
    return network.contains(fs);
}

// /sys/block/<disk>/removable for the disk that holds the device (a partition's parent disk).
bool sysfs_removable(const QString &device, const QString &sysRoot)
{
    if (!device.startsWith(QLatin1String("/dev/")))
        return false;
    // Device links are resolved first, because sysfs knows the disk by its kernel name; a path
    // that does not exist gives an empty result and is used as it stands.
    QString name = QFileInfo(device).canonicalFilePath();
    if (name.isEmpty())
        name = device;
    name = QFileInfo(name).fileName();
    const QDir block(sysRoot + QStringLiteral("/block"));
    for (const QString &disk : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A whole disk matches by name; a partition is a folder inside its disk, so sdb1 is found
        // through block/sdb/sdb1 and the flag is read from block/sdb/removable.
        const bool holds =
            disk == name || QFileInfo::exists(block.filePath(disk + QLatin1Char('/') + name));
        if (!holds)
            continue;
        QFile flag(block.filePath(disk + QStringLiteral("/removable")));
        if (flag.open(QIODevice::ReadOnly))
            return flag.readAll().trimmed() == "1";
        return false;
    }
    return false;
}

bool under_media(const QString &root)
{
    return path_within_root(root, QStringLiteral("/media")) ||
           path_within_root(root, QStringLiteral("/run/media"));
}

} // namespace

// The order of the tests decides. The file system type comes first, so an iso9660 volume under
// /media is still Excluded and an nfs share there is Network. Removable is tested before Local, as
// a USB stick's device also begins with /dev/.
VolumeKind classify_volume(const MountedVolume &volume, const QString &sysRoot)
{
    const QString fs = volume.fileSystem;
    if (is_excluded_fs(fs))
        return VolumeKind::Excluded;
    if (is_network_fs(fs))
        return VolumeKind::Network;
    // A mount below /media or /run/media counts as removable even when sysfs says no; the two
    // folders themselves do not.
    if (sysfs_removable(volume.device, sysRoot) ||
        (under_media(volume.rootPath) && volume.rootPath != QLatin1String("/media") &&
         volume.rootPath != QLatin1String("/run/media")))
        return VolumeKind::Removable;
    if (volume.device.startsWith(QLatin1String("/dev/")))
        return VolumeKind::Local;
    return VolumeKind::Excluded;
}

// Roots keep the order of the volumes and appear once, even when several volumes share a mount
// point. With usbOnly false, local, network and removable volumes all pass.
QStringList drive_roots(const QList<MountedVolume> &volumes, bool usbOnly, const QString &sysRoot)
{
    QStringList roots;
    for (const MountedVolume &volume : volumes) {
        const VolumeKind kind = classify_volume(volume, sysRoot);
        const bool keep = usbOnly ? kind == VolumeKind::Removable : kind != VolumeKind::Excluded;
        if (keep && !roots.contains(volume.rootPath))
            roots.append(volume.rootPath);
    }
    return roots;
}

QList<MountedVolume> mounted_volumes()
{
    QList<MountedVolume> volumes;
    for (const QStorageInfo &storage : QStorageInfo::mountedVolumes()) {
        if (!storage.isValid() || !storage.isReady())
            continue;
        volumes.append({storage.rootPath(), QString::fromLocal8Bit(storage.device()),
                        QString::fromLatin1(storage.fileSystemType())});
    }
    return volumes;
}

QStringList removable_drive_roots(bool usbOnly)
{
    return drive_roots(mounted_volumes(), usbOnly);
}

// Compares cleaned text and does not follow symbolic links: "/media/usb/../x" is first turned into
// "/media/x".
bool path_within_root(const QString &path, const QString &root)
{
    const QString cleanPath = QDir::cleanPath(path);
    const QString cleanRoot = QDir::cleanPath(root);
    if (cleanPath.isEmpty() || cleanRoot.isEmpty())
        return false;
    // The root "/" is handled here because adding a slash below would give "//", which no cleaned
    // path starts with; a relative path is not within it.
    if (cleanPath == cleanRoot || cleanRoot == QLatin1String("/"))
        return cleanPath.startsWith(QLatin1Char('/')) || cleanPath == cleanRoot;
    // The added slash stops "/media2" from counting as inside "/media".
    return cleanPath.startsWith(cleanRoot + QLatin1Char('/'));
}

} // namespace platform
