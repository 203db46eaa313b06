#pragma once

// Installs crash capture into the per-user crash database; logs the outcome. Needs the
// application object, which knows the program's folder.
void start_crash_handler();
