#pragma once

#include <QUrl>

namespace platform {

// Opens a URL or a local file with the desktop's default handler (xdg-open here). True when the
// desktop accepted it; GUI thread only.
bool open_with_desktop(const QUrl &url);

} // namespace platform
