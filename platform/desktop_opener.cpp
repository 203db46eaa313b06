/*
 * Passes the URL to QDesktopServices and returns its verdict unchanged.
 */
#include "platform/desktop_opener.h"

#include <QDesktopServices>

namespace platform {

bool open_with_desktop(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace platform
