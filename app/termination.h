#pragma once

class BrowserApplication;

// SIGTERM, SIGINT and SIGHUP close every main window without questions and quit the program;
// a second one ends it at once. Call after the web engine has started: it replaces the
// engine's own handlers for these signals and takes the fatal ones back for crash capture.
void stop_on_termination_signals(BrowserApplication &application);
