#pragma once

#include <QString>

namespace platform {

// The platform text the application store writes in a package's "arch": "Linux/64" on this
// build, "Windows/64" on Windows.
QString platform_text();

} // namespace platform
