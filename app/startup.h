#pragma once

class BrowserApplication;

// Reads the optional external configuration once; its first server, when it has both an
// address and a port, becomes the start URL (over what the command line gave).
void apply_external_start_url(BrowserApplication &application);

// Plugs the application object into the shell: the window list, the first-show flag, new
// windows for the workspace and session commands. Called once, before the first window.
void install_application_services(BrowserApplication &application);

// The maintenance part: the package kind "--packet_type=" named, the device-page update check,
// the crash-report scan and log report, and the per-tab analysis tools.
void install_update_services(BrowserApplication &application);

// The start-up update check (outside kiosk mode, with auto-update on). False when an update was
// installed: the process then ends without entering its event loop.
bool check_for_update_at_startup(BrowserApplication &application);
