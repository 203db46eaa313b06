#pragma once

namespace platform {

// Whether applications should use their light look: the user's "AppsUseLightTheme" setting on
// Windows; on Linux, which has no such setting in Qt 6.4, a window colour of the application
// palette lighter than mid-grey.
bool apps_use_light_theme();

} // namespace platform
