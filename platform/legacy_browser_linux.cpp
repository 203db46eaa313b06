#include "platform/legacy_browser.h"

namespace platform {

// The legacy browser only exists on Windows, where its path sits in the registry.
QString legacy_browser_location()
{
    return QString();
}

} // namespace platform
