/*
 * Holds the one process-wide host pointer, stored and returned without taking ownership.
 */
#include "shell/workspacehost.h"

namespace {
WorkspaceHost *g_host = nullptr; // GUI thread only
}

WorkspaceHost *workspace_host()
{
    return g_host;
}

void set_workspace_host(WorkspaceHost *host)
{
    g_host = host;
}
