/*
 * Holds the process's one ShellServices, built on the first call.
 */
#include "shell/shell_services.h"

ShellServices &shell_services()
{
    static ShellServices services;
    return services;
}
