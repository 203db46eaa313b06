#pragma once

#include <QString>
#include <QStringList>

// The graphics back end chosen in the renderer menu. Qt reads the OpenGL attributes only before
// the application object exists, so the choice is made first thing in main(), from the store
// that the command line will select, without the state object and without logging.

struct RendererStoreLocation
{
    bool standalone = true;
    QString external_path;
};

// Where the settings store lies for these arguments (program path first): "--packet_type=" with
// "rpm" or "deb" leaves standalone mode, "--external_path=" gives the prefix, read as the
// application object reads its command line.
RendererStoreLocation renderer_store_location(const QStringList &arguments);

// The renderer text of the store at that location (empty when none is saved).
QString renderer_choice_text(const RendererStoreLocation &location);

// Sets the attributes and the Qt Quick graphics API for the saved choice. Call before the
// application object is made.
void apply_renderer_choice(int argc, char **argv);
// The same for a location already worked out from the arguments.
void apply_renderer_choice(const RendererStoreLocation &location);

// Whether the running platform can give the hardware scene graph an OpenGL surface; call once
// the application object exists.
bool platform_offers_opengl();
// Switches Qt Quick to its software back end when the platform has no OpenGL (offscreen,
// minimal, a display without GLX), whatever was chosen: the hardware back end crashes there.
// Call once the application object exists and before any window.
void fall_back_without_opengl();

// Logs the Qt Quick graphics API in use; call once the application object exists.
void log_renderer_choice();
