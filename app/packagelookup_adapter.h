#pragma once

#include "downloads/packagelookup.h"

// The viewer-package lookup of the download subsystem and the page bridge, over the updater's
// DownloadBinary. One DownloadBinary per lookup, made in the calling thread (the options loader
// runs in a pool thread) and used only there.
std::unique_ptr<PackageLookup> make_download_binary_lookup(const QString &version_text,
                                                           const QString &app_id);
