#pragma once

class BrowserApplication;

// Reads the optional external configuration once; its first server, when it has both an
// address and a port, becomes the start URL (over what the command line gave).
void apply_external_start_url(BrowserApplication &application);

// Plugs the application object into the shell: the window list, the first-show flag, new
// windows for the workspace and session commands. Called once, before the first window.
void install_application_services(BrowserApplication &application);
