#pragma once

#include <QString>

namespace platform {

// The installed legacy browser's program path; empty where there is none (always on Linux).
QString legacy_browser_location();

} // namespace platform
