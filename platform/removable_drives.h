#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace platform {

// What the drive chooser needs to know of one mounted volume.
struct MountedVolume
{
    QString rootPath;   // mount point
    QString device;     // block device or source ("/dev/sdb1", "server:/share")
    QString fileSystem; // "vfat", "ext4", "nfs4", ...
};

enum class VolumeKind { Removable, Local, Network, Excluded };

// Removable when the disk's /sys/block/<disk>/removable says 1 or the mount lies under /media
// or /run/media; network for network file systems; excluded for pseudo, memory and optical
// file systems. sysRoot is "/sys" outside tests.
VolumeKind classify_volume(const MountedVolume &volume,
                           const QString &sysRoot = QStringLiteral("/sys"));

// The roots to offer, in mount order: removable ones only with usbOnly, else also local disks
// and network mounts.
QStringList drive_roots(const QList<MountedVolume> &volumes, bool usbOnly,
                        const QString &sysRoot = QStringLiteral("/sys"));

// The mounted volumes of this machine.
QList<MountedVolume> mounted_volumes();

// drive_roots over mounted_volumes().
QStringList removable_drive_roots(bool usbOnly);

// True when path is root or lies under it by whole path components ("/media/usb" does not hold
// "/media/usb2"); both are cleaned first and compared as the file system compares names.
bool path_within_root(const QString &path, const QString &root);

} // namespace platform
