/*
 * Fixes the platform text at compile time by testing Q_OS_WIN.
 */
#include "platform/platform_text.h"

namespace platform {

QString platform_text()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Windows/64");
#else
    return QStringLiteral("Linux/64");
#endif
}

} // namespace platform
